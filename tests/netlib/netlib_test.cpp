// The network library loaded as the uninstaller loads it, talking to a sink on 127.0.0.1.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "netlib/http_task.h"
#include "tests/support/http_sink.h"
#include "tests/support/test_support.h"

using testing_support::HttpSink;

namespace {

// The library under test, loaded once from beside the test program.
struct Library {
    // Loaded by full path, so the test exercises the library beside the test program; if loading
    // fails the handle is null, and Get and Factory then return null for every lookup, which the
    // tests catch with ASSERT_NE.
    HMODULE module = ::LoadLibraryW((testing_support::ExeFolder() + L"\\DovIVEd.dll").c_str());
    template <typename Proc>
    Proc Get(const char* name) const {
        // GetProcAddress yields a FARPROC; going through void* lets it become any requested
        // function pointer type, and a missing export also comes back as null.
        return module ? reinterpret_cast<Proc>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                      : nullptr;
    }
    IHttpTaskFactory* Factory() const {
        // HttpInit is called anew each time a factory is wanted; the tests only rely on it giving
        // a non-null factory.
        auto init = Get<HttpInitProc>("HttpInit");
        return init ? init() : nullptr;
    }
};

const Library& Lib() {
    // A function-local static: the library is loaded on first use and stays loaded for the rest of
    // the test program, since nothing frees it.
    static Library lib;
    return lib;
}

// Records every event a task reports and signals on a completion.
class Recorder : public IHttpTaskCallback {
public:
    // Manual-reset and initially unsignaled: once a final event sets it, it stays set, so every
    // later Wait on the same recorder returns true at once.
    Recorder() : done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) { ::InitializeCriticalSection(&lock_); }
    ~Recorder() {
        ::CloseHandle(done_);
        ::DeleteCriticalSection(&lock_);
    }
    // Events may arrive on the library's own threads, so the vectors are only touched under the
    // lock; a null answer is recorded as "<null>" because a std::string cannot be built from a
    // null pointer.
    int DOVIVED_CALL OnTaskEvent(IHttpTask*, const HttpTaskEvent* event) override {
        ::EnterCriticalSection(&lock_);
        states.push_back(event->state);
        answers.push_back(event->answer ? event->answer : "<null>");
        ::LeaveCriticalSection(&lock_);
        // Completion and every state above it end the task; the failure cases below wait on this
        // event, so failed tasks signal it too.
        if (event->state >= kHttpTaskCompleted) ::SetEvent(done_);
        return 0;
    }
    bool Wait(DWORD ms) { return ::WaitForSingleObject(done_, ms) == WAIT_OBJECT_0; }
    // Returns a copy taken under the lock, so a test can compare it while the task might still be
    // reporting.
    std::vector<int> States() {
        ::EnterCriticalSection(&lock_);
        auto copy = states;
        ::LeaveCriticalSection(&lock_);
        return copy;
    }
    std::vector<int> states;
    std::vector<std::string> answers;

private:
    CRITICAL_SECTION lock_;
    HANDLE done_;
};

// Null when the library or its factory is missing; each test asserts on it before use.
IHttpTask* NewTask() {
    IHttpTaskFactory* factory = Lib().Factory();
    return factory ? factory->CreateTask() : nullptr;
}

}  // namespace

TEST(NetlibExports, AllEntryPointsAndZlibRoundTrip) {
    ASSERT_NE(Lib().module, nullptr);
    for (const char* name : {"HttpInit", "HttpUninit", "zlib_uncompress", "zlib_compress", "zlib_compressBound"})
        EXPECT_NE(Lib().Get<FARPROC>(name), nullptr) << name;
    EXPECT_NE(Lib().Factory(), nullptr);

    // compressBound gives the largest size compression can produce for the input, so the packed
    // buffer is always big enough.
    auto bound = Lib().Get<ZlibCompressBoundProc>("zlib_compressBound");
    auto compress = Lib().Get<ZlibCompressProc>("zlib_compress");
    auto uncompress = Lib().Get<ZlibUncompressProc>("zlib_uncompress");
    std::string text;
    // Two hundred pieces drawn from only seven distinct ones: highly repetitive, so the packed
    // form must come out shorter.
    for (int i = 0; i < 200; ++i) text += "wallpaper " + std::to_string(i % 7) + ";";
    std::vector<unsigned char> packed(bound(text.size()));
    unsigned long packedLen = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedLen, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0);
    EXPECT_LT(packedLen, text.size());

    std::vector<unsigned char> out(text.size());
    unsigned long outLen = out.size();
    ASSERT_EQ(uncompress(out.data(), &outLen, packed.data(), packedLen), 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + outLen), text);

    // Too small a target and damaged input are reported, not overrun.
    unsigned long small = 10;
    EXPECT_EQ(uncompress(out.data(), &small, packed.data(), packedLen), -5);  // Z_BUF_ERROR
    unsigned long len = out.size();
    const unsigned char junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(uncompress(out.data(), &len, junk, sizeof(junk)), -3);  // Z_DATA_ERROR
}

TEST(NetlibTask, GetDeliversTheAnswerAndOneCompletion) {
    HttpSink sink;
    sink.Answer("/cfg", 200, "{\"errno\":0}");
    Recorder rec;
    IHttpTask* task = NewTask();
    ASSERT_NE(task, nullptr);
    // With both options at 0, the answer reaches the callback exactly as the sink sent it, as the
    // check on answers[0] shows.
    task->SetOption("ungzip", 0);
    task->SetOption("gzip", 0);
    task->SetCallback(&rec);
    // The sink sees the path and the query apart: "/cfg" and "a=1&b=x" unchanged.
    ASSERT_TRUE(task->Start(kHttpGet, sink.Url(L"/cfg?a=1&b=x").c_str()));
    ASSERT_TRUE(rec.Wait(10000));
    ::Sleep(100);  // a second completion would show here
    EXPECT_EQ(rec.States(), std::vector<int>{kHttpTaskCompleted});
    EXPECT_EQ(rec.answers[0], "{\"errno\":0}");
    EXPECT_EQ(task->GetHttpStatus(), 200);
    task->Release();

    auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/cfg");
    EXPECT_EQ(requests[0].query, "a=1&b=x");
}

TEST(NetlibTask, PostSendsUrlEncodedFormFields) {
    HttpSink sink;
    Recorder rec;
    IHttpTask* task = NewTask();
    ASSERT_NE(task, nullptr);
    task->SetCallback(&rec);
    task->AddFormField("data", "a+b/c==");
    task->AddFormFieldW(L"name", L"a b&c=d \u58c1\u7eb8");
    ASSERT_TRUE(task->Start(kHttpPost, sink.Url(L"/pc/duvudo/dogsun").c_str()));
    ASSERT_TRUE(rec.Wait(10000));
    task->Release();

    auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["content-type"], "application/x-www-form-urlencoded");
    // Fields go out in the order they were added, with '+', '/' and '=' percent-encoded; the wide
    // field is sent as UTF-8, as the decoded form check shows.
    EXPECT_EQ(requests[0].body.find("data=a%2Bb%2Fc%3D%3D&name="), 0u) << requests[0].body;
    EXPECT_EQ(requests[0].form["data"], "a+b/c==");
    EXPECT_EQ(requests[0].form["name"], "a b&c=d \xE5\xA3\x81\xE7\xBA\xB8");
}

TEST(NetlibTask, FailuresEndInOneFailedEvent) {
    HttpSink sink;
    sink.Answer("/missing", 404, "no");
    unsigned short closedPort = 0;
    {
        HttpSink gone;
        closedPort = gone.port();
    }
    struct Case {
        const char* what;
        std::wstring url;
    } cases[] = {
        {"empty URL", L""},
        {"HTTP 404", sink.Url(L"/missing")},
        {"nobody listening", L"http://127.0.0.1:" + std::to_wstring(closedPort) + L"/x"},
        {"not a URL", L"no url at all"},
    };
    for (const Case& c : cases) {
        Recorder rec;
        IHttpTask* task = NewTask();
        ASSERT_NE(task, nullptr);
        task->SetCallback(&rec);
        DWORD start = ::GetTickCount();
        ASSERT_TRUE(task->Start(kHttpGet, c.url.c_str())) << c.what;
        ASSERT_TRUE(rec.Wait(10000)) << c.what;
        // Only the empty URL is held to the one-second bound; the other failures may take longer,
        // up to the ten-second wait.
        if (c.url.empty()) {
            EXPECT_LT(::GetTickCount() - start, 1000u) << "an empty URL fails at once";
        }
        ::Sleep(50);
        EXPECT_EQ(rec.States(), std::vector<int>{kHttpTaskFailed}) << c.what;
        EXPECT_EQ(task->GetState(), kHttpTaskFailed) << c.what;
        task->Release();
    }
}

TEST(NetlibTask, TimeOutBoundsASilentServer) {
    HttpSink sink;
    sink.Hang("/slow");
    Recorder rec;
    IHttpTask* task = NewTask();
    ASSERT_NE(task, nullptr);
    task->SetCallback(&rec);
    // The hung request must end in a single failure in under five seconds, well before the
    // ten-second wait would give up.
    task->SetOption("timeout", 500);
    DWORD start = ::GetTickCount();
    ASSERT_TRUE(task->Start(kHttpGet, sink.Url(L"/slow").c_str()));
    ASSERT_TRUE(rec.Wait(10000));
    EXPECT_LT(::GetTickCount() - start, 5000u);
    EXPECT_EQ(rec.States(), std::vector<int>{kHttpTaskFailed});
    task->Release();
}

TEST(NetlibTask, ReleasedTaskNeverCallsBack) {
    Recorder rec;
    {
        HttpSink sink;
        sink.Hang("/slow");
        IHttpTask* task = NewTask();
        ASSERT_NE(task, nullptr);
        task->SetCallback(&rec);
        ASSERT_TRUE(task->Start(kHttpGet, sink.Url(L"/slow").c_str()));
        // Waiting until the sink holds the request makes Release happen mid-request, not before
        // the connection.
        ASSERT_TRUE(sink.WaitForRequests(1, 10000));
        task->Release();
    }  // the sink drops the connection: the request ends, unreported
    EXPECT_FALSE(rec.Wait(1000));
    EXPECT_TRUE(rec.States().empty());

    // Tasks released right after their start (an empty URL fails at once, so the completion
    // races the release): whatever was reported came before Release returned, nothing after.
    for (int i = 0; i < 20; ++i) {
        IHttpTask* task = NewTask();
        ASSERT_NE(task, nullptr);
        task->SetCallback(&rec);
        // The result of Start is ignored; only what is reported around Release matters here.
        task->Start(kHttpGet, L"");
        task->Release();
    }
    // Whatever was counted right after the last Release must not grow in the following 300 ms.
    size_t reported = rec.States().size();
    ::Sleep(300);
    EXPECT_EQ(rec.States().size(), reported);
}

TEST(NetlibTask, StartsOnlyOnce) {
    Recorder rec;
    IHttpTask* task = NewTask();
    ASSERT_NE(task, nullptr);
    task->SetCallback(&rec);
    // An unknown method is refused and leaves the task startable; the next Start is accepted and
    // any further one refused, with exactly one event reported.
    EXPECT_FALSE(task->Start(7, L"http://127.0.0.1:1/")) << "unknown method";
    EXPECT_TRUE(task->Start(kHttpGet, L""));
    EXPECT_FALSE(task->Start(kHttpGet, L""));
    ASSERT_TRUE(rec.Wait(5000));
    ::Sleep(50);
    EXPECT_EQ(rec.States().size(), 1u);
    task->Release();
}
