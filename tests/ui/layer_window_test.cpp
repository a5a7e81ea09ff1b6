// The layered window template with a real window under Xvfb: canvas and background cache, the
// layered push, dragging by the background with real X mouse events, shared timers, the tooltip.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <cstdio>
#include <new>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "tests/ui/toolkit_test_support.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/layer_window.h"

using toolkit_test::Pixel;

// Rectangles handed to InvalidateRect are owned by the queued message: these count which of
// them are still allocated. Only allocations of a RECT's size made while tracking is on count.
namespace {
bool g_trackRects = false;
void* g_trackedRects[64] = {};
}  // namespace

void* operator new(std::size_t size) {
    void* p = ::HeapAlloc(::GetProcessHeap(), 0, size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (g_trackRects && size == sizeof(RECT))
        for (void*& slot : g_trackedRects)
            if (!slot) {
                slot = p;
                break;
            }
    return p;
}
void operator delete(void* p) noexcept {
    for (void*& slot : g_trackedRects)
        if (slot == p) slot = nullptr;
    if (p) ::HeapFree(::GetProcessHeap(), 0, p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

enum : UINT { kButtonId = 101, kSwatchId = 102 };

// Fills its rectangle with one colour.
class CSwatch : public CLayerControlBase {
public:
    CSwatch() : CLayerControlBase(kLayerImage) {}
    void Paint(HDC dc) override { FillRectAlpha(dc, &rect_, colour, 0xFE); }
    COLORREF colour = RGB(255, 0, 0);
};

class CProbeWnd : public CLayerWindowBase<CProbeWnd> {
public:
    static LPCWSTR GetWndClassName() { return L"VelaLayerProbe"; }

    VELA_BEGIN_MSG_MAP(CProbeWnd)
        VELA_MSG_HANDLER(WM_COMMAND, OnCommand)
        VELA_CHAIN_MSG_MAP(CLayerWindowBase<CProbeWnd>)
    VELA_END_MSG_MAP()

    int backgroundDraws = 0;
    COLORREF background = RGB(0, 0, 200);
    std::vector<UINT> commands;
    std::map<UINT, int> ticks;
    int releases = 0;               // WM_LBUTTONUP that reached the client area
    std::vector<UINT> timersToCheckAtUninit;
    std::vector<BOOL> systemTimersLeft;  // ::KillTimer's answer for each of them, inside WM_DESTROY
    CSwatch* swatch = nullptr;      // not owned: the tree keeps it

    using CLayerWindowBase<CProbeWnd>::GetCanvas;

protected:
    void OnInitLayer() override {
        auto* button = new CLayerButtonCtrl;
        button->Create(hwnd(), this, kButtonId, 200, 20, 80, 40);
        button->SetBkColors(RGB(0, 150, 0), RGB(0, 180, 0), RGB(0, 90, 0), RGB(90, 90, 90));
        root_->AddControl(button);
        swatch = new CSwatch;
        swatch->Create(hwnd(), this, kSwatchId, 20, 100, 100, 60);
        root_->AddControl(swatch);
    }
    void DrawBackground(HDC dc, RECT rc) override {
        ++backgroundDraws;
        FillRectAlpha(dc, &rc, background, 0xFE);
    }
    void OnLayerTimer(UINT id) override { ++ticks[id]; }
    void OnLayerLButtonUp(UINT, int, int) override { ++releases; }
    void OnUninitLayer() override {
        for (UINT id : timersToCheckAtUninit) systemTimersLeft.push_back(::KillTimer(hwnd(), id));
    }

private:
    LRESULT OnCommand(UINT, WPARAM wp, LPARAM) {
        commands.push_back(LOWORD(wp));
        return 0;
    }
};

void Pump(DWORD ms) {
    DWORD end = ::GetTickCount() + ms;
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (static_cast<LONG>(end - ::GetTickCount()) > 0);
}

bool PumpUntil(const std::function<bool()>& done, DWORD ms) {
    DWORD end = ::GetTickCount() + ms;
    while (!done()) {
        if (static_cast<LONG>(end - ::GetTickCount()) <= 0) return false;
        Pump(20);
    }
    return true;
}

// Real X input through xdotool on the harness's display, run as a Unix program (Wine starts it
// without a process handle, so a marker file says when it is done). Messages are pumped while it
// runs, as the window must see the events.
bool Xdotool(const std::string& args) {
    static int serial = 0;
    char marker[128];
    std::snprintf(marker, sizeof(marker), "/tmp/vela-xdotool-%lu-%d.done", ::GetCurrentProcessId(), ++serial);
    std::string command = "Z:\\bin\\sh -c \"xdotool " + args + "; touch " + marker + "\"";
    std::wstring wide(command.begin(), command.end());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    if (pi.hThread) ::CloseHandle(pi.hThread);
    std::string dosMarker = std::string("Z:") + marker;
    for (char& c : dosMarker)
        if (c == '/') c = '\\';
    bool done = PumpUntil([&] { return ::GetFileAttributesA(dosMarker.c_str()) != INVALID_FILE_ATTRIBUTES; }, 15000);
    ::DeleteFileA(dosMarker.c_str());
    Pump(200);
    return done;
}

class LayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(wnd_.Create(), nullptr);
        ::SetWindowPos(wnd_.hwnd(), nullptr, 100, 100, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
        ::ShowWindow(wnd_.hwnd(), SW_SHOW);
        wnd_.InvalidateRect(nullptr, FALSE);
        ASSERT_TRUE(PumpUntil([&] { return wnd_.backgroundDraws == 1; }, 3000));
    }
    void TearDown() override {
        if (wnd_.IsWindow()) wnd_.DestroyWindow();
    }

    // Renders what is queued and answers the canvas pixel at a client point.
    Pixel CanvasAt(int x, int y) {
        Pump(100);
        DIBSECTION ds{};
        HBITMAP canvas = wnd_.GetCanvasBitmap();
        if (!canvas || ::GetObjectW(canvas, sizeof(ds), &ds) != sizeof(ds)) return 0xDEADBEEF;
        ::GdiFlush();
        const Pixel* bits = static_cast<const Pixel*>(ds.dsBm.bmBits);
        return bits[(ds.dsBm.bmHeight - 1 - y) * ds.dsBm.bmWidth + x];
    }
    // Premultiplied channels after blending at alpha 0xFE: within 2 of the plain colour.
    static ::testing::AssertionResult Shows(Pixel p, BYTE r, BYTE g, BYTE b) {
        const int got[] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                           static_cast<int>(p & 0xFF)};
        const int want[] = {r, g, b};
        for (int i = 0; i < 3; ++i)
            if (got[i] < want[i] - 2 || got[i] > want[i] + 2)
                return ::testing::AssertionFailure() << std::hex << "pixel 0x" << p;
        return ::testing::AssertionSuccess();
    }
    SIZE CanvasSize() {
        BITMAP bm{};
        ::GetObjectW(wnd_.GetCanvasBitmap(), sizeof(bm), &bm);
        return SIZE{bm.bmWidth, bm.bmHeight};
    }
    RECT WindowRect() {
        RECT r{};
        ::GetWindowRect(wnd_.hwnd(), &r);
        return r;
    }

    CProbeWnd wnd_;
};

TEST_F(LayerWindow, SizeChangeGivesANewCanvasAndOneBackgroundDraw) {
    EXPECT_EQ(CanvasSize().cx, 300);
    EXPECT_EQ(CanvasSize().cy, 200);
    ::SetWindowPos(wnd_.hwnd(), nullptr, 0, 0, 320, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    wnd_.InvalidateRect(nullptr, FALSE);
    Pump(200);
    EXPECT_EQ(CanvasSize().cx, 320);
    EXPECT_EQ(CanvasSize().cy, 240);
    EXPECT_EQ(wnd_.backgroundDraws, 2);
    EXPECT_TRUE(Shows(CanvasAt(310, 230), 0, 0, 200)) << "the new area shows the background";

    wnd_.InvalidateRect(nullptr, FALSE);
    wnd_.InvalidateRect(new RECT{0, 0, 10, 10}, FALSE);
    Pump(200);
    EXPECT_EQ(wnd_.backgroundDraws, 2);
}

TEST_F(LayerWindow, ControlRepaintReusesTheCachedBackgroundAndTouchesOnlyItsRect) {
    EXPECT_EQ(CanvasAt(5, 5) >> 24, 0xFEu);
    EXPECT_TRUE(Shows(CanvasAt(5, 5), 0, 0, 200));
    EXPECT_TRUE(Shows(CanvasAt(30, 110), 255, 0, 0));

    // A new background colour and a new swatch colour; only the left half of the swatch and some
    // background beside it are repainted, without the background.
    wnd_.background = RGB(200, 200, 0);
    wnd_.swatch->colour = RGB(0, 255, 0);
    wnd_.InvalidateRect(new RECT{0, 90, 70, 170}, FALSE);
    Pump(200);
    EXPECT_EQ(wnd_.backgroundDraws, 1);
    EXPECT_TRUE(Shows(CanvasAt(5, 95), 0, 0, 200)) << "cached background reused";
    EXPECT_TRUE(Shows(CanvasAt(30, 110), 0, 255, 0)) << "inside the rect: repainted";
    EXPECT_TRUE(Shows(CanvasAt(100, 110), 255, 0, 0)) << "outside the rect: previous pixels";

    // A background redraw asked for and a control repaint queued before it runs: both happen.
    wnd_.InvalidateRect(nullptr, TRUE);
    wnd_.InvalidateRect(new RECT{0, 0, 10, 10}, FALSE);
    Pump(200);
    EXPECT_EQ(wnd_.backgroundDraws, 2);
    EXPECT_TRUE(Shows(CanvasAt(5, 5), 200, 200, 0));
}

TEST_F(LayerWindow, DraggingTheBackgroundMovesTheWindowButPressingAButtonDoesNot) {
    ASSERT_EQ(WindowRect().left, 100);
    // Background at client (50, 30).
    ASSERT_TRUE(Xdotool("mousemove 150 130 sleep 0.3 mousedown 1 sleep 0.3 mousemove 160 140 sleep 0.2 "
                        "mousemove 190 170 sleep 0.3 mouseup 1 sleep 0.2"));
    ASSERT_TRUE(PumpUntil([&] { return WindowRect().left == 140; }, 3000)) << "left " << WindowRect().left;
    EXPECT_EQ(WindowRect().top, 140);
    EXPECT_EQ(wnd_.releases, 0) << "a drag does not reach the client area";

    // The button now sits at screen (340..420, 160..200): pressing and dragging it clicks it.
    ASSERT_TRUE(Xdotool("mousemove 360 180 sleep 0.3 mousedown 1 sleep 0.3 mousemove 380 190 sleep 0.2 "
                        "mousemove 400 195 sleep 0.3 mouseup 1 sleep 0.2"));
    EXPECT_EQ(WindowRect().left, 140);
    EXPECT_EQ(WindowRect().top, 140);
    ASSERT_TRUE(PumpUntil([&] { return !wnd_.commands.empty(); }, 2000));
    EXPECT_EQ(wnd_.commands, std::vector<UINT>{kButtonId});

    // Without drag-by-background the background press is an ordinary client click.
    wnd_.SetDragByBackground(FALSE);
    ASSERT_TRUE(Xdotool("mousemove 190 170 sleep 0.3 mousedown 1 sleep 0.3 mousemove 220 200 sleep 0.3 "
                        "mouseup 1 sleep 0.2"));
    EXPECT_EQ(WindowRect().left, 140);
    EXPECT_EQ(WindowRect().top, 140);
    EXPECT_GE(wnd_.releases, 1);
}

TEST_F(LayerWindow, TimersAreSharedByIdAndKeepTheirFirstPeriod) {
    EXPECT_TRUE(wnd_.SetTimer(7, 30));
    EXPECT_TRUE(wnd_.SetTimer(7, 5000));  // a second request for a running id
    Pump(600);
    EXPECT_GE(wnd_.ticks[7], 5) << "the first period (30 ms) still runs";

    EXPECT_TRUE(wnd_.KillTimer(7));  // the first kill stops it for both requests
    EXPECT_FALSE(wnd_.KillTimer(7));
    Pump(50);
    int stopped = wnd_.ticks[7];
    Pump(300);
    EXPECT_EQ(wnd_.ticks[7], stopped);
}

TEST_F(LayerWindow, NoSystemTimerIsLeftAfterDestroy) {
    ASSERT_TRUE(wnd_.SetTimer(8, 40));
    ASSERT_TRUE(wnd_.SetTimer(9, 1000));
    wnd_.timersToCheckAtUninit = {8, 9};
    ASSERT_TRUE(wnd_.DestroyWindow());
    EXPECT_EQ(wnd_.systemTimersLeft, (std::vector<BOOL>{FALSE, FALSE}));
    EXPECT_FALSE(wnd_.SetTimer(10, 40)) << "no timer without a window";
    EXPECT_FALSE(wnd_.KillTimer(8));
}

TEST_F(LayerWindow, RepaintsStillQueuedAtDestroyFreeTheirRectangles) {
    g_trackRects = true;
    for (int i = 0; i < 20; ++i) wnd_.InvalidateRect(new RECT{0, 0, 10 + i, 10}, FALSE);
    g_trackRects = false;
    ASSERT_TRUE(wnd_.DestroyWindow());
    wnd_.InvalidateRect(new RECT{0, 0, 5, 5}, FALSE);  // after the end: freed at once
    Pump(100);
    int live = 0;
    for (void* slot : g_trackedRects) live += slot != nullptr;
    EXPECT_EQ(live, 0) << "rectangles of queued repaints leaked";
}

// Counts what the tooltip is told to add and delete.
std::map<HWND, std::pair<WNDPROC, std::map<UINT, int>*>> g_tooltipSpies;
LRESULT CALLBACK SpyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto& spy = g_tooltipSpies[hwnd];
    ++(*spy.second)[msg];
    return ::CallWindowProcW(spy.first, hwnd, msg, wp, lp);
}

TEST_F(LayerWindow, ToolTipIsLeftAloneForItsCurrentText) {
    wnd_.ShowToolTip(TRUE, L"保留壁纸数据");
    HWND tip = wnd_.GetToolTipWindow();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);

    std::map<UINT, int> seen;
    g_tooltipSpies[tip] = {reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(tip, GWLP_WNDPROC)), &seen};
    ::SetWindowLongPtrW(tip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SpyProc));

    wnd_.ShowToolTip(TRUE, L"保留壁纸数据");
    EXPECT_EQ(seen[TTM_ADDTOOLW], 0);
    EXPECT_EQ(seen[TTM_DELTOOLW], 0);

    wchar_t text[80] = L"?";
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = ::GetParent(wnd_.hwnd());
    ti.uId = reinterpret_cast<UINT_PTR>(wnd_.hwnd());
    ti.lpszText = text;
    wnd_.ShowToolTip(TRUE, L"");  // an empty text is still a registered tool
    EXPECT_EQ(seen[TTM_ADDTOOLW], 1);
    EXPECT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    ::SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(text, L"");

    wnd_.ShowToolTip(FALSE, L"");
    EXPECT_EQ(::SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    ::SetWindowLongPtrW(tip, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_tooltipSpies[tip].first));
}

}  // namespace
