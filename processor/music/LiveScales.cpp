/*
 * Keeps a process-wide list of scales, each paired with the lock that guards it, so that removing
 * a tuning mode from the shared library and updating those scales appears as one step. One mutex
 * guards the list and is held for the whole removal, so scales cannot come or go meanwhile. It is
 * taken before the scale locks.
 */
#include "processor/music/LiveScales.h"

#include "processor/music/ScaleModel.h"
#include "processor/music/TuningLibrary.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
    struct LiveScale
    {
        ScaleModel* scale = nullptr;
        juce::SpinLock* lock = nullptr;
    };

    struct Registry
    {
        std::mutex mutex;
        std::vector<LiveScale> scales;
    };

    Registry& registry()
    {
        static Registry r;
        return r;
    }
}

namespace liveScales
{
    // Only the addresses are stored: the scale and its lock must both outlive the registration, so
    // remove has to run before either is destroyed.
    void add (ScaleModel& scale, juce::SpinLock& lock)
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> guard (r.mutex);
        r.scales.push_back ({ &scale, &lock });
    }

    void remove (ScaleModel& scale)
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> guard (r.mutex);
        r.scales.erase (std::remove_if (r.scales.begin(), r.scales.end(),
                                        [&scale] (const LiveScale& s) { return s.scale == &scale; }),
                        r.scales.end());
    }

    // The caller must not hold a registered lock, because juce::SpinLock is not re-entrant and
    // entering it again would spin for ever.
    bool removeUserTuningMode (int systemIndex, int modeIndex)
    {
        auto& r = registry();
        const std::lock_guard<std::mutex> guard (r.mutex);

        // The audio threads only ever try these locks: while they are held, each of them skips
        // its scale update for a block rather than build one from a half-renumbered scale.
        for (auto& s : r.scales)
            s.lock->enter();

        const bool removed = TuningLibrary::instance().removeMode (systemIndex, modeIndex);

        // The scales are told before any lock is released, so no holder of one sees the changed
        // library beside a scale not yet told.
        if (removed)
            for (auto& s : r.scales)
                s.scale->modeRemoved (systemIndex, modeIndex);

        for (auto it = r.scales.rbegin(); it != r.scales.rend(); ++it)
            it->lock->exit();

        return removed;
    }
}
