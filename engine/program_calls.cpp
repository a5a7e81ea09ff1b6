#include "engine/program_calls.h"
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <cwchar>
#include "base/log.h"
#include "engine/process_control.h"
#include "platform/signer.h"

bool StartProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                  unsigned long timeoutMs, HANDLE* process) {
    if (!path || !*path || std::wcslen(path) > MAX_PATH || !::PathFileExistsW(path)) return false;
    if (checkSign && !IsPublisherSigned(path)) return false;
    wchar_t quoted[1024];
    int n = _snwprintf(quoted, 1023, L"\"%s\"", path);
    if (n < 0) return false;
    quoted[1023] = 0;
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;  // 0x440
    sei.lpVerb = L"open";
    sei.lpFile = quoted;
    sei.lpParameters = commandLine;
    sei.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&sei)) return false;
    if (sei.hProcess) {
        if (wait && timeoutMs) ::WaitForSingleObject(sei.hProcess, timeoutMs);
        if (process)
            *process = sei.hProcess;
        else
            ::CloseHandle(sei.hProcess);
    }
    return true;
}

bool RunProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                unsigned long timeoutMs, HANDLE* process) {
    if (!path || !::PathFileExistsW(path)) return false;
    const wchar_t* cmd = commandLine ? commandLine : L"";
    KillProcessByPath(path);
    Log(L"call exe begin, path=[%s] cmd=[%s]", path, cmd);
    bool started = StartProgram(path, cmd, checkSign, wait, timeoutMs, process);
    Log(L"call exe return [%d], path=[%s], cmd=[%s], sync[%d]", started ? 1 : 0, path, cmd,
        wait ? 1 : 0);
    return started;
}
