/*
 * Tests the engine's autorun and shortcut routines against the live Task Scheduler, registry and
 * shell link objects. AutorunTest initializes COM, sends the logger to a temporary file, and opens
 * the scheduler root through the local Scheduler helper. It makes sure the HKLM Run key exists in
 * the product view and clears any leftover task before and after each test. Where a scheduler
 * refuses a log-on trigger, as Wine's does, the autorun tests accept either a scheduled task or a
 * Run value and check whichever appeared. ShortcutTest saves .lnk files and reads them back
 * through IShellLinkW with LoadLink to compare their fields.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <taskschd.h>
#include <iostream>
#include "base/log.h"
#include "engine/autorun.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using platform::ComPtr;

namespace {

// Relative path used under both HKLM and HKCU; RunValue reads it in platform::kProductView.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// One name serves as both the task name and the Run value name, so SetUp, TearDown and the two
// RegValueGuard members all clear the same entry.
constexpr wchar_t kTaskName[] = L"ZadeViviZorazAutorunTest";
// Identifiers passed to CoCreateInstance and QueryInterface by Scheduler to get the service and
// its exec action.
constexpr CLSID kClsidTaskScheduler = {0x0f87369f, 0xa4e5, 0x4cfc, {0xbd, 0x3e, 0x73, 0xe6, 0x15, 0x45, 0x72, 0xdd}};
constexpr IID kIidTaskService = {0x2faba4c7, 0x4da9, 0x4013, {0x96, 0x97, 0x20, 0xcc, 0x3f, 0xd4, 0x0f, 0x85}};
constexpr IID kIidExecAction = {0x4c3d624d, 0xfd6b, 0x49a3, {0xb9, 0xb7, 0x09, 0xcb, 0x3c, 0xd3, 0xf0, 0x47}};

// Takes ownership of the BSTR and frees it after copying. A null BSTR, such as one left by a
// failed getter, gives an empty string, and SysFreeString accepts null.
std::wstring Take(BSTR s) {
    std::wstring out = s ? s : L"";
    ::SysFreeString(s);
    return out;
}

// Direct access to the scheduler's root folder, to set up and inspect tasks.
class Scheduler {
public:
    // Empty VARIANTs make Connect use the local machine and the current user. Any failed step
    // leaves folder_ null, which ok() reports. Get, Delete and RegisterPlain use folder_ directly,
    // so callers must check ok() first, as SetUp does.
    Scheduler() {
        if (FAILED(::CoCreateInstance(kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, kIidTaskService,
                                      service_.put_void())))
            return;
        VARIANT none;
        ::VariantInit(&none);
        BSTR root = ::SysAllocString(L"\\");
        if (SUCCEEDED(service_->Connect(none, none, none, none))) service_->GetFolder(root, folder_.put());
        ::SysFreeString(root);
    }
    bool ok() const { return static_cast<bool>(folder_); }

    // Returns an empty pointer when the task is absent or GetTask fails, so callers can test the
    // result as a bool.
    ComPtr<IRegisteredTask> Get(const wchar_t* name) const {
        ComPtr<IRegisteredTask> task;
        BSTR b = ::SysAllocString(name);
        if (FAILED(folder_->GetTask(b, task.put()))) task.reset();
        ::SysFreeString(b);
        return task;
    }
    // The HRESULT is ignored, so deleting a task that does not exist, as on a first SetUp, is
    // harmless.
    void Delete(const wchar_t* name) const {
        BSTR b = ::SysAllocString(name);
        folder_->DeleteTask(b, 0);
        ::SysFreeString(b);
    }
    // A task with only an exec action (no trigger: Wine cannot make a log-on trigger).
    bool RegisterPlain(const wchar_t* name, const wchar_t* path, const wchar_t* args, bool enabled = true) const {
        ComPtr<ITaskDefinition> def;
        ComPtr<IActionCollection> actions;
        ComPtr<IAction> action;
        ComPtr<IExecAction> exec;
        // The || chain stops at the first failure; each step needs the interface from the step
        // before it.
        if (FAILED(service_->NewTask(0, def.put())) || FAILED(def->get_Actions(actions.put())) ||
            FAILED(actions->Create(TASK_ACTION_EXEC, action.put())) ||
            FAILED(action->QueryInterface(kIidExecAction, exec.put_void())))
            return false;
        // The task name is also used as the description, which lets
        // ExistingDisabledTaskIsOnlyEnabled see that the task kept its own definition.
        BSTR p = ::SysAllocString(path), a = ::SysAllocString(args), n = ::SysAllocString(name);
        exec->put_Path(p);
        exec->put_Arguments(a);
        // Wine's scheduler keeps no actions in its task document: the description is what
        // shows that a task was left as it was.
        ComPtr<IRegistrationInfo> info;
        if (SUCCEEDED(def->get_RegistrationInfo(info.put()))) info->put_Description(n);
        ComPtr<ITaskSettings> settings;
        // Settings are fetched only for a disabled task. Enabled is stored as false before
        // registration, so the task is created disabled.
        if (!enabled && (FAILED(def->get_Settings(settings.put())) || FAILED(settings->put_Enabled(VARIANT_FALSE))))
            return false;
        VARIANT none;
        ::VariantInit(&none);
        ComPtr<IRegisteredTask> registered;
        // TASK_CREATE_OR_UPDATE replaces a task of the same name. The interactive token with empty
        // user and password registers it for the current user.
        HRESULT hr = folder_->RegisterTaskDefinition(n, def.get(), TASK_CREATE_OR_UPDATE, none, none,
                                                     TASK_LOGON_INTERACTIVE_TOKEN, none, registered.put());
        ::SysFreeString(p);
        ::SysFreeString(a);
        ::SysFreeString(n);
        return SUCCEEDED(hr);
    }
    // The HRESULT of get_Xml is not checked. A failure leaves xml null, so the result is empty and
    // later find checks fail rather than crash.
    static std::wstring Xml(IRegisteredTask* task) {
        BSTR xml = nullptr;
        task->get_Xml(&xml);
        return Take(xml);
    }

private:
    ComPtr<ITaskService> service_;
    ComPtr<ITaskFolder> folder_;
};

std::wstring RunValue(HKEY root, const wchar_t* name) {
    wchar_t buf[1024] = {};
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    if (platform::RegGetValueView(root, kRunKey, name, platform::kProductView, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<none>";
    return buf;
}

class AutorunTest : public ::testing::Test {
protected:
    // COM and the scheduler are asserted before any use. The log path is set first, so LogText
    // sees only this test's output.
    void SetUp() override {
        ASSERT_TRUE(com_.ok());
        CSmartLogger::Get().SetPath(dir_ / L"mural_uninst.log");
        ASSERT_TRUE(scheduler_.ok());
        // Every Windows has the Run key in both views; a prefix made where 32-bit code cannot
        // run never set up its 32-bit half.
        platform::UniqueHKey run;
        // KEY_READ is enough here: RegCreateKeyExW creates the key if it is missing, and only its
        // existence is needed.
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_READ | platform::kProductView,
                                    nullptr, run.put(), nullptr),
                  ERROR_SUCCESS);
        // Clears a task left by an earlier run before RegisterAutorun is called.
        scheduler_.Delete(kTaskName);
        exe_ = dir_ / L"duvudo.exe";
        WriteFileBytes(exe_, "MZ product");
    }
    void TearDown() override { scheduler_.Delete(kTaskName); }
    std::wstring LogText() const { return ReadUtf8File(dir_ / L"mural_uninst.log"); }
    // r.executable points into the caller's string, so that string must outlive the request. Both
    // exe_ and the local strings passed in do, up to the RegisterAutorun call.
    AutorunRequest Request(const std::wstring& exe, int delay = 60) const {
        AutorunRequest r;
        r.executable = exe.c_str();
        r.name = kTaskName;
        r.delaySeconds = delay;
        return r;
    }

    // Member order matters: com_ is constructed first, so COM is up before Scheduler creates its
    // service. Members are destroyed in reverse order, so scheduler_ releases its interfaces
    // before com_ goes away.
    platform::ScopedCoInit com_;
    TempDir dir_;
    Scheduler scheduler_;
    // Guards on the value named kTaskName in both hives, which the tests set and delete through
    // SetString and Delete.
    RegValueGuard hklmRun_{HKEY_LOCAL_MACHINE, kRunKey, kTaskName};
    RegValueGuard hkcuRun_{HKEY_CURRENT_USER, kRunKey, kTaskName};
    std::wstring exe_;
};

// The delay is written as minutes and seconds: 90 becomes 1M30S, 3599 becomes 59M59S, and a
// negative delay gives PT0M0S. A path that already starts with a quote is not wrapped again, a
// lone leading quote only gets a closing one, and an empty path gives two quotes.
TEST(AutorunText, TriggerDelayAndQuotedExecutable) {
    const std::pair<int, const wchar_t*> delays[] = {
        {90, L"PT1M30S"}, {60, L"PT1M0S"}, {0, L"PT0M0S"}, {3599, L"PT59M59S"}, {-5, L"PT0M0S"}};
    for (const auto& d : delays) EXPECT_EQ(TriggerDelayText(d.first), d.second) << d.first;

    const std::pair<const wchar_t*, const wchar_t*> exes[] = {
        {L"C:\\Program Files\\Vela\\duvudo.exe", L"\"C:\\Program Files\\Vela\\duvudo.exe\""},
        {L"\"C:\\Vela\\duvudo.exe\"", L"\"C:\\Vela\\duvudo.exe\""},  // not quoted twice
        {L"\"C:\\Vela\\duvudo.exe", L"\"C:\\Vela\\duvudo.exe\""},
        {L"", L"\"\""},
    };
    for (const auto& e : exes) EXPECT_EQ(QuoteExecutable(e.first), e.second) << e.first;
}

// RegisterAutorun returns 1 on either path. The test then checks the task XML if a task exists, or
// else the Run value.
TEST_F(AutorunTest, RegisterCreatesTheLogonTaskOrElseTheRunValue) {
    // Removes a leftover Run value so that it cannot satisfy the fallback check.
    hklmRun_.Delete();
    // Already quoted: the registration must not quote it again.
    std::wstring quoted = L"\"" + exe_ + L"\"";
    AutorunRequest request = Request(quoted, 90);
    ASSERT_EQ(RegisterAutorun(request), 1);

    if (ComPtr<IRegisteredTask> task = scheduler_.Get(kTaskName)) {
        std::cout << "[ autorun ] registered as a scheduled task\n";
        std::wstring text = Scheduler::Xml(task.get());
        const std::wstring command = L"<Command>" + quoted + L"</Command>";
        // Each part must appear: the command quoted once, the fixed arguments, a log-on trigger
        // with the 90 s delay as PT1M30S, the highest run level for the Administrators group, no
        // time limit, the battery flags turned off, and the description.
        for (const wchar_t* part : {command.c_str(), L"<Arguments>/autorun --from=task</Arguments>", L"<LogonTrigger>", L"<Delay>PT1M30S</Delay>", L"Trigger1",
                                    L"<RunLevel>HighestAvailable</RunLevel>", L"BUILTIN\\Administrators",
                                    L"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
                                    L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
                                    L"<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                                    L"<AllowHardTerminate>false</AllowHardTerminate>",
                                    L"Starts velawp when a user logs on."})
            EXPECT_NE(text.find(part), std::wstring::npos) << part << "\n" << text;
        EXPECT_NE(LogText().find(L"Add auto run task schedule success, " + quoted), std::wstring::npos);
        // A task was made, so no Run value may be written as well.
        EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kTaskName), L"<none>");
    } else {
        // Wine's scheduler has no log-on trigger: the Run value stands in.
        std::cout << "[ autorun ] task refused by this Task Scheduler: registered as the Run value\n";
        // The fallback value is the quoted path followed by the same arguments the task would get.
        EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kTaskName), quoted + L" /autorun --from=task");
        EXPECT_NE(LogText().find(L"Add auto run register, " + quoted + L"\r\n"), std::wstring::npos) << LogText();
    }
}

// Only the Run-value path is tested here, so the test is skipped once the scheduler accepts the
// task. The cases are: an absent value is written; the same text in upper case is kept, so the
// comparison ignores case; a value naming another program is replaced.
TEST_F(AutorunTest, RunValueIsRewrittenOnlyWhenItNamesSomethingElse) {
    const std::wstring wanted = L"\"" + exe_ + L"\" /autorun --from=task";
    std::wstring upper = wanted;
    ::CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    struct Case {
        const wchar_t* before;  // null: no value
        std::wstring after;
    };
    const Case cases[] = {
        {nullptr, wanted},
        {upper.c_str(), upper},  // same text in other letter case: left as it is
        {L"\"C:\\elsewhere\\other.exe\" /autorun", wanted},
    };
    for (const Case& c : cases) {
        // Each case sets its own starting value, overwriting whatever the previous case left.
        if (c.before) hklmRun_.SetString(c.before); else hklmRun_.Delete();
        ASSERT_EQ(RegisterAutorun(Request(exe_)), 1);
        if (scheduler_.Get(kTaskName)) GTEST_SKIP() << "the Task Scheduler took the task: no Run value written";
        EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kTaskName), c.after) << (c.before ? c.before : L"(none)");
    }
}

// A disabled task with other actions already exists. RegisterAutorun must enable it and leave its
// command, arguments and description as they were, without writing a Run value.
TEST_F(AutorunTest, ExistingDisabledTaskIsOnlyEnabled) {
    ASSERT_TRUE(scheduler_.RegisterPlain(kTaskName, L"C:\\keep\\me.exe", L"--keep", false));
    {
        ComPtr<IRegisteredTask> task = scheduler_.Get(kTaskName);
        ASSERT_TRUE(task);
        VARIANT_BOOL enabled = VARIANT_TRUE;
        ASSERT_HRESULT_SUCCEEDED(task->get_Enabled(&enabled));
        ASSERT_EQ(enabled, VARIANT_FALSE);
    }
    // Wine's scheduler answers S_OK to enabling a registered task but keeps it disabled; there
    // only the rest of the contract can be seen.
    bool canEnable = false;
    {
        // Probing uses a separate task, so the task under test is not touched before
        // RegisterAutorun runs.
        const wchar_t probe[] = L"ZadeViviZorazEnableProbe";
        ASSERT_TRUE(scheduler_.RegisterPlain(probe, L"C:\\probe.exe", L"", false));
        ComPtr<IRegisteredTask> task = scheduler_.Get(probe);
        VARIANT_BOOL enabled = VARIANT_FALSE;
        // Enabling counts as working only if the call succeeds and a fresh read shows the task
        // enabled.
        canEnable = task && SUCCEEDED(task->put_Enabled(VARIANT_TRUE)) && SUCCEEDED(task->get_Enabled(&enabled)) &&
                    enabled != VARIANT_FALSE;
        scheduler_.Delete(probe);
        if (!canEnable) std::cout << "[ autorun ] this Task Scheduler cannot enable a registered task\n";
    }
    hklmRun_.Delete();
    ASSERT_EQ(RegisterAutorun(Request(exe_)), 1);

    ComPtr<IRegisteredTask> task = scheduler_.Get(kTaskName);
    ASSERT_TRUE(task);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(task->get_Enabled(&enabled));
    if (canEnable) {
        EXPECT_NE(enabled, VARIANT_FALSE);
    }
    std::wstring xml = Scheduler::Xml(task.get());
    EXPECT_NE(xml.find(std::wstring(L"<Description>") + kTaskName + L"</Description>"), std::wstring::npos) << xml;
    // Actions are checked only where the scheduler keeps them in the XML.
    if (xml.find(L"<Command>") != std::wstring::npos) {  // where the scheduler keeps actions
        EXPECT_NE(xml.find(L"<Command>C:\\keep\\me.exe</Command>"), std::wstring::npos) << xml;
        EXPECT_NE(xml.find(L"<Arguments>--keep</Arguments>"), std::wstring::npos) << xml;
    }
    EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kTaskName), L"<none>");
    // The log repeats the executable as it was passed, here unquoted.
    EXPECT_NE(LogText().find(L"Add auto run task schedule success, " + exe_), std::wstring::npos);
}

// Both deletions return 1 whether or not anything was there. The registry deletion removes the
// value from both HKLM and HKCU.
TEST_F(AutorunTest, DeleteTaskAndRunValues) {
    EXPECT_EQ(DeleteAutorunTask(kTaskName), 1);  // missing: still 1
    ASSERT_TRUE(scheduler_.RegisterPlain(kTaskName, exe_.c_str(), L""));
    EXPECT_EQ(DeleteAutorunTask(kTaskName), 1);
    EXPECT_FALSE(scheduler_.Get(kTaskName));

    hklmRun_.SetString(L"x");
    hkcuRun_.SetString(L"y");
    EXPECT_EQ(DeleteAutorunRegistry(kTaskName), 1);
    EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kTaskName), L"<none>");
    EXPECT_EQ(RunValue(HKEY_CURRENT_USER, kTaskName), L"<none>");
    EXPECT_EQ(DeleteAutorunRegistry(kTaskName), 1);  // nothing left to delete
}

struct LinkFields {
    std::wstring path, args, icon, workDir;
    // Stays -1 until LoadLink fills it.
    int iconIndex = -1;
};

// Returns false if the link object cannot be created or the file cannot be loaded. The buffer is
// cleared between getters, so a getter that writes nothing does not leave the previous field's
// text behind. Each field is cut to MAX_PATH characters.
bool LoadLink(const std::wstring& lnk, LinkFields* out) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IShellLinkW, link.put_void())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.put_void())) || FAILED(file->Load(lnk.c_str(), STGM_READ)))
        return false;
    wchar_t buf[MAX_PATH] = {};
    // SLGP_RAWPATH returns the stored path without expanding environment strings.
    link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH);
    out->path = buf;
    buf[0] = 0;
    link->GetArguments(buf, MAX_PATH);
    out->args = buf;
    buf[0] = 0;
    link->GetIconLocation(buf, MAX_PATH, &out->iconIndex);
    out->icon = buf;
    buf[0] = 0;
    link->GetWorkingDirectory(buf, MAX_PATH);
    out->workDir = buf;
    return true;
}

// Returns an empty string if the conversion fails, because the buffer starts zeroed.
std::wstring ShortForm(const std::wstring& path) {
    wchar_t buf[MAX_PATH] = {};
    ::GetShortPathNameW(path.c_str(), buf, MAX_PATH);
    return buf;
}

class ShortcutTest : public ::testing::Test {
protected:
    // The folder name contains spaces, so the link's target path, working directory and icon path
    // all contain spaces.
    void SetUp() override {
        ASSERT_TRUE(com_.ok());
        ::CreateDirectoryW((dir_ / L"Program Files Vela").c_str(), nullptr);
        target_ = dir_ / L"Program Files Vela\\duvudo.exe";
        WriteFileBytes(target_, "MZ product");
    }
    platform::ScopedCoInit com_;
    TempDir dir_;
    std::wstring target_;
};

// The cases are: arguments with icon index 1; no arguments with index 0 and notify set; no
// arguments with index -1, which must leave no icon location. The working directory must be the
// target's folder, and the path is compared ignoring case.
TEST_F(ShortcutTest, SavedLinkLoadsBackWithItsFields) {
    struct Case {
        const wchar_t* args;
        int iconIndex;
        bool notify;
    };
    const Case cases[] = {{L"--tray --from=desktop", 1, false}, {nullptr, 0, true}, {nullptr, -1, false}};
    int n = 0;
    for (const Case& c : cases) {
        std::wstring lnk = dir_ / (L"link" + std::to_wstring(n++) + L".lnk");
        // target_ is also the fourth argument, and its short form is what the saved icon location
        // must hold.
        ASSERT_TRUE(CreateShortcut(target_.c_str(), c.args, lnk.c_str(), target_.c_str(), c.iconIndex, c.notify));
        LinkFields f;
        ASSERT_TRUE(LoadLink(lnk, &f)) << lnk;
        EXPECT_EQ(_wcsicmp(f.path.c_str(), target_.c_str()), 0) << f.path;
        EXPECT_EQ(f.args, c.args ? c.args : L"");
        EXPECT_EQ(f.workDir, dir_ / L"Program Files Vela");
        if (c.iconIndex >= 0) {
            EXPECT_EQ(f.icon, ShortForm(target_));
            EXPECT_EQ(f.iconIndex, c.iconIndex);
        } else {
            EXPECT_EQ(f.icon, L"");
        }
    }
}

// A target that does not exist makes CreateShortcut fail without creating the .lnk file.
TEST_F(ShortcutTest, MissingTargetWritesNoFile) {
    std::wstring lnk = dir_ / L"missing.lnk";
    EXPECT_FALSE(CreateShortcut((dir_ / L"absent.exe").c_str(), nullptr, lnk.c_str(), target_.c_str(), 0, false));
    EXPECT_FALSE(FileExists(lnk));
}

// Writes into the all-users desktop and program menu folders, so the process needs write access
// there. Links from earlier runs are removed before and after. The desktop and menu links point to
// the main program with icon 1; the uninstall link, whose name prefixes the title, points to the
// uninstaller with icon 0.
TEST_F(ShortcutTest, ProductShortcutsOnDesktopAndStartMenu) {
    wchar_t desktop[MAX_PATH] = {}, programs[MAX_PATH] = {};
    ASSERT_HRESULT_SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, 0, desktop));
    ASSERT_HRESULT_SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, programs));
    const std::wstring title = L"Vela动态壁纸";
    const std::wstring deskLink = std::wstring(desktop) + L"\\" + title + L".lnk";
    const std::wstring menu = std::wstring(programs) + L"\\" + title;
    // Clears leftovers, so the checks below see only links made in this run.
    RemoveTree(menu);
    ::DeleteFileW(deskLink.c_str());
    std::wstring uninstaller = dir_ / L"Program Files Vela\\Uninstall.exe";
    WriteFileBytes(uninstaller, "MZ uninstaller");

    ASSERT_TRUE(CreateProductShortcuts(target_, uninstaller));
    struct Expect {
        std::wstring lnk, target;
        int iconIndex;
    };
    const Expect expected[] = {{deskLink, target_, 1},
                               {menu + L"\\" + title + L".lnk", target_, 1},
                               {menu + L"\\卸载" + title + L".lnk", uninstaller, 0}};
    for (const Expect& e : expected) {
        LinkFields f;
        ASSERT_TRUE(LoadLink(e.lnk, &f)) << e.lnk;
        EXPECT_EQ(_wcsicmp(f.path.c_str(), e.target.c_str()), 0) << f.path;
        EXPECT_EQ(f.icon, ShortForm(e.target));
        EXPECT_EQ(f.iconIndex, e.iconIndex);
    }
    RemoveTree(menu);
    ::DeleteFileW(deskLink.c_str());

    // A missing main program stops at the first link: nothing is written.
    EXPECT_FALSE(CreateProductShortcuts(dir_ / L"absent.exe", uninstaller));
    EXPECT_FALSE(FileExists(deskLink));
    // The menu folder is not created either, since nothing is written once the first link fails.
    EXPECT_FALSE(FileExists(menu));
}

}  // namespace
