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

void FrameHistory::push (const WorldFrame& frame, std::uint64_t index) noexcept
{
    if (! started)
    {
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
        pendingFrame = frame;
        pendingFrameIndex = index;
        pendingFrameFlag = true;
        return false;
    }

    if (pendingFrameFlag)
    {
        push (pendingFrame, pendingFrameIndex);
        pendingFrameFlag = false;
    }
    push (frame, index);
    lock.exit();
    return true;
}
