// Move-only owners for Win32 handles and COM pointers: nothing is ever closed twice.
#pragma once
#include <windows.h>
#include <utility>

namespace platform {

// Traits supply the handle Type, the empty value Invalid(), the test IsValid and Close. The
// wrapper calls Close only when IsValid holds, so empty and sentinel values are never closed.
template <typename Traits>
class UniqueHandleT {
public:
    using T = typename Traits::Type;
    UniqueHandleT() noexcept = default;
    // Passing an invalid value leaves the wrapper empty.
    explicit UniqueHandleT(T h) noexcept : h_(h) {}
    ~UniqueHandleT() { reset(); }
    UniqueHandleT(const UniqueHandleT&) = delete;
    UniqueHandleT& operator=(const UniqueHandleT&) = delete;
    // The source is left holding Traits::Invalid(), so only the destination closes the handle.
    UniqueHandleT(UniqueHandleT&& o) noexcept : h_(o.release()) {}
    UniqueHandleT& operator=(UniqueHandleT&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    T get() const noexcept { return h_; }
    // Any held handle is closed first, so passing put() to an API that writes a handle, as
    // OpenProcessToken does, does not leak the old one.
    T* put() noexcept { reset(); return &h_; }
    explicit operator bool() const noexcept { return Traits::IsValid(h_); }
    // Ownership passes to the caller without Close; the wrapper is left empty.
    T release() noexcept { T h = h_; h_ = Traits::Invalid(); return h; }
    void reset(T h = Traits::Invalid()) noexcept {
        if (Traits::IsValid(h_)) Traits::Close(h_);
        h_ = h;
    }

private:
    T h_ = Traits::Invalid();
};

// Both null and INVALID_HANDLE_VALUE count as empty. The pseudo-handle GetCurrentProcess returns
// equals INVALID_HANDLE_VALUE and is therefore never closed.
struct KernelHandleTraits {  // NULL is the "no handle" value (process, thread, event, mutex)
    using Type = HANDLE;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) { ::CloseHandle(h); }
};
// This differs from KernelHandleTraits only in the empty value a default wrapper holds.
struct FileHandleTraits {  // CreateFile answers INVALID_HANDLE_VALUE
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
    using Type = HANDLE;
    static Type Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    // FindClose, not CloseHandle, ends a FindFirstFile search.
    static void Close(Type h) { ::FindClose(h); }
};
struct RegKeyTraits {
    using Type = HKEY;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type h) { return h != nullptr; }
    static void Close(Type h) { ::RegCloseKey(h); }
};
struct ModuleTraits {
    using Type = HMODULE;
    static Type Invalid() { return nullptr; }
    static bool IsValid(Type h) { return h != nullptr; }
    // Each reset drops one load count of the module.
    static void Close(Type h) { ::FreeLibrary(h); }
};

using UniqueHandle = UniqueHandleT<KernelHandleTraits>;
using UniqueFile = UniqueHandleT<FileHandleTraits>;
using UniqueFind = UniqueHandleT<FindHandleTraits>;
using UniqueHKey = UniqueHandleT<RegKeyTraits>;
using UniqueModule = UniqueHandleT<ModuleTraits>;

// Owning COM pointer (AddRef on copy-in is the caller's business: attach takes ownership).
template <typename I>
class ComPtr {
public:
    // Nothing here calls AddRef. The pointer received through put() is adopted, and Release is
    // called once when it is reset.
    ComPtr() noexcept = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) { reset(); p_ = o.p_; o.p_ = nullptr; }
        return *this;
    }
    I* get() const noexcept { return p_; }
    // The current pointer is released first, so reusing a ComPtr for a second QueryInterface does
    // not leak the first interface.
    I** put() noexcept { reset(); return &p_; }
    // This serves APIs that write a void**, such as QueryInterface and CoCreateInstance.
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // p_ is nulled after Release, so a second reset or the destructor does nothing.
    void reset() noexcept { if (p_) { p_->Release(); p_ = nullptr; } }

private:
    I* p_ = nullptr;
};

// CoInitialize for one scope; S_FALSE ("already initialized") is a success and does need the
// matching CoUninitialize, a failure must not get one.
class ScopedCoInit {
public:
    // CoInitialize enters a single-threaded apartment on the calling thread.
    ScopedCoInit() noexcept : hr_(::CoInitialize(nullptr)) {}
    ~ScopedCoInit() { if (SUCCEEDED(hr_)) ::CoUninitialize(); }
    ScopedCoInit(const ScopedCoInit&) = delete;
    ScopedCoInit& operator=(const ScopedCoInit&) = delete;
    // Callers check this before making any COM call, as OpenThroughDesktopShell does.
    bool ok() const noexcept { return SUCCEEDED(hr_); }

private:
    HRESULT hr_;
};

}  // namespace platform
