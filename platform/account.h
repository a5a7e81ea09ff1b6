// Which account the process runs as.
#pragma once
#include <windows.h>

namespace platform {

// True for the LocalSystem account's SID (S-1-5-18).
bool IsLocalSystemSid(PSID sid);
// True when the process token's user is LocalSystem, as deployment tools start programs.
bool RunsAsLocalSystem();

// Where the process's windows would be shown: its session (0 holds services and what they
// start, never a signed-in user) and whether its window station is the visible one.
struct DesktopPlace {
    DWORD session = 0;
    bool visibleStation = false;
};
DesktopPlace WhereWindowsShow();
// True when a person could see and answer a window of a process so placed.
bool HasInteractiveDesktop(const DesktopPlace& place);

}  // namespace platform
