// The record of the maker's network library "DovIVEd.dll", loaded once by start-up.
#pragma once
#include <windows.h>
#include "app/singleton.h"

class CDovIVEdLibrary : public CSingletonT<CDovIVEdLibrary> {
public:
    using HttpInitFn = void* (*)();
    using HttpUninitFn = void (*)();
    using ZlibFn = int (*)();  // the zlib entries are typed by their users

    CDovIVEdLibrary() = default;
    virtual ~CDovIVEdLibrary() = default;

    // Loads `path` when it is publisher-signed and nothing is loaded yet; resolves the entry
    // points and calls "HttpInit" once. True when the library is loaded.
    bool Load(const wchar_t* path);

    HMODULE module = nullptr;  // owned for the process's life
    FARPROC httpInit = nullptr;
    FARPROC httpUninit = nullptr;
    FARPROC zlibUncompress = nullptr;
    FARPROC zlibCompress = nullptr;
    FARPROC zlibCompressBound = nullptr;
    void* factory = nullptr;  // what "HttpInit" returned
};
