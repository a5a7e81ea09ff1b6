#include "engine/install_path.h"
#include <windows.h>
#include <cwchar>
#include "base/log.h"

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Win32 drops trailing dots and blanks from a path component, so ". ." or "..." can act like
// ".." on some systems; only "." and ordinary names pass.
bool IsClimbingComponent(const std::wstring& component) {
    if (component.empty() || component == L".") return false;
    for (wchar_t c : component)
        if (c != L'.' && c != L' ') return false;
    return true;
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    return std::wstring(buffer, n);
}

bool Refuse(const std::wstring& name) {
    Log(L"skip name outside the install directory: %s", name.c_str());
    return false;
}

}  // namespace

bool JoinInsideInstallDir(const std::wstring& installDir, const std::wstring& name,
                          std::wstring* out) {
    if (installDir.empty() || name.empty() || !out) return Refuse(name);
    // A leading separator makes the name rooted (or UNC); a colon names a drive or a stream.
    if (IsSeparator(name[0]) || name.find(L':') != std::wstring::npos) return Refuse(name);
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        if (IsClimbingComponent(name.substr(start, end - start))) return Refuse(name);
        start = end + 1;
    }

    std::wstring base = FullPath(installDir);
    while (base.size() > 3 && IsSeparator(base.back())) base.pop_back();
    if (base.empty()) return Refuse(name);
    std::wstring joined = FullPath(base + L"\\" + name);
    std::wstring prefix = IsSeparator(base.back()) ? base : base + L"\\";
    // The normalised result must still lie below the install directory.
    if (joined.size() <= prefix.size() || joined.size() >= MAX_PATH ||
        _wcsnicmp(joined.c_str(), prefix.c_str(), prefix.size()) != 0)
        return Refuse(name);
    *out = joined;
    return true;
}
