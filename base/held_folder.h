// A folder the run works in but did not make (the install directory): a user may have chosen it,
// and a name can be swapped for a junction between a look and a delete. It is opened once, every
// folder on its way from the drive root opened from the one above it without following a link,
// and held without delete sharing, so nobody can rename it while the run holds it. Everything in
// it is then reached relative to that handle.
#pragma once
#include <windows.h>
#include <string>
#include "base/removal_walker.h"
#include "platform/handles.h"

class HeldFolder {
public:
    HeldFolder() = default;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // False, with `why` for the log, when a folder on the way is a link or the folder cannot be
    // opened so. The handle asks for no delete access: a process whose current folder it is (which
    // shares no delete) can still start and run there.
    bool Open(const std::wstring& path, std::wstring* why);
    bool held() const { return static_cast<bool>(handle_); }
    HANDLE get() const { return handle_.get(); }
    // The plain full path it was opened by, for logs and reports.
    const std::wstring& path() const { return path_; }

    // The entries directly in it; false when it is not held or cannot be listed.
    bool List(std::vector<removal::ListedEntry>& out) const;
    // `relative` ("a\b\c.dll") as a walk's root: the folders on its way opened from this one
    // without following a link, `parentOut` receiving the handle of the folder that holds the
    // last name. False when a name on the way is missing, a link, or cannot be opened; `link`
    // then tells a link apart.
    bool Resolve(const std::wstring& relative, platform::UniqueFile& parentOut, removal::ChildRoot& root,
                 bool* link = nullptr) const;
    // Removes the folder when nothing is left in it: the hold is let go, the folder opened again
    // for deletion from the folder above it, and deleted only when it is the same folder (by its
    // file id) and not a link. True when it is gone; otherwise it is held again when it can be.
    bool RemoveIfEmpty();
    void Close() {
        handle_.reset();
        parent_.reset();
    }

private:
    platform::UniqueFile handle_;
    platform::UniqueFile parent_;  // the folder above, to open it again by its name there
    std::wstring path_;
    std::wstring name_;
    LONGLONG id_ = 0;
};

// Reads and changes one key of an INI file ("[section]" then "key=value" lines, ANSI or UTF-16
// with its byte-order mark) in the open folder `folder`, the file itself opened without following
// a link: the system's profile writer follows any link and would write wherever it points. The
// file is made when missing. False when it is a link or cannot be read or written.
bool SetIniValueIn(HANDLE folder, const std::wstring& fileName, const wchar_t* section, const wchar_t* key,
                   const wchar_t* value);
