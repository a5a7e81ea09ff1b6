/*
 * Implements the alpha-aware primitives declared in skin.h: solid fills, text with an optional
 * one-pixel outline, and images drawn as nine-grid, three-part or tiled pieces. Each primitive
 * returns early on null or invalid input, opens its own ScopedGraphics on the DC, and draws
 * through the flat GDI+ API, with image pieces going through DrawPiece. Text takes one of two
 * paths. When the default face's plan has several faces and some character of the text maps to a
 * face other than 0, DrawRuns breaks the lines and draws each run in its own face. Otherwise each
 * pass is one GdipDrawString with a string format built from the kText flags. Antialiasing comes
 * from a process-wide flag that every text draw reads.
 */
#include "ui/toolkit/skin.h"
#include "ui/toolkit/skin_internal.h"
#include <algorithm>
#include <string>
#include <vector>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using skin_detail::DrawPiece;
using skin_detail::ScopedGraphics;

namespace {

// A plain global that SetTextAntialias writes and DrawOutlinedText reads on each call; it stays
// off until something turns it on.
BOOL g_textAntialias = FALSE;

// Builds a new string format from the kText flags, which the caller must delete; NULL when GDI+
// cannot make one. Where flags conflict, the centre flags win over right or bottom, and the
// character ellipsis wins over the word ellipsis. For example, kTextHCenter|kTextRight aligns to
// the centre.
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
    // The wrap and clip flags are collected first and set in one call, because setting the flags
    // replaces the whole set.
    INT flags = 0;
    if (format & kTextNoWrap) flags |= StringFormatFlagsNoWrap;
    if (format & kTextNoClip) flags |= StringFormatFlagsNoClip;
    GdipSetStringFormatFlags(f, flags);
    return f;
}

// Lays the text out in rc as a box. A length of -1 makes GDI+ read up to the terminating null. If
// the brush cannot be made, the text is skipped.
void DrawStringOn(GpGraphics* g, LPCWSTR text, const RECT* rc, GpFont* font, ARGB argb, GpStringFormat* format) {
    GpSolidFill* brush = nullptr;
    if (GdipCreateSolidFill(argb, &brush) != Ok) return;
    RectF layout(static_cast<REAL>(rc->left), static_cast<REAL>(rc->top), static_cast<REAL>(rc->right - rc->left),
                 static_cast<REAL>(rc->bottom - rc->top));
    GdipDrawString(g, text, -1, font, &layout, format, brush);
    GdipDeleteBrush(brush);
}

// ---- text in several faces ----

// A stretch of one line drawn in one face.
struct Run {
    // start and length index into the whole text, face indexes the plan's faces, and width is the
    // measured width that moves x to the next run.
    size_t start, length, face;
    REAL width;
};

struct FaceMetrics {
    GpFont* font = nullptr;
    REAL ascent = 0, descent = 0;  // pixels
};

// Without the family metrics, ascent falls back to the font's line height and descent stays 0.
// With them, both are scaled from design units: size 16, em 2048 and cell ascent 1536 give an
// ascent of 12 pixels.
FaceMetrics MetricsOf(GpFont* font, GpGraphics* g) {
    FaceMetrics m{font};
    REAL size = 0, height = 0;
    INT style = 0;
    UINT16 em = 0, ascent = 0, descent = 0;
    GpFontFamily* family = nullptr;
    if (GdipGetFontHeight(font, g, &height) == Ok) m.ascent = height;
    if (GdipGetFamily(font, &family) != Ok) return m;
    if (GdipGetFontSize(font, &size) == Ok && GdipGetFontStyle(font, &style) == Ok &&
        GdipGetEmHeight(family, style, &em) == Ok && em && GdipGetCellAscent(family, style, &ascent) == Ok &&
        GdipGetCellDescent(family, style, &descent) == Ok) {
        // The font size is in pixels for every skin font (UnitPixel).
        m.ascent = size * ascent / em;
        m.descent = size * descent / em;
    }
    // Reached only when GdipGetFamily succeeded, so only a family that was actually obtained is
    // deleted.
    GdipDeleteFontFamily(family);
    return m;
}

// The huge layout box keeps the text from wrapping, so the result is its natural width. A failed
// measure gives 0, so that text adds no width.
REAL WidthOf(GpGraphics* g, const wchar_t* text, size_t length, GpFont* font, GpStringFormat* format) {
    RectF layout(0, 0, 100000.0f, 10000.0f), box;
    if (GdipMeasureString(g, text, static_cast<INT>(length), font, &layout, format, &box, nullptr, nullptr) != Ok)
        return 0;
    return box.Width;
}

// Draws `text`, whose characters need several faces of the plan, run by run: each run in a face
// that has its glyphs, the runs placed one after the other on a shared baseline. Lines break as
// the single-face text would (unless kTextNoWrap), at the last space when there is one; the
// alignment flags place the lines as a whole. Used only where no one face has every glyph.
void DrawRuns(GpGraphics* g, const std::wstring& text, const std::vector<size_t>& faceOf, GpFont* font,
              const RECT* rc, DWORD format, const ARGB* colours, const POINT* offsets, size_t passes) {
    // The generic typographic format is shared and must not be changed, so it is cloned; only the
    // clone is deleted at the end. If either call fails, nothing is drawn.
    GpStringFormat* typographic = nullptr;
    GpStringFormat* generic = nullptr;
    if (GdipStringFormatGetGenericTypographic(&generic) != Ok || GdipCloneStringFormat(generic, &typographic) != Ok)
        return;
    // NoWrap and NoClip apply because the breaking and clipping are done here. Trailing spaces are
    // measured so that a run ending in a space still moves x by that space.
    GdipSetStringFormatFlags(typographic, StringFormatFlagsNoWrap | StringFormatFlagsNoClip |
                                              StringFormatFlagsMeasureTrailingSpaces);
    // Metrics are cached per face index and fetched on first use, with a null font marking an
    // empty slot. Every faceOf value must be below the plan's face count.
    std::vector<FaceMetrics> faces(CDefaultFace::Instance()->GetPlan().faces.size());
    auto metrics = [&](size_t face) -> const FaceMetrics& {
        if (!faces[face].font) faces[face] = MetricsOf(GetSkin()->GetRunFont(font, face), g);
        return faces[face];
    };

    // Lines: greedy, by each character's advance.
    const REAL maxWidth = static_cast<REAL>(rc->right - rc->left);
    const bool wraps = !(format & kTextNoWrap);
    std::vector<REAL> advance(text.size());
    // Advances are measured only when wrapping. Under kTextNoWrap they stay 0, so only '\n' ends a
    // line.
    if (wraps)
        for (size_t i = 0; i < text.size(); ++i) advance[i] = WidthOf(g, &text[i], 1, metrics(faceOf[i]).font, typographic);
    std::vector<std::pair<size_t, size_t>> lines;  // [start, end)
    size_t lineStart = 0, lastSpace = std::wstring::npos;
    REAL lineWidth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n') {
            lines.emplace_back(lineStart, i);
            lineStart = i + 1, lineWidth = 0, lastSpace = std::wstring::npos;
            continue;
        }
        // The check i > lineStart lets every line keep at least one character, even one wider than
        // the box. The break goes after the last space, keeping the space on the earlier line, or
        // else right before i.
        if (wraps && i > lineStart && lineWidth + advance[i] > maxWidth) {
            const size_t end = lastSpace != std::wstring::npos && lastSpace > lineStart ? lastSpace + 1 : i;
            lines.emplace_back(lineStart, end);
            lineStart = end, lastSpace = std::wstring::npos, lineWidth = 0;
            // Example: maxWidth 50, "ab cd", each character 12. "ab c" reaches 48; adding 'd'
            // would give 60, so the line becomes [0,3) and the next line starts at 'c' with 12
            // already counted.
            for (size_t k = end; k < i; ++k) lineWidth += advance[k];  // the word carried over
        }
        if (text[i] == L' ') lastSpace = i;
        lineWidth += advance[i];
    }
    // The last line is always added, so an empty text gives one empty line and a trailing '\n'
    // adds an empty final line.
    lines.emplace_back(lineStart, text.size());

    // One baseline for every face of a line.
    REAL ascent = 0, descent = 0;
    // Ascent and descent are the maxima over the whole text, not per line, so every line has the
    // same height.
    for (size_t i = 0; i < text.size(); ++i) {
        ascent = std::max(ascent, metrics(faceOf[i]).ascent);
        descent = std::max(descent, metrics(faceOf[i]).descent);
    }
    const REAL lineHeight = ascent + descent;
    const REAL boxHeight = static_cast<REAL>(rc->bottom - rc->top), total = lineHeight * lines.size();
    REAL top = static_cast<REAL>(rc->top);
    // When the lines are taller than the box, the offset is negative and the text starts above
    // rc->top; unless kTextNoClip is set, the clip then cuts it.
    if (format & kTextVCenter) top += (boxHeight - total) / 2;
    else if (format & kTextBottom) top += boxHeight - total;

    // The clip intersects any clip already on the graphics. It is never reset, because the
    // graphics belongs to this one draw.
    if (!(format & kTextNoClip))
        GdipSetClipRectI(g, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, CombineModeIntersect);
    for (size_t l = 0; l < lines.size(); ++l) {
        std::vector<Run> runs;
        REAL width = 0;
        for (size_t i = lines[l].first; i < lines[l].second;) {
            size_t j = i;
            while (j < lines[l].second && faceOf[j] == faceOf[i]) ++j;
            runs.push_back(Run{i, j - i, faceOf[i], WidthOf(g, &text[i], j - i, metrics(faceOf[i]).font, typographic)});
            width += runs.back().width;
            i = j;
        }
        REAL x = static_cast<REAL>(rc->left);
        // A line wider than the box gets a negative offset and overhangs both sides when centred.
        if (format & kTextHCenter) x += (maxWidth - width) / 2;
        else if (format & kTextRight) x += maxWidth - width;
        // Each run's top is placed at the shared baseline minus that face's own ascent, so glyphs
        // of different faces sit on one line.
        const REAL baseline = top + l * lineHeight + ascent;
        for (const Run& run : runs) {
            const FaceMetrics& m = metrics(run.face);
            // Each run is drawn once per colour and offset pair, in the order the caller gives, so
            // the ink pass comes last and lies on top.
            for (size_t p = 0; p < passes; ++p) {
                GpSolidFill* brush = nullptr;
                if (GdipCreateSolidFill(colours[p], &brush) != Ok) continue;
                // The zero-size box draws from a point, with no layout area.
                RectF at(x + offsets[p].x, baseline - m.ascent + offsets[p].y, 0, 0);
                GdipDrawString(g, &text[run.start], static_cast<INT>(run.length), m.font, &at, typographic, brush);
                GdipDeleteBrush(brush);
            }
            x += run.width;
        }
    }
    GdipDeleteStringFormat(typographic);
}

}  // namespace

// ---- primitives ----

void SetTextAntialias(BOOL on) { g_textAntialias = on; }
BOOL GetTextAntialias() { return g_textAntialias; }

// GDI+ writes the alpha into the fill, which a plain GDI fill would leave at 0.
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
    // The hint is only ever turned on here. With the flag off, the graphics keeps its default
    // hint.
    if (g_textAntialias) GdipSetTextRenderingHint(g.get(), TextRenderingHintAntiAlias);
    // Where the face lacks glyphs of this text, other faces of the plan draw those characters.
    const FacePlan& plan = CDefaultFace::Instance()->GetPlan();
    // A plan with one face never takes the run path.
    if (plan.faces.size() > 1) {
        std::wstring whole(text);
        std::vector<size_t> faceOf(whole.size());
        bool several = false;
        // faceOf is filled for every character. several becomes true as soon as one character
        // needs a face other than 0.
        for (size_t i = 0; i < whole.size(); ++i) several |= (faceOf[i] = plan.FaceOf(whole[i])) != 0;
        if (several) {
            // The four one-pixel offsets line up with the four edge colours, and the centre offset
            // lines up with the ink. Without an outline, both pointers skip to the last entry,
            // which gives a single ink pass at (0,0).
            static const POINT around[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {0, 0}};
            const ARGB edge = MakeArgb(outline, alpha), ink = MakeArgb(color, alpha);
            const ARGB colours[] = {edge, edge, edge, edge, ink};
            // CLR_INVALID means no outline; DrawTextAlpha always passes it.
            const bool outlined = outline != CLR_INVALID;
            DrawRuns(g.get(), whole, faceOf, font, rc, format, outlined ? colours : colours + 4,
                     outlined ? around : around + 4, outlined ? 5 : 1);
            return;
        }
    }
    GpStringFormat* f = MakeStringFormat(format);
    if (!f) return;
    // The outline is four copies of the whole box, each shifted by one pixel, drawn before the ink
    // so the ink stays on top.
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

// centre is the stretched area in image coordinates, and the borders are the image's margins
// around it. Example: a 30x30 image with centre {10,10,20,20} in a 100x40 destination gives
// borders of 10 and a 10x10 middle stretched to 80x20.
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

// a and b are x positions in the image: [0,a) is the left cap, [b,W) is the right cap, and [a,b)
// is repeated at its natural size. Example: W 30, a 10, b 20, destination 0..55. Then end is 45,
// the tiles start at 10, 20, 30 and 40 (the last cut to 5), and the right cap starts at 45.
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
            // The last tile is cut to fit, and its source is cut to the same width, so it is not
            // scaled.
            int w = std::min(slice, end - x);
            DrawPiece(g.get(), img, static_cast<float>(x), top, static_cast<float>(w), h, static_cast<float>(a), 0,
                      static_cast<float>(w), h);
        }
    }
    // The right cap is always drawn at end, whether or not any tiles were drawn.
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
    // The bottom cap never starts above top plus a. Example: H 30, a 10, b 20, height 15. The
    // unclamped position would be top+5, so the cap goes to top+10; since end is top+5, no tiles
    // are drawn.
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
    // Copies are placed every W+gap from dest->left at natural size, with no clip. Because the
    // condition is x <= right, the last copy may run past dest->right. Example: W 10, gap 2, right
    // 30 gives copies at 0, 12 and 24, the last ending at 34.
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
    // Tiling starts flush with dest->bottom and moves up, and stops once a copy would start above
    // dest->top. Example: H 10, gap 0, top 0, bottom 25 gives copies at 15 and 5, and rows 0..5
    // stay empty.
    for (int y = dest->bottom - H; y >= dest->top; y -= H + gap)
        DrawPiece(g.get(), img, static_cast<float>(dest->left), static_cast<float>(y), static_cast<float>(W),
                  static_cast<float>(H), 0, 0, static_cast<float>(W), static_cast<float>(H));
}

