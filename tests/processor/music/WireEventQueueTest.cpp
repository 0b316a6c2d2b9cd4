/*
 * Exercises the event queue inside WiresSender: its capacity and order, the cost of a push, and
 * transfer between two threads. Events go in through pushEvent and come out through drainEvents,
 * which hands them to a callback oldest first. A push into a full queue drops the new event, so a
 * writer that must lose nothing has to wait for space first.
 */
#include <gtest/gtest.h>

#include "processor/music/WiresSender.h"
#include "tests/support/RealtimeGuard.h"

#include <thread>
#include <vector>

namespace
{
    std::vector<WireEvent> drain (WiresSender& sender)
    {
        std::vector<WireEvent> out;
        sender.drainEvents ([&] (const WireEvent& e) { out.push_back (e); });
        return out;
    }
}

TEST (WireEventQueue, HoldsAHundredAndTwentySevenAndDropsTheRest)
{
    WiresSender sender;

    // Of the 200 events the first 127 stay and the last 73 are dropped. The four fields cycle at
    // different lengths, so a shifted or swapped event is noticed.
    for (int i = 0; i < 200; ++i)
        sender.pushEvent ({ (std::uint8_t) (i % 8), (std::uint8_t) (1 + i % 127), (std::uint8_t) (i & 1), (std::uint8_t) (i % 5) });

    const auto first = drain (sender);
    ASSERT_EQ (first.size(), 127u);
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (first[i].source, i % 8) << "oldest first";
        EXPECT_EQ (first[i].velocity, 1 + i % 127);
        EXPECT_EQ (first[i].detail, i & 1);
        EXPECT_EQ (first[i].layer, i % 5);
    }

    // After a read the queue takes events again, across the wrap of its slots.
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 50; ++i)
            sender.pushEvent ({ 2, (std::uint8_t) (i + 1), 0, 0 });

        const auto again = drain (sender);
        ASSERT_EQ (again.size(), 50u);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ (again[(size_t) i].velocity, i + 1);
    }

    EXPECT_TRUE (drain (sender).empty());
}

TEST (WireEventQueue, PushingNeverAllocatesLocksOrWaits)
{
    WiresSender sender;
    rt::ScopedAudioThread scope;

    // Nothing drains the queue here, so the pushes after the first 127 also cover the path where
    // it is full.
    for (int i = 0; i < 1000; ++i)
        sender.pushEvent ({ 1, 64, 0, 0 });

    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

TEST (WireEventQueue, OneWriterAndOneReaderLoseNothingInOrder)
{
    WiresSender sender;
    constexpr int total = 200000;
    std::vector<int> received;
    received.reserve (total);
    std::atomic<bool> writerDone { false };

    // The writer waits for room, so every event must come through exactly once and in order.
    std::thread writer ([&] {
        for (int i = 0; i < total; ++i)
        {
            // With a single writer, free space can only grow between this check and the push, so
            // the push cannot be dropped.
            while (sender.events.getFreeSpace() < 1)
                std::this_thread::yield();

            // The index is split over the four fields and reassembled by the reader. For 100001
            // they are 1, 212, 48 and 0, and 1 + 212 * 8 + 48 * 2048 gives 100001 again.
            sender.pushEvent ({ (std::uint8_t) (i & 7), (std::uint8_t) ((i >> 3) & 0xFF), (std::uint8_t) ((i >> 11) & 0xFF), (std::uint8_t) ((i >> 19) & 0xFF) });
        }
        writerDone = true;
    });

    // The flag is read before the count. Once it is true no more pushes can follow, so an empty
    // queue is final; in the opposite order, events pushed between the two reads could be left
    // behind.
    while (! writerDone.load() || sender.numQueuedEvents() > 0)
        sender.drainEvents ([&] (const WireEvent& e) {
            received.push_back (e.source | (e.velocity << 3) | (e.detail << 11) | (e.layer << 19));
        });

    // The join comes before the assertions, since a failed ASSERT returns at once and destroying a
    // joinable thread terminates the program.
    writer.join();
    ASSERT_EQ (received.size(), (size_t) total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (received[(size_t) i], i);
}
