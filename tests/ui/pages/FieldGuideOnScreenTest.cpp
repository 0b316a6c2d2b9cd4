// The field guide in the editor in a real window under Xvfb, read the way a user reads it: chosen
// on the view selector, scrolled by the wheel and by dragging the text, left and chosen again.
#include "ui/pages/FieldGuideView.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/HudGraphics.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST (FieldGuideOnScreen, WheelAndDragScrollItAndComingBackStartsAtTheTop)
{
    GLOAM_REQUIRE_DISPLAY();

    GloamwoodProcessor processor;
    GloamwoodEditor editor (processor);
    editor.setSize (1200, 700);
    ASSERT_TRUE (showOnDesktop (editor, { 10, 10 }));

    auto segment = [&] (int view)
    {
        const auto local = editor.viewSelector.segmentBounds (view).getCentre().roundToInt();
        return editor.viewSelector.localPointToGlobal (local);
    };

    auto& guide = editor.fieldGuide;
    auto& port = guide.viewport;

    ASSERT_TRUE (clickAt (segment (gloam::ViewSelector::guide)));
    ASSERT_TRUE (pumpUntil ([&] { return editor.currentView == 1 && core::isReallyShowing (guide); }, 5000));
    EXPECT_EQ (port.getViewPositionY(), 0);

    // The wheel reads on.
    const auto page = guide.getScreenBounds();
    ASSERT_TRUE (scrollWheelAt (page.getCentre(), 4));
    ASSERT_TRUE (pumpUntil ([&] { return port.getViewPositionY() > 0; }, 5000));
    const int afterWheel = port.getViewPositionY();

    // A drag upward anywhere in the text pulls the page up with it, let go after a step sideways
    // (which leaves the page where it is, so it is let go at rest).
    const auto x = page.getCentreX();
    ASSERT_TRUE (dragThrough ({ { x, page.getBottom() - 40 }, { x, page.getBottom() - 140 }, { x, page.getBottom() - 240 },
                                { x, page.getY() + 64 }, { x, page.getY() + 60 }, { x + 3, page.getY() + 60 } }));
    ASSERT_TRUE (pumpUntil ([&] { return port.getViewPositionY() > afterWheel + 100; }, 5000))
        << afterWheel << " -> " << port.getViewPositionY();

    // Whatever momentum the drag left (on a busy machine two of its steps can be handled a few ms
    // apart, and its speed taken from them) carries the page on for a moment after the release,
    // until it rests. Held at the page's end, a fling runs on unseen (the position does not move
    // there) until its speed has died away, which takes JUCE's damping up to about 1.5 s: only
    // then does a turn of the wheel stay where it puts the page.
    const int end = guide.text.getHeight() - port.getViewHeight();
    int lastSeen = -1;
    double stillSince = 0.0;
    ASSERT_TRUE (pumpUntil ([&]
    {
        const int y = port.getViewPositionY();
        const double now = juce::Time::getMillisecondCounterHiRes();

        if (y != lastSeen)
        {
            lastSeen = y;
            stillSince = now;
        }

        return now - stillSince >= (y >= end ? 2000.0 : 250.0);
    }, 8000));

    // The wheel back towards the top.
    const int afterDrag = port.getViewPositionY();
    ASSERT_TRUE (scrollWheelAt (page.getCentre(), -1));
    ASSERT_TRUE (pumpUntil ([&] { return port.getViewPositionY() < afterDrag; }, 5000));
    ASSERT_GT (port.getViewPositionY(), 0);

    // Away to the MIDI/OSC page, and back: the guide starts again at its top.
    ASSERT_TRUE (clickAt (segment (gloam::ViewSelector::wires)));
    ASSERT_TRUE (pumpUntil ([&] { return editor.currentView == 2; }, 5000));
    EXPECT_FALSE (guide.isVisible());

    ASSERT_TRUE (clickAt (segment (gloam::ViewSelector::guide)));
    ASSERT_TRUE (pumpUntil ([&] { return editor.currentView == 1; }, 5000));
    EXPECT_EQ (port.getViewPositionY(), 0);

    editor.removeFromDesktop();
}
