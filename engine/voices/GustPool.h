#pragma once

#include "engine/WorldRng.h"

#include <array>
#include <cstdint>
#include <memory>

// One sound source of a lightning strike waiting to be heard: a segment of the channel, a piece
// of the cloud or an echo of one of them.
struct ThunderSource
{
    float delay = 0.0f;              // seconds while a strike is built, samples once in the pool
    float gain = 0.0f;
    float brightness = 1.0f;         // 1 channel, 0.6 cloud, x0.35 for an echo
    float lateral = 0.0f;            // -1 (left) .. 1 (right): decides the pan
    float attack = 0.012f;           // seconds
    float decay = 0.35f;             // seconds, time constant
    std::uint8_t isChannel = 0;      // channel segments crackle when they are near
    float distance = 0.0f;           // km
    std::int32_t restrikes = 0;      // 0..3
    float restrikeInterval = 0.04f;  // seconds
};

// One sounding source: low-passed coloured noise under an attack/decay envelope, plus crackle
// bursts for near channel segments, with optional re-strikes that lift the envelope again.
// Counters are in samples.
struct RumbleVoice
{
    std::uint8_t active = 0;
    std::uint8_t attacking = 0;
    float env = 0.0f;
    float attackCoef = 0.0f;
    float decayCoef = 0.0f;          // per sample at rate 1
    float decayPerSample = 0.0f;     // decayCoef ^ rate
    float gain = 0.0f;
    float noise = 0.0f;              // state of the coloured noise
    float lp1 = 0.0f;
    float lp2 = 0.0f;
    float lpCoef = 0.0f;
    float noisePole = 0.0f;
    float noiseInput = 0.0f;
    float distance = 0.0f;
    float baseGain = 0.0f;
    float brightness = 0.0f;
    float panL = 0.0f;
    float panR = 0.0f;
    std::int32_t crackleLeft = 0;
    std::int32_t crackleLength = 0;
    std::int32_t burstLeft = 0;
    std::int32_t burstLength = 0;
    std::int32_t burstBase = 0;
    std::int32_t gapLeft = 0;
    std::int32_t gapBase = 0;
    float crackAmp = 0.0f;
    float burstAmp = 0.0f;
    float click1 = 0.0f;
    float click2 = 0.0f;
    std::uint8_t firstBurst = 0;
    std::int32_t restrikes = 0;
    std::int32_t restrikeCountdown = 0;
    std::int32_t restrikeInterval = 0;
    float restrikeLevel = 0.0f;
};

// The thunder of the world. A strike is modelled as sound sources placed around the listener:
// 32 segments of the channel climbing from the ground, 24 pieces running through the cloud and
// 24 echoes of them. Each is heard after its distance over the speed of sound, louder when near
// and when its segment lies across the line of sight, and is played by one of 22 rumble voices.
// The sum passes a 50 Hz high-pass. The whole pool can be slowed (rate 0..2) and bent (-1..1),
// which is how a held roll is stretched and pulled.
//
// A value type: fixed arrays and a scratch made with the pool; nothing allocates on the audio thread.
//
// Rendering works on runs of samples in which no source starts and no voice re-strikes: the
// envelopes of all sounding voices are run first, then the shared random source is drawn in the
// order the voices take their values sample by sample (noise, then crackle), then each voice's
// filters run over the run with four voices side by side, and their outputs are summed in voice
// order. Every value is the one a sample-by-sample loop would give.
class GustPool
{
public:
    static constexpr int channelSegments = 32;
    static constexpr int cloudSegments = 24;
    static constexpr int strikeSources = channelSegments + cloudSegments;
    static constexpr int echoGroups = 2;
    static constexpr int echoesPerGroup = 12;
    static constexpr int maxPending = strikeSources + echoGroups * echoesPerGroup;
    static constexpr int numVoices = 22;

    GustPool() noexcept;

    // Clears every source and voice, sets the rate-dependent coefficients and seeds the pool's
    // own random source. Keeps `muffled` and `radio`.
    void prepare (float newSampleRate, std::uint64_t seed) noexcept;

    // One lightning strike at distance parameter x (0 overhead .. 1 far; clamped). Sources of an
    // earlier strike that are still waiting are dropped; voices already sounding go on.
    // A non-finite x strikes nothing.
    void spawn (float x) noexcept;

    // Adds n samples of thunder, times gain, into both buffers.
    void render (float* left, float* right, int n, float gain) noexcept;

    // Time scale of the whole pool, clamped to 0..2 (0 freezes delays, attacks and decays).
    void setRate (float r) noexcept;

    // Bend, clamped to -1..1, recolouring the voices already sounding: every source sounds as if
    // 3^p times as far away (positive: darker and softer; negative: nearer, brighter, crackling).
    void setPitch (float p) noexcept;

    // Starts a voice for a source (the first free voice, else the quietest) and returns it.
    RumbleVoice& startVoice (const ThunderSource& s) noexcept;

    // State, read by the wind, the engine's world frames and the hand wind.
    float sampleRate = 48000.0f;
    WorldRng rng;
    std::array<ThunderSource, maxPending> pending {};
    std::int32_t pendingCount = 0;
    std::array<RumbleVoice, numVoices> voices {};

    float b0 = 1.0f, b1 = -2.0f, b2 = 1.0f, a1 = -1.99f, a2 = 0.99f;
    float leftState1 = 0.0f, leftState2 = 0.0f, rightState1 = 0.0f, rightState2 = 0.0f;

    float thunderLevel = 0.0f;       // loudest voice this sample, 0..1
    float thunderSmooth = 0.0f;      // its smoothed value
    float releaseCoef = 0.0f;
    float crackleCoef = 0.0f;
    float crackleCoefRadio = 0.0f;
    float lastStrikeDistance = 1.0f; // 0 near .. 1 far
    float rate = 1.0f;
    float pitch = 0.0f;
    std::uint8_t muffled = 0;        // DEEP, HEARTH, ICE: only the dark rumble, no crackle
    std::uint8_t radio = 0;          // RADIO: only the crackle

private:
    // Scratch for one run of samples, per voice slot (the sounding voices packed in index order).
    static constexpr int maxRun = 64;
    static constexpr int maxSlots = (numVoices + 3) / 4 * 4;

    struct RunScratch
    {
        alignas (16) float noise[maxRun * maxSlots];     // [sample][slot]: the voice's noise draw
        alignas (16) float env[maxRun * maxSlots];       // [sample][slot]: its envelope after the step
        alignas (16) float click[maxRun * maxSlots];     // [sample][slot]: its smoothed crackle
        alignas (16) float out[maxSlots][maxRun];        // [slot][sample]: what it adds (before pan)
        alignas (16) float sumL[maxRun];
        alignas (16) float sumR[maxRun];
        float peak[maxRun];
        std::int32_t voiceOf[maxSlots];
        std::int32_t heardFor[maxSlots];                 // samples of the run the slot sounds
        std::uint8_t restrikesAtEnd[maxSlots];
        std::uint8_t crackling[maxSlots];
    };

    // The scratch lives on the heap, made with the pool (never on the audio thread), so that the
    // pool and the wind that holds it keep their compact layout; a copy gets scratch of its own.
    struct ScratchBox
    {
        ScratchBox() : scratch (new RunScratch()) {}
        ScratchBox (const ScratchBox&) : ScratchBox() {}
        ScratchBox& operator= (const ScratchBox&) noexcept { return *this; }
        std::unique_ptr<RunScratch> scratch;
    };

    ScratchBox box;

    void renderRun (int length, float clickCoef) noexcept;
    void runEnvelopes (int slots, int length) noexcept;
    void drawRun (int slots, int length, float clickCoef) noexcept;
    void filterRun (int slots, int length) noexcept;

    void setCoefficients() noexcept;
    void applyTone (RumbleVoice& v) const noexcept;
    bool isIdle() const noexcept;
};
