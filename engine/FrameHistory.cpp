/*
 * Keeps the newest frames in a ring that one writer fills and readers copy out of under a spin
 * lock. publish() feeds push() without ever waiting, while read() and refresh() wait for the lock
 * and then work on the index range between firstIndex and nextIndex. A frame's index alone decides
 * its slot, so the ring and a refreshed copy line up slot for slot.
 */
#include "engine/FrameHistory.h"

#include <algorithm>

int FrameHistory::read (WorldFrame* out, int maxCount, std::uint64_t* next)
{
    const juce::SpinLock::ScopedLockType hold (lock);

    if (next != nullptr)
        *next = nextIndex;

    if (! started || maxCount <= 0 || out == nullptr)
        return 0;

    const auto available = nextIndex - firstIndex;
    const auto n = (int) std::min<std::uint64_t> ({ (std::uint64_t) maxCount, (std::uint64_t) capacity, available });

    const auto oldest = nextIndex - (std::uint64_t) n;
    for (int i = 0; i < n; ++i)
        out[i] = frames[(size_t) ((oldest + (std::uint64_t) i) & (capacity - 1))];

    return n;
}

int FrameHistory::refresh (WorldFrame* copy, int maxCount, std::uint64_t& from, std::uint64_t& to)
{
    const juce::SpinLock::ScopedLockType hold (lock);

    if (! started || maxCount <= 0 || copy == nullptr)
    {
        // An empty range makes the next successful refresh copy everything.
        from = to = nextIndex;
        return 0;
    }

    const auto available = nextIndex - firstIndex;
    const auto n = std::min<std::uint64_t> ({ (std::uint64_t) maxCount, (std::uint64_t) capacity, available });
    const auto lo = nextIndex - n;
    const auto hi = nextIndex;

    // What the copy already has, within the range it must hold now (nothing when its range does
    // not make sense for this history).
    auto heldLo = std::max (from, lo);
    auto heldHi = std::min (to, hi);
    if (from > to || to > hi || heldLo >= heldHi)
        heldLo = heldHi = hi;

    int copied = 0;
    auto copyRange = [&] (std::uint64_t a, std::uint64_t b)
    {
        for (auto k = a; k < b; ++k, ++copied)
            copy[(size_t) (k & (capacity - 1))] = frames[(size_t) (k & (capacity - 1))];
    };

    // With nextIndex 5000, maxCount 4096 and a copy holding [900, 4998), lo is 904, so only 4998
    // and 4999 are copied. This first range is non-empty when maxCount has grown or nothing held
    // is usable.
    copyRange (lo, heldLo);
    copyRange (heldHi, hi);

    from = lo;
    to = hi;
    return copied;
}

void FrameHistory::push (const WorldFrame& frame, std::uint64_t index) noexcept
{
    if (! started)
    {
        // Indices need not start at 0; counting from here keeps never-written slots out of reads.
        firstIndex = index;
        started = true;
    }

    frames[(size_t) (index & (capacity - 1))] = frame;
    nextIndex = std::max (nextIndex, index + 1);
}

bool FrameHistory::publish (const WorldFrame& frame, std::uint64_t index,
                            WorldFrame& pendingFrame, std::uint64_t& pendingFrameIndex, bool& pendingFrameFlag) noexcept
{
    if (! lock.tryEnter())
    {
        // Kept in the caller's storage, so no lock is needed.
        pendingFrame = frame;
        pendingFrameIndex = index;
        pendingFrameFlag = true;
        return false;
    }

    if (pendingFrameFlag)
    {
        // The older frame goes first, so the newer one wins if both share a slot.
        push (pendingFrame, pendingFrameIndex);
        pendingFrameFlag = false;
    }
    push (frame, index);
    lock.exit();
    return true;
}
