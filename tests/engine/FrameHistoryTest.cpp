/*
 * Checks the history that passes numbered world frames from a writer to readers, and the frame
 * type it stores. The ring keeps the last 4096 frames. A writer adds them with push while it holds
 * the lock, or with publish, which returns false when the lock is busy and leaves the frame in
 * storage the caller owns. A reader takes a fresh copy with read or brings an older copy up to
 * date with refresh. The test frames repeat their index in several fields, so torn, stale and
 * never written frames can be told apart by content alone.
 */
#include <gtest/gtest.h>

#include "engine/FrameHistory.h"
#include "tests/support/RealtimeGuard.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    // A frame whose fields all carry its index, so a reader can tell which frame it got and
    // whether it got all of it.
    WorldFrame frameFor (std::uint64_t index)
    {
        auto f = WorldFrame::zeroed();
        // A float holds whole numbers exactly up to 2^24, so the largest index used here, 200000,
        // survives the conversion and can be compared with ==.
        const auto v = (float) index;
        f.windLevel = v;
        f.hitCount = (std::int32_t) index;
        f.singerLevel[7] = v;
        f.ringEventCount = (std::int32_t) index;
        f.hornTone = v;
        f.world = (std::uint8_t) (index & 0xFF);
        return f;
    }

    bool isWhole (const WorldFrame& f)
    {
        // The wind level is taken as the index and the other stamped fields are checked against
        // it. A never written frame fails: its level is 0 but its world is 255, not 0.
        const auto v = f.windLevel;
        return f.hitCount == (std::int32_t) v && f.singerLevel[7] == v && f.ringEventCount == (std::int32_t) v
               && f.hornTone == v && f.world == (std::uint8_t) ((std::uint64_t) v & 0xFF);
    }

    // Compares all bytes with a default-made frame. Frame 0 is not mistaken for one, because its
    // world is 0 and not 255.
    bool isNeverWritten (const WorldFrame& f)
    {
        const WorldFrame fresh;
        return std::memcmp (&f, &fresh, sizeof f) == 0;
    }

    // The caller's side of publish, passed by reference on every call: it holds at most one frame
    // that met a busy lock, and flag is true while that frame still waits. The same object must be
    // used for all calls on one history.
    struct Pending
    {
        WorldFrame frame;
        std::uint64_t index = 0;
        bool flag = false;
    };
}

TEST (WorldFrame, ANeverWrittenFrameDiffersFromAZeroedOne)
{
    const WorldFrame fresh;
    EXPECT_EQ (fresh.dropSize, 0.5f);
    EXPECT_EQ (fresh.lastStrikeDistance, 1.0f);
    EXPECT_EQ (fresh.loudestRing, 0.5f);
    EXPECT_EQ (fresh.world, 255);
    EXPECT_EQ (fresh.windLevel, 0.0f);
    EXPECT_EQ (fresh.hitCount, 0);
    EXPECT_EQ (fresh.newWorld, 0);

    const auto zero = WorldFrame::zeroed();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*> (&zero);
    // Checks every byte up to and including world, so gaps between fields count too; bytes after
    // world are not looked at.
    for (size_t i = 0; i < offsetof (WorldFrame, world) + 1; ++i)
        ASSERT_EQ (bytes[i], 0) << "byte " << i;
}

TEST (WorldFrame, DropSizesArePlacedOnTheLogAxisFrom95To6200Hz)
{
    struct Case
    {
        float size;
        float height;
    };
    // 95 Hz is size -1.6747, 1300 Hz size 0, 6200 Hz size 1.
    const Case cases[] = { { 1.0f, 1.0f }, { 0.0f, 0.6261f }, { -1.6747f, 0.0f }, { 3.0f, 1.0f }, { -4.0f, 0.0f }, { 0.5f, 0.8130f } };
    // Size 0.5 lies halfway between 1300 and 6200 Hz on the log axis, at about 2839 Hz, and
    // ln(2839/95) / ln(6200/95) = 0.8130. Sizes 3 and -4 fall off the axis and are clamped to 1
    // and 0.
    for (const auto& c : cases)
        EXPECT_NEAR (WorldFrame::dropSizeHeight (c.size), c.height, 2e-4) << "size " << c.size;
}

//==================================================================================================
TEST (FrameHistory, ReadsNothingBeforeTheFirstPush)
{
    auto h = std::make_unique<FrameHistory>();
    std::vector<WorldFrame> out (8);
    // Starts at a wrong value, to prove that read sets next to 0 even when it has no frame to
    // give.
    std::uint64_t next = 99;
    EXPECT_EQ (h->read (out.data(), 8, &next), 0);
    EXPECT_EQ (next, 0u);
}

TEST (FrameHistory, ReadsTheNewestFramesOldestFirst)
{
    struct Case
    {
        std::uint64_t first, pushed;
        int maxCount;
        int expectedCount;
        std::uint64_t expectedOldest;
    };
    const Case cases[] = {
        { 0, 5000, 4096, 4096, 5000 - 4096 },   // the ring holds 4096
        { 0, 5000, 9000, 4096, 5000 - 4096 },
        { 0, 5000, 10, 10, 4990 },
        { 0, 3, 4096, 3, 0 },
        { 700, 20, 4096, 20, 700 },             // counted from the first index pushed
        { 700, 20, 0, 0, 0 },
        { 700, 20, -4, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "first " << c.first << ", pushed " << c.pushed << ", asked " << c.maxCount);
        auto h = std::make_unique<FrameHistory>();
        for (std::uint64_t i = 0; i < c.pushed; ++i)
        {
            // push is called with the lock already held. The lock is let go at the end of each
            // turn, so it is free by the time of the read below.
            const juce::SpinLock::ScopedLockType hold (h->lock);
            h->push (frameFor (c.first + i), c.first + i);
        }

        // At least two frames long, so a count of 0 or -4 still gives a valid buffer.
        std::vector<WorldFrame> out ((size_t) std::max (c.maxCount, 1) + 1);
        std::uint64_t next = 0;
        const int n = h->read (out.data(), c.maxCount, &next);
        // next is one past the newest index whatever was asked for: 720 after 20 frames from 700,
        // even when no frame is copied.
        EXPECT_EQ (next, c.first + c.pushed);
        ASSERT_EQ (n, c.expectedCount);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (isWhole (out[(size_t) i]));
            ASSERT_EQ (out[(size_t) i].windLevel, (float) (c.expectedOldest + (std::uint64_t) i));
        }
    }
}

TEST (FrameHistory, ARefreshedCopyHoldsWhatReadGivesAndCopiesOnlyWhatItLacks)
{
    struct Step
    {
        const char* name;
        int push;              // frames pushed before the refresh
        int maxCount;
        int expectedCopied;
    };
    const Step steps[] = {
        { "before any frame", 0, 1462, 0 },
        { "the first frames", 100, 1462, 100 },
        { "three new frames", 3, 1462, 3 },
        { "nothing new", 0, 1462, 0 },
        { "more new frames than the window", 2000, 1462, 1462 },
        { "a wider window fetches the older frames too", 1, 2915, 642 },
        { "a narrower window copies nothing", 0, 1344, 0 },
        { "a jump past the whole ring", 5000, 4096, 4096 },
        { "a window beyond the ring is the ring", 10, 9000, 10 },
    };

    auto h = std::make_unique<FrameHistory>();
    // Sized to the whole ring because a frame sits at its index & 4095, not at its place in the
    // window. That is what lets frames stay where they are when the window moves.
    std::vector<WorldFrame> copy (FrameHistory::capacity);
    // The copy holds the frames from `from` up to but not including `to`; equal values mean it is
    // empty.
    std::uint64_t from = 0, to = 0, pushed = 0;

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        for (int i = 0; i < s.push; ++i, ++pushed)
        {
            const juce::SpinLock::ScopedLockType hold (h->lock);
            h->push (frameFor (pushed), pushed);
        }

        // For the wider window, 2104 frames exist and the copy holds 641 to 2102. The window now
        // covers 0 to 2103, so 641 older frames and 1 new one are missing: 642 copied.
        EXPECT_EQ (h->refresh (copy.data(), s.maxCount, from, to), s.expectedCopied);

        std::vector<WorldFrame> expected ((size_t) FrameHistory::capacity);
        std::uint64_t next = 0;
        const int n = h->read (expected.data(), s.maxCount, &next);
        ASSERT_EQ (to, next);
        ASSERT_EQ (to - from, (std::uint64_t) n);
        // read packs its frames from element 0, oldest first, while the copy is indexed by slot,
        // so each frame is looked up by its index before the bytes are compared.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (std::memcmp (&copy[(size_t) ((from + (std::uint64_t) i) & 4095)], &expected[(size_t) i], sizeof (WorldFrame)), 0)
                << "frame " << from + (std::uint64_t) i;
    }

    // A range that does not fit this history (a copy from another one) is copied afresh.
    from = 3;
    // The end lies far past the 7114 frames pushed so far, so none of the claimed range may be
    // reused.
    to = 99999;
    EXPECT_EQ (h->refresh (copy.data(), 100, from, to), 100);
    EXPECT_EQ (to, pushed);
}

TEST (FrameHistory, ABusyLockKeepsTheFrameForTheNextPush)
{
    auto h = std::make_unique<FrameHistory>();
    Pending p;

    ASSERT_TRUE (h->publish (frameFor (0), 0, p.frame, p.index, p.flag));

    {
        // The lock is held by this same thread, so a publish that waited for it would hang the
        // test here.
        const juce::SpinLock::ScopedLockType reader (h->lock);   // a reader is copying
        EXPECT_FALSE (h->publish (frameFor (1), 1, p.frame, p.index, p.flag));
        EXPECT_TRUE (p.flag);
    }

    // One call delivers two frames: the kept frame 1 goes in first, then frame 2, which keeps the
    // order unbroken.
    ASSERT_TRUE (h->publish (frameFor (2), 2, p.frame, p.index, p.flag));
    EXPECT_FALSE (p.flag);

    std::vector<WorldFrame> out (3);
    std::uint64_t next = 0;
    ASSERT_EQ (h->read (out.data(), 3, &next), 3);
    EXPECT_EQ (next, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (out[(size_t) i].windLevel, (float) i);
}

TEST (FrameHistory, TwoBusyFrameEndsInARowLoseTheFirstFrame)
{
    // Once with a slot that was never written, once with a slot that held the frame 4096 earlier.
    for (std::uint64_t start : { 0ull, 4096ull })
    {
        SCOPED_TRACE (testing::Message() << "start " << start);
        auto h = std::make_unique<FrameHistory>();
        Pending p;
        for (std::uint64_t i = 0; i < start + 5; ++i)
            ASSERT_TRUE (h->publish (frameFor (i), i, p.frame, p.index, p.flag));

        {
            const juce::SpinLock::ScopedLockType reader (h->lock);
            EXPECT_FALSE (h->publish (frameFor (start + 5), start + 5, p.frame, p.index, p.flag));
            // There is room for only one kept frame, so this one replaces start + 5, which is then
            // gone for good.
            EXPECT_FALSE (h->publish (frameFor (start + 6), start + 6, p.frame, p.index, p.flag));
        }
        ASSERT_TRUE (h->publish (frameFor (start + 7), start + 7, p.frame, p.index, p.flag));

        std::vector<WorldFrame> out (3);
        std::uint64_t next = 0;
        ASSERT_EQ (h->read (out.data(), 3, &next), 3);
        // next follows the frame's index, not the number of frames stored, so the lost frame still
        // takes up a place in the window.
        EXPECT_EQ (next, start + 8);
        // With start 4096 the lost frame is 4101, whose slot still holds frame 5.
        if (start == 0)
            EXPECT_TRUE (isNeverWritten (out[0])) << "the lost frame's slot was never written";
        else
            EXPECT_EQ (out[0].windLevel, (float) (start + 5 - 4096)) << "the lost frame's slot keeps the frame 4096 before it";
        EXPECT_EQ (out[1].windLevel, (float) (start + 6));
        EXPECT_EQ (out[2].windLevel, (float) (start + 7));
    }
}

TEST (FrameHistory, PublishingNeverAllocatesLocksAMutexOrWaits)
{
    auto h = std::make_unique<FrameHistory>();
    Pending p;
    // Opened after the history is made, since that allocates. What follows on this thread is
    // counted.
    rt::ScopedAudioThread scope;
    for (std::uint64_t i = 0; i < 10000; ++i)
    {
        // Busy turns never come two in a row, so the publish after each one takes the path that
        // delivers a kept frame as well. 10000 frames also carry the ring past its end.
        if (i % 7 == 3)
        {
            const juce::SpinLock::ScopedLockType reader (h->lock);
            h->publish (frameFor (i), i, p.frame, p.index, p.flag);
        }
        else
        {
            h->publish (frameFor (i), i, p.frame, p.index, p.flag);
        }
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

TEST (FrameHistory, ReadersOnAnotherThreadSeeWholeFramesInOrder)
{
    auto h = std::make_unique<FrameHistory>();
    std::atomic<bool> done { false };
    std::atomic<int> badReads { 0 }, reads { 0 };

    std::thread reader ([&] {
        std::vector<WorldFrame> out (200);
        while (! done.load())
        {
            std::uint64_t next = 0;
            const int n = h->read (out.data(), 200, &next);
            for (int i = 0; i < n; ++i)
            {
                // Whole, oldest first, newest at next - 1. A frame lost to busy frame ends in a row
                // leaves its slot as it was: never written, or an older frame of the same slot.
                const auto& f = out[(size_t) i];
                // The index this place should hold: with next 5000 and n 200, the first frame is
                // 4800 and the last 4999.
                const auto expected = (float) (next - (std::uint64_t) n + (std::uint64_t) i);
                const bool stale = isNeverWritten (f)
                                   || (f.windLevel < expected && std::fmod (expected - f.windLevel, 4096.0f) == 0.0f);
                // A torn frame is bad wherever it is. A whole or never written one with the wrong
                // index is allowed only if stale, and not in the newest place, because next moves
                // on only when that frame is stored.
                if (! isWhole (f) && ! isNeverWritten (f))
                    ++badReads;
                else if (f.windLevel != expected && ! (stale && i < n - 1))
                    ++badReads;
            }
            ++reads;
        }
    });

    Pending p;
    for (std::uint64_t i = 0; i < 200000; ++i)
        h->publish (frameFor (i), i, p.frame, p.index, p.flag);

    // The writer may finish before the reader has run much, so wait for ten finished reads before
    // stopping it.
    while (reads.load() < 10)
        std::this_thread::yield();
    done = true;
    // Joined before badReads is checked, so the last read is counted and the lock has no other
    // user.
    reader.join();
    EXPECT_EQ (badReads.load(), 0);

    // With no reader left, the next frame gets through, with any frame still kept back.
    ASSERT_TRUE (h->publish (frameFor (200000), 200000, p.frame, p.index, p.flag));
    std::vector<WorldFrame> last (2);
    std::uint64_t next = 0;
    ASSERT_EQ (h->read (last.data(), 2, &next), 2);
    EXPECT_EQ (next, 200001u);
    EXPECT_EQ (last[1].windLevel, 200000.0f);
}
