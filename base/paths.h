// Path helpers shared by start-up and the uninstall.
#pragma once
#include <windows.h>
#include <string>

// Joins a folder and a name with one backslash: none is added after a folder that ends in "\"
// or "/", and an empty folder gives the name alone.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
// A shell folder (CSIDL_...); empty when the system does not give it.
std::wstring SpecialFolder(int csidl);
// The full path of this program's own file.
std::wstring ProgramPath();
// The folder of this program's own file, without a trailing separator.
std::wstring ProgramFolder();
// The temporary folder of the user the process runs as, with its trailing separator. Empty when
// the system does not give it or it is longer than MAX_PATH characters: no file below it could
// be opened by its name.
std::wstring UserTempFolder();
// "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}.tmp", the name of each folder a run makes: Data3 is
// printed in lower case on purpose, the product's other tools look for names of exactly this shape.
std::wstring FormatGuidTmpName(const GUID& g);
// %SystemRoot%\Temp: where the run's own folders are made, under a parent whose children no
// standard user may rename. Empty when the system does not give it.
std::wstring MachineTempFolder();
