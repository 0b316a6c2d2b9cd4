/*
 * Pins down how environment text becomes switches, numbers and folders. The switch tests and the
 * folder test set a variable through ScopedEnv, each in its own block so that one value is gone
 * before the next is tried. The two number readers take plain strings instead and are driven by
 * tables of text and expected value. Text with no number at its start gives zero, and numbers out
 * of range are clamped rather than wrapped.
 */
#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/UserFolders.h"
#include "tests/support/DecimalCommaLocale.h"
#include "tests/support/TestHelpers.h"

#include <cmath>
#include <limits>

using testing_support::ScopedEnv;

TEST (Environment, UnsetAndEmptySwitchesAreOff)
{
    {
        ScopedEnv env ("QX_GLOAM_TEST_SWITCH", nullptr);
        EXPECT_FALSE (platform::isSwitchOn ("QX_GLOAM_TEST_SWITCH"));
        EXPECT_EQ (platform::readSwitch ("QX_GLOAM_TEST_SWITCH"), "");
    }
    {
        ScopedEnv env ("QX_GLOAM_TEST_SWITCH", "");
        EXPECT_FALSE (platform::isSwitchOn ("QX_GLOAM_TEST_SWITCH"));
    }
    {
        // Having text is what turns a switch on, not what the text means, so "0" is on too.
        ScopedEnv env ("QX_GLOAM_TEST_SWITCH", "0");
        EXPECT_TRUE (platform::isSwitchOn ("QX_GLOAM_TEST_SWITCH"));
        EXPECT_EQ (platform::readSwitch ("QX_GLOAM_TEST_SWITCH"), "0");
    }
}

TEST (Environment, LeadingIntegerReadsTheNumberAtTheStart)
{
    // The limits are those of a 32-bit int: 2147483648 is one too many and stays at 2147483647.
    // The lowest value is written as a subtraction because 2147483648 is no int literal to negate.
    const struct { const char* text; int value; } cases[] = {
        { "3", 3 }, { "  12abc", 12 }, { "-4", -4 }, { "+7", 7 }, { "abc", 0 }, { "", 0 },
        { "9.75", 9 }, { "x3", 0 }, { "999", 999 }, { "99999999999999999999", 2147483647 },
        { "-99999999999999999999", -2147483647 - 1 }, { "2147483648", 2147483647 }, { "-", 0 },
        // Every white space JUCE's readers skip, not only blanks and tabs.
        { "\n5", 5 }, { "\r\n\t 6", 6 }, { "\v\f-7", -7 },
    };

    for (auto c : cases)
        EXPECT_EQ (platform::leadingInteger (c.text), c.value) << '"' << c.text << '"';
}

TEST (Environment, LeadingDecimalReadsOnlyFiniteNumbers)
{
    const double huge = std::numeric_limits<double>::max();
    const struct { const char* text; double value; } cases[] = {
        { "0.25", 0.25 }, { "  .5x", 0.5 }, { "-1.5e1", -15.0 }, { "+2", 2.0 }, { "3.", 3.0 },
        { "7e", 7.0 }, { "7e+", 7.0 }, { "1E2junk", 100.0 }, { "", 0.0 }, { "abc", 0.0 },
        { ".", 0.0 }, { "-", 0.0 }, { "e5", 0.0 },
        // Every white space JUCE's readers skip, not only blanks and tabs.
        { "\n0.5", 0.5 }, { "\r\n\t 2.5", 2.5 }, { "\v\f-1", -1.0 },
        // Words that a general-purpose parser takes for special values are not numbers here.
        { "nan", 0.0 }, { "NaN", 0.0 }, { "inf", 0.0 }, { "-inf", 0.0 }, { "infinity", 0.0 },
        { "0x10", 0.0 },
        // Too large saturates, too small is zero.
        { "1e999", huge }, { "-1e999", -huge }, { "1e-999", 0.0 },
    };

    for (auto c : cases)
    {
        const double v = platform::leadingDecimal (c.text);
        EXPECT_TRUE (std::isfinite (v)) << '"' << c.text << '"';
        EXPECT_EQ (v, c.value) << '"' << c.text << '"';
    }
}

TEST (Environment, LeadingDecimalIgnoresTheLocale)
{
    testing_support::DecimalCommaLocale comma;
    if (! comma.active())
        GTEST_SKIP() << comma.reason();

    EXPECT_EQ (platform::leadingDecimal ("0.75"), 0.75);
    // Reading stops at the comma, leaving 0. A reader that followed the locale would get both
    // lines wrong, the other way round.
    EXPECT_EQ (platform::leadingDecimal ("0,75"), 0.0);
}

TEST (UserFolders, HonourAnAbsoluteXdgConfigHomeElseFallBackToDotConfig)
{
    {
        ScopedEnv env ("XDG_CONFIG_HOME", "/tmp/gloam-xdg-check");
        EXPECT_EQ (platform::userSettingsFolder().getFullPathName(), "/tmp/gloam-xdg-check");
        EXPECT_EQ (platform::productFolder().getFullPathName(), "/tmp/gloam-xdg-check/Gloamwood");
        EXPECT_EQ (platform::makerFolder().getFullPathName(), "/tmp/gloam-xdg-check/Larkspindle");
    }

    const auto dotConfig = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. A relative path counts as no setting and is not resolved against the working
    // directory.
    for (const char* value : { (const char*) nullptr, "", "relative/path" })
    {
        ScopedEnv env ("XDG_CONFIG_HOME", value);
        EXPECT_EQ (platform::userSettingsFolder(), dotConfig);
    }
}
