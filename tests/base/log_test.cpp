#include <gtest/gtest.h>
#include <windows.h>
#include <clocale>
#include <regex>
#include <string>
#include "base/log.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setlocale(LC_ALL, "chs");
        path_ = dir_ / L"mural_uninst.log";
        CSmartLogger::Get().SetPath(path_);
    }
    std::string Bytes() const { return ReadFileBytes(path_); }

    TempDir dir_;
    std::wstring path_;
};

TEST_F(LogTest, BannerOncePerProcessThenTimestampedCrLfLines) {
    Log(L"first %d", 1);
    Log(L"second\n");  // already ends with a line feed: no second one
    std::string text = Bytes();
    // Text mode turns the banner's "\r\n" into CR CR LF: each section opens with an empty line.
    std::regex shape(
        "\r\r\n================== Start Log:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ==================\r\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d first 1\r\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d second\r\n");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(LogTest, LengthLimitIs511Characters) {
    Log(L"%s", std::wstring(511, L'a').c_str());
    Log(L"%s", std::wstring(512, L'b').c_str());
    Log(L"%s", std::wstring(5000, L'c').c_str());
    std::string text = Bytes();
    EXPECT_NE(text.find(std::string(511, 'a') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find('b'), std::string::npos);
    EXPECT_EQ(text.find('c'), std::string::npos);
}

TEST_F(LogTest, PercentInArgumentsIsWrittenUnchanged) {
    Log(L"Delete File: %s", L"C:\\100%\\%s%d.txt");
    Log(L"50%% done");
    std::string text = Bytes();
    EXPECT_NE(text.find(" Delete File: C:\\100%\\%s%d.txt\r\n"), std::string::npos);
    EXPECT_NE(text.find(" 50% done\r\n"), std::string::npos);
}

TEST_F(LogTest, WideTextIsWrittenInTheChineseCodePage) {
    Log(L"%s", L"卸载");
    // GBK bytes of the two characters.
    EXPECT_NE(Bytes().find("\xD0\xB6\xD4\xD8\r\n"), std::string::npos);
}

TEST_F(LogTest, ACharacterOutsideTheCodePageKeepsTheLineWhole) {
    // A Thai or Korean user name in a path: the line stays one line, with its end.
    Log(L"DeleteFile:C:\\Users\\%s\\a.txt suceesss", L"\u0E01\uD55C");
    Log(L"next");
    std::string text = Bytes();
    EXPECT_NE(text.find("DeleteFile:C:\\Users\\??\\a.txt suceesss\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" next\r\n"), std::string::npos) << text;
}

TEST_F(LogTest, AppendsToAnExistingFile) {
    WriteFileBytes(path_, "earlier run\r\n");
    Log(L"later");
    std::string text = Bytes();
    EXPECT_EQ(text.rfind("earlier run\r\n\r\r\n=====", 0), 0u) << text;
}

TEST(LogPath, LinesBeforeThePathIsKnownAreWrittenWithTheFirstLaterWrite) {
    TempDir dir;
    CSmartLogger::Get().SetPath(L"");
    Log(L"early");
    std::wstring path = dir / L"sub\\mural_uninst.log";  // the folder is created on demand
    CSmartLogger::Get().SetPath(path);
    Log(L"late");
    std::string text = ReadFileBytes(path);
    size_t early = text.find(" early\r\n"), late = text.find(" late\r\n");
    ASSERT_NE(early, std::string::npos);
    ASSERT_NE(late, std::string::npos);
    EXPECT_LT(early, late);
}

// A sparse file of the given size (no real gigabyte is written).
void MakeSizedFile(const std::wstring& path, LONGLONG size) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD ret = 0;
    ::DeviceIoControl(f, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
    LARGE_INTEGER pos;
    pos.QuadPart = size;
    ASSERT_TRUE(::SetFilePointerEx(f, pos, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(f));
    ::CloseHandle(f);
}

TEST(LogPath, StartUpDeletesAFileOverOneGibibyte) {
    TempDir dir;
    const std::pair<LONGLONG, bool> cases[] = {{0x40000000LL, true}, {0x40000001LL, false}};
    for (const auto& c : cases) {
        std::wstring path = dir / L"mural_uninst.log";
        MakeSizedFile(path, c.first);
        CSmartLogger::Get().SetPath(path);
        EXPECT_EQ(FileExists(path), c.second) << c.first;
        ::DeleteFileW(path.c_str());
    }
}

TEST(LogPath, AFileThatCannotBeOpenedIsLeftInPlace) {
    TempDir dir;
    std::wstring path = dir / L"mural_uninst.log";
    WriteFileBytes(path, "held");
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CSmartLogger::Get().SetPath(path);
    ::CloseHandle(held);
    EXPECT_TRUE(FileExists(path));
}

}  // namespace
