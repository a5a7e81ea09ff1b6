/*
 * Keeps one process-wide record, behind one lock, of what a removal run takes, leaves for the next
 * boot or keeps, along with registry keys and values, tasks, services, hooks and step times. Paths
 * are compared upper-cased. A set of 64-bit digests of those upper-cased paths marks each path
 * already removed or deferred, so a later report of the same path is dropped. Removed paths go to
 * a spill store rather than a vector. RecordItem turns one walker report into one of these calls,
 * and CStepTimer adds a step's time when it leaves scope.
 */
#include "engine/run_record.h"
#include <algorithm>
#include "base/log.h"
#include "config/root_dir_list.h"
#include "report/codec.h"

namespace {

// One call per path: the C library's towupper under the "chs" locale, a character at a time,
// was a tenth of the delete step's time over thousands of files.
std::wstring Upper(const std::wstring& s) { return UpperCaseName(s.c_str()); }

// FNV-1a over the path's characters: two of a run's paths meet the same digest with odds of
// about one in 10^11.
unsigned long long PathDigest(const std::wstring& upper) {
    // The 64-bit FNV offset basis; each character is XORed in and then multiplied by the 64-bit
    // FNV prime, so "AB" and "BA" give different digests.
    unsigned long long h = 14695981039346656037ULL;
    for (wchar_t c : upper) {
        h ^= static_cast<unsigned long long>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

bool IsBelow(const std::wstring& upperPath, const std::wstring& upperFolder) {
    return upperPath.size() > upperFolder.size() + 1 &&
           upperPath.compare(0, upperFolder.size(), upperFolder) == 0 && upperPath[upperFolder.size()] == L'\\';
}

}  // namespace

// A function-local static: one record per process, built on the first call.
CRunRecord& CRunRecord::Get() {
    static CRunRecord record;
    return record;
}

// Clears every list and the digest set under the lock, so a second run in the same process starts
// empty; the protection flag goes back to -1, unknown.
void CRunRecord::Start() {
    _BaseModule::CAutoLocker guard(&lock_);
    ::GetSystemTimeAsFileTime(&started_);
    installDir_.clear();
    runId_.clear();
    installDirProtected_ = -1;
    removed_.Clear();
    for (auto* list : {&keys_, &values_, &deferred_, &kept_, &hooks_}) list->clear();
    tasks_.clear();
    services_.clear();
    steps_.clear();
    seen_.Clear();
    spared_.clear();
    removalEnded_ = false;
    sparedStays_ = false;
}

void CRunRecord::SetInstallDirProtected(bool only) {
    _BaseModule::CAutoLocker guard(&lock_);
    installDirProtected_ = only ? 1 : 0;
}

void CRunRecord::SetRunId(const std::wstring& id) {
    _BaseModule::CAutoLocker guard(&lock_);
    runId_ = id;
}

std::wstring CRunRecord::RunId() const {
    _BaseModule::CAutoLocker guard(&lock_);
    return runId_;
}

void CRunRecord::SetInstallDir(const std::wstring& dir) {
    _BaseModule::CAutoLocker guard(&lock_);
    installDir_ = dir;
}

// The digest insert fails for a path already removed or deferred, so that path's first fate
// stands. Kept paths never enter seen_, so a kept entry for this path is looked up by text and
// dropped here.
void CRunRecord::Removed(RemovedKind kind, const std::wstring& path) {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring key = Upper(path);
    if (!seen_.Insert(PathDigest(key))) return;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (Upper(it->path) == key) {
            kept_.erase(it);
            break;
        }
    }
    // Any kind other than File or Folder goes to the shortcuts section.
    removed_.Add(kind == RemovedKind::File     ? RecordSpill::kFiles
                 : kind == RemovedKind::Folder ? RecordSpill::kFolders
                                               : RecordSpill::kShortcuts,
                 path);
}

// The same digest guard as Removed: a path already removed is not deferred as well.
void CRunRecord::Deferred(const std::wstring& path, DWORD error) {
    _BaseModule::CAutoLocker guard(&lock_);
    if (!seen_.Insert(PathDigest(Upper(path)))) return;
    deferred_.push_back(Named{path, L"", L"", error, 0, 0});
}

// A path already removed or deferred stays as recorded, unless the reason is InUse and the path
// sits in deferred_. Then its deferral and digest are erased so it can be kept instead. A removed
// path has no deferred entry and stays removed. A second keep of the same path is dropped by the
// scan below.
void CRunRecord::Kept(const std::wstring& path, KeepReason reason) {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring key = Upper(path);
    if (seen_.Contains(PathDigest(key))) {
        if (reason != KeepReason::InUse) return;
        auto deferred = std::find_if(deferred_.begin(), deferred_.end(), [&](const Named& d) { return Upper(d.path) == key; });
        if (deferred == deferred_.end()) return;
        deferred_.erase(deferred);
        seen_.Erase(PathDigest(key));
    }
    for (const Named& k : kept_)
        if (Upper(k.path) == key) return;
    kept_.push_back(Named{path, L"", L"", 0, 0, static_cast<int>(reason)});
}

void CRunRecord::KeptKey(HKEY root, const std::wstring& key, REGSAM view, KeepReason reason) {
    KeptValue(root, key, std::wstring(), view, reason);
}

void CRunRecord::KeptValue(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view,
                           KeepReason reason) {
    // Duplicates match on view, key text and value name, all compared upper-cased. KeptKey passes
    // an empty name, so a kept key and a kept value of that key are separate entries.
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring text = RegistryKeyText(root, key);
    for (const Named& k : kept_)
        if (k.registry && k.view == view && Upper(k.path) == Upper(text) && Upper(k.detail) == Upper(name)) return;
    Named entry{text, name, L"", 0, view, static_cast<int>(reason)};
    entry.registry = true;
    kept_.push_back(entry);
}

// Keys, values, tasks, services and hooks are appended as reported, with no duplicate check.
void CRunRecord::RemovedKey(HKEY root, const std::wstring& key, REGSAM view) {
    _BaseModule::CAutoLocker guard(&lock_);
    keys_.push_back(Named{RegistryKeyText(root, key), L"", L"", 0, view, 0});
}

void CRunRecord::RemovedValue(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view) {
    _BaseModule::CAutoLocker guard(&lock_);
    values_.push_back(Named{RegistryKeyText(root, key), name, L"", 0, view, 0});
}

void CRunRecord::RemovedTask(const std::wstring& name) {
    _BaseModule::CAutoLocker guard(&lock_);
    tasks_.push_back(name);
}

void CRunRecord::RemovedService(const std::wstring& name) {
    _BaseModule::CAutoLocker guard(&lock_);
    services_.push_back(name);
}

void CRunRecord::Hook(const std::wstring& path, const std::wstring& call, const std::wstring& result) {
    _BaseModule::CAutoLocker guard(&lock_);
    hooks_.push_back(Named{path, call, result, 0, 0, 0});
}

// Steps keep call order; a step timed twice appears twice.
void CRunRecord::StepTook(const char* step, double seconds) {
    _BaseModule::CAutoLocker guard(&lock_);
    steps_.emplace_back(step, seconds);
}

void CRunRecord::SetSparedProgram(const std::wstring& path) {
    _BaseModule::CAutoLocker guard(&lock_);
    spared_ = path;
}

// The spared program's presence is sampled once, here: any attributes found mean it is still at
// its path. An empty spared_ gives false.
void CRunRecord::RemovalEnded() {
    _BaseModule::CAutoLocker guard(&lock_);
    removalEnded_ = true;
    sparedStays_ = !spared_.empty() && ::GetFileAttributesW(spared_.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CRunRecord::HasRemovalEnded() const {
    _BaseModule::CAutoLocker guard(&lock_);
    return removalEnded_;
}

// Returns true at the first deferred path when no spared program is set, when it stayed at its
// path, or when the path differs from it. So false comes only from an empty deferred list, or from
// one holding nothing but the spared program after it was moved away.
bool CRunRecord::RestartNeeded() const {
    _BaseModule::CAutoLocker guard(&lock_);
    const std::wstring spared = Upper(spared_);
    for (const Named& d : deferred_)
        if (spared.empty() || sparedStays_ || Upper(d.path) != spared) return true;
    return false;
}

void CRunRecord::SetSpillFolder(const std::wstring& folder) {
    _BaseModule::CAutoLocker guard(&lock_);
    removed_.SetFolder(folder);
}

bool CRunRecord::IsSpilling() const {
    _BaseModule::CAutoLocker guard(&lock_);
    return removed_.Spilling();
}

// Answers by digest alone, so removed and deferred paths count but kept ones do not.
bool CRunRecord::IsRecorded(const std::wstring& path) const {
    _BaseModule::CAutoLocker guard(&lock_);
    return seen_.Contains(PathDigest(Upper(path)));
}

// Recorded but absent from deferred_ means removed. Kept paths are not in the digest set, so they
// give false.
bool CRunRecord::IsRemoved(const std::wstring& path) const {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring key = Upper(path);
    if (!seen_.Contains(PathDigest(key))) return false;
    for (const Named& d : deferred_)
        if (Upper(d.path) == key) return false;
    return true;
}

// Takes the lock itself and scans the given member list linearly, upper-casing each entry.
bool CRunRecord::AnyBelow(const std::vector<Named>& list, const std::wstring& folder) const {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring up = Upper(folder);
    for (const Named& n : list)
        if (IsBelow(Upper(n.path), up)) return true;
    return false;
}

bool CRunRecord::HasKeptBelow(const std::wstring& folder) const { return AnyBelow(kept_, folder); }

bool CRunRecord::HasDeferredBelow(const std::wstring& folder) const { return AnyBelow(deferred_, folder); }

// Logs in a fixed order: files, folders, shortcuts, keys, values, tasks, services, deferred, kept,
// hooks; every line reads "would", whatever the run.
void CRunRecord::LogItems() const {
    _BaseModule::CAutoLocker guard(&lock_);
    removed_.ForEach(RecordSpill::kFiles, [](const std::wstring& path) { Log(L"would remove file %s", path.c_str()); });
    removed_.ForEach(RecordSpill::kFolders, [](const std::wstring& path) { Log(L"would remove folder %s", path.c_str()); });
    removed_.ForEach(RecordSpill::kShortcuts,
                     [](const std::wstring& path) { Log(L"would remove shortcut %s", path.c_str()); });
    for (const Named& n : keys_) Log(L"would remove key %s (%s)", n.path.c_str(), Utf8ToWide(RegistryViewName(n.view)).c_str());
    for (const Named& n : values_)
        Log(L"would remove value %s %s (%s)", n.path.c_str(), n.detail.c_str(), Utf8ToWide(RegistryViewName(n.view)).c_str());
    for (const std::wstring& t : tasks_) Log(L"would remove task %s", t.c_str());
    for (const std::wstring& v : services_) Log(L"would remove service %s", v.c_str());
    for (const Named& n : deferred_) Log(L"would leave for the next boot %s, error=%d", n.path.c_str(), static_cast<int>(n.error));
    for (const Named& n : kept_) {
        // A kept registry value shows its key text and then its name; files and kept keys show the
        // path alone.
        std::wstring what = n.registry && !n.detail.empty() ? n.path + L" " + n.detail : n.path;
        Log(L"would keep %s: %s", what.c_str(), Utf8ToWide(KeepReasonName(static_cast<KeepReason>(n.kind))).c_str());
    }
    for (const Named& n : hooks_) Log(L"would call %s %s", n.path.c_str(), n.detail.c_str());
}

// The counter is read at construction; the destructor records the elapsed time.
CStepTimer::CStepTimer(const char* step) : step_(step) { ::QueryPerformanceCounter(&start_); }

CStepTimer::~CStepTimer() {
    LARGE_INTEGER end{}, frequency{};
    ::QueryPerformanceCounter(&end);
    ::QueryPerformanceFrequency(&frequency);
    // A zero frequency gives 0 seconds instead of dividing by zero. For example, 3,000,000 ticks
    // at 10,000,000 per second record 0.3 s.
    double seconds = frequency.QuadPart ? static_cast<double>(end.QuadPart - start_.QuadPart) / frequency.QuadPart : 0;
    CRunRecord::Get().StepTook(step_, seconds);
}

void RecordItem(const removal::ItemReport& item, RemovedKind fileKind, bool dryRun, const FilesInUse& inUse,
                bool userPlace) {
    CRunRecord& record = CRunRecord::Get();
    const std::wstring& path = item.path;
    // A path already removed or deferred keeps its first fate.
    if (record.IsRecorded(path)) return;
    const bool gone = item.outcome == removal::Outcome::Removed;
    // In a dry run, a folder with something kept below it is kept InUse rather than removed.
    if (userPlace) {
        // Nothing of a user's place is handed to the next boot.
        if (gone && !(dryRun && item.folder && record.HasKeptBelow(path)))
            record.Removed(item.folder ? RemovedKind::Folder : fileKind, path);
        else
            record.Kept(path, KeepReason::InUse);
        return;
    }
    // A folder is deferred with ERROR_DIR_NOT_EMPTY when deferred content lies below it or the
    // walker gave no error; otherwise it takes the walker's error. In a real run, a folder
    // reported removed is recorded removed even with deferred content below.
    if (item.folder) {
        // Content left for the boot keeps its folder until then (where it was moved aside
        // instead, a real delete of the folder succeeds and says so).
        if (gone && !(dryRun && record.HasDeferredBelow(path)))
            record.Removed(RemovedKind::Folder, path);
        else
            record.Deferred(path, record.HasDeferredBelow(path) || !item.error ? ERROR_DIR_NOT_EMPTY : item.error);
        return;
    }
    // A file that was not removed and reports no error is deferred as ERROR_ACCESS_DENIED.
    DWORD error = gone ? 0 : item.error ? item.error : ERROR_ACCESS_DENIED;
    // A pinned path is forced to ERROR_ACCESS_DENIED first. Not-found errors and freed paths then
    // clear to 0, so a path both pinned and freed ends up removed.
    if (dryRun) {
        const std::wstring up = Upper(path);
        if (inUse.pinned.count(up)) error = ERROR_ACCESS_DENIED;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || inUse.freed.count(up)) error = 0;
    }
    if (error)
        record.Deferred(path, error);
    else
        record.Removed(fileKind, path);
}

// For example, HKLM with Software\X gives HKLM\Software\X; any other root, such as
// HKEY_CURRENT_CONFIG, gives "?" before the key.
std::wstring RegistryKeyText(HKEY root, const std::wstring& key) {
    const wchar_t* name = root == HKEY_LOCAL_MACHINE   ? L"HKLM"
                          : root == HKEY_CURRENT_USER  ? L"HKCU"
                          : root == HKEY_CLASSES_ROOT  ? L"HKCR"
                          : root == HKEY_USERS         ? L"HKU"
                                                       : L"?";
    return std::wstring(name) + L"\\" + key;
}

// The 32-bit flag is tested first, so a view with both bits reads "32-bit"; neither bit gives
// "shared".
const char* RegistryViewName(REGSAM view) {
    if (view & KEY_WOW64_32KEY) return "32-bit";
    if (view & KEY_WOW64_64KEY) return "64-bit";
    return "shared";
}

// The names are what the log and the result file show.
const char* KeepReasonName(KeepReason reason) {
    switch (reason) {
    case KeepReason::NotListed: return "not listed";
    case KeepReason::NotSigned: return "not signed by the publisher";
    case KeepReason::UserData: return "user data kept";
    case KeepReason::OutsideInstallDir: return "outside the install directory";
    case KeepReason::InUse: return "in use";
    case KeepReason::ThroughLink: return "reached through a link";
    case KeepReason::OutsideProduct: return "outside the product";
    case KeepReason::NotHeld: return "could not be held";
    case KeepReason::NoUserRights: return "the user's rights unavailable";
    }
    // Reached only for a value outside the enumerators, such as a stray int cast back from
    // Named::kind.
    return "not listed";
}
