#include "engine/run_record.h"
#include <algorithm>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <cstring>
#include <cwchar>
#include <memory>
#include "base/log.h"
#include "base/paths.h"
#include "cJSON.h"
#include "config/root_dir_list.h"
#include "platform/handles.h"
#include "platform/user_file.h"
#include "report/codec.h"

namespace {

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Far above any real result file (the sample product's is some 300 KB): read back whole.
constexpr DWORD kMaxResultFileBytes = 64u << 20;

// One call per path: the C library's towupper under the "chs" locale, a character at a time,
// was a tenth of the delete step's time over thousands of files.
std::wstring Upper(const std::wstring& s) { return UpperCaseName(s.c_str()); }

// FNV-1a over the path's characters: two of a run's paths meet the same digest with odds of
// about one in 10^11.
unsigned long long PathDigest(const std::wstring& upper) {
    unsigned long long h = 14695981039346656037ULL;
    for (wchar_t c : upper) {
        h ^= static_cast<unsigned long long>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::string IsoTime(const FILETIME& ft) {
    SYSTEMTIME t{};
    ::FileTimeToSystemTime(&ft, &t);
    char text[32];
    _snprintf(text, 31, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    text[31] = 0;
    return text;
}

const char* ReasonName(int reason) {
    switch (static_cast<KeepReason>(reason)) {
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
    return "not listed";
}

bool IsBelow(const std::wstring& upperPath, const std::wstring& upperFolder) {
    return upperPath.size() > upperFolder.size() + 1 &&
           upperPath.compare(0, upperFolder.size(), upperFolder) == 0 && upperPath[upperFolder.size()] == L'\\';
}

std::wstring ImageOf(DWORD pid) {
    platform::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::wstring();
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    return ::QueryFullProcessImageNameW(process.get(), 0, path, &size) ? path : std::wstring();
}

std::vector<std::wstring> ModulesOf(DWORD pid) {
    std::vector<std::wstring> modules;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid);
    if (snap == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32W me{};
    me.dwSize = sizeof(me);
    for (BOOL ok = ::Module32FirstW(snap, &me); ok; ok = ::Module32NextW(snap, &me)) modules.emplace_back(me.szExePath);
    ::CloseHandle(snap);
    return modules;
}

}  // namespace

CRunRecord& CRunRecord::Get() {
    static CRunRecord record;
    return record;
}

void CRunRecord::Start() {
    _BaseModule::CAutoLocker guard(&lock_);
    ::GetSystemTimeAsFileTime(&started_);
    installDir_.clear();
    runId_.clear();
    installDirProtected_ = -1;
    for (auto* list : {&files_, &folders_, &shortcuts_, &keys_, &values_, &deferred_, &kept_, &hooks_}) list->clear();
    tasks_.clear();
    services_.clear();
    steps_.clear();
    seen_.clear();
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

void CRunRecord::Removed(RemovedKind kind, const std::wstring& path) {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring key = Upper(path);
    if (!seen_.insert(PathDigest(key)).second) return;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (Upper(it->path) == key) {
            kept_.erase(it);
            break;
        }
    }
    std::vector<Named>& list = kind == RemovedKind::File ? files_ : kind == RemovedKind::Folder ? folders_ : shortcuts_;
    list.push_back(Named{path, L"", L"", 0, 0, 0});
}

void CRunRecord::Deferred(const std::wstring& path, DWORD error) {
    _BaseModule::CAutoLocker guard(&lock_);
    if (!seen_.insert(PathDigest(Upper(path))).second) return;
    deferred_.push_back(Named{path, L"", L"", error, 0, 0});
}

void CRunRecord::Kept(const std::wstring& path, KeepReason reason) {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring key = Upper(path);
    if (seen_.count(PathDigest(key))) {
        if (reason != KeepReason::InUse) return;
        auto deferred = std::find_if(deferred_.begin(), deferred_.end(), [&](const Named& d) { return Upper(d.path) == key; });
        if (deferred == deferred_.end()) return;
        deferred_.erase(deferred);
        seen_.erase(PathDigest(key));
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
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring text = RegistryKeyText(root, key);
    for (const Named& k : kept_)
        if (k.registry && k.view == view && Upper(k.path) == Upper(text) && Upper(k.detail) == Upper(name)) return;
    Named entry{text, name, L"", 0, view, static_cast<int>(reason)};
    entry.registry = true;
    kept_.push_back(entry);
}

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

void CRunRecord::StepTook(const char* step, double seconds) {
    _BaseModule::CAutoLocker guard(&lock_);
    steps_.emplace_back(step, seconds);
}

void CRunRecord::SetSparedProgram(const std::wstring& path) {
    _BaseModule::CAutoLocker guard(&lock_);
    spared_ = path;
}

void CRunRecord::RemovalEnded() {
    _BaseModule::CAutoLocker guard(&lock_);
    removalEnded_ = true;
    sparedStays_ = !spared_.empty() && ::GetFileAttributesW(spared_.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CRunRecord::HasRemovalEnded() const {
    _BaseModule::CAutoLocker guard(&lock_);
    return removalEnded_;
}

bool CRunRecord::RestartNeeded() const {
    _BaseModule::CAutoLocker guard(&lock_);
    const std::wstring spared = Upper(spared_);
    for (const Named& d : deferred_)
        if (spared.empty() || sparedStays_ || Upper(d.path) != spared) return true;
    return false;
}

bool CRunRecord::IsRecorded(const std::wstring& path) const {
    _BaseModule::CAutoLocker guard(&lock_);
    return seen_.count(PathDigest(Upper(path))) != 0;
}

bool CRunRecord::IsRemoved(const std::wstring& path) const {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring key = Upper(path);
    if (!seen_.count(PathDigest(key))) return false;
    for (const Named& d : deferred_)
        if (Upper(d.path) == key) return false;
    return true;
}

bool CRunRecord::AnyBelow(const std::vector<Named>& list, const std::wstring& folder) const {
    _BaseModule::CAutoLocker guard(&lock_);
    std::wstring up = Upper(folder);
    for (const Named& n : list)
        if (IsBelow(Upper(n.path), up)) return true;
    return false;
}

bool CRunRecord::HasKeptBelow(const std::wstring& folder) const { return AnyBelow(kept_, folder); }

bool CRunRecord::HasDeferredBelow(const std::wstring& folder) const { return AnyBelow(deferred_, folder); }

void CRunRecord::LogItems() const {
    _BaseModule::CAutoLocker guard(&lock_);
    for (const Named& n : files_) Log(L"would remove file %s", n.path.c_str());
    for (const Named& n : folders_) Log(L"would remove folder %s", n.path.c_str());
    for (const Named& n : shortcuts_) Log(L"would remove shortcut %s", n.path.c_str());
    for (const Named& n : keys_) Log(L"would remove key %s (%s)", n.path.c_str(), Utf8ToWide(RegistryViewName(n.view)).c_str());
    for (const Named& n : values_)
        Log(L"would remove value %s %s (%s)", n.path.c_str(), n.detail.c_str(), Utf8ToWide(RegistryViewName(n.view)).c_str());
    for (const std::wstring& t : tasks_) Log(L"would remove task %s", t.c_str());
    for (const std::wstring& v : services_) Log(L"would remove service %s", v.c_str());
    for (const Named& n : deferred_) Log(L"would leave for the next boot %s, error=%d", n.path.c_str(), static_cast<int>(n.error));
    for (const Named& n : kept_) {
        std::wstring what = n.registry && !n.detail.empty() ? n.path + L" " + n.detail : n.path;
        Log(L"would keep %s: %s", what.c_str(), Utf8ToWide(ReasonName(n.kind)).c_str());
    }
    for (const Named& n : hooks_) Log(L"would call %s %s", n.path.c_str(), n.detail.c_str());
}

std::string CRunRecord::ToJson(const char* kind, bool dryRun, bool withItems, const char* outcome, int exitCode,
                               const std::wstring& planPath) const {
    _BaseModule::CAutoLocker guard(&lock_);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    JsonPtr root(cJSON_CreateObject());
    cJSON* doc = root.get();
    cJSON_AddNumberToObject(doc, "schema_version", kSchemaVersion);
    cJSON_AddStringToObject(doc, "kind", kind);
    cJSON_AddStringToObject(doc, "run_id", Utf8(runId_).c_str());
    cJSON_AddBoolToObject(doc, "dry_run", dryRun);
    cJSON_AddStringToObject(doc, "outcome", outcome);
    if (exitCode == kNoExitCodeYet)
        cJSON_AddNullToObject(doc, "exit_code");
    else
        cJSON_AddNumberToObject(doc, "exit_code", exitCode);
    cJSON_AddStringToObject(doc, "started", IsoTime(started_).c_str());
    cJSON_AddStringToObject(doc, "ended", IsoTime(now).c_str());
    cJSON_AddStringToObject(doc, "install_dir", Utf8(installDir_).c_str());
    if (installDirProtected_ >= 0) cJSON_AddBoolToObject(doc, "install_dir_protected", installDirProtected_ == 1);
    if (!planPath.empty()) cJSON_AddStringToObject(doc, "plan", Utf8(planPath).c_str());

    auto paths = [&](cJSON* parent, const char* name, const std::vector<Named>& list) {
        cJSON* array = cJSON_AddArrayToObject(parent, name);
        if (!withItems) return;
        for (const Named& n : list) cJSON_AddItemToArray(array, cJSON_CreateString(Utf8(n.path).c_str()));
    };
    auto registry = [&](cJSON* parent, const char* name, const std::vector<Named>& list, bool values) {
        cJSON* array = cJSON_AddArrayToObject(parent, name);
        if (!withItems) return;
        for (const Named& n : list) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "key", Utf8(n.path).c_str());
            if (values) cJSON_AddStringToObject(item, "name", Utf8(n.detail).c_str());
            cJSON_AddStringToObject(item, "view", RegistryViewName(n.view));
            cJSON_AddItemToArray(array, item);
        }
    };
    auto single = [&](cJSON* parent, const char* name, const std::vector<std::wstring>& list) {
        if (withItems && !list.empty())
            cJSON_AddStringToObject(parent, name, Utf8(list.front()).c_str());
        else
            cJSON_AddNullToObject(parent, name);
    };

    cJSON* removed = cJSON_AddObjectToObject(doc, "removed");
    paths(removed, "files", files_);
    paths(removed, "folders", folders_);
    registry(removed, "keys", keys_, false);
    registry(removed, "values", values_, true);
    paths(removed, "shortcuts", shortcuts_);
    single(removed, "task", tasks_);
    single(removed, "service", services_);

    cJSON* deferred = cJSON_AddArrayToObject(doc, "deferred");
    cJSON* kept = cJSON_AddArrayToObject(doc, "kept");
    cJSON* hooks = cJSON_AddArrayToObject(doc, "hooks");
    if (withItems) {
        for (const Named& d : deferred_) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "path", Utf8(d.path).c_str());
            cJSON_AddNumberToObject(item, "error", d.error);
            cJSON_AddItemToArray(deferred, item);
        }
        for (const Named& k : kept_) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "path", Utf8(k.path).c_str());
            cJSON_AddStringToObject(item, "reason", ReasonName(k.kind));
            // A kept key or value is named as the removed ones are, with its view.
            if (k.registry && !k.detail.empty()) cJSON_AddStringToObject(item, "name", Utf8(k.detail).c_str());
            if (k.registry) cJSON_AddStringToObject(item, "view", RegistryViewName(k.view));
            cJSON_AddItemToArray(kept, item);
        }
        for (const Named& h : hooks_) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "path", Utf8(h.path).c_str());
            cJSON_AddStringToObject(item, "call", Utf8(h.detail).c_str());
            cJSON_AddStringToObject(item, "result", Utf8(h.result).c_str());
            cJSON_AddItemToArray(hooks, item);
        }
    }
    cJSON* steps = cJSON_AddArrayToObject(doc, "steps");
    for (const auto& s : steps_) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "step", s.first.c_str());
        cJSON_AddNumberToObject(item, "seconds", static_cast<double>(static_cast<long long>(s.second * 1000 + 0.5)) / 1000);
        cJSON_AddItemToArray(steps, item);
    }

    char* printed = cJSON_Print(doc);
    if (!printed) return std::string();
    std::string text = printed;
    cJSON_free(printed);
    return text + "\n";
}

CStepTimer::CStepTimer(const char* step) : step_(step) { ::QueryPerformanceCounter(&start_); }

CStepTimer::~CStepTimer() {
    LARGE_INTEGER end{}, frequency{};
    ::QueryPerformanceCounter(&end);
    ::QueryPerformanceFrequency(&frequency);
    double seconds = frequency.QuadPart ? static_cast<double>(end.QuadPart - start_.QuadPart) / frequency.QuadPart : 0;
    CRunRecord::Get().StepTook(step_, seconds);
}

DWORD ProbeDelete(const std::wstring& path) {
    // Read attributes and delete, shared with everyone: it fails only where a delete would.
    HANDLE h = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(h);
    return 0;
}

FilesInUse FindFilesInUse(const std::wstring& installDir) {
    FilesInUse inUse;
    if (installDir.empty()) return inUse;
    const std::wstring dir = Upper(installDir);
    const std::wstring hookDll = Upper(JoinPath(installDir, L"Utils\\VelaHp.dll"));
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return inUse;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    // The stop spares this process and its parent (a bootstrap waiting for it).
    DWORD parent = 0;
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
        if (pe.th32ProcessID == ::GetCurrentProcessId()) parent = pe.th32ParentProcessID;
    pe.dwSize = sizeof(pe);
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
        const bool spared = pe.th32ProcessID == ::GetCurrentProcessId() || pe.th32ProcessID == parent;
        const std::wstring image = Upper(ImageOf(pe.th32ProcessID));
        std::vector<std::wstring> files = ModulesOf(pe.th32ProcessID);
        files.push_back(image);
        bool hooked = false;
        for (std::wstring& f : files) {
            f = Upper(f);
            hooked = hooked || f == hookDll;
        }
        const bool stopped = !spared && (IsBelow(image, dir) || hooked);
        for (const std::wstring& f : files)
            if (IsBelow(f, dir)) (stopped ? inUse.freed : inUse.pinned).insert(f);
    }
    ::CloseHandle(snap);
    return inUse;
}

void RecordItem(const removal::ItemReport& item, RemovedKind fileKind, bool dryRun, const FilesInUse& inUse,
                bool userPlace) {
    CRunRecord& record = CRunRecord::Get();
    const std::wstring& path = item.path;
    if (record.IsRecorded(path)) return;
    const bool gone = item.outcome == removal::Outcome::Removed;
    if (userPlace) {
        // Nothing of a user's place is handed to the next boot.
        if (gone && !(dryRun && item.folder && record.HasKeptBelow(path)))
            record.Removed(item.folder ? RemovedKind::Folder : fileKind, path);
        else
            record.Kept(path, KeepReason::InUse);
        return;
    }
    if (item.folder) {
        // Content left for the boot keeps its folder until then (where it was moved aside
        // instead, a real delete of the folder succeeds and says so).
        if (gone && !(dryRun && record.HasDeferredBelow(path)))
            record.Removed(RemovedKind::Folder, path);
        else
            record.Deferred(path, record.HasDeferredBelow(path) || !item.error ? ERROR_DIR_NOT_EMPTY : item.error);
        return;
    }
    DWORD error = gone ? 0 : item.error ? item.error : ERROR_ACCESS_DENIED;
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

bool WriteFileAtomically(const std::wstring& path, const std::string& bytes) {
    return platform::ReplaceUserFile(path, bytes);
}

namespace {

// The name a run file is written under: its own, or, when a folder or a link has taken that, the
// one beside it, said in the log (a script that finds no file there reads the log's line).
std::wstring RunFileName(const std::wstring& temp, const wchar_t* name, bool logTaken) {
    const std::wstring path = JoinPath(temp, name);
    std::wstring taken;
    const std::wstring used = UsableRunFileName(path, &taken);
    if (logTaken && !taken.empty()) Log(L"%s", RunFileNameTakenText(path, taken, used).c_str());
    return used;
}

}  // namespace

void WriteRunFiles(bool dryRun, const char* outcome, int exitCode) {
    std::wstring temp = UserTempFolder();
    if (temp.empty()) return;
    CRunRecord& record = CRunRecord::Get();
    std::wstring plan;
    if (dryRun) {
        record.LogItems();
        plan = RunFileName(temp, kPlanFileName, true);
        if (!WriteFileAtomically(plan, record.ToJson("plan", true, true, outcome, exitCode, L"")))
            Log(L"write %s failed, error=%d", plan.c_str(), static_cast<int>(::GetLastError()));
    }
    std::wstring result = RunFileName(temp, kResultFileName, true);
    if (!WriteFileAtomically(result, record.ToJson("result", dryRun, !dryRun, outcome, exitCode, plan)))
        Log(L"write %s failed, error=%d", result.c_str(), static_cast<int>(::GetLastError()));
}

bool ResultFileCarries(const std::wstring& runId) {
    std::wstring temp = UserTempFolder();
    if (temp.empty() || runId.empty()) return false;
    const std::wstring path = RunFileName(temp, kResultFileName, false);
    platform::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nFileSizeHigh ||
        info.nFileSizeLow > kMaxResultFileBytes)
        return false;
    std::string text(info.nFileSizeLow, '\0');
    DWORD read = 0;
    if (!text.empty() && (!::ReadFile(file.get(), &text[0], info.nFileSizeLow, &read, nullptr) || read != info.nFileSizeLow))
        return false;
    JsonPtr doc(cJSON_Parse(text.c_str()));
    const cJSON* id = doc ? cJSON_GetObjectItemCaseSensitive(doc.get(), "run_id") : nullptr;
    const cJSON* outcome = doc ? cJSON_GetObjectItemCaseSensitive(doc.get(), "outcome") : nullptr;
    return cJSON_IsString(id) && cJSON_IsString(outcome) && id->valuestring == Utf8(runId) &&
           std::strcmp(outcome->valuestring, "started") != 0;
}

std::wstring RegistryKeyText(HKEY root, const std::wstring& key) {
    const wchar_t* name = root == HKEY_LOCAL_MACHINE   ? L"HKLM"
                          : root == HKEY_CURRENT_USER  ? L"HKCU"
                          : root == HKEY_CLASSES_ROOT  ? L"HKCR"
                          : root == HKEY_USERS         ? L"HKU"
                                                       : L"?";
    return std::wstring(name) + L"\\" + key;
}

const char* RegistryViewName(REGSAM view) {
    if (view & KEY_WOW64_32KEY) return "32-bit";
    if (view & KEY_WOW64_64KEY) return "64-bit";
    return "shared";
}
