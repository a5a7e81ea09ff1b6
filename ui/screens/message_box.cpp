#include "ui/screens/message_box.h"
#include <windows.h>

namespace {
volatile LONG g_silent = 0;
constexpr wchar_t kCaption[] = L"Vela动态壁纸";
}  // namespace

void SetSilentMode(int silent) { ::InterlockedExchange(&g_silent, silent ? 1 : 0); }

int ShowMessageBox(const wchar_t* text, unsigned int buttonSet) {
    if (::InterlockedCompareExchange(&g_silent, 0, 0)) return -1;
    UINT type = (buttonSet & 0x0F) | MB_SETFOREGROUND | MB_TOPMOST;
    int r = ::MessageBoxW(::GetActiveWindow(), text ? text : L"", kCaption, type);
    return r == 0 ? -1 : r;
}
