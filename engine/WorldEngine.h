#pragma once

#include <atomic>
#include <cstdint>

// The world renderer held by value inside the processor. This is its outward face so far:
// the atomics through which the processor and the user interface steer it.
class WorldEngine
{
public:
    static constexpr int numWorldKinds = 6;

    // World kind picked by the user interface or a loaded state (0..5), consumed at the next render.
    std::atomic<int> requestedWorld { 0 };

    // World seed asked for by NEW WORLD or a loaded state, and the seed the world runs on.
    std::atomic<std::uint64_t> requestedSeed { 1 };
    std::atomic<std::uint64_t> appliedSeed { 1 };

    // How far ahead of the play head the world is rendered, 0 (full grip) .. 1.
    std::atomic<float> lagControl { 0.0f };

    // Whether the world's clock runs.
    std::atomic<bool> running { true };
};
