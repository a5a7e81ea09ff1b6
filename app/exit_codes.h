// Exit codes of a run, as deployment tools read them (the Windows Installer's values). One
// constant a line: its value, then its meaning; the README's list of exit codes is checked
// against this table.
#pragma once

constexpr int kExitRemoved = 0;                 // removed; also every run without "/WAIT" that is not a ready run
constexpr int kExitRemovedRebootNeeded = 3010;  // removed; files are left for the next boot
constexpr int kExitRefused = 1602;              // refused: another instance runs, or the user closed before removing
constexpr int kExitFailed = 1603;               // failed: damaged installation or engine, no window, no end in time
