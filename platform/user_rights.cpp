#include "platform/user_rights.h"
#include <mutex>
#include <vector>
#include "platform/account.h"
#include "platform/handles.h"

namespace platform {
namespace {

LowerUser g_lowerUser = LowerUser::Auto;

bool HasLowerUser(HANDLE token) {
    if (g_lowerUser != LowerUser::Auto) return g_lowerUser == LowerUser::Always;
    if (RunsAsLocalSystem()) return false;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size)) return false;
    return type == TokenElevationTypeFull;
}

// The impersonation token, made once per process; null when there is no lower user or it
// cannot be made (then the thread keeps its rights, as for a run without a lower user).
HANDLE MakeUserToken() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY, &raw))
        return nullptr;
    UniqueHandle process(raw);
    if (!HasLowerUser(process.get())) return nullptr;

    BYTE adminsBuffer[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof(adminsBuffer);
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsBuffer, &adminsSize)) return nullptr;
    SID_AND_ATTRIBUTES denyOnly{adminsBuffer, 0};
    // Every privilege named, as well as the flag: not every implementation honours the flag alone.
    // Bypass-traverse stays, as in the tokens Windows makes for standard users.
    std::vector<LUID_AND_ATTRIBUTES> drop;
    DWORD need = 0;
    ::GetTokenInformation(process.get(), TokenPrivileges, nullptr, 0, &need);
    std::vector<BYTE> privileges(need ? need : 1);
    LUID changeNotify{};
    ::LookupPrivilegeValueW(nullptr, SE_CHANGE_NOTIFY_NAME, &changeNotify);
    if (need && ::GetTokenInformation(process.get(), TokenPrivileges, privileges.data(), need, &need)) {
        auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(privileges.data());
        for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
            const LUID& luid = list->Privileges[i].Luid;
            if (luid.LowPart != changeNotify.LowPart || luid.HighPart != changeNotify.HighPart)
                drop.push_back(list->Privileges[i]);
        }
    }
    HANDLE restrictedRaw = nullptr;
    if (!::CreateRestrictedToken(process.get(), DISABLE_MAX_PRIVILEGE, 1, &denyOnly, static_cast<DWORD>(drop.size()),
                                 drop.empty() ? nullptr : drop.data(), 0, nullptr, &restrictedRaw))
        return nullptr;
    UniqueHandle restricted(restrictedRaw);
    HANDLE impersonation = nullptr;
    if (!::DuplicateTokenEx(restricted.get(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr,
                            SecurityImpersonation, TokenImpersonation, &impersonation))
        return nullptr;

    BYTE mediumBuffer[SECURITY_MAX_SID_SIZE];
    DWORD mediumSize = sizeof(mediumBuffer);
    if (::CreateWellKnownSid(WinMediumLabelSid, nullptr, mediumBuffer, &mediumSize)) {
        TOKEN_MANDATORY_LABEL label{};
        label.Label.Sid = mediumBuffer;
        label.Label.Attributes = SE_GROUP_INTEGRITY;
        ::SetTokenInformation(impersonation, TokenIntegrityLevel, &label,
                              sizeof(label) + ::GetLengthSid(mediumBuffer));
    }
    return impersonation;
}

std::mutex g_tokenLock;
HANDLE g_userToken = nullptr;  // owned for the process's life
bool g_tokenMade = false;

HANDLE UserToken() {
    std::lock_guard<std::mutex> guard(g_tokenLock);
    if (!g_tokenMade) {
        g_userToken = MakeUserToken();
        g_tokenMade = true;
    }
    return g_userToken;
}

}  // namespace

UserRights::UserRights(bool apply) {
    HANDLE token = apply ? UserToken() : nullptr;
    if (!token) return;
    HANDLE current = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &current)) previous_ = current;
    restricted_ = ::SetThreadToken(nullptr, token) != FALSE;
}

UserRights::~UserRights() {
    if (restricted_) ::SetThreadToken(nullptr, previous_);
    if (previous_) ::CloseHandle(previous_);
}

LowerUser SetLowerUser(LowerUser mode) {
    std::lock_guard<std::mutex> guard(g_tokenLock);
    LowerUser old = g_lowerUser;
    g_lowerUser = mode;
    if (g_tokenMade && g_userToken) ::CloseHandle(g_userToken);
    g_userToken = nullptr;
    g_tokenMade = false;
    return old;
}

}  // namespace platform
