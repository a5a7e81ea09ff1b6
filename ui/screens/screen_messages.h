// The private window messages of the screens, and the main window's class name, which other
// instances look for.
#pragma once
#include <windows.h>

// A secondary screen tells the main window its outcome (wParam 3 or 4; lParam 1 start, 0 close).
constexpr UINT WM_SCREEN_DECISION = WM_USER + 100;  // 0x464
// Percent of the removal in wParam.
constexpr UINT WM_UNINSTALL_PROGRESS = 35981;
// The removal ended: switch to the finished page.
constexpr UINT WM_UNINSTALL_ENDED = 35982;
// Posted by a second instance to the running instance's main window.
constexpr UINT WM_BRING_TO_FRONT = 0x1400;

// Shared with other instances of the maker's installers.
constexpr wchar_t kMainWindowClass[] = L"ZadeViviZorazSetupMainWnd";
