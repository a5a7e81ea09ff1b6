/*
 * Hashes data with a CryptoAPI SHA-256 object on a provider acquired with CRYPT_VERIFYCONTEXT; ok_
 * records whether every step so far succeeded, so a failure at construction or in any Add makes
 * Hex return empty.
 */
#include "platform/sha256.h"
#include <wincrypt.h>

namespace platform {

Sha256::Sha256() {
    ok_ = ::CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
          ::CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash_);
}

Sha256::~Sha256() {
    if (hash_) ::CryptDestroyHash(hash_);
    if (provider_) ::CryptReleaseContext(provider_, 0);
}

bool Sha256::Add(const void* data, size_t size) {
    // After a failure CryptHashData is no longer called.
    ok_ = ok_ && ::CryptHashData(hash_, static_cast<const BYTE*>(data), static_cast<DWORD>(size), 0);
    return ok_;
}

std::wstring Sha256::Hex() {
    BYTE digest[32] = {};
    DWORD digestSize = sizeof(digest);
    if (!ok_ || !::CryptGetHashParam(hash_, HP_HASHVAL, digest, &digestSize, 0) || digestSize != sizeof(digest))
        return std::wstring();
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring hex;
    for (BYTE b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

bool InHexList(const std::wstring& digest, const wchar_t* list) {
    if (digest.empty() || !list) return false;
    // Wrapping both in ';' lets only whole values match: "ab" is not found in "xab;cd".
    const std::wstring all = std::wstring(L";") + list + L";";
    return all.find(L";" + digest + L";") != std::wstring::npos;
}

}  // namespace platform
