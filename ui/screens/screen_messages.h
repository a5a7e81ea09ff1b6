// The main window's class name, which other instances look for; the screens' messages are in
// platform/window_messages.h with every other private message.
#pragma once
#include <windows.h>
#include "platform/window_messages.h"

// Shared with other instances of the maker's installers.
constexpr wchar_t kMainWindowClass[] = L"ZadeViviZorazSetupMainWnd";
