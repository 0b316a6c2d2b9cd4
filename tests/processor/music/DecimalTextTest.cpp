/*
 * Compares music::leadingDouble with juce::String on ordinary text, with fixed results where the
 * exponent is huge, and under a locale whose decimal mark is a comma.
 */
#include <gtest/gtest.h>

#include "processor/music/DecimalText.h"
#include "tests/support/DecimalCommaLocale.h"

#include <cmath>
#include <limits>

// Numbers in states and settings files are read as JUCE reads them, without JUCE's fault: an
// exponent of ten or more digits overflows an int inside juce::String::getDoubleValue.
TEST (DecimalText, LeadingDoubleReadsAsJuceReadsOrdinaryNumbers)
{
    for (const char* text : { "0.5", "  -2.25abc", "+3", ".5", "5.", "1e3", "1.5E-3", "1e", "1e+", "abc", "", "-0",
                              "0.8500000238418579", "-24", "6.0000001", "1e308", "\t7", "0x10", "12,5" })
    {
        EXPECT_EQ (music::leadingDouble (text), juce::String (text).getDoubleValue()) << '"' << text << '"';
    }

    // NaN is unequal even to itself, so these two can't join the EXPECT_EQ loop.
    EXPECT_TRUE (std::isnan (music::leadingDouble ("nan")));
    EXPECT_TRUE (std::isnan (music::leadingDouble (" -NaN")));
}

TEST (DecimalText, LeadingDoubleTakesAnyExponentAndSaturates)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();

    // A zero mantissa stays 0 whatever its exponent, while thirty digits with e300 come to about
    // 1.2e329, past the largest double, and give infinity. Two signs in a row are no number and
    // read as 0.
    const struct { const char* text; double value; } cases[] = {
        { "1e400", inf }, { "-1e400", -inf }, { "1e-400", 0.0 }, { "inf", inf }, { "-Infinity", -inf },
        { "1e2222222222", inf }, { "1e-2222222222", 0.0 }, { "0e12345678901", 0.0 },
        { "0.0000000001e99999999999999999999", inf }, { "123456789012345678901234567890e300", inf },
        { "0.000000000000000000000000000001e-300", 0.0 }, { "+-1", 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (music::leadingDouble (c.text), c.value) << '"' << c.text << '"';

}

TEST (DecimalText, LeadingDoubleIgnoresTheLocale)
{
    testing_support::DecimalCommaLocale comma;
    if (! comma.active())
        GTEST_SKIP() << comma.reason();

    EXPECT_EQ (music::leadingDouble ("2.5"), 2.5);
    // The comma ends the number here too, leaving 2.
    EXPECT_EQ (music::leadingDouble ("2,5"), 2.0);
}
