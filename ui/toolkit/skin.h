// Skin resources and the alpha-aware drawing primitives: PNG images from the program's
// resources wrapped as CImage (optionally a strip of frames side by side), GDI+ fonts in fixed
// sizes on one face chosen at start-up, one cursor, and the free drawing functions every control
// uses. Everything drawn into a layered window must go through these: plain GDI writes alpha 0.
#pragma once
#include <windows.h>
#include <gdiplus.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "base/singleton.h"

using GpFont = Gdiplus::GpFont;
using GpBitmap = Gdiplus::GpBitmap;

// Text layout flags stored in every control and read by the text primitives.
enum : DWORD {
    kTextVCenter = 0x1,        // else kTextBottom, else top
    kTextBottom = 0x2,
    kTextHCenter = 0x10,       // else kTextRight, else left
    kTextRight = 0x20,
    kTextEllipsisChar = 0x100,
    kTextEllipsisWord = 0x200,
    kTextNoClip = 0x400,
    kTextNoWrap = 0x1000,
};

// The GDI+ colour of a COLORREF (0x00BBGGRR) and a separate alpha.
constexpr Gdiplus::ARGB MakeArgb(COLORREF c, BYTE alpha) {
    return (static_cast<Gdiplus::ARGB>(alpha) << 24) | (static_cast<Gdiplus::ARGB>(GetRValue(c)) << 16) |
           (static_cast<Gdiplus::ARGB>(GetGValue(c)) << 8) | GetBValue(c);
}

class CImage {
public:
    CImage() = default;
    ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // Decodes the PNG once into a premultiplied 32-bit bitmap of its own size and keeps only
    // that: neither the resource's bytes nor the decoder's copy stay behind.
    BOOL LoadFromResource(WORD id, HINSTANCE module, LPCWSTR type);
    // Reads only the size from the PNG's header; the pixels are decoded at the first draw (an
    // image that then does not decode becomes invalid). What the skin manager hands out.
    BOOL LoadFromResourceOnDemand(WORD id, HINSTANCE module, LPCWSTR type);
    BOOL LoadFromFile(LPCWSTR path);
    // Takes ownership of a bitmap made elsewhere (drawings built in memory).
    void Attach(GpBitmap* bitmap);
    // Frees the pixels of an image loaded from a resource while nothing shows it; the next draw
    // decodes them again. Size, frames and validity stay as they were.
    void Purge();
    bool IsPurged() const { return !bitmap_ && !sparse_ && reloadId_ != 0; }
    // True while a large animation strip is held as its frames' visible pixels only.
    bool HoldsSparseFrames() const { return sparse_ != nullptr; }

    void SetFrameCount(int frames) { frames_ = frames; }
    int GetFrameCount() const { return frames_; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    SIZE GetSize() const { return SIZE{width_, height_}; }
    int GetFrameWidth() const { return width_ / (frames_ > 1 ? frames_ : 1); }
    BOOL IsValid() const { return (bitmap_ || reloadId_ != 0) && width_ > 0 && height_ > 0; }
    // The pixels, decoded again first when the image was purged; NULL for an invalid image.
    GpBitmap* GetBitmap() const;

    // Frame `frame` (out of range: frame 0) at (x, y, cx, cy). The source slice is as wide as the
    // destination, so only the height is scaled and a narrow destination shows the frame's left.
    void DrawFrame(HDC dc, int x, int y, int cx, int cy, int frame) const;
    // Frame `frame` at (x, y, cx, cy) in three parts, for a destination narrower or wider than
    // the frame: both ends keep their shape (scaled only as much as the height is) and the
    // middle is stretched between them, so a button keeps its right edge.
    void DrawFrameThreePart(HDC dc, int x, int y, int cx, int cy, int frame) const;
    void Draw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) const;

private:
    void Free();
    void ReadSize();
    int FrameIndex(int frame) const;
    GpBitmap* Decode() const;
    // A large strip of frames from a resource, kept as the runs of visible pixels of each frame
    // and drawn one frame at a time: an animation's strip is mostly transparent, and decoded
    // whole it is megabytes. NULL when the image is not such a strip or cannot be read so.
    struct SparseFrames;
    SparseFrames* Sparse() const;
    void DropSparse() const;

    mutable GpBitmap* bitmap_ = nullptr;  // owned
    mutable SparseFrames* sparse_ = nullptr;  // owned
    mutable bool sparseRefused_ = false;
    mutable int width_ = 0, height_ = 0;
    int frames_ = 1;
    // Where a purged image comes back from: its PNG resource (id 0: not reloadable).
    mutable WORD reloadId_ = 0;
    HINSTANCE reloadModule_ = nullptr;  // not owned
    LPCWSTR reloadType_ = nullptr;      // a resource type id or a static text, never freed
};

// Drawing primitives: each makes its own GDI+ graphics on `dc` and deletes it.
void FillRectAlpha(HDC dc, const RECT* rc, COLORREF color, BYTE alpha);
void DrawTextAlpha(HDC dc, LPCWSTR text, const RECT* rc, GpFont* font, COLORREF color, DWORD format, BYTE alpha);
void DrawOutlinedText(HDC dc, LPCWSTR text, const RECT* rc, GpFont* font, COLORREF color, COLORREF outline,
                      DWORD format, BYTE alpha);
void DrawNineGrid(HDC dc, const CImage* img, const RECT* dest, const RECT* centre);
void DrawThreePartH(HDC dc, const CImage* img, const RECT* dest, int a, int b);
void DrawThreePartV(HDC dc, const CImage* img, const RECT* dest, int a, int b);
void DrawTiledH(HDC dc, const CImage* img, const RECT* dest, int gap);
void DrawTiledV(HDC dc, const CImage* img, const RECT* dest, int gap);
// Process-wide: text drawn while it is on is antialiased (the windows set it per paint).
void SetTextAntialias(BOOL on);
BOOL GetTextAntialias();

// Every image, font and cursor of the skin under a numeric id, created on first request and kept
// until ReleaseAll. Registration and lookups happen on the UI thread.
class CSkinResourceManager : public CSingletonT<CSkinResourceManager> {
public:
    void RegisterImage(int id, int resId, int frames);
    void RegisterFont(int id, const std::wstring& face, int size, int style);
    void RegisterCursor(int id, LPCWSTR name, BOOL system);

    // NULL for -1 or an unregistered id; a resource that is missing or does not decode gives an
    // invalid image, kept and returned again without a retry. module NULL: the program itself.
    CImage* GetImage(int id, HINSTANCE module = nullptr);
    GpFont* GetFont(int id);
    // `font` in face `face` of the default face's plan, same size and style: what draws the
    // characters the font's own face lacks. `font` itself for face 0 or when it cannot be made.
    GpFont* GetRunFont(GpFont* font, size_t face);
    HCURSOR GetCursor(int id);

    // Frees every object created so far; registrations stay. Must run before GdiplusShutdown.
    void ReleaseAll();

private:
    friend class CSingletonT<CSkinResourceManager>;
    CSkinResourceManager() = default;
    ~CSkinResourceManager() = default;

    struct ImageEntry { bool loaded = false; std::unique_ptr<CImage> image; int resId = -1; int frames = 1; };
    struct FontEntry { bool created = false; GpFont* font = nullptr; std::wstring face; int size = 0; int style = 0; };
    struct CursorEntry { bool loaded = false; std::wstring name; ULONG_PTR ordinal = 0; BOOL system = FALSE; HCURSOR cursor = nullptr; };
    std::map<int, ImageEntry> images_;
    std::map<int, FontEntry> fonts_;    // fonts owned
    std::map<int, CursorEntry> cursors_;
    std::map<std::pair<GpFont*, size_t>, GpFont*> runFonts_;  // owned
};

inline CSkinResourceManager* GetSkin() { return CSkinResourceManager::Instance(); }

// ---- default face ----

enum : DWORD {
    kFaceMsYaHeiCn = 0x1,    // "微软雅黑"
    kFaceMsYaHei = 0x2,      // "Microsoft YaHei"
    kFaceMsYaHeiUi = 0x4,    // "Microsoft YaHei UI"
    kFaceSimSun = 0x8,       // "宋体"
    kFaceMingLiU = 0x10,     // "新細明體"
    kFaceTahoma = 0x20,      // "Tahoma"
    kFaceAll = 0x3F,
};
// The preference bit of a family name (case-insensitive), 0 for any other family.
DWORD FaceBitOf(const wchar_t* family);
// The face of the lowest set bit; "宋体" when no bit is set.
const wchar_t* FaceFromBits(DWORD bits);

// An installed family as the enumeration reports it.
struct FaceCandidate {
    std::wstring name;
    BYTE pitchAndFamily;  // LOGFONT's lfPitchAndFamily
    bool cjk = false;     // lists a Chinese, Japanese or Korean charset
};
// Which characters of `chars` a face has a glyph for, one flag each; empty when the face cannot
// be drawn with at all.
using GlyphProbe = std::function<std::vector<bool>(const std::wstring& face, const std::wstring& chars)>;

// The faces texts are drawn in: faces[0] draws every character but those of `others`, each of
// which is drawn in faces[its index].
struct FacePlan {
    std::vector<std::wstring> faces;
    std::map<wchar_t, size_t> others;
    bool complete = false;  // every character has a face with its glyph
    size_t FaceOf(wchar_t c) const {
        auto it = others.find(c);
        return it == others.end() ? 0 : it->second;
    }
};
// The faces for `texts` when none of the preferred faces draws them all. Sans faces are tried
// first (those listing an East Asian charset first among them), then the others: the first face
// with a glyph for every character of `texts` draws everything. When no face has them all, the
// face with most of them draws the text and each character it lacks is drawn in the first face
// that has it. No face usable at all: `guiFace` alone. Vertical ("@") faces never.
FacePlan PlanFaces(std::vector<FaceCandidate> installed, const std::wstring& texts, const GlyphProbe& probe,
                   const std::wstring& guiFace);

// Whether GDI+ may be asked for a family by name from the installed fonts (the null collection).
// The first call lists the installed fonts. Where that listing fails, Wine's GDI+ keeps the count
// of the families it had read but frees the list, and every later call by name reads through a
// null list: the process crashes. So the list is made once here, and when it fails nothing asks
// for a family by name again (text is then left undrawn; a silent run draws none). Call after
// GdiplusStartup.
bool InstalledFontsUsable();

class CDefaultFace : public CSingletonT<CDefaultFace> {
public:
    // Once at start-up: finds the preferred faces installed and picks one, kept when it has a
    // glyph for every character of `texts` (every text the screens draw). Otherwise the faces
    // are chosen by what they cover (PlanFaces): among the faces listing Chinese, then, when
    // they fall short, among all. Creates the GDI font.
    void Select(const std::wstring& texts);
    // Deletes the GDI font at shutdown.
    void Release();
    HFONT GetFont() const { return font_; }
    const std::wstring& GetFaceName() const { return face_; }
    // The face of every character: one face, or a few where no face has every glyph.
    const FacePlan& GetPlan() const { return plan_; }
    // Draws with a plan chosen elsewhere from now on; its first face becomes the face. Fonts
    // already made keep their face.
    void UsePlan(FacePlan plan) {
        plan_ = std::move(plan);
        if (!plan_.faces.empty()) face_ = plan_.faces[0];
    }
    // Start-up's cost of the choice, in milliseconds (coverage checks included).
    double GetSelectMs() const { return selectMs_; }
    DWORD GetFaceBits() const { return bits_; }

private:
    friend class CSingletonT<CDefaultFace>;
    CDefaultFace() = default;
    ~CDefaultFace() = default;
    HFONT font_ = nullptr;  // owned
    std::wstring face_;
    FacePlan plan_;
    DWORD bits_ = 0;
    double selectMs_ = 0;
};

// Start-up's registration of every font, image and the cursor, and their release at shutdown.
class ResInitializer {
public:
    virtual ~ResInitializer();
    void Init();
    void Release();
};

// Font and cursor ids of the skin.
enum : int {
    kFont8 = 1001, kFont9, kFont12, kFont12Underline, kFont12Bold, kFont14, kFont14Underline, kFont14Bold,
    kFont15Bold, kFont17, kFont16, kFont18, kFont22,
    kCursorHand = 1001,
};
