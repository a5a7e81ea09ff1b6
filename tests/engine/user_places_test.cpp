// The user's places (the user's desktop shortcut, the local data, the user's hive) in the steps
// that touch them: worked on with the user's rights, and left alone, logged and listed as kept
// when those rights cannot be had.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <memory>
#include <set>
#include <string>
#include "base/paths.h"
#include "cJSON.h"
#include "config/setup_config.h"
#include "engine/process_control.h"
#include "engine/removal_sink.h"
#include "engine/run_record.h"
#include "engine/uninstall_steps.h"
#include "platform/registry.h"
#include "platform/user_rights.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using engine_testing::LogCapture;
using engine_testing::Narrow;

namespace {

std::string Utf8(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kNoRights[] = L": the user's own rights cannot be taken, error=5";

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

std::string Str(const cJSON* parent, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

bool KeyThere(HKEY root, const wchar_t* key) {
    HKEY h = nullptr;
    if (::RegOpenKeyExW(root, key, 0, KEY_READ | (root == HKEY_LOCAL_MACHINE ? platform::kProductView : 0), &h) !=
        ERROR_SUCCESS)
        return false;
    ::RegCloseKey(h);
    return true;
}

bool ValueThere(HKEY root, const wchar_t* name) {
    DWORD size = 0;
    return platform::RegGetValueView(root, kRunKey, name,
                                     root == HKEY_LOCAL_MACHINE ? platform::kProductView : platform::kSharedKey,
                                     nullptr, nullptr, &size) == ERROR_SUCCESS;
}

// The product's user places as an install leaves them: its shortcut on the user's desktop, its
// local data (a browser cache and the user's wallpapers), its two HKCU keys and its Run values.
class UserPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(localData_.empty());
        // Earlier runs in this prefix keep their wallpaper data here: start from none.
        RemoveTree(data_);
        ::CreateDirectoryW(data_.c_str(), nullptr);
        ::CreateDirectoryW((data_ + L"\\cef_cache").c_str(), nullptr);
        ::CreateDirectoryW((data_ + L"\\wallpapers").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(data_ + L"\\cef_cache\\index", "cache"));
        ASSERT_TRUE(WriteFileBytes(data_ + L"\\wallpapers\\sea.jpg", "the user's own"));
        ASSERT_TRUE(WriteFileBytes(shortcut_, "link"));
        for (const wchar_t* key : {L"Software\\ZadeViviZoraz", L"Software\\DuvuDO"})
            ASSERT_EQ(platform::RegSetValueView(HKEY_CURRENT_USER, key, L"pid", platform::kSharedKey, REG_SZ, L"x",
                                                2 * sizeof(wchar_t)),
                      ERROR_SUCCESS);
        hkcuRun_.SetString(L"duvudo.exe");
        hklmRun_.SetString(L"duvudo.exe");
        CRunRecord::Get().Start();
    }
    void TearDown() override {
        platform::SetLowerUser(platform::LowerUser::Auto);
        RemoveTree(data_);
        ::DeleteFileW(shortcut_.c_str());
        for (const wchar_t* key : {L"Software\\ZadeViviZoraz", L"Software\\DuvuDO"})
            platform::RegDeleteTreeView(HKEY_CURRENT_USER, key, platform::kSharedKey);
    }

    // The steps that reach the user's places, as the uninstall runs them.
    void RunSteps(bool dryRun) {
        BootPlan bootPlan;
        const RunContext run{dryRun, false};
        std::unique_ptr<IRemovalSink> sink = MakeRemovalSink(run, install_.path(), bootPlan);
        CUninstallSteps steps(config_, run, install_.path(), false, *sink, bootPlan, [](int) {});
        steps.RemoveDesktopShortcuts();
        steps.RemoveLocalData();
        steps.RemoveRegistry();
        steps.RemoveAutorun();
    }

    // "path[ name] | reason" of each kept entry, and the removed keys and values as "key[ name]".
    std::set<std::string> Kept() const {
        std::set<std::string> out;
        Json doc(cJSON_Parse(CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"").c_str()));
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc.get(), "kept")) {
            std::string name = Str(item, "name");
            out.insert(Str(item, "path") + (name.empty() ? "" : " " + name) + " | " + Str(item, "reason"));
        }
        return out;
    }
    std::set<std::string> RemovedRegistry() const {
        std::set<std::string> out;
        Json doc(cJSON_Parse(CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"").c_str()));
        const cJSON* removed = cJSON_GetObjectItemCaseSensitive(doc.get(), "removed");
        const cJSON* item = nullptr;
        for (const char* list : {"keys", "values"}) {
            cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(removed, list)) {
                std::string name = Str(item, "name");
                out.insert(Str(item, "key") + (name.empty() ? "" : " " + name));
            }
        }
        return out;
    }

    TempDir temp_, install_;
    LogCapture log_{temp_.path()};
    CSetupConfig config_;
    const std::wstring localData_ = SpecialFolder(CSIDL_LOCAL_APPDATA);
    const std::wstring data_ = localData_ + L"\\duvudo";
    const std::wstring shortcut_ = SpecialFolder(CSIDL_DESKTOPDIRECTORY) + L"\\Vela动态壁纸.lnk";
    RegValueGuard hkcuRun_{HKEY_CURRENT_USER, kRunKey, L"DuvuDO"};
    RegValueGuard hklmRun_{HKEY_LOCAL_MACHINE, kRunKey, L"DuvuDO"};
};

// With the user's rights taken (forced where the platform has no split token), the run removes
// what it always removed and still keeps the user's wallpapers.
TEST_F(UserPlaces, UnderTheUsersRightsTheRunRemovesAndKeepsAsBefore) {
    platform::SetLowerUser(platform::LowerUser::Always);
    RunSteps(false);

    EXPECT_FALSE(FileExists(shortcut_));
    EXPECT_FALSE(FileExists(data_ + L"\\cef_cache"));
    EXPECT_EQ(ReadFileBytes(data_ + L"\\wallpapers\\sea.jpg"), "the user's own");
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz"));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\DuvuDO"));
    EXPECT_FALSE(ValueThere(HKEY_CURRENT_USER, L"DuvuDO"));
    EXPECT_FALSE(ValueThere(HKEY_LOCAL_MACHINE, L"DuvuDO"));

    EXPECT_EQ(Kept(), (std::set<std::string>{Utf8(data_) + "\\wallpapers | user data kept"}));
    EXPECT_EQ(RemovedRegistry(), (std::set<std::string>{
                                     "HKCU\\Software\\ZadeViviZoraz", "HKCU\\Software\\DuvuDO",
                                     "HKCU\\" + Narrow(kRunKey) + " DuvuDO", "HKLM\\" + Narrow(kRunKey) + " DuvuDO"}));
    EXPECT_TRUE(log_.Contains(L" Delete AutoRun Registry, ret = 1\r\n"));
    EXPECT_EQ(log_.Count(kNoRights), 0);
}

// A run that has a lower user but cannot take its rights touches none of the user's places, says
// so for each, and lists each as kept; the plan of a dry run says the same. The machine's Run
// value goes as always.
TEST_F(UserPlaces, WithoutTheUsersRightsEveryUserPlaceIsKept) {
    platform::SetLowerUser(platform::LowerUser::Unobtainable);
    const std::string reason = " | the user's rights unavailable";
    const std::set<std::string> kept{Utf8(shortcut_) + reason, Utf8(data_) + reason,
                                     "HKCU\\Software\\ZadeViviZoraz" + reason, "HKCU\\Software\\DuvuDO" + reason,
                                     "HKCU\\" + Narrow(kRunKey) + " DuvuDO" + reason};
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        CRunRecord::Get().Start();
        RunSteps(dryRun);

        EXPECT_EQ(Kept(), kept);
        std::set<std::string> registry = RemovedRegistry();
        EXPECT_EQ(registry.count("HKLM\\" + Narrow(kRunKey) + " DuvuDO"), 1u);
        for (const std::string& removed : registry) EXPECT_NE(removed.substr(0, 4), "HKCU") << removed;
        EXPECT_TRUE(FileExists(shortcut_));
        EXPECT_EQ(ReadFileBytes(data_ + L"\\cef_cache\\index"), "cache");
        EXPECT_EQ(ReadFileBytes(data_ + L"\\wallpapers\\sea.jpg"), "the user's own");
        EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, L"Software\\ZadeViviZoraz"));
        EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, L"Software\\DuvuDO"));
        EXPECT_TRUE(ValueThere(HKEY_CURRENT_USER, L"DuvuDO"));
        EXPECT_EQ(ValueThere(HKEY_LOCAL_MACHINE, L"DuvuDO"), dryRun);
    }
    // One line per place and run; the shortcut's name is not in the log's code page here.
    EXPECT_EQ(log_.Count(kNoRights), 10);
    for (const std::wstring& place : {data_, std::wstring(L"HKCU\\Software\\ZadeViviZoraz"),
                                      std::wstring(L"HKCU\\Software\\DuvuDO"),
                                      L"HKCU\\" + std::wstring(kRunKey) + L" DuvuDO"})
        EXPECT_EQ(log_.Count(L" keep " + place + kNoRights + L"\r\n"), 2) << Narrow(place);
}

// The wallpaper is the user's setting: restored with the user's rights, or left as it is.
TEST_F(UserPlaces, TheWallpaperRestoreTakesTheUsersRightsOrNothing) {
    const std::wstring line = std::wstring(L" keep the desktop wallpaper") + kNoRights + L"\r\n";
    platform::SetLowerUser(platform::LowerUser::Always);
    RestoreDesktopWallpaper();
    EXPECT_EQ(log_.Count(line), 0);
    platform::SetLowerUser(platform::LowerUser::Unobtainable);
    RestoreDesktopWallpaper();
    EXPECT_EQ(log_.Count(line), 1);
}

}  // namespace
