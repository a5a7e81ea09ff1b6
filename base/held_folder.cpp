/*
 * Holds a folder on a local drive open, reached one name at a time from the drive root with links
 * refused at each step, and shared without delete so it cannot be renamed or removed while held.
 * Paths below it are resolved from that handle, and the folder is removed only while empty and
 * still the same file. An INI value is also rewritten inside a file opened relative to a folder
 * handle. Open must succeed before List, Resolve or RemoveIfEmpty do anything.
 */
#include "base/held_folder.h"
#include <winternl.h>
#include <cwctype>
#include <vector>
#include "base/paths.h"
#include "platform/no_follow.h"

// ntdll's conversion of an NTSTATUS to the Win32 code that Error prints.
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Without delete sharing: while held, nobody can open the folder to rename or delete it.
constexpr ULONG kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Enough to walk through a folder and list it, with no right to change it.
constexpr ACCESS_MASK kWayAccess = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

// Attributes that cannot be read count as a link, so such a folder is refused as one.
bool IsLinkHandle(HANDLE h, const std::wstring& path) {
    DWORD own = platform::HandleAttributes(h, path);
    // Wine shows a Unix symbolic link only in the parent's listing, which IsLinkEntry reads.
    return own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) || platform::IsLinkEntry(path);
}

// Names between backslashes from `from` on, empty ones skipped: "a\\b\" from 0 gives "a" and "b".
std::vector<std::wstring> Split(const std::wstring& text, size_t from) {
    std::vector<std::wstring> names;
    for (size_t at = from; at < text.size();) {
        size_t end = text.find(L'\\', at);
        if (end == std::wstring::npos) end = text.size();
        if (end > at) names.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::wstring Error(NTSTATUS status) { return L"error=" + std::to_wstring(::RtlNtStatusToDosError(status)); }

}  // namespace

bool HeldFolder::Open(const std::wstring& path, std::wstring* why) {
    Close();
    path_.clear();
    std::wstring plain = platform::PlainPath(path);
    while (plain.size() > 3 && plain.back() == L'\\') plain.pop_back();
    const bool drive = plain.size() > 3 && std::iswalpha(plain[0]) && plain[1] == L':' && plain[2] == L'\\';
    if (!drive || plain.find(L'/') != std::wstring::npos || platform::HasTrimmedSegment(plain)) {
        if (why) *why = plain + L": not a folder on a local drive";
        return false;
    }
    std::vector<std::wstring> names = Split(plain, 3);
    std::wstring at = plain.substr(0, 3);
    NTSTATUS status = 0;
    platform::UniqueFile parent;
    platform::UniqueFile current(removal::OpenRelative(nullptr, L"\\??\\" + at, kWayAccess, kShareAll, true, &status));
    for (size_t i = 0; i < names.size(); ++i) {
        // A failed open leaves `current` empty, so the next round reports the name that failed,
        // which `at` already holds.
        if (!current) {
            if (why) *why = at + L": cannot be opened, " + Error(status);
            return false;
        }
        at = JoinPath(at, names[i].c_str());
        const bool last = i + 1 == names.size();
        // Only the last name is opened with READ_CONTROL and without delete sharing: that open is
        // the hold, while the folders above it stay fully shared.
        HANDLE next = removal::OpenRelative(current.get(), names[i], kWayAccess | (last ? READ_CONTROL : 0),
                                            last ? kShareNoDelete : kShareAll, true, &status);
        if (next && IsLinkHandle(next, at)) {
            ::CloseHandle(next);
            if (why) *why = at + L" is a link";
            return false;
        }
        // Each step keeps the folder it came from, so after the loop `parent` is the held folder's
        // parent, the drive root itself for "C:\Tmp".
        parent = std::move(current);
        current.reset(next);
    }
    if (!current || names.empty()) {
        if (why) *why = names.empty() ? plain + L": a drive root" : at + L": cannot be opened, " + Error(status);
        return false;
    }
    handle_ = std::move(current);
    parent_ = std::move(parent);
    path_ = plain;
    name_ = names.back();
    // The file id lets RemoveIfEmpty tell the held folder from another one later put under the
    // same name.
    id_ = removal::FileId(handle_.get());
    return true;
}

bool HeldFolder::List(std::vector<removal::ListedEntry>& out) const {
    return held() && removal::ListFolder(handle_.get(), out);
}

// Opens every name but the last of `relative` below the held folder, refusing links and setting
// `*link` for them, then finds the last name in its folder's listing, ignoring case. `root.parent`
// is the raw handle moved into `parentOut`, so it stays valid only while the caller keeps
// `parentOut`. False when nothing is held, `relative` has no names, an open fails or the last name
// is not listed.
bool HeldFolder::Resolve(const std::wstring& relative, platform::UniqueFile& parentOut, removal::ChildRoot& root,
                         bool* link) const {
    if (link) *link = false;
    std::vector<std::wstring> names = Split(relative, 0);
    if (!held() || names.empty()) return false;
    // A duplicate of the hold, so that resetting `current` along the walk never closes handle_
    // itself.
    HANDLE self = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle_.get(), ::GetCurrentProcess(), &self, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    platform::UniqueFile current(self);
    std::wstring at = path_;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        NTSTATUS status = 0;
        at = JoinPath(at, names[i].c_str());
        HANDLE next = removal::OpenRelative(current.get(), names[i], kWayAccess, kShareAll, true, &status);
        if (!next) return false;
        if (IsLinkHandle(next, at)) {
            ::CloseHandle(next);
            if (link) *link = true;
            return false;
        }
        current.reset(next);
    }
    // The last name's attributes as its folder's listing shows them (where Wine shows a link).
    std::vector<removal::ListedEntry> entries;
    if (!removal::ListFolder(current.get(), entries)) return false;
    for (const removal::ListedEntry& e : entries) {
        // The spelling the listing shows goes into `root`, not the one asked for.
        if (::lstrcmpiW(e.name.c_str(), names.back().c_str()) != 0) continue;
        root.parent = current.get();
        root.name = e.name;
        root.path = JoinPath(at, e.name.c_str());
        root.listed = e.attributes;
        parentOut = std::move(current);
        return true;
    }
    return false;
}

// Removes the held folder only when it lists no entries and the folder reopened by name is still
// the held one; false otherwise.
bool HeldFolder::RemoveIfEmpty() {
    if (!held()) return false;
    std::vector<removal::ListedEntry> entries;
    if (!removal::ListFolder(handle_.get(), entries) || !entries.empty()) return false;
    // The hold shares no delete, so it goes first; the folder opened again must be the one held.
    handle_.reset();
    NTSTATUS status = 0;
    // Reopened by name through the kept parent handle; the id check below is what shows it is the
    // held folder and not another one put there.
    platform::UniqueFile doomed(removal::OpenRelative(parent_.get(), name_, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                      kShareNoDelete, true, &status));
    bool removed = false;
    if (doomed && !IsLinkHandle(doomed.get(), path_) && removal::FileId(doomed.get()) == id_) {
        entries.clear();
        FILE_DISPOSITION_INFO info{TRUE};
        // Emptiness is checked again on this handle, since entries may have come after the hold
        // was let go; the delete disposition takes effect when `doomed` closes.
        removed = removal::ListFolder(doomed.get(), entries) && entries.empty() &&
                  ::SetFileInformationByHandle(doomed.get(), FileDispositionInfo, &info, sizeof(info));
    }
    doomed.reset();
    // Success counts only once the path no longer resolves at all.
    if (removed && ::GetFileAttributesW(platform::ExtendedPath(path_).c_str()) == INVALID_FILE_ATTRIBUTES) {
        Close();
        return true;
    }
    // On any failure the path is opened again: held again when Open succeeds, not held when it
    // fails.
    std::wstring path = path_, why;
    Open(path, &why);  // held again, unless it was swapped meanwhile
    return false;
}

namespace {

// True when the line, after leading blanks, has `key` before its first '=', blanks before '=' and
// case ignored; `*valueAt` is the index just after '='. "  k = 1" matches "K" with valueAt 5.
bool StartsLine(const std::wstring& line, const wchar_t* key, size_t* valueAt) {
    size_t i = 0;
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    size_t eq = line.find(L'=', i);
    if (eq == std::wstring::npos) return false;
    size_t end = eq;
    while (end > i && (line[end - 1] == L' ' || line[end - 1] == L'\t')) --end;
    if (end - i != std::wcslen(key) || _wcsnicmp(line.c_str() + i, key, end - i) != 0) return false;
    *valueAt = eq + 1;
    return true;
}

// Compares the text between '[' and the first ']' with `section`, ignoring case but not blanks
// inside the brackets, so "[ A ]" is not section "A".
bool IsSection(const std::wstring& line, const wchar_t* section) {
    size_t open = line.find_first_not_of(L" \t");
    if (open == std::wstring::npos || line[open] != L'[') return false;
    size_t close = line.find(L']', open);
    if (close == std::wstring::npos) return false;
    std::wstring name = line.substr(open + 1, close - open - 1);
    return !::lstrcmpiW(name.c_str(), section);
}

// The text with `key` of `section` set to `value`, lines kept as they were otherwise.
std::wstring WithValue(const std::wstring& text, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    // Lines split on '\n' with a trailing '\r' dropped, so CRLF and LF files read alike.
    std::vector<std::wstring> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(L'\n', at);
        std::wstring line = text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        lines.push_back(line);
        if (end == std::wstring::npos) break;
        at = end + 1;
    }
    const std::wstring entry = std::wstring(key) + L"=" + value;
    bool inSection = false, done = false;
    size_t insertAt = std::wstring::npos;
    // Only the first section of that name is searched: the next header after it ends the search,
    // and a key outside it is never touched.
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        const std::wstring& line = lines[i];
        size_t first = line.find_first_not_of(L" \t");
        if (first != std::wstring::npos && line[first] == L'[') {
            if (inSection) break;
            inSection = IsSection(line, section);
            // A section with only blank lines gets a new entry right after its header.
            if (inSection) insertAt = i + 1;
            continue;
        }
        if (!inSection) continue;
        size_t valueAt = 0;
        if (StartsLine(line, key, &valueAt)) {
            // The text up to '=' is kept as it was, so "k = 1" set to "2" becomes "k =2".
            lines[i] = line.substr(0, valueAt) + value;
            done = true;
        } else if (first != std::wstring::npos) {
            // A new entry goes after the section's last non-blank line, ahead of any blank lines
            // that part it from the next section.
            insertAt = i + 1;
        }
    }
    if (!done && insertAt != std::wstring::npos) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
    } else if (!done) {
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        lines.push_back(L"[" + std::wstring(section) + L"]");
        lines.push_back(entry);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::wstring out;
    // Every line is written back ending in CRLF, whatever the file used.
    for (const std::wstring& line : lines) out += line + L"\r\n";
    return out;
}

}  // namespace

// Reads the file opened relative to `folder`, sets the key through WithValue and writes it back
// over itself in the same encoding. False on a missing argument, a file that cannot be opened or
// is a reparse point (last error set for those two), a file over 16 MiB, or a short read or write.
bool SetIniValueIn(HANDLE folder, const std::wstring& fileName, const wchar_t* section, const wchar_t* key,
                   const wchar_t* value) {
    if (!folder || fileName.empty() || !section || !key || !value) return false;
    NTSTATUS status = 0;
    platform::UniqueFile file(removal::OpenRelative(folder, fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                                    false, &status, true));
    if (!file) {
        ::SetLastError(::RtlNtStatusToDosError(status));
        return false;
    }
    DWORD own = platform::HandleAttributes(file.get(), fileName);
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 16 * 1024 * 1024) return false;
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return false;
    // A UTF-16LE byte-order mark makes the file wide; anything else is read in the system ANSI
    // code page.
    const bool wide = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xFE;
    std::wstring text;
    if (wide) {
        // An odd trailing byte of a wide file is dropped.
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    } else if (!bytes.empty()) {
        int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.assign(n > 0 ? n : 0, L'\0');
        if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], n);
    }
    std::wstring changed = WithValue(text, section, key, value);
    std::string out;
    if (wide) {
        // The mark is written back ahead of the changed text.
        out = "\xFF\xFE";
        out.append(reinterpret_cast<const char*>(changed.data()), changed.size() * sizeof(wchar_t));
    } else {
        int n = ::WideCharToMultiByte(CP_ACP, 0, changed.c_str(), static_cast<int>(changed.size()), nullptr, 0, nullptr,
                                      nullptr);
        out.assign(n > 0 ? n : 0, '\0');
        if (n > 0)
            ::WideCharToMultiByte(CP_ACP, 0, changed.c_str(), static_cast<int>(changed.size()), &out[0], n, nullptr,
                                  nullptr);
    }
    LARGE_INTEGER zero{};
    DWORD written = 0;
    // Written from the start and cut at its end, so a shorter text leaves none of the old tail.
    return ::SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) &&
           ::WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr) &&
           written == out.size() && ::SetEndOfFile(file.get());
}
