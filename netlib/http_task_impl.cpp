/*
 * Runs one HTTP GET or POST per task over WinHTTP on a thread the task starts for itself, and
 * reports the outcome through the user's callback. The setters collect URL, form fields, headers
 * and time-out under lock_. Start spawns the thread, Perform copies that state under the lock and
 * makes the request without holding it, and Complete stores the result and calls back. The task is
 * reference counted: the user's reference, dropped by Release, and one held by the thread from
 * Start until Run ends, so whichever goes last deletes it. Release waits, within a bound, for a
 * callback running on another thread, using callbackThread_ and the idle_ condition variable.
 */
#include "netlib/http_task_impl.h"
#include <winhttp.h>
#include <cstring>

namespace dovived {

namespace {

// How long Release waits for a callback running on another thread.
constexpr DWORD kReleaseWaitMs = 10000;

// Converts in two passes: the first asks for the size including the terminator, the second writes
// the text. For example, L"ab" gives n = 3 and a 2-byte string. Null, empty or unconvertible text
// gives an empty string.
std::string ToUtf8(const wchar_t* text) {
    if (!text || !*text) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // n is 0 when conversion fails and 1 when only the terminator would be written.
    if (n <= 1) return std::string();
    std::string out(n - 1, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

// Closes a WinHTTP handle at the end of a scope.
class InternetHandle {
public:
    // The copy operations are deleted, so each handle is closed exactly once. In Perform the
    // request, connection and session are closed in reverse order of declaration as the scope
    // ends.
    explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
    ~InternetHandle() {
        if (h_) ::WinHttpCloseHandle(h_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

}  // namespace

// Letters, digits and - _ . ~ pass through, a space becomes '+', and every other byte becomes %XX
// in uppercase hex. For example, "a b&é" in UTF-8 gives "a+b%26%C3%A9". Bytes are read as unsigned
// char, so c >> 4 stays within 0..15 for bytes above 127.
std::string FormEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // This is only a lower bound: each escaped byte takes three characters.
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// refs_ starts at 1, which is the user's reference that Release gives back.
CHttpTask::CHttpTask() {
    ::InitializeCriticalSection(&lock_);
    ::InitializeConditionVariable(&idle_);
}

// The destructor is private, so only DropRef reaches it.
CHttpTask::~CHttpTask() { ::DeleteCriticalSection(&lock_); }

void CHttpTask::AddRef() { ::InterlockedIncrement(&refs_); }

// Both Release (the user) and Run (the thread) call this, so whichever drops the count to zero
// frees the task.
void CHttpTask::DropRef() {
    if (::InterlockedDecrement(&refs_) == 0) delete this;
}

// Complete reads callback_ under the same lock, so a change applies to any completion that has not
// yet picked its callback.
void DOVIVED_CALL CHttpTask::SetCallback(IHttpTaskCallback* callback) {
    ::EnterCriticalSection(&lock_);
    callback_ = callback;
    ::LeaveCriticalSection(&lock_);
}

// Only the first call with kHttpGet or kHttpPost on an unreleased task is accepted. A second
// Start, or one after Release, returns FALSE. A null url is stored as empty, and Perform then
// fails it with ERROR_INVALID_PARAMETER on the new thread.
int DOVIVED_CALL CHttpTask::Start(int method, const wchar_t* url) {
    ::EnterCriticalSection(&lock_);
    if (started_ || released_ || (method != kHttpGet && method != kHttpPost)) {
        ::LeaveCriticalSection(&lock_);
        return FALSE;
    }
    started_ = true;
    state_ = kHttpTaskRunning;
    method_ = method;
    url_ = url ? url : L"";
    ::LeaveCriticalSection(&lock_);

    // The thread's reference is taken before the thread exists, so a Release right after Start
    // returns cannot free the task under the running thread.
    AddRef();  // the thread's reference
    HANDLE thread = ::CreateThread(nullptr, 0, &CHttpTask::ThreadEntry, this, 0, nullptr);
    // On failure the flags roll back so a later Start may try again, and the thread's reference is
    // returned.
    if (!thread) {
        ::EnterCriticalSection(&lock_);
        started_ = false;
        state_ = kHttpTaskIdle;
        ::LeaveCriticalSection(&lock_);
        DropRef();
        return FALSE;
    }
    ::CloseHandle(thread);
    return TRUE;
}

// This only sets a flag. Perform checks it before each read of the answer body, and Complete then
// skips the callback. A request still connecting or waiting for the status line runs on until
// WinHTTP returns.
void DOVIVED_CALL CHttpTask::Cancel() {
    ::EnterCriticalSection(&lock_);
    cancelled_ = true;
    ::LeaveCriticalSection(&lock_);
}

void DOVIVED_CALL CHttpTask::Release() {
    ::EnterCriticalSection(&lock_);
    // Setting cancelled_ as well stops Perform at its next read and keeps Complete from calling
    // back.
    released_ = true;
    cancelled_ = true;
    // A callback already running on another thread finishes before the user's reference goes;
    // one running on this thread is the caller itself releasing from inside OnTaskEvent.
    // A callback that does not return within the bound keeps the task alive: a leak is safe, a
    // task freed under a running callback is not.
    DWORD self = ::GetCurrentThreadId();
    // Tick differences are taken in DWORD, so wraparound does no harm. Each wake recomputes the
    // remainder; for example, waking after 4000 ms leaves at most 6000 ms more to wait.
    DWORD start = ::GetTickCount();
    bool idle = true;
    // The condition is re-checked after every wake, since SleepConditionVariableCS can return
    // without the callback having finished.
    while (callbackThread_ != 0 && callbackThread_ != self) {
        DWORD waited = ::GetTickCount() - start;
        if (waited >= kReleaseWaitMs) {
            idle = false;
            break;
        }
        ::SleepConditionVariableCS(&idle_, &lock_, kReleaseWaitMs - waited);
    }
    ::LeaveCriticalSection(&lock_);
    // After a time-out the user's reference is kept, so the task is never deleted.
    if (idle) DropRef();
}

int DOVIVED_CALL CHttpTask::GetState() {
    ::EnterCriticalSection(&lock_);
    // The thread writes state_ in Complete, so the read takes the lock.
    int state = state_;
    ::LeaveCriticalSection(&lock_);
    return state;
}

void DOVIVED_CALL CHttpTask::SetTimeout(int milliseconds) {
    // Zero or negative values are ignored, keeping the current value (30000 ms by default).
    if (milliseconds <= 0) return;
    ::EnterCriticalSection(&lock_);
    timeoutMs_ = milliseconds;
    ::LeaveCriticalSection(&lock_);
}

// A null or empty name is ignored, and a null value counts as empty. Encoding happens before the
// lock is taken. For example, ("a","1") then ("b","x y") give form_ "a=1&b=x+y". Fields only reach
// the request if added before Perform copies form_.
void DOVIVED_CALL CHttpTask::AddFormField(const char* name, const char* value) {
    if (!name || !*name) return;
    std::string field = FormEncode(name) + "=" + FormEncode(value ? value : "");
    ::EnterCriticalSection(&lock_);
    if (!form_.empty()) form_ += '&';
    form_ += field;
    ::LeaveCriticalSection(&lock_);
}

void DOVIVED_CALL CHttpTask::AddFormFieldW(const wchar_t* name, const wchar_t* value) {
    if (!name || !*name) return;
    // Both strings are converted to UTF-8 and passed to AddFormField, so wide and narrow fields
    // end up in the same form_.
    AddFormField(ToUtf8(name).c_str(), ToUtf8(value).c_str());
}

void DOVIVED_CALL CHttpTask::AddHeader(const wchar_t* line) {
    if (!line || !*line) return;
    ::EnterCriticalSection(&lock_);
    headers_.emplace_back(line);
    ::LeaveCriticalSection(&lock_);
}

// This stays 0 until Complete stores a status, and it remains 0 when no status line arrived.
int DOVIVED_CALL CHttpTask::GetHttpStatus() {
    ::EnterCriticalSection(&lock_);
    int status = static_cast<int>(httpStatus_);
    ::LeaveCriticalSection(&lock_);
    return status;
}

// userData_ is not guarded by lock_, and the task itself never reads it.
void DOVIVED_CALL CHttpTask::SetUserData(void* data) { userData_ = data; }

void* DOVIVED_CALL CHttpTask::GetUserData() { return userData_; }

void DOVIVED_CALL CHttpTask::SetOption(const char* name, int value) {
    if (!name) return;
    ::EnterCriticalSection(&lock_);
    // Names are compared without regard to case. A "timeout" of 0 or less, and any unknown name,
    // change nothing.
    if (!_stricmp(name, "timeout") && value > 0) timeoutMs_ = value;
    // Compression of the body ("gzip") and of the answer ("ungzip") is negotiated by the
    // servers that want it; the uninstaller always turns both off, so they are only kept.
    else if (!_stricmp(name, "gzip")) gzip_ = value;
    else if (!_stricmp(name, "ungzip")) ungzip_ = value;
    ::LeaveCriticalSection(&lock_);
}

DWORD WINAPI CHttpTask::ThreadEntry(void* self) noexcept {
    // Run drops the thread's reference as its last step, so the task may already be freed when
    // this returns.
    static_cast<CHttpTask*>(self)->Run();
    return 0;
}

void CHttpTask::Run() noexcept {
    std::string body;
    DWORD status = 0, error = 0;
    bool ok = false;
    try {
        // Exceptions from Perform, such as allocation failures while the body grows, become a
        // failure with ERROR_OUTOFMEMORY, so Complete always runs once.
        ok = Perform(body, status, error);
    } catch (...) {
        ok = false;
        error = ERROR_OUTOFMEMORY;
    }
    Complete(ok ? kHttpTaskCompleted : kHttpTaskFailed, status, error, &body);
    // This must stay last: after it, `this` may have been deleted.
    DropRef();
}

// State and status are stored first, so GetState and GetHttpStatus answer even when no callback
// runs. callbackThread_ is set in the same critical section that picks the callback, so a
// concurrent Release already sees it as running.
void CHttpTask::Complete(int state, DWORD status, DWORD error, const std::string* body) {
    ::EnterCriticalSection(&lock_);
    state_ = state;
    httpStatus_ = status;
    IHttpTaskCallback* callback = (released_ || cancelled_) ? nullptr : callback_;
    if (callback) callbackThread_ = ::GetCurrentThreadId();
    ::LeaveCriticalSection(&lock_);
    // With no callback, callbackThread_ was never set, so there is nobody for Release to wake.
    if (!callback) return;

    HttpTaskEvent event{};
    event.size = sizeof(event);
    event.state = state;
    event.httpStatus = status;
    event.error = error;
    // The answer is passed only once a status line arrived, including non-2xx answers. For
    // example, a 404 with a body gives state 3, httpStatus 404 and the body. Failures before the
    // status line give a null answer.
    if (body && status) {
        // The pointer points into Run's local string and is valid only during OnTaskEvent.
        event.answer = body->c_str();
        event.answerBytes = static_cast<uint32_t>(body->size());
    }
    try {
        callback->OnTaskEvent(this, &event);
    } catch (...) {
        // A throwing callback must not take the library's thread down.
    }

    ::EnterCriticalSection(&lock_);
    // Clearing the field and waking all waiters lets a Release blocked in SleepConditionVariableCS
    // re-check and drop its reference.
    callbackThread_ = 0;
    ::WakeAllConditionVariable(&idle_);
    ::LeaveCriticalSection(&lock_);
}

bool CHttpTask::Perform(std::string& body, DWORD& status, DWORD& error) {
    ::EnterCriticalSection(&lock_);
    // Copies are taken under the lock, so setters called while the request runs do not affect it.
    std::wstring url = url_;
    std::string form = form_;
    std::vector<std::wstring> headers = headers_;
    int method = method_;
    int timeout = timeoutMs_;
    ::LeaveCriticalSection(&lock_);

    if (url.empty()) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    if (method == kHttpGet && !form.empty()) {
        url += url.find(L'?') == std::wstring::npos ? L'?' : L'&';
        // FormEncode emits only ASCII, so widening each char is enough.
        url.append(form.begin(), form.end());  // already plain ASCII
    }

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 255;
    // A length of -1 asks WinHttpCrackUrl to return pointers into url for the path and query. The
    // host, by contrast, is copied into the 256-character buffer.
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        error = ::GetLastError();
        return false;
    }
    std::wstring object;
    if (parts.lpszUrlPath) object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    // Direct connections only: no proxy is used.
    InternetHandle session(::WinHttpOpen(L"DovIVEd/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        error = ::GetLastError();
        return false;
    }
    ::WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);
    InternetHandle connection(::WinHttpConnect(session.get(), host, parts.nPort, 0));
    if (!connection) {
        error = ::GetLastError();
        return false;
    }
    // An https scheme selects TLS. The port is the one WinHttpCrackUrl reported for the URL.
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    InternetHandle request(::WinHttpOpenRequest(connection.get(), method == kHttpPost ? L"POST" : L"GET",
                                                object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) {
        error = ::GetLastError();
        return false;
    }
    // The wait for the answer's first line has a time-out of its own, not covered by the above.
    DWORD responseTimeout = static_cast<DWORD>(timeout);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout,
                       sizeof(responseTimeout));
    // WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE replaces a header of the same name if
    // one exists, and adds it otherwise.
    for (const std::wstring& h : headers)
        ::WinHttpAddRequestHeaders(request.get(), h.c_str(), static_cast<DWORD>(-1),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

    const wchar_t* contentType = L"Content-Type: application/x-www-form-urlencoded";
    void* payload = WINHTTP_NO_REQUEST_DATA;
    DWORD payloadBytes = 0;
    if (method == kHttpPost) {
        // &form[0] is not taken for an empty form; the POST then goes out with no body and length
        // 0.
        payload = form.empty() ? WINHTTP_NO_REQUEST_DATA : &form[0];
        payloadBytes = static_cast<DWORD>(form.size());
    }
    // A length of -1 tells WinHTTP that the extra header string is NUL-terminated.
    if (!::WinHttpSendRequest(request.get(), method == kHttpPost ? contentType : WINHTTP_NO_ADDITIONAL_HEADERS,
                              method == kHttpPost ? static_cast<DWORD>(-1) : 0, payload, payloadBytes,
                              payloadBytes, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
        error = ::GetLastError();
        return false;
    }
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        error = ::GetLastError();
        return false;
    }
    // Each round checks for cancellation, asks how much data is ready, refuses to grow past
    // kMaxAnswerBytes (16 << 20 = 16777216 bytes), and reads onto the end of body.
    for (;;) {
        ::EnterCriticalSection(&lock_);
        bool cancelled = cancelled_;
        ::LeaveCriticalSection(&lock_);
        if (cancelled) {
            error = ERROR_CANCELLED;
            return false;
        }
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
            error = ::GetLastError();
            return false;
        }
        // Zero bytes available means the answer is complete.
        if (available == 0) break;
        if (body.size() + available > kMaxAnswerBytes) {
            error = ERROR_BUFFER_OVERFLOW;
            return false;
        }
        size_t at = body.size();
        body.resize(at + available);
        DWORD got = 0;
        if (!::WinHttpReadData(request.get(), &body[at], available, &got)) {
            error = ::GetLastError();
            return false;
        }
        // This shrinks body back to the bytes actually read.
        body.resize(at + got);
        if (got == 0) break;
    }
    // Non-2xx statuses return false with error still 0 and the body kept, so Complete reports
    // state 3 together with the answer.
    return status >= 200 && status < 300;
}

}  // namespace dovived
