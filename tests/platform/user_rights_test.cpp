#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "platform/user_rights.h"

namespace {

// What the calling thread's effective token says about itself.
struct ThreadView {
    bool impersonating = false;
    bool admin = false;           // CheckTokenMembership on the effective token
    bool adminDenyOnly = false;   // Administrators listed, deny-only
    DWORD integrity = 0;          // the label's last subauthority (0x2000 medium)
    DWORD enabledPrivileges = 0;  // other than bypass-traverse, which standard users keep
};

ThreadView LookAtThread() {
    ThreadView view;
    HANDLE token = nullptr;
    view.impersonating = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
    if (!view.impersonating && !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return view;

    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(admins);
    ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
    BOOL member = FALSE;
    // Null: the effective token of this thread, as an access check sees it.
    if (::CheckTokenMembership(nullptr, admins, &member)) view.admin = member != FALSE;

    DWORD need = 0;
    ::GetTokenInformation(token, TokenGroups, nullptr, 0, &need);
    std::vector<BYTE> groups(need ? need : 1);
    if (need && ::GetTokenInformation(token, TokenGroups, groups.data(), need, &need)) {
        auto* list = reinterpret_cast<TOKEN_GROUPS*>(groups.data());
        for (DWORD i = 0; i < list->GroupCount; ++i)
            if (::EqualSid(list->Groups[i].Sid, admins) && (list->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
                view.adminDenyOnly = true;
    }
    need = 0;
    ::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &need);
    std::vector<BYTE> label(need ? need : 1);
    if (need && ::GetTokenInformation(token, TokenIntegrityLevel, label.data(), need, &need)) {
        PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
        view.integrity = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1);
    }
    need = 0;
    ::GetTokenInformation(token, TokenPrivileges, nullptr, 0, &need);
    std::vector<BYTE> privileges(need ? need : 1);
    if (need && ::GetTokenInformation(token, TokenPrivileges, privileges.data(), need, &need)) {
        auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.data());
        LUID changeNotify{};
        ::LookupPrivilegeValueW(nullptr, SE_CHANGE_NOTIFY_NAME, &changeNotify);
        for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
            const LUID& luid = list->Privileges[i].Luid;
            bool traverse = luid.LowPart == changeNotify.LowPart && luid.HighPart == changeNotify.HighPart;
            if ((list->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) && !traverse) ++view.enabledPrivileges;
        }
    }
    ::CloseHandle(token);
    return view;
}

bool RunsOnWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

class UserRightsTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetLowerUser(platform::LowerUser::Auto); }
};

// While a user place is touched the thread is no administrator: a link the user planted there
// leads only where the user may go.
TEST_F(UserRightsTest, TheThreadRunsAsTheUserWhileTheScopeLives) {
    platform::SetLowerUser(platform::LowerUser::Always);
    {
        platform::UserRights rights;
        ASSERT_TRUE(rights.restricted());
        ThreadView inside = LookAtThread();
        EXPECT_TRUE(inside.impersonating);
        EXPECT_TRUE(inside.adminDenyOnly);
        EXPECT_FALSE(inside.admin);
        // Wine accepts the label but keeps the token's own level: there it cannot be seen.
        if (!RunsOnWine()) {
            EXPECT_EQ(inside.integrity, static_cast<DWORD>(SECURITY_MANDATORY_MEDIUM_RID));
        }
        EXPECT_EQ(inside.enabledPrivileges, 0u);
        {
            platform::UserRights nested;  // a nested scope leaves the outer one in force
            EXPECT_TRUE(nested.restricted());
        }
        EXPECT_TRUE(LookAtThread().impersonating);
        EXPECT_FALSE(LookAtThread().admin);
    }
    EXPECT_FALSE(LookAtThread().impersonating);
}

// SYSTEM, or UAC off: there is no lower user, and the same code runs with the process's rights.
TEST_F(UserRightsTest, WithoutALowerUserTheThreadKeepsItsToken) {
    platform::SetLowerUser(platform::LowerUser::Never);
    platform::UserRights rights;
    EXPECT_FALSE(rights.restricted());
    EXPECT_FALSE(LookAtThread().impersonating);
}

// Files in the user's places open as before under the user's rights.
TEST_F(UserRightsTest, TheUsersTempFolderStaysWritable) {
    platform::SetLowerUser(platform::LowerUser::Always);
    wchar_t temp[MAX_PATH] = {};
    ASSERT_TRUE(::GetTempPathW(MAX_PATH, temp));
    std::wstring path = std::wstring(temp) + L"user_rights_probe.txt";
    {
        platform::UserRights rights;
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
        ::CloseHandle(file);
    }
}

}  // namespace
