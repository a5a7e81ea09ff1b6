// The walk's rules that no whole run shows: an entry that goes between the listing and its turn,
// a folder that refuses delete, and counting that stops deep down.
#include <gtest/gtest.h>
#include <windows.h>
#include <map>
#include <string>
#include "base/removal_walker.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_unix.h"

using namespace testing_support;

namespace {

struct Reports {
    std::map<std::wstring, removal::Outcome> fate;
    removal::WalkOptions Options() {
        removal::WalkOptions options;
        options.report = [this](const removal::ItemReport& item) { fate[item.path] = item.outcome; };
        return options;
    }
};

// Clears the seam however the test ends.
struct BetweenEntriesGuard {
    explicit BetweenEntriesGuard(removal::BetweenEntries hook) { removal::SetBetweenEntries(std::move(hook)); }
    ~BetweenEntriesGuard() { removal::SetBetweenEntries(nullptr); }
};

struct GoneCase {
    const char* name;
    bool look;  // the dry run's walk, else the removal's
    // Makes the entry "x" in `root`, and says how to take it away.
    void (*make)(const std::wstring& root, const std::wstring& outside);
    bool (*remove)(const std::wstring& entry);
};

void MakeFile(const std::wstring& root, const std::wstring&) { WriteFileBytes(root + L"\\x", "x"); }
void MakeFolder(const std::wstring& root, const std::wstring&) { ::CreateDirectoryW((root + L"\\x").c_str(), nullptr); }
void MakeFolderLink(const std::wstring& root, const std::wstring& outside) { MakeLink(root + L"\\x", outside); }
bool DeleteFileEntry(const std::wstring& entry) { return ::DeleteFileW(entry.c_str()) != FALSE; }
bool DeleteFolderEntry(const std::wstring& entry) { return ::RemoveDirectoryW(entry.c_str()) != FALSE; }
bool DropLinkEntry(const std::wstring& entry) { return DropLink(entry); }

// Gone before its turn, the entry is what the removal wanted: reported removed and not left,
// in the removal and in the plan alike, whatever its kind.
TEST(WalkerEntryGoneSinceTheListing, IsReportedRemoved) {
    const GoneCase cases[] = {
        {"file, removal", false, MakeFile, DeleteFileEntry},
        {"file, plan", true, MakeFile, DeleteFileEntry},
        {"folder, removal", false, MakeFolder, DeleteFolderEntry},
        {"folder, plan", true, MakeFolder, DeleteFolderEntry},
        {"link, removal", false, MakeFolderLink, DropLinkEntry},
        {"link, plan", true, MakeFolderLink, DropLinkEntry},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, outside;
        const std::wstring root = dir / L"tree", entry = root + L"\\x";
        ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
        WriteFileBytes(root + L"\\y", "y");
        c.make(root, outside.path());
        ASSERT_TRUE(::GetFileAttributesW(entry.c_str()) != INVALID_FILE_ATTRIBUTES);
        bool taken = false;
        BetweenEntriesGuard seam([&](const std::wstring&, const std::wstring& name) {
            if (name == L"x" && !taken) taken = c.remove(entry);
        });
        Reports reports;
        removal::WalkResult result =
            c.look ? removal::LookTree(root, reports.Options()) : removal::RemoveTree(root, reports.Options());
        ASSERT_TRUE(taken);
        ASSERT_TRUE(reports.fate.count(entry));
        EXPECT_EQ(reports.fate[entry], removal::Outcome::Removed);
        for (const std::wstring& left : result.left) EXPECT_NE(left, entry);
    }
}

// A folder that cannot be opened for deletion (here another handle shares no delete) is still
// walked: its files go, and it stays, said as kept.
TEST(Walker, AFolderThatRefusesDeleteIsEmptiedAndKept) {
    TempDir dir;
    const std::wstring root = dir / L"tree", held = root + L"\\held";
    ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(held.c_str(), nullptr));
    WriteFileBytes(held + L"\\inside.bin", "x");
    HANDLE holder = ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Reports reports;
    removal::WalkResult result = removal::RemoveTree(root, reports.Options());
    ::CloseHandle(holder);
    EXPECT_FALSE(FileExists(held + L"\\inside.bin"));
    EXPECT_TRUE(FileExists(held));
    EXPECT_EQ(reports.fate[held + L"\\inside.bin"], removal::Outcome::Removed);
    EXPECT_EQ(reports.fate[held], removal::Outcome::Kept);
    EXPECT_EQ(reports.fate[root], removal::Outcome::Kept);
    EXPECT_EQ(result.left, (std::vector<std::wstring>{held, root}));
}

// Counting, which only sizes the progress bar, stops descending where each open grows costly
// under Wine; the removal itself goes all the way.
TEST(Walker, CountingLeavesOutFoldersNestedVeryDeep) {
    TempDir dir;
    const std::wstring root = dir / L"tree";
    ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
    WriteFileBytes(root + L"\\top.bin", "x");
    std::wstring deep = root;
    for (int i = 0; i < 70; ++i) {
        deep += L"\\d";
        ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << i;
    }
    WriteFileBytes(deep + L"\\bottom.bin", "x");
    EXPECT_EQ(removal::CountFiles(root), 1u);
    EXPECT_EQ(removal::RemoveTree(root, removal::WalkOptions()).filesMet, 2u);
    EXPECT_FALSE(FileExists(root));
}

}  // namespace
