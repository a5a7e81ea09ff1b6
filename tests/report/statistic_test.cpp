// Statistics events as they arrive at a sink on 127.0.0.1.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <string>
#include <urlmon.h>
#include <utility>
#include <vector>
#include <wininet.h>
#include "platform/registry.h"
#include "report/codec.h"
#include "report/statistic.h"
#include "tests/support/http_sink.h"
#include "tests/support/test_support.h"

using testing_support::HttpSink;
using testing_support::RegValueGuard;

namespace {

// The HKLM key whose oem_f and encrypted statis values drive the OEM override. SetUp deletes
// oem_f, so the other tests run without the override.
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";
// The expected start of every query. pid comes from the registry value SetUp writes, and type
// comes from SetType.
constexpr char kPrefix[] = "ptype=velawp&pid=abc&type=mural&action=";

// A reporter whose machine identifiers are unknown, and optionally offline.
class TestStatistic : public CStatistic {
public:
    // Points the reporter at the sink and sets the type that kPrefix expects.
    explicit TestStatistic(const HttpSink& sink, bool online = true) : online_(online) {
        SetType(L"mural");
        SetEndpointHost(sink.host().c_str());
    }
    // Blanking both identifiers makes every query end in "&mid=&mid2=" on any machine.
    void GetMid(wchar_t* buffer, int) override { buffer[0] = 0; }
    int GetMid2(wchar_t* buffer, int) override {
        buffer[0] = 0;
        return 0;
    }
    // When built offline, IsOnline reports 0; otherwise the base class check decides.
    int IsOnline() override { return online_ ? CStatistic::IsOnline() : 0; }

private:
    bool online_;
};

// Decodes %XX escapes only. A '+' stays a '+', unlike FormDecode. Example: "x%20y" gives "x y",
// and a '%' without two characters after it is copied as is.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Collects the completion of one report.
struct Completion {
    // Manual reset and unsignalled. Callback stores the result before setting the event, so ok is
    // final once Wait returns true. Wait gives up after 15 s.
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool ok = false;
    ~Completion() { ::CloseHandle(done); }
    static void Callback(void* self, bool ok) {
        auto c = static_cast<Completion*>(self);
        c->ok = ok;
        ::SetEvent(c->done);
    }
    bool Wait() const { return ::WaitForSingleObject(done, 15000) == WAIT_OBJECT_0; }
};

class StatisticTest : public ::testing::Test {
protected:
    // Writes "abc" in SetUp, which is the pid= that kPrefix expects.
    RegValueGuard pid_{HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz", L"pid"};
    RegValueGuard oemFlag_{HKEY_LOCAL_MACHINE, kAppPaths, L"oem_f"};
    void SetUp() override {
        pid_.SetString(L"abc");
        oemFlag_.Delete();
    }
};

}  // namespace

// Report returns 1 once the event is accepted. The completion then carries whether it was sent.
TEST_F(StatisticTest, AsynchronousEventArrivesAsTheTemplate) {
    HttpSink sink;
    TestStatistic stat(sink);
    Completion done;
    EXPECT_EQ(stat.Report(L"uninstall_1", nullptr, false, &Completion::Callback, &done), 1);
    // Ended, not only arrived: the platform sets up its download cache after the request has gone
    // out, and a process that ends in the middle of that leaves a cache every later download in
    // the prefix fails on.
    ASSERT_TRUE(done.Wait());
    EXPECT_TRUE(done.ok);
    // The completion can come before the sink has stored the request, so the test waits for it
    // separately.
    ASSERT_TRUE(sink.WaitForRequests(1, 15000));
    auto r = sink.Requests()[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/dot");
    EXPECT_EQ(r.query, std::string(kPrefix) + "uninstall_1&appver=&mid=&mid2=");
}

// We insert action and extra as they stand; the platform may percent-escape characters such as
// "{" or a blank on the wire, which leaves the decoded query the same.
TEST_F(StatisticTest, ActionAndExtraGoOutUnescaped) {
    // The extra text brings its own leading '&', and "a&b" adds a query separator of its own. The
    // comparison is made after PercentDecode, so escaping by the platform does not matter.
    struct Case {
        const wchar_t* action;
        const wchar_t* extra;
        const char* query;
    } cases[] = {
        {L"uninstall_2", L"&ex1=3&ex2=done", "uninstall_2&appver=&mid=&mid2=&ex1=3&ex2=done"},
        {L"a&b", nullptr, "a&b&appver=&mid=&mid2="},
        {L"x y", nullptr, "x y&appver=&mid=&mid2="},
        {L"unist_init_fail", L"&{720260B5-154E-483f-A485-0B46C3D6C50D}=PreInitCheck:3",
         "unist_init_fail&appver=&mid=&mid2=&{720260B5-154E-483f-A485-0B46C3D6C50D}=PreInitCheck:3"},
    };
    HttpSink sink;
    TestStatistic stat(sink);
    size_t expected = 0;
    for (const Case& c : cases) {
        std::string query = std::string(kPrefix) + c.query;
        EXPECT_EQ(stat.BuildUrl(c.action, c.extra), L"http://" + sink.host() + L"/dot?" + Utf8ToWide(query));
        Completion done;
        EXPECT_EQ(stat.Report(c.action, c.extra, true, &Completion::Callback, &done), 1) << c.query;
        ASSERT_TRUE(done.Wait());
        EXPECT_TRUE(done.ok);
        // Each case waits for its completion, so the count grows by exactly one per case.
        ASSERT_EQ(sink.Requests().size(), ++expected);
        EXPECT_EQ(PercentDecode(sink.Requests().back().query), query);
    }
}

// The answer is read into memory: no file in %TEMP%, where the user could swap one for a link,
// and on the wire the same request as a download into a file.
TEST_F(StatisticTest, AnEventLeavesNoFileInTempAndGoesOutAsADownload) {
    // A baseline request is made straight into a file in the temp directory. The file and its
    // cache entry are then removed, so the directory starts empty and the second request reaches
    // the sink rather than the cache.
    HttpSink sink;
    testing_support::TempDir temp;
    std::wstring url = sink.Url(L"/dot?ptype=velawp&action=uninstall_1");
    const std::wstring saved = temp / L"answer.txt";
    ASSERT_TRUE(SUCCEEDED(::URLDownloadToFileW(nullptr, url.c_str(), saved.c_str(), 0, nullptr)));
    ::DeleteUrlCacheEntryW(url.c_str());
    ASSERT_TRUE(::DeleteFileW(saved.c_str()));
    {
        // Temp points at the test directory only within this block.
        testing_support::TempFolderAt redirected(temp.path());
        TestStatistic stat(sink);
        Completion done;
        EXPECT_EQ(stat.SendUrl(url.c_str(), true, &Completion::Callback, &done), 1);
        ASSERT_TRUE(done.Wait());
        EXPECT_TRUE(done.ok);
    }
    EXPECT_EQ(testing_support::ListNames(temp.path(), L"*"), std::vector<std::wstring>());
    auto requests = sink.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The reporter's request matches the baseline download in method, path, query and headers.
    EXPECT_EQ(requests[1].method, requests[0].method);
    EXPECT_EQ(requests[1].path, requests[0].path);
    EXPECT_EQ(requests[1].query, requests[0].query);
    EXPECT_EQ(requests[1].headers, requests[0].headers);
}

// Report returns 0 and sends nothing for an empty or null action, for a dry run, or for an empty
// type.
TEST_F(StatisticTest, NothingIsSentWithoutTypeOrActionOrInADryRun) {
    HttpSink sink;
    TestStatistic stat(sink);
    EXPECT_EQ(stat.Report(L"", nullptr, true), 0);
    EXPECT_EQ(stat.Report(nullptr, nullptr, true), 0);
    TestStatistic dry(sink);
    dry.SetDryRun(true);
    EXPECT_EQ(dry.Report(L"uninstall_1", nullptr, true), 0);
    stat.SetType(L"");
    EXPECT_EQ(stat.Report(L"uninstall_1", nullptr, true), 0);
    EXPECT_TRUE(sink.Requests().empty());
}

// Offline, Report still returns 1, but the completion reports failure and nothing reaches the
// sink.
TEST_F(StatisticTest, OfflineSkipsTheAsynchronousEvent) {
    HttpSink sink;
    TestStatistic stat(sink, false);
    Completion done;
    EXPECT_EQ(stat.Report(L"uninstall_1", nullptr, false, &Completion::Callback, &done), 1);
    ASSERT_TRUE(done.Wait());
    EXPECT_FALSE(done.ok);
    EXPECT_TRUE(sink.Requests().empty());
}

// Uses the base class, so the identifiers are real. GetMid2 returns nonzero when it produced one.
TEST_F(StatisticTest, KnownIdentifiersFillTheirPlaces) {
    HttpSink sink;
    CStatistic stat;
    stat.SetType(L"mural");
    stat.SetEndpointHost(sink.host().c_str());
    Completion done;
    stat.Report(L"uninstall_1", nullptr, true, &Completion::Callback, &done);
    ASSERT_TRUE(done.Wait());
    ASSERT_EQ(sink.Requests().size(), 1u);
    wchar_t mid[260] = {}, mid2[260] = {};
    stat.GetMid(mid, 260);
    ASSERT_TRUE(stat.GetMid2(mid2, 260));
    EXPECT_EQ(sink.Requests()[0].query, std::string(kPrefix) + "uninstall_1&appver=&mid=" + WideToUtf8(mid) +
                                            "&mid2=" + WideToUtf8(mid2));
}

// The OEM override moves the events to another host: the configured endpoint 127.0.0.2 has no
// listener, the override points at the sink on 127.0.0.1.
TEST_F(StatisticTest, OemOverrideReplacesTheHostOnlyWhenTheFlagIsOne) {
    HttpSink sink;
    RegValueGuard statis(HKEY_LOCAL_MACHINE, kAppPaths, EncryptTextW(L"statis", OemConfig::kKey));
    RegValueGuard plain(HKEY_LOCAL_MACHINE, kAppPaths, L"statis");  // not encrypted: skipped
    statis.SetString(EncryptTextW(L"127.0.0.1", OemConfig::kKey));
    plain.SetString(L"10.1.2.3");

    struct Case {
        const wchar_t* flag;  // null: no "oem_f" value
        bool arrives;
    } cases[] = {{L"1", true}, {L"0", false}, {L"yes", false}, {nullptr, false}};
    size_t arrived = 0;
    for (const Case& c : cases) {
        if (c.flag) oemFlag_.SetString(c.flag);
        else oemFlag_.Delete();
        TestStatistic stat(sink);
        // The port is kept when the host is replaced, so the overridden address is the sink's own.
        stat.SetEndpointHost((L"127.0.0.2:" + std::to_wstring(sink.port())).c_str());
        Completion done;
        stat.Report(L"uninstall_1", nullptr, true, &Completion::Callback, &done);
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(done.ok, c.arrives) << (c.flag ? WideToUtf8(c.flag) : "none");
        if (c.arrives) ++arrived;
        EXPECT_EQ(sink.Requests().size(), arrived);
    }
}

// Every occurrence of the host is replaced, including inside the query, while ":8080" stays.
TEST(OemConfigTest, ReplacesEveryOccurrenceOfTheHostWithoutItsPort) {
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\velaoemtest.exe";
    RegValueGuard flag(HKEY_LOCAL_MACHINE, key, L"oem_f");
    RegValueGuard statis(HKEY_LOCAL_MACHINE, key, EncryptTextW(L"statis", OemConfig::kKey));
    flag.SetString(L"1");
    statis.SetString(EncryptTextW(L"oem.example", OemConfig::kKey));
    OemConfig oem(L"velaoemtest");
    ASSERT_TRUE(oem.isOem());
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"http://a.test/dot?x=1", L"http://oem.example/dot?x=1"},
        {L"http://a.test:8080/dot?h=a.test", L"http://oem.example:8080/dot?h=oem.example"},
        {L"http://a.test", L"http://oem.example"},
    };
    for (const Case& c : cases) EXPECT_EQ(oem.ApplyToUrl(c.in), c.out);
    // Removes the whole test key with its values.
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, key.c_str(), platform::kProductView);
}

// GetFileVersion returns 1 and writes the version string, or returns 0 and writes an empty string
// for a file without a version resource.
TEST(StatisticVersion, FileVersionOfAFileWithAndWithoutVersionResource) {
    CStatistic stat;
    wchar_t text[64] = L"junk";
    std::wstring signedUninstaller = testing_support::FixturePath(L"Uninstall_signed.exe");
    ASSERT_EQ(stat.GetFileVersion(signedUninstaller.c_str(), text, 64), 1);
    EXPECT_STREQ(text, L"" VELA_TEST_VERSION);
    EXPECT_EQ(stat.GetFileVersion(testing_support::FixturePath(L"recorder_publisher.exe").c_str(), text, 64), 0);
    EXPECT_STREQ(text, L"");
    // Truncated to the capacity.
    wchar_t tiny[4] = {};
    // With a capacity of 4, three characters and the terminator fit: a version starting "2.5."
    // comes back as "2.5".
    ASSERT_EQ(stat.GetFileVersion(signedUninstaller.c_str(), tiny, 4), 1);
    EXPECT_EQ(std::wstring(tiny), std::wstring(L"" VELA_TEST_VERSION).substr(0, 3));
}
