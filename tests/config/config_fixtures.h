// Resource ids of the configuration fixtures built into the test programs.
#pragma once

enum ConfigFixture : unsigned {
    kShippedArchive = 209,     // the archive Uninstall.exe embeds
    kArchiveWithoutList = 210, // only the project, its root list missing
    kEmptyResource = 211,
    kTruncatedArchive = 212,   // cut after 100 bytes
    kCorruptArchive = 213,     // packed data changed: the CRC check fails
    kBlobTwoChunks = 214,      // 8192 bytes, not an archive
    kRootListDocument = 300,   // type ROOTLIST: the root list itself, not an archive
    kNotAList = 301,           // type ROOTLIST: a document of another kind
};
constexpr wchar_t kSetupConfigType[] = L"SETUPCONFIG";
constexpr wchar_t kRootListType[] = L"ROOTLIST";
