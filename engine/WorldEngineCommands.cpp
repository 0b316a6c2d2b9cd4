// The touch commands of the world view: a 64-slot ring with one writer (the view, on the message
// thread) and one reader (render, on the audio thread), drained at the start of every render. A
// command acts at the write head, so what it starts is heard when the play head gets there.

#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int ringMask = WorldEngine::commandRingSize - 1;

    enum CommandType
    {
        windGrip = 0,
        windRelease = 1,
        rainPoke = 2,
        rainDoubleTap = 3,
        insectPoke = 4,
        waterStrike = 5,
        waterPoke = 6,
        waterRelease = 7,
        horizonSwipe = 8,
        horizonTap = 9
    };

    float clamp01 (float x) noexcept
    {
        return std::clamp (x, 0.0f, 1.0f);
    }

    // A ring argument truncated toward zero, as an index 0..5. Clamping before the conversion keeps
    // any finite float a defined int.
    int ringIndex (float a) noexcept
    {
        return std::clamp ((int) std::trunc (std::clamp (a, -1.0f, (float) WaterVoice::numRings)), 0, WaterVoice::numRings - 1);
    }

    // Whether the arguments a command type reads are numbers; a command that would compute with
    // NaN or infinity is skipped rather than let it into a voice's state.
    bool argumentsUsable (const TouchCommand& c) noexcept
    {
        switch (c.type)
        {
            case windGrip:
            case rainDoubleTap:
            case horizonSwipe:
                return std::isfinite (c.a);

            case rainPoke:
            case insectPoke:
            case waterStrike:
            case waterPoke:
                return std::isfinite (c.a) && std::isfinite (c.b);

            default:
                return true;
        }
    }

    // A poke of the rain row: 2 + trunc(3 b) tick drops around the drop size at height a, each a
    // little off the centre, at strength 0.5 b + 0.5.
    void pokeRain (RainVoice& rain, float a, float b) noexcept
    {
        // More drops than the rain's slots could never sound (it refuses drops while all of them
        // ring), so the count stops there; a huge strength must not spin the audio thread.
        const float wanted = 2.0f + std::trunc (3.0f * std::clamp (b, -1.0e6f, 1.0e6f));
        const int count = (int) std::clamp (wanted, 0.0f, (float) RainVoice::maxDrops);

        const float k = std::log (4.769231f);
        const float q = std::log (13.684211f);
        const float centre = (std::log (65.26316f) * clamp01 (a) - q) / k;
        const float lowest = -(q / k);
        const float strength = 0.5f * b + 0.5f;

        for (int i = 0; i < count; ++i)
        {
            const float size = std::clamp (centre + 0.06f * rain.rng.nextBipolar(), lowest, 1.0f);
            rain.addDrop (false, size, strength);
        }
    }
}

bool WorldEngine::postTouchCommand (const TouchCommand& command) noexcept
{
    // Only this writer moves commandWrite; the reader publishes commandRead with release after it
    // has executed the slots before it, so a slot is never overwritten while it is being read.
    const int write = commandWrite.load (std::memory_order_relaxed) & ringMask;
    const int next = (write + 1) & ringMask;

    if (next == (commandRead.load (std::memory_order_acquire) & ringMask))
        return false;   // 63 commands are waiting: this one is dropped

    commands[(size_t) write] = command;
    commandWrite.store (next, std::memory_order_release);
    return true;
}

void WorldEngine::drainCommands() noexcept
{
    // The acquire pairs with the writer's release: every slot before `end` is fully written.
    const int end = commandWrite.load (std::memory_order_acquire) & ringMask;
    int index = commandRead.load (std::memory_order_relaxed) & ringMask;

    while (index != end)
    {
        executeCommand (commands[(size_t) index]);
        index = (index + 1) & ringMask;
    }

    commandRead.store (index, std::memory_order_release);
}

void WorldEngine::executeCommand (const TouchCommand& c) noexcept
{
    if (! argumentsUsable (c))
        return;

    switch (c.type)
    {
        case windGrip:
            wind.gripLevel = clamp01 (c.a);
            break;

        case windRelease:
            wind.gripLevel = 0.0f;
            break;

        case rainPoke:
            pokeRain (rain, c.a, c.b);
            break;

        case rainDoubleTap:
            rain.addStrike (clamp01 (c.a));
            break;

        case insectPoke:
            insects.touch (c.a, c.b > 0.0f ? c.b : 1.0f, c.b > 0.0f);
            break;

        case waterStrike:
            water.strikeRing (ringIndex (c.a), clamp01 (c.b));
            break;

        case waterPoke:
            water.touch (ringIndex (c.a), c.b);
            break;

        case waterRelease:
            water.releaseHeld();
            break;

        case horizonSwipe:
            if (horizon.passing == 0)
                horizon.startPass (c.a >= 0.0f ? 1.0f : -1.0f);
            break;

        case horizonTap:
            if (horizon.hornActive == 0)
                horizon.horn();
            break;

        default:
            break;   // not a command of this ring
    }
}
