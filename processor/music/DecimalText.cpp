#include "processor/music/DecimalText.h"

#include <limits>

namespace music
{
    std::int64_t leadingInt64 (const juce::String& text) noexcept
    {
        auto p = text.getCharPointer();

        while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
            ++p;

        bool negative = false;
        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        // Accumulate as a magnitude one beyond the largest positive value, so that the most
        // negative value is reached exactly and anything larger saturates.
        const std::uint64_t limit = (std::uint64_t) std::numeric_limits<std::int64_t>::max() + 1u;
        std::uint64_t magnitude = 0;

        while (! p.isEmpty() && *p >= '0' && *p <= '9')
        {
            const auto digit = (std::uint64_t) (*p - '0');
            magnitude = magnitude > (limit - digit) / 10u ? limit : magnitude * 10u + digit;
            ++p;
        }

        if (negative)
            return magnitude >= limit ? std::numeric_limits<std::int64_t>::min() : -(std::int64_t) magnitude;

        return magnitude >= limit ? std::numeric_limits<std::int64_t>::max() : (std::int64_t) magnitude;
    }

    int leadingInt32 (const juce::String& text) noexcept
    {
        const auto v = leadingInt64 (text);
        if (v > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (v < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return (int) v;
    }
}
