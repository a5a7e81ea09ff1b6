// SHA-256 digests, written as the build writes its pins: lower-case hex, ';' between values.
#pragma once
#include <windows.h>
#include <cstddef>
#include <string>

namespace platform {

// A digest fed in pieces (CryptoAPI). Hex() ends it: the digest in lower-case hex, empty when any
// step failed.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Add(const void* data, size_t size);
    std::wstring Hex();

private:
    HCRYPTPROV provider_ = 0;
    HCRYPTHASH hash_ = 0;
    bool ok_ = false;
};

// Whether `digest` is one of the ';'-separated values of `list`.
bool InHexList(const std::wstring& digest, const wchar_t* list);

}  // namespace platform
