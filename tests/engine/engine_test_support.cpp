/*
 * Provides the engine test fixtures. Stub can copy the proc_stub fixture to a target path and
 * start it, then polls for up to ten seconds until a per-process named event reports it ready; on
 * destruction it kills the child if it is still alive and closes the handle. PendingGuard clears
 * the session manager's PendingFileRenameOperations value when constructed and parses its
 * REG_MULTI_SZ source/target pairs back into deletion sources. LogCapture points the process
 * logger at a file and searches that file using Narrow, which turns every non-ASCII character into
 * '?' on both sides.
 */
#include "tests/engine/engine_test_support.h"
#include <shlwapi.h>
#include <cwchar>
#include "base/log.h"

namespace engine_testing {

using testing_support::FixturePath;
using testing_support::WaitFor;

namespace {

constexpr wchar_t kSessionManager[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";

}  // namespace

std::wstring StubPath() { return FixturePath(L"proc_stub.exe"); }

bool CopyStubTo(const std::wstring& exe) {
    return ::CopyFileW(StubPath().c_str(), exe.c_str(), FALSE) != FALSE;
}

Stub::Stub(const std::wstring& exe, const std::wstring& args, bool copyTo) {
    if (copyTo && !CopyStubTo(exe)) return;
    process_ = testing_support::Start(exe, args, std::wstring(), {});
    if (!process_) return;
    wchar_t name[64];
    // The name includes the child's process id, so each stub waits on its own event; the count 63
    // leaves room for the terminator that the next line writes, since _snwprintf adds none on
    // truncation.
    _snwprintf(name, 63, L"VelaStubReady_%lu", ::GetProcessId(process_));
    name[63] = 0;
    ready_ = WaitFor(
        [&] {
            HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, name);
            if (!event) return false;
            // Ready means the event is signalled, not merely created; each poll waits zero
            // milliseconds and closes the handle it opened.
            bool set = ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
            ::CloseHandle(event);
            return set;
        },
        10000);
}

Stub::~Stub() {
    if (!process_) return;
    // Only a child that has not exited is terminated, with a wait of up to five seconds before the
    // handle is closed.
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(process_);
}

bool Stub::running() const {
    return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD Stub::WaitExit(DWORD timeoutMs) const {
    // A null handle or a timeout also yields ~0u, the same value as a real exit code of
    // 0xFFFFFFFF.
    if (!process_ || ::WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return ~0u;
    DWORD code = ~0u;
    ::GetExitCodeProcess(process_, &code);
    return code;
}

PendingGuard::PendingGuard() : guard_(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue) {
    guard_.Delete();
}

std::vector<std::wstring> PendingGuard::Deletions() const {
    std::vector<std::wstring> out;
    DWORD type = 0, size = 0;
    if (::SHGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return out;
    // Two extra zeroed characters keep the list double-terminated even when the stored value lacks
    // its trailing nulls; for example, 10 bytes gives 7 elements.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, 0);
    ::SHGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, &type, data.data(), &size);
    // Pairs of source and target; an empty target means "delete".
    const wchar_t* p = data.data();
    while (*p) {
        std::wstring source = p;
        p += source.size() + 1;
        std::wstring target = p;
        p += target.size() + 1;
        if (source.compare(0, 4, L"\\??\\") == 0) source = source.substr(4);
        if (target.empty()) out.push_back(source);
        // Stops once p reaches the final guaranteed null, so a list with no trailing empty string
        // is not read past the buffer.
        if (p >= data.data() + data.size() - 1) break;
    }
    return out;
}

bool PendingGuard::HasDeletion(const std::wstring& path) const {
    for (const std::wstring& d : Deletions())
        if (SamePath(d, path)) return true;
    return false;
}

void PendingGuard::Break() const { guard_.SetString(L"not a list"); }

LogCapture::LogCapture(const std::wstring& folder) : path_(folder + L"\\test.log") {
    CSmartLogger::Get().SetPath(path_);
}

LogCapture::~LogCapture() { CSmartLogger::Get().SetPath(std::wstring()); }

std::string LogCapture::Text() const { return testing_support::ReadFileBytes(path_); }

bool LogCapture::Contains(const std::wstring& text) const {
    return Text().find(Narrow(text)) != std::string::npos;
}

int LogCapture::Count(const std::wstring& text) const {
    const std::string log = Text(), line = Narrow(text);
    int count = 0;
    // Each search resumes after the previous match, so overlapping matches are not counted: "aa"
    // in "aaa" counts once, and empty text counts zero.
    for (size_t at = log.find(line); !line.empty() && at != std::string::npos; at = log.find(line, at + line.size()))
        ++count;
    return count;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    // The comparison ignores case only; short names, slash direction or a trailing backslash still
    // make two paths differ.
    return ::lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

void Touch(const std::wstring& path, DWORD attributes) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                             nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(f, "x", 1, &written, nullptr);
        ::CloseHandle(f);
    }
}

}  // namespace engine_testing
