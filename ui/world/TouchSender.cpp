#include "ui/world/TouchSender.h"

#include "engine/WorldEngine.h"

namespace gloam
{
    namespace
    {
        constexpr int windReleaseType = 1;
        constexpr int waterReleaseType = 7;

        TouchCommand releaseOf (int layer, int type) noexcept
        {
            TouchCommand c;
            c.layer = layer;
            c.type = type;
            return c;
        }
    }

    TouchSender::TouchSender (WorldEngine& e) noexcept : engine (e) {}

    int TouchSender::queued() const noexcept
    {
        const int write = engine.commandWrite.load (std::memory_order_relaxed);
        const int read = engine.commandRead.load (std::memory_order_acquire);
        return (write - read) & (WorldEngine::commandRingSize - 1);
    }

    bool TouchSender::flush() noexcept
    {
        // A release of either kind does the same however often it is repeated, so one of each
        // waiting is all that can ever be needed.
        if (waitingWind && engine.postTouchCommand (releaseOf (WorldEngine::windLayer, windReleaseType)))
            waitingWind = false;

        if (waitingWater && engine.postTouchCommand (releaseOf (WorldEngine::waterLayer, waterReleaseType)))
            waitingWater = false;

        return ! releasesWaiting();
    }

    bool TouchSender::post (const TouchCommand& command) noexcept
    {
        // Releases that wait go first, so a touch never overtakes the release before it.
        if (! flush())
            return false;

        return engine.postTouchCommand (command);
    }

    void TouchSender::postRelease (const TouchCommand& command) noexcept
    {
        if (post (command))
            return;

        if (command.type == windReleaseType)
            waitingWind = true;
        else if (command.type == waterReleaseType)
            waitingWater = true;
    }

    bool TouchSender::postResend (const TouchCommand& command) noexcept
    {
        if (! flush())
            return false;

        if (queued() >= WorldEngine::commandRingSize - 1 - roomKeptForReleases)
            return false;

        return engine.postTouchCommand (command);
    }
}
