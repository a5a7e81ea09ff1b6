#include "platform/user_file.h"
#include "platform/user_rights.h"
#include <aclapi.h>
#include <cstring>
#include <cwchar>
#include <vector>
#include "platform/account.h"
#include "platform/no_follow.h"

namespace platform {

namespace {

// The few NT declarations these opens need, with ntdll's own layouts; the functions are looked
// up at first use.
using NtStatus = LONG;
struct NtUnicodeString {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
};
struct NtObjectAttributes {
    ULONG Length;
    HANDLE RootDirectory;
    NtUnicodeString* ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
struct NtIoStatusBlock {
    union {
        NtStatus Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
};
using NtCreateFileFn = NtStatus(NTAPI*)(PHANDLE file, ACCESS_MASK access, NtObjectAttributes* attributes,
                                        NtIoStatusBlock* io, PLARGE_INTEGER allocationSize, ULONG fileAttributes,
                                        ULONG share, ULONG disposition, ULONG options, PVOID eaBuffer, ULONG eaLength);
using NtStatusToDosErrorFn = ULONG(NTAPI*)(NtStatus status);

constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileOpenIf = 3;
constexpr ULONG kSynchronousIo = 0x00000020;     // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectoryFile = 0x00000040;  // FILE_NON_DIRECTORY_FILE
constexpr NtStatus kNameCollision = static_cast<NtStatus>(0xC0000035L);
constexpr NtStatus kSharingViolation = static_cast<NtStatus>(0xC0000043L);
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry itself, never what a link leads to; and an oplock on the file (which the user can take
// to hold this process at the open) is not waited for: the open completes at once.
constexpr ULONG kUserOpenOptions = kNtOpenReparsePoint | kNtCompleteIfOplocked | kSynchronousIo;

// Five seconds: a reader holds the old file for a moment, never for long.
constexpr int kRenameAttempts = 250;
constexpr DWORD kRenamePauseMs = 20;
// New names tried when the one chosen is taken.
constexpr int kNameAttempts = 8;

struct NtFunctions {
    NtCreateFileFn createFile = nullptr;
    NtStatusToDosErrorFn toDosError = nullptr;
};

const NtFunctions& Nt() {
    static const NtFunctions functions = [] {
        NtFunctions f;
        if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            f.createFile = reinterpret_cast<NtCreateFileFn>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
            f.toDosError = reinterpret_cast<NtStatusToDosErrorFn>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
        }
        return f;
    }();
    return functions;
}

UserFileOpenObserver g_observer = nullptr;

// "\??\C:\..." (or "\??\UNC\..."): the form NtCreateFile and a rename take.
std::wstring NtPath(const std::wstring& path) {
    std::wstring extended = ExtendedPath(path);
    if (extended.size() >= 4) extended[1] = L'?';  // "\\?\" becomes "\??\"
    return extended;
}

// `ntPath` opened with `options` added to the user-place options; null with the status on failure.
HANDLE OpenNt(const std::wstring& ntPath, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options,
              NtStatus* status) {
    const NtFunctions& nt = Nt();
    if (!nt.createFile || ntPath.empty()) {
        *status = static_cast<NtStatus>(0xC0000002L);  // STATUS_NOT_IMPLEMENTED
        return nullptr;
    }
    options |= kUserOpenOptions;
    if (g_observer) g_observer(ntPath, disposition, options);
    NtUnicodeString name{static_cast<USHORT>(ntPath.size() * sizeof(wchar_t)),
                         static_cast<USHORT>(ntPath.size() * sizeof(wchar_t)), const_cast<PWSTR>(ntPath.c_str())};
    NtObjectAttributes attributes{sizeof(NtObjectAttributes), nullptr, &name, kObjCaseInsensitive, nullptr, nullptr};
    NtIoStatusBlock io{};
    HANDLE handle = nullptr;
    // With FILE_COMPLETE_IF_OPLOCKED an open that meets an oplock answers the success status
    // STATUS_OPLOCK_BREAK_IN_PROGRESS instead of waiting for the break.
    *status = nt.createFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                            disposition, options, nullptr, 0);
    return *status >= 0 ? handle : nullptr;
}

void SetErrorFromStatus(NtStatus status) {
    const NtFunctions& nt = Nt();
    ::SetLastError(nt.toDosError ? nt.toDosError(status) : ERROR_GEN_FAILURE);
}

// A name beside `path` that nobody chose: the file is created only when the name is free, so a
// guessed name costs a retry, never a write through someone else's entry.
std::wstring RandomNameBeside(const std::wstring& path, const wchar_t* suffix) {
    static volatile LONG counter = 0;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    unsigned long long mix = static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ULL ^
                             (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                             static_cast<unsigned long long>(::InterlockedIncrement(&counter)) * 0xBF58476D1CE4E5B9ULL;
    wchar_t text[24];
    _snwprintf(text, 23, L".%08lx%08lx", static_cast<unsigned long>(mix >> 32), static_cast<unsigned long>(mix));
    text[23] = 0;
    return path + text + suffix;
}

bool RenameByHandle(HANDLE file, const std::wstring& to, bool replace) {
    std::wstring target = NtPath(to);
    if (target.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, target.c_str(), target.size() * sizeof(wchar_t));
    return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

bool DeleteByHandle(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

bool RunsAsSystemCached() {
    static const bool system = RunsAsLocalSystem();
    return system;
}

bool FitToWrite(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
    bool system = RunsAsSystemCached();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (system && ::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                    nullptr, &descriptor) != ERROR_SUCCESS)
        owner = nullptr;
    bool fit = UserFileFitToWrite(info.dwFileAttributes, info.nNumberOfLinks, owner, system);
    if (descriptor) ::LocalFree(descriptor);
    return fit;
}

}  // namespace

bool UserFileFitToWrite(DWORD attributes, DWORD links, PSID owner, bool runsAsSystem) {
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (links != 1) return false;
    if (!runsAsSystem) return true;
    return owner && ::IsValidSid(owner) &&
           (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(owner, WinLocalSystemSid));
}

bool RemoveUserFileName(HANDLE file, const std::wstring& path) {
    UserRights rights;
    // Aside first: a delete leaves the name taken while another handle holds the file, and the
    // fresh file must be able to take it at once.
    bool aside = false;
    for (int attempt = 0; attempt < kNameAttempts && !aside; ++attempt)
        aside = RenameByHandle(file, RandomNameBeside(path, L".old"), false);
    // The name is free once it is aside. The delete may fail (a read-only file: its attribute is
    // the linked file's too, and is not touched); what stays is the user's own entry.
    if (aside) DeleteByHandle(file);
    return aside;
}

UniqueFile OpenUserFileForAppend(const std::wstring& path) {
    UserRights rights;  // a link that stays in the way leads only where the user may go
    const std::wstring ntPath = NtPath(path);
    const ACCESS_MASK access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;
    NtStatus status = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        UniqueFile file(OpenNt(ntPath, access | DELETE, kShareAll, kFileOpenIf, 0, &status));
        // A holder that does not share deletion: the file is written as it is, when it is fit.
        bool canDelete = true;
        if (!file && status == kSharingViolation) {
            file.reset(OpenNt(ntPath, access, kShareAll, kFileOpenIf, 0, &status));
            canDelete = false;
        }
        if (!file) break;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file.get(), &info)) return UniqueFile();
        if (FitToWrite(file.get(), info)) return file;
        // A folder of that name is the user's own, not a link: it is not removed.
        bool folder = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                      FILE_ATTRIBUTE_DIRECTORY;
        if (folder || !canDelete) {
            ::SetLastError(folder ? ERROR_DIRECTORY : ERROR_SHARING_VIOLATION);
            return UniqueFile();
        }
        if (!RemoveUserFileName(file.get(), path)) return UniqueFile();
        file.reset();
        UniqueFile fresh(OpenNt(ntPath, access | DELETE, kShareAll, kFileCreate, kNonDirectoryFile, &status));
        if (fresh) return fresh;
        // Someone took the name again in between: look at what is there now.
        if (status != kNameCollision) break;
    }
    SetErrorFromStatus(status);
    return UniqueFile();
}

bool ReplaceUserFile(const std::wstring& path, const std::string& bytes) {
    return ReplaceUserFileWith(path, [&bytes](HANDLE file) {
        DWORD written = 0;
        return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    });
}

bool ReplaceUserFileWith(const std::wstring& path, const std::function<bool(HANDLE file)>& fill) {
    UserRights rights;
    if (path.empty()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    UniqueFile file;
    NtStatus status = 0;
    for (int attempt = 0; attempt < kNameAttempts && !file; ++attempt) {
        // Not shared: nobody opens, renames or deletes it before it has its name.
        file.reset(OpenNt(NtPath(RandomNameBeside(path, L".tmp")), GENERIC_WRITE | DELETE, 0, kFileCreate,
                          kNonDirectoryFile, &status));
        if (!file && status != kNameCollision) break;
    }
    if (!file) {
        SetErrorFromStatus(status);
        return false;
    }
    ::SetLastError(ERROR_SUCCESS);
    bool ok = fill(file.get()) && ::FlushFileBuffers(file.get());
    // A fill that refused without a system error still fails, and says so.
    if (!ok && ::GetLastError() == ERROR_SUCCESS) ::SetLastError(ERROR_WRITE_FAULT);
    // A reader that has the old file open (without sharing its deletion, or at the very moment of
    // the rename) holds the rename off for a moment: try again, within a bound.
    for (int attempt = 0; ok && attempt < kRenameAttempts; ++attempt) {
        if (RenameByHandle(file.get(), path, true)) return true;
        ::Sleep(kRenamePauseMs);
    }
    DWORD error = ::GetLastError();
    DeleteByHandle(file.get());
    file.reset();
    ::SetLastError(error);
    return false;
}

UserFileOpenObserver SetUserFileOpenObserver(UserFileOpenObserver observer) {
    UserFileOpenObserver previous = g_observer;
    g_observer = observer;
    return previous;
}

}  // namespace platform
