// The user's own places (%TEMP%, the profile's shortcuts and local data) are touched with the
// user's own rights, never as administrator: there a link made by any process of the user then
// leads only where the user could go anyway.
#pragma once
#include <windows.h>

namespace platform {

// While it lives, the calling thread impersonates a restricted copy of the process token:
// Administrators deny-only, every privilege dropped, medium integrity. A run with no lower user
// (LocalSystem, or a token that is not a split admin one: UAC off, or a standard user) goes on with
// its own token unchanged. The thread's earlier token, if any, is put back at the end.
class UserRights {
public:
    // `apply` false: nothing changes (for code that serves both kinds of places).
    explicit UserRights(bool apply = true);
    ~UserRights();
    UserRights(const UserRights&) = delete;
    UserRights& operator=(const UserRights&) = delete;

    // True when the thread now runs on the restricted token.
    bool restricted() const { return restricted_; }

private:
    HANDLE previous_ = nullptr;  // owned: the thread token before, or null
    bool restricted_ = false;
};

// Whether this process has a lower user to fall back to (see UserRights). Tests force it on to
// check the restriction where the platform reports no split token; returns the former setting.
enum class LowerUser { Auto, Always, Never };
LowerUser SetLowerUser(LowerUser mode);

}  // namespace platform
