/*
 * Checks two path helpers against fixed tables. JoinPath must keep one separator of either kind
 * and add none after an empty folder. FormatGuidTmpName must spell a GUID in braces with a .tmp
 * suffix.
 */
#include <gtest/gtest.h>
#include "base/paths.h"

namespace {

// Every folder of the program is joined here: a separator doubled or lost names another file.
TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* joined;
    };
    const Case cases[] = {
        {L"C:\\Vela", L"duvudo.exe", L"C:\\Vela\\duvudo.exe"},
        {L"C:\\Vela\\", L"duvudo.exe", L"C:\\Vela\\duvudo.exe"},
        {L"C:/Vela/", L"duvudo.exe", L"C:/Vela/duvudo.exe"},
        {L"C:\\", L"Temp", L"C:\\Temp"},
        {L"", L"mural_uninst.log", L"mural_uninst.log"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.joined, JoinPath(c.folder, c.name)) << c.folder;
}

TEST(GuidTmpName, ThirdGroupIsLowerCase) {
    // Data3 is 0xABCD like Data2, so only the letter case of the third group shows whether that
    // group alone is lowercased.
    const GUID g = {0xABCDEF01, 0xABCD, 0xABCD, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}};
    EXPECT_EQ(L"{ABCDEF01-ABCD-abcd-ABCD-EF0123456789}.tmp", FormatGuidTmpName(g));
}

}  // namespace
