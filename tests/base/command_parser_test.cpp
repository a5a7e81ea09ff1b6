/*
 * Checks CCommandParser through its public calls. Parse fills a map from upper-cased switch names
 * to values that keep their case, and HasSwitch, GetValue and IsSilent answer from that map. A
 * grammar table covers quoting, splitting at "=", repeated switches and names without a leading
 * slash. Other tests cover the empty command line, lookups that ignore case, the silent switches,
 * and a second Parse replacing the first map.
 */
#include <gtest/gtest.h>
#include "base/command_parser.h"

namespace {

// Compares the whole map Parse builds with the expected one, so any extra entry fails the row as
// well.
struct ParseCase {
    const wchar_t* commandLine;
    std::map<std::wstring, std::wstring> expected;
};

TEST(CommandParser, GrammarTable) {
    const ParseCase cases[] = {
        {L"/READYUNINSTALL", {{L"/READYUNINSTALL", L""}}},
        {L"/readyuninstall /s", {{L"/READYUNINSTALL", L""}, {L"/S", L""}}},
        // One argument: name, blank, "=", blank, value.
        {L"\"/CHK = abc\"", {{L"/CHK", L"abc"}}},
        {L"/CHK=AbC==", {{L"/CHK", L"AbC=="}}},
        // A value still wrapped in quotes loses them; a lone quote becomes empty. (The first
        // token follows the platform's program-name rules, without backslash escapes.)
        {L"/S \"/K=\\\"x y\\\"\"", {{L"/S", L""}, {L"/K", L"x y"}}},
        {L"/S /K=\\\"", {{L"/S", L""}, {L"/K", L""}}},
        {L"/S /S=1", {{L"/S", L"1"}}},
        {L"=rest", {{L"", L"rest"}}},
        {L"/K K -K", {{L"/K", L""}, {L"K", L""}, {L"-K", L""}}},
    };
    for (const ParseCase& c : cases) {
        CCommandParser p;
        // Each row is streamed into the failure message, so a failing row names itself.
        ASSERT_TRUE(p.Parse(c.commandLine)) << c.commandLine;
        EXPECT_EQ(p.switches(), c.expected) << c.commandLine;
    }
}

TEST(CommandParser, EmptyCommandLineHoldsOnlyTheProgramPath) {
    CCommandParser p;
    // parsed() is false before any Parse and true after one, even when the line is empty.
    EXPECT_FALSE(p.parsed());
    ASSERT_TRUE(p.Parse(L""));
    EXPECT_TRUE(p.parsed());
    // An empty line still yields one entry, the program path. Its key is upper-case (it contains
    // ".EXE") and its value is empty, so no real switch is present.
    ASSERT_EQ(p.switches().size(), 1u);
    EXPECT_EQ(p.switches().begin()->second, L"");
    EXPECT_NE(p.switches().begin()->first.find(L".EXE"), std::wstring::npos);
    EXPECT_FALSE(p.HasSwitch(L"/READYUNINSTALL"));
    EXPECT_FALSE(p.IsSilent());
}

TEST(CommandParser, QueriesAreCaseInsensitiveValuesKeepCase) {
    CCommandParser p;
    p.Parse(L"/readyUninstall /chk=MiXeD");
    EXPECT_TRUE(p.HasSwitch(L"/READYUNINSTALL"));
    EXPECT_TRUE(p.HasSwitch(L"/ReadyUninstall"));
    std::wstring v = L"unchanged";
    // On a miss, GetValue leaves its out-parameter untouched, so a caller can preload a default.
    EXPECT_FALSE(p.GetValue(L"/K", v));
    EXPECT_EQ(v, L"unchanged");
    ASSERT_TRUE(p.GetValue(L"/Chk", v));
    EXPECT_EQ(v, L"MiXeD");
}

TEST(CommandParser, SilentSwitches) {
    // "/z" counts as silent like "/S", and a value after "=" does not matter. A name without the
    // slash, or a longer name such as "/SILENT", does not count.
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"/S", true}, {L"/z", true}, {L"/S=1", true}, {L"/K", false}, {L"S", false}, {L"/SILENT", false},
    };
    for (const auto& c : cases) {
        CCommandParser p;
        p.Parse(c.first);
        EXPECT_EQ(p.IsSilent(), c.second) << c.first;
    }
}

TEST(CommandParser, ReparseReplacesEverything) {
    CCommandParser p;
    // The second Parse drops what the first one stored, so "/S" is no longer found.
    p.Parse(L"/S /K");
    p.Parse(L"/READYUNINSTALL");
    EXPECT_FALSE(p.HasSwitch(L"/S"));
    EXPECT_TRUE(p.HasSwitch(L"/READYUNINSTALL"));
}

}  // namespace
