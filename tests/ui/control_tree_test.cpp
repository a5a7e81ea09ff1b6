// The control tree and the controls, driven through the root view as the window drives it, with
// a window stand-in that records what the controls ask of it.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "tests/ui/toolkit_test_support.h"
#include "ui/toolkit/controls.h"
#include "platform/window_messages.h"

using toolkit_test::Dib;
using toolkit_test::MakeImage;
using toolkit_test::Opaque;

namespace {

// One PostMessage call as FakeWindow received it.
struct Posted {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

// Only PostMessage and InvalidateRect record anything. Timers always succeed, and SendMessage
// returns 0.
class FakeWindow : public ILayerWindow {
public:
    BOOL IsDebugFrame() override { return FALSE; }
    void SetDebugFrame(BOOL) override {}
    HWND GetHWND() override { return nullptr; }
    void ShowToolTip(BOOL, const std::wstring&) override {}
    BOOL SetTimer(UINT, UINT) override { return TRUE; }
    BOOL KillTimer(UINT) override { return TRUE; }
    BOOL PostMessage(UINT msg, WPARAM wp, LPARAM lp) override {
        posted.push_back({msg, wp, lp});
        return TRUE;
    }
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 0; }
    // Takes the heap RECT the caller passes and deletes it. A null rectangle is recorded as all
    // -1.
    void InvalidateRect(RECT* rect, BOOL) override {
        invalidated.push_back(rect ? *rect : RECT{-1, -1, -1, -1});
        delete rect;
    }
    std::vector<Posted> posted;
    std::vector<RECT> invalidated;
};

// Records the mouse calls it gets and fills its rectangle when painted.
class Probe : public CLayerControlBase {
public:
    // Paints with alpha 0xFE, so tests find its pixels by that alpha byte.
    explicit Probe(COLORREF colour = RGB(255, 0, 0)) : CLayerControlBase(kLayerImage), colour_(colour) {}
    void Paint(HDC dc) override { FillRectAlpha(dc, &rect_, colour_, 0xFE); }
    void OnMouseEnter(UINT, int x, int y) override { log.push_back("enter " + Point(x, y)); }
    void OnMouseLeave() override { log.push_back("leave"); }
    void OnLButtonDown(UINT, int x, int y, BOOL*) override { log.push_back("down " + Point(x, y)); }
    void OnLButtonUp(UINT, int x, int y, BOOL*) override { log.push_back("up " + Point(x, y)); }
    // Logs "rect", so SameRectangleChangesNothing can see that no change was reported.
    void OnRectChanged(RECT) override { log.push_back("rect"); }
    std::vector<std::string> log;

private:
    static std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
    COLORREF colour_;
};

class ControlTree : public ::testing::Test {
protected:
    // A 300 by 200 root with id -1.
    void SetUp() override { root_.Create(nullptr, &window_, static_cast<UINT>(-1), 0, 0, 300, 200); }
    void TearDown() override { root_.OnDestroy(); }

    template <class C>
    C* Add(CLayerControlGroup* parent, C* c, UINT id, int x, int y, int cx, int cy) {
        c->Create(nullptr, &window_, id, x, y, cx, cy);
        parent->AddControl(c);
        return c;
    }
    // handled starts TRUE, so a FALSE result means the root cleared it and left the click to the
    // window.
    BOOL Press(int x, int y) {
        BOOL handled = TRUE;
        root_.OnLButtonDown(0, x, y, &handled);
        return handled;
    }
    void Release(int x, int y) {
        BOOL handled = TRUE;
        root_.OnLButtonUp(0, x, y, &handled);
    }

    FakeWindow window_;
    CLayerControlRootView root_;
};

TEST_F(ControlTree, NestedChildIsHitAndPaintedAtItsWindowPosition) {
    auto* group = Add(&root_, new CLayerControlGroup, 1, 100, 50, 100, 100);
    auto* child = Add(group, new Probe, 2, 10, 10, 20, 20);
    EXPECT_EQ(root_.ControlFromPoint(115, 65), child);
    EXPECT_EQ(root_.ControlFromPoint(150, 100), nullptr) << "a group is never the target itself";
    EXPECT_FALSE(Press(150, 100)) << "an empty part of a group lets the window drag";

    Dib dib(300, 200);
    root_.Paint(dib.dc());
    // 110,60 and 129,79 are the corners of the child's 20 by 20 square. 109,60 and 130,80 lie just
    // outside it.
    EXPECT_EQ(dib.at(110, 60) >> 24, 0xFEu);
    EXPECT_EQ(dib.at(129, 79) >> 24, 0xFEu);
    EXPECT_EQ(dib.at(109, 60), 0u);
    EXPECT_EQ(dib.at(130, 80), 0u);
}

// The two probes overlap from 25,25 to 49,49. The click at 30,30 reaches only the later one.
TEST_F(ControlTree, LastAddedOverlappingSiblingGetsTheClickAndPaintsOnTop) {
    auto* below = Add(&root_, new Probe(RGB(255, 0, 0)), 1, 0, 0, 50, 50);
    auto* above = Add(&root_, new Probe(RGB(0, 0, 255)), 2, 25, 25, 50, 50);
    Press(30, 30);
    EXPECT_TRUE(below->log.empty());
    EXPECT_EQ(above->log, std::vector<std::string>{"down 30,30"});

    Dib dib(100, 100);
    root_.Paint(dib.dc());
    // The DIB keeps blue in the low byte and red in bits 16 to 23.
    EXPECT_GT(dib.at(30, 30) & 0xFF, 0xF0u) << "blue on top";
    EXPECT_LT((dib.at(30, 30) >> 16) & 0xFF, 0x10u);
}

// The group is on page 2. A child page of -1 or 2 is shown, and a child page of 1 is hidden from
// both painting and hit testing.
struct PageCase {
    int childPage;
    bool shown;
};

class ControlPages : public ControlTree, public ::testing::WithParamInterface<PageCase> {};

TEST_P(ControlPages, ChildOfAnotherPageIsNeitherPaintedNorHit) {
    auto* group = Add(&root_, new CLayerControlGroup, 1, 0, 0, 100, 100);
    group->SetPage(2, FALSE);
    auto* child = Add(group, new Probe, 2, 10, 10, 20, 20);
    child->SetPage(GetParam().childPage, FALSE);
    EXPECT_EQ(root_.ControlFromPoint(15, 15) == child, GetParam().shown);
    Dib dib(100, 100);
    root_.Paint(dib.dc());
    EXPECT_EQ((dib.at(15, 15) >> 24) == 0xFE, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(ControlTree, ControlPages,
                         ::testing::Values(PageCase{-1, true}, PageCase{2, true}, PageCase{1, false}));

// The release at 250,150 is far outside the button, yet it still posts WM_COMMAND with the id in
// wParam.
TEST_F(ControlTree, PressedControlGetsTheReleaseWhereverItHappens) {
    auto* button = Add(&root_, new CLayerButtonCtrl, 7, 10, 10, 40, 20);
    EXPECT_TRUE(Press(20, 15)) << "a button is not pass-through";
    Release(250, 150);
    ASSERT_EQ(window_.posted.size(), 1u);
    EXPECT_EQ(window_.posted[0].msg, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(window_.posted[0].wp, 7u);
    // lParam carries the ILayerControl pointer, which can differ from the derived pointer.
    EXPECT_EQ(window_.posted[0].lp, reinterpret_cast<LPARAM>(static_cast<ILayerControl*>(button)));
    EXPECT_FALSE(button->IsPressed());
}

TEST_F(ControlTree, RemovingTheHoveredControlForgetsIt) {
    auto* first = Add(&root_, new Probe, 1, 0, 0, 50, 50);
    root_.OnMouseMove(0, 10, 10);
    EXPECT_EQ(root_.GetHoverControl(), first);
    root_.RemoveControl(first, TRUE, FALSE);
    EXPECT_EQ(root_.GetHoverControl(), nullptr);
    // The hover was cleared, so a new control at the same place gets "enter" on the next move.
    auto* second = Add(&root_, new Probe, 2, 0, 0, 50, 50);
    root_.OnMouseMove(0, 12, 12);
    EXPECT_EQ(second->log, std::vector<std::string>{"enter 12,12"});
}

TEST_F(ControlTree, SameRectangleChangesNothing) {
    auto* probe = Add(&root_, new Probe, 1, 10, 10, 20, 20);
    RECT same{10, 10, 30, 30};
    probe->SetRect(&same, TRUE);
    EXPECT_TRUE(probe->log.empty());
    EXPECT_TRUE(window_.invalidated.empty());

    // The old place spans 10..30 and the new one 40..60, so their union 10,10 to 60,30 is
    // invalidated once.
    probe->MoveTo(40, 10, TRUE);  // the old and the new place are repainted as one rectangle
    ASSERT_EQ(window_.invalidated.size(), 1u);
    const RECT both{10, 10, 60, 30};
    EXPECT_TRUE(::EqualRect(&window_.invalidated[0], &both));
}

TEST_F(ControlTree, CheckboxTogglesNotifiesAndRespectsItsSettings) {
    auto* box = Add(&root_, new CLayerCheckboxCtrl, 5, 0, 0, 100, 20);
    Press(5, 5);
    Release(5, 5);
    EXPECT_TRUE(box->GetCheck());
    EXPECT_EQ(window_.posted.size(), 1u);

    box->SetAutoCheck(FALSE);
    Press(5, 5);
    Release(5, 5);
    EXPECT_TRUE(box->GetCheck()) << "auto-check off keeps the state";
    EXPECT_EQ(window_.posted.size(), 2u) << "but still notifies";

    box->SetAutoCheck(TRUE);
    box->SetEnabled(FALSE, FALSE);
    BOOL handled = TRUE;
    // Calling the control directly checks that the disabled state is honoured in the control
    // itself.
    box->OnLButtonUp(0, 5, 5, &handled);
    EXPECT_TRUE(box->GetCheck());
    EXPECT_EQ(window_.posted.size(), 2u) << "a disabled checkbox neither toggles nor notifies";
}

TEST_F(ControlTree, DisabledButtonShowsFrameZeroOfAThreeFrameStrip) {
    CImage strip;
    // Three 10-pixel frames: red, then green, then blue.
    MakeImage(strip, 30, 10, 3, [](int x, int) {
        return x < 10 ? Opaque(255, 0, 0) : x < 20 ? Opaque(0, 255, 0) : Opaque(0, 0, 255);
    });
    auto* button = Add(&root_, new CLayerButtonCtrl, 1, 0, 0, 10, 10);
    button->SetImage(&strip);
    button->SetEnabled(FALSE, FALSE);
    EXPECT_EQ(button->GetState(), kStateDisabled);
    Dib dib(10, 10);
    root_.Paint(dib.dc());
    EXPECT_EQ(dib.at(5, 5), Opaque(255, 0, 0));
}

TEST(Controls, AnimationIntervalIsKeptInRange) {
    // The interval is clamped to 20..30000. For example, 5 becomes 20 and 60000 becomes 30000.
    const UINT cases[][2] = {{5, 20}, {20, 20}, {100, 100}, {30000, 30000}, {60000, 30000}};
    for (const auto& c : cases) {
        CLayerAnimateCtrl a;
        a.SetAnimation(nullptr, c[0], TRUE);
        EXPECT_EQ(a.GetInterval(), c[1]) << "asked " << c[0];
    }
}

TEST(Controls, OneShotAnimationPostsItsEndOnceThenShowsItsStillImage) {
    // A message-only window that receives the end message, so PeekMessageW can count how many were
    // posted.
    HWND target = ::CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(target, nullptr);
    FakeWindow window;
    CImage strip, still;
    MakeImage(strip, 30, 10, 3, [](int, int) { return Opaque(255, 0, 0); });
    MakeImage(still, 10, 10, 1, [](int, int) { return Opaque(0, 255, 0); });
    CLayerAnimateCtrl a;
    a.Create(target, &window, 9, 0, 0, 10, 10);
    a.SetAnimation(&strip, 50, FALSE);
    a.SetStillImage(&still);
    a.Play();
    // Seven ticks are more than a three-frame one-shot needs, so extra ticks must not post a
    // second end message.
    for (int i = 0; i < 7; ++i) a.OnTimer(9);
    EXPECT_FALSE(a.IsPlaying());
    int ends = 0;
    MSG msg;
    while (::PeekMessageW(&msg, target, WM_LAYER_ANIMATION_END, WM_LAYER_ANIMATION_END, PM_REMOVE)) {
        EXPECT_EQ(msg.wParam, 9u);
        ++ends;
    }
    EXPECT_EQ(ends, 1);
    Dib dib(10, 10);
    a.Paint(dib.dc());
    // Once stopped, the control paints the green still image instead of a red frame.
    EXPECT_EQ(dib.at(5, 5), Opaque(0, 255, 0));
    ::DestroyWindow(target);
}

struct ProgressCase {
    UINT64 range, pos;
    // Expected pixels whose red channel is above 0x80 in row 2.
    int barPixels;  // of an inner length of 200
};

class ProgressBar : public ::testing::TestWithParam<ProgressCase> {};

// For example, 50 of 100 fills 100 of 200 pixels. 1 of 1000 would round to 0 pixels, but the 1%
// floor gives 2. 250 of 100 fills all 200. A position of 0 draws nothing. Half of a range of 2^32
// still gives 100 pixels, so 64-bit values stay intact.
TEST_P(ProgressBar, DrawsTheBarInProportionWithAOnePercentFloor) {
    CLayerProgress bar;
    bar.Create(nullptr, nullptr, 1, 0, 0, 200, 4);
    bar.SetBkColor(RGB(0, 0, 255), FALSE);
    bar.SetBarColor(RGB(255, 0, 0), FALSE);
    bar.SetRange(GetParam().range, FALSE);
    bar.SetPos(GetParam().pos, FALSE);
    Dib dib(200, 4);
    bar.Paint(dib.dc());
    int red = 0;
    for (int x = 0; x < 200; ++x)
        if (((dib.at(x, 2) >> 16) & 0xFF) > 0x80) ++red;
    EXPECT_EQ(red, GetParam().barPixels);
    // The last pixel is opaque even when the bar is empty or full.
    EXPECT_GE(dib.at(199, 2) >> 24, 0xFEu) << "the background is always there";
}

INSTANTIATE_TEST_SUITE_P(Controls, ProgressBar,
                         ::testing::Values(ProgressCase{100, 0, 0}, ProgressCase{100, 50, 100},
                                           ProgressCase{1000, 1, 2}, ProgressCase{100, 250, 200},
                                           ProgressCase{0x1'0000'0000ull, 0x8000'0000ull, 100}));

}  // namespace
