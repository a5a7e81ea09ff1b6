// Opening an address through the signed-in user's own desktop shell.
#pragma once

namespace platform {

// Asks the desktop's shell (the user's Explorer, not elevated) to open `address`, so nothing the
// address leads to runs with this process's rights. False when there is no such shell to ask
// (none running, or one that does not offer its folder view); then nothing is started.
bool OpenThroughDesktopShell(const wchar_t* address);

}  // namespace platform
