// The private window messages of the layered windows and their controls.
#pragma once
#include <windows.h>

// Repaint a rectangle of a layered window (lParam: heap RECT or null, freed by the window).
constexpr UINT WM_LAYER_INVALIDATE = WM_USER + 0x3000;  // 0x3400
// A non-looping frame animation finished (wParam: control id).
constexpr UINT WM_LAYER_ANIMATION_END = WM_USER + 0x3002;  // 0x3402
