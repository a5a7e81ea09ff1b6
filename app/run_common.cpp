#include "app/run_common.h"
#include <windows.h>
#include <shlwapi.h>
#include "base/paths.h"
#include "base/log.h"
#include "build_settings.h"
#include "engine/install_path.h"
#include "platform/desktop_shell.h"
#include "platform/registry.h"
#include "report/statistic.h"

namespace startup {

platform::CAppModule g_module;

namespace {

// The App Paths "path" value; an empty value counts as unreadable, since joining names to an
// empty folder would reach into the current directory.
bool ReadInstallDir(std::wstring& dir) {
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD type = 0, size = MAX_PATH * sizeof(wchar_t);
    if (platform::RegGetValueView(HKEY_LOCAL_MACHINE, kAppPathsKey, L"path", platform::kProductView, &type, buf,
                                  &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    buf[MAX_PATH] = 0;
    if (!buf[0]) return false;
    dir = buf;
    return true;
}

}  // namespace

bool FileExists(const std::wstring& path) { return ::PathFileExistsW(path.c_str()) != FALSE; }
bool DirExists(const std::wstring& path) { return ::PathIsDirectoryW(path.c_str()) != FALSE; }

bool ReadValidInstallDir(std::wstring& dir) {
    std::wstring value, reason;
    if (!ReadInstallDir(value)) return false;
    if (ValidateInstallDir(value, &dir, &reason)) return true;
    Log(L"install directory refused: %s (%s)", value.c_str(), reason.c_str());
    return false;
}

std::wstring ParentProcessPath() {
    using NtQueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    struct BasicInfo {
        LONG ExitStatus;
        void* PebBaseAddress;
        ULONG_PTR AffinityMask;
        LONG BasePriority;
        ULONG_PTR UniqueProcessId;
        ULONG_PTR InheritedFromUniqueProcessId;
    } info{};
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<NtQueryFn>(
                             reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")))
                       : nullptr;
    if (!query || query(::GetCurrentProcess(), 0, &info, sizeof(info), nullptr) < 0) return L"";
    // The image name alone: readable whatever the parent's bitness.
    HANDLE parent =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(info.InheritedFromUniqueProcessId));
    if (!parent) return L"";
    wchar_t path[MAX_PATH] = {};
    DWORD n = MAX_PATH;
    BOOL named = ::QueryFullProcessImageNameW(parent, 0, path, &n);
    ::CloseHandle(parent);
    if (!named || !n || n >= MAX_PATH) return L"";
    std::wstring result = path;
    if (result.find(L'~') != std::wstring::npos) {
        wchar_t longPath[MAX_PATH] = {};
        DWORD m = ::GetLongPathNameW(path, longPath, MAX_PATH);
        if (m && m < MAX_PATH) result = longPath;
    }
    return result;
}

void OpenProductSite() {
    // Never opened from this elevated process: the browser would run elevated, and the user's own
    // HKCU handlers would choose it. The desktop's shell opens it as the user, or nothing does.
    if (!platform::OpenThroughDesktopShell(kProductSite))
        Log(L"cannot open %s through the desktop shell, open it by hand", kProductSite);
}

}  // namespace startup
