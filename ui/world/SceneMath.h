#pragma once

#include "engine/WorldFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The few numbers the world view derives from a world frame to draw its scene: where each
// layer's row lies, how light the day is, how dense the fog, how bright the thunder at the play
// head. The software painter and the OpenGL sky take them from here so that both paths show the
// same world. Pure functions: any thread.
namespace gloam::scene
{
    constexpr float twoPi = 6.2831853071795864f;

    // Also maps a value that is not a number to 0.
    inline float clamp01 (float x) noexcept { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }

    // Rows, y down, for a view h px high.
    inline float windY (float tone, float h) noexcept { return 0.62f * h + (0.16f * h - 0.62f * h) * tone; }
    inline float rainY (float height, float h) noexcept { return 0.88f * h + (0.10f * h - 0.88f * h) * height; }
    inline float singerY (float position, float h) noexcept { return 0.94f * h + (0.08f * h - 0.94f * h) * position; }
    inline float waterY (float ring, float h) noexcept { return 0.95f * h + (0.72f * h - 0.95f * h) * ring; }
    inline float trackY (float progress, float h) noexcept { return (progress * 0.075f + 0.03f) * h; }
    inline float horizonLineY (float h) noexcept { return 0.105f * h; }

    // 1 at noon (phase 0), 0 at midnight (phase 0.5).
    inline float daylight (float phase) noexcept { return std::cos (twoPi * phase) * 0.5f + 0.5f; }

    // How much of the layers a layer level lets through: a silent layer is still drawn at 0.4.
    inline float levelFactor (float level) noexcept { return std::sqrt (clamp01 (level)) * 0.6f + 0.4f; }

    // Fog: thickest around dawn and dusk and in rain. Not clamped.
    inline float fogDensity (const WorldFrame& f) noexcept
    {
        auto bump = [&] (float c)
        {
            const float d = (f.dayPhase - c) * 9.0f;
            return std::exp (-d * d);
        };
        return (bump (0.94f) + bump (0.06f)) * 0.45f + f.rainIntensity * 0.5f + 0.25f;
    }

    // Index (0 = oldest) of the copied frame that holds the play head, clamped to the copy; -1
    // when there is no frame. Signed throughout: early in a run the play head lies before the
    // first frame (or before sample 0) and must not wrap.
    inline int playHeadFrame (double writePos, double lag, int framesRead, std::uint64_t nextFrameIndex) noexcept
    {
        if (framesRead <= 0)
            return -1;

        const double block = std::floor ((writePos - lag) / 1024.0);
        const double i = (double) framesRead + (block - (double) nextFrameIndex);
        if (! (i > 0.0))
            return 0;
        return i >= (double) (framesRead - 1) ? framesRead - 1 : (int) i;
    }

    struct Thunder
    {
        float light = 0.0f;      // F: the strongest thunder light sounding
        float distance = 1.0f;   // d: 0 near .. 1 far
    };

    // The thunder at the play head: the frame's own, or the hand wind's while its gusts sound
    // (handLight >= 0).
    inline Thunder thunderAt (const WorldFrame& f, float handLight, float handDistance) noexcept
    {
        if (handLight < 0.0f)
            return { f.thunderLevel, f.lastStrikeDistance };
        return { std::max (handLight, f.thunderLevel), handDistance };
    }

    // The brightness of the whole-sky thunder flash before the rain level's factor.
    inline float flashAlpha (const Thunder& t) noexcept
    {
        return std::max (0.0f, t.light * t.light * (1.2f - t.distance) * 0.07f);
    }

    // The hand wind blended into a frame's wind while it sounds (handLevel >= 0).
    inline float effectiveWind (float frameLevel, float handLevel, float handMix) noexcept
    {
        return handLevel < 0.0f ? frameLevel : frameLevel + (handLevel - frameLevel) * handMix;
    }

    // A strength 0..1 as the index of one of six prepared sprite sizes.
    inline int spriteIndex (float strength) noexcept
    {
        const float s = std::round (strength * 5.0f);
        if (! (s > 0.0f))
            return 0;   // also a strength that is not a number
        return s >= 5.0f ? 5 : (int) s;
    }
}
