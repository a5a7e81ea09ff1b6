/*
 * Computes MID2, a 44-character machine identifier made of a 40-character body, two hex digits of
 * flags and a two-digit CRC-8 check. ComputeMid2 first reads the cached value under HKLM in the
 * 32-bit registry view. It then collects the MAC, disk and CPU texts through an
 * IHardwareCollector, builds a value with BuildMid2 and writes it back unless told to Leave.
 * ProcessMid2 runs this once per process behind a lock, and CKzoMID2 copies that text into its own
 * buffer on the first successful QueryMid2. GetMid2 reaches the object through Mid2Object, which
 * creates it once and deletes it at exit.
 */
#include "sysinfo/mid2.h"
#include <objbase.h>
#include <wincrypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/handles.h"
#include "sysinfo/hardware.h"
#include "sysinfo/machine_id.h"
#include "sysinfo/system_info.h"

const IID IID_INewMID = {0x88D6FFD4, 0x88B6, 0x4943, {0xAF, 0x29, 0xC5, 0xCA, 0x67, 0xBA, 0xFC, 0xD1}};
const IID IID_IExtend = {0x191FF683, 0x45BC, 0x472E, {0xAA, 0xFF, 0x2F, 0x9E, 0x2B, 0x43, 0x4B, 0x56}};

namespace {

using platform::UniqueHKey;

constexpr wchar_t kMid2Key[] = L"SOFTWARE\\ComOrbit";
// Body (40) plus flags (2) plus check byte (2); ReadMid2Cache rejects a cached text of any other
// length.
constexpr size_t kMid2Length = 44;
constexpr size_t kBodyLength = 40;
constexpr char kRandomPrefix[] = "ffffffff";
constexpr char kZeroBody[] = "0000000000000000000000000000000000000000";
constexpr DWORD kSecondLookMs = 500;

class CDeviceCollector : public IHardwareCollector {
public:
    std::string MacText() override { return hw::Mid2MacText(); }
    std::string DiskText() override { return hw::Mid2DiskText(); }
    std::string CpuText() override { return hw::Mid2CpuText(); }
};

// Case-insensitive on the first eight characters; a text shorter than eight never matches.
bool StartsWithRandomPrefix(const std::string& text) {
    return text.size() >= 8 && ::_strnicmp(text.c_str(), kRandomPrefix, 8) == 0;
}

// Two lowercase digits per byte in memory order, so the bytes {0x0A, 0xFF} give "0aff".
std::string HexBytes(const BYTE* bytes, size_t n) {
    std::string hex;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

// SHA-1 through the platform's crypto provider; empty when it is unavailable.
std::string Sha1Hex(const std::string& text) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return std::string();
    std::string hex;
    HCRYPTHASH hash = 0;
    if (::CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
        BYTE digest[20];
        DWORD size = sizeof(digest);
        // A result counts only when the provider returns exactly 20 bytes; any failed step leaves
        // the result empty, and BuildMid2 then falls back to the zero body.
        if (::CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0) &&
            ::CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == sizeof(digest))
            hex = HexBytes(digest, sizeof(digest));
        ::CryptDestroyHash(hash);
    }
    ::CryptReleaseContext(provider, 0);
    return hex;
}

// Keeps only the low byte of each character; the caller checks the narrowed text's check byte
// afterwards.
std::string ToNarrow(const wchar_t* text) {
    std::string narrow;
    for (const wchar_t* p = text; *p; ++p) narrow += static_cast<char>(*p);  // MID2 is ASCII only
    return narrow;
}

// The process-wide MID2 text, computed once with the devices and the real token.
const wchar_t* ProcessMid2(MidCache cache) {
    static _BaseModule::CCriticalSection lock;
    static bool done = false;
    static wchar_t text[50];
    _BaseModule::CAutoLocker guard(&lock);
    if (!done) {
        // Only the first caller's cache choice takes effect; every later call gets the same text
        // whatever it passes.
        std::string value = ComputeMid2(RealHardwareCollector(), IsProcessElevated(), cache);
        text[0] = 0;
        // A value of 50 characters or more leaves the text empty, and done is still set, so this
        // process never computes it again and QueryMid2 reports E_FAIL.
        if (value.size() < 50) ::MultiByteToWideChar(CP_ACP, 0, value.c_str(), -1, text, 50);
        done = true;
    }
    return text;
}

}  // namespace

IHardwareCollector& RealHardwareCollector() {
    static CDeviceCollector collector;
    return collector;
}

// Parts already flagged are skipped, so a second call with the same mask retries only the parts
// that came back empty.
void CollectHardwareInfo(IHardwareCollector& collector, HardwareInfo& info, unsigned mask) {
    unsigned missing = mask & ~info.flags;
    if (missing & kMid2Mac) {
        info.mac = collector.MacText();
        if (!info.mac.empty()) info.flags |= kMid2Mac;
    }
    if (missing & kMid2Disk) {
        info.disk = collector.DiskText();
        if (!info.disk.empty()) info.flags |= kMid2Disk;
    }
    if (missing & kMid2Cpu) {
        info.cpu = collector.CpuText();
        if (!info.cpu.empty()) info.flags |= kMid2Cpu;
    }
}

unsigned char Crc8Maxim(const void* data, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned char crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= p[i];
        // Shift right, XOR 0x8C when the dropped bit was 1; for the single byte 0x01 the eight
        // steps end at 0x5E.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<unsigned char>((crc >> 1) ^ 0x8C) : crc >> 1;
    }
    return crc;
}

bool BuildMid2(const HardwareInfo& info, bool elevated, std::string& result) {
    result.clear();
    unsigned flags = info.flags;
    std::string body;
    bool fromHardware = false;
    // Hashing needs the MAC or the disk text; the CPU text is added only alongside one of them.
    // The texts are joined with no separator, in MAC, disk, CPU order.
    if (info.flags & (kMid2Mac | kMid2Disk)) {
        std::string text;
        if (info.flags & kMid2Mac) text += info.mac;
        if (info.flags & kMid2Disk) text += info.disk;
        if (info.flags & kMid2Cpu) text += info.cpu;
        body = Sha1Hex(text);
        // Flags keep the collected bits plus kMid2Hashed, so MAC and CPU give 0x01 | 0x08 | 0x20 =
        // 0x29.
        flags |= kMid2Hashed;
        fromHardware = true;
    } else {
        GUID guid;
        if (SUCCEEDED(::CoCreateGuid(&guid))) {
            // "ffffffff" plus 32 hex digits of the GUID's 16 bytes makes 40 characters; the flags
            // become kMid2Random alone (0x10).
            body = kRandomPrefix + HexBytes(reinterpret_cast<const BYTE*>(&guid), sizeof(guid));
            flags = kMid2Random;
        }
    }
    // The body is empty only when SHA-1 or GUID creation failed; fromHardware is then false, so
    // ComputeMid2 may keep a cached random value instead.
    if (body.empty()) {
        body = kZeroBody;
        fromHardware = false;
    } else if (!elevated && !StartsWithRandomPrefix(body)) {
        // A value made without elevation is marked, so an elevated run later replaces it.
        body.replace(0, 8, "eeeeeeee");
    }
    char tail[8];
    std::snprintf(tail, sizeof(tail), "%02x", flags & 0xff);
    result = body + tail;
    // The check byte covers the 42 characters of body and flags, which is exactly what
    // ReadMid2Cache recomputes.
    std::snprintf(tail, sizeof(tail), "%02x", Crc8Maxim(result.data(), result.size()));
    result += tail;
    return fromHardware;
}

Mid2Cache ReadMid2Cache() {
    Mid2Cache cache;
    UniqueHKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMid2Key, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.put()) !=
        ERROR_SUCCESS)
        return cache;
    wchar_t text[51] = {};
    // The query may fill at most 50 characters, so the 51st stays zero; a longer stored value
    // fails the query and counts as no cache.
    DWORD type = 0, size = 100;
    if (::RegQueryValueExW(key.get(), L"m2", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
        return cache;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return cache;
    size_t chars = size / sizeof(wchar_t);
    if (wcsnlen(text, chars) >= chars) return cache;  // no terminator within the stored bytes
    if (wcslen(text) != kMid2Length) return cache;
    std::string value = ToNarrow(text);
    char* end = nullptr;
    // The last two characters are parsed as hex; end must reach the string's end, so a pair such
    // as "g1" rejects the value.
    unsigned long check = std::strtoul(value.substr(42, 2).c_str(), &end, 16);
    if (*end != 0 || check != Crc8Maxim(value.data(), 42)) return cache;
    cache.valid = true;
    cache.value = value;
    cache.random = StartsWithRandomPrefix(value);
    return cache;
}

void WriteMid2Cache(const std::string& value, const Mid2Cache& cache) {
    UniqueHKey key;
    // Opens the key for writing, or creates it if that fails; when both fail, nothing is stored.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMid2Key, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, key.put()) != ERROR_SUCCESS &&
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMid2Key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        return;
    auto set = [&](const wchar_t* name, const std::string& text) {
        std::wstring wide(text.begin(), text.end());
        ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                         static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    };
    // The previous value is kept as m2_old only when a valid cache differs from the new value
    // ignoring case, and this happens before m2 is overwritten.
    if (cache.valid && !cache.value.empty() && ::_stricmp(cache.value.c_str(), value.c_str()) != 0)
        set(L"m2_old", cache.value);
    set(L"m2", value);
}

std::string ComputeMid2(IHardwareCollector& collector, bool elevated, MidCache writes) {
    Mid2Cache cache = ReadMid2Cache();
    // A process that is not elevated accepts any valid cache without touching hardware; only
    // elevated runs can replace it.
    if (cache.valid && !elevated) return cache.value;

    constexpr unsigned kAll = kMid2Mac | kMid2Disk | kMid2Cpu;
    constexpr unsigned kMacDisk = kMid2Mac | kMid2Disk;
    HardwareInfo info;
    CollectHardwareInfo(collector, info, kAll);
    const unsigned first = info.flags;
    std::string result;

    if (!(first & kMacDisk)) {
        // Nothing but the CPU: a random value made earlier stays the machine's identity.
        if (cache.valid && cache.random) return cache.value;
    } else if (cache.valid) {
        // The MAC or disk is present here, so false means SHA-1 failed; the zero body then never
        // displaces a valid cache.
        if (!BuildMid2(info, elevated, result)) return cache.value;
        if (::_stricmp(result.c_str(), cache.value.c_str()) == 0) return result;
    }

    bool changed = false;
    // Runs only when the MAC or the disk is missing. If the first pass found only the MAC (0x01)
    // and the second also finds the disk, changed is set and the value is rebuilt from both.
    if ((first & kMacDisk) != kMacDisk) {
        // Devices can still be starting up: take a second look before settling.
        ::Sleep(kSecondLookMs);
        CollectHardwareInfo(collector, info, kAll);
        changed = info.flags != first;
    }
    // The result is non-empty only when it was built above from a valid but different cache; if
    // the second look found nothing new, that value is stored.
    if (!changed && !result.empty()) {
        if (writes == MidCache::Write) WriteMid2Cache(result, cache);
        return result;
    }

    bool fromHardware = BuildMid2(info, elevated, result);
    // A random or zero body replaces the cache only when the cache is missing or not random; a
    // cached random value is returned and not rewritten.
    if (fromHardware || !cache.valid || !cache.random) {
        if (writes == MidCache::Write) WriteMid2Cache(result, cache);
    } else
        result = cache.value;
    return result;
}

bool IsProcessElevated() {
    bool elevated = true;
    if (GetOSVersion().version().dwMajorVersion < 6) return elevated;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return elevated;
    TOKEN_ELEVATION info{};
    DWORD size = 0;
    if (::GetTokenInformation(token, TokenElevation, &info, sizeof(info), &size)) elevated = info.TokenIsElevated != 0;
    ::CloseHandle(token);
    return elevated;
}

// ---- CKzoMID2 ----

CKzoMID2::CKzoMID2() = default;
CKzoMID2::~CKzoMID2() = default;

HRESULT CKzoMID2::InternalQueryInterface(CKzoMID2* self, REFIID iid, void** out) {
    if (!self) return E_INVALIDARG;
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown and INewMID return the same pointer, so both give one identity; IExtend is reached
    // through the CEmptyExtendImpl base.
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_INewMID))
        *out = static_cast<INewMID*>(self);
    else if (::IsEqualIID(iid, IID_IExtend))
        *out = static_cast<IExtend*>(static_cast<CEmptyExtendImpl*>(self));
    else
        return E_NOINTERFACE;
    // AddRef does nothing here, so the object's lifetime is the process's, not its callers'.
    self->AddRef();
    return S_OK;
}

HRESULT CKzoMID2::QueryInterface(REFIID iid, void** out) { return InternalQueryInterface(this, iid, out); }

HRESULT CKzoMID2::QueryMid2(wchar_t* buffer, unsigned capacity) { return QueryMid2(buffer, capacity, MidCache::Write); }

HRESULT CKzoMID2::QueryMid2(wchar_t* buffer, unsigned capacity, MidCache cache) {
    if (!buffer || capacity == 0) return E_INVALIDARG;
    // computed_ is read outside the lock and checked again inside; it is set only after cache_ has
    // been filled.
    if (!computed_) {
        _BaseModule::CAutoLocker guard(&lock_);
        if (!computed_) {
            const wchar_t* text = ProcessMid2(cache);
            size_t length = wcslen(text);
            // Failure leaves computed_ at 0, so every later call repeats this check.
            if (length == 0 || length >= 50) return E_FAIL;
            lstrcpynW(cache_, text, 50);
            ::InterlockedExchange(&computed_, 1);
        }
    }
    // Copies at most capacity - 1 and at most 49 characters; capacity 10 gives the first nine.
    // GetMid2's minimum of 50 lets all 44 fit.
    lstrcpynW(buffer, cache_, static_cast<int>(capacity < 50 ? capacity : 50));
    return S_OK;
}

CKzoMID2* Mid2Object() {
    // 0 means not started, 1 being created, 2 ready; only the caller that moves it from 0 to 1
    // creates the object.
    static volatile LONG state = 0;
    static CKzoMID2* instance = nullptr;
    if (::InterlockedCompareExchange(&state, 1, 0) == 0) {
        instance = new CKzoMID2();
        std::atexit([] { delete instance; });
        ::InterlockedExchange(&state, 2);
    } else {
        while (::InterlockedCompareExchange(&state, 2, 2) != 2) ::Sleep(1);
    }
    return instance;
}

HRESULT GetMid2(wchar_t* buffer, unsigned capacity, MidCache cache) {
    if (!buffer || capacity < 50) return E_INVALIDARG;
    return Mid2Object()->QueryMid2(buffer, capacity, cache);
}
