#include "config/resource_unpack.h"
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include "base/removal_walker.h"
#include "base/secure_folder.h"
#include "config/sevenzip_interfaces.h"
#include "platform/no_follow.h"

namespace {

constexpr DWORD kChunkSize = 4096;
constexpr int kTempNameAttempts = 10;

HMODULE g_engine = nullptr;  // owned for the process's life; never freed

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring TempFolder() {
    wchar_t temp[1024] = {};
    DWORD n = ::GetTempPathW(1024, temp);
    if (n == 0 || n >= 1024) return std::wstring();
    return temp;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    wchar_t last = folder.back();
    return (last == L'\\' || last == L'/') ? folder + name : folder + L"\\" + name;
}

// Writes all bytes in 4096-byte chunks, then the remainder.
bool WriteBytes(HANDLE file, const BYTE* data, int size) {
    if (!data || size <= 0) return true;
    DWORD total = static_cast<DWORD>(size), done = 0;
    while (done < total) {
        DWORD chunk = total - done < kChunkSize ? total - done : kChunkSize;
        DWORD written = 0;
        if (!::WriteFile(file, data + done, chunk, &written, nullptr) || written != chunk) return false;
        done += chunk;
    }
    return true;
}

bool WriteNewFile(const std::wstring& path, const BYTE* data, int size) {
    ::DeleteFileW(path.c_str());
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteBytes(file, data, size);
    ::CloseHandle(file);
    return ok;
}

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

class InFileStream final : public ComObject<sevenzip::IInStream> {
public:
    explicit InFileStream(HANDLE file) : file_(file) {}
    HRESULT STDMETHODCALLTYPE Read(void* data, uint32_t size, uint32_t* processed) override {
        if (processed) *processed = 0;
        DWORD read = 0;
        if (!::ReadFile(file_, data, size, &read, nullptr)) return HRESULT_FROM_WIN32(::GetLastError());
        if (processed) *processed = read;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        LARGE_INTEGER move, now;
        move.QuadPart = offset;
        if (!::SetFilePointerEx(file_, move, &now, origin)) return HRESULT_FROM_WIN32(::GetLastError());
        if (newPosition) *newPosition = static_cast<uint64_t>(now.QuadPart);
        return S_OK;
    }

private:
    ~InFileStream() override { ::CloseHandle(file_); }
    bool Answers(REFIID iid) const override {
        return iid == sevenzip::kIidInStream || iid == sevenzip::kIidSequentialInStream;
    }
    HANDLE file_;  // owned
};

class OutFileStream final : public ComObject<sevenzip::ISequentialOutStream> {
public:
    explicit OutFileStream(HANDLE file) : file_(file) {}
    HRESULT STDMETHODCALLTYPE Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed) *processed = 0;
        if (file_ == INVALID_HANDLE_VALUE) return E_FAIL;
        DWORD written = 0;
        if (!::WriteFile(file_, data, size, &written, nullptr)) return HRESULT_FROM_WIN32(::GetLastError());
        if (processed) *processed = written;
        return S_OK;
    }
    // The engine may keep its reference a little longer; the file is closed when we say so.
    bool Finish(const FILETIME* mtime) {
        if (file_ == INVALID_HANDLE_VALUE) return false;
        bool ok = !mtime || ::SetFileTime(file_, nullptr, nullptr, mtime);
        ok = ::CloseHandle(file_) && ok;
        file_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    ~OutFileStream() override { Finish(nullptr); }
    bool Answers(REFIID iid) const override { return iid == sevenzip::kIidSequentialOutStream; }
    HANDLE file_;  // owned until Finish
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

// A member's stored name must stay inside the output folder: no drive, no root, no "..".
bool IsSafeRelativePath(const std::wstring& path) {
    if (path.empty() || path[0] == L'\\' || path.find(L':') != std::wstring::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring part = path.substr(start, end - start);
        if (part == L"..") return false;
        start = end + 1;
    }
    return true;
}

class ExtractCallback final : public ComObject<sevenzip::IArchiveExtractCallback> {
public:
    ExtractCallback(sevenzip::IInArchive* archive, std::wstring outDir)
        : archive_(archive), outDir_(std::move(outDir)) {}

    HRESULT STDMETHODCALLTYPE SetTotal(uint64_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const uint64_t*) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetStream(uint32_t index, sevenzip::ISequentialOutStream** out,
                                        int32_t askMode) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        DropStream();
        if (askMode != sevenzip::kAskExtract) return S_OK;

        std::wstring name = StringProperty(index, sevenzip::kpidPath);
        if (name.empty()) name = L"[Content]";  // the engine's name for an unnamed member
        for (wchar_t& c : name)
            if (c == L'/') c = L'\\';
        if (!IsSafeRelativePath(name)) return Fail();
        bool isDir = BoolProperty(index, sevenzip::kpidIsDir);
        PROPVARIANT prop;
        ::PropVariantInit(&prop);
        hasAttrib_ = SUCCEEDED(archive_->GetProperty(index, sevenzip::kpidAttrib, &prop)) && prop.vt == VT_UI4;
        attrib_ = hasAttrib_ ? prop.ulVal : 0;
        ::PropVariantClear(&prop);
        hasMTime_ = SUCCEEDED(archive_->GetProperty(index, sevenzip::kpidMTime, &prop)) && prop.vt == VT_FILETIME;
        if (hasMTime_) mtime_ = prop.filetime;
        ::PropVariantClear(&prop);

        std::wstring target = Join(outDir_, name);
        std::wstring parent = isDir ? target : target.substr(0, target.rfind(L'\\'));
        if (!Exists(parent) && ::SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr) != ERROR_SUCCESS)
            return Fail();
        if (isDir) return S_OK;

        if (Exists(target) && !::DeleteFileW(target.c_str())) return Fail();
        HANDLE file = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return Fail();
        target_ = target;
        stream_ = new OutFileStream(file);
        stream_->AddRef();
        *out = stream_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PrepareOperation(int32_t) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetOperationResult(int32_t result) override {
        if (result != sevenzip::kOperationOk) ++errors_;
        if (stream_) {
            if (!stream_->Finish(hasMTime_ ? &mtime_ : nullptr)) ++errors_;
            // Only the plain Windows bits: archives made elsewhere carry Unix mode bits above them.
            constexpr DWORD kWindowsBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
            if (hasAttrib_ && !::SetFileAttributesW(target_.c_str(), (attrib_ & kWindowsBits) ? attrib_ & kWindowsBits
                                                                                             : FILE_ATTRIBUTE_NORMAL))
                ++errors_;
            DropStream();
        }
        return S_OK;
    }

    int errors() const { return errors_; }

private:
    ~ExtractCallback() override { DropStream(); }
    bool Answers(REFIID iid) const override {
        return iid == sevenzip::kIidArchiveExtractCallback || iid == sevenzip::kIidProgress;
    }
    HRESULT Fail() {
        ++errors_;
        return E_ABORT;
    }
    void DropStream() {
        if (stream_) stream_->Release();
        stream_ = nullptr;
    }
    std::wstring StringProperty(uint32_t index, PROPID id) {
        PROPVARIANT prop;
        ::PropVariantInit(&prop);
        std::wstring text;
        if (SUCCEEDED(archive_->GetProperty(index, id, &prop)) && prop.vt == VT_BSTR && prop.bstrVal)
            text.assign(prop.bstrVal, ::SysStringLen(prop.bstrVal));
        ::PropVariantClear(&prop);
        return text;
    }
    bool BoolProperty(uint32_t index, PROPID id) {
        PROPVARIANT prop;
        ::PropVariantInit(&prop);
        bool value = SUCCEEDED(archive_->GetProperty(index, id, &prop)) && prop.vt == VT_BOOL &&
                     prop.boolVal != VARIANT_FALSE;
        ::PropVariantClear(&prop);
        return value;
    }

    sevenzip::IInArchive* archive_;  // not owned: Extract7z holds it for the whole call
    std::wstring outDir_;
    std::wstring target_;
    OutFileStream* stream_ = nullptr;  // owned reference for the current member
    bool hasAttrib_ = false;
    DWORD attrib_ = 0;
    bool hasMTime_ = false;
    FILETIME mtime_{};
    int errors_ = 0;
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

std::wstring FormatGuidTmpName(const GUID& g) {
    wchar_t name[64];
    _snwprintf(name, 63, L"{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}.tmp",
               static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
               g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    name[63] = 0;
    return name;
}

bool MakeUniqueTempName(std::wstring& path) {
    std::wstring temp = TempFolder();
    if (temp.empty()) return false;
    for (int i = 0; i < kTempNameAttempts; ++i) {
        GUID g{};
        if (FAILED(::CoCreateGuid(&g))) continue;
        std::wstring candidate = Join(temp, FormatGuidTmpName(g));
        if (!Exists(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

// The folder lives in the user's %TEMP%: a junction or link planted in it is removed as it
// stands, never entered, so the elevated process empties nothing else.
void RemoveFolderTree(const std::wstring& path) {
    if (path.size() < 4) return;
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
    removal::RemoveTree(path, removal::WalkOptions());
}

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

bool CResourceUnpack::WriteToFile(const wchar_t* path) const {
    return path && WriteNewFile(path, data_, size_);
}

bool CResourceUnpack::Extract(std::wstring& outDirectory) const {
    std::wstring archive;
    if (!MakeUniqueTempName(archive)) return false;
    if (!WriteNewFile(archive, data_, size_)) {
        ::DeleteFileW(archive.c_str());
        return false;
    }
    std::wstring folder;
    bool ok = MakeUniqueTempName(folder) && CreateAdminOnlyFolder(folder) &&
              Extract7z(archive.c_str(), folder.c_str()) >= 0;
    ::DeleteFileW(archive.c_str());
    if (!ok) {
        if (!folder.empty()) RemoveFolderTree(folder);
        return false;
    }
    outDirectory = folder;
    return true;
}

namespace {

// The whole file through an open handle; false when it cannot be read or is not a plain size.
bool ReadAll(HANDLE file, std::string& bytes) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > 64 * 1024 * 1024) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file, &bytes[done], static_cast<DWORD>(bytes.size() - done), &read, nullptr) || !read)
            return false;
        done += read;
    }
    return true;
}

bool ReadWholeFile(const wchar_t* path, std::string& bytes) {
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = ReadAll(file, bytes);
    ::CloseHandle(file);
    return ok;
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
        std::string copy, source;
        same = ReadAll(file, copy) && ReadWholeFile(original, source) && copy == source;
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

int CResourceUnpack::Extract7z(const wchar_t* archivePath, const wchar_t* outDirectory) {
    if (!archivePath || !outDirectory) return -1;
    if (!Exists(outDirectory) && ::SHCreateDirectoryExW(nullptr, outDirectory, nullptr) != ERROR_SUCCESS)
        return -1;
    auto createObject = g_engine ? reinterpret_cast<sevenzip::CreateObjectFn>(
                                       reinterpret_cast<void*>(::GetProcAddress(g_engine, "CreateObject")))
                                 : nullptr;
    if (!createObject) return -1;
    sevenzip::IInArchive* archive = nullptr;
    if (createObject(&sevenzip::kClsid7zFormat, &sevenzip::kIidInArchive, reinterpret_cast<void**>(&archive)) != S_OK ||
        !archive)
        return -1;

    int result = -1;
    HANDLE file = ::CreateFileW(archivePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        auto* stream = new InFileStream(file);
        auto* openCallback = new OpenCallback();
        if (archive->Open(stream, nullptr, openCallback) == S_OK) {
            auto* callback = new ExtractCallback(archive, outDirectory);
            HRESULT hr = archive->Extract(nullptr, 0xFFFFFFFFu, 0, callback);
            if (hr == S_OK && callback->errors() == 0) result = 0;
            callback->Release();
            archive->Close();
        }
        openCallback->Release();
        stream->Release();
    }
    archive->Release();
    return result;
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
