// Server conversations that steer the uninstall screens and record the uninstall, all through
// the network library's HTTP tasks.
#pragma once
#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "base/locks.h"
#include "base/singleton.h"
#include "report/network_library.h"

// Whether a questionnaire is offered after the removal, and where.
class CUninstallConfig : public IHttpTaskCallback, public CSingletonT<CUninstallConfig> {
public:
    CUninstallConfig();
    virtual ~CUninstallConfig() = default;
    CUninstallConfig(const CUninstallConfig&) = delete;
    CUninstallConfig& operator=(const CUninstallConfig&) = delete;

    void Request();
    std::wstring GetQuestionnaireUrl() const;
    void Cancel();

    int DOVIVED_CALL OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) override;

    // The configuration URL template ({appver}, {modver}, {pid}); empty in the product, so the
    // request goes out with an empty URL and fails at once.
    void SetUrlTemplate(const std::wstring& urlTemplate);

private:
    mutable _BaseModule::CCriticalSection lock_;
    HttpTaskPtr task_;
    std::wstring questionnaireUrl_;
    std::wstring urlTemplate_;
};

// The list of offer kinds the main window waits for before it builds itself.
class UninstallFeedbackConfig : public IHttpTaskCallback, public CSingletonT<UninstallFeedbackConfig> {
public:
    static constexpr DWORD kWaitMs = 2000;

    UninstallFeedbackConfig();
    virtual ~UninstallFeedbackConfig();
    UninstallFeedbackConfig(const UninstallFeedbackConfig&) = delete;
    UninstallFeedbackConfig& operator=(const UninstallFeedbackConfig&) = delete;

    // A dry run asks the maker's servers nothing.
    void InitFeedback(bool dryRun);
    void Request();
    // Waits at most waitMs for the answer, copies the offer kinds out and returns the received
    // flag.
    int GetFeedback(std::vector<int32_t>& kinds, DWORD waitMs = kWaitMs);
    void ReleaseRequest();

    int DOVIVED_CALL OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) override;

    void SetUrlTemplate(const std::wstring& urlTemplate);

private:
    mutable _BaseModule::CCriticalSection lock_;
    HttpTaskPtr task_;
    std::vector<int32_t> kinds_;
    int received_ = 0;
    HANDLE answerEvent_ = nullptr;  // owned; manual reset
    std::wstring urlTemplate_;
};

// The completion adapter of HttpPostSync. It keeps itself alive while its task is pending, so
// a completion that arrives after the caller gave up still finds it.
class CHttpTaskAdapterPost : public IHttpTaskCallback {
public:
    CHttpTaskAdapterPost();
    virtual ~CHttpTaskAdapterPost();
    CHttpTaskAdapterPost(const CHttpTaskAdapterPost&) = delete;
    CHttpTaskAdapterPost& operator=(const CHttpTaskAdapterPost&) = delete;

    int DOVIVED_CALL OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) override;

    HANDLE event() const { return event_; }
    bool succeeded() const;
    std::string answer() const;

private:
    friend bool HttpPostSync(const std::wstring&, const std::wstring&, const std::wstring&,
                             std::string&, DWORD, HANDLE);
    mutable _BaseModule::CCriticalSection lock_;
    HANDLE event_ = nullptr;  // owned; manual reset
    bool success_ = false;
    std::string answer_;
    std::shared_ptr<CHttpTaskAdapterPost> pending_;  // self, while the task may still call back
    HttpTaskPtr task_;  // last member: released first, before the event closes
};

// Posts one form field and waits at most timeoutMs (and for `cancel`, when given) for the
// answer. True, with the answer text, only when the task completed successfully in time.
bool HttpPostSync(const std::wstring& url, const std::wstring& fieldName, const std::wstring& fieldValue,
                  std::string& answer, DWORD timeoutMs, HANDLE cancel = nullptr);

// The uninstall registration: type "set" from the engine. The result is only logged.
bool RegisterUninstall(const char* type, const std::wstring& pid, const std::wstring& appver);
// The same against a given URL and bound.
bool RegisterUninstallTo(const std::wstring& url, DWORD timeoutMs, const char* type,
                         const std::wstring& pid, const std::wstring& appver);

// Answer readers; true when the answer is valid and was taken.
bool ParseQuestionnaireAnswer(const char* text, std::wstring& url);
bool ParseFeedbackAnswer(const char* text, std::vector<int32_t>& kinds);

// The key of the registration and its answer.
inline constexpr wchar_t kRegisterKey[] = L"7b1e4d60-a3f8-4e25-b917-08c6d2f5e3a1";
