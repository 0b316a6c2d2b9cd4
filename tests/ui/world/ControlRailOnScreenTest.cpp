// The rail in a real window under Xvfb, moved by the X server's own pointer (xdotool).
#include "processor/GloamwoodProcessor.h"
#include "ui/world/ControlRail.h"

#include "tests/support/Screen.h"
#include "tests/ui/world/RailTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // Runs xdotool with these arguments while JUCE's message loop keeps going, so the window
    // receives the events as they happen.
    bool xdotool (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        juce::StringArray command { "xdotool" };
        command.addArray (args);

        if (! p.start (command, 0))
            return false;

        testing_support::pumpUntil ([&] { return ! p.isRunning(); }, 5000);
        testing_support::pumpMessages (30);
        return p.getExitCode() == 0;
    }

    juce::StringArray at (juce::Point<float> p)
    {
        return { "mousemove", juce::String (juce::roundToInt (p.x)), juce::String (juce::roundToInt (p.y)) };
    }
}

TEST (ControlRailOnScreen, ARealDragMovesBothPadParametersInsideOneGestureEach)
{
    GLOAM_REQUIRE_DISPLAY();

    GloamwoodProcessor processor;
    ControlRail rail (processor.engine, processor.parameters);
    rail.setBounds (100, 80, 360, 656);
    rail.addToDesktop (0);
    rail.setVisible (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return rail.isShowing(); }, 3000));
    testing_support::settleDisplay();

    testing_support::HostRecorder host (processor);
    const auto origin = rail.getScreenPosition().toFloat();

    ASSERT_TRUE (xdotool (at (origin + rail.padPoint (0, 0.75f, 0.75f))));
    ASSERT_TRUE (xdotool ({ "mousedown", "1" }));

    for (float t = 0.0f; t <= 1.0f; t += 0.25f)
        ASSERT_TRUE (xdotool (at (origin + rail.padPoint (0, 0.75f - 0.5f * t, 0.75f - 0.6f * t))));

    ASSERT_TRUE (xdotool ({ "mouseup", "1" }));
    testing_support::pumpUntil ([&] { return rail.fingerRecords().empty(); }, 2000);

    EXPECT_TRUE (host.balanced()) << host.text();
    ASSERT_GE (host.calls.size(), 4u);
    EXPECT_EQ (host.calls[0].id + host.calls[1].id, "windStormwindBright");
    EXPECT_EQ (std::string (1, host.calls[0].kind) + host.calls[1].kind, "bb");

    int begins = 0, ends = 0, changes = 0;
    for (const auto& c : host.calls)
    {
        EXPECT_TRUE (c.id == "windStorm" || c.id == "windBright") << c.id;
        begins += c.kind == 'b';
        ends += c.kind == 'e';
        changes += c.kind == 'c';
    }

    EXPECT_EQ (begins, 2);
    EXPECT_EQ (ends, 2);
    EXPECT_GE (changes, 4);

    // A pixel of pad is about 0.009 of a value.
    EXPECT_NEAR (testing_support::parameterValue (processor, "windStorm"), 0.25f, 0.015f);
    EXPECT_NEAR (testing_support::parameterValue (processor, "windBright"), 0.15f, 0.015f);

    rail.removeFromDesktop();
}
