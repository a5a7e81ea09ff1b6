// The product's start at log-on (scheduled task or Run value) and its shortcuts.
#pragma once
#include <string>

// What the repair run asks RegisterAutorun for; null texts take the product's defaults.
struct AutorunRequest {
    bool enable = true;
    const wchar_t* executable = nullptr;   // full path of the main program
    const wchar_t* name = nullptr;         // "DuvuDO" when null
    const wchar_t* description = nullptr;  // "Starts velawp when a user logs on." when null
    int delaySeconds = 60;
};

// Deletes the Run value `name` under HKCU with the user's rights (not at all when they cannot be
// had), then under HKLM. Always 1.
int DeleteAutorunRegistry(const wchar_t* name);
// Deletes the scheduled task `name` from the root folder: 1 when the folder could be reached
// (a missing task included), else 0.
int DeleteAutorunTask(const wchar_t* name);
// True when the root folder holds a scheduled task `name`.
bool AutorunTaskExists(const wchar_t* name);
// Registers the log-on task, or else the HKLM Run value: 1 when one of them is in place.
int RegisterAutorun(const AutorunRequest& request);
// Saves a shell link to `target` at `linkPath`; iconIndex < 0 leaves the icon alone; notify
// tells the shell afterwards. Needs COM on the calling thread. False for a missing target.
bool CreateShortcut(const wchar_t* target, const wchar_t* arguments, const wchar_t* linkPath,
                    const wchar_t* iconPath, int iconIndex, bool notify);
// The repair run's three shortcuts: the product on the common desktop and in its common
// Start-menu folder, and the uninstaller in that folder. Stops at the first failure.
bool CreateProductShortcuts(const std::wstring& mainExe, const std::wstring& uninstallExe);

// The executable with one pair of surrounding quotes removed, then quoted once.
std::wstring QuoteExecutable(const wchar_t* executable);
// The log-on trigger's delay, "PT%dM%dS".
std::wstring TriggerDelayText(int delaySeconds);
