#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "processor/music/ScaleState.h"

#include <cstdint>

// Layer 4 of the world: distant traffic, passes and long horn events. Each horn sounding is a pair
// of notes on the engine's note queue.
//
// The engine sets the inputs below once per sub-block, sets the world colouring of the clack
// filter and the crackle, and reads the pass and horn values for its world frames. This class is
// still silent: its sound arrives with the horizon itself.
class HorizonVoice
{
public:
    HorizonVoice() noexcept;

    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Adds n samples of the horizon times gain.
    void render (float* left, float* right, int n, float gain) noexcept;

    float sampleRate = 48000.0f;
    WorldRng rng;
    juce::dsp::StateVariableTPTFilter<float> clackFilter;

    // Pass and horn event, published for the world frames.
    std::uint8_t passing = 0;
    float passProgress = 0.0f;
    float passLevel = 0.0f;
    std::uint8_t hornActive = 0;
    float hornProgress = 0.0f;
    float hornLevel = 0.0f;
    float hornToneLevel = 0.0f;

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;
    float crackleDecay = 0.99f;

    // Inputs the engine writes every sub-block.
    float rateFactor = 1.0f;
    float nearGain = 1.0f;
    float nearCutoff = 1.0f;
    float daylightFactor = 1.0f;
    ScaleState scale;

    // Bound by the engine's prepare.
    NoteQueue* noteQueue = nullptr;
    std::int32_t midiChannel = 4;
};
