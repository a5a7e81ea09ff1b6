#include "engine/image_check.h"
#include <windows.h>
#include <imagehlp.h>

bool IsImageChecksumIntact(const wchar_t* path) {
    if (!path) return false;
    DWORD stored = 0, computed = 0;
    // MapFileAndCheckSumW cannot take a const path in the headers that declare it.
    if (::MapFileAndCheckSumW(const_cast<wchar_t*>(path), &stored, &computed) != CHECKSUM_SUCCESS) return false;
    return stored == 0 || stored == computed;
}
