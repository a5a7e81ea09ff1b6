// Run by reboot_test.sh after the silent uninstall of e2e_test and a simulated reboot: nothing
// of the product may remain, and the user's files must be there as the sample wrote them.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <string>
#include <vector>
#include "tests/support/test_support.h"
#include "tools/sample_product/inventory.h"

using namespace testing_support;
using sample_product::Item;
using sample_product::Owner;
using sample_product::State;

namespace {

constexpr wchar_t kStateFile[] = L"C:\\vela-e2e-state.txt";

TEST(AfterReboot, NothingOfTheProductRemains) {
    std::string raw = ReadFileBytes(kStateFile);
    ASSERT_FALSE(raw.empty());
    std::wstring state(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
    size_t nl = state.find(L'\n');
    std::wstring installDir = state.substr(0, nl);
    std::wstring runFolder = state.substr(nl + 1, state.find(L'\n', nl + 1) - nl - 1);
    ::DeleteFileW(kStateFile);

    EXPECT_FALSE(FileExists(runFolder)) << ::testing::PrintToString(runFolder);
    std::vector<Item> after = sample_product::TakeInventory(installDir);
    for (const Item& a : after) {
        if (a.owner == Owner::Product) {
            EXPECT_EQ(a.state, State::Removed) << ::testing::PrintToString(a.what);
        } else {
            EXPECT_EQ(a.state, State::Present) << ::testing::PrintToString(a.what);
        }
    }
    // Only the user's files are left in the install directory, as the sample wrote them.
    std::vector<std::wstring> files = sample_product::RemainingFiles(installDir);
    std::sort(files.begin(), files.end());
    std::vector<std::wstring> expected = {installDir + L"\\logs\\wallpaper.log", installDir + L"\\logs\\draft.tmp",
                                          installDir + L"\\user_tool.exe",
                                          installDir + L"\\我的壁纸清单.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(ReadFileBytes(installDir + L"\\logs\\wallpaper.log"), "the user's own log\r\n");
    EXPECT_EQ(ReadFileBytes(installDir + L"\\我的壁纸清单.txt"), "user notes: keep me\r\n");
    RemoveTree(installDir);
}

}  // namespace
