#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Byte-level reading and writing of the numbers in tuning texts (Scala files, keyboard maps and
// tuning XML). Nothing here depends on the process locale: a host that runs with a decimal comma
// reads "701.955" exactly as any other.
namespace tuningtext
{
    // Space, tab, line feed, vertical tab, form feed and carriage return; bytes of 128 and above
    // are never whitespace.
    bool isSpace (char c) noexcept;

    // The text without leading and trailing whitespace.
    std::string_view trim (std::string_view text) noexcept;

    // The first word of the trimmed text: its bytes up to the first whitespace byte.
    std::string_view firstWord (std::string_view text) noexcept;

    // A base-10 integer read as strtol / strtoll read it: leading whitespace, an optional sign,
    // digits; trailing bytes are ignored and values beyond the type's range saturate. Empty when
    // no digit was read.
    std::optional<std::int32_t> readInt32 (std::string_view text) noexcept;
    std::optional<std::int64_t> readInt64 (std::string_view text) noexcept;

    // A number read as strtod reads it in the C locale (sign, decimals, exponent, hex, inf and
    // nan all as strtod has them; trailing bytes ignored). Empty when nothing was read. The value
    // may be non-finite: callers decide what to accept.
    std::optional<double> readDouble (std::string_view text);

    // `value` in fixed notation with `decimals` decimals and a full stop, e.g. 1200.0000.
    juce::String fixed (double value, int decimals);

    // Unicode letters and digits, and upper case, by Unicode's own tables rather than the
    // process locale's.
    bool isLetterOrDigit (juce::juce_wchar c) noexcept;
    juce::juce_wchar toUpper (juce::juce_wchar c) noexcept;
    juce::String toUpper (const juce::String& text);

    // Code points (no terminating zero needed) as a string, in one step.
    juce::String fromCodePoints (std::vector<juce::juce_wchar> codePoints);

    // The UTF-8 bytes as text. Bytes that are not valid UTF-8 (an old Latin-1 Scala file, say)
    // are taken as Latin-1 rather than garbled.
    juce::String textFromBytes (std::string_view bytes);
}
