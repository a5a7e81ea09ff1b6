/*
 * Encrypts and decrypts text with Blowfish in ECB mode through libgcrypt and carries the cipher
 * bytes as base64 made with the CryptoAPI string functions. Encryption zero-pads the input to a
 * multiple of 8 bytes, ciphers it and base64-encodes it. Decryption reverses those steps and keeps
 * the padding. The wide-string wrappers convert to UTF-8 on the way in and back on the way out,
 * and they drop the padding because Utf8ToWide stops at the first NUL.
 */
#include "report/codec.h"
#include <windows.h>
#include <wincrypt.h>
#include <gcrypt.h>
#include <cstring>
#include <vector>

namespace {

// Blowfish's block size in bytes.
constexpr size_t kBlock = 8;
// Blowfish uses at most 72 key bytes (18 words of P); longer keys cycle no further, so bytes
// past 72 never change the schedule. The library refuses longer keys, so cut them here.
constexpr size_t kMaxKeyBytes = 72;

// The function-local static is initialized once even with several threads, so the library setup
// runs once per process; libgcrypt needs the version check before other calls.
bool CryptoReady() {
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION)) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

// One ECB pass over a buffer whose length is a multiple of 8.
bool BlowfishEcb(bool encrypt, const std::string& key, unsigned char* buf, size_t len) {
    // An empty key, a length that is not a whole number of blocks, or a failed library setup all
    // fail before any work is done.
    if (key.empty() || len % kBlock || !CryptoReady()) return false;
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0)) return false;
    // Any key text is a valid key here; the library would otherwise refuse the rare key whose
    // S-boxes repeat an entry.
    gcry_cipher_ctl(hd, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    size_t keyLen = key.size() < kMaxKeyBytes ? key.size() : kMaxKeyBytes;
    gcry_error_t err = gcry_cipher_setkey(hd, key.data(), keyLen);
    // With weak keys allowed, the key is still installed when setkey reports GPG_ERR_WEAK_KEY, so
    // only other errors fail.
    if (err && gcry_err_code(err) != GPG_ERR_WEAK_KEY) {
        gcry_cipher_close(hd);
        return false;
    }
    // A null output with zero length makes libgcrypt work on `buf` in place; ECB ciphers each
    // 8-byte block on its own, so equal plain blocks give equal cipher blocks.
    err = encrypt ? gcry_cipher_encrypt(hd, buf, len, nullptr, 0)
                  : gcry_cipher_decrypt(hd, buf, len, nullptr, 0);
    gcry_cipher_close(hd);
    return !err;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

}  // namespace

std::string Base64Encode(const void* data, size_t length) {
    // Zero bytes encode to an empty string, which EncryptBytes treats as failure.
    if (!length) return std::string();
    DWORD chars = 0;
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    auto bytes = static_cast<const BYTE*>(data);
    // The first call only sizes the output, and that size counts the terminating NUL.
    if (!::CryptBinaryToStringA(bytes, static_cast<DWORD>(length), flags, nullptr, &chars))
        return std::string();
    std::string out(chars, '\0');
    if (!::CryptBinaryToStringA(bytes, static_cast<DWORD>(length), flags, &out[0], &chars))
        return std::string();
    // The second call sets `chars` to the written length without the NUL, and the trim below also
    // drops any trailing line break.
    out.resize(chars);
    while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    return out;
}

bool Base64Decode(const std::string& text, std::string& bytes) {
    // The platform decoder is lenient (white space, missing padding); the codec is not.
    size_t n = text.size();
    // Example: "QQ==" passes (n is 4, pad is 2, and "QQ" is checked); "QQ" fails the length test;
    // "Q===" fails because its third "=" falls inside the checked part.
    if (n == 0 || n % 4) return false;
    size_t pad = 0;
    if (text[n - 1] == '=') pad = (text[n - 2] == '=') ? 2 : 1;
    for (size_t i = 0; i < n - pad; ++i)
        if (!IsBase64Char(text[i])) return false;
    // The same two-call pattern as encoding: size first, then decode into a buffer of that size.
    DWORD len = 0;
    if (!::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(n), CRYPT_STRING_BASE64, nullptr,
                                &len, nullptr, nullptr))
        return false;
    std::string out(len, '\0');
    if (len && !::CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(n), CRYPT_STRING_BASE64,
                                       reinterpret_cast<BYTE*>(&out[0]), &len, nullptr, nullptr))
        return false;
    out.resize(len);
    // `bytes` is replaced only on success.
    bytes.swap(out);
    return true;
}

bool EncryptBytes(const void* data, size_t length, const std::string& key, std::string& base64) {
    if (!data || length == 0 || key.empty()) return false;
    // Rounds up to whole blocks: 1 byte gives 8, 8 gives 8, 9 gives 16, and the extra bytes stay
    // zero.
    size_t n = ((length - 1) / kBlock) * kBlock + kBlock;
    std::vector<unsigned char> buf(n, 0);
    std::memcpy(buf.data(), data, length);
    if (!BlowfishEcb(true, key, buf.data(), n)) return false;
    base64 = Base64Encode(buf.data(), n);
    return !base64.empty();
}

bool EncryptText(const std::string& plain, const std::string& key, std::string& base64) {
    return EncryptBytes(plain.data(), plain.size(), key, base64);
}

bool DecryptText(const std::string& base64, const std::string& key, std::string& plain) {
    if (key.empty()) return false;
    std::string bytes;
    if (!Base64Decode(base64, bytes) || bytes.empty()) return false;
    size_t len = bytes.size();
    // A last partial block is completed with zero bytes before it is deciphered.
    std::vector<unsigned char> buf((len + kBlock - 1) / kBlock * kBlock, 0);
    std::memcpy(buf.data(), bytes.data(), len);
    if (!BlowfishEcb(false, key, buf.data(), buf.size())) return false;
    plain.assign(reinterpret_cast<const char*>(buf.data()), len);
    return true;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                  0, nullptr, nullptr);
    if (n <= 0) return std::string();
    // The string has exactly the counted size, so no terminator byte ends up inside it.
    std::string out(n, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                          nullptr, nullptr);
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    // strlen on c_str stops at the first embedded NUL, which is what drops the codec's zero
    // padding in DecryptTextW.
    std::string cut = text.substr(0, std::strlen(text.c_str()));
    if (cut.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, cut.data(), static_cast<int>(cut.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(n, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, cut.data(), static_cast<int>(cut.size()), &out[0], n);
    return out;
}

std::wstring EncryptTextW(const std::wstring& plain, const std::wstring& key) {
    std::string out;
    if (!EncryptText(WideToUtf8(plain), WideToUtf8(key), out)) return std::wstring();
    // Base64 output is ASCII, so the UTF-8 to wide conversion keeps it unchanged.
    return Utf8ToWide(out);
}

std::wstring DecryptTextW(const std::wstring& base64, const std::wstring& key) {
    std::string out;
    if (!DecryptText(WideToUtf8(base64), WideToUtf8(key), out)) return std::wstring();
    // A failed decryption and an empty plain text both give an empty result.
    return Utf8ToWide(out);
}
