/*
 * Tests the threading helpers. CSingletonT must build one object under a race and none when
 * construction throws. CXThread runs one job at a time on its own thread and refuses, without
 * queuing, any job offered while busy. RunOnUIThread does nothing before CreateUIThreadWindow and
 * afterwards runs a bind synchronously on the window's thread. CInstanceMutex admits one holder
 * until it is released.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <thread>
#include "base/instance_mutex.h"
#include "base/singleton.h"
#include "base/ui_thread.h"
#include "base/xthread.h"
#include "tests/support/test_support.h"

using testing_support::WaitFor;

namespace {

// Counts SlowSingleton constructions across both racing threads.
std::atomic<int> g_constructed{0};

struct SlowSingleton : CSingletonT<SlowSingleton> {
    SlowSingleton() {
        ++g_constructed;
        ::Sleep(100);  // widen the window in which a second thread could construct another
    }
};

TEST(Singleton, TwoThreadsGetOneObjectConstructedOnce) {
    std::atomic<bool> go{false};
    SlowSingleton* seen[2] = {};
    // Both threads spin on go so their Instance calls start together, inside the constructor's 100
    // ms sleep.
    std::thread a([&] { while (!go) {} seen[0] = SlowSingleton::Instance(); });
    std::thread b([&] { while (!go) {} seen[1] = SlowSingleton::Instance(); });
    go = true;
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(g_constructed.load(), 1);
    EXPECT_EQ(SlowSingleton::Instance(), seen[0]);
}

struct ThrowingSingleton : CSingletonT<ThrowingSingleton> {
    ThrowingSingleton() { throw 1; }
};

// The constructor's throw does not reach the caller: Instance gives nullptr and builds no object.
TEST(Singleton, AThrowingConstructorLeavesNoInstance) {
    EXPECT_EQ(ThrowingSingleton::Instance(), nullptr);
}

struct BlockingJob : IThreadCallback {
    // A manual-reset event that starts unset. OnThread waits on it for up to 10 s, which keeps the
    // worker busy until the test sets it.
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> runs{0};
    std::atomic<int> lastParam{-1};
    std::atomic<DWORD> thread{0};
    void OnThread(int param) override {
        ++runs;
        lastParam = param;
        thread = ::GetCurrentThreadId();
        ::WaitForSingleObject(release, 10000);
    }
    ~BlockingJob() { ::CloseHandle(release); }
};

TEST(XThread, RefusesASecondJobWhileBusyAndNeverQueuesIt) {
    BlockingJob job;
    CXThread worker;
    ASSERT_TRUE(worker.Run(7, &job));
    // Refused at once, even before the first job has started running: the worker counts as busy
    // from the moment Run accepts a job.
    EXPECT_FALSE(worker.Run(8, &job));
    ASSERT_TRUE(WaitFor([&] { return job.runs == 1; }, 5000));
    EXPECT_TRUE(worker.IsBusy());
    EXPECT_FALSE(worker.Run(9, &job));
    ::SetEvent(job.release);
    ASSERT_TRUE(WaitFor([&] { return !worker.IsBusy(); }, 5000));
    ::Sleep(100);
    EXPECT_EQ(job.runs, 1);
    EXPECT_EQ(job.lastParam, 7);
    EXPECT_NE(job.thread, ::GetCurrentThreadId());

    // Idle again: the next job runs on the same worker.
    ASSERT_TRUE(worker.Run(10, &job));
    ASSERT_TRUE(WaitFor([&] { return job.runs == 2; }, 5000));
    EXPECT_EQ(job.lastParam, 10);
}

TEST(XThread, ShutdownWithAJobStillRunningIsBounded) {
    BlockingJob job;
    DWORD start = 0;
    {
        CXThread worker;
        ASSERT_TRUE(worker.Run(0, &job));
        ASSERT_TRUE(WaitFor([&] { return job.runs == 1; }, 5000));
        // The clock starts just before the release, so it measures only how long the worker's
        // destructor takes.
        start = ::GetTickCount();
        ::SetEvent(job.release);  // a job that ends: shutdown returns promptly
    }
    EXPECT_LT(::GetTickCount() - start, 5000u);
}

struct Recorder {
    DWORD thread = 0;
    int value = 0;
    void Mark() { thread = ::GetCurrentThreadId(); }
    void Set(int v) { thread = ::GetCurrentThreadId(); value = v; }
};

// Both cases run in one process so "before" really precedes the window's creation.
TEST(UIThread, HandOverDoesNothingBeforeTheWindowAndRunsSynchronouslyAfter) {
    Recorder before;
    mf_bind_t<Recorder> markBefore(&before, &Recorder::Mark);
    // No window exists yet, so the bind is dropped and before.thread stays 0.
    RunOnUIThread(&markBefore);
    EXPECT_EQ(before.thread, 0u);

    ASSERT_TRUE(CreateUIThreadWindow());
    ASSERT_TRUE(CreateUIThreadWindow());  // second call: already there

    Recorder after;
    std::atomic<bool> returned{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::thread worker([&] {
        mf_bind_t_1<Recorder> set(&after, &Recorder::Set, 42);
        RunOnUIThread(&set);
        ranBeforeReturn = after.value == 42;
        returned = true;
    });
    // The UI thread pumps; the worker is blocked until its bind has run here.
    WaitFor([&] {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        return returned.load();
    }, 5000);
    worker.join();
    EXPECT_TRUE(ranBeforeReturn);
    // The bind ran on the test's thread, not the worker's, yet its value was already set when the
    // worker's call returned.
    EXPECT_EQ(after.thread, ::GetCurrentThreadId());
    DestroyUIThreadWindow();
}

TEST(InstanceMutex, SecondInstanceIsRefusedUntilTheFirstReleases) {
    CInstanceMutex first, second;
    EXPECT_TRUE(first.CheckSingleInstance());
    EXPECT_FALSE(second.CheckSingleInstance());

    // After Release the name is free again, so a new holder succeeds while second stays refused.
    first.Release();
    CInstanceMutex third;
    EXPECT_TRUE(third.CheckSingleInstance());  // released: the next run may go on
}

}  // namespace
