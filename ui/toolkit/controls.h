// The concrete windowless controls the screens place into a window's control tree.
#pragma once
#include <windows.h>
#include <string>
#include "ui/toolkit/layer_control.h"

// Visual state of buttons and checkboxes, which is also the frame of a three-state strip.
enum : int { kStateNormal = 0, kStateHover = 1, kStatePressed = 2, kStateDisabled = 3 };

class CLayerButtonCtrl : public CLayerControlBase {
public:
    CLayerButtonCtrl() : CLayerButtonCtrl(kLayerButton) {}

    void SetImage(CImage* image) { image_ = image; }
    void SetBkColors(COLORREF normal, COLORREF hover, COLORREF pressed, COLORREF disabled);
    // Also switches the per-state text colours on.
    void SetTextColors(COLORREF normal, COLORREF hover, COLORREF pressed, COLORREF disabled);
    int GetState() const;

    void Paint(HDC dc) override;
    void OnMouseEnter(UINT flags, int x, int y) override;
    void OnMouseMove(UINT flags, int x, int y) override;
    void OnMouseLeave() override;
    void OnLButtonDown(UINT flags, int x, int y, BOOL* handled) override;
    void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) override;

protected:
    explicit CLayerButtonCtrl(int type) : CLayerControlBase(type) { passThrough_ = FALSE; }
    void SetHover(BOOL hover);

    CImage* image_ = nullptr;  // not owned: the skin manager keeps it
    BOOL stateTextColors_ = FALSE;
    COLORREF textColors_[4] = {CLR_INVALID, CLR_INVALID, CLR_INVALID, CLR_INVALID};
    COLORREF bkColors_[4] = {CLR_INVALID, CLR_INVALID, CLR_INVALID, CLR_INVALID};
};

class CLayerCheckboxCtrl : public CLayerButtonCtrl {
public:
    CLayerCheckboxCtrl() : CLayerButtonCtrl(kLayerCheckbox) { textFormat_ = kTextNoWrap | kTextVCenter; }

    void SetCheck(BOOL checked, BOOL redraw);
    BOOL GetCheck() const { return checked_; }
    void SetAutoCheck(BOOL autoCheck) { autoCheck_ = autoCheck; }
    void Toggle();

    void Paint(HDC dc) override;
    void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) override;

private:
    BOOL checked_ = FALSE;
    BOOL autoCheck_ = TRUE;
};

class CLayerLabelCtrl : public CLayerControlBase {
public:
    CLayerLabelCtrl() : CLayerControlBase(kLayerLabel) { textFormat_ = kTextNoWrap | kTextVCenter; }
    void SetOutlineColor(COLORREF color) { outline_ = color; }
    void Paint(HDC dc) override;
    void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) override;

private:
    COLORREF outline_ = CLR_INVALID;
};

class CLayerImageCtrl : public CLayerControlBase {
public:
    enum Mode { kCenter = 0, kNineGrid = 1, kThreeV = 2, kThreeH = 3, kFrame = 4, kStretch = 5 };
    // Style bit: the control takes the size of every image it is given.
    static constexpr DWORD kStyleAutoSize = 0x1;

    CLayerImageCtrl() : CLayerControlBase(kLayerImage) {}
    ~CLayerImageCtrl() override;

    void SetImage(CImage* image, BOOL redraw);
    void SetImageFile(const std::wstring& path, BOOL force, BOOL redraw);
    void SetModeCenter() { mode_ = kCenter; }
    void SetModeStretch() { mode_ = kStretch; }
    void SetModeNineGrid(const RECT* centre);
    void SetModeThreeH(int x1, int x2) { mode_ = kThreeH; threeH_[0] = x1; threeH_[1] = x2; }
    void SetModeThreeV(int y1, int y2) { mode_ = kThreeV; threeV_[0] = y1; threeV_[1] = y2; }
    void SetModeFrame(int index) { mode_ = kFrame; frame_ = index; }

    void Paint(HDC dc) override;
    void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) override;

private:
    Mode mode_ = kCenter;
    RECT centre_{};
    int threeV_[2] = {0, 0};
    int threeH_[2] = {0, 0};
    CImage* image_ = nullptr;      // not owned: the skin manager keeps it
    CImage* fileImage_ = nullptr;  // owned
    std::wstring filePath_;
    int frame_ = -1;
};

class CLayerAnimateCtrl : public CLayerControlBase {
public:
    CLayerAnimateCtrl() : CLayerControlBase(kLayerAnimate) {}

    // The interval is kept within 20..30000 ms.
    void SetAnimation(CImage* strip, UINT intervalMs, BOOL loop);
    void SetStillImage(CImage* still) { still_ = still; }
    void SetReverse(BOOL reverse) { reverse_ = reverse; }
    // Frees the decoded pixels of the strip and the still image while nothing shows them; the
    // next paint decodes them again.
    void PurgeImages();
    void Play();
    void Stop();
    BOOL IsPlaying() const { return playing_; }
    int GetFrame() const { return frame_; }
    UINT GetInterval() const { return interval_; }

    void OnTimer(UINT id) override;
    void Paint(HDC dc) override;
    void OnLButtonUp(UINT flags, int x, int y, BOOL* handled) override;

private:
    CImage* strip_ = nullptr;  // not owned
    CImage* still_ = nullptr;  // not owned
    int frames_ = 0;
    UINT interval_ = 100;
    BOOL loop_ = TRUE;
    int frame_ = 0;
    BOOL playing_ = FALSE;
    BOOL reverse_ = FALSE;
};

class CLayerProgress : public CLayerControlBase {
public:
    enum Orientation { kLeftToRight = 0, kRightToLeft = 1, kTopToBottom = 2, kBottomToTop = 3 };

    CLayerProgress() : CLayerControlBase(kLayerProgress) {}

    void SetOrientation(int orientation) { orientation_ = orientation; }
    void SetBkImage(CImage* image, int x1, int x2) { bkImage_ = image; bkSlice_[0] = x1; bkSlice_[1] = x2; }
    void SetBkColor(COLORREF color, BOOL redraw);
    void SetBarImage(CImage* image, int x1, int x2) { barImage_ = image; barSlice_[0] = x1; barSlice_[1] = x2; barTiled_ = FALSE; }
    void SetBarTiled(CImage* image, int gap) { barImage_ = image; barTiled_ = TRUE; tileGap_ = gap; }
    void SetBarColor(COLORREF color, BOOL redraw);
    void SetBarInset(const RECT& inset) { barInset_ = inset; }
    void SetShowText(BOOL show) { showText_ = show; }
    void SetTextFormatString(const std::wstring& format) { format_ = format; }
    void SetBkOverBar(BOOL over) { bkOverBar_ = over; }
    void SetRange(UINT64 range, BOOL redraw);
    UINT64 GetRange() const { return range_; }
    virtual void SetPos(UINT64 pos, BOOL redraw);
    UINT64 GetPos() const { return pos_; }

    void Paint(HDC dc) override;

protected:
    void PaintBackground(HDC dc);
    // The bar's rectangle for the current position, empty at position 0.
    RECT BarRect() const;

    int orientation_ = kLeftToRight;
    CImage* bkImage_ = nullptr;  // not owned
    int bkSlice_[2] = {0, 0};
    COLORREF bkColor_ = CLR_INVALID;
    CImage* barImage_ = nullptr;  // not owned
    int barSlice_[2] = {0, 0};
    COLORREF barColor_ = CLR_INVALID;
    RECT barInset_{};
    BOOL barTiled_ = FALSE;
    int tileGap_ = 0;
    UINT64 range_ = 100;
    UINT64 pos_ = 0;
    BOOL bkOverBar_ = FALSE;
    BOOL showText_ = FALSE;
    std::wstring format_ = L"%.1f%%";
};

// The main window's bar: the plain progress drawing under a red rounded gradient bar.
class InstallProgressBar : public CLayerProgress {
public:
    void Paint(HDC dc) override;
};
