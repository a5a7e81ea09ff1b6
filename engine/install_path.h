// Joining names that come from outside (the product's registry lists, the setup project) to the
// install directory, without ever reaching outside it.
#pragma once
#include <string>

// Sets `out` to the full path of `name` inside `installDir` and returns true. A name that is
// empty, absolute, holds a drive or a stream, climbs out with "..", has a segment ending in a dot
// or a blank, passes through a link, or gives a path of MAX_PATH characters or more is refused:
// logged, false, `out` left alone; `throughLink`, when given, tells a link on the way from the
// other refusals.
bool JoinInsideInstallDir(const std::wstring& installDir, const std::wstring& name,
                          std::wstring* out, bool* throughLink = nullptr);

// Whether the App Paths "path" value can serve as the install directory: an absolute path to an
// existing folder that holds "duvudo.exe", neither a drive root nor a system, program files,
// user-profile or temporary folder, nor one of their parents or direct known folders (the
// uninstall deletes by name and by extension there and ends every process below it). `dir`
// receives the normalised long form (no 8.3 names, no "\\?\", backslashes, no trailing one);
// otherwise `reason` says why it was refused.
bool ValidateInstallDir(const std::wstring& value, std::wstring* dir, std::wstring* reason);

// Whether a hook's file may be started or loaded from where it lies: every folder from the
// install directory (judged on its own, once a run) down to the file's own folder must let only
// Administrators, SYSTEM and TrustedInstaller change it. Each folder is judged once a run; a folder
// others may change is logged. True where the system keeps no file descriptors.
bool HookFolderProtected(const std::wstring& installDir, const std::wstring& hookPath);
// Forgets the folders judged (a new run, or a test).
void ForgetHookFolders();
