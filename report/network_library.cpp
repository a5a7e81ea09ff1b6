#include "report/network_library.h"
#include "engine/signer.h"

bool CDovIVEdLibrary::Load(const wchar_t* path) {
    if (module) return true;
    if (!IsPublisherSigned(path)) return false;
    module = ::LoadLibraryW(path);
    if (!module) return false;
    httpInit = ::GetProcAddress(module, "HttpInit");
    httpUninit = ::GetProcAddress(module, "HttpUninit");
    zlibUncompress = ::GetProcAddress(module, "zlib_uncompress");
    zlibCompress = ::GetProcAddress(module, "zlib_compress");
    zlibCompressBound = ::GetProcAddress(module, "zlib_compressBound");
    if (httpInit) factory = reinterpret_cast<HttpInitFn>(reinterpret_cast<void*>(httpInit))();
    return true;
}
