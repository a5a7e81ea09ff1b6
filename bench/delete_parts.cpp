// Where the delete step's time goes: the engine's own removal of an install-directory entry on identical generated trees,
// first bare, then with the log written to its file, then with the progress as the main step
// delivers it (a debugger line, a synchronous hand-over to a UI thread and its log line, each
// time the value changes), against the raw walk in the same process. Last, the same with the
// progress delivered for every file, to show what delivering on change saves. Each time is the
// fastest of the interleaved repeats.
//   bench_delete_parts <scratch dir> <files> <folders> [repeats=1]
// Prints "key=seconds" per variant.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <thread>
#include "base/log.h"
#include "base/ui_thread.h"
#include "engine/boot_plan.h"
#include "engine/file_removal.h"
#include "engine/uninstall_steps.h"

namespace {

double Seconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void MakeTree(const std::wstring& dir, int files, int folders) {
    ::CreateDirectoryW(dir.c_str(), nullptr);
    int perFolder = (files + folders - 1) / folders;
    int made = 0;
    for (int f = 0; f < folders; ++f) {
        wchar_t folder[32];
        _snwprintf(folder, 31, L"\\d%03d", f);
        folder[31] = 0;
        std::wstring path = dir + folder;
        ::CreateDirectoryW(path.c_str(), nullptr);
        for (int i = 0; i < perFolder && made < files; ++i, ++made) {
            wchar_t name[32];
            _snwprintf(name, 31, L"\\f%05d.bin", made);
            name[31] = 0;
            HANDLE h = ::CreateFileW((path + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD written = 0;
            ::WriteFile(h, "resource", 8, &written, nullptr);
            ::CloseHandle(h);
        }
    }
}

void FloorDelete(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!std::wcscmp(fd.cFileName, L".") || !std::wcscmp(fd.cFileName, L"..")) continue;
            std::wstring full = dir + L"\\" + fd.cFileName;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                FloorDelete(full);
            else
                ::DeleteFileW(full.c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
}

// The main step's progress as the UI thread receives it: the progress window logs each value.
struct ProgressSink {
    void Ui(int value) { Log(L"Progress: %d", value); }
};

// Each variant runs `repeats` times, interleaved with the others, and the fastest time counts:
// other work on the machine only ever adds time.
void Work(const std::wstring& scratch, int files, int folders, int repeats, DWORD uiThread) {
    std::wstring tree = scratch + L"\\tree";
    std::map<std::string, double> best;
    auto timed = [&](const char* key, auto deleteIt) {
        MakeTree(tree, files, folders);
        double t0 = Seconds();
        deleteIt();
        double t = Seconds() - t0;
        auto at = best.find(key);
        if (at == best.end() || t < at->second) best[key] = t;
    };
    // The step's tick: the value of every file; a debugger line and a synchronous hand-over to
    // the UI thread, which logs it, either for every file or only when the value changes.
    ProgressSink sink;
    int done = 0, last = -1;
    auto tick = [&](bool everyFile) {
        int value = CUninstallSteps::DeleteProgress(++done, files);
        if (!everyFile && value == last) return;
        last = value;
        wchar_t text[32];
        _snwprintf(text, 31, L"nProgress=%d\n", value);
        text[31] = 0;
        ::OutputDebugStringW(text);
        mf_bind_t_1<ProgressSink> bind(&sink, &ProgressSink::Ui, value);
        RunOnUIThread(&bind);
    };
    LeftoverList leftovers;
    BootPlan bootPlan;
    for (int round = 0; round < repeats; ++round) {
        timed("floor", [&] { FloorDelete(tree); });
        // No log file: the lines are only formatted and kept.
        CSmartLogger::Get().SetPath(L"");
        timed("engine", [&] { MachinePlace(bootPlan).RemoveForRebootPlan(tree, leftovers, DeleteTick()); });
        CSmartLogger::Get().SetPath(scratch + L"\\parts.log");
        Log(L"bench: log file set");  // writes what the bare run kept, outside the timings
        timed("engine_log", [&] { MachinePlace(bootPlan).RemoveForRebootPlan(tree, leftovers, DeleteTick()); });
        done = 0;
        last = -1;
        timed("engine_log_progress", [&] { MachinePlace(bootPlan).RemoveForRebootPlan(tree, leftovers, [&] { tick(false); }); });
        done = 0;
        last = -1;
        timed("engine_log_progress_every_file", [&] { MachinePlace(bootPlan).RemoveForRebootPlan(tree, leftovers, [&] { tick(true); }); });
        ::DeleteFileW((scratch + L"\\parts.log").c_str());
    }
    for (const auto& kv : best) std::printf("%s=%.4f\n", kv.first.c_str(), kv.second);
    std::printf("leftovers=%u\n", static_cast<unsigned>(leftovers.size()));
    ::PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench_delete_parts <scratch dir> <files> <folders> [repeats=1]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::wstring scratch = argv[1];
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    if (!CreateUIThreadWindow()) return 1;
    int repeats = argc == 5 ? std::max(1, _wtoi(argv[4])) : 1;
    std::thread worker(Work, scratch, _wtoi(argv[2]), _wtoi(argv[3]), repeats, ::GetCurrentThreadId());
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    worker.join();
    DestroyUIThreadWindow();
    return 0;
}
