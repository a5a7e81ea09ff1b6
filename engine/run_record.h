// What a run did, or in a dry run would do, for administrators' tools: the items removed, left
// for the next boot and kept, the hooks called and the time each step took. Written at the end
// of every run as %TEMP%\mural_uninst_result.json (and, in a dry run, mural_uninst_plan.json);
// docs/result-file.md describes the format.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>
#include "base/locks.h"
#include "base/removal_walker.h"
#include "engine/record_store.h"
// The record's neighbours, declared apart: what the run finds in use, and the run files the
// record is written to.
#include "engine/files_in_use.h"
#include "engine/run_files.h"

enum class RemovedKind { File, Folder, Shortcut };
enum class KeepReason {
    NotListed, NotSigned, UserData, OutsideInstallDir, InUse, ThroughLink, OutsideProduct,
    NoUserRights,  // a user's place left alone: the user's own rights could not be taken
    NotHeld,       // the install directory could not be held: nothing in it touched
};

constexpr wchar_t kResultFileName[] = L"mural_uninst_result.json";
constexpr wchar_t kPlanFileName[] = L"mural_uninst_plan.json";
// The exit code of a run that has not ended: the result file's "exit_code" is null.
constexpr int kNoExitCodeYet = -1;

class CRunRecord {
public:
    static constexpr int kSchemaVersion = 1;

    static CRunRecord& Get();

    // Forgets everything recorded and takes the start time.
    void Start();
    void SetInstallDir(const std::wstring& dir);
    // The id of the run: made by the bootstrap and passed to its ready run, so that a caller can
    // tell this run's files from an earlier run's.
    void SetRunId(const std::wstring& id);
    std::wstring RunId() const;
    // Whether only administrators may change the install directory (unknown until it is checked).
    void SetInstallDirProtected(bool only);

    // A path is recorded once: its first fate stands, except that a removal replaces "kept"
    // (the ".tmp" sweep takes top-level files the main step kept).
    void Removed(RemovedKind kind, const std::wstring& path);
    void Deferred(const std::wstring& path, DWORD error);
    // "in use" also takes back an earlier "deferred": a hand-over to the boot that was refused.
    void Kept(const std::wstring& path, KeepReason reason);
    // A registry key the run was told to delete and refused: not one of the product's own, or
    // (NoUserRights) in the user's hive.
    void KeptKey(HKEY root, const std::wstring& key, REGSAM view, KeepReason reason = KeepReason::OutsideProduct);
    // A registry value left alone, as KeptKey.
    void KeptValue(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view, KeepReason reason);
    void RemovedKey(HKEY root, const std::wstring& key, REGSAM view);
    void RemovedValue(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view);
    void RemovedTask(const std::wstring& name);
    void RemovedService(const std::wstring& name);
    void Hook(const std::wstring& path, const std::wstring& call, const std::wstring& result);
    void StepTook(const char* step, double seconds);

    // True when `path` is recorded as removed or deferred already.
    bool IsRecorded(const std::wstring& path) const;
    // True when `path` is recorded as removed.
    bool IsRemoved(const std::wstring& path) const;
    // True when something recorded as deferred lies below `folder`.
    bool HasDeferredBelow(const std::wstring& folder) const;
    // True when something recorded as kept lies below `folder`.
    bool HasKeptBelow(const std::wstring& folder) const;

    // The waiting bootstrap's own program: moved aside and left to the boot, it takes nothing of
    // the product along, so it alone makes no restart needed.
    void SetSparedProgram(const std::wstring& path);
    // Every step of the removal has run (in a dry run too): what is deferred by now stands.
    void RemovalEnded();
    bool HasRemovalEnded() const;
    // True when something is recorded as left for the next boot, other than the spared program
    // moved away from its path. Left at its path, it keeps its folder until the boot, so it
    // counts like any other file.
    bool RestartNeeded() const;

    // Writes every item to the log, each line starting with `verb` ("would remove").
    void LogItems() const;

    // The document: kind "result" or "plan". `withItems` false leaves the lists empty (a dry
    // run's result: nothing was done; the plan holds the lists). Made in run_files.cpp, beside
    // the writing and reading of the run files.
    std::string ToJson(const char* kind, bool dryRun, bool withItems, const char* outcome, int exitCode,
                       const std::wstring& planPath) const;
    // The same document handed to `write` a piece at a time, never whole in memory: a removal
    // lists every file of the product. False when `write` refused a piece or the removed paths
    // could not be read back.
    bool WriteJson(const std::function<bool(const char* bytes, size_t size)>& write, const char* kind, bool dryRun,
                   bool withItems, const char* outcome, int exitCode, const std::wstring& planPath) const;

    // Where the removed paths are kept while the run goes (tests; the system's temporary folder
    // otherwise). True while they go to a file rather than memory.
    void SetSpillFolder(const std::wstring& folder);
    bool IsSpilling() const;

private:
    struct Named {
        std::wstring path;
        std::wstring detail;  // reason, error text, hook call
        std::wstring result;  // hooks only
        DWORD error = 0;
        REGSAM view = 0;
        int kind = 0;
        bool registry = false;  // kept only: a key, or a value (its name in `detail`)
    };
    bool AnyBelow(const std::vector<Named>& list, const std::wstring& folder) const;

    mutable _BaseModule::CCriticalSection lock_;
    FILETIME started_{};
    std::wstring installDir_, runId_;
    int installDirProtected_ = -1;  // -1 not checked, else 0 or 1
    // Removed files, folders and shortcuts: every file of the product, kept out of memory.
    RecordSpill removed_;
    std::vector<Named> keys_, values_, deferred_, kept_, hooks_;
    std::vector<std::wstring> tasks_, services_;
    std::vector<std::pair<std::string, double>> steps_;
    // Paths removed or deferred, by a 64-bit digest of the upper-cased path: a removal lists
    // thousands of files, and a second copy of each path would be most of the record's memory.
    PathDigestSet seen_;
    std::wstring spared_;
    bool removalEnded_ = false;
    bool sparedStays_ = false;  // the spared program still at its path when the removal ended
};

// Times one step of the run into the record; the step's name as the result file shows it.
class CStepTimer {
public:
    explicit CStepTimer(const char* step);
    ~CStepTimer();
    CStepTimer(const CStepTimer&) = delete;
    CStepTimer& operator=(const CStepTimer&) = delete;

private:
    const char* step_;
    LARGE_INTEGER start_{};
};

// Records one entry's fate, files as `fileKind`. In a real run, as a delete reports it: removed,
// or left for the next boot (moved aside or kept, with the error the delete met). In a dry run,
// as a listing walk reports what a delete would meet: a file an open for deletion cannot reach
// now, or an image a spared process has loaded, is left for the boot, unless a process the run
// stops holds it. A folder with such a file below it stays until the boot as well.
// In a user place (`userPlace`) nothing goes to the boot: what cannot go now is kept "in use".
void RecordItem(const removal::ItemReport& item, RemovedKind fileKind, bool dryRun, const FilesInUse& inUse,
                bool userPlace = false);
// "HKLM", "HKCU", "HKCR" or "HKU" followed by the key; the view as the result file names it.
std::wstring RegistryKeyText(HKEY root, const std::wstring& key);
const char* RegistryViewName(REGSAM view);
// The reason as the result file and the log name it.
const char* KeepReasonName(KeepReason reason);
