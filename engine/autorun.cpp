/*
 * Makes a program start when the running account logs on, preferring a Task Scheduler logon task
 * and falling back to a value under the machine-wide Run key when the task cannot be registered.
 * TaskRoot brings up COM, connects to the local scheduler and opens its root folder for each task
 * operation; BuildDefinition fills a new definition, and RegisterTask reuses any task of the same
 * name before building one. Other functions delete the task or Run values, test for the task, and
 * create shortcuts.
 */
#include "engine/autorun.h"
#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <taskschd.h>
#define SECURITY_WIN32
#include <security.h>
#include <secext.h>
#include <cwchar>
#include <mutex>
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/user_rights.h"

using platform::ComPtr;

namespace {

using product_keys::kRunKey;
constexpr const wchar_t* kDefaultName = product_keys::kAutorunValue;
constexpr wchar_t kDefaultDescription[] = L"Starts velawp when a user logs on.";
constexpr wchar_t kAutorunArguments[] = L"/autorun --from=task";
constexpr wchar_t kProductTitle[] = L"Vela动态壁纸";

// MinGW's libuuid lacks the Task Scheduler class and service ids, and taskschd.h has no
// ILogonTrigger: both come from their documented values and layout.
constexpr CLSID kClsidTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
constexpr IID kIidTaskService = {0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};
constexpr IID kIidExecAction = {0x4c3d624d, 0xfd6b, 0x49a3, {0xb9, 0xb7, 0x09, 0xcb, 0x3c, 0xd3, 0xf0, 0x47}};
constexpr IID kIidLogonTrigger = {0x72dade38, 0xfae4, 0x4b3e, {0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c}};

// These four follow ITrigger's methods in the interface's own slot order; calls go by slot, so
// their order must stay as declared.
struct ILogonTriggerLayout : public ITrigger {
    virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};

// An owned BSTR made from a wide text (null gives the empty text).
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : s_(::SysAllocString(text ? text : L"")) {}
    explicit Bstr(const std::wstring& text) : Bstr(text.c_str()) {}
    ~Bstr() { ::SysFreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return s_; }

private:
    BSTR s_;
};

// Read once per process: the account does not change while we run.
const std::wstring& LogonUserName() {
    // call_once makes the first lookup thread-safe; if GetUserNameW fails, for instance on a name
    // that does not fit 256 characters, the name stays empty for the life of the process.
    static std::once_flag once;
    static std::wstring name;
    std::call_once(once, [] {
        wchar_t buf[256] = {};
        DWORD size = 256;
        if (::GetUserNameW(buf, &size)) name = buf;
    });
    return name;
}

// The domain-qualified form, which the logon trigger's UserId takes; cached like the plain name.
const std::wstring& SamCompatibleUserName() {
    static std::once_flag once;
    static std::wstring name;
    std::call_once(once, [] {
        wchar_t buf[256] = {};
        ULONG size = 256;
        if (::GetUserNameExW(NameSamCompatible, buf, &size)) name = buf;
    });
    return name;
}

// The connected service and its root folder; COM is initialised for the object's life.
class TaskRoot {
public:
    TaskRoot() {
        // When COM cannot be initialised nothing else is attempted and ok() stays false.
        if (!com_.ok()) return;
        // Fails harmlessly when the process has set its security already.
        ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                               RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
        if (FAILED(::CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                      kIidTaskService, service_.put_void())))
            return;
        VARIANT none;
        ::VariantInit(&none);
        if (FAILED(service_->Connect(none, none, none, none))) return;
        Bstr root(L"\\");
        if (FAILED(service_->GetFolder(root, folder_.put()))) folder_.reset();
    }
    bool ok() const { return static_cast<bool>(folder_); }
    ITaskService* service() const { return service_.get(); }
    ITaskFolder* folder() const { return folder_.get(); }

private:
    platform::ScopedCoInit com_;  // declared first: released after the interfaces
    ComPtr<ITaskService> service_;
    ComPtr<ITaskFolder> folder_;
};

// Fills each part of the definition in turn and returns false at the first failed call, leaving a
// partly filled definition for the caller to discard.
bool BuildDefinition(ITaskDefinition* def, const std::wstring& quotedExe, const wchar_t* workDir,
                     const wchar_t* arguments, const wchar_t* description, int delaySeconds) {
    const std::wstring& user = LogonUserName();

    ComPtr<IRegistrationInfo> info;
    if (FAILED(def->get_RegistrationInfo(info.put())) || FAILED(info->put_Author(Bstr(user))) ||
        FAILED(info->put_Description(Bstr(description))))
        return false;

    ComPtr<ITriggerCollection> triggers;
    ComPtr<ITrigger> trigger;
    ComPtr<ILogonTriggerLayout> logon;
    // The trigger fires only at this account's logon, after the delay from TriggerDelayText, so 90
    // seconds becomes PT1M30S.
    if (FAILED(def->get_Triggers(triggers.put())) ||
        FAILED(triggers->Create(TASK_TRIGGER_LOGON, trigger.put())) ||
        FAILED(trigger->QueryInterface(kIidLogonTrigger, logon.put_void())) ||
        FAILED(logon->put_Enabled(VARIANT_TRUE)) || FAILED(logon->put_Id(Bstr(L"Trigger1"))) ||
        FAILED(logon->put_UserId(Bstr(SamCompatibleUserName()))) ||
        FAILED(logon->put_Delay(Bstr(TriggerDelayText(delaySeconds)))))
        return false;

    ComPtr<IActionCollection> actions;
    ComPtr<IAction> action;
    ComPtr<IExecAction> exec;
    if (FAILED(def->get_Actions(actions.put())) || FAILED(actions->Create(TASK_ACTION_EXEC, action.put())) ||
        FAILED(action->QueryInterface(kIidExecAction, exec.put_void())) ||
        FAILED(exec->put_Path(Bstr(quotedExe))) || FAILED(exec->put_WorkingDirectory(Bstr(workDir))) ||
        FAILED(exec->put_Arguments(Bstr(arguments))))
        return false;

    // The task runs as this user at the highest run level, with the Administrators group id.
    ComPtr<IPrincipal> principal;
    if (FAILED(def->get_Principal(principal.put())) || FAILED(principal->put_Id(Bstr(user))) ||
        FAILED(principal->put_GroupId(Bstr(L"BUILTIN\\Administrators"))) ||
        FAILED(principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST)))
        return false;

    ComPtr<ITaskSettings> settings;
    ComPtr<IIdleSettings> idle;
    // PT0S removes the run time limit, and the battery, hard-terminate and idle settings keep the
    // scheduler from stopping or holding back the program.
    return SUCCEEDED(def->get_Settings(settings.put())) &&
           SUCCEEDED(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE)) &&
           SUCCEEDED(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE)) &&
           SUCCEEDED(settings->put_AllowHardTerminate(VARIANT_FALSE)) &&
           SUCCEEDED(settings->put_ExecutionTimeLimit(Bstr(L"PT0S"))) &&
           SUCCEEDED(settings->get_IdleSettings(idle.put())) &&
           SUCCEEDED(idle->put_StopOnIdleEnd(VARIANT_FALSE));
}

int RegisterTask(const wchar_t* name, const std::wstring& quotedExe, const wchar_t* workDir,
                 const wchar_t* arguments, const wchar_t* description, int delaySeconds) {
    TaskRoot root;
    if (!root.ok()) return 0;
    Bstr taskName(name);
    ComPtr<IRegisteredTask> existing;
    // An existing task is only re-enabled; its path, arguments and delay stay as they were, so
    // changes to those never reach an already registered task.
    if (SUCCEEDED(root.folder()->GetTask(taskName, existing.put())) && existing) {
        // The product (or an earlier repair) made it: only switch it back on.
        VARIANT_BOOL enabled = VARIANT_FALSE;
        if (FAILED(existing->get_Enabled(&enabled)) || enabled == VARIANT_FALSE)
            existing->put_Enabled(VARIANT_TRUE);
        return 1;
    }
    // Clears any leftover entry of that name; the result is ignored because a missing task is the
    // normal case here.
    root.folder()->DeleteTask(taskName, 0);
    ComPtr<ITaskDefinition> def;
    if (FAILED(root.service()->NewTask(0, def.put())) ||
        !BuildDefinition(def.get(), quotedExe, workDir, arguments, description, delaySeconds))
        return 0;
    VARIANT user;
    ::VariantInit(&user);
    user.vt = VT_BSTR;
    user.bstrVal = ::SysAllocString(LogonUserName().c_str());
    VARIANT none;
    ::VariantInit(&none);
    ComPtr<IRegisteredTask> registered;
    // Registers under the user's name with the interactive token, so no password is passed and the
    // task runs in that user's session.
    HRESULT hr = root.folder()->RegisterTaskDefinition(taskName, def.get(), TASK_CREATE_OR_UPDATE, user, none,
                                                       TASK_LOGON_INTERACTIVE_TOKEN, none, registered.put());
    ::VariantClear(&user);
    return SUCCEEDED(hr) ? 1 : 0;
}

int RegisterRunValue(const wchar_t* name, const std::wstring& quotedExe, const wchar_t* arguments) {
    platform::UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0,
                        KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | platform::kProductView,
                        key.put()) != ERROR_SUCCESS)
        return 0;
    // The stored text is the quoted path, a space, then the arguments, e.g. the quoted
    // C:\v\app.exe followed by /autorun --from=task.
    std::wstring wanted = quotedExe + L" " + arguments;
    // 520 bytes is 260 characters, so the last of the 261 stays zero and the comparison always
    // finds a terminator; a longer stored value fails the read and is rewritten.
    wchar_t current[261] = {};
    DWORD size = 520;
    DWORD type = 0;
    LONG read = ::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(current), &size);
    // A value the user (or Windows) wrote in other letter case still starts the same program; a
    // value that is not text starts nothing.
    bool text = read == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
    if (!text || _wcsicmp(current, wanted.c_str()) != 0)
        ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wanted.c_str()),
                         static_cast<DWORD>((wanted.size() + 1) * sizeof(wchar_t)));
    // Returns 1 once the key has opened, whether the value was already right or was rewritten.
    return 1;
}

// Copies at most MAX_PATH - 1 characters and strips the last component: C:\a\b.exe gives C:\a.
std::wstring FolderOf(const wchar_t* path) {
    wchar_t buf[MAX_PATH] = {};
    lstrcpynW(buf, path, MAX_PATH);
    ::PathRemoveFileSpecW(buf);
    return buf;
}

}  // namespace

// Strips at most one quote from each end before quoting, so C:\x.exe and "C:\x.exe" give the same
// quoted text, and null gives a bare pair of quotes.
std::wstring QuoteExecutable(const wchar_t* executable) {
    std::wstring exe = executable ? executable : L"";
    if (!exe.empty() && exe.front() == L'"') exe.erase(0, 1);
    if (!exe.empty() && exe.back() == L'"') exe.pop_back();
    return L"\"" + exe + L"\"";
}

std::wstring TriggerDelayText(int delaySeconds) {
    // A negative delay would make an invalid duration ("PT-1M-30S") that the scheduler rejects.
    if (delaySeconds < 0) delaySeconds = 0;
    wchar_t buf[64];
    // 90 seconds gives PT1M30S and 0 gives PT0M0S; the explicit terminator covers _snwprintf,
    // which leaves none when it truncates.
    _snwprintf(buf, 63, L"PT%dM%dS", delaySeconds / 60, delaySeconds % 60);
    buf[63] = 0;
    return buf;
}

// Removes the user's value through the hive UserRights supplies, then the machine value through
// the product view; both results are ignored and 1 is always returned.
int DeleteAutorunRegistry(const wchar_t* name) {
    {
        platform::UserRights rights;  // the user's own value: a link in their hive leads only where they may go
        if (HKEY hive = rights.Hive()) ::SHDeleteValueW(hive, kRunKey, name);
    }
    platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kRunKey, name, platform::kProductView);
    return 1;
}

int DeleteAutorunTask(const wchar_t* name) {
    TaskRoot root;
    if (!root.ok()) return 0;
    root.folder()->DeleteTask(Bstr(name), 0);  // a missing task is not an error
    return 1;
}

bool AutorunTaskExists(const wchar_t* name) {
    TaskRoot root;
    ComPtr<IRegisteredTask> task;
    return root.ok() && SUCCEEDED(root.folder()->GetTask(Bstr(name), task.put()));
}

int RegisterAutorun(const AutorunRequest& request) {
    // Only the enable path exists: removal goes through the two delete operations.
    if (!request.enable || !request.executable) return 0;
    // A null name or description takes the built-in one; the same name serves both the task and
    // the Run value.
    const wchar_t* name = request.name ? request.name : kDefaultName;
    const wchar_t* description = request.description ? request.description : kDefaultDescription;
    std::wstring quoted = QuoteExecutable(request.executable);
    if (RegisterTask(name, quoted, L"", kAutorunArguments, description, request.delaySeconds)) {
        Log(L"Add auto run task schedule success, %s", request.executable);
        return 1;
    }
    // Reached only when the task could not be registered; the log line is written whatever the Run
    // value result.
    int result = RegisterRunValue(name, quoted, kAutorunArguments);
    Log(L"Add auto run register, %s", request.executable);
    return result;
}

// Relies on COM already being initialised on the calling thread, as it sets none up itself. Fails
// when the target is missing or any link step fails.
bool CreateShortcut(const wchar_t* target, const wchar_t* arguments, const wchar_t* linkPath,
                    const wchar_t* iconPath, int iconIndex, bool notify) {
    if (!target || !linkPath || !::PathFileExistsW(target)) return false;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IShellLinkW, link.put_void())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())))
        return false;
    if (FAILED(link->SetPath(target))) return false;
    if (arguments && FAILED(link->SetArguments(arguments))) return false;
    if (FAILED(link->SetShowCmd(SW_SHOW))) return false;
    // A negative index skips the icon. n of 0 means failure and n of MAX_PATH or more is the size
    // needed; both keep the icon path as given.
    if (iconIndex >= 0) {
        wchar_t shortIcon[MAX_PATH] = {};
        const wchar_t* icon = iconPath ? iconPath : L"";
        DWORD n = ::GetShortPathNameW(icon, shortIcon, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) lstrcpynW(shortIcon, icon, MAX_PATH);
        if (FAILED(link->SetIconLocation(shortIcon, iconIndex))) return false;
    }
    if (FAILED(link->SetWorkingDirectory(FolderOf(target).c_str()))) return false;
    if (FAILED(file->Save(linkPath, TRUE))) return false;
    // Broadcasts a settings change and flushes an association change so the shell picks up the new
    // link.
    if (notify) {
        ::PostMessageW(HWND_BROADCAST, WM_WININICHANGE, 42, 0);
        ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
    }
    return true;
}

// Creates the desktop link, the start menu folder and its link, then the uninstall link, all for
// every user, stopping at the first failure and keeping links already made. Only the last call
// notifies the shell.
bool CreateProductShortcuts(const std::wstring& mainExe, const std::wstring& uninstallExe) {
    std::wstring desktop = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
    std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
    if (desktop.empty() || programs.empty()) return false;
    const std::wstring linkName = std::wstring(kProductTitle) + L".lnk";
    if (!CreateShortcut(mainExe.c_str(), nullptr, (desktop + L"\\" + linkName).c_str(), mainExe.c_str(), 1, false))
        return false;
    std::wstring menu = programs + L"\\" + kProductTitle;
    // CreateDirectoryW is unchecked; if the folder is still missing, the next link's Save fails
    // and false is returned.
    if (!::PathIsDirectoryW(menu.c_str())) ::CreateDirectoryW(menu.c_str(), nullptr);
    if (!CreateShortcut(mainExe.c_str(), nullptr, (menu + L"\\" + linkName).c_str(), mainExe.c_str(), 1, false))
        return false;
    wchar_t uninstallLink[MAX_PATH] = {};
    _snwprintf(uninstallLink, MAX_PATH - 1, L"卸载%s.lnk", kProductTitle);
    return CreateShortcut(uninstallExe.c_str(), nullptr, (menu + L"\\" + uninstallLink).c_str(),
                          uninstallExe.c_str(), 0, true);
}
