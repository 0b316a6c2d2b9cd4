#pragma once

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "processor/music/ScaleState.h"

#include <array>
#include <cstdint>
#include <vector>

// One of the eight insect singers: a kind (2 is a triller), three personal draws, and outside
// MEADOW a sound generator (its mode) chosen by the kind and the world.
struct Singer
{
    float a = 0.0f, h = 0.0f, m = 0.0f;   // a sets the frequency, h the pulse or click rate, m the vibrato rate
    std::int32_t mode = 0;                 // 0..7; 0 is the MEADOW song
    float clickProbability = 0.0f;         // per sample (mode 1)
    float clickAmplitude = 0.0f;
    float c1 = 0.0f, c2 = 0.0f, c3 = 0.0f; // two-pole resonator (mode 1)
    float y1 = 0.0f, y2 = 0.0f;
    float envelope = 0.0f;                 // modes 2, 6, 7
    float chirpStart = 1.0f, chirpEnd = 1.0f; // frequency ratios across a pulse (mode 4)
    std::int32_t pulseCount = 0;           // modes 3, 5, 7
    float phaseIncrement = 0.0f;           // radians per sample
    float pulseRate = 0.0f;                // pulses per sample
    float pan = 0.5f;                      // singer index / 7
    float phase = 0.0f;                    // radians
    float pulsePhase = 0.0f;               // 0..1
    std::int32_t kind = 1;                 // 0..2
    float duty = 0.55f;                    // sounding fraction of each pulse
    float gain = 1.0f;
    float songMin = 0.5f, songMax = 2.2f;  // seconds
    float pauseMin = 0.8f, pauseMax = 4.5f;
    float frequency = 4500.0f;             // nominal tone; the MIDI note is the scale note nearest to it
    std::int32_t note = 0;                 // MIDI note of the current or last song, 0 before the first
    float vibratoPhase = 0.0f;             // radians
    float vibratoIncrement = 0.0f;         // radians per sample
    float vibratoDepth = 0.004f;           // relative frequency deviation
    float position = 0.5f;                 // 0.02..0.98 along the layer; wanders with the swarm
    RandomDrift drift { 0.0f, 1.0f, 1.0f };
    std::uint8_t singing = 0;
    float timer = 1.0f;                    // seconds left in the current song or pause
    float level = 0.0f;                    // smoothed singing state, 0..1, for the view
};

// Layer 2 of the world: eight insect singers that alternate songs and pauses. They sing more at
// night, with company and with eagerness, hush under rain and thunder, and every song is one MIDI
// note (the scale note nearest to the singer's own pitch). Outside MEADOW each kind has its own
// sound: clicks and swells under water, chirps in the cave, crackling triple pulses by the
// hearth, glass tones on the ice, and on the radio the trillers key a Morse call.
//
// Held by value inside the world engine; audio thread only. Renders at unit gain; nothing is
// allocated after the first seeding (which builds the shared Morse table).
class InsectVoice
{
public:
    static constexpr int numSingers = 8;
    static constexpr int controlInterval = 64;   // samples per control tick

    InsectVoice() noexcept;

    // Rebuilds every singer from a seed. The world flags must already be set.
    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Derives a singer's sound from its kind, its draws, the world flags and the sample rate.
    // Leaves its song state, note, position and kind alone.
    void tuneSinger (Singer& singer) noexcept;

    // Adds n samples of insects times gain to both buffers.
    void render (float* left, float* right, int n, float gain) noexcept;

    // The control step: weather smoothing, swarm movement, song and pause timers, MIDI.
    void controlTick (float dt) noexcept;


    // A poke on the insect row at height x: the nearest singer sings now or sings longer; a strong
    // poke with reachSecond also moves the second-nearest.
    void touch (float x, float strength, bool reachSecond) noexcept;

    // The kind singer i takes with `trills` trillers.
    static int kindFor (int singerIndex, int trills) noexcept;

    bool isMeadow() const noexcept { return (deep | cave | hearth | ice | radio) == 0; }

    //==============================================================================================
    float sampleRate = 48000.0f;
    WorldRng rng;                          // source A: the singers' draws, drifts and timers
    std::array<Singer, numSingers> singers {};
    std::int32_t controlCountdown = 0;
    std::int32_t sampleIndex = 0;          // offset within the render call; MIDI is queued here
    ScaleState scale;

    NoteQueue* noteQueue = nullptr;        // bound by the engine
    std::int32_t midiChannel = 3;

    float weatherGain = 1.0f;              // smoothed weatherGainTarget
    float weatherGainTarget = 1.0f;
    float nightLift = 1.0f;
    float chorus = 1.0f;
    float eagerness = 1.0f;
    std::int32_t trillCount = 2;
    float pace = 1.0f;                     // multiplies every pulse rate

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    float morseStep = 0.0f, glassAttackStep = 0.0f, glassReleaseStep = 0.0f;
    WorldRng clickRng;                     // source B: the noise of the resonant clicks
    float swellStep = 0.0f;
    float clickDecay = 0.0f;

private:
    void startSong (Singer& singer) noexcept;

    // Up to controlInterval samples in which no control tick falls, added to the two outputs.
    void renderSpan (float* left, float* right, int n, float gain) noexcept;
    // One singer's span, scaled for the mix, into out; false when the singer is silent throughout.
    bool renderMeadowSpan (Singer& singer, float* out, int n) noexcept;
    // One singer's raw span outside MEADOW (any mode but the clicks); false when it is silent throughout.
    bool renderSingerSpan (Singer& singer, float* out, int n) noexcept;
    // Every clicking singer's raw span, into its row of out; returns a bit per singer that sounded.
    unsigned renderClickSpan (float (*out)[controlInterval], int n) noexcept;
    void endSong (Singer& singer) noexcept;

    const std::uint8_t* morse = nullptr;   // the shared Morse table, fetched at seeding
    int morseLength = 1;
};

// The RADIO trillers' call "CQ GLOAM" in International Morse code, one element per pulse: 1 = key
// down, 0 = key up, with standard timing (one unit between symbols, three between letters, seven
// between words, also from the end back round to the start). 94 elements, built once on first use
// and never changed afterwards.
const std::vector<std::uint8_t>& morseElements();
std::vector<std::uint8_t> buildMorseElements();
