// The configuration carried inside the executable: a resource copied to a temporary file and,
// for the 7z archive, unpacked through the 7-Zip engine into a fresh temporary folder.
#pragma once
#include <windows.h>
#include <map>
#include <string>

// "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}.tmp": Data3 is printed in lower case on purpose, the
// product's other tools look for names of exactly this shape.
std::wstring FormatGuidTmpName(const GUID& g);
// A name of that form under the temporary folder that names nothing yet (10 attempts).
bool MakeUniqueTempName(std::wstring& path);
// Deletes a folder and everything below it, clearing read-only attributes first; paths shorter
// than 4 characters (a drive root) are never touched. Links are removed, never entered.
void RemoveFolderTree(const std::wstring& path);

class CResourceUnpack {
public:
    CResourceUnpack() = default;
    virtual ~CResourceUnpack() = default;
    CResourceUnpack(const CResourceUnpack&) = delete;
    CResourceUnpack& operator=(const CResourceUnpack&) = delete;

    // Maps the resource; false when it is missing or cannot be loaded.
    bool Init(HMODULE module, const wchar_t* name, const wchar_t* type);
    void Reset();
    // Writes the resource bytes to a new file at path; false when any write fails.
    bool WriteToFile(const wchar_t* path) const;
    // Unpacks the archive into a new temporary folder, made for administrators only; nothing is
    // left behind on failure.
    bool Extract(std::wstring& outDirectory) const;
    // Unpacks the archive from the resource bytes into memory: each member's bytes under its
    // stored name ("\\" separated). What the elevated process parses never passes through a
    // folder another process could write. False, with the map empty, on any failure.
    bool ExtractToMemory(std::map<std::wstring, std::string>& members) const;

    // Loads the engine once for the process's life; false when it cannot be loaded or lacks
    // its CreateObject entry. With `original`, also false unless the file at `path` has the same
    // bytes as the file at `original`.
    static bool Load7zEngine(const wchar_t* path, const wchar_t* original = nullptr);
    // 0 when every member was unpacked and every step succeeded, -1 otherwise.
    static int Extract7z(const wchar_t* archivePath, const wchar_t* outDirectory);

    const BYTE* data() const { return data_; }
    int size() const { return size_; }

private:
    const BYTE* data_ = nullptr;  // not owned: lives in the loaded module
    int size_ = 0;
};
