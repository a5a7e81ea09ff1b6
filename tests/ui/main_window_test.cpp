// The main window's close and the progress window's wait, in this process with a stand-in task:
// the removal's worker cannot be made to fail to start, or its notices to go missing, for real.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "ui/screens/main_window.h"
#include "ui/screens/message_box.h"
#include "ui/screens/progress_window.h"
#include "tests/support/test_support.h"
#include "tests/support/x_input.h"
#include "tests/ui/toolkit_test_support.h"

namespace {

// The task as the screens see it. StartUninstall either does nothing (a worker that never came
// up, or one whose notices never reach the UI thread) or runs a whole removal at once.
class StandInTask : public IUninstallTask {
public:
    bool runWholeRemoval = false;
    int starts = 0;
    std::vector<std::wstring> lines;

    int PreInitCheck() override { return 0; }
    bool InitConfig(HINSTANCE, UINT, const wchar_t*, const wchar_t*) override { return true; }
    void StartUninstall(IUninstallCallback* callback) override {
        if (++starts > 1 || !runWholeRemoval) return;  // as the real task: never restarted
        callback->OnUninstallStart();
        callback->OnProgress(50);
        callback->OnUninstallEnd();
        callback->OnRealInstallEnd();
    }
    void Log(const wchar_t* text) override { lines.push_back(text); }
    bool HasNotPlayedGames() override { return false; }
    void SetUninstallGameCenter(int) override {}
    bool IsGameCenterOurs() override { return false; }
    void SetRemoveUserData(int) override {}
    void SetInstallDir(const wchar_t*) override {}
    void GetInstallDir(wchar_t* buffer, int size) override {
        if (size > 0) buffer[0] = 0;
    }
    void DetachCallback() override {}
    int GetStyleFlag() override { return 0; }
    void Reserved() override {}

    bool Logged(const wchar_t* text) const {
        for (const std::wstring& l : lines)
            if (l == text) return true;
        return false;
    }
};

std::atomic<bool> g_workerBusy{false};
bool WorkerBusy() { return g_workerBusy.load(); }

// Dispatches this thread's messages until `done` or the bound; notes a WM_QUIT.
template <typename Done>
bool PumpUntil(Done done, DWORD boundMs, bool* quit) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                if (quit) *quit = true;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done()) return true;
        if (::GetTickCount() - start >= boundMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

struct CloseCase {
    const char* name;
    bool runWholeRemoval;  // the stand-in runs the removal at the first start
    bool startTwice;       // a second start command after the first was handled
    bool busyAtClose;      // the worker is at work when the close comes, and stops later
};

class MainWindowClose : public ::testing::TestWithParam<CloseCase> {};

// Whatever happened to the removal, a close ends the window: at once when no removal runs, or
// once the worker is idle when one does, even if its end notice never comes.
TEST_P(MainWindowClose, EndsTheWindowAndItsLoop) {
    const CloseCase& c = GetParam();
    ResInitializer resources;
    resources.Init();
    StandInTask task;
    task.runWholeRemoval = c.runWholeRemoval;
    g_workerBusy = false;
    bool quit = false;
    {
        CMainWnd main(&task, false, RunContext{}, &WorkerBusy);
        HWND h = main.CreateMain();
        ASSERT_NE(h, nullptr);
        // The class as the second instance and the system know it.
        EXPECT_EQ(::GetClassLongPtrW(h, GCL_STYLE), static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS));
        EXPECT_EQ(::GetClassLongPtrW(h, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
        PumpUntil([] { return false; }, 300, &quit);

        ::PostMessageW(h, WM_COMMAND, CMainWnd::kStartId, 0);
        PumpUntil([] { return false; }, 300, &quit);
        if (c.startTwice) {
            ::PostMessageW(h, WM_COMMAND, CMainWnd::kStartId, 0);
            PumpUntil([] { return false; }, 300, &quit);
        }
        EXPECT_EQ(task.starts, 1) << "a start command after the first started the removal again";

        g_workerBusy = c.busyAtClose;
        ::PostMessageW(h, WM_CLOSE, 0, 0);
        if (c.busyAtClose) {
            // Held while the worker works: hidden, not ended.
            PumpUntil([] { return false; }, 1500, &quit);
            EXPECT_TRUE(::IsWindow(h));
            EXPECT_FALSE(::IsWindowVisible(h));
            EXPECT_FALSE(quit);
            EXPECT_TRUE(task.Logged(L"close asked during removal, closing when it ends"));
            g_workerBusy = false;
        }
        EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h) && quit; }, 5000, &quit)) << "the close never ended";
        EXPECT_TRUE(task.Logged(L"CMainWnd::OnClose finish"));
        if (c.busyAtClose) {
            EXPECT_TRUE(task.Logged(L"removal ended without its end notice, closing"));
        }
    }
    resources.Release();
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MainWindowClose,
    ::testing::Values(CloseCase{"workerNeverStarted", false, false, false},
                      CloseCase{"startCommandAfterTheEnd", true, true, false},
                      CloseCase{"endNoticeNeverComes", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Page B on the screen, on a system whose first Chinese face has no Latin digits (Droid Sans
// Fallback comes before WenQuanYi here): run by the test below in a process of its own while the
// prefix has no font replacements; skipped otherwise. With VELA_FONT_SHOTS (a Unix folder) set,
// the pages and a message box are also photographed there for a person to look at.
TEST(MainWindowWithoutReplacements, PercentageShowsItsDigits) {
    if (!toolkit_test::WithoutFontReplacements()) GTEST_SKIP() << "run by the test below";
    CDefaultFace* face = CDefaultFace::Instance();
    face->Select(ScreenTexts() + L"安装或卸载程序已经在运行,点击“确定”退出");
    std::printf("face: %ls, %zu face(s), chosen in %.2f ms\n", face->GetFaceName().c_str(),
                face->GetPlan().faces.size(), face->GetSelectMs());
    char shots[MAX_PATH] = {};
    ::GetEnvironmentVariableA("VELA_FONT_SHOTS", shots, MAX_PATH);
    ResInitializer resources;
    resources.Init();
    StandInTask task;
    g_workerBusy = false;
    bool quit = false;
    {
        CMainWnd main(&task, false, RunContext{}, &WorkerBusy);
        HWND h = main.CreateMain();
        ASSERT_NE(h, nullptr);
        PumpUntil([] { return false; }, 800, &quit);
        ::PostMessageW(h, WM_COMMAND, CMainWnd::kStartId, 0);
        PumpUntil([] { return false; }, 500, &quit);
        RECT window{};
        ::GetWindowRect(h, &window);
        const RECT percent{window.left + 370, window.top + 351, window.left + 420, window.top + 373};
        std::string regions[2];
        const int percents[2] = {12, 57};
        for (int i = 0; i < 2; ++i) {
            ::SendMessageW(h, WM_UNINSTALL_PROGRESS, percents[i], 0);
            PumpUntil([] { return false; }, 1200, &quit);
            regions[i] = "/tmp/vela-percent-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(i) + ".png";
            ASSERT_TRUE(testing_support::SaveScreen(percent, regions[i]));
        }
        if (shots[0]) testing_support::SaveScreen(window, std::string(shots) + "/page_b.png");
        // ImageMagick counts the differing pixels: the same boxes for any percentage give 0.
        std::string differing;
        testing_support::RunOnHost("compare -metric AE '" + regions[0] + "' '" + regions[1] + "' null:; rm -f '" +
                                       regions[0] + "' '" + regions[1] + "'",
                                   &differing);
        EXPECT_GT(std::atoi(differing.c_str()), 30) << "12% and 57% look the same: the digits are not drawn";
        if (shots[0]) {
            ::SendMessageW(h, WM_UNINSTALL_ENDED, 0, 0);
            PumpUntil([] { return false; }, 2500, &quit);
            testing_support::SaveScreen(window, std::string(shots) + "/page_c.png");
        }
        ::PostMessageW(h, WM_CLOSE, 0, 0);
        EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h) && quit; }, 5000, &quit)) << "the close never ended";
    }
    if (shots[0]) {
        // The box with ASCII and full-width punctuation, photographed and then answered.
        std::thread answer([&] {
            ::Sleep(2000);
            testing_support::SaveScreen(RECT{0, 0, 1024, 768}, std::string(shots) + "/message_box.png");
            testing_support::PressKeys("Return");
        });
        ShowMessageBox(L"安装或卸载程序已经在运行,点击“确定”退出", MB_OK);
        answer.join();
    }
    resources.Release();
    face->Release();
}

TEST(MainWindow, PercentageShowsItsDigitsWithoutTheFontReplacements) {
    const DWORD code = toolkit_test::RunWithoutFontReplacements("MainWindowWithoutReplacements.*");
    ASSERT_NE(code, 98u) << "the prefix had no replacements to take away";
    EXPECT_EQ(code, 0u) << "page B without the replacements: see the output above";
}

// A silent run is closed by nobody but the removal's end notice: when that never comes, the run
// still ends once the worker is idle instead of staying invisible for ever.
TEST(MainWindowSilent, EndsWhenTheWorkerIsIdleWithoutAnEndNotice) {
    ResInitializer resources;
    resources.Init();
    StandInTask task;
    g_workerBusy = true;
    bool quit = false;
    {
        CMainWnd main(&task, true, RunContext{}, &WorkerBusy);
        HWND h = main.CreateMain();
        ASSERT_NE(h, nullptr);
        PumpUntil([] { return false; }, 1500, &quit);
        EXPECT_EQ(task.starts, 1);
        EXPECT_TRUE(::IsWindow(h)) << "ended while the worker was at work";
        EXPECT_FALSE(quit);
        g_workerBusy = false;
        EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(h) && quit; }, 5000, &quit)) << "the silent run never ended";
        EXPECT_TRUE(task.Logged(L"removal ended without its end notice, closing"));
    }
    resources.Release();
}

// While the UI thread waits for the removal's last step it still answers what is sent to its
// windows: a sender waiting in SendMessage is not held for the whole wait.
TEST(ProgressWindow, WaitForEndServesMessagesSentMeanwhile) {
    StandInTask task;
    CProgressWnd progress(&task, RunContext{});
    progress.OnUninstallEnd();  // the end event now exists, not yet set
    HWND target = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        DWORD_PTR result = 0;
        answered = ::SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
        progress.OnRealInstallEnd();
    });
    const DWORD start = ::GetTickCount();
    EXPECT_TRUE(progress.WaitForEnd());
    const DWORD waited = ::GetTickCount() - start;
    worker.join();
    EXPECT_TRUE(answered) << "the UI thread did not answer while it waited";
    EXPECT_LT(waited, 4000u);
    ::DestroyWindow(target);
}

}  // namespace

namespace {

// A second instance finds the running one's main window by its class and asks it to the front.
TEST(WakeRunningInstance, PostsBringToFrontToTheMainWindow) {
    HWND main = testing_support::CreatePlainWindow(kMainWindowClass);
    ASSERT_NE(main, nullptr);
    WakeRunningInstance();
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, main, WM_BRING_TO_FRONT, WM_BRING_TO_FRONT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    ::DestroyWindow(main);
}

}  // namespace
