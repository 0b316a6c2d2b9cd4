#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "engine/voices/VoiceFilter.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>

// One of the water's six resonant rings: noise bursts (drips, strikes, a held touch) ring through
// a band-pass tuned to the ring's scale note.
struct WaterRing
{
    gloam::VoiceFilter resonatorA;   // at the ring's frequency
    gloam::VoiceFilter resonatorB;   // an inharmonic second mode, DEEP only
    std::int32_t note = 60;                                // the ring's MIDI note
    float burstAmplitude = 0.0f;
    float burstDecrement = 0.0f;                           // per sample
    float envelope = 0.0f;                                 // slow follower of the ring's output
};

// A sine partial that a drip or strike sounds in ICE (a falling chime) and RADIO (a short beep).
struct BellPartial
{
    float phase = 0.0f;            // radians
    float phaseIncrement = 0.0f;   // radians per sample at the final frequency
    float glide = 0.0f;            // extra frequency, as a multiple of twice the final one
    float amplitude = 0.0f;
    float gain = 0.0f;
    float leftGain = 0.7f;
    float rightGain = 0.7f;
    float decay = 0.9999f;         // per-sample multiplier once the hold is over
    std::int32_t holdCount = 0;    // samples left of the attack (RADIO)
};

// A ring struck since the last world frame: ring index / 5 and strength.
struct WaterEvent
{
    float ring = 0.0f;
    float strength = 0.0f;
};

// Layer 3 of the world: a stream. A filtered noise bed whose strength wanders, six rings tuned to
// the current scale, a random-walk drip that strikes the rings one after another, rings struck or
// held by the user's touches, and in ICE and RADIO sine bells sounded by every strike. Every drip
// and strike is a timed note on the engine's note queue and a held touch holds one.
//
// Held by value in the world engine, which seeds it, sets its inputs and scale before every
// sub-block, and reads its level, rings and events for the world frames. Audio thread only; after
// the first seeding nothing here allocates.
class WaterVoice
{
public:
    static constexpr int numRings = 6;
    static constexpr int numPartials = 8;
    static constexpr int maxEvents = 4;

    // Scale degrees above the tonic of the six rings.
    static constexpr int ringSteps[numRings] = { 0, 2, 4, 7, 9, 11 };

    WaterVoice() noexcept;

    // Restarts the voice at a sample rate from a seed. Called after the world flags are set.
    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Retunes the rings when the scale differs from the one held or a retune is pending.
    void setScale (const ScaleState& newScale) noexcept;

    // Octave shift (-1..2) and ring resonance from the waterOct and waterRing knobs (0..1).
    void setOctaveAndRing (float octave, float ring) noexcept;

    // Adds n samples of water, times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    // A touch on the water row: holds ring `ring` (clamped to 0..5) at `strength` (0..1). A touch
    // on another ring moves the hold; one on the held ring only changes its strength.
    void touch (int ring, float strength) noexcept;

    // Strikes ring k (clamped to 0..5) with strength s (0..1) at the start of the next render.
    void strikeRing (int k, float s) noexcept;

    // Ends the held note; the held ring fades out on its own.
    void releaseHeld() noexcept;

    // One drip at sample `sampleIndex` of the current render.
    void drip (int sampleIndex) noexcept;

    // Starts a bell partial for ring k (ICE and RADIO only).
    void ringVoice (int k, float strength) noexcept;

    // Corner frequency of the noise bed for the current world flags, in Hz.
    float worldBedCutoff() const noexcept;

    // Highest centre frequency a ring filter may take at the current rate.
    float maxFilterHz() const noexcept { return 0.45f * sampleRate; }

    //==============================================================================================
    float sampleRate = 48000.0f;
    WorldRng rng;
    RandomDrift levelDrift { 0.0f, 1.0f, 1.0f };
    RandomDrift rippleDrift { 0.0f, 1.0f, 1.0f };
    std::array<WaterRing, numRings> rings;

    float bedLeft = 0.0f, bedRight = 0.0f;   // bed noise states
    float bedCoef = 0.03f;                   // one-pole coefficient of the bed noise
    float bedGain = 0.0f;
    float waterLevel = 0.4f;
    float dripProbability = 0.0f;            // per sample

    // Inputs the engine writes every sub-block.
    float daylightTerm = 0.0f;
    float flowTerm = 0.0f;
    float walk = 0.55f;                      // chance that a drip stays on the last ring

    std::int32_t octaveShift = 0;
    float ringQ = 0.985f;                    // resonance of every ring filter; -1 = recompute

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    float partialAttack = 0.005f;
    float beepDecay = 0.995f;
    std::array<BellPartial, numPartials> partials {};
    float glideDecay = 0.999f;
    float ringOutDecay = 0.9999f;

    // The ring held by a touch.
    std::uint8_t held = 0;
    std::int32_t heldRing = -1;
    std::int32_t heldNote = 0;
    float heldStrength = 0.0f;
    float heldTarget = 0.0f;

    std::int32_t walkRing = 1;               // ring of the last drip or strike

    ScaleState scale;
    std::uint8_t retunePending = 1;

    // Bound by the engine's prepare; without a queue the voice sends no notes.
    NoteQueue* noteQueue = nullptr;
    std::int32_t midiChannel = 1;

    // Ring events since the last world frame; the engine copies them and resets the count.
    std::array<WaterEvent, maxEvents> events {};
    std::int32_t eventCount = 0;

    std::int32_t controlCountdown = 0;

    static constexpr int controlInterval = 64;   // samples per control tick

private:
    void controlTick() noexcept;
    // Up to controlInterval samples with no control tick among them, from sample `offset` of the
    // render call on.
    void renderSpan (float* left, float* right, int n, int offset, float gain) noexcept;
    // Adds n samples of the sounding bell partials.
    void renderBells (float* left, float* right, int n) noexcept;
    // A drip without the bell it sounds in ICE and RADIO; returns its strength (the ring is walkRing).
    float dripWithoutBell (int sampleIndex) noexcept;
    void retune() noexcept;
    void applyResonance() noexcept;
    void addEvent (int ring, float strength) noexcept;
    float worldQFactor() const noexcept;
    float clampFilterHz (double hz) const noexcept;
};
