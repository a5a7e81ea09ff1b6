// The main job's driver: runs the installed product's "Uninstall.exe /S" as Windows would, waits
// for the copy it starts in %TEMP%, and reports what was removed, deferred and kept, which hooks
// ran, and what the local statistics and registration sink received.
//
//   run_demo.exe /dir=<install dir> [/timeout=<ms>] [/brief=1] [/ui=1] [/removedata=1]
//   brief: the runs only; ui: the interactive uninstall (no "/S"), answered by someone else's
//   clicks on its screens while this waits; removedata: those clicks uncheck "保留壁纸数据", so
//   the wallpaper data goes at the user's request.
#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>
#include "tests/support/http_sink.h"
#include "tools/sample_product/inventory.h"
#include "tools/sample_product/result_check.h"

using namespace sample_product;

namespace {

// Returns what follows '=' in the first argument that starts with name, compared without regard to
// case. For example, '/dir=C:\x' gives 'C:\x', while '/directory=x' does not match '/dir'. If no
// argument matches, fallback is returned.
std::wstring Arg(int argc, wchar_t** argv, const wchar_t* name, const wchar_t* fallback) {
    size_t n = std::wcslen(name);
    for (int i = 1; i < argc; ++i)
        if (!_wcsnicmp(argv[i], name, n) && argv[i][n] == L'=') return argv[i] + n + 1;
    return fallback;
}

// Upper-cases each character so that image paths can be compared without regard to case.
std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// %SystemRoot%\Temp, where the bootstrap makes its run folder.
std::wstring MachineTempFolder() {
    // The system Windows folder is used rather than the user's temporary folder, because the run
    // folder is looked for there.
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp";
}

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash, which is why callers append file names to it
    // directly.
    return temp;
}

std::wstring Widen(const std::string& s) {
    // Converts in two passes: the first measures the UTF-16 length, the second fills a string of
    // that size. An empty input gives an empty string.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

void Print(const std::wstring& text) {
    std::string utf8;
    // With -1 as the length the count includes the terminator, so the buffer is sized one shorter
    // and the terminator is dropped. The UTF-8 bytes are written straight to the standard output
    // handle.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    utf8.resize(n > 0 ? n - 1 : 0);
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], n, nullptr, nullptr);
    utf8 += "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// Processes whose image lies in a run folder "{...}.tmp" of %SystemRoot%\Temp.
std::vector<DWORD> RunFolderProcesses() {
    std::vector<DWORD> pids;
    // With a Windows folder of C:\Windows, the prefix is C:\WINDOWS\TEMP\{. Only this prefix is
    // compared; the .tmp ending is not checked.
    std::wstring prefix = Upper(MachineTempFolder()) + L"\\{";
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
        HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
        // Processes this tool cannot open are skipped rather than failing the whole scan.
        if (!h) continue;
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (::QueryFullProcessImageNameW(h, 0, path, &size) && Upper(path).compare(0, prefix.size(), prefix) == 0)
            pids.push_back(pe.th32ProcessID);
        ::CloseHandle(h);
    }
    ::CloseHandle(snap);
    return pids;
}

std::wstring ImageOf(HANDLE process) {
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    // A process whose image path cannot be read is shown as '?'.
    return ::QueryFullProcessImageNameW(process, 0, path, &size) ? path : L"?";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring dir = Arg(argc, argv, L"/dir", L"");
    bool brief = Arg(argc, argv, L"/brief", L"") == L"1";
    bool ui = Arg(argc, argv, L"/ui", L"") == L"1";
    const bool removeDataAsked = ui && Arg(argc, argv, L"/removedata", L"") == L"1";
    // The default wait is 600000 ms, which is ten minutes. A value that is not a number reads as
    // 0, and then the waits below return at once.
    DWORD timeout = static_cast<DWORD>(_wtoi(Arg(argc, argv, L"/timeout", L"600000").c_str()));
    if (dir.empty()) {
        Print(L"usage: run_demo /dir=<install dir>");
        return 2;
    }
    // The record is deleted first so that only this run's hook calls are read at the end. The path
    // reaches the uninstaller through VELA_RECORD, which it inherits.
    std::wstring hookRecord = TempFolder() + L"vela_hook_calls.txt";
    ::DeleteFileW(hookRecord.c_str());
    ::SetEnvironmentVariableW(L"VELA_RECORD", hookRecord.c_str());

    // This inventory is later paired index by index with the one taken afterwards, so both calls
    // must list items in the same order.
    std::vector<Item> before = TakeInventory(dir);
    std::vector<std::wstring> filesBefore = RemainingFiles(dir);
    // A result file left by an earlier run is deleted so it cannot be mistaken for this run's.
    const std::wstring resultPath = TempFolder() + L"mural_uninst_result.json";
    ::DeleteFileW(resultPath.c_str());
    testing_support::HttpSink sink(VELA_SINK_PORT);
    if (!sink.port()) Print(L"   (the local sink could not listen on its port: nothing will be received)");

    std::wstring exe = dir + L"\\Uninstall.exe";
    // Leaving out /S runs the interactive uninstaller.
    std::wstring cmd = L"\"" + exe + L"\"" + (ui ? L"" : L" /S");
    // CreateProcessW may write into the command line, so it gets a modifiable copy with a
    // terminator.
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    DWORD start = ::GetTickCount();
    // The install directory becomes the bootstrap's working directory.
    if (!::CreateProcessW(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
        Print(L"   could not start " + exe);
        return 1;
    }
    ::CloseHandle(pi.hThread);
    // The copy is started before the bootstrap ends: catch it while it runs.
    std::vector<HANDLE> copies;
    std::vector<DWORD> seen;
    // Polls every 20 ms while the bootstrap runs, or until at least one copy has been found. It
    // stops in any case 10 seconds after the start, so a copy that never appears cannot keep the
    // loop going.
    while (::WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT || copies.empty()) {
        for (DWORD pid : RunFolderProcesses()) {
            // A pid is marked as seen even when opening it fails, so it is never tried again.
            if (std::find(seen.begin(), seen.end(), pid) != seen.end()) continue;
            seen.push_back(pid);
            // SYNCHRONIZE allows the wait below; the query and read rights are the ones
            // GetProcessMemoryInfo needs.
            if (HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)) copies.push_back(h);
        }
        if (::GetTickCount() - start > 10000) break;
    }
    // A bootstrap still running after the timeout reports STILL_ACTIVE (259). ~0 remains only if
    // GetExitCodeProcess itself fails.
    DWORD bootCode = ~0u;
    ::WaitForSingleObject(pi.hProcess, timeout);
    ::GetExitCodeProcess(pi.hProcess, &bootCode);
    ::CloseHandle(pi.hProcess);
    Print(L"== runs");
    Print(L"   bootstrap   " + cmd + L"  exit code " + std::to_wstring(bootCode));
    for (HANDLE h : copies) {
        std::wstring image = ImageOf(h);
        // Each copy gets the full timeout, so with several copies the total wait can exceed it.
        DWORD r = ::WaitForSingleObject(h, timeout);
        DWORD code = ~0u;
        ::GetExitCodeProcess(h, &code);
        wchar_t secs[32];
        // Time is counted from the bootstrap's start, so it covers the whole uninstall. _snwprintf
        // does not terminate a truncated string, hence the explicit zero below.
        _snwprintf(secs, 31, L"%.1f", (::GetTickCount() - start) / 1000.0);
        secs[31] = 0;
        PROCESS_MEMORY_COUNTERS mem{};
        mem.cb = sizeof(mem);
        // Wine answers zeros once the process has ended; only a real figure is shown.
        std::wstring peak = ::GetProcessMemoryInfo(h, &mem, sizeof(mem)) && mem.PeakWorkingSetSize
                                ? L", peak working set " + std::to_wstring(mem.PeakWorkingSetSize / 1024) + L" KiB"
                                : L"";
        Print(L"   ready run   " + image + (r == WAIT_OBJECT_0 ? L"  exit code " + std::to_wstring(code) : L"  still running") +
              L", whole uninstall " + secs + L" s" + peak);
        ::CloseHandle(h);
    }
    if (copies.empty()) Print(L"   (no copy was started)");
    // In brief mode the exit code is 0 whatever the runs did.
    if (brief) return 0;
    ::Sleep(500);  // the last statistics event is sent from its own short thread

    std::vector<Item> after = TakeInventory(dir);

    // The product's own account first, then the independent look from outside.
    RunFile result;
    std::string readError;
    // On failure the reason is left in readError. It is printed here and again as the only
    // difference at the end.
    bool haveResult = ReadRunFile(resultPath, &result, &readError);
    Print(L"== the product's result file, " + resultPath);
    if (!haveResult) {
        Print(L"   UNREADABLE: " + Widen(readError));
    } else {
        Print(L"   outcome \"" + Widen(result.outcome) + L"\", exit code " + std::to_wstring(result.exitCode) + L", " +
              result.started + L" to " + result.ended);
        Print(L"   removed: " + std::to_wstring(result.files.size()) + L" files, " + std::to_wstring(result.folders.size()) +
              L" folders, " + std::to_wstring(result.shortcuts.size()) + L" shortcuts, " +
              std::to_wstring(result.keys.size()) + L" keys, " + std::to_wstring(result.values.size()) + L" values, task " +
              (result.task.empty() ? L"-" : result.task) + L", service " + (result.service.empty() ? L"-" : result.service));
        for (const auto& d : result.deferredShown)
            Print(L"   left for the next boot: " + d.first + L" (error " + std::to_wstring(d.second) + L")");
        for (const auto& k : result.keptShown) Print(L"   kept: " + k.first + L" (" + Widen(k.second) + L")");
        for (const HookCall& h : result.hooks) Print(L"   hook: " + h.path + L" " + h.call + L" -> " + h.result);
        std::wstring steps;
        for (const auto& st : result.steps) {
            wchar_t secs[32];
            _snwprintf(secs, 31, L"%.2f", st.second);
            secs[31] = 0;
            steps += (steps.empty() ? L"" : L", ") + Widen(st.first) + L" " + secs;
        }
        Print(L"   seconds per step: " + steps);
    }
    Print(L"== seen from outside");

    // Pairs before[i] with after[i], keeps the items of the given owner for which pick holds, and
    // prints the title, the count, then the lines. For user items it adds why, plus whether their
    // bytes match the earlier snapshot; removed items get no such comparison.
    auto section = [&](const wchar_t* title, Owner owner, const std::function<bool(const Item&, const Item&)>& pick) {
        std::vector<std::wstring> lines;
        for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
            if (after[i].owner != owner || !pick(before[i], after[i])) continue;
            std::wstring line = L"   " + after[i].what;
            if (owner == Owner::User)
                line += L"  (" + after[i].why +
                        (after[i].state == State::Removed             ? L")"
                         : after[i].bytes == before[i].bytes ? L"; unchanged)"
                                                             : L"; CHANGED)");
            lines.push_back(line);
        }
        Print(std::wstring(L"== ") + title + L" (" + std::to_wstring(lines.size()) + L")");
        for (const std::wstring& l : lines) Print(l);
    };
    // Only items present before and removed after are counted; items already gone before the run
    // are not.
    section(L"removed", Owner::Product, [](const Item& b, const Item& a) {
        return b.state == State::Present && a.state == State::Removed;
    });
    section(L"deferred to the next boot", Owner::Product, [](const Item&, const Item& a) { return a.state == State::Deferred; });
    // User items that are still present or deferred are listed as kept.
    section(L"kept, and why", Owner::User, [](const Item&, const Item& a) { return a.state != State::Removed; });
    // The wallpaper data is the user's, and goes only when the user unchecked the option: then it
    // is removed at the user's request, not lost.
    auto askedFor = [&](const Item& a) { return removeDataAsked && a.why.find(L"wallpaper data") == 0; };
    section(L"removed, at the user's request", Owner::User, [&](const Item& b, const Item& a) {
        return b.state != State::Removed && a.state == State::Removed && askedFor(a);
    });
    // This is the complement of the previous section: any other user item removed during the run
    // is reported as lost.
    section(L"user's items lost (must be none)", Owner::User, [&](const Item& b, const Item& a) {
        return b.state != State::Removed && a.state == State::Removed && !askedFor(a);
    });
    // Only product items that are still fully present are counted; deferred ones are not.
    section(L"product items left behind (must be none)", Owner::Product, [](const Item&, const Item& a) {
        return a.state == State::Present;
    });

    std::vector<std::wstring> remaining = RemainingFiles(dir);
    Print(L"== install directory: " + std::to_wstring(remaining.size()) + L" files remain");
    // The total count is printed, but at most the first 20 paths.
    for (size_t i = 0; i < remaining.size() && i < 20; ++i) Print(L"   " + remaining[i]);

    std::vector<std::wstring> pending = PendingDeletes();
    Print(L"== pending at the next boot: " + std::to_wstring(pending.size()) + L" deletions");
    for (const std::wstring& p : pending) Print(L"   delete " + p);
    for (const std::wstring& c : RunOnceCommands()) Print(L"   RunOnce " + c);

    Print(L"== hooks of the product that were called");
    std::string hooks;
    {
        // Shared read and write access lets the record be read even if a writer still has it open.
        HANDLE f = ::CreateFileW(hookRecord.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char b[4096];
            DWORD got = 0;
            while (::ReadFile(f, b, sizeof(b), &got, nullptr) && got) hooks.append(b, got);
            ::CloseHandle(f);
        }
    }
    if (hooks.empty()) Print(L"   (none)");
    // Splits the record into lines, accepting LF or CRLF endings, skipping empty lines and keeping
    // a last line that has no newline.
    size_t pos = 0;
    while (pos < hooks.size()) {
        size_t end = hooks.find('\n', pos);
        std::string line = hooks.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) Print(L"   " + Widen(line));
        pos = end == std::string::npos ? hooks.size() : end + 1;
    }

    Print(L"== received by the local statistics and registration sink (127.0.0.1:" + std::to_wstring(sink.port()) + L")");
    for (const auto& r : sink.Requests()) {
        std::wstring line = L"   " + Widen(r.method) + L" " + Widen(r.path);
        if (!r.query.empty()) line += L"?" + Widen(r.query);
        // Each form value is cut to its first 40 bytes, with '...' added when it was longer.
        for (const auto& f : r.form) line += L"  " + Widen(f.first) + L"=" + Widen(f.second.substr(0, 40)) + (f.second.size() > 40 ? L"..." : L"");
        Print(line);
    }
    if (sink.Requests().empty()) Print(L"   (nothing)");
    Print(L"== log: " + TempFolder() + L"mural_uninst.log");

    // Without a readable result file the comparison is skipped, and the read error becomes the one
    // reported difference.
    std::vector<std::wstring> diffs;
    if (haveResult)
        diffs = CompareWithMachine(result, before, after, filesBefore);
    else
        diffs.push_back(L"no readable result file: " + Widen(readError));
    if (diffs.empty()) {
        Print(L"== the result file and the outside check agree");
        return 0;
    }
    Print(L"== THE RESULT FILE AND THE OUTSIDE CHECK DIFFER (" + std::to_wstring(diffs.size()) + L")");
    for (const std::wstring& d : diffs) Print(L"   " + d);
    // Exit codes: 0 when brief or when the checks agree, 1 when the uninstaller cannot start, 2 on
    // a usage error, and 3 when the result file and the outside check differ.
    return 3;
}
