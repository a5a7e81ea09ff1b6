#include "ui/toolkit/skin.h"
#include "ui/toolkit/skin_internal.h"
#include <algorithm>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using skin_detail::DrawPiece;
using skin_detail::ScopedGraphics;

namespace {

BOOL g_textAntialias = FALSE;

GpStringFormat* MakeStringFormat(DWORD format) {
    GpStringFormat* f = nullptr;
    if (GdipCreateStringFormat(0, LANG_NEUTRAL, &f) != Ok) return nullptr;
    GdipSetStringFormatAlign(f, (format & kTextHCenter) ? StringAlignmentCenter
                                : (format & kTextRight) ? StringAlignmentFar
                                                        : StringAlignmentNear);
    GdipSetStringFormatLineAlign(f, (format & kTextVCenter) ? StringAlignmentCenter
                                    : (format & kTextBottom) ? StringAlignmentFar
                                                             : StringAlignmentNear);
    if (format & kTextEllipsisChar) GdipSetStringFormatTrimming(f, StringTrimmingEllipsisCharacter);
    else if (format & kTextEllipsisWord) GdipSetStringFormatTrimming(f, StringTrimmingEllipsisWord);
    INT flags = 0;
    if (format & kTextNoWrap) flags |= StringFormatFlagsNoWrap;
    if (format & kTextNoClip) flags |= StringFormatFlagsNoClip;
    GdipSetStringFormatFlags(f, flags);
    return f;
}

void DrawStringOn(GpGraphics* g, LPCWSTR text, const RECT* rc, GpFont* font, ARGB argb, GpStringFormat* format) {
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(argb, &brush) != Ok) return;
    RectF layout(static_cast<REAL>(rc->left), static_cast<REAL>(rc->top), static_cast<REAL>(rc->right - rc->left),
                 static_cast<REAL>(rc->bottom - rc->top));
    GdipDrawString(g, text, -1, font, &layout, format, brush);
    GdipDeleteBrush(brush);
}

}  // namespace

// ---- primitives ----

void SetTextAntialias(BOOL on) { g_textAntialias = on; }
BOOL GetTextAntialias() { return g_textAntialias; }

void FillRectAlpha(HDC dc, const RECT* rc, COLORREF color, BYTE alpha) {
    if (!rc) return;
    ScopedGraphics g(dc);
    if (!g) return;
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(MakeArgb(color, alpha), &brush) != Ok) return;
    GdipFillRectangleI(g.get(), brush, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top);
    GdipDeleteBrush(brush);
}

void DrawOutlinedText(HDC dc, LPCWSTR text, const RECT* rc, GpFont* font, COLORREF color, COLORREF outline,
                      DWORD format, BYTE alpha) {
    // A NULL font is refused by GDI+; an empty text or alpha 0 shows nothing anyway.
    if (!text || !*text || !rc || !font || alpha == 0) return;
    ScopedGraphics g(dc);
    if (!g) return;
    if (g_textAntialias) GdipSetTextRenderingHint(g.get(), TextRenderingHintAntiAlias);
    GpStringFormat* f = MakeStringFormat(format);
    if (!f) return;
    if (outline != CLR_INVALID) {
        static const POINT offsets[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
        for (const POINT& o : offsets) {
            RECT r = *rc;
            ::OffsetRect(&r, o.x, o.y);
            DrawStringOn(g.get(), text, &r, font, MakeArgb(outline, alpha), f);
        }
    }
    DrawStringOn(g.get(), text, rc, font, MakeArgb(color, alpha), f);
    GdipDeleteStringFormat(f);
}

void DrawTextAlpha(HDC dc, LPCWSTR text, const RECT* rc, GpFont* font, COLORREF color, DWORD format, BYTE alpha) {
    DrawOutlinedText(dc, text, rc, font, color, CLR_INVALID, format, alpha);
}

void DrawNineGrid(HDC dc, const CImage* img, const RECT* dest, const RECT* centre) {
    if (!img || !img->IsValid() || !dest || !centre) return;
    ScopedGraphics g(dc);
    if (!g) return;
    const float W = static_cast<float>(img->GetWidth()), H = static_cast<float>(img->GetHeight());
    const float L = static_cast<float>(centre->left), T = static_cast<float>(centre->top);
    const float R = W - centre->right, B = H - centre->bottom;  // right and bottom borders
    const float x0 = static_cast<float>(dest->left), y0 = static_cast<float>(dest->top);
    const float x1 = static_cast<float>(dest->right), y1 = static_cast<float>(dest->bottom);
    const float mw = x1 - x0 - L - R, mh = y1 - y0 - T - B;  // stretched middle in the destination
    const float sw = W - L - R, sh = H - T - B;              // and in the image
    GpGraphics* gg = g.get();
    // Stretched pieces first: their smoothed borders must not spill over the exact corners.
    DrawPiece(gg, img, x0 + L, y0 + T, mw, mh, L, T, sw, sh);
    DrawPiece(gg, img, x0 + L, y0, mw, T, L, 0, sw, T);
    DrawPiece(gg, img, x0 + L, y1 - B, mw, B, L, H - B, sw, B);
    DrawPiece(gg, img, x0, y0 + T, L, mh, 0, T, L, sh);
    DrawPiece(gg, img, x1 - R, y0 + T, R, mh, W - R, T, R, sh);
    DrawPiece(gg, img, x0, y0, L, T, 0, 0, L, T);
    DrawPiece(gg, img, x1 - R, y0, R, T, W - R, 0, R, T);
    DrawPiece(gg, img, x0, y1 - B, L, B, 0, H - B, L, B);
    DrawPiece(gg, img, x1 - R, y1 - B, R, B, W - R, H - B, R, B);
}

void DrawThreePartH(HDC dc, const CImage* img, const RECT* dest, int a, int b) {
    if (!img || !img->IsValid() || !dest) return;
    ScopedGraphics g(dc);
    if (!g) return;
    const int W = img->GetWidth(), H = img->GetHeight();
    const float top = static_cast<float>(dest->top), h = static_cast<float>(H);
    DrawPiece(g.get(), img, static_cast<float>(dest->left), top, static_cast<float>(a), h, 0, 0,
              static_cast<float>(a), h);
    // An empty middle slice cannot fill anything: without this guard the loop would never end.
    const int slice = b - a, end = dest->right - (W - b);
    if (slice > 0) {
        for (int x = dest->left + a; x < end; x += slice) {
            int w = std::min(slice, end - x);
            DrawPiece(g.get(), img, static_cast<float>(x), top, static_cast<float>(w), h, static_cast<float>(a), 0,
                      static_cast<float>(w), h);
        }
    }
    DrawPiece(g.get(), img, static_cast<float>(end), top, static_cast<float>(W - b), h, static_cast<float>(b), 0,
              static_cast<float>(W - b), h);
}

void DrawThreePartV(HDC dc, const CImage* img, const RECT* dest, int a, int b) {
    if (!img || !img->IsValid() || !dest) return;
    ScopedGraphics g(dc);
    if (!g) return;
    const int W = img->GetWidth(), H = img->GetHeight();
    const float left = static_cast<float>(dest->left), w = static_cast<float>(W);
    DrawPiece(g.get(), img, left, static_cast<float>(dest->top), w, static_cast<float>(a), 0, 0, w,
              static_cast<float>(a));
    const int slice = b - a, end = dest->bottom - (H - b);
    if (slice > 0) {
        for (int y = dest->top + a; y < end; y += slice) {
            int h = std::min(slice, end - y);
            DrawPiece(g.get(), img, left, static_cast<float>(y), w, static_cast<float>(h), 0, static_cast<float>(a), w,
                      static_cast<float>(h));
        }
    }
    const int bottomTop = dest->top + std::max(static_cast<int>(dest->bottom - dest->top) - (H - b), a);
    DrawPiece(g.get(), img, left, static_cast<float>(bottomTop), w, static_cast<float>(H - b), 0,
              static_cast<float>(b), w, static_cast<float>(H - b));
}

void DrawTiledH(HDC dc, const CImage* img, const RECT* dest, int gap) {
    if (!img || !img->IsValid() || !dest) return;
    const int W = img->GetWidth(), H = img->GetHeight();
    if (W + gap <= 0) return;  // the step must move forward
    ScopedGraphics g(dc);
    if (!g) return;
    for (int x = dest->left; x <= dest->right; x += W + gap)
        DrawPiece(g.get(), img, static_cast<float>(x), static_cast<float>(dest->top), static_cast<float>(W),
                  static_cast<float>(H), 0, 0, static_cast<float>(W), static_cast<float>(H));
}

void DrawTiledV(HDC dc, const CImage* img, const RECT* dest, int gap) {
    if (!img || !img->IsValid() || !dest) return;
    const int W = img->GetWidth(), H = img->GetHeight();
    if (H + gap <= 0) return;
    ScopedGraphics g(dc);
    if (!g) return;
    for (int y = dest->bottom - H; y >= dest->top; y -= H + gap)
        DrawPiece(g.get(), img, static_cast<float>(dest->left), static_cast<float>(y), static_cast<float>(W),
                  static_cast<float>(H), 0, 0, static_cast<float>(W), static_cast<float>(H));
}

