#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include "platform/account.h"

namespace {

struct SidCase {
    const wchar_t* sddl;
    bool system;
};

// Deployment tools start programs as LocalSystem; an administrator or a user account is not it,
// nor is the local service account that shares its authority.
TEST(Account, OnlyTheLocalSystemSidIsSystem) {
    const SidCase cases[] = {
        {L"S-1-5-18", true},
        {L"S-1-5-19", false},
        {L"S-1-5-32-544", false},
        {L"S-1-5-21-1-2-3-1000", false},
    };
    for (const SidCase& c : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(::ConvertStringSidToSidW(c.sddl, &sid)) << c.sddl;
        EXPECT_EQ(platform::IsLocalSystemSid(sid), c.system) << c.sddl;
        ::LocalFree(sid);
    }
    EXPECT_FALSE(platform::IsLocalSystemSid(nullptr));
}

}  // namespace
