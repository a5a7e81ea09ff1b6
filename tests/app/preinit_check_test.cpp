// Start-up's configuration stage on the real program: the integrity mark, the engine beside
// the program and the embedded project, driven through silent ready runs.
#include <gtest/gtest.h>
#include <regex>
#include "app/startup.h"
#include "engine_digests.h"
#include "engine/image_check.h"
#include "tests/config/config_test_util.h"

namespace {

using testing_support::ExeFolder;
using testing_support::FixturePath;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The paths and digests here are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\duvudo.exe";

// A copy of Uninstall.exe with one letter of its version text changed: a modified program that
// still runs.
std::string ModifiedUninstaller() {
    std::string bytes = ReadFileBytes(ExeFolder() + L"\\Uninstall.exe");
    const std::wstring marker = L"Vela Uninstaller";
    std::string needle(reinterpret_cast<const char*>(marker.data()), marker.size() * sizeof(wchar_t));
    size_t at = bytes.find(needle);
    if (at != std::string::npos) bytes[at] = 'W';
    return at == std::string::npos ? std::string() : bytes;
}

TEST(ImageCheck, ChecksumMarkCatchesAModifiedExecutable) {
    TempDir dir;
    std::string modified = ModifiedUninstaller();
    ASSERT_FALSE(modified.empty());
    ASSERT_TRUE(WriteFileBytes(dir / L"modified.exe", modified));
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);

    struct Case {
        std::wstring path;
        bool intact;
    };
    const Case cases[] = {
        {ExeFolder() + L"\\Uninstall.exe", true},       // marked at build time
        {FixturePath(L"Uninstall_signed.exe"), true},   // signing keeps the mark valid
        {dir / L"modified.exe", false},
        {self, true},                                   // no mark: a development build
        {dir / L"absent.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.intact, IsImageChecksumIntact(c.path.c_str())) << c.path;
}

class ReadyRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        installPath_.SetString(installDir_.path());
        ::CreateDirectoryW(runDir_.c_str(), nullptr);
        ::CreateDirectoryW(tempDir_.c_str(), nullptr);
    }
    // Runs the copy silently as a bootstrap would start it and returns its log and exit code.
    std::string Run(DWORD* code) {
        std::wstring args = L"/S  /READYUNINSTALL  /CHK=" + MakeChkToken(MidCache::Write);
        *code = testing_support::RunAndWait(runDir_ + L"\\Uninstall.exe", args, tempDir_, {}, 30000);
        return ReadFileBytes(tempDir_ + L"\\mural_uninst.log");
    }
    void Place(const std::wstring& name, const std::string& bytes) {
        ASSERT_TRUE(WriteFileBytes(runDir_ + L"\\" + name, bytes));
    }

    TempDir root_, installDir_;
    std::wstring runDir_ = root_ / L"run";
    std::wstring tempDir_ = root_ / L"temp";
    testing_support::RegValueGuard installPath_{HKEY_LOCAL_MACHINE, kAppPathsKey, L"path"};
};

// Every row starts the same copy the same way, so a row whose run logs neither failure has
// passed both checks. The install directory holds the same engine as the run folder: a user who
// may write there plants both, so only the build's own digests vouch for it.
TEST_F(ReadyRunTest, PreInitCheckAndInitConfig) {
    struct Case {
        const char* what;
        bool modified;
        const char* engine;   // null: no 7z.dll beside the program
        const char* logLine;  // null: the configuration loaded
        DWORD code;           // the exit code: removed, or failed
    };
    const Case cases[] = {
        {"intact program and engine", false, "real", nullptr, 0},
        {"no engine", false, nullptr, "pre init check failed, ret = 3", 1603},
        {"damaged engine", false, "not a library", "pre init check failed, ret = 3", 1603},
        // Loadable, one byte appended: not an engine the build vouches for.
        {"engine with a byte appended", false, "real+", "pre init check failed, ret = 3", 1603},
        // The same size, one byte changed at the very end.
        {"engine with a byte changed", false, "real^", "pre init check failed, ret = 3", 1603},
        {"modified program", true, "real", "pre init check failed, ret = 2", 1603},
    };
    const std::string real = ReadFileBytes(ExeFolder() + L"\\7z.dll");
    for (const Case& c : cases) {
        testing_support::RemoveTree(runDir_);
        testing_support::RemoveTree(tempDir_);
        ::CreateDirectoryW(runDir_.c_str(), nullptr);
        ::CreateDirectoryW(tempDir_.c_str(), nullptr);
        // A row that passes both checks goes on to uninstall this (empty) product, removing its
        // folder and registration: give every row its own.
        ::CreateDirectoryW(installDir_.path().c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(installDir_ / L"duvudo.exe", "MZ product"));  // what makes it an install directory
        const std::string engine = !c.engine                         ? real
                                   : std::string(c.engine) == "real"  ? real
                                   : std::string(c.engine) == "real+" ? real + "x"
                                   : std::string(c.engine) == "real^" ? real.substr(0, real.size() - 1) +
                                                                            static_cast<char>(real.back() ^ 1)
                                                                      : c.engine;
        ::CreateDirectoryW((installDir_ / L"Utils").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(installDir_ / L"Utils\\7z.dll", engine));
        installPath_.SetString(installDir_.path());
        Place(L"Uninstall.exe", c.modified ? ModifiedUninstaller() : ReadFileBytes(ExeFolder() + L"\\Uninstall.exe"));
        if (c.engine) Place(L"7z.dll", engine);
        DWORD code = ~0u;
        std::string log = Run(&code);
        EXPECT_EQ(code, c.code) << c.what << "\n" << log;
        if (c.logLine) {
            EXPECT_NE(std::string::npos, log.find(c.logLine)) << c.what << "\n" << log;
        } else {
            EXPECT_EQ(std::string::npos, log.find("7z.dll refused")) << c.what << "\n" << log;
            EXPECT_EQ(std::string::npos, log.find("pre init check failed")) << c.what << "\n" << log;
        }
        // A loadable engine of other bytes is named with both digests.
        const std::string kind = c.engine ? c.engine : "";
        if (kind == "real+" || kind == "real^") {
            EXPECT_TRUE(std::regex_search(log, std::regex("7z\\.dll refused: [^\r\n]*\\\\7z\\.dll has SHA-256 [0-9a-f]{64}, "
                                                          "the build expects " + Narrow(kEngineDigests) + "\r\n")))
                << c.what << "\n" << log;
        }
        EXPECT_EQ(std::string::npos, log.find("init config failed")) << c.what;
        EXPECT_EQ(std::string::npos, log.find("illegal call")) << c.what;
        // The unpack folder goes with the process.
        EXPECT_TRUE(testing_support::ListNames(tempDir_, L"{*}.tmp").empty()) << c.what;
    }
}

}  // namespace
