#include <gtest/gtest.h>
#include <string>
#include "sysinfo/hardware_text.h"

namespace {

using namespace hwtext;

TEST(HardwareText, PairSwapTable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"BADC", "ABCD"},
        {"2S4W", "S2W4"},
        {"  BADC", "ABCD  "},  // leading blanks go to the end first
        {" ABC", " ABC"},      // what remains after the blanks is odd: left alone
        {"ABC", "ABC"},
        {"A", "A"},
        {"", ""},
        {"    ", "    "},
    };
    for (const auto& c : cases) EXPECT_EQ(PairSwap(c.in), c.out) << '"' << c.in << '"';
}

TEST(HardwareText, SerialConversionTable) {
    const std::string hex40 = "202032313433363538375758595a202020202020";  // "  21436587WXYZ      "
    const struct {
        std::string in;
        bool swap;
        const char* out;
    } cases[] = {
        {hex40, false, "21436587WXYZ"},
        {hex40, true, "12345678XWZY"},
        {"1234", false, "1234"},  // hex, but not 40 digits: taken as text
        {"1234", true, "2143"},
        {"WD-WCC4E1234567", true, "WD-WCC4E1234567"},  // odd length is never swapped
        {" \tAB CD\n", false, "AB CD"},
        {"ABC", false, ""},                                  // shorter than 4
        {std::string(41, 'A'), false, ""},                   // longer than 40
        {std::string(40, '0'), false, ""},                   // decodes to NUL bytes
        {std::string(39, 'A') + "Z", false, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAZ"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertSerial(c.in, c.swap), c.out) << c.in << " swap=" << c.swap;
}

TEST(HardwareText, DescriptorSerialForMidTable) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"3132333435363738", "21436587"},  // hex pairs decoded, then pairs swapped
        {"2020203132", "  1 2"},
        {"313", "1"},                      // a dangling digit is dropped
        {"  31", ""},                      // blanks count as '0': a NUL first ends the text
        {"1F", "F1"},                      // decodes to a control byte: the text itself is used
        {"WD-WMC1234", "DWW-CM2143"},
        {"\x01" "abc", ""},                // neither hex nor printable
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DescriptorSerialForMid(c.in), c.out) << c.in;
}

TEST(HardwareText, IdentifySerialWordsTable) {
    const struct {
        std::string raw;  // identify bytes 20-39
        const char* out;
    } cases[] = {
        {"BADCFE" + std::string(14, ' '), "ABCDEF"},
        {std::string(20, ' '), " "},  // the first character always stays
        {std::string("BA\0\0DC", 6) + std::string(14, ' '), "AB"},
        {"1032547698BADCFEHGJI", "0123456789ABCDEFGHIJ"},
    };
    for (const auto& c : cases) {
        unsigned char identify[512] = {};
        std::copy(c.raw.begin(), c.raw.end(), identify + 20);
        identify[19] = 'X';  // neighbours must not leak in
        identify[40] = 'Y';
        EXPECT_EQ(IdentifySerialWords(identify), c.out) << c.raw;
    }
}

TEST(HardwareText, FormattedTexts) {
    const unsigned char mac[6] = {0x00, 0x1a, 0x2B, 0x3c, 0x4D, 0xfe};
    EXPECT_EQ(MacText(mac), "001A2B3C4DFE");
    EXPECT_EQ(MidCpuText("GenuineIotel", 0x0f8bfbff), "GenuineIntel:0f8bfbff");
    EXPECT_EQ(MidCpuText("AuthenticAMD", 0x178bfbff), "AuthenticAMD:178bfbff");
    EXPECT_EQ(Mid2CpuText(" GenuineIotel ", 0xa0671, "  Intel(R) Xeon(R) CPU  "),
              "GenuineIntel,a0671,Intel(R) Xeon(R) CPU");
    EXPECT_EQ(Mid2CpuText("AuthenticAMD", 0, ""), "AuthenticAMD,0,");
    EXPECT_EQ(BoundedText("abcdef", 3), "abc");
}

}  // namespace
