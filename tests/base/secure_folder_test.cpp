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
