#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <string>
#include "base/log.h"
#include "base/secure_folder.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

bool SidIs(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(buffer);
    return sid && ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// Wine accepts a folder's descriptor but does not store it, so the descriptor is checked as the
// data the folders are created with.
TEST(AdminOnlyDescriptor, OwnerEntriesProtectionAndInheritance) {
    PSECURITY_DESCRIPTOR sd = NewAdminOnlyFolderDescriptor();
    ASSERT_NE(sd, nullptr);
    EXPECT_TRUE(::IsValidSecurityDescriptor(sd));

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    ASSERT_TRUE(::GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    EXPECT_TRUE(SidIs(owner, WinBuiltinAdministratorsSid));

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the parent's (the user's) entries must not come in";

    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl);
    ASSERT_EQ(dacl->AceCount, 2);
    const WELL_KNOWN_SID_TYPE holders[] = {WinBuiltinAdministratorsSid, WinLocalSystemSid};
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
        EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                  OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
            << "inherited by files and subfolders, entry " << i;
        EXPECT_EQ(ace->Header.AceFlags & INHERIT_ONLY_ACE, 0) << i;
        EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << i;
        EXPECT_TRUE(SidIs(&ace->SidStart, holders[i])) << i;
    }

    // The same descriptor written back is the SDDL the log names.
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_STREQ(text, kAdminOnlyFolderSddl);
    ::LocalFree(text);
    ::LocalFree(sd);
}

TEST(AdminOnlyFolder, CreatesNewNamesOnlyAndLogsTheDescriptor) {
    TempDir dir;
    CSmartLogger::Get().SetPath(dir / L"test.log");
    const std::wstring fresh = dir / L"fresh";
    EXPECT_TRUE(CreateAdminOnlyFolder(fresh));
    EXPECT_TRUE(::GetFileAttributesW(fresh.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // A name that exists, folder or file, is never taken over.
    const std::wstring planted = dir / L"planted";
    ASSERT_TRUE(WriteFileBytes(planted, "x"));
    for (const std::wstring& taken : {fresh, planted}) {
        EXPECT_FALSE(CreateAdminOnlyFolder(taken));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    CSmartLogger::Get().SetPath(std::wstring());
    std::string log = ReadFileBytes(dir / L"test.log");
    std::string sddl(kAdminOnlyFolderSddl, kAdminOnlyFolderSddl + wcslen(kAdminOnlyFolderSddl));
    EXPECT_NE(log.find("create folder "), std::string::npos) << log;
    EXPECT_NE(log.find("fresh with " + sddl + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("planted failed, error=183\r\n"), std::string::npos) << log;
}

}  // namespace

namespace {

struct GuardCase {
    const char* what;
    const wchar_t* sddl;
    bool onlyAdmins;
};

// Who may change a folder the run loads code from or names at the next boot. Wine keeps no file
// descriptors, so the rule is checked on descriptors as data.
TEST(FolderGuard, OnlyAdministratorsSystemAndTrustedInstallerMayChangeIt) {
    const GuardCase cases[] = {
        {"Program Files as Windows ships it",
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
         L"D:PAI(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;OICIIO;GA;;;CO)"
         L"(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)"
         L"(A;OICIIO;GXGR;;;BU)",
         true},
        {"the run's own folders", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
        {"owned by a user", L"O:S-1-5-21-1-2-3-1000D:PAI(A;OICI;FA;;;BA)", false},
        {"users may create files in it", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1200ab;;;BU)", false},
        {"authenticated users may modify it (a drive root's default)",
         L"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", false},
        {"everyone may delete children", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;DC;;;WD)", false},
        {"a user may change its DACL", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;WD;;;S-1-5-21-1-2-3-1000)", false},
        {"a user may take ownership", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;WO;;;S-1-5-21-1-2-3-1000)", false},
        {"generic write for users", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;;GW;;;BU)", false},
        {"users' write only for what it holds", L"O:BAD:PAI(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", true},
        {"a deny entry grants nothing", L"O:BAD:PAI(A;OICI;FA;;;BA)(D;;FA;;;BU)", true},
        {"read and execute for everyone", L"O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)", true},
    };
    for (const GuardCase& c : cases) {
        FolderGuard guard = InspectFolderSddl(c.sddl);
        EXPECT_TRUE(guard.readable) << c.what;
        EXPECT_EQ(OnlyAdminsMayChange(guard), c.onlyAdmins) << c.what;
        if (!c.onlyAdmins) {
            EXPECT_FALSE(guard.who.empty()) << c.what;
        }
    }
    EXPECT_FALSE(OnlyAdminsMayChange(InspectFolderSddl(L"not a descriptor")));

    // A null DACL lets everyone do everything (made by hand: Wine's SDDL parser gives an empty one).
    SECURITY_DESCRIPTOR open;
    ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
    ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, admins, FALSE));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
    EXPECT_FALSE(OnlyAdminsMayChange(InspectFolderDescriptor(&open)));
}

// Wine makes every folder's descriptor up from its Unix mode: owned by the user, whatever it was
// given. The probe says so; on Windows it reads back what it gave.
TEST(FolderGuard, TheProbeSeesWhetherDescriptorsAreKept) {
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    std::wstring probe = std::wstring(windows) + L"\\Temp\\guard-probe.tmp";
    PSECURITY_DESCRIPTOR sd = NewAdminOnlyFolderDescriptor();
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), sd, FALSE};
    ::RemoveDirectoryW(probe.c_str());
    ASSERT_TRUE(::CreateDirectoryW(probe.c_str(), &attributes));
    ::LocalFree(sd);
    HANDLE folder = ::CreateFileW(probe.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    bool readsBack = OnlyAdminsMayChange(InspectFolder(folder));
    ::CloseHandle(folder);
    ::RemoveDirectoryW(probe.c_str());
    EXPECT_EQ(FolderDescriptorsAreKept(), readsBack);
}

}  // namespace
