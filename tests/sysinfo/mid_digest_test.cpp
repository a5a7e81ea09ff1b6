/*
 * Checks MidDigest against fixed vectors, including the cut-off of its input length. It compares
 * CMd5Context after a single Final with the Windows CryptoAPI MD5 for every input length from 0 to
 * 200. It also checks Crc8Maxim on fixed inputs, including the zero it gives when the input ends
 * in its own correct CRC.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <string>
#include "sysinfo/mid2.h"
#include "sysinfo/mid_digest.h"

namespace {

TEST(MidDigest, Vectors) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "ab32b7d610b8276088dc6cdcfe9adbf3"},
        {"", "5d2735c78b4ad61d0f6b5933aef45e4f"},
        {"message digest", "36f8389570cb7ccdaafdb7c95941de27"},
        {"Mid2Failed", "30908dae359c9665d70190674e7dc5a0"},
        {std::string(258, 'a'), "958e6e3b9edc62892df3b2f66e806b61"},
        // Only the first 259 bytes count.
        {std::string(259, 'a'), "8fa01ba24c018b89916d23ea57244e6e"},
        {std::string(300, 'a'), "8fa01ba24c018b89916d23ea57244e6e"},
    };
    for (const auto& c : cases) EXPECT_EQ(MidDigest(c.text.c_str()), c.digest) << c.text.size();
}

// Returns lower-case hex, or an empty string if any CryptoAPI step fails, which then fails the
// comparison. The hash and the provider are released on every path.
std::string PlatformMd5(const std::string& text) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    BYTE digest[16];
    DWORD size = sizeof(digest);
    std::string hex;
    if (::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        ::CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
        ::CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0) &&
        ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
        char two[3];
        for (BYTE b : digest) {
            // A size of 3 fits two hex digits and the NUL.
            std::snprintf(two, 3, "%02x", b);
            hex += two;
        }
    }
    if (hash) ::CryptDestroyHash(hash);
    if (provider) ::CryptReleaseContext(provider, 0);
    return hex;
}

// One finalisation is plain MD5: every padding boundary agrees with the platform's MD5.
TEST(MidDigest, SingleFinalisationIsPlainMd5) {
    // Lengths 0 to 200 cross the MD5 padding boundaries at 56 and 64 bytes several times.
    for (size_t length = 0; length <= 200; ++length) {
        std::string text;
        // Deterministic printable characters from '!' onwards, so every run hashes the same text.
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 7) % 90);
        CMd5Context md5;
        md5.Update(text.data(), text.size() / 2);  // in two pieces, to cross the buffer edge
        md5.Update(text.data() + text.size() / 2, text.size() - text.size() / 2);
        md5.Final();
        ASSERT_EQ(md5.HexState(), PlatformMd5(text)) << length;
    }
}

TEST(Crc8Maxim, PublishedCheckValues) {
    EXPECT_EQ(Crc8Maxim("123456789", 9), 0xA1);
    const unsigned char rom[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};  // 1-Wire ROM example
    EXPECT_EQ(Crc8Maxim(rom, sizeof(rom)), 0xA2);
    const unsigned char withCrc[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    EXPECT_EQ(Crc8Maxim(withCrc, sizeof(withCrc)), 0);  // a trailing correct CRC gives 0
    // Empty input gives the initial value of 0.
    EXPECT_EQ(Crc8Maxim("", 0), 0);
}

}  // namespace
