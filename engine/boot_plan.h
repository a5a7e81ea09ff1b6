// What a run leaves to the next boot: the holding folders that locked files are moved into, the
// pending deletes, and the batch under RunOnce for the deletes Windows refuses to register. One
// object per run, made by the run and handed to whatever removes files: nothing of it outlives
// the run or is shared with another.
#pragma once
#include <windows.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "base/removal_walker.h"
#include "engine/file_removal.h"
#include "platform/handles.h"

class HeldFolder;
class RebootBatch;

class BootPlan {
public:
    BootPlan() = default;
    BootPlan(const BootPlan&) = delete;
    BootPlan& operator=(const BootPlan&) = delete;

    // Boot-time deletes and batch lines name only paths inside safe places: the entries directly
    // in the holding folders (added as they are made), the run folder, and the install directory
    // when no standard user may change it. A path elsewhere is kept ("keep ...: not handed to the
    // next boot ...").
    void AddSafePlace(const std::wstring& folder);
    bool IsInSafePlace(const std::wstring& path) const;
    // Paths whose hand-over to the boot was refused since the last call, for the run record.
    std::vector<std::wstring> TakeRefused();

    // The holding folder of this run for a path's drive, made on first use: a fresh administrators-
    // only folder in the system's temporary folder on the Windows drive; elsewhere the hidden
    // "X:\.temp" when this run makes it or no standard user can change it, else a fresh folder in
    // the drive's root. Empty when none can be made.
    std::wstring HoldingFolderFor(const wchar_t* path);
    // Renames a file or folder to a fresh name in the holding folder of its drive. Whatever is
    // moved there is given, by its handle, the administrators-only owner and descriptor before
    // anything hands it to the boot: its former owner could otherwise empty a moved folder and
    // make it a link.
    bool MoveToHolding(const wchar_t* path, std::wstring* target);
    // The same for a path below the held folder `below`, every folder on the way opened from it.
    bool MoveToHolding(const HeldFolder& below, const std::wstring& path, std::wstring* target);
    // The same for the entry open as `handle` (with delete access): the entry moved is the one
    // the walk met, wherever its path now leads.
    bool MoveHandleToHolding(HANDLE handle, const std::wstring& path, std::wstring* target);
    // A file a walk could not delete, handed to the next boot at once: moved by its handle into
    // the holding folder and registered there; only a file that cannot be moved keeps its path
    // (`registered` names where it was registered).
    removal::Outcome PendStuckFile(HANDLE file, const std::wstring& path, std::wstring* registered);
    // The same for a file whose delete just failed, logged first.
    removal::Outcome LogAndPendStuck(HANDLE file, const std::wstring& path);
    // A pending delete of `path`, refused (logged and kept) outside the safe places.
    bool RegisterRebootDelete(const std::wstring& path);

    // The reboot cleanup of everything in `leftovers` (emptied), then of the install directory.
    void ScheduleLeftovers(LeftoverList& leftovers, const wchar_t* installDir);
    // The same with the install directory held: what lies in it is reached through its handle.
    void ScheduleLeftovers(LeftoverList& leftovers, HeldFolder& installDir);
    // Hands the holding folders made since the last reboot cleanup to the boot (or removes them
    // when empty): the ready run's end moves its own program aside after ScheduleLeftovers.
    void FinishHoldingFolders();

    // A drive's holding folder for this run. One made here goes at the end of the run; a ".temp"
    // found in place is used only when no standard user can change it, and is left standing.
    struct HoldingFolder {
        std::wstring path;
        bool created = false;
        platform::UniqueFile held;  // a ".temp" found in place, held against delete for the run
    };

private:

    bool IsHoldingFolder(const std::wstring& folder) const;  // under lock_
    bool InHolding(const std::wstring& path) const;
    bool PendOrBatch(const std::wstring& target, const char* batchCommand, RebootBatch& batch);
    void SealHoldingFolders(RebootBatch& batch);
    void RemoveBelowOrPend(const HeldFolder& below, const std::wstring& path);
    void ScheduleLeftoversIn(LeftoverList& leftovers, HeldFolder* held);

    mutable std::mutex lock_;
    std::vector<std::wstring> safePlaces_;
    std::vector<std::wstring> refused_;         // kept instead, for the run record
    std::map<wchar_t, HoldingFolder> holding_;  // by upper-case drive letter, not yet sealed
    std::vector<std::wstring> holdingSeen_;     // every holding folder of the run, sealed ones too
    // Entries moved into a holding folder whose owner and descriptor could not be made the
    // administrators' own: never handed to the boot. Upper-case plain paths.
    std::set<std::wstring> unsealed_;
};

// One reboot-batch line for a command and a path as cmd reads it, CR LF included; empty when
// the path cannot be written safely.
std::string FormatBatchLine(const char* command, const std::wstring& path);
