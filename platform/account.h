// Which account the process runs as.
#pragma once
#include <windows.h>

namespace platform {

// True for the LocalSystem account's SID (S-1-5-18).
bool IsLocalSystemSid(PSID sid);
// True when the process token's user is LocalSystem, as deployment tools start programs.
bool RunsAsLocalSystem();

}  // namespace platform
