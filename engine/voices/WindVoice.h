#pragma once

#include "engine/WorldRng.h"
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

// Layer 0 of the world: the wind, with the thunder of its own pool. The engine owns two: the
// world's wind, rendered ahead into layer 0, and the hand wind, rendered live while the user grips
// the wind layer.
//
// The engine sets the inputs below once per sub-block and reads the published values for its
// world frames. This class is still silent: its sound arrives with the wind itself.
class WindVoice
{
public:
    WindVoice() noexcept;

    // Prepares the voice for a sample rate and restarts it from a seed.
    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // World kind 0 MEADOW .. 5 RADIO: sets the five world flags.
    void setWorldType (int kind) noexcept;

    // Keeps a copy of the scale; a different one re-tunes the tone pair before the next sample.
    void setScale (const ScaleState& newScale) noexcept;

    // stormLift, treeAmount (the brightness, clamped to 0..1) and stormExcess from the storm
    // (already shifted by the climate) and the brightness.
    void setStorm (float storm, float bright) noexcept;

    // Adds n samples of wind (and of thunder while thunderInRender is set), times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    float sampleRate = 48000.0f;
    WorldRng rng;
    GustPool thunder;

    // Inputs the engine writes every sub-block.
    float rainIntensity = 0.0f;
    float daylightLift = 0.0f;
    float stormLift = 0.0f;
    float treeAmount = 0.5f;
    float stormExcess = 0.0f;
    float vowelOffset = 0.0f;
    float howlThreshold = 0.6f;
    float climateRate = 1.0f;

    // The wind touch, 0..1, set by the touch commands.
    float gripLevel = 0.0f;

    // Written by the hand-wind logic.
    float levelOverride = -1.0f;   // -1 = none; >= 0 forces the level (hand wind only)
    float timeScale = 1.0f;        // speed of the drifts
    float throwKick = 0.0f;        // -1..1, on the world's wind
    float swellCountdown = 0.0f;   // seconds until a queued swell, 0 = none
    float swellAmplitude = 0.3f;

    // Published for the world frames.
    float windLevel = 0.42f;       // 0.02..0.9
    float windTone = 0.0f;         // 0..1
    float howlAmount = 0.0f;       // 0..1
    float buffetGain = 0.0f;

    std::uint8_t thunderInRender = 1;

    ScaleState scale;
    std::uint8_t retunePending = 1;

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    std::array<RadioChirp, 3> radioChirps {};
};
