#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Allocates like std::allocator, but an element made without a value is left as the memory
// holds it: a ring can take fresh memory without writing tens of megabytes at once, and have it
// cleared where and when it chooses (see LayerRing::resize).
template <typename T>
struct UnwrittenAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UnwrittenAllocator<U>;
    };

    UnwrittenAllocator() = default;
    template <typename U>
    UnwrittenAllocator (const UnwrittenAllocator<U>&) noexcept {}

    template <typename U>
    void construct (U* p) noexcept
    {
        ::new ((void*) p) U;
    }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new ((void*) p) U (std::forward<Args> (args)...);
    }
};

// A stereo ring of one layer's samples, written at the engine's write head. The sample at absolute
// position p lives at index p AND mask. Only resize allocates.
//
// What the ring held before the last resize or restart is not wiped (tens of megabytes, most of it
// overwritten before anything could read it): positions before `silentFrom` read as silence, and
// the few samples just before it, which the play head's cubic read touches, are cleared.
class LayerRing
{
public:
    using Samples = std::vector<float, UnwrittenAllocator<float>>;
    Samples left, right;              // `size` samples each
    std::int32_t size = 0;            // a power of two (0 before the first resize)
    std::int32_t mask = 0;            // size - 1
    std::atomic<std::uint64_t> writePos { 0 };   // position of the next sample to be written
    std::uint64_t silentFrom = 0;                // positions before this hold no sound of this world

    // Sizes the ring to the smallest power of two holding `seconds` at `sampleRate`, silences
    // everything before the write head it places (see silentFrom). The memory is only reallocated
    // when the ring has to grow, so calling
    // it again at the same rate (the engine does, on the audio thread, after some state loads)
    // allocates nothing. A rate that is not positive and finite gets a small minimum ring, and the
    // ring never grows past maximumSize.
    //
    // Memory the ring grows into is cleared here, unless clearGrown is false: then the caller
    // clears it (all of it, or all it does not write first) before anything reads it. Returns
    // whether the ring grew.
    bool resize (double sampleRate, double seconds, std::uint64_t writePosition, bool clearGrown = true);

    // Four-point cubic read between samples; channel 0 is left, anything else right. Any
    // position is safe: reads wrap by masking, and a non-finite position, a position before
    // silentFrom or an unsized ring reads silence.
    float readCubic (int channel, double position) const noexcept;

    // Copies n samples of each channel in at the write head and advances it by n.
    void write (const float* l, const float* r, int n) noexcept;

    // Places the write head and silences everything before it, without wiping the samples (see
    // silentFrom). Allocates nothing.
    void restartAt (std::uint64_t writePosition) noexcept;

    // Silences the samples of positions from .. from + count - 1 (at most the whole ring).
    void clear (std::uint64_t from, std::int64_t count) noexcept;

    // Samples cleared just before silentFrom: the play head's cubic read reaches one back, the
    // checked read four.
    static constexpr std::int32_t silentGuard = 8;

    static constexpr std::int32_t minimumSize = 1 << 13;
    static constexpr std::int32_t maximumSize = 1 << 25;   // 40 s at 768 kHz fits
};
