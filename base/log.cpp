#include "base/log.h"
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include "platform/no_follow.h"
#include "platform/user_file.h"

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

platform::UniqueFile OpenLogFile(const std::wstring& path) { return platform::OpenUserFileForAppend(path); }

const wchar_t* RunFileNameTakenBy(DWORD own, DWORD listed) {
    const bool ownSeen = own != INVALID_FILE_ATTRIBUTES, listedSeen = listed != INVALID_FILE_ATTRIBUTES;
    if ((ownSeen && (own & FILE_ATTRIBUTE_REPARSE_POINT)) || (listedSeen && (listed & FILE_ATTRIBUTE_REPARSE_POINT)))
        return L"a link";
    if ((ownSeen && (own & FILE_ATTRIBUTE_DIRECTORY)) || (listedSeen && (listed & FILE_ATTRIBUTE_DIRECTORY)))
        return L"a folder";
    return nullptr;
}

namespace {

const wchar_t* WhatTakes(const std::wstring& path) {
    return RunFileNameTakenBy(platform::EntryAttributes(path),
                              ::GetFileAttributesW(platform::ExtendedPath(path).c_str()));
}

}  // namespace

std::wstring UsableRunFileName(const std::wstring& path, std::wstring* taken) {
    if (taken) taken->clear();
    const wchar_t* what = path.empty() ? nullptr : WhatTakes(path);
    if (!what) return path;
    if (taken) *taken = what;
    const size_t slash = path.find_last_of(L"\\/");
    const size_t dot = path.find_last_of(L'.');
    const bool hasExt = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1);
    const std::wstring stem = hasExt ? path.substr(0, dot) : path, ext = hasExt ? path.substr(dot) : std::wstring();
    for (int n = 1; n <= kRunFileNameTries; ++n) {
        std::wstring candidate = stem + L"." + std::to_wstring(n) + ext;
        if (!WhatTakes(candidate)) return candidate;
    }
    return std::wstring();
}

std::wstring RunFileNameTakenText(const std::wstring& path, const std::wstring& taken, const std::wstring& used) {
    return path + L" is taken by " + taken + L": written as " + (used.empty() ? L"(no free name)" : used) + L" instead";
}

void CSmartLogger::SetPath(const std::wstring& path) {
    _BaseModule::CAutoLocker guard(&lock_);
    path_ = path;
    file_.reset();
    note_.clear();
    // A log already there is checked against its bound now; a missing one is made by the first
    // line, so a process that logs nothing leaves no file.
    if (!path_.empty() && ::GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES) Open();
}

// Under the lock. A log over its bound at the start is begun anew: its name goes, and a fresh
// file takes it. One that is held without delete sharing stays and is appended to.
// A name taken by a folder or a link is left as it is: the log goes beside it, and says so.
void CSmartLogger::Open() {
    std::wstring taken;
    const std::wstring name = UsableRunFileName(path_, &taken);
    if (name.empty()) return;
    file_ = OpenLogFile(name);
    if (file_ && !taken.empty()) note_ = RunFileNameTakenText(path_, taken, name);
    LARGE_INTEGER size{};
    if (!file_ || !::GetFileSizeEx(file_.get(), &size)) return;
    if (static_cast<unsigned long long>(size.QuadPart) > kMaxStartSize && platform::RemoveUserFileName(file_.get(), name))
        file_ = OpenLogFile(name);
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

}  // namespace

// Under the lock. The whole line in one write: a line is on the disk, in one piece, as soon as
// it is logged, even with another process appending to the same file.
void CSmartLogger::WriteBytes(const std::wstring& text) {
    std::string bytes;
    AppendLogBytes(bytes, text);
    DWORD written = 0;
    if (!bytes.empty()) ::WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void CSmartLogger::WritePending() {
    _BaseModule::CAutoLocker guard(&lock_);
    if (path_.empty()) return;  // kept until the path is known
    // Opened once for the process; until it opens, every write tries again. The folder is looked
    // at only when the open fails.
    if (!file_) {
        Open();
        if (!file_) {
            std::wstring folder = path_;
            size_t slash = folder.find_last_of(L"\\/");
            folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
            if (!folder.empty() && !::PathIsDirectoryW(folder.c_str()) &&
                ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr) == ERROR_SUCCESS)
                Open();
        }
    }
    if (file_) {
        if (firstWrite_) {
            WriteBytes(L"\r\n================== Start Log:" + LogTimestamp() + L" ==================\n");
            firstWrite_ = 0;
        }
        if (!note_.empty()) {
            WriteBytes(LogTimestamp() + note_ + L"\n");
            note_.clear();
        }
        for (const std::wstring& line : pending_) WriteBytes(line);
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
