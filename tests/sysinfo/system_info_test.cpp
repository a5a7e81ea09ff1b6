#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "sysinfo/system_info.h"
#include "tests/sysinfo/probe_runner.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::FixturePath;
using testing_support::RegValueGuard;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The test prefix is 64-bit Windows: a 32-bit test process runs under WOW64, a 64-bit one does not.
constexpr bool kWow64Process = sizeof(void*) == 4;

// The prefix's kernel file version, which a low reported version is raised to.
std::string KernelProductVersion() {
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    std::wstring path = std::wstring(windows) + (kWow64Process ? L"\\SysNative" : L"\\System32") + L"\\ntoskrnl.exe";
    DWORD handle = 0, size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!size || !::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length))
        return "";
    return std::to_string(HIWORD(info->dwProductVersionMS)) + "." + std::to_string(LOWORD(info->dwProductVersionMS)) +
           "." + std::to_string(HIWORD(info->dwProductVersionLS));
}

// Each row starts the probe with the prefix claiming another Windows version (for the probe
// only), so every cached answer is computed afresh.
TEST(SystemInfo, VersionRoutesPerWindowsVersion) {
    const std::string kernel = KernelProductVersion();
    ASSERT_EQ(kernel.compare(0, 4, "6.1."), 0) << "the prefix's kernel file should carry 6.1: " << kernel;
    const struct {
        const wchar_t* windows;
        const char* vista;
        const char* win10;
        std::string os;
        const char* source;
    } cases[] = {
        // 5.x under WOW64 keeps what GetVersionExW said, though the kernel file is newer; a
        // native 64-bit process is raised to the kernel file's version like any other.
        {L"winxp64", "0", "0", kWow64Process ? std::string("5.2.3790") : kernel, kWow64Process ? "0" : "1"},
        // 6.0 is raised to the kernel file's version.
        {L"vista", "1", "0", kernel, "1"},
        {L"win7", "1", "0", "6.1.7601", "0"},
        {L"win81", "1", "0", "6.3.9600", "0"},
        {L"win10", "1", "1", "10.0.", "0"},
    };
    RegValueGuard version(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\sysinfo_probe.exe", L"Version");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.windows, c.windows + wcslen(c.windows)));
        version.SetString(c.windows);
        auto v = RunSysinfoProbe();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v["vista"], c.vista);
        EXPECT_EQ(v["win10"], c.win10);
        EXPECT_EQ(v["x64"], "1");  // the prefix is 64-bit Windows, whichever build asks
        EXPECT_EQ(v["os"].compare(0, c.os.size(), c.os), 0) << v["os"];
        EXPECT_EQ(v["source"], c.source);
    }
}

TEST(SystemInfo, FileVersionReaders) {
    const std::wstring strings = FixturePath(L"version_strings.exe");
    const std::wstring blank = FixturePath(L"version_blank.exe");
    std::wstring text;
    // The test process runs on the prefix's 64-bit Windows 7: the fixed version is the answer.
    ASSERT_TRUE(GetFileVersionText(strings.c_str(), text));
    EXPECT_EQ(text, L"5.6.7.8");

    wchar_t buf[32];
    wmemset(buf, L'#', 32);
    ASSERT_TRUE(GetFixedFileVersion(strings.c_str(), buf, 32));
    EXPECT_STREQ(buf, L"5.6.7.8");
    EXPECT_EQ(buf[31], 0);  // the rest of the buffer is cleared
    ASSERT_TRUE(GetFixedFileVersion(strings.c_str(), buf, 4));
    EXPECT_STREQ(buf, L"5.6");
    EXPECT_FALSE(GetFixedFileVersion(nullptr, buf, 32));
    EXPECT_FALSE(GetFixedFileVersion(strings.c_str(), nullptr, 32));
    EXPECT_FALSE(GetFileVersionText(nullptr, text));

    // The string route (32-bit Windows 10), on the blocks of both fixtures.
    const struct {
        std::wstring file;
        bool preferStrings;
        const wchar_t* expected;
    } cases[] = {
        {strings, true, L"1.2.3.4"},  // the translation without the string is skipped
        {strings, false, L"5.6.7.8"},
        {blank, true, L"5.6.7.8"},    // a blank first string ends the search
    };
    for (const auto& c : cases) {
        DWORD handle = 0, size = ::GetFileVersionInfoSizeW(c.file.c_str(), &handle);
        std::vector<BYTE> block(size);
        ASSERT_TRUE(size && ::GetFileVersionInfoW(c.file.c_str(), 0, size, block.data()));
        std::wstring out;
        ASSERT_TRUE(FileVersionTextFromBlock(block.data(), c.preferStrings, out));
        EXPECT_EQ(out, c.expected) << c.file;
    }

    // Files without version information.
    TempDir dir;
    const std::wstring plain = dir / L"plain.exe";
    ASSERT_TRUE(WriteFileBytes(plain, "MZ not really a program"));
    const std::wstring missing = dir / L"missing.exe";
    for (const std::wstring& path : {plain, missing, testing_support::ExeFolder() + L"\\system_info_test.exe"}) {
        text = L"unchanged";
        EXPECT_FALSE(GetFileVersionText(path.c_str(), text)) << path;
        EXPECT_EQ(text, L"unchanged");
        EXPECT_FALSE(GetFixedFileVersion(path.c_str(), buf, 32)) << path;
    }
}

TEST(SystemInfo, OneVersionRecordPerProcess) {
    const COSVersionCheck& os = GetOSVersion();
    EXPECT_EQ(&os, &GetOSVersion());
    EXPECT_EQ(os.version().dwOSVersionInfoSize, 284u);
    EXPECT_NE(os.source(), -1);
}

}  // namespace
