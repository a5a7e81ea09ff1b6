// The product's registry keys, each written out once; a sub-key is built from its parent.
#pragma once

// HKLM, in the product's registry view: the main program's App Paths entry, whose "path" value
// names the install directory, and below it the lists of the product's hooks.
#define VELA_APP_PATHS_ROOT L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
#define VELA_APP_PATHS_KEY VELA_APP_PATHS_ROOT L"duvudo.exe"

namespace product_keys {

// The App Paths folder itself: an OEM build's entry is named after its own program.
constexpr wchar_t kAppPathsRoot[] = VELA_APP_PATHS_ROOT;
constexpr wchar_t kAppPathsKey[] = VELA_APP_PATHS_KEY;
constexpr wchar_t kFileListKey[] = VELA_APP_PATHS_KEY L"\\file_list";
constexpr wchar_t kFilePeKey[] = VELA_APP_PATHS_KEY L"\\file_pe";
constexpr wchar_t kRunListKey[] = VELA_APP_PATHS_KEY L"\\run_list";
// HKLM: the uninstall entry.
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\duvudo";
// HKCU: the maker's per-user key, holding the user's product id ("pid").
constexpr wchar_t kMakerUserKey[] = L"Software\\ZadeViviZoraz";
// HKCU: the product's own per-user settings.
constexpr wchar_t kProductUserKey[] = L"Software\\DuvuDO";
// HKCR: the product's class key.
constexpr wchar_t kProtocolKey[] = L"ZadeVivizoraz";
// HKLM: the game centre's key, read for its vendor and whether a game was played.
constexpr wchar_t kGameCenterKey[] = L"SOFTWARE\\KZOGameCenter";

// HKCU and HKLM: the start at log-on. The product writes "DuvuDO" (the repair run too); older
// versions wrote "duvudo" under HKLM, in either view.
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kAutorunValue[] = L"DuvuDO";
constexpr wchar_t kOldAutorunValue[] = L"duvudo";
// HKLM: where the reboot batch is named, for the next sign-in (written through the ANSI calls).
constexpr char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

}  // namespace product_keys
