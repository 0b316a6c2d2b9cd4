#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/UserFolders.h"
#include "tests/support/TestHelpers.h"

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
        ScopedEnv env ("QX_GLOAM_TEST_SWITCH", "0");
        EXPECT_TRUE (platform::isSwitchOn ("QX_GLOAM_TEST_SWITCH"));
        EXPECT_EQ (platform::readSwitch ("QX_GLOAM_TEST_SWITCH"), "0");
    }
}

TEST (Environment, LeadingIntegerReadsTheNumberAtTheStart)
{
    const struct { const char* text; int value; } cases[] = {
        { "3", 3 }, { "  12abc", 12 }, { "-4", -4 }, { "+7", 7 }, { "abc", 0 }, { "", 0 },
        { "9.75", 9 }, { "x3", 0 }, { "999", 999 }, { "99999999999999999999", 2147483647 },
        { "-99999999999999999999", -2147483647 - 1 }, { "2147483648", 2147483647 }, { "-", 0 },
    };

    for (auto c : cases)
        EXPECT_EQ (platform::leadingInteger (c.text), c.value) << '"' << c.text << '"';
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

    for (const char* value : { (const char*) nullptr, "", "relative/path" })
    {
        ScopedEnv env ("XDG_CONFIG_HOME", value);
        EXPECT_EQ (platform::userSettingsFolder(), dotConfig);
    }
}
