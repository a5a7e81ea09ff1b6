// Reports what this process learns about the system and the machine identifiers, one
// "name=value" line each, into the file named by its first argument. The tests start it under
// different Windows versions of the prefix, and twice to compare the identifiers.
#include <windows.h>
#include <cstdio>
#include <string>
#include "sysinfo/hardware.h"
#include "sysinfo/machine_id.h"
#include "sysinfo/mid2.h"
#include "sysinfo/system_info.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    FILE* out = _wfopen(argv[1], L"wb");
    if (!out) return 3;
    const OSVERSIONINFOEXW& v = GetOSVersion().version();
    std::fprintf(out, "vista=%d\nwin10=%d\nx64=%d\nos=%lu.%lu.%lu\nsource=%d\nelevated=%d\n", IsVistaOrLater(),
                 IsWindows10OrLater(), Is64BitWindows(), v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber,
                 GetOSVersion().source(), IsProcessElevated());
    std::string serial;
    bool disk = hw::MidDiskSerial(serial);
    std::fprintf(out, "midcpu=%s\nmiddisk=%d:%s\nmidnet=%s\n", hw::MidCpuText().c_str(), disk, serial.c_str(),
                 hw::MidNetworkText().c_str());
    std::fprintf(out, "mac=%s\ndisk=%s\ncpu=%s\n", hw::Mid2MacText().c_str(), hw::Mid2DiskText().c_str(),
                 hw::Mid2CpuText().c_str());
    if (argc > 2 && wcscmp(argv[2], L"ids") == 0) {
        wchar_t mid[260] = {};
        GetMid(mid, 260, MidCache::Write);
        wchar_t mid2[64] = {};
        HRESULT hr = GetMid2(mid2, 64, MidCache::Write);
        std::fprintf(out, "mid=%ls\nmid2=%ls\nmid2hr=%08lx\n", mid, mid2, static_cast<unsigned long>(hr));
    }
    std::fclose(out);
    return 0;
}
