// Looking at file-system entries as they stand, never through a junction or symbolic link. The
// uninstaller runs elevated and walks folders that users can write to (%TEMP%, the install
// directory's subfolders): a name or a find record can be planted, a handle cannot lie.
#pragma once
#include <windows.h>
#include <string>

namespace platform {

// "\\?\" + the full path ("\\?\UNC\..." for a share); a path already in that form is kept.
// Win32 strips trailing dots and blanks from the segments of an ordinary path, so "x." would be
// reached as its sibling "x": walkers start from a plain root and append the names they find to
// this form, which takes every segment as written. Empty when the path cannot be made full.
std::wstring ExtendedPath(const std::wstring& path);
// The path without a "\\?\" or "\\?\UNC\" prefix, for log lines and the shell.
std::wstring PlainPath(const std::wstring& path);
// True when a segment of `path` ends in a dot or a blank (".", ".." and a "\\?\" prefix aside):
// Win32 would reach another entry under that name.
bool HasTrimmedSegment(const std::wstring& path);


// The attributes of the entry itself, from a handle opened without following a link;
// INVALID_FILE_ATTRIBUTES when it cannot be opened.
DWORD EntryAttributes(const std::wstring& path);

// A junction or symbolic link by its own handle or by its attributes (Wine reports a Unix
// symbolic link only in the latter); false for a missing entry.
bool IsLinkEntry(const std::wstring& path);

// The attributes read from an open handle (through the reader below); `path` names it for the
// reader. INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD HandleAttributes(HANDLE handle, const std::wstring& path);

// The first folder on the way to `path` (`path` included) that is a junction or symbolic link,
// checked from `from` down (`from` included) when `path` lies below it, else from the drive
// root down; empty when there is none. Components that do not exist are not links.
std::wstring LinkOnTheWay(const std::wstring& path, const std::wstring& from);

// How attributes are read from an open handle. Wine cannot create junctions, so tests put in a
// reader that reports one for chosen paths. Returns the reader it replaces.
using HandleAttributeReader = DWORD (*)(HANDLE handle, const std::wstring& path);
HandleAttributeReader SetHandleAttributeReader(HandleAttributeReader reader);

}  // namespace platform
