// Fixed-name files in a folder the user can write: whatever the user planted under the name, the
// open and the replacement never write into another file. Wine lists a Unix symbolic link to a
// file as a plain file, so the planted links here are hard links, which Wine counts as Windows does.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <functional>
#include <string>
#include <vector>
#include "platform/user_file.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

constexpr char kOutside[] = "someone else's file\r\n";

bool Append(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

DWORD Links(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    return info.nNumberOfLinks;
}

// Names in the folder besides the ones a case made: no aside or temporary name is left over.
std::vector<std::wstring> Others(const TempDir& dir) {
    std::vector<std::wstring> others;
    for (const std::wstring& name : ListNames(dir.path(), L"*"))
        if (name != L"mural_uninst.log" && name != L"outside.txt" && name != L"." && name != L"..") others.push_back(name);
    return others;
}

struct Planted {
    HANDLE holder = INVALID_HANDLE_VALUE;  // owned: a process of the user holding the name
    ~Planted() {
        if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    }
};

HANDLE HoldWithoutDeleteSharing(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
}

}  // namespace

// What is found under the name, and what the open for appending makes of it.
TEST(UserFile, OpenForAppendNeverWritesThroughAPlantedName) {
    struct Case {
        const char* what;
        std::function<void(const std::wstring& name, const std::wstring& outside, Planted&)> plant;
        bool opens;
        const char* nameHolds;  // after "ours" was appended; null: the name is not a file of ours
    };
    const Case cases[] = {
        {"nothing", [](const std::wstring&, const std::wstring&, Planted&) {}, true, "ours"},
        {"an earlier log", [](const std::wstring& name, const std::wstring&, Planted&) { WriteFileBytes(name, "earlier\r\n"); },
         true, "earlier\r\nours"},
        {"an earlier log held without delete sharing",
         [](const std::wstring& name, const std::wstring&, Planted& p) {
             WriteFileBytes(name, "earlier\r\n");
             p.holder = HoldWithoutDeleteSharing(name);
         },
         true, "earlier\r\nours"},
        {"a hard link to another file",
         [](const std::wstring& name, const std::wstring& outside, Planted&) {
             ASSERT_TRUE(::CreateHardLinkW(name.c_str(), outside.c_str(), nullptr));
         },
         true, "ours"},
        // The link cannot be removed while held that way: no open rather than a write through it.
        {"a hard link held without delete sharing",
         [](const std::wstring& name, const std::wstring& outside, Planted& p) {
             ASSERT_TRUE(::CreateHardLinkW(name.c_str(), outside.c_str(), nullptr));
             p.holder = HoldWithoutDeleteSharing(name);
         },
         false, nullptr},
        {"a folder", [](const std::wstring& name, const std::wstring&, Planted&) { ::CreateDirectoryW(name.c_str(), nullptr); },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::wstring name = dir / L"mural_uninst.log", outside = dir / L"outside.txt";
        WriteFileBytes(outside, kOutside);
        {
            Planted planted;
            c.plant(name, outside, planted);
            platform::UniqueFile file = platform::OpenUserFileForAppend(name);
            EXPECT_EQ(static_cast<bool>(file), c.opens);
            if (file) {
                EXPECT_TRUE(Append(file.get(), "ours"));
            }
        }
        EXPECT_EQ(ReadFileBytes(outside), kOutside);
        if (c.nameHolds) {
            EXPECT_EQ(ReadFileBytes(name), c.nameHolds);
            EXPECT_EQ(Links(name), 1u);
        }
        EXPECT_EQ(Others(dir), std::vector<std::wstring>());
    }
}

TEST(UserFile, ReplaceRenamesOverAHardLinkInsteadOfWritingIntoIt) {
    TempDir dir;
    const std::wstring name = dir / L"mural_uninst.log", outside = dir / L"outside.txt";
    WriteFileBytes(outside, kOutside);
    ASSERT_TRUE(::CreateHardLinkW(name.c_str(), outside.c_str(), nullptr));
    ASSERT_TRUE(platform::ReplaceUserFile(name, "{\"kind\":\"result\"}\n"));
    EXPECT_EQ(ReadFileBytes(outside), kOutside);
    EXPECT_EQ(ReadFileBytes(name), "{\"kind\":\"result\"}\n");
    EXPECT_EQ(Links(name), 1u);
    EXPECT_EQ(Others(dir), std::vector<std::wstring>());
}

// A removed name is the entry's own: the file behind a hard link keeps its other name and bytes.
TEST(UserFile, RemovingANameLeavesTheOtherNameOfItsFile) {
    TempDir dir;
    const std::wstring name = dir / L"mural_uninst.log", outside = dir / L"outside.txt";
    WriteFileBytes(name, "ours");
    platform::UniqueFile file = platform::OpenUserFileForAppend(name);
    ASSERT_TRUE(file);
    ASSERT_TRUE(::CreateHardLinkW(outside.c_str(), name.c_str(), nullptr));
    EXPECT_TRUE(platform::RemoveUserFileName(file.get(), name));
    file.reset();
    EXPECT_FALSE(FileExists(name));
    EXPECT_EQ(ReadFileBytes(outside), "ours");
    EXPECT_EQ(Others(dir), std::vector<std::wstring>());
}

// The owner rule matters only for a run as SYSTEM, whose %TEMP% (%SystemRoot%\Temp) other
// accounts can write; Wine stores no owner on files, so the rule is checked as data.
TEST(UserFile, FitToWriteTakesOnlyAPlainFileWithOneName) {
    struct Sid {
        PSID sid = nullptr;
        explicit Sid(const wchar_t* text) { ::ConvertStringSidToSidW(text, &sid); }
        ~Sid() { ::LocalFree(sid); }
    };
    Sid admins(L"BA"), system(L"SY"), user(L"S-1-5-21-1004336348-1177238915-682003330-1001");
    struct Case {
        const char* what;
        DWORD attributes, links;
        PSID owner;
        bool asSystem, fit;
    };
    const Case cases[] = {
        {"a plain file", FILE_ATTRIBUTE_ARCHIVE, 1, user.sid, false, true},
        {"a link", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 1, user.sid, false, false},
        {"a file with a second name", FILE_ATTRIBUTE_ARCHIVE, 2, user.sid, false, false},
        {"a folder", FILE_ATTRIBUTE_DIRECTORY, 1, user.sid, false, false},
        {"as SYSTEM, the user's file", FILE_ATTRIBUTE_ARCHIVE, 1, user.sid, true, false},
        {"as SYSTEM, no owner read", FILE_ATTRIBUTE_ARCHIVE, 1, nullptr, true, false},
        {"as SYSTEM, owned by Administrators", FILE_ATTRIBUTE_ARCHIVE, 1, admins.sid, true, true},
        {"as SYSTEM, owned by SYSTEM", FILE_ATTRIBUTE_ARCHIVE, 1, system.sid, true, true},
        {"as SYSTEM, a hard link owned by SYSTEM", FILE_ATTRIBUTE_ARCHIVE, 2, system.sid, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::UserFileFitToWrite(c.attributes, c.links, c.owner, c.asSystem), c.fit) << c.what;
}

namespace {
std::vector<std::pair<ULONG, ULONG>> g_opens;  // disposition, options
void RecordOpen(const std::wstring&, ULONG disposition, ULONG options) { g_opens.emplace_back(disposition, options); }
}  // namespace

// Wine has no oplocks, and reports a symbolic link to a file as a plain file: what the open asks
// for is checked as NtCreateFile receives it. Each open, the create of a fresh file included, is of
// the entry itself and completes at once when the user holds an oplock on it.
TEST(UserFile, EveryOpenTakesTheEntryItselfAndDoesNotWaitForAnOplock) {
    TempDir dir;
    const std::wstring name = dir / L"mural_uninst.log", outside = dir / L"outside.txt";
    WriteFileBytes(outside, kOutside);
    ASSERT_TRUE(::CreateHardLinkW(name.c_str(), outside.c_str(), nullptr));
    platform::UserFileOpenObserver previous = platform::SetUserFileOpenObserver(&RecordOpen);
    platform::OpenUserFileForAppend(name);
    platform::ReplaceUserFile(dir / L"mural_uninst_result.json", "{}");
    platform::SetUserFileOpenObserver(previous);
    ASSERT_GE(g_opens.size(), 3u);  // the hard link, its fresh replacement, the new result file
    for (const auto& open : g_opens) {
        EXPECT_TRUE(open.second & platform::kNtOpenReparsePoint) << std::hex << open.second;
        EXPECT_TRUE(open.second & platform::kNtCompleteIfOplocked) << std::hex << open.second;
    }
}
