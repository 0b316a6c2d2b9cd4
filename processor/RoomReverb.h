#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

// The output stage's room: per side eight damped combs in parallel and four all-passes in series,
// with juce::Reverb's tunings, parameter scaling, 10 ms parameter smoothing and arithmetic (down to
// its flush of tiny values by adding and taking away 0.1), so the sound is the one juce::Reverb
// makes. What differs is how it runs: a block is cut into runs that end where some delay line
// wraps, so the 24 line positions advance by one instead of each being wrapped with an integer
// division at every sample, and while the gains hold still the work goes four lanes wide (SSE2,
// the x86-64 baseline): within a run no line reads what the run writes.
//
// setSampleRate allocates; everything else never does. Audio thread only.
class RoomReverb
{
public:
    using Parameters = juce::Reverb::Parameters;

    RoomReverb();

    // Takes new levels, room size, damping, width and freeze; the gains and the damping glide
    // there over 10 ms.
    void setParameters (const Parameters& newParameters) noexcept;

    // Sizes the delay lines for the rate (clearing them) and ends any glide.
    void setSampleRate (double sampleRate);

    // Silences the delay lines.
    void reset() noexcept;

    void processStereo (float* left, float* right, int numSamples) noexcept;
    void processMono (float* samples, int numSamples) noexcept;

    static constexpr int numCombs = 8;
    static constexpr int numAllPasses = 4;

private:
    // One delay line: `size` samples in `store` from `offset`, read and written at `index`.
    struct Line
    {
        int offset = 0, size = 0, index = 0;
    };

    // A run sample by sample, as the gains glide (or where SSE2 is missing).
    template <bool stereo, bool gliding>
    void run (float* left, float* right, int n) noexcept;

    // A run of at most maxRun samples at steady gains: the combs four at a time side by side, the
    // all-passes and the mix four samples at a time. The same operations in the same order as
    // `run`, so the same samples.
    template <bool stereo>
    void runSteady (float* left, float* right, int n) noexcept;

    template <bool stereo>
    void process (float* left, float* right, int numSamples) noexcept;

    static constexpr int maxRun = 256;

    int samplesToNextWrap (int channels) const noexcept;
    void advance (int channels, int n) noexcept;

    std::vector<float> store;
    std::array<std::array<Line, numCombs>, 2> combs {};
    std::array<std::array<Line, numAllPasses>, 2> allPasses {};
    std::array<std::array<float, numCombs>, 2> combLast {};

    float gain = 0.015f;
    juce::SmoothedValue<float> damping, feedback, dryGain, wetGain1, wetGain2;

    JUCE_DECLARE_NON_COPYABLE (RoomReverb)
};
