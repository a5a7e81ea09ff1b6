// Exit codes of a run, as deployment tools read them (the Windows Installer's values). One
// constant an outcome, a line each: its value, then its meaning; several outcomes share a value.
// The README's list of exit codes is checked against this table; app/run_outcome.cpp picks one.
#pragma once

constexpr int kExitRemoved = 0;                 // removed
constexpr int kExitRepaired = 0;                // repaired ("/K")
constexpr int kExitListed = 0;                  // a dry run ("/S /LIST") decided what it would do
constexpr int kExitHandedOver = 0;              // a bootstrap without "/WAIT" started the ready run
constexpr int kExitNotWaited = 0;               // a bootstrap without "/WAIT" refused or failed: its result file tells
constexpr int kExitIllegalCall = 0;             // a silent ready run without a valid "/CHK": refused, and only its bootstrap waits
constexpr int kExitRemovedRebootNeeded = 3010;  // removed; files are left for the next boot
constexpr int kExitRefused = 1602;              // refused: another instance runs, the user closed before removing, "/LIST" without "/S", no "/S" without an interactive desktop
constexpr int kExitFailed = 1603;               // failed: damaged installation or engine, no window, no end in time, a repair refused

// The table above as values: every code a run exits with, and so every code a waiting bootstrap
// passes on as the ready run's own (ReadyRunExitCode).
constexpr int kExitCodes[] = {kExitRemoved,     kExitRepaired,    kExitListed,
                              kExitHandedOver,  kExitNotWaited,   kExitIllegalCall,
                              kExitRemovedRebootNeeded, kExitRefused, kExitFailed};
