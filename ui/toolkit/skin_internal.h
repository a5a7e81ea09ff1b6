// What the image and drawing files of the skin share: one GDI+ graphics per primitive, and one
// piece of an image drawn with float coordinates. Not for the controls: they use skin.h.
#pragma once
#include <windows.h>
#include <gdiplus.h>
#include "ui/toolkit/skin.h"

namespace skin_detail {

// One GDI+ graphics on a DC for the length of one primitive.
class ScopedGraphics {
public:
    explicit ScopedGraphics(HDC dc) {
        if (dc && Gdiplus::DllExports::GdipCreateFromHDC(dc, &g_) != Gdiplus::Ok) g_ = nullptr;
    }
    ~ScopedGraphics() { if (g_) Gdiplus::DllExports::GdipDeleteGraphics(g_); }
    ScopedGraphics(const ScopedGraphics&) = delete;
    ScopedGraphics& operator=(const ScopedGraphics&) = delete;
    Gdiplus::GpGraphics* get() const { return g_; }
    explicit operator bool() const { return g_ != nullptr; }

private:
    Gdiplus::GpGraphics* g_ = nullptr;
};

inline void DrawPiece(Gdiplus::GpGraphics* g, const CImage* img, float dx, float dy, float dw, float dh, float sx,
                      float sy, float sw, float sh) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    Gdiplus::DllExports::GdipDrawImageRectRect(g, img->GetBitmap(), dx, dy, dw, dh, sx, sy, sw, sh,
                                               Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
}

}  // namespace skin_detail
