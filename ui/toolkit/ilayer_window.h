// What a windowless control may ask of the layered window that holds it.
#pragma once
#include <windows.h>
#include <string>

struct ILayerWindow {
    virtual BOOL IsDebugFrame() = 0;
    virtual void SetDebugFrame(BOOL debug) = 0;
    virtual HWND GetHWND() = 0;
    // One tooltip for the whole window; showing the text it already shows changes nothing.
    virtual void ShowToolTip(BOOL show, const std::wstring& text) = 0;
    // Timer ids are shared by every control of the window: the first request starts the system
    // timer (later periods are ignored), the first KillTimer stops it for all.
    virtual BOOL SetTimer(UINT id, UINT elapseMs) = 0;
    virtual BOOL KillTimer(UINT id) = 0;
    virtual BOOL PostMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;
    virtual LRESULT SendMessage(UINT msg, WPARAM wp, LPARAM lp) = 0;
    // Queues a repaint of `rect` (window client coordinates; NULL: everything). The window takes
    // ownership of a rect allocated with `new`. redrawBackground TRUE also redraws the cached
    // background at the next render.
    virtual void InvalidateRect(RECT* rect, BOOL redrawBackground) = 0;

protected:
    ~ILayerWindow() = default;
};
