#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    // Reads an environment switch. Unset and empty both come back as an empty string,
    // so callers only have to test for emptiness to know a switch is off.
    juce::String readSwitch (const char* name);

    // True when the switch is set to something other than the empty string.
    bool isSwitchOn (const char* name);

    // The leading decimal integer of a switch's text, read the way the switches document it:
    // optional spaces and sign, then digits; anything else ends the number. Text that does not
    // begin with a number reads as 0, and values beyond the int range saturate.
    int leadingInteger (const juce::String& text);

    // The leading decimal number of a switch's text, read the same way: optional spaces and
    // sign, digits with an optional fraction and exponent, the rest ignored; no number reads
    // as 0. Words such as "nan" and "inf" are not numbers, and a value too large for a double
    // saturates, so the result is always finite. Independent of the user's locale.
    double leadingDecimal (const juce::String& text);
}
