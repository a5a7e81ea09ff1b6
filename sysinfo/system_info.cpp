/*
 * Answers questions about the operating system once per process and reads version resources from
 * executable files. Each platform function is looked up by name at run time, so a missing export
 * gives a false or unchanged answer instead of a load failure. The three yes/no checks store their
 * answers in file-scope integers. COSVersionCheck starts from GetVersionExW and raises the version
 * only when RtlGetVersion or the kernel file's product version reports a higher major.minor. The
 * file-version helpers read a version block and format either its fixed version or its FileVersion
 * string.
 */
#include "sysinfo/system_info.h"
#include <cwchar>
#include <memory>
#include <vector>

namespace {

using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, BOOL*);
using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);

constexpr WORD kArchArm64 = 12;  // PROCESSOR_ARCHITECTURE_ARM64, newer than the headers we target
constexpr USHORT kMachineArm64 = 0xAA64;

template <typename Fn>
Fn Lookup(const wchar_t* module, const char* name) {
    // An already loaded module is used as it is; one loaded here is never freed, so the returned
    // pointer stays valid.
    HMODULE m = ::GetModuleHandleW(module);
    if (!m) m = ::LoadLibraryW(module);
    if (!m) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

// The caches are plain integers: the first calls happen on the start-up thread, and a racing
// second computation would store the same answer.
int g_vistaDone = 0, g_vista = 0;
int g_win10Done = 0, g_win10 = 0;
int g_x64Done = 0, g_x64 = 0;

// Returns false only when the export is missing; the three values are zeroed before the call.
bool NtVersionNumbers(DWORD& major, DWORD& minor, DWORD& build) {
    auto fn = Lookup<RtlGetNtVersionNumbersFn>(L"ntdll.dll", "RtlGetNtVersionNumbers");
    if (!fn) return false;
    major = minor = build = 0;
    fn(&major, &minor, &build);
    return true;
}

bool RunsUnderWow64() {
    auto fn = Lookup<IsWow64ProcessFn>(L"kernel32.dll", "IsWow64Process");
    BOOL wow = FALSE;
    // False when the export is missing, the call fails, or the process is not under WOW64.
    return fn && fn(::GetCurrentProcess(), &wow) && wow;
}

std::wstring FormatFixedVersion(const VS_FIXEDFILEINFO& info) {
    wchar_t text[64];
    _snwprintf(text, 63, L"%d.%d.%d.%d", HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
               HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS));
    text[63] = 0;
    return text;
}

const VS_FIXEDFILEINFO* FixedInfo(const void* block) {
    void* value = nullptr;
    UINT length = 0;
    // Rejects a block whose root value is shorter than the fixed-info structure.
    if (!::VerQueryValueW(block, L"\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
        return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(value);
}

bool ReadVersionBlock(const wchar_t* path, std::vector<BYTE>& block, DWORD maxSize) {
    DWORD handle = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path, &handle);
    // A size of 0 means the file has no version resource or could not be read; blocks above
    // maxSize are refused.
    if (size == 0 || size > maxSize) return false;
    block.assign(size, 0);
    return ::GetFileVersionInfoW(path, 0, size, block.data()) != FALSE;
}

// The product version in the kernel file's version resource, read as a data file.
bool KernelProductVersion(DWORD& ms, DWORD& ls) {
    wchar_t windows[MAX_PATH] = {};
    UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // n is the length without the terminator; above 259 the buffer was too small and the call
    // returned the size it needed.
    if (n < 1 || n > 259) return false;
    std::wstring path = windows;
    if (path.back() != L'\\') path += L'\\';
    // A 32-bit process on 64-bit Windows must look past the System32 redirection.
    path += RunsUnderWow64() ? L"SysNative\\ntoskrnl.exe" : L"System32\\ntoskrnl.exe";

    HMODULE file = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!file) return false;
    bool ok = false;
    // Resource id 1 of type 16, which is RT_VERSION.
    if (HRSRC res = ::FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16))) {
        DWORD size = ::SizeofResource(file, res);
        HGLOBAL data = ::LoadResource(file, res);
        const void* bytes = data ? ::LockResource(data) : nullptr;
        if (bytes && size >= sizeof(VS_FIXEDFILEINFO)) {
            // VerQueryValueW expects a writable block of its own, not the mapped resource.
            std::vector<BYTE> copy(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
            if (const VS_FIXEDFILEINFO* info = FixedInfo(copy.data())) {
                ms = info->dwProductVersionMS;
                ls = info->dwProductVersionLS;
                ok = true;
            }
        }
    }
    ::FreeLibrary(file);
    return ok;
}

}  // namespace

bool IsVistaOrLater() {
    if (!g_vistaDone) {
        DWORD major = 0, minor = 0, build = 0;
        // If the export is missing, g_vista stays 0 but the done flag is still set, so the false
        // answer is kept.
        if (NtVersionNumbers(major, minor, build)) g_vista = major >= 6;
        g_vistaDone = 1;
    }
    return g_vista != 0;
}

bool IsWindows10OrLater() {
    if (!g_win10Done) {
        DWORD major = 0, minor = 0, build = 0;
        // The technical preview of Windows 10 still reported 6.4.
        if (NtVersionNumbers(major, minor, build)) g_win10 = major > 9 || (major == 6 && minor == 4);
        g_win10Done = 1;
    }
    return g_win10 != 0;
}

bool Is64BitWindows() {
    if (!g_x64Done) {
        g_x64 = 0;
        if (auto native = Lookup<GetNativeSystemInfoFn>(L"kernel32.dll", "GetNativeSystemInfo")) {
            SYSTEM_INFO si{};
            native(&si);
            WORD arch = si.wProcessorArchitecture;
            if (arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64 || arch == kArchArm64) {
                g_x64 = 1;
            } else if (auto wow2 = Lookup<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2")) {
                // x86 programs on ARM64 Windows are told the native architecture is x86.
                USHORT process = 0, machine = 0;
                // machine is the native machine, so an x86 process on ARM64 sees 0xAA64 and gets
                // true.
                if (wow2(::GetCurrentProcess(), &process, &machine)) g_x64 = machine == kMachineArm64;
            }
        }
        g_x64Done = 1;
    }
    return g_x64 != 0;
}

COSVersionCheck::COSVersionCheck() {
    ZeroMemory(&version_, sizeof(version_));
    version_.dwOSVersionInfoSize = sizeof(version_);
}

void COSVersionCheck::Detect() {
    source_ = 0;
    ZeroMemory(&version_, sizeof(version_));
    version_.dwOSVersionInfoSize = sizeof(version_);
    ::GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version_));
    // On a major-version-5 system under WOW64, the GetVersionExW answer stands unchanged.
    if (version_.dwMajorVersion == 5 && RunsUnderWow64()) return;

    if (auto rtl = Lookup<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion")) {
        OSVERSIONINFOEXW real{};
        real.dwOSVersionInfoSize = sizeof(real);
        if (rtl(&real) >= 0 &&
            real.dwMajorVersion * 10 + real.dwMinorVersion > version_.dwMajorVersion * 10 + version_.dwMinorVersion)
            version_ = real;
    }

    DWORD ms = 0, ls = 0;
    if (!KernelProductVersion(ms, ls)) return;
    // Only major, minor and build are overwritten; build is the high word of the product version's
    // LS part, and the other fields stay as detected.
    if (HIWORD(ms) * 10u + LOWORD(ms) > version_.dwMajorVersion * 10 + version_.dwMinorVersion) {
        version_.dwMajorVersion = HIWORD(ms);
        version_.dwMinorVersion = LOWORD(ms);
        version_.dwBuildNumber = HIWORD(ls);
        source_ = 1;
    }
}

const COSVersionCheck& GetOSVersion() {
    // The lambda runs once, during thread-safe static initialisation; the object lives until
    // process exit.
    static COSVersionCheck* instance = [] {
        static COSVersionCheck check;
        check.Detect();
        return &check;
    }();
    return *instance;
}

bool FileVersionTextFromBlock(const void* block, bool preferStrings, std::wstring& text) {
    if (preferStrings) {
        DWORD* pairs = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs), &length) &&
            pairs) {
            // The translation length is in bytes and each language/code-page pair takes four; the
            // pair 0x04B00409 gives the key "040904b0".
            for (UINT i = 0; i < length / sizeof(DWORD); ++i) {
                wchar_t query[64];
                _snwprintf(query, 63, L"\\StringFileInfo\\%04x%04x\\FileVersion", LOWORD(pairs[i]),
                           HIWORD(pairs[i]));
                query[63] = 0;
                wchar_t* value = nullptr;
                UINT chars = 0;
                if (!::VerQueryValueW(block, query, reinterpret_cast<void**>(&value), &chars) || !value)
                    continue;
                std::wstring found;
                // Blanks are dropped and commas become dots, so "10, 0, 19041, 1" becomes
                // "10.0.19041.1".
                for (const wchar_t* p = value; *p; ++p) {
                    if (*p == L' ') continue;
                    found += *p == L',' ? L'.' : *p;
                }
                if (!found.empty()) {
                    text = found;
                    return true;
                }
                // Only the first translation that has a FileVersion string is used; if that string
                // is empty after removing blanks, the fixed version is used instead.
                break;
            }
        }
    }
    const VS_FIXEDFILEINFO* info = FixedInfo(block);
    if (!info) return false;
    text = FormatFixedVersion(*info);
    return true;
}

bool GetFileVersionText(const wchar_t* path, std::wstring& text) {
    if (!path) return false;
    std::vector<BYTE> block;
    if (!ReadVersionBlock(path, block, MAXDWORD)) return false;
    // The FileVersion strings are preferred only on 32-bit Windows 10 or later.
    return FileVersionTextFromBlock(block.data(), IsWindows10OrLater() && !Is64BitWindows(), text);
}

bool GetFixedFileVersion(const wchar_t* path, wchar_t* buffer, int size) {
    if (!path || !buffer || size <= 0) return false;
    std::vector<BYTE> block;
    if (!ReadVersionBlock(path, block, 16383)) return false;
    const VS_FIXEDFILEINFO* info = FixedInfo(block.data());
    if (!info) return false;
    std::wstring text = FormatFixedVersion(*info);
    // The whole buffer is cleared first, then at most size - 1 characters are copied and
    // terminated.
    ZeroMemory(buffer, size * sizeof(wchar_t));
    lstrcpynW(buffer, text.c_str(), size);
    return true;
}
