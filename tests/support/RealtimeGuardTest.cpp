/*
 * Checks the guard itself: each watched kind of call on the scope's own thread must raise its
 * counter, while work before the scope or on another thread must leave the counters at zero.
 */
#include <gtest/gtest.h>

#include "tests/support/RealtimeGuard.h"

#include <cstdio>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// The real-time checks of the audio tests are only worth something if the guard sees what it
// claims to see.

TEST (RealtimeGuard, SeesHeapUseLocksAndFileOpensOnItsThread)
{
    std::mutex m;

    rt::ScopedAudioThread scope;
    EXPECT_TRUE (scope.counts().clean());

    {
        std::vector<int> v (100);
        v[3] = 1;
    }
    // Lower bounds, as the counters run on through the whole scope and the library may add calls
    // of its own.
    EXPECT_GE (scope.counts().allocations, 1);
    EXPECT_GE (scope.counts().frees, 1);

    m.lock();
    m.unlock();
    EXPECT_GE (scope.counts().locks, 1);

    if (FILE* f = std::fopen ("/dev/null", "r"))
        std::fclose (f);
    EXPECT_GE (scope.counts().fileOpens, 1);
}

TEST (RealtimeGuard, IgnoresOtherThreadsAndTimeOutsideTheScope)
{
    {
        std::vector<int> before (10);
    }

    std::atomic<int> stage { 0 };
    // Started before the scope, since creating a thread allocates.
    std::thread other ([&] {
        while (stage.load() == 0)
            std::this_thread::yield();
        std::vector<int> v (1000);
        v[0] = 1;
        stage.store (2);
    });

    {
        rt::ScopedAudioThread scope;
        stage.store (1);
        // Spinning on an atomic keeps this thread free of locks, which the guard would count.
        while (stage.load() != 2)
            std::this_thread::yield();
        EXPECT_TRUE (scope.counts().clean()) << scope.counts();
    }

    other.join();
}
