// bench/run.sh's instrument: measures the uninstaller from outside its process, so the product
// build carries nothing for the benchmarks. Every time is a precise wall-clock reading, in
// seconds; output is one "key=value" per line.
//
//   bench_probe maketree <dir> <files> <folders>   the generated product tree
//   bench_probe floor <dir>                        the raw floor: walk and delete, nothing else
//   bench_probe silent <install dir>               "Uninstall.exe /S": step times from the log,
//                                                  CPU of the ready run over the quit poll, peak
//                                                  private bytes of the ready run
//   bench_probe interactive <install dir>          first frame, start click, finish click once
//                                                  the finished page shows, peak private bytes
//                                                  of the ready run over the whole run
//   bench_probe window <exe>                       the same first-frame and memory readings on a
//                                                  program that only shows a window
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>
#include "ui/screens/screen_messages.h"
#include "tests/support/http_sink.h"

namespace {

// The main window's buttons are windowless controls, so they have no handles to find: a click
// reaches the window as WM_COMMAND with the control's id (CMainWnd::kStartId, kFinishId).
constexpr int kStartButtonId = 1003;
constexpr int kFinishButtonId = 1012;
// Logged by the ready run once the main window has switched to its finished page.
constexpr char kFinishedPageLine[] = "uninstall end callback";
constexpr DWORD kPollMs = 2;
// The ready run is looked for this often while the bootstrap runs. Its start is read from the
// process itself (its creation time), so a quicker look gains nothing, and listing every process
// every 2 ms, as the probe first did, took a core and the wine server from the bootstrap it timed.
constexpr DWORD kFindMs = 20;
// Once the silent ready run is found, its log is read this often. A watcher that wakes every
// few milliseconds takes enough of a two-core machine's time under Wine to slow the run it
// watches by half; the delete step's own length comes from the run's result file instead.
constexpr DWORD kWatchMs = 50;
constexpr double kRunBoundSeconds = 300;

double FileTimeSeconds(const FILETIME& ft) {
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    return static_cast<double>(t.QuadPart) / 1e7;
}

// Wall clock with sub-millisecond steps, in the same base as process creation times.
double Now() {
    using PreciseFn = VOID(WINAPI*)(LPFILETIME);
    static PreciseFn precise = reinterpret_cast<PreciseFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME ft;
    if (precise)
        precise(&ft);
    else
        ::GetSystemTimeAsFileTime(&ft);
    return FileTimeSeconds(ft);
}

void Put(const char* key, double value) { std::printf("%s=%.4f\n", key, value); }

std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// %SystemRoot%\Temp, where the bootstrap makes its run folder.
std::wstring MachineTempFolder() {
    wchar_t windows[MAX_PATH] = {};
    ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\Temp";
}

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return temp;
}

HANDLE Start(const std::wstring& exe, const std::wstring& args, const std::wstring& dir) {
    std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    buf.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The ready run: the process whose image lies in a run folder "{...}.tmp" of %SystemRoot%\Temp.
HANDLE FindReadyRun() {
    std::wstring prefix = Upper(MachineTempFolder()) + L"\\{";
    HANDLE found = nullptr;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return nullptr;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok && !found; ok = ::Process32NextW(snap, &pe)) {
        HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pe.th32ProcessID);
        if (!h) continue;
        wchar_t path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (::QueryFullProcessImageNameW(h, 0, path, &size) && Upper(path).compare(0, prefix.size(), prefix) == 0)
            found = h;
        else
            ::CloseHandle(h);
    }
    ::CloseHandle(snap);
    return found;
}

HANDLE WaitForReadyRun(HANDLE bootstrap) {
    double until = Now() + 30;
    while (Now() < until) {
        if (HANDLE h = FindReadyRun()) return h;
        // A bootstrap that ended without a copy started none.
        if (::WaitForSingleObject(bootstrap, 0) == WAIT_OBJECT_0 && !FindReadyRun()) {
            ::Sleep(50);
            return FindReadyRun();
        }
        ::Sleep(kFindMs);
    }
    return nullptr;
}

double CreationSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    return ::GetProcessTimes(process, &created, &exited, &kernel, &user) ? FileTimeSeconds(created) : 0;
}

double CpuSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// The larger of the peak and the current private bytes: Wine may report no separate peak.
SIZE_T PrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX mem{};
    mem.cb = sizeof(mem);
    if (!::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof(mem))) return 0;
    return std::max<SIZE_T>(mem.PeakPagefileUsage, mem.PrivateUsage);
}

// New complete lines of a log another process appends to. The file is opened only for each
// read: Wine keeps every descriptor the writer closes alive while another handle holds the file,
// so a reader that kept it open would slow each of the writer's later opens of it.
class LogTail {
public:
    explicit LogTail(const std::wstring& path) : path_(path) {}
    std::vector<std::string> Poll() {
        std::vector<std::string> lines;
        HANDLE file = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return lines;
        LARGE_INTEGER at;
        at.QuadPart = offset_;
        ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        char buf[65536];
        DWORD got = 0;
        while (::ReadFile(file, buf, sizeof(buf), &got, nullptr) && got) {
            partial_.append(buf, got);
            offset_ += got;
        }
        ::CloseHandle(file);
        size_t pos = 0, end;
        while ((end = partial_.find('\n', pos)) != std::string::npos) {
            lines.push_back(partial_.substr(pos, end - pos));
            pos = end + 1;
        }
        partial_.erase(0, pos);
        return lines;
    }

private:
    std::wstring path_;
    LONGLONG offset_ = 0;
    std::string partial_;
};

// ---- the generated tree and the raw floor ----

int MakeTree(const std::wstring& dir, int files, int folders) {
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
            if (h == INVALID_HANDLE_VALUE) return 1;
            DWORD written = 0;
            ::WriteFile(h, "resource", 8, &written, nullptr);
            ::CloseHandle(h);
        }
    }
    return 0;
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

// ---- the silent run ----

struct StepLine {
    const char* text;  // what the log line contains
    const char* key;
};

// The lines that open the parts of the run, in the order the run writes them.
const StepLine kSteps[] = {
    {"start uninstall thread...", "t_thread"},
    {"start call program", "t_hooks"},
    {"enter KillProcessesInInstallPath", "t_stop"},
    {"end KillProcessesInInstallPath", "t_stop_end"},
    {"remove desktop shortcuts", "t_entries"},
    {"start delete all files in", "t_delete"},
    {"end delete all files in", "t_delete_end"},
    {"re unistinfo ret=", "t_registered"},
};

// The seconds the run's result file gives its step `name` ("steps": [{"step": name, "seconds": s}]),
// or -1.
double ResultStepSeconds(const std::wstring& resultFile, const char* name) {
    HANDLE file = ::CreateFileW(resultFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    std::string text;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(file, buf, sizeof(buf), &got, nullptr) && got) text.append(buf, got);
    ::CloseHandle(file);
    size_t steps = text.find("\"steps\"");
    size_t at = steps == std::string::npos ? steps : text.find("\"" + std::string(name) + "\"", steps);
    at = at == std::string::npos ? at : text.find("\"seconds\":", at);
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + std::strlen("\"seconds\":"), nullptr);
}

int Silent(const std::wstring& dir) {
    std::wstring log = TempFolder() + L"mural_uninst.log";
    std::wstring result = TempFolder() + L"mural_uninst_result.json";
    ::DeleteFileW(log.c_str());
    ::DeleteFileW(result.c_str());
    testing_support::HttpSink sink(VELA_SINK_PORT);
    LogTail tail(log);
    double t0 = Now();
    HANDLE boot = Start(dir + L"\\Uninstall.exe", L"/S", dir);
    if (!boot) return 1;
    HANDLE ready = WaitForReadyRun(boot);
    if (!ready) {
        std::printf("error=no ready run\n");
        return 1;
    }
    // Wine now and then answers a creation time that is no time at all: then the moment the
    // ready run was first seen stands in.
    double created = CreationSeconds(ready) - t0;
    if (created < 0 || created > Now() - t0) created = Now() - t0;
    Put("t_ready_created", created);
    double seen[sizeof(kSteps) / sizeof(kSteps[0])] = {};
    double cpuAtStop = -1, cpuAtStopEnd = -1, bootExit = -1;
    size_t deleteLines = 0, lines = 0;
    SIZE_T peakPrivate = 0;
    bool inDelete = false;
    double until = t0 + kRunBoundSeconds;
    for (;;) {
        bool exited = ::WaitForSingleObject(ready, kWatchMs) == WAIT_OBJECT_0;
        double now = Now();
        // Sampled at each look: Wine may keep no peak of its own between two samples.
        if (!exited) peakPrivate = std::max(peakPrivate, PrivateBytes(ready));
        if (bootExit < 0 && ::WaitForSingleObject(boot, 0) == WAIT_OBJECT_0) bootExit = now - t0;
        for (const std::string& line : tail.Poll()) {
            ++lines;
            if (inDelete && line.find("DeleteFile:") != std::string::npos) ++deleteLines;
            for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i) {
                if (seen[i] || line.find(kSteps[i].text) == std::string::npos) continue;
                seen[i] = now - t0;
                if (!std::strcmp(kSteps[i].key, "t_stop")) cpuAtStop = CpuSeconds(ready);
                if (!std::strcmp(kSteps[i].key, "t_stop_end")) cpuAtStopEnd = CpuSeconds(ready);
                if (!std::strcmp(kSteps[i].key, "t_delete")) inDelete = true;
                if (!std::strcmp(kSteps[i].key, "t_delete_end")) inDelete = false;
            }
        }
        if (exited) {
            Put("t_ready_exit", now - t0);
            break;
        }
        if (now > until) {
            std::printf("error=ready run still running\n");
            break;
        }
    }
    for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i)
        if (seen[i]) Put(kSteps[i].key, seen[i]);
    if (bootExit >= 0) Put("t_boot_exit", bootExit);
    if (cpuAtStop >= 0 && cpuAtStopEnd >= 0) Put("stop_cpu", cpuAtStopEnd - cpuAtStop);
    std::printf("log_lines=%u\ndelete_log_lines=%u\n", static_cast<unsigned>(lines), static_cast<unsigned>(deleteLines));
    // Timed by the run itself, from its "start delete all files" line to its "end" line.
    double deleteStep = ResultStepSeconds(result, "files");
    if (deleteStep >= 0) Put("delete_step_s", deleteStep);
    DWORD code = 0;
    ::GetExitCodeProcess(ready, &code);
    std::printf("exit_code=%lu\n", code);
    std::printf("peak_private=%lu\n", static_cast<unsigned long>(peakPrivate));
    ::CloseHandle(ready);
    ::WaitForSingleObject(boot, 10000);
    ::CloseHandle(boot);
    return 0;
}

// ---- first frame and memory ----

// The whole screen as 32-bit pixels.
class ScreenShot {
public:
    bool Take() {
        width_ = ::GetSystemMetrics(SM_CXSCREEN);
        height_ = ::GetSystemMetrics(SM_CYSCREEN);
        pixels_.assign(static_cast<size_t>(width_) * height_, 0);
        HDC screen = ::GetDC(nullptr);
        HDC mem = ::CreateCompatibleDC(screen);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
        bi.bmiHeader.biWidth = width_;
        bi.bmiHeader.biHeight = -height_;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP dib = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool ok = false;
        if (dib) {
            HGDIOBJ old = ::SelectObject(mem, dib);
            ok = ::BitBlt(mem, 0, 0, width_, height_, screen, 0, 0, SRCCOPY) != FALSE;
            ::GdiFlush();
            if (ok) std::memcpy(pixels_.data(), bits, pixels_.size() * 4);
            ::SelectObject(mem, old);
            ::DeleteObject(dib);
        }
        ::DeleteDC(mem);
        ::ReleaseDC(nullptr, screen);
        return ok;
    }
    // Pixels of `r` that differ from `other`.
    size_t Differing(const ScreenShot& other, RECT r) const {
        r.left = std::max<LONG>(r.left, 0);
        r.top = std::max<LONG>(r.top, 0);
        r.right = std::min<LONG>(r.right, width_);
        r.bottom = std::min<LONG>(r.bottom, height_);
        size_t n = 0;
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x) {
                size_t i = static_cast<size_t>(y) * width_ + x;
                if ((pixels_[i] ^ other.pixels_[i]) & 0xFFFFFF) ++n;
            }
        return n;
    }

private:
    int width_ = 0, height_ = 0;
    std::vector<DWORD> pixels_;
};

struct FindMain {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK FindMainProc(HWND hwnd, LPARAM lp) {
    auto* f = reinterpret_cast<FindMain*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    ::GetClassNameW(hwnd, cls, 64);
    if (pid == f->pid && !std::wcscmp(cls, kMainWindowClass)) {
        f->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND MainWindowOf(HANDLE process) {
    FindMain f{::GetProcessId(process), nullptr};
    ::EnumWindows(FindMainProc, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// Watches `process` until its main window's first frame is on screen: visible, and its pixels
// differ from the screen taken before. The pixel test also holds for a layered window, which
// shows nothing until its first UpdateLayeredWindow. Samples private bytes meanwhile.
struct FrameWatch {
    HWND window = nullptr;
    double visible = -1;
    double frame = -1;
    SIZE_T peakPrivate = 0;
};

bool WaitForFrame(HANDLE process, const ScreenShot& before, FrameWatch& w) {
    double until = Now() + 60;
    while (Now() < until) {
        w.peakPrivate = std::max(w.peakPrivate, PrivateBytes(process));
        if (!w.window) w.window = MainWindowOf(process);
        if (w.window && ::IsWindowVisible(w.window)) {
            double now = Now();
            if (w.visible < 0) w.visible = now;
            RECT r{};
            ::GetWindowRect(w.window, &r);
            ScreenShot shot;
            // A frame is a real picture, not a stray pixel: a tenth of the window at least.
            size_t area = static_cast<size_t>(std::max<LONG>(r.right - r.left, 0)) * std::max<LONG>(r.bottom - r.top, 0);
            if (shot.Take() && area && shot.Differing(before, r) * 10 >= area) {
                w.frame = now;
                return true;
            }
        }
        if (::WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) return false;
    }
    return false;
}

void PutFrame(const FrameWatch& w, double created) {
    if (created <= 0 || (w.visible >= 0 && created > w.visible)) {
        std::printf("error=no creation time\n");
        return;
    }
    if (w.visible >= 0) Put("visible_s", w.visible - created);
    if (w.frame >= 0) Put("frame_s", w.frame - created);
}

int Window(const std::wstring& exe) {
    ScreenShot before;
    if (!before.Take()) std::printf("error=screen not readable\n");
    HANDLE p = Start(exe, L"", L"");
    if (!p) return 1;
    FrameWatch w;
    WaitForFrame(p, before, w);
    PutFrame(w, CreationSeconds(p));
    // The same settling time the uninstaller gets before its peak is read.
    for (int i = 0; i < 100; ++i) {
        w.peakPrivate = std::max(w.peakPrivate, PrivateBytes(p));
        ::Sleep(10);
    }
    std::printf("peak_private=%lu\n", static_cast<unsigned long>(w.peakPrivate));
    if (w.window) ::PostMessageW(w.window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(p, 10000) != WAIT_OBJECT_0) ::TerminateProcess(p, 1);
    ::CloseHandle(p);
    return w.frame >= 0 ? 0 : 1;
}

int Interactive(const std::wstring& dir) {
    std::wstring log = TempFolder() + L"mural_uninst.log";
    ::DeleteFileW(log.c_str());
    LogTail tail(log);
    testing_support::HttpSink sink(VELA_SINK_PORT);
    ScreenShot before;
    if (!before.Take()) std::printf("error=screen not readable\n");
    HANDLE boot = Start(dir + L"\\Uninstall.exe", L"", dir);
    if (!boot) return 1;
    HANDLE ready = WaitForReadyRun(boot);
    if (!ready) {
        std::printf("error=no ready run\n");
        return 1;
    }
    FrameWatch w;
    if (!WaitForFrame(ready, before, w)) std::printf("error=no first frame\n");
    PutFrame(w, CreationSeconds(ready));
    std::printf("private_at_frame=%lu\n", static_cast<unsigned long>(PrivateBytes(ready)));
    double started = Now();
    if (w.window) ::PostMessageW(w.window, WM_COMMAND, MAKEWPARAM(kStartButtonId, BN_CLICKED), 0);
    bool finished = false, closed = false;
    double until = started + kRunBoundSeconds;
    // Sampled every 10 ms until the ready run has exited: the peak covers the start page, the
    // removal, the finished page and the close.
    // With VELA_BENCH_MEM_TRACE set, each new peak is printed with the last log line before it:
    // where the memory is taken.
    const bool trace = std::getenv("VELA_BENCH_MEM_TRACE") != nullptr;
    std::string lastLine;
    while (::WaitForSingleObject(ready, 10) == WAIT_TIMEOUT && Now() < until) {
        SIZE_T now = PrivateBytes(ready);
        bool finishedPage = false;
        for (const std::string& line : tail.Poll()) {
            finishedPage = finishedPage || line.find(kFinishedPageLine) != std::string::npos;
            lastLine = line;
        }
        if (trace && now > w.peakPrivate + 65536)
            std::printf("peak_trace=%.3f %.2f MB after: %s\n", Now() - started, now / 1048576.0, lastLine.c_str());
        w.peakPrivate = std::max(w.peakPrivate, now);
        if (!finished && finishedPage && w.window) {
            finished = true;
            Put("removal_s", Now() - started);
            ::PostMessageW(w.window, WM_COMMAND, MAKEWPARAM(kFinishButtonId, BN_CLICKED), 0);
        }
        // A window that never shows the finish page is closed; the removal still completes.
        if (!finished && !closed && Now() - started > 120 && w.window) {
            closed = true;
            ::PostMessageW(w.window, WM_CLOSE, 0, 0);
        }
    }
    std::printf("peak_private=%lu\nfinished=%d\n", static_cast<unsigned long>(w.peakPrivate), finished ? 1 : 0);
    if (::WaitForSingleObject(ready, 0) != WAIT_OBJECT_0) std::printf("error=ready run still running\n");
    ::CloseHandle(ready);
    ::WaitForSingleObject(boot, 10000);
    ::CloseHandle(boot);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"maketree" && argc == 5) return MakeTree(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
    if (mode == L"floor" && argc == 3) {
        double t0 = Now();
        FloorDelete(argv[2]);
        Put("delete_s", Now() - t0);
        return ::GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
    }
    if (mode == L"silent" && argc == 3) return Silent(argv[2]);
    if (mode == L"interactive" && argc == 3) return Interactive(argv[2]);
    if (mode == L"window" && argc == 3) return Window(argv[2]);
    std::fprintf(stderr, "usage: bench_probe maketree|floor|silent|interactive|window ...\n");
    return 2;
}
