// The configuration carried inside the executable: a resource's bytes, read where the module
// keeps them, and the 7z archive among them unpacked through the 7-Zip engine into memory.
// Nothing of it is written to disk.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include "engine_digests.h"

class CResourceUnpack {
public:
    CResourceUnpack() = default;
    virtual ~CResourceUnpack() = default;
    CResourceUnpack(const CResourceUnpack&) = delete;
    CResourceUnpack& operator=(const CResourceUnpack&) = delete;

    // Maps the resource; false when it is missing or cannot be loaded.
    bool Init(HMODULE module, const wchar_t* name, const wchar_t* type);
    void Reset();
    // Unpacks the archive from the resource bytes into memory: each member's bytes under its
    // stored name ("\\" separated). What the elevated process parses never passes through a
    // folder another process could write. False, with the map empty, on any failure.
    bool ExtractToMemory(std::map<std::wstring, std::string>& members) const;

    // Loads the engine once for the process's life; false when it cannot be loaded or lacks
    // its CreateObject entry, and false, with a log line giving both digests, unless its SHA-256
    // is one of `digests` (lower-case hex, ';' between; by default those the build vouches for).
    // The file is hashed and loaded through one open that shares neither writing nor deletion.
    static bool Load7zEngine(const wchar_t* path, const wchar_t* digests = kEngineDigests);
    // Frees the engine once nothing more is to be unpacked; ExtractToMemory then fails until the
    // next Load7zEngine.
    static void Unload7zEngine();

    const BYTE* data() const { return data_; }
    int size() const { return size_; }

private:
    const BYTE* data_ = nullptr;  // not owned: lives in the loaded module
    int size_ = 0;
};

// The SHA-256 of the open file's bytes from its start, in lower-case hex; empty when it cannot be
// read or is far larger than an engine.
std::wstring Sha256OfOpenFile(HANDLE file);
// Whether `digest` is one of `digests` (';' between).
bool DigestListed(const std::wstring& digest, const wchar_t* digests);
