/*
 * Reads file-system entries through the "\\?\" form and takes their attributes from handles opened
 * on the entry itself, so a junction or symbolic link is reported, not followed. EntryAttributes
 * hands each handle to g_reader, which SetHandleAttributeReader swaps for the whole process.
 * LinkOnTheWay lets WayToCheck pick the first component, walks each longer prefix with
 * ForEachComponent and stops at the first one IsLinkEntry reports.
 */
#include "platform/no_follow.h"
#include <cwchar>

namespace platform {

namespace {

// The basic class only: the full record also asks for the volume's serial number, which costs
// Wine over half a millisecond, and the walker reads this once per folder.
DWORD ReadFromHandle(HANDLE handle, const std::wstring&) {
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof(info))) return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

HandleAttributeReader g_reader = ReadFromHandle;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

constexpr wchar_t kExtended[] = L"\\\\?\\";
constexpr wchar_t kExtendedUnc[] = L"\\\\?\\UNC\\";

// A text shorter than the prefix is compared whole against the longer prefix and never matches:
// "\\?" against kExtended is false, and nothing throws.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, and
// FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened at all.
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
    // The "\\?\" form takes every character as written, so '/' must become '\' before the prefix
    // goes on.
    for (wchar_t& c : forward)
        if (c == L'/') c = L'\\';
    wchar_t buffer[4096];
    DWORD n = ::GetFullPathNameW(forward.c_str(), 4096, buffer, nullptr);
    // GetFullPathNameW returns 0 on failure and the needed size, terminator included, when the
    // buffer is short; either way the result is empty.
    if (n == 0 || n >= 4096) return std::wstring();
    std::wstring full(buffer, n);
    // "\\server\share\a" becomes "\\?\UNC\server\share\a"; "C:\a" becomes "\\?\C:\a".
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
    // The bound includes plain.size() so the text after the last separator is checked; a trailing
    // separator yields an empty segment, which is skipped. In "C:\a.\b", "a." returns true.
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
    // Either source is enough; a missing entry gives INVALID_FILE_ATTRIBUTES from both and so
    // counts as no link.
    return (own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT)) ||
           (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT));
}

DWORD HandleAttributes(HANDLE handle, const std::wstring& path) { return g_reader(handle, path); }

namespace {

// `path` made full and without a trailing separator, and where its first component to check
// begins: below `from` when `path` lies under it (`from` itself included), else below the drive
// root or the share. False when `path` has no such root.
bool WayToCheck(const std::wstring& path, const std::wstring& from, std::wstring* full, size_t* first) {
    *full = PlainPath(ExtendedPath(path));
    while (full->size() > 3 && IsSeparator(full->back())) full->pop_back();
    std::wstring base = from.empty() ? std::wstring() : PlainPath(ExtendedPath(from));
    while (base.size() > 3 && IsSeparator(base.back())) base.pop_back();
    *first = std::wstring::npos;
    // Case-insensitive, and the match must end the path or be followed by a separator, so "C:\ab"
    // does not count as under "C:\a".
    if (!base.empty() && full->size() >= base.size() && _wcsnicmp(full->c_str(), base.c_str(), base.size()) == 0 &&
        (full->size() == base.size() || IsSeparator((*full)[base.size()]))) {
        // The start is base's own last component, so `from` itself is checked: from
        // "C:\Users\Temp" it is "Temp"; for a root "C:\" it is index 3.
        size_t cut = base.find_last_of(L"\\/");
        if (cut != std::wstring::npos) *first = cut + 1;
    }
    if (*first != std::wstring::npos) return true;
    if (full->size() >= 3 && (*full)[1] == L':' && IsSeparator((*full)[2])) {
        *first = 3;
        return true;
    }
    // Server and share are skipped: in "\\srv\sh\a" the separators sit at 5 and 8, so checking
    // starts at 9 with "a"; without a share separator nothing is checked.
    if (full->size() > 2 && IsSeparator((*full)[0]) && IsSeparator((*full)[1])) {
        // "\\server\share\": the share is the root.
        size_t server = full->find_first_of(L"\\/", 2);
        size_t share = server == std::wstring::npos ? server : full->find_first_of(L"\\/", server + 1);
        *first = share == std::wstring::npos ? full->size() : share + 1;
        return true;
    }
    return false;
}

// Calls `visit` with each component of the way, from the first to check down to `full` itself,
// until it returns false.
template <typename Visit>
void ForEachComponent(const std::wstring& full, size_t first, Visit visit) {
    for (size_t at = first; at < full.size();) {
        size_t end = full.find_first_of(L"\\/", at);
        if (end == std::wstring::npos) end = full.size();
        // Each visit gets the prefix up to its component's end; doubled separators give empty
        // components, which are skipped, and the flag is true only for the last.
        if (end > at && !visit(full.substr(0, end), end == full.size())) return;
        at = end + 1;
    }
}

}  // namespace

std::wstring LinkOnTheWay(const std::wstring& path, const std::wstring& from) {
    std::wstring full, link;
    size_t first = 0;
    if (!WayToCheck(path, from, &full, &first)) return std::wstring();
    ForEachComponent(full, first, [&](const std::wstring& component, bool) {
        if (IsLinkEntry(component)) link = component;
        return link.empty();
    });
    return link;
}



HandleAttributeReader SetHandleAttributeReader(HandleAttributeReader reader) {
    HandleAttributeReader previous = g_reader;
    // Null restores ReadFromHandle, and the returned previous reader lets a caller put it back.
    g_reader = reader ? reader : ReadFromHandle;
    return previous;
}

}  // namespace platform
