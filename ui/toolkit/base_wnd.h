// The interface through which a screen drives its secondary screens.
#pragma once
#include <windows.h>

struct IBaseWnd {
    virtual void ShowWnd() = 0;
    virtual void HideWnd() = 0;
    virtual void SetNotifyWnd(HWND notify) = 0;
    virtual void SetPosWnd(HWND position) = 0;
    virtual void DestroyWnd() = 0;
protected:
    ~IBaseWnd() = default;
};
