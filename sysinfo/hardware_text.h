// Text rules that turn raw device answers into the identifiers' hardware texts. They work on
// plain bytes, so every rule can be checked without the device.
#pragma once
#include <cstddef>
#include <string>

namespace hwtext {

// Trims ' ' at both ends.
std::string TrimSpaces(const std::string& text);
// Trims white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string TrimWhite(const std::string& text);

// "%02X" of six address bytes.
std::string MacText(const unsigned char* address);

// Words 10-19 of ATA identify data (the serial number), each word high byte first, cut at a
// NUL, trailing blanks removed except for the first character.
std::string IdentifySerialWords(const unsigned char* identify512);

// The serial of a storage descriptor as the first identifier reads it: hex pairs decoded when
// the whole text is hex (blanks as '0'), else the printable text itself; then each pair of
// adjacent characters swapped.
std::string DescriptorSerialForMid(const char* text);

// Identify strings of the second identifier: an even-length text with its leading blanks
// moved to the end and each byte pair exchanged; any other text is returned as it is.
std::string PairSwap(const std::string& text);

// The descriptor serial of the second identifier: 4 to 40 characters, 40 hex digits decoded to
// bytes, pair-swapped when `swapPairs` (Windows 7 and earlier), trimmed of white space.
std::string ConvertSerial(const std::string& serial, bool swapPairs);

// "%s:%08x" of the CPU vendor and the leaf-1 feature flags ("GenuineIotel" read as Intel).
std::string MidCpuText(const std::string& vendor, unsigned features);
// "%s,%x,%s" of the trimmed vendor, the signature and the trimmed brand text.
std::string Mid2CpuText(const std::string& vendor, unsigned signature, const std::string& brand);

// A C string of at most `capacity` bytes from a buffer that may lack its NUL.
std::string BoundedText(const char* text, size_t capacity);

}  // namespace hwtext
