/*
 * Reads numbers out of raw text, formats them, and classifies, upper-cases and decodes characters
 * without consulting the process's global locale. Integers go through one saturating template,
 * doubles through strtod_l with a private C locale, and wide characters through a private UTF-8
 * locale. Both locales are created on first use and kept until the process ends. Text built from
 * code points passes through fromCodePoints, which both the string form of toUpper and the Latin-1
 * path of textFromBytes use.
 */
#include "processor/music/TuningText.h"

#include <charconv>
#include <limits>
#include <locale.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <wctype.h>

namespace tuningtext
{
    namespace
    {
        bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

        // Shared by both integer widths: strtol's grammar, saturating at the type's limits.
        template <typename Int>
        std::optional<Int> readInteger (std::string_view text) noexcept
        {
            std::size_t i = 0;

            while (i < text.size() && isSpace (text[i]))
                ++i;

            bool negative = false;

            // The sign is consumed even when no digit follows; a lone "-" then fails the anyDigit
            // test below and gives no value.
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                negative = text[i++] == '-';

            // Accumulate towards the sign so the most negative value fits.
            Int value = 0;
            bool anyDigit = false;
            bool saturated = false;

            for (; i < text.size() && isDigit (text[i]); ++i)
            {
                anyDigit = true;

                // Once the limit is reached, further digits must not touch the value, or it would
                // move away from the limit.
                if (saturated)
                    continue;

                const Int digit = (Int) (text[i] - '0');

                if (negative)
                {
                    // The test comes before the multiplication because signed overflow is
                    // undefined. For 32 bits and value -214748364, digit 8 gives the bound
                    // -214748364 and is accepted as -2147483648, while digit 9 gives -214748363
                    // and saturates.
                    if (value < (std::numeric_limits<Int>::min() + digit) / 10)
                    {
                        value = std::numeric_limits<Int>::min();
                        saturated = true;
                    }
                    else
                    {
                        value = (Int) (value * 10 - digit);
                    }
                }
                else
                {
                    // The mirror case: from 214748364, digit 7 is accepted as 2147483647 and digit
                    // 8 saturates.
                    if (value > (std::numeric_limits<Int>::max() - digit) / 10)
                    {
                        value = std::numeric_limits<Int>::max();
                        saturated = true;
                    }
                    else
                    {
                        value = (Int) (value * 10 + digit);
                    }
                }
            }

            if (! anyDigit)
                return std::nullopt;

            return value;
        }

        // One C locale for the life of the process; strtod_l never looks at the global one.
        locale_t cLocale() noexcept
        {
            // newlocale returns a null locale on failure, and as the result is static the attempt
            // is not repeated. Callers must test for null.
            static const locale_t locale = newlocale (LC_ALL_MASK, "C", (locale_t) 0);
            return locale;
        }

        // Full Unicode character classes, whatever LC_CTYPE the host runs with.
        locale_t unicodeLocale() noexcept
        {
            // Where the system has no "C.UTF-8" locale this is null, and isLetterOrDigit and
            // toUpper fall back to JUCE's character functions.
            static const locale_t locale = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
            return locale;
        }
    }

    bool isSpace (char c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    std::string_view trim (std::string_view text) noexcept
    {
        // Text of nothing but whitespace is used up here, so the second loop finds it empty. The
        // result is a view into the caller's bytes and lives no longer than they do.
        while (! text.empty() && isSpace (text.front()))
            text.remove_prefix (1);

        while (! text.empty() && isSpace (text.back()))
            text.remove_suffix (1);

        return text;
    }

    std::string_view firstWord (std::string_view text) noexcept
    {
        text = trim (text);
        std::size_t n = 0;

        while (n < text.size() && ! isSpace (text[n]))
            ++n;

        return text.substr (0, n);
    }

    std::optional<std::int32_t> readInt32 (std::string_view text) noexcept
    {
        return readInteger<std::int32_t> (text);
    }

    std::optional<std::int64_t> readInt64 (std::string_view text) noexcept
    {
        return readInteger<std::int64_t> (text);
    }

    std::optional<double> readDouble (std::string_view text)
    {
        // strtod needs a terminated string; an embedded NUL ends the number as it would there.
        const std::string copy (text);
        const char* begin = copy.c_str();
        char* end = nullptr;

        double value = 0.0;

        // Without the private locale no value is returned, since plain strtod would follow the
        // host's decimal separator.
        if (auto locale = cLocale())
            value = strtod_l (begin, &end, locale);
        else
            return std::nullopt;

        // strtod_l leaves end at the start when it converts nothing, which tells unreadable text
        // from a real 0.
        if (end == begin)
            return std::nullopt;

        return value;
    }

    juce::String fixed (double value, int decimals)
    {
        // Wide enough for any double in fixed notation.
        char buffer[512];
        // to_chars writes no terminating zero, hence the explicit length below. The longest finite
        // value takes 311 characters with its sign and point, leaving room for 201 decimals; a
        // request that does not fit returns "0".
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

        if (result.ec != std::errc())
            return "0";

        return juce::String (buffer, (size_t) (result.ptr - buffer));
    }

    bool isLetterOrDigit (juce::juce_wchar c) noexcept
    {
        // ASCII is settled here without a locale, so its result is the same whether or not the
        // UTF-8 locale exists.
        if (c < 128)
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

        if (auto locale = unicodeLocale())
            return iswalnum_l ((wint_t) c, locale) != 0;

        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    // Maps one code point to exactly one, so the string overload keeps the number of code points.
    juce::juce_wchar toUpper (juce::juce_wchar c) noexcept
    {
        if (c < 128)
            return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;

        if (auto locale = unicodeLocale())
            return (juce::juce_wchar) towupper_l ((wint_t) c, locale);

        return juce::CharacterFunctions::toUpperCase (c);
    }

    juce::String fromCodePoints (std::vector<juce::juce_wchar> codePoints)
    {
        // One conversion at the end: appending to a juce::String one character at a time walks
        // the whole string each time.
        codePoints.push_back (0);
        // The conversion stops at the first zero, which is why one was appended; a zero inside the
        // input would cut the text short there.
        return juce::String (juce::CharPointer_UTF32 (codePoints.data()));
    }

    juce::String toUpper (const juce::String& text)
    {
        std::vector<juce::juce_wchar> result;
        result.reserve ((size_t) text.length());

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            result.push_back (toUpper (p.getAndAdvance()));

        return fromCodePoints (std::move (result));
    }

    juce::String textFromBytes (std::string_view bytes)
    {
        // An empty view may carry a null data pointer, so it is answered before the bytes are
        // looked at.
        if (bytes.empty())
            return {};

        if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
            return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

        std::vector<juce::juce_wchar> latin1;
        latin1.reserve (bytes.size());

        // Latin-1 values equal the first 256 Unicode code points. The unsigned char step matters
        // where char is signed: byte 0xE9 must become 233, not a negative number widened to a huge
        // code point.
        for (char c : bytes)
            latin1.push_back ((juce::juce_wchar) (unsigned char) c);

        return fromCodePoints (std::move (latin1));
    }
}
