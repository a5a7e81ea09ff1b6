/*
 * Sets up GDI+ and COM once for the whole test program, gives tests a 32-bit DIB section to draw
 * into and read back, and builds images pixel by pixel. The environment is registered during
 * static initialisation, so it starts before the first test and shuts down after the last one.
 * Reads and clears of a Dib flush GDI first. RunWithoutFontReplacements takes two registry values
 * out, reruns selected cases in a child process that inherits an environment flag, and then puts
 * the values back.
 */
#include "tests/ui/toolkit_test_support.h"
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlwapi.h>
#include <string>
#include <utility>
#include <vector>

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
        // The skin is emptied before GdiplusShutdown, so whatever it holds is released while GDI+
        // is still running.
        if (CSkinResourceManager* skin = GetSkin()) skin->ReleaseAll();
        GdiplusShutdown(token_);
        // S_FALSE ("already initialized") is a success and does need the matching call.
        if (SUCCEEDED(co_)) ::CoUninitialize();
    }

private:
    ULONG_PTR token_ = 0;
    HRESULT co_ = E_FAIL;
};

// The pointer is kept only so that the registration runs during static initialisation; gtest takes
// ownership of the environment.
const auto* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new GdiplusEnvironment);

}  // namespace

Dib::Dib(int width, int height) : width_(width), height_(height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    // A positive height makes the section bottom-up, which at() has to undo.
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bits_ = static_cast<Pixel*>(bits);
    dc_ = ::CreateCompatibleDC(nullptr);
    // The DC's previous object is kept so the destructor can select it back before it deletes the
    // DC and the section.
    old_ = ::SelectObject(dc_, bitmap_);
    // A new canvas starts all zero, which is fully transparent.
    Clear();
}

Dib::~Dib() {
    ::SelectObject(dc_, old_);
    ::DeleteDC(dc_);
    ::DeleteObject(bitmap_);
}

Pixel Dib::at(int x, int y) const {
    ::GdiFlush();
    // Flushing first makes batched GDI drawing reach the bits before they are read. Rows are
    // stored last row first: with height 4, y 0 is memory row 3, so the index is 3*width + x. x
    // must lie in 0..width-1 and y in 0..height-1.
    return bits_[(height_ - 1 - y) * width_ + x];  // bottom-up rows
}

void Dib::Clear(Pixel value) {
    ::GdiFlush();
    for (int i = 0; i < width_ * height_; ++i) bits_[i] = value;
}

void MakeImage(CImage& image, int width, int height, int frames, const std::function<Pixel(int, int)>& colour) {
    GpBitmap* bitmap = nullptr;
    // A stride of 0 with a null buffer lets GDI+ allocate the pixels. If creation fails, the
    // assertion returns from this function before the image is touched.
    ASSERT_EQ(GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) GdipBitmapSetPixel(bitmap, x, y, colour(x, y));
    image.Attach(bitmap);
    image.SetFrameCount(frames);
}

DWORD RunWithoutFontReplacements(const char* gtestFilter) {
    const wchar_t* key = L"Software\\Wine\\Fonts\\Replacements";
    std::vector<std::pair<std::wstring, std::wstring>> saved;
    for (const wchar_t* name : {L"Microsoft YaHei", L"微软雅黑"}) {
        wchar_t value[256] = {};
        DWORD size = sizeof(value), type = 0;
        if (::SHGetValueW(HKEY_CURRENT_USER, key, name, &type, value, &size) == ERROR_SUCCESS) {
            saved.emplace_back(name, value);
            ::SHDeleteValueW(HKEY_CURRENT_USER, key, name);
        }
    }
    ::SetEnvironmentVariableW(L"VELA_NO_FONT_REPLACEMENTS", L"1");
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=";
    // Each char is widened on its own, so only ASCII filters pass through unchanged.
    for (const char* c = gtestFilter; *c; ++c) cmd += static_cast<wchar_t>(*c);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    DWORD code = ~0u;
    // No environment block is passed, so the child inherits the flag set above. &cmd[0] gives
    // CreateProcessW the writable buffer it requires.
    if (::CreateProcessW(self, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // A child still running after 90 seconds is ended with code 99. If the child never starts,
        // code stays ~0.
        if (::WaitForSingleObject(pi.hProcess, 90000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 99);
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::SetEnvironmentVariableW(L"VELA_NO_FONT_REPLACEMENTS", nullptr);
    // Each value goes back as REG_SZ with its terminator counted: a 5-character value is (5+1)*2 =
    // 12 bytes.
    for (const auto& [name, value] : saved)
        ::SHSetValueW(HKEY_CURRENT_USER, key, name.c_str(), REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    // The child's code is returned only when both names were found and removed; otherwise the
    // result is 98, even if the child ran.
    return saved.size() == 2 ? code : 98;
}

// With no buffer, the call returns the size the value needs, which is nonzero whenever the
// variable exists.
bool WithoutFontReplacements() { return ::GetEnvironmentVariableW(L"VELA_NO_FONT_REPLACEMENTS", nullptr, 0) != 0; }

}  // namespace toolkit_test
