#include "base/paths.h"
#include <windows.h>
#include <shlobj.h>

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    wchar_t last = folder.back();
    if (last == L'\\' || last == L'/') return folder + name;
    return folder + L"\\" + name;
}

std::wstring SpecialFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
    return path;
}

std::wstring MachineTempFolder() {
    // The system's own Windows folder: GetWindowsDirectory may answer a per-user one.
    wchar_t windows[MAX_PATH] = {};
    UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"";
    return JoinPath(windows, L"Temp");
}
