// What the run record keeps for each path it lists, sized so that the record does not grow with
// the product: the removed paths go to a file as the run goes, and the paths the record has seen
// are remembered by a 64-bit digest in one flat table. A product of 50,000 files would otherwise
// hold some half a kilobyte a file until the result file is written.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include <vector>

// Paths by their 64-bit digest, in one open-addressed table (8 bytes a slot, at least one slot in
// eight free): a node-based set takes five times that.
class PathDigestSet {
public:
    // True when `digest` was not in the set yet.
    bool Insert(unsigned long long digest);
    bool Contains(unsigned long long digest) const;
    void Erase(unsigned long long digest);
    void Clear();
    size_t Size() const { return size_; }

private:
    size_t Find(unsigned long long key) const;  // the key's slot, or the free slot its probe ends at
    void Grow();

    std::vector<unsigned long long> slots_;  // 0 marks a free slot; a digest of 0 is stored as 1
    size_t size_ = 0;
};

// The record's lists of removed files, folders and shortcuts, appended to and read back in order.
// They are written, a buffer at a time, to a file of their own in the system's temporary folder:
// made with the administrators-only descriptor, opened without sharing and deleted when its handle
// closes, so that no one else reads or changes it and a run cut at any moment leaves nothing.
// Where that file cannot be made or written, the lists stay in memory, and nothing is lost.
class RecordSpill {
public:
    enum List : unsigned char { kFiles, kFolders, kShortcuts, kListCount };

    RecordSpill() = default;
    ~RecordSpill();
    RecordSpill(const RecordSpill&) = delete;
    RecordSpill& operator=(const RecordSpill&) = delete;

    // Forgets every path; the file goes.
    void Clear();
    void Add(List list, const std::wstring& path);
    size_t Count(List list) const { return counts_[list]; }
    // Calls `each` with every path of `list`, in the order added. False when the file could not
    // be read back whole (the calls made until then stand).
    bool ForEach(List list, const std::function<void(const std::wstring&)>& each) const;

    // The folder the file is made in; the system's temporary folder unless a test says otherwise.
    void SetFolder(const std::wstring& folder);
    // True while the lists go to the file (tests).
    bool Spilling() const { return file_ != INVALID_HANDLE_VALUE && !broken_; }

private:
    bool Open();
    void Flush();

    std::wstring folder_;
    HANDLE file_ = INVALID_HANDLE_VALUE;  // owned; the file is deleted when it closes
    bool broken_ = false;                 // the file could not be made or written: the rest stays in pending_
    unsigned long long written_ = 0;      // bytes in the file, all whole entries
    std::string pending_;                 // entries not written yet: [list][length in wchar_t][UTF-16 text]
    size_t counts_[kListCount] = {};
};
