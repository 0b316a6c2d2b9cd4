#pragma once

#include <juce_core/juce_core.h>

class ScaleModel;

// The scales playing in this process (one per processor). A scale names the modes of a user
// tuning by index, and the tuning is shared by every processor that selected it: removing one of
// its modes moves the later modes down, so every scale that uses the tuning has to follow in the
// same step, or it would play a neighbouring mode from then on.
namespace liveScales
{
    // A processor registers its scale (with the lock that guards it) once the scale is set up,
    // and takes it out before the scale goes.
    void add (ScaleModel& scale, juce::SpinLock& lock);
    void remove (ScaleModel& scale);

    // Removes mode `modeIndex` of the user tuning `systemIndex` (never its last mode) while the
    // lock of every live scale is held, and renumbers each scale using that tuning: its segments
    // and base scale on the removed mode go to mode 0, those on later modes move down by one.
    // Returns false, and changes nothing, when the library refuses the removal.
    bool removeUserTuningMode (int systemIndex, int modeIndex);
}
