#include "engine/program_calls.h"
#include <windows.h>
#include <shlwapi.h>
#include <cwchar>
#include <string>
#include "base/log.h"
#include "engine/process_control.h"
#include "platform/handles.h"
#include "platform/signer.h"

bool StartProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                  unsigned long timeoutMs, HANDLE* process) {
    if (!path || !*path || std::wcslen(path) > MAX_PATH || !::PathFileExistsW(path)) return false;
    // Held from the check until the process is made, so the file checked is the file started.
    platform::UniqueFile held;
    if (checkSign && !HoldPublisherSigned(path, &held)) return false;
    // Started by its full path, never through the shell: ShellExecute reads the user's own
    // HKCU\Software\Classes handlers, which would let any process of the user choose what this
    // elevated process starts.
    std::wstring cmd = L"\"" + std::wstring(path) + L"\"";
    if (commandLine && *commandLine) cmd += std::wstring(L" ") + commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // A console program gets a console of its own, as the shell gives it.
    if (!::CreateProcessW(path, &cmd[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi))
        return false;
    // The process maps its image now; the file is no longer ours to hold while it runs.
    held.reset();
    ::CloseHandle(pi.hThread);
    if (wait && timeoutMs) ::WaitForSingleObject(pi.hProcess, timeoutMs);
    if (process)
        *process = pi.hProcess;
    else
        ::CloseHandle(pi.hProcess);
    return true;
}

bool RunProgram(const wchar_t* path, const wchar_t* commandLine, bool checkSign, bool wait,
                unsigned long timeoutMs, HANDLE* process, bool fresh) {
    if (!path || !::PathFileExistsW(path)) return false;
    const wchar_t* cmd = commandLine ? commandLine : L"";
    if (!fresh) KillProcessByPath(path);
    Log(L"call exe begin, path=[%s] cmd=[%s]", path, cmd);
    bool started = StartProgram(path, cmd, checkSign, wait, timeoutMs, process);
    Log(L"call exe return [%d], path=[%s], cmd=[%s], sync[%d]", started ? 1 : 0, path, cmd,
        wait ? 1 : 0);
    return started;
}
