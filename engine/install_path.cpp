#include "engine/install_path.h"
#include <windows.h>
#include <shlobj.h>
#include <cwchar>
#include <cwctype>
#include <vector>
#include <map>
#include <mutex>
#include "base/log.h"
#include "base/secure_folder.h"
#include "platform/no_follow.h"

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

// "x." or "x " names the entry "x" once Win32 has trimmed it: not the entry the list meant.
bool IsTrimmedComponent(const std::wstring& component) {
    return !component.empty() && component != L"." && (component.back() == L'.' || component.back() == L' ');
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
                          std::wstring* out, bool* throughLink) {
    if (throughLink) *throughLink = false;
    if (installDir.empty() || name.empty() || !out) return Refuse(name);
    // A leading separator makes the name rooted (or UNC); a colon names a drive or a stream.
    if (IsSeparator(name[0]) || name.find(L':') != std::wstring::npos) return Refuse(name);
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::wstring component = name.substr(start, end - start);
        if (IsClimbingComponent(component) || IsTrimmedComponent(component)) return Refuse(name);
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
    // The text stays below the install directory, but a junction in a middle folder would lead
    // the deletion anywhere: every folder on the way must be a plain one.
    for (size_t at = joined.find(L'\\', prefix.size()); at != std::wstring::npos; at = joined.find(L'\\', at + 1)) {
        if (platform::IsLinkEntry(joined.substr(0, at))) {
            Log(L"skip name through a link: %s", name.c_str());
            if (throughLink) *throughLink = true;
            return false;
        }
    }
    *out = joined;
    return true;
}

namespace {

// Full, long form without a trailing separator (a drive root keeps its own); empty when the
// folder does not exist.
std::wstring LongFolderPath(const std::wstring& path) {
    std::wstring full = FullPath(path);
    if (full.empty()) return full;
    wchar_t buffer[MAX_PATH * 2];
    DWORD n = ::GetLongPathNameW(full.c_str(), buffer, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    std::wstring out(buffer, n);
    while (out.size() > 3 && IsSeparator(out.back())) out.pop_back();
    return out;
}

// Folders whose content is not the product's to delete: Windows, program files and profile
// folders, their parents (by the ancestor test below) and their direct known folders.
std::vector<std::wstring> ProtectedFolders() {
    std::vector<std::wstring> folders;
    const int csidls[] = {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_FONTS, CSIDL_RESOURCES,
                          CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
                          CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_PROFILE, CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL,
                          CSIDL_MYMUSIC, CSIDL_MYPICTURES, CSIDL_MYVIDEO, CSIDL_FAVORITES, CSIDL_APPDATA,
                          CSIDL_LOCAL_APPDATA, CSIDL_PROGRAMS, CSIDL_STARTMENU, CSIDL_TEMPLATES,
                          CSIDL_COMMON_APPDATA, CSIDL_COMMON_DOCUMENTS, CSIDL_COMMON_DESKTOPDIRECTORY,
                          CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_STARTMENU};
    for (int csidl : csidls) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) folders.push_back(path);
    }
    wchar_t path[MAX_PATH] = {};
    if (::GetWindowsDirectoryW(path, MAX_PATH)) folders.push_back(path);
    if (::GetSystemDirectoryW(path, MAX_PATH)) folders.push_back(path);
    if (::GetSystemWow64DirectoryW(path, MAX_PATH)) folders.push_back(path);
    if (::GetTempPathW(MAX_PATH, path)) folders.push_back(path);
    // The other bitness's program files folder, which the shell names only to its own kind.
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"USERPROFILE", L"PUBLIC"}) {
        DWORD n = ::GetEnvironmentVariableW(variable, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) folders.push_back(path);
    }
    std::vector<std::wstring> normalised;
    for (const std::wstring& folder : folders) {
        std::wstring n = LongFolderPath(folder);
        if (!n.empty()) normalised.push_back(n);
    }
    return normalised;
}

// `dir` is `folder` or one of its parents.
bool IsSameOrParent(const std::wstring& dir, const std::wstring& folder) {
    if (folder.size() < dir.size() || _wcsnicmp(folder.c_str(), dir.c_str(), dir.size()) != 0) return false;
    return folder.size() == dir.size() || IsSeparator(dir.back()) || IsSeparator(folder[dir.size()]);
}

bool IsDriveAbsolute(const std::wstring& path) {
    return path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

bool RefuseDir(std::wstring* reason, const wchar_t* why) {
    if (reason) *reason = why;
    return false;
}

// Where the folder really is, links on the way followed; empty when the system cannot say.
std::wstring FinalFolderPath(const std::wstring& dir) {
    HANDLE h = ::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD n = ::GetFinalPathNameByHandleW(h, buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    ::CloseHandle(h);
    if (n == 0 || n >= MAX_PATH * 2) return std::wstring();
    std::wstring final(buffer, n);
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0) return std::wstring();
    return LongFolderPath(platform::PlainPath(final));
}

}  // namespace

bool ValidateInstallDir(const std::wstring& value, std::wstring* dir, std::wstring* reason) {
    if (value.empty()) return RefuseDir(reason, L"empty");
    std::wstring text = value;
    for (wchar_t& c : text)
        if (c == L'/') c = L'\\';
    if (text.compare(0, 4, L"\\\\?\\") == 0 && text.compare(0, 8, L"\\\\?\\UNC\\") != 0) text = text.substr(4);
    // Relative and drive-relative values depend on the working directory, which changes.
    if (!IsDriveAbsolute(text)) return RefuseDir(reason, L"not an absolute local path");
    std::wstring normal = LongFolderPath(text);
    if (normal.empty()) return RefuseDir(reason, L"does not exist");
    if (normal.size() >= MAX_PATH) return RefuseDir(reason, L"too long");
    DWORD attributes = ::GetFileAttributesW(normal.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RefuseDir(reason, L"not a folder");
    if (normal.size() <= 3) return RefuseDir(reason, L"a drive root");
    std::wstring real = FinalFolderPath(normal);
    if (real.size() == 3) return RefuseDir(reason, L"a drive root");
    for (const std::wstring& folder : ProtectedFolders()) {
        if (IsSameOrParent(normal, folder) || (!real.empty() && IsSameOrParent(real, folder)))
            return RefuseDir(reason, L"a system or user folder");
    }
    DWORD exe = ::GetFileAttributesW((normal + L"\\duvudo.exe").c_str());
    if (exe == INVALID_FILE_ATTRIBUTES || (exe & FILE_ATTRIBUTE_DIRECTORY))
        return RefuseDir(reason, L"holds no duvudo.exe");
    if (dir) *dir = normal;
    return true;
}

namespace {

std::mutex g_hookFoldersLock;
std::map<std::wstring, bool> g_hookFolders;  // upper-case folder: protected

std::wstring UpperPath(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

}  // namespace

bool HookFolderProtected(const std::wstring& installDir, const std::wstring& hookPath) {
    std::wstring base = platform::PlainPath(installDir);
    while (base.size() > 3 && IsSeparator(base.back())) base.pop_back();
    std::wstring path = platform::PlainPath(hookPath);
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || base.empty()) return false;
    std::wstring folder = path.substr(0, slash);
    // Directly in the install directory: judged with it.
    if (!_wcsicmp(folder.c_str(), base.c_str())) return true;
    std::lock_guard<std::mutex> guard(g_hookFoldersLock);
    auto found = g_hookFolders.find(UpperPath(folder));
    if (found != g_hookFolders.end()) return found->second;
    PlaceVerdict verdict = InspectPlace(folder, base);
    if (!verdict.isProtected) Log(L"hook folder not protected: %s: no hook is called from it", verdict.why.c_str());
    g_hookFolders[UpperPath(folder)] = verdict.isProtected;
    return verdict.isProtected;
}

void ForgetHookFolders() {
    std::lock_guard<std::mutex> guard(g_hookFoldersLock);
    g_hookFolders.clear();
}
