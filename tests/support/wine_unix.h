// What a test needs of the Unix side under Wine: symbolic links (Wine has no junctions and lists
// a Unix symbolic link as one) and trees too deep to make through Wine in reasonable time.
#pragma once
#include <string>

namespace testing_support {

// The Unix path Wine maps `path` to; empty when there is none.
std::string UnixPath(const std::wstring& path);
// A symbolic link at `link` (which must not exist) to the folder `target`, there on return.
bool MakeLink(const std::wstring& link, const std::wstring& target);
// Removes the link itself; gone on return.
bool DropLink(const std::wstring& link);
// Renames `from` to `to` underneath Wine, which refuses to rename a folder holding open handles.
bool MoveUnderneath(const std::wstring& from, const std::wstring& to);
// `depth` nested folders "d" below `root`, a file every 500 levels and "last.bin" in the
// deepest; the deepest folder's path, empty on failure.
std::wstring MakeDeepTree(const std::wstring& root, int depth);

// Puts a link in place of the folder `path`, to the folder itself moved aside to `path`.real,
// for the object's life.
class LinkedInPlace {
public:
    explicit LinkedInPlace(const std::wstring& path);
    ~LinkedInPlace();
    LinkedInPlace(const LinkedInPlace&) = delete;
    LinkedInPlace& operator=(const LinkedInPlace&) = delete;
    bool ok() const { return ok_; }

private:
    std::wstring path_, real_;
    bool ok_ = false;
};

}  // namespace testing_support
