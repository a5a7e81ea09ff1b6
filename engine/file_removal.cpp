#include "engine/file_removal.h"
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include "base/log.h"
#include "base/removal_walker.h"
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

// Whoever records what each delete did (set once, before any delete).
RemovalReporter g_reporter;

void Forward(const removal::ItemReport& item) {
    if (g_reporter) g_reporter(item);
}

// A per-user root is walked only when nothing on its way from the profile folder is a link: any
// process of the user could have made one, and this one runs elevated. The way is held until the
// root has been removed, so nothing on it can be swapped for a link once it has been looked at.
// For a file, the way leads to its folder; the file itself, a link or not, goes as it stands.
class CUserRootWay {
public:
    CUserRootWay(const std::wstring& path, bool file)
        : named_(file ? FolderOf(path) : path),
          way_(file && named_.empty() ? std::wstring() : path, platform::ProfileFolder(), !file) {
        if (!way_.link().empty())
            Log(L"refuse to remove %s: %s is a link", named_.c_str(), way_.link().c_str());
        else if (!way_.unheld().empty())
            Log(L"refuse to remove %s: %s cannot be held", named_.c_str(), way_.unheld().c_str());
    }
    bool refused() const { return !way_.safe(); }

private:
    static std::wstring FolderOf(const std::wstring& path) {
        size_t cut = path.find_last_of(L"\\/");
        return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
    }

    std::wstring named_;
    platform::HeldWay way_;
};

// Everything handed to the next boot so far: pending deletes and the RunOnce batch.
std::atomic<int> g_rebootItems{0};
// The uninstaller's own program file that waits for this run to end, if any: moved aside and
// left to the boot like any file in use, but nothing of the product.
std::wstring g_uncountedItem;
// Where the walk moved the uncounted item, when it did.
std::wstring g_uncountedHeld;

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
    removal::WalkOptions options;
    options.report = Forward;
    return removal::RemoveTree(folder, options).left.empty();
}

// The NT form of a full path, as a rename by handle takes it.
std::wstring NtPath(const std::wstring& path) {
    std::wstring extended = platform::ExtendedPath(path);
    if (extended.size() < 4) return std::wstring();
    extended[1] = L'?';  // "\\?\" becomes "\??\"
    return extended;
}

// Renames the entry open as `handle` (with delete access) into the holding folder of its drive.
// By the handle: the entry moved is the one the walk met, wherever its path now leads.
bool MoveHandleToHolding(HANDLE handle, const std::wstring& path, std::wstring* target) {
    std::wstring folder = HoldingFolderFor(platform::PlainPath(path).c_str());
    std::wstring name = folder.size() > MAX_PATH ? std::wstring() : MakeHoldingName(folder);
    std::wstring nt = name.empty() ? std::wstring() : NtPath(name);
    if (nt.empty()) return false;
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nt.size() * sizeof(wchar_t));
    FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nt.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, nt.c_str(), nt.size() * sizeof(wchar_t));
    if (!::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        Log(L"move %s to %s, failed, error=%d", platform::PlainPath(path).c_str(), name.c_str(),
            static_cast<int>(::GetLastError()));
        return false;
    }
    Log(L"cut %s to %s success", platform::PlainPath(path).c_str(), name.c_str());
    if (target) *target = name;
    return true;
}

// True when `path` already lies in the holding folder of its drive (moved there by a walk).
bool InHolding(const std::wstring& path) {
    std::wstring folder = HoldingFolderFor(path.c_str());
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return !folder.empty() && path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0 &&
           path.find(L'\\', folder.size() + 1) == std::wstring::npos;
}

// A file the walk could not delete, handed to the next boot at once: moved by its handle into
// the holding folder and registered there; only a file that cannot be moved keeps its path.
removal::Outcome PendStuckFile(HANDLE file, const std::wstring& path, std::wstring* registered) {
    std::wstring plain = platform::PlainPath(path);
    std::wstring target;
    if (file && MoveHandleToHolding(file, path, &target)) {
        *registered = target;
    } else {
        Log(L"cannot move %s to the holding folder, pending under its own path", plain.c_str());
        *registered = plain;
    }
    return RegisterRebootDelete(*registered) ? removal::Outcome::Deferred : removal::Outcome::Kept;
}

}  // namespace

bool IsDirectoryLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Made new, it gets the administrators-only descriptor; one already there is the product's
// holding folder of an earlier run.
bool CreateHoldingFolder(const std::wstring& folder) {
    return CreateAdminOnlyFolder(folder) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

void SetRemovalReporter(RemovalReporter reporter) { g_reporter = std::move(reporter); }

namespace {

// A file the walk could not delete: logged, then left for the boot (moved aside when it can be).
removal::Outcome LogAndPendStuck(HANDLE file, const std::wstring& stuck) {
    Log(L"delete %s failed, error=%d", platform::PlainPath(stuck).c_str(), static_cast<int>(::GetLastError()));
    std::wstring registered;
    return PendStuckFile(file, stuck, &registered);
}

// The main step's own line per deleted file, then the process-wide report.
void LogRemovedFileAndForward(const removal::ItemReport& item) {
    if (!item.folder && item.outcome == removal::Outcome::Removed) Log(L"DeleteFile:%s suceesss", item.path.c_str());
    Forward(item);
}

}  // namespace

bool FileDeleteRefused(const wchar_t* path) {
    return path && *path && CUserRootWay(path, true).refused();
}

bool FolderDeleteRefused(const wchar_t* path) { return TooLongToWalk(path) || CUserRootWay(path, false).refused(); }

bool DeleteFileOrPend(const wchar_t* path) {
    if (!path || !*path) return true;
    CUserRootWay way(path, true);
    if (way.refused()) return false;
    removal::WalkOptions options;
    options.report = Forward;
    options.stuck = LogAndPendStuck;
    removal::RemoveTree(path, options);
    return !Exists(platform::ExtendedPath(path));
}

bool DeleteItem(const wchar_t* path, LeftoverList& leftovers) {
    if (!path || !*path) return true;
    removal::WalkOptions options;
    options.report = LogRemovedFileAndForward;
    removal::WalkResult result = removal::RemoveTree(path, options);
    leftovers.insert(leftovers.end(), result.left.begin(), result.left.end());
    return result.left.empty();
}

void DeleteTree(const wchar_t* path, LeftoverList& leftovers, const DeleteTick& tick) {
    if (TooLongToWalk(path)) return;
    removal::WalkOptions options;
    options.tick = tick;
    options.report = LogRemovedFileAndForward;
    // Moved aside while the walk holds it; the boot-time delete is registered with the rest.
    options.stuck = [&leftovers](HANDLE file, const std::wstring& stuck) {
        std::wstring target;
        if (!file || !MoveHandleToHolding(file, stuck, &target)) return removal::Outcome::Kept;
        if (!g_uncountedItem.empty() && ::lstrcmpiW(platform::PlainPath(stuck).c_str(), g_uncountedItem.c_str()) == 0)
            g_uncountedHeld = target;
        leftovers.push_back(target);
        return removal::Outcome::Deferred;
    };
    removal::WalkResult result = removal::RemoveTree(path, options);
    leftovers.insert(leftovers.end(), result.left.begin(), result.left.end());
}

void DeleteFolderRecursive(const wchar_t* path) {
    if (TooLongToWalk(path)) return;
    CUserRootWay way(path, false);
    if (way.refused()) return;
    removal::WalkOptions options;
    options.report = Forward;
    options.stuck = LogAndPendStuck;
    removal::WalkResult result = removal::RemoveTree(path, options);
    // A file that kept its path was registered before its folders, so by then they are empty:
    // register them too, or they would outlive the reboot.
    for (const std::wstring& left : result.left)
        if (IsFolder(::GetFileAttributesW(platform::ExtendedPath(left).c_str())))
            RegisterRebootDelete(platform::ExtendedPath(left).size() >= MAX_PATH ? left : platform::PlainPath(left));
}

bool RemoveNow(const wchar_t* path) {
    if (!path || !*path) return true;
    return RemoveFolderNow(path);
}

void DeleteByExtension(const wchar_t* folder, const wchar_t* extension, const FolderFilter& enter) {
    if (!extension || !*extension || TooLongToWalk(folder)) return;
    removal::WalkOptions options;
    options.extension = extension;
    options.enterTop = enter;
    options.report = Forward;
    options.stuck = [](HANDLE file, const std::wstring& stuck) {
        std::wstring registered;
        removal::Outcome outcome = PendStuckFile(file, stuck, &registered);
        Log(L"delete file:%s by pending:%s", platform::PlainPath(stuck).c_str(), registered.c_str());
        return outcome;
    };
    removal::RemoveTree(folder, options);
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
    CreateHoldingFolder(folder);
    DWORD attributes = ::GetFileAttributesW(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
        ::SetFileAttributesW(folder, attributes | FILE_ATTRIBUTE_HIDDEN);
    return folder;
}

bool MoveToHolding(const wchar_t* path, std::wstring* target) {
    if (!path || !*path) return false;
    std::wstring extended = platform::ExtendedPath(path);
    if (extended.empty()) return false;
    // Opened on the entry itself: a link is moved as it stands, never its target.
    platform::UniqueFile entry(::CreateFileW(extended.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
    if (!entry) {
        Log(L"move %s to the holding folder, failed, error=%d", path, static_cast<int>(::GetLastError()));
        return false;
    }
    // Where the platform follows a link even so (Wine), the handle is the link's target: that
    // is not ours to move.
    DWORD listed = ::GetFileAttributesW(extended.c_str());
    DWORD own = platform::HandleAttributes(entry.get(), platform::PlainPath(extended));
    if (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (own == INVALID_FILE_ATTRIBUTES || !(own & FILE_ATTRIBUTE_REPARSE_POINT))) {
        Log(L"move %s to the holding folder refused: a link", path);
        return false;
    }
    return MoveHandleToHolding(entry.get(), path, target);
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
        bool moved = false;
        if (InHolding(item)) {
            moved = true;
            PendOrBatch(item, "del /q", batch);  // moved there by the walk that met it
        } else if ((moved = MoveToHolding(item.c_str(), &target))) {
            Log(L"cut %s to %s success", item.c_str(), target.c_str());
            PendOrBatch(target, "del /q", batch);
        } else {
            Log(L"cut %s to temp failed, delete by pending", item.c_str());
            DeleteFileOrPend(item.c_str());
        }
        // Uncounted only once it is out of the install directory: left in place, it keeps the
        // folder until the boot like any other leftover.
        const bool uncounted = !g_uncountedItem.empty() &&
                               (::lstrcmpiW(item.c_str(), g_uncountedItem.c_str()) == 0 ||
                                (!g_uncountedHeld.empty() && ::lstrcmpiW(item.c_str(), g_uncountedHeld.c_str()) == 0));
        if (moved && uncounted) g_rebootItems.store(counted);
    }
    leftovers.clear();

    for (const std::wstring& folder : folders) {
        if (RemoveFolderNow(folder)) continue;
        std::wstring target;
        if (MoveToHolding(folder.c_str(), &target)) {
            PendOrBatch(target, "rd /s /q", batch);
        } else {
            Log(L"cut %s to temp failed,delete by pending", folder.c_str());
            RegisterRebootDelete(folder);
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
    if (Exists(program)) RemoveNow(program.c_str());
    // Only empty folders go: anything else in them is not ours to remove.
    if (Exists(folder)) ::RemoveDirectoryW(folder.c_str());
    if (Exists(arden)) ::RemoveDirectoryW(arden.c_str());
}

int RebootItemCount() { return g_rebootItems.load(); }

void SetUncountedRebootItem(const std::wstring& path) { g_uncountedItem = path; }
