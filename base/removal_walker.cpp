#include "base/removal_walker.h"
#include <winternl.h>
#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <utility>
#include "base/log.h"
#include "base/paths.h"
#include "platform/handles.h"
#include "platform/no_follow.h"

// Not declared by the toolchain's winternl.h; the documented prototype.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS infoClass, BOOLEAN singleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);
extern "C" ULONG NTAPI RtlNtStatusToDosError(NTSTATUS status);

namespace removal {

namespace {

constexpr ULONG kFileIdFullDirectoryInformation = 38;
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr ULONG kOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG kOpenForBackup = 0x00004000;     // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kSynchronousIo = 0x00000020;     // FILE_SYNCHRONOUS_IO_NONALERT
// An open that would wait for the holder of an oplock to let go answers at once instead: in a
// user's folder the holder is any process of the user, and could hold it for ever.
constexpr ULONG kCompleteIfOplocked = 0x00000100;  // FILE_COMPLETE_IF_OPLOCKED
constexpr ULONG kDirectoryFile = 0x00000001;
constexpr ULONG kNonDirectoryFile = 0x00000040;
constexpr ULONG kDeleteOnClose = 0x00001000;  // FILE_DELETE_ON_CLOSE
constexpr ULONG kCaseInsensitive = 0x00000040;   // OBJ_CASE_INSENSITIVE
constexpr ULONG kFileOpen = 0x00000001;          // FILE_OPEN
constexpr size_t kListingBytes = 64 * 1024;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders nested deeper than this below the walk's root are moved up into the root (by their
// handle) before they are walked: opening an entry costs time in proportion to the square of its
// depth under Wine, whose server resolves every component of every path it opens. Counting
// walks, which move nothing, stop descending here.
constexpr int kHoistDepth = 64;
constexpr int kHoistNameTries = 16;
// Log lines hold at most 511 characters: a deep path is shown by its end.
constexpr size_t kLoggedPathChars = 360;

// The entry record of FileIdFullDirectoryInformation, as documented.
struct IdFullEntry {
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime, lastAccessTime, lastWriteTime, changeTime, endOfFile, allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength;  // bytes
    ULONG eaSize;
    LARGE_INTEGER fileId;
    WCHAR fileName[1];
};

ULONGLONG SystemClock() { return ::GetTickCount64(); }

WalkClock g_clock = SystemClock;
BetweenEntries g_between;

using Entry = ListedEntry;

bool IsLinkAttr(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsFolderAttr(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsGone(NTSTATUS status) { return status == kNameNotFound || status == kPathNotFound || status == kDeletePending; }

constexpr ULONG kWalkOpenOptions = kOpenReparsePoint | kOpenForBackup | kSynchronousIo | kCompleteIfOplocked;

std::wstring ForLog(const std::wstring& path) {
    if (path.size() <= kLoggedPathChars) return path;
    return L"..." + path.substr(path.size() - kLoggedPathChars);
}

// Opens `name` relative to the folder `parent`, never through a link. Null on failure, with the
// status in `status`.
HANDLE OpenChild(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG options,
                 NTSTATUS* status, ULONG disposition = kFileOpen) {
    UNICODE_STRING u;
    u.Buffer = const_cast<PWSTR>(name.c_str());
    u.Length = u.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &u, kCaseInsensitive, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    *status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &oa, &io, nullptr, 0, share, disposition,
                             options | kWalkOpenOptions, nullptr, 0);
    if (!NT_SUCCESS(*status)) return nullptr;
    return handle;
}

bool Dispose(HANDLE handle) {
    FILE_DISPOSITION_INFO info{TRUE};
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof(info)) != FALSE;
}

void ClearReadOnly(HANDLE handle, DWORD attributes) {
    FILE_BASIC_INFO info{};
    info.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) ? (attributes & ~FILE_ATTRIBUTE_READONLY)
                                                                  : FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof(info));
}

// The file's index, as the listing's file ID gives it (not the full record: see HandleAttributes).
LONGLONG HandleId(HANDLE handle) {
    struct {
        LARGE_INTEGER indexNumber;
    } info{};
    IO_STATUS_BLOCK io{};
    if (!NT_SUCCESS(::NtQueryInformationFile(handle, &io, &info, sizeof(info), FileInternalInformation))) return 0;
    return info.indexNumber.QuadPart;
}

bool HasExtension(const std::wstring& name, const wchar_t* extension) {
    size_t n = std::wcslen(extension);
    size_t dot = name.rfind(L'.');
    return dot != std::wstring::npos && name.size() - dot == n && ::lstrcmpiW(name.c_str() + dot, extension) == 0;
}

ULONGLONG g_bound = kWalkBoundMs;

// Lists the open folder into `out` with one buffer reused across calls (8-byte aligned).
bool ListInto(HANDLE folder, std::vector<ULONGLONG>& buffer, std::vector<Entry>& out) {
    if (buffer.empty()) buffer.resize(kListingBytes / sizeof(ULONGLONG));
    BOOLEAN restart = TRUE;
    for (;;) {
        IO_STATUS_BLOCK io{};
        NTSTATUS status = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                               static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)),
                                               static_cast<FILE_INFORMATION_CLASS>(kFileIdFullDirectoryInformation),
                                               FALSE, nullptr, restart);
        restart = FALSE;
        if (status == kNoMoreFiles) return true;
        if (!NT_SUCCESS(status)) return false;
        const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const IdFullEntry* e = reinterpret_cast<const IdFullEntry*>(at);
            size_t chars = e->fileNameLength / sizeof(WCHAR);
            bool dot = (chars == 1 && e->fileName[0] == L'.') ||
                       (chars == 2 && e->fileName[0] == L'.' && e->fileName[1] == L'.');
            if (!dot) out.push_back(Entry{std::wstring(e->fileName, chars), e->fileAttributes, e->fileId.QuadPart});
            if (!e->nextEntryOffset) break;
            at += e->nextEntryOffset;
        }
    }
}

// One call stuck in the file system (a handle a process of the user holds, a share that never
// answers) would hold the walk past its bound, which is looked at only between entries. Once the
// bound has passed, a pool timer cancels the walking thread's synchronous I/O every second until
// the walk ends, and the walk stops at its next look.
class StuckCallWatch {
public:
    explicit StuckCallWatch(ULONGLONG boundMs) {
        if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread_,
                               THREAD_TERMINATE, FALSE, 0))
            return;
        timer_ = ::CreateThreadpoolTimer(&StuckCallWatch::Fire, this, nullptr);
        if (!timer_) return;
        ULARGE_INTEGER due;
        due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(boundMs * 10000));  // relative, 100 ns units
        FILETIME when{due.LowPart, due.HighPart};
        ::SetThreadpoolTimer(timer_, &when, 1000, 0);
    }
    ~StuckCallWatch() {
        if (timer_) {
            ::SetThreadpoolTimer(timer_, nullptr, 0, 0);
            ::WaitForThreadpoolTimerCallbacks(timer_, TRUE);
            ::CloseThreadpoolTimer(timer_);
        }
        if (thread_) ::CloseHandle(thread_);
    }
    StuckCallWatch(const StuckCallWatch&) = delete;
    StuckCallWatch& operator=(const StuckCallWatch&) = delete;

    bool expired() const { return expired_.load(); }

private:
    static void CALLBACK Fire(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
        auto* self = static_cast<StuckCallWatch*>(context);
        self->expired_.store(true);
        ::CancelSynchronousIo(self->thread_);
    }

    HANDLE thread_ = nullptr;  // owned: the walking thread
    PTP_TIMER timer_ = nullptr;  // owned
    std::atomic<bool> expired_{false};
};

// What becomes of an entry the walk has decided to remove. The walk opens folders and links;
// files are opened by the hands, relative to their folder's handle (a null `parent` with the
// root's NT path for a root that is a file).
class Hands {
public:
    virtual ~Hands() = default;
    // A file or a link to a file; `*error` says why it stays.
    virtual Outcome File(HANDLE parent, const std::wstring& name, const std::wstring& path, DWORD attributes,
                         DWORD* error) = 0;
    // A link to a folder, open as `h` without following it; `own` its attributes by the handle.
    virtual Outcome Link(HANDLE h, DWORD own) = 0;
    // A folder whose content is done, open as `h`; `removable` when it opened for deletion.
    virtual Outcome Folder(HANDLE h, DWORD attributes, bool removable, DWORD* error) = 0;
    // Whether very deep folders may be moved up into the walk's root.
    virtual bool MovesEntries() const { return false; }
    // Whether entries are opened at all (the test seam between entries is called only then).
    virtual bool OpensEntries() const { return true; }
};

// The real run's hands: every delete made on the entry's own handle.
class Remover : public Hands {
public:
    explicit Remover(const WalkOptions& options) : options_(options) {}

    Outcome File(HANDLE parent, const std::wstring& name, const std::wstring& path, DWORD attributes,
                 DWORD* error) override {
        NTSTATUS status = 0;
        if (!(attributes & FILE_ATTRIBUTE_READONLY)) {
            // Deleted as its handle closes: one open and one close, where a disposition set on
            // the open handle costs Wine several times the open. The open itself fails where
            // the delete would (read-only, a running program, no delete sharing); such a
            // file takes the longer way below, which can clear the flag or move it aside.
            HANDLE doomed = OpenChild(parent, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                      kNonDirectoryFile | kDeleteOnClose, &status);
            if (doomed || IsGone(status)) {
                if (doomed) ::CloseHandle(doomed);
                return Outcome::Removed;
            }
        }
        HANDLE h = OpenChild(parent, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                             kNonDirectoryFile, &status);
        if (!h && IsGone(status)) return Outcome::Removed;
        bool removed = false;
        if (h) {
            if (attributes & FILE_ATTRIBUTE_READONLY) ClearReadOnly(h, attributes);
            removed = Dispose(h);
            if (!removed && !(attributes & FILE_ATTRIBUTE_READONLY)) {
                // Made read-only after the listing.
                ClearReadOnly(h, attributes | FILE_ATTRIBUTE_READONLY);
                removed = Dispose(h);
            }
        } else {
            ::SetLastError(::RtlNtStatusToDosError(status));
        }
        Outcome outcome = Outcome::Removed;
        *error = removed ? 0 : ::GetLastError();
        if (!removed) outcome = options_.stuck ? options_.stuck(h, path) : Outcome::Kept;
        if (h) ::CloseHandle(h);
        return outcome;
    }

    // Deleted only when the handle itself is the link: where the platform followed the link on
    // open, a delete would reach the target.
    Outcome Link(HANDLE h, DWORD own) override {
        return own != INVALID_FILE_ATTRIBUTES && IsLinkAttr(own) && Dispose(h) ? Outcome::Removed : Outcome::Kept;
    }

    Outcome Folder(HANDLE h, DWORD attributes, bool removable, DWORD* error) override {
        *error = ERROR_ACCESS_DENIED;
        if (!removable) return Outcome::Kept;
        if (attributes & FILE_ATTRIBUTE_READONLY) ClearReadOnly(h, attributes);
        if (Dispose(h)) return Outcome::Removed;
        *error = ::GetLastError();
        return Outcome::Kept;
    }

    bool MovesEntries() const override { return true; }

private:
    const WalkOptions& options_;
};

// The dry run's hands: the open a delete makes, shared with everyone, which fails only where a
// delete would; nothing is changed.
class Looker : public Hands {
public:
    Outcome File(HANDLE parent, const std::wstring& name, const std::wstring&, DWORD, DWORD* error) override {
        NTSTATUS status = 0;
        HANDLE h = OpenChild(parent, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, kNonDirectoryFile, &status);
        if (h) ::CloseHandle(h);
        if (h || IsGone(status)) return Outcome::Removed;
        *error = ::RtlNtStatusToDosError(status);
        return Outcome::Kept;
    }
    Outcome Link(HANDLE, DWORD own) override {
        return own != INVALID_FILE_ATTRIBUTES && IsLinkAttr(own) ? Outcome::Removed : Outcome::Kept;
    }
    Outcome Folder(HANDLE, DWORD, bool removable, DWORD* error) override {
        *error = removable ? 0 : ERROR_ACCESS_DENIED;
        return removable ? Outcome::Removed : Outcome::Kept;
    }
};

// Counting: the walk alone, no file opened.
class Counter : public Hands {
public:
    Outcome File(HANDLE, const std::wstring&, const std::wstring&, DWORD, DWORD*) override { return Outcome::Removed; }
    Outcome Link(HANDLE, DWORD) override { return Outcome::Removed; }
    Outcome Folder(HANDLE, DWORD, bool, DWORD*) override { return Outcome::Removed; }
    bool OpensEntries() const override { return false; }
};

class Walker {
public:
    Walker(const WalkOptions& options, Hands& hands, int maxDepth = INT_MAX)
        : options_(options), hands_(hands), maxDepth_(maxDepth), removeFolders_(!options.extension) {}

    WalkResult Run(const std::wstring& root) {
        std::wstring extended = platform::ExtendedPath(root);
        if (extended.empty() || extended.compare(0, 4, L"\\\\?\\") != 0) return std::move(result_);
        std::wstring plain = platform::PlainPath(extended);
        // Wine reports a Unix symbolic link only in the parent's listing, which this reads.
        DWORD listed = ::GetFileAttributesW(extended.c_str());
        return RunAt(nullptr, L"\\??\\" + extended.substr(4), plain, listed, 0);
    }

    // The root `name` inside the open folder `parent` (null: `name` is an NT full path).
    WalkResult RunAt(HANDLE parent, const std::wstring& name, const std::wstring& plain, DWORD listed, LONGLONG id) {
        if (listed == INVALID_FILE_ATTRIBUTES || Taken(plain)) return std::move(result_);
        start_ = g_clock();
        if (!IsFolderAttr(listed)) {
            if (Wanted(plain)) TakeFile(parent, name, plain, plain, listed);
            return std::move(result_);
        }
        bool removable = removeFolders_ && hands_.OpensEntries();
        NTSTATUS status = 0;
        HANDLE h = OpenChild(parent, name, FolderAccess(removable), FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &status);
        if (!h && removable) {
            removable = false;
            h = OpenChild(parent, name, FolderAccess(false), FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &status);
        }
        if (!h) {
            ::SetLastError(::RtlNtStatusToDosError(status));
            Leave(plain, plain, true, false);
            return std::move(result_);
        }
        DWORD own = platform::HandleAttributes(h, plain);
        if (IsLinkAttr(listed) || own == INVALID_FILE_ATTRIBUTES || IsLinkAttr(own)) {
            if (removeFolders_) TakeLink(h, plain, plain, own);
            ::CloseHandle(h);
            return std::move(result_);
        }
        if (!IsFolderAttr(own) || (id && HandleId(h) != id)) {
            // Not the folder the listing showed: replaced since. Left alone.
            ::CloseHandle(h);
            Log(L"changed during the walk, left: %s", ForLog(plain).c_str());
            Leave(plain, plain, true, false);
            return std::move(result_);
        }
        Push(h, plain, plain, listed, removable, 0);
        Walk();
        return std::move(result_);
    }

    // What the open folder holds, the folder itself left (removal by extension only).
    WalkResult RunInside(HANDLE folder, const std::wstring& plain) {
        HANDLE own = nullptr;
        if (!options_.extension || !::DuplicateHandle(::GetCurrentProcess(), folder, ::GetCurrentProcess(), &own, 0,
                                                      FALSE, DUPLICATE_SAME_ACCESS))
            return std::move(result_);
        start_ = g_clock();
        Push(own, plain, plain, FILE_ATTRIBUTE_DIRECTORY, false, 0);
        Walk();
        return std::move(result_);
    }

private:
    struct Frame {
        platform::UniqueFile handle;
        std::wstring path;   // where it is now
        std::wstring shown;  // where the walk found it
        std::vector<Entry> entries;
        size_t next = 0;
        DWORD attributes = 0;
        bool removable = false;
        int depth = 0;
    };

    static ACCESS_MASK FolderAccess(bool removable) {
        return FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | (removable ? DELETE | FILE_WRITE_ATTRIBUTES : 0);
    }

    bool Wanted(const std::wstring& name) const {
        return !options_.extension || HasExtension(name, options_.extension);
    }

    void Report(const std::wstring& path, bool folder, bool link, Outcome outcome, DWORD error = 0) {
        if (options_.report) options_.report(ItemReport{path, folder, link, outcome, error});
    }

    // `path` is where the entry is now, `shown` where it was before a deep folder above it was
    // moved up: what stays is listed where it is, every report names the entry as it was found.
    void Leave(const std::wstring& path, const std::wstring& shown, bool folder, bool link, DWORD error = 0) {
        result_.left.push_back(path);
        Report(shown, folder, link, Outcome::Kept, error);
    }

    void TakeFile(HANDLE parent, const std::wstring& name, const std::wstring& path, const std::wstring& shown,
                  DWORD attributes) {
        DWORD error = 0;
        Outcome outcome = hands_.File(parent, name, path, attributes, &error);
        ++result_.filesMet;
        if (outcome == Outcome::Kept) result_.left.push_back(path);
        if (options_.tick) options_.tick();
        Report(shown, false, IsLinkAttr(attributes), outcome, outcome == Outcome::Removed ? 0 : error);
    }

    // `h` was opened without following a link; the caller closes it.
    void TakeLink(HANDLE h, const std::wstring& path, const std::wstring& shown, DWORD own) {
        if (hands_.Link(h, own) == Outcome::Removed) {
            Report(shown, true, true, Outcome::Removed);
        } else {
            Log(L"link left as it stands: %s", ForLog(shown).c_str());
            Leave(path, shown, true, true);
        }
    }

    void Push(HANDLE handle, const std::wstring& path, const std::wstring& shown, DWORD attributes, bool removable,
              int depth) {
        Frame frame;
        frame.handle.reset(handle);
        frame.path = path;
        frame.shown = shown;
        frame.attributes = attributes;
        frame.removable = removable;
        frame.depth = depth;
        if (!List(handle, frame.entries)) Log(L"cannot list %s", ForLog(shown).c_str());
        stack_.push_back(std::move(frame));
    }

    bool List(HANDLE folder, std::vector<Entry>& out) { return ListInto(folder, buffer_, out); }

    void Walk() {
        while (!stack_.empty()) {
            if (g_clock() - start_ >= kWalkBoundMs || watch_.expired()) {
                Stop();
                return;
            }
            Frame& top = stack_.back();
            if (top.next >= top.entries.size()) {
                Frame done = std::move(stack_.back());
                stack_.pop_back();
                FinishFolder(done);
                continue;
            }
            const Entry entry = top.entries[top.next++];
            if (g_between && hands_.OpensEntries()) g_between(top.path, entry.name);
            Visit(stack_.back(), entry);
        }
    }

    bool Taken(const std::wstring& shown) const { return options_.taken && options_.taken(shown); }

    // One entry of the folder on top of the stack, handed to the rules of its kind. Each rule
    // names the test that fails when the rule is broken.
    void Visit(Frame& parent, const Entry& entry) {
        // What an earlier removal of the run takes is not met, so a plan walks what the removal
        // will find (e2e.fault_matrix: each row's plan must equal what its run then did).
        if (options_.taken && Taken(JoinPath(parent.shown, entry.name))) return;
        if (!IsFolderAttr(entry.attributes))
            VisitFile(parent, entry);
        else if (IsLinkAttr(entry.attributes))
            VisitLink(parent, entry);
        else
            VisitFolder(parent, entry);
    }

    // A file, or a link to a file: the hands delete it on its own handle.
    void VisitFile(Frame& parent, const Entry& entry) {
        // A walk by extension meets only the files of that extension
        // (FileRemovalTest.RemovalByExtensionTakesTheTopLevelAndTheFoldersItIsLetInto).
        if (!Wanted(entry.name)) return;
        // Removed, handed to the boot, or kept with the error met, and counted once
        // (FileRemovalTest.RemovalForTheRebootPlanTicksOncePerFileMetAndKeepsWhatIsLocked,
        // RemovalFates.EachItemGetsTheFateTheDeleteMeets); gone since the listing counts as
        // removed (WalkerEntryGoneSinceTheListing.IsReportedRemoved).
        TakeFile(parent.handle.get(), entry.name, JoinPath(parent.path, entry.name),
                 JoinPath(parent.shown, entry.name), entry.attributes);
    }

    // A link to a folder, as the listing shows it.
    void VisitLink(Frame& parent, const Entry& entry) {
        // A walk by extension removes no folder, so it leaves links to folders alone
        // (FileRemovalTest.RealLinksAreRemovedAsTheyStandAndNeverEntered).
        if (!removeFolders_) return;
        std::wstring path = JoinPath(parent.path, entry.name), shown = JoinPath(parent.shown, entry.name);
        NTSTATUS status = 0;
        HANDLE h = OpenChild(parent.handle.get(), entry.name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, 0, &status);
        if (!h) {
            // Gone since the listing: nothing is left of it (WalkerEntryGoneSinceTheListing.IsReportedRemoved).
            if (IsGone(status)) Report(shown, true, true, Outcome::Removed);
            else Leave(path, shown, true, true);
            return;
        }
        // Never entered: it goes as it stands, its target untouched
        // (FileRemovalTest.RealLinksAreRemovedAsTheyStandAndNeverEntered,
        // RunRecord.PlanOfADeepTreeHoldingALinkIsWhatTheRemovalDoes).
        TakeLink(h, path, shown, platform::HandleAttributes(h, path));
        ::CloseHandle(h);
    }

    // A folder, as the listing shows it: opened, checked by its own handle, then walked.
    void VisitFolder(Frame& parent, const Entry& entry) {
        // A walk by extension enters only the top folders it is let into
        // (FileRemovalTest.RemovalByExtensionTakesTheTopLevelAndTheFoldersItIsLetInto).
        if (options_.extension && parent.depth == 0 && !(options_.enterTop && options_.enterTop(entry.name.c_str())))
            return;
        // Counting stops descending where Wine's opens grow costly
        // (Walker.CountingLeavesOutFoldersNestedVeryDeep).
        if (parent.depth + 1 >= maxDepth_) return;
        std::wstring path = JoinPath(parent.path, entry.name), shown = JoinPath(parent.shown, entry.name);
        // Counting asks for no more than a listing.
        bool removable = removeFolders_ && hands_.OpensEntries();
        // Held without delete sharing: nobody can rename it away and put a link in its place
        // while it is walked (UninstallerRun.TheInstallDirectoryCannotBeRenamedWhileItsFilesGo).
        NTSTATUS status = 0;
        HANDLE folder = parent.handle.get();
        HANDLE h = OpenChild(folder, entry.name, FolderAccess(removable), FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &status);
        if (!h && removable && !IsGone(status)) {
            // Refused delete access, it is still walked for its files, and itself kept
            // (Walker.AFolderThatRefusesDeleteIsEmptiedAndKept).
            removable = false;
            h = OpenChild(folder, entry.name, FolderAccess(false), FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &status);
        }
        if (!h) {
            // Gone since the listing: reported removed (WalkerEntryGoneSinceTheListing.IsReportedRemoved).
            if (IsGone(status)) Report(shown, true, false, Outcome::Removed);
            else Leave(path, shown, true, false);
            return;
        }
        DWORD own = platform::HandleAttributes(h, path);
        if (own != INVALID_FILE_ATTRIBUTES && IsLinkAttr(own)) {
            // Swapped for a link since the listing: the handle is the link itself, removed as one
            // and never entered (FileRemovalTest.FoldersWhoseHandleSaysJunctionAreNeverEntered).
            if (removeFolders_) TakeLink(h, path, shown, own);
            ::CloseHandle(h);
            return;
        }
        if (own == INVALID_FILE_ATTRIBUTES || !IsFolderAttr(own) || (entry.id && HandleId(h) != entry.id)) {
            // Not the folder the listing showed: replaced during the walk (where links are
            // followed on open, this is how a swapped-in link shows). Left alone
            // (Walk/RemovalRun.WholeRun/FolderSwappedForALinkMidWalk).
            ::CloseHandle(h);
            Log(L"changed during the walk, left: %s", ForLog(shown).c_str());
            Leave(path, shown, true, false);
            return;
        }
        int depth = parent.depth + 1;
        // Very deep folders are moved up before they are walked, in a removal only
        // (Walk/RemovalRun.WholeRun/DeepTreeInTheCache; the plan's walk of the same tree:
        // RunRecord.PlanOfADeepTreeHoldingALinkIsWhatTheRemovalDoes).
        if (depth >= kHoistDepth && removable && hands_.MovesEntries() && Hoist(h, &path)) depth = 1;
        Push(h, path, shown, entry.attributes, removable, depth);
    }

    // Moves the folder open as `folder` into the walk's root, under a fresh name; `path` follows.
    // The target is named relative to the root's handle; where that is refused (Wine), by the
    // root's full path, which cannot be renamed away while the walk holds it.
    bool Hoist(HANDLE folder, std::wstring* path) {
        const Frame& root = stack_.front();
        if (!root.removable) return false;
        for (int attempt = 0; attempt < kHoistNameTries; ++attempt) {
            wchar_t name[48];
            _snwprintf(name, 47, L"~deep%lu-%u", ::GetCurrentProcessId(), hoisted_++);
            name[47] = 0;
            bool moved = false;
            if (!byPathOnly_) {
                moved = Rename(folder, root.handle.get(), name);
                if (!moved && ::GetLastError() == ERROR_INVALID_PARAMETER) byPathOnly_ = true;
            }
            if (byPathOnly_) moved = Rename(folder, nullptr, NtForm(JoinPath(root.path, name)));
            if (moved) {
                *path = JoinPath(root.path, name);
                return true;
            }
            if (!IsTaken(::GetLastError())) return false;
        }
        return false;
    }

    static bool IsTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

    static std::wstring NtForm(const std::wstring& path) {
        std::wstring extended = platform::ExtendedPath(path);
        if (extended.size() >= 4) extended[1] = L'?';  // "\\?\" becomes "\??\"
        return extended;
    }

    static bool Rename(HANDLE entry, HANDLE rootDirectory, const std::wstring& name) {
        std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
        FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = FALSE;
        info->RootDirectory = rootDirectory;
        info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
        return ::SetFileInformationByHandle(entry, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
    }

    void FinishFolder(Frame& frame) {
        if (!removeFolders_) return;
        DWORD failure = 0;
        Outcome outcome = hands_.Folder(frame.handle.get(), frame.attributes, frame.removable, &failure);
        frame.handle.reset();
        if (outcome == Outcome::Removed) Report(frame.shown, true, false, Outcome::Removed);
        else Leave(frame.path, frame.shown, true, false, failure);
    }

    void Stop() {
        result_.stopped = true;
        const bool told = hands_.OpensEntries();
        if (told)
            Log(L"delete stopped after %d minutes in %s", static_cast<int>(kWalkBoundMs / 60000),
                ForLog(stack_.back().shown).c_str());
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            frame.handle.reset();
            if (removeFolders_ && told) {
                Log(L"left by the stopped delete: %s", ForLog(frame.shown).c_str());
                Leave(frame.path, frame.shown, true, false);
            }
            stack_.pop_back();
        }
    }

    const WalkOptions& options_;
    Hands& hands_;
    const int maxDepth_;
    const bool removeFolders_;  // false when only files of one extension go
    WalkResult result_;
    std::vector<Frame> stack_;
    std::vector<ULONGLONG> buffer_;  // one listing buffer for the whole walk, 8-byte aligned
    ULONGLONG start_ = 0;
    StuckCallWatch watch_{g_bound};
    unsigned hoisted_ = 0;
    bool byPathOnly_ = false;  // a rename relative to a handle was refused once
};

}  // namespace

WalkResult RemoveTree(const std::wstring& root, const WalkOptions& options) {
    Remover hands(options);
    return Walker(options, hands).Run(root);
}

WalkResult LookTree(const std::wstring& root, const WalkOptions& options) {
    Looker hands;
    return Walker(options, hands).Run(root);
}

WalkResult RemoveTree(const ChildRoot& root, const WalkOptions& options) {
    Remover hands(options);
    return Walker(options, hands).RunAt(root.parent, root.name, root.path, root.listed, 0);
}

WalkResult LookTree(const ChildRoot& root, const WalkOptions& options) {
    Looker hands;
    return Walker(options, hands).RunAt(root.parent, root.name, root.path, root.listed, 0);
}

WalkResult RemoveInside(HANDLE folder, const std::wstring& path, const WalkOptions& options) {
    Remover hands(options);
    return Walker(options, hands).RunInside(folder, path);
}

WalkResult LookInside(HANDLE folder, const std::wstring& path, const WalkOptions& options) {
    Looker hands;
    return Walker(options, hands).RunInside(folder, path);
}

LONGLONG FileId(HANDLE handle) { return HandleId(handle); }

bool ListFolder(HANDLE folder, std::vector<ListedEntry>& out) {
    std::vector<ULONGLONG> buffer;
    return ListInto(folder, buffer, out);
}

HANDLE OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share, bool folder,
                    NTSTATUS* status, bool create) {
    NTSTATUS ignored = 0;
    constexpr ULONG kFileOpenIf = 0x00000003;  // FILE_OPEN_IF
    return OpenChild(parent, name, access, share, folder ? kDirectoryFile : kNonDirectoryFile,
                     status ? status : &ignored, create ? kFileOpenIf : kFileOpen);
}

ULONGLONG SetStuckCallBound(ULONGLONG ms) {
    ULONGLONG previous = g_bound;
    g_bound = ms ? ms : kWalkBoundMs;
    return previous;
}

size_t CountFiles(const std::wstring& root) {
    WalkOptions none;
    Counter hands;
    // Folders nested very deep are not counted: each open there costs Wine in proportion to
    // the square of the depth.
    return Walker(none, hands, kHoistDepth).Run(root).filesMet;
}

size_t CountFiles(const ChildRoot& root) {
    WalkOptions none;
    Counter hands;
    return Walker(none, hands, kHoistDepth).RunAt(root.parent, root.name, root.path, root.listed, 0).filesMet;
}

WalkClock SetWalkClock(WalkClock clock) {
    WalkClock previous = g_clock;
    g_clock = clock ? clock : SystemClock;
    return previous;
}

BetweenEntries SetBetweenEntries(BetweenEntries hook) {
    BetweenEntries previous = std::move(g_between);
    g_between = std::move(hook);
    return previous;
}

}  // namespace removal
