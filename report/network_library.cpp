#include "report/network_library.h"
#include <new>
#include "platform/signer.h"

namespace {

template <typename Proc>
Proc Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

bool CDovIVEdLibrary::Load(const wchar_t* path) {
    if (module) return true;
    // It sits in the run folder: its imports come from the system folder, never from beside it.
    if (!path || LoadPublisherSignedLibrary(path, &module, kSearchSystemOnly) != SignedLoad::Loaded) return false;
    httpInit = Resolve<HttpInitProc>(module, "HttpInit");
    httpUninit = Resolve<HttpUninitProc>(module, "HttpUninit");
    zlibUncompress = Resolve<ZlibUncompressProc>(module, "zlib_uncompress");
    zlibCompress = Resolve<ZlibCompressProc>(module, "zlib_compress");
    zlibCompressBound = Resolve<ZlibCompressBoundProc>(module, "zlib_compressBound");
    if (httpInit) factory = httpInit();
    return true;
}

HttpTaskPtr NewHttpTask() {
    CDovIVEdLibrary* library = CDovIVEdLibrary::Instance();
    IHttpTaskFactory* factory = library ? library->factory : nullptr;
    if (!factory) return nullptr;
    IHttpTask* task = factory->CreateTask();
    if (!task) return nullptr;
    task->SetOption("ungzip", 0);
    task->SetOption("gzip", 0);
    try {
        return HttpTaskPtr(task, HttpTaskDeletor());
    } catch (const std::bad_alloc&) {
        // shared_ptr calls the deleter itself when it cannot allocate its control block.
        return nullptr;
    }
}
