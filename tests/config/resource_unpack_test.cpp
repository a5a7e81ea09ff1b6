/*
 * Checks how CResourceUnpack loads a resource from the running module, and checks the two digest
 * helpers. Sha256OfOpenFile hashes an already opened handle from its start. DigestListed looks for
 * a whole digest in a list whose entries are separated by ';'.
 */
#include <gtest/gtest.h>
#include "config/resource_unpack.h"
#include "tests/config/config_fixtures.h"
#include "tests/support/test_support.h"

namespace {

// A failed Init clears what the earlier successful one held, so data() goes back to null and
// size() to zero rather than keeping the 8192-byte blob.
TEST(ResourceUnpack, InitFindsOrRefusesTheResource) {
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(kBlobTwoChunks), kSetupConfigType));
    EXPECT_EQ(8192, unpack.size());
    // There is no resource with id 999 in the test module, so this Init must fail.
    EXPECT_FALSE(unpack.Init(nullptr, MAKEINTRESOURCEW(999), kSetupConfigType));
    EXPECT_EQ(nullptr, unpack.data());
    EXPECT_EQ(0, unpack.size());
}

// The digest that vouches for the engine is read through the open file from its start, past
// the first 64 KiB piece too.
TEST(ResourceUnpack, EngineDigestIsTheFilesSha256) {
    testing_support::TempDir dir;
    struct Case {
        std::string bytes;
        const wchar_t* digest;
    };
    // The three files are empty, three bytes, and 65537 bytes. The last is one byte more than a 64
    // KiB piece, so hashing it needs a second read.
    const Case cases[] = {
        {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(65537, 'a'), L"008ffc88d3c96a9f307524eb361e47c5222a887fc45fa0c1fb8d429c5c23b430"},
    };
    for (const Case& c : cases) {
        const std::wstring path = dir / L"engine.bin";
        ASSERT_TRUE(testing_support::WriteFileBytes(path, c.bytes));
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD got = 0;
        // Two bytes are read first so the handle's file pointer is no longer at offset zero. For
        // the empty file this read returns zero bytes.
        char skip[2];
        ::ReadFile(file, skip, sizeof(skip), &got, nullptr);  // a moved file pointer does not matter
        EXPECT_EQ(Sha256OfOpenFile(file), c.digest) << c.bytes.size();
        ::CloseHandle(file);
    }
    const std::wstring abc = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Matching is by whole entries: the digest is found as the second of two entries after the
    // ';', and on its own as a one-entry list.
    EXPECT_TRUE(DigestListed(abc, (L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855;" + abc).c_str()));
    EXPECT_TRUE(DigestListed(abc, abc.c_str()));
    EXPECT_FALSE(DigestListed(abc, abc.substr(0, 63).c_str()));      // a part is not the digest
    // A 63-character needle does not match the 64-character entry either, so containment in either
    // direction is not enough.
    EXPECT_FALSE(DigestListed(abc.substr(1), abc.c_str()));
    // Two empty strings are not a match, so an empty digest is never listed.
    EXPECT_FALSE(DigestListed(L"", L""));
}

}  // namespace
