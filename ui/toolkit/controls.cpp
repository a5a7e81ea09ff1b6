/*
 * Paints and drives the layer controls. Each control draws itself into a DC it is handed, and a
 * change of state stores the new value, calls Invalidate to have its window repaint and, for user
 * actions, calls Notify. Buttons and checkboxes choose images, fills and text colours by a state
 * that ranks disabled over pressed over hover. Images draw centred, stretched, by frame or in
 * sliced modes, and a loaded file wins over a skin image. Animations step frames on a timer, and
 * the progress bar derives its bar and percentage from a position clamped to its range.
 */
#include "ui/toolkit/controls.h"
#include <shlwapi.h>
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include "platform/window_messages.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Alpha passed to every fill and every text drawn here.
constexpr BYTE kAlpha = 0xFE;

// True when `format` has exactly one conversion and it takes a double ("%.1f%%", "%3.0f %%").
// Anything else would make the formatter read an argument it was never given.
bool IsOneDoubleFormat(const std::wstring& format) {
    // Example: "%.1f%%" passes the '%', finds no flags or width, reads ".1", ends on 'f' for one
    // conversion, then skips "%%" as a literal. "%d", "%lf", "%*f", a trailing lone '%' or two 'f'
    // conversions all give false.
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') continue;
        if (++i >= format.size()) return false;
        if (format[i] == L'%') continue;
        while (i < format.size() && std::wcschr(L"-+ #0", format[i])) ++i;
        while (i < format.size() && std::iswdigit(format[i])) ++i;
        if (i < format.size() && format[i] == L'.') {
            ++i;
            while (i < format.size() && std::iswdigit(format[i])) ++i;
        }
        if (i >= format.size() || !std::wcschr(L"fFeEgG", format[i])) return false;
        ++conversions;
    }
    return conversions == 1;
}

}  // namespace

// ---- button ----

void CLayerButtonCtrl::SetBkColors(COLORREF normal, COLORREF hover, COLORREF pressed, COLORREF disabled) {
    // The slots are indexed by GetState's result, in the order normal, hover, pressed, disabled.
    bkColors_[0] = normal;
    bkColors_[1] = hover;
    bkColors_[2] = pressed;
    bkColors_[3] = disabled;
}

void CLayerButtonCtrl::SetTextColors(COLORREF normal, COLORREF hover, COLORREF pressed, COLORREF disabled) {
    textColors_[0] = normal;
    textColors_[1] = hover;
    textColors_[2] = pressed;
    textColors_[3] = disabled;
    // From here on, Paint takes the text colour from the state instead of from textColor_.
    stateTextColors_ = TRUE;
}

int CLayerButtonCtrl::GetState() const {
    // The order sets the priority: a disabled button shows disabled even while pressed, and a
    // pressed button shows pressed while hovered.
    if (!enabled_) return kStateDisabled;
    if (pressed_) return kStatePressed;
    if (hover_) return kStateHover;
    return kStateNormal;
}

void CLayerButtonCtrl::Paint(HDC dc) {
    int state = GetState();
    if (image_) {
        // A button narrower or wider than its picture keeps both ends of it.
        image_->DrawFrameThreePart(dc, rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top,
                                   state);
    } else if (bkColors_[state] != CLR_INVALID) {
        // Without an image, a state whose colour is CLR_INVALID gets no fill at all, only text.
        FillRectAlpha(dc, &rect_, bkColors_[state], kAlpha);
    }
    PaintText(dc, stateTextColors_ ? textColors_[state] : textColor_);
}

void CLayerButtonCtrl::SetHover(BOOL hover) {
    // Compares truth values, so two different nonzero BOOLs count as equal and an unchanged state
    // asks for no repaint; the TRUE repeated on each mouse move costs nothing after the first.
    if (!hover_ == !hover) return;
    hover_ = hover;
    Invalidate(nullptr);
}

void CLayerButtonCtrl::OnMouseEnter(UINT, int, int) { SetHover(TRUE); }
void CLayerButtonCtrl::OnMouseMove(UINT, int, int) { SetHover(TRUE); }
void CLayerButtonCtrl::OnMouseLeave() { SetHover(FALSE); }

void CLayerButtonCtrl::OnLButtonDown(UINT, int, int, BOOL*) {
    pressed_ = TRUE;
    Invalidate(nullptr);
}

void CLayerButtonCtrl::OnLButtonUp(UINT, int, int, BOOL*) {
    pressed_ = FALSE;
    Invalidate(nullptr);
    // Notify comes after the state is reset and the repaint requested, so its handler sees the
    // button released.
    Notify();
}

// ---- checkbox ----

void CLayerCheckboxCtrl::SetCheck(BOOL checked, BOOL redraw) {
    // Compares truth values, as in SetHover; the redraw flag only decides whether a repaint is
    // requested.
    if (!checked_ == !checked) return;
    checked_ = checked;
    if (redraw) Invalidate(nullptr);
}

void CLayerCheckboxCtrl::Toggle() {
    checked_ = !checked_;
    Invalidate(nullptr);
    Notify();
}

void CLayerCheckboxCtrl::Paint(HDC dc) {
    int left = rect_.left;
    if (image_) {
        // Checked frames sit four after the unchecked ones, so a hovered, checked box draws frame
        // GetState() + 4. The image is centred vertically: a 20-pixel row with a 14-pixel image
        // gives top + 3.
        int frame = GetState() + (checked_ ? 4 : 0);
        int fw = image_->GetFrameWidth(), fh = image_->GetHeight();
        int top = rect_.top + ((rect_.bottom - rect_.top) - fh) / 2;
        image_->DrawFrame(dc, rect_.left, top, fw, fh, frame);
        // The text starts 5 pixels to the right of the image.
        left += fw + 5;
    }
    if (text_.empty() || !font_) return;
    RECT r{left, rect_.top, rect_.right, rect_.bottom};
    DrawTextAlpha(dc, text_.c_str(), &r, font_, textColor_, textFormat_, kAlpha);
}

void CLayerCheckboxCtrl::OnLButtonUp(UINT, int, int, BOOL*) {
    // A disabled box ignores the release entirely.
    if (!enabled_) return;
    pressed_ = FALSE;
    Invalidate(nullptr);
    // The check flips before Notify, so the handler reads the new state.
    if (autoCheck_) SetCheck(!checked_, TRUE);
    Notify();
}

// ---- label ----

void CLayerLabelCtrl::Paint(HDC dc) {
    // With no outline colour the shared text painter is used; an outline is drawn inside the text
    // insets instead.
    if (outline_ == CLR_INVALID) {
        PaintText(dc, textColor_);
        return;
    }
    if (text_.empty() || !font_) return;
    RECT r{rect_.left + textInset_.left, rect_.top + textInset_.top, rect_.right - textInset_.right,
           rect_.bottom - textInset_.bottom};
    DrawOutlinedText(dc, text_.c_str(), &r, font_, textColor_, outline_, textFormat_, kAlpha);
}

void CLayerLabelCtrl::OnLButtonUp(UINT, int, int, BOOL*) {
    if (clickable_) Notify();
}

// ---- image ----

CLayerImageCtrl::~CLayerImageCtrl() { delete fileImage_; }

void CLayerImageCtrl::SetImage(CImage* image, BOOL redraw) {
    // The same pointer again does nothing, not even the requested redraw.
    if (image_ == image) return;
    image_ = image;
    // Auto-size keeps the top-left corner and takes on the image's size.
    if (image && (style_ & kStyleAutoSize)) {
        rect_.right = rect_.left + image->GetWidth();
        rect_.bottom = rect_.top + image->GetHeight();
    }
    if (redraw) Invalidate(nullptr);
}

void CLayerImageCtrl::SetImageFile(const std::wstring& path, BOOL force, BOOL redraw) {
    bool storedExists = !filePath_.empty() && ::PathFileExistsW(filePath_.c_str());
    // A repeat of the same path is skipped unless forced, or unless no image is loaded while the
    // stored file now exists; so a path whose file was missing at the last call loads once the
    // file appears.
    if (path == filePath_ && !(fileImage_ == nullptr && storedExists) && !force) return;
    filePath_ = path;
    delete fileImage_;
    fileImage_ = nullptr;
    if (!filePath_.empty() && ::PathFileExistsW(filePath_.c_str())) {
        fileImage_ = new CImage;
        // A failed or invalid load leaves fileImage_ NULL, and Paint then falls back to image_.
        if (!fileImage_->LoadFromFile(filePath_.c_str()) || !fileImage_->IsValid()) {
            delete fileImage_;
            fileImage_ = nullptr;
        }
    }
    if (redraw) Invalidate(nullptr);
}

void CLayerImageCtrl::SetModeNineGrid(const RECT* centre) {
    mode_ = kNineGrid;
    centre_ = centre ? *centre : RECT{};
}

void CLayerImageCtrl::Paint(HDC dc) {
    // A loaded file wins over the set image.
    CImage* img = fileImage_ ? fileImage_ : image_;
    if (img && img->IsValid()) {
        const int w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
        switch (mode_) {
        case kCenter: {
            // Centred with integer halves: an image 300 wide in a 381-wide control starts at left
            // + 40, and a larger image starts left of the control.
            int x = rect_.left + (w - img->GetWidth()) / 2, y = rect_.top + (h - img->GetHeight()) / 2;
            img->Draw(dc, x, y, img->GetWidth(), img->GetHeight(), 0, 0, img->GetWidth(), img->GetHeight());
            break;
        }
        case kNineGrid: DrawNineGrid(dc, img, &rect_, &centre_); break;
        case kThreeV: DrawThreePartV(dc, img, &rect_, threeV_[0], threeV_[1]); break;
        case kThreeH: DrawThreePartH(dc, img, &rect_, threeH_[0], threeH_[1]); break;
        case kFrame:
            // A frame of -1 draws no picture, only the text that follows.
            if (frame_ != -1) img->DrawFrame(dc, rect_.left, rect_.top, w, h, frame_);
            break;
        case kStretch: img->Draw(dc, rect_.left, rect_.top, w, h, 0, 0, img->GetWidth(), img->GetHeight()); break;
        }
    }
    // The text is painted in every mode, on top of the picture.
    PaintText(dc, textColor_);
}

void CLayerImageCtrl::OnLButtonUp(UINT, int, int, BOOL*) {
    if (clickable_) Notify();
}

// ---- animation ----

void CLayerAnimateCtrl::SetAnimation(CImage* strip, UINT intervalMs, BOOL loop) {
    strip_ = strip;
    frames_ = strip ? strip->GetFrameCount() : 0;
    // Clamped to 20–30000 ms: 5 becomes 20, and 60000 becomes 30000.
    interval_ = std::min<UINT>(std::max<UINT>(intervalMs, 20), 30000);
    loop_ = loop;
}

void CLayerAnimateCtrl::Play() {
    // If it is already playing, there is no restart and the current frame is kept.
    if (playing_) return;
    frame_ = 0;
    playing_ = TRUE;
    SetTimer(id_, interval_);
    Invalidate(nullptr);
}

void CLayerAnimateCtrl::Stop() {
    if (!playing_) return;
    frame_ = 0;
    playing_ = FALSE;
    KillTimer(id_);
    Invalidate(nullptr);
}

void CLayerAnimateCtrl::OnTimer(UINT) {
    if (!playing_) return;
    // With 10 frames, ticks show frames 1 to 9 and the tenth tick wraps to 0; a non-looping
    // animation then stops, repaints at frame 0 and posts WM_LAYER_ANIMATION_END with its id in
    // wParam. With no frames, every tick wraps.
    if (++frame_ >= frames_) {
        frame_ = 0;
        if (!loop_) {
            playing_ = FALSE;
            KillTimer(id_);
            Invalidate(nullptr);
            if (hwnd_) ::PostMessageW(hwnd_, WM_LAYER_ANIMATION_END, id_, 0);
        }
    }
    if (visible_) Invalidate(nullptr);
}

void CLayerAnimateCtrl::Paint(HDC dc) {
    const int w = rect_.right - rect_.left, h = rect_.bottom - rect_.top;
    // When stopped with a still image, the still's first frame is drawn; when stopped without one,
    // the strip's frame 0 is drawn.
    if (!playing_ && still_) {
        still_->DrawFrame(dc, rect_.left, rect_.top, w, h, 0);
        return;
    }
    if (!strip_) return;
    // Reverse plays the strip back to front: frame 2 of 10 draws index 7.
    int index = reverse_ ? frames_ - 1 - frame_ : frame_;
    strip_->DrawFrame(dc, rect_.left, rect_.top, w, h, index);
}

void CLayerAnimateCtrl::PurgeImages() {
    if (strip_) strip_->Purge();
    if (still_) still_->Purge();
}

void CLayerAnimateCtrl::OnLButtonUp(UINT, int, int, BOOL*) { Notify(); }

void CLayerControlGroup::PlayAnimation(UINT id) {
    ILayerControl* c = FindControl(id);
    // Ids that are not found, or that are not animations, are ignored.
    if (c && c->GetType() == kLayerAnimate) static_cast<CLayerAnimateCtrl*>(c)->Play();
}

void CLayerControlGroup::StopAnimation(UINT id) {
    ILayerControl* c = FindControl(id);
    if (c && c->GetType() == kLayerAnimate) static_cast<CLayerAnimateCtrl*>(c)->Stop();
}

// ---- progress ----

void CLayerProgress::SetBkColor(COLORREF color, BOOL redraw) {
    // An equal value returns before the redraw, in all four setters.
    if (bkColor_ == color) return;
    bkColor_ = color;
    if (redraw) Invalidate(nullptr);
}

void CLayerProgress::SetBarColor(COLORREF color, BOOL redraw) {
    if (barColor_ == color) return;
    barColor_ = color;
    if (redraw) Invalidate(nullptr);
}

void CLayerProgress::SetRange(UINT64 range, BOOL redraw) {
    if (range_ == range) return;
    range_ = range;
    if (redraw) Invalidate(nullptr);
}

void CLayerProgress::SetPos(UINT64 pos, BOOL redraw) {
    if (pos_ == pos) return;
    pos_ = pos;
    if (redraw) Invalidate(nullptr);
}

void CLayerProgress::PaintBackground(HDC dc) {
    const bool vertical = orientation_ == kTopToBottom || orientation_ == kBottomToTop;
    if (bkImage_) {
        if (vertical) DrawThreePartV(dc, bkImage_, &rect_, bkSlice_[0], bkSlice_[1]);
        else DrawThreePartH(dc, bkImage_, &rect_, bkSlice_[0], bkSlice_[1]);
    } else {
        // A CLR_INVALID background falls back to white.
        FillRectAlpha(dc, &rect_, bkColor_ == CLR_INVALID ? RGB(255, 255, 255) : bkColor_, kAlpha);
    }
}

RECT CLayerProgress::BarRect() const {
    // The position is clamped to the range, so a position past the end draws a full bar.
    UINT64 value = std::min(pos_, range_);
    if (value == 0 || range_ == 0) return RECT{};
    // Any positive position shows at least 1% of the length. On a 200-pixel bar, 1 of 1000 gives a
    // ratio of 0.01 and 2 pixels, while 250 of 1000 gives 50 pixels.
    double ratio = std::max(static_cast<double>(value) / static_cast<double>(range_), 0.01);
    RECT r{rect_.left + barInset_.left, rect_.top + barInset_.top, rect_.right - barInset_.right,
           rect_.bottom - barInset_.bottom};
    const bool vertical = orientation_ == kTopToBottom || orientation_ == kBottomToTop;
    int length = vertical ? r.bottom - r.top : r.right - r.left;
    int keep = std::max(static_cast<int>(length * ratio), 0);
    switch (orientation_) {
    case kRightToLeft: r.left = r.right - keep; break;
    case kTopToBottom: r.bottom = r.top + keep; break;
    case kBottomToTop: r.top = r.bottom - keep; break;
    // Any other orientation grows from the left.
    default: r.right = r.left + keep; break;
    }
    return r;
}

void CLayerProgress::Paint(HDC dc) {
    // bkOverBar_ chooses whether the background is painted below the bar or over it.
    if (!bkOverBar_) PaintBackground(dc);
    RECT bar = BarRect();
    // An empty bar also suppresses the percentage text.
    if (!::IsRectEmpty(&bar)) {
        const bool vertical = orientation_ == kTopToBottom || orientation_ == kBottomToTop;
        if (!barImage_) {
            if (barColor_ != CLR_INVALID) FillRectAlpha(dc, &bar, barColor_, kAlpha);
        } else if (barTiled_) {
            if (vertical) DrawTiledV(dc, barImage_, &bar, tileGap_);
            else DrawTiledH(dc, barImage_, &bar, tileGap_);
        } else {
            if (vertical) DrawThreePartV(dc, barImage_, &bar, barSlice_[0], barSlice_[1]);
            else DrawThreePartH(dc, barImage_, &bar, barSlice_[0], barSlice_[1]);
        }
        if (showText_ && font_) {
            // Uses the clamped position: 250 of 1000 gives 25.0, which the fallback format prints
            // as "25.0%".
            double percent = static_cast<double>(std::min(pos_, range_)) / static_cast<double>(range_) * 100.0;
            const std::wstring& format = IsOneDoubleFormat(format_) ? format_ : std::wstring(L"%.1f%%");
            wchar_t text[64];
            // At most 63 characters are written, and the terminator is set by hand for a truncated
            // result.
            _snwprintf(text, 63, format.c_str(), percent);
            text[63] = 0;
            RECT r{rect_.left + textInset_.left, rect_.top + textInset_.top, rect_.right - textInset_.right,
                   rect_.bottom - textInset_.bottom};
            DrawTextAlpha(dc, text, &r, font_, textColor_, textFormat_, kAlpha);
        }
    }
    if (bkOverBar_) PaintBackground(dc);
}

void InstallProgressBar::Paint(HDC dc) {
    CLayerProgress::Paint(dc);
    // Draws a gradient bar over what the base class painted.
    if (pos_ == 0 || range_ == 0) return;
    float ratio = static_cast<float>(pos_) / static_cast<float>(range_);
    const float left = static_cast<float>(rect_.left), top = static_cast<float>(rect_.top);
    // Truncated to whole pixels: a control 300 wide at a ratio of 0.25 gives 75.
    const float width = static_cast<float>(static_cast<int>((rect_.right - rect_.left) * ratio));
    const float height = static_cast<float>(rect_.bottom - rect_.top);
    if (width <= 0 || height <= 0) return;
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(dc, &g) != Ok) return;
    GdipSetSmoothingMode(g, SmoothingModeHighQuality);
    // The gradient spans the whole control, not just the bar, so the colour at a given point does
    // not change as the bar grows.
    PointF from(left, top), to(static_cast<float>(rect_.right), static_cast<float>(rect_.bottom));
    GpLineGradient* brush = nullptr;
    GpPath* path = nullptr;
    if (GdipCreateLineBrush(&from, &to, 0xFFCC0000, 0xFFF24A4A, WrapModeTile, &brush) == Ok &&
        GdipCreatePath(FillModeAlternate, &path) == Ok) {
        const float d = 6.f, right = left + width, bottom = top + height;
        // Four 90-degree arcs of diameter 6, going clockwise from the top-left corner, which the
        // closing figure joins into a rounded rectangle.
        GdipAddPathArc(path, left, top, d, d, 180.f, 90.f);
        GdipAddPathArc(path, right - d, top, d, d, 270.f, 90.f);
        GdipAddPathArc(path, right - d, bottom - d, d, d, 0.f, 90.f);
        GdipAddPathArc(path, left, bottom - d, d, d, 90.f, 90.f);
        GdipClosePathFigure(path);
        GdipFillPath(g, brush, path);
    }
    // Each object is deleted only if its creation succeeded; the graphics object is always
    // deleted.
    if (path) GdipDeletePath(path);
    if (brush) GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
}
