#pragma once

#include "engine/WorldFrame.h"

#include <cstdint>

// Turns world frames into feature frames for the wires: the continuous values of every source
// and its events, some of which only fire again after their level has fallen back (hysteresis).
// The detector state is what the engine keeps between frames; the engine stores each result in
// its feature ring at the frame's slot and calls reset() when it is prepared.
struct FeatureDetector
{
    // Armed flags of the wind, thunder, bugs and far-horn events.
    std::uint8_t eventArmed[4] = { 1, 1, 1, 1 };
    float lastPassLevel = 0.0f;
    float lastDaylight = 0.5f;
    bool daylightSeen = false;

    void reset() noexcept;

    // The features of one frame. throwKick is the world wind's throw kick (-1..1), which the day
    // source carries as its second value. The hand source is left at 0.
    FeatureFrame compute (const WorldFrame& frame, float throwKick) noexcept;
};
