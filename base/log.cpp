#include "base/log.h"
#include "base/removal_walker.h"
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include "platform/no_follow.h"

CSmartLogger& CSmartLogger::Get() {
    static CSmartLogger logger;
    return logger;
}

std::wstring LogTimestamp() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    wchar_t buf[64];
    _snwprintf(buf, 63, L"%04d-%02d-%02d %02d:%02d:%02d ", t.wYear, t.wMonth, t.wDay, t.wHour,
               t.wMinute, t.wSecond);
    buf[63] = 0;
    return buf;
}

void CSmartLogger::SetPath(const std::wstring& path) {
    // The log lives in the user's %TEMP%: through a link made there by the user, this elevated
    // process would write to, or delete, a file of their choosing. No log then.
    refused_ = !path.empty() && !platform::LinkOnTheWayFromProfile(path).empty();
    path_ = refused_ ? std::wstring() : path;
    if (refused_) return;
    if (path.empty() || !::PathFileExistsW(path.c_str())) return;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;  // counts as size 0: left in place
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) size.QuadPart = 0;
    ::CloseHandle(file);
    if (static_cast<unsigned long long>(size.QuadPart) > kMaxStartSize) removal::RemoveTree(path, removal::WalkOptions());
}

void CSmartLogger::AddLine(const wchar_t* text) {
    bool flush;
    {
        _BaseModule::CAutoLocker guard(&lock_);
        std::wstring line = LogTimestamp();
        line += text;
        if (line.empty() || line.back() != L'\n') line += L'\n';
        pending_.push_back(std::move(line));
        flush = pending_.size() > 100;
        if (flush) WritePending();
    }
    if (!flush) WritePending();
}

namespace {

// The bytes a text-mode stream of the "chs" locale would write: the Chinese code page, each "\n"
// as CR LF. A character outside the code page becomes '?' rather than ending the line there, as
// the C library's stream did, which ran the rest of the line into the next one.
void AppendLogBytes(std::string& out, const std::wstring& text) {
    if (text.empty()) return;
    int n = ::WideCharToMultiByte(CSmartLogger::kLogCodePage, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                  nullptr, nullptr);
    if (n <= 0) return;
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CSmartLogger::kLogCodePage, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], n, nullptr,
                          nullptr);
    // In this code page a trail byte is never 0x0A, so every LF byte is a line feed.
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

// One open, append and close: the line is on the disk before the call returns. Null when the
// file cannot be opened.
HANDLE OpenForAppend(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

}  // namespace

void CSmartLogger::WritePending() {
    _BaseModule::CAutoLocker guard(&lock_);
    if (path_.empty()) {  // kept until the path is known
        if (refused_) pending_.clear();
        return;
    }
    // The folder is looked at only when the open fails: a check before every line cost as much
    // as a quarter of the line's time.
    HANDLE file = OpenForAppend(path_);
    if (!file) {
        std::wstring folder = path_;
        size_t slash = folder.find_last_of(L"\\/");
        folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
        if (!folder.empty() && !::PathIsDirectoryW(folder.c_str()) &&
            ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr) == ERROR_SUCCESS)
            file = OpenForAppend(path_);
    }
    if (file) {
        std::string bytes;
        if (firstWrite_) {
            AppendLogBytes(bytes, L"\r\n================== Start Log:" + LogTimestamp() + L" ==================\n");
            firstWrite_ = 0;
        }
        for (const std::wstring& line : pending_) AppendLogBytes(bytes, line);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    pending_.clear();
}

bool FormatLogText(std::wstring& out, const wchar_t* format, va_list args) {
    if (!format) return false;
    wchar_t buf[512];
    // MSVCRT semantics: -1 when the output does not fit in 511 characters.
    int n = _vsnwprintf(buf, 511, format, args);
    if (n < 0 || n > 511) return false;
    out.assign(buf, n);
    return true;
}

void Log(const wchar_t* format, ...) {
    std::wstring text;
    va_list args;
    va_start(args, format);
    bool ok = FormatLogText(text, format, args);
    va_end(args);
    if (ok) CSmartLogger::Get().AddLine(text.c_str());
}

void LogText(const wchar_t* text) {
    if (text) Log(L"%s", text);
}
