// Whole uninstall runs (the engine's steps, in this process) against trees that break a naive
// delete: very deep folders, the user's own links on the way to a per-user root, a folder swapped
// for a link in the middle of the walk, a file in use, a walk that runs out of time.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include "base/log.h"
#include "base/paths.h"
#include "base/removal_walker.h"
#include "base/ui_thread.h"
#include "config/setup_config.h"
#include "engine/run_record.h"
#include "engine/uninstaller.h"
#include "platform/handles.h"
#include "tests/config/config_test_util.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/wine_unix.h"

using namespace testing_support;
using namespace engine_testing;
using config_test::WriteUtf16Xml;

namespace {

constexpr int kDeep = 1900;
constexpr DWORD kRunBound = 300000;

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
    return path;
}

std::wstring Extended(const std::wstring& path) { return L"\\\\?\\" + path; }
std::wstring Upper(std::wstring s) {
    ::CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    return s;
}
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(Extended(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

struct RecordingCallback : IUninstallCallback {
    HANDLE realEnd = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~RecordingCallback() { ::CloseHandle(realEnd); }
    void OnUninstallStart() override {}
    void OnProgress(int) override {}
    void OnUninstallEnd() override {}
    void OnRealInstallEnd() override { ::SetEvent(realEnd); }
};

ULONGLONG g_fakeNow = 0;
// Every reading a minute later than the one before: a walk passes its bound after ten entries.
ULONGLONG MinutePerReading() { return g_fakeNow += 60000; }

class RemovalRun;

struct WalkCase {
    const char* name;
    std::function<void(RemovalRun&)> check;  // prepares, runs and checks one whole run
};

// A product with a listed folder "Utils" and two listed files, plus the user's "notes.txt"; the
// product's cache in the user's local data.
class RemovalRun : public ::testing::TestWithParam<WalkCase> {
public:
    void SetUp() override {
        CSmartLogger::Get().SetPath(temp_ / L"mural_uninst.log");
        ASSERT_TRUE(CreateUIThreadWindow());
        std::wstring project = config_ / L"mural.kzoprj";
        ASSERT_TRUE(WriteUtf16Xml(project, L"<Setup><UninstallRootDirFileList File=\"roots.xml\"/></Setup>"));
        ASSERT_TRUE(WriteUtf16Xml(config_ / L"roots.xml",
            L"<RootDirFiles><Dir><Item Name=\"Utils\"/></Dir><File><Item Name=\"a.dll\"/>"
            L"<Item Name=\"Duvudo.exe\"/></File></RootDirFiles>"));
        ASSERT_TRUE(setup_.LoadProject(project.c_str()));
        ::CreateDirectoryW(Utils().c_str(), nullptr);
        for (const wchar_t* f : {L"a.dll", L"Duvudo.exe", L"Utils\\x.bin", L"notes.txt"})
            WriteFileBytes(install_ / f, "x");
        uninstaller_.SetInstallDir(install_.path().c_str());
        ASSERT_FALSE(local_.empty());
        ::SHCreateDirectoryExW(nullptr, Cache().c_str(), nullptr);
        WriteFileBytes(Cache() + L"\\index", "cache");
        WriteFileBytes(outside_ / L"precious.txt", "keep");
    }
    void TearDown() override {
        removal::SetBetweenEntries(nullptr);
        removal::SetWalkClock(nullptr);
        DestroyUIThreadWindow();
        removal::RemoveTree(local_ + L"\\duvudo", removal::WalkOptions());
        removal::RemoveTree(install_.path() + L"\\Utils", removal::WalkOptions());
    }

    std::wstring Utils() const { return install_ / L"Utils"; }
    std::wstring Cache() const { return local_ + L"\\duvudo\\cef_cache"; }
    std::wstring LogText() const { return ReadUtf8File(temp_ / L"mural_uninst.log"); }
    bool LogHas(const std::wstring& text) const { return LogText().find(text) != std::wstring::npos; }

    // The whole run, from the start to its last callback; false when it did not end in time.
    bool RunWhole(DWORD* millis = nullptr) {
        RecordingCallback cb;
        DWORD start = ::GetTickCount();
        uninstaller_.Start(&cb);
        bool ended = WaitFor([&] {
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            return ::WaitForSingleObject(cb.realEnd, 0) == WAIT_OBJECT_0;
        }, kRunBound);
        if (millis) *millis = ::GetTickCount() - start;
        if (!ended) uninstaller_.DetachCallback();
        return ended;
    }

    platform::ScopedCoInit com_;
    TempDir temp_, config_, install_, outside_;
    TempEnvGuard tempEnv_{temp_.path()};
    PendingGuard pending_;
    std::wstring local_ = ShellFolder(CSIDL_LOCAL_APPDATA);
    CSetupConfig setup_;
    CUninstaller uninstaller_{setup_};
};

// The removal's steps ended, and the record says whether it left anything for the next boot.
void ExpectRestartNeeded(bool needed) {
    EXPECT_TRUE(CRunRecord::Get().HasRemovalEnded());
    EXPECT_EQ(CRunRecord::Get().RestartNeeded(), needed);
}

void DeepTreeGoes(RemovalRun& r, const std::wstring& root) {
    auto& f = r;
    std::wstring deepest = MakeDeepTree(root, kDeep);
    ASSERT_GT(deepest.size(), 3800u);
    ASSERT_TRUE(Exists(deepest + L"\\last.bin"));
    DWORD millis = 0;
    ASSERT_TRUE(f.RunWhole(&millis)) << "the run did not end";
    // Far inside the walk's own 10-minute bound, so it is not the bound that ended the walk.
    EXPECT_LT(millis, 5u * 60000u);
    EXPECT_FALSE(Exists(root));
    EXPECT_FALSE(Exists(f.install_ / L"Duvudo.exe"));
    EXPECT_EQ(ReadFileBytes(f.install_ / L"notes.txt"), "x");
    ExpectRestartNeeded(false);
}

// A link the user made on the way to the cache (a moved profile folder, say): the per-user folders
// are worked on with the user's own rights, so the way is followed as any program of the user's
// would follow it, and the cache goes.
void LinkOnTheWayToTheCache(RemovalRun& r, const std::wstring& folder) {
    auto& f = r;
    LinkedInPlace link(folder);
    ASSERT_TRUE(link.ok()) << Narrow(folder);
    ASSERT_TRUE(f.RunWhole());
    EXPECT_FALSE(FileExists(folder + L".real" + f.Cache().substr(folder.size()) + L"\\index")) << Narrow(folder);
    EXPECT_FALSE(f.LogHas(L"refuse to remove"));
    EXPECT_FALSE(Exists(f.install_ / L"a.dll"));  // the rest of the run went on
}

const WalkCase kCases[] = {
    {"DeepTreeInTheCache", [](RemovalRun& r) { DeepTreeGoes(r, r.Cache() + L"\\deep"); }},
    {"DeepTreeInAListedFolder", [](RemovalRun& r) { DeepTreeGoes(r, r.Utils() + L"\\deep"); }},
    {"LinkAtAppData",
     [](RemovalRun& r) {
         std::wstring local = r.local_;
         LinkOnTheWayToTheCache(r, local.substr(0, local.rfind(L'\\')));
     }},
    {"LinkAtLocal", [](RemovalRun& r) { LinkOnTheWayToTheCache(r, r.local_); }},
    {"LinkAtTheProductFolder", [](RemovalRun& r) { LinkOnTheWayToTheCache(r, r.local_ + L"\\duvudo"); }},
    {"DryRunPlansWhatTheRealRunRemovesBehindTheUsersLink",
     [](RemovalRun& r) {
         auto& f = r;
         f.uninstaller_.SetRunContext(RunContext{true, false});
         CRunRecord::Get().Start();
         LinkedInPlace link(f.local_);
         ASSERT_TRUE(link.ok());
         ASSERT_TRUE(f.RunWhole());
         EXPECT_TRUE(CRunRecord::Get().IsRecorded(f.Cache() + L"\\index"));
         EXPECT_TRUE(CRunRecord::Get().IsRecorded(f.install_ / L"a.dll"));
         EXPECT_EQ(ReadFileBytes(f.Cache() + L"\\index"), "cache");  // nothing changed
     }},
    {"InstallDirReachedThroughALinkIsKeptWholeAndSaysWhy",
     [](RemovalRun& r) {
         auto& f = r;
         CRunRecord::Get().Start();
         {
             LinkedInPlace link(f.install_.path());
             ASSERT_TRUE(link.ok());
             ASSERT_TRUE(f.RunWhole());
         }
         EXPECT_EQ(ReadFileBytes(f.install_ / L"a.dll"), "x");
         std::string json = CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"");
         EXPECT_NE(json.find("\"reached through a link\""), std::string::npos) << json;
     }},
    {"LinkAtTheCache",
     [](RemovalRun& r) {
         auto& f = r;
         // The cache itself a link to a folder of someone else's: removed as a link, never entered.
         removal::RemoveTree(f.Cache(), removal::WalkOptions());
         ASSERT_TRUE(MakeLink(f.Cache(), f.outside_.path()));
         ASSERT_TRUE(f.RunWhole());
         EXPECT_EQ(ReadFileBytes(f.outside_ / L"precious.txt"), "keep");
         if (Exists(f.Cache())) DropLink(f.Cache());
     }},
    {"LinkAtTheDesktop",
     [](RemovalRun& r) {
         auto& f = r;
         // Wine's own prefixes, and users who moved their desktop, have the desktop folder as a
         // link: the shortcut goes all the same.
         std::wstring desktop = ShellFolder(CSIDL_DESKTOPDIRECTORY);
         std::wstring shortcut = desktop + L"\\Vela动态壁纸.lnk";
         WriteFileBytes(shortcut, "the product's shortcut");
         {
             LinkedInPlace link(desktop);
             ASSERT_TRUE(link.ok());
             ASSERT_TRUE(f.RunWhole());
         }
         EXPECT_FALSE(FileExists(shortcut));
         EXPECT_FALSE(f.LogHas(L"refuse to remove"));
     }},
    {"FileInUseInTheCacheIsKeptNotHandedToTheBoot",
     [](RemovalRun& r) {
         auto& f = r;
         CRunRecord::Get().Start();
         std::wstring held = f.Cache() + L"\\index";
         Stub holder(StubPath(), L"hold \"" + held + L"\"", false);
         ASSERT_TRUE(holder.ready());
         ASSERT_TRUE(f.RunWhole());
         EXPECT_TRUE(FileExists(held));
         EXPECT_TRUE(f.LogHas(L"keep " + held + L": in use"));
         EXPECT_TRUE(f.pending_.Deletions().empty());
         std::string json = CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"");
         EXPECT_NE(json.find("\"in use\""), std::string::npos) << json;
         ExpectRestartNeeded(false);
     }},
    {"FolderSwappedForALinkMidWalk",
     [](RemovalRun& r) {
         auto& f = r;
         for (const wchar_t* sub : {L"a", L"b"}) {
             ::CreateDirectoryW((f.Utils() + L"\\" + sub).c_str(), nullptr);
             WriteFileBytes(f.Utils() + L"\\" + sub + L"\\own.bin", "x");
         }
         // Between two entries of "Utils", after its listing: "b" moved away and a link to the
         // outside folder put in its place.
         std::wstring moved = f.outside_ / L"b-moved";
         bool swapped = false;
         removal::SetBetweenEntries([&](const std::wstring& folder, const std::wstring&) {
             if (swapped || folder.size() < 6 || folder.compare(folder.size() - 6, 6, L"\\Utils") != 0) return;
             swapped = ::MoveFileW((f.Utils() + L"\\b").c_str(), moved.c_str()) && MakeLink(f.Utils() + L"\\b", f.outside_.path());
         });
         ASSERT_TRUE(f.RunWhole());
         removal::SetBetweenEntries(nullptr);
         ASSERT_TRUE(swapped);
         EXPECT_EQ(ReadFileBytes(f.outside_ / L"precious.txt"), "keep");
         EXPECT_EQ(ReadFileBytes(moved + L"\\own.bin"), "x");  // out of the walk's hands, untouched
         EXPECT_FALSE(Exists(f.Utils() + L"\\a"));
         DropLink(f.Utils() + L"\\b");
     }},
    {"FileInUseIsPendedByItsHoldingPath",
     [](RemovalRun& r) {
         auto& f = r;
         // A library mapped by a process the run does not stop (this one): it can be renamed,
         // not deleted.
         std::wstring held = f.Utils() + L"\\helper.dll";
         ASSERT_TRUE(::CopyFileW((ExeFolder() + L"\\7z.dll").c_str(), held.c_str(), FALSE));
         HMODULE mapped = ::LoadLibraryW(held.c_str());
         ASSERT_NE(mapped, nullptr);
         bool ended = f.RunWhole();
         ::FreeLibrary(mapped);
         ASSERT_TRUE(ended);
         // Moved into the run's fresh holding folder in the system's temporary folder.
         EXPECT_TRUE(ListNames(f.temp_.path(), L"{*}.tmp").empty());
         std::vector<std::wstring> pended = f.pending_.Deletions();
         ASSERT_EQ(pended.size(), 2u);
         std::wstring target = pended[0];
         EXPECT_TRUE(PathMatchSpecW(Upper(target).c_str(), Upper(MachineTempFolder() + L"\\{*}.tmp\\{*}.tmp").c_str()))
             << Narrow(target);
         EXPECT_TRUE(f.LogHas(L"cut " + held + L" to " + target + L" success"));
         EXPECT_EQ(Upper(pended[1]), Upper(target.substr(0, target.rfind(L'\\'))));  // then its folder
         EXPECT_FALSE(f.pending_.HasDeletion(held));
         EXPECT_FALSE(Exists(f.Utils()));
         ExpectRestartNeeded(true);
     }},
    {"WalkStopsAtItsTimeBound",
     [](RemovalRun& r) {
         auto& f = r;
         for (int i = 0; i < 40; ++i) WriteFileBytes(f.Utils() + L"\\f" + std::to_wstring(i) + L".bin", "x");
         removal::SetWalkClock(MinutePerReading);
         ASSERT_TRUE(f.RunWhole());
         removal::SetWalkClock(nullptr);
         EXPECT_TRUE(f.LogHas(L"delete stopped after 10 minutes in " + f.Utils()));
         EXPECT_TRUE(f.LogHas(L"left by the stopped delete: " + f.Utils()));
         // What it left goes to the next boot, and the run says so.
         EXPECT_FALSE(Exists(f.Utils()));
         ExpectRestartNeeded(true);
         EXPECT_TRUE(f.LogHas(L"re unistinfo ret="));
     }},
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

TEST_P(RemovalRun, WholeRun) { GetParam().check(*this); }

INSTANTIATE_TEST_SUITE_P(Walk, RemovalRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct Rescue {
    HANDLE done;
    HANDLE end;
};

DWORD WINAPI RescueStuckRead(void* context) {
    auto* data = static_cast<Rescue*>(context);
    if (::WaitForSingleObject(data->done, 30000) == WAIT_TIMEOUT) {
        DWORD written = 0;
        ::WriteFile(data->end, "x", 1, &written, nullptr);
    }
    return 0;
}

// A call that never returns (in a user's folder, one of the user's processes can hold a file so)
// is cancelled once the walk's bound has passed, and the walk stops and says so. Wine has no
// oplocks: the stuck call here is a read from a pipe nobody writes to.
TEST(WalkBound, ACallStuckPastTheBoundIsCancelledAndTheWalkStops) {
    TempDir tree;
    for (const wchar_t* name : {L"a.bin", L"b.bin", L"c.bin"}) WriteFileBytes(tree / name, "x");
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    // Should the cancel not reach the call, this ends it, late, so the test fails rather than hangs.
    Rescue rescueData{::CreateEventW(nullptr, TRUE, FALSE, nullptr), writeEnd};
    HANDLE rescue = ::CreateThread(nullptr, 0, RescueStuckRead, &rescueData, 0, nullptr);
    DWORD readError = 0;
    bool stuck = false;
    removal::SetStuckCallBound(500);
    removal::SetBetweenEntries([&](const std::wstring&, const std::wstring&) {
        if (stuck) return;
        stuck = true;
        char byte = 0;
        DWORD read = 0;
        if (!::ReadFile(readEnd, &byte, 1, &read, nullptr)) readError = ::GetLastError();
    });
    TempDir logs;
    LogCapture log(logs.path());
    DWORD start = ::GetTickCount();
    removal::WalkResult result = removal::RemoveTree(tree.path(), removal::WalkOptions());
    DWORD took = ::GetTickCount() - start;
    removal::SetBetweenEntries(nullptr);
    removal::SetStuckCallBound(0);
    ::SetEvent(rescueData.done);
    ::WaitForSingleObject(rescue, 40000);
    ::CloseHandle(rescue);
    ::CloseHandle(rescueData.done);
    ::CloseHandle(readEnd);
    ::CloseHandle(writeEnd);

    EXPECT_EQ(readError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_LT(took, 10000u);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(log.Contains(L"delete stopped after 10 minutes in " + tree.path()));
    EXPECT_FALSE(result.left.empty());
}

}  // namespace
