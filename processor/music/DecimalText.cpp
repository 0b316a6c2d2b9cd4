/*
 * Reads the number at the start of a text and ignores what follows it. The 32-bit reader narrows
 * the result of the 64-bit one, so both share one scan and one way of saturating. The
 * floating-point reader takes white space and the sign itself, leaves the digits to
 * std::from_chars, and scans the matched characters a second time only when the value does not fit
 * a double.
 */
#include "processor/music/DecimalText.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>
#include <string>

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
            // Testing before multiplying keeps the product from wrapping. A magnitude of
            // 922337203685477580 can still take the digit 8, which lands exactly on the limit,
            // while a 9 saturates; once at the limit, further digits leave it there.
            magnitude = magnitude > (limit - digit) / 10u ? limit : magnitude * 10u + digit;
            ++p;
        }

        // The limit has no positive std::int64_t counterpart, so it maps straight to the minimum;
        // a smaller magnitude can be cast and negated without overflow.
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

    double leadingDouble (const juce::String& text) noexcept
    {
        const std::string s = text.toStdString();
        const char* p = s.data();
        const char* const end = p + s.size();

        while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
            ++p;

        // from_chars takes a minus sign, not a plus.
        const bool negative = p < end && *p == '-';

        if (p < end && (*p == '+' || *p == '-'))
            ++p;

        // A second sign means no number. from_chars would accept a minus left here, turning "+-5"
        // into -5 and "--5" into 5.
        if (p < end && (*p == '+' || *p == '-'))
            return 0.0;

        double value = 0.0;
        const auto [rest, error] = std::from_chars (p, end, value, std::chars_format::general);

        if (error == std::errc::invalid_argument)
            return 0.0;

        // from_chars leaves value unchanged in this case, but rest still marks the end of the
        // matched number, which bounds the scans below.
        if (error == std::errc::result_out_of_range)
        {
            // Too large or too small for a double: which one, the power of ten of the first
            // significant digit says, with the exponent added.
            long long position = 0;
            bool point = false, significant = false;
            const char* q = p;

            for (; q < rest && *q != 'e' && *q != 'E'; ++q)
            {
                if (*q == '.')
                {
                    point = true;
                    continue;
                }

                if (! significant && *q == '0')
                {
                    if (point)
                        --position; // zeros after the point push the first digit down
                    continue;
                }

                if (! significant && point)
                    --position;

                significant = true;

                if (! point)
                    ++position;
            }

            long long exponent = 0;
            bool exponentNegative = false;

            if (q < rest)
            {
                ++q;
                exponentNegative = q < rest && *q == '-';

                if (q < rest && (*q == '+' || *q == '-'))
                    ++q;

                // The cap keeps an exponent of any length from overflowing, and still leaves its
                // sign decisive for ordinary digit counts.
                for (; q < rest; ++q)
                    exponent = std::min (exponent * 10 + (*q - '0'), 1000000000000LL);
            }

            // Only the sign of the sum matters, as out-of-range values lie hundreds of powers of
            // ten away from 1: "123e400" gives 3 + 400, so infinity, and "0.001e-400" gives -3 -
            // 400, so zero.
            const bool huge = position + (exponentNegative ? -exponent : exponent) > 0;
            value = huge ? std::numeric_limits<double>::infinity() : 0.0;
        }

        return negative ? -value : value;
    }
}
