// Screen tests: a real window under Xvfb (see tests/support/Screen.h).
#include "platform/WindowVisibility.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/HudLookAndFeel.h"

#include "tests/support/PaintRecorder.h"
#include "tests/support/RepaintRecorder.h"
#include "tests/support/Screen.h"
#include "tests/ui/world/CanvasRig.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

namespace
{
    // A window of our own, as a host's frame window that a plug-in's editor is put into.
    class HostFrame
    {
    public:
        HostFrame()
        {
            connection = xcb_connect (nullptr, nullptr);

            if (xcb_connection_has_error (connection) != 0)
                return;

            auto* screen = xcb_setup_roots_iterator (xcb_get_setup (connection)).data;
            window = xcb_generate_id (connection);
            xcb_create_window (connection, XCB_COPY_FROM_PARENT, window, screen->root, 20, 20, 400, 300, 0,
                               XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);

            // A round trip: requests of two connections are not ordered, and a window made inside
            // a frame the server has not created yet fails (quietly, under a non-fatal handler).
            free (xcb_get_input_focus_reply (connection, xcb_get_input_focus (connection), nullptr));
        }

        ~HostFrame()
        {
            if (window != 0)
                xcb_destroy_window (connection, window);

            xcb_disconnect (connection);
        }

        bool ok() const { return window != 0; }

        void destroy()
        {
            xcb_destroy_window (connection, window);
            free (xcb_get_input_focus_reply (connection, xcb_get_input_focus (connection), nullptr));
            window = 0;
        }
        void* handle() const { return (void*) (std::uintptr_t) window; }

        // How the server sees another client's window: -1 unknown (its creation has not reached
        // the server yet), else XCB's map state.
        int mapStateOf (void* other)
        {
            auto* reply = xcb_get_window_attributes_reply (
                connection, xcb_get_window_attributes (connection, (xcb_window_t) (std::uintptr_t) other), nullptr);

            if (reply == nullptr)
                return -1;

            const int state = reply->map_state;
            free (reply);
            return state;
        }

        void setMapped (bool mapped)
        {
            if (mapped)
                xcb_map_window (connection, window);
            else
                xcb_unmap_window (connection, window);

            // A round trip, so the server has done it before anyone else asks.
            free (xcb_get_input_focus_reply (connection, xcb_get_input_focus (connection), nullptr));
        }

    private:
        xcb_connection_t* connection = nullptr;
        xcb_window_t window = 0;
    };
}

TEST (ReallyShowingOnScreen, FollowsTheHostWindowThatJuceCannotSee)
{
    GLOAM_REQUIRE_DISPLAY();

    HostFrame frame;
    ASSERT_TRUE (frame.ok());

    juce::Component editor, child;
    editor.setBounds (0, 0, 300, 200);
    child.setBounds (10, 10, 50, 50);
    editor.addAndMakeVisible (child);

    EXPECT_FALSE (core::isReallyShowing (editor)); // not on screen at all yet

    editor.setVisible (true);
    editor.addToDesktop (0, frame.handle());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor.isShowing(); }, 2000));

    // JUCE creates and maps its window through its own buffered connection: wait until the
    // server holds it, mapped inside the frame, or the question below is asked about a window
    // the server does not know yet (which counts as visible).
    auto* ownWindow = editor.getPeer()->getNativeHandle();
    ASSERT_TRUE (testing_support::pumpUntil (
        [&] { return frame.mapStateOf (ownWindow) == XCB_MAP_STATE_UNVIEWABLE; }, 10000))
        << "map state " << frame.mapStateOf (ownWindow);

    // Inside the frame the host has not shown: JUCE calls it showing, the screen does not.
    EXPECT_TRUE (editor.isShowing());
    EXPECT_TRUE (child.isShowing());
    EXPECT_FALSE (core::isReallyShowing (editor));
    EXPECT_FALSE (core::isReallyShowing (child));

    frame.setMapped (true);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (editor); }, 10000));
    EXPECT_TRUE (core::isReallyShowing (child));

    // The host hides its window again (a closed plug-in window that keeps its editor).
    frame.setMapped (false);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! core::isReallyShowing (editor); }, 10000));
    EXPECT_FALSE (core::isReallyShowing (child));
    EXPECT_TRUE (child.isShowing());

    child.setVisible (false);
    frame.setMapped (true);
    EXPECT_FALSE (core::isReallyShowing (child));

    editor.removeFromDesktop();
}

TEST (ReallyShowingOnScreen, AWindowTheServerDoesNotKnowCountsAsVisible)
{
    GLOAM_REQUIRE_DISPLAY();

    // As when the host destroyed its frame a moment ago: the server answers with an error,
    // which must neither end the process nor freeze the animations.
    HostFrame frame;
    ASSERT_TRUE (frame.ok());
    void* gone = frame.handle();
    frame.destroy();
    EXPECT_TRUE (platform::isNativeWindowVisible (gone));
}

// A window another window covers whole is still on screen (a user can bring it back with a
// click), but nothing painted in it would be seen: the world view in it paints nothing until it
// is uncovered, and lets go of nothing it holds (a held water note would stop sounding). Hidden
// (unmapped, as when minimised), it lets go of everything.
TEST (ReallyShowingOnScreen, AFullyCoveredWorldViewStopsPaintingButKeepsWhatItHolds)
{
    GLOAM_REQUIRE_DISPLAY();

    canvas_rig::Rig rig;
    rig.canvas->setShowingTest ({});
    rig.canvas->setCoveredTest ({});
    testing_support::ViewWindow window (*rig.canvas, 300, 200);   // at (40, 40)
    ASSERT_TRUE (testing_support::waitUntilOnScreen (window.host));
    rig.fill (canvas_rig::calmFrame());
    auto& repaints = testing_support::RepaintRecorder::installOn (*rig.canvas);

    auto ticks = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            rig.advance (16);
            rig.tick();
        }
    };

    // A finger pokes the water and holds it.
    rig.verb = 1.0f;
    rig.down (0, 150.0f, 190.0f);
    ticks (3);
    ASSERT_EQ (rig.canvas->touches().size(), 1u);
    rig.drain();
    EXPECT_TRUE (core::isInSight (*rig.canvas));
    EXPECT_FALSE (repaints.areas.isEmpty() && ! repaints.everything);

    HostFrame cover;   // (20, 20) 400 x 300: over the whole window
    ASSERT_TRUE (cover.ok());
    cover.setMapped (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isFullyCovered (*rig.canvas); }, 5000));
    EXPECT_TRUE (core::isReallyShowing (*rig.canvas));
    EXPECT_FALSE (core::isInSight (*rig.canvas));

    const float before = rig.canvas->animationSeconds();
    repaints.clear();
    ticks (10);
    EXPECT_TRUE (repaints.areas.isEmpty() && ! repaints.everything) << "the covered view asked to be painted";
    EXPECT_GT (rig.canvas->animationSeconds(), before);
    EXPECT_EQ (rig.canvas->touches().size(), 1u);
    for (const auto& c : rig.drain())
        EXPECT_NE (c.type, 7) << "a release was sent while covered (layer " << c.layer << ")";

    cover.setMapped (false);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isInSight (*rig.canvas); }, 5000));
    ticks (3);
    EXPECT_FALSE (repaints.areas.isEmpty() && ! repaints.everything);
    EXPECT_EQ (rig.canvas->touches().size(), 1u);

    // Hidden (its window unmapped), the view lets go.
    window.host.setVisible (false);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! core::isReallyShowing (*rig.canvas); }, 5000));
    ticks (2);
    EXPECT_TRUE (rig.canvas->touches().empty());
    rig.canvas->setCachedComponentImage (nullptr);
}

//==============================================================================
namespace
{
    // A panel of the HUD's widgets in their usual states.
    class HudPanel : public juce::Component
    {
    public:
        HudPanel()
        {
            setLookAndFeel (&hud);

            plain.setButtonText ("WIND");
            toggled.setButtonText ("RAIN");
            toggled.setToggleState (true, juce::dontSendNotification);
            coloured.setButtonText ("BUGS");
            coloured.getProperties().set (core::HudTheme::LookAndFeel::buttonColourProperty, (int) 0xffbfe0ff);
            coloured.setToggleState (true, juce::dontSendNotification);
            colouredOff.setButtonText ("WATER");
            colouredOff.getProperties().set (core::HudTheme::LookAndFeel::buttonColourProperty, (juce::int64) 0xff8fe8a0);
            twoLine.setButtonText ("ADD THIS WIRE");
            twoLine.getProperties().set (core::HudTheme::LookAndFeel::twoLineProperty, true);

            themed.setButtonText ("PLAY");
            themed.setLookAndFeel (&gloamLook);
            themed.setToggleState (true, juce::dontSendNotification);

            box.addItem ("Gloamwood", 1);
            box.addItem ("Dusk", 2);
            box.setSelectedId (2, juce::dontSendNotification);

            for (auto* c : std::initializer_list<juce::Component*> { &plain, &toggled, &coloured, &colouredOff, &twoLine, &themed, &box })
                addAndMakeVisible (c);

            setSize (420, 150);
        }

        ~HudPanel() override
        {
            themed.setLookAndFeel (nullptr);
            setLookAndFeel (nullptr);
        }

        void resized() override
        {
            plain.setBounds (10, 10, 70, 24);
            toggled.setBounds (90, 10, 70, 24);
            coloured.setBounds (170, 10, 70, 24);
            colouredOff.setBounds (250, 10, 70, 24);
            themed.setBounds (330, 10, 80, 24);
            twoLine.setBounds (10, 44, 90, 40);
            box.setBounds (110, 52, 140, 24);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (core::HudTheme::background);
            core::drawHudCaption (g, { 10.0f, 100.0f, 400.0f, 20.0f }, "SCALE", "dorian", juce::Colour (0xffffc95e));
            core::drawChamferedBox (g, { 260.5f, 52.5f, 149.0f, 80.0f }, gloam::currentTheme().panel,
                                    core::HudTheme::inkFaint, 5.0f, 1.0f);
            g.setColour (core::HudTheme::ink);
            g.setFont (core::hudFont (12.0f, false));
            g.drawText ("0123456789 AMBER", 270, 60, 130, 20, juce::Justification::centredLeft);
            g.setFont (core::hudFont (12.0f, true));
            g.drawText ("HORIZON / FAR", 270, 84, 130, 20, juce::Justification::centredLeft);
        }

        core::HudTheme::LookAndFeel hud;
        gloam::GloamLookAndFeel gloamLook;
        juce::TextButton plain, toggled, coloured, colouredOff, twoLine, themed;
        juce::ComboBox box;
    };
}

TEST (HudLookOnScreen, MatchesItsGoldenScreenshot)
{
    GLOAM_REQUIRE_DISPLAY();
    core::loadHudTypefaces();
    gloam::defaultTheme().apply();

    HudPanel panel;
    panel.setTopLeftPosition (60, 60);
    panel.setVisible (true);
    panel.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (panel); }, 3000));

    // Fonts are rasterised by the system's FreeType: a little room for another release.
    EXPECT_EQ (panel.getScreenBounds().getWidth(), 420);
    EXPECT_EQ (panel.getScreenBounds().getHeight(), 150);
    EXPECT_TRUE (testing_support::screenMatchesGolden (panel.getScreenBounds(), "ui/shell/golden/hud_look.png", 40, 0.004));

    panel.removeFromDesktop();
}

TEST (HudLookOnScreen, ComboBoxOutlineShowsKeyboardFocus)
{
    GLOAM_REQUIRE_DISPLAY();

    HudPanel panel;
    panel.box.setWantsKeyboardFocus (true);
    panel.plain.setWantsKeyboardFocus (true);
    panel.setTopLeftPosition (60, 260);
    panel.setVisible (true);
    panel.addToDesktop (0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel.isShowing(); }, 3000));

    const auto outline = [&]
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        panel.hud.drawComboBox (g, 140, 24, false, 0, 0, 0, 0, panel.box);
        return recorder.fills().at (1).colour;
    };

    panel.box.grabKeyboardFocus();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel.box.hasKeyboardFocus (false); }, 2000));
    EXPECT_EQ (outline(), core::HudTheme::accent);

    panel.plain.grabKeyboardFocus();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return panel.plain.hasKeyboardFocus (false); }, 2000));
    EXPECT_EQ (outline(), core::HudTheme::inkFaint);

    panel.removeFromDesktop();
}
