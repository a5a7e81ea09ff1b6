// "DovIVEd.dll": the network library the uninstaller loads after its signer check.
#include <windows.h>
#include <zlib.h>
#include <new>
#include "netlib/http_task.h"
#include "netlib/http_task_impl.h"

namespace {

class CHttpTaskFactory final : public IHttpTaskFactory {
public:
    IHttpTask* DOVIVED_CALL CreateTask() override {
        return new (std::nothrow) dovived::CHttpTask;
    }
};

CHttpTaskFactory g_factory;

}  // namespace

extern "C" {

__declspec(dllexport) IHttpTaskFactory* HttpInit() noexcept { return &g_factory; }

// Tasks own themselves and end on their own threads: there is nothing global to tear down.
__declspec(dllexport) void HttpUninit() noexcept {}

__declspec(dllexport) int zlib_uncompress(unsigned char* dest, unsigned long* destLen,
                                          const unsigned char* source, unsigned long sourceLen) noexcept {
    if (!dest || !destLen || (!source && sourceLen)) return Z_STREAM_ERROR;
    uLongf out = *destLen;
    int rc = uncompress(dest, &out, source, sourceLen);
    *destLen = out;
    return rc;
}

__declspec(dllexport) int zlib_compress(unsigned char* dest, unsigned long* destLen,
                                        const unsigned char* source, unsigned long sourceLen) noexcept {
    if (!dest || !destLen || (!source && sourceLen)) return Z_STREAM_ERROR;
    uLongf out = *destLen;
    int rc = compress(dest, &out, source, sourceLen);
    *destLen = out;
    return rc;
}

__declspec(dllexport) unsigned long zlib_compressBound(unsigned long sourceLen) noexcept {
    return compressBound(sourceLen);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
    return TRUE;
}
