/*
 * Fetches two remote settings for the removal screens and posts a registration of the removal, all
 * through the shared HTTP task library. CUninstallConfig and UninstallFeedbackConfig each hold at
 * most one task under their lock. Request makes a new task the held one before starting it, and
 * OnTaskEvent ignores events from any task no longer held, parses a final answer and drops the
 * task, with every release done outside the lock. HttpPostSync wraps one POST in a self-owning
 * adapter and waits for it. RegisterUninstallTo builds a JSON record, encrypts it with the codec
 * and checks the decrypted answer.
 */
#include "report/remote_config.h"
#include <shlwapi.h>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include "base/log.h"
#include "base/paths.h"
#include "base/product_keys.h"
#include "build_settings.h"
#include "cJSON.h"
#include "platform/registry.h"
#include "report/codec.h"
#include "report/statistic.h"
#include "sysinfo/machine_id.h"

namespace {

using _BaseModule::CAutoLocker;

// Thirty seconds for the registration POST.
constexpr DWORD kRegisterTimeoutMs = 30000;

// Deletes a cJSON tree at the end of a scope.
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// errno must be the number 0; anything else (missing, a string, another number) rejects.
bool ErrnoIsZero(const cJSON* root) {
    const cJSON* err = cJSON_GetObjectItem(root, "errno");
    // Example: {"errno":0} passes; {"errno":"0"} or a missing member fails.
    return cJSON_IsNumber(err) && err->valuedouble == 0;
}

std::wstring ReadRegString(HKEY root, const wchar_t* subKey, const wchar_t* name) {
    wchar_t buf[MAX_PATH + 1] = {};
    // `size` leaves the last array element out of the read, so it stays zero and the string is
    // terminated even when the stored value lacks a terminator.
    DWORD type = 0, size = MAX_PATH * sizeof(wchar_t);
    if (platform::RegGetValueView(root, subKey, name, platform::kProductView, &type, buf, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::wstring();
    return buf;
}

std::wstring FileVersionText(const std::wstring& path) {
    wchar_t version[64] = {};
    CStatistic* stat = CStatistic::Instance();
    // A missing statistic instance or an unreadable version gives an empty string, so the
    // placeholder is replaced by nothing.
    if (!stat || !stat->GetFileVersion(path.c_str(), version, 64)) return std::wstring();
    return version;
}

void Replace(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    // The search resumes after the inserted text, so a replacement that contains the placeholder
    // is not replaced again: turning "{pid}" into "x{pid}" runs once.
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The configuration request URL: the product's and our own version and the pid in the template.
std::wstring ConfigUrl(const std::wstring& urlTemplate) {
    if (urlTemplate.empty()) return std::wstring();
    std::wstring url = urlTemplate;
    std::wstring installDir = ReadRegString(HKEY_LOCAL_MACHINE, product_keys::kAppPathsKey, L"path");
    // Without an install path the application version stays empty instead of reading a file at a
    // relative path.
    Replace(url, L"{appver}", installDir.empty() ? L"" : FileVersionText(installDir + L"\\duvudo.exe"));
    Replace(url, L"{modver}", FileVersionText(ProgramPath()));
    Replace(url, L"{pid}", ReadRegString(HKEY_CURRENT_USER, product_keys::kMakerUserKey, L"pid"));
    return url;
}

// Moves the held task out so it is released after the caller's lock is gone: releasing waits
// for a callback in flight, and that callback may be waiting for the same lock.
HttpTaskPtr TakeTask(_BaseModule::CCriticalSection& lock, HttpTaskPtr& held, IHttpTask* only = nullptr) {
    CAutoLocker guard(&lock);
    // With `only` set, a completion from an older task leaves a newer held task in place.
    if (only && held.get() != only) return nullptr;
    return std::exchange(held, nullptr);
}

// Makes `task` the held one and reads the URL template under the lock; the previous task is
// released after the lock is gone, for the reason above.
std::wstring HoldNewTask(_BaseModule::CCriticalSection& lock, HttpTaskPtr& held, const HttpTaskPtr& task,
                         const std::wstring& urlTemplate) {
    // `previous` lives outside the locked block, so the old task is released at return, after the
    // guard has ended.
    HttpTaskPtr previous;
    std::wstring copy;
    {
        CAutoLocker guard(&lock);
        previous = std::exchange(held, task);
        copy = urlTemplate;
    }
    return copy;
}

}  // namespace

bool ParseQuestionnaireAnswer(const char* text, std::wstring& url) {
    if (!text) return false;
    JsonPtr root(cJSON_Parse(text));
    // Expected shape: {"errno":0,"data":{"uninstall_questionnaire":{"status":"1","url":"..."}}}.
    if (!root || !ErrnoIsZero(root.get())) return false;
    const cJSON* data = cJSON_GetObjectItem(root.get(), "data");
    if (!cJSON_IsObject(data)) return false;
    const cJSON* questionnaire = cJSON_GetObjectItem(data, "uninstall_questionnaire");
    if (!cJSON_IsObject(questionnaire)) return false;
    const cJSON* status = cJSON_GetObjectItem(questionnaire, "status");
    // The status must be a numeric string; a missing or non-string status reads as "0", and a
    // status of 0 turns the questionnaire off.
    const char* statusText = cJSON_IsString(status) && status->valuestring ? status->valuestring : "0";
    if (std::strtol(statusText, nullptr, 10) == 0) return false;
    const cJSON* link = cJSON_GetObjectItem(questionnaire, "url");
    // An absent url still returns true, with `url` left empty.
    url = cJSON_IsString(link) && link->valuestring ? Utf8ToWide(link->valuestring) : std::wstring();
    return true;
}

bool ParseFeedbackAnswer(const char* text, std::vector<int32_t>& kinds) {
    if (!text) return false;
    JsonPtr root(cJSON_Parse(text));
    if (!root || !ErrnoIsZero(root.get())) return false;
    const cJSON* data = cJSON_GetObjectItem(root.get(), "data");
    // `data` must be a non-empty string of comma-separated integers.
    if (!cJSON_IsString(data) || !data->valuestring || !*data->valuestring) return false;
    std::vector<int32_t> parsed;
    for (const char* p = data->valuestring; *p;) {
        char* end = nullptr;
        errno = 0;
        // strtol skips leading spaces itself; "1, 3,4" gives 1, 3, 4, "1," gives just 1, and both
        // "1,,2" and "1 2" fail.
        long value = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
        parsed.push_back(static_cast<int32_t>(value));
        p = end;
        while (*p == ' ') ++p;
        if (*p == ',') ++p;
        else if (*p) return false;
    }
    // `kinds` changes only on success.
    kinds.swap(parsed);
    return true;
}

// ---- CUninstallConfig -------------------------------------------------------------------------

CUninstallConfig::CUninstallConfig() = default;

void CUninstallConfig::SetUrlTemplate(const std::wstring& urlTemplate) {
    CAutoLocker guard(&lock_);
    urlTemplate_ = urlTemplate;
}

void CUninstallConfig::Request() {
    HttpTaskPtr task = NewHttpTask();
    if (!task) return;
    // The task becomes the held one before the callback and the start, so its events already pass
    // the check in OnTaskEvent; any task held before is released and its later events are ignored.
    std::wstring urlTemplate = HoldNewTask(lock_, task_, task, urlTemplate_);
    task->SetCallback(this);
    // The placeholders are filled outside the lock, from the copy of the template.
    task->Start(kHttpGet, ConfigUrl(urlTemplate).c_str());
}

std::wstring CUninstallConfig::GetQuestionnaireUrl() const {
    CAutoLocker guard(&lock_);
    return questionnaireUrl_;
}

// The release runs after TakeTask's guard has ended.
void CUninstallConfig::Cancel() { TakeTask(lock_, task_).reset(); }

int DOVIVED_CALL CUninstallConfig::OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) {
    if (!event || event->state == kHttpTaskIdle || event->state == kHttpTaskRunning) return 0;
    {
        CAutoLocker guard(&lock_);
        // Events of a task that is no longer held are dropped.
        if (!task || task_.get() != task) return 0;
    }
    std::wstring url;
    // Parsing runs outside the lock; a failed request or a bad answer leaves the previous URL in
    // place.
    if (event->state == kHttpTaskCompleted && ParseQuestionnaireAnswer(event->answer, url)) {
        CAutoLocker guard(&lock_);
        questionnaireUrl_ = url;
    }
    // Passing `task` as `only` keeps any newer task started in the meantime.
    TakeTask(lock_, task_, task).reset();
    return 0;
}

// ---- UninstallFeedbackConfig ------------------------------------------------------------------

UninstallFeedbackConfig::UninstallFeedbackConfig() = default;

UninstallFeedbackConfig::~UninstallFeedbackConfig() { ReleaseRequest(); }

void UninstallFeedbackConfig::SetUrlTemplate(const std::wstring& urlTemplate) {
    CAutoLocker guard(&lock_);
    urlTemplate_ = urlTemplate;
}

void UninstallFeedbackConfig::InitFeedback(bool dryRun) {
    // A dry run starts no request, so no event exists for GetFeedback to wait on.
    if (dryRun) return;
    {
        CAutoLocker guard(&lock_);
        // These defaults are what GetFeedback returns when no valid answer arrives in time.
        kinds_ = {1, 2, 3, 4};
    }
    Request();
}

void UninstallFeedbackConfig::Request() {
    HttpTaskPtr task = NewHttpTask();
    if (!task) return;
    std::wstring urlTemplate = HoldNewTask(lock_, task_, task, urlTemplate_);
    task->SetCallback(this);
    std::wstring url = ConfigUrl(urlTemplate);
    {
        CAutoLocker guard(&lock_);
        // The event is manual-reset, so once set every later GetFeedback returns at once; it is
        // created before Start so a fast completion can signal it.
        if (!answerEvent_) answerEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    task->Start(kHttpGet, url.c_str());
}

int UninstallFeedbackConfig::GetFeedback(std::vector<int32_t>& kinds, DWORD waitMs) {
    HANDLE event = nullptr;
    {
        CAutoLocker guard(&lock_);
        event = answerEvent_;
    }
    // Without a request there is nothing to wait for.
    if (event) ::WaitForSingleObject(event, waitMs);
    Log(L"UninstallFeedbackConfig::GetFeedback");
    // The wait ran outside the lock so OnTaskEvent could take it; after a timeout this copies the
    // defaults, and the return is received_, which only a valid answer sets to 1.
    CAutoLocker guard(&lock_);
    kinds = kinds_;
    return received_;
}

void UninstallFeedbackConfig::ReleaseRequest() {
    // The task goes first: once it is released no completion can touch the event any more.
    TakeTask(lock_, task_).reset();
    CAutoLocker guard(&lock_);
    if (answerEvent_) {
        ::CloseHandle(answerEvent_);
        answerEvent_ = nullptr;
    }
}

int DOVIVED_CALL UninstallFeedbackConfig::OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) {
    if (!event || event->state == kHttpTaskIdle || event->state == kHttpTaskRunning) return 0;
    {
        CAutoLocker guard(&lock_);
        if (!task || task_.get() != task) return 0;
    }
    std::vector<int32_t> kinds;
    // Failed requests and bad answers still set the event below, so waiters wake early; only a
    // valid answer replaces the kinds.
    bool valid = event->state == kHttpTaskCompleted && ParseFeedbackAnswer(event->answer, kinds);
    {
        CAutoLocker guard(&lock_);
        if (valid) {
            kinds_.swap(kinds);
            received_ = 1;
        }
        if (answerEvent_) ::SetEvent(answerEvent_);
    }
    TakeTask(lock_, task_, task).reset();
    return 0;
}

// ---- HttpPostSync -----------------------------------------------------------------------------

CHttpTaskAdapterPost::CHttpTaskAdapterPost() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CHttpTaskAdapterPost::~CHttpTaskAdapterPost() {
    task_.reset();  // no completion can arrive once the task is released
    if (event_) ::CloseHandle(event_);
}

bool CHttpTaskAdapterPost::succeeded() const {
    CAutoLocker guard(&lock_);
    return success_;
}

std::string CHttpTaskAdapterPost::answer() const {
    CAutoLocker guard(&lock_);
    return answer_;
}

int DOVIVED_CALL CHttpTaskAdapterPost::OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) {
    if (!event || event->state == kHttpTaskIdle || event->state == kHttpTaskRunning) return 0;
    std::shared_ptr<CHttpTaskAdapterPost> keep;
    {
        CAutoLocker guard(&lock_);
        if (!task || task_.get() != task) return 0;
        // Only kHttpTaskCompleted counts as success, and a null answer becomes an empty string.
        success_ = event->state == kHttpTaskCompleted;
        answer_ = event->answer ? event->answer : "";
        ::SetEvent(event_);
        // pending_ is the adapter's reference to itself; taking it out here lets the adapter be
        // freed once its last other owner lets go.
        keep.swap(pending_);
    }
    // `keep` may be the last owner: this object can end here, so nothing touches it afterwards.
    return 0;
}

bool HttpPostSync(const std::wstring& url, const std::wstring& fieldName, const std::wstring& fieldValue,
                  std::string& answer, DWORD timeoutMs, HANDLE cancel) {
    // A zero timeout fails without starting a request.
    if (timeoutMs == 0) return false;
    std::shared_ptr<CHttpTaskAdapterPost> adapter;
    try {
        // Shared ownership lets the adapter outlive this function when the wait ends before the
        // task completes.
        adapter = std::make_shared<CHttpTaskAdapterPost>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!adapter->event()) return false;
    HttpTaskPtr task = NewHttpTask();
    if (!task) return false;
    {
        // The task and the self-reference are set before Start, because a completion may arrive on
        // another thread before Start returns.
        CAutoLocker guard(&adapter->lock_);
        adapter->task_ = task;
        adapter->pending_ = adapter;
    }
    task->SetCallback(adapter.get());
    task->AddFormFieldW(fieldName.c_str(), fieldValue.c_str());
    if (!task->Start(kHttpPost, url.c_str())) {
        CAutoLocker guard(&adapter->lock_);
        // Without the self-reference, the adapter and the task it holds go when `adapter` leaves
        // scope.
        adapter->pending_.reset();
        return false;
    }
    task.reset();  // the adapter holds it from here

    HANDLE handles[2] = {adapter->event(), cancel};
    // `cancel` is optional; index 0 is the answer and index 1 the cancel event, and on a cancel or
    // timeout the adapter stays alive through pending_ until its task completes.
    DWORD wait = ::WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, timeoutMs);
    if (wait != WAIT_OBJECT_0 || !adapter->succeeded()) return false;
    answer = adapter->answer();
    return true;
}

// ---- RegisterUninstall ------------------------------------------------------------------------

bool RegisterUninstall(const char* type, const std::wstring& pid, const std::wstring& appver) {
    return RegisterUninstallTo(std::wstring(L"http://") + kReportHost + L"/pc/duvudo/dogsun",
                               kRegisterTimeoutMs, type, pid, appver);
}

bool RegisterUninstallTo(const std::wstring& url, DWORD timeoutMs, const char* type,
                         const std::wstring& pid, const std::wstring& appver) {
    bool result = false;
    // Four pid values, compared without case, make `result` true; every early return gives it
    // back, while a completed exchange returns the answer check instead.
    for (const wchar_t* known : {L"home", L"lenovo", L"softmgr", L"tt"})
        if (::lstrcmpiW(pid.c_str(), known) == 0) result = true;

    wchar_t mid[260] = {};
    // Only a real run registers its removal, so the identifiers may be cached.
    GetMid(mid, 260, MidCache::Write);
    wchar_t mid2[260] = {};
    // A negative GetMid2 result leaves mid2 empty.
    if (GetMid2(mid2, 260, MidCache::Write) < 0) mid2[0] = 0;

    JsonPtr record(cJSON_CreateObject());
    if (!record) return result;
    const std::pair<const char*, std::string> members[] = {
        {"type", type ? type : ""},
        {"pid", WideToUtf8(pid)},
        {"mid", WideToUtf8(mid)},
        {"mid2", WideToUtf8(mid2)},
        {"appver", WideToUtf8(appver)},
        {"modver", WideToUtf8(FileVersionText(ProgramPath()))},
        {"appname", "duvudo"},
    };
    for (const auto& member : members)
        if (!cJSON_AddStringToObject(record.get(), member.first, member.second.c_str())) return result;
    char* printed = cJSON_PrintUnformatted(record.get());
    if (!printed) return result;
    // The unformatted JSON is encrypted with kRegisterKey and sent as the form field "data".
    std::wstring data = EncryptTextW(Utf8ToWide(printed), kRegisterKey);
    cJSON_free(printed);

    std::string answer;
    if (!HttpPostSync(url, L"data", data, answer, timeoutMs)) return result;
    // A failed decryption gives an empty string, which cannot match.
    std::wstring plain = DecryptTextW(Utf8ToWide(answer), kRegisterKey);
    // An empty MID2 would be "found" at the start, which already counts as no match.
    size_t at = plain.find(mid2);
    // Example: a decrypted answer "ok:XYZ" with mid2 "XYZ" finds it at 3 and returns true, while
    // the same mid2 at position 0 returns false.
    return at != std::wstring::npos && at > 0;
}
