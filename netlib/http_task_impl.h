// The library's own task: one HTTP request over WinHTTP on a thread of the task's own.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "netlib/http_task.h"

namespace dovived {

class CHttpTask final : public IHttpTask {
public:
    static constexpr int kDefaultTimeoutMs = 30000;
    static constexpr size_t kMaxAnswerBytes = 16u << 20;

    CHttpTask();
    CHttpTask(const CHttpTask&) = delete;
    CHttpTask& operator=(const CHttpTask&) = delete;

    void DOVIVED_CALL SetCallback(IHttpTaskCallback* callback) override;
    int DOVIVED_CALL Start(int method, const wchar_t* url) override;
    void DOVIVED_CALL Cancel() override;
    void DOVIVED_CALL Release() override;
    int DOVIVED_CALL GetState() override;
    void DOVIVED_CALL SetTimeout(int milliseconds) override;
    void DOVIVED_CALL AddFormField(const char* name, const char* value) override;
    void DOVIVED_CALL AddFormFieldW(const wchar_t* name, const wchar_t* value) override;
    void DOVIVED_CALL AddHeader(const wchar_t* line) override;
    int DOVIVED_CALL GetHttpStatus() override;
    void DOVIVED_CALL SetUserData(void* data) override;
    void* DOVIVED_CALL GetUserData() override;
    void DOVIVED_CALL SetOption(const char* name, int value) override;

private:
    ~CHttpTask();
    static DWORD WINAPI ThreadEntry(void* self) noexcept;
    void Run() noexcept;
    // Performs the request; true with the body for a 2xx answer.
    bool Perform(std::string& body, DWORD& status, DWORD& error);
    void Complete(int state, DWORD status, DWORD error, const std::string* body);
    void AddRef();
    void DropRef();

    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE idle_;  // signalled when no callback runs
    LONG refs_ = 1;            // the user's reference, plus one while the thread runs
    IHttpTaskCallback* callback_ = nullptr;  // not owned
    void* userData_ = nullptr;               // not owned
    bool started_ = false;
    bool released_ = false;
    bool cancelled_ = false;
    DWORD callbackThread_ = 0;  // the thread inside OnTaskEvent, 0 when none
    int state_ = kHttpTaskIdle;
    DWORD httpStatus_ = 0;
    int timeoutMs_ = kDefaultTimeoutMs;
    int gzip_ = 0;
    int ungzip_ = 0;
    int method_ = kHttpGet;
    std::wstring url_;
    std::string form_;  // url-encoded fields joined with "&"
    std::vector<std::wstring> headers_;
};

// "application/x-www-form-urlencoded" encoding of UTF-8 text.
std::string FormEncode(const std::string& text);

}  // namespace dovived
