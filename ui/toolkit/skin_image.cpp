#include "ui/toolkit/skin.h"
#include "ui/toolkit/skin_internal.h"
#include "ui/toolkit/png_decode.h"
#include <objbase.h>
#include <algorithm>
#include <memory>
#include <cstring>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;
using skin_detail::DrawPiece;
using skin_detail::ScopedGraphics;

namespace {

// The resource's bytes where the module maps them: read in place, never copied.
const BYTE* ResourceBytes(WORD id, HINSTANCE module, LPCWSTR type, DWORD* size) {
    if (!module) module = ::GetModuleHandleW(nullptr);
    HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!res) return nullptr;
    *size = ::SizeofResource(module, res);
    HGLOBAL data = ::LoadResource(module, res);
    const void* bytes = data ? ::LockResource(data) : nullptr;
    return *size ? static_cast<const BYTE*>(bytes) : nullptr;
}

// The PNG resource as a premultiplied bitmap of its own: row by row where it can (the skin's
// pictures), else through the imaging component, and without that by GDI+ and a copy. GDI+'s
// decoded original keeps the stream (a copy of the resource's bytes) and its decoder's pixels
// alive, several megabytes for an animation strip, so it is dropped at once.
GpBitmap* DecodeResource(WORD id, HINSTANCE module, LPCWSTR type) {
    DWORD size = 0;
    const BYTE* bytes = ResourceBytes(id, module, type, &size);
    if (!bytes) return nullptr;
    if (GpBitmap* decoded = DecodePngByRows(bytes, size)) return decoded;
    if (GpBitmap* decoded = DecodeWithImaging(bytes, size)) return decoded;
    // The stream owns the copy (fDeleteOnRelease) and the decoded bitmap keeps the stream.
    HGLOBAL block = ::GlobalAlloc(GMEM_FIXED, size);
    if (!block) return nullptr;
    memcpy(block, bytes, size);
    IStream* stream = nullptr;
    if (FAILED(::CreateStreamOnHGlobal(block, TRUE, &stream))) {
        ::GlobalFree(block);
        return nullptr;
    }
    GpBitmap* decoded = nullptr;
    if (GdipCreateBitmapFromStream(stream, &decoded) != Ok) decoded = nullptr;
    stream->Release();
    if (!decoded) return nullptr;
    UINT w = 0, h = 0;
    GdipGetImageWidth(decoded, &w);
    GdipGetImageHeight(decoded, &h);
    GpBitmap* own = nullptr;
    if (w == 0 || h == 0 ||
        GdipCloneBitmapAreaI(0, 0, static_cast<INT>(w), static_cast<INT>(h), PixelFormat32bppPARGB, decoded, &own) != Ok)
        own = nullptr;
    if (!own) return decoded;  // keep what decoded rather than nothing
    GdipDisposeImage(decoded);
    return own;
}

}  // namespace

// ---- CImage ----

// A strip this large (decoded) is kept as runs of visible pixels when it has several frames.
constexpr size_t kSparseMinBytes = 1 << 20;

struct CImage::SparseFrames {
    struct Run {
        WORD x, length;
        DWORD at;  // into pixels
    };
    int frameWidth = 0, height = 0, frames = 0;
    std::vector<DWORD> rowStart;  // by row, then frame: the first run of frame f in row y
    std::vector<Run> runs;
    std::vector<DWORD> pixels;    // premultiplied BGRA of every run, one after another
    GpBitmap* frame = nullptr;    // the frame last drawn, made up from its runs
    int shown = -1;

    ~SparseFrames() {
        if (frame) GdipDisposeImage(frame);
    }

    void AddRow(const BYTE* bgra) {
        const DWORD* row = reinterpret_cast<const DWORD*>(bgra);
        for (int f = 0; f < frames; ++f) {
            rowStart.push_back(static_cast<DWORD>(runs.size()));
            const DWORD* first = row + static_cast<size_t>(f) * frameWidth;
            for (int x = 0; x < frameWidth;) {
                if (!first[x]) {  // premultiplied: a transparent pixel is all zeros
                    ++x;
                    continue;
                }
                int end = x;
                while (end < frameWidth && first[end]) ++end;
                runs.push_back(Run{static_cast<WORD>(x), static_cast<WORD>(end - x), static_cast<DWORD>(pixels.size())});
                pixels.insert(pixels.end(), first + x, first + end);
                x = end;
            }
        }
    }

    GpBitmap* Frame(int index) {
        if (index == shown && frame) return frame;
        if (!frame && GdipCreateBitmapFromScan0(frameWidth, height, 0, PixelFormat32bppPARGB, nullptr, &frame) != Ok) {
            frame = nullptr;
            return nullptr;
        }
        GpRect all{0, 0, frameWidth, height};
        BitmapData data{};
        if (GdipBitmapLockBits(frame, &all, ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Ok) return nullptr;
        for (int y = 0; y < height; ++y) {
            DWORD* out = reinterpret_cast<DWORD*>(static_cast<BYTE*>(data.Scan0) + static_cast<size_t>(y) * data.Stride);
            std::memset(out, 0, static_cast<size_t>(frameWidth) * 4);
            const size_t cell = static_cast<size_t>(y) * frames + index;
            for (DWORD r = rowStart[cell]; r < rowStart[cell + 1]; ++r)
                std::memcpy(out + runs[r].x, pixels.data() + runs[r].at, static_cast<size_t>(runs[r].length) * 4);
        }
        GdipBitmapUnlockBits(frame, &data);
        shown = index;
        return frame;
    }
};

CImage::SparseFrames* CImage::Sparse() const {
    if (sparse_) return sparse_;
    if (sparseRefused_ || bitmap_ || !reloadId_ || frames_ < 2 || width_ % frames_ != 0 ||
        static_cast<size_t>(width_) * height_ * 4 < kSparseMinBytes)
        return nullptr;
    DWORD size = 0;
    const BYTE* bytes = ResourceBytes(reloadId_, reloadModule_, reloadType_, &size);
    auto store = std::make_unique<SparseFrames>();
    store->frames = frames_;
    auto begin = [&](DWORD w, DWORD h) {
        if (static_cast<int>(w) != width_ || static_cast<int>(h) != height_ || w / frames_ > 0xFFFF) return false;
        store->frameWidth = static_cast<int>(w) / frames_;
        store->height = static_cast<int>(h);
        store->rowStart.reserve(static_cast<size_t>(h) * frames_ + 1);
        return true;
    };
    auto row = [&](DWORD, const BYTE* bgra) { store->AddRow(bgra); };
    if (!bytes || !ReadPngRows(bytes, size, begin, row)) {
        sparseRefused_ = true;  // drawn from the whole strip instead
        return nullptr;
    }
    store->rowStart.push_back(static_cast<DWORD>(store->runs.size()));
    store->runs.shrink_to_fit();
    store->pixels.shrink_to_fit();
    sparse_ = store.release();
    return sparse_;
}

CImage::~CImage() { Free(); }

void CImage::DropSparse() const {
    delete sparse_;
    sparse_ = nullptr;
}

void CImage::Free() {
    DropSparse();
    sparseRefused_ = false;
    if (bitmap_) GdipDisposeImage(bitmap_);
    bitmap_ = nullptr;
    width_ = height_ = 0;
    reloadId_ = 0;
    reloadModule_ = nullptr;
    reloadType_ = nullptr;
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

void CImage::Attach(GpBitmap* bitmap) {
    Free();
    bitmap_ = bitmap;
    ReadSize();
}

BOOL CImage::LoadFromResource(WORD id, HINSTANCE module, LPCWSTR type) {
    Free();
    bitmap_ = DecodeResource(id, module, type);
    ReadSize();
    if (bitmap_ && id != 0) {  // the type is a resource id or a static text
        reloadId_ = id;
        reloadModule_ = module;
        reloadType_ = type;
    }
    return IsValid();
}

BOOL CImage::LoadFromResourceOnDemand(WORD id, HINSTANCE module, LPCWSTR type) {
    Free();
    DWORD size = 0;
    const BYTE* bytes = ResourceBytes(id, module, type, &size);
    // The signature, then the IHDR chunk: length, type, width and height (big-endian).
    static const BYTE kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!bytes || size < 24 || memcmp(bytes, kSignature, 8) != 0 || memcmp(bytes + 12, "IHDR", 4) != 0)
        return FALSE;
    auto be32 = [](const BYTE* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
    const int w = be32(bytes + 16), h = be32(bytes + 20);
    if (w <= 0 || h <= 0) return FALSE;
    width_ = w;
    height_ = h;
    reloadId_ = id;
    reloadModule_ = module;
    reloadType_ = type;
    return TRUE;
}

BOOL CImage::LoadFromFile(LPCWSTR path) {
    Free();
    if (!path || GdipCreateBitmapFromFile(path, &bitmap_) != Ok) bitmap_ = nullptr;
    ReadSize();
    return bitmap_ != nullptr;
}

void CImage::Purge() {
    if (!reloadId_) return;
    DropSparse();
    if (!bitmap_) return;
    GdipDisposeImage(bitmap_);
    bitmap_ = nullptr;
}

GpBitmap* CImage::GetBitmap() const {
    if (!bitmap_ && reloadId_) {
        bitmap_ = DecodeResource(reloadId_, reloadModule_, reloadType_);
        if (!bitmap_) {
            // Undecodable: invalid from now on, and never tried again.
            reloadId_ = 0;
            width_ = height_ = 0;
        }
    }
    return bitmap_;
}

int CImage::FrameIndex(int frame) const {
    const int frames = std::max(frames_, 1);
    return frame >= 0 && frame <= frames - 1 ? frame : 0;
}

void CImage::DrawFrame(HDC dc, int x, int y, int cx, int cy, int frame) const {
    if (!IsValid()) return;
    const int fw = GetFrameWidth();
    if (cx > 0 && cx <= fw && cy > 0) {
        if (SparseFrames* sparse = Sparse()) {
            GpBitmap* one = sparse->Frame(FrameIndex(frame));
            ScopedGraphics g(dc);
            if (!one || !g) return;
            GdipDrawImageRectRect(g.get(), one, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(cx),
                                  static_cast<REAL>(cy), 0, 0, static_cast<REAL>(cx), static_cast<REAL>(height_),
                                  UnitPixel, nullptr, nullptr, nullptr);
            return;
        }
    }
    if (!GetBitmap()) return;
    ScopedGraphics g(dc);
    if (!g) return;
    DrawPiece(g.get(), this, static_cast<float>(x), static_cast<float>(y), static_cast<float>(cx),
              static_cast<float>(cy), static_cast<float>(FrameIndex(frame) * fw), 0.f, static_cast<float>(cx),
              static_cast<float>(height_));
}

void CImage::DrawFrameThreePart(HDC dc, int x, int y, int cx, int cy, int frame) const {
    if (!IsValid() || !GetBitmap() || cx <= 0 || cy <= 0) return;
    const int fw = GetFrameWidth();
    if (fw == cx) {
        DrawFrame(dc, x, y, cx, cy, frame);
        return;
    }
    ScopedGraphics g(dc);
    if (!g) return;
    // Each end is as wide as half the frame's height (a rounded button's corner), scaled as the
    // height is and kept on whole pixels; ends that would overlap share the destination equally.
    const float scale = static_cast<float>(cy) / static_cast<float>(height_);
    int capDst = static_cast<int>(std::min(height_ / 2.0f, fw / 2.0f) * scale + 0.5f);
    if (2 * capDst > cx) capDst = cx / 2;
    const float capSrc = capDst / scale;
    const float sx = static_cast<float>(FrameIndex(frame) * fw), h = static_cast<float>(height_);
    // Scaled pieces sample beyond their edges: mirrored inside the picture rather than the
    // transparent outside, or every seam would show as a faint line.
    GpImageAttributes* attributes = nullptr;
    if (GdipCreateImageAttributes(&attributes) == Ok)
        GdipSetImageAttributesWrapMode(attributes, WrapModeTileFlipXY, 0, FALSE);
    auto piece = [&](int dx, int dw, float srcX, float srcW) {
        if (dw <= 0 || srcW <= 0) return;
        GdipDrawImageRectRect(g.get(), bitmap_, static_cast<REAL>(x + dx), static_cast<REAL>(y), static_cast<REAL>(dw),
                              static_cast<REAL>(cy), srcX, 0, srcW, h, UnitPixel, attributes, nullptr, nullptr);
    };
    // The middle reaches one pixel under each end, which is drawn over it: a scaled piece's
    // outermost column may be dropped by the resampler.
    const int under = capDst > 0 ? 1 : 0;
    piece(capDst - under, cx - 2 * capDst + 2 * under, sx + capSrc - under / scale, fw - 2 * capSrc + 2 * under / scale);
    piece(0, capDst, sx, capSrc);
    piece(cx - capDst, capDst, sx + fw - capSrc, capSrc);
    if (attributes) GdipDisposeImageAttributes(attributes);
}

void CImage::Draw(HDC dc, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) const {
    if (!IsValid() || !GetBitmap()) return;
    ScopedGraphics g(dc);
    if (!g) return;
    GdipDrawImageRectRectI(g.get(), bitmap_, dx, dy, dw, dh, sx, sy, sw, sh, UnitPixel, nullptr, nullptr, nullptr);
}
