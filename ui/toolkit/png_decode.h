// The two ways a skin picture is decoded into a premultiplied 32-bit GDI+ bitmap of its own
// size, straight from the PNG's bytes (which are only read, never copied).
#pragma once
#include <windows.h>
#include <gdiplus.h>
#include <functional>

// Row by row, inflating the image data as it goes: besides the result, only two rows and the
// inflater are held. 8-bit RGB or RGBA without interlacing (the skin's pictures); NULL for any
// other PNG and for a damaged one.
Gdiplus::GpBitmap* DecodePngByRows(const BYTE* bytes, DWORD size);

// The same reading, each row handed to `row` as premultiplied BGRA (4 bytes a pixel) in order,
// after `begin` was given the size and agreed. False for another kind of PNG, a damaged one, or
// when `begin` refuses.
bool ReadPngRows(const BYTE* bytes, DWORD size, const std::function<bool(DWORD width, DWORD height)>& begin,
                 const std::function<void(DWORD y, const BYTE* bgra)>& row);

// Through the imaging component (COM must be started on the thread): any PNG, but its decoder
// holds the whole picture besides the result while it works. NULL when it fails.
Gdiplus::GpBitmap* DecodeWithImaging(const BYTE* bytes, DWORD size);
