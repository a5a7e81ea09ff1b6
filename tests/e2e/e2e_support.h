// What the end-to-end tests share: looking at processes and folders, and running the installed
// product's uninstaller as the uninstall entry would.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

constexpr DWORD kBound = 120000;

std::wstring Upper(std::wstring s);
std::wstring TempFolder();  // without the trailing separator
// %SystemRoot%\Temp, where the bootstrap makes its run folder; without the trailing separator.
std::wstring MachineTemp();
std::wstring SpecialFolder(int csidl);
std::wstring ImageOf(DWORD pid);
std::vector<DWORD> ProcessesWithImagePrefix(const std::wstring& prefix);
// A value in the 32-bit view, where the 32-bit product keeps its keys; "\x01missing" when absent.
std::wstring ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name);
// The log's lines about what was handed to the next boot.
std::string LeftForTheBoot(const std::string& log);

struct RunResult {
    DWORD bootstrapCode = ~0u;  // ~0u: did not end within the bound
    int copiesRunningAtBootstrapEnd = 0;
    std::vector<DWORD> copyCodes;  // ~0u: did not end within the bound
    std::wstring copyImage;
    DWORD seconds = 0;  // from the start to the last process's end
};

// Starts `exe` with `args` and the extra environment `env`, waits for it and for every copy it
// starts in %TEMP% (each within `bound`); `whileCopyRuns` acts on the running copy first.
RunResult RunUninstaller(const std::wstring& exe, const std::wstring& args, const std::vector<std::wstring>& env,
                         DWORD bound = kBound, const std::function<void()>& whileCopyRuns = {});

}  // namespace e2e
