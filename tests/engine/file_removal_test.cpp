#include "engine/file_removal.h"
#include <gtest/gtest.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "base/paths.h"
#include "base/removal_walker.h"
#include "base/secure_folder.h"
#include "config/setup_config.h"
#include "cJSON.h"
#include "engine/boot_plan.h"
#include "engine/install_path.h"
#include "engine/run_record.h"
#include "engine/uninstall_steps.h"
#include <memory>
#include "tests/support/wine_unix.h"
#include <functional>
#include "platform/handles.h"
#include "platform/registry.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/junction_seam.h"

using namespace engine_testing;
using testing_support::FileExists;
using testing_support::ListNames;
using testing_support::ReadFileBytes;
using testing_support::RegValueGuard;
using testing_support::TempDir;

namespace {

constexpr wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::vector<std::wstring> RunOnceNames() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_READ | platform::kProductView, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[MAX_PATH];
        DWORD length = MAX_PATH;
        if (::RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    ::RegCloseKey(key);
    return names;
}

std::wstring ReadRunOnce(const std::wstring& name) {
    wchar_t value[1024] = {};
    DWORD size = sizeof(value), type = 0;
    (void)platform::RegGetValueView(HKEY_LOCAL_MACHINE, kRunOnceKey, name.c_str(), platform::kProductView, &type, value,
                                    &size);
    return value;
}

std::wstring Decode(const std::string& ansi) {
    int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &out[0], n);
    return out;
}

std::wstring LongForm(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2] = {};
    DWORD n = ::GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 2);
    return n ? std::wstring(buffer, n) : path;
}

// One line of the reboot batch split back into its command and the path cmd would see.
struct BatchLine {
    std::string command;
    std::wstring path;
    bool wellFormed = false;
};

std::vector<BatchLine> ParseBatch(const std::string& text) {
    std::vector<BatchLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 2;
        BatchLine parsed;
        size_t open = line.find(" \"");
        size_t close = line.rfind("\" ");
        parsed.wellFormed = open != std::string::npos && close != std::string::npos &&
                            close > open && close + 2 == line.size();
        if (parsed.wellFormed) {
            parsed.command = line.substr(0, open);
            std::string raw = line.substr(open + 2, close - open - 2);
            std::string path;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%') {
                    // Every "%" must come doubled, or cmd would expand it.
                    if (i + 1 >= raw.size() || raw[i + 1] != '%') parsed.wellFormed = false;
                    ++i;
                }
                path += raw[i];
            }
            parsed.path = Decode(path);
        }
        lines.push_back(parsed);
    }
    return lines;
}

class FileRemovalTest : public ::testing::Test {
protected:
    FileRemovalTest()
        : install_(dir_ / L"install"), temp_(dir_ / L"temp"), tempEnv_(temp_), log_(dir_.path()) {
        ::CreateDirectoryW(install_.c_str(), nullptr);
        runOnceBefore_ = RunOnceNames();
        // The install directory as a run finds it where only administrators may change it: the
        // boot may be handed paths inside it. Wine keeps no descriptors to show that.
        plan_->AddSafePlace(install_);
    }
    ~FileRemovalTest() override {
        plan_.reset();  // its holding folders' handles closed before they are removed
        for (const std::wstring& name : RunOnceNames()) {
            bool old = false;
            for (const std::wstring& before : runOnceBefore_) old = old || before == name;
            if (!old) {
                platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, kRunOnceKey, name.c_str(), platform::kProductView);
                ::DeleteFileW((MachineTempFolder() + L"\\" + name).c_str());
            }
        }
        for (const std::wstring& folder : holding_) removal::RemoveTree(folder, removal::WalkOptions());
    }

    // This run's holding folder on the install directory's drive (made now when there is none);
    // removed with the test.
    std::wstring Holding() {
        std::wstring folder = plan_->HoldingFolderFor(install_.c_str());
        if (!folder.empty() && std::find(holding_.begin(), holding_.end(), folder) == holding_.end())
            holding_.push_back(folder);
        return folder;
    }

    std::wstring In(const std::wstring& name) const { return install_ + L"\\" + name; }
    std::vector<std::wstring> NewRunOnceNames() const {
        std::vector<std::wstring> added;
        for (const std::wstring& name : RunOnceNames()) {
            bool old = false;
            for (const std::wstring& before : runOnceBefore_) old = old || before == name;
            if (!old) added.push_back(name);
        }
        return added;
    }

    TempDir dir_;
    std::wstring install_;
    std::wstring temp_;
    TempEnvGuard tempEnv_;
    LogCapture log_;
    PendingGuard pending_;
    std::vector<std::wstring> runOnceBefore_;
    std::vector<std::wstring> holding_;
    std::unique_ptr<BootPlan> plan_{new BootPlan()};
};

TEST_F(FileRemovalTest, MachinePlaceRemovesPlainAndReadOnlyFilesAndPendsALockedOne) {
    Touch(In(L"plain.dll"));
    Touch(In(L"readonly.dll"), FILE_ATTRIBUTE_READONLY);
    Touch(In(L"locked.dat"));
    Stub holder(StubPath(), L"hold \"" + In(L"locked.dat") + L"\"", false);
    ASSERT_TRUE(holder.ready());

    EXPECT_TRUE(MachinePlace(*plan_).Remove(In(L"plain.dll")));
    EXPECT_TRUE(MachinePlace(*plan_).Remove(In(L"readonly.dll")));
    EXPECT_TRUE(MachinePlace(*plan_).Remove(In(L"missing.dll")));
    EXPECT_FALSE(FileExists(In(L"plain.dll")));
    EXPECT_FALSE(FileExists(In(L"readonly.dll")));

    EXPECT_FALSE(MachinePlace(*plan_).Remove(In(L"locked.dat")));
    EXPECT_TRUE(log_.Contains(L"delete " + In(L"locked.dat") + L" failed, error=32"));
    EXPECT_TRUE(pending_.HasDeletion(In(L"locked.dat")));
}

TEST_F(FileRemovalTest, RemovalForTheRebootPlanTicksOncePerFileMetAndKeepsWhatIsLocked) {
    ::CreateDirectoryW(In(L"bin").c_str(), nullptr);
    ::CreateDirectoryW(In(L"bin\\deep").c_str(), nullptr);
    Touch(In(L"bin\\a.dll"));
    Touch(In(L"bin\\deep\\b.dll"), FILE_ATTRIBUTE_READONLY);
    Touch(In(L"bin\\deep\\locked.dat"));
    Stub holder(StubPath(), L"hold \"" + In(L"bin\\deep\\locked.dat") + L"\"", false);
    ASSERT_TRUE(holder.ready());

    LeftoverList leftovers;
    int ticks = 0;
    MachinePlace(*plan_).RemoveForRebootPlan(In(L"bin"), leftovers, [&] { ++ticks; });

    EXPECT_EQ(ticks, 3);  // the locked file counts too
    EXPECT_FALSE(FileExists(In(L"bin\\a.dll")));
    EXPECT_FALSE(FileExists(In(L"bin\\deep\\b.dll")));
    EXPECT_TRUE(log_.Contains(L"DeleteFile:" + In(L"bin\\a.dll") + L" suceesss"));
    // The locked file first, then the folders that hold it, innermost first.
    std::vector<std::wstring> expected = {In(L"bin\\deep\\locked.dat"), In(L"bin\\deep"), In(L"bin")};
    EXPECT_EQ(leftovers, expected);
}

TEST_F(FileRemovalTest, RemovalForTheRebootPlanTakesAFolderWithItsContent) {
    ::CreateDirectoryW(In(L"cache").c_str(), nullptr);
    ::CreateDirectoryW(In(L"cache\\sub").c_str(), nullptr);
    Touch(In(L"cache\\sub\\x.bin"), FILE_ATTRIBUTE_READONLY);
    LeftoverList leftovers;
    EXPECT_TRUE(MachinePlace(*plan_).RemoveForRebootPlan(In(L"cache"), leftovers));
    EXPECT_FALSE(FileExists(In(L"cache")));
    EXPECT_TRUE(leftovers.empty());
}

TEST_F(FileRemovalTest, MachinePlaceClearsReadOnlyAndPendsLockedFilesInAFolder) {
    std::wstring folder = In(L"Start Menu");
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
    Touch(folder + L"\\sub\\link.lnk", FILE_ATTRIBUTE_READONLY);
    Touch(folder + L"\\held.lnk");
    ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY);
    {
        Stub holder(StubPath(), L"hold \"" + folder + L"\\held.lnk\"", false);
        ASSERT_TRUE(holder.ready());
        MachinePlace(*plan_).Remove(folder);
        EXPECT_FALSE(FileExists(folder + L"\\sub"));
        EXPECT_TRUE(pending_.HasDeletion(folder + L"\\held.lnk"));
    }
    MachinePlace(*plan_).Remove(folder);
    EXPECT_FALSE(FileExists(folder));
}

TEST_F(FileRemovalTest, RemovalByExtensionTakesTheTopLevelAndTheFoldersItIsLetInto) {
    for (const wchar_t* folder : {L"logs", L"update", L"update\\deep", L"cache"})
        ::CreateDirectoryW(In(folder).c_str(), nullptr);
    // "cache." beside "cache": Win32 would reach the one under the other's name.
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + In(L"cache.")).c_str(), nullptr));
    Touch(In(L"a.tmp"));
    Touch(In(L"keep.tmpx"));
    Touch(In(L"keep.dll"));
    Touch(In(L"held.tmp"));
    Touch(In(L"logs\\draft.tmp"));                                  // the user's folder: kept
    Touch(In(L"update\\deep\\old.TMP"), FILE_ATTRIBUTE_READONLY);   // a folder let into: any depth
    Touch(L"\\\\?\\" + In(L"cache.\\own.tmp"));
    Touch(In(L"cache\\user.tmp"));
    Stub holder(StubPath(), L"hold \"" + In(L"held.tmp") + L"\"", false);
    ASSERT_TRUE(holder.ready());

    MachinePlace(*plan_).RemoveByExtension(install_, L".tmp",
                      [](const wchar_t* name) { return !lstrcmpiW(name, L"update") || !lstrcmpiW(name, L"cache."); });

    EXPECT_FALSE(FileExists(In(L"a.tmp")));
    EXPECT_TRUE(FileExists(In(L"keep.tmpx")));
    EXPECT_TRUE(FileExists(In(L"keep.dll")));
    EXPECT_TRUE(FileExists(In(L"logs\\draft.tmp")));
    EXPECT_FALSE(FileExists(In(L"update\\deep\\old.TMP")));
    EXPECT_FALSE(FileExists(L"\\\\?\\" + In(L"cache.\\own.tmp")));
    EXPECT_TRUE(FileExists(In(L"cache\\user.tmp")));
    // Held without sharing, it can be neither deleted nor renamed: pended under its own name.
    EXPECT_TRUE(pending_.HasDeletion(In(L"held.tmp")));
    EXPECT_TRUE(log_.Contains(L"delete file:" + In(L"held.tmp") + L" by pending:" + In(L"held.tmp")));

    // Without a filter nothing below the top level is touched.
    Touch(In(L"update\\second.tmp"));
    MachinePlace(*plan_).RemoveByExtension(install_, L".tmp");
    EXPECT_TRUE(FileExists(In(L"update\\second.tmp")));
    ::RemoveDirectoryW((L"\\\\?\\" + In(L"cache.")).c_str());
}

// The walkers decide from a folder's own handle, not from its parent's listing or its name.
TEST_F(FileRemovalTest, FoldersWhoseHandleSaysJunctionAreNeverEntered) {
    testing_support::JunctionSeam seam;
    for (const wchar_t* folder : {L"tree", L"tree\\junction", L"junction"})
        ::CreateDirectoryW(In(folder).c_str(), nullptr);
    Touch(In(L"tree\\a.bin"));
    Touch(In(L"tree\\junction\\target.txt"));  // stands for the junction's target
    Touch(In(L"junction\\target.tmp"));

    MachinePlace(*plan_).RemoveByExtension(install_, L".tmp", [](const wchar_t*) { return true; });
    EXPECT_TRUE(FileExists(In(L"junction\\target.tmp")));

    LeftoverList leftovers;
    MachinePlace(*plan_).RemoveForRebootPlan(In(L"tree"), leftovers);
    EXPECT_FALSE(FileExists(In(L"tree\\a.bin")));
    EXPECT_TRUE(FileExists(In(L"tree\\junction\\target.txt")));

    std::wstring out;
    EXPECT_FALSE(JoinInsideInstallDir(install_, L"junction\\target.tmp", &out));
    EXPECT_TRUE(log_.Contains(L"skip name through a link: junction\\target.tmp"));
    EXPECT_TRUE(JoinInsideInstallDir(install_, L"junction", &out));  // the link itself may go

    // A registry list naming entries through it or outside the folder: each kept, with its own
    // reason for the administrator.
    const std::wstring key = L"SOFTWARE\\VelaTest\\file_list";
    for (const wchar_t* name : {L"junction\\target.tmp", L"..\\outside.txt"})
        platform::RegSetValueView(HKEY_LOCAL_MACHINE, key.c_str(), name, platform::kProductView, REG_SZ, L"",
                                  sizeof(wchar_t));
    CRunRecord::Get().Start();
    EXPECT_TRUE(ListedInstallEntries(install_, key.c_str(), *MakeRemovalSink(RunContext{}, install_, *plan_)).empty());
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VelaTest", platform::kProductView);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(
        cJSON_Parse(CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"").c_str()), cJSON_Delete);
    ASSERT_TRUE(doc);
    std::set<std::string> kept;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(doc.get(), "kept")) {
        kept.insert(std::string(cJSON_GetObjectItemCaseSensitive(item, "path")->valuestring) + " | " +
                    cJSON_GetObjectItemCaseSensitive(item, "reason")->valuestring);
    }
    EXPECT_EQ(kept, (std::set<std::string>{Narrow(In(L"junction\\target.tmp")) + " | reached through a link",
                                           Narrow(In(L"..\\outside.txt")) + " | outside the install directory"}));
}

// Wine lists a Unix symbolic link as a reparse point: the second drive holds a tree with two, to
// a folder with a ".tmp" file in it.
TEST_F(FileRemovalTest, RealLinksAreRemovedAsTheyStandAndNeverEntered) {
    const std::wstring tree = L"V:\\linktree";
    for (const wchar_t* link : {L"\\link1", L"\\sub\\link2"})
        ASSERT_TRUE(::GetFileAttributesW((tree + link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << Narrow(link);
    const std::wstring precious = L"V:\\link-target\\precious.tmp";
    ASSERT_TRUE(FileExists(precious));

    MachinePlace(*plan_).RemoveByExtension(tree, L".tmp", [](const wchar_t*) { return true; });
    EXPECT_TRUE(FileExists(precious));
    std::wstring out;
    EXPECT_FALSE(JoinInsideInstallDir(tree, L"link1\\precious.tmp", &out));

    LeftoverList leftovers;
    MachinePlace(*plan_).RemoveForRebootPlan(tree, leftovers);
    EXPECT_EQ(ReadFileBytes(precious), "keep");
}

TEST_F(FileRemovalTest, PathsOf260CharactersOrMoreAreNotWalked) {
    // Grow a folder path to exactly 260 characters, with one file inside.
    std::wstring deep = install_;
    while (deep.size() < MAX_PATH - 20) {
        deep += L"\\dddddddddd";
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    }
    deep += L"\\" + std::wstring(MAX_PATH - deep.size() - 1, L'e');
    ASSERT_EQ(deep.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr));
    std::wstring file = L"\\\\?\\" + deep + L"\\x.tmp";
    Touch(file);

    LeftoverList leftovers;
    int ticks = 0;
    MachinePlace(*plan_).RemoveForRebootPlan(deep, leftovers, [&] { ++ticks; });
    MachinePlace(*plan_).Remove(deep);
    MachinePlace(*plan_).RemoveByExtension(deep, L".tmp");

    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(leftovers.empty());
    EXPECT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    ::DeleteFileW(file.c_str());
    for (std::wstring d = deep; d.size() > install_.size(); d = d.substr(0, d.rfind(L'\\')))
        ::RemoveDirectoryW((L"\\\\?\\" + d).c_str());
}

struct JoinCase {
    const wchar_t* name;
    const wchar_t* inside;  // expected path below the install directory, null when refused
};

TEST_F(FileRemovalTest, JoinInsideInstallDirRefusesNamesThatLeaveIt) {
    const JoinCase cases[] = {
        {L"duvudo.dll", L"duvudo.dll"},
        {L"Utils\\VelaHp.dll", L"Utils\\VelaHp.dll"},
        {L"Utils/./x.dll", L"Utils\\x.dll"},
        {L"a..b.dll", L"a..b.dll"},
        {L"..\\outside.txt", nullptr},
        {L"Utils\\..\\..\\outside.txt", nullptr},
        {L"Utils\\..\\inside.txt", nullptr},  // any climbing is refused, even one that stays
        {L"C:\\Windows\\win.ini", nullptr},
        {L"C:outside.txt", nullptr},
        {L"\\Windows\\win.ini", nullptr},
        {L"\\\\server\\share\\x", nullptr},
        {L"file.txt:stream", nullptr},
        {L"Utils\\. .\\x", nullptr},
        {L"...\\x", nullptr},
        {L"", nullptr},
    };
    for (const JoinCase& c : cases) {
        std::wstring out = L"unchanged";
        bool ok = JoinInsideInstallDir(install_, c.name, &out);
        EXPECT_EQ(ok, c.inside != nullptr) << Narrow(c.name);
        EXPECT_EQ(out, c.inside ? In(c.inside) : L"unchanged") << Narrow(c.name);
    }
    EXPECT_TRUE(log_.Contains(L"skip name outside the install directory: ..\\outside.txt"));
}

std::wstring SpecialFolderPath(int csidl) {
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// The uninstall deletes by name and by extension in the install directory and ends every process
// below it: only a folder that holds the product, in one normal form, may serve.
TEST(InstallDir, AcceptsOnlyAProductFolderInItsNormalForm) {
    TempDir dir;
    const std::wstring product = dir / L"Vela Wallpaper";
    ASSERT_TRUE(::CreateDirectoryW(product.c_str(), nullptr));
    Touch(product + L"\\duvudo.exe");
    ::CreateDirectoryW((dir / L"empty").c_str(), nullptr);
    Touch(dir / L"file.txt");
    wchar_t shortForm[MAX_PATH] = {};
    ASSERT_NE(::GetShortPathNameW(product.c_str(), shortForm, MAX_PATH), 0u);
    std::wstring forward = product;
    for (wchar_t& c : forward)
        if (c == L'\\') c = L'/';
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring profile = SpecialFolderPath(CSIDL_PROFILE);

    struct Case {
        std::wstring value;
        const wchar_t* refusal;  // null: accepted as `product`
    };
    const Case cases[] = {
        {product, nullptr},
        {product + L"\\", nullptr},
        {forward, nullptr},
        {L"\\\\?\\" + product, nullptr},
        {shortForm, nullptr},  // compared with process image paths later: the long form
        {product + L"\\..\\Vela Wallpaper", nullptr},
        {L"Vela Wallpaper", L"not an absolute local path"},
        {product.substr(0, 2) + product.substr(3), L"not an absolute local path"},  // "C:users\\..."
        {product.substr(2), L"not an absolute local path"},                         // "\\users\\..."
        {L"C:\\", L"a drive root"},
        {SpecialFolderPath(CSIDL_WINDOWS), L"a system or user folder"},
        {SpecialFolderPath(CSIDL_SYSTEM), L"a system or user folder"},
        {SpecialFolderPath(CSIDL_PROGRAM_FILES), L"a system or user folder"},
        {profile, L"a system or user folder"},
        {profile.substr(0, profile.rfind(L'\\')), L"a system or user folder"},  // the profiles' parent
        {SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), L"a system or user folder"},
        {SpecialFolderPath(CSIDL_PERSONAL), L"a system or user folder"},
        {temp, L"a system or user folder"},
        {dir / L"empty", L"holds no duvudo.exe"},
        {dir / L"missing", L"does not exist"},
        {dir / L"file.txt", L"not a folder"},
        {L"", L"empty"},
    };
    for (const Case& c : cases) {
        std::wstring out = L"unchanged", reason;
        bool ok = ValidateInstallDir(c.value, &out, &reason);
        EXPECT_EQ(ok, c.refusal == nullptr) << Narrow(c.value) << ": " << Narrow(reason);
        if (c.refusal) {
            EXPECT_EQ(reason, c.refusal) << Narrow(c.value);
            EXPECT_EQ(out, L"unchanged") << Narrow(c.value);
        } else {
            EXPECT_EQ(out, product) << Narrow(c.value);
        }
    }
}

TEST_F(FileRemovalTest, ListedEntriesAreRemovedInsideTheInstallDirOnly) {
    const std::wstring key = L"SOFTWARE\\VelaTest\\file_list";
    ::CreateDirectoryW(In(L"plugins").c_str(), nullptr);
    Touch(In(L"plugins\\p.dll"));
    Touch(In(L"listed.dll"));
    Touch(In(L"unlisted.dll"));
    Touch(dir_ / L"outside.txt");
    const std::wstring names[] = {L"listed.dll", L"plugins", L"missing.dll", L"..\\outside.txt",
                                  dir_ / L"outside.txt"};
    for (const std::wstring& name : names)
        platform::RegSetValueView(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), platform::kProductView, REG_SZ, L"",
                                  sizeof(wchar_t));

    LeftoverList leftovers;
    for (const std::wstring& path : ListedInstallEntries(install_, key.c_str(), *MakeRemovalSink(RunContext{}, install_, *plan_)))
        MachinePlace(*plan_).RemoveForRebootPlan(path, leftovers);
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VelaTest", platform::kProductView);

    EXPECT_FALSE(FileExists(In(L"listed.dll")));
    EXPECT_FALSE(FileExists(In(L"plugins")));
    EXPECT_TRUE(FileExists(In(L"unlisted.dll")));
    EXPECT_TRUE(FileExists(dir_ / L"outside.txt"));
    EXPECT_TRUE(leftovers.empty());
}

TEST_F(FileRemovalTest, RunningProgramIsMovedAsideAndPendedSoTheInstallDirGoes) {
    Touch(In(L"config.set"));
    Stub host(In(L"duvudo.exe"), L"sleep");
    ASSERT_TRUE(host.ready());

    LeftoverList leftovers;
    MachinePlace(*plan_).RemoveForRebootPlan(install_, leftovers);
    // Moved by its handle during the walk to a fresh "{GUID}.tmp" in this run's holding folder: a
    // fresh folder of its own in the system's temporary folder (same drive), none in the user's.
    const std::wstring holding = Holding();
    EXPECT_TRUE(SamePath(holding.substr(0, holding.rfind(L'\\')), MachineTempFolder())) << Narrow(holding);
    std::vector<std::wstring> held = ListNames(holding, L"{*}.tmp");
    ASSERT_EQ(held.size(), 1u);
    std::wstring target = holding + L"\\" + held[0];
    EXPECT_EQ(held[0].size(), 42u);
    EXPECT_TRUE(ListNames(temp_, L"{*}.tmp").empty());
    ASSERT_EQ(leftovers, (std::vector<std::wstring>{target}));
    EXPECT_FALSE(FileExists(install_));
    plan_->ScheduleLeftovers(leftovers, install_.c_str());

    EXPECT_TRUE(leftovers.empty());
    EXPECT_TRUE(host.running());
    EXPECT_TRUE(log_.Contains(L"cut " + In(L"duvudo.exe") + L" to " + target + L" success"));
    EXPECT_EQ(log_.Count(L"cut "), 1) << log_.Text();  // once per moved file
    EXPECT_TRUE(log_.Contains(L"write " + target + L" to pending success"));
    // The item, then the holding folder this run made; no ".temp" of a drive nothing made.
    std::vector<std::wstring> deletions = pending_.Deletions();
    ASSERT_EQ(deletions.size(), 2u);
    EXPECT_TRUE(SamePath(deletions[0], target));
    EXPECT_TRUE(SamePath(deletions[1], holding));
    // Every registration succeeded: no batch, no RunOnce value.
    EXPECT_TRUE(ListNames(MachineTempFolder(), L"kzo*.bat").empty());
    EXPECT_TRUE(NewRunOnceNames().empty());
}

// A locked file that cannot even be moved keeps its own name at the boot only in a machine place:
// in an install directory others may change, SYSTEM would act on a name the user can swap for a
// link by then, so the file stays.
TEST_F(FileRemovalTest, LockedFileWhoseMoveFailsIsPendedUnderItsOwnNameOnlyInAMachinePlace) {
    Touch(In(L"data.db"));
    Stub holder(StubPath(), L"hold \"" + In(L"data.db") + L"\"", false);
    ASSERT_TRUE(holder.ready());
    LeftoverList leftovers;
    MachinePlace(*plan_).RemoveForRebootPlan(In(L"data.db"), leftovers);
    ASSERT_EQ(leftovers.size(), 1u);
    LeftoverList again = leftovers;

    plan_.reset(new BootPlan());  // an install directory others may change
    plan_->ScheduleLeftovers(leftovers, install_.c_str());
    EXPECT_TRUE(pending_.Deletions().empty());
    EXPECT_TRUE(NewRunOnceNames().empty());
    EXPECT_TRUE(log_.Contains(L"keep " + In(L"data.db") + L": not handed to the next boot"));
    EXPECT_EQ(plan_->TakeRefused(), (std::vector<std::wstring>{In(L"data.db")}));
    EXPECT_TRUE(FileExists(In(L"data.db")));

    plan_->AddSafePlace(install_);
    plan_->ScheduleLeftovers(again, install_.c_str());

    EXPECT_TRUE(log_.Contains(L"cut " + In(L"data.db") + L" to temp failed, delete by pending"));
    EXPECT_TRUE(pending_.HasDeletion(In(L"data.db")));
    EXPECT_TRUE(NewRunOnceNames().empty());
}

// Only what lies directly in a holding folder is named at the boot: what a folder moved there
// holds keeps the descriptor its former owner gave it, and that owner could change it before the
// boot. So a folder holding a file that could not move on its own is not moved (where Wine would
// let it): both are named where they are, in an install directory only administrators change,
// the file first.
TEST_F(FileRemovalTest, AFolderHoldingAFileThatCannotMoveStaysWithIt) {
    ::CreateDirectoryW(In(L"cache").c_str(), nullptr);
    Touch(In(L"cache\\late.bin"));
    Stub holder(StubPath(), L"hold \"" + In(L"cache\\late.bin") + L"\"", false);
    ASSERT_TRUE(holder.ready());
    LeftoverList leftovers = {In(L"cache\\late.bin"), In(L"cache")};

    plan_->ScheduleLeftovers(leftovers, install_.c_str());

    EXPECT_TRUE(FileExists(In(L"cache\\late.bin")));
    std::vector<std::wstring> deletions = pending_.Deletions();
    ASSERT_GE(deletions.size(), 2u);
    EXPECT_TRUE(SamePath(deletions[0], In(L"cache\\late.bin"))) << Narrow(deletions[0]);
    EXPECT_TRUE(SamePath(deletions[1], In(L"cache"))) << Narrow(deletions[1]);
    EXPECT_TRUE(plan_->TakeRefused().empty());
}

// What lies below a holding folder's direct children is never named at the boot.
TEST_F(FileRemovalTest, OnlyTheHoldingFolderAndWhatLiesDirectlyInItAreMachinePlaces) {
    const std::wstring holding = Holding();
    ASSERT_FALSE(holding.empty());
    EXPECT_TRUE(plan_->IsInSafePlace(holding));
    EXPECT_TRUE(plan_->IsInSafePlace(holding + L"\\{moved}.tmp"));
    EXPECT_FALSE(plan_->IsInSafePlace(holding + L"\\{moved}.tmp\\inner.bin"));
    EXPECT_TRUE(plan_->IsInSafePlace(In(L"cache\\deep\\late.bin")));  // the protected install directory
}

TEST_F(FileRemovalTest, RefusedRegistrationsGoToASelfDeletingBatchUnderRunOnce) {
    Touch(In(L"running.exe"));
    ::CreateDirectoryW(In(L"cache").c_str(), nullptr);
    Touch(In(L"cache\\late.bin"));  // not a leftover itself: the folder cannot go at once
    Stub holder(StubPath(), L"hold \"" + In(L"cache\\late.bin") + L"\"", false);
    ASSERT_TRUE(holder.ready());
    LeftoverList leftovers = {In(L"running.exe"), In(L"cache")};
    const std::wstring holding = Holding();
    pending_.Break();

    plan_->ScheduleLeftovers(leftovers, install_.c_str());

    // In the system's temporary folder, whose children no standard user may rename.
    std::vector<std::wstring> added = NewRunOnceNames();
    ASSERT_EQ(added.size(), 1u);
    std::wstring batch = MachineTempFolder() + L"\\" + added[0];
    std::string text = ReadFileBytes(batch);
    for (unsigned char c : text) ASSERT_LT(c, 0x80u) << text;
    std::vector<BatchLine> lines = ParseBatch(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    for (const BatchLine& line : lines) EXPECT_TRUE(line.wellFormed) << text;
    EXPECT_EQ(log_.Count(L"write to runonce bat: "), 4) << "one line logged per line written";
    std::vector<std::wstring> held = ListNames(holding, L"{*}.tmp");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(lines[0].command, "del /q");
    EXPECT_TRUE(PathFileExistsW(lines[0].path.c_str()) &&
                PathMatchSpecW(LongForm(lines[0].path).c_str(), (holding + L"\\{*}.tmp").c_str()))
        << text;
    EXPECT_EQ(lines[1].command, "rd /s /q");
    EXPECT_TRUE(FileExists(lines[1].path + L"\\late.bin")) << text;
    EXPECT_EQ(lines[2].command, "rd /q");  // the holding folder, once emptied
    EXPECT_TRUE(SamePath(LongForm(lines[2].path), holding)) << text;
    EXPECT_EQ(lines[3].command, "del /q");
    EXPECT_TRUE(SamePath(LongForm(lines[3].path), batch)) << text;

    std::wstring command = ReadRunOnce(added[0]);
    ASSERT_GE(command.size(), 2u);
    EXPECT_EQ(command.front(), L'"');
    EXPECT_TRUE(SamePath(LongForm(command.substr(1, command.size() - 2)), batch));
    EXPECT_TRUE(log_.Contains(L"write runonce bat to registry"));
    EXPECT_FALSE(FileExists(install_));
}

// Users may create files in the system's temporary folder. "kzo*.bat" files planted under the
// next names the system will hand out, each held open so that it cannot be deleted, are neither
// opened nor written: the batch is a file of its own, made new.
TEST_F(FileRemovalTest, RebootBatchIsANewFileNeverAPlantedOne) {
    const std::wstring machineTemp = MachineTempFolder();
    wchar_t probe[MAX_PATH] = {};
    ASSERT_NE(::GetTempFileNameW(machineTemp.c_str(), L"kzo", 0, probe), 0u);
    ::DeleteFileW(probe);
    auto numberOf = [](const std::wstring& file) {
        return static_cast<unsigned>(std::wcstoul(file.c_str() + 3, nullptr, 16));
    };
    const unsigned first = numberOf(::PathFindFileNameW(probe));
    constexpr unsigned kPlanted = 256;
    const std::string planted = "echo planted\r\nrem a tail that must stay as it is\r\n";
    std::vector<std::wstring> plantedPaths;
    std::vector<platform::UniqueFile> held;
    for (unsigned i = 1; i <= kPlanted; ++i) {
        unsigned number = (first + i) & 0xFFFF;
        // Both ways the system writes the number: padded to four digits, and not.
        for (const wchar_t* format : {L"kzo%X.bat", L"kzo%04X.bat"}) {
            wchar_t name[32];
            _snwprintf(name, 31, format, number);
            name[31] = 0;
            std::wstring path = machineTemp + L"\\" + name;
            platform::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file) continue;  // the same name in both forms
            DWORD written = 0;
            ASSERT_TRUE(::WriteFile(file.get(), planted.data(), static_cast<DWORD>(planted.size()), &written, nullptr));
            plantedPaths.push_back(path);
            held.push_back(std::move(file));
        }
    }
    Touch(In(L"running.exe"));
    LeftoverList leftovers = {In(L"running.exe")};
    pending_.Break();

    plan_->ScheduleLeftovers(leftovers, install_.c_str());
    held.clear();

    for (const std::wstring& path : plantedPaths) EXPECT_EQ(ReadFileBytes(path), planted) << Narrow(path);
    for (const std::wstring& path : plantedPaths) ::DeleteFileW(path.c_str());
    std::vector<std::wstring> added = NewRunOnceNames();
    ASSERT_EQ(added.size(), 1u);
    std::string text = ReadFileBytes(machineTemp + L"\\" + added[0]);
    EXPECT_EQ(text.compare(0, 7, "del /q "), 0) << text;
    // It had to pass every planted name on its way.
    EXPECT_GT((numberOf(added[0]) - first) & 0xFFFF, kPlanted) << Narrow(added[0]);
}

TEST_F(FileRemovalTest, BatchLinesAreQuotedEscapedAndNeverCut) {
    EXPECT_EQ(FormatBatchLine("del /q", L"C:\\a b\\100%.tmp"), "del /q \"C:\\a b\\100%%.tmp\" \r\n");
    EXPECT_EQ(FormatBatchLine("rd /q", L"D:\\.temp"), "rd /q \"D:\\.temp\" \r\n");
    EXPECT_EQ(FormatBatchLine("del /q", L"C:\\" + std::wstring(600, L'x')), "");
    // Not in code page 1252 and not on disk, so no short form either: not written at all.
    if (::GetACP() == 1252) {
        EXPECT_EQ(FormatBatchLine("del /q", L"C:\\missing\\\x58c1.tmp"), "");
    }
}

// On another drive the holding folder is the drive's hidden ".temp": made by this run, it goes at
// the end; found in place, it is used only when no standard user may change it, and stays. One
// that is a link, or one any user may write to, is passed for a fresh folder of the run's own.
TEST_F(FileRemovalTest, SecondDriveHoldingFolder) {
    const std::wstring drive = L"V:\\";
    ASSERT_NE(::GetFileAttributesW(drive.c_str()), INVALID_FILE_ATTRIBUTES)
        << "drive V: is mapped by the engine test fixture";
    removal::RemoveTree(L"V:\\.temp", removal::WalkOptions());
    TempDir unique;  // a fresh name for this run's folder on V:
    std::wstring install = drive + unique.path().substr(unique.path().rfind(L'\\') + 1);
    TempDir elsewhere;
    struct Case {
        const char* what;
        std::function<void()> before;
        bool dotTemp;     // the holding folder is "V:\.temp"
        bool registered;  // and it goes at the boot
    };
    const Case cases[] = {
        {"none there: made, hidden, and handed to the boot", [] {}, true, true},
        {"one made by an earlier run: used as it stands",
         [] { ASSERT_TRUE(CreateAdminOnlyFolder(L"V:\\.temp")); }, true, false},
        {"a link any user could plant at the root",
         [&] { ASSERT_TRUE(testing_support::MakeLink(L"V:\\.temp", elsewhere.path())); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan_.reset(new BootPlan());
        ASSERT_TRUE(::CreateDirectoryW(install.c_str(), nullptr));
        plan_->AddSafePlace(install);
        c.before();
        PendingGuard pending;
        {
            Stub host(install + L"\\duvudo.exe", L"sleep");
            ASSERT_TRUE(host.ready());
            LeftoverList leftovers;
            MachinePlace(*plan_).RemoveForRebootPlan(install, leftovers);
            const std::wstring holding = plan_->HoldingFolderFor(install.c_str());
            EXPECT_EQ(SamePath(holding, L"V:\\.temp"), c.dotTemp) << Narrow(holding);
            EXPECT_TRUE(::GetFileAttributesW(holding.c_str()) & FILE_ATTRIBUTE_HIDDEN);
            plan_->ScheduleLeftovers(leftovers, install.c_str());
            EXPECT_FALSE(FileExists(install));
            std::vector<std::wstring> deletions = pending.Deletions();
            ASSERT_EQ(deletions.size(), c.registered ? 2u : 1u);
            EXPECT_TRUE(PathMatchSpecW(deletions[0].c_str(), (holding + L"\\{*}.tmp").c_str())) << Narrow(deletions[0]);
            if (c.registered) {
                EXPECT_TRUE(SamePath(deletions[1], holding));
            }
            EXPECT_TRUE(ListNames(elsewhere.path(), L"*").empty());
            if (!c.dotTemp) removal::RemoveTree(holding, removal::WalkOptions());
        }
        if (::GetFileAttributesW(L"V:\\.temp") & FILE_ATTRIBUTE_REPARSE_POINT)
            testing_support::DropLink(L"V:\\.temp");
        else
            removal::RemoveTree(L"V:\\.temp", removal::WalkOptions());
    }
}

TEST_F(FileRemovalTest, RemoveLegacyUninstallerKeepsFoldersThatHoldOtherFiles) {
    wchar_t programFiles[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles)));
    std::wstring arden = std::wstring(programFiles) + L"\\Arden";
    std::wstring folder = arden + L"\\Duvoverozi";
    for (bool otherFile : {false, true}) {
        ::CreateDirectoryW(arden.c_str(), nullptr);
        ::CreateDirectoryW(folder.c_str(), nullptr);
        Touch(folder + L"\\Uninstall.exe");
        if (otherFile) Touch(arden + L"\\readme.txt");

        CSetupConfig config;
        std::unique_ptr<IRemovalSink> sink = MakeRemovalSink(RunContext{}, install_, *plan_);
        CUninstallSteps(config, RunContext{}, install_, false, *sink, *plan_, [](int) {}).RemoveLegacyUninstaller();

        EXPECT_FALSE(FileExists(folder));
        EXPECT_EQ(FileExists(arden), otherFile);
        EXPECT_EQ(FileExists(arden + L"\\readme.txt"), otherFile);
    }
    testing_support::RemoveTree(arden);
}

}  // namespace
