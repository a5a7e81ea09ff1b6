/*
 * Checks the 44-character second identifier: a 40-character body, two flag characters and two hex
 * digits holding the Crc8Maxim of the first 42. ScriptedCollector stands in for the hardware, so
 * each table row fixes what the MAC, disk and CPU queries answer, and its log shows which of them
 * were asked. Mid2CacheTest clears "m2" and "m2_old" in the 32-bit registry view before each test.
 * The decision table runs every row twice: first in Leave mode, checking that nothing is written,
 * then in Write mode, checking the result and both cache values. The other tests cover
 * ReadMid2Cache validation, BuildMid2, GetMid2's buffer rule and the CKzoMID2 COM object.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cctype>
#include <string>
#include <vector>
#include "sysinfo/machine_id.h"
#include "sysinfo/mid2.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::RegValueGuard;

// Opened with KEY_WOW64_32KEY by the helpers below.
constexpr wchar_t kMid2Key[] = L"SOFTWARE\\ComOrbit";

// Answers from a script: each part's answers are used in turn, the last one repeats. Every
// request is logged as 'm', 'd' or 'c'.
class ScriptedCollector : public IHardwareCollector {
public:
    // Each vector needs at least one answer, because Next always indexes answers.size() - 1 once
    // the answers run out.
    ScriptedCollector(std::vector<std::string> mac, std::vector<std::string> disk, std::vector<std::string> cpu)
        : mac_(std::move(mac)), disk_(std::move(disk)), cpu_(std::move(cpu)) {}
    std::string MacText() override { return Next(mac_, macCalls_, 'm'); }
    std::string DiskText() override { return Next(disk_, diskCalls_, 'd'); }
    std::string CpuText() override { return Next(cpu_, cpuCalls_, 'c'); }
    const std::string& calls() const { return calls_; }

private:
    // Logs the tag, then returns the nth answer, repeating the last one. For example, disk {"",
    // "b"} answers "", then "b", then "b" again.
    std::string Next(const std::vector<std::string>& answers, size_t& n, char tag) {
        calls_ += tag;
        const std::string& answer = answers[n < answers.size() ? n : answers.size() - 1];
        ++n;
        return answer;
    }
    std::vector<std::string> mac_, disk_, cpu_;
    // One call counter per part, so each part walks its own script.
    size_t macCalls_ = 0, diskCalls_ = 0, cpuCalls_ = 0;
    std::string calls_;
};

class Mid2CacheTest : public ::testing::Test {
protected:
    RegValueGuard m2_{HKEY_LOCAL_MACHINE, kMid2Key, L"m2"};
    RegValueGuard old_{HKEY_LOCAL_MACHINE, kMid2Key, L"m2_old"};

    void SetUp() override {
        m2_.Delete();
        old_.Delete();
    }
    // Stores raw bytes with the caller's type and byte count, so a value can be written with the
    // wrong type or without its NUL.
    static void StoreRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMid2Key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                                    &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
        ::RegCloseKey(key);
    }
    // Widens each char on its own, which suits the ASCII hex values used here. The byte count
    // includes the NUL.
    static void Store(const wchar_t* name, const std::string& value) {
        std::wstring wide(value.begin(), value.end());
        StoreRaw(name, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }
    // The stored text, or "(none)".
    static std::string Stored(const wchar_t* name) {
        wchar_t buf[128] = {};
        // One wchar_t is held back from the query size, so the buffer ends in a NUL even for a
        // value stored without one.
        DWORD type = 0, size = sizeof(buf) - sizeof(wchar_t);
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMid2Key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
            return "(none)";
        LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        ::RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return "(none)";
        // Narrows each wchar_t by truncation, which keeps hex text as it was.
        return std::string(buf, buf + wcslen(buf));
    }
};

// SHA-1 of "abc" (mac "a", disk "b", cpu "c") with flags 2b.
const std::string kAbc = "a9993e364706816aba3e25717850c26c9cd0d89d2baa";
// kAbc with its two check digits in upper case.
const std::string kAbcUpperCheck = "a9993e364706816aba3e25717850c26c9cd0d89d2bAA";
// What a non-elevated process builds from the same hardware: the first eight characters become
// "eeeeeeee", and the check digits change with them.
const std::string kAbcNotElevated = "eeeeeeee4706816aba3e25717850c26c9cd0d89d2bfd";
// SHA-1 of "ac" (no disk) with flags 29.
const std::string kAc = "0c11d463c749db5838e2c0e489bf869d531e54032976";
// Another machine's hardware value, and an earlier random value.
const std::string kOld = "c00dbbc9dadfbe1e232e93a729dd4752fade0abf2b74";
// A cached random value: "ffffffff", 32 more hex characters, flags "10" and a check byte.
const std::string kRandomCached = "ffffffff0123456789abcdef0123456789abcdef1061";
const char kRandom[] = "random";  // a fresh "ffffffff" + GUID value with flags 10
// Matches the text Stored returns when a value is missing.
const char kNone[] = "(none)";

// Accepts only a 44-character, lower-case hex value with the "ffffffff" prefix, flags "10" and a
// correct check byte. It rejects kRandomCached, so a reused cached value does not pass as a new
// one.
bool IsFreshRandom(const std::string& v) {
    if (v.size() != 44 || v.compare(0, 8, "ffffffff") != 0 || v.compare(40, 2, "10") != 0) return false;
    for (char c : v)
        if (!isxdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c))) return false;
    return std::stoul(v.substr(42), nullptr, 16) == Crc8Maxim(v.data(), 42) && v != kRandomCached;
}

// Each row fixes the cached value, the elevation and the hardware answers, then expects the
// result, both cache values and the exact sequence of hardware calls.
TEST_F(Mid2CacheTest, DecisionTable) {
    using V = std::vector<std::string>;
    const struct {
        const char* situation;
        std::string cached;  // "" for none
        bool elevated;
        V mac, disk, cpu;
        std::string result;  // kRandom: any fresh random value
        std::string m2;      // what "m2" holds afterwards; kRandom: the result
        std::string m2Old;
        // Letters after the first "mdc" are the second look. "No hardware" asks all three again,
        // "cpu only" asks MAC and disk again, "mac only" asks the disk again, and a cached value
        // in a non-elevated process asks nothing.
        const char* calls;   // the hardware asked, second look included
    } cases[] = {
        {"all hardware", "", true, {"a"}, {"b"}, {"c"}, kAbc, kAbc, kNone, "mdc"},
        {"all hardware, not elevated", "", false, {"a"}, {"b"}, {"c"}, kAbcNotElevated, kAbcNotElevated, kNone, "mdc"},
        {"no hardware", "", true, {""}, {""}, {""}, kRandom, kRandom, kNone, "mdcmdc"},
        {"no hardware, not elevated", "", false, {""}, {""}, {""}, kRandom, kRandom, kNone, "mdcmdc"},
        {"cpu only", "", true, {""}, {""}, {"c"}, kRandom, kRandom, kNone, "mdcmd"},
        {"mac only, disk never answers", "", true, {"a"}, {""}, {"c"}, kAc, kAc, kNone, "mdcd"},
        {"disk answers on the second look", "", true, {"a"}, {"", "b"}, {"c"}, kAbc, kAbc, kNone, "mdcd"},
        {"cached, not elevated: hardware untouched", kOld, false, {"a"}, {"b"}, {"c"}, kOld, kOld, kNone, ""},
        {"cached equal (any case): no write", kAbcUpperCheck, true, {"a"}, {"b"}, {"c"}, kAbc, kAbcUpperCheck, kNone,
         "mdc"},
        {"cached hardware changed", kOld, true, {"a"}, {"b"}, {"c"}, kAbc, kAbc, kOld, "mdc"},
        {"cached hardware, now cpu only", kOld, true, {""}, {""}, {"c"}, kRandom, kRandom, kOld, "mdcmd"},
        {"cached random, no hardware", kRandomCached, true, {""}, {""}, {"c"}, kRandomCached, kRandomCached, kNone,
         "mdc"},
        {"cached random, hardware appears", kRandomCached, true, {"a"}, {"b"}, {"c"}, kAbc, kAbc, kRandomCached, "mdc"},
        {"cached, mac only, steady", kOld, true, {"a"}, {""}, {"c"}, kAc, kAc, kOld, "mdcd"},
        {"cached, mac only, disk on second look", kOld, true, {"a"}, {"", "b"}, {"c"}, kAbc, kAbc, kOld, "mdcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        m2_.Delete();
        old_.Delete();
        if (!c.cached.empty()) Store(L"m2", c.cached);
        ScriptedCollector collector(c.mac, c.disk, c.cpu);
        // A dry run decides the same and writes nothing.
        ScriptedCollector left(c.mac, c.disk, c.cpu);
        // A separate collector for the dry run, so both runs start from the first scripted answers
        // and keep separate call logs.
        std::string planned = ComputeMid2(left, c.elevated, MidCache::Leave);
        EXPECT_EQ(Stored(L"m2"), c.cached.empty() ? kNone : c.cached);
        EXPECT_EQ(Stored(L"m2_old"), kNone);
        EXPECT_EQ(left.calls(), c.calls);
        std::string result = ComputeMid2(collector, c.elevated, MidCache::Write);
        // Only fixed results are compared with the plan, since two random values differ.
        if (c.result != kRandom) {
            EXPECT_EQ(planned, c.result);
        }
        if (c.result == kRandom)
            EXPECT_TRUE(IsFreshRandom(result)) << result;
        else
            EXPECT_EQ(result, c.result);
        EXPECT_EQ(Stored(L"m2"), c.m2 == kRandom ? result : c.m2);
        EXPECT_EQ(Stored(L"m2_old"), c.m2Old);
        EXPECT_EQ(collector.calls(), c.calls);
    }
}

// Each row stores a value under "m2" with a chosen type and byte count, then checks whether
// ReadMid2Cache accepts it.
TEST_F(Mid2CacheTest, CacheValidation) {
    std::wstring good(kAbc.begin(), kAbc.end());
    std::wstring badCheck = good;
    // Changing the last character breaks the check byte without changing the length.
    badCheck[43] = badCheck[43] == L'a' ? L'b' : L'a';
    std::wstring shortText = good.substr(0, 43);
    const struct {
        const char* what;
        DWORD type;
        std::wstring text;
        // A nonzero byte count overrides the default of the text plus its NUL.
        DWORD bytes;  // 0: the text with its NUL
        bool valid;
    } cases[] = {
        {"valid", REG_SZ, good, 0, true},
        {"expandable type", REG_EXPAND_SZ, good, 0, true},
        {"wrong check byte", REG_SZ, badCheck, 0, false},
        // The platform counts a NUL that follows the data in memory, so one more character.
        {"stored without its NUL", REG_SZ, good + L"X", 88, false},
        {"43 characters", REG_SZ, shortText, 0, false},
        {"binary type", REG_BINARY, good, 0, false},
        {"too long for the buffer", REG_SZ, good + L"0000000", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD bytes = c.bytes ? c.bytes : static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t));
        StoreRaw(L"m2", c.type, c.text.c_str(), bytes);
        Mid2Cache cache = ReadMid2Cache();
        EXPECT_EQ(cache.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(cache.value, kAbc);
            EXPECT_FALSE(cache.random);
        }
    }
    // A valid value starting with "ffffffff" is reported as random.
    Store(L"m2", kRandomCached);
    EXPECT_TRUE(ReadMid2Cache().random);
}

// BuildMid2 returns false when the body is random and true when it comes from the hardware.
TEST_F(Mid2CacheTest, BuildMarksRandomAndHardwareBodies) {
    // Without MAC or disk the body is random even for a non-elevated process.
    HardwareInfo cpuOnly;
    cpuOnly.cpu = "c";
    cpuOnly.flags = kMid2Cpu;
    std::string value;
    EXPECT_FALSE(BuildMid2(cpuOnly, false, value));
    EXPECT_TRUE(IsFreshRandom(value)) << value;
    // Fields are in the order mac, disk, cpu, flags, which gives the "abc" body of kAbc.
    HardwareInfo all{"a", "b", "c", kMid2Mac | kMid2Disk | kMid2Cpu};
    EXPECT_TRUE(BuildMid2(all, true, value));
    EXPECT_EQ(value, kAbc);
}

TEST_F(Mid2CacheTest, GetMid2NeedsFiftyCharacters) {
    wchar_t buf[64] = {};
    // Both rejections happen before any write, so buf[0] stays 0.
    EXPECT_EQ(GetMid2(nullptr, 64, MidCache::Write), E_INVALIDARG);
    EXPECT_EQ(GetMid2(buf, 49, MidCache::Write), E_INVALIDARG);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(GetMid2(buf, 50, MidCache::Write), S_OK);
    std::string value(buf, buf + wcslen(buf));
    ASSERT_EQ(value.size(), 44u) << value;
    EXPECT_EQ(std::stoul(value.substr(42), nullptr, 16), Crc8Maxim(value.data(), 42));
    wchar_t again[64] = {};
    // The second call is answered from the cache the first one wrote, so both give the same text.
    ASSERT_EQ(GetMid2(again, 64, MidCache::Write), S_OK);
    EXPECT_STREQ(again, buf);
}

// Checks the COM identity rules: INewMID and IUnknown give the same pointer, IExtend gives the
// object's start, and the failing calls report specific codes.
TEST(CKzoMID2, InterfaceContract) {
    CKzoMID2 object;
    INewMID* mid = nullptr;
    ASSERT_EQ(object.QueryInterface(IID_INewMID, reinterpret_cast<void**>(&mid)), S_OK);
    EXPECT_EQ(mid, static_cast<INewMID*>(&object));
    void* unknown = nullptr;
    ASSERT_EQ(object.QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(mid));
    void* extend = nullptr;
    ASSERT_EQ(mid->QueryInterface(IID_IExtend, &extend), S_OK);
    EXPECT_EQ(extend, static_cast<void*>(&object));  // the first base, at the start of the object

    // Starts non-null, so the test shows that a failed query clears the out pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(object.QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(object.QueryInterface(IID_INewMID, nullptr), E_POINTER);
    EXPECT_EQ(CKzoMID2::InternalQueryInterface(nullptr, IID_INewMID, &other), E_INVALIDARG);

    // A process-lifetime object: counting never frees it.
    EXPECT_EQ(mid->AddRef(), 2u);
    EXPECT_EQ(mid->Release(), 1u);
    EXPECT_EQ(mid->Release(), 1u);

    IExtend* ext = static_cast<IExtend*>(extend);
    EXPECT_EQ(ext->Extend1(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(ext->Extend7(nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(ext->Extend8(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

// Extend7(a, b, c) must call Extend8(a, nullptr, b, c) and return its result. Recorder overrides
// only Extend8, so getting S_FALSE back shows the call was forwarded.
TEST(CKzoMID2, SeventhExtensionForwardsToTheEighth) {
    struct Recorder : CEmptyExtendImpl {
        void* args[4] = {};
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE Extend8(void* a, void* b, void* c, void* d) override {
            args[0] = a, args[1] = b, args[2] = c, args[3] = d;
            return S_FALSE;
        }
    } r;
    int x, y, z;
    IExtend* ext = &r;
    EXPECT_EQ(ext->Extend7(&x, &y, &z), S_FALSE);
    EXPECT_EQ(r.args[0], &x);
    EXPECT_EQ(r.args[1], nullptr);
    EXPECT_EQ(r.args[2], &y);
    EXPECT_EQ(r.args[3], &z);
}

}  // namespace
