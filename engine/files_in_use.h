// What the run finds in use before it removes anything: the error a delete would meet now, and
// the files inside the install directory that processes have loaded. A dry run's plan reads them
// to say what the removal would leave for the next boot.
#pragma once
#include <windows.h>
#include <set>
#include <string>

// The error an open for deletion of `path` meets now (e.g. ERROR_SHARING_VIOLATION for a file
// another program holds), or 0. The open changes nothing: no data, time or attribute.
DWORD ProbeDelete(const std::wstring& path);

// The image and module files inside `installDir` that processes have loaded, upper-cased:
// `freed` by the processes a removal stops (those running from inside it and those that loaded
// its "Utils\VelaHp.dll"), `pinned` by those it spares (this process and its parent, a
// bootstrap waiting for it). A loaded image opens for deletion yet cannot be deleted.
struct FilesInUse {
    std::set<std::wstring> freed, pinned;
};
FilesInUse FindFilesInUse(const std::wstring& installDir);
