/*
 * Builds the paths a run uses: the program's own file and folder, shell folders, the user's and
 * the system's temp folders, and the name of each made folder taken from a GUID. Most helpers
 * return an empty string when the system gives no answer or the answer is too long for a MAX_PATH
 * buffer.
 */
#include "base/paths.h"
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <cwchar>

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    wchar_t last = folder.back();
    // For "C:\" and "x" this gives "C:\x", with no doubled separator.
    if (last == L'\\' || last == L'/') return folder + name;
    return folder + L"\\" + name;
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
    return path;
}

std::wstring ProgramPath() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    ::PathRemoveFileSpecW(path);
    return path;
}

std::wstring UserTempFolder() {
    // The answer counts the trailing separator; a longer one is the size the buffer would need.
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return std::wstring();
    return temp;
}

std::wstring FormatGuidTmpName(const GUID& g) {
    wchar_t name[64];
    _snwprintf(name, 63, L"{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}.tmp",
               static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
               g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // The name is 42 characters and fits. The end is set anyway because _snwprintf leaves it
    // unterminated when the output reaches the count.
    name[63] = 0;
    return name;
}

std::wstring MachineTempFolder() {
    // The system's own Windows folder: GetWindowsDirectory may answer a per-user one.
    wchar_t windows[MAX_PATH] = {};
    UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // An answer of MAX_PATH or more is the size the buffer would need, so the path did not fit.
    if (n == 0 || n >= MAX_PATH) return L"";
    return JoinPath(windows, L"Temp");
}
