/*
 * Tests CSetupConfig, which reads a setup project either from a project file on disk (LoadProject)
 * or from a named project inside an archive held as a module resource (Init). Its getters copy
 * values into caller buffers or records. The archive engine library is loaded once for the whole
 * suite before any test runs. A project on disk must name a root-directory list file beside it,
 * which is loaded into the config's CUninstallRootDirList; WriteProject supplies one with a single
 * entry. Several tests also require that the names TempGuidNames reports are the same before and
 * after, failures included.
 */
#include <gtest/gtest.h>
#include <cstring>
#include "config/resource_unpack.h"
#include "config/setup_config.h"
#include "tests/config/config_fixtures.h"
#include "tests/config/config_test_util.h"

namespace {

using testing_support::ExeFolder;
using testing_support::FileExists;
using testing_support::TempDir;

// Calls a text getter through a member pointer with a 512-unit buffer. It returns the copied text,
// or the marker "<false>" when the copy is refused, so a refusal can be told apart from an empty
// value.
std::wstring Text(bool (CSetupConfig::*getter)(wchar_t*, int), CSetupConfig& config) {
    wchar_t buffer[512];
    return (config.*getter)(buffer, 512) ? buffer : L"<false>";
}

bool Is64BitWindows() {
    // A 64-bit test process runs only on 64-bit Windows; IsWow64Process says FALSE there.
    BOOL wow64 = FALSE;
    // A 32-bit process is seen as running on 64-bit Windows only when IsWow64Process succeeds and
    // reports TRUE. If the call fails, the system is treated as 32-bit.
    return sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64);
}

class SetupConfigTest : public ::testing::Test {
protected:
    // Runs once before the suite, because every test that opens an archive needs the engine loaded
    // first. The ASSERT stops suite setup when the library cannot be loaded from the test
    // executable's folder.
    static void SetUpTestSuite() {
        ASSERT_TRUE(CResourceUnpack::Load7zEngine((ExeFolder() + L"\\7z.dll").c_str()));
    }
    // A project in a temporary folder with a root list beside it.
    std::wstring WriteProject(const std::wstring& body) {
        // Each call overwrites the same two files in the fixture's folder, so one test can write
        // several projects in turn.
        std::wstring path = dir_ / L"p.kzoprj";
        EXPECT_TRUE(config_test::WriteUtf16Xml(path, L"<Setup><UninstallRootDirFileList File=\"list.xml\"/>" + body +
                                                         L"</Setup>"));
        EXPECT_TRUE(config_test::WriteUtf16Xml(dir_ / L"list.xml", L"<RootDirFiles><Dir><Item Name=\"Utils\"/></Dir></RootDirFiles>"));
        return path;
    }
    config_test::ComScope com_;
    TempDir dir_;
};

TEST_F(SetupConfigTest, ShippedProjectInUninstallExeReadsToTheExampleValues) {
    // The archive exactly as Uninstall.exe embeds it.
    HMODULE exe = ::LoadLibraryExW((ExeFolder() + L"\\Uninstall.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, exe);
    auto before = config_test::TempGuidNames();
    {
        // The config lives in its own block, so its destructor runs before FreeLibrary releases
        // the module its data was read from.
        CSetupConfig config;
        ASSERT_TRUE(config.Init(exe, 209, L"SETUPCONFIG", L"mural.kzoprj"));
        EXPECT_EQ(L"1.2.1.8888", Text(&CSetupConfig::GetVersion, config));
        EXPECT_EQ(200, config.GetMinimizeSpace());
        EXPECT_EQ(L"Duvudo.exe", Text(&CSetupConfig::GetMainApp, config));
        EXPECT_EQ(HKEY_LOCAL_MACHINE, config.GetRegAppPathRoot());
        // The literal holds two backslashes at each separator, so the returned subkey carries
        // doubled separators.
        EXPECT_EQ(L"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\Duvudo.exe",
                  Text(&CSetupConfig::GetRegAppPathSubKey, config));
        EXPECT_EQ(L"Path", Text(&CSetupConfig::GetRegAppPathValue, config));
        EXPECT_EQ(200, config.GetFileCount());
        // Read from memory: the paths are the archive members' names, and nothing was unpacked.
        EXPECT_EQ(L"FileList.xml", config.GetFileListPath());
        EXPECT_EQ(L"UninstallRootDirFileList.xml", config.GetRootListPath());
        EXPECT_EQ(before, config_test::TempGuidNames());
        EXPECT_EQ(0, config.GetCloseProgramCount());
        EXPECT_EQ(0, config.GetRundllCount());
        EXPECT_EQ(0, config.GetInstallCallCount());
        EXPECT_EQ(0, config.GetCheckFileCount());
        ASSERT_EQ(1, config.GetUninstallCallCount());
        CallProgramItem call;
        ASSERT_TRUE(config.GetUninstallCall(0, &call));
        EXPECT_STREQ(L"provider\\wpprovider.dll", call.fileName);
        EXPECT_STREQ(L"dll", call.type);
        EXPECT_STREQ(L"DS", call.funcName);
        for (const wchar_t* empty : {call.para, call.cmdline, call.signType}) EXPECT_STREQ(L"", empty);
        EXPECT_EQ(0, call.waitTime);
        EXPECT_EQ(1, call.sync);
        EXPECT_EQ(38, config.GetRootDirList().GetCount());
        EXPECT_TRUE(config.GetRootDirList().Contains(L"DUVUDO.exe"));
    }
    ::FreeLibrary(exe);
}

TEST_F(SetupConfigTest, InitFailures) {
    struct Case {
        unsigned id;
        const wchar_t* projectName;
    };
    const Case cases[] = {
        {999, L"mural.kzoprj"},                 // no such resource
        {kCorruptArchive, L"mural.kzoprj"},     // damaged archive
        {kEmptyResource, L"mural.kzoprj"},      // empty archive
        {kTruncatedArchive, L"mural.kzoprj"},   // cut short
        {kBlobTwoChunks, L"mural.kzoprj"},      // not an archive at all
        {kArchiveWithoutList, L"mural.kzoprj"}, // project parses, its root list is missing
        {kShippedArchive, L"other.kzoprj"},     // no such project in the archive
    };
    // Every case must fail. Every case must also leave the TempGuidNames set as it was, checked
    // after the config's destructor has run at the end of the inner block.
    for (const Case& c : cases) {
        auto before = config_test::TempGuidNames();
        {
            CSetupConfig config;
            EXPECT_FALSE(config.Init(nullptr, c.id, kSetupConfigType, c.projectName)) << c.id;
        }
        EXPECT_EQ(before, config_test::TempGuidNames()) << c.id;
    }
}

TEST_F(SetupConfigTest, ListReadersApplyTheirDropRules) {
    const std::wstring longText(300, L'c');
    std::wstring path = WriteProject(
        L"<CallProgramOnUninst>"
        L"<Program FileName=\"a.exe\" Type=\"exe\" Cmdline=\"" + longText + L"\"/>"
        L"<Program FileName=\"b.exe\" Type=\"exe\" WaitTime=\"0x1388\" Sync=\"0\" SignType=\"Other\"/>"
        L"<Program FileName=\"" + std::wstring(259, L'f') + L"\"/>"
        L"<Program FileName=\"" + std::wstring(260, L'f') + L"\"/>"
        L"</CallProgramOnUninst>"
        L"<CloseAllPrograms>"
        L"<Program WindowClass=\"A\" Message=\"WM_QUIT\" WPARAM=\"7\" LPARAM=\"0x10\" Timeout=\"50\"/>"
        L"<Program WindowClass=\"B\" Message=\"wm_quit\"/>"
        L"<Program WindowClass=\"C\" Message=\"WM_COMMAND\"/>"
        L"<Program WindowClass=\"" + std::wstring(196, L'w') + L"\"/>"
        L"<Program WindowClass=\"" + std::wstring(195, L'w') + L"\"/>"
        L"</CloseAllPrograms>"
        L"<RundllUnRegisterOnUnInst>"
        L"<Item FileName=\"none.dll\" Entry=\"E\"/>"
        L"<Item System=\"\" FileName=\"empty.dll\"/>"
        L"<Item System=\"86\" FileName=\"x86.dll\"/>"
        L"<Item System=\"32\" FileName=\"32.dll\" Entry=\"Unreg\" Cmdline=\"/s\" WaitTime=\"9\"/>"
        L"<Item System=\"64\" FileName=\"64.dll\" Entry=\"Unreg\"/>"
        L"<Item System=\"64\" FileName=\"64b.dll\" Entry=\"" + longText + L"\"/>"
        L"</RundllUnRegisterOnUnInst>");
    CSetupConfig config;
    ASSERT_TRUE(config.LoadProject(path.c_str()));

    // The 300-character Cmdline and the 260-character FileName drop their elements only.
    ASSERT_EQ(2, config.GetUninstallCallCount());
    CallProgramItem call;
    ASSERT_TRUE(config.GetUninstallCall(0, &call));
    EXPECT_STREQ(L"b.exe", call.fileName);
    // WaitTime accepts hexadecimal: 0x1388 is 5000.
    EXPECT_EQ(5000, call.waitTime);
    EXPECT_EQ(0, call.sync);
    EXPECT_STREQ(L"Other", call.signType);
    ASSERT_TRUE(config.GetUninstallCall(1, &call));
    // 259 is the longest FileName that survives, one less than the 260 that was dropped.
    EXPECT_EQ(259u, wcslen(call.fileName));
    EXPECT_FALSE(config.GetUninstallCall(2, &call));
    EXPECT_STREQ(L"", call.fileName);  // zero-filled even when the index is refused

    struct Close {
        const wchar_t* windowClass;
        UINT message;
        int wParam, lParam, timeout;
    };
    // When WPARAM, LPARAM and Timeout are absent they default to 0x168, 0x168 and 2000. LPARAM
    // "0x10" reads as 16, and lowercase "wm_quit" is read as WM_CLOSE.
    const Close closes[] = {
        {L"A", WM_QUIT, 7, 16, 50},
        {L"B", WM_CLOSE, 0x168, 0x168, 2000},  // names are matched exactly
        {L"C", WM_COMMAND, 0x168, 0x168, 2000},
    };
    ASSERT_EQ(4, config.GetCloseProgramCount());
    for (int i = 0; i < 3; ++i) {
        CloseProgramItem item;
        ASSERT_TRUE(config.GetCloseProgram(i, &item));
        EXPECT_STREQ(closes[i].windowClass, item.windowClass);
        EXPECT_EQ(closes[i].message, item.message) << i;
        EXPECT_EQ(closes[i].wParam, item.wParam) << i;
        EXPECT_EQ(closes[i].lParam, item.lParam) << i;
        EXPECT_EQ(closes[i].timeout, item.timeout) << i;
    }
    CloseProgramItem last;
    ASSERT_TRUE(config.GetCloseProgram(3, &last));
    // A 196-character window class is dropped and a 195-character one is kept, so four of the five
    // entries remain.
    EXPECT_EQ(195u, wcslen(last.windowClass));

    // Only the item for this Windows' bitness survives.
    ASSERT_EQ(1, config.GetRundllCount());
    RundllItem rundll;
    ASSERT_TRUE(config.GetRundll(0, &rundll));
    // Items with no System, an empty System or "86" are dropped, as are items for the other
    // bitness. On 64-bit Windows, 64b.dll is also dropped because of its 300-character Entry.
    if (Is64BitWindows()) {
        EXPECT_STREQ(L"64.dll", rundll.fileName);
    } else {
        EXPECT_STREQ(L"32.dll", rundll.fileName);
        EXPECT_STREQ(L"/s", rundll.cmdline);
        EXPECT_EQ(9, rundll.waitTime);
    }
    EXPECT_STREQ(L"Unreg", rundll.entry);
}

TEST_F(SetupConfigTest, RegistrationRootAndDefaults) {
    struct Case {
        const wchar_t* hkey;
        HKEY expected;
    };
    // HKEY names are matched ignoring case. An abbreviation or an empty name falls back to
    // HKEY_LOCAL_MACHINE.
    const Case cases[] = {
        {L"hkey_current_user", HKEY_CURRENT_USER}, {L"HKEY_USERS", HKEY_USERS},
        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {L"HKCU", HKEY_LOCAL_MACHINE},             {L"", HKEY_LOCAL_MACHINE},
    };
    for (const Case& c : cases) {
        CSetupConfig config;
        ASSERT_TRUE(config.LoadProject(
            WriteProject(L"<RegAppPath HKEY=\"" + std::wstring(c.hkey) + L"\" SubKey=\"S\\K\"/>").c_str()));
        EXPECT_EQ(c.expected, config.GetRegAppPathRoot()) << c.hkey;
    }
    EXPECT_STREQ(L"HKEY_CURRENT_CONFIG", RootKeyName(HKEY_CURRENT_CONFIG));
    // HKEY_PERFORMANCE_DATA has no name here, so the result is null.
    EXPECT_EQ(nullptr, RootKeyName(HKEY_PERFORMANCE_DATA));

    // Elements that are absent leave the construction defaults.
    CSetupConfig config;
    ASSERT_TRUE(config.LoadProject(WriteProject(L"").c_str()));
    EXPECT_EQ(100, config.GetMinimizeSpace());
    EXPECT_EQ(200, config.GetFileCount());
    EXPECT_EQ(HKEY_LOCAL_MACHINE, config.GetRegAppPathRoot());
    EXPECT_EQ(L"", Text(&CSetupConfig::GetRegAppPathSubKey, config));
    // With an empty body only the root list element is read, so the list holds WriteProject's
    // single Utils entry.
    EXPECT_EQ(1, config.GetRootDirList().GetCount());
}

TEST_F(SetupConfigTest, ProjectLoadRefusals) {
    CSetupConfig config;
    EXPECT_FALSE(config.LoadProject(nullptr));
    EXPECT_FALSE(config.LoadProject((dir_ / L"absent.kzoprj").c_str()));
    std::wstring longPath = dir_.path() + L"\\" + std::wstring(512, L'p');
    // A 512-character file name makes the path too long, and it is refused just like a missing
    // file.
    EXPECT_FALSE(config.LoadProject(longPath.c_str()));
    // A project that names no root list, or one that is not there.
    std::wstring path = dir_ / L"p.kzoprj";
    ASSERT_TRUE(config_test::WriteUtf16Xml(path, L"<Setup><Main Version=\"9\"/></Setup>"));
    EXPECT_FALSE(config.LoadProject(path.c_str()));
    ASSERT_TRUE(config_test::WriteUtf16Xml(path, L"<Setup><UninstallRootDirFileList File=\"gone.xml\"/></Setup>"));
    EXPECT_FALSE(config.LoadProject(path.c_str()));
}

TEST_F(SetupConfigTest, TextAndRecordGetterRules) {
    CSetupConfig config;
    ASSERT_TRUE(config.LoadProject(WriteProject(L"<Main Version=\"1.2.3.4\"/>").c_str()));
    wchar_t buffer[16];
    std::memset(buffer, 0xCC, sizeof(buffer));
    EXPECT_FALSE(config.GetVersion(buffer, 7));  // 7 units leave no room for the terminator
    // A refused copy still writes a terminator at the start, so the 0xCC fill does not survive.
    EXPECT_STREQ(L"", buffer);
    EXPECT_TRUE(config.GetVersion(buffer, 8));
    EXPECT_STREQ(L"1.2.3.4", buffer);
    EXPECT_FALSE(config.GetVersion(nullptr, 8));
    EXPECT_FALSE(config.GetUninstallCall(0, nullptr));
    EXPECT_FALSE(config.GetCheckFile(0, nullptr, 4));
    std::memset(buffer, 0xCC, sizeof(buffer));
    EXPECT_FALSE(config.GetCheckFile(0, buffer, 16));
    // The project has no CheckFile entries, so index 0 is refused; even so, the last of the 16
    // units is zero afterwards.
    EXPECT_EQ(0, buffer[15]);
}

}  // namespace
