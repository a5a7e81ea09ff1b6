// Every private window message of the program, with its value and meaning.
#pragma once
#include <windows.h>

// Repaint a rectangle of a layered window (lParam: heap RECT or null, freed by the window).
constexpr UINT WM_LAYER_INVALIDATE = WM_USER + 0x3000;  // 0x3400
// A non-looping frame animation finished (wParam: control id).
constexpr UINT WM_LAYER_ANIMATION_END = WM_USER + 0x3002;  // 0x3402
// A secondary screen tells the main window its outcome (wParam 3 or 4; lParam 1 start, 0 close).
constexpr UINT WM_SCREEN_DECISION = WM_USER + 100;  // 0x464
// Percent of the removal in wParam.
constexpr UINT WM_UNINSTALL_PROGRESS = 35981;
// The removal ended: switch to the finished page.
constexpr UINT WM_UNINSTALL_ENDED = 35982;
// Posted by a second instance to the running instance's main window.
constexpr UINT WM_BRING_TO_FRONT = 0x1400;
// Sent to the hidden UI-thread window; wParam is an ISimpleBind* owned by the sender.
constexpr UINT WM_RUN_ON_UI_THREAD = 3002;

// Names shared with other instances of the maker's installers.
constexpr wchar_t kInstanceMutexName[] = L"ZadeViviZorazInstaller";
constexpr wchar_t kMainWindowClass[] = L"ZadeViviZorazSetupMainWnd";
