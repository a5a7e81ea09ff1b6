/*
 * Answers two questions about the current process: whether its token's user is LocalSystem, and
 * whether a person could see its windows, judged by its session and its window station.
 */
#include "platform/account.h"
#include <vector>
#include "platform/handles.h"

namespace platform {

bool IsLocalSystemSid(PSID sid) { return sid && ::IsValidSid(sid) && ::IsWellKnownSid(sid, WinLocalSystemSid); }

bool RunsAsLocalSystem() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (!size) return false;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
    return IsLocalSystemSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

DesktopPlace WhereWindowsShow() {
    DesktopPlace place;
    // Unknown counts as visible: only what is known to be unseen changes the run.
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &place.session)) place.session = ~0u;
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    // A missing station or unreadable flags also count as visible.
    place.visibleStation = !station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), nullptr) ||
                           (flags.dwFlags & WSF_VISIBLE) != 0;
    return place;
}

// For example, session 0, or any session with an invisible station, gives false.
bool HasInteractiveDesktop(const DesktopPlace& place) { return place.session != 0 && place.visibleStation; }

}  // namespace platform
