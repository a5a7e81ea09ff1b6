#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "base/instance_mutex.h"
#include "report/codec.h"
#include "sysinfo/machine_id.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

std::wstring ThisMachinesMid() {
    wchar_t mid[260] = {};
    GetMid(mid, 260, MidCache::Write);
    return mid;
}

// A silent ready run is only accepted with a token made from this machine's MID. The test holds
// the single-instance mutex, so an accepted run shows itself by stopping at the instance check,
// which comes right after the call check.
TEST(CallCheck, SilentReadyRunNeedsThisMachinesToken) {
    // Both processes may write the identifier caches; put them back afterwards.
    RegValueGuard midCache(HKEY_LOCAL_MACHINE, L"Software\\Orbit2\\Dazare", L"mid");
    RegValueGuard midOld(HKEY_LOCAL_MACHINE, L"Software\\Orbit2\\Dazare", L"mid_old");
    const std::wstring mid = ThisMachinesMid();
    ASSERT_EQ(mid.size(), 32u);
    HANDLE running = ::CreateMutexW(nullptr, TRUE, kInstanceMutexName);
    ASSERT_TRUE(running);
    ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    const struct {
        const char* what;
        std::wstring token;
        bool refused;
    } cases[] = {
        {"token of this machine", EncryptTextW(L"mufflet", mid), false},
        {"upper-case word", EncryptTextW(L"MUFFLET", mid), false},
        {"token of another machine", EncryptTextW(L"mufflet", L"0123456789abcdef0123456789abcdef"), true},
        {"another word", EncryptTextW(L"muffles", mid), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.token.empty());
        // The program runs from a folder of its own: a ready run may clear the folder it started from.
        TempDir programDir, temp;
        const std::wstring program = programDir / L"Uninstall.exe";
        ASSERT_TRUE(::CopyFileW(FixturePath(L"Uninstall_signed.exe").c_str(), program.c_str(), FALSE));
        DWORD code = RunAndWait(program, L"/S /READYUNINSTALL /CHK=" + c.token, temp.path(), {}, 60000);
        // Refused, for one reason or the other: by the call check with 0 (nobody waits on a ready
        // run but its bootstrap), by the instance check with 1602.
        EXPECT_EQ(code, c.refused ? 0u : 1602u);
        std::wstring log = ReadUtf8File(temp / L"mural_uninst.log");
        EXPECT_EQ(log.find(L"illegal call") != std::wstring::npos, c.refused) << log;
        EXPECT_EQ(log.find(L"CheckSingleInstance failed, exit") != std::wstring::npos, !c.refused) << log;
    }
    ::ReleaseMutex(running);
    ::CloseHandle(running);
}

}  // namespace
