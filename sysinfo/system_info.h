// Process-wide answers about the operating system and about executable files' versions.
// Each is computed once and degrades to its false or unchanged answer when a platform
// function is missing or fails.
#pragma once
#include <windows.h>
#include <string>

bool IsVistaOrLater();
bool IsWindows10OrLater();
bool Is64BitWindows();

// The best operating-system version the process can learn: what GetVersionExW reports, raised
// by RtlGetVersion and by the kernel file's own version resource.
class COSVersionCheck {
public:
    COSVersionCheck();
    virtual ~COSVersionCheck() = default;
    COSVersionCheck(const COSVersionCheck&) = delete;
    COSVersionCheck& operator=(const COSVersionCheck&) = delete;

    // -1 before detection, 1 when the kernel file's version raised the record, 0 otherwise.
    int source() const { return source_; }
    const OSVERSIONINFOEXW& version() const { return version_; }

    void Detect();

private:
    int source_ = -1;
    OSVERSIONINFOEXW version_;
};

// Created and detected on first use; lives until process exit.
const COSVersionCheck& GetOSVersion();

// "%d.%d.%d.%d" of the fixed file version, or the FileVersion string on 32-bit Windows 10.
bool GetFileVersionText(const wchar_t* path, std::wstring& text);
// The fixed file version as "%d.%d.%d.%d", cut to size - 1 characters.
bool GetFixedFileVersion(const wchar_t* path, wchar_t* buffer, int size);

// The text GetFileVersionText takes from a version block already read: with
// `preferStrings`, the first FileVersion string of the translations (',' as '.', no blanks).
bool FileVersionTextFromBlock(const void* block, bool preferStrings, std::wstring& text);
