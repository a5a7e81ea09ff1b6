#include "engine/boot_plan.h"
#include <objbase.h>
#include <shlwapi.h>
#include <aclapi.h>
#include <winternl.h>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include "base/held_folder.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "base/removal_walker.h"
#include "base/secure_folder.h"
#include "engine/install_path.h"
#include "engine/item_fate.h"
#include "platform/no_follow.h"
#include "platform/registry.h"

extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace {

using product_keys::kRunOnceKey;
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


bool IsInside(const std::wstring& path, const std::wstring& folder) {
    std::wstring plain = platform::PlainPath(path), base = folder;
    if (plain.find(L"\\..") != std::wstring::npos || platform::HasTrimmedSegment(plain)) return false;
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    if (base.empty() || plain.size() < base.size()) return false;
    if (_wcsnicmp(plain.c_str(), base.c_str(), base.size()) != 0) return false;
    return plain.size() == base.size() || plain[base.size()] == L'\\';
}

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}


// The folder itself or an entry directly in it.
bool IsDirectlyIn(const std::wstring& path, const std::wstring& folder) {
    std::wstring plain = platform::PlainPath(path);
    if (plain.size() <= folder.size() + 1) return plain.size() == folder.size();
    return plain.find(L'\\', folder.size() + 1) == std::wstring::npos;
}

// A fresh folder with the administrators-only descriptor under `parent`: a name that exists
// (whoever made it) is never taken; the next GUID is tried.
std::wstring FreshAdminFolder(const std::wstring& parent) {
    for (int i = 0; i < kHoldingNameTries; ++i) {
        GUID g{};
        if (FAILED(::CoCreateGuid(&g))) continue;
        std::wstring candidate = JoinPath(parent, FormatGuidTmpName(g).c_str());
        if (CreateAdminOnlyFolder(candidate)) return candidate;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::wstring();
}

void Hide(const std::wstring& folder) {
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN))
        ::SetFileAttributesW(folder.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

// Why an existing "X:\.temp" may not serve as a holding folder; empty when it may. It stays
// open in `held` (without delete sharing) when it may.
std::wstring ExistingHoldingRefusal(const std::wstring& folder, platform::UniqueFile& held) {
    platform::UniqueFile entry(::CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) return L"cannot be opened";
    DWORD own = platform::HandleAttributes(entry.get(), folder);
    DWORD listed = ::GetFileAttributesW(folder.c_str());
    if (own == INVALID_FILE_ATTRIBUTES || !(own & FILE_ATTRIBUTE_DIRECTORY)) return L"not a folder";
    if ((own & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (listed != INVALID_FILE_ATTRIBUTES && (listed & FILE_ATTRIBUTE_REPARSE_POINT)))
        return L"a link";
    FolderGuard guard = InspectFolder(entry.get());
    if (!OnlyAdminsMayChange(guard) && !FolderDescriptorsAreKept()) {  // nothing a descriptor can tell here
        held = std::move(entry);
        return std::wstring();
    }
    if (!guard.readable) return L"its descriptor cannot be read";
    if (!guard.ownerTrusted) return L"not owned by Administrators or SYSTEM";
    if (guard.othersMayChange) return L"others may change it (" + guard.who + L")";
    held = std::move(entry);
    return std::wstring();
}

// The system drive's holding folder is a fresh folder in the system's temporary folder; another
// drive's is its ".temp" when this run makes it or it is safe as found, else a fresh folder in
// the drive's root.
BootPlan::HoldingFolder MakeHoldingFolder(wchar_t drive, bool systemDrive) {
    BootPlan::HoldingFolder made;
    if (systemDrive) {
        std::wstring machineTemp = MachineTempFolder();
        if (!machineTemp.empty()) made.path = FreshAdminFolder(machineTemp);
        made.created = !made.path.empty();
        return made;
    }
    wchar_t root[4] = {drive, L':', L'\\', 0};
    std::wstring dotTemp = std::wstring(root) + L".temp";
    if (CreateAdminOnlyFolder(dotTemp)) {
        made.path = dotTemp;
        made.created = true;
        Hide(dotTemp);
        return made;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        std::wstring refusal = ExistingHoldingRefusal(dotTemp, made.held);
        if (refusal.empty()) {
            made.path = dotTemp;
            Hide(dotTemp);
            return made;
        }
        Log(L"holding folder %s refused: %s", dotTemp.c_str(), refusal.c_str());
    }
    made.path = FreshAdminFolder(root);
    made.created = !made.path.empty();
    if (made.created) Hide(made.path);
    return made;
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
        std::wstring candidate = JoinPath(folder, FormatGuidTmpName(g));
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


}  // namespace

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
        // Run as an administrator at the next sign-in: it lives in the system's temporary folder,
        // whose children no standard user may rename. Only a file this call creates is used; a
        // taken name means the next one.
        const std::wstring machineTemp = MachineTempFolder();
        if (machineTemp.empty()) return false;
        const wchar_t* temp = machineTemp.c_str();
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


namespace {

// The batch deletes itself last and is started once, elevated, at the next sign-in.
void FinishBatch(RebootBatch& batch) {
    if (!batch.exists()) return;
    std::wstring self = batch.path();
    if (batch.Write("del /q", self)) Log(L"write to runonce bat: %s", self.c_str());
    std::string command = BatchPathText(self);
    if (command.empty()) return;
    // Quoted: a folder name with a blank would split it.
    std::string value = "\"" + command + "\"";
    std::string valueName;
    ToAnsi(::PathFindFileNameW(self.c_str()), &valueName);
    platform::UniqueHKey runOnce;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, nullptr, 0, KEY_SET_VALUE | platform::kProductView,
                          nullptr, runOnce.put(), nullptr) == ERROR_SUCCESS)
        ::RegSetValueExA(runOnce.get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
    Log(L"write runonce bat to registry");
}

// The NT form of a full path, as a rename by handle takes it.
std::wstring NtPath(const std::wstring& path) {
    std::wstring extended = platform::ExtendedPath(path);
    if (extended.size() < 4) return std::wstring();
    extended[1] = L'?';  // "\\?\" becomes "\??\"
    return extended;
}

void EnableOwnershipPrivileges() {
    static const bool enabled = [] {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
        for (const wchar_t* name : {SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME}) {
            TOKEN_PRIVILEGES tp{};
            tp.PrivilegeCount = 1;
            tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            if (::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
                ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        }
        ::CloseHandle(token);
        return true;
    }();
    (void)enabled;
}

// Gives the entry just moved to `name` (in a holding folder, which only administrators may
// change) the administrators-only owner and descriptor. Opened there by its new name, and taken
// only when it is the entry moved (`moved`, by file id).
bool SealMoved(HANDLE moved, const std::wstring& name) {
    EnableOwnershipPrivileges();
    platform::UniqueFile entry(::CreateFileW(platform::ExtendedPath(name).c_str(), WRITE_DAC | WRITE_OWNER | READ_CONTROL,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry || removal::FileId(entry.get()) != removal::FileId(moved)) return false;
    PSECURITY_DESCRIPTOR descriptor = NewAdminOnlyFolderDescriptor();
    if (!descriptor) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    bool sealed = ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) &&
                  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present && dacl &&
                  ::SetSecurityInfo(entry.get(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return sealed;
}

// Renames the entry open as `handle` (with delete access) into the holding folder of its drive.


// `path` below the held folder as a walk's root, every folder on the way opened from it.
bool ResolveBelow(const HeldFolder& below, const std::wstring& path, platform::UniqueFile& parent,
                  removal::ChildRoot& root, bool* link = nullptr) {
    std::wstring plain = platform::PlainPath(path);
    if (!below.held() || !IsInside(plain, below.path()) || plain.size() <= below.path().size() + 1) return false;
    return below.Resolve(plain.substr(below.path().size() + 1), parent, root, link);
}

bool IsBelow(const HeldFolder* held, const std::wstring& path) {
    return held && held->held() && IsInside(path, held->path()) && path.size() > held->path().size() + 1;
}

// Removes `path` below the held folder now, as MachinePlace::RemoveNow does by name.
bool RemoveBelowNow(const HeldFolder& below, const std::wstring& path) {
    platform::UniqueFile parent;
    removal::ChildRoot root{};
    if (!ResolveBelow(below, path, parent, root)) return !Exists(platform::ExtendedPath(path));
    return removal::RemoveTree(root, removal::WalkOptions()).left.empty();
}

// A file below the held folder, removed as MachinePlace::Remove does (a locked one moved aside

}  // namespace

bool BootPlan::RegisterRebootDelete(const std::wstring& path) {
    Observed seen;
    seen.present = true;
    seen.mayHandToBoot = IsInSafePlace(path);
    if (DecideFate(PathItem(ItemKind::BootEntry, path), seen).fate != Fate::NextBoot) {
        Log(L"keep %s: not handed to the next boot outside the run's own folders", platform::PlainPath(path).c_str());
        {
            std::lock_guard<std::mutex> guard(lock_);
            refused_.push_back(platform::PlainPath(path));
        }
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

// A drive's holding folder for this run. One made here goes at the end of the run; a ".temp"

bool BootPlan::IsHoldingFolder(const std::wstring& folder) const {
    for (const std::wstring& seen : holdingSeen_)
        if (!_wcsicmp(seen.c_str(), folder.c_str())) return true;
    return false;
}


// Pending delete of `target`, or a batch line when the registration is refused. Neither is made
// for a path outside the machine places: SYSTEM would act on a name the user can change.
bool BootPlan::PendOrBatch(const std::wstring& target, const char* batchCommand, RebootBatch& batch) {
    if (RegisterRebootDelete(target)) {  // refuses, and logs it, outside the machine places
        Log(L"write %s to pending success", target.c_str());
        return true;
    }
    if (!IsInSafePlace(target) || !batch.Write(batchCommand, target)) return false;
    Log(L"write to runonce bat: %s", target.c_str());
    return true;
}

// Every holding folder this run made goes at the boot, after what it holds (pending deletes run
// in order), or now when it is empty. A later move makes a new one. Folders found in place stay.
void BootPlan::SealHoldingFolders(RebootBatch& batch) {
    std::map<wchar_t, HoldingFolder> sealed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        sealed.swap(holding_);
    }
    for (auto& entry : sealed) {
        const HoldingFolder& folder = entry.second;
        if (!folder.created || ::RemoveDirectoryW(folder.path.c_str())) continue;
        PendOrBatch(folder.path, "rd /q", batch);
    }
}


// By the handle: the entry moved is the one the walk met, wherever its path now leads.
bool BootPlan::MoveHandleToHolding(HANDLE handle, const std::wstring& path, std::wstring* target) {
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
    if (!SealMoved(handle, name)) {
        Log(L"keep %s: its owner and descriptor could not be made the administrators', not handed to the next boot",
            name.c_str());
        std::lock_guard<std::mutex> guard(lock_);
        unsealed_.insert(Upper(name));
    }
    if (target) *target = name;
    return true;
}

// True when `path` lies directly in one of this run's holding folders (moved there by a walk).
bool BootPlan::InHolding(const std::wstring& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::wstring& folder : holdingSeen_) {
        if (IsInside(path, folder) && path.size() > folder.size() + 1 &&
            path.find(L'\\', folder.size() + 1) == std::wstring::npos)
            return true;
    }
    return false;
}

// A file the walk could not delete, handed to the next boot at once: moved by its handle into
// the holding folder and registered there; only a file that cannot be moved keeps its path.
removal::Outcome BootPlan::PendStuckFile(HANDLE file, const std::wstring& path, std::wstring* registered) {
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

removal::Outcome BootPlan::LogAndPendStuck(HANDLE file, const std::wstring& stuck) {
    Log(L"delete %s failed, error=%d", platform::PlainPath(stuck).c_str(), static_cast<int>(::GetLastError()));
    std::wstring registered;
    return PendStuckFile(file, stuck, &registered);
}

std::wstring BootPlan::HoldingFolderFor(const wchar_t* path) {
    std::wstring windows = WindowsDrive();
    bool hasDrive = path && std::iswalpha(path[0]) && path[1] == L':';
    if (windows.empty() && !hasDrive) return std::wstring();
    const wchar_t drive = static_cast<wchar_t>(std::towupper(hasDrive ? path[0] : windows[0]));
    const bool systemDrive = windows.empty() || drive == std::towupper(windows[0]);
    std::lock_guard<std::mutex> guard(lock_);
    auto found = holding_.find(drive);
    if (found != holding_.end()) return found->second.path;
    HoldingFolder made = MakeHoldingFolder(drive, systemDrive);
    if (made.path.empty()) return std::wstring();
    safePlaces_.push_back(made.path);
    holdingSeen_.push_back(made.path);
    std::wstring folder = made.path;
    holding_.emplace(drive, std::move(made));
    return folder;
}

void BootPlan::AddSafePlace(const std::wstring& folder) {
    if (folder.empty()) return;
    std::lock_guard<std::mutex> guard(lock_);
    safePlaces_.push_back(folder);
}

bool BootPlan::IsInSafePlace(const std::wstring& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (unsealed_.count(Upper(platform::PlainPath(path)))) return false;
    for (const std::wstring& place : safePlaces_) {
        if (!IsInside(path, place)) continue;
        // In a holding folder only the folder and what lies directly in it: what a moved folder
        // holds keeps whatever owner and descriptor it had, and its former owner could change it.
        if (IsHoldingFolder(place) && !IsDirectlyIn(path, place)) continue;
        return true;
    }
    return false;
}



bool BootPlan::MoveToHolding(const wchar_t* path, std::wstring* target) {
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

// and handed to the boot).
void BootPlan::RemoveBelowOrPend(const HeldFolder& below, const std::wstring& path) {
    platform::UniqueFile parent;
    removal::ChildRoot root{};
    if (!ResolveBelow(below, path, parent, root)) return;
    removal::WalkOptions options;
    options.stuck = [this](HANDLE file, const std::wstring& stuck) { return LogAndPendStuck(file, stuck); };
    removal::RemoveTree(root, options);
}

bool BootPlan::MoveToHolding(const HeldFolder& below, const std::wstring& path, std::wstring* target) {
    platform::UniqueFile parent;
    removal::ChildRoot root{};
    bool link = false;
    if (!ResolveBelow(below, path, parent, root, &link)) {
        Log(L"move %s to the holding folder, failed: %s", path.c_str(), link ? L"a link on the way" : L"not found");
        return false;
    }
    if (root.listed & FILE_ATTRIBUTE_REPARSE_POINT) {
        Log(L"move %s to the holding folder refused: a link", path.c_str());
        return false;
    }
    NTSTATUS status = 0;
    platform::UniqueFile entry(removal::OpenRelative(root.parent, root.name, DELETE | FILE_READ_ATTRIBUTES,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                     IsFolder(root.listed), &status));
    if (!entry) {
        Log(L"move %s to the holding folder, failed, error=%d", path.c_str(),
            static_cast<int>(::RtlNtStatusToDosError(status)));
        return false;
    }
    DWORD own = platform::HandleAttributes(entry.get(), root.path);
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT)) {
        Log(L"move %s to the holding folder refused: a link", path.c_str());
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

void BootPlan::ScheduleLeftoversIn(LeftoverList& leftovers, HeldFolder* held) {
    RebootBatch batch;
    std::vector<std::wstring> folders, unmoved;
    for (const std::wstring& item : leftovers) {
        if (IsFolder(::GetFileAttributesW(item.c_str()))) {
            folders.push_back(item);
            continue;
        }
        std::wstring target;
        if (InHolding(item)) {
            PendOrBatch(item, "del /q", batch);  // moved there by the walk that met it
        } else if (IsBelow(held, item) ? MoveToHolding(*held, item, &target) : MoveToHolding(item.c_str(), &target)) {
            PendOrBatch(target, "del /q", batch);  // the move logged "cut ... success"
        } else {
            Log(L"cut %s to temp failed, delete by pending", item.c_str());
            unmoved.push_back(item);
        }
    }
    leftovers.clear();

    // A file that could not be moved is registered only once its folder's fate is known: the
    // folder may yet move whole, and a boot entry under the old name would then name nothing.
    std::vector<std::pair<std::wstring, std::wstring>> moved;  // folder, where it went
    std::vector<std::wstring> inPlace;
    for (const std::wstring& folder : folders) {
        if (IsBelow(held, folder) ? RemoveBelowNow(*held, folder) : MachinePlace(*this).RemoveNow(folder)) continue;
        // A folder holding a file that could not move on its own stays where it is, with the
        // file: moved, the file would lie below a holding folder, where nothing is named at the
        // boot (and Windows refuses such a move anyway).
        bool holdsUnmoved = false;
        for (const std::wstring& item : unmoved) holdsUnmoved = holdsUnmoved || IsInside(item, folder);
        std::wstring target;
        if (!holdsUnmoved &&
            (IsBelow(held, folder) ? MoveToHolding(*held, folder, &target) : MoveToHolding(folder.c_str(), &target))) {
            moved.emplace_back(folder, target);
        } else {
            Log(L"cut %s to temp failed,delete by pending", folder.c_str());
            inPlace.push_back(folder);
        }
    }
    // Boot deletes run in order: the files first, then the folders that held them.
    for (const std::wstring& item : unmoved) {
        std::wstring now = item;
        for (const auto& folder : moved)
            if (IsInside(item, folder.first)) now = folder.second + item.substr(folder.first.size());
        if (IsBelow(held, now))
            RemoveBelowOrPend(*held, now);
        else
            MachinePlace(*this).Remove(now);
    }
    for (const auto& folder : moved) PendOrBatch(folder.second, "rd /s /q", batch);
    for (const std::wstring& folder : inPlace) RegisterRebootDelete(folder);

    SealHoldingFolders(batch);
    FinishBatch(batch);
}

void BootPlan::ScheduleLeftovers(LeftoverList& leftovers, const wchar_t* installDir) {
    ScheduleLeftoversIn(leftovers, nullptr);
    if (installDir && *installDir) ::RemoveDirectoryW(installDir);
}

void BootPlan::ScheduleLeftovers(LeftoverList& leftovers, HeldFolder& installDir) {
    ScheduleLeftoversIn(leftovers, &installDir);
    installDir.RemoveIfEmpty();
}

void BootPlan::FinishHoldingFolders() {
    RebootBatch batch;
    SealHoldingFolders(batch);
    FinishBatch(batch);
}

std::vector<std::wstring> BootPlan::TakeRefused() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::wstring> items;
    items.swap(refused_);
    return items;
}

