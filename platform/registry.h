// Registry access with the view named. Under WOW64, HKLM\SOFTWARE (and the classes root) has a
// 32-bit and a 64-bit view; a key opened without a view lands in the caller's own, so a 64-bit
// build would silently read and write other keys than the 32-bit product and its installer.
// These helpers take the view explicitly and otherwise behave like the shell's SHGetValueW,
// SHSetValueW, SHDeleteValueW and SHDeleteKeyW.
#pragma once
#include <windows.h>
#include <string>

namespace platform {

// Where the 32-bit product and its installer keep their keys (ignored on 32-bit Windows).
constexpr REGSAM kProductView = KEY_WOW64_32KEY;
// The native view of 64-bit Windows, for values Windows itself reads from there.
constexpr REGSAM kNativeView = KEY_WOW64_64KEY;
// For keys WOW64 never redirects (HKEY_CURRENT_USER\Software, Control Panel).
constexpr REGSAM kSharedKey = 0;

// Like SHGetValueW: REG_EXPAND_SZ comes back expanded as REG_SZ; `data` null asks for the size.
[[nodiscard]] LSTATUS RegGetValueView(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD* type,
                                      void* data, DWORD* size);
// A text value (REG_SZ, or REG_EXPAND_SZ expanded) of at most `maxChars` characters; any other
// type, or a longer text, counts as missing. The result never runs past the stored data.
[[nodiscard]] bool RegReadText(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD maxChars,
                               std::wstring& text);
// Like SHSetValueW: creates the key when it is missing.
LSTATUS RegSetValueView(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view, DWORD type,
                        const void* data, DWORD size);
LSTATUS RegDeleteValueView(HKEY root, const wchar_t* subKey, const wchar_t* name, REGSAM view);
// Like SHDeleteKeyW: the key with all its values and subkeys.
LSTATUS RegDeleteTreeView(HKEY root, const wchar_t* subKey, REGSAM view);

}  // namespace platform
