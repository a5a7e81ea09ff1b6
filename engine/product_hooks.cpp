#include "engine/product_hooks.h"
#include <windows.h>
#include <shlwapi.h>
#include <climits>
#include <cwchar>
#include <new>
#include <vector>
#include "base/log.h"
#include "base/product_keys.h"
#include "engine/install_path.h"
#include "engine/process_control.h"
#include "engine/program_calls.h"
#include "engine/run_record.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/signer.h"
#include "sysinfo/system_info.h"

namespace {

constexpr DWORD kRunListDataBytes = 260;
constexpr DWORD kFilePeDataBytes = 4096;

using UninstFn = void(WINAPI*)(const wchar_t*);
using UninstExFn = int(WINAPI*)(const wchar_t*, wchar_t*, int);

FARPROC FindExport(HMODULE module, const char* name) { return ::GetProcAddress(module, name); }

bool DirectoryExists(const wchar_t* dir) { return dir && *dir && ::PathIsDirectoryW(dir); }

// Reads a value as text of at most maxBytes; false when it is missing, unreadable, longer or not
// text.
bool ReadTextValue(HKEY key, const wchar_t* name, DWORD maxBytes, std::wstring* out) {
    std::vector<wchar_t> buf(maxBytes / sizeof(wchar_t) + 1, 0);  // one spare for the terminator
    DWORD size = maxBytes, type = REG_NONE;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    *out = buf.data();
    return true;
}

// Calls `visit` with each value name of an open key, from index 0 until enumeration ends. A name
// too long for the 260-character buffer is passed over rather than ending the walk, so one bad
// entry cannot hide the hooks listed after it.
template <typename Visit>
void ForEachValueName(HKEY key, Visit visit) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[260] = {};
        DWORD length = 260;
        LONG rc = ::RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        visit(name);
    }
}

bool OpenHookList(const wchar_t* subKey, platform::UniqueHKey* key) {
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS | platform::kProductView, key->put()) ==
           ERROR_SUCCESS;
}

// "duvudo" and the user's product id when the uninstaller runs beside the main program; empty
// otherwise (the usual case: it runs from its temporary copy).
void ProductNameAndId(std::wstring* product, std::wstring* pid) {
    wchar_t self[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    ::PathRemoveFileSpecW(self);
    if (!::PathAppendW(self, L"duvudo.exe") || !::PathFileExistsW(self)) return;
    *product = L"duvudo";
    std::wstring value;
    if (platform::RegReadText(HKEY_CURRENT_USER, product_keys::kMakerUserKey, L"PID", platform::kSharedKey, 259, value))
        *pid = value;
}

}  // namespace

std::wstring RunListCommandLine(const std::wstring& data, const std::wstring& product, const std::wstring& pid) {
    // The id comes from HKCU, which any process of the user writes, and lands in a command line
    // run elevated: one argument in quotes, with no quote of its own to close them early.
    std::wstring quoted;
    for (wchar_t c : pid)
        if (c != L'"') quoted += c;
    while (!quoted.empty() && quoted.back() == L'\\') quoted.pop_back();  // a trailing "\" would escape the quote
    if (quoted.empty()) return data + L" --PRODUCT=" + product + L" --PID=";  // nothing to inject: the usual form
    return data + L" --PRODUCT=" + product + L" --PID=\"" + quoted + L"\"";
}

namespace {

// Loads a hook by its full path; with the check, the signed file itself is what gets loaded.
// `refused` tells a signer refusal from a file that would not load.
bool LoadHook(const wchar_t* path, bool checkSign, const wchar_t* signFailText, platform::UniqueModule& module,
              bool* refused) {
    HMODULE loaded = nullptr;
    *refused = false;
    if (!checkSign) {
        loaded = LoadLibraryBeside(path);
    } else if (LoadPublisherSignedLibrary(path, &loaded) == SignedLoad::NotSigned) {
        Log(signFailText, path);
        *refused = true;
        return false;
    }
    module.reset(loaded);
    return static_cast<bool>(module);
}

std::wstring DllCallText(const char* exportName, const wchar_t* argument) {
    std::wstring name;
    for (const char* c = exportName ? exportName : ""; *c; ++c) name.push_back(static_cast<unsigned char>(*c));
    return name + L"(" + (argument ? argument : L"") + L")";
}

constexpr wchar_t kNotCalled[] = L"not called: dry run";

// A dry run loads no hook (loading runs its code): the signer check alone decides whether it
// would be called, and the call is recorded as planned.
bool PlanDllHook(const wchar_t* path, const char* exportName, const wchar_t* argument, bool checkSign,
                 const wchar_t* signFailText, bool dryRun) {
    if (!dryRun) return false;
    if (checkSign && !IsPublisherSigned(path)) {
        Log(signFailText, path);
        return true;
    }
    CRunRecord::Get().Hook(path, DllCallText(exportName, argument), kNotCalled);
    return true;
}

// What became of a started hook program: its exit code, or that it still runs after the wait.
std::wstring ProgramResult(bool started, HANDLE process) {
    if (!started) return L"not started";
    if (!process) return L"started";
    DWORD code = 0;
    std::wstring result = L"started";
    if (::GetExitCodeProcess(process, &code))
        result = code == STILL_ACTIVE ? L"still running after the wait" : L"exit code " + std::to_wstring(code);
    ::CloseHandle(process);
    return result;
}

// Records a hook program the run tried to start; one the signer check refused was no call.
void RecordProgramHook(const std::wstring& path, const std::wstring& cmd, bool checked, bool started, HANDLE process) {
    if (!started && checked && !IsPublisherSigned(path.c_str())) return;
    CRunRecord::Get().Hook(path, cmd, ProgramResult(started, process));
}

}  // namespace

void CallDllFunction(const wchar_t* path, const char* exportName, const wchar_t* argument, bool checkSign,
                     bool dryRun) {
    if (!path) return;
    if (PlanDllHook(path, exportName, argument, checkSign, L"file[%s] check sign fail.", dryRun)) return;
    platform::UniqueModule module;
    bool refused = false;
    CRunRecord& record = CRunRecord::Get();
    std::wstring call = DllCallText(exportName, argument);
    if (!LoadHook(path, checkSign, L"file[%s] check sign fail.", module, &refused) || !exportName) {
        if (!refused) record.Hook(path, call, L"not loaded");
        return;
    }
    auto fn = reinterpret_cast<UninstFn>(reinterpret_cast<void*>(FindExport(module.get(), exportName)));
    if (!fn) {
        record.Hook(path, call, L"export not found");
        return;
    }
    Log(L"call dll func start, path=[%s]", path);
    fn(argument ? argument : L"");
    Log(L"call dll fun end, path=[%s]", path);
    record.Hook(path, call, L"called");
}

std::wstring CallDllInterfaceEx(const wchar_t* path, const char* exportName, const wchar_t* argument,
                                bool checkSign, bool dryRun) {
    Log(L"Call Dll Interface Ex ,path=[%s]", path ? path : L"");
    std::wstring result;
    if (!path) return result;
    if (PlanDllHook(path, exportName, argument, checkSign, L"file[%s] check sign fail", dryRun)) return result;
    platform::UniqueModule module;
    bool refused = false;
    CRunRecord& record = CRunRecord::Get();
    std::wstring call = DllCallText(exportName, argument);
    if (!LoadHook(path, checkSign, L"file[%s] check sign fail", module, &refused) || !exportName) {
        if (!refused) record.Hook(path, call, L"not loaded");
        return result;
    }
    auto fn = reinterpret_cast<UninstExFn>(reinterpret_cast<void*>(FindExport(module.get(), exportName)));
    if (!fn) {
        record.Hook(path, call, L"export not found");
        return result;
    }
    const wchar_t* arg = argument ? argument : L"";
    Log(L"call dll func start, path=[%s]", path);
    wchar_t first[260] = {};
    int count = fn(arg, first, 260);
    // A hook that fills the whole buffer leaves no terminator: never read past it.
    result.assign(first, wcsnlen(first, 260));
    if (count > 0 && count < INT_MAX) {
        // A count the process cannot hold keeps the first answer instead of ending the uninstall.
        wchar_t* second = new (std::nothrow) wchar_t[static_cast<size_t>(count) + 1]();
        if (second) {
            fn(arg, second, count + 1);
            result.assign(second, wcsnlen(second, static_cast<size_t>(count) + 1));
            delete[] second;
        }
    }
    Log(L"call dll fun end, path=[%s]", path);
    record.Hook(path, call, L"returned \"" + result + L"\"");
    return result;
}

void RunRunListHooks(const wchar_t* installDir, bool dryRun) {
    if (!DirectoryExists(installDir)) return;
    platform::UniqueHKey key;
    if (!OpenHookList(product_keys::kRunListKey, &key)) return;
    ForEachValueName(key.get(), [&](const wchar_t* name) {
        std::wstring path;
        if (!JoinInsideInstallDir(installDir, name, &path) || !::PathFileExistsW(path.c_str())) return;
        std::wstring data;
        if (!ReadTextValue(key.get(), name, kRunListDataBytes, &data)) data.clear();
        // The run is elevated: nothing it starts or loads goes unchecked, whatever a value asks.
        const bool check = true;
        if (data.find(L"/Regtest") != std::wstring::npos)
            Log(L"Regtest asks for no signer check: checked all the same");
        if (!HookPlaceAllowed(installDir, path)) return;
        const wchar_t* ext = ::PathFindExtensionW(path.c_str());
        Log(L"file extension:%s", ext);
        if (_wcsicmp(ext, L".DLL") == 0 || _wcsicmp(ext, L".TPI") == 0) {
            std::wstring value = CallDllInterfaceEx(path.c_str(), "Uninst", data.c_str(), check, dryRun);
            Log(L"CallDllInterfaceEx return value=%s", value.c_str());
        } else if (_wcsicmp(ext, L".EXE") == 0) {
            std::wstring product, pid;
            ProductNameAndId(&product, &pid);
            std::wstring cmd = RunListCommandLine(data, product, pid);
            if (dryRun) {
                // Refused by the signer check: not a hook call.
                if (!check || IsPublisherSigned(path.c_str())) CRunRecord::Get().Hook(path, cmd, kNotCalled);
                return;
            }
            KillProcessByPath(path.c_str());
            Log(L"call exe begin, path=[%s] ,cmd=[%s]", path.c_str(), cmd.c_str());
            HANDLE process = nullptr;
            bool started = StartProgram(path.c_str(), cmd.c_str(), check, true, 60000, &process);
            Log(L"call exe return [%d], path=[%s], cmd=[%s], sync[%d]", started ? 1 : 0, path.c_str(),
                cmd.c_str(), 1);
            RecordProgramHook(path, cmd, check, started, process);
        }
    });
}

void RunFilePeHooks(const wchar_t* installDir, bool dryRun) {
    if (!DirectoryExists(installDir)) return;
    platform::UniqueHKey key;
    if (!OpenHookList(product_keys::kFilePeKey, &key)) return;
    ForEachValueName(key.get(), [&](const wchar_t* name) {
        std::wstring path;
        if (!JoinInsideInstallDir(installDir, name, &path) || !::PathFileExistsW(path.c_str())) return;
        if (!HookPlaceAllowed(installDir, path)) return;
        std::wstring data;
        if (!ReadTextValue(key.get(), name, kFilePeDataBytes, &data)) return;
        const wchar_t* ext = ::PathFindExtensionW(path.c_str());
        if (_wcsicmp(ext, L".dll") == 0) {
            CallDllFunction(path.c_str(), "Uninst", data.c_str(), true, dryRun);
        } else if (_wcsicmp(ext, L".exe") == 0) {
            std::wstring cmd = data + L" /uninstall /product=mural";
            RunHookProgram(path.c_str(), cmd.c_str(), true, true, 50000, dryRun);
        }
    });
}

void CallHelperDll(const wchar_t* installDir, bool dryRun) {
    if (!installDir) return;
    std::wstring path = std::wstring(installDir) + L"\\wallpaperhelper\\Marlet12.dll";
    if (::PathFileExistsW(path.c_str()) && !HookPlaceAllowed(installDir, path)) return;
    CallDllFunction(path.c_str(), "Uninst", L"", true, dryRun);
}

bool HookPlaceAllowed(const wchar_t* installDir, const std::wstring& path) {
    if (!installDir || HookFolderProtected(installDir, path)) return true;
    CRunRecord::Get().Hook(path, L"", L"not called: its folder is not protected");
    return false;
}

void RunHookProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                    unsigned long timeoutMs, bool dryRun) {
    if (!path || !::PathFileExistsW(path)) return;
    const wchar_t* cmd = commandLine ? commandLine : L"";
    if (dryRun) {
        // Refused by the signer check: not a hook call.
        if (!checkSign || IsPublisherSigned(path)) CRunRecord::Get().Hook(path, cmd, kNotCalled);
        return;
    }
    HANDLE process = nullptr;
    bool started = RunProgram(path, cmd, checkSign, wait, timeoutMs, &process);
    RecordProgramHook(path, cmd, checkSign, started, process);
}

std::wstring RundllLauncherPath(const wchar_t* installDir) {
    return std::wstring(installDir ? installDir : L"") +
           (Is64BitWindows() ? L"\\Utils\\rundll64.exe" : L"\\Utils\\rundll.exe");
}
