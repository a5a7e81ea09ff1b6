/*
 * Tests the engine's process-control steps against stub processes started in a temporary install
 * folder. The cases cover a quit-then-poll that ends early or runs to its bound, killing what
 * remains, and sparing sibling folders, drive roots, the caller and its parent. They also cover
 * case-insensitive image matching, ending hosts that have the product's hook library loaded, and
 * stopping and deleting a service. ProcessControlTest gives each test a fresh temp dir holding an
 * "app" folder, plus a log capture that several tests read. ServiceTest adds a service manager
 * handle and removes the test service in its destructor. Exit codes tell a stub that quit by
 * itself (5) from one the engine ended (0, or 0xFFFFFFFF for hook hosts).
 */
#include "engine/process_control.h"
#include <gtest/gtest.h>
#include <string>
#include "tests/engine/engine_test_support.h"

using namespace engine_testing;
using testing_support::FixturePath;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

constexpr DWORD kKilled = 0;          // TerminateProcess exit code used by the engine
constexpr DWORD kQuitByItself = 5;    // proc_stub's exit code after the quit event

class ProcessControlTest : public ::testing::Test {
protected:
    // install_ can be built from dir_ because dir_ is declared first, and members are initialised
    // in declaration order.
    ProcessControlTest() : install_(dir_ / L"app"), log_(dir_.path()) {
        ::CreateDirectoryW(install_.c_str(), nullptr);
    }
    // Joins a name onto the install folder: In(L"a.exe") gives install_ + L"\\a.exe".
    std::wstring In(const std::wstring& name) const { return install_ + L"\\" + name; }

    TempDir dir_;
    std::wstring install_;
    LogCapture log_;
};

TEST_F(ProcessControlTest, ProductQuittingOnTheEventEndsThePollEarly) {
    Stub host(In(L"duvudo.exe"), L"wait-quit 2000");
    Stub other(In(L"other.exe"), L"sleep");
    ASSERT_TRUE(host.ready() && other.ready());

    // An elapsed time of at least 1900 ms but under 10000 ms, against a 20000 ms bound, shows the
    // poll stopped once the host exited instead of running to the bound.
    DWORD start = ::GetTickCount();
    KillProcessesInInstallPath(install_.c_str(), 20000);
    DWORD elapsed = ::GetTickCount() - start;

    EXPECT_GE(elapsed, 1900u);
    EXPECT_LT(elapsed, 10000u);
    // A zero wait means the host must already have exited with kQuitByItself by the time the call
    // returned.
    EXPECT_EQ(host.WaitExit(0), kQuitByItself);
    EXPECT_EQ(other.WaitExit(5000), kKilled);  // the rest is still ended afterwards
    EXPECT_TRUE(log_.Contains(L"process: " + In(L"duvudo.exe") + L" is running"));
    EXPECT_TRUE(log_.Contains(L"Kill process: " + In(L"other.exe")));
    EXPECT_TRUE(log_.Contains(L"end KillProcessesInInstallPath"));
}

TEST_F(ProcessControlTest, ProductIgnoringTheEventIsKilledAfterThePollBound) {
    Stub browser(In(L"web_helper.exe"), L"ignore-quit");
    ASSERT_TRUE(browser.ready());

    DWORD start = ::GetTickCount();
    KillProcessesInInstallPath(install_.c_str(), 1500);
    DWORD elapsed = ::GetTickCount() - start;

    // Here elapsed is at least the 1500 ms bound: the stub never quits, so the whole poll is
    // waited out before it is killed.
    EXPECT_GE(elapsed, 1500u);
    EXPECT_LT(elapsed, 8000u);
    EXPECT_EQ(browser.WaitExit(5000), kKilled);
}

TEST_F(ProcessControlTest, FolderKillSparesSiblingFoldersAndShortPaths) {
    // The sibling's name begins with the install folder's name, so a bare string-prefix match
    // would wrongly include it.
    std::wstring sibling = dir_ / L"app2";  // begins like the install folder
    ::CreateDirectoryW(sibling.c_str(), nullptr);
    Stub inside(In(L"tool.exe"), L"sleep");
    Stub neighbour(sibling + L"\\tool.exe", L"sleep");
    ASSERT_TRUE(inside.ready() && neighbour.ready());

    // The count staying -1 after the drive-root call shows that call wrote no count at all.
    int count = -1;
    KillMultiProcesses(L"C:\\", &count);  // a drive root is never a product folder
    KillProcessesInInstallPath(L"C:\\", 1000);
    EXPECT_TRUE(inside.running());
    EXPECT_EQ(count, -1);

    // A count of 1 means only the process inside the folder was ended, not the one in the sibling
    // folder.
    KillMultiProcesses(install_.c_str(), &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(inside.WaitExit(5000), kKilled);
    EXPECT_TRUE(neighbour.running());
}

TEST_F(ProcessControlTest, FolderKillSparesTheCallerAndItsParent) {
    // parent.exe (in the folder) starts killer.exe (in the folder), which ends the folder's
    // processes and exits with 40 + the count; the parent passes that code on.
    ASSERT_TRUE(CopyStubTo(In(L"killer.exe")) && CopyStubTo(In(L"parent.exe")));
    Stub victim(In(L"victim.exe"), L"sleep");
    ASSERT_TRUE(victim.ready());

    DWORD code = testing_support::RunAndWait(
        In(L"parent.exe"), L"spawn \"" + In(L"killer.exe") + L"\" kill \"" + install_ + L"\"",
        std::wstring(), {}, 20000);

    // 41 is 40 plus one ended process, the victim. So the killer neither counted nor ended itself
    // or its parent.
    EXPECT_EQ(code, 41u);
    EXPECT_EQ(victim.WaitExit(5000), kKilled);
}

// The waiting bootstrap is the ready run's parent: neither stop step may end it, even when it
// runs the very image asked for or has the hook library loaded. The parent passes the child's
// 40 on; ended, it would exit with 0 or 0xFFFFFFFF instead.
TEST_F(ProcessControlTest, StopStepsSpareTheParent) {
    ASSERT_TRUE(CopyStubTo(In(L"killer.exe")) && CopyStubTo(In(L"parent.exe")));
    ::CreateDirectoryW(In(L"Utils").c_str(), nullptr);
    ASSERT_TRUE(::CopyFileW(FixturePath(L"hook_stub.dll").c_str(), In(L"Utils\\VelaHp.dll").c_str(), FALSE));
    // Each row aims one stop step at the parent: once by its own image path, and once through the
    // hook library that the parent's environment names.
    const struct {
        const char* step;
        std::wstring childArgs;
    } rows[] = {
        {"KillProcessByPath", L"kill-path \"" + In(L"parent.exe") + L"\""},
        {"KillHookHosts", L"kill-hooks \"" + install_ + L"\""},
    };
    for (const auto& r : rows) {
        DWORD code = testing_support::RunAndWait(
            In(L"parent.exe"), L"spawn \"" + In(L"killer.exe") + L"\" " + r.childArgs, std::wstring(),
            {L"VELA_STUB_LOAD=" + In(L"Utils\\VelaHp.dll")}, 20000);
        // 40 means the child ran its step and the parent survived to pass the code on.
        EXPECT_EQ(code, 40u) << r.step;
    }
}

TEST_F(ProcessControlTest, KillProcessByPathEndsOnlyThatImage) {
    Stub a(In(L"a.exe"), L"sleep");
    Stub b(In(L"b.exe"), L"sleep");
    ASSERT_TRUE(a.ready() && b.ready());
    std::wstring upper = In(L"A.EXE");

    // With true, the full path is matched regardless of case. With false, a path in a folder
    // holding no process still finds a.exe, so only the file name counts.
    EXPECT_TRUE(IsProcessRunning(upper.c_str(), true));
    EXPECT_TRUE(IsProcessRunning((dir_ / L"elsewhere\\a.exe").c_str(), false));
    EXPECT_EQ(KillProcessByPath(upper.c_str()), 1);
    EXPECT_EQ(a.WaitExit(5000), kKilled);
    EXPECT_TRUE(b.running());
    // Polls for up to 5000 ms until a.exe is no longer reported as running.
    EXPECT_TRUE(WaitFor([&] { return !IsProcessRunning(In(L"a.exe").c_str(), true); }, 5000));
    // An empty path ends nothing and returns 0.
    EXPECT_EQ(KillProcessByPath(L""), 0);
    // Wine's own services are 64-bit processes: named from either build, so a 64-bit product
    // process would be found from the 32-bit program too.
    EXPECT_TRUE(IsProcessRunning(L"services.exe", false));
    // Scanning the system's processes, 64-bit ones included, must not log a failed image-path
    // lookup.
    EXPECT_FALSE(log_.Contains(L"[kill] GetModuleFileNameEx Failed: pid = "));
}

TEST_F(ProcessControlTest, KillHookHostsEndsProcessesWithTheProductHookLoaded) {
    std::wstring otherInstall = dir_ / L"other";
    // Both install folders get a copy of the hook library. The host loads the copy under install_
    // and the bystander loads the other, so the match has to be by full library path, not by file
    // name.
    for (const std::wstring& root : {install_, otherInstall}) {
        ::CreateDirectoryW(root.c_str(), nullptr);
        ::CreateDirectoryW((root + L"\\Utils").c_str(), nullptr);
        ASSERT_TRUE(::CopyFileW(FixturePath(L"hook_stub.dll").c_str(),
                                (root + L"\\Utils\\VelaHp.dll").c_str(), FALSE));
    }
    ::CreateDirectoryW((dir_ / L"hosts").c_str(), nullptr);
    Stub host(dir_ / L"hosts\\explorer.exe", L"load \"" + In(L"Utils\\VelaHp.dll") + L"\"");
    Stub bystander(dir_ / L"hosts\\notepad.exe",
                   L"load \"" + otherInstall + L"\\Utils\\VelaHp.dll\"");
    ASSERT_TRUE(host.ready() && bystander.ready());

    KillHookHosts(install_.c_str());

    // Hook hosts end with 0xFFFFFFFF, unlike the kKilled code used by folder and path kills.
    EXPECT_EQ(host.WaitExit(5000), 0xFFFFFFFFu);
    EXPECT_TRUE(bystander.running());
}

class ServiceTest : public ProcessControlTest {
protected:
    static constexpr wchar_t kName[] = L"dazover";
    ServiceTest() : manager_(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
    // Stops and deletes the service if a test left it behind. The manager handle is closed either
    // way.
    ~ServiceTest() override {
        if (SC_HANDLE s = ::OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS)) {
            SERVICE_STATUS status{};
            ::ControlService(s, SERVICE_CONTROL_STOP, &status);
            ::DeleteService(s);
            ::CloseServiceHandle(s);
        }
        ::CloseServiceHandle(manager_);
    }
    // Opens with query access only. A null handle is read as the service being absent.
    bool Exists() const {
        SC_HANDLE s = ::OpenServiceW(manager_, kName, SERVICE_QUERY_STATUS);
        if (s) ::CloseServiceHandle(s);
        return s != nullptr;
    }
    SC_HANDLE manager_;
};

TEST_F(ServiceTest, ProductServiceIsStoppedAndDeleted) {
    ASSERT_TRUE(manager_);
    std::wstring exe = In(L"svc_stub.exe");
    ASSERT_TRUE(::CopyFileW(FixturePath(L"svc_stub.exe").c_str(), exe.c_str(), FALSE));
    // The binary path is quoted so that a path containing spaces is read as one path.
    SC_HANDLE service = ::CreateServiceW(manager_, kName, kName, SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                         SERVICE_ERROR_IGNORE, (L"\"" + exe + L"\"").c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(service) << ::GetLastError();
    ASSERT_TRUE(::StartServiceW(service, 0, nullptr)) << ::GetLastError();
    SERVICE_STATUS status{};
    // Waits up to 10 s for SERVICE_RUNNING, so the step under test meets a running service.
    ASSERT_TRUE(WaitFor([&] {
        return ::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    }, 10000));
    ::CloseServiceHandle(service);

    EXPECT_TRUE(StopAndDeleteService(kName));
    // Deletion can finish after the call returns, so both the service and its process are polled
    // for.
    EXPECT_TRUE(WaitFor([&] { return !Exists(); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !IsProcessRunning(exe.c_str(), true); }, 10000));
    EXPECT_FALSE(StopAndDeleteService(kName));  // gone: nothing to delete
}

}  // namespace
