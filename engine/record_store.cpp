#include "engine/record_store.h"
#include <cstring>
#include "base/paths.h"
#include "base/secure_folder.h"

namespace {

// Entries are written once this much has gathered: a write per some 500 paths, none per file.
constexpr size_t kFlushBytes = 64 * 1024;
constexpr int kNameTries = 10;

constexpr size_t kHeaderBytes = 1 + sizeof(unsigned long);

}  // namespace

bool PathDigestSet::Insert(unsigned long long digest) {
    const unsigned long long key = digest ? digest : 1;
    // At most seven slots in eight taken: a probe stays short, and the table at most twice the need.
    if ((size_ + 1) * 8 > slots_.size() * 7) Grow();
    const size_t at = Find(key);
    if (slots_[at] == key) return false;
    slots_[at] = key;
    ++size_;
    return true;
}

bool PathDigestSet::Contains(unsigned long long digest) const {
    if (slots_.empty()) return false;
    const unsigned long long key = digest ? digest : 1;
    return slots_[Find(key)] == key;
}

void PathDigestSet::Erase(unsigned long long digest) {
    if (slots_.empty()) return;
    const unsigned long long key = digest ? digest : 1;
    size_t hole = Find(key);
    if (slots_[hole] != key) return;
    // Linear probing without markers: every later entry of the run whose home lies at or before
    // the hole moves back into it, so no probe stops short of its entry.
    const size_t mask = slots_.size() - 1;
    slots_[hole] = 0;
    --size_;
    for (size_t next = (hole + 1) & mask; slots_[next]; next = (next + 1) & mask) {
        const size_t home = static_cast<size_t>(slots_[next]) & mask;
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            slots_[next] = 0;
            hole = next;
        }
    }
}

void PathDigestSet::Clear() {
    std::vector<unsigned long long>().swap(slots_);
    size_ = 0;
}

size_t PathDigestSet::Find(unsigned long long key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(key) & mask;
    while (slots_[at] && slots_[at] != key) at = (at + 1) & mask;
    return at;
}

void PathDigestSet::Grow() {
    std::vector<unsigned long long> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (unsigned long long key : old)
        if (key) slots_[Find(key)] = key;
}

RecordSpill::~RecordSpill() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
}

void RecordSpill::SetFolder(const std::wstring& folder) { folder_ = folder; }

void RecordSpill::Clear() {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    broken_ = false;
    written_ = 0;
    std::string().swap(pending_);
    for (size_t& n : counts_) n = 0;
}

void RecordSpill::Add(List list, const std::wstring& path) {
    const unsigned long chars = static_cast<unsigned long>(path.size());
    char header[kHeaderBytes];
    header[0] = static_cast<char>(list);
    std::memcpy(header + 1, &chars, sizeof(chars));
    if (pending_.capacity() < kFlushBytes) pending_.reserve(kFlushBytes);
    pending_.append(header, sizeof(header));
    pending_.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(wchar_t));
    ++counts_[list];
    if (pending_.size() >= kFlushBytes) Flush();
}

// Made on the first flush only: a run that lists little, as the bootstrap, makes no file.
bool RecordSpill::Open() {
    const std::wstring folder = folder_.empty() ? MachineTempFolder() : folder_;
    PSECURITY_DESCRIPTOR descriptor = NewAdminOnlyFolderDescriptor();
    if (folder.empty() || !descriptor) {
        if (descriptor) ::LocalFree(descriptor);
        return false;
    }
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    for (int i = 0; i < kNameTries && file_ == INVALID_HANDLE_VALUE; ++i) {
        GUID g{};
        if (FAILED(::CoCreateGuid(&g))) break;
        wchar_t name[64];
        _snwprintf(name, 63, L"mural_uninst_record_%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X.tmp", g.Data1, g.Data2,
                   g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        name[63] = 0;
        // A name that exists, whoever made it, is never opened: the next one is tried.
        file_ = ::CreateFileW(JoinPath(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, &security, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file_ == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    ::LocalFree(descriptor);
    return file_ != INVALID_HANDLE_VALUE;
}

void RecordSpill::Flush() {
    if (broken_ || pending_.empty()) return;
    if (file_ == INVALID_HANDLE_VALUE && !Open()) {
        broken_ = true;
        return;
    }
    // At the file's end by offset: reading back moves the file pointer.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(written_);
    at.OffsetHigh = static_cast<DWORD>(written_ >> 32);
    DWORD done = 0;
    if (!::WriteFile(file_, pending_.data(), static_cast<DWORD>(pending_.size()), &done, &at) || done != pending_.size()) {
        // What was written whole stands; this buffer and the rest stay in memory.
        broken_ = true;
        return;
    }
    written_ += pending_.size();
    pending_.clear();
}

bool RecordSpill::ForEach(List list, const std::function<void(const std::wstring&)>& each) const {
    if (!counts_[list]) return true;
    std::wstring path;
    // One entry from `bytes` at `at`; false when `bytes` ends before it does.
    auto take = [&](const char* bytes, size_t size, size_t& at) {
        if (size - at < kHeaderBytes) return false;
        unsigned long chars = 0;
        std::memcpy(&chars, bytes + at + 1, sizeof(chars));
        const size_t length = static_cast<size_t>(chars) * sizeof(wchar_t);
        if (size - at - kHeaderBytes < length) return false;
        if (static_cast<unsigned char>(bytes[at]) == list) {
            path.resize(chars);
            if (chars) std::memcpy(&path[0], bytes + at + kHeaderBytes, length);
            each(path);
        }
        at += kHeaderBytes + length;
        return true;
    };
    if (written_) {
        std::vector<char> buffer(kFlushBytes);
        size_t filled = 0;
        unsigned long long offset = 0;
        while (offset < written_) {
            // An entry longer than the buffer: room for it.
            if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
            const size_t room = buffer.size() - filled;
            const DWORD want = static_cast<DWORD>(room < written_ - offset ? room : written_ - offset);
            OVERLAPPED from{};
            from.Offset = static_cast<DWORD>(offset);
            from.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!::ReadFile(file_, buffer.data() + filled, want, &got, &from) || got != want) return false;
            filled += got;
            offset += got;
            size_t at = 0;
            while (take(buffer.data(), filled, at)) {
            }
            // What is left of an entry read in part goes to the front; the next read follows it.
            std::memmove(buffer.data(), buffer.data() + at, filled - at);
            filled -= at;
        }
        if (filled) return false;  // an entry cut short: the file never holds one
    }
    size_t at = 0;
    while (take(pending_.data(), pending_.size(), at)) {
    }
    return true;
}
