/*
 * Looks, without changing anything, for what would block the run's deletes. ProbeDelete makes the
 * open a delete would make. FindFilesInUse reads one process snapshot, collects each process's
 * image and module paths, and sorts those below the install directory by whether the removal stops
 * that process. Paths are compared upper-cased.
 */
#include "engine/files_in_use.h"
#include <tlhelp32.h>
#include <vector>
#include "base/paths.h"
#include "config/root_dir_list.h"
#include "platform/handles.h"

namespace {

std::wstring Upper(const std::wstring& s) { return UpperCaseName(s.c_str()); }

// Strictly below, with a separator right after the folder: for folder C:\APP, C:\APP\X.EXE passes,
// while C:\APP itself and C:\APPX\Y.DLL fail.
bool IsBelow(const std::wstring& upperPath, const std::wstring& upperFolder) {
    return upperPath.size() > upperFolder.size() + 1 &&
           upperPath.compare(0, upperFolder.size(), upperFolder) == 0 && upperPath[upperFolder.size()] == L'\\';
}

std::wstring ImageOf(DWORD pid) {
    platform::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::wstring();
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    // Empty when the process cannot be opened or queried; such a process then counts as not
    // running from the install directory.
    return ::QueryFullProcessImageNameW(process.get(), 0, path, &size) ? path : std::wstring();
}

std::vector<std::wstring> ModulesOf(DWORD pid) {
    std::vector<std::wstring> modules;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
    if (snap == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32W me{};
    me.dwSize = sizeof(me);
    for (BOOL ok = ::Module32FirstW(snap, &me); ok; ok = ::Module32NextW(snap, &me)) modules.emplace_back(me.szExePath);
    ::CloseHandle(snap);
    return modules;
}

}  // namespace

DWORD ProbeDelete(const std::wstring& path) {
    // Read attributes and delete, shared with everyone: it fails only where a delete would.
    HANDLE h = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // Backup semantics lets a folder open, and the reparse flag opens a link itself rather than
    // its target; the error, if any, is returned as is.
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(h);
    return 0;
}

FilesInUse FindFilesInUse(const std::wstring& installDir) {
    FilesInUse inUse;
    if (installDir.empty()) return inUse;
    const std::wstring dir = Upper(installDir);
    const std::wstring hookDll = Upper(JoinPath(installDir, L"Utils\\VelaHp.dll"));
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return inUse;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    // The stop spares this process and its parent (a bootstrap waiting for it).
    DWORD parent = 0;
    // This first pass only finds the parent; the second starts again with Process32FirstW on the
    // same snapshot.
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
        if (pe.th32ProcessID == ::GetCurrentProcessId()) parent = pe.th32ParentProcessID;
    pe.dwSize = sizeof(pe);
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
        const bool spared = pe.th32ProcessID == ::GetCurrentProcessId() || pe.th32ProcessID == parent;
        const std::wstring image = Upper(ImageOf(pe.th32ProcessID));
        std::vector<std::wstring> files = ModulesOf(pe.th32ProcessID);
        files.push_back(image);
        bool hooked = false;
        for (std::wstring& f : files) {
            f = Upper(f);
            hooked = hooked || f == hookDll;
        }
        // A spared process is never stopped, even when it runs from the install directory. The
        // files below it of every process not stopped, spared or not, go to `pinned`.
        const bool stopped = !spared && (IsBelow(image, dir) || hooked);
        for (const std::wstring& f : files)
            if (IsBelow(f, dir)) (stopped ? inUse.freed : inUse.pinned).insert(f);
    }
    ::CloseHandle(snap);
    return inUse;
}
