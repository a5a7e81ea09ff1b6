// MID2: a SHA-1 of MAC, disk and CPU texts (or a random body), a flags byte and a check byte,
// made by the process-wide CKzoMID2 object and cached in the 32-bit registry view.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <string>
#include "base/locks.h"
#include "sysinfo/machine_id.h"

enum Mid2Flags : unsigned {
    kMid2Mac = 0x01,
    kMid2Disk = 0x02,
    kMid2Cpu = 0x08,
    kMid2Random = 0x10,
    kMid2Hashed = 0x20,
};

struct HardwareInfo {
    std::string mac, disk, cpu;
    unsigned flags = 0;  // which of mac, disk, cpu have been collected
};

// Where the hardware texts come from; the only part of MID2 that touches devices.
class IHardwareCollector {
public:
    virtual std::string MacText() = 0;
    virtual std::string DiskText() = 0;
    virtual std::string CpuText() = 0;

protected:
    ~IHardwareCollector() = default;
};

IHardwareCollector& RealHardwareCollector();

// Collects the parts of `mask` not yet in info.flags; a part counts only when non-empty.
void CollectHardwareInfo(IHardwareCollector& collector, HardwareInfo& info, unsigned mask);

// CRC-8/MAXIM (Dallas 1-Wire): reflected polynomial 0x8C, initial 0, no final XOR.
unsigned char Crc8Maxim(const void* data, size_t length);

// Makes the 44-character value from the hardware texts; answers whether the body came from
// hardware (rather than a random GUID or the all-zero body).
bool BuildMid2(const HardwareInfo& info, bool elevated, std::string& result);

struct Mid2Cache {
    bool valid = false;
    bool random = false;  // the cached body is the random GUID form
    std::string value;
};
Mid2Cache ReadMid2Cache();
// Saves `cache.value` as "m2_old" when it differs from `value`, then stores "m2".
void WriteMid2Cache(const std::string& value, const Mid2Cache& cache);

// The whole MID2 decision: cache, collection, the 500 ms second look, build and (unless `cache`
// is Leave) write.
std::string ComputeMid2(IHardwareCollector& collector, bool elevated, MidCache cache);

// Whether the process token is elevated (true before Vista or when it cannot be asked).
bool IsProcessElevated();

// ---- The COM-style object ----

extern const IID IID_INewMID;  // {88D6FFD4-88B6-4943-AF29-C5CA67BAFCD1}
extern const IID IID_IExtend;  // {191FF683-45BC-472E-AAFF-2F9E2B434B56}

// An extension interface whose operations are all reserved; the seventh is a shorter form of
// the eighth.
struct IExtend : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Extend1(void* a, void* b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend2(void* a, void* b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend3(void* a, void* b, void* c) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend4(void* a, void* b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend5(void* a, void* b, void* c) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend6(void* a, void* b, void* c) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend7(void* a, void* b, void* c) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extend8(void* a, void* b, void* c, void* d) = 0;
};

struct INewMID : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryMid2(wchar_t* buffer, unsigned capacity) = 0;
};

class CEmptyExtendImpl : public IExtend {
public:
    HRESULT STDMETHODCALLTYPE Extend1(void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Extend2(void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Extend3(void*, void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Extend4(void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Extend5(void*, void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Extend6(void*, void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Extend7(void* a, void* b, void* c) override { return Extend8(a, nullptr, b, c); }
    HRESULT STDMETHODCALLTYPE Extend8(void*, void*, void*, void*) override { return E_NOTIMPL; }

protected:
    ~CEmptyExtendImpl() = default;
};

// Reference count and its lock of a free-threaded object.
class CMultiThreadRoot {
protected:
    LONG refCount_ = 0;
    _BaseModule::CCriticalSection rootLock_;
};

// The process-lifetime MID2 object: reference counting is a no-op (AddRef 2, Release 1).
class CKzoMID2 : public CEmptyExtendImpl, public INewMID, public CMultiThreadRoot {
public:
    CKzoMID2();
    virtual ~CKzoMID2();
    CKzoMID2(const CKzoMID2&) = delete;
    CKzoMID2& operator=(const CKzoMID2&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Writes the registry cache when it computes the value.
    HRESULT STDMETHODCALLTYPE QueryMid2(wchar_t* buffer, unsigned capacity) override;
    HRESULT QueryMid2(wchar_t* buffer, unsigned capacity, MidCache cache);

    // QueryInterface on a possibly null object.
    static HRESULT InternalQueryInterface(CKzoMID2* self, REFIID iid, void** out);

private:
    _BaseModule::CCriticalSection lock_;
    volatile LONG computed_ = 0;
    wchar_t cache_[50] = {};
};

// The process-wide instance, created on first use behind a once-guard.
CKzoMID2* Mid2Object();
