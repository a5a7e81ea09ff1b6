#include <gtest/gtest.h>
#include <algorithm>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sddl.h>
#include <regex>
#include <string>
#include "app/run_common.h"
#include "app/run_outcome.h"
#include "app/startup.h"
#include "base/command_parser.h"
#include "base/instance_mutex.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/secure_folder.h"
#include "engine/boot_plan.h"
#include "engine/run_record.h"
#include "platform/account.h"
#include "platform/signer.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_unix.h"
#include "ui/screens/screen_messages.h"

using namespace testing_support;

namespace {

constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";
constexpr wchar_t kDamaged[] = L"卸载程序已被破坏，请重新下载安装后再进行卸载";
constexpr DWORD kRunBound = 30000;

std::wstring SpecialFolderPath(int csidl) {
    wchar_t path[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

// A text field of a result file, as written.
std::string JsonText(const std::string& json, const char* field) {
    std::smatch m;
    if (!std::regex_search(json, m, std::regex(std::string("\"") + field + "\":\\s*\"([^\"]*)\""))) return "";
    return m[1].str();
}

GUID FixedGuid() {
    GUID g = {0x0A1B2C3D, 0xABCD, 0xBEEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    return g;
}

TEST(RunFolder, NameUsesUpperCaseGroupsButALowerCaseThirdGroup) {
    EXPECT_EQ(MakeRunFolderName(FixedGuid()), L"{0A1B2C3D-ABCD-beef-FEDC-BA9876543210}.tmp");
}

TEST(RunFolder, TakesTheFirstFreeNameAndGivesUpAfterTen) {
    TempDir temp;
    int calls = 0;
    std::wstring folder;
    // Every name already taken: ten tries, then failure.
    ::CreateDirectoryW((temp / MakeRunFolderName(FixedGuid())).c_str(), nullptr);
    EXPECT_FALSE(PickRunFolder(temp.path(), [&] { ++calls; return FixedGuid(); }, folder));
    EXPECT_EQ(calls, 10);

    // The ninth name is free.
    calls = 0;
    ASSERT_TRUE(PickRunFolder(temp.path(), [&] {
        GUID g = FixedGuid();
        if (++calls == 9) g.Data1 = 0x99;
        return g;
    }, folder));
    EXPECT_EQ(calls, 9);
    EXPECT_EQ(folder, temp / L"{00000099-ABCD-beef-FEDC-BA9876543210}.tmp");
    EXPECT_TRUE(::PathIsDirectoryW(folder.c_str()));
}

// The end of a ready run deletes the folder it runs from only when that is a run folder the
// bootstrap made: started by hand from anywhere else, the folder and the user's files stay.
TEST(RunFolder, OnlyAGuidFolderDirectlyInTempCountsAsOwn) {
    TempDir temp;
    const std::wstring name = MakeRunFolderName(FixedGuid());
    ::CreateDirectoryW((temp / name).c_str(), nullptr);
    ::CreateDirectoryW((temp / L"sub").c_str(), nullptr);
    ::CreateDirectoryW((temp / L"sub\\" + name).c_str(), nullptr);
    ::CreateDirectoryW((temp / L"Vela Install").c_str(), nullptr);
    wchar_t shortTemp[MAX_PATH] = {};
    ::GetShortPathNameW(temp.path().c_str(), shortTemp, MAX_PATH);
    const std::wstring linkName = L"{11111111-ABCD-beef-FEDC-BA9876543210}.tmp";
    const std::wstring fileName = L"{22222222-ABCD-beef-FEDC-BA9876543210}.tmp";
    ASSERT_TRUE(MakeLink(temp / linkName, temp / name));
    ASSERT_TRUE(WriteFileBytes(temp / fileName, "not a folder"));
    struct Case {
        std::wstring folder;
        const wchar_t* reason;  // null: its own
    };
    const Case cases[] = {
        {temp / name, nullptr},
        {temp / name + L"\\", nullptr},
        {std::wstring(shortTemp) + L"\\" + name, nullptr},  // the 8.3 form of the same folder
        {temp / L"sub\\" + name, L"not directly in the temporary folder"},
        {temp / L"Vela Install", L"not a run folder name"},   // e.g. the install directory
        {temp / L"{0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}.tmp", L"not a run folder name"},
        {temp / L"{0A1B2C3D-ABCD-beef-FEDC-BA9876543210}.tmpx", L"not a run folder name"},
        {temp / L"x{0A1B2C3D-ABCD-beef-FEDC-BA9876543210}.tmp", L"not a run folder name"},
        {temp.path(), L"not directly in the temporary folder"},
        {L"C:\\", L"not directly in the temporary folder"},
        // The right name, but not a folder the bootstrap made.
        {temp / linkName, L"a link"},
        {temp / fileName, L"not a folder"},
    };
    for (const Case& c : cases) {
        std::wstring reason;
        EXPECT_EQ(IsOwnRunFolder(c.folder, temp.path() + L"\\", &reason), c.reason == nullptr)
            << ::testing::PrintToString(c.folder);
        if (c.reason) {
            EXPECT_EQ(reason, c.reason) << ::testing::PrintToString(c.folder);
        }
    }
    DropLink(temp / linkName);
}

// Anyone who may create folders in the temporary folder can make one of the right name: only
// the descriptor the bootstrap gives tells its own. Wine keeps none, so the rule is shown on
// descriptors as data.
TEST(RunFolder, OnlyTheAdministratorsOnlyDescriptorCountsAsOwn) {
    struct Case {
        const wchar_t* sddl;
        const wchar_t* reason;  // empty: its own
    };
    const Case cases[] = {
        {kAdminOnlyFolderSddl, L""},
        {L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", L""},  // made by a run as SYSTEM
        {L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)", L""},  // users may only read
        {L"O:BUD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", L"not owned by Administrators or SYSTEM"},
        {L"O:S-1-5-21-1-2-3-1001D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", L"not owned by Administrators or SYSTEM"},
        {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
         L"not owned by Administrators or SYSTEM"},
        {L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;BU)", L"others may change it (S-1-5-32-545)"},
        {L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;DC;;;S-1-5-21-1-2-3-1001)",
         L"others may change it (S-1-5-21-1-2-3-1001)"},
        {L"O:BA", L"others may change it (WD)"},  // no DACL at all
        // The parent's entries flow in: %SystemRoot%\Temp lets users create there.
        {L"O:BAD:AI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", L"its entries are not protected from the parent's"},
    };
    for (const Case& c : cases) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, nullptr))
            << ::testing::PrintToString(std::wstring(c.sddl));
        EXPECT_EQ(RunFolderDescriptorRefusal(descriptor), c.reason) << ::testing::PrintToString(std::wstring(c.sddl));
        ::LocalFree(descriptor);
    }
}

// The elevated process runs from the user-writable %TEMP%: a library asked for by name is not
// taken from the working directory (or the program's folder), only by its full path.
TEST(LibrarySearch, NamesReachTheSystemFolderOnly) {
    TempDir dir;
    const std::wstring planted = dir / L"vela_planted.dll";
    ASSERT_TRUE(::CopyFileW(FixturePath(L"hook_dll.dll").c_str(), planted.c_str(), FALSE));
    wchar_t before[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));

    RestrictLibrarySearch();
    HMODULE byName = ::LoadLibraryW(L"vela_planted.dll");
    HMODULE byPath = LoadLibraryBeside(planted.c_str());

    EXPECT_EQ(byName, nullptr);
    EXPECT_NE(byPath, nullptr);
    if (byName) ::FreeLibrary(byName);
    if (byPath) ::FreeLibrary(byPath);
    ::SetCurrentDirectoryW(before);
}

TEST(ReadyCommandLine, AppendsTheSwitchThenInSilentRunsTheTokenThenTheRunId) {
    const std::wstring id = L"{0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}";
    EXPECT_EQ(BuildReadyCommandLine(L"", false, L"", id), L"  /READYUNINSTALL  /RUNID=" + id);
    EXPECT_EQ(BuildReadyCommandLine(L"/foo", false, L"tok", id), L"/foo  /READYUNINSTALL  /RUNID=" + id);
    // A peer that reads the copy's command line finds the token right after the switch.
    EXPECT_EQ(BuildReadyCommandLine(L"/S", true, L"abc=", id), L"/S  /READYUNINSTALL  /CHK=abc=  /RUNID=" + id);
    // The caller's own "/RUNID" is overridden: the last one given stands; the token is read whole.
    CCommandParser parser;
    parser.Parse(BuildReadyCommandLine(L"/S /RUNID={00000000-0000-0000-0000-000000000000}", true, L"t0k=", id).c_str());
    std::wstring passed, token;
    ASSERT_TRUE(parser.GetValue(L"/RUNID", passed));
    EXPECT_EQ(passed, id);
    ASSERT_TRUE(parser.GetValue(L"/CHK", token));
    EXPECT_EQ(token, L"t0k=");
}

TEST(RunId, FreshIdsHaveTheFormOnlyThatFormPasses) {
    const std::wstring a = MakeRunId(), b = MakeRunId();
    EXPECT_TRUE(IsRunId(a)) << ::testing::PrintToString(a);
    EXPECT_NE(a, b);
    const struct {
        const wchar_t* text;
        bool ok;
    } rows[] = {
        {L"{0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}", true},
        {L"{0a1b2c3d-abcd-beef-fedc-ba9876543210}", false},  // the form made here is upper case
        {L"0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210", false},
        {L"{0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}x", false},
        {L"{0A1B2C3D-ABCD-BEEF-FEDC-BA98765432\"}", false},
        {L"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(IsRunId(r.text), r.ok) << ::testing::PrintToString(std::wstring(r.text));
}

TEST(Switches, UnknownOnesAreNamedAsGivenInOrder) {
    const struct {
        const wchar_t* args;
        std::vector<std::wstring> unknown;
    } rows[] = {
        {L"", {}},
        {L"/S /WAIT /K /LIST /Z", {}},
        {L"/s /wait /list", {}},
        {L"/READYUNINSTALL /CHK=x /LISTDIR=\"C:\\V\" /RUNID={0A1B2C3D-ABCD-BEEF-FEDC-BA9876543210}", {}},
        {L"/SILENT", {L"/SILENT"}},
        {L"-S /qn /S", {L"-S", L"/qn"}},
        {L"/S=1 /quiet=yes S", {L"/quiet", L"S"}},
        {L"  /S", {}},  // the blank first token is the platform's program name
    };
    for (const auto& r : rows) {
        CCommandParser parser;
        parser.Parse(r.args);
        EXPECT_EQ(UnknownSwitches(parser), r.unknown) << ::testing::PrintToString(std::wstring(r.args));
    }
}

// Without "/S" a run needs someone to answer its window: not in session 0 (services and what
// they start) nor on a window station nobody sees.
TEST(Switches, WithoutAnInteractiveDesktopOnlyASilentRunGoesOn) {
    const struct {
        DWORD session;
        bool visibleStation;
        const wchar_t* args;
        bool refused;
    } rows[] = {
        {1, true, L"", false},
        {1, true, L"/K", false},
        {0, true, L"", true},
        {0, true, L"/SILENT /WAIT", true},
        {0, true, L"/S", false},
        {0, true, L"/Z /WAIT", false},
        {2, false, L"/K", true},
        {2, false, L"/S /READYUNINSTALL", false},
        {0, false, L"/READYUNINSTALL", true},
    };
    for (const auto& r : rows) {
        CCommandParser parser;
        parser.Parse(r.args);
        platform::DesktopPlace place;
        place.session = r.session;
        place.visibleStation = r.visibleStation;
        EXPECT_EQ(NeedsSilentHere(HowStarted(parser), platform::HasInteractiveDesktop(place)), r.refused)
            << r.session << " " << r.visibleStation << " " << ::testing::PrintToString(std::wstring(r.args));
    }
    // This test runs where windows are seen.
    EXPECT_TRUE(platform::HasInteractiveDesktop(platform::WhereWindowsShow()));
}

TEST(WaitExitCode, OnlyTheFourCodesReachTheCaller) {
    const struct {
        DWORD ready;
        int reported;
    } rows[] = {{0, 0}, {3010, 3010}, {1602, 1602}, {1603, 1603},
                {1, 1603}, {0xFFFFFFFF, 1603}, {0xC0000005, 1603}};
    for (const auto& r : rows) EXPECT_EQ(ReadyRunExitCode(r.ready), r.reported) << r.ready;
}

// How the run was started (its command line) and what it reached, against the exit code and
// the result file. The removal's own result comes from the run record.
TEST(RunOutcome, EachStartAndEndMapsToItsCodeAndResultFile) {
    enum class Removal { NotEnded, Clean, Deferred };
    const struct {
        const wchar_t* args;
        RunEnd end;
        Removal removal;
        DWORD readyRunCode;
        int exitCode;
        const char* name;  // nullptr: no files written
        int recordedCode;
        bool dryRun;
        bool readyRunWrote = true;
    } rows[] = {
        // Refused before the run is chosen: the code stands, even for a bootstrap.
        {L"/S /READYUNINSTALL", RunEnd::IllegalCall, Removal::NotEnded, 0, 0, "not run", 0, false},
        {L"/S /LIST /READYUNINSTALL", RunEnd::IllegalCall, Removal::NotEnded, 0, 0, "not run", 0, true},
        {L"/LIST", RunEnd::ListNeedsSilent, Removal::NotEnded, 0, 1602, "not run", 1602, false},
        {L"/LIST /READYUNINSTALL", RunEnd::ListNeedsSilent, Removal::NotEnded, 0, 1602, "not run", 1602, false},
        {L"", RunEnd::NoDesktop, Removal::NotEnded, 0, 1602, "no interactive desktop", 1602, false},
        {L"/WAIT", RunEnd::NoDesktop, Removal::NotEnded, 0, 1602, "no interactive desktop", 1602, false},
        {L"/READYUNINSTALL", RunEnd::NoDesktop, Removal::NotEnded, 0, 1602, "no interactive desktop", 1602, false},
        // The ready run answers with its own code.
        {L"/READYUNINSTALL", RunEnd::AlreadyRunning, Removal::NotEnded, 0, 1602, "not run", 1602, false},
        {L"/S /READYUNINSTALL", RunEnd::Damaged, Removal::NotEnded, 0, 1603, "failed", 1603, false},
        {L"/S /READYUNINSTALL", RunEnd::PreInitCheckFailed, Removal::NotEnded, 0, 1603, "failed", 1603, false},
        {L"/S /READYUNINSTALL", RunEnd::InitConfigFailed, Removal::NotEnded, 0, 1603, "failed", 1603, false},
        {L"/S /READYUNINSTALL", RunEnd::NoWindow, Removal::NotEnded, 0, 1603, "failed", 1603, false},
        {L"/S /READYUNINSTALL", RunEnd::RemovalHung, Removal::NotEnded, 0, 1603, "failed", 1603, false},
        {L"/S /LIST /READYUNINSTALL", RunEnd::RemovalHung, Removal::NotEnded, 0, 1603, "failed", 1603, true},
        {L"/READYUNINSTALL", RunEnd::WindowClosed, Removal::NotEnded, 0, 1602, "not run", 1602, false},
        {L"/S /READYUNINSTALL", RunEnd::WindowClosed, Removal::Clean, 0, 0, "removed", 0, false},
        {L"/S /READYUNINSTALL", RunEnd::WindowClosed, Removal::Deferred, 0, 3010, "removed, restart needed", 3010, false},
        {L"/S /LIST /READYUNINSTALL", RunEnd::WindowClosed, Removal::Deferred, 0, 0, "listed", 0, true},
        {L"/S /LIST /READYUNINSTALL", RunEnd::WindowClosed, Removal::NotEnded, 0, 1602, "not run", 1602, true},
        {L"/S /LIST /READYUNINSTALL", RunEnd::Damaged, Removal::NotEnded, 0, 1603, "failed", 1603, true},
        {L"/K /READYUNINSTALL", RunEnd::Repaired, Removal::NotEnded, 0, 0, "repaired", 0, false},
        {L"/K /READYUNINSTALL", RunEnd::RepairRefused, Removal::NotEnded, 0, 1603, "repair refused", 1603, false},
        {L"/S /LIST /K /READYUNINSTALL", RunEnd::Repaired, Removal::NotEnded, 0, 0, "listed", 0, true},
        // A bootstrap without "/WAIT" returns 0 whatever happened; its result file tells.
        {L"", RunEnd::HandedOver, Removal::NotEnded, 0, 0, nullptr, 0, false},
        {L"/S", RunEnd::HandedOver, Removal::NotEnded, 0, 0, nullptr, 0, false},
        {L"/S", RunEnd::AlreadyRunning, Removal::NotEnded, 0, 0, "not run", 1602, false},
        {L"", RunEnd::Damaged, Removal::NotEnded, 0, 0, "failed", 1603, false},
        {L"/WAIT", RunEnd::Damaged, Removal::NotEnded, 0, 0, "failed", 1603, false},  // "/WAIT" needs "/S"
        // A waiting bootstrap answers with the ready run's code; the ready run writes the files.
        {L"/S /WAIT", RunEnd::AlreadyRunning, Removal::NotEnded, 0, 1602, "not run", 1602, false},
        {L"/S /WAIT", RunEnd::Damaged, Removal::NotEnded, 0, 1603, "failed", 1603, false},
        {L"/S /LIST", RunEnd::Damaged, Removal::NotEnded, 0, 1603, "failed", 1603, true},  // a dry run waits
        {L"/S /WAIT", RunEnd::ReadyRunEnded, Removal::NotEnded, 3010, 3010, nullptr, 3010, false},
        {L"/Z /WAIT", RunEnd::ReadyRunEnded, Removal::NotEnded, 1602, 1602, nullptr, 1602, false},
        {L"/S /LIST", RunEnd::ReadyRunEnded, Removal::NotEnded, 0, 0, nullptr, 0, false},
        {L"/S /WAIT", RunEnd::ReadyRunEnded, Removal::NotEnded, 0xC0000005, 1603, nullptr, 1603, false},
        // When the ready run's own files are missing, the waiting bootstrap writes them: the
        // caller must not read an earlier run's.
        {L"/S /WAIT", RunEnd::WaitGaveUp, Removal::NotEnded, 0, 1603, "timed out", 1603, false},
        {L"/S /LIST", RunEnd::WaitGaveUp, Removal::NotEnded, 0, 1603, "timed out", 1603, true},
        {L"/S /WAIT", RunEnd::ReadyRunEnded, Removal::NotEnded, 0xC0000005, 1603, "ended without a result", 1603, false,
         false},
        {L"/S /WAIT", RunEnd::ReadyRunEnded, Removal::NotEnded, 0, 0, "ended without a result", 0, false, false},
        {L"/S /LIST", RunEnd::ReadyRunEnded, Removal::NotEnded, 1, 1603, "ended without a result", 1603, true, false},
        // Started, with nothing to wait on: the ready run writes its own.
        {L"/S /WAIT", RunEnd::NoReadyRunHandle, Removal::NotEnded, 0, 1603, nullptr, 1603, false},
        // The bootstrap's own record says nothing of the ready run's removal.
        {L"/S /WAIT", RunEnd::ReadyRunEnded, Removal::Deferred, 0, 0, nullptr, 0, false},
    };
    CRunRecord& record = CRunRecord::Get();
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(r.args)) + " end " + std::to_string(static_cast<int>(r.end)) +
                     " removal " + std::to_string(static_cast<int>(r.removal)));
        record.Start();
        if (r.removal == Removal::Deferred) record.Deferred(L"C:\\Vela\\held.dll", ERROR_ACCESS_DENIED);
        if (r.removal != Removal::NotEnded) record.RemovalEnded();
        CCommandParser parser;
        parser.Parse(r.args);
        RunReached reached{r.end, r.readyRunCode, r.readyRunWrote};
        RunOutcome outcome = DecideOutcome(HowStarted(parser), reached, record);
        EXPECT_EQ(outcome.exitCode, r.exitCode);
        EXPECT_EQ(outcome.writesFiles, r.name != nullptr);
        if (!outcome.writesFiles) continue;
        EXPECT_STREQ(outcome.name, r.name);
        EXPECT_EQ(outcome.recordedCode, r.recordedCode);
        EXPECT_EQ(outcome.dryRun, r.dryRun);
    }
}

// A product install directory in a temporary folder, registered in App Paths for the test.
class FakeInstall {
public:
    explicit FakeInstall(bool withEngine = true, const wchar_t* uninstaller = L"recorder_publisher.exe") {
        ::CreateDirectoryW((dir_ / L"Utils").c_str(), nullptr);
        WriteFileBytes(dir_ / L"duvudo.exe", "MZ product");
        WriteFileBytes(dir_ / L"product", "customization");
        WriteFileBytes(dir_ / L"Utils\\DovIVEd.dll", "net");
        WriteFileBytes(dir_ / L"Utils\\ZURevid.dll", "zu");
        if (withEngine) WriteFileBytes(dir_ / L"Utils\\7z.dll", "not really an engine");
        ::CopyFileW(FixturePath(uninstaller).c_str(), (dir_ / L"Uninstall.exe").c_str(), FALSE);
        path_.SetString(dir_.path());
    }
    const TempDir& dir() const { return dir_; }
    const RegValueGuard& pathValue() const { return path_; }

private:
    TempDir dir_;
    RegValueGuard path_{HKEY_LOCAL_MACHINE, kAppPaths, L"path"};
};

class StartupRun : public ::testing::Test {
protected:
    void TearDown() override {
        // Whatever a run started (its copy in the run folder) must not outlive the test.
        if (!WaitForNoProcessUnder(temp_.path(), kRunBound)) KillProcessesUnder(temp_.path());
        for (const std::wstring& name : RunFolders()) {
            std::wstring folder = MachineTemp() + L"\\" + name;
            if (!WaitForNoProcessUnder(folder, kRunBound)) KillProcessesUnder(folder);
        }
    }
    std::wstring Uninstaller() const { return FixturePath(L"Uninstall_signed.exe"); }
    void CheckRepairedChain(const FakeInstall& install);
    std::vector<std::wstring> Env() const { return {L"VELA_RECORD=" + Record()}; }
    std::wstring Record() const { return temp_ / L"record.txt"; }
    std::wstring LogText() const { return ReadUtf8File(temp_ / L"mural_uninst.log"); }
    // An earlier run's result file, which no caller may take for the next run's.
    void WriteStaleResult() const {
        WriteFileBytes(temp_ / L"mural_uninst_result.json",
                       "{\"run_id\": \"{00000000-0000-0000-0000-000000000000}\", \"outcome\": \"removed\"}");
    }
    // The run folders this test's runs made: in the system's temporary folder, never the user's.
    std::vector<std::wstring> RunFolders() const {
        EXPECT_TRUE(ListNames(temp_.path(), L"{*}.tmp").empty());
        std::vector<std::wstring> made;
        for (const std::wstring& name : ListNames(MachineTemp(), L"{*}.tmp"))
            if (std::find(before_.begin(), before_.end(), name) == before_.end()) made.push_back(name);
        return made;
    }
    static std::wstring MachineTemp() { return MachineTempFolder(); }
    DWORD Run(const std::wstring& exe, const std::wstring& args) {
        return RunAndWait(exe, args, temp_.path(), Env(), kRunBound);
    }

    TempDir temp_;
    const std::vector<std::wstring> before_ = ListNames(MachineTemp(), L"{*}.tmp");

public:
    ~StartupRun() override {
        for (const std::wstring& name : RunFolders()) RemoveTree(MachineTemp() + L"\\" + name);
    }
};

// The install directory's "Uninstall.exe" here is another signed program (a recorder): the
// bootstrap copies itself, the program running, and never that one.
TEST_F(StartupRun, SilentBootstrapCopiesItselfIntoAFreshFolderAndStartsTheCopyWithAToken) {
    FakeInstall install;
    WriteStaleResult();
    ASSERT_EQ(Run(Uninstaller(), L"/S"), 0u);
    // The earlier run's result is gone at once: the file says this run has started (or, should
    // the copy have ended already, what it did), under the id the copy was given.
    const std::string started = ReadFileBytes(temp_ / L"mural_uninst_result.json");
    const std::string runId = JsonText(started, "run_id");
    EXPECT_TRUE(std::regex_match(runId, std::regex("\\{[-0-9A-F]{36}\\}"))) << started;
    EXPECT_NE(runId, "{00000000-0000-0000-0000-000000000000}");

    auto folders = RunFolders();
    ASSERT_EQ(folders.size(), 1u);
    std::wstring folder = MachineTemp() + L"\\" + folders[0];
    EXPECT_TRUE(std::regex_match(folders[0],
        std::wregex(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9a-f]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.tmp")));
    for (const wchar_t* name : {L"Uninstall.exe", L"product", L"DovIVEd.dll", L"7z.dll", L"Utils\\ZURevid.dll"})
        EXPECT_TRUE(FileExists(folder + L"\\" + name)) << name;
    EXPECT_EQ(ReadFileBytes(folder + L"\\product"), "customization");
    EXPECT_EQ(ReadFileBytes(folder + L"\\Uninstall.exe"), ReadFileBytes(Uninstaller()));

    // The copy ran as a silent ready run with this machine's token and the run id: it passed
    // the call check and stopped at the install directory's "7z.dll", which is no engine.
    std::wstring log;
    EXPECT_TRUE(WaitFor([&] {
        log = LogText();
        return log.find(L"pre init check failed, ret = 3") != std::wstring::npos;
    }, kRunBound)) << log;
    EXPECT_EQ(log.find(L"illegal call"), std::wstring::npos) << log;
    EXPECT_TRUE(WaitForNoProcessUnder(folder, kRunBound));
    const std::string ended = ReadFileBytes(temp_ / L"mural_uninst_result.json");
    EXPECT_EQ(JsonText(ended, "outcome"), "failed") << ended;
    EXPECT_EQ(JsonText(ended, "run_id"), runId) << ended;
    EXPECT_FALSE(FileExists(Record()));  // the installed program never ran

    log = LogText();
    // This test program started the bootstrap.
    EXPECT_NE(log.find(L" parent process path= " + ExeFolder() + L"\\startup_test.exe\r\n"), std::wstring::npos) << log;
    EXPECT_NE(log.find(L" call exe return [1], path=[" + folder + L"\\Uninstall.exe]"), std::wstring::npos) << log;
    // Made through the one administrators-only folder function: the log names it and its SDDL.
    EXPECT_NE(log.find(L" create folder " + folder + L" with " + kAdminOnlyFolderSddl + L"\r\n"), std::wstring::npos)
        << log;
}

// The bootstrap names an unknown switch; its ready run, given the same line, does not again.
TEST_F(StartupRun, InteractiveBootstrapNamesTheUnknownSwitchOnce) {
    FakeInstall install;
    ASSERT_EQ(Run(Uninstaller(), L"/foo"), 0u);
    std::wstring log;
    // The interactive copy stops at the damaged engine with a message box, which nobody answers.
    EXPECT_TRUE(WaitFor([&] {
        log = LogText();
        return log.find(L"pre init check failed, ret = 3") != std::wstring::npos;
    }, kRunBound)) << log;
    const std::wstring line = L" unknown switch ignored: /foo (the switches are /S, /WAIT, /K, /LIST)\r\n";
    const size_t first = log.find(line);
    EXPECT_NE(first, std::wstring::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::wstring::npos) << log;
    for (const std::wstring& name : RunFolders()) KillProcessesUnder(MachineTemp() + L"\\" + name);
}

// The ready run ended from outside before its result: the waiting bootstrap writes it, under
// the id it gave, as failed.
TEST_F(StartupRun, WaitingBootstrapWritesTheResultItsReadyRunDidNot) {
    FakeInstall install;
    WriteStaleResult();
    HANDLE bootstrap = Start(Uninstaller(), L"/S /WAIT -S /qn", temp_.path(), Env());
    ASSERT_NE(bootstrap, nullptr);
    // The copy lingers a few seconds after its failed check: ended there, it writes nothing.
    std::wstring log;
    EXPECT_TRUE(WaitFor([&] {
        log = LogText();
        return log.find(L"pre init check failed, ret = 3") != std::wstring::npos;
    }, kRunBound)) << log;
    for (const std::wstring& name : RunFolders()) KillProcessesUnder(MachineTemp() + L"\\" + name);
    EXPECT_EQ(::WaitForSingleObject(bootstrap, kRunBound), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(bootstrap, &code);
    ::CloseHandle(bootstrap);
    EXPECT_EQ(code, 1603u);
    std::string result = ReadFileBytes(temp_ / L"mural_uninst_result.json");
    EXPECT_EQ(JsonText(result, "outcome"), "ended without a result") << result;
    EXPECT_NE(JsonText(result, "run_id"), "{00000000-0000-0000-0000-000000000000}") << result;
    EXPECT_NE(result.find("\"exit_code\":\t1603,"), std::string::npos) << result;
    log = LogText();
    EXPECT_NE(log.find(L" wait for the uninstall: it ended without writing its result\r\n"), std::wstring::npos) << log;
    for (const wchar_t* unknown : {L"-S", L"/qn"})
        EXPECT_NE(log.find(std::wstring(L" unknown switch ignored: ") + unknown + L" ("), std::wstring::npos) << log;
}

// As a service or a deployment tool running as SYSTEM would start it: on a window station
// nobody sees. Without "/S" nothing starts and the result says why; with "/S" the run goes on.
TEST_F(StartupRun, WithoutAnInteractiveDesktopOnlyASilentRunGoesOn) {
    FakeInstall install;
    HWINSTA own = ::GetProcessWindowStation();
    HWINSTA hidden = ::CreateWindowStationW(L"VelaUnseen", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(hidden, nullptr);
    ASSERT_TRUE(::SetProcessWindowStation(hidden));
    HDESK desk = ::CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ::SetProcessWindowStation(own);
    ASSERT_NE(desk, nullptr);
    const wchar_t* unseen = L"VelaUnseen\\Default";

    for (const wchar_t* args : {L"/WAIT", L"/SILENT /WAIT", L""}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(args)));
        ::DeleteFileW((temp_ / L"mural_uninst.log").c_str());
        ::DeleteFileW((temp_ / L"mural_uninst_result.json").c_str());
        EXPECT_EQ(RunAndWait(Uninstaller(), args, temp_.path(), Env(), kRunBound, unseen), 1602u);
        EXPECT_NE(LogText().find(L" no interactive desktop: nobody can answer the window, run with /S, exit\r\n"),
                  std::wstring::npos)
            << LogText();
        std::string result = ReadFileBytes(temp_ / L"mural_uninst_result.json");
        EXPECT_EQ(JsonText(result, "outcome"), "no interactive desktop") << result;
        EXPECT_NE(result.find("\"exit_code\":\t1602,"), std::string::npos) << result;
        EXPECT_TRUE(RunFolders().empty());
        EXPECT_FALSE(FileExists(Record()));
    }
    // The silent run went on to the copy's own checks, which the install directory's "7z.dll"
    // fails.
    EXPECT_EQ(RunAndWait(Uninstaller(), L"/S /WAIT", temp_.path(), Env(), kRunBound, unseen), 1603u);
    EXPECT_NE(LogText().find(L"pre init check failed, ret = 3"), std::wstring::npos) << LogText();
    ::CloseDesktop(desk);
    ::CloseWindowStation(hidden);
}

TEST_F(StartupRun, MissingEngineShowsTheDamagedMessageAndStartsNothing) {
    FakeInstall install(false);
    HANDLE process = Start(Uninstaller(), L"", temp_.path(), Env());
    ASSERT_NE(process, nullptr);
    std::wstring text = AnswerMessageBox(::GetProcessId(process), IDNO, kRunBound);
    EXPECT_EQ(::WaitForSingleObject(process, kRunBound), WAIT_OBJECT_0);
    ::CloseHandle(process);
    EXPECT_NE(text.find(kDamaged), std::wstring::npos) << text;
    EXPECT_FALSE(FileExists(Record()));
    EXPECT_TRUE(RunFolders().empty());  // the half-filled run folder is not left behind
}

TEST_F(StartupRun, WholeChainFromTheInstallDirectoryRepairsAMissingAppPathsValue) {
    FakeInstall install(true, L"Uninstall_signed.exe");
    install.pathValue().Delete();
    std::wstring exe = install.dir() / L"Uninstall.exe";
    ASSERT_EQ(Run(exe, L"/S"), 0u);
    CheckRepairedChain(install);
}

// A value that is there but unusable (here a drive root) is repaired the same way.
TEST_F(StartupRun, WholeChainFromTheInstallDirectoryRepairsARefusedAppPathsValue) {
    FakeInstall install(true, L"Uninstall_signed.exe");
    install.pathValue().SetString(L"C:\\");
    std::wstring exe = install.dir() / L"Uninstall.exe";
    ASSERT_EQ(Run(exe, L"/S"), 0u);
    CheckRepairedChain(install);
    EXPECT_NE(LogText().find(L"install directory refused: C:\\ (a drive root)"), std::wstring::npos);
}

void StartupRun::CheckRepairedChain(const FakeInstall& install) {
    wchar_t value[MAX_PATH] = {};
    DWORD size = sizeof(value);
    ASSERT_EQ(platform::RegGetValueView(HKEY_LOCAL_MACHINE, kAppPaths, L"path", platform::kProductView, nullptr, value,
                                        &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), install.dir().path());

    // The copy passed the call check, found the install directory and went on to its checks:
    // its "7z.dll" is not a loadable engine.
    std::wstring log;
    ASSERT_TRUE(WaitFor([&] {
        log = LogText();
        return log.find(L"pre init check failed, ret = 3") != std::wstring::npos;
    }, kRunBound)) << log;
    EXPECT_EQ(log.find(L"illegal call"), std::wstring::npos);
    EXPECT_EQ(log.find(L"CheckSingleInstance failed"), std::wstring::npos);
    // One banner for the bootstrap, one for the copy.
    size_t first = log.find(L"Start Log:");
    ASSERT_NE(first, std::wstring::npos);
    EXPECT_NE(log.find(L"Start Log:", first + 1), std::wstring::npos);
}

// Refused, yet with exit code 0: nobody waits on a ready run but its own bootstrap.
TEST_F(StartupRun, SilentReadyRunWithoutTokenIsRefused) {
    FakeInstall install;
    ASSERT_EQ(Run(Uninstaller(), L"/S /READYUNINSTALL"), 0u);
    std::wstring log = LogText();
    // A test build says so first thing (this tree's Uninstall.exe is one).
    EXPECT_TRUE(std::regex_match(log, std::wregex(L"\r\r\n=+ Start Log:[^\n]*\n"
                                                  L"[-0-9: ]+test build: it trusts the test signing keys of its build "
                                                  L"tree, not for release\r\n[-0-9: ]+illegal call\r\n")))
        << log;
    for (const wchar_t* silent : {L"/Z /READYUNINSTALL /CHK=", L"/s /READYUNINSTALL /CHK=bm90IG11ZmZsZXQ="}) {
        ::DeleteFileW((temp_ / L"mural_uninst.log").c_str());
        ASSERT_EQ(Run(Uninstaller(), silent), 0u);
        EXPECT_NE(LogText().find(L"illegal call"), std::wstring::npos) << silent;
    }
}

// A value that cannot serve as the install directory (drive root, relative, missing, no product
// in it) takes the damaged-installation road with the reason in the log.
TEST_F(StartupRun, InteractiveReadyRunIsNotCheckedAndRefusesAnUnusableInstallDirectory) {
    TempDir noProduct;
    struct Case {
        std::wstring value;
        const wchar_t* logLine;
    };
    const Case cases[] = {
        {temp_ / L"no-such-install", L"(does not exist)"},
        {L"C:\\", L"install directory refused: C:\\ (a drive root)"},
        {L"Vela", L"install directory refused: Vela (not an absolute local path)"},
        {noProduct.path(), L"(holds no duvudo.exe)"},
    };
    RegValueGuard path(HKEY_LOCAL_MACHINE, kAppPaths, L"path");
    for (const Case& c : cases) {
        ::DeleteFileW((temp_ / L"mural_uninst.log").c_str());
        path.SetString(c.value);
        HANDLE process = Start(Uninstaller(), L"/READYUNINSTALL", temp_.path(), Env());
        ASSERT_NE(process, nullptr);
        std::wstring text = AnswerMessageBox(::GetProcessId(process), IDOK, kRunBound);
        EXPECT_EQ(::WaitForSingleObject(process, kRunBound), WAIT_OBJECT_0);
        ::CloseHandle(process);
        EXPECT_NE(text.find(kDamaged), std::wstring::npos) << ::testing::PrintToString(c.value) << text;
        std::wstring log = LogText();
        EXPECT_NE(log.find(c.logLine), std::wstring::npos) << ::testing::PrintToString(c.value) << log;
        EXPECT_EQ(log.find(L"illegal call"), std::wstring::npos);
    }
}

// A repair run started by hand from the install directory ends without deleting that folder.
TEST_F(StartupRun, ReadyRunStartedByHandFromTheInstallDirectoryKeepsIt) {
    FakeInstall install(true, L"Uninstall_signed.exe");
    WriteFileBytes(install.dir() / L"my notes.txt", "the user's");
    std::wstring exe = install.dir() / L"Uninstall.exe";
    ASSERT_EQ(Run(exe, L"/K /READYUNINSTALL"), 0u);

    for (const wchar_t* name : {L"Uninstall.exe", L"duvudo.exe", L"product", L"Utils\\7z.dll", L"my notes.txt"})
        EXPECT_TRUE(FileExists(install.dir() / name)) << ::testing::PrintToString(std::wstring(name));
    std::wstring log = LogText();
    EXPECT_NE(log.find(L" keep folder " + install.dir().path() + L": not directly in the temporary folder\r\n"), std::wstring::npos)
        << log;

    // What the repair put back, taken away again.
    ::DeleteFileW((SpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Vela动态壁纸.lnk").c_str());
    RemoveTree(SpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"\\Vela动态壁纸");
    platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo",
                                platform::kProductView);
    platform::RegDeleteValueView(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"DuvuDO",
                                 platform::kProductView);
}

TEST_F(StartupRun, SecondInstanceWakesTheFirstAndStartsNoCopy) {
    FakeInstall install;
    HWND main = CreatePlainWindow(kMainWindowClass);
    HANDLE held = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    ASSERT_NE(held, nullptr);

    ASSERT_EQ(Run(Uninstaller(), L"/S"), 0u);
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, main, WM_BRING_TO_FRONT, WM_BRING_TO_FRONT, PM_REMOVE));
    EXPECT_NE(LogText().find(L"CheckSingleInstance failed, exit\r\n"), std::wstring::npos);
    EXPECT_TRUE(RunFolders().empty());
    ::CloseHandle(held);
    ::DestroyWindow(main);
}

std::wstring g_givenInstall;
std::wstring GiveInstallModify(const std::wstring& path) {
    if (!_wcsicmp(path.c_str(), g_givenInstall.c_str())) return L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)";
    return L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
}

// "/K" registers the product's program to start elevated at every logon and writes into its
// folder: refused where others may change that folder. Wine keeps no descriptors: the verdict
// is given through the descriptor reader.
TEST(Repair, RefusedWhereOthersMayChangeTheInstallDirectory) {
    TempDir logs;
    CSmartLogger::Get().SetPath(logs / L"repair.log");
    FakeInstall install;
    g_givenInstall = install.dir().path();
    DescriptorReader previous = SetDescriptorReader(GiveInstallModify);
    BootPlan bootPlan;
    EXPECT_FALSE(startup::RepairProduct(bootPlan));
    SetDescriptorReader(previous);
    CSmartLogger::Get().SetPath(std::wstring());

    std::wstring log = ReadUtf8File(logs / L"repair.log");
    EXPECT_NE(log.find(L" repair refused: install directory not protected: " + install.dir().path() + L" ("),
              std::wstring::npos)
        << log;
    EXPECT_FALSE(FileExists(install.dir() / L"config.set"));
    EXPECT_FALSE(FileExists(SpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Vela动态壁纸.lnk"));
    HKEY key = nullptr;
    EXPECT_NE(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo", 0,
                              KEY_READ | platform::kProductView, &key),
              ERROR_SUCCESS);
    if (key) ::RegCloseKey(key);
}

}  // namespace
