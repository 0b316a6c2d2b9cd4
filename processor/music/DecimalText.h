#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Whole numbers read from state and preset files. They never depend on the locale: optional
// leading white space and a sign, then decimal digits; anything else ends the number, text
// without digits reads as 0, and values beyond the target range saturate instead of wrapping.
namespace music
{
    std::int64_t leadingInt64 (const juce::String& text) noexcept;
    int leadingInt32 (const juce::String& text) noexcept;

    // A number read as juce::String::getDoubleValue reads it (leading white space, a sign,
    // digits with a fraction and an exponent, "nan" and "inf"; the rest ignored; no number reads
    // as 0), without its faults: a long exponent overflows an int there. Beyond double's range
    // it is an infinity, below it a zero, of the number's sign.
    double leadingDouble (const juce::String& text) noexcept;
}
