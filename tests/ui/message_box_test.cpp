// The skinned message box under Xvfb, answered as a person would: real clicks on its buttons,
// real Enter, Escape and Alt+F4 on the keyboard, a drag by its background.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cwchar>
#include <functional>
#include <thread>
#include "tests/support/test_support.h"
#include "tests/support/x_input.h"
#include "tests/ui/toolkit_test_support.h"
#include "ui/screens/main_window.h"
#include "ui/screens/message_box.h"
#include "ui/toolkit/skin.h"

using namespace testing_support;

namespace {

// The skin's fonts on the default face, as start-up registers them.
class SkinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CDefaultFace::Instance()->Select(ScreenTexts());
        resources_.Init();
    }

private:
    ResInitializer resources_;
};
const auto* const g_skin = ::testing::AddGlobalTestEnvironment(new SkinEnvironment);

struct BoxSearch {
    DWORD pid;
    HWND found;
};

// A named CALLBACK: a lambda does not convert to the stdcall pointer a 32-bit build needs.
BOOL CALLBACK MatchOwnBox(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<BoxSearch*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[16] = {};
    ::GetClassNameW(hwnd, cls, 16);
    if (pid == s->pid && std::wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(hwnd)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The box this process shows, once it is on the screen.
HWND FindOwnBox() {
    BoxSearch search{::GetCurrentProcessId(), nullptr};
    ::EnumWindows(MatchOwnBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Shows a box on this thread while `act` answers it from another; the box's result.
int ShowAndAct(const wchar_t* text, unsigned set, const std::function<void(HWND)>& act) {
    std::thread driver([&] {
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = FindOwnBox()) != nullptr; }, 20000)) return;
        ::Sleep(700);  // pushed and focused: what a person would wait for
        act(box);
    });
    int result = ShowMessageBox(text, set);
    driver.join();
    return result;
}

constexpr int kStillOpen = -100;  // the action must leave the box open
enum class Act { ClickRight, ClickLeft, Enter, Escape, AltF4 };

struct BoxCase {
    const char* name;
    unsigned set;
    Act act;
    int expected;
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

POINT RightButton(HWND box) { return ScreenCentre(box, 225, 126, 118, 33); }
POINT LeftButton(HWND box) { return ScreenCentre(box, 38, 126, 118, 33); }

class MessageBoxAnswers : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxAnswers, GiveTheButtonsResult) {
    const BoxCase& c = GetParam();
    std::atomic<bool> openAfterAct{false};
    int result = ShowAndAct(L"卸载程序已被破坏，请重新下载安装后再进行卸载", c.set, [&](HWND box) {
        switch (c.act) {
        case Act::ClickRight: ClickAt(RightButton(box)); break;
        case Act::ClickLeft: ClickAt(LeftButton(box)); break;
        case Act::Enter: PressKeys("Return"); break;
        case Act::Escape: PressKeys("Escape"); break;
        case Act::AltF4: PressKeys("alt+F4"); break;
        }
        if (c.expected != kStillOpen) return;
        ::Sleep(1000);
        openAfterAct = ::IsWindow(box) && ::IsWindowVisible(box);
        ::PostMessageW(box, WM_CLOSE, 0, 0);
    });
    if (c.expected == kStillOpen) {
        EXPECT_TRUE(openAfterAct.load()) << "the key or click ended the box";
        EXPECT_EQ(result, IDCLOSE);
    } else {
        EXPECT_EQ(result, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ButtonSets, MessageBoxAnswers,
    ::testing::Values(BoxCase{"OkClicked", MB_OK, Act::ClickRight, IDOK},
                      BoxCase{"OkEnter", MB_OK, Act::Enter, IDOK},
                      BoxCase{"OkEscapeDoesNothing", MB_OK, Act::Escape, kStillOpen},
                      BoxCase{"OkAltF4", MB_OK, Act::AltF4, IDCLOSE},
                      BoxCase{"OkCancelRightIsCancel", MB_OKCANCEL, Act::ClickRight, IDCANCEL},
                      BoxCase{"OkCancelLeftIsOk", MB_OKCANCEL, Act::ClickLeft, IDOK},
                      BoxCase{"OkCancelEnter", MB_OKCANCEL, Act::Enter, IDOK},
                      BoxCase{"OkCancelEscape", MB_OKCANCEL, Act::Escape, IDCANCEL},
                      BoxCase{"YesNoRightIsYes", MB_YESNO, Act::ClickRight, IDYES},
                      BoxCase{"YesNoLeftIsNo", MB_YESNO, Act::ClickLeft, IDNO},
                      BoxCase{"YesNoEnterDoesNothing", MB_YESNO, Act::Enter, kStillOpen},
                      BoxCase{"YesNoEscapeDoesNothing", MB_YESNO, Act::Escape, kStillOpen},
                      BoxCase{"YesNoWithIconBitsIsYesNo", MB_YESNO | MB_ICONHAND, Act::ClickLeft, IDNO},
                      BoxCase{"UnknownSetHasNoButtons", MB_ABORTRETRYIGNORE, Act::ClickRight, kStillOpen}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(SkinnedMessageBox, DragsByItsBackgroundButNotByAButton) {
    RECT before{}, afterBackground{}, afterButton{};
    int result = ShowAndAct(nullptr, MB_OK, [&](HWND box) {
        ::GetWindowRect(box, &before);
        POINT from = ScreenCentre(box, 95, 42, 254, 50);  // the message area
        DragFromTo(from, POINT{from.x + 60, from.y + 40});
        ::Sleep(300);
        ::GetWindowRect(box, &afterBackground);
        // A press on the button that moves within it: the box stays, the button is clicked.
        POINT button = RightButton(box);
        std::thread watch([&] {
            WaitFor([&] { return ::GetWindowRect(box, &afterButton) && afterButton.left != afterBackground.left; },
                    2500);
        });
        DragFromTo(POINT{button.x - 30, button.y}, POINT{button.x + 30, button.y + 5});
        watch.join();
    });
    EXPECT_EQ(afterBackground.left - before.left, 60);
    EXPECT_EQ(afterBackground.top - before.top, 40);
    EXPECT_EQ(afterButton.left, afterBackground.left);
    EXPECT_EQ(afterButton.top, afterBackground.top);
    EXPECT_EQ(result, IDOK);
}

TEST(SkinnedMessageBox, SilentModeShowsNothingAndAnswersMinusOne) {
    SetSilentMode(1);
    for (unsigned set : {MB_OK, MB_OKCANCEL, MB_YESNO}) {
        DWORD start = ::GetTickCount();
        EXPECT_EQ(ShowMessageBox(L"text", set), -1) << set;
        EXPECT_LT(::GetTickCount() - start, 1000u);
    }
    EXPECT_EQ(FindOwnBox(), nullptr);
    SetSilentMode(0);
}

}  // namespace
