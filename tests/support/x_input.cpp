/*
 * Drives the X display and reads the screen from a test inside Wine by running shell commands on
 * the host. RunOnHost starts /bin/sh through Wine's Z: drive and redirects the command's output to
 * /tmp files. Because Wine returns no waitable process, it then polls for a status marker file and
 * reads its result. Each input or screen helper formats one xdotool or ImageMagick command line
 * and passes it through RunOnHost. UniqueHostPath keeps the temporary files of concurrent calls
 * apart.
 */
#include "tests/support/x_input.h"
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "tests/support/test_support.h"

namespace testing_support {

namespace {

// The Unix file seen from Wine through its Z: drive.
std::wstring FromUnix(const std::string& path) {
    // Slashes become backslashes and each byte is widened as it is; "/tmp/a.out" becomes
    // "Z:\tmp\a.out".
    std::wstring w = L"Z:";
    for (char c : path) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return w;
}

// Process id, tick count and an interlocked counter make the name distinct across processes and
// across calls within one process.
std::string UniqueHostPath(const char* what) {
    static LONG counter = 0;
    char name[128];
    std::snprintf(name, sizeof(name), "/tmp/vela-host-%lu-%lu-%ld.%s", ::GetCurrentProcessId(), ::GetTickCount(),
                  ::InterlockedIncrement(&counter), what);
    return name;
}

}  // namespace

int RunOnHost(const std::string& command, std::string* output, DWORD timeoutMs) {
    const std::string marker = UniqueHostPath("status"), out = UniqueHostPath("out");
    // Double quotes would end the argument Wine hands to the shell: commands use single quotes.
    if (command.find('"') != std::string::npos) return -1;
    // The status is written to a .tmp file and then renamed, so the marker appears only after its
    // content is complete. The subshell lets $? hold the command's own exit status.
    std::string line = "Z:\\bin\\sh -c \"(" + command + ") >" + out + " 2>&1; echo $? >" + marker + ".tmp; mv " +
                       marker + ".tmp " + marker + "\"";
    std::wstring wide(line.begin(), line.end());
    std::vector<wchar_t> buf(wide.begin(), wide.end());
    buf.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    if (pi.hThread) ::CloseHandle(pi.hThread);
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    const std::wstring markerW = FromUnix(marker);
    if (!WaitFor([&] { return FileExists(markerW); }, timeoutMs)) return -1;
    // atoi reads the number that echo wrote, ignoring the trailing newline.
    int status = std::atoi(ReadFileBytes(markerW).c_str());
    if (output) *output = ReadFileBytes(FromUnix(out));
    ::DeleteFileW(markerW.c_str());
    ::DeleteFileW(FromUnix(out).c_str());
    return status;
}

bool ClickAt(int x, int y) {
    char cmd[160];
    // The 0.2 s pause between moving and clicking lets the window see the pointer arrive before
    // the button press.
    std::snprintf(cmd, sizeof(cmd), "xdotool mousemove %d %d && sleep 0.2 && xdotool click 1", x, y);
    return RunOnHost(cmd) == 0;
}

bool ClickAt(POINT p) { return ClickAt(p.x, p.y); }

bool PressKeys(const char* keys) { return RunOnHost(std::string("xdotool key ") + keys) == 0; }

bool DragFromTo(POINT from, POINT to) {
    char cmd[256];
    std::snprintf(cmd, sizeof(cmd),
                  "xdotool mousemove %ld %ld && sleep 0.2 && xdotool mousedown 1 && sleep 0.3 && "
                  "xdotool mousemove %ld %ld && sleep 0.3 && xdotool mousemove %ld %ld && sleep 0.3 && "
                  "xdotool mouseup 1",
                  from.x, from.y, (from.x + to.x) / 2, (from.y + to.y) / 2, to.x, to.y);
    return RunOnHost(cmd) == 0;
}

double MeasureScreen(const RECT& r, const char* operators) {
    const std::string png = UniqueHostPath("png");
    char cmd[512];
    // %% leaves a literal %[fx:mean] for ImageMagick, which prints the mean in 0..1. Because rm
    // runs after ';', the exit status is usually rm's, so an empty output is what marks a failed
    // capture.
    std::snprintf(cmd, sizeof(cmd),
                  "import -window root -crop %ldx%ld+%ld+%ld +repage %s && convert %s %s -format '%%[fx:mean]' info:; "
                  "rm -f %s",
                  r.right - r.left, r.bottom - r.top, r.left, r.top, png.c_str(), png.c_str(), operators, png.c_str());
    std::string out;
    if (RunOnHost(cmd, &out) != 0 || out.empty()) return -1;
    return std::atof(out.c_str());
}

bool SaveScreen(const RECT& r, const std::string& unixPath) {
    char cmd[512];
    std::snprintf(cmd, sizeof(cmd), "import -window root -crop %ldx%ld+%ld+%ld +repage '%s'", r.right - r.left,
                  r.bottom - r.top, r.left, r.top, unixPath.c_str());
    return RunOnHost(cmd) == 0;
}

POINT ScreenCentre(HWND window, int x, int y, int cx, int cy) {
    // Halves the size and then maps to the screen. x=10, y=20, cx=100, cy=50 give client point
    // (60,45) before ClientToScreen.
    POINT p{x + cx / 2, y + cy / 2};
    ::ClientToScreen(window, &p);
    return p;
}

}  // namespace testing_support
