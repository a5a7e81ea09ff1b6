/*
 * Reaches the Unix side of a Wine prefix: it runs Unix programs such as ln, rm, mv, mkdir and
 * touch, and maps Windows paths to Unix ones through Wine's own export. Wine returns no process to
 * wait on for these programs, so each helper polls the Windows view of the path through Settled
 * until the change shows or 20 s pass. LinkedInPlace combines MoveUnderneath and MakeLink to swap
 * a folder for a link to itself, and undoes the swap when destroyed.
 */
#include "tests/support/wine_unix.h"
#include <windows.h>
#include <functional>
#include "tests/support/test_support.h"

namespace testing_support {

namespace {

// Starts a Unix program. Wine hands back no process for it, so callers wait for its effect.
bool RunUnix(const std::wstring& program, const std::string& args) {
    // Arguments are widened byte by byte, and the program path is given through the Z: drive.
    std::wstring command = program + L" " + std::wstring(args.begin(), args.end());
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW((L"Z:" + program).c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi))
        return false;
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    if (pi.hThread) ::CloseHandle(pi.hThread);
    return true;
}

DWORD Attributes(const std::wstring& path) { return ::GetFileAttributesW((L"\\\\?\\" + path).c_str()); }
bool Present(const std::wstring& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }
bool Settled(const std::function<bool()>& done) { return WaitFor(done, 20000); }
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// The export is looked up at run time and is absent outside Wine, which gives an empty result. The
// returned string is released with HeapFree on the process heap.
std::string UnixPath(const std::wstring& path) {
    using ToUnix = char* (*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    char* unix = toUnix(path.c_str());
    if (!unix) return std::string();
    std::string out = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

bool MakeLink(const std::wstring& link, const std::wstring& target) {
    std::string unixLink = UnixPath(link), unixTarget = UnixPath(target);
    return !unixLink.empty() && !unixTarget.empty() &&
           RunUnix(L"/bin/ln", "-s " + Quoted(unixTarget) + " " + Quoted(unixLink)) &&
           Settled([&] { return Present(link); });
}

bool DropLink(const std::wstring& link) {
    std::string unixLink = UnixPath(link);
    return !unixLink.empty() && RunUnix(L"/bin/rm", "-f " + Quoted(unixLink)) && Settled([&] { return !Present(link); });
}

bool MoveUnderneath(const std::wstring& from, const std::wstring& to) {
    std::string unixFrom = UnixPath(from), unixTo = UnixPath(to);
    return !unixFrom.empty() && !unixTo.empty() && RunUnix(L"/bin/mv", Quoted(unixFrom) + " " + Quoted(unixTo)) &&
           Settled([&] { return !Present(from) && Present(to); });
}

std::wstring MakeDeepTree(const std::wstring& root, int depth) {
    std::wstring path = root;
    std::string unix = UnixPath(root), files;
    if (unix.empty()) return std::wstring();
    // Builds both paths in step. With depth 1200, files go at levels 500 and 1000, and last.bin at
    // level 1200.
    for (int i = 1; i <= depth; ++i) {
        path += L"\\d";
        unix += "/d";
        if (i % 500 == 0) files += " " + Quoted(unix + "/f.bin");
    }
    // mkdir -p creates every level in one Unix call.
    if (!RunUnix(L"/bin/mkdir", "-p " + Quoted(unix)) || !Settled([&] { return Present(path); }))
        return std::wstring();
    if (!RunUnix(L"/usr/bin/touch", Quoted(unix + "/last.bin") + files) ||
        !Settled([&] { return Present(path + L"\\last.bin"); }))
        return std::wstring();
    return path;
}

LinkedInPlace::LinkedInPlace(const std::wstring& path) : path_(path), real_(path + L".real") {
    // The && skips making the link when the move fails, and ok_ then stays false.
    ok_ = MoveUnderneath(path_, real_) && MakeLink(path_, real_);
}

// The link is dropped first so that the real folder can take back its name.
LinkedInPlace::~LinkedInPlace() {
    DropLink(path_);
    MoveUnderneath(real_, path_);
}

}  // namespace testing_support
