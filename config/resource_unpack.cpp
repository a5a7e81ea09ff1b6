/*
 * Reads a resource's bytes where the module keeps them and unpacks the 7z archive among them
 * through the 7-Zip engine DLL into a map from member name to bytes. Load7zEngine must succeed
 * first: it hashes the DLL through one open handle, loads it only when its SHA-256 is on the given
 * list, and keeps the module in a process-wide handle. ExtractToMemory looks up CreateObject in
 * that handle on each call. It then hands the engine small reference-counted objects: a stream
 * over the resource bytes, an open callback, and an extract callback that gives each file member a
 * stream appending into that member's slot in the map.
 */
#include "config/resource_unpack.h"
#include <objbase.h>
#include <shlwapi.h>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <wincrypt.h>
#include "base/log.h"
#include "config/sevenzip_interfaces.h"
#include "platform/sha256.h"
#include "engine_digests.h"
#include "platform/signer.h"

namespace {

// Shared by every CResourceUnpack; non-null means a verified engine that exports CreateObject is
// loaded.
HMODULE g_engine = nullptr;  // owned until Unload7zEngine

// Reference counting shared by the engine-facing objects below; each answers for IUnknown
// and the interface ids it lists.
template <typename Base>
class ComObject : public Base {
public:
    // Interlocked, so the engine may add and drop references from any thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = ::InterlockedDecrement(&refs_);
        // Deleting at zero is why the destructor is protected and the objects are only made with
        // new.
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The out pointer is cleared before the id is tested, so a refused interface leaves it
        // null.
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
    // Starts at 1: the code that news the object owns that first reference and must Release it.
    LONG refs_ = 1;
};

// The archive read straight from the resource bytes: nothing of it is written to disk.
class InMemoryStream final : public ComObject<sevenzip::IInStream> {
public:
    InMemoryStream(const BYTE* data, size_t size) : data_(data), size_(size) {}
    HRESULT STDMETHODCALLTYPE Read(void* data, uint32_t size, uint32_t* processed) override {
        // A position past the end, which Seek allows, reads nothing. For example, with size_ 100,
        // pos_ 90 and a request for 64, n is 10.
        size_t n = pos_ < size_ ? size_ - pos_ : 0;
        if (n > size) n = size;
        if (n) std::memcpy(data, data_ + pos_, n);
        pos_ += n;
        // S_OK with zero bytes processed is how the end of the data is reported.
        if (processed) *processed = static_cast<uint32_t>(n);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        // FILE_BEGIN, FILE_CURRENT and FILE_END take the values 0, 1 and 2 that the 7-Zip engine
        // uses for its seek origins.
        int64_t base = origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? static_cast<int64_t>(pos_)
                                                : static_cast<int64_t>(size_);
        // Seeking past the end is accepted; only a negative target or an unknown origin is
        // refused.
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
        // Bytes are appended, so a member that is written in several calls ends up whole.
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
        // Test and skip requests get no stream; a null stream with S_OK tells the engine to
        // discard that item's output.
        if (askMode != sevenzip::kAskExtract) return S_OK;
        PROPVARIANT prop;
        ::PropVariantInit(&prop);
        // Only a boolean property that is set marks a folder; a missing or differently typed
        // property counts as a file.
        bool isDir = SUCCEEDED(archive_->GetProperty(index, sevenzip::kpidIsDir, &prop)) && prop.vt == VT_BOOL &&
                     prop.boolVal != VARIANT_FALSE;
        ::PropVariantClear(&prop);
        if (isDir) return S_OK;
        std::wstring name;
        if (SUCCEEDED(archive_->GetProperty(index, sevenzip::kpidPath, &prop)) && prop.vt == VT_BSTR && prop.bstrVal)
            name.assign(prop.bstrVal, ::SysStringLen(prop.bstrVal));
        ::PropVariantClear(&prop);
        // A member with no stored path is filed under "[Content]".
        if (name.empty()) name = L"[Content]";
        // Separators are normalised to backslashes, so "a/b.xml" is stored as "a\b.xml".
        for (wchar_t& c : name)
            if (c == L'/') c = L'\\';
        std::string& bytes = (*members_)[name];
        // A name that is already present is emptied, so a later member with the same name replaces
        // the earlier bytes instead of adding to them.
        bytes.clear();
        *out = new MemoryOutStream(&bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PrepareOperation(int32_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOperationResult(int32_t result) override {
        // A failed member does not stop the extraction; the count decides the result afterwards in
        // ExtractToMemory.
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
    // Reset runs first, so every failed call leaves the object with no data.
    Reset();
    HRSRC res = ::FindResourceW(module, name, type);
    if (!res) return false;
    DWORD size = ::SizeofResource(module, res);
    HGLOBAL loaded = ::LoadResource(module, res);
    if (!loaded) return false;
    const void* bytes = ::LockResource(loaded);
    // An empty resource may lock to null; it is accepted with size 0, and ExtractToMemory then
    // refuses it.
    if (!bytes && size > 0) return false;
    data_ = static_cast<const BYTE*>(bytes);
    // The DWORD size is narrowed to int to match the size() accessor.
    size_ = static_cast<int>(size);
    return true;
}

void CResourceUnpack::Reset() {
    data_ = nullptr;
    size_ = 0;
}

namespace {

// An engine is a few megabytes; anything far larger is not one, and is not read whole.
constexpr LONGLONG kMaxEngineBytes = 64LL * 1024 * 1024;

}  // namespace

std::wstring Sha256OfOpenFile(HANDLE file) {
    LARGE_INTEGER size{}, start{};
    // The file is checked against the cap before anything is read, then rewound to its start
    // because the handle's position is unknown.
    if (!::GetFileSizeEx(file, &size) || size.QuadPart > kMaxEngineBytes ||
        !::SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return std::wstring();
    platform::Sha256 hash;
    std::string piece(64 * 1024, '\0');
    LONGLONG total = 0;
    for (;;) {
        DWORD got = 0;
        // Read in 64 KiB pieces into a reused buffer, so memory use stays flat whatever the file
        // size.
        if (!::ReadFile(file, &piece[0], static_cast<DWORD>(piece.size()), &got, nullptr)) return std::wstring();
        if (!got) break;
        total += got;
        // The running total is checked as well, so reading stops at the cap whatever size the
        // query reported.
        if (total > kMaxEngineBytes || !hash.Add(piece.data(), got)) return std::wstring();
    }
    return hash.Hex();
}

bool DigestListed(const std::wstring& digest, const wchar_t* digests) { return platform::InHexList(digest, digests); }

bool CResourceUnpack::Load7zEngine(const wchar_t* path, const wchar_t* digests) {
    // Once an engine is loaded, later calls succeed at once without looking at path or digests.
    if (g_engine) return true;
    // A relative path would be resolved against the current directory, so only absolute paths are
    // accepted.
    if (!path || ::PathIsRelativeW(path)) return false;
    // Held without write or delete sharing from the hash until the load is done, so the bytes
    // vouched for are the bytes loaded.
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Log(L"7z.dll not loaded: cannot open %s, error=%d", path, static_cast<int>(::GetLastError()));
        return false;
    }
    // The engine carries no signature of ours, and a copy of the install directory's file would be
    // whatever a user who may write there put in it: only the build's own digests vouch for it.
    const std::wstring digest = Sha256OfOpenFile(file);
    HMODULE module = nullptr;
    if (digest.empty()) {
        Log(L"7z.dll not loaded: %s cannot be read whole, error=%d", path, static_cast<int>(::GetLastError()));
    } else if (!DigestListed(digest, digests)) {
        Log(L"7z.dll refused: %s has SHA-256 %s, the build expects %s", path, digest.c_str(), digests ? digests : L"");
    } else {
        // Its imports come from the system folder only, never from the folder it sits in.
        module = LoadLibraryBeside(path, kSearchSystemOnly);
        if (!module) Log(L"7z.dll not loaded: %s, error=%d", path, static_cast<int>(::GetLastError()));
    }
    ::CloseHandle(file);
    if (!module) return false;
    // The engine is kept only if it exports CreateObject, the single entry ExtractToMemory calls;
    // otherwise it is freed at once.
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
    // With no engine loaded, createObject stays null and the call fails below before anything is
    // created.
    auto createObject = g_engine ? reinterpret_cast<sevenzip::CreateObjectFn>(
                                       reinterpret_cast<void*>(::GetProcAddress(g_engine, "CreateObject")))
                                 : nullptr;
    if (!createObject || !data_ || size_ <= 0) return false;
    sevenzip::IInArchive* archive = nullptr;
    // The format id chooses the 7z handler; a success code with no object is also treated as
    // failure.
    if (createObject(&sevenzip::kClsid7zFormat, &sevenzip::kIidInArchive, reinterpret_cast<void**>(&archive)) != S_OK ||
        !archive)
        return false;
    bool ok = false;
    auto* stream = new InMemoryStream(data_, static_cast<size_t>(size_));
    auto* openCallback = new OpenCallback();
    // A null second argument passes no limit on how far the engine may search for the archive
    // start.
    if (archive->Open(stream, nullptr, openCallback) == S_OK) {
        auto* callback = new MemoryExtractCallback(archive, &members);
        // A null index list with a count of all ones asks for every item, and 0 means extract
        // rather than test; any per-member error fails the whole call.
        ok = archive->Extract(nullptr, 0xFFFFFFFFu, 0, callback) == S_OK && callback->errors() == 0;
        callback->Release();
        // Close is called only after a successful Open.
        archive->Close();
    }
    // Each object made here drops its creator's reference; the engine has released, or keeps, its
    // own.
    openCallback->Release();
    stream->Release();
    archive->Release();
    // A partial map is never returned: on failure the caller sees it empty.
    if (!ok) members.clear();
    return ok;
}
