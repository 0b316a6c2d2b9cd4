#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "engine/voices/VoiceFilter.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>

// The rain's drop-size scale. A size s stands for the frequency 1300 * (6200/1300)^s Hz: 1 is
// 6200 Hz, 0 is 1300 Hz and -rainLowestSize is 95 Hz. The register knob (0..1) spreads over the
// sizes so that its lower half reaches down to 95 Hz.
constexpr float rainLowestSize = 1.6747f;           // ln(1300/95) / ln(6200/1300)

// Frequency (Hz) of a drop size.
float rainSizeHz (float size) noexcept;

// Register knob value c (0..1) to a drop size: c itself from 0.5 up, below that stretched down to
// -rainLowestSize at 0.
float expandSize (float c) noexcept;

// Knob value whose expanded size sits at height h (0..1) of the log-frequency axis from 95 Hz to
// 6200 Hz: the inverse of expandSize applied to the size at h. Pure; any thread.
float rainSizeFromHeight (float h) noexcept;

// One visible drop hit for the world view: where on the frequency axis it landed and how loud.
struct RainHit
{
    float height = 0.0f;     // 0..1 on the log axis from 95 to 6200 Hz
    float loudness = 0.0f;
};

// One sounding drop: a plop (a decaying sine that may glide) or a tick (decaying noise through a
// two-pole resonator).
struct RainDrop
{
    std::uint8_t active = 0;
    float phase = 0.0f;         // radians
    float step = 0.0f;          // radians per sample
    float env = 0.0f;
    float decay = 0.0f;         // per sample
    float gain = 0.0f;
    float panL = 0.0f;
    float panR = 0.0f;
    float glide = 1.0f;         // factor on step per sample; 1 = none
    std::uint8_t isTick = 0;
    float tickGain = 0.0f;
    float overtoneStep = 0.0f;
    float overtonePhase = 0.0f;
    float overtoneAmp = 0.0f;
    float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f, x1 = 0.0f, x2 = 0.0f;
};

// Layer 1 of the world: rain drops, up to 48 at once, as many as a slowly drifting intensity asks
// for and as big as a drifting size around the chosen register. In MEADOW and CAVE the drops also
// excite a body tuned to the scale's tonic. The rain decides when lightning strikes and hands the
// engine the strike distances after each render, and it sends one MIDI note per drop through the
// engine's note queue.
//
// The engine sets the inputs below once per sub-block and reads the published values for its
// world frames. Audio thread only; nothing allocates after construction.
class RainVoice
{
public:
    static constexpr int maxDrops = 48;
    static constexpr int maxHits = 6;
    static constexpr int maxStrikes = 4;
    static constexpr int controlInterval = 64;   // samples per control step

    RainVoice() noexcept;

    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Takes the scale and re-tunes the body (the engine calls it when the scale differs or a retune
    // is pending).
    void setScale (const ScaleState& newScale) noexcept;

    // Adds n samples of rain times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    // Copies the strike distances gathered since the last call (at most four) into out, forgets
    // them and returns how many there were.
    int takeStrikes (float* out) noexcept;

    // A lightning strike at distance 0 (near) .. 1 (far); a full list keeps its four strikes, and
    // the rain waits 7..14 s (less in a storm) before it strikes again by itself.
    void addStrike (float distance) noexcept;

    // One drop of a size on the size scale; strength below 0 draws a random one. Refused silently
    // (no sound, hit or note) while all 48 drops sound.
    void addDrop (bool plop, float size, float strength) noexcept;

    float sampleRate = 48000.0f;
    WorldRng rng;        // drops, strikes, pans and the drifts
    WorldRng tickRng;    // the noise of tick drops

    RandomDrift intensityDrift { 0.0f, 18.0f, 0.3f };
    RandomDrift sizeDrift { 0.0f, 30.0f, 0.16f };

    std::array<RainDrop, maxDrops> drops {};

    // Published for the world frames (and the wind, which reads the intensity).
    float rainIntensity = 0.0f;   // 0..1
    float size = 0.5f;            // drop size on the size scale
    float dropRate = 0.0f;        // probability of a new drop per sample

    // Inputs the engine writes every sub-block. `sizeRegister` is the rainReg knob, 0..1.
    float cellOffset = 0.0f;
    float sizeRegister = 0.5f;
    float climateRate = 1.0f;
    float stormExcess = 0.0f;
    float plopShare = 0.0f;
    float plopPitch = 0.0f;       // octaves, -1..1

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    std::int32_t controlCountdown = 0;

    // Drop hits since the last world frame; the engine copies them and resets the count.
    std::array<RainHit, maxHits> hits {};
    std::int32_t hitCount = 0;

    std::array<float, maxStrikes> strikes {};
    std::int32_t strikeCount = 0;
    float strikeCountdown = 0.0f;   // seconds before the rain may strike again

    gloam::VoiceFilter body;

    ScaleState scale;
    std::uint8_t retunePending = 1;

    // Bound by the engine's prepare.
    NoteQueue* noteQueue = nullptr;
    std::int32_t midiChannel = 2;

    // Sample of the current render a new drop belongs to (its note's offset).
    std::int32_t sampleIndex = 0;

private:
    // A drop over the part of one span in which it sounds.
    struct Life
    {
        RainDrop drop;
        std::int32_t start = 0, end = 0;   // samples [start, end) of the span
        std::int32_t next = -1;            // the slot's next life in this span
        std::int32_t noise = 0;            // where its noise starts in tickNoise (ticks)
    };

    // At most every slot's drop at the start of a span plus one new drop per sample.
    static constexpr int maxLives = maxDrops + controlInterval;

    std::array<Life, maxLives> lives {};
    // At most maxDrops drops sound on any one sample.
    std::array<float, maxDrops * controlInterval> tickNoise {};

    void controlStep() noexcept;
    // Up to controlInterval samples with no control step among them, from sample `offset` of the
    // render call on.
    void renderSpan (float* left, float* right, int n, int offset, float gain) noexcept;
    // Starts a drop in the given slot (see addDrop); false when the size is not a number.
    bool startDrop (RainDrop& drop, bool plop, float size, float strength) noexcept;
    float belowNyquist (float hz) const noexcept;
};
