#pragma once

#include "engine/WorldFrame.h"
#include "ui/world/SkyScene.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

// The world view's small moving things: rain streaks, wind wisps, water droplets, fireflies,
// splashes where rain meets the water, sparks of released grips and, while OpenGL draws the sky,
// drifting motes. The view's tick moves them and spawns new ones from the newest world frame;
// the view paints them (or hands them to the OpenGL sky as point sprites). Message thread only.
namespace gloam
{
    enum ParticleKind { rainDrop = 0, windWisp, waterDrop, firefly, splash, spark, mote };

    struct Particle
    {
        int kind = spark;
        float x = 0, y = 0;              // canvas px, y down
        float vx = 0, vy = 0;            // px per second
        float life = 0, maxLife = 1;     // seconds left, and at birth
        float size = 1;                  // px: a streak's length, a drop's radius
        float phase = 0;                 // radians
        juce::uint32 colour = 0;         // sparks only
    };

    // How many particles the view keeps at most: fewer where painting costs more (software, or a
    // host that asks the view to go easy).
    constexpr std::size_t particleCap (bool useGL, bool marrowbyHost) noexcept
    {
        return useGL ? (marrowbyHost ? 600u : 1500u) : 420u;
    }

    // What a tick of the particles reads besides the newest frame.
    struct ParticleTick
    {
        float width = 0, height = 0;     // the view, px
        float wind = 0;                  // the newest frame's wind with the hand wind blended in
        bool withOpenGL = false;         // OpenGL draws the sky now (motes, denser rain and wind)
        std::size_t cap = 420;
        float dt = 0.016f;               // seconds since the previous tick
    };

    // One draw of the view's generator, below 1.
    inline float particleDraw (juce::Random& rng) noexcept
    {
        const float d = rng.nextFloat();
        return d < 0.9999999f ? d : 0.9999999f;
    }

    // One tick: spawns from the frame, moves every particle, turns rain that reached the water
    // into splashes and drops what died or left the view, keeping the order of the rest. Every
    // draw of the generator is made whether or not the cap lets its particle in, so the stream
    // (shared with the release bursts) does not depend on how full the view is. `rainCarry` keeps
    // the fraction of a drop a tick's rate left over, so the rain is as dense at any tick rate.
    // Nothing is allocated while the vector stays within its reserve.
    void advanceParticles (std::vector<Particle>& particles, const WorldFrame& newest, const ParticleTick& tick,
                           juce::Random& rng, float& rainCarry);

    // The leftward drift of every particle but the fireflies, px per second: a fifth of the
    // speed at which the world's time runs past on a view `width` px wide.
    inline float particleDrift (float width) noexcept { return 0.2f * width / 29.0f; }

    // A particle as a point sprite of the OpenGL sky, at its (already bent) place; false for the
    // kinds the view paints itself (rain and splashes). `levelAlpha` is the layer factor of its
    // kind, `daylight` the sky's.
    bool toSkySprite (const Particle& p, float x, float y, float width, float height, float levelAlpha,
                      float daylight, SkySprite& out) noexcept;
}
