#include "platform/registry.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\VelaRegistryViewTest";

bool KeyIn(REGSAM view) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

class RegistryViewTest : public ::testing::Test {
protected:
    void SetUp() override { TearDown(); }
    void TearDown() override {
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY);
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY);
    }
};

// Both builds of the program must land on the 32-bit product's keys: the view is named, never
// taken from the caller's bitness.
TEST_F(RegistryViewTest, ProductViewIsThe32BitViewFromEitherBuild) {
    const wchar_t text[] = L"x";
    ASSERT_EQ(platform::RegSetValueView(HKEY_LOCAL_MACHINE, kKey, L"v", platform::kProductView, REG_SZ, text,
                                        sizeof(text)),
              ERROR_SUCCESS);
    EXPECT_TRUE(KeyIn(KEY_WOW64_32KEY));
    EXPECT_FALSE(KeyIn(KEY_WOW64_64KEY));

    // A key of the same name in the other view is someone else's: deleting ours leaves it.
    ASSERT_EQ(platform::RegSetValueView(HKEY_LOCAL_MACHINE, kKey, L"v", platform::kNativeView, REG_SZ, text,
                                        sizeof(text)),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::RegSetValueView(HKEY_LOCAL_MACHINE, (std::wstring(kKey) + L"\\sub").c_str(), L"w",
                                        platform::kProductView, REG_SZ, text, sizeof(text)),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kKey, L"v", platform::kProductView), ERROR_SUCCESS);
    EXPECT_EQ(platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, kKey, platform::kProductView), ERROR_SUCCESS);
    EXPECT_FALSE(KeyIn(KEY_WOW64_32KEY));
    EXPECT_TRUE(KeyIn(KEY_WOW64_64KEY));
    EXPECT_EQ(platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, L"", platform::kProductView), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryViewTest, ReadsLikeTheShellReader) {
    ::SetEnvironmentVariableW(L"VELA_REG_TEST", L"expanded-much-longer-than-the-name");
    const wchar_t raw[] = L"%VELA_REG_TEST%\\a";
    const std::wstring expanded = L"expanded-much-longer-than-the-name\\a";
    ASSERT_EQ(platform::RegSetValueView(HKEY_LOCAL_MACHINE, kKey, L"e", platform::kProductView, REG_EXPAND_SZ, raw,
                                        sizeof(raw)),
              ERROR_SUCCESS);

    // The size asked first is the expanded text's; the text comes back expanded, as REG_SZ.
    DWORD type = 0, size = 0;
    ASSERT_EQ(platform::RegGetValueView(HKEY_LOCAL_MACHINE, kKey, L"e", platform::kProductView, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, (expanded.size() + 1) * sizeof(wchar_t));
    wchar_t buf[128] = {};
    size = sizeof(buf);
    ASSERT_EQ(platform::RegGetValueView(HKEY_LOCAL_MACHINE, kKey, L"e", platform::kProductView, &type, buf, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(buf), expanded);

    // Too small a buffer is refused with the size needed, never overrun.
    wchar_t small[8];
    wmemset(small, L'#', 8);
    size = 4 * sizeof(wchar_t);
    EXPECT_EQ(platform::RegGetValueView(HKEY_LOCAL_MACHINE, kKey, L"e", platform::kProductView, &type, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, (expanded.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(small[4], L'#');

    size = sizeof(buf);
    EXPECT_EQ(platform::RegGetValueView(HKEY_LOCAL_MACHINE, kKey, L"none", platform::kProductView, &type, buf, &size),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
