#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gloam
{
    struct Theme;

    // One particle as the OpenGL sky draws it: a soft round point. Laid out as the sprite vertex
    // buffer reads it: 28 bytes, tightly packed.
    struct SkySprite
    {
        float x = 0, y = 0;              // 0..1 across and down the view
        float size = 0;                  // logical px
        float r = 0, g = 0, b = 0, a = 0;
    };

    static_assert (sizeof (SkySprite) == 28, "the sprite vertex format is 28 bytes");
    static_assert (offsetof (SkySprite, size) == 8 && offsetof (SkySprite, r) == 12, "sprite vertex layout");

    // Everything the OpenGL sky draws from, handed from the view's tick to the OpenGL thread as a
    // copy. Plain values only.
    struct SkyScene
    {
        static constexpr int maxSprites = 1600;

        float uDay = 0.5f;               // daylight 0..1
        float uGust = 0.0f;              // wind level
        float uTilt = 0.5f;              // wind tone
        float uFogDensity = 0.0f;
        float uFogPhase = 0.0f;          // the particles' drift clock
        float uHorizonY = 0.45f;         // the ground glow's line, from the top, 0..1
        float uThunderLight = 0.0f;
        std::array<float, 4> uCel { 0.5f, 0.2f, 0.1f, 1.0f };   // sun or moon: x, y, alpha, isSun
        std::array<float, 3> uInk {}, uSkyNight {}, uSkyDay {}, uSkyGround {};
        float uTime = 0.0f;              // seconds of animation
        std::int32_t spriteCount = 0;
        std::array<SkySprite, maxSprites> sprites {};

        // Copies the values and the valid sprites only (the rest are never read).
        void copyFrom (const SkyScene& other) noexcept;

        // The scene before the view has sent one: the default theme's sky at half light, no
        // sprites.
        static SkyScene defaults (const Theme& defaultTheme) noexcept;
    };

    static_assert (std::is_trivially_copyable<SkyScene>::value, "scenes are copied as plain values");
}
