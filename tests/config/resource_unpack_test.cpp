#include <gtest/gtest.h>
#include <algorithm>
#include "config/resource_unpack.h"
#include "tests/config/config_fixtures.h"
#include "tests/config/config_test_util.h"
#include "tests/support/junction_seam.h"

namespace {

using testing_support::ExeFolder;
using testing_support::FileExists;
using testing_support::FixturePath;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

class ResourceUnpackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(CResourceUnpack::Load7zEngine((ExeFolder() + L"\\7z.dll").c_str()));
    }
    static std::string ResourceBytes(unsigned id) {
        CResourceUnpack unpack;
        EXPECT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(id), kSetupConfigType));
        return std::string(reinterpret_cast<const char*>(unpack.data()), static_cast<size_t>(unpack.size()));
    }
    config_test::ComScope com_;
};

TEST(GuidTmpName, ThirdGroupIsLowerCase) {
    const GUID g = {0xABCDEF01, 0xABCD, 0xABCD, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
    EXPECT_EQ(L"{ABCDEF01-ABCD-abcd-ABCD-EF0123456789}.tmp", FormatGuidTmpName(g));
}

TEST_F(ResourceUnpackTest, InitFindsOrRefusesTheResource) {
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(kBlobTwoChunks), kSetupConfigType));
    EXPECT_EQ(8192, unpack.size());
    EXPECT_FALSE(unpack.Init(nullptr, MAKEINTRESOURCEW(999), kSetupConfigType));
    EXPECT_EQ(nullptr, unpack.data());
    EXPECT_EQ(0, unpack.size());
}

TEST_F(ResourceUnpackTest, WriteToFileCopiesTheBytesAroundTheChunkSize) {
    TempDir dir;
    for (unsigned id : {kBlobTwoChunks, kBlobWithRemainder, kEmptyResource}) {
        CResourceUnpack unpack;
        ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(id), kSetupConfigType));
        std::wstring out = dir / L"out.bin";
        ASSERT_TRUE(testing_support::WriteFileBytes(out, "previous content, replaced"));
        EXPECT_TRUE(unpack.WriteToFile(out.c_str())) << id;
        EXPECT_EQ(ResourceBytes(id), ReadFileBytes(out)) << id;
    }
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(kBlobTwoChunks), kSetupConfigType));
    EXPECT_FALSE(unpack.WriteToFile((dir / L"no\\such\\folder.bin").c_str()));
    EXPECT_FALSE(unpack.WriteToFile(nullptr));
}

TEST_F(ResourceUnpackTest, ExtractWritesEveryMemberByteIdenticalIntoFreshFolders) {
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(kShippedArchive), kSetupConfigType));
    auto before = config_test::TempGuidNames();
    std::wstring first, second;
    ASSERT_TRUE(unpack.Extract(first));
    ASSERT_TRUE(unpack.Extract(second));
    EXPECT_NE(first, second);
    for (const wchar_t* name : {L"mural.kzoprj", L"UninstallRootDirFileList.xml"}) {
        std::string expected = ReadFileBytes(FixturePath(std::wstring(L"config\\") + name));
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(expected, ReadFileBytes(first + L"\\" + name)) << name;
        EXPECT_EQ(expected, ReadFileBytes(second + L"\\" + name)) << name;
    }
    EXPECT_EQ(2u, testing_support::ListNames(first, L"*").size());
    // The temporary archive copies are gone; only the two folders were added.
    auto after = config_test::TempGuidNames();
    EXPECT_EQ(before.size() + 2, after.size());
    RemoveFolderTree(first);
    RemoveFolderTree(second);
    EXPECT_FALSE(FileExists(first));
}

TEST_F(ResourceUnpackTest, UnusableArchivesFailAndLeaveNothingBehind) {
    for (unsigned id : {kEmptyResource, kTruncatedArchive, kCorruptArchive, kBlobTwoChunks}) {
        CResourceUnpack unpack;
        ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(id), kSetupConfigType));
        auto before = config_test::TempGuidNames();
        std::wstring out = L"unchanged";
        EXPECT_FALSE(unpack.Extract(out)) << id;
        EXPECT_EQ(L"unchanged", out) << id;
        EXPECT_EQ(before, config_test::TempGuidNames()) << id;
    }
}

TEST_F(ResourceUnpackTest, Extract7zOnFiles) {
    TempDir dir;
    std::wstring target = dir / L"new\\nested";
    // The output folder is created when missing.
    EXPECT_EQ(0, CResourceUnpack::Extract7z(FixturePath(L"config\\no_rootlist.7z").c_str(), target.c_str()));
    EXPECT_TRUE(FileExists(target + L"\\mural.kzoprj"));
    EXPECT_EQ(-1, CResourceUnpack::Extract7z((dir / L"absent.7z").c_str(), target.c_str()));
    EXPECT_EQ(-1, CResourceUnpack::Extract7z(FixturePath(L"config\\corrupt.7z").c_str(), (dir / L"c").c_str()));
}

}  // namespace

namespace {

// The unpack folder lies in the user's %TEMP%: a junction planted in it must go as a link, its
// target untouched. Wine cannot make one; the seam presents the folder "junction" as one.
TEST(RemoveFolderTree, RemovesLinksWithoutEnteringThem) {
    testing_support::JunctionSeam seam;
    TempDir unpack;
    ::CreateDirectoryW((unpack / L"sub").c_str(), nullptr);
    ::CreateDirectoryW((unpack / L"sub\\junction").c_str(), nullptr);
    ASSERT_TRUE(testing_support::WriteFileBytes(unpack / L"mural.kzoprj", "x"));
    ASSERT_TRUE(testing_support::WriteFileBytes(unpack / L"sub\\junction\\target.txt", "keep"));

    RemoveFolderTree(unpack.path());

    EXPECT_FALSE(FileExists(unpack / L"mural.kzoprj"));
    EXPECT_EQ(ReadFileBytes(unpack / L"sub\\junction\\target.txt"), "keep");
}

}  // namespace
