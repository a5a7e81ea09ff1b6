// The way to a folder the elevated run removes, held from the moment it is checked: nobody may
// rename a folder on it away and put a link in its place before the removal opens the folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "platform/no_follow.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_unix.h"

using namespace testing_support;

namespace {

// "a\b\c" below a fresh folder, with a file in "c".
class HeldWayTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* folder : {L"a", L"a\\b", L"a\\b\\c"})
            ASSERT_TRUE(::CreateDirectoryW((root_ / folder).c_str(), nullptr));
        ASSERT_TRUE(WriteFileBytes(root_ / L"a\\b\\c\\f.txt", "x"));
    }
    bool Rename(const wchar_t* from, const wchar_t* to) {
        return ::MoveFileW((root_ / from).c_str(), (root_ / to).c_str()) != FALSE;
    }
    TempDir root_;
};

TEST_F(HeldWayTest, NoFolderOnTheWayCanBeRenamedWhileHeld) {
    {
        platform::HeldWay way(root_ / L"a\\b\\c", root_.path());
        ASSERT_TRUE(way.safe());
        EXPECT_FALSE(Rename(L"a", L"a2"));
        EXPECT_FALSE(Rename(L"a\\b", L"a\\b2"));
        // The folder itself is the caller's to open and remove.
        EXPECT_TRUE(Rename(L"a\\b\\c", L"a\\b\\c2"));
        EXPECT_TRUE(Rename(L"a\\b\\c2", L"a\\b\\c"));
    }
    EXPECT_TRUE(Rename(L"a", L"a2"));
}

TEST_F(HeldWayTest, ALinkOnTheWayIsNamed) {
    TempDir elsewhere;
    ASSERT_TRUE(Rename(L"a\\b", L"b-moved"));
    ASSERT_TRUE(MakeLink(root_ / L"a\\b", elsewhere.path()));
    {
        platform::HeldWay way(root_ / L"a\\b\\c", root_.path());
        EXPECT_EQ(way.link(), root_ / L"a\\b");
        EXPECT_FALSE(way.safe());
    }
    EXPECT_TRUE(DropLink(root_ / L"a\\b"));
}

TEST_F(HeldWayTest, AMissingFolderEndsTheWay) {
    platform::HeldWay way(root_ / L"a\\gone\\deeper", root_.path());
    EXPECT_TRUE(way.safe());
}

}  // namespace
