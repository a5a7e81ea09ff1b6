/*
 * Exercises CUninstallRootDirList, which loads folder and file names from an XML document and
 * keeps each name once, sorted by its upper-cased form. It answers lookups by index and by name,
 * ignoring case. The tests load the shipped fixture, a hand-written document with awkward items,
 * and documents embedded as resources. They check that a failed load keeps the previous contents
 * while a successful one replaces them. The fixture keeps COM initialised and gives each test a
 * temporary folder for the documents it writes.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "config/root_dir_list.h"
#include "tests/config/config_fixtures.h"
#include "tests/config/config_test_util.h"

namespace {

using testing_support::FixturePath;
using testing_support::TempDir;

// Collects names by index from 0 to GetCount()-1, skipping any record GetAt refuses, so a refused
// index shows up as a shorter result. Each record is zeroed first so a stale name cannot leak in.
std::vector<std::wstring> NamesInOrder(CUninstallRootDirList& list) {
    std::vector<std::wstring> names;
    for (int i = 0; i < list.GetCount(); ++i) {
        RootDirItem item;
        std::memset(&item, 0, sizeof(item));
        if (list.GetAt(i, &item)) names.push_back(item.name);
    }
    return names;
}

class RootDirListTest : public ::testing::Test {
protected:
    config_test::ComScope com_;
    TempDir dir_;
};

TEST_F(RootDirListTest, ShippedListHoldsEveryEntryOnceInUpperCasedKeyOrder) {
    CUninstallRootDirList list;
    ASSERT_TRUE(list.LoadFromFile(FixturePath(L"config\\UninstallRootDirFileList.xml").c_str()));
    // 7 folders and 32 file entries, one DLL listed twice.
    EXPECT_EQ(7 + 32 - 1, list.GetCount());

    std::vector<std::wstring> names = NamesInOrder(list);
    ASSERT_EQ(static_cast<size_t>(list.GetCount()), names.size());
    // Neighbouring names must strictly increase when upper-cased. This shows the sort order and
    // also that no two entries differ only in case.
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(UpperCaseName(names[i - 1].c_str()), UpperCaseName(names[i].c_str())) << names[i];
    // Gives the position of a name in the collected order, or names.size() when it is absent, so a
    // missing name would sort after everything.
    auto at = [&](const wchar_t* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    // In upper case, "UNINSTALL.EXE" comes before "UPDATE" because 'N' sorts before 'P'.
    EXPECT_LT(at(L"Uninstall.exe"), at(L"update"));
    EXPECT_LT(at(L"update"), at(L"update.dll"));
    // "UPDATE" is a prefix of "UPDATE.DLL", so it sorts just before it.
    EXPECT_EQ(at(L"update") + 1, at(L"update.dll"));

    RootDirItem item;
    std::memset(&item, 0, sizeof(item));
    ASSERT_TRUE(list.GetAt(static_cast<int>(at(L"Utils")), &item));
    EXPECT_EQ(1, item.isDir);
    ASSERT_TRUE(list.GetAt(static_cast<int>(at(L"Duvudo.exe")), &item));
    EXPECT_EQ(0, item.isDir);
    // Indexes outside 0..GetCount()-1 are refused, and so is a null output record.
    EXPECT_FALSE(list.GetAt(list.GetCount(), &item));
    EXPECT_FALSE(list.GetAt(-1, &item));
    EXPECT_FALSE(list.GetAt(0, nullptr));

    // What the engine's steps name inside the install directory is covered, whatever the case.
    for (const wchar_t* name : {L"duvudo.EXE", L"UTILS", L"wallpaperhelper", L"Provider", L"web_helper.exe",
                                L"config.set", L"uninstall.exe", L"product", L"locales", L"SwiftShader"})
        EXPECT_TRUE(list.Contains(name)) << name;
    // Lookups must match the whole name, ignoring case only, so a prefix, an empty name and a
    // trailing space all fail.
    for (const wchar_t* name : {L"logs", L"duvudo", L"", L"Duvudo.exe "})
        EXPECT_FALSE(list.Contains(name)) << name;
    EXPECT_FALSE(list.Contains(nullptr));
}

TEST_F(RootDirListTest, LastOccurrenceWinsAndBadItemsAreHandled) {
    std::wstring path = dir_ / L"list.xml";
    // The list holds "Both" and "both"; the later File entry replaces the earlier Dir one, so the
    // record read back is a file with optional 0x10, which is 16. The nameless Item counts as an
    // empty name, the Item nested in Group is still collected, and the 260-character name is
    // dropped.
    ASSERT_TRUE(config_test::WriteUtf16Xml(path,
        L"<RootDirFiles>"
        L"<Dir><Item Name=\"Both\" optional=\"1\"/><Item/><Group><Item Name=\"deep\"/></Group></Dir>"
        L"<File><Item Name=\"both\" optional=\"0x10\"/><Item Name=\"" + std::wstring(260, L'x') + L"\"/></File>"
        L"<File><Item Name=\"second-file-section\"/></File>"
        L"</RootDirFiles>"));
    CUninstallRootDirList list;
    ASSERT_TRUE(list.LoadFromFile(path.c_str()));
    // "", "both" and "deep": the oversize name is dropped, the second File section ignored.
    EXPECT_EQ(3, list.GetCount());
    EXPECT_TRUE(list.Contains(L"DEEP"));
    EXPECT_FALSE(list.Contains(L"second-file-section"));
    RootDirItem item;
    std::memset(&item, 0xCC, sizeof(item));  // the terminator must not depend on a zeroed record
    // Index 1 is "both", because upper-cased order puts the empty name first, then BOTH, then
    // DEEP.
    ASSERT_TRUE(list.GetAt(1, &item));
    EXPECT_STREQ(L"both", item.name);
    EXPECT_EQ(0, item.isDir);
    EXPECT_EQ(16, item.optional);

    EXPECT_TRUE(list.Remove(L"BOTH"));
    EXPECT_FALSE(list.Contains(L"both"));
    // Removing an absent name still reports success; only a null name is refused.
    EXPECT_TRUE(list.Remove(L"never-there"));
    EXPECT_FALSE(list.Remove(nullptr));
    EXPECT_EQ(2, list.GetCount());

    // An unreadable file keeps what was loaded; a readable one replaces it.
    EXPECT_FALSE(list.LoadFromFile((dir_ / L"absent.xml").c_str()));
    EXPECT_FALSE(list.LoadFromFile(nullptr));
    EXPECT_EQ(2, list.GetCount());
    ASSERT_TRUE(config_test::WriteUtf16Xml(path, L"<RootDirFiles/>"));
    EXPECT_TRUE(list.LoadFromFile(path.c_str()));
    EXPECT_EQ(0, list.GetCount());
}

// Resources are read from the test module itself, which is why the module handle is null. The set
// of names TempGuidNames reports must be unchanged after all three loads, including the failed
// one.
TEST_F(RootDirListTest, LoadFromResourceReadsTheDocumentAndCleansUp) {
    auto before = config_test::TempGuidNames();
    CUninstallRootDirList list;
    ASSERT_TRUE(list.LoadFromResource(nullptr, MAKEINTRESOURCEW(kRootListDocument), kRootListType));
    EXPECT_EQ(38, list.GetCount());
    // A missing resource fails and keeps the 38 entries from the previous load.
    EXPECT_FALSE(list.LoadFromResource(nullptr, MAKEINTRESOURCEW(999), kRootListType));
    EXPECT_EQ(38, list.GetCount());
    // A document of another kind names no entries.
    EXPECT_TRUE(list.LoadFromResource(nullptr, MAKEINTRESOURCEW(kNotAList), kRootListType));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(before, config_test::TempGuidNames());
}

}  // namespace
