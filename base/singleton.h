// Lazily created process-wide singleton behind a double-checked creation lock. Instances live
// until the process ends; nothing destroys them earlier.
#pragma once
#include <windows.h>
#include <atomic>
#include <new>
#include "base/locks.h"

template <typename T>
class CSingletonT {
public:
    // The single T, created on first use; null when the creation lock cannot be made.
    static T* Instance() {
        if (!creationLock_.load(std::memory_order_acquire)) {
            ::EnterCriticalSection(&StaticLock());
            if (!creationLock_.load(std::memory_order_relaxed))
                creationLock_.store(new (std::nothrow) _BaseModule::CCriticalSection,
                                    std::memory_order_release);
            ::LeaveCriticalSection(&StaticLock());
            if (!creationLock_.load(std::memory_order_acquire)) return nullptr;
        }
        if (!instance_.load(std::memory_order_acquire)) {
            _BaseModule::ILocker* lock = creationLock_.load(std::memory_order_acquire);
            lock->Lock();
            if (!instance_.load(std::memory_order_relaxed)) {
                T* made = nullptr;
                try {
                    made = new T;
                } catch (...) {
                    made = nullptr;  // a throwing constructor leaves the pointer null
                }
                // Published only once the object is complete (full barrier before the store).
                std::atomic_thread_fence(std::memory_order_seq_cst);
                instance_.store(made, std::memory_order_release);
            }
            lock->Unlock();
        }
        return instance_.load(std::memory_order_acquire);
    }

protected:
    CSingletonT() = default;
    ~CSingletonT() = default;

private:
    // Function-local so it is initialised before any caller, including static constructors.
    static CRITICAL_SECTION& StaticLock() {
        static struct Holder {
            CRITICAL_SECTION cs;
            Holder() { ::InitializeCriticalSection(&cs); }
        } holder;
        return holder.cs;
    }
    static inline std::atomic<_BaseModule::CCriticalSection*> creationLock_{nullptr};
    static inline std::atomic<T*> instance_{nullptr};
};
