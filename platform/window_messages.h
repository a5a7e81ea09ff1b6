// Every private window message of the program: its value and what it carries. One place, so no
// two messages share a value and a peer's value (0x1400) is never taken by a message of ours.
#pragma once
#include <windows.h>

// ---- The hand-over of work to the UI thread (base/ui_thread) ----
// Sent to the hidden UI-thread window; wParam is an ISimpleBind* owned by the sender.
constexpr UINT WM_RUN_ON_UI_THREAD = 3002;

// ---- The layered windows and their controls (ui/toolkit) ----
// Repaint a rectangle of a layered window (lParam: heap RECT or null, freed by the window).
constexpr UINT WM_LAYER_INVALIDATE = WM_USER + 0x3000;  // 0x3400
// A non-looping frame animation finished (wParam: control id).
constexpr UINT WM_LAYER_ANIMATION_END = WM_USER + 0x3002;  // 0x3402

// ---- The screens (ui/screens) ----
// A secondary screen tells the main window its outcome (wParam 3 or 4; lParam 1 start, 0 close).
constexpr UINT WM_SCREEN_DECISION = WM_USER + 100;  // 0x464
// Percent of the removal in wParam.
constexpr UINT WM_UNINSTALL_PROGRESS = 35981;
// The removal ended: switch to the finished page.
constexpr UINT WM_UNINSTALL_ENDED = 35982;
// Posted by a second instance to the running instance's main window; shared with the maker's
// installers, so its value is theirs.
constexpr UINT WM_BRING_TO_FRONT = 0x1400;
