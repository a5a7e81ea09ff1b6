#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "tests/support/test_support.h"

namespace {

// The shipped program, loaded as data: what Windows reads before the program runs.
class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = ::LoadLibraryExW((testing_support::ExeFolder() + L"\\Uninstall.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { ::FreeLibrary(module_); }
    HMODULE module_ = nullptr;
};

TEST_F(ProgramResources, ManifestAsksForAdministratorAndCommonControls6OfItsOwnProcessor) {
    HRSRC res = ::FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(res, nullptr);
    const char* data = static_cast<const char*>(::LockResource(::LoadResource(module_, res)));
    std::string manifest(data, ::SizeofResource(module_, res));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
    // Both identities, the program's and Common Controls', name this build's processor (x86 or
    // amd64) and nothing else: a mismatch stops the program before it runs.
    const std::string own = std::string("processorArchitecture=\"") + VELA_MANIFEST_ARCH + "\"";
    size_t named = 0;
    for (size_t at = manifest.find("processorArchitecture="); at != std::string::npos;
         at = manifest.find("processorArchitecture=", at + 1)) {
        ++named;
        EXPECT_EQ(manifest.compare(at, own.size(), own), 0) << manifest.substr(at, 40);
    }
    EXPECT_EQ(named, 2u) << manifest;
    // The identity comes first, then the dependency on Common Controls.
    EXPECT_LT(manifest.find("name=\"Vela.Uninstall\""), manifest.find("Microsoft.Windows.Common-Controls"));
}

TEST_F(ProgramResources, CarriesAFileVersion) {
    std::wstring path = testing_support::ExeFolder() + L"\\Uninstall.exe";
    DWORD handle = 0, size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, &block[0]));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    ASSERT_TRUE(::VerQueryValueW(&block[0], L"\\", reinterpret_cast<void**>(&info), &len));
    wchar_t text[64];
    _snwprintf(text, 63, L"%d.%d.%d.%d", HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
               HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    text[63] = 0;
    EXPECT_STREQ(text, VELA_VERSION_W);
}

}  // namespace
