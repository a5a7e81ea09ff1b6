#include "engine/file_removal.h"
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include "base/log.h"
#include "base/secure_folder.h"
#include "engine/install_path.h"
#include "platform/handles.h"
#include "platform/no_follow.h"
#include "platform/registry.h"

namespace {

constexpr char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr size_t kMaxBatchLine = 519;
constexpr int kHoldingNameTries = 10;
// Names of the reboot batch tried before giving up: enough to pass a run of planted ones.
constexpr int kBatchNameTries = 1000;

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool TooLongToWalk(const wchar_t* path) {
    return !path || !*path || std::wcslen(path) >= MAX_PATH;
}

std::wstring Join(const std::wstring& folder, const wchar_t* name) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
    return folder + L"\\" + name;
}

bool IsDotEntry(const WIN32_FIND_DATAW& fd) {
    return !std::wcscmp(fd.cFileName, L".") || !std::wcscmp(fd.cFileName, L"..");
}

// Calls `visit` for every entry of `folder` matching `pattern`, "." and ".." left out.
template <typename Visit>
void ForEachEntry(const std::wstring& folder, const wchar_t* pattern, Visit visit) {
    WIN32_FIND_DATAW fd;
    platform::UniqueFind find(::FindFirstFileW(Join(folder, pattern).c_str(), &fd));
    if (!find) return;
    do {
        if (!IsDotEntry(fd)) visit(fd, Join(folder, fd.cFileName));
    } while (::FindNextFileW(find.get(), &fd));
}

// Like ForEachEntry, for a folder in the "\\?\" form: the paths handed on keep that form, so a
// name such as "x." is reached as itself and never as its sibling "x".
template <typename Visit>
void ForEachEntryAsIs(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW fd;
    platform::UniqueFind find(::FindFirstFileW(Join(folder, L"*").c_str(), &fd));
    if (!find) return;
    do {
        if (!IsDotEntry(fd)) visit(fd, Join(folder, fd.cFileName));
    } while (::FindNextFileW(find.get(), &fd));
}

bool IsListedFolder(const WIN32_FIND_DATAW& fd) { return (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// True when the shell delete could leave the tree: a link anywhere in it (or the folder itself),
// a folder that cannot be held open, or a name the shell would reach as another entry.
bool TreeNeedsCarefulRemoval(const std::wstring& folder, DWORD listed) {
    platform::HeldFolder held(folder, listed);
    if (!held.walkable()) return true;
    bool found = false;
    ForEachEntryAsIs(folder, [&](const WIN32_FIND_DATAW& fd, const std::wstring& full) {
        if (found) return;
        if (platform::HasTrimmedSegment(fd.cFileName) || IsDirectoryLink(fd.dwFileAttributes))
            found = true;
        else if (IsListedFolder(fd))
            found = TreeNeedsCarefulRemoval(full, fd.dwFileAttributes);
    });
    return found;
}

// Deletes a tree by hand, removing links without entering them; `folder` in the "\\?\" form.
void RemoveTreeKeepingLinkTargets(const std::wstring& folder, DWORD listed) {
    platform::HeldFolder held(folder, listed);
    if (held.walkable()) {
        ForEachEntryAsIs(folder, [](const WIN32_FIND_DATAW& fd, const std::wstring& full) {
            if (IsListedFolder(fd)) {
                RemoveTreeKeepingLinkTargets(full, fd.dwFileAttributes);
            } else {
                // Setting attributes through a file link would change its target.
                if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(full.c_str());
            }
        });
    }
    // A link goes as it stands: removing the directory entry leaves its target alone.
    held.Release();
    ::RemoveDirectoryW(folder.c_str());
}

void ShellDeleteFolder(const std::wstring& folder) {
    std::wstring asIs = platform::ExtendedPath(folder);
    if (asIs.empty()) return;
    // The shell delete may follow a junction inside the tree and empty its target.
    if (TreeNeedsCarefulRemoval(asIs, ::GetFileAttributesW(asIs.c_str()))) {
        RemoveTreeKeepingLinkTargets(asIs, ::GetFileAttributesW(asIs.c_str()));
        return;
    }
    if (folder.size() >= 4096) return;
    std::wstring from = folder;
    from.push_back(L'\0');  // double-null terminated list of one path
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;  // 0x614
    ::SHFileOperationW(&op);
}

// Everything handed to the next boot so far: pending deletes and the RunOnce batch.
std::atomic<int> g_rebootItems{0};
// The uninstaller's own program file that waits for this run to end, if any: moved aside and
// left to the boot like any file in use, but nothing of the product.
std::wstring g_uncountedItem;

bool RegisterRebootDelete(const std::wstring& path) {
    if (!::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return false;
    g_rebootItems.fetch_add(1);
    return true;
}

std::wstring WindowsDrive() {
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    return windows;
}

std::wstring MakeHoldingName(const std::wstring& folder) {
    for (int i = 0; i < kHoldingNameTries; ++i) {
        GUID g{};
        if (FAILED(::CoCreateGuid(&g))) continue;
        wchar_t name[64];
        _snwprintf(name, 63, L"{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}.tmp",
                   static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                   g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        name[63] = 0;
        std::wstring candidate = Join(folder, name);
        if (!Exists(candidate)) return candidate;
    }
    return std::wstring();
}

bool IsAscii(const std::wstring& text) {
    for (wchar_t c : text)
        if (c >= 0x80) return false;
    return true;
}

bool ToAnsi(const std::wstring& text, std::string* out) {
    if (text.empty()) return false;
    BOOL usedDefault = FALSE;
    // No best fit: a near-match character could name a different, existing file.
    int n = ::WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(),
                                  static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->assign(n, '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(),
                          static_cast<int>(text.size()), &(*out)[0], n, nullptr, nullptr);
    return true;
}

// The path as the batch can carry it. cmd reads a batch in the console's code page, so a pure
// ASCII form (the short name) is preferred; then any form the ANSI code page holds exactly.
std::string BatchPathText(const std::wstring& path) {
    std::vector<std::wstring> forms;
    if (!IsAscii(path)) {
        wchar_t shortPath[MAX_PATH] = {};
        DWORD n = ::GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
        if (n > 0 && n < MAX_PATH) forms.emplace_back(shortPath, n);
    }
    forms.push_back(path);
    std::string text;
    for (const std::wstring& form : forms)
        if (IsAscii(form) && ToAnsi(form, &text)) return text;
    for (const std::wstring& form : forms)
        if (ToAnsi(form, &text)) return text;
    return std::string();
}

// The reboot batch "kzo*.bat" in the temporary folder, made on first use.
class RebootBatch {
public:
    bool exists() const { return static_cast<bool>(file_); }
    const std::wstring& path() const { return path_; }

    bool Write(const char* command, const std::wstring& target) {
        if (!Open()) return false;
        std::string line = FormatBatchLine(command, target);
        if (line.empty()) {
            Log(L"cannot write to runonce bat: %s", target.c_str());
            return false;
        }
        DWORD written = 0;
        return ::WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written,
                           nullptr) && written == line.size();
    }

private:
    bool Open() {
        if (file_) return true;
        if (refused_) return false;
        refused_ = true;  // one failed attempt is enough for the run
        wchar_t temp[MAX_PATH] = {};
        if (!::GetTempPathW(MAX_PATH, temp)) return false;
        // The temporary folder is the user's: a "kzo*.bat" already there may be a planted file or
        // a link. Only a file this call creates is used; a taken name means the next one.
        for (int attempt = 0; attempt < kBatchNameTries; ++attempt) {
            wchar_t name[MAX_PATH] = {};
            if (!::GetTempFileNameW(temp, L"kzo", 0, name)) return false;
            ::DeleteFileW(name);
            ::PathRenameExtensionW(name, L".bat");
            // Run elevated at the next logon: no sharing while we write it, and the administrators-
            // only descriptor so nobody rewrites it after we close it.
            PSECURITY_DESCRIPTOR descriptor = NewAdminOnlyFolderDescriptor();
            SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
            file_.reset(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, descriptor ? &attributes : nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            DWORD created = ::GetLastError();
            if (descriptor) ::LocalFree(descriptor);
            ::SetLastError(created);
            if (file_) {
                path_ = name;
                refused_ = false;
                return true;
            }
            DWORD error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
        Log(L"cannot create runonce bat in %s", temp);
        return false;
    }

    platform::UniqueFile file_;
    std::wstring path_;
    bool refused_ = false;
};

// Pending delete of `target`, or a batch line when the registration is refused.
void PendOrBatch(const std::wstring& target, const char* batchCommand, RebootBatch& batch) {
    if (RegisterRebootDelete(target)) {
        Log(L"write %s to pending success", target.c_str());
    } else {
        batch.Write(batchCommand, target);
        Log(L"write to runonce bat: %s", target.c_str());
    }
}

bool RemoveFolderNow(const std::wstring& folder) {
    if (::DeleteFileW(folder.c_str()) || !Exists(folder)) return true;
    ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return ::DeleteFileW(folder.c_str()) || ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

bool IsDirectoryLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool DeleteFileOrPend(const wchar_t* path) {
    if (!path || !*path) return true;
    if (::DeleteFileW(path)) return true;
    if (!Exists(path)) return true;
    ::SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    if (::DeleteFileW(path)) return true;
    DWORD error = ::GetLastError();
    Log(L"delete %s failed, error=%d", path, static_cast<int>(error));
    if (::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) g_rebootItems.fetch_add(1);
    return false;
}

bool DeleteItem(const wchar_t* path, LeftoverList& leftovers) {
    if (!path || !*path) return true;
    DWORD attributes = ::GetFileAttributesW(path);
    if (IsFolder(attributes)) {
        ShellDeleteFolder(path);
    } else {
        bool deleted = ::DeleteFileW(path) != FALSE;
        if (!deleted) {
            ::SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
            deleted = ::DeleteFileW(path) != FALSE;
        }
        if (deleted) Log(L"DeleteFile:%s suceesss", path);
    }
    if (Exists(path)) {
        leftovers.emplace_back(path);
        return false;
    }
    return true;
}

void DeleteTree(const wchar_t* path, LeftoverList& leftovers, const DeleteTick& tick) {
    if (TooLongToWalk(path)) return;
    if (!IsDirectoryLink(::GetFileAttributesW(path))) {
        ForEachEntry(path, L"*", [&](const WIN32_FIND_DATAW& fd, const std::wstring& full) {
            if (IsDirectoryLink(fd.dwFileAttributes)) {
                DeleteItem(full.c_str(), leftovers);
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(full.c_str(), leftovers, tick);
            } else {
                DeleteItem(full.c_str(), leftovers);
                if (tick) tick();
            }
        });
    }
    DeleteItem(path, leftovers);
}

void DeleteFolderRecursive(const wchar_t* path) {
    if (TooLongToWalk(path)) return;
    DWORD attributes = ::GetFileAttributesW(path);
    if (IsDirectoryLink(attributes)) {
        ::RemoveDirectoryW(path);
        return;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    ForEachEntry(path, L"*", [](const WIN32_FIND_DATAW& fd, const std::wstring& full) {
        if (IsDirectoryLink(fd.dwFileAttributes))
            ::RemoveDirectoryW(full.c_str());
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            DeleteFolderRecursive(full.c_str());
        else
            DeleteFileOrPend(full.c_str());
    });
    ShellDeleteFolder(path);
    // Files in use were registered for deletion at reboot before this point, so by then the
    // folder is empty: register it too, or it would outlive the reboot.
    if (Exists(path)) RegisterRebootDelete(path);
}

namespace {

// `folder` in the "\\?\" form; `enter` null: every plain subfolder is entered.
void DeleteByExtensionIn(const std::wstring& folder, const wchar_t* extension, const FolderFilter* enter,
                         DWORD listed) {
    platform::HeldFolder held(folder, listed);
    if (!held.walkable()) return;
    ForEachEntryAsIs(folder, [&](const WIN32_FIND_DATAW& fd, const std::wstring& full) {
        if (IsListedFolder(fd)) {
            if (IsDirectoryLink(fd.dwFileAttributes)) return;
            if (enter && !(*enter && (*enter)(fd.cFileName))) return;
            DeleteByExtensionIn(full, extension, nullptr, fd.dwFileAttributes);
            return;
        }
        if (::lstrcmpiW(::PathFindExtensionW(fd.cFileName), extension) != 0) return;
        if (::DeleteFileW(full.c_str()) || !Exists(full)) return;
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (::DeleteFileW(full.c_str())) return;
        std::wstring target;
        std::wstring registered = full;
        if (MoveToHolding(full.c_str(), &target)) registered = target;
        RegisterRebootDelete(registered);
        Log(L"delete file:%s by pending:%s", platform::PlainPath(full).c_str(),
            platform::PlainPath(registered).c_str());
    });
}

}  // namespace

void DeleteByExtension(const wchar_t* folder, const wchar_t* extension, const FolderFilter& enter) {
    if (!extension || !*extension || TooLongToWalk(folder)) return;
    std::wstring asIs = platform::ExtendedPath(folder);
    if (asIs.empty()) return;
    DeleteByExtensionIn(asIs, extension, &enter, ::GetFileAttributesW(asIs.c_str()));
}

void DeleteRegisteredFiles(const wchar_t* installDir, const wchar_t* subKey,
                           LeftoverList& leftovers) {
    if (!installDir || !*installDir || !subKey || !Exists(installDir)) return;
    platform::UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_ALL_ACCESS | platform::kProductView, key.put()) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[MAX_PATH] = {};
        DWORD length = MAX_PATH;  // names up to 259 characters
        LONG status = ::RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr,
                                      nullptr);
        if (status == ERROR_MORE_DATA) continue;  // too long a name: skip it, keep the rest
        if (status != ERROR_SUCCESS) break;
        std::wstring full;
        if (!JoinInsideInstallDir(installDir, name, &full) || !Exists(full)) continue;
        if (IsFolder(::GetFileAttributesW(full.c_str())))
            DeleteTree(full.c_str(), leftovers, DeleteTick());
        else
            DeleteItem(full.c_str(), leftovers);
    }
}

std::wstring HoldingFolderFor(const wchar_t* path) {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring windows = WindowsDrive();
    bool hasDrive = path && std::iswalpha(path[0]) && path[1] == L':';
    if (!hasDrive || windows.empty() || std::towupper(path[0]) == std::towupper(windows[0]))
        return temp;
    wchar_t folder[16];
    _snwprintf(folder, 15, L"%c:\\.temp", path[0]);
    folder[15] = 0;
    // Made new, it gets the administrators-only descriptor; one already there is the product's
    // holding folder of an earlier run.
    CreateAdminOnlyFolder(folder);
    DWORD attributes = ::GetFileAttributesW(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
        ::SetFileAttributesW(folder, attributes | FILE_ATTRIBUTE_HIDDEN);
    return folder;
}

bool MoveToHolding(const wchar_t* path, std::wstring* target) {
    if (!path || !*path || !Exists(path)) return false;
    // The drive letter is read from the plain form: a "\\?\" path names its drive further on.
    std::wstring folder = HoldingFolderFor(platform::PlainPath(path).c_str());
    std::wstring name = folder.size() > MAX_PATH ? std::wstring() : MakeHoldingName(folder);
    if (!::MoveFileW(path, name.c_str())) {
        Log(L"move %s to %s, failed, error=%d", path, name.c_str(),
            static_cast<int>(::GetLastError()));
        return false;
    }
    if (Exists(path)) {
        DeleteFileOrPend(name.c_str());
        return false;
    }
    if (target) *target = name;
    return true;
}

std::string FormatBatchLine(const char* command, const std::wstring& path) {
    std::string text = BatchPathText(path);
    if (text.empty()) return std::string();
    std::string escaped;
    for (char c : text) {
        // Inside a batch file "%" starts a variable; "%%" is one literal "%".
        if (c == '%') escaped += '%';
        escaped += c;
    }
    std::string line = std::string(command) + " \"" + escaped + "\" \r\n";
    // A cut line could name a parent folder of the target: never write a partial one.
    if (line.size() > kMaxBatchLine) return std::string();
    return line;
}

void ScheduleLeftovers(LeftoverList& leftovers, const wchar_t* installDir) {
    RebootBatch batch;
    std::vector<std::wstring> folders;
    for (const std::wstring& item : leftovers) {
        if (IsFolder(::GetFileAttributesW(item.c_str()))) {
            folders.push_back(item);
            continue;
        }
        std::wstring target;
        int counted = g_rebootItems.load();
        bool moved = MoveToHolding(item.c_str(), &target);
        if (moved) {
            Log(L"cut %s to %s success", item.c_str(), target.c_str());
            PendOrBatch(target, "del /q", batch);
        } else {
            Log(L"cut %s to temp failed, delete by pending", item.c_str());
            DeleteFileOrPend(item.c_str());
        }
        // Uncounted only once it is out of the install directory: left in place, it keeps the
        // folder until the boot like any other leftover.
        if (moved && !g_uncountedItem.empty() && ::lstrcmpiW(item.c_str(), g_uncountedItem.c_str()) == 0)
            g_rebootItems.store(counted);
    }
    leftovers.clear();

    for (const std::wstring& folder : folders) {
        if (RemoveFolderNow(folder)) continue;
        std::wstring target;
        if (MoveToHolding(folder.c_str(), &target)) {
            Log(L"cut %s to %s success", folder.c_str(), target.c_str());
            PendOrBatch(target, "rd /s /q", batch);
        } else {
            Log(L"cut %s to temp failed,delete by pending", folder.c_str());
            DeleteFileOrPend(folder.c_str());
        }
    }

    if (installDir && std::iswalpha(installDir[0]) && installDir[1] == L':') {
        wchar_t holding[16];
        _snwprintf(holding, 15, L"%c:\\.temp", installDir[0]);
        holding[15] = 0;
        // Housekeeping of the drive's holding folder, registered on every run: nothing of the
        // product is left for the boot by it alone.
        int counted = g_rebootItems.load();
        PendOrBatch(holding, "rd /q", batch);
        g_rebootItems.store(counted);
    }

    if (batch.exists()) {
        std::wstring self = batch.path();
        batch.Write("del /q", self);
        Log(L"write to runonce bat: %s", self.c_str());
        std::string command = BatchPathText(self);
        if (!command.empty()) {
            // Quoted: a temporary folder under a user name with a blank would split it.
            std::string value = "\"" + command + "\"";
            std::string valueName;
            ToAnsi(::PathFindFileNameW(self.c_str()), &valueName);
            platform::UniqueHKey runOnce;
            if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | platform::kProductView, nullptr, runOnce.put(),
                                  nullptr) == ERROR_SUCCESS)
                ::RegSetValueExA(runOnce.get(), valueName.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>(value.size() + 1));
            g_rebootItems.fetch_add(1);
            Log(L"write runonce bat to registry");
        }
    }
    if (installDir && *installDir) ::RemoveDirectoryW(installDir);
}

void RemoveLegacyUninstaller() {
    wchar_t programFiles[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT,
                                  programFiles)))
        return;
    std::wstring arden = Join(programFiles, L"Arden");
    std::wstring folder = Join(arden, L"Duvoverozi");
    std::wstring program = Join(folder, L"Uninstall.exe");
    if (Exists(program)) ::DeleteFileW(program.c_str());
    // Only empty folders go: anything else in them is not ours to remove.
    if (Exists(folder)) ::RemoveDirectoryW(folder.c_str());
    if (Exists(arden)) ::RemoveDirectoryW(arden.c_str());
}

int RebootItemCount() { return g_rebootItems.load(); }

void SetUncountedRebootItem(const std::wstring& path) { g_uncountedItem = path; }
