/*
 * Fetches environment switches as text and reads the number at the start of such a text.
 * isSwitchOn goes through readSwitch, while the two number readers take any string and keep no
 * state. They report no errors: text without a leading number gives 0, and whatever follows the
 * number is ignored.
 */
#include "platform/Environment.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <limits>

namespace platform
{
    namespace
    {
        // The white space JUCE's own number readers skip: blanks, tabs, line ends, vertical
        // tabs and form feeds.
        constexpr bool isBlank (juce::juce_wchar c) noexcept
        {
            return c == ' ' || (c >= 9 && c <= 13);
        }
    }

    juce::String readSwitch (const char* name)
    {
        if (name == nullptr)
            return {};

        // The text is copied into a string of its own, so the result does not depend on the
        // environment staying unchanged.
        if (const char* value = std::getenv (name))
            return juce::String::fromUTF8 (value);

        return {};
    }

    bool isSwitchOn (const char* name)
    {
        return readSwitch (name).isNotEmpty();
    }

    int leadingInteger (const juce::String& text)
    {
        auto p = text.getCharPointer();

        while (! p.isEmpty() && isBlank (*p))
            ++p;

        bool negative = false;

        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        long long value = 0;
        // This is 2147483648, one more than the largest int, because the smallest int has that
        // magnitude. Holding the value there after each digit keeps a long row of digits from
        // overflowing, and the sign can still be applied afterwards: "-2147483648" stays exact,
        // while "2147483648" comes down to 2147483647.
        const long long limit = (long long) std::numeric_limits<int>::max() + 1;

        while (! p.isEmpty() && *p >= '0' && *p <= '9')
        {
            value = value * 10 + (long long) (*p - '0');

            if (value > limit)
                value = limit;

            ++p;
        }

        if (negative)
            value = -value;

        if (value > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();

        if (value < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();

        return (int) value;
    }

    double leadingDecimal (const juce::String& text)
    {
        const std::string s = text.toStdString();
        size_t i = 0;

        while (i < s.size() && isBlank ((juce::juce_wchar) (unsigned char) s[i]))
            ++i;

        bool negative = false;

        // The sign is consumed here because std::from_chars does not accept a plus.
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            negative = (s[i++] == '-');

        // Collect the span of digits, one point and an exponent that has digits of its own.
        const size_t start = i;
        size_t digits = 0;

        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;

        if (i < s.size() && s[i] == '.')
        {
            ++i;

            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i, ++digits;
        }

        // Covers empty text, a sign or a point alone, and words such as "nan".
        if (digits == 0)
            return 0.0;

        size_t end = i;

        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            size_t j = i + 1;

            if (j < s.size() && (s[j] == '-' || s[j] == '+'))
                ++j;

            const size_t exponentDigits = j;

            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;

            // An exponent without digits is left out: "5e+" ends after the 5 and reads as 5, while
            // "5e+2" reads as 500.
            if (j > exponentDigits)
                end = j;
        }

        double value = 0.0;
        const auto result = std::from_chars (s.data() + start, s.data() + end, value, std::chars_format::general);

        if (result.ec == std::errc::result_out_of_range)
        {
            // Too large saturates; too small is as good as zero.
            const bool huge = s.find_first_of ("123456789", start) < end
                              && ! (s.find ('-', start) < end);
            value = huge ? std::numeric_limits<double>::max() : 0.0;
        }
        else if (result.ec != std::errc())
        {
            value = 0.0;
        }

        return negative ? -value : value;
    }
}
