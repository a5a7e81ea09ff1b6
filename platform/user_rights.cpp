#include "platform/user_rights.h"
#include <mutex>
#include "platform/account.h"
#include "platform/handles.h"

namespace platform {
namespace {

LowerUser g_lowerUser = LowerUser::Auto;

// A forced "cannot be had" reports this, as a refused token would.
constexpr DWORD kForcedError = ERROR_ACCESS_DENIED;

// A token information class into a buffer of its own size; empty when it cannot be read.
std::vector<BYTE> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD need = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &need);
    std::vector<BYTE> data(need);
    if (!need || !::GetTokenInformation(token, kind, data.data(), need, &need)) data.clear();
    return data;
}

bool Holds(const TOKEN_GROUPS& groups, PSID sid) {
    for (DWORD i = 0; i < groups.GroupCount; ++i)
        if (groups.Groups[i].Sid && ::IsValidSid(groups.Groups[i].Sid) && ::EqualSid(groups.Groups[i].Sid, sid))
            return true;
    return false;
}

struct UserToken {
    HANDLE token = nullptr;  // the impersonation token, or null
    bool unavailable = false;
    DWORD error = 0;
};

UserToken Unavailable(DWORD error) { return UserToken{nullptr, true, error ? error : ERROR_GEN_FAILURE}; }

// The impersonation token, made once per process. None when there is no lower user. When there
// is one, any failure on the way leaves no token and marks the rights unavailable: going on with
// the administrator's rights in the user's places is what the token is there to prevent.
UserToken MakeUserToken() {
    if (g_lowerUser == LowerUser::Never) return UserToken();
    if (g_lowerUser == LowerUser::Unobtainable) return Unavailable(kForcedError);
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &raw))
        return Unavailable(::GetLastError());
    UniqueHandle process(raw);
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!::GetTokenInformation(process.get(), TokenElevationType, &type, sizeof(type), &size))
        type = TokenElevationTypeDefault;
    const bool split = type == TokenElevationTypeFull;
    if (g_lowerUser == LowerUser::Auto && (!split || RunsAsLocalSystem())) return UserToken();

    std::vector<BYTE> own = TokenInfo(process.get(), TokenGroups);
    if (own.empty()) return Unavailable(::GetLastError());
    // The filtered token of the same logon says which groups UAC takes away from the user.
    std::vector<BYTE> linkedGroups;
    TOKEN_LINKED_TOKEN linked{};
    if (::GetTokenInformation(process.get(), TokenLinkedToken, &linked, sizeof(linked), &size)) {
        UniqueHandle linkedToken(linked.LinkedToken);
        linkedGroups = TokenInfo(linkedToken.get(), TokenGroups);
    }
    if (split && linkedGroups.empty()) return Unavailable(::GetLastError());
    std::vector<SidBytes> disable = GroupsToDisable(
        *reinterpret_cast<const TOKEN_GROUPS*>(own.data()),
        linkedGroups.empty() ? nullptr : reinterpret_cast<const TOKEN_GROUPS*>(linkedGroups.data()));
    std::vector<SID_AND_ATTRIBUTES> denyOnly;
    for (SidBytes& sid : disable) denyOnly.push_back(SID_AND_ATTRIBUTES{sid.data(), 0});

    // Every privilege named, as well as the flag: not every implementation honours the flag alone.
    // Bypass-traverse stays, as in the tokens Windows makes for standard users.
    std::vector<LUID_AND_ATTRIBUTES> drop;
    LUID changeNotify{};
    ::LookupPrivilegeValueW(nullptr, SE_CHANGE_NOTIFY_NAME, &changeNotify);
    std::vector<BYTE> privileges = TokenInfo(process.get(), TokenPrivileges);
    if (!privileges.empty()) {
        auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.data());
        for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
            const LUID& luid = list->Privileges[i].Luid;
            if (luid.LowPart != changeNotify.LowPart || luid.HighPart != changeNotify.HighPart)
                drop.push_back(list->Privileges[i]);
        }
    }
    HANDLE restrictedRaw = nullptr;
    if (!::CreateRestrictedToken(process.get(), DISABLE_MAX_PRIVILEGE, static_cast<DWORD>(denyOnly.size()),
                                 denyOnly.data(), static_cast<DWORD>(drop.size()), drop.empty() ? nullptr : drop.data(),
                                 0, nullptr, &restrictedRaw))
        return Unavailable(::GetLastError());
    UniqueHandle restricted(restrictedRaw);
    HANDLE impersonationRaw = nullptr;
    if (!::DuplicateTokenEx(restricted.get(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr,
                            SecurityImpersonation, TokenImpersonation, &impersonationRaw))
        return Unavailable(::GetLastError());
    UniqueHandle impersonation(impersonationRaw);

    BYTE mediumBuffer[SECURITY_MAX_SID_SIZE];
    DWORD mediumSize = sizeof(mediumBuffer);
    if (!::CreateWellKnownSid(WinMediumLabelSid, nullptr, mediumBuffer, &mediumSize))
        return Unavailable(::GetLastError());
    TOKEN_MANDATORY_LABEL label{};
    label.Label.Sid = mediumBuffer;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    if (!::SetTokenInformation(impersonation.get(), TokenIntegrityLevel, &label,
                               sizeof(label) + ::GetLengthSid(mediumBuffer)))
        return Unavailable(::GetLastError());
    return UserToken{impersonation.release(), false, 0};
}

std::mutex g_tokenLock;
UserToken g_userToken;  // its token owned for the process's life
bool g_tokenMade = false;

UserToken TheUserToken() {
    std::lock_guard<std::mutex> guard(g_tokenLock);
    if (!g_tokenMade) {
        g_userToken = MakeUserToken();
        g_tokenMade = true;
    }
    return g_userToken;
}

}  // namespace

std::vector<SidBytes> GroupsToDisable(const TOKEN_GROUPS& groups, const TOKEN_GROUPS* linked) {
    std::vector<SidBytes> out;
    auto add = [&out](PSID sid) {
        for (SidBytes& had : out)
            if (::EqualSid(had.data(), sid)) return;
        const BYTE* bytes = static_cast<const BYTE*>(sid);
        out.emplace_back(bytes, bytes + ::GetLengthSid(sid));
    };
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof(admins);
    if (::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize)) add(admins);
    if (!linked) return out;
    for (DWORD i = 0; i < linked->GroupCount; ++i) {
        const SID_AND_ATTRIBUTES& group = linked->Groups[i];
        if ((group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) && group.Sid && ::IsValidSid(group.Sid) &&
            Holds(groups, group.Sid))
            add(group.Sid);
    }
    return out;
}

UserRights::UserRights(bool apply) {
    if (!apply) return;
    UserToken token = TheUserToken();
    if (token.unavailable) {
        unavailable_ = true;
        error_ = token.error;
        return;
    }
    if (!token.token) return;
    HANDLE current = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &current)) previous_ = current;
    restricted_ = ::SetThreadToken(nullptr, token.token) != FALSE;
    if (!restricted_) {
        // The thread still runs on its full token.
        unavailable_ = true;
        error_ = ::GetLastError() ? ::GetLastError() : ERROR_GEN_FAILURE;
    }
}

UserRights::~UserRights() {
    if (hive_) ::RegCloseKey(hive_);
    if (restricted_) ::SetThreadToken(nullptr, previous_);
    if (previous_) ::CloseHandle(previous_);
}

HKEY UserRights::Hive() {
    if (unavailable_) return nullptr;
    if (!restricted_) return HKEY_CURRENT_USER;
    if (hive_) return hive_;
    LSTATUS status = ::RegOpenCurrentUser(KEY_READ | KEY_WRITE, &hive_);
    if (status != ERROR_SUCCESS) {
        // The process's own key would be reached with the process's rights: no way in at all.
        hive_ = nullptr;
        unavailable_ = true;
        error_ = static_cast<DWORD>(status);
    }
    return hive_;
}

LowerUser SetLowerUser(LowerUser mode) {
    std::lock_guard<std::mutex> guard(g_tokenLock);
    LowerUser old = g_lowerUser;
    g_lowerUser = mode;
    if (g_tokenMade && g_userToken.token) ::CloseHandle(g_userToken.token);
    g_userToken = UserToken();
    g_tokenMade = false;
    return old;
}

}  // namespace platform
