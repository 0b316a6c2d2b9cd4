#pragma once

#include "engine/WorldFrame.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// The newest 4096 world frames, written by the audio thread and read by the view and the control
// rail. Frame k lives in slot k AND 4095. A spin lock guards the ring; the audio thread only ever
// tries it once per frame and keeps the frame back for the next push when a reader holds it.
class FrameHistory
{
public:
    static constexpr int capacity = 4096;

    juce::SpinLock lock;
    std::array<WorldFrame, capacity> frames {};   // never-written frames until pushed
    std::uint64_t nextIndex = 0;    // one past the highest index pushed
    std::uint64_t firstIndex = 0;   // index of the first frame pushed
    bool started = false;

    // Message thread. Copies the newest min(maxCount, 4096, frames pushed) frames into out,
    // oldest first, stores the index one past the newest in *next and returns the count
    // (0 before the first push or when maxCount <= 0). Waits for the lock as juce::SpinLock does.
    int read (WorldFrame* out, int maxCount, std::uint64_t* next);

    // Message thread. Brings a reader's own copy of the newest frames up to date, copying under
    // the lock only what the copy lacks. `copy` has 4096 slots, frame k in slot k AND 4095, and
    // holds the frames [from, to). Afterwards it holds the newest min(maxCount, 4096, frames
    // pushed) frames, the same ones read() would give, and from/to name them. Returns how many
    // frames were copied (a few per call once the copy has caught up).
    int refresh (WorldFrame* copy, int maxCount, std::uint64_t& from, std::uint64_t& to);

    // Stores one frame. The caller holds the lock.
    void push (const WorldFrame& frame, std::uint64_t index) noexcept;

    // Audio thread: pushes `frame` with `index` if the lock is free at the first try, after the
    // frame kept back last time, if any. When the lock is busy the frame is kept back instead,
    // replacing one that was still waiting (that one is lost). Returns whether it pushed.
    bool publish (const WorldFrame& frame, std::uint64_t index,
                  WorldFrame& pendingFrame, std::uint64_t& pendingFrameIndex, bool& pendingFrameFlag) noexcept;
};
