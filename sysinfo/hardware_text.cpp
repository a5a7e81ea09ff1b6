/*
 * Turns raw device answers into the identifiers' hardware texts using only string and byte rules.
 * ATA identify words and descriptor serials are stored low byte first, so the rules swap adjacent
 * characters back. Hex-encoded serials are decoded to bytes and cut at the first NUL. The CPU
 * texts are formatted with snprintf into 128-byte buffers after the vendor correction.
 */
#include "sysinfo/hardware_text.h"
#include <cstdio>
#include <cstring>

namespace hwtext {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsPrintable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Returns -1 for any non-hex character, which the serial decoders treat as "not a hex text".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An odd final character stays in place, so "ABC" becomes "BAC".
void SwapAdjacent(std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
}

std::string FixVendor(std::string vendor) {
    // Some Intel processors answer with this misspelt vendor.
    if (vendor == "GenuineIotel") vendor = "GenuineIntel";
    return vendor;
}

}  // namespace

// An empty or all-blank text gives npos from find_first_not_of and so an empty result.
std::string TrimSpaces(const std::string& text) {
    size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

std::string TrimWhite(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsWhite(text[b])) ++b;
    while (e > b && IsWhite(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Stops at `capacity` even when no NUL occurs within it.
std::string BoundedText(const char* text, size_t capacity) {
    if (!text) return std::string();
    size_t n = 0;
    while (n < capacity && text[n]) ++n;
    return std::string(text, n);
}

std::string MacText(const unsigned char* a) {
    // Twelve hex digits plus the NUL fit in 16 bytes.
    char text[16];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

std::string IdentifySerialWords(const unsigned char* identify) {
    char words[21] = {};
    // The serial words begin at byte 20 (word 10); each word's two bytes are exchanged to restore
    // reading order.
    for (int i = 0; i < 10; ++i) {
        words[2 * i] = static_cast<char>(identify[20 + 2 * i + 1]);
        words[2 * i + 1] = static_cast<char>(identify[20 + 2 * i]);
    }
    std::string text = words;
    while (text.size() > 1 && text.back() == ' ') text.pop_back();
    return text;
}

std::string DescriptorSerialForMid(const char* text) {
    std::string raw = text ? text : "";
    std::string decoded;
    bool hex = true;
    int high = -1;
    for (char c : raw) {
        // A blank counts as digit 0, so "4 " decodes to byte 0x40.
        int v = IsWhite(c) ? 0 : HexValue(c);
        if (v < 0) {
            hex = false;
            break;
        }
        if (high < 0) {
            high = v;
            continue;
        }
        unsigned char byte = static_cast<unsigned char>(high * 16 + v);
        high = -1;
        // NUL bytes are allowed here and cut off below; any other non-printable byte makes the
        // whole text fall back to its raw form.
        if (byte != 0 && !IsPrintable(byte)) {
            hex = false;
            break;
        }
        decoded += static_cast<char>(byte);
    }
    std::string serial;
    if (hex) {
        // With an odd number of digits the last, unpaired digit is never added.
        serial = decoded.substr(0, decoded.find('\0'));
    } else {
        bool printable = true;
        for (char c : raw) printable = printable && IsPrintable(static_cast<unsigned char>(c));
        // A raw text holding any non-printable character leaves the serial empty.
        if (printable) serial = raw;
    }
    // For example "3132" decodes to "12" and is returned as "21".
    SwapAdjacent(serial);
    return serial;
}

std::string PairSwap(const std::string& text) {
    if (text.size() < 2 || text.size() % 2) return text;
    size_t lead = text.find_first_not_of(' ');
    // A text of only blanks counts as all leading blanks.
    if (lead == std::string::npos) lead = text.size();
    size_t rest = text.size() - lead;
    if (rest < 2 || rest % 2) return text;
    // For example "  ABCD" has lead 2 and rest 4, becoming "ABCD  " and then "BADC  ".
    std::string moved = text.substr(lead) + std::string(lead, ' ');
    SwapAdjacent(moved);
    return moved;
}

std::string ConvertSerial(const std::string& serial, bool swapPairs) {
    if (serial.size() < 4 || serial.size() > 40) return std::string();
    std::string result;
    // Only a text of exactly 40 hex digits is decoded, giving up to 20 bytes.
    bool allHex = serial.size() == 40;
    for (char c : serial) allHex = allHex && HexValue(c) >= 0;
    if (allHex) {
        for (size_t i = 0; i < 40; i += 2)
            result += static_cast<char>(HexValue(serial[i]) * 16 + HexValue(serial[i + 1]));
        result = result.substr(0, result.find('\0'));
    } else {
        result = serial.substr(0, 47);
    }
    if (swapPairs) result = PairSwap(result);
    // Trimming comes after the swap, so blanks moved to the end are dropped too.
    return TrimWhite(result);
}

std::string MidCpuText(const std::string& vendor, unsigned features) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s:%08x", FixVendor(vendor).c_str(), features);
    return text;
}

std::string Mid2CpuText(const std::string& vendor, unsigned signature, const std::string& brand) {
    char text[128];
    std::snprintf(text, sizeof(text), "%s,%x,%s", FixVendor(TrimSpaces(vendor)).c_str(), signature,
                  TrimSpaces(brand).c_str());
    return text;
}

}  // namespace hwtext
