/*
 * Tests the uninstaller's product hooks: helper DLL calls, uninstall programs from a project file,
 * rundll items started through a launcher, and the run_list and file_pe registry lists. Each test
 * copies prebuilt fixture binaries into a temporary install directory. The fixtures append one
 * line per call to the file named by VELA_RECORD, and the engine writes its decisions to the log
 * set in SetUp. Each test therefore checks the record for what ran and with which arguments, and
 * the log for what was refused and why. Hook points such as the held-file probe and the descriptor
 * reader are swapped in around single calls and then put back.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sstream>
#include <vector>
#include "base/log.h"
#include "base/secure_folder.h"
#include "engine/install_path.h"
#include "engine/run_record.h"
#include "config/setup_config.h"
#include "engine/product_hooks.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/signer.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";

// Plain substring search, so a check such as "refused" also matches inside paths or other
// arguments, and test arguments are chosen to be distinct.
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// One of the product's hook lists under its App Paths key, emptied before and removed after.
class HookListKey {
public:
    // The constructor records whether the App Paths key already existed, then deletes the list
    // subkey so values from an earlier run cannot reach this test.
    explicit HookListKey(const wchar_t* list) : subKey_(std::wstring(kAppPathsKey) + L"\\" + list) {
        platform::UniqueHKey parent;
        // kProductView selects the registry view the product reads, so the test writes where the
        // engine will look.
        parentExisted_ = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, 0, KEY_READ | platform::kProductView,
                                         parent.put()) == ERROR_SUCCESS;
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, subKey_.c_str(), platform::kProductView);
    }
    // The list is always removed; the parent goes only when it did not exist before this object
    // was made, so an existing App Paths entry survives the test.
    ~HookListKey() {
        platform::RegDeleteTreeView(HKEY_LOCAL_MACHINE, subKey_.c_str(), platform::kProductView);
        if (!parentExisted_)
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kAppPathsKey, platform::kProductView, 0);  // fails unless empty
    }
    // Copying is barred because each copy's destructor would delete the same keys.
    HookListKey(const HookListKey&) = delete;
    HookListKey& operator=(const HookListKey&) = delete;
    // Writes a REG_SZ value whose byte count includes the terminating null: for "first", (5 + 1) *
    // 2 = 12 bytes.
    void Set(const std::wstring& name, const std::wstring& data) const {
        platform::RegSetValueView(HKEY_LOCAL_MACHINE, subKey_.c_str(), name.c_str(), platform::kProductView, REG_SZ,
                                  data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring subKey_;
    bool parentExisted_ = false;
};

bool Is64BitWindows() {
    // A 64-bit test process runs only on 64-bit Windows; IsWow64Process says FALSE there.
    BOOL wow64 = FALSE;
    // If IsWow64Process fails in a 32-bit process, the machine is taken as 32-bit.
    return sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64);
}

// Each test gets fresh install and scratch directories; the record path travels through the
// environment so that started programs and loaded DLLs write to the same file.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without COM the hooks under test cannot run, so the test stops here rather than failing
        // later.
        ASSERT_TRUE(com_.ok());
        CSmartLogger::Get().SetPath(scratch_ / L"mural_uninst.log");
        record_ = scratch_ / L"record.txt";
        ::SetEnvironmentVariableW(L"VELA_RECORD", record_.c_str());
        ::SetEnvironmentVariableW(L"VELA_RECORD_DELAY_MS", nullptr);
    }
    // Clears the recording delay so fixtures in later tests record at once.
    void TearDown() override { ::SetEnvironmentVariableW(L"VELA_RECORD_DELAY_MS", nullptr); }

    // Copies a built fixture into the install directory under `name` (sub-folders made).
    std::wstring Place(const wchar_t* fixture, const std::wstring& name) const {
        // The install path joined with a relative name, e.g. "wallpaperhelper\\Marlet12.dll".
        std::wstring to = install_ / name;
        // Everything before the last backslash, here the install directory plus
        // "\\wallpaperhelper", created with any missing parents.
        std::wstring folder = to.substr(0, to.rfind(L'\\'));
        ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        // FALSE lets the copy overwrite, which is how a later Place swaps an unsigned launcher for
        // a signed one under the same name.
        EXPECT_TRUE(::CopyFileW(FixturePath(fixture).c_str(), to.c_str(), FALSE)) << fixture;
        return to;
    }
    // Reads the whole record file each time, so a check sees every call made so far.
    std::wstring Records() const { return ReadUtf8File(record_); }
    std::wstring LogText() const { return ReadUtf8File(scratch_ / L"mural_uninst.log"); }

    // Members are destroyed in reverse order, so both temporary directories go before COM is
    // uninitialised.
    platform::ScopedCoInit com_;
    TempDir install_, scratch_;
    std::wstring record_;
};

// The boolean after the text decides the signer check: with it set, the unsigned DLL is refused;
// with it clear, the same DLL is called.
TEST_F(HookTest, DllCallsCheckTheSignerAndCallTheExport) {
    std::wstring signed_ = Place(L"hook_dll_publisher.dll", L"wallpaperhelper\\Marlet12.dll");
    std::wstring unsigned_ = Place(L"hook_dll.dll", L"plain.dll");
    // Named like a library but holding text, so loading it fails.
    std::wstring notDll = install_ / L"broken.dll";
    WriteFileBytes(notDll, "not a library");

    // The helper is found under the install directory as wallpaperhelper\Marlet12.dll.
    CallHelperDll(install_.path().c_str(), false);
    CallDllFunction(unsigned_.c_str(), "Uninst", L"refused", true, false);
    CallDllFunction(unsigned_.c_str(), "Uninst", L"unchecked", false, false);
    CallDllFunction(signed_.c_str(), "NoSuchExport", L"x", true, false);
    CallDllFunction(notDll.c_str(), "Uninst", L"x", false, false);
    // A null path must return quietly, with no record line and no crash.
    CallDllFunction(nullptr, "Uninst", L"x", false, false);

    std::wstring rec = Records();
    EXPECT_TRUE(Contains(rec, signed_ + L"|Uninst|\r\n")) << rec;  // the helper gets the empty text
    EXPECT_TRUE(Contains(rec, unsigned_ + L"|Uninst|unchecked\r\n")) << rec;
    EXPECT_FALSE(Contains(rec, L"refused")) << rec;
    std::wstring log = LogText();
    // The log wording is matched exactly, trailing period and CRLF included.
    EXPECT_TRUE(Contains(log, L" file[" + unsigned_ + L"] check sign fail.\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" call dll func start, path=[" + signed_ + L"]\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" call dll fun end, path=[" + signed_ + L"]\r\n")) << log;
    // A missing export and a file that does not load are silent.
    EXPECT_EQ(log.find(L"start, path=[" + signed_ + L"]"), log.rfind(L"start, path=[" + signed_ + L"]"));
    // The unloadable file must not appear in the log under any message.
    EXPECT_FALSE(Contains(log, notDll)) << log;
}

// Uninstall programs come from a UTF-16 project file; each one runs only when its file is under
// the install directory, exists and carries the required signer.
TEST_F(HookTest, ProjectUninstallCallsRunEachBehindItsSignerCheck) {
    const std::wstring other = VELA_OTHER_SIGNER_W;
    std::wstring pubExe = Place(L"recorder_publisher.exe", L"bin\\pub.exe");
    std::wstring otherExe = Place(L"recorder_other.exe", L"bin\\other.exe");
    std::wstring plainExe = Place(L"recorder.exe", L"bin\\plain.exe");
    std::wstring pubDll = Place(L"hook_dll_publisher.dll", L"provider\\wpprovider.dll");
    // A signed executable listed with Type "bat": its signer check passes, but nothing is then run
    // for it.
    std::wstring batFile = Place(L"recorder_publisher.exe", L"bin\\script.exe");

    struct Item {
        const wchar_t* fileName;
        const wchar_t* type;
        const wchar_t* signType;
        const wchar_t* cmdline;
    };
    // Eight entries, matched below by GetUninstallCallCount.
    const Item items[] = {
        {L"bin\\pub.exe", L"EXE", L"", L"--call=publisher"},         // upper-case type runs as exe
        {L"bin\\plain.exe", L"exe", L"", L"--call=unsigned"},        // refused: not signed
        {L"bin\\pub.exe", L"exe", other.c_str(), L"--call=wrongsigner"},  // refused: not that signer
        {L"bin\\other.exe", L"exe", other.c_str(), L"--call=othersigner"},
        {L"provider\\wpprovider.dll", L"dll", L"", L""},
        {L"bin\\script.exe", L"bat", L"", L"--call=bat"},            // checked, then nothing
        {L"bin\\absent.exe", L"exe", L"", L"--call=absent"},
        {L"..\\outside.exe", L"exe", L"", L"--call=outside"},
    };
    std::wstringstream xml;
    xml << L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<Setup>\r\n"
        << L"<UninstallRootDirFileList File=\"UninstallRootDirFileList.xml\"/>\r\n<CallProgramOnUninst>\r\n";
    // Para is "para-" plus the type, so the DLL item records "para-dll"; WaitTime 20000 makes each
    // program be waited for.
    for (const Item& i : items)
        xml << L"<Program FileName=\"" << i.fileName << L"\" Type=\"" << i.type << L"\" FuncName=\"DS\" Para=\"para-"
            << i.type << L"\" Cmdline=\"" << i.cmdline << L"\" SignType=\"" << i.signType << L"\" WaitTime=\"20000\"/>\r\n";
    xml << L"</CallProgramOnUninst>\r\n</Setup>\r\n";
    TempDir project;
    // Prepends a byte-order mark to the raw wide characters, which are two bytes each on Windows,
    // so the bytes match the declared utf-16 encoding.
    auto utf16 = [](const std::wstring& text) {
        std::string bytes = "\xFF\xFE";
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        return bytes;
    };
    WriteFileBytes(project / L"test.kzoprj", utf16(xml.str()));
    // The root-directory list the project names; it holds an empty Dir.
    WriteFileBytes(project / L"UninstallRootDirFileList.xml",
                   utf16(L"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<RootDirFiles><Dir/></RootDirFiles>\r\n"));
    CSetupConfig config;
    ASSERT_TRUE(config.LoadProject((project / L"test.kzoprj").c_str()));
    ASSERT_EQ(config.GetUninstallCallCount(), 8);

    // Without an install directory the calls are refused as a whole.
    EXPECT_FALSE(config.RunUninstallCalls(nullptr, false));
    EXPECT_TRUE(config.RunUninstallCalls(install_.path().c_str(), false));

    // Programs were waited for: their records are there when the call returns.
    std::wstring rec = Records();
    // An executable's record is its path, then its full command line: the quoted path followed by
    // Cmdline.
    EXPECT_TRUE(Contains(rec, pubExe + L"|\"" + pubExe + L"\" --call=publisher\r\n")) << rec;
    EXPECT_TRUE(Contains(rec, otherExe + L"|\"" + otherExe + L"\" --call=othersigner\r\n")) << rec;
    EXPECT_TRUE(Contains(rec, pubDll + L"|DS|para-dll\r\n")) << rec;
    for (const wchar_t* absent : {L"unsigned", L"wrongsigner", L"bat", L"absent", L"outside"})
        EXPECT_FALSE(Contains(rec, std::wstring(L"--call=") + absent)) << absent << "\n" << rec;

    std::wstring log = LogText();
    // An empty SignType means the publisher's signer; the log names both the required signer and
    // the file.
    EXPECT_TRUE(Contains(log, L" check sign fail, signType[], filepath[" + plainExe + L"]\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" check sign fail, signType[" + other + L"], filepath[" + pubExe + L"]\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" file[" + (install_ / L"bin\\absent.exe") + L"] is not exist\r\n")) << log;
    // A name climbing out with ".." is refused by name, before any file check.
    EXPECT_TRUE(Contains(log, L"skip name outside the install directory: ..\\outside.exe")) << log;
    EXPECT_FALSE(Contains(log, batFile)) << log;  // its signer check passed, and no call follows
}

// Each file the launcher's run takes, checked and then held: the launcher and the item's DLL.
std::vector<std::wstring> g_held;
std::wstring g_heldLauncher;
bool g_heldDeleted = false;
// Called while a file is held for its check; it notes the path and tries to delete both it and the
// launcher. g_heldDeleted keeps any earlier success through the trailing OR.
void TryDeleteHeld(const wchar_t* path) {
    g_held.push_back(path);
    g_heldDeleted = ::DeleteFileW(path) || ::DeleteFileW(g_heldLauncher.c_str()) || g_heldDeleted;
}

TEST_F(HookTest, RundllItemsGoThroughTheSignedLauncher) {
    // The launcher name depends on the Windows bitness, and each item's System attribute below is
    // set to match.
    const wchar_t* launcherName = Is64BitWindows() ? L"Utils\\rundll64.exe" : L"Utils\\rundll.exe";
    std::wstring dll = Place(L"hook_dll_publisher.dll", L"Utils\\shellext.dll");
    std::wstring unsignedDll = Place(L"hook_dll.dll", L"Utils\\plain.dll");
    const wchar_t* system = Is64BitWindows() ? L"64" : L"32";
    // Builds a project with three items: a missing DLL, an unsigned DLL, and the signed DLL whose
    // Cmdline ends in "wait" plus waitTime. For waitTime 20000 that gives "/unregister wait20000",
    // so the record shows which run produced a line.
    auto load = [&](CSetupConfig* config, int waitTime) {
        TempDir project;
        std::wstringstream xml;
        xml << L"<Setup><UninstallRootDirFileList File=\"roots.xml\"/><RundllUnRegisterOnUnInst>"
            << L"<Item FileName=\"Utils\\missing.dll\" Entry=\"Uninst\" Cmdline=\"m\" System=\"" << system << L"\"/>"
            << L"<Item FileName=\"Utils\\plain.dll\" Entry=\"Uninst\" Cmdline=\"unsigned\" System=\"" << system
            << L"\" WaitTime=\"1\"/>"
            << L"<Item FileName=\"Utils\\shellext.dll\" Entry=\"Uninst\" Cmdline=\"/unregister wait" << waitTime
            << L"\" System=\"" << system << L"\" WaitTime=\"" << waitTime << L"\"/>"
            << L"</RundllUnRegisterOnUnInst></Setup>";
        std::string bytes = "\xFF\xFE";
        std::wstring text = xml.str();
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        WriteFileBytes(project / L"p.kzoprj", bytes);
        // The root list is written as plain bytes with no byte-order mark.
        WriteFileBytes(project / L"roots.xml", "<RootDirFiles/>");
        ASSERT_TRUE(config->LoadProject((project / L"p.kzoprj").c_str()));
        ASSERT_EQ(config->GetRundllCount(), 3);
    };

    // An unsigned launcher runs no item at all.
    std::wstring launcher = Place(L"rundll_launcher.exe", launcherName);
    // RundllLauncherPath resolves the bitness-dependent name under the install directory.
    EXPECT_EQ(RundllLauncherPath(install_.path().c_str()), launcher);
    {
        CSetupConfig config;
        load(&config, 20000);
        // An unsigned launcher fails the whole run, and not even the record file is created.
        EXPECT_FALSE(config.RunRundllItems(install_.path().c_str(), false));
        EXPECT_FALSE(FileExists(record_));
    }

    // Signed: each item starts the launcher, which calls the entry with the item's arguments.
    Place(L"rundll_launcher_publisher.exe", launcherName);
    ::SetEnvironmentVariableW(L"VELA_RECORD_DELAY_MS", L"500");
    {
        // The 500 ms recording delay set above means a record present on return proves the
        // launcher was waited for.
        CSetupConfig config;
        load(&config, 20000);
        g_heldLauncher = launcher;
        // The probe is swapped in only around this call and the previous one is put back, so other
        // code keeps its own probe.
        HeldFileProbe previous = SetHeldFileProbe(&TryDeleteHeld);
        EXPECT_TRUE(config.RunRundllItems(install_.path().c_str(), false));
        SetHeldFileProbe(previous);
        // While the DLL was checked the launcher was still held, and neither could go.
        EXPECT_EQ(g_held, (std::vector<std::wstring>{launcher, dll}));
        // Neither deletion succeeded, so both files stayed held through the checks.
        EXPECT_FALSE(g_heldDeleted);
        std::wstring rec = Records();  // waited: all there on return
        // The launcher receives the DLL as a quoted --dll, then --entry, then the item's Cmdline.
        EXPECT_TRUE(Contains(rec, launcher + L"|\"" + launcher + L"\" --dll=\"" + dll +
                                      L"\" --entry=Uninst /unregister wait20000\r\n")) << rec;
        EXPECT_TRUE(Contains(rec, dll + L"|Uninst|/unregister wait20000\r\n")) << rec;
        EXPECT_FALSE(Contains(rec, L"missing")) << rec;
        EXPECT_TRUE(Contains(LogText(), L" file[" + (install_ / L"Utils\\missing.dll") + L"] is not exist\r\n"));
        // The signed launcher never gets an unsigned DLL to run.
        EXPECT_FALSE(Contains(rec, L"unsigned")) << rec;
        EXPECT_TRUE(Contains(LogText(), L" file[" + unsignedDll + L"] check sign fail.\r\n")) << LogText();
    }

    // WaitTime 0 starts the launcher and returns at once; its record comes later.
    ::SetEnvironmentVariableW(L"VELA_RECORD_DELAY_MS", L"4000");
    {
        CSetupConfig config;
        // With the 4000 ms recording delay, a zero WaitTime must return before the launcher's
        // record exists.
        load(&config, 0);
        EXPECT_TRUE(config.RunRundllItems(install_.path().c_str(), false));
        EXPECT_FALSE(Contains(Records(), L"wait0")) << "the launcher was waited for";
        // Polls for up to 30 seconds for the record that the launcher writes later.
        EXPECT_TRUE(WaitFor([&] { return Contains(Records(), dll + L"|Uninst|/unregister wait0\r\n"); }, 30000));
    }
    // The launcher started without waiting may still be running, so the test waits for it to exit
    // before the install directory is removed.
    EXPECT_TRUE(WaitForNoProcessUnder(install_.path(), 10000));
}

// Quotes and trailing backslashes are dropped from the id before it is wrapped in quotes. "x\"
// /evil \"" becomes the single argument "x /evil ", "x\\\\" becomes "x", and an id left empty
// gives a bare --PID=.
TEST(RunListCommandLine, TheProductIdIsOneQuotedArgument) {
    const struct {
        const wchar_t* pid;
        const wchar_t* cmd;
    } rows[] = {
        {L"", L"d --PRODUCT=duvudo --PID="},
        {L"\"\\", L"d --PRODUCT=duvudo --PID="},
        {L"home", L"d --PRODUCT=duvudo --PID=\"home\""},
        {L"a b", L"d --PRODUCT=duvudo --PID=\"a b\""},
        {L"x\" /evil \"", L"d --PRODUCT=duvudo --PID=\"x /evil \""},
        {L"x\\\\", L"d --PRODUCT=duvudo --PID=\"x\""},
    };
    for (const auto& r : rows) EXPECT_EQ(RunListCommandLine(L"d", L"duvudo", r.pid), r.cmd) << r.pid;
}

// Values from 0 to 60000 pass unchanged, larger ones stop at 60000, and -1 gives 50000.
TEST(RundllWait, WaitTimeIsCappedAtAMinute) {
    const struct {
        int waitTime;
        unsigned long ms;
    } rows[] = {{0, 0}, {9, 9}, {60000, 60000}, {60001, 60000}, {0x7FFFFFFF, 60000}, {-1, 50000}};
    for (const auto& r : rows) EXPECT_EQ(RundllWaitMs(r.waitTime), r.ms) << r.waitTime;
}

TEST_F(HookTest, RunListHooks) {
    HookListKey list(L"run_list");
    std::wstring pubDll = Place(L"hook_runlist_publisher.dll", L"a.dll");
    std::wstring countDll = Place(L"hook_runlist_publisher.dll", L"count.dll");
    // A .TPI file is called like a DLL, as the "tpi" record line shows.
    std::wstring tpi = Place(L"hook_runlist_publisher.dll", L"plugin.TPI");
    std::wstring plainDll = Place(L"hook_runlist_dll.dll", L"plain.dll");
    std::wstring regtestDll = Place(L"hook_runlist_dll.dll", L"regtest.dll");
    std::wstring pubExe = Place(L"recorder_publisher.exe", L"tools\\clean.exe");
    std::wstring plainExe = Place(L"recorder.exe", L"tools\\plain.exe");
    std::wstring regtestExe = Place(L"recorder.exe", L"tools\\regtest.exe");
    // A signed executable under a .txt name is not started; only its extension is logged.
    std::wstring text = Place(L"recorder_publisher.exe", L"readme.txt");
    // Listed first: a name too long to read must not end the walk over the rest.
    list.Set(std::wstring(300, L'n') + L".dll", L"long name");
    list.Set(L"a.dll", L"first");
    // For this argument the DLL is called a second time with a buffer size of 11, after the first
    // call with 260.
    list.Set(L"count.dll", L"return=10");
    list.Set(L"plugin.TPI", L"tpi");
    list.Set(L"plain.dll", L"unsigned");
    list.Set(L"regtest.dll", L"/Regtest dll");
    list.Set(L"tools\\clean.exe", L"exe-signed");
    list.Set(L"tools\\plain.exe", L"exe-unsigned");
    list.Set(L"tools\\regtest.exe", L"/Regtest exe");
    list.Set(L"readme.txt", L"text");
    list.Set(L"gone.dll", L"missing");
    list.Set(L"..\\outside.dll", L"outside");

    // A null directory and a missing one run nothing, so no record file exists afterwards.
    RunRunListHooks(nullptr, false);
    RunRunListHooks((install_ / L"absent").c_str(), false);
    EXPECT_FALSE(FileExists(record_));
    RunRunListHooks(install_.path().c_str(), false);

    std::wstring rec = Records();
    // Recorded per call: path|Uninst|argument|buffer size.
    EXPECT_TRUE(Contains(rec, pubDll + L"|Uninst|first|260\r\n")) << rec;
    EXPECT_TRUE(Contains(rec, tpi + L"|Uninst|tpi|260\r\n")) << rec;
    EXPECT_TRUE(Contains(rec, countDll + L"|Uninst|return=10|260\r\n" + countDll + L"|Uninst|return=10|11\r\n")) << rec;

    // Executables from run_list get --PRODUCT= and --PID= appended, both empty in this run.
    EXPECT_TRUE(Contains(rec, pubExe + L"|\"" + pubExe + L"\" exe-signed --PRODUCT= --PID=\r\n")) << rec;
    // "/Regtest" once turned the signer check off; an elevated run checks every file it starts.
    for (const wchar_t* absent : {L"unsigned", L"exe-unsigned", L"text", L"missing", L"outside", L"long name",
                                  L"/Regtest dll", L"/Regtest exe"})
        EXPECT_FALSE(Contains(rec, std::wstring(L"|") + absent)) << absent << "\n" << rec;

    std::wstring log = LogText();
    EXPECT_TRUE(Contains(log, L" CallDllInterfaceEx return value=size=260\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" CallDllInterfaceEx return value=size=11\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" file[" + plainDll + L"] check sign fail\r\n")) << log;
    // The /Regtest request is logged, and the file is still checked.
    EXPECT_TRUE(Contains(log, L" Regtest asks for no signer check: checked all the same\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" file[" + regtestDll + L"] check sign fail\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" file extension:.TPI\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" file extension:.txt\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" call exe begin, path=[" + pubExe + L"] ,cmd=[exe-signed --PRODUCT= --PID=]\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" call exe return [0], path=[" + plainExe + L"], cmd=[exe-unsigned --PRODUCT= --PID=], sync[1]\r\n")) << log;
    // The .txt file's path never appears as a bracketed call path in the log.
    EXPECT_FALSE(Contains(log, text + L"]")) << log;
}

// file_pe hooks: DLLs are called with their value, and executables get "/uninstall /product=mural"
// appended to it.
TEST_F(HookTest, FilePeHooks) {
    HookListKey list(L"file_pe");
    std::wstring pubDll = Place(L"hook_dll_publisher.dll", L"pe\\a.dll");
    std::wstring plainDll = Place(L"hook_dll.dll", L"pe\\plain.dll");
    std::wstring pubExe = Place(L"recorder_publisher.exe", L"pe\\clean.exe");
    std::wstring otherExe = Place(L"recorder_other.exe", L"pe\\other.exe");
    list.Set(L"pe\\a.dll", L"dll-signed");
    list.Set(L"pe\\plain.dll", L"dll-unsigned");
    list.Set(L"pe\\clean.exe", L"--exe-signed");
    list.Set(L"pe\\other.exe", L"--exe-other");
    list.Set(L"pe\\gone.exe", L"--missing");

    RunFilePeHooks(install_.path().c_str(), false);

    std::wstring rec = Records();
    EXPECT_TRUE(Contains(rec, pubDll + L"|Uninst|dll-signed\r\n")) << rec;
    EXPECT_TRUE(Contains(rec, pubExe + L"|\"" + pubExe + L"\" --exe-signed /uninstall /product=mural\r\n")) << rec;
    for (const wchar_t* absent : {L"dll-unsigned", L"--exe-other", L"--missing"})
        EXPECT_FALSE(Contains(rec, absent)) << absent << "\n" << rec;
    std::wstring log = LogText();
    EXPECT_TRUE(Contains(log, L" file[" + plainDll + L"] check sign fail.\r\n")) << log;
    EXPECT_TRUE(Contains(log, L" call exe return [0], path=[" + otherExe +
                                  L"], cmd=[--exe-other /uninstall /product=mural], sync[1]\r\n")) << log;
}

std::wstring g_writableHookFolder;
// Descriptor reader for the test: the folder named in g_writableHookFolder, compared without case,
// gets the first string, and every other path gets the second.
std::wstring GiveHookFolders(const std::wstring& path) {
    if (!_wcsicmp(path.c_str(), g_writableHookFolder.c_str())) return L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
    return L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
}

// A hook is started or loaded elevated: from a folder below the install directory that users
// may write, anyone could have put it there. Such a hook is not called, and is listed as such;
// hooks in folders only administrators change still are. Wine keeps no descriptors: the
// folders' descriptors are given through the reader.
TEST_F(HookTest, AHookInAFolderOthersMayChangeIsNotCalled) {
    HookListKey list(L"file_pe");
    std::wstring helper = Place(L"hook_dll_publisher.dll", L"wallpaperhelper\\Marlet12.dll");
    std::wstring pubDll = Place(L"hook_dll_publisher.dll", L"pe\\a.dll");
    std::wstring openDll = Place(L"hook_dll_publisher.dll", L"wallpaperhelper\\b.dll");
    list.Set(L"pe\\a.dll", L"in a protected folder");
    list.Set(L"wallpaperhelper\\b.dll", L"in the open folder");
    g_writableHookFolder = install_ / L"wallpaperhelper";
    DescriptorReader previous = SetDescriptorReader(GiveHookFolders);
    // Cached folder judgments are cleared so the swapped reader is consulted. The second call,
    // after restoring the reader, keeps later tests from reusing this test's judgments.
    ForgetHookFolders();
    // Starts a fresh run record so the JSON below holds only this run's entries.
    CRunRecord::Get().Start();

    // The helper lives in the writable folder, so it is not called.
    CallHelperDll(install_.path().c_str(), false);
    RunFilePeHooks(install_.path().c_str(), false);
    SetDescriptorReader(previous);
    ForgetHookFolders();

    std::wstring rec = Records();
    EXPECT_TRUE(Contains(rec, pubDll + L"|Uninst|in a protected folder\r\n")) << rec;
    EXPECT_FALSE(Contains(rec, helper)) << rec;
    EXPECT_FALSE(Contains(rec, L"in the open folder")) << rec;
    std::wstring log = LogText();
    const std::wstring line = L" hook folder not protected: " + g_writableHookFolder + L": others may change it (";
    size_t first = log.find(line);
    EXPECT_NE(first, std::wstring::npos) << log;
    // Searching again from just past the first match must find nothing, though two hooks sit in
    // that folder.
    EXPECT_EQ(log.find(line, first + 1), std::wstring::npos) << "judged once a run\n" << log;
    std::string json = CRunRecord::Get().ToJson("result", false, true, "removed", 0, L"");
    // The refused hook must appear in the result document with this reason text.
    EXPECT_NE(json.find("\"not called: its folder is not protected\""), std::string::npos) << json;
}

}  // namespace
