/*
 * Tests HeldFolder, which keeps an open handle on a folder so the folder cannot be renamed while
 * it is held. Work goes through that handle: listing children, resolving relative names into
 * removal::ChildRoot records that removal::RemoveTree walks, removing the folder once it is empty,
 * and SetIniValueIn rewriting a settings file inside it. A link met on the way is refused both at
 * Open and at Resolve, and Resolve reports it through a flag. Each test builds real folders in a
 * TempDir.
 */
#include "base/held_folder.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/removal_walker.h"
#include "tests/support/junction_seam.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_unix.h"

using namespace testing_support;

namespace {

// Builds a ChildRoot for a name directly under the held folder, using the attributes from the
// listing taken through the handle. For example, with the folder held at dir\Vela, "duvudo.exe"
// gives the path dir\Vela\duvudo.exe and held.get() as its parent. A name the listing lacks still
// gets a root, with INVALID_FILE_ATTRIBUTES.
removal::ChildRoot Child(const HeldFolder& held, const std::wstring& name) {
    std::vector<removal::ListedEntry> entries;
    held.List(entries);
    for (const removal::ListedEntry& e : entries)
        if (e.name == name) return removal::ChildRoot{held.get(), e.name, held.path() + L"\\" + e.name, e.attributes};
    return removal::ChildRoot{held.get(), name, held.path() + L"\\" + name, INVALID_FILE_ATTRIBUTES};
}

// While held, the folder cannot be renamed, and what goes through its handle goes from it.
TEST(HeldFolder, NobodyRenamesItWhileItIsHeld) {
    TempDir dir;
    const std::wstring install = dir / L"Vela";
    ASSERT_TRUE(::CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(install + L"\\duvudo.exe", "product"));

    HeldFolder held;
    std::wstring why;
    ASSERT_TRUE(held.Open(install, &why)) << why;
    // The rename fails while the folder is held and succeeds after Close, so it was the hold that
    // blocked it.
    EXPECT_FALSE(::MoveFileW(install.c_str(), (dir / L"Vela.moved").c_str()));
    // RemoveTree with default options reports nothing left behind, and the file is gone from disk.
    EXPECT_TRUE(removal::RemoveTree(Child(held, L"duvudo.exe"), removal::WalkOptions()).left.empty());
    EXPECT_FALSE(FileExists(install + L"\\duvudo.exe"));
    held.Close();
    EXPECT_TRUE(::MoveFileW(install.c_str(), (dir / L"Vela.moved").c_str()));
}

TEST(HeldFolder, RefusesALinkOnTheWayAndResolvesOnlyPlainFolders) {
    TempDir dir;
    const std::wstring install = dir / L"Vela";
    ASSERT_TRUE(::CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((install + L"\\Utils").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(install + L"\\Utils\\x.dll", "x"));
    ASSERT_TRUE(::CreateDirectoryW((install + L"\\junction").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(install + L"\\junction\\y.dll", "y"));
    TempDir elsewhere;
    // unixlink leads outside the install folder, to the folder that holds z.dll, so resolving
    // through it would leave the held tree.
    ASSERT_TRUE(MakeLink(install + L"\\unixlink", elsewhere.path()));
    ASSERT_TRUE(WriteFileBytes(elsewhere / L"z.dll", "z"));
    JunctionSeam seam;

    HeldFolder held;
    std::wstring why;
    ASSERT_TRUE(held.Open(install, &why)) << why;
    struct Case {
        const wchar_t* name;
        bool resolves;
        bool link;
    };
    const Case cases[] = {
        {L"Utils\\x.dll", true, false},
        {L"Utils", true, false},
        {L"junction\\y.dll", false, true},  // the handle says junction
        {L"unixlink\\z.dll", false, true},  // the listing says link
        {L"Utils\\missing.dll", false, false},
        {L"missing\\x.dll", false, false},
    };
    // Every row starts with a fresh parent, root and flag. The flag is true only for the rows
    // refused because of a link; missing entries fail with it false, so a caller can tell the two
    // apart.
    for (const Case& c : cases) {
        platform::UniqueFile parent;
        removal::ChildRoot root{};
        bool link = false;
        EXPECT_EQ(held.Resolve(c.name, parent, root, &link), c.resolves) << ::testing::PrintToString(std::wstring(c.name));
        EXPECT_EQ(link, c.link) << ::testing::PrintToString(std::wstring(c.name));
        if (c.resolves) {
            // A resolved path is the held path, a backslash, then the relative name as given.
            EXPECT_EQ(root.path, install + L"\\" + c.name);
        }
    }
    held.Close();

    // Opening either link itself as the held folder fails, and why reads "<path> is a link".
    for (const std::wstring& way : {install + L"\\junction", install + L"\\unixlink"}) {
        EXPECT_FALSE(held.Open(way, &why)) << ::testing::PrintToString(way);
        EXPECT_EQ(why, way + L" is a link");
    }
    DropLink(install + L"\\unixlink");
}

TEST(HeldFolder, RemovesItselfOnlyOnceEmpty) {
    TempDir dir;
    const std::wstring install = dir / L"Vela";
    ASSERT_TRUE(::CreateDirectoryW(install.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(install + L"\\notes.txt", "the user's"));
    HeldFolder held;
    std::wstring why;
    ASSERT_TRUE(held.Open(install, &why)) << why;
    // A refused removal leaves the folder held again and the user's file in place.
    EXPECT_FALSE(held.RemoveIfEmpty());
    EXPECT_TRUE(held.held()) << "held again after a refused removal";
    EXPECT_TRUE(FileExists(install + L"\\notes.txt"));
    ASSERT_TRUE(::DeleteFileW((install + L"\\notes.txt").c_str()));
    // Once the folder is emptied, the removal succeeds, the folder is gone from disk and held()
    // turns false.
    EXPECT_TRUE(held.RemoveIfEmpty());
    EXPECT_FALSE(FileExists(install));
    EXPECT_FALSE(held.held());
}

// The product's settings file is written through the held folder, never through a link, in the
// encoding it has; other lines stay as they were.
TEST(IniValue, SetsOneKeyInPlaceInEitherEncoding) {
    TempDir dir;
    HeldFolder held;
    std::wstring why;
    // The temp folder itself is held, and each settings file is named relative to it through
    // held.get().
    ASSERT_TRUE(held.Open(dir.path(), &why)) << why;
    struct Case {
        const char* what;
        std::string before;  // empty: no file
        std::string after;
    };
    // Rows: a missing file is created; a present key has only its value replaced; a missing key
    // goes to the end of its section, before the next one; a missing section is appended. Section
    // and key match regardless of case and surrounding blanks. The key keeps its spelling and
    // indent, and the value follows "=" directly, so "  OPEN = 1" becomes "  OPEN =0".
    const Case cases[] = {
        {"no file", "", "[auto_run]\r\nopen=0\r\n"},
        {"the key there", "[main]\r\nskin=blue\r\n\r\n[auto_run]\r\nopen=1\r\ndelay=60\r\n",
         "[main]\r\nskin=blue\r\n\r\n[auto_run]\r\nopen=0\r\ndelay=60\r\n"},
        {"the section without the key", "[auto_run]\r\ndelay=60\r\n[main]\r\nskin=blue\r\n",
         "[auto_run]\r\ndelay=60\r\nopen=0\r\n[main]\r\nskin=blue\r\n"},
        {"no such section", "[main]\r\nskin=blue\r\n", "[main]\r\nskin=blue\r\n[auto_run]\r\nopen=0\r\n"},
        {"case and blanks", "[Auto_Run]\r\n  OPEN = 1\r\n", "[Auto_Run]\r\n  OPEN =0\r\n"},
    };
    int row = 0;
    for (const Case& c : cases) {
        // Each row gets its own file, config1.set through config5.set, so no row sees another's
        // output.
        std::wstring name = L"config" + std::to_wstring(++row) + L".set";
        // An empty before means the file is not written, which is the "no file" row.
        if (!c.before.empty()) {
            ASSERT_TRUE(WriteFileBytes(dir / name, c.before));
        }
        EXPECT_TRUE(SetIniValueIn(held.get(), name, L"auto_run", L"open", L"0")) << c.what;
        EXPECT_EQ(ReadFileBytes(dir / name), c.after) << c.what;
    }
    // UTF-16 with its mark stays UTF-16.
    const std::wstring wide = L"\xFEFF[auto_run]\r\nopen=1\r\n";
    // Writes the raw UTF-16 units, byte-order mark included, as bytes.
    ASSERT_TRUE(WriteFileBytes(dir / L"wide.set", std::string(reinterpret_cast<const char*>(wide.data()),
                                                              wide.size() * sizeof(wchar_t))));
    EXPECT_TRUE(SetIniValueIn(held.get(), L"wide.set", L"auto_run", L"open", L"0"));
    const std::wstring expected = L"\xFEFF[auto_run]\r\nopen=0\r\n";
    // The result is compared byte for byte, so the mark and the UTF-16 encoding must survive and
    // only the value may change.
    EXPECT_EQ(ReadFileBytes(dir / L"wide.set"),
              std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * sizeof(wchar_t)));

    // A link in the file's place is not written through.
    TempDir elsewhere;
    // A link at the file's name makes SetIniValueIn return false instead of writing to where it
    // leads.
    ASSERT_TRUE(MakeLink(dir / L"linked.set", elsewhere.path()));
    EXPECT_FALSE(SetIniValueIn(held.get(), L"linked.set", L"auto_run", L"open", L"0"));
    DropLink(dir / L"linked.set");
}

}  // namespace
