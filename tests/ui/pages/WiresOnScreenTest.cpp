// The MIDI/OSC page in a real window under Xvfb, driven with real pointer and keys (xdotool).

#include "tests/support/Screen.h"
#include "tests/ui/pages/WiresTestSupport.h"

#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

using namespace testing_support;

namespace
{
    void xdotool (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        juce::StringArray command { "xdotool" };
        command.addArray (args);
        ASSERT_TRUE (p.start (command));
        p.waitForProcessToFinish (5000);
    }

    // A click where the user would click: the centre of the component on the screen.
    void clickOn (const juce::Component& c)
    {
        const auto at = c.getScreenBounds().getCentre();
        xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "click", "1" });
        pumpMessages (60);
    }

    class WiresPageOnScreen : public WiresPageTest
    {
    protected:
        void SetUp() override
        {
            if (! prepareDisplay())
                GTEST_SKIP() << "needs a display: run it through the ui_on_screen CTest entry";

            core::loadHudTypefaces();
            gloam::defaultTheme().apply();
            WiresPageTest::SetUp();
        }

        void show()
        {
            page->setTopLeftPosition (40, 40);
            page->setVisible (true);
            page->addToDesktop (0);
            ASSERT_TRUE (pumpUntil ([&] { return core::isReallyShowing (*page); }, 3000));
            settleDisplay();
        }
    };
}

TEST_F (WiresPageOnScreen, TypedHostAndPortReachTheSettings)
{
    show();
    clickOn (page->statusLine.setUpButton);
    ASSERT_TRUE (page->setupLine.isVisible());
    auto& line = page->setupLine;

    // Return takes the host.
    clickOn (line.hostField);
    ASSERT_TRUE (pumpUntil ([&] { return line.hostField.hasKeyboardFocus (true); }, 2000));
    xdotool ({ "key", "ctrl+a", "type", "10.2.3.4" });
    xdotool ({ "key", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return proc->oscConfig.host == "10.2.3.4"; }, 2000)) << proc->oscConfig.host;
    EXPECT_EQ (juce::parseXML (oscFile())->getStringAttribute ("host"), "10.2.3.4");

    // The port takes digits only, and leaving the field takes it.
    clickOn (line.portField);
    ASSERT_TRUE (pumpUntil ([&] { return line.portField.hasKeyboardFocus (true); }, 2000));
    xdotool ({ "key", "ctrl+a", "type", "8x1 y2" });
    pumpMessages (50);
    EXPECT_EQ (line.portField.getText(), "812");
    clickOn (line.hostField);
    ASSERT_TRUE (pumpUntil ([&] { return proc->oscConfig.port == 812; }, 2000)) << proc->oscConfig.port;
    // The status line shows it at its next refresh.
    EXPECT_TRUE (pumpUntil ([&] { return page->statusLine.targetText() == "10.2.3.4:812"; }, 2000))
        << page->statusLine.targetText();

    page->removeFromDesktop();
}

TEST_F (WiresPageOnScreen, AClickOnAChipOpensItsMenuAndAPickSetsTheValue)
{
    show();
    clickOn (page->statusLine.setUpButton);
    auto& chip = page->setupLine.ccRateChip;
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();

    clickOn (chip);
    ASSERT_TRUE (pumpUntil ([&] { return juce::Desktop::getInstance().getNumComponents() > windowsBefore; }, 2000))
        << "no menu";

    // The first item (10 Hz), by keys as a user may pick it.
    xdotool ({ "key", "Down", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return proc->wiresRuntime.ccHz.load() == 10; }, 2000)) << proc->wiresRuntime.ccHz.load();
    EXPECT_EQ (chip.getValue(), 10);

    // A drag of a few pixels is neither a step nor a click.
    const auto at = chip.getScreenBounds().getCentre();
    xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "mousedown", "1", "mousemove", juce::String (at.x),
               juce::String (at.y - 3), "mouseup", "1" });
    pumpMessages (150);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    EXPECT_EQ (chip.getValue(), 10);

    page->removeFromDesktop();
}

TEST_F (WiresPageOnScreen, HiddenItStopsRefreshing)
{
    show();
    pumpMessages (100);
    proc->wiresRuntime.midiOut = 0;
    EXPECT_TRUE (pumpUntil ([&] { return ! page->statusLine.outButton.getToggleState(); }, 1000));

    page->setVisible (false);
    proc->wiresRuntime.midiOut = 1;
    pumpMessages (200);
    EXPECT_FALSE (page->statusLine.outButton.getToggleState());

    page->setVisible (true);
    EXPECT_TRUE (page->statusLine.outButton.getToggleState());   // a refresh on showing
    page->removeFromDesktop();
}

TEST_F (WiresPageOnScreen, TextTypedWithoutReturnSurvivesClosingTheEditor)
{
    page.reset();
    auto editor = std::make_unique<GloamwoodEditor> (*proc);
    editor->setTopLeftPosition (10, 10);
    editor->setVisible (true);
    editor->addToDesktop (0);
    ASSERT_TRUE (pumpUntil ([&] { return core::isReallyShowing (*editor); }, 3000));

    // The MIDI/OSC segment of the view selector, clicked.
    auto& selector = editor->viewSelector;
    const auto centre = selector.localPointToGlobal (selector.segmentBounds (gloam::ViewSelector::wires).getCentre()).roundToInt();
    xdotool ({ "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
    auto& wires = editor->wiresView;
    // The first click after the editor opens waits behind its OpenGL frames, which hold the
    // message thread while they paint (slow under a software OpenGL on a busy machine).
    ASSERT_TRUE (pumpUntil ([&] { return core::isReallyShowing (wires); }, 5000));
    clickOn (wires.statusLine.setUpButton);
    ASSERT_TRUE (wires.setupLine.isVisible());

    clickOn (wires.setupLine.hostField);
    ASSERT_TRUE (pumpUntil ([&] { return wires.setupLine.hostField.hasKeyboardFocus (true); }, 2000));
    xdotool ({ "key", "ctrl+a", "type", "172.16.0.9" });
    pumpMessages (50);
    ASSERT_EQ (wires.setupLine.hostField.getText(), "172.16.0.9");
    EXPECT_EQ (proc->oscConfig.host, "127.0.0.1");      // not taken yet: no Return, focus still there

    // The window closes, as a host closes its plug-in window: the editor is deleted at once.
    editor.reset();

    EXPECT_EQ (proc->oscConfig.host, "172.16.0.9");
    EXPECT_EQ (juce::parseXML (oscFile())->getStringAttribute ("host"), "172.16.0.9");
}

TEST_F (WiresPageOnScreen, ReturnAfterAButtonOrAClosedBuilderSwitchesNothing)
{
    show();
    clickOn (page->addButton);
    ASSERT_TRUE (page->builder.isVisible());
    xdotool ({ "key", "Return" });
    pumpMessages (100);
    EXPECT_EQ (proc->wiresRuntime.midiOut.load(), 1);
    EXPECT_TRUE (page->builder.isVisible());

    // Typing in a route, then CANCEL: the field hides with the builder, the text is taken, and
    // the focus it gives up goes to no button.
    clickOn (page->builder.wirePicks[1]);
    clickOn (page->builder.routeCells.addressField);
    ASSERT_TRUE (pumpUntil ([&] { return page->builder.routeCells.addressField.hasKeyboardFocus (true); }, 2000));
    xdotool ({ "type", "/thunder/roll" });
    clickOn (page->builder.cancelButton);
    EXPECT_FALSE (page->builder.isVisible());
    EXPECT_EQ (proc->oscConfig.routes[6].addr, "/thunder/roll");

    xdotool ({ "key", "Return" });
    pumpMessages (100);
    EXPECT_EQ (proc->wiresRuntime.midiOut.load(), 1);
    EXPECT_TRUE (page->addButton.isVisible());
    page->removeFromDesktop();
}

TEST_F (WiresPageOnScreen, EscapeClosesTheBuilderAndDropsTypingInARoute)
{
    show();
    clickOn (page->addButton);
    ASSERT_TRUE (page->builder.isVisible());
    xdotool ({ "key", "Escape" });
    EXPECT_TRUE (pumpUntil ([&] { return ! page->builder.isVisible(); }, 2000));
    EXPECT_TRUE (page->addButton.isVisible());

    // In a route's field, Escape drops what was typed there and closes the builder too.
    const auto before = proc->oscConfig.routes[6].addr;
    clickOn (page->addButton);
    clickOn (page->builder.wirePicks[1]);
    clickOn (page->builder.routeCells.addressField);
    ASSERT_TRUE (pumpUntil ([&] { return page->builder.routeCells.addressField.hasKeyboardFocus (true); }, 2000));
    xdotool ({ "type", "/thunder/roll" });
    xdotool ({ "key", "Escape" });
    EXPECT_TRUE (pumpUntil ([&] { return ! page->builder.isVisible(); }, 2000));
    EXPECT_EQ (proc->oscConfig.routes[6].addr, before);

    // With the builder closed, Escape is left to whoever else wants it.
    EXPECT_FALSE (page->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    page->removeFromDesktop();
}

TEST_F (WiresPageOnScreen, ABadAddressTurnsAmberOnTheScreenAsSoonAsItIsTaken)
{
    show();
    page->openBuilder (0, 0, 0);
    clickOn (page->builder.wirePicks[1]);
    auto& field = page->builder.routeCells.addressField;
    clickOn (field);
    ASSERT_TRUE (pumpUntil ([&] { return field.hasKeyboardFocus (true); }, 2000));

    auto amberPixels = [&]
    {
        settleDisplay();
        const auto shot = captureScreen (field.getScreenBounds().reduced (3));
        int n = 0;

        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
                if (auto c = shot.getPixelAt (x, y); c.getRed() > 150 && c.getGreen() > 110 && c.getBlue() < 140)
                    ++n;

        return n;
    };

    xdotool ({ "type", "wind/gust" });
    pumpMessages (100);
    EXPECT_EQ (amberPixels(), 0);       // typed, not yet taken

    // Taken with Return while the field keeps the focus: the text turns amber at once.
    xdotool ({ "key", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return proc->oscConfig.routes[0].addr == "wind/gust"; }, 2000));
    pumpMessages (100);
    EXPECT_GT (amberPixels(), 20);
    page->removeFromDesktop();
}
