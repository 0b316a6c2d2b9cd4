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

    // A drag upward anywhere in the text pulls the page up with it. It ends with a step sideways,
    // which leaves the page where it is, so the page is let go at rest: a fling (on a busy machine
    // two of the drag's steps can be handled a few ms apart, and its speed taken from them) would
    // run to the page's end, run on unseen there (the position held at the end) and put back the
    // wheel's turn below however long the test waited.
    const auto x = page.getCentreX();
    ASSERT_TRUE (dragThrough ({ { x, page.getBottom() - 40 }, { x, page.getBottom() - 140 }, { x, page.getBottom() - 240 },
                                { x, page.getY() + 64 }, { x, page.getY() + 60 }, { x + 3, page.getY() + 60 } }));
    ASSERT_TRUE (pumpUntil ([&] { return port.getViewPositionY() > afterWheel + 100; }, 5000))
        << afterWheel << " -> " << port.getViewPositionY();

    // The drag's momentum carries the page on for a moment after the release.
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

        return now - stillSince >= 250.0;
    }, 5000));

    // The wheel back towards the top.
    const int afterDrag = port.getViewPositionY();
    ASSERT_LT (afterDrag, guide.text.getHeight() - port.getViewHeight()) << "the drag ran to the page's end";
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
