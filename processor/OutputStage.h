#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/WorldToneFilter.h"
#include "engine/voices/VoiceFilter.h"
#include "processor/AirFrame.h"
#include "processor/RoomReverb.h"

#include <array>
#include <atomic>
#include <vector>

// The end of the audio callback's road: the per-world colouring of the rendered world (DEEP
// low-pass with its swept cutoff, the transition sounds, CAVE echo, RADIO band with its slow
// fade, ICE high-pass, HEARTH low-pass), the room reverb, master gain, air drive, a fixed trim
// and the fade-in, with the air meter recorded every 512 samples.
//
// Owned by the processor. Audio thread only, except `readMeter` (any thread). `prepare`
// allocates; everything else never does.

// The colouring filters: the voices' inline state-variable filter (juce's arithmetic, so the same
// samples), one state per side.
using ColourFilter = gloam::VoiceFilter;

class OutputStage
{
public:
    enum World
    {
        meadow = 0,
        deep = 1,
        cave = 2,
        hearth = 3,
        ice = 4,
        radio = 5
    };

    static constexpr int airRingSize = 512;
    static constexpr int airWindowLength = 512;
    static constexpr float trimGain = 0.63095734f;   // -4 dB

    // What the output stage reads of the processor each block.
    struct Controls
    {
        int worldKind = meadow;   // the engine's requested world kind
        float space = 0.4f;       // raw "space"
        float masterDb = 0.0f;    // raw "master", dB
        float drive = 0.5f;       // raw "drive"
    };

    OutputStage();

    // Sets every rate-dependent value, sizes the delay lines and copy buffers, restarts the
    // 2-second fade-in, clears the meter and the echo and sets every colouring straight to the
    // world's. `maximumBlockSize` is raised to at least 1.
    void prepare (double sampleRate, int maximumBlockSize, int worldKind, float space);

    // After a host state moved the world elsewhere: the colourings take the new world's values
    // without a ramp and without a transition sound, and the output fades in again.
    void jumpToWorld (int worldKind) noexcept;

    // After non-finite output the block is dropped and the output fades in again; the reverbs
    // forget what they hold. `ownStateBroken` also clears everything else the stage keeps
    // (filters, echo, transition), for when the fault showed only after this stage ran.
    void restartAfterFault (bool ownStateBroken) noexcept;

    // Colours, spaces, levels and meters the first `numSamples` of the buffer in place (one
    // channel: mono; two or more: the first two are left and right).
    void process (juce::AudioBuffer<float>& buffer, int numSamples, const Controls& controls) noexcept;

    // Sets both room reverbs for a world kind (any value outside 1..5 is MEADOW) and a space value.
    void applyWorldReverb (int worldKind, float space) noexcept;

    // Copies up to `maxFrames` of the newest meter frames into `destination`, oldest first, and
    // returns how many. Any thread.
    int readMeter (gloam::AirFrame* destination, int maxFrames) const noexcept;

    // The DEEP low-pass cutoff `secondsIntoTransition` after the tone filter's current change
    // began (any negative time: no transition), before it is limited below Nyquist.
    static float deepCutoffFor (int toneMode, float secondsIntoTransition) noexcept;

    //==============================================================================
    RoomReverb roomReverb;

    ColourFilter deepLowPass;
    float deepMix = 0.0f;
    float deepRiseStep = 0.001f;
    float mixFallStep = 0.0001f;

    WorldToneFilter toneFilter;
    int colourWorld = meadow;
    float deepCutoff = 2400.0f;
    std::int64_t deepSamples = 0;   // samples the DEEP low-pass ran, across blocks: its cutoff moves every 32
    double colourSampleRate = 48000.0;

    std::vector<float> caveDelayLeft, caveDelayRight;
    int caveWriteIndex = 0;
    int caveTapLeft = 1;
    int caveTapRight = 1;
    int caveTail = 0;
    float caveLowLeft = 0.0f;
    float caveLowRight = 0.0f;
    float caveLowCoef = 0.3f;
    float caveMix = 0.0f;
    float mixRiseStep = 0.0001f;

    ColourFilter hearthLowPass;
    float hearthMix = 0.0f;
    ColourFilter iceHighPass;
    float iceMix = 0.0f;
    ColourFilter radioHighPass;
    ColourFilter radioLowPass;
    float radioMix = 0.0f;
    float radioPhase = 0.0f;

    int reverbWorld = -1;
    float lastSpace = -1.0f;

    int fadeLength = 0;
    int fadeRemaining = 0;

    // What entered the room, its wet part alone (the room's output less its dry share) and what
    // entered the drive, for the meter.
    juce::AudioBuffer<float> dryCopy, wetCopy, preDriveCopy;

    std::array<gloam::SharedAirFrame, airRingSize> airFrames;
    gloam::AirFrame airWindow;
    int airWindowSamples = 0;
    std::atomic<int> airFrameCount { 0 };

private:
    void setMixesFor (int worldKind) noexcept;
    void resetColourFilters() noexcept;
    void clearEcho() noexcept;

    void runDeep (float* left, float* right, int c, int n, int worldKind) noexcept;
    void runCave (float* left, float* right, int c, int n, int worldKind) noexcept;
    void runRadio (float* left, float* right, int c, int n, int worldKind) noexcept;
    void runShelf (ColourFilter& filter, float& mix, bool isTarget,
                   float* left, float* right, int c, int n) noexcept;
    void runMeter (const float* left, const float* right, int c, int n, float gain) noexcept;

    JUCE_DECLARE_NON_COPYABLE (OutputStage)
};
