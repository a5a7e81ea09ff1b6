// The real program against the sample product in the test prefix, nothing mocked: the files,
// registry, task, service, shortcuts, log, hook calls and sink traffic it leaves behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <algorithm>
#include <map>
#include <set>
#include <cwctype>
#include <string>
#include <vector>
#include "base/instance_mutex.h"
#include "platform/registry.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/http_sink.h"
#include "tests/support/test_support.h"
#include "tests/support/x_input.h"
#include "tools/sample_product/inventory.h"
#include "ui/screens/screen_messages.h"

using namespace testing_support;
using sample_product::Item;
using sample_product::Owner;
using sample_product::State;
using namespace e2e;

namespace {

constexpr wchar_t kStateFile[] = L"C:\\vela-e2e-state.txt";

// Every file below the user's top-level entries of the install directory, with its content, read
// from the disk: not only the inventory's samples, so any file of the user's that goes is seen.
std::map<std::wstring, std::string> UsersFilesOnDisk(const std::wstring& installDir, const std::vector<Item>& items) {
    std::set<std::wstring> tops;
    const std::wstring prefix = installDir + L"\\";
    for (const Item& item : items) {
        if (item.owner != Owner::User || item.what.compare(0, prefix.size(), prefix) != 0) continue;
        std::wstring rest = item.what.substr(prefix.size());
        tops.insert(rest.substr(0, rest.find(L'\\')));
    }
    std::map<std::wstring, std::string> files;
    for (const std::wstring& top : tops) {
        std::wstring path = prefix + top;
        if (::PathIsDirectoryW(path.c_str())) {
            for (const std::wstring& file : sample_product::RemainingFiles(path)) files[file] = ReadFileBytes(file);
        } else if (FileExists(path)) {
            files[path] = ReadFileBytes(path);
        }
    }
    return files;
}

// The sample product, installed for one test and taken away again after it.
class SampleProduct : public ::testing::Test {
protected:
    void SetUp() override { Install(); }

    // Installs the sample product afresh: running, with one file held open by an updater.
    void Install() {
        ::DeleteFileW(log_.c_str());
        ::DeleteFileW(record_.c_str());
        ::SHDeleteValueW(HKEY_CURRENT_USER, L"Software\\ZadeViviZorazEver", L"unistdate");
        std::wstring args = L"/payload=\"" + ExeFolder() + L"\\fixtures\" /run=quit /hold";
        ASSERT_EQ(RunAndWait(ExeFolder() + L"\\tools\\sample_install.exe", args, L"", {}, kBound), 0u);
        installDir_ = ReadRegString(HKEY_LOCAL_MACHINE,
                                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe", L"path");
        ASSERT_TRUE(::PathIsDirectoryW(installDir_.c_str())) << installDir_;
        before_ = sample_product::TakeInventory(installDir_);
        usersFilesBefore_ = UsersFilesOnDisk(installDir_, before_);
        // The registry items are there to be removed, each in the view the product uses.
        for (const Item& item : before_) {
            if (item.what.compare(0, 2, L"HK") == 0) {
                ASSERT_EQ(item.state, State::Present) << ::testing::PrintToString(item.what);
            }
        }
    }

    void TearDown() override {
        KillProcessesUnder(ExeFolder() + L"\\fixtures");
        if (leaveForRebootCheck_) return;
        if (cleanupByUninstall_) Uninstall(L"/S");
        KillProcessesUnder(ExeFolder() + L"\\fixtures");
        RemoveTree(installDir_);
    }

    // Starts the install directory's uninstaller as the uninstall entry would, and waits for it
    // and for the copy it starts in %TEMP%; `whileCopyRuns` acts on the running copy first.
    RunResult Uninstall(const std::wstring& args, const std::function<void()>& whileCopyRuns = {}) {
        return e2e::RunUninstaller(installDir_ + L"\\Uninstall.exe", args, {L"VELA_RECORD=" + record_}, kBound,
                                   whileCopyRuns);
    }

    std::wstring Log() const { return ReadUtf8File(log_); }

    std::wstring installDir_;
    std::vector<Item> before_;
    std::map<std::wstring, std::string> usersFilesBefore_;
    std::wstring log_ = TempFolder() + L"\\mural_uninst.log";
    std::wstring record_ = TempFolder() + L"\\vela_e2e_hooks.txt";
    bool cleanupByUninstall_ = false;
    // The uninstall's own result (the user's files in the install directory) is what the
    // reboot check looks at afterwards.
    bool leaveForRebootCheck_ = false;
};

// The log is written in the "chs" code page; the texts checked here are ASCII.
size_t FindInOrder(const std::string& log, const std::vector<std::string>& texts, std::string& missing) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = log.find(t, at);
        if (found == std::string::npos) {
            missing = t;
            return std::string::npos;
        }
        at = found + t.size();
    }
    return at;
}

TEST_F(SampleProduct, SilentUninstallRemovesTheProductAndKeepsTheUsersFiles) {
    leaveForRebootCheck_ = true;
    HttpSink sink(VELA_SINK_PORT);
    ASSERT_NE(sink.port(), 0) << "the sink port is taken";
    RunResult run = Uninstall(L"/S");
    ASSERT_EQ(run.bootstrapCode, 0u);  // without "/WAIT", at once and always 0
    ASSERT_EQ(run.copyCodes.size(), 1u);
    EXPECT_EQ(run.copyCodes[0], 3010u);  // the updater's file waits for the next boot

    // Nothing of the product left that is not handed to the reboot; nothing of the user's lost.
    std::vector<Item> after = sample_product::TakeInventory(installDir_);
    // The inventory is a fixed list, the same length before and after; the user's folders are
    // compared as they are on disk.
    EXPECT_EQ(UsersFilesOnDisk(installDir_, after), usersFilesBefore_);
    for (size_t i = 0; i < after.size(); ++i) {
        const Item& a = after[i];
        if (a.owner == Owner::Product) {
            EXPECT_NE(a.state, State::Present) << "left behind: " << ::testing::PrintToString(a.what);
        } else {
            EXPECT_TRUE(a.state != State::Removed && a.bytes == before_[i].bytes)
                << "user's item lost or changed: " << ::testing::PrintToString(a.what);
        }
    }
    EXPECT_TRUE(ProcessesWithImagePrefix(installDir_ + L"\\").empty());
    EXPECT_FALSE(ReadRegString(HKEY_CURRENT_USER, L"Software\\ZadeViviZorazEver", L"unistdate").empty());

    // Each hook of the product was called once, with its argument.
    std::wstring hooks = ReadUtf8File(record_);
    const std::wstring calls[] = {
        installDir_ + L"\\provider\\wpprovider.dll|DS|\r\n",
        installDir_ + L"\\Utils\\runlist_hook.dll|Uninst|--from=uninstall|260\r\n",
        installDir_ + L"\\update\\pe_hook.dll|Uninst|pe-dll-arg\r\n",
        L"pe-exe-arg /uninstall /product=mural\r\n",
        installDir_ + L"\\wallpaperhelper\\Marlet12.dll|Uninst|\r\n",
    };
    for (const std::wstring& c : calls) {
        size_t first = hooks.find(c);
        EXPECT_NE(first, std::wstring::npos) << ::testing::PrintToString(c) << "\n" << ::testing::PrintToString(hooks);
        if (first != std::wstring::npos) {
            EXPECT_EQ(hooks.find(c, first + 1), std::wstring::npos) << "called twice";
        }
    }

    // Statistics and the registration reached the sink.
    ASSERT_TRUE(sink.WaitForRequests(4, 10000));
    std::vector<std::string> actions;
    bool registered = false;
    for (const HttpRequestRecord& r : sink.Requests()) {
        if (r.method == "POST" && r.path == "/pc/duvudo/dogsun" && r.form.count("data") != 0) registered = true;
        size_t a = r.query.find("action=");
        if (r.path == "/dot" && a != std::string::npos) actions.push_back(r.query.substr(a + 7));
    }
    EXPECT_TRUE(registered);
    auto has = [&](const std::string& prefix) {
        return std::any_of(actions.begin(), actions.end(), [&](const std::string& q) { return q.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("uninstall_from&")) << ::testing::PrintToString(actions);
    EXPECT_TRUE(has("uninstall_1&")) << ::testing::PrintToString(actions);
    // ex1: the days since the sample's "InstallDate", 30 days back.
    EXPECT_TRUE(has("uninstall_2&") && std::any_of(actions.begin(), actions.end(), [](const std::string& q) {
                    return q.rfind("uninstall_2&", 0) == 0 && q.find("&ex1=30&ex2=") != std::string::npos;
                })) << ::testing::PrintToString(actions);

    // The log holds the steps in order, the temporary run folder is gone or scheduled.
    std::string log = ReadFileBytes(log_);
    std::string missing;
    EXPECT_NE(FindInOrder(log, {"parent process path= ", "call exe begin, path=[", "Start Log:", "start uninstall thread...",
                                "start call program", "start close all processes", "remove desktop shortcuts",
                                "remove start menu shortcuts", "remove cef cache", "remove file by registry",
                                "remove registry", "remove autorun", "Delete AutoRun Registry, ret = 1",
                                "Delete AutoRun Task Schedule, ret = 1", "Delete uninstall registry",
                                "start delete all files in ", "File NOT exists in xml: LOGS", "end delete all files in ",
                                "start uninstall DivavezodereRO.", "start create runonce bat", "re unistinfo ret=",
                                "CInstallingModel::OnRealInstallEnd"},
                          missing),
              std::string::npos)
        << "missing in order: " << missing << "\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    // The window's close runs on the UI thread beside the worker's last steps: it waits for them.
    EXPECT_NE(FindInOrder(log, {"start create runonce bat", "CMainWnd::OnClose", "CMainWnd::OnClose finish"}, missing),
              std::string::npos)
        << "missing in order: " << missing << "\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    // The close waited for the worker's last step (the registration) before it finished.
    EXPECT_LT(log.find("re unistinfo ret="), log.find("CMainWnd::OnClose finish"));
    EXPECT_EQ(log.find("illegal call"), std::string::npos);

    std::wstring runFolder = run.copyImage.substr(0, run.copyImage.find_last_of(L'\\'));
    std::vector<std::wstring> pending = sample_product::PendingDeletes();
    for (std::wstring& p : pending) p = Upper(p);
    for (const std::wstring& name : ListNames(runFolder, L"*")) {
        std::wstring path = Upper(runFolder + L"\\" + name);
        EXPECT_NE(std::find(pending.begin(), pending.end(), path), pending.end()) << "not scheduled: " << ::testing::PrintToString(path);
    }
    if (FileExists(runFolder)) {
        EXPECT_NE(std::find(pending.begin(), pending.end(), Upper(runFolder)), pending.end());
    }

    // What the reboot check needs to know.
    WriteFileBytes(kStateFile, std::string(reinterpret_cast<const char*>((installDir_ + L"\n" + runFolder + L"\n").c_str()),
                                           (installDir_.size() + runFolder.size() + 2) * sizeof(wchar_t)));
}

// Where the main window's controls lie (client coordinates, as the window lays them out).
struct ControlRect { int x, y, cx, cy; };
constexpr ControlRect kStartButton{141, 333, 157, 45}, kKeepData{47, 433, 16, 16}, kFinishButton{151, 354, 157, 45},
    kCloseButton{378, 36, 21, 18}, kMinimizeButton{338, 36, 21, 18}, kPercentLabel{370, 351, 50, 22},
    kProgressBar{50, 358, 308, 6};

POINT CentreOf(HWND main, const ControlRect& c) { return ScreenCentre(main, c.x, c.y, c.cx, c.cy); }

RECT ScreenRectOf(HWND main, const ControlRect& c) {
    POINT p{c.x, c.y};
    ::ClientToScreen(main, &p);
    return RECT{p.x, p.y, p.x + c.cx, p.y + c.cy};
}

// The running copy's main window, once it is shown.
HWND WaitForMainWindow() {
    HWND main = nullptr;
    WaitFor([&] { return (main = ::FindWindowW(kMainWindowClass, nullptr)) != nullptr && ::IsWindowVisible(main); },
            30000);
    return main;
}

// The highest "Progress: N" the log holds so far, -1 before the first.
int LastProgress(const std::string& log) {
    int last = -1;
    for (size_t at = log.find("Progress: "); at != std::string::npos; at = log.find("Progress: ", at + 1))
        last = std::max(last, std::atoi(log.c_str() + at + 10));
    return last;
}

// "Shade" of the rectangle: the share of light pixels (white text) and of red ones (the bar).
constexpr char kLight[] = "-colorspace Gray -threshold 60%";
constexpr char kRed[] = "-fx 'r>0.55 && g<0.45 && b<0.45'";

struct InteractiveCase {
    const char* name;
    bool uncheckKeepData;
};

void PrintTo(const InteractiveCase& c, std::ostream* os) { *os << c.name; }

class InteractiveUninstall : public SampleProduct, public ::testing::WithParamInterface<InteractiveCase> {};

// The user double-clicks the uninstall entry and answers the screens with the mouse.
TEST_P(InteractiveUninstall, StartPageToFinishedPageWithRealClicks) {
    const bool uncheck = GetParam().uncheckKeepData;
    HttpSink sink(VELA_SINK_PORT);
    double percentBefore = -1, percentDuring = -1, barDuring = -1, cornerShade = -1, bodyShade = -1;
    int progressSeen = -1;
    bool raised = false, finishedPageSeen = false;
    std::wstring secondBoxText;
    DWORD secondExit = ~0u;
    RunResult run = Uninstall(L"", [&] {
        HWND main = WaitForMainWindow();
        ASSERT_NE(main, nullptr);
        // Page A, centred on the work area.
        RECT work{}, r{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        ::GetWindowRect(main, &r);
        EXPECT_EQ(r.right - r.left, 450);
        EXPECT_EQ(r.bottom - r.top, 491);
        EXPECT_EQ(r.left, work.left + ((work.right - work.left) - 450) / 2);
        EXPECT_EQ(r.top, work.top + ((work.bottom - work.top) - 491) / 2);
        ::Sleep(1500);  // the first frames pushed
        cornerShade = MeasureScreen(RECT{r.left, r.top, r.left + 3, r.top + 3}, "-colorspace Gray");
        bodyShade = MeasureScreen(RECT{r.left + 100, r.top + 250, r.left + 350, r.top + 300}, "-colorspace Gray");
        percentBefore = MeasureScreen(ScreenRectOf(main, kPercentLabel), kLight);

        // Minimised, then a second instance: it raises this window and says so in its own box.
        ClickAt(CentreOf(main, kMinimizeButton));
        WaitFor([&] { return ::IsIconic(main) != FALSE; }, 5000);
        HANDLE second = Start(installDir_ + L"\\Uninstall.exe", L"", L"", {});
        if (second) {
            secondBoxText = AnswerMessageBox(::GetProcessId(second), IDOK, 30000);
            raised = WaitFor([&] { return !::IsIconic(main) && ::IsWindowVisible(main); }, 5000);
            if (::WaitForSingleObject(second, 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(second, &secondExit);
            ::CloseHandle(second);
        }
        ::Sleep(800);

        if (uncheck) ClickAt(CentreOf(main, kKeepData));
        ::Sleep(300);
        ClickAt(CentreOf(main, kStartButton));
        // Page B: the bar and the percentage follow the removal.
        WaitFor([&] { return (progressSeen = LastProgress(ReadFileBytes(log_))) >= 10; }, 60000);
        ::Sleep(300);
        percentDuring = MeasureScreen(ScreenRectOf(main, kPercentLabel), kLight);
        barDuring = MeasureScreen(ScreenRectOf(main, kProgressBar), kRed);
        // Page C once the removal has ended; "卸载完成" ends the program.
        finishedPageSeen = WaitFor([&] { return ReadFileBytes(log_).find("uninstall end callback") != std::string::npos; },
                                   kBound);
        ::Sleep(1500);
        ClickAt(CentreOf(main, kFinishButton));
    });
    ASSERT_EQ(run.copyCodes.size(), 1u);
    EXPECT_EQ(run.copyCodes[0], 3010u);  // ended by the finish button, the updater's file left to the boot

    EXPECT_LT(cornerShade, 0.02) << "the window's corner is not transparent";
    EXPECT_GT(bodyShade, 0.05) << "the window shows nothing";
    EXPECT_EQ(percentBefore, 0.0) << "page B's percentage shows on page A";
    EXPECT_GE(progressSeen, 10);
    EXPECT_GT(percentDuring, 0.0) << "the percentage is not drawn";
    EXPECT_GT(barDuring, 0.02) << "the bar does not advance";
    EXPECT_TRUE(finishedPageSeen);
    EXPECT_TRUE(raised) << "the second instance did not raise the window";
    EXPECT_NE(secondBoxText.find(L"安装或卸载程序已经在运行"), std::wstring::npos) << secondBoxText;
    EXPECT_EQ(secondExit, 0u);

    std::vector<Item> after = sample_product::TakeInventory(installDir_);
    ASSERT_EQ(after.size(), before_.size());
    for (size_t i = 0; i < after.size(); ++i) {
        const Item& a = after[i];
        if (a.owner == Owner::Product) {
            EXPECT_NE(a.state, State::Present) << "left behind: " << ::testing::PrintToString(a.what);
        } else if (a.why.find(L"wallpaper data") == 0) {
            EXPECT_EQ(a.state == State::Removed, uncheck) << ::testing::PrintToString(a.what);
        } else {
            EXPECT_TRUE(a.state != State::Removed && a.bytes == before_[i].bytes)
                << "user's item lost or changed: " << ::testing::PrintToString(a.what);
        }
    }
    // The finish button closed the window only after the removal's last step.
    std::string log = ReadFileBytes(log_);
    std::string missing;
    EXPECT_NE(FindInOrder(log, {"re unistinfo ret=", "CMainWnd::OnClose\r\n", "CMainWnd::OnClose finish"}, missing),
              std::string::npos)
        << "missing in order: " << missing << "\n" << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

INSTANTIATE_TEST_SUITE_P(KeepDataOption, InteractiveUninstall,
                         ::testing::Values(InteractiveCase{"UncheckedRemovesTheWallpaperData", true},
                                           InteractiveCase{"CheckedKeepsTheWallpaperData", false}),
                         [](const ::testing::TestParamInfo<InteractiveCase>& info) { return std::string(info.param.name); });

// Closing the window on page B (its close button) hides it and lets the removal finish:
// stopping half way would leave the uninstall entry gone and no reboot plan.
TEST_F(SampleProduct, ClosingDuringTheRemovalLetsItFinish) {
    HttpSink sink(VELA_SINK_PORT);
    bool hidden = false;
    RunResult run = Uninstall(L"", [&] {
        HWND main = WaitForMainWindow();
        ASSERT_NE(main, nullptr);
        ::Sleep(1000);
        ClickAt(CentreOf(main, kStartButton));
        ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(log_).find("OnUninstallStart callback") != std::string::npos; },
                            30000));
        ClickAt(CentreOf(main, kCloseButton));
        hidden = WaitFor([&] { return !::IsWindow(main) || !::IsWindowVisible(main); }, 5000);
        // A close that arrives as a message (Alt+F4, the taskbar) is held the same way.
        ::PostMessageW(main, WM_CLOSE, 0, 0);
    });
    EXPECT_TRUE(hidden);
    ASSERT_EQ(run.bootstrapCode, 0u);
    ASSERT_EQ(run.copyCodes.size(), 1u);
    EXPECT_EQ(run.copyCodes[0], 3010u);  // ended by itself within the bound, the updater's file left to the boot

    std::vector<Item> after = sample_product::TakeInventory(installDir_);
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].owner == Owner::Product) {
            EXPECT_NE(after[i].state, State::Present) << "left behind: " << ::testing::PrintToString(after[i].what);
        }
    }
    std::string log = ReadFileBytes(log_);
    size_t asked = log.find("close asked during removal, closing when it ends\r\n");
    size_t lastStep = log.find("re unistinfo ret=");
    size_t closed = log.find("CMainWnd::OnClose finish\r\n");
    EXPECT_NE(asked, std::string::npos) << log;
    EXPECT_NE(lastStep, std::string::npos) << log;
    EXPECT_NE(closed, std::string::npos) << log;
    EXPECT_LT(asked, lastStep);
    EXPECT_LT(lastStep, closed);
    EXPECT_EQ(log.find("message loop ended during removal"), std::string::npos) << log;
}

// "/S /WAIT", as deployment tools call it: the bootstrap returns once the ready run has ended,
// with its outcome as the exit code.
TEST_F(SampleProduct, WaitReturnsTheOutcomeAsExitCode) {
    HttpSink sink(VELA_SINK_PORT);
    const std::wstring engine = ExeFolder() + L"\\fixtures\\7z.dll";
    const struct {
        const char* row;
        std::function<void(const std::wstring& installDir)> fault;   // on the fresh install
        std::function<void(const std::wstring& installDir)> repair;  // so that a plain run removes it
        DWORD code;
        bool removed;
    } rows[] = {
        {"another instance runs", nullptr, nullptr, 1602, false},
        {"damaged: no archive engine",
         [](const std::wstring& dir) { ::DeleteFileW((dir + L"\\Utils\\7z.dll").c_str()); },
         [&](const std::wstring& dir) { ::CopyFileW(engine.c_str(), (dir + L"\\Utils\\7z.dll").c_str(), FALSE); },
         1603, false},
        {"a file locked by a running updater", nullptr, nullptr, 3010, true},
        {"nothing locked", [](const std::wstring&) { KillProcessesUnder(ExeFolder() + L"\\fixtures"); }, nullptr, 0,
         true},
    };
    bool fresh = true;  // the first row takes the fixture's install
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        if (!fresh) Install();
        fresh = false;
        if (r.fault) r.fault(installDir_);
        const std::vector<Item> faulted = sample_product::TakeInventory(installDir_);
        HANDLE other = r.code == 1602 ? ::CreateMutexW(nullptr, TRUE, kInstanceMutexName) : nullptr;
        RunResult run = Uninstall(L"/S /WAIT");
        if (other) ::CloseHandle(other);
        EXPECT_EQ(run.bootstrapCode, r.code) << LeftForTheBoot(ReadFileBytes(log_));
        EXPECT_EQ(run.copiesRunningAtBootstrapEnd, 0);  // returned only after the ready run
        for (DWORD code : run.copyCodes) EXPECT_EQ(code, r.code);
        std::vector<Item> after = sample_product::TakeInventory(installDir_);
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i].owner != Owner::Product) continue;
            if (r.removed) {
                EXPECT_NE(after[i].state, State::Present) << ::testing::PrintToString(after[i].what);
            } else {
                EXPECT_EQ(after[i].state, faulted[i].state) << ::testing::PrintToString(after[i].what);
            }
        }
        if (!r.removed) {
            if (r.repair) r.repair(installDir_);
            EXPECT_EQ(Uninstall(L"/S /WAIT").bootstrapCode, 3010u) << "the clean-up run";
        }
        KillProcessesUnder(ExeFolder() + L"\\fixtures");
    }
}

TEST_F(SampleProduct, SilentReadyRunWithoutTokenRemovesNothing) {
    cleanupByUninstall_ = true;
    HANDLE h = Start(installDir_ + L"\\Uninstall.exe", L"/S /READYUNINSTALL", L"", {});
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(::WaitForSingleObject(h, kBound), WAIT_OBJECT_0);
    DWORD code = ~0u;
    ::GetExitCodeProcess(h, &code);
    ::CloseHandle(h);
    EXPECT_EQ(code, 0u);  // without "/WAIT", as every run that is not waited on
    EXPECT_NE(ReadFileBytes(log_).find("illegal call\r\n"), std::string::npos);
    std::vector<Item> after = sample_product::TakeInventory(installDir_);
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].state, before_[i].state) << ::testing::PrintToString(after[i].what);
}

TEST_F(SampleProduct, RepairRunRestoresShortcutsUninstallEntryAndAutorun) {
    cleanupByUninstall_ = true;
    const wchar_t* uninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo";
    std::wstring desktopLink = SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Vela动态壁纸.lnk";
    std::wstring menu = SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Vela动态壁纸";
    // A damaged installation: shortcuts, uninstall entry and autorun gone.
    ::DeleteFileW(desktopLink.c_str());
    RemoveTree(menu);
    ASSERT_EQ(platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, uninstallKey, platform::kProductView), ERROR_SUCCESS);
    platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"DuvuDO",
                                 platform::kProductView);
    ::WritePrivateProfileStringW(L"auto_run", L"open", L"0", (installDir_ + L"\\config.set").c_str());

    RunResult run = Uninstall(L"/K /S");
    ASSERT_EQ(run.bootstrapCode, 0u);
    ASSERT_EQ(run.copyCodes.size(), 1u);
    EXPECT_EQ(run.copyCodes[0], 0u);

    EXPECT_TRUE(FileExists(desktopLink));
    EXPECT_TRUE(FileExists(menu + L"\\Vela动态壁纸.lnk"));
    EXPECT_TRUE(FileExists(menu + L"\\卸载Vela动态壁纸.lnk"));
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, uninstallKey, L"DisplayName"), L"Vela动态壁纸");
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, uninstallKey, L"UninstallString"), L"\"" + installDir_ + L"\\Uninstall.exe\"");
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, uninstallKey, L"InstallLocation"), installDir_);
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, uninstallKey, L"DisplayIcon"), installDir_ + L"\\Utils\\zadevivizoraz.ico");
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, uninstallKey, L"URLInfoAbout"), L"");
    wchar_t open[8] = {};
    ::GetPrivateProfileStringW(L"auto_run", L"open", L"", open, 8, (installDir_ + L"\\config.set").c_str());
    EXPECT_STREQ(open, L"1");
    // Wine's Task Scheduler refuses log-on triggers, so the sample's task stays as it was and
    // the autorun lands in the task or, failing that, in the Run value.
    std::wstring runValue = ReadRegString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"DuvuDO");
    std::string log = ReadFileBytes(log_);
    EXPECT_TRUE(log.find("Add auto run task schedule success, ") != std::string::npos ||
                (log.find("Add auto run register, ") != std::string::npos &&
                 runValue == L"\"" + installDir_ + L"\\duvudo.exe\" /autorun --from=task"))
        << log;
    // A repair removes nothing.
    EXPECT_TRUE(FileExists(installDir_ + L"\\Duvudo.exe"));
}

TEST_F(SampleProduct, UnreadableRootListDeletesOnlyPublisherSignedTopLevelFiles) {
    ASSERT_TRUE(::CopyFileW((ExeFolder() + L"\\fixtures\\Uninstall_badlist_signed.exe").c_str(),
                            (installDir_ + L"\\Uninstall.exe").c_str(), FALSE));
    RunResult run = Uninstall(L"/S");
    ASSERT_EQ(run.bootstrapCode, 0u);
    ASSERT_EQ(run.copyCodes.size(), 1u);
    EXPECT_EQ(run.copyCodes[0], 0u);
    // Signed by the publisher: deleted. Everything else at the top level: kept.
    EXPECT_FALSE(FileExists(installDir_ + L"\\VelaExtra.dll"));
    EXPECT_FALSE(FileExists(installDir_ + L"\\Uninstall.exe"));
    for (const wchar_t* kept : {L"config.ini", L"Duvudo.exe", L"logs\\wallpaper.log", L"我的壁纸清单.txt",
                                L"user_tool.exe", L"resources\\r01\\res00001.bin"})
        EXPECT_TRUE(FileExists(installDir_ + L"\\" + kept)) << ::testing::PrintToString(std::wstring(kept));
    EXPECT_NE(ReadFileBytes(log_).find("File NOT exists in xml: CONFIG.INI"), std::string::npos);
}

}  // namespace
