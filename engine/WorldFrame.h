#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// A snapshot of the world, made every 1024 samples of the write head. Frame k describes the block
// that ends at write position 1024 (k + 1). Readers get copies, so every field is a plain value.
// Default construction gives the frame that was never written; the engine fills a zeroed one.
struct WorldFrame
{
    struct Hit
    {
        float height = 0.0f;     // drop frequency on the 95..6200 Hz log axis, 0..1
        float loudness = 0.0f;
    };

    struct RingEvent
    {
        float ring = 0.0f;       // ring index / 5
        float strength = 0.0f;
    };

    static constexpr int maxHits = 6;
    static constexpr int numSingers = 8;
    static constexpr int maxRingEvents = 4;

    float windLevel = 0.0f;            // 0.02..0.9
    float windTone = 0.0f;             // 0..1
    float howlAmount = 0.0f;           // 0..1
    float buffet = 0.0f;               // buffet gain / 0.3
    float rainIntensity = 0.0f;        // 0..1
    float dropSize = 0.5f;             // drop size on the 95..6200 Hz log axis, 0..1
    float thunderLevel = 0.0f;
    float lastStrikeDistance = 1.0f;   // 0 near .. 1 far
    std::int32_t hitCount = 0;         // 0..6
    Hit hits[maxHits] {};
    float singerPosition[numSingers] {};   // 0.02..0.98
    float singerLevel[numSingers] {};      // 0..1
    std::uint8_t singerKind[numSingers] {};   // 0..2
    float waterLevel = 0.0f;
    float loudestRing = 0.5f;          // index of the loudest water ring / 5
    std::int32_t ringEventCount = 0;   // 0..4
    RingEvent ringEvents[maxRingEvents] {};
    float dayPhase = 0.0f;             // at the start of the sub-block that completed the frame
    float passProgress = 0.0f;         // 0..1, kept after a pass ends
    float passLevel = 0.0f;            // while a pass runs, else 0
    float hornProgress = 0.0f;         // 0..1
    float hornLevel = 0.0f;            // while a horn event runs, else 0
    float hornTone = 0.0f;             // 0..1
    std::uint8_t newWorld = 0;         // a reseed or world switch happened during the frame
    std::uint8_t world = 255;          // world switched to during the frame, 255 if none

    // Every field zero, as the engine starts a frame before filling it from the voices.
    static WorldFrame zeroed() noexcept
    {
        WorldFrame f;
        f.dropSize = 0.0f;
        f.lastStrikeDistance = 0.0f;
        f.loudestRing = 0.0f;
        f.world = 0;
        return f;
    }

    // A rain drop size (its centre frequency is 1300 * 4.769231^size Hz) placed on the log axis
    // from 95 to 6200 Hz, clamped to 0..1: the frame's `dropSize`.
    static float dropSizeHeight (float size) noexcept
    {
        const float h = std::log (1300.0f * std::pow (4.769231f, size) / 95.0f) / std::log (65.26316f);
        return h > 0.0f ? (h < 1.0f ? h : 1.0f) : 0.0f;
    }
};

// The layout is shared with every reader of the frame history: 228 bytes, fields in this order.
static_assert (sizeof (WorldFrame) == 228, "WorldFrame must stay 228 bytes");
static_assert (std::is_trivially_copyable<WorldFrame>::value, "frames are copied as plain memory");
static_assert (std::is_standard_layout<WorldFrame>::value, "frames have a fixed layout");
static_assert (offsetof (WorldFrame, hitCount) == 32 && offsetof (WorldFrame, hits) == 36
                   && offsetof (WorldFrame, singerKind) == 148 && offsetof (WorldFrame, ringEventCount) == 164
                   && offsetof (WorldFrame, dayPhase) == 200 && offsetof (WorldFrame, newWorld) == 224
                   && offsetof (WorldFrame, world) == 225,
               "WorldFrame fields must keep their places");

// What the wires read from one world frame: per wire source two continuous values, the strength
// of an event that began in the frame (0 = none) and an event detail byte.
struct FeatureFrame
{
    enum Source
    {
        wind = 0,
        rain,
        thunder,
        bugs,
        water,
        far,
        day,
        hand,
        numSources
    };

    float x[numSources] {};
    float y[numSources] {};
    float event[numSources] {};
    std::uint8_t detail[numSources] {};   // far: 1 horn, 0 pass; day: 0 dawn, 1 dusk; else 0
};

static_assert (std::is_trivially_copyable<FeatureFrame>::value, "feature frames are plain values");
