// The digest behind MID: an MD5 whose finalisation runs twice over the same context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// An MD5 context (RFC 1321) whose finalisation leaves the context in place, so it can run
// again. One Final() gives plain MD5; the identifier digest runs it twice.
class CMd5Context {
public:
    CMd5Context();
    void Update(const void* data, size_t length);
    // Pads to 56 mod 64 through Update (advancing the count) and transforms the last block
    // with the count taken before padding; the count itself is not advanced by the length.
    void Final();
    // The state as 32 lowercase hex digits, words in little-endian byte order.
    std::string HexState() const;

private:
    void Transform(const uint8_t block[64]);

    uint32_t state_[4];
    uint64_t bits_ = 0;
    uint8_t buffer_[64] = {};
};

// The identifier digest of a narrow text; only its first 259 bytes count.
std::string MidDigest(const char* text);
