#include "tests/ui/toolkit_test_support.h"
#include <gtest/gtest.h>
#include <objbase.h>

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace toolkit_test {

namespace {

// GDI+ and COM on the test thread, as the program's UI thread has them (the skin decodes its
// pictures through the imaging component).
class GdiplusEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        co_ = ::CoInitialize(nullptr);
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override {
        if (CSkinResourceManager* skin = GetSkin()) skin->ReleaseAll();
        GdiplusShutdown(token_);
        // S_FALSE ("already initialized") is a success and does need the matching call.
        if (SUCCEEDED(co_)) ::CoUninitialize();
    }

private:
    ULONG_PTR token_ = 0;
    HRESULT co_ = E_FAIL;
};

const auto* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

}  // namespace

Dib::Dib(int width, int height) : width_(width), height_(height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<Pixel*>(bits);
    dc_ = ::CreateCompatibleDC(nullptr);
    old_ = ::SelectObject(dc_, bitmap_);
    Clear();
}

Dib::~Dib() {
    ::SelectObject(dc_, old_);
    ::DeleteDC(dc_);
    ::DeleteObject(bitmap_);
}

Pixel Dib::at(int x, int y) const {
    ::GdiFlush();
    return bits_[(height_ - 1 - y) * width_ + x];  // bottom-up rows
}

void Dib::Clear(Pixel value) {
    ::GdiFlush();
    for (int i = 0; i < width_ * height_; ++i) bits_[i] = value;
}

void MakeImage(CImage& image, int width, int height, int frames, const std::function<Pixel(int, int)>& colour) {
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) GdipBitmapSetPixel(bitmap, x, y, colour(x, y));
    image.Attach(bitmap);
    image.SetFrameCount(frames);
}

}  // namespace toolkit_test
