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

// Text reads check the type and never run past the stored bytes, whatever another program wrote.
TEST_F(RegistryViewTest, TextReadsRefuseOtherTypesAndEndWithinTheData) {
    const std::wstring full(259, L'w');  // the longest text a 259-character read takes
    const struct {
        const char* what;
        DWORD type;
        std::wstring data;
        DWORD bytes;  // stored bytes; 0: the text with its terminator
        bool ok;
        std::wstring text;
    } cases[] = {
        {"text", REG_SZ, L"C:\\w.jpg", 0, true, L"C:\\w.jpg"},
        {"binary of a path's bytes", REG_BINARY, L"C:\\w.jpg", 0, false, L""},
        {"number", REG_DWORD, L"ab", 4, false, L""},
        {"the longest text", REG_SZ, full, 0, true, full},
        {"one character too long", REG_SZ, full + L"x", 0, false, L""},
        {"520 bytes of binary, no terminator", REG_BINARY, full + L"x", 260 * sizeof(wchar_t), false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD bytes = c.bytes ? c.bytes : static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t));
        ASSERT_EQ(platform::RegSetValueView(HKEY_LOCAL_MACHINE, kKey, L"t", platform::kProductView, c.type,
                                            c.data.c_str(), bytes),
                  ERROR_SUCCESS);
        std::wstring text = L"unchanged";
        EXPECT_EQ(platform::RegReadText(HKEY_LOCAL_MACHINE, kKey, L"t", platform::kProductView, 259, text), c.ok);
        EXPECT_EQ(text, c.ok ? c.text : L"unchanged");
    }
}

}  // namespace
