/*
 * Turns PNG bytes into a premultiplied 32-bit GDI+ bitmap in one of two ways. ReadPngRows checks
 * the header and walks the chunks, feeding every IDAT payload through one zlib stream. Each time a
 * whole scan line has been inflated, it unfilters that line against the previous one, converts it
 * to premultiplied BGRA and passes it to a callback. DecodePngByRows supplies callbacks that
 * create and lock a bitmap in `begin` and copy each line into it. DecodeWithImaging instead hands
 * the bytes to the imaging component and copies its converted pixels into a new bitmap; both
 * dispose of a partly filled bitmap and return NULL on failure.
 */
#include "ui/toolkit/png_decode.h"
#include <objbase.h>
#include <wincodec.h>
#include <zlib.h>
#include <cstring>
#include <functional>
#include <vector>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

DWORD BigEndian32(const BYTE* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) | (static_cast<DWORD>(p[2]) << 8) | p[3];
}

// Picks whichever of left (a), above (b) or upper-left (c) lies closest to a + b - c, with ties
// going to a and then b. For a=10, b=20, c=15: p=15 and the distances are 5, 5 and 0, so c wins.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row's filter in place; `prev` is the row above (zeros for the first).
bool Unfilter(BYTE type, BYTE* row, const BYTE* prev, size_t length, int bpp) {
    // Each case adds a predictor to the stored byte, wrapping modulo 256 through the BYTE cast.
    // `bpp` is the step back to the same channel of the pixel on the left. A type above 4 is
    // refused, which fails the whole read.
    switch (type) {
    case 0: return true;
    case 1:
        for (size_t i = bpp; i < length; ++i) row[i] = static_cast<BYTE>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < length; ++i) row[i] = static_cast<BYTE>(row[i] + prev[i]);
        return true;
    case 3:
        for (size_t i = 0; i < length; ++i) {
            const int left = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
            // Computed in int, so left 200 and above 100 average to 150 instead of overflowing a
            // byte.
            row[i] = static_cast<BYTE>(row[i] + ((left + prev[i]) >> 1));
        }
        return true;
    case 4:
        for (size_t i = 0; i < length; ++i) {
            const bool first = i < static_cast<size_t>(bpp);
            row[i] = static_cast<BYTE>(row[i] + Paeth(first ? 0 : row[i - bpp], prev[i], first ? 0 : prev[i - bpp]));
        }
        return true;
    default: return false;
    }
}

// Premultiplied as the imaging component rounds it.
inline BYTE Premultiply(BYTE c, BYTE a) { return static_cast<BYTE>((c * a + 127) / 255); }

class Inflater {
public:
    // The zero-initialised z_stream leaves zlib's allocation hooks null, so zlib uses its own
    // allocator. ok_ records whether the destructor may call inflateEnd.
    Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& z() { return z_; }
    bool ok() const { return ok_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

}  // namespace

bool ReadPngRows(const BYTE* bytes, DWORD size, const std::function<bool(DWORD, DWORD)>& begin,
                 const std::function<void(DWORD, const BYTE*)>& row) {
    static const BYTE kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes is the smallest input that holds the signature and a whole IHDR chunk (8 + 4 length
    // + 4 type + 13 data + 4 CRC), so the fixed offsets read below stay in range.
    if (!bytes || size < 33 || std::memcmp(bytes, kSignature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return false;
    const DWORD width = BigEndian32(bytes + 16), height = BigEndian32(bytes + 20);
    const BYTE depth = bytes[24], colour = bytes[25], interlace = bytes[28];
    // Accepts only 8-bit samples, colour type 6 (RGBA) or 2 (RGB), compression and filter method 0
    // and no interlacing. The 0x8000 cap keeps the row buffers small.
    if (width == 0 || height == 0 || width > 0x8000 || height > 0x8000 || depth != 8 || (colour != 6 && colour != 2) ||
        bytes[26] != 0 || bytes[27] != 0 || interlace != 0)
        return false;
    const int bpp = colour == 6 ? 4 : 3;
    // Width 100 in RGBA gives 400 bytes, so `raw` and `prev` are 401 bytes each with the filter
    // byte.
    const size_t rowLength = static_cast<size_t>(width) * bpp;

    Inflater inflater;
    // `begin` runs only after the header is accepted and zlib is ready, so `row` is never called
    // for a refused image.
    if (!inflater.ok() || !begin(width, height)) return false;

    // The filter byte, then the row; the row above stays beside it for the filters.
    std::vector<BYTE> raw(1 + rowLength), prev(1 + rowLength, 0), out(static_cast<size_t>(width) * 4);
    // A row may straddle several IDAT chunks, so the partial fill survives from one chunk to the
    // next.
    size_t filled = 0;
    DWORD y = 0;
    bool failed = false, ended = false;
    z_stream& z = inflater.z();
    // Chunks start after the 8-byte signature, and each one is 4 length bytes, 4 type bytes, the
    // data and 4 CRC bytes, hence the 12. The CRC is stepped over.
    for (DWORD at = 8; !failed && !ended && at + 12 <= size;) {
        const DWORD length = BigEndian32(bytes + at);
        const BYTE* type = bytes + at + 4;
        // Written as a subtraction because the loop condition already guarantees at + 12 <= size.
        // With size 100, at 80 and length 10, the limit is 8 and the chunk is refused.
        if (length > size - at - 12) {
            failed = true;
            break;
        }
        if (!std::memcmp(type, "IEND", 4)) break;
        if (!std::memcmp(type, "IDAT", 4)) {
            z.next_in = const_cast<Bytef*>(bytes + at + 8);
            z.avail_in = length;
            while (z.avail_in > 0 && y < height) {
                z.next_out = raw.data() + filled;
                z.avail_out = static_cast<uInt>(raw.size() - filled);
                const int r = inflate(&z, Z_NO_FLUSH);
                if (r != Z_OK && r != Z_STREAM_END) {
                    failed = true;
                    break;
                }
                filled = raw.size() - z.avail_out;
                if (filled == raw.size()) {
                    // raw[0] is the filter type. The bytes after it are unfiltered against the
                    // same offset in prev, which is all zeros for row 0.
                    if (!Unfilter(raw[0], raw.data() + 1, prev.data() + 1, rowLength, bpp)) {
                        failed = true;
                        break;
                    }
                    const BYTE* in = raw.data() + 1;
                    BYTE* o = out.data();
                    for (DWORD x = 0; x < width; ++x, in += bpp, o += 4) {
                        // An RGB row gets full opacity, and R, G, B are written in reverse order
                        // to match the PARGB layout. With colour 200 and alpha 128, Premultiply
                        // gives (25600 + 127) / 255 = 100.
                        const BYTE a = bpp == 4 ? in[3] : 255;
                        o[0] = Premultiply(in[2], a);
                        o[1] = Premultiply(in[1], a);
                        o[2] = Premultiply(in[0], a);
                        o[3] = a;
                    }
                    row(y, out.data());
                    // The row just finished becomes the row above for the next one, and the old
                    // prev buffer is overwritten by the next inflate.
                    raw.swap(prev);
                    filled = 0;
                    ++y;
                }
                if (r == Z_STREAM_END) {
                    ended = true;
                    break;
                }
            }
        }
        at += 12 + length;
    }
    // Succeeds only when no error occurred and exactly `height` rows were delivered; a missing
    // IEND is accepted.
    return !failed && y == height;
}

GpBitmap* DecodePngByRows(const BYTE* bytes, DWORD size) {
    GpBitmap* bitmap = nullptr;
    BitmapData data{};
    bool locked = false;
    // Creates a PARGB bitmap of the PNG's size and locks all of it for writing. A failure in
    // either step makes ReadPngRows stop before any row.
    auto begin = [&](DWORD width, DWORD height) {
        if (GdipCreateBitmapFromScan0(static_cast<INT>(width), static_cast<INT>(height), 0, PixelFormat32bppPARGB,
                                      nullptr, &bitmap) != Ok)
            return false;
        GpRect all{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        locked = GdipBitmapLockBits(bitmap, &all, ImageLockModeWrite, PixelFormat32bppPARGB, &data) == Ok;
        return locked;
    };
    auto row = [&](DWORD y, const BYTE* bgra) {
        std::memcpy(static_cast<BYTE*>(data.Scan0) + static_cast<size_t>(y) * data.Stride, bgra,
                    static_cast<size_t>(data.Width) * 4);
    };
    const bool read = ReadPngRows(bytes, size, begin, row);
    // The lock is released whether or not reading finished, so a failed bitmap is unlocked before
    // it is disposed.
    if (locked) GdipBitmapUnlockBits(bitmap, &data);
    if (!read && bitmap) {
        GdipDisposeImage(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

namespace {

template <typename T>
void ReleaseCom(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

GpBitmap* DecodeWithImaging(const BYTE* bytes, DWORD size) {
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    GpBitmap* bitmap = nullptr;
    UINT w = 0, h = 0;
    // The && chain stops at the first failed step and leaves the later pointers null. The
    // converter yields premultiplied BGRA, which matches PixelFormat32bppPARGB byte for byte.
    if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                     reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes), size)) &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                        WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0 &&
        GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(h), 0, PixelFormat32bppPARGB, nullptr,
                                  &bitmap) == Ok) {
        GpRect all{0, 0, static_cast<INT>(w), static_cast<INT>(h)};
        BitmapData data{};
        bool copied = false;
        if (GdipBitmapLockBits(bitmap, &all, ImageLockModeWrite, PixelFormat32bppPARGB, &data) == Ok) {
            // A non-positive stride would turn into a huge unsigned value, so only a positive one
            // is used. The buffer size passed is the stride times the height.
            copied = data.Stride > 0 &&
                     SUCCEEDED(converter->CopyPixels(nullptr, static_cast<UINT>(data.Stride),
                                                     static_cast<UINT>(data.Stride) * h, static_cast<BYTE*>(data.Scan0)));
            GdipBitmapUnlockBits(bitmap, &data);
        }
        if (!copied) {
            GdipDisposeImage(bitmap);
            bitmap = nullptr;
        }
    }
    ReleaseCom(converter);
    ReleaseCom(frame);
    ReleaseCom(decoder);
    ReleaseCom(stream);
    ReleaseCom(factory);
    return bitmap;
}
