#pragma once

#include "processor/music/ScaleState.h"

// The QX_LENS_TRACE diagnostic: one line per schedule build on the standard output, e.g.
// "lens @ 12.000 bars: [+0.00s root 9] [+1.50s root 2]".
namespace lensTrace
{
    // Whether QX_LENS_TRACE was set (non-empty) when this was first asked, once per process.
    bool enabled() noexcept;

    // Writes the line for a schedule into `out` (always terminated; cut short when it does not
    // fit) and returns its length. Numbers use a full stop whatever the locale. No allocation.
    int format (char* out, int capacity, double bars, const ScaleSchedule& schedule, double sampleRate) noexcept;
}
