#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/WorldRng.h"
#include "engine/voices/VoiceFilter.h"
#include "engine/voices/GustPool.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>

// A falling radio chirp of the RADIO world. The engine starts one with every lightning strike;
// the wind renders it.
struct RadioChirp
{
    std::uint8_t active = 0;
    float time = 0.0f;        // seconds; a chirp starts at -0.3, so it is heard 0.3 s after it is set
    float amplitude = 0.0f;
    float phase = 0.0f;       // radians
    float pan = 0.5f;         // 0 left .. 1 right
};

// A short resonant ping of leaves: a two-pole resonator excited by decaying noise.
struct LeafGrain
{
    std::int32_t remaining = 0;   // samples left; <= 0 = free
    float y1 = 0.0f;
    float y2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float panL = 0.0f;
    float panR = 0.0f;
    float excitation = 0.0f;
    float decay = 0.0f;
};

// A storm swell: a smooth rise, a hold and a smooth fall of the wind level.
struct Swell
{
    std::uint8_t active = 0;
    float time = 0.0f;       // seconds since it started
    float attack = 1.0f;     // seconds
    float hold = 1.0f;
    float release = 1.0f;
    float amplitude = 0.0f;
};

// Layer 0 of the world: the wind, with the thunder of its own pool. Pink noise through a body band
// whose brightness follows the wind's strength, two vowel-like noise formants, a howl that opens
// when the wind is strong, sub-audio buffeting, leaf grains, a pair of noise tones on the scale,
// storm swells and, in RADIO, falling chirps.
//
// The engine owns two: the world's wind, rendered ahead into layer 0, and the hand wind, rendered
// live while the user grips the wind layer (it forces the level through `levelOverride`, runs its
// drifts at `timeScale` and has its thunder mixed on its own, `thunderInRender` 0).
//
// The engine sets the inputs below once per sub-block and reads the published values for its
// world frames. Audio thread only; after construction nothing allocates.
class WindVoice
{
public:
    static constexpr int numLeafGrains = 28;
    static constexpr int numChirps = 3;
    static constexpr int controlInterval = 32;   // samples per control step

    using Filter = gloam::VoiceFilter;

    WindVoice() noexcept;

    // Prepares the voice for a sample rate and restarts it from a seed.
    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // World kind 0 MEADOW .. 5 RADIO (anything else counts as MEADOW): sets the five world flags and
    // the world's colour. Setting the world already in force changes nothing.
    void setWorldType (int kind) noexcept;

    // Keeps a copy of the scale; a different one re-tunes the tone pair before the next sample.
    void setScale (const ScaleState& newScale) noexcept;

    // stormLift, treeAmount (the brightness, clamped to 0..1) and stormExcess from the storm
    // (already shifted by the climate) and the brightness.
    void setStorm (float storm, float bright) noexcept;

    // Adds n samples of wind (and of thunder while thunderInRender is set), times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    // The highest cutoff any of the wind's filters is given at a sample rate: safely below Nyquist.
    static float highestCutoff (float rate) noexcept { return 0.45f * rate; }

    float sampleRate = 48000.0f;
    WorldRng rng;
    GustPool thunder;

    // Slow random walks: sway (tens of seconds), gusts, flutter, the two vowels and the howl.
    RandomDrift swayDrift { 0.0f, 25.0f, 0.16f };
    RandomDrift gustDrift { 0.0f, 3.0f, 0.45f };
    RandomDrift flutterDrift { 0.0f, 0.35f, 0.9f };
    RandomDrift formantDrift1 { 0.0f, 5.0f, 0.5f };
    RandomDrift formantDrift2 { 0.0f, 5.0f, 0.5f };
    RandomDrift howlDrift { 0.0f, 1.2f, 0.4f };

    // [0] left / on the tonic, [1] right / four scale steps higher.
    std::array<Filter, 2> bodyLowPass;
    std::array<Filter, 2> bodyHighPass;
    std::array<Filter, 2> toneBandPass;
    std::array<Filter, 2> formantBandPass;
    Filter howlBandPass;

    float pinkState[2][3] {};

    std::array<LeafGrain, numLeafGrains> leafGrains {};
    Swell swell;

    ScaleState scale;
    std::uint8_t retunePending = 1;

    // Inputs the engine writes every sub-block.
    float rainIntensity = 0.0f;
    float daylightLift = 0.0f;
    float stormLift = 0.0f;
    float treeAmount = 0.5f;
    float stormExcess = 0.0f;
    float vowelOffset = 0.0f;
    float howlThreshold = 0.6f;
    float climateRate = 1.0f;

    // The wind touch, 0..1, set by the touch commands, and its smoothed value.
    // The thunder's smoothed level as the control steps hear it: taken at the start of every
    // render call, or, with thunderHeardPerFrame, set by the world engine once per world frame, so
    // that the wind sounds the same whatever the length of its render calls.
    float thunderHeard = 0.0f;
    bool thunderHeardPerFrame = false;

    float gripLevel = 0.0f;
    float gripSmooth = 0.0f;

    // Written by the hand-wind logic.
    float levelOverride = -1.0f;   // -1 = none; >= 0 forces the level (hand wind only)
    float timeScale = 1.0f;        // speed of the drifts
    float throwKick = 0.0f;        // -1..1, on the world's wind
    float swellCountdown = 0.0f;   // seconds until a queued swell, 0 = none
    float swellAmplitude = 0.3f;

    // Computed every control step.
    float buffetWalk = 0.0f;
    float buffetState = 0.0f;
    float buffetCoef = 0.0f;
    float bodyGain = 0.0f;
    float leafRate = 0.0f;         // probability of a new leaf grain per sample
    float leafGain = 0.0f;
    float tonalGain = 0.0f;
    float formantGain = 0.0f;
    float howlGain = 0.0f;
    float toneState = 0.0f;
    float toneCoef = 0.0f;

    // Published for the world frames (the frame carries buffetGain / 0.3).
    float windLevel = 0.42f;       // 0.02..0.9
    float windTone = 0.0f;         // 0..1
    float howlAmount = 0.0f;       // 0..1
    float buffetGain = 0.0f;

    std::uint8_t thunderInRender = 1;
    std::int32_t controlCountdown = 0;

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    std::array<RadioChirp, numChirps> radioChirps {};

    // The world's ranges (Hz); MEADOW's until a world is set.
    float bodyLow = 110.0f, bodyHigh = 700.0f;
    float formantLow = 320.0f, formantHigh = 1350.0f;
    float howlLow = 260.0f, howlHigh = 820.0f;

private:
    int worldIndex() const noexcept;
    void applyWorldTable() noexcept;
    void retune() noexcept;
    void controlStep() noexcept;
    // Returns the slot the new grain took.
    int spawnLeafGrain() noexcept;
    // One run of samples under one control step.
    void renderRun (float* left, float* right, int length, float gain) noexcept;
    // One bit per leaf grain that is sounding, grain 0 lowest.
    std::uint32_t soundingLeaves() const noexcept;
    void renderChirps (float* left, float* right, int n, float gain) noexcept;
    void setCutoff (Filter& filter, float hz) const noexcept;
};
