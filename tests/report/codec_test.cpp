/*
 * Checks the report codec: Blowfish in ECB mode over 8-byte blocks, zero padding, Base64 wrapping,
 * refusal of empty or malformed input, and wide-string forms that pass through UTF-8. Hex helpers
 * turn fixed vectors into bytes and back. EncryptBlock runs one block through EncryptBytes, then
 * Base64Decode, to get raw cipher bytes. Round trips decrypt under the same key.
 */
#include <gtest/gtest.h>
#include <string>
#include "report/codec.h"

namespace {

// Two digits are read per byte, and the loop stops when fewer than two remain, so an odd trailing
// digit is dropped: "0A1" gives the single byte 0x0A.
std::string FromHex(const char* hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Uppercase, high nibble first, as the vector tables are written: byte 0xFE becomes "FE".
std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// One 8-byte block through the codec, returned as cipher bytes.
std::string EncryptBlock(const std::string& key, const std::string& plain) {
    std::string b64, cipher;
    EXPECT_TRUE(EncryptBytes(plain.data(), plain.size(), key, b64));
    EXPECT_TRUE(Base64Decode(b64, cipher));
    return cipher;
}

TEST(Codec, MatchesPublishedBlowfishEcbVectors) {
    struct Vector { const char* key; const char* plain; const char* cipher; };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(ToHex(EncryptBlock(FromHex(v.key), FromHex(v.plain))), v.cipher) << v.key;
        std::string plain;
        // The expected cipher is Base64-wrapped as exactly 8 bytes and must decrypt back to the
        // plain block.
        ASSERT_TRUE(DecryptText(Base64Encode(FromHex(v.cipher).data(), 8), FromHex(v.key), plain));
        EXPECT_EQ(ToHex(plain), v.plain);
    }
    // Text keys of other lengths.
    EXPECT_EQ(ToHex(EncryptBlock("abcdefghijklmnopqrstuvwxyz", "BLOWFISH")), "324ED0FEF413A203");
    EXPECT_EQ(ToHex(EncryptBlock("Who is John Galt?", FromHex("FEDCBA9876543210"))), "CC91732B8022F684");
}

TEST(Codec, ZeroPaddingToWholeBlocks) {
    // Each pair is plaintext length and expected Base64 length: 9 bytes pad to 16, and 16 bytes
    // take 6 groups of 4, so 24 characters; 1 to 8 bytes pad to 8, giving 12.
    const std::pair<size_t, size_t> cases[] = {{1, 12}, {7, 12}, {8, 12}, {9, 24}, {16, 24}, {17, 32}};
    for (const auto& c : cases) {
        std::string plain(c.first, 'x'), b64, back;
        ASSERT_TRUE(EncryptText(plain, "key", b64));
        EXPECT_EQ(b64.size(), c.second) << c.first;
        ASSERT_TRUE(DecryptText(b64, "key", back));
        // Padding is not stripped on the way back: 9 bytes return as 16, the last 7 being '\0'.
        size_t padded = (c.first + 7) / 8 * 8;
        EXPECT_EQ(back, plain + std::string(padded - c.first, '\0'));
    }
}

TEST(Codec, RefusesEmptyInputsAndBadBase64) {
    std::string out = "kept";
    EXPECT_FALSE(EncryptText("", "key", out));
    EXPECT_FALSE(EncryptText("plain", "", out));
    // Empty, a length not a multiple of 4, '=' before data, three pad characters, a character
    // outside the alphabet, a line break, and padding mid-text.
    const char* bad[] = {"", "abcde", "ab=c", "a===", "abc!", "ab\ncd==", "abc=abcd"};
    for (const char* b : bad) EXPECT_FALSE(DecryptText(b, "key", out)) << b;
    // A failed call leaves the output untouched.
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(DecryptText("AAAAAAAAAAA=", "", out));
}

TEST(Codec, Base64PaddingAndPartialBlocks) {
    std::string bytes;
    ASSERT_TRUE(Base64Decode("QUJDREU=", bytes));
    EXPECT_EQ(bytes, "ABCDE");
    ASSERT_TRUE(Base64Decode("QUJDRA==", bytes));
    EXPECT_EQ(bytes.size(), 4u);  // two short of a multiple of 3
    EXPECT_EQ(Base64Encode("\xff\xfe\xfd", 3), "//79");
    // A cipher text that is not whole blocks is completed with zeros and still deciphers.
    std::string plain;
    // Five cipher bytes are zero-filled to one block, and the result is cut back to five bytes.
    ASSERT_TRUE(DecryptText("QUJDREU=", "key", plain));
    EXPECT_EQ(plain.size(), 5u);
}

TEST(Codec, WideFormsRoundTripThroughUtf8) {
    std::wstring token = EncryptTextW(L"mufflet", L"机器码-0123");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(DecryptTextW(token, L"机器码-0123"), L"mufflet");
    // A wrong key yields other bytes rather than a failure, so only inequality is checked.
    EXPECT_NE(DecryptTextW(token, L"another key"), L"mufflet");
    // The wide forms report failure as an empty string.
    EXPECT_EQ(EncryptTextW(L"x", L""), L"");
    EXPECT_EQ(DecryptTextW(L"not base64!", L"k"), L"");
    // UTF-8 of the key, not the UTF-16 bytes, is the cipher key.
    std::string b64;
    ASSERT_TRUE(EncryptText("mufflet", WideToUtf8(L"机器码-0123"), b64));
    EXPECT_EQ(Utf8ToWide(b64), token);
}

TEST(Codec, KeysLongerThanTheScheduleUseTheirFirst72Bytes) {
    std::string base(72, 'k'), b1, b2;
    // The keys match in their first 72 bytes, so equal outputs show the bytes after them are
    // ignored.
    ASSERT_TRUE(EncryptText("payload!", base + "tail one", b1));
    ASSERT_TRUE(EncryptText("payload!", base + "another", b2));
    EXPECT_EQ(b1, b2);
}

}  // namespace
