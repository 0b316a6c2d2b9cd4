#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// The processor's musical clock. While the host supplies a tempo it follows the host's tempo,
// position and play state; otherwise it runs its own 120 BPM transport that plays while the
// world is audible. A bar is always four quarter notes. Touched only on the audio thread (and
// by the constructor and prepareToPlay, which never overlap it), so it needs no lock.
class TransportClock
{
public:
    static constexpr std::array<double, 3> tempoScale { 0.5, 1.0, 2.0 };

    double sampleRate = 44100.0;
    double tempo = 120.0;
    bool playing = false;
    double positionSixteenths = 0.0;
    std::int32_t tempoScaleIndex = 1;
    bool wasPlaying = false;
    double lastPpq = -1.0;
    bool internalPlaying = false;
    double internalTempo = 120.0;
    bool usingInternal = false;

    // What one audio block's transport steps yield.
    struct Block
    {
        double quarterNotes = 0.0;   // play position in quarter notes
        // Where the block begins, in quarter notes: the scale schedule counts its times from the
        // play head at the start of the block, so it is timed from here (the internal clock has
        // already moved over the block by then), the same at any block size.
        double blockStartQuarterNotes = 0.0;
        bool playing = false;
        bool hostDrivesTransport = false;
        double scheduleTempo = 120.0; // BPM for the scale schedule's samples per bar
    };

    // Follows the host's position for one block. An empty position (all flags clear) stands for a
    // host without a play head.
    void update (const juce::AudioPlayHead::PositionInfo& info) noexcept;

    // The internal transport's run state follows the world's audible flag; a change restarts the
    // internal position from 0.
    void setInternalPlaying (bool audible) noexcept;

    // The per-block transport steps for a block of `numSamples`: run state, host position,
    // advancing the internal position, and the position and tempo the block plays at.
    Block runBlock (bool audible, const juce::AudioPlayHead::PositionInfo& info, int numSamples) noexcept;

    double tempoFactor() const noexcept;

    // Samples in one four-quarter bar at `bpm`, never slower than 20 BPM.
    static double samplesPerBar (double sampleRate, double bpm) noexcept;

private:
    // The host's last finite tempo and position: a host that reports NaN or infinity for either
    // keeps the clock on these instead.
    double lastGoodHostTempo = 0.0;
    double lastGoodHostPpq = 0.0;
    bool haveGoodHostPpq = false;

    struct HostView
    {
        bool hasTempo = false;
        double bpm = 0.0;
        bool hasPpq = false;
        double ppq = 0.0;
        bool isPlaying = false;
    };

    HostView readHost (const juce::AudioPlayHead::PositionInfo& info) noexcept;

    HostView lastHost;
};
