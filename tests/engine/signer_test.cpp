#include <gtest/gtest.h>
#include <windows.h>
#include <cwctype>
#include "base/log.h"
#include "build_settings.h"
#include "engine/program_calls.h"
#include "platform/signer.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

std::wstring UpperCopy(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

TEST(Signer, PublisherAndOtherSignerChecks) {
    struct Case {
        const wchar_t* file;
        bool publisher;
        bool byOther;
    };
    const Case cases[] = {
        {L"recorder.exe", false, false},            // unsigned
        {L"recorder_publisher.exe", true, false},
        {L"recorder_other.exe", false, true},
        {L"recorder_tampered.exe", false, false},   // signed, then changed
        {L"no_such_file.exe", false, false},
    };
    const std::wstring other = VELA_OTHER_SIGNER_W;
    for (const Case& c : cases) {
        std::wstring path = FixturePath(c.file);
        EXPECT_EQ(IsPublisherSigned(path.c_str()), c.publisher) << c.file;
        EXPECT_EQ(IsSignedBy(path.c_str(), kPublisherName), c.publisher) << c.file;
        EXPECT_EQ(IsSignedBy(path.c_str(), other.c_str()), c.byOther) << c.file;
    }
}

TEST(Signer, NamesCompareWithoutCaseAndNullSignerPasses) {
    std::wstring signed_ = FixturePath(L"recorder_publisher.exe");
    EXPECT_TRUE(IsSignedBy(signed_.c_str(), UpperCopy(kPublisherName).c_str()));
    EXPECT_FALSE(IsSignedBy(signed_.c_str(), L"ZadeViviZoraz"));  // a prefix is not the name
    EXPECT_TRUE(IsSignedBy(FixturePath(L"recorder.exe").c_str(), nullptr));
    EXPECT_FALSE(IsPublisherSigned(nullptr));
}

// Anyone can make a certificate bearing the publisher's name; only the publisher's own key, the
// one the build pins, stands in for a root the machine does not trust. Both certificates here are
// self-signed with the publisher's name: the key alone tells them apart.
TEST(Signer, PublisherNameOnAKeyNotPinnedIsRefused) {
    EXPECT_TRUE(IsPublisherSigned(FixturePath(L"recorder_publisher.exe").c_str()));
    EXPECT_FALSE(IsPublisherSigned(FixturePath(L"recorder_impostor.exe").c_str()));
}

// The file that passes the check is the file that is loaded: while it is checked and loaded
// nobody may write it, and one that someone holds open for writing is refused.
TEST(SignedLoad, LoadsOnlyAPublisherSignedFileNobodyIsWriting) {
    TempDir dir;
    struct Case {
        const wchar_t* fixture;
        bool heldForWriting;
        SignedLoad expected;
    };
    const Case cases[] = {
        {L"hook_dll_publisher.dll", false, SignedLoad::Loaded},
        {L"hook_dll.dll", false, SignedLoad::NotSigned},
        {L"hook_dll_other.dll", false, SignedLoad::NotSigned},
        {L"hook_dll_impostor.dll", false, SignedLoad::NotSigned},
        {L"hook_dll_publisher.dll", true, SignedLoad::NotSigned},
        {L"no_such.dll", false, SignedLoad::NotSigned},
    };
    int row = 0;
    for (const Case& c : cases) {
        // A fresh name per row: a module already loaded would be found by its name.
        std::wstring path = dir / (L"row" + std::to_wstring(++row) + L".dll");
        ::CopyFileW(FixturePath(c.fixture).c_str(), path.c_str(), FALSE);
        HANDLE writer = c.heldForWriting ? ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         nullptr, OPEN_EXISTING, 0, nullptr)
                                         : INVALID_HANDLE_VALUE;
        HMODULE module = reinterpret_cast<HMODULE>(1);
        EXPECT_EQ(LoadPublisherSignedLibrary(path.c_str(), &module), c.expected) << row;
        EXPECT_EQ(module != nullptr, c.expected == SignedLoad::Loaded) << row;
        if (module) ::FreeLibrary(module);
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    }
}

class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        CSmartLogger::Get().SetPath(dir_ / L"mural_uninst.log");
        record_ = dir_ / L"record.txt";
        ::SetEnvironmentVariableW(L"VELA_RECORD", record_.c_str());
    }
    std::wstring LogText() const { return ReadUtf8File(dir_ / L"mural_uninst.log"); }

    TempDir dir_;
    std::wstring record_;
};

TEST_F(RunProgramTest, StartsASignedProgramWithItsCommandLineAndWaits) {
    std::wstring exe = FixturePath(L"recorder_publisher.exe");
    ASSERT_TRUE(RunProgram(exe.c_str(), L"/uninstall /product=mural", true, true, 20000));
    // Waited: the record is there as soon as the call returns.
    std::wstring rec = ReadUtf8File(record_);
    EXPECT_NE(rec.find(L"/uninstall /product=mural"), std::wstring::npos) << rec;
    std::wstring log = LogText();
    EXPECT_NE(log.find(L" call exe begin, path=[" + exe + L"] cmd=[/uninstall /product=mural]\r\n"),
              std::wstring::npos) << log;
    EXPECT_NE(log.find(L" call exe return [1], path=[" + exe + L"], cmd=[/uninstall /product=mural], sync[1]\r\n"),
              std::wstring::npos) << log;
}

TEST_F(RunProgramTest, SignerCheckRefusesUnsignedButUncheckedRunsIt) {
    std::wstring exe = FixturePath(L"recorder.exe");
    EXPECT_FALSE(RunProgram(exe.c_str(), L"checked", true, true, 20000));
    EXPECT_TRUE(RunProgram(exe.c_str(), L"unchecked", false, true, 20000));
    std::wstring rec = ReadUtf8File(record_);
    EXPECT_NE(rec.find(L" unchecked\r\n"), std::wstring::npos) << rec;
    EXPECT_EQ(rec.find(L" checked\r\n"), std::wstring::npos) << rec;
    EXPECT_NE(LogText().find(L"call exe return [0], path=[" + exe + L"], cmd=[checked], sync[1]"),
              std::wstring::npos);
}

TEST_F(RunProgramTest, MissingFileDoesNothingAndLogsNothing) {
    EXPECT_FALSE(RunProgram((dir_ / L"absent.exe").c_str(), L"", false, false, 0));
    EXPECT_FALSE(FileExists(dir_ / L"mural_uninst.log"));
}

// A child that runs until it is ended: a call that waited for it would not come back while it
// runs (nor before the test's bound).
TEST_F(RunProgramTest, NoWaitReturnsBeforeTheProgramHasRun) {
    std::wstring exe = dir_ / L"sleeper.exe";
    ASSERT_TRUE(::CopyFileW(FixturePath(L"proc_stub.exe").c_str(), exe.c_str(), FALSE));
    struct Case {
        bool wait;
        unsigned long timeoutMs;
    };
    // A zero time-out means no wait at all, just as wait off.
    for (const Case& c : {Case{false, 60000}, Case{true, 0}}) {
        DWORD start = ::GetTickCount();
        EXPECT_TRUE(RunProgram(exe.c_str(), L"sleep", false, c.wait, c.timeoutMs));
        EXPECT_LT(::GetTickCount() - start, 20000u) << c.wait;
        EXPECT_FALSE(WaitForNoProcessUnder(dir_.path(), 0)) << "the program had already ended; wait " << c.wait;
        KillProcessesUnder(dir_.path());
        EXPECT_TRUE(WaitForNoProcessUnder(dir_.path(), 20000));
    }
}

}  // namespace
