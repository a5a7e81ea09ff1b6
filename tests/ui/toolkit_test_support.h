// Shared pieces of the toolkit tests: GDI+ for the whole test program, a 32-bit DIB to draw into
// and read back, and images built pixel by pixel.
#pragma once
#include <windows.h>
#include <functional>
#include "ui/toolkit/skin.h"

namespace toolkit_test {

// Premultiplied BGRA as it sits in a 32-bit DIB, read as 0xAARRGGBB.
using Pixel = DWORD;
constexpr Pixel Opaque(BYTE r, BYTE g, BYTE b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// A bottom-up 32-bit DIB section selected into its own memory DC, like a layered window's canvas.
class Dib {
public:
    Dib(int width, int height);
    ~Dib();
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    Pixel at(int x, int y) const;
    void Clear(Pixel value = 0);

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    Pixel* bits_ = nullptr;  // owned by the section
};

// An image of `width` x `height` whose pixel (x, y) is colour(x, y) (non-premultiplied ARGB).
void MakeImage(CImage& image, int width, int height, int frames, const std::function<Pixel(int, int)>& colour);

// Runs this test program's cases matching `gtestFilter` in a process of its own while the prefix
// has no font replacements (the YaHei names then name nothing, as on a machine with only its own
// fonts), with VELA_NO_FONT_REPLACEMENTS set in it; the replacements are put back after. Its exit
// code; ~0 when it could not run, or 98 when the prefix had no replacements to take away.
DWORD RunWithoutFontReplacements(const char* gtestFilter);
// Whether this process is such a run.
bool WithoutFontReplacements();

}  // namespace toolkit_test
