#pragma once

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>

// One visible drop hit for the world view: where on the frequency axis it landed and how loud.
struct RainHit
{
    float height = 0.0f;     // 0..1 on the log axis from 95 to 6200 Hz
    float loudness = 0.0f;
};

// Layer 1 of the world: rain drops. The rain also decides when lightning strikes and hands the
// engine the strike distances after each render. Its notes go to the engine's note queue.
//
// The engine sets the inputs below once per sub-block and reads the published values for its
// world frames. This class is still silent: its sound arrives with the rain itself.
class RainVoice
{
public:
    static constexpr int maxHits = 6;
    static constexpr int maxStrikes = 4;

    RainVoice() noexcept;

    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Takes the scale (the engine calls it when the scale differs or a retune is pending).
    void setScale (const ScaleState& newScale) noexcept;

    // Adds n samples of rain times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    // Copies the strike distances gathered since the last call (at most four) into out, forgets
    // them and returns how many there were.
    int takeStrikes (float* out) noexcept;

    // A lightning strike at distance 0 (near) .. 1 (far); a full list keeps its four strikes, and
    // the rain waits 7..14 s (less in a storm) before it strikes again by itself.
    void addStrike (float distance) noexcept;

    float sampleRate = 48000.0f;
    WorldRng rng;
    WorldRng tickRng;

    // Published for the world frames (and the wind, which reads the intensity).
    float rainIntensity = 0.0f;   // 0..1
    float size = 0.5f;            // drop size, 0 = 1300 Hz, 1 = 6200 Hz

    // Inputs the engine writes every sub-block. `sizeRegister` is the rainReg knob, 0..1.
    float cellOffset = 0.0f;
    float sizeRegister = 0.5f;
    float climateRate = 1.0f;
    float stormExcess = 0.0f;
    float plopShare = 0.0f;
    float plopPitch = 0.0f;

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    // Drop hits since the last world frame; the engine copies them and resets the count.
    std::array<RainHit, maxHits> hits {};
    std::int32_t hitCount = 0;

    std::array<float, maxStrikes> strikes {};
    std::int32_t strikeCount = 0;
    float strikeCountdown = 0.0f;   // seconds before the rain may strike again

    ScaleState scale;
    std::uint8_t retunePending = 1;

    // Bound by the engine's prepare.
    NoteQueue* noteQueue = nullptr;
    std::int32_t midiChannel = 2;
};
