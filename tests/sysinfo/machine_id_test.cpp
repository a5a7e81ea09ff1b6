/*
 * Checks the registry-cached machine identifier produced by ComputeMid, MidFromSource and GetMid.
 * The "mid" value is trusted only when it holds a 32-character identifier followed by its
 * MidDigest check half, compared without regard to case. Any other text makes the code recompute
 * from the hardware, cache the new value with its check half, and move the old text to "mid_old"
 * unless the two are equal. The fixture deletes both values before each test, and its guards
 * restore them afterwards. Store and Read use the narrow registry API with platform::kProductView
 * added to the access mask.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <string>
#include "platform/registry.h"
#include "sysinfo/machine_id.h"
#include "sysinfo/mid2.h"
#include "sysinfo/mid_digest.h"
#include "tests/support/test_support.h"
#include "tests/sysinfo/probe_runner.h"

namespace {

using testing_support::RegValueGuard;

// Wide form of the key, used by the RegValueGuard members.
constexpr wchar_t kMidKey[] = L"Software\\Orbit2\\Dazare";
// Narrow form of the same key, used by the A-API helpers Store and Read.
constexpr char kMidKeyA[] = "Software\\Orbit2\\Dazare";

// Both cache values, put back as they were after each test.
class MidCacheTest : public ::testing::Test {
protected:
    RegValueGuard mid_{HKEY_LOCAL_MACHINE, kMidKey, L"mid"};
    RegValueGuard old_{HKEY_LOCAL_MACHINE, kMidKey, L"mid_old"};

    // Starting from no cache at all means a value left over on the machine can never answer in
    // place of the computation.
    void SetUp() override {
        mid_.Delete();
        old_.Delete();
    }
    // Writes text.size() bytes, so no terminating NUL is stored; Read relies on its zeroed buffer
    // to end the string. A failed ASSERT here returns only from Store, and the calling test
    // carries on.
    static void Store(const char* name, const std::string& text) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMidKeyA, 0, nullptr, 0, KEY_SET_VALUE | platform::kProductView,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size()));
        ::RegCloseKey(key);
    }
    // Returns false when either the key or the value is missing, which is how the tests check that
    // a value is absent.
    static bool Read(const char* name, std::string& text) {
        // The buffer holds 1025 bytes but the query is allowed only 1024, so even a value stored
        // without a NUL still ends in one.
        char buf[1025] = {};
        DWORD type = 0, size = 1024;
        HKEY key = nullptr;
        if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMidKeyA, 0, KEY_QUERY_VALUE | platform::kProductView, &key) !=
            ERROR_SUCCESS)
            return false;
        LSTATUS rc = ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        ::RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return false;
        text = buf;
        return true;
    }
    // Uses a 260-byte narrow buffer. The default Write mode lets the call update the cache.
    static std::string Compute(MidCache cache = MidCache::Write) {
        char out[260] = {};
        ComputeMid(out, sizeof(out), cache);
        return out;
    }
};

const std::string kStoredMid = "0123456789abcdef0123456789abcdef";  // no hardware digests to this

// For each row, stores a candidate cache text and checks whether ComputeMid answers with the
// stored identifier or recomputes from the hardware.
TEST_F(MidCacheTest, ValidCacheAnswersAndDamagedCacheIsReplaced) {
    const std::string digest = MidDigest(kStoredMid.c_str());
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    std::string changed = kStoredMid + digest;
    // Index 40 is eight characters into the check half, so only the check changes and the
    // identifier half stays intact.
    changed[40] = changed[40] == '0' ? '1' : '0';
    const struct {
        std::string stored;
        bool valid;
    } cases[] = {
        {kStoredMid + digest, true},
        {kStoredMid + upper, true},  // the check half compares without case
        {changed, false},
        {kStoredMid + digest + "0", false},
        {kStoredMid + digest.substr(0, 31), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Invalid rows write "mid_old", so it is cleared before every row to keep rows
        // independent.
        old_.Delete();
        Store("mid", c.stored);
        std::string mid = Compute();
        std::string now, old;
        ASSERT_TRUE(Read("mid", now));
        if (c.valid) {
            EXPECT_EQ(mid, kStoredMid);
            EXPECT_EQ(now, c.stored);
            EXPECT_FALSE(Read("mid_old", old));
        } else {
            // Recomputed from the hardware, cached with its check half; the bad text is kept.
            ASSERT_EQ(mid.size(), 32u);
            // kStoredMid matches no hardware, so getting a different value proves the cache was
            // not used.
            EXPECT_NE(mid, kStoredMid);
            EXPECT_EQ(now, mid + MidDigest(mid.c_str()));
            ASSERT_TRUE(Read("mid_old", old));
            EXPECT_EQ(old, c.stored);
            EXPECT_EQ(Compute(), mid);  // and the fresh cache answers next time
        }
    }
}

// Empty hardware text gives the digest of the fixed text "Mid2Failed", and neither cache value is
// written.
TEST_F(MidCacheTest, NoHardwareTextGivesTheFailureDigestUncached) {
    char out[260] = {};
    MidFromSource("", out, sizeof(out), MidCache::Write);
    EXPECT_STREQ(out, MidDigest("Mid2Failed").c_str());
    std::string value;
    EXPECT_FALSE(Read("mid", value));
    EXPECT_FALSE(Read("mid_old", value));
}

// A fresh computation stores the identifier followed by its own digest and creates no "mid_old".
TEST_F(MidCacheTest, SourceDigestIsCachedAndEqualOldTextIsNotKept) {
    char out[260] = {};
    MidFromSource("GenuineIntel:0f8bfbffSERIAL001A2B3C4D5E", out, sizeof(out), MidCache::Write);
    const std::string mid = MidDigest("GenuineIntel:0f8bfbffSERIAL001A2B3C4D5E");
    EXPECT_EQ(out, mid);
    std::string value;
    ASSERT_TRUE(Read("mid", value));
    EXPECT_EQ(value, mid + MidDigest(mid.c_str()));
    EXPECT_FALSE(Read("mid_old", value));

    // An old text equal to the new identifier is not worth keeping.
    Store("mid", mid);
    // "mid" now holds the bare identifier with no check half, so it is invalid and the identifier
    // is recomputed. The recomputed value equals the old text, so "mid_old" stays absent.
    MidFromSource("GenuineIntel:0f8bfbffSERIAL001A2B3C4D5E", out, sizeof(out), MidCache::Write);
    EXPECT_FALSE(Read("mid_old", value));

    // A short buffer is refused; the output stays untouched.
    char small[31] = "untouched";
    // A 31-byte buffer cannot hold the 32-character identifier.
    MidFromSource("x", small, sizeof(small), MidCache::Write);
    EXPECT_STREQ(small, "untouched");
}

// A dry run computes the same identifier and leaves both cache values as it found them.
TEST_F(MidCacheTest, LeaveComputesWithoutTouchingTheCache) {
    const std::string damaged = kStoredMid + "not a check half, not a check half";
    // Runs once with no cache and once with a damaged one. Leave mode must keep the damaged text
    // in "mid" and must never create "mid_old".
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "damaged cache" : "no cache");
        mid_.Delete();
        old_.Delete();
        if (stored) Store("mid", damaged);
        const std::string left = Compute(MidCache::Leave);
        ASSERT_EQ(left.size(), 32u);
        std::string value;
        EXPECT_EQ(Read("mid", value), stored);
        if (stored) {
            EXPECT_EQ(value, damaged);
        }
        EXPECT_FALSE(Read("mid_old", value));
        // The following Write run gives the same value, so the dry run matches what caching
        // stores.
        EXPECT_EQ(Compute(MidCache::Write), left);
    }
}

// A null buffer, a zero capacity and a negative capacity each return 0 and leave the buffer
// untouched.
TEST_F(MidCacheTest, GetMidBoundsTheOutput) {
    Store("mid", kStoredMid + MidDigest(kStoredMid.c_str()));
    EXPECT_EQ(GetMid(nullptr, 260, MidCache::Write), 0);
    wchar_t buf[260];
    buf[0] = L'x';
    EXPECT_EQ(GetMid(buf, 0, MidCache::Write), 0);
    EXPECT_EQ(GetMid(buf, -5, MidCache::Write), 0);
    EXPECT_EQ(buf[0], L'x');

    const struct {
        int capacity;
        size_t length;
    } cases[] = {{260, 32}, {34, 32}, {33, 31}, {10, 8}, {2, 0}, {1, 0}};
    for (const auto& c : cases) {
        wchar_t out[261];
        // The '#' fill makes any write past the terminator visible.
        wmemset(out, L'#', 261);
        ASSERT_EQ(GetMid(out, c.capacity, MidCache::Write), 1) << c.capacity;
        EXPECT_EQ(std::wstring(out), std::wstring(kStoredMid.begin(), kStoredMid.begin() + c.length)) << c.capacity;
        // out has 261 elements, so index capacity is in bounds even for 260.
        EXPECT_EQ(out[c.capacity], L'#') << c.capacity;  // nothing beyond the capacity
    }
}

// Under Wine most device queries fail; the identifiers still come out and stay the same in
// the next process, whether it reads the caches or computes again.
TEST_F(MidCacheTest, IdentifiersAreStableAcrossProcesses) {
    // Guards for the second identifier's cache, so the first probe run has to compute it.
    RegValueGuard m2(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ComOrbit", L"m2");
    RegValueGuard m2Old(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ComOrbit", L"m2_old");
    m2.Delete();
    // With "ids", the probe also writes mid, mid2 and mid2hr lines.
    auto first = RunSysinfoProbe(L"ids");
    ASSERT_EQ(first["mid"].size(), 32u) << first["mid"];
    ASSERT_EQ(first["mid2"].size(), 44u) << first["mid2"];
    // mid2hr is the GetMid2 HRESULT printed as %08lx, so "00000000" means S_OK.
    EXPECT_EQ(first["mid2hr"], "00000000");
    const std::string& id2 = first["mid2"];
    // The last two hex characters of the 44-character value are the Crc8Maxim of the first 42.
    EXPECT_EQ(std::stoul(id2.substr(42), nullptr, 16), Crc8Maxim(id2.data(), 42));

    auto cached = RunSysinfoProbe(L"ids");
    EXPECT_EQ(cached["mid"], first["mid"]);
    EXPECT_EQ(cached["mid2"], first["mid2"]);

    // Deleting both caches makes the third process recompute the first identifier from the
    // hardware.
    mid_.Delete();
    m2.Delete();
    auto recomputed = RunSysinfoProbe(L"ids");
    EXPECT_EQ(recomputed["mid"], first["mid"]);
    // A random MID2 (no MAC or disk readable) is only stable through its cache.
    if (first["mid2"].compare(0, 8, "ffffffff") != 0) {
        EXPECT_EQ(recomputed["mid2"], first["mid2"]);
    }
}

}  // namespace
