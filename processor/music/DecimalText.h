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
}
