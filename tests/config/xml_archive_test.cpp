/*
 * Tests CXMLArchive, which opens an XML file into a DOM and resolves element paths separated by
 * slashes or backslashes. It also tests the item and item-list types the archive hands out. The
 * shared document, kDocument, is written as UTF-16 to a temporary file and opened in SetUp under a
 * COM scope; each test then queries it. The cases pin down how paths pick elements, how list
 * indexes are bounded, and how attributes are read as text or as integers with defaults.
 */
#include <gtest/gtest.h>
#include "config/xml_archive.h"
#include "tests/config/config_test_util.h"

namespace {

using testing_support::TempDir;

// Every element is there for a rule. There is a second Main nested in Group and a second
// CallProgramOnUninst that must be ignored. One Program is nested a level deeper, and Values has
// an attribute for each integer-parsing edge case.
const wchar_t kDocument[] =
    L"<Setup>\r\n"
    L"  <Main Version=\"first\"/>\r\n"
    L"  <Group><Main Version=\"second\"/></Group>\r\n"
    L"  <CallProgramOnUninst>\r\n"
    L"    <Program FileName=\"a\"/>\r\n"
    L"    <Nested><Program FileName=\"b\"/></Nested>\r\n"
    L"  </CallProgramOnUninst>\r\n"
    L"  <CallProgramOnUninst><Program FileName=\"ignored\"/></CallProgramOnUninst>\r\n"
    L"  <Values hex=\"0x1F\" hexUpper=\"0X1f\" bare=\"0x\" spaced=\" \t42\" junk=\"12abc\" empty=\"\"\r\n"
    L"          long=\"0x123456789\" neg=\"-17\" plus=\"+8\" hexStop=\"0x1g\" huge=\"99999999999\"\r\n"
    L"          hexMax=\"0xFFFFFFFF\" blank=\"   \" text=\"wide 壁纸\"/>\r\n"
    L"</Setup>\r\n";

class XmlArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / L"doc.xml";
        ASSERT_TRUE(config_test::WriteUtf16Xml(path_, kDocument));
        ASSERT_EQ(S_OK, archive_.Open(path_.c_str()));
        ASSERT_TRUE(archive_.IsOpen());
    }
    // Reads FileName from item i; the string is empty when the attribute is absent.
    std::wstring FileNameAt(const CXMLArchiveItemList& list, int i) {
        std::wstring v;
        list.GetItem(i).GetAttributeText(L"FileName", v);
        return v;
    }

    config_test::ComScope com_;
    TempDir dir_;
    std::wstring path_;
    CXMLArchive archive_;
};

TEST_F(XmlArchiveTest, PathResolutionTakesFirstMatchAndSearchesDescendants) {
    // "Setup" alone names nothing: the second segment is empty.
    EXPECT_EQ(0, archive_.GetItemList(L"Setup").GetCount());
    EXPECT_FALSE(archive_.GetItem(L"Setup").IsValid());

    // Every Main below Setup, grandchildren included, in document order.
    CXMLArchiveItemList mains = archive_.GetItemList(L"Setup/Main");
    ASSERT_EQ(2, mains.GetCount());
    std::wstring version;
    // GetItem returns the first match in document order, which here is the direct child rather
    // than the one inside Group.
    archive_.GetItem(L"Setup/Main").GetAttributeText(L"Version", version);
    EXPECT_EQ(L"first", version);

    // Only the first CallProgramOnUninst counts; its nested Program is found too.
    for (const wchar_t* path : {L"Setup/CallProgramOnUninst/Program", L"Setup\\CallProgramOnUninst\\Program"}) {
        CXMLArchiveItemList programs = archive_.GetItemList(path);
        ASSERT_EQ(2, programs.GetCount()) << path;
        EXPECT_EQ(L"a", FileNameAt(programs, 0));
        EXPECT_EQ(L"b", FileNameAt(programs, 1));
    }

    // Names that match nothing, paths that are empty or too long.
    EXPECT_EQ(0, archive_.GetItemList(L"Setup/Missing/Program").GetCount());
    EXPECT_EQ(0, archive_.GetItemList(L"Other/Main").GetCount());
    EXPECT_EQ(0, archive_.GetItemList(L"").GetCount());
    // Adding 2040 slashes makes the path too long. The result is an empty list, not an error.
    std::wstring tooLong = L"Setup/Main" + std::wstring(2040, L'/');
    EXPECT_EQ(0, archive_.GetItemList(tooLong.c_str()).GetCount());
}

TEST_F(XmlArchiveTest, ListIndexAndSubListBounds) {
    CXMLArchiveItemList calls = archive_.GetItemList(L"Setup/CallProgramOnUninst");
    // The list holds both CallProgramOnUninst elements, even though a path that goes below them
    // uses only the first.
    ASSERT_EQ(2, calls.GetCount());
    EXPECT_FALSE(calls.GetItem(-1).IsValid());
    EXPECT_FALSE(calls.GetItem(2).IsValid());
    EXPECT_EQ(2, calls.GetSubList(0, L"Program").GetCount());
    // The second element holds one Program, and an index past the end gives an empty sub-list.
    EXPECT_EQ(1, calls.GetSubList(1, L"Program").GetCount());
    EXPECT_EQ(0, calls.GetSubList(5, L"Program").GetCount());

    // Items keep their document alive after the archive is gone.
    CXMLArchiveItem kept;
    {
        CXMLArchive other;
        ASSERT_EQ(S_OK, other.Open(path_.c_str()));
        kept = other.GetItem(L"Setup/Main");
    }
    std::wstring version;
    EXPECT_TRUE(kept.GetAttributeText(L"Version", version));
    EXPECT_EQ(L"first", version);
}

TEST_F(XmlArchiveTest, AttributeIntegerRules) {
    struct Case {
        const wchar_t* name;
        bool ok;
        int value;
    };
    // Leading blanks are skipped, and digits stop at the first non-digit, so 12abc gives 12 and
    // 0x1g gives 1. A bare 0x or blank text gives 0. Decimal overflow clamps to INT_MAX,
    // 0xFFFFFFFF wraps to -1, and the nine-hex-digit 0x123456789 gives 0. Any attribute that is
    // present returns true; only a missing one returns false and writes the default 77.
    const Case cases[] = {
        {L"hex", true, 31},        {L"hexUpper", true, 31},   {L"bare", true, 0},
        {L"spaced", true, 42},     {L"junk", true, 12},       {L"empty", true, 0},
        {L"long", true, 0},        {L"neg", true, -17},       {L"plus", true, 8},
        {L"hexStop", true, 1},     {L"huge", true, INT_MAX},  {L"hexMax", true, -1},
        {L"blank", true, 0},       {L"missing", false, 77},
    };
    CXMLArchiveItem values = archive_.GetItem(L"Setup/Values");
    ASSERT_TRUE(values.IsValid());
    for (const Case& c : cases) {
        int out = 12345;
        EXPECT_EQ(c.ok, values.GetAttributeInt(c.name, out, 77)) << c.name;
        EXPECT_EQ(c.value, out) << c.name;
    }
    int untouched = 5;
    // An empty attribute name is refused without writing the default, unlike a missing attribute.
    EXPECT_FALSE(values.GetAttributeInt(L"", untouched, 9));
    EXPECT_EQ(5, untouched);
}

TEST_F(XmlArchiveTest, AttributeTextRules) {
    CXMLArchiveItem values = archive_.GetItem(L"Setup/Values");
    std::wstring out = L"old";
    // An attribute that is present but empty counts as success and yields empty text, not the
    // default.
    EXPECT_TRUE(values.GetAttributeText(L"empty", out, L"default"));
    EXPECT_EQ(L"", out);
    EXPECT_TRUE(values.GetAttributeText(L"text", out));
    EXPECT_EQ(L"wide 壁纸", out);
    EXPECT_FALSE(values.GetAttributeText(L"missing", out, L"default"));
    EXPECT_EQ(L"default", out);
    // Without a default, a missing attribute clears the output.
    EXPECT_FALSE(values.GetAttributeText(L"missing", out));
    EXPECT_EQ(L"", out);
    out = L"old";
    // An empty name is refused and leaves the output as it was.
    EXPECT_FALSE(values.GetAttributeText(L"", out, L"default"));
    EXPECT_EQ(L"old", out);

    // The empty item answers nothing and touches no DOM.
    CXMLArchiveItem empty;
    VARIANT v;
    ::VariantInit(&v);
    EXPECT_FALSE(empty.GetAttributeValue(L"hex", &v));
    EXPECT_EQ(0, empty.GetChildList(L"Program").GetCount());
}

// A failed Open leaves the archive closed, and path lookups on it give empty lists.
TEST(XmlArchive, OpenFailures) {
    config_test::ComScope com;
    TempDir dir;
    CXMLArchive archive;
    EXPECT_TRUE(FAILED(archive.Open((dir / L"absent.xml").c_str())));
    EXPECT_FALSE(archive.IsOpen());
    // A damaged document: an unclosed element.
    ASSERT_TRUE(config_test::WriteUtf16Xml(dir / L"bad.xml", L"<Setup><Main></Setup>"));
    EXPECT_TRUE(FAILED(archive.Open((dir / L"bad.xml").c_str())));
    EXPECT_FALSE(archive.IsOpen());
    EXPECT_EQ(0, archive.GetItemList(L"Setup/Main").GetCount());
    // Any encoding the parser recognises serves.
    ASSERT_TRUE(testing_support::WriteFileBytes(dir / L"utf8.xml",
                                                "<?xml version=\"1.0\" encoding=\"utf-8\"?><Setup><Main/></Setup>"));
    // A UTF-8 file with an encoding declaration opens too, so the document does not have to be
    // UTF-16.
    EXPECT_EQ(S_OK, archive.Open((dir / L"utf8.xml").c_str()));
    EXPECT_EQ(1, archive.GetItemList(L"Setup/Main").GetCount());
}

}  // namespace
