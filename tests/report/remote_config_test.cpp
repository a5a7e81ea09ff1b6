// The library record, the configuration conversations and the uninstall registration against a
// sink on 127.0.0.1, through the signed network library.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "report/codec.h"
#include "report/network_library.h"
#include "report/remote_config.h"
#include "sysinfo/machine_id.h"
#include "tests/support/http_sink.h"
#include "tests/support/test_support.h"

using testing_support::FixturePath;
using testing_support::HttpSink;

namespace {

// Loads the signed library once for the whole suite into the process-wide Instance(). Each TEST_F
// on this fixture calls code that reaches the network through that instance, so it relies on this
// load having set a factory.
class NetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(CDovIVEdLibrary::Instance()->Load(FixturePath(L"DovIVEd_signed.dll").c_str()));
        ASSERT_NE(CDovIVEdLibrary::Instance()->factory, nullptr);
    }
};

// Reads the second machine identifier into a 260-character buffer with MidCache::Write. The
// registration answers below are built around this value: an answer is accepted or refused by
// where it holds it.
std::wstring Mid2() {
    wchar_t mid2[260] = {};
    GetMid2(mid2, 260, MidCache::Write);
    return mid2;
}

// Builds an answer the way the registration code expects one: encrypted with kRegisterKey, then
// sent as UTF-8. The "answer not encrypted" case sends the same text without this step and is
// refused.
std::string EncryptedAnswer(const std::wstring& plain) { return WideToUtf8(EncryptTextW(plain, kRegisterKey)); }

// Takes an ephemeral port and returns its number after the sink has been destroyed. Nothing
// listens there afterwards, which gives the "nobody listening" and "server down" cases a refused
// connection.
unsigned short ClosedPort() {
    HttpSink gone;
    return gone.port();
}

}  // namespace

// Only the publisher's signed library loads. After a failed load, module and factory both stay
// null, whether the file is unsigned, has another signer, or does not exist.
TEST(DovIVEdLibraryTest, LoadsOnlyThePublishersLibrary) {
    struct Case {
        const char* what;
        std::wstring path;
        bool loads;
    } cases[] = {
        {"unsigned", testing_support::ExeFolder() + L"\\DovIVEd.dll", false},
        {"other signer", FixturePath(L"DovIVEd_other.dll"), false},
        {"missing", FixturePath(L"no-such.dll"), false},
        {"publisher", FixturePath(L"DovIVEd_signed.dll"), true},
    };
    // Each case uses a fresh record rather than Instance(), so the instance loaded by NetworkTest
    // is not touched.
    for (const Case& c : cases) {
        CDovIVEdLibrary record;
        EXPECT_EQ(record.Load(c.path.c_str()), c.loads) << c.what;
        EXPECT_EQ(record.module != nullptr, c.loads) << c.what;
        EXPECT_EQ(record.factory != nullptr, c.loads) << c.what;
        if (!c.loads) continue;
        // A successful load also resolves all five entry points. A record with a module but any of
        // them null does not pass.
        EXPECT_TRUE(record.httpInit && record.httpUninit && record.zlibUncompress && record.zlibCompress &&
                    record.zlibCompressBound);
        // A second load keeps what is there.
        HMODULE first = record.module;
        // The other signer's file fails on a fresh record, so success here shows that the loaded
        // module is kept and the file is not loaded again.
        EXPECT_TRUE(record.Load(FixturePath(L"DovIVEd_other.dll").c_str()));
        EXPECT_EQ(record.module, first);
    }
}

TEST(RemoteConfigAnswers, Questionnaire) {
    struct Case {
        const char* json;
        bool taken;
        const wchar_t* url;
    } cases[] = {
        {R"({"errno":0,"data":{"uninstall_questionnaire":{"status":"1","url":"http://q.test/a"}}})", true,
         L"http://q.test/a"},
        {R"({"ERRNO":0,"Data":{"Uninstall_Questionnaire":{"STATUS":"2","URL":"http://q.test/b"}}})", true,
         L"http://q.test/b"},
        {R"({"errno":0,"data":{"uninstall_questionnaire":{"status":"1"}}})", true, L""},
        {R"({"errno":0,"data":{"uninstall_questionnaire":{"status":"1","url":"http://q.test/\u58c1"}}})", true,
         L"http://q.test/\u58c1"},
        {R"({"errno":0,"data":{"uninstall_questionnaire":{"status":1,"url":"http://q.test/c"}}})", false, L""},
        {R"({"errno":0,"data":{"uninstall_questionnaire":{"status":"0","url":"http://q.test/d"}}})", false, L""},
        {R"({"errno":"0","data":{"uninstall_questionnaire":{"status":"1","url":"http://q.test/e"}}})", false, L""},
        {R"({"errno":1,"data":{"uninstall_questionnaire":{"status":"1","url":"http://q.test/f"}}})", false, L""},
        {R"({"data":{"uninstall_questionnaire":{"status":"1","url":"http://q.test/g"}}})", false, L""},
        {R"({"errno":0,"data":"x"})", false, L""},
        {R"({"errno":0,"data":{}})", false, L""},
        {R"({"errno":0,"data":{"uninstall_questionnaire)", false, L""},
        {"", false, L""},
        {nullptr, false, L""},
    };
    for (const Case& c : cases) {
        // The output is seeded so that every refused answer can be shown to leave it untouched.
        std::wstring url = L"unchanged";
        EXPECT_EQ(ParseQuestionnaireAnswer(c.json, url), c.taken) << (c.json ? c.json : "null");
        EXPECT_EQ(url, c.taken ? c.url : L"unchanged") << (c.json ? c.json : "null");
    }
}

// data must be a non-empty comma-separated string of integers. One bad item, as in "1,x", refuses
// the whole answer rather than giving {1}, and an array is refused even though it holds numbers.
TEST(RemoteConfigAnswers, OfferKinds) {
    struct Case {
        const char* json;
        bool taken;
        std::vector<int32_t> kinds;
    } cases[] = {
        {R"({"errno":0,"data":"5,6,7"})", true, {5, 6, 7}},
        {R"({"errno":0,"data":"9"})", true, {9}},
        {R"({"errno":0,"data":""})", false, {}},
        {R"({"errno":0,"data":"1,x"})", false, {}},
        {R"({"errno":0,"data":[1,2]})", false, {}},
        {R"({"errno":"0","data":"5"})", false, {}},
        {R"({"errno":2,"data":"5"})", false, {}},
        {"not json", false, {}},
    };
    for (const Case& c : cases) {
        // A taken answer replaces the seed instead of appending to it: "5,6,7" yields exactly {5,
        // 6, 7}, not {-1, 5, 6, 7}. A refused answer leaves {-1}.
        std::vector<int32_t> kinds = {-1};
        EXPECT_EQ(ParseFeedbackAnswer(c.json, kinds), c.taken) << c.json;
        EXPECT_EQ(kinds, c.taken ? c.kinds : std::vector<int32_t>{-1}) << c.json;
    }
}

// End to end through the library: {pid} in the template is replaced by the pid value under HKCU.
// Request returns before the answer arrives, so the test polls for up to ten seconds.
TEST_F(NetworkTest, QuestionnaireUrlArrivesThroughTheLibrary) {
    HttpSink sink;
    sink.Answer("/cfg", 200, R"({"errno":0,"data":{"uninstall_questionnaire":{"status":"1","url":"http://q.test/x"}}})");
    testing_support::RegValueGuard pid(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz", L"pid");
    pid.SetString(L"zhushou_7");
    CUninstallConfig config;
    config.SetUrlTemplate(sink.Url(L"/cfg?pid={pid}"));
    config.Request();
    ASSERT_TRUE(testing_support::WaitFor([&] { return !config.GetQuestionnaireUrl().empty(); }, 10000));
    EXPECT_EQ(config.GetQuestionnaireUrl(), L"http://q.test/x");
    ASSERT_EQ(sink.Requests().size(), 1u);
    // The value is inserted as it stands: the sink sees exactly "pid=zhushou_7".
    EXPECT_EQ(sink.Requests()[0].query, "pid=zhushou_7");

    // With the product's empty template the request fails and the URL stays as it was.
    CUninstallConfig empty;
    empty.Request();
    ::Sleep(300);
    EXPECT_EQ(empty.GetQuestionnaireUrl(), L"");
    empty.Cancel();
}

// GetFeedback returns how many answers arrived and falls back to {1, 2, 3, 4} when none did. An
// empty URL or a 500 fails quickly. A server that never answers is waited on for about two
// seconds: at least 1900 ms and under 4000 ms.
TEST_F(NetworkTest, GetFeedbackWaitsAtMostTwoSeconds) {
    HttpSink sink;
    sink.Hang("/never");
    sink.Answer("/kinds", 200, R"({"errno":0,"data":"7,8"})");
    sink.Answer("/broken", 500, "oops");
    struct Case {
        const char* what;
        std::wstring urlTemplate;
        DWORD minMs, maxMs;
        int received;
        std::vector<int32_t> kinds;
    } cases[] = {
        {"empty URL fails at once", L"", 0, 1000, 0, {1, 2, 3, 4}},
        {"server error", sink.Url(L"/broken"), 0, 1500, 0, {1, 2, 3, 4}},
        {"valid answer", sink.Url(L"/kinds"), 0, 1500, 1, {7, 8}},
        {"server never answers", sink.Url(L"/never"), 1900, 4000, 0, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        UninstallFeedbackConfig config;
        config.SetUrlTemplate(c.urlTemplate);
        // The request is started here, before GetFeedback is asked for its result.
        config.InitFeedback(false);
        std::vector<int32_t> kinds;
        DWORD start = ::GetTickCount();
        EXPECT_EQ(config.GetFeedback(kinds), c.received) << c.what;
        DWORD elapsed = ::GetTickCount() - start;
        EXPECT_GE(elapsed, c.minMs) << c.what;
        EXPECT_LT(elapsed, c.maxMs) << c.what;
        EXPECT_EQ(kinds, c.kinds) << c.what;
        // After the release, GetFeedback returns within 500 ms even for the hung /never path.
        config.ReleaseRequest();
        // After the release there is nothing left to wait for.
        start = ::GetTickCount();
        config.GetFeedback(kinds);
        EXPECT_LT(::GetTickCount() - start, 500u) << c.what;
    }
}

// The answer is written only on success; every failing case leaves "before" in place. A timeout of
// 0 fails within 100 ms.
TEST_F(NetworkTest, HttpPostSync) {
    HttpSink sink;
    sink.Answer("/ok", 200, "answer text");
    sink.Answer("/fail", 500, "no");
    sink.Hang("/slow");
    // Manual reset, created already signalled, so the "cancelled" case fails long before its 5000
    // ms timeout.
    HANDLE cancel = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    struct Case {
        const char* what;
        std::wstring url;
        DWORD timeoutMs;
        HANDLE cancel;
        bool ok;
        DWORD maxMs;
    } cases[] = {
        {"answered", sink.Url(L"/ok"), 5000, nullptr, true, 5000},
        {"server error", sink.Url(L"/fail"), 5000, nullptr, false, 5000},
        {"no time at all", sink.Url(L"/ok"), 0, nullptr, false, 100},
        {"silent server", sink.Url(L"/slow"), 300, nullptr, false, 2000},
        {"cancelled", sink.Url(L"/slow"), 5000, cancel, false, 2000},
        {"nobody listening", L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x", 5000, nullptr, false, 5000},
    };
    for (const Case& c : cases) {
        std::string answer = "before";
        DWORD start = ::GetTickCount();
        // The value holds a blank and a plus. The sink form-decodes it back to "v a+l", which
        // holds only if the plus was escaped: a bare '+' would decode to a blank.
        EXPECT_EQ(HttpPostSync(c.url, L"data", L"v a+l", answer, c.timeoutMs, c.cancel), c.ok) << c.what;
        EXPECT_LT(::GetTickCount() - start, c.maxMs) << c.what;
        EXPECT_EQ(answer, c.ok ? "answer text" : "before") << c.what;
    }
    auto requests = sink.Requests();
    // Cases run in order, so the first recorded request is the "answered" one.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].form["data"], "v a+l");
    ::CloseHandle(cancel);
}

// The request carries a single form field, data, which decrypts with kRegisterKey to a JSON record
// with fixed key order: modver is empty and appname is "duvudo". The answer "ok:" followed by MID2
// counts as success.
TEST_F(NetworkTest, RegistrationPostsTheEncryptedRecord) {
    HttpSink sink;
    std::wstring mid2 = Mid2();
    ASSERT_FALSE(mid2.empty());
    sink.Answer("/pc/duvudo/dogsun", 200, EncryptedAnswer(L"ok:" + mid2));
    ASSERT_TRUE(RegisterUninstallTo(sink.Url(L"/pc/duvudo/dogsun"), 5000, "set", L"abc", L"2.5.0.1"));

    auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    ASSERT_EQ(requests[0].form.size(), 1u);
    std::wstring json = DecryptTextW(Utf8ToWide(requests[0].form["data"]), kRegisterKey);
    wchar_t mid[260] = {};
    GetMid(mid, 260, MidCache::Write);
    EXPECT_EQ(json, L"{\"type\":\"set\",\"pid\":\"abc\",\"mid\":\"" + std::wstring(mid) + L"\",\"mid2\":\"" + mid2 +
                        L"\",\"appver\":\"2.5.0.1\",\"modver\":\"\",\"appname\":\"duvudo\"}");
}

// With an answer, success needs the decrypted text to hold MID2 after its first character:
// "x"+MID2 passes, MID2+"x" fails. Without any answer, because the server is down or the bound was
// reached, the result depends on the pid: "Lenovo", "TT" and "softmgr" give true, "abc" gives
// false. With an answer lacking MID2, "lenovo" still gives false.
TEST_F(NetworkTest, RegistrationResult) {
    HttpSink sink;
    std::wstring mid2 = Mid2();
    ASSERT_FALSE(mid2.empty());
    sink.Answer("/later", 200, EncryptedAnswer(L"x" + mid2));
    sink.Answer("/first", 200, EncryptedAnswer(mid2 + L"x"));
    sink.Answer("/other", 200, EncryptedAnswer(L"x0000"));
    sink.Answer("/plain", 200, "x" + WideToUtf8(mid2));
    sink.Hang("/slow");
    std::wstring down = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/pc/duvudo/dogsun";
    struct Case {
        const char* what;
        std::wstring url;
        const wchar_t* pid;
        DWORD timeoutMs;
        bool result;
    } cases[] = {
        {"MID2 after the first character", sink.Url(L"/later"), L"abc", 5000, true},
        {"MID2 at position 0", sink.Url(L"/first"), L"abc", 5000, false},
        {"no MID2", sink.Url(L"/other"), L"lenovo", 5000, false},
        {"answer not encrypted", sink.Url(L"/plain"), L"abc", 5000, false},
        {"server down, known pid", down, L"Lenovo", 5000, true},
        {"server down, known pid tt", down, L"TT", 5000, true},
        {"server down, other pid", down, L"abc", 5000, false},
        {"bound reached, other pid", sink.Url(L"/slow"), L"abc", 300, false},
        {"bound reached, known pid", sink.Url(L"/slow"), L"softmgr", 300, true},
    };
    for (const Case& c : cases) {
        DWORD start = ::GetTickCount();
        EXPECT_EQ(RegisterUninstallTo(c.url, c.timeoutMs, "set", c.pid, L"1.0"), c.result) << c.what;
        // Every case returns within 5000 ms, including the hung path with its 300 ms bound.
        EXPECT_LT(::GetTickCount() - start, 5000u) << c.what;
    }
}
