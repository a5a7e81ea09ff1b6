#include "engine/run_files.h"
#include <cstring>
#include <memory>
#include "base/log.h"
#include "base/paths.h"
#include "cJSON.h"
#include "engine/run_record.h"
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

std::string Utf8(const std::wstring& text) { return WideToUtf8(text); }

std::string IsoTime(const FILETIME& ft) {
    SYSTEMTIME t{};
    ::FileTimeToSystemTime(&ft, &t);
    char text[32];
    _snprintf(text, 31, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    text[31] = 0;
    return text;
}

}  // namespace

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
            cJSON_AddStringToObject(item, "reason", KeepReasonName(static_cast<KeepReason>(k.kind)));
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
