#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <string>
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

// A run with a lower user whose restricted token cannot be had says so, and the thread keeps its
// token: the caller leaves the user's places alone rather than work in them as administrator.
TEST_F(UserRightsTest, ATokenThatCannotBeHadIsReportedNotWorkedAround) {
    platform::SetLowerUser(platform::LowerUser::Unobtainable);
    platform::UserRights rights;
    EXPECT_TRUE(rights.unavailable());
    EXPECT_FALSE(rights.restricted());
    EXPECT_EQ(rights.error(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(rights.Hive(), nullptr);
    EXPECT_FALSE(LookAtThread().impersonating);
}

// The user's hive is opened again under the restricted token, and it is the same hive.
TEST_F(UserRightsTest, TheHiveIsTheUsersOwnOpenedWithTheUsersRights) {
    const wchar_t* key = L"Software\\VelaUserRightsTest";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"before", REG_SZ, L"1", 2 * sizeof(wchar_t)), ERROR_SUCCESS);
    platform::SetLowerUser(platform::LowerUser::Always);
    {
        platform::UserRights rights;
        ASSERT_TRUE(rights.restricted());
        HKEY hive = rights.Hive();
        ASSERT_NE(hive, nullptr);
        EXPECT_NE(hive, HKEY_CURRENT_USER);
        EXPECT_EQ(rights.Hive(), hive);  // held for the scope
        EXPECT_EQ(::RegGetValueW(hive, key, L"before", RRF_RT_REG_SZ, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(::RegSetKeyValueW(hive, key, L"inside", REG_SZ, L"2", 2 * sizeof(wchar_t)), ERROR_SUCCESS);
    }
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key, L"inside", RRF_RT_REG_SZ, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    platform::SetLowerUser(platform::LowerUser::Never);
    {
        platform::UserRights rights;
        EXPECT_EQ(rights.Hive(), HKEY_CURRENT_USER);  // the process's own rights, as before
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    ::RegDeleteKeyW(HKEY_CURRENT_USER, key);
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

// Token groups built from SID strings, each with its attributes.
class Groups {
public:
    Groups(std::initializer_list<std::pair<const wchar_t*, DWORD>> groups) {
        for (const auto& g : groups) {
            PSID sid = nullptr;
            if (::ConvertStringSidToSidW(g.first, &sid)) sids_.push_back(sid);
            attributes_.push_back(g.second);
        }
        buffer_.resize(sizeof(TOKEN_GROUPS) + sids_.size() * sizeof(SID_AND_ATTRIBUTES));
        auto* list = reinterpret_cast<TOKEN_GROUPS*>(buffer_.data());
        list->GroupCount = static_cast<DWORD>(sids_.size());
        for (size_t i = 0; i < sids_.size(); ++i) list->Groups[i] = SID_AND_ATTRIBUTES{sids_[i], attributes_[i]};
    }
    ~Groups() {
        for (PSID sid : sids_) ::LocalFree(sid);
    }
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;
    const TOKEN_GROUPS& get() const { return *reinterpret_cast<const TOKEN_GROUPS*>(buffer_.data()); }

private:
    std::vector<PSID> sids_;  // owned: LocalFree
    std::vector<DWORD> attributes_;
    std::vector<BYTE> buffer_;
};

std::vector<std::wstring> SidTexts(const std::vector<platform::SidBytes>& sids) {
    std::vector<std::wstring> texts;
    for (const platform::SidBytes& sid : sids) {
        wchar_t* text = nullptr;
        if (!::ConvertSidToStringSidW(const_cast<BYTE*>(sid.data()), &text)) continue;
        texts.push_back(text);
        ::LocalFree(text);
    }
    return texts;
}

constexpr DWORD kOn = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_MANDATORY;
constexpr DWORD kDenyOnly = SE_GROUP_USE_FOR_DENY_ONLY;
constexpr DWORD kLogon = kOn | SE_GROUP_LOGON_ID;

// Every group UAC filters out of the user's token is deny-only in the user token too, not only
// Administrators: an enabled Backup Operators or Domain Admins would reach what the user cannot.
TEST(GroupsToDisable, EveryGroupTheFilteredTokenHoldsDenyOnly) {
    // The elevated token of an administrator who is also a backup operator and a domain admin.
    Groups elevated{{L"S-1-1-0", kOn}, {L"S-1-5-32-544", kOn | SE_GROUP_OWNER}, {L"S-1-5-32-545", kOn},
                    {L"S-1-5-32-551", kOn}, {L"S-1-5-21-1-2-3-512", kOn}, {L"S-1-5-5-0-999", kLogon}};
    // Its linked token as UAC makes it.
    Groups filtered{{L"S-1-1-0", kOn}, {L"S-1-5-32-544", kDenyOnly}, {L"S-1-5-32-545", kOn},
                    {L"S-1-5-32-551", kDenyOnly}, {L"S-1-5-21-1-2-3-512", kDenyOnly}, {L"S-1-5-5-0-999", kLogon},
                    // Not in the elevated token: nothing to disable there.
                    {L"S-1-5-32-549", kDenyOnly}};
    Groups standard{{L"S-1-1-0", kOn}, {L"S-1-5-32-545", kOn}};

    struct Case {
        const char* name;
        const Groups& groups;
        const Groups* linked;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"split admin token", elevated, &filtered, {L"S-1-5-32-544", L"S-1-5-32-551", L"S-1-5-21-1-2-3-512"}},
        {"no linked token", elevated, nullptr, {L"S-1-5-32-544"}},
        {"linked token filters nothing", standard, &standard, {L"S-1-5-32-544"}},
        {"a group only the linked token holds", standard, &filtered, {L"S-1-5-32-544"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SidTexts(platform::GroupsToDisable(c.groups.get(), c.linked ? &c.linked->get() : nullptr)),
                  c.expected)
            << c.name;
}

}  // namespace
