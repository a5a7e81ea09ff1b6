#include "config/resource_unpack.h"
#include <objbase.h>
#include <shlwapi.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include "config/sevenzip_interfaces.h"

namespace {

HMODULE g_engine = nullptr;  // owned until Unload7zEngine

// Reference counting shared by the engine-facing objects below; each answers for IUnknown
// and the interface ids it lists.
template <typename Base>
class ComObject : public Base {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = ::InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || Answers(iid)) {
            *out = static_cast<Base*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

protected:
    virtual ~ComObject() = default;
    virtual bool Answers(REFIID iid) const = 0;

private:
    LONG refs_ = 1;
};

// The archive read straight from the resource bytes: nothing of it is written to disk.
class InMemoryStream final : public ComObject<sevenzip::IInStream> {
public:
    InMemoryStream(const BYTE* data, size_t size) : data_(data), size_(size) {}
    HRESULT STDMETHODCALLTYPE Read(void* data, uint32_t size, uint32_t* processed) override {
        size_t n = pos_ < size_ ? size_ - pos_ : 0;
        if (n > size) n = size;
        if (n) std::memcpy(data, data_ + pos_, n);
        pos_ += n;
        if (processed) *processed = static_cast<uint32_t>(n);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        int64_t base = origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? static_cast<int64_t>(pos_)
                                                : static_cast<int64_t>(size_);
        if (origin > FILE_END || base + offset < 0) return E_INVALIDARG;
        pos_ = static_cast<size_t>(base + offset);
        if (newPosition) *newPosition = pos_;
        return S_OK;
    }

private:
    bool Answers(REFIID iid) const override {
        return iid == sevenzip::kIidInStream || iid == sevenzip::kIidSequentialInStream;
    }
    const BYTE* data_;  // not owned: the caller's bytes outlive the stream's use
    size_t size_;
    size_t pos_ = 0;
};

class MemoryOutStream final : public ComObject<sevenzip::ISequentialOutStream> {
public:
    explicit MemoryOutStream(std::string* out) : out_(out) {}
    HRESULT STDMETHODCALLTYPE Write(const void* data, uint32_t size, uint32_t* processed) override {
        out_->append(static_cast<const char*>(data), size);
        if (processed) *processed = size;
        return S_OK;
    }

private:
    bool Answers(REFIID iid) const override { return iid == sevenzip::kIidSequentialOutStream; }
    std::string* out_;  // not owned: a member of the caller's map
};

// Opens without asking for a password: the embedded archive is never encrypted.
class OpenCallback final : public ComObject<sevenzip::IArchiveOpenCallback> {
public:
    HRESULT STDMETHODCALLTYPE SetTotal(const uint64_t*, const uint64_t*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const uint64_t*, const uint64_t*) override { return S_OK; }

private:
    bool Answers(REFIID iid) const override { return iid == sevenzip::kIidArchiveOpenCallback; }
};

// Each member's bytes into the map under its stored name; folders carry no bytes.
class MemoryExtractCallback final : public ComObject<sevenzip::IArchiveExtractCallback> {
public:
    MemoryExtractCallback(sevenzip::IInArchive* archive, std::map<std::wstring, std::string>* members)
        : archive_(archive), members_(members) {}
    HRESULT STDMETHODCALLTYPE SetTotal(uint64_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const uint64_t*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetStream(uint32_t index, sevenzip::ISequentialOutStream** out,
                                        int32_t askMode) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (askMode != sevenzip::kAskExtract) return S_OK;
        PROPVARIANT prop;
        ::PropVariantInit(&prop);
        bool isDir = SUCCEEDED(archive_->GetProperty(index, sevenzip::kpidIsDir, &prop)) && prop.vt == VT_BOOL &&
                     prop.boolVal != VARIANT_FALSE;
        ::PropVariantClear(&prop);
        if (isDir) return S_OK;
        std::wstring name;
        if (SUCCEEDED(archive_->GetProperty(index, sevenzip::kpidPath, &prop)) && prop.vt == VT_BSTR && prop.bstrVal)
            name.assign(prop.bstrVal, ::SysStringLen(prop.bstrVal));
        ::PropVariantClear(&prop);
        if (name.empty()) name = L"[Content]";
        for (wchar_t& c : name)
            if (c == L'/') c = L'\\';
        std::string& bytes = (*members_)[name];
        bytes.clear();
        *out = new MemoryOutStream(&bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PrepareOperation(int32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOperationResult(int32_t result) override {
        if (result != sevenzip::kOperationOk) ++errors_;
        return S_OK;
    }
    int errors() const { return errors_; }

private:
    bool Answers(REFIID iid) const override {
        return iid == sevenzip::kIidArchiveExtractCallback || iid == sevenzip::kIidProgress;
    }
    sevenzip::IInArchive* archive_;                  // not owned: the caller holds it for the whole call
    std::map<std::wstring, std::string>* members_;  // not owned
    int errors_ = 0;
};

}  // namespace

bool CResourceUnpack::Init(HMODULE module, const wchar_t* name, const wchar_t* type) {
    Reset();
    HRSRC res = ::FindResourceW(module, name, type);
    if (!res) return false;
    DWORD size = ::SizeofResource(module, res);
    HGLOBAL loaded = ::LoadResource(module, res);
    if (!loaded) return false;
    const void* bytes = ::LockResource(loaded);
    if (!bytes && size > 0) return false;
    data_ = static_cast<const BYTE*>(bytes);
    size_ = static_cast<int>(size);
    return true;
}

void CResourceUnpack::Reset() {
    data_ = nullptr;
    size_ = 0;
}

namespace {

// Up to `size` bytes, fewer only at the file's end.
bool ReadUpTo(HANDLE file, char* buffer, DWORD size, DWORD* got) {
    *got = 0;
    while (*got < size) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer + *got, size - *got, &read, nullptr)) return false;
        if (!read) break;
        *got += read;
    }
    return true;
}

// Whether the open file `copy` (read from its start) has the bytes of the file at `original`,
// compared a piece at a time: neither engine is held in memory whole.
bool SameBytes(HANDLE copy, const wchar_t* original) {
    HANDLE file = ::CreateFileW(original, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER a{}, b{};
    bool same = ::GetFileSizeEx(copy, &a) && ::GetFileSizeEx(file, &b) && a.QuadPart == b.QuadPart &&
                a.QuadPart <= 64 * 1024 * 1024;
    constexpr DWORD kPiece = 64 * 1024;
    std::string x(kPiece, '\0'), y(kPiece, '\0');
    while (same) {
        DWORD gotX = 0, gotY = 0;
        same = ReadUpTo(copy, &x[0], kPiece, &gotX) && ReadUpTo(file, &y[0], kPiece, &gotY) && gotX == gotY &&
               memcmp(x.data(), y.data(), gotX) == 0;
        if (gotX < kPiece) break;
    }
    ::CloseHandle(file);
    return same;
}

}  // namespace

bool CResourceUnpack::Load7zEngine(const wchar_t* path, const wchar_t* original) {
    if (g_engine) return true;
    if (!path || ::PathIsRelativeW(path)) return false;
    // Held without write or delete sharing from the check until the load is done, so the file
    // checked is the file loaded.
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool same = true;
    if (original) {
        // The engine carries no signature of ours: the copy must be the install directory's
        // file, which only administrators write, byte for byte.
        same = SameBytes(file, original);
    }
    // Its imports come from the system folder only, never from the folder it sits in.
    HMODULE module = same ? ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) : nullptr;
    ::CloseHandle(file);
    if (!module) return false;
    if (!::GetProcAddress(module, "CreateObject")) {
        ::FreeLibrary(module);
        return false;
    }
    g_engine = module;
    return true;
}

void CResourceUnpack::Unload7zEngine() {
    if (g_engine) ::FreeLibrary(g_engine);
    g_engine = nullptr;
}

bool CResourceUnpack::ExtractToMemory(std::map<std::wstring, std::string>& members) const {
    members.clear();
    auto createObject = g_engine ? reinterpret_cast<sevenzip::CreateObjectFn>(
                                       reinterpret_cast<void*>(::GetProcAddress(g_engine, "CreateObject")))
                                 : nullptr;
    if (!createObject || !data_ || size_ <= 0) return false;
    sevenzip::IInArchive* archive = nullptr;
    if (createObject(&sevenzip::kClsid7zFormat, &sevenzip::kIidInArchive, reinterpret_cast<void**>(&archive)) != S_OK ||
        !archive)
        return false;
    bool ok = false;
    auto* stream = new InMemoryStream(data_, static_cast<size_t>(size_));
    auto* openCallback = new OpenCallback();
    if (archive->Open(stream, nullptr, openCallback) == S_OK) {
        auto* callback = new MemoryExtractCallback(archive, &members);
        ok = archive->Extract(nullptr, 0xFFFFFFFFu, 0, callback) == S_OK && callback->errors() == 0;
        callback->Release();
        archive->Close();
    }
    openCallback->Release();
    stream->Release();
    archive->Release();
    if (!ok) members.clear();
    return ok;
}
