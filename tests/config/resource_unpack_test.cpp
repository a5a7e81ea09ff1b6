#include <gtest/gtest.h>
#include "config/resource_unpack.h"
#include "tests/config/config_fixtures.h"

namespace {

TEST(ResourceUnpack, InitFindsOrRefusesTheResource) {
    CResourceUnpack unpack;
    ASSERT_TRUE(unpack.Init(nullptr, MAKEINTRESOURCEW(kBlobTwoChunks), kSetupConfigType));
    EXPECT_EQ(8192, unpack.size());
    EXPECT_FALSE(unpack.Init(nullptr, MAKEINTRESOURCEW(999), kSetupConfigType));
    EXPECT_EQ(nullptr, unpack.data());
    EXPECT_EQ(0, unpack.size());
}

}  // namespace
