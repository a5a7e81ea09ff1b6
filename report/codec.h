// The text codec: Blowfish in ECB mode with zero padding, carried as base64 text.
#pragma once
#include <cstddef>
#include <string>

bool EncryptText(const std::string& plain, const std::string& key, std::string& base64);
bool EncryptBytes(const void* data, size_t length, const std::string& key, std::string& base64);
// The result keeps the zero padding; text readers stop at the first NUL.
bool DecryptText(const std::string& base64, const std::string& key, std::string& plain);
// Both inputs travel as UTF-8; empty on failure.
std::wstring EncryptTextW(const std::wstring& plain, const std::wstring& key);
std::wstring DecryptTextW(const std::wstring& base64, const std::wstring& key);

// Strict RFC 4648 base64 (standard alphabet, "=" padding, no line breaks).
std::string Base64Encode(const void* data, size_t length);
bool Base64Decode(const std::string& text, std::string& bytes);

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);  // stops at the first NUL
