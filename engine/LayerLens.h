#pragma once

#include "engine/LayerRing.h"

#include <atomic>
#include <cstdint>

// The time lens of one layer. Normally it lets the layer be heard at the play head; when the
// user grips the layer in the world view it holds, scrubs or loops a moment of the layer's past
// or future, and when thrown it glides and springs back to the play head.
//
// Threads: the view writes the control fields (atomic exchanges) and reads the published ones;
// the audio thread reads the control fields once per render call and writes everything else.
// Every field the view touches is an atomic of its own width, so no value is ever torn.
class LayerLens
{
public:
    enum State : std::int32_t
    {
        Follow = 0,
        Held = 1,
        SpringBack = 2,
        Glide = 3
    };

    //==============================================================================================
    // Control fields, written by the view.
    std::atomic<std::uint8_t> held { 0 };           // the layer is gripped
    std::atomic<double> gripPos { 0.0 };            // absolute write-head position under the grip
    std::atomic<float> strength { 1.0f };           // how much of the layer the grip takes over, 0..1
    std::atomic<double> releaseVelocity { 0.0 };    // throw speed in samples per sample; taken at release
    std::atomic<float> tone { 0.0f };               // muffling of the lens read, 0 open .. 1 dark
    std::atomic<std::uint8_t> looping { 0 };        // a loop window is set
    std::atomic<float> mass { 0.5f };               // weight of the lens, 0..1
    std::atomic<double> loopStart { 0.0 };          // loop window, absolute positions
    std::atomic<double> loopEnd { 0.0 };

    // Published by the audio thread at the end of each render call, read by the view.
    std::atomic<std::int32_t> outState { Follow };
    std::atomic<double> outPos { 0.0 };
    std::atomic<double> outVelocity { 1.0 };
    std::atomic<float> outGain { 0.0f };

    //==============================================================================================
    // Audio thread only.
    double sampleRate = 48000.0;
    std::int32_t state = Follow;
    double pos = 0.0;              // the lens's read position, absolute samples
    double velocity = 1.0;         // samples per sample
    double springVelocity = 0.0;
    std::uint8_t heavy = 0;        // set in the DEEP world: the lens is heavier
    float mix = 0.0f;              // crossfade from the play head (0) to the lens read (1)
    float targetStrength = 1.0f;   // what `mix` moves toward while not following
    float toneLeft = 0.0f, toneRight = 0.0f;

    // What the engine's prepare does to a lens: back to following the play head with mix 0, the
    // grip, loop and tone released. A rate that is not positive and finite keeps the old rate.
    void reset (double newSampleRate) noexcept;

    // Adds n samples of the layer to the outputs. dryLeft/dryRight are the layer as read at the play
    // head, already scaled by the layer gain and the mute ramp; playEnd is the play-head position at
    // the end of the sub-block; gain is the layer gain without the mute ramp.
    static void render (LayerLens& lens, float* outLeft, float* outRight, const float* dryLeft,
                        const float* dryRight, int n, const LayerRing& ring, double playEnd, float gain) noexcept;
};

static_assert (std::atomic<double>::is_always_lock_free, "lens positions must be lock-free atomics");
static_assert (std::atomic<float>::is_always_lock_free, "lens values must be lock-free atomics");
static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "ring positions must be lock-free atomics");
