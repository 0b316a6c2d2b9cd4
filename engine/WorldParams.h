#pragma once

#include <array>

// The 25 normalised world parameters the processor hands the engine with every prepare and render.
// The first five are the layer levels, which the engine applies at playback; the voices always
// render at gain 1. Index with the enum: params[WorldParams::windStorm].
struct WorldParams
{
    enum Index
    {
        windLvl,
        rainLvl,
        insectLvl,
        waterLvl,
        horizonLvl,
        windStorm,
        windBright,
        windVowel,
        windHowl,
        rainCell,
        rainReg,
        rainPlop,
        rainPlopPitch,
        bugChorus,
        bugEager,
        bugTrill,
        bugPace,
        waterFlow,
        waterWalk,
        waterOct,
        waterRing,
        passRate,
        passNear,
        climate,
        climateSwing,
        count
    };

    // The parameter-tree identifiers, in the order above.
    static constexpr std::array<const char*, count> ids {
        "windLvl", "rainLvl", "insectLvl", "waterLvl", "horizonLvl", "windStorm", "windBright", "windVowel",
        "windHowl", "rainCell", "rainReg", "rainPlop", "rainPlopPitch", "bugChorus", "bugEager", "bugTrill",
        "bugPace", "waterFlow", "waterWalk", "waterOct", "waterRing", "passRate", "passNear", "climate",
        "climateSwing"
    };

    std::array<float, count> values {
        0.85f, 0.75f, 0.75f, 0.75f, 0.7f,      // layer levels
        0.5f, 0.5f, 0.22f, 0.333f,             // wind
        0.5f, 0.5f, 0.12f, 0.5f,               // rain
        0.5f, 0.5f, 0.25f, 0.5f,               // insects
        0.5f, 0.5f, 0.333f, 0.5f,              // water
        0.5f, 0.5f,                            // horizon
        0.5f, 0.5f                             // climate
    };

    float& operator[] (int index) noexcept { return values[(size_t) index]; }
    float operator[] (int index) const noexcept { return values[(size_t) index]; }
};
