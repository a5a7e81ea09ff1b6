// The 7-Zip archive engine's COM-style interfaces, declared from their documented layout: every
// method is __stdcall, interface ids are {23170F69-40C1-278A-0000-00gg00ii0000} with the group
// gg and interface ii below, and the engine's DLL exports CreateObject.
#pragma once
#include <windows.h>
#include <cstdint>

namespace sevenzip {

// Places the group at byte 3 and the interface at byte 5 of the trailing eight bytes, so
// MakeIid(0x06, 0x60) yields {23170F69-40C1-278A-0000-000600600000}, the form described above.
constexpr GUID MakeIid(unsigned char group, unsigned char id) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

// The 7z format handler.
constexpr GUID kClsid7zFormat = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
// QueryInterface on engine objects compares these ids by value, so each must match the engine's id
// byte for byte; a wrong group or interface byte makes the query fail instead of returning a
// mismatched type.
constexpr GUID kIidSequentialInStream = MakeIid(0x03, 0x01);
constexpr GUID kIidSequentialOutStream = MakeIid(0x03, 0x02);
constexpr GUID kIidInStream = MakeIid(0x03, 0x03);
constexpr GUID kIidProgress = MakeIid(0x00, 0x05);
constexpr GUID kIidArchiveOpenCallback = MakeIid(0x06, 0x10);
constexpr GUID kIidArchiveExtractCallback = MakeIid(0x06, 0x20);
constexpr GUID kIidInArchive = MakeIid(0x06, 0x60);

// Item property ids used here.
enum : PROPID { kpidPath = 3, kpidIsDir = 6, kpidAttrib = 9, kpidMTime = 12 };
// Extract modes handed to the callback and the per-item operation results.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum : int32_t { kOperationOk = 0 };

// Each struct mirrors the engine's vtable: methods are called by slot position, so their order,
// count and signatures must stay exactly as declared, and the base listed first supplies the
// leading slots.
struct ISequentialInStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* data, uint32_t size, uint32_t* processed) = 0;
};
struct ISequentialOutStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};
// Deriving from ISequentialInStream puts Read ahead of Seek, so one object passed as IInStream
// serves both sequential reads and seeking.
struct IInStream : ISequentialInStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;
};
struct IProgress : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(uint64_t total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const uint64_t* completed) = 0;
};
struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;
};
// SetTotal and SetCompleted come from IProgress and so occupy the slots before GetStream.
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT STDMETHODCALLTYPE GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareOperation(int32_t askMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOperationResult(int32_t result) = 0;
};
struct IInArchive : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const uint64_t* maxCheckStart,
                                          IArchiveOpenCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(uint32_t* count) = 0;
    // Fills a PROPVARIANT for one item index and one of the kpid ids above; the caller owns the
    // variant and must clear it afterwards.
    virtual HRESULT STDMETHODCALLTYPE GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) = 0;
    // A non-zero testMode tests items instead of writing them; the callback then receives per-item
    // GetStream, PrepareOperation and SetOperationResult calls carrying the ask modes above.
    virtual HRESULT STDMETHODCALLTYPE Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                                             IArchiveExtractCallback* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(uint32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(uint32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                                            VARTYPE* type) = 0;
};

using CreateObjectFn = HRESULT(WINAPI*)(const GUID* clsid, const GUID* iid, void** out);

}  // namespace sevenzip
