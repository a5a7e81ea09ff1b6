/*
 * Draws skin pictures and text onto a device context through GDI+, and keeps the skin's images,
 * fonts and cursors. Each drawing primitive opens its own GDI+ graphics on the DC for the length
 * of one call. CSkinResourceManager stores entries by id through its Register calls and creates
 * each object on the first Get of that id. It caches even a failed result until ReleaseAll, which
 * clears the objects but keeps the registrations. CDefaultFace picks a font family from those
 * installed, and ResInitializer::Init copies whatever face name it holds into every font
 * registration.
 */
#include "ui/toolkit/skin.h"
#include <objbase.h>
#include <shlwapi.h>
#include <algorithm>
#include <cwchar>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Read by DrawOutlinedText on every call and set through SetTextAntialias.
BOOL g_textAntialias = FALSE;

// One GDI+ graphics on a DC for the length of one primitive.
class ScopedGraphics {
public:
    // A null DC or a failed creation leaves g_ null, and every caller tests the object before
    // drawing.
    explicit ScopedGraphics(HDC dc) {
        if (dc && GdipCreateFromHDC(dc, &g_) != Ok) g_ = nullptr;
    }
    ~ScopedGraphics() { if (g_) GdipDeleteGraphics(g_); }
    ScopedGraphics(const ScopedGraphics&) = delete;
    ScopedGraphics& operator=(const ScopedGraphics&) = delete;
    GpGraphics* get() const { return g_; }
    explicit operator bool() const { return g_ != nullptr; }

private:
    GpGraphics* g_ = nullptr;
};

// Skips non-positive sizes, which arise when a nine-grid or three-part destination is smaller than
// the picture's fixed borders.
void DrawPiece(GpGraphics* g, const CImage* img, float dx, float dy, float dw, float dh, float sx, float sy,
               float sw, float sh) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    GdipDrawImageRectRect(g, img->GetBitmap(), dx, dy, dw, dh, sx, sy, sw, sh, UnitPixel, nullptr, nullptr,
                          nullptr);
}

// Horizontal centring wins over right alignment when both bits are set, and character ellipsis
// wins over word ellipsis. The caller owns the returned format and must delete it.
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
    // A length of -1 tells GDI+ that the text ends at its null.
    GdipDrawString(g, text, -1, font, &layout, format, brush);
    GdipDeleteBrush(brush);
}

}  // namespace

// ---- CImage ----

CImage::~CImage() { Free(); }

// The size is reset too, so a freed image reports 0 x 0.
void CImage::Free() {
    if (bitmap_) GdipDisposeImage(bitmap_);
    bitmap_ = nullptr;
    width_ = height_ = 0;
}

void CImage::ReadSize() {
    UINT w = 0, h = 0;
    if (bitmap_) {
        GdipGetImageWidth(bitmap_, &w);
        GdipGetImageHeight(bitmap_, &h);
    }
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
}

// Takes ownership: the bitmap is disposed by the next Free, by a load or by the destructor.
void CImage::Attach(GpBitmap* bitmap) {
    Free();
    bitmap_ = bitmap;
    ReadSize();
}

BOOL CImage::LoadFromResource(WORD id, HINSTANCE module, LPCWSTR type) {
    Free();
    if (!module) module = ::GetModuleHandleW(nullptr);
    HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!res) return FALSE;
    DWORD size = ::SizeofResource(module, res);
    HGLOBAL data = ::LoadResource(module, res);
    const void* bytes = data ? ::LockResource(data) : nullptr;
    if (!bytes || !size) return FALSE;
    // The stream owns the copy (fDeleteOnRelease) and the bitmap keeps the stream while it lives.
    HGLOBAL block = ::GlobalAlloc(GMEM_FIXED, size);
    if (!block) return FALSE;
    memcpy(block, bytes, size);
    IStream* stream = nullptr;
    // When the stream cannot be created, it never takes the block, so the block is freed here.
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) {
        ::GlobalFree(block);
        return FALSE;
    }
    if (GdipCreateBitmapFromStream(stream, &bitmap_) != Ok) bitmap_ = nullptr;
    stream->Release();
    ReadSize();
    return IsValid();
}

BOOL CImage::LoadFromFile(LPCWSTR path) {
    Free();
    if (!path || GdipCreateBitmapFromFile(path, &bitmap_) != Ok) bitmap_ = nullptr;
    ReadSize();
    return bitmap_ != nullptr;
}

// The frames sit side by side in one strip, each width_ / frames wide, and an index outside
// 0..frames-1 draws frame 0. With width_ 300 and 3 frames, frame 2 starts at x 200. The source is
// cx wide and height_ tall, so only the height is scaled to cy.
void CImage::DrawFrame(HDC dc, int x, int y, int cx, int cy, int frame) const {
    if (!IsValid()) return;
    int frames = std::max(frames_, 1);
    int fw = width_ / frames;
    int index = frame >= 0 && frame <= frames - 1 ? frame : 0;
    ScopedGraphics g(dc);
    if (!g) return;
    DrawPiece(g.get(), this, static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
              static_cast<float>(cy), static_cast<float>(index * fw), 0.f, static_cast<float>(cx),
              static_cast<float>(height_));
}

// Integer variant with an explicit source rectangle; unlike DrawPiece, it does not skip empty
// sizes.
void CImage::Draw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) const {
    if (!IsValid()) return;
    ScopedGraphics g(dc);
    if (!g) return;
    GdipDrawImageRectRectI(g.get(), bitmap_, dx, dy, dw, dh, sx, sy, sw, sh, UnitPixel, nullptr, nullptr, nullptr);
}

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
    // CLR_INVALID means no outline. Otherwise the text is drawn four times, shifted one pixel
    // left, up, right and down, and the main colour then goes on top, leaving a one-pixel rim.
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

// `centre` is in the picture's coordinates. Its left and top are the left and top border widths,
// and the picture's width and height minus its right and bottom give the other two. Corners keep
// their size, edges stretch along one axis and the middle along both.
void DrawNineGrid(HDC dc, const CImage* img, const RECT* dest, const RECT* centre) {
    if (!img || !img->IsValid() || !dest || !centre) return;
    ScopedGraphics g(dc);
    if (!g) return;
    const float W = static_cast<float>(img->GetWidth()), H = static_cast<float>(img->GetHeight());
    const float L = static_cast<float>(centre->left), T = static_cast<float>(centre->top);
    const float R = W - centre->right, B = H - centre->bottom;  // right and bottom borders
    const float x0 = static_cast<float>(dest->left), y0 = static_cast<float>(dest->top);
    const float x1 = static_cast<float>(dest->right), y1 = static_cast<float>(dest->bottom);
    // With a 30 x 30 picture, centre {10, 10, 20, 20} and destination {0, 0, 100, 50}, every
    // border is 10, the source middle is 10 x 10 and the destination middle is 80 x 30.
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

// Splits the picture at columns a and b. Columns 0..a go at the left edge and b..W end at the
// right edge, while a..b is repeated, not stretched, across the gap, with the last copy cut to
// fit. The height stays the picture's own.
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
    // With W 30, a 10, b 20 and a destination from 0 to 100, end is 90, the copies start at 10, 20
    // and so on up to 80, and the right piece starts at 90. A destination narrower than a + W - b
    // draws no copies, and its end pieces overlap.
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

// The vertical counterpart: rows a..b are repeated between the top piece and the bottom piece.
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
    // The bottom piece starts at least a below the top, never above the top piece's end. With a
    // 15-high destination, H 30, a 10 and b 20, 15 - 10 gives only 5, so it starts at top + 10.
    const int bottomTop = dest->top + std::max(static_cast<int>(dest->bottom - dest->top) - (H - b), a);
    DrawPiece(g.get(), img, left, static_cast<float>(bottomTop), w, static_cast<float>(H - b), 0,
              static_cast<float>(b), w, static_cast<float>(H - b));
}

// Whole tiles are drawn from the left edge, W + gap apart, so a negative gap overlaps them. A tile
// may start at dest->right, so the last one can reach past the rectangle.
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
    // Tiles run upward from the bottom edge and stop before one would start above dest->top. With
    // top 0, bottom 100, H 30 and gap 5, they start at 70, 35 and 0.
    for (int y = dest->bottom - H; y >= dest->top; y -= H + gap)
        DrawPiece(g.get(), img, static_cast<float>(dest->left), static_cast<float>(y), static_cast<float>(W),
                  static_cast<float>(H), 0, 0, static_cast<float>(W), static_cast<float>(H));
}

// ---- resource manager ----

void CSkinResourceManager::RegisterImage(int id, int resId, int frames) {
    if (images_.count(id)) return;  // first registration wins
    // operator[] creates the entry with its default members; only the ids are stored here, and
    // nothing is loaded.
    ImageEntry& e = images_[id];
    e.resId = resId;
    e.frames = frames;
}

void CSkinResourceManager::RegisterFont(int id, const std::wstring& face, int size, int style) {
    // A font id keeps the first face, size and style registered for it, so running Init again
    // changes no existing font.
    if (fonts_.count(id)) return;
    FontEntry& e = fonts_[id];
    e.face = face;
    e.size = size;
    e.style = style;
}

void CSkinResourceManager::RegisterCursor(int id, LPCWSTR name, BOOL system) {
    if (cursors_.count(id)) return;
    CursorEntry& e = cursors_[id];
    // A name may be a predefined ordinal (MAKEINTRESOURCE); a text is copied, never kept by pointer.
    if (IS_INTRESOURCE(name)) e.ordinal = reinterpret_cast<ULONG_PTR>(name);
    else if (name) e.name = name;
    e.system = system;
}

CImage* CSkinResourceManager::GetImage(int id, HINSTANCE module) {
    // -1 means no image and is answered without a lookup.
    if (id == -1) return nullptr;
    auto it = images_.find(id);
    if (it == images_.end()) return nullptr;
    ImageEntry& e = it->second;
    if (!e.loaded) {
        // The entry is marked loaded before the attempt, so a failed load is not retried until
        // ReleaseAll. The caller still gets a CImage, whose size stays 0 x 0.
        e.loaded = true;
        e.image = std::make_unique<CImage>();
        e.image->SetFrameCount(e.frames);
        // Resource ids are WORDs, so an id outside 0..0xFFFF leaves the image empty.
        if (e.resId >= 0 && e.resId <= 0xFFFF)
            e.image->LoadFromResource(static_cast<WORD>(e.resId), module, L"PNG");
    }
    return e.image.get();
}

GpFont* CSkinResourceManager::GetFont(int id) {
    auto it = fonts_.find(id);
    if (it == fonts_.end()) return nullptr;
    FontEntry& e = it->second;
    // The same once-only rule applies: a missing family or a failed creation returns NULL until
    // ReleaseAll. The size is in pixels.
    if (!e.created) {
        e.created = true;
        GpFontFamily* family = nullptr;
        if (GdipCreateFontFamilyFromName(e.face.c_str(), nullptr, &family) == Ok) {
            if (GdipCreateFont(family, static_cast<REAL>(e.size), e.style, UnitPixel, &e.font) != Ok) e.font = nullptr;
            GdipDeleteFontFamily(family);
        }
    }
    return e.font;
}

HCURSOR CSkinResourceManager::GetCursor(int id) {
    auto it = cursors_.find(id);
    if (it == cursors_.end()) return nullptr;
    CursorEntry& e = it->second;
    if (!e.loaded) {
        e.loaded = true;
        // A nonzero ordinal takes precedence over the stored name.
        LPCWSTR name = e.ordinal ? MAKEINTRESOURCEW(e.ordinal) : e.name.c_str();
        // A null instance loads one of the system's predefined cursors; otherwise the cursor comes
        // from the executable's resources.
        e.cursor = ::LoadCursorW(e.system ? nullptr : ::GetModuleHandleW(nullptr), name);
    }
    return e.cursor;
}

void CSkinResourceManager::ReleaseAll() {
    // Images and fonts are destroyed and marked unloaded, so the next Get recreates them from the
    // kept registration.
    for (auto& [id, e] : images_) {
        e.image.reset();
        e.loaded = false;
    }
    for (auto& [id, e] : fonts_) {
        if (e.font) GdipDeleteFont(e.font);
        e.font = nullptr;
        e.created = false;
    }
    // Cursors from LoadCursor are shared and are never destroyed.
    for (auto& [id, e] : cursors_) {
        e.cursor = nullptr;
        e.loaded = false;
    }
}

// ---- default face ----

namespace {

struct FaceName { DWORD bit; const wchar_t* name; };
// The order matters: FaceFromBits returns the first listed face whose bit is set.
constexpr FaceName kFaces[] = {
    {kFaceMsYaHeiCn, L"微软雅黑"}, {kFaceMsYaHei, L"Microsoft YaHei"}, {kFaceMsYaHeiUi, L"Microsoft YaHei UI"},
    {kFaceSimSun, L"宋体"},       {kFaceMingLiU, L"新細明體"},          {kFaceTahoma, L"Tahoma"},
};

// Called once per installed family; returning 0 ends the enumeration early.
int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM param) {
    DWORD& bits = *reinterpret_cast<DWORD*>(param);
    bits |= FaceBitOf(lf->lfFaceName);
    return (bits & kFaceAll) == kFaceAll ? 0 : 1;  // stop once every preferred face is known
}

}  // namespace

// The match against the listed names ignores case, and an unlisted or null name gives 0.
DWORD FaceBitOf(const wchar_t* family) {
    if (!family) return 0;
    for (const FaceName& f : kFaces)
        if (::lstrcmpiW(family, f.name) == 0) return f.bit;
    return 0;
}

const wchar_t* FaceFromBits(DWORD bits) {
    for (const FaceName& f : kFaces)
        if (bits & f.bit) return f.name;
    // With no bit set, the fallback is the same name as the kFaceSimSun entry.
    return L"宋体";
}

// Reads the system version numbers at run time from ntdll. When they can be read and the major
// number is at least 6, the installed families are enumerated; otherwise only kFaceSimSun is
// assumed. Calling it again deletes the previous font before making a new one.
void CDefaultFace::Select() {
    using VersionFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
    DWORD major = 0, minor = 0, build = 0;
    bool known = false;
    if (HMODULE ntdll = ::LoadLibraryW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<VersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
        if (fn) {
            fn(&major, &minor, &build);
            known = true;
        }
        ::FreeLibrary(ntdll);
    }
    bits_ = 0;
    if (known && major >= 6) {
        HDC screen = ::GetDC(nullptr);
        ::EnumFontFamiliesW(screen, nullptr, &CollectFace, reinterpret_cast<LPARAM>(&bits_));
        ::ReleaseDC(nullptr, screen);
    } else {
        bits_ = kFaceSimSun;
    }
    face_ = FaceFromBits(bits_);
    if (font_) ::DeleteObject(font_);
    // The negative height asks for a character height of 12 logical units, not a cell height.
    font_ = ::CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, face_.c_str());
}

void CDefaultFace::Release() {
    if (font_) ::DeleteObject(font_);
    font_ = nullptr;
}

// ---- registration ----

ResInitializer::~ResInitializer() = default;

// Nothing is registered when there is no skin manager. The face string is copied into each font
// registration, so a later Select leaves the registered fonts unchanged.
void ResInitializer::Init() {
    CSkinResourceManager* skin = GetSkin();
    if (!skin) return;
    const std::wstring face = CDefaultFace::Instance()->GetFaceName();
    struct FontSpec { int id, size, style; };
    static const FontSpec fonts[] = {
        {kFont8, 8, FontStyleRegular},         {kFont9, 9, FontStyleRegular},
        {kFont12, 12, FontStyleRegular},       {kFont12Underline, 12, FontStyleUnderline},
        {kFont12Bold, 12, FontStyleBold},      {kFont14, 14, FontStyleRegular},
        {kFont14Underline, 14, FontStyleUnderline}, {kFont14Bold, 14, FontStyleBold},
        {kFont15Bold, 15, FontStyleBold},      {kFont17, 17, FontStyleRegular},
        {kFont16, 16, FontStyleRegular},       {kFont18, 18, FontStyleRegular},
        {kFont22, 22, FontStyleRegular},
    };
    for (const FontSpec& f : fonts) skin->RegisterFont(f.id, face, f.size, f.style);
    // IDC_HAND is an ordinal, and TRUE makes GetCursor load it from the system's predefined
    // cursors.
    skin->RegisterCursor(kCursorHand, IDC_HAND, TRUE);

    // Every image id is its PNG resource id; ids without a picture in this build give an
    // invalid image, which draws nothing.
    static const int images[][2] = {
        {237, 3}, {238, 3}, {239, 8}, {240, 8}, {241, 3}, {242, 3}, {244, 1}, {245, 8}, {246, 1}, {247, 1},
        {248, 1}, {252, 1}, {254, 3}, {255, 3}, {257, 1}, {258, 1}, {259, 1}, {260, 3}, {261, 1}, {262, 8},
        {263, 50}, {264, 1}, {265, 16}, {266, 1}, {267, 20}, {268, 1}, {300, 1}, {301, 3}, {302, 3}, {304, 3},
        {305, 1}, {306, 1}, {307, 3}, {308, 8}, {309, 8}, {310, 8}, {311, 8}, {312, 1}, {313, 1}, {314, 1},
        {315, 1}, {316, 3}, {319, 1}, {320, 1}, {321, 1}, {322, 1}, {323, 3},
    };
    // Each pair is the image id, which doubles as its PNG resource id, followed by its frame
    // count.
    for (const auto& img : images) skin->RegisterImage(img[0], img[0], img[1]);
}

void ResInitializer::Release() {
    // Frees the loaded objects but keeps every registration, so later Get calls load them again.
    if (CSkinResourceManager* skin = GetSkin()) skin->ReleaseAll();
}
