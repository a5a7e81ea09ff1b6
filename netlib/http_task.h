// The HTTP task interface of the network library "DovIVEd.dll": the binary layout its users and
// the library share. Slots are listed in order; the uninstaller uses 0, 1, 3, 6, 7 and 12.
#pragma once
#include <cstddef>
#include <cstdint>

#define DOVIVED_CALL __stdcall

struct IHttpTask;

enum HttpTaskState : int32_t {
    kHttpTaskIdle = 0,
    kHttpTaskRunning = 1,
    kHttpTaskCompleted = 2,
    kHttpTaskFailed = 3,
};

enum HttpTaskMethod : int {
    kHttpGet = 0,
    kHttpPost = 2,
};

// What a task reports to its callback. Users read only `state` (offset 4) and `answer`
// (offset 16); the event and the answer text live only for the duration of the call.
struct HttpTaskEvent {
    uint32_t size;         // sizeof(HttpTaskEvent)
    int32_t state;         // HttpTaskState
    uint32_t httpStatus;   // 0 when no answer arrived
    uint32_t answerBytes;  // length of `answer` without its terminator
    const char* answer;    // NUL-terminated answer body, null when there is none
    uint32_t error;        // system error of a failure, else 0
};
static_assert(offsetof(HttpTaskEvent, state) == 4, "state must sit at offset 4");
static_assert(offsetof(HttpTaskEvent, answer) == 16, "answer must sit at offset 16");

struct IHttpTaskCallback {
    // Slot 0. May run on a library thread; the result is ignored.
    virtual int DOVIVED_CALL OnTaskEvent(IHttpTask* task, const HttpTaskEvent* event) = 0;
};

struct IHttpTask {
    virtual void DOVIVED_CALL SetCallback(IHttpTaskCallback* callback) = 0;  // 0
    // 1. method kHttpGet or kHttpPost. TRUE when the task was accepted: exactly one completion
    // (state 2 or 3) follows unless the task is released first. An empty URL is accepted and
    // fails at once on the library's thread.
    virtual int DOVIVED_CALL Start(int method, const wchar_t* url) = 0;
    virtual void DOVIVED_CALL Cancel() = 0;                                    // 2
    // 3. Drops the user's reference; once it returns the task never calls back again.
    virtual void DOVIVED_CALL Release() = 0;
    virtual int DOVIVED_CALL GetState() = 0;                                   // 4
    virtual void DOVIVED_CALL SetTimeout(int milliseconds) = 0;                // 5
    virtual void DOVIVED_CALL AddFormField(const char* name, const char* value) = 0;          // 6
    virtual void DOVIVED_CALL AddFormFieldW(const wchar_t* name, const wchar_t* value) = 0;   // 7
    virtual void DOVIVED_CALL AddHeader(const wchar_t* line) = 0;              // 8
    virtual int DOVIVED_CALL GetHttpStatus() = 0;                              // 9
    virtual void DOVIVED_CALL SetUserData(void* data) = 0;                     // 10
    virtual void* DOVIVED_CALL GetUserData() = 0;                              // 11
    // 12. "timeout" (milliseconds) is the only option that changes anything; "gzip" and
    // "ungzip" are accepted and stored.
    virtual void DOVIVED_CALL SetOption(const char* name, int value) = 0;
};

struct IHttpTaskFactory {
    virtual IHttpTask* DOVIVED_CALL CreateTask() = 0;  // 0; null on failure
};

// Exports of the library (C names, cdecl).
extern "C" {
using HttpInitProc = IHttpTaskFactory* (*)();
using HttpUninitProc = void (*)();
using ZlibUncompressProc = int (*)(unsigned char* dest, unsigned long* destLen,
                                   const unsigned char* source, unsigned long sourceLen);
using ZlibCompressProc = int (*)(unsigned char* dest, unsigned long* destLen,
                                 const unsigned char* source, unsigned long sourceLen);
using ZlibCompressBoundProc = unsigned long (*)(unsigned long sourceLen);
}
