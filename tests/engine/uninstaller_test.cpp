#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "base/log.h"
#include "base/removal_walker.h"
#include "base/secure_folder.h"
#include "engine/file_removal.h"
#include "tests/engine/engine_test_support.h"
#include "base/ui_thread.h"
#include "config/setup_config.h"
#include "engine/run_record.h"
#include "engine/uninstaller.h"
#include "engine/uninstall_steps.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "tests/config/config_test_util.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using config_test::WriteUtf16Xml;

namespace {

TEST(DeleteProgress, SpreadsTheDeleteStepOver10To98) {
    struct Case { int done, total, expected; };
    const Case cases[] = {
        {0, 6, 10}, {1, 6, 24}, {5, 6, 83}, {6, 6, 98},
        {20, 200, 18},  // the count failed: the bar stops short
        {1, 3, 39}, {0, 0, 98},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUninstallSteps::DeleteProgress(c.done, c.total), c.expected) << c.done << "/" << c.total;
}

struct RecordingCallback : IUninstallCallback {
    std::vector<std::string> events;
    std::vector<int> progress;
    DWORD uiThread = ::GetCurrentThreadId();
    bool offThread = false;
    HANDLE realEnd = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~RecordingCallback() { ::CloseHandle(realEnd); }
    void Check() { offThread = offThread || ::GetCurrentThreadId() != uiThread; }
    void OnUninstallStart() override { Check(); events.push_back("start"); }
    void OnProgress(int percent) override { Check(); progress.push_back(percent); }
    void OnUninstallEnd() override { Check(); events.push_back("end"); }
    void OnRealInstallEnd() override { ::SetEvent(realEnd); }
};

// A product of six files: four listed at the top level and a listed folder with two, plus a
// user's file that stays.
class UninstallerRun : public ::testing::Test {
protected:
    void SetUp() override {
        CSmartLogger::Get().SetPath(temp_ / L"mural_uninst.log");
        ASSERT_TRUE(CreateUIThreadWindow());
        std::wstring project = config_ / L"mural.kzoprj";
        ASSERT_TRUE(WriteUtf16Xml(project, L"<Setup><UninstallRootDirFileList File=\"roots.xml\"/></Setup>"));
        ASSERT_TRUE(WriteUtf16Xml(config_ / L"roots.xml",
            L"<RootDirFiles><Dir><Item Name=\"Utils\"/></Dir><File><Item Name=\"a.dll\"/><Item Name=\"b.dll\"/>"
            L"<Item Name=\"c.dat\"/><Item Name=\"Duvudo.exe\"/></File></RootDirFiles>"));
        ASSERT_TRUE(setup_.LoadProject(project.c_str()));
        ::CreateDirectoryW((install_ / L"Utils").c_str(), nullptr);
        for (const wchar_t* f : {L"a.dll", L"b.dll", L"c.dat", L"Duvudo.exe", L"Utils\\x.bin", L"Utils\\y.bin", L"notes.txt"})
            WriteFileBytes(install_ / f, "x");
        uninstaller_.SetInstallDir(install_.path().c_str());
    }
    void TearDown() override { DestroyUIThreadWindow(); }

    // Pumps this (UI) thread's messages until the condition holds or the bound passes.
    bool Pump(const std::function<bool()>& done, DWORD bound = 60000) {
        return WaitFor([&] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            return done();
        }, bound);
    }
    std::wstring LogText() const { return ReadUtf8File(temp_ / L"mural_uninst.log"); }

    platform::ScopedCoInit com_;  // the project is read through MSXML on this thread
    TempDir temp_, config_, install_;
    CSetupConfig setup_;
    CUninstaller uninstaller_{setup_};
};

TEST_F(UninstallerRun, ProgressSequenceOnTheUIThreadAndNever100) {
    RecordingCallback cb;
    uninstaller_.Start(&cb);
    ASSERT_TRUE(Pump([&] { return ::WaitForSingleObject(cb.realEnd, 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(cb.events, (std::vector<std::string>{"start", "end"}));
    EXPECT_FALSE(cb.offThread);
    // 1, 4 to 9, one tick per file of the six, then 97, 98 and 99.
    EXPECT_EQ(cb.progress, (std::vector<int>{1, 4, 5, 6, 7, 8, 9, 24, 39, 54, 68, 83, 98, 97, 98, 99}));
    EXPECT_TRUE(FileExists(install_ / L"notes.txt"));
    EXPECT_FALSE(FileExists(install_ / L"Utils"));
    EXPECT_FALSE(FileExists(install_ / L"Duvudo.exe"));
    std::wstring log = LogText();
    EXPECT_NE(log.find(L" File NOT exists in xml: NOTES.TXT\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L" Delete File: " + install_.path() + L"\\a.dll\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L" remove directory " + install_.path() + L" failed.\r\n"), std::wstring::npos);
}

// With more files than percentage points, many files leave the value where it was: each value is
// delivered once, yet every file still counts, so the delete step ends at 98.
TEST_F(UninstallerRun, EachProgressValueIsDeliveredOnce) {
    for (int i = 0; i < 300; ++i) WriteFileBytes(install_ / (L"Utils\\f" + std::to_wstring(i) + L".bin"), "x");
    RecordingCallback cb;
    uninstaller_.Start(&cb);
    ASSERT_TRUE(Pump([&] { return ::WaitForSingleObject(cb.realEnd, 0) == WAIT_OBJECT_0; }));
    // 306 files: every value from 10 to 98 once, then 97, 98 and 99.
    std::vector<int> expected{1, 4, 5, 6, 7, 8, 9};
    for (int v = 10; v <= 98; ++v) expected.push_back(v);
    expected.insert(expected.end(), {97, 98, 99});
    EXPECT_EQ(cb.progress, expected);
    EXPECT_FALSE(FileExists(install_ / L"Utils"));
}

TEST_F(UninstallerRun, DetachedCallbackHearsNothingYetEveryStepRuns) {
    RecordingCallback cb;
    uninstaller_.Start(&cb);
    uninstaller_.DetachCallback();  // before this thread has handled a single notification
    ASSERT_TRUE(Pump([&] { return LogText().find(L"re unistinfo ret=") != std::wstring::npos; }));
    EXPECT_TRUE(cb.events.empty());
    EXPECT_TRUE(cb.progress.empty());
    EXPECT_EQ(::WaitForSingleObject(cb.realEnd, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(FileExists(install_ / L"a.dll"));
}

TEST_F(UninstallerRun, ASecondStartRunsNothingMore) {
    RecordingCallback first, second;
    uninstaller_.Start(&first);
    uninstaller_.Start(&second);  // while running: only the callback is replaced
    ASSERT_TRUE(Pump([&] { return ::WaitForSingleObject(second.realEnd, 0) == WAIT_OBJECT_0; }));
    uninstaller_.Start(&first);   // after the end: the run is not repeated
    Pump([] { return false; }, 1500);  // give a second run the chance it must not take
    std::wstring log = LogText();
    size_t at = log.find(L"start uninstall thread...");
    ASSERT_NE(at, std::wstring::npos);
    EXPECT_EQ(log.find(L"start uninstall thread...", at + 1), std::wstring::npos);
    EXPECT_EQ(first.events.size() + second.events.size(), 2u);
}

// The project comes out of the user's %TEMP%: a key it names outside the product's own App Paths
// and uninstall keys is not deleted. The ".tmp" sweep keeps to the top level and the listed
// folders, so the user's folder keeps its drafts.
TEST_F(UninstallerRun, KeepsForeignRegistryKeysAndTheUsersTmpFiles) {
    const wchar_t* foreign = L"SOFTWARE\\VelaForeignTest";
    ASSERT_EQ(platform::RegSetValueView(HKEY_LOCAL_MACHINE, foreign, L"v", platform::kProductView, REG_SZ, L"x",
                                        2 * sizeof(wchar_t)),
              ERROR_SUCCESS);
    std::wstring project = config_ / L"mural.kzoprj";
    ASSERT_TRUE(WriteUtf16Xml(project, L"<Setup><UninstallRootDirFileList File=\"roots.xml\"/>"
                                       L"<RegAppPath HKEY=\"HKEY_LOCAL_MACHINE\" SubKey=\"SOFTWARE\\\\VelaForeignTest\" "
                                       L"Value=\"Path\"/></Setup>"));
    ASSERT_TRUE(setup_.LoadProject(project.c_str()));
    ::CreateDirectoryW((install_ / L"logs").c_str(), nullptr);
    WriteFileBytes(install_ / L"logs\\draft.tmp", "the user's draft");
    WriteFileBytes(install_ / L"stale.tmp", "x");

    RecordingCallback cb;
    uninstaller_.Start(&cb);
    ASSERT_TRUE(Pump([&] { return ::WaitForSingleObject(cb.realEnd, 0) == WAIT_OBJECT_0; }));

    DWORD size = 0;
    EXPECT_EQ(platform::RegGetValueView(HKEY_LOCAL_MACHINE, foreign, L"v", platform::kProductView, nullptr, nullptr,
                                        &size),
              ERROR_SUCCESS);
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, foreign, platform::kProductView);
    EXPECT_NE(LogText().find(L" skip registry key outside the product: SOFTWARE\\VelaForeignTest\r\n"),
              std::wstring::npos);
    // The result file lists it as kept.
    std::string json = CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"");
    EXPECT_NE(json.find("\"HKLM\\\\SOFTWARE\\\\VelaForeignTest\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"outside the product\""), std::string::npos) << json;
    EXPECT_EQ(ReadFileBytes(install_ / L"logs\\draft.tmp"), "the user's draft");
    EXPECT_FALSE(FileExists(install_ / L"stale.tmp"));
}

// The install directory is held from before the hooks to the end: while the files go, nobody
// renames it, and every removal lands in it.
TEST_F(UninstallerRun, TheInstallDirectoryCannotBeRenamedWhileItsFilesGo) {
    static std::wstring install, moved;
    static int tries = 0, renamed = 0;
    install = install_.path();
    moved = install + L".moved";
    tries = renamed = 0;
    removal::BetweenEntries previous = removal::SetBetweenEntries([](const std::wstring&, const std::wstring&) {
        ++tries;
        if (::MoveFileW(install.c_str(), moved.c_str())) ++renamed;
    });
    RecordingCallback cb;
    uninstaller_.Start(&cb);
    ASSERT_TRUE(Pump([&] { return ::WaitForSingleObject(cb.realEnd, 0) == WAIT_OBJECT_0; }));
    removal::SetBetweenEntries(previous);
    EXPECT_GT(tries, 0);
    EXPECT_EQ(renamed, 0);
    EXPECT_FALSE(FileExists(moved));
    for (const wchar_t* gone : {L"a.dll", L"b.dll", L"c.dat", L"Duvudo.exe", L"Utils"})
        EXPECT_FALSE(FileExists(install_ / gone)) << ::testing::PrintToString(std::wstring(gone));
    EXPECT_TRUE(FileExists(install_ / L"notes.txt"));
}

// Where others may change the install directory (here: authenticated users may modify it, as a
// folder made in a drive's root inherits), a file in use is neither moved aside nor named at the
// next boot: it stays and is listed as in use. Wine keeps no descriptors, so the verdict is
// given through the descriptor reader.
std::wstring g_unprotected;
std::wstring ReadDescriptors(const std::wstring& path) {
    if (!_wcsicmp(path.c_str(), g_unprotected.c_str())) return L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)";
    return L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
}

TEST_F(UninstallerRun, InAnInstallDirectoryOthersMayChangeNothingIsMovedAsideOrHandedToTheBoot) {
    engine_testing::PendingGuard pending;
    g_unprotected = install_.path();
    DescriptorReader previous = SetDescriptorReader(ReadDescriptors);
    engine_testing::Stub holder(engine_testing::StubPath(), L"hold \"" + (install_ / L"Utils\\y.bin") + L"\"", false);
    ASSERT_TRUE(holder.ready());
    engine_testing::Stub holder2(engine_testing::StubPath(), L"hold \"" + (install_ / L"a.dll") + L"\"", false);
    ASSERT_TRUE(holder2.ready());

    RecordingCallback cb;
    uninstaller_.Start(&cb);
    ASSERT_TRUE(Pump([&] { return ::WaitForSingleObject(cb.realEnd, 0) == WAIT_OBJECT_0; }));
    SetDescriptorReader(previous);

    EXPECT_TRUE(FileExists(install_ / L"Utils\\y.bin"));
    EXPECT_TRUE(FileExists(install_ / L"a.dll"));
    EXPECT_FALSE(FileExists(install_ / L"Utils\\x.bin"));
    EXPECT_FALSE(FileExists(install_ / L"b.dll"));
    EXPECT_TRUE(pending.Deletions().empty());
    std::wstring log = LogText();
    EXPECT_NE(log.find(L" install directory not protected: " + install_.path() + L" ("), std::wstring::npos) << log;
    EXPECT_NE(log.find(L" keep " + (install_ / L"a.dll") + L": in use\r\n"), std::wstring::npos) << log;
    EXPECT_EQ(log.find(L" cut "), std::wstring::npos) << log;
    std::string json = CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"");
    EXPECT_NE(json.find("\"install_dir_protected\":\tfalse"), std::string::npos) << json;
    EXPECT_FALSE(CRunRecord::Get().RestartNeeded()) << json;
}

}  // namespace
