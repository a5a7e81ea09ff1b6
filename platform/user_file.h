// Files of a fixed name in a folder the user can write (%TEMP%): the log, the result file, the
// plan. The user may rename anything there and plant a hard link or a link under such a name; an
// elevated process that opened the name as it stands would write into a file of the user's
// choosing. These opens never follow a link, never write into a file that has another name, and
// never wait for an oplock the user holds.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include "platform/handles.h"

namespace platform {

// Opens `path` to append to it (FILE_APPEND_DATA, shared for read, write and delete). A plain
// file there is kept; a link, a file with more than one name, a file of an untrusted owner (see
// UserFileFitToWrite) has its name removed, the entry itself and never what it leads to, and a
// fresh file takes the name. A missing file is created. Invalid, with the last error set, when
// the name cannot be opened or, being unfit, cannot be removed. The handle also reads attributes
// and, unless another process holds the file without sharing its deletion, may delete it.
UniqueFile OpenUserFileForAppend(const std::wstring& path);

// Frees the name `path` that `file` (opened by OpenUserFileForAppend) was opened as: renamed
// aside to a random name, then deleted, both by the handle. False, with the last error set, when
// it cannot be renamed.
bool RemoveUserFileName(HANDLE file, const std::wstring& path);

// Puts `bytes` under `path` so that a reader sees the old file or the whole new one: a new file of
// a random name beside it, flushed, then renamed by its handle over `path`. A rename replaces the
// name only, so a hard link or a link planted there leaves its target as it was. False, with the
// last error set, when it cannot; nothing of the attempt is left then.
bool ReplaceUserFile(const std::wstring& path, const std::string& bytes);
// The same with the content written by `fill` into the new file (a piece at a time, so that a
// large file is never whole in memory); false from `fill` leaves nothing, as a failed write.
bool ReplaceUserFileWith(const std::wstring& path, const std::function<bool(HANDLE file)>& fill);

// Whether a file found under a fixed name may be written as it is: not a reparse point, one name
// only, and, for a process running as SYSTEM (whose %TEMP% other accounts may write), owned by
// Administrators or SYSTEM; `owner` null when it could not be read.
bool UserFileFitToWrite(DWORD attributes, DWORD links, PSID owner, bool runsAsSystem);

// Every open these functions make, as NtCreateFile receives it: tests check the options.
using UserFileOpenObserver = void (*)(const std::wstring& ntPath, ULONG createDisposition, ULONG createOptions);
UserFileOpenObserver SetUserFileOpenObserver(UserFileOpenObserver observer);

constexpr ULONG kNtOpenReparsePoint = 0x00200000;     // FILE_OPEN_REPARSE_POINT
constexpr ULONG kNtCompleteIfOplocked = 0x00000100;   // FILE_COMPLETE_IF_OPLOCKED

}  // namespace platform
