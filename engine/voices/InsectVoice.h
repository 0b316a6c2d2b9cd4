#pragma once

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>

// One of the eight insect singers. Only the fields the engine reads are here so far.
struct Singer
{
    std::int32_t kind = 1;        // 0..2; 2 is a triller
    std::int32_t note = 0;        // MIDI note of the current or last song, 0 before the first
    float position = 0.5f;        // 0.02..0.98 along the layer
    std::uint8_t singing = 0;
    float level = 0.0f;           // smoothed singing state, 0..1
};

// Layer 2 of the world: eight insect singers that alternate songs and pauses, each song one MIDI
// note on the engine's note queue.
//
// The engine sets the inputs below once per sub-block and reads the singers for its world frames.
// This class is still silent: its sound arrives with the insects themselves.
class InsectVoice
{
public:
    static constexpr int numSingers = 8;

    InsectVoice() noexcept;

    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Derives a singer's sound from its kind, its draws, the world flags and the sample rate.
    void tuneSinger (Singer& singer) noexcept;

    // Adds n samples of insects times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    float sampleRate = 48000.0f;
    WorldRng rng;
    std::array<Singer, numSingers> singers {};

    // Inputs the engine writes every sub-block.
    float weatherGainTarget = 1.0f;
    float nightLift = 1.0f;
    float chorus = 1.0f;
    float eagerness = 1.0f;
    std::int32_t trillCount = 2;
    float pace = 1.0f;
    ScaleState scale;

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    // Bound by the engine's prepare.
    NoteQueue* noteQueue = nullptr;
    std::int32_t midiChannel = 3;
};
