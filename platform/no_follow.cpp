#include "platform/no_follow.h"
#include <cwchar>

namespace platform {

namespace {

DWORD ReadFromHandle(HANDLE handle, const std::wstring&) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return INVALID_FILE_ATTRIBUTES;
    return info.dwFileAttributes;
}

HandleAttributeReader g_reader = ReadFromHandle;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

constexpr wchar_t kExtended[] = L"\\\\?\\";
constexpr wchar_t kExtendedUnc[] = L"\\\\?\\UNC\\";

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

HANDLE OpenEntry(const std::wstring& path, DWORD share) {
    std::wstring extended = ExtendedPath(path);
    if (extended.empty()) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(extended.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::wstring ExtendedPath(const std::wstring& path) {
    if (path.empty()) return std::wstring();
    if (StartsWith(path, kExtended)) return path;
    std::wstring forward = path;
    for (wchar_t& c : forward)
        if (c == L'/') c = L'\\';
    wchar_t buffer[4096];
    DWORD n = ::GetFullPathNameW(forward.c_str(), 4096, buffer, nullptr);
    if (n == 0 || n >= 4096) return std::wstring();
    std::wstring full(buffer, n);
    if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) return kExtendedUnc + full.substr(2);
    return kExtended + full;
}

std::wstring PlainPath(const std::wstring& path) {
    if (StartsWith(path, kExtendedUnc)) return L"\\\\" + path.substr(std::wcslen(kExtendedUnc));
    if (StartsWith(path, kExtended)) return path.substr(std::wcslen(kExtended));
    return path;
}

bool HasTrimmedSegment(const std::wstring& path) {
    std::wstring plain = PlainPath(path);
    size_t start = 0;
    while (start <= plain.size()) {
        size_t end = start;
        while (end < plain.size() && !IsSeparator(plain[end])) ++end;
        std::wstring segment = plain.substr(start, end - start);
        if (!segment.empty() && segment != L"." && segment != L".." &&
            (segment.back() == L'.' || segment.back() == L' '))
            return true;
        start = end + 1;
    }
    return false;
}

HeldFolder::HeldFolder(const std::wstring& path, DWORD listed) : listed_(listed) {
    handle_ = OpenEntry(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (handle_ != INVALID_HANDLE_VALUE) attributes_ = g_reader(handle_, PlainPath(ExtendedPath(path)));
}

HeldFolder::~HeldFolder() { Release(); }

bool HeldFolder::walkable() const {
    return attributes_ != INVALID_FILE_ATTRIBUTES && (attributes_ & FILE_ATTRIBUTE_DIRECTORY) && !isLink();
}

bool HeldFolder::isLink() const {
    return (listed_ & FILE_ATTRIBUTE_REPARSE_POINT) ||
           (attributes_ != INVALID_FILE_ATTRIBUTES && (attributes_ & FILE_ATTRIBUTE_REPARSE_POINT));
}

void HeldFolder::Release() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

DWORD EntryAttributes(const std::wstring& path) {
    HANDLE h = OpenEntry(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (h == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    DWORD attributes = g_reader(h, PlainPath(ExtendedPath(path)));
    ::CloseHandle(h);
    return attributes;
}

bool IsLinkEntry(const std::wstring& path) {
    DWORD own = EntryAttributes(path);
    DWORD listed = ::GetFileAttributesW(ExtendedPath(path).c_str());
    return (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) ||
           (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT));
}

HandleAttributeReader SetHandleAttributeReader(HandleAttributeReader reader) {
    HandleAttributeReader previous = g_reader;
    g_reader = reader ? reader : ReadFromHandle;
    return previous;
}

}  // namespace platform
