#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "engine/voices/VoiceFilter.h"
#include "processor/music/ScaleState.h"

#include <cstdint>

// Layer 4 of the world: distant traffic. Two kinds of event, each running at most once at a time:
//
// - a pass: one vehicle crossing from one side to the other in 4 to 7.5 s, band-passed noise that
//   swells and fades while it pans across and its filter glides down;
// - a horn event: 17 to 28 s of low rumble and paired wheel clacks, during which a two-note horn
//   sounds once (up to three calls under water). Every horn sounding is also a pair of timed notes
//   on the engine's note queue.
//
// Both start at random at rates the engine sets, or on the user's command. The world kind colours
// every part. The engine seeds the voice, writes the inputs below once per sub-block, sets the
// world flags, the clack filter and the crackle decay, and reads the pass and horn values for its
// world frames. Audio thread only; nothing allocates after seeding.
class HorizonVoice
{
public:
    HorizonVoice() noexcept;

    // Restarts the voice at a sample rate: both events stop and the horn tone falls silent.
    // Called after the world flags are set, so the clack filter and crackle take the world's colour.
    void seed (double sampleRate, std::uint64_t seed) noexcept;

    // Adds n samples of the horizon times gain (and `nearGain`).
    void render (float* left, float* right, int n, float gain) noexcept;

    // The control step: starts events at random and moves the running ones on by dt seconds.
    // `offset` is the sample of the current render call at which the step happens (MIDI timing).
    void schedulePasses (float dt, int offset) noexcept;

    // Starts a pass: +1 crosses from left to right, -1 from right to left.
    void startPass (float direction) noexcept;

    // Starts a horn event.
    void horn() noexcept;

    // The clack filter's centre frequency for the world flags in force.
    float worldClackCutoff() const noexcept;

    //==============================================================================
    float sampleRate = 48000.0f;
    WorldRng rng;                                   // every event and the noise

    gloam::VoiceFilter passFilter;
    gloam::VoiceFilter clackFilter;

    ScaleState scale;                               // copied in by the engine before every sub-block

    NoteQueue* noteQueue = nullptr;                 // bound by the engine's prepare
    std::int32_t midiChannel = 4;

    // Pass.
    std::uint8_t passing = 0;
    float passProgress = 0.0f;
    float passLevel = 0.0f;
    float passDirection = 1.0f;
    float passDuration = 5.0f;
    float passBaseHz = 800.0f;
    float passGainLeft = 0.7f, passGainRight = 0.7f;

    // Horn event.
    std::uint8_t hornActive = 0;
    float hornProgress = 0.0f;
    float hornLevel = 0.0f;
    float hornDirection = 1.0f;
    float hornDuration = 20.0f;
    float hornGainLeft = 0.7f, hornGainRight = 0.7f;

    // Rumble: a leaky integrator of noise then a low-pass, per side.
    float rumbleLeft = 0.0f, rumbleRight = 0.0f;
    float rumbleLowLeft = 0.0f, rumbleLowRight = 0.0f;
    float rumbleCoefficient = 0.01f;

    // Wheel clacks, in pairs.
    float clackTimer = 0.0f;
    float secondClackTimer = -1.0f;
    float clackAmplitude = 0.0f;
    float clackDecrement = 0.0f;

    // Horn tone.
    std::uint8_t horned = 0;                        // the horn has sounded in this event
    float hornPoint = 0.4f;                         // event progress at which it sounds
    float holdTime = 0.0f;
    float hornToneLevel = 0.0f;
    float toneTarget = 0.0f;
    float tonePhase1 = 0.0f, tonePhase2 = 0.0f;
    float toneIncrement1 = 0.05f, toneIncrement2 = 0.06f;

    // World flags; MEADOW sets none.
    std::uint8_t deep = 0, cave = 0, hearth = 0, ice = 0, radio = 0;

    // RADIO: the pass is a blipping tone, the horn beeps.
    float radioTonePhase = 0.0f, radioToneIncrement = 0.1f;
    float radioPassGate = 0.0f;
    float radioHornGate = 0.0f;
    float gateCoefficient = 0.005f;

    WorldRng crackleRng;                            // CAVE and ICE crackle

    float hearthRumblePhase = 0.0f, hearthRumbleIncrement = 0.0f;
    float crackle = 0.0f;
    float crackleDecay = 0.99f;
    float deepThrobPhase = 0.0f, deepThrobIncrement = 0.0f;

    float toneTime = 1.0f, toneTimeIncrement = 0.0f;   // 0..1 over one horn call
    std::int64_t toneSamples = 0;                      // samples since the call began (RADIO's beeps)

    // The horn tone's level rates per sample, set for the sample rate so that it swells and fades
    // in the same time at any rate: MEADOW and HEARTH rise and fall, CAVE, the other worlds.
    float plainRise = 0.0002f, plainFall = 0.00006f;
    float caveRise = 0.000012f, caveFall = 0.00001f;
    float bentRise = 0.00003f, bentFall = 0.000016f;
    std::int32_t callCount = 0;
    float hornLength = 4.0f;                           // seconds one call holds

    // Inputs the engine writes every sub-block.
    float rateFactor = 1.0f;
    float nearGain = 1.0f;
    float nearCutoff = 1.0f;
    float daylightFactor = 1.0f;

    std::int32_t controlCountdown = 0;

private:
    void soundHorn (int offset) noexcept;
    void soundNextDeepCall (int offset) noexcept;
    void startTone (int noteA, int noteB, int velocityA, int velocityB, int offset) noexcept;
    float toneIncrementFor (int note) const noexcept;
    float clampCutoff (float hz) const noexcept;
    float renderPass() noexcept;
    float renderToneSample() noexcept;
};
