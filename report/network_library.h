// The record of the maker's network library "DovIVEd.dll", loaded once by start-up, and the
// helpers every user of its HTTP tasks shares.
#pragma once
#include <windows.h>
#include <memory>
#include "base/singleton.h"
#include "netlib/http_task.h"

class CDovIVEdLibrary : public CSingletonT<CDovIVEdLibrary> {
public:
    CDovIVEdLibrary() = default;
    virtual ~CDovIVEdLibrary() = default;

    // Loads `path` when it is publisher-signed and nothing is loaded yet; resolves the entry
    // points and calls "HttpInit" once. True when the library is loaded.
    bool Load(const wchar_t* path);

    HMODULE module = nullptr;  // owned for the process's life
    HttpInitProc httpInit = nullptr;
    HttpUninitProc httpUninit = nullptr;
    ZlibUncompressProc zlibUncompress = nullptr;
    ZlibCompressProc zlibCompress = nullptr;
    ZlibCompressBoundProc zlibCompressBound = nullptr;
    IHttpTaskFactory* factory = nullptr;  // what "HttpInit" returned; not owned
};

// Deleter of the shared owners that hold tasks: releases the task.
struct HttpTaskDeletor {
    void operator()(IHttpTask* task) const {
        if (task) task->Release();
    }
};
using HttpTaskPtr = std::shared_ptr<IHttpTask>;

// A new task from the loaded library with "ungzip" and "gzip" off; null when there is no
// library, no factory or the factory fails.
HttpTaskPtr NewHttpTask();
