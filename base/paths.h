// Path helpers shared by start-up and the uninstall.
#pragma once
#include <string>

// Joins a folder and a name with one backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// A shell folder (CSIDL_...); empty when the system does not give it.
std::wstring SpecialFolder(int csidl);
// %SystemRoot%\Temp: where the run's own folders are made, under a parent whose children no
// standard user may rename. Empty when the system does not give it.
std::wstring MachineTempFolder();
