/*
 * Helpers for the end-to-end tests: folder and registry lookups, finding processes by image path,
 * and filtering log lines. RunUninstaller starts an uninstaller and tracks the copies it launches
 * from the system Temp folder. It gathers the exit codes of all of them within one time bound
 * shared by every wait.
 */
#include "tests/e2e/e2e_support.h"
#include <shlobj.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cwctype>
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace e2e {

std::wstring Upper(std::wstring s) {
    // Case folding is done per character with towupper, so paths can be compared without regard to
    // case.
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring t = temp;
    // GetTempPathW ends its result with a backslash, which is removed so callers can append
    // "\\name".
    if (!t.empty() && t.back() == L'\\') t.pop_back();
    return t;
}

std::wstring MachineTemp() {
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp";
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

std::wstring ImageOf(DWORD pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // A process that cannot be opened gives an empty path.
    if (!h) return L"";
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    std::wstring out = ::QueryFullProcessImageNameW(h, 0, path, &size) ? path : L"";
    ::CloseHandle(h);
    return out;
}

std::vector<DWORD> ProcessesWithImagePrefix(const std::wstring& prefix) {
    std::vector<DWORD> pids;
    std::wstring up = Upper(prefix);
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    // Each process in the snapshot is matched by the upper-cased prefix of its image path. An
    // unreadable image gives an empty string, which never matches a non-empty prefix.
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
        if (Upper(ImageOf(pe.th32ProcessID)).compare(0, up.size(), up) == 0) pids.push_back(pe.th32ProcessID);
    ::CloseHandle(snap);
    return pids;
}

std::wstring ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name) {
    wchar_t buf[1024] = {};
    // The size leaves one wchar_t unused, so the zero-initialised buffer still ends in a
    // terminator when the value fills the rest.
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    if (platform::RegGetValueView(root, key, name, platform::kProductView, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"\x01missing";
    return buf;
}

std::string LeftForTheBoot(const std::string& log) {
    std::string lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        // Keeps each line containing "pending", " cut " or "runonce", each ending in a newline. A
        // final line with no newline of its own is kept too.
        if (line.find("pending") != std::string::npos || line.find(" cut ") != std::string::npos ||
            line.find("runonce") != std::string::npos)
            lines += line + "\n";
        // For the last line, end is size(), so at moves past the end and the loop stops.
        at = end + 1;
    }
    return lines;
}

RunResult RunUninstaller(const std::wstring& exe, const std::wstring& args, const std::vector<std::wstring>& env,
                         DWORD bound, const std::function<void()>& whileCopyRuns) {
    RunResult result;
    DWORD start = ::GetTickCount();
    HANDLE boot = testing_support::Start(exe, args, L"", env);
    // If the start fails, the default result comes back: bootstrapCode is ~0u and there are no
    // copies.
    if (!boot) return result;
    std::vector<HANDLE> copies;
    std::vector<DWORD> seen;
    // Copies are recognised by image paths under the system Temp folder whose next character is
    // '{'.
    std::wstring runPrefix = MachineTemp() + L"\\{";
    // seen stops a process from being opened twice across polls. A process that cannot be opened
    // is still marked as seen and is not tried again.
    auto collect = [&] {
        for (DWORD pid : ProcessesWithImagePrefix(runPrefix)) {
            if (std::find(seen.begin(), seen.end(), pid) != seen.end()) continue;
            seen.push_back(pid);
            if (HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
                if (result.copyImage.empty()) result.copyImage = ImageOf(pid);
                copies.push_back(h);
            }
        }
    };
    do {
        collect();
    } while (::WaitForSingleObject(boot, 20) == WAIT_TIMEOUT && ::GetTickCount() - start < bound);
    collect();  // a copy started just before the bootstrap ended
    // The exit code is read only if the bootstrap has ended; otherwise bootstrapCode stays ~0u.
    if (::WaitForSingleObject(boot, 0) == WAIT_OBJECT_0) ::GetExitCodeProcess(boot, &result.bootstrapCode);
    ::CloseHandle(boot);
    // A zero-timeout wait returns WAIT_TIMEOUT only for a copy that has not yet ended, so this
    // counts the copies still running.
    for (HANDLE h : copies) result.copiesRunningAtBootstrapEnd += ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    if (whileCopyRuns) whileCopyRuns();
    for (HANDLE h : copies) {
        DWORD code = ~0u;
        // Each copy waits only for what is left of the bound measured from the start. For example,
        // with a bound of 120000 ms and 90000 ms gone, 30000 ms remain. std::min keeps the
        // subtraction from wrapping once the bound has passed.
        DWORD left = bound - std::min(bound, ::GetTickCount() - start);
        if (::WaitForSingleObject(h, left) == WAIT_OBJECT_0) ::GetExitCodeProcess(h, &code);
        result.copyCodes.push_back(code);
        ::CloseHandle(h);
    }
    // Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2.
    result.seconds = (::GetTickCount() - start + 500) / 1000;
    return result;
}

}  // namespace e2e
