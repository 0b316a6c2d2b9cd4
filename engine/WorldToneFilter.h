#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/WorldRng.h"

#include <array>
#include <cstdint>

// The short sound that covers a change of world kind: a swept band of noise shaped per world,
// plus bubbles, drips or tinkles (grains), a falling whistle (ICE, RADIO) or an ember crackle
// (HEARTH). It is added over the final output by the processor's output stage, which also reads
// `clock` and `mode` to steer its own DEEP low-pass while a transition runs.
//
// Audio thread only. `prepare` may allocate (it sizes the two filters); `setWorld` and `process`
// never do.
class WorldToneFilter
{
public:
    // What the transition sounds like; chosen from the two world kinds by setWorld.
    enum Mode : std::int32_t
    {
        EnterDeep = 0,
        LeaveDeep = 1,
        Cave = 2,
        Meadow = 3,
        Hearth = 4,
        Ice = 5,
        Radio = 6
    };

    // One small resonant ping: a sine with a chirp and an exponential decay, panned.
    struct Grain
    {
        bool active = false;
        float start = 0.0f;        // seconds after the change
        float phase = 0.0f;        // radians
        float increment = 0.0f;    // radians per sample
        float chirp = 1.0f;        // factor on the increment per sample
        float envelope = 0.0f;
        float decay = 0.99f;       // per-sample factor
        float gain = 0.0f;
        float panLeft = 0.7f;
        float panRight = 0.7f;
    };

    static constexpr int maxGrains = 32;
    static constexpr std::uint64_t noiseSeed = 9546213;

    WorldToneFilter();

    // Sets everything that depends on the sample rate, reseeds the noise and goes idle.
    // The processor calls this from prepareToPlay.
    void prepare (double newSampleRate);

    // Starts (or restarts) the transition from one world kind (0 MEADOW .. 5 RADIO) to another.
    void setWorld (int previousWorld, int newWorld) noexcept;

    // Adds the running transition to n samples of output. `right` is null for a mono output,
    // in which case both grain channels are averaged into `left`. Does nothing while idle.
    void process (float* left, float* right, int n) noexcept;

    bool isRunning() const noexcept { return clock >= 0.0f; }

    float sampleRate = 48000.0f;
    WorldRng rng;
    juce::dsp::StateVariableTPTFilter<float> noiseFilter;
    juce::dsp::StateVariableTPTFilter<float> crackleFilter;
    float crackleLevel = 1.0f;
    float sweepPhase = 0.0f;
    float sweepEnvelope = 1.0f;
    float sweepLevel = 0.0f;
    float sweepEnvelopeDecay = 0.999f;
    float sweepLevelDecay = 0.9999f;
    float sweepStartHz = 4000.0f;
    float sweepEndHz = 600.0f;
    float sweepAmount = 0.12f;
    std::array<Grain, maxGrains> grains {};
    float clock = -1.0f;                  // seconds since the change; -1 while idle
    std::int64_t samplesSinceChange = 0;  // the band and crackle steps count these, across blocks
    std::int32_t mode = EnterDeep;

private:
    void configureFilters (double rate);
};
