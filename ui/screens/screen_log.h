// The screens' one way into the log: through the task's Log slot, so their lines land in the
// same file and order as the removal's own.
#pragma once
#include "engine/uninstall_task.h"

// Formats at most 511 characters and hands them to `task`; nothing for a NULL task.
void ScreenLog(IUninstallTask* task, const wchar_t* format, ...);
