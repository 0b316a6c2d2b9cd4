#pragma once

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>

// One of the water's six resonant rings. Only the fields the engine reads are here so far.
struct WaterRing
{
    std::int32_t note = 60;   // the ring's MIDI note
    float envelope = 0.0f;    // slow follower of the ring's output
};

// A ring struck since the last world frame: ring index / 5 and strength.
struct WaterEvent
{
    float ring = 0.0f;
    float strength = 0.0f;
};

// Layer 3 of the world: a stream with six rings tuned to the scale, drips that walk across them
// and rings held by the user's touch. Every drip and strike is a note on the engine's note queue.
//
// The engine sets the inputs below once per sub-block and reads the level, the rings and the
// events for its world frames. This class is still silent: its sound arrives with the water itself.
class WaterVoice
{
public:
    static constexpr int numRings = 6;
    static constexpr int maxEvents = 4;

    WaterVoice() noexcept;

    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Takes the scale when it differs from the one held or a retune is pending.
    void setScale (const ScaleState& newScale) noexcept;

    // Octave shift and ring resonance from the waterOct and waterRing knobs.
    void setOctaveAndRing (float octave, float ring) noexcept;

    // Adds n samples of water times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    // Corner frequency of the noise bed for the current world flags, in Hz.
    float worldBedCutoff() const noexcept;

    float sampleRate = 48000.0f;
    WorldRng rng;
    std::array<WaterRing, numRings> rings {};

    float bedCoef = 0.03f;
    float waterLevel = 0.4f;

    // Inputs the engine writes every sub-block.
    float daylightTerm = 0.0f;
    float flowTerm = 0.0f;
    float walk = 0.55f;

    float ringQ = 0.985f;          // -1 = recompute at the next seed or resonance change

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    // The ring held by a touch.
    std::uint8_t held = 0;
    std::int32_t heldRing = -1;
    std::int32_t heldNote = 0;
    float heldStrength = 0.0f;
    float heldTarget = 0.0f;

    ScaleState scale;
    std::uint8_t retunePending = 1;

    // Ring events since the last world frame; the engine copies them and resets the count.
    std::array<WaterEvent, maxEvents> events {};
    std::int32_t eventCount = 0;

    // Bound by the engine's prepare.
    NoteQueue* noteQueue = nullptr;
    std::int32_t midiChannel = 1;
};
