/*
 * Formats the printf-style arguments through FormatLogText and passes the text to the task's Log
 * only when formatting succeeds.
 */
#include "ui/screens/screen_log.h"
#include <cstdarg>
#include <string>
#include "base/log.h"

void ScreenLog(IUninstallTask* task, const wchar_t* format, ...) {
    if (!task) return;
    std::wstring text;
    va_list args;
    va_start(args, format);
    bool ok = FormatLogText(text, format, args);
    va_end(args);
    if (ok) task->Log(text.c_str());
}
