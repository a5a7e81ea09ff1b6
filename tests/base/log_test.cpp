#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <clocale>
#include <regex>
#include <string>
#include <vector>
#include "base/log.h"
#include "platform/no_follow.h"
#include "platform/user_file.h"
#include "tests/support/wine_unix.h"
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
    CSmartLogger::Get().SetPath(L"");  // the log of an earlier run, found at the start
    ASSERT_TRUE(WriteFileBytes(path_, "earlier run\r\n"));
    CSmartLogger::Get().SetPath(path_);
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

LONGLONG FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST(LogPath, StartUpBeginsAFileOverOneGibibyteAnew) {
    TempDir dir;
    const std::pair<LONGLONG, LONGLONG> cases[] = {{0x40000000LL, 0x40000000LL}, {0x40000001LL, 0}};
    for (const auto& c : cases) {
        std::wstring path = dir / L"mural_uninst.log";
        MakeSizedFile(path, c.first);
        CSmartLogger::Get().SetPath(path);
        EXPECT_EQ(FileSize(path), c.second) << c.first;
        CSmartLogger::Get().SetPath(L"");  // lets the file go
        ::DeleteFileW(path.c_str());
    }
    EXPECT_EQ(ListNames(dir.path(), L"*").size(), 0u) << "the old log's name was left aside";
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

// A link the user planted at the log's name: the elevated run appended its whole log to the file
// it led to. Wine reports a symbolic link to a file as a plain file, so the link is a hard link.
TEST(LogPath, AHardLinkPlantedAtTheNameLeavesItsFileAsItWas) {
    TempDir dir;
    const std::wstring outside = dir / L"system.ini", path = dir / L"mural_uninst.log";
    WriteFileBytes(outside, "[boot]\r\n");
    ASSERT_TRUE(::CreateHardLinkW(path.c_str(), outside.c_str(), nullptr));
    CSmartLogger::Get().SetPath(path);
    Log(L"ours");
    EXPECT_EQ(ReadFileBytes(outside), "[boot]\r\n");
    std::string text = ReadFileBytes(path);
    EXPECT_EQ(text.rfind("\r\r\n=====", 0), 0u) << text;
    EXPECT_NE(text.find(" ours\r\n"), std::string::npos) << text;
}

// A folder or a link at the log's name (anyone may make one in C:\\Windows\\Temp, a run as
// SYSTEM's %TEMP%) left the run without a log. The entry stays as it is; the log goes to the first
// free name beside it and its first line says so.
TEST(LogPath, ANameTakenByAFolderOrALinkSendsTheLogBesideIt) {
    struct Case {
        const char* what;
        std::vector<const wchar_t*> folders;  // planted as folders
        const wchar_t* link;                  // planted as a link to "elsewhere", or null
        const char* taken;
        const wchar_t* used;
    };
    const Case cases[] = {
        {"a folder", {L"mural_uninst.log"}, nullptr, "a folder", L"mural_uninst.1.log"},
        {"two folders", {L"mural_uninst.log", L"mural_uninst.1.log"}, nullptr, "a folder", L"mural_uninst.2.log"},
        {"a link to a folder", {}, L"elsewhere", "a link", L"mural_uninst.1.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::wstring path = dir / L"mural_uninst.log", elsewhere = dir / L"elsewhere";
        ::CreateDirectoryW(elsewhere.c_str(), nullptr);
        WriteFileBytes(elsewhere + L"\\system.ini", "[boot]\r\n");
        for (const wchar_t* folder : c.folders) ASSERT_TRUE(::CreateDirectoryW((dir / folder).c_str(), nullptr));
        if (c.link) {
            ASSERT_TRUE(MakeLink(path, dir / c.link));
        }
        CSmartLogger::Get().SetPath(path);
        Log(L"ours");
        const std::wstring used = dir / c.used;
        const std::string text = ReadFileBytes(used);
        const std::string said = " " + std::string(path.begin(), path.end()) + " is taken by " + c.taken +
                                 ": written as " + std::string(used.begin(), used.end()) + " instead\r\n";
        EXPECT_NE(text.find(said), std::string::npos) << text;
        EXPECT_LT(text.find(said), text.find(" ours\r\n")) << text;
        EXPECT_EQ(ReadFileBytes(elsewhere + L"\\system.ini"), "[boot]\r\n");
        EXPECT_EQ(ListNames(elsewhere, L"*").size(), 1u);
        if (c.link) {
            EXPECT_TRUE(platform::IsLinkEntry(path));
            DropLink(path);
        } else {
            EXPECT_TRUE(::PathIsDirectoryW(path.c_str()));
        }
    }
    CSmartLogger::Get().SetPath(L"");
}

// A link to a file shows as a reparse point on Windows; Wine shows a Unix one as a plain file, so
// the decision is shown on attributes as data.
TEST(LogPath, WhatTakesARunFilesName) {
    constexpr DWORD kNone = INVALID_FILE_ATTRIBUTES;
    struct Case {
        DWORD own, listed;
        const wchar_t* taken;  // null: the name is free for the file
    };
    const Case cases[] = {
        {kNone, kNone, nullptr},                                                  // nothing there
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, nullptr},                // a plain file
        {FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY, L"a folder"},
        {kNone, FILE_ATTRIBUTE_DIRECTORY, L"a folder"},                           // listed, not opened
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, kNone, L"a link"},  // a link to a file
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, kNone, L"a link"},  // a junction
        {FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, L"a link"},  // Wine's
    };
    for (const Case& c : cases) {
        const wchar_t* taken = RunFileNameTakenBy(c.own, c.listed);
        EXPECT_EQ(std::wstring(taken ? taken : L"-"), std::wstring(c.taken ? c.taken : L"-")) << c.own << " " << c.listed;
    }
}

// The log stays open for the process: others may still read it, rename it or delete it, and the
// lines go on into the file the handle holds.
TEST(LogPath, TheHeldLogCanBeReadRenamedAndDeleted) {
    TempDir dir;
    const std::wstring path = dir / L"mural_uninst.log", moved = dir / L"moved.log";
    CSmartLogger::Get().SetPath(path);
    Log(L"one");
    EXPECT_NE(ReadFileBytes(path).find(" one\r\n"), std::string::npos);  // on disk while the logger lives
    ASSERT_TRUE(::MoveFileW(path.c_str(), moved.c_str()));
    Log(L"two");
    EXPECT_NE(ReadFileBytes(moved).find(" one\r\n"), std::string::npos);
    EXPECT_NE(ReadFileBytes(moved).find(" two\r\n"), std::string::npos);
    EXPECT_FALSE(FileExists(path));
    ASSERT_TRUE(::DeleteFileW(moved.c_str()));
    Log(L"three");
    EXPECT_FALSE(FileExists(path));
}

std::vector<ULONG> g_logOpens;
void RecordOpen(const std::wstring&, ULONG, ULONG options) { g_logOpens.push_back(options); }

// Wine has no oplocks: the options are checked as the open receives them.
TEST(LogPath, OpenedOnceForTheRunWithoutFollowingALinkOrWaitingForAnOplock) {
    TempDir dir;
    platform::UserFileOpenObserver previous = platform::SetUserFileOpenObserver(&RecordOpen);
    CSmartLogger::Get().SetPath(dir / L"mural_uninst.log");
    for (int i = 0; i < 300; ++i) Log(L"line %d", i);
    platform::SetUserFileOpenObserver(previous);
    ASSERT_EQ(g_logOpens.size(), 1u);
    EXPECT_TRUE(g_logOpens[0] & platform::kNtOpenReparsePoint);
    EXPECT_TRUE(g_logOpens[0] & platform::kNtCompleteIfOplocked);
    EXPECT_NE(ReadFileBytes(dir / L"mural_uninst.log").find(" line 299\r\n"), std::string::npos);
}

// Run by the test below in a process of its own; skipped otherwise.
TEST(LogChild, WritesOneLine) {
    wchar_t path[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"VELA_LOG_CHILD", path, MAX_PATH)) GTEST_SKIP() << "run by LogPath.EachProcessAddsItsOwnSection";
    setlocale(LC_ALL, "chs");
    CSmartLogger::Get().SetPath(path);
    Log(L"from the child");
}

// As the bootstrap and its copy in %TEMP% do: each holds the log, and a line written after the
// other process wrote goes after that process's lines, never over them.
TEST(LogPath, EachProcessAddsItsOwnSection) {
    TempDir dir;
    const std::wstring path = dir / L"mural_uninst.log";
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    CSmartLogger::Get().SetPath(path);
    Log(L"before the child");
    ASSERT_EQ(RunAndWait(self, L"--gtest_filter=LogChild.WritesOneLine", dir.path(), {L"VELA_LOG_CHILD=" + path}, 60000), 0u);
    Log(L"after the child");
    const std::string banner = "\r\r\n================== Start Log:\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ==================\r\n";
    const std::string stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ";
    std::string text = ReadFileBytes(path);
    EXPECT_TRUE(std::regex_match(text, std::regex(banner + stamp + "before the child\r\n" + banner + stamp +
                                                  "from the child\r\n" + stamp + "after the child\r\n")))
        << text;
}

}  // namespace
