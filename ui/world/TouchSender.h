#pragma once

#include "engine/TouchCommand.h"

class WorldEngine;

namespace gloam
{
    // The world view's end of the engine's touch-command ring (63 commands can wait; the engine
    // takes them all at the start of each render). A full ring drops a touch, which a finger
    // makes up for with its next move; but a dropped release would leave the wind touched or a
    // water note hanging, so releases are kept and posted again, before anything else, until the
    // ring takes them. Energy resends are the first to give way: they leave the ring's last
    // slots to releases. Message thread only: the ring allows one writer.
    class TouchSender
    {
    public:
        explicit TouchSender (WorldEngine& engine) noexcept;

        // A touch: posted after any waiting releases, dropped when the ring is full. Returns
        // whether it went in.
        bool post (const TouchCommand& command) noexcept;

        // A wind-off or water-release command: never dropped, kept until the ring takes it.
        void postRelease (const TouchCommand& command) noexcept;

        // A resend of a finger's touch strength: only when no release waits and the ring keeps
        // room for releases after it.
        bool postResend (const TouchCommand& command) noexcept;

        // Tries the waiting releases again; called every tick. Returns whether none waits now.
        bool flush() noexcept;

        bool releasesWaiting() const noexcept { return waitingWind || waitingWater; }

        // Commands waiting in the ring for the engine.
        int queued() const noexcept;

        static constexpr int roomKeptForReleases = 2;

    private:
        WorldEngine& engine;
        bool waitingWind = false;
        bool waitingWater = false;
    };
}
