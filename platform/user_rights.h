// The user's own places (%TEMP%, the profile's shortcuts and local data, the user's registry hive)
// are touched with the user's own rights, never as administrator: there a link made by any process
// of the user then leads only where the user could go anyway.
#pragma once
#include <windows.h>
#include <vector>

namespace platform {

// While it lives, the calling thread impersonates a restricted copy of the process token: every
// group that UAC filters out of the user's own token deny-only (Administrators always), every
// privilege dropped, medium integrity. A run with no lower user (LocalSystem, or a token that is
// not a split admin one: UAC off, or a standard user) goes on with its own token unchanged. A run
// that has a lower user yet cannot make the restricted token is `unavailable()`: the thread keeps
// its token and the caller must leave the user's place alone. The thread's earlier token, if any,
// is put back at the end.
class UserRights {
public:
    // `apply` false: nothing changes (for code that serves both kinds of places).
    explicit UserRights(bool apply = true);
    ~UserRights();
    UserRights(const UserRights&) = delete;
    UserRights& operator=(const UserRights&) = delete;

    // True when the thread now runs on the restricted token.
    bool restricted() const { return restricted_; }
    // True when the user's rights were asked for and cannot be had: nothing of the user's may be
    // touched in this scope. error() says why (a system error code).
    bool unavailable() const { return unavailable_; }
    DWORD error() const { return error_; }

    // HKEY_CURRENT_USER as this scope's rights reach it: the process's predefined key caches a
    // handle opened with the process's own token, so while restricted the user's hive is opened
    // again (RegOpenCurrentUser) and held until the scope ends. Null when unavailable; a hive that
    // cannot be opened makes the scope unavailable too.
    HKEY Hive();

private:
    HANDLE previous_ = nullptr;  // owned: the thread token before, or null
    HKEY hive_ = nullptr;        // owned: the hive opened under the restricted token, or null
    bool restricted_ = false;
    bool unavailable_ = false;
    DWORD error_ = 0;
};

// Whether this process has a lower user to fall back to (see UserRights). Tests force it on to
// check the restriction where the platform reports no split token, or force a split token whose
// restricted copy cannot be had (`Unobtainable`); returns the former setting.
enum class LowerUser { Auto, Always, Never, Unobtainable };
LowerUser SetLowerUser(LowerUser mode);

// A SID's bytes.
using SidBytes = std::vector<BYTE>;
// The groups the user token makes deny-only, from the process token's `groups` and the groups of
// its linked token (`linked`, the filtered token UAC made for the same logon; null when there is
// none): Administrators, and each of `groups` that `linked` holds deny-only. A group the process
// token does not hold is left out.
std::vector<SidBytes> GroupsToDisable(const TOKEN_GROUPS& groups, const TOKEN_GROUPS* linked);

}  // namespace platform
