#pragma once

#include <cmath>
#include <cstdint>

// The world's random sources. One world seed must always grow the same world, so every voice
// (and the tone filter) owns its own small generator and the exact bit stream is part of the
// product: changing anything below changes every world a user has saved a seed for.

// xorshift128+ (shift triple 23, 17, 26), seeded through two SplitMix64 outputs.
struct WorldRng
{
    // The state a voice's constructor leaves before its first seed.
    std::uint64_t s0 = 0x9E3779B97F4A7C15ull;
    std::uint64_t s1 = 0xD1B54A32D192ED03ull;

    static constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

    // SplitMix64's output mix.
    static constexpr std::uint64_t mix (std::uint64_t z) noexcept
    {
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        return z;
    }

    // The first two SplitMix64 outputs started at x; a state of all zeros would stick at zero.
    void seed (std::uint64_t x) noexcept
    {
        s0 = mix (x + golden);
        s1 = mix (x + golden * 2u);

        if (s0 == 0 && s1 == 0)
            s1 = 1;
    }

    // One raw 64-bit output.
    std::uint64_t next() noexcept
    {
        std::uint64_t t = s0;
        const std::uint64_t u = s1;
        s0 = u;
        t ^= t << 23;
        s1 = t ^ u ^ (t >> 17) ^ (u >> 26);
        return s1 + u;
    }

    // The top 24 bits as a float in [0, 1): every value is exact, and 1.0 is never returned.
    float nextUnit() noexcept
    {
        return (float) (next() >> 40) * 0x1p-24f;
    }

    // [-1, 1 - 2^-23], from one step: nextUnit() * 2 - 1, which is exact, taken in integers first
    // (the same value, with one floating-point operation less: every voice draws these per sample).
    float nextBipolar() noexcept
    {
        return (float) ((std::int32_t) (next() >> 40) - 0x800000) * 0x1p-23f;
    }
};

// A mean-reverting random walk: the slow wandering of the world's levels. Aggregate, so a voice
// can write its walks as { value, timeConstant, spread }.
struct RandomDrift
{
    float value = 0.0f;
    float timeConstant = 1.0f;   // seconds in which the walk pulls back toward 0
    float spread = 0.0f;         // random push per square-root second

    // Advances the walk by dt seconds, taking exactly four steps of rng, and returns the value.
    float step (float dt, WorldRng& rng) noexcept
    {
        const float u1 = rng.nextUnit();
        const float u2 = rng.nextUnit();
        const float u3 = rng.nextUnit();
        const float u4 = rng.nextUnit();

        // A bell of roughly unit variance from four uniforms. The factor is part of every stored
        // world's sound, so it stays 1.732 rather than the exact square root of 3.
        const float g = (u1 + u2 + u3 + u4 - 2.0f) * 1.732f;

        value = value + std::sqrt (dt) * spread * g - (value / timeConstant) * dt;
        return value;
    }
};
