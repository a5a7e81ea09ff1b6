// The one way this program removes a tree of files: iterative (a stack on the heap, so any depth
// or breadth fits in memory), every folder opened relative to its parent's handle and held while
// it is walked, every delete made on the entry's own handle. A junction or symbolic link met at
// any depth is removed as it stands and never entered, so a rename or a swap during the walk
// cannot steer a delete outside the tree. A walk stops after a bounded time and says what it left.
// Very deep folders are moved up into the walk's root, by their handle, before they are walked.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

namespace removal {

enum class Outcome { Removed, Deferred, Kept };

// One entry whose fate is known. `path` is the plain full path, for logs and reports.
struct ItemReport {
    const std::wstring& path;
    bool folder;
    bool link;
    Outcome outcome;
    // Why a file was not removed (or, when only listing, could not be now); 0 otherwise.
    DWORD error;
};

struct WalkOptions {
    // Once per file met (links to files included, folders and links to folders not), gone or not.
    std::function<void()> tick;
    // Once per entry when its fate is known: removed, handed to the boot, or kept.
    std::function<void(const ItemReport&)> report;
    // A file that is still there after its delete. `file` is its open handle with delete access,
    // or null when it could not be opened so; returns what became of it (Deferred when the next
    // boot will take it). Empty: the file is kept.
    std::function<Outcome(HANDLE file, const std::wstring& path)> stuck;
    // Only files whose extension equals this one (case-insensitive, e.g. L".tmp") go, and no
    // folder is removed. Null: everything goes.
    const wchar_t* extension = nullptr;
    // With `extension`: which folders directly below the root are entered. Empty: none.
    std::function<bool(const wchar_t* name)> enterTop;
    // Entries an earlier removal of the same run takes (by the path the walk finds them at): not
    // met, as a removal after it would not meet them. Empty: none.
    std::function<bool(const std::wstring& path)> taken;
};

struct WalkResult {
    size_t filesMet = 0;
    bool stopped = false;  // the time bound ended the walk
    // What still exists: files first as met, then the folders that held them, innermost first.
    std::vector<std::wstring> left;
};

// One walk, three pairs of hands. The walk visits every entry and decides what becomes of it
// (which files are wanted, which folders are entered, what is a link, what changed under it);
// the hands carry the decision out. So what a dry run lists is what a removal meets, by
// construction.

// A walk's root named inside a folder the caller holds open, so that no rename of a folder above
// it can steer the walk: `parent` the open folder, `name` the entry in it, `path` its plain full
// path (for logs and reports), `listed` its attributes as the parent's listing shows them.
struct ChildRoot {
    HANDLE parent;
    std::wstring name;
    std::wstring path;
    DWORD listed;
};

// Removes the file, link or folder tree at `root` (plain or "\\?\" form). A root that is itself
// a link is removed as a link.
WalkResult RemoveTree(const std::wstring& root, const WalkOptions& options);
WalkResult RemoveTree(const ChildRoot& root, const WalkOptions& options);
// The same walk, changing nothing: every entry a removal would meet is reported in the same
// order. A file is reported Removed when an open for deletion reaches it now, else Kept with the
// error met; a folder Removed when it opens for deletion, else Kept; a link Removed. `stuck` is
// not used and no deep folder is moved up.
WalkResult LookTree(const std::wstring& root, const WalkOptions& options);
WalkResult LookTree(const ChildRoot& root, const WalkOptions& options);
// With `options.extension` only: the walk of what the open folder `folder` (at `path`) holds, the
// folder itself left as it is and never reopened by name.
WalkResult RemoveInside(HANDLE folder, const std::wstring& path, const WalkOptions& options);
WalkResult LookInside(HANDLE folder, const std::wstring& path, const WalkOptions& options);
// The files a RemoveTree of `root` would meet, without touching anything; folders nested very
// deep are not counted.
size_t CountFiles(const std::wstring& root);
size_t CountFiles(const ChildRoot& root);

// The file id of an open entry (the listing's id); 0 when it cannot be read.
LONGLONG FileId(HANDLE handle);

// One entry of a folder's listing.
struct ListedEntry {
    std::wstring name;
    DWORD attributes;
    LONGLONG id;
};
// The entries of the open folder `folder` ("." and ".." left out); false when it cannot be listed.
bool ListFolder(HANDLE folder, std::vector<ListedEntry>& out);

// Opens `name` relative to the open folder `parent` (or, with a null parent, the NT path `name`),
// never through a link at its last step: a folder (with `folder`) or a file, made when missing
// with `create`. Synchronous I/O, shared as `share` says. Null on failure, with the status in
// `status`.
HANDLE OpenRelative(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share, bool folder,
                    NTSTATUS* status, bool create = false);

// How long one walk may run before it stops.
constexpr ULONGLONG kWalkBoundMs = 10 * 60 * 1000;

// Seams for tests: the clock the bound is measured on, and a hook called before each entry is
// handled, with the folder being walked and the entry's name. Each returns what it replaces.
using WalkClock = ULONGLONG (*)();
WalkClock SetWalkClock(WalkClock clock);
using BetweenEntries = std::function<void(const std::wstring& folder, const std::wstring& name)>;
BetweenEntries SetBetweenEntries(BetweenEntries hook);
// The real time after which a walk cancels a call its thread is stuck in and stops (0: the usual
// bound). Returns the former one.
ULONGLONG SetStuckCallBound(ULONGLONG ms);

}  // namespace removal
