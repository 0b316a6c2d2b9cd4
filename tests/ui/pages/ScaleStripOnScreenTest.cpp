// Screen tests of the scale strip and the view selector: a real window under Xvfb, real clicks.
#include "ui/pages/ScaleStripView.h"
#include "ui/shell/ViewSelector.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "ui/shell/TouchTrace.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    ScaleSegment segment (int root, int type, int bars, int mask = -1)
    {
        ScaleSegment s;
        s.rootNote = root;
        s.scaleType = type;
        s.lengthBars = bars;
        s.customMask = mask;
        return s;
    }

    // The list arrives by value and is moved in, so the caller's copy is made before the lock is
    // taken and the spin lock is held only for the swap.
    void setSequence (GloamwoodProcessor& p, std::vector<ScaleSegment> segments)
    {
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        p.scaleModel.sequence.segments = std::move (segments);
    }

    // Returns a copy made while the lock is held, so a test compares a fixed snapshot and not a
    // list that a later click may change.
    std::vector<ScaleSegment> sequenceOf (GloamwoodProcessor& p)
    {
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        return p.scaleModel.sequence.segments;
    }

    // Sets root, type and system before the follow switch, so the scale values are already in
    // place when following starts. handleUpdateNowIfNeeded() then runs a pending asynchronous
    // update at once, without waiting for the message loop.
    void hostFollows (GloamwoodProcessor& p, bool follow, int root, int type, int system)
    {
        auto& params = p.globalScaleParams;
        params[1]->setValueNotifyingHost (params[1]->convertTo0to1 ((float) root));
        params[2]->setValueNotifyingHost (params[2]->convertTo0to1 ((float) type));
        params[3]->setValueNotifyingHost (params[3]->convertTo0to1 ((float) system));
        params[0]->setValueNotifyingHost (follow ? 1.0f : 0.0f);
        p.handleUpdateNowIfNeeded();
    }

    // The strip view alone in a window, ticked as the editor's timer would, its input pumped as
    // the editor's is.
    class StripWindow
    {
    public:
        explicit StripWindow (GloamwoodProcessor& p) : view (p)
        {
            view.setBounds (40, 400, 840, 92);
            view.setVisible (true);
            view.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        }

        ~StripWindow() { view.removeFromDesktop(); }

        // Ticks the view before each check, so the condition sees state the strip has just picked
        // up. A condition that is always false turns this into a plain wait that keeps ticking.
        bool pumpTicking (const std::function<bool()>& condition, int milliseconds)
        {
            return testing_support::pumpUntil ([&] { view.tick(); return condition(); }, milliseconds);
        }

        ScaleStripView view;
        // Declared after the view it refers to, so it is built later and destroyed earlier than
        // the view.
        core::ui::InputPump inputPump { view };
    };
}

TEST (ScaleStripOnScreen, PlusAddsASegmentUnlessTheHostDrivesTheScale)
{
    GLOAM_REQUIRE_DISPLAY();
    core::loadHudTypefaces();

    GloamwoodProcessor processor;
    setSequence (processor, { segment (2, 3, 4) });

    StripWindow window (processor);
    ASSERT_TRUE (window.pumpTicking ([&] { return core::isReallyShowing (window.view); }, 3000));
    testing_support::settleDisplay();

    // Read once and reused for all three clicks on the button, so the button must stay at this
    // screen position while the number of segments changes.
    const auto plus = window.view.strip.addButton.getScreenBounds().getCentre();
    ASSERT_TRUE (testing_support::clickAt (plus));
    ASSERT_TRUE (window.pumpTicking ([&] { return sequenceOf (processor).size() == 2; }, 3000));
    // The added segment repeats the last one: root 2, type 3, four bars.
    EXPECT_EQ (sequenceOf (processor)[1], segment (2, 3, 4));
    EXPECT_EQ (window.view.strip.segments.segments.size(), 2u);

    // The host's parameters take the scale: the badge shows and "+" does nothing.
    hostFollows (processor, true, 9, 2, 0);
    ASSERT_TRUE (window.pumpTicking ([&] { return window.view.isFollowingHost(); }, 1000));
    ASSERT_TRUE (testing_support::clickAt (plus));
    // Nothing can end this wait early, so an unwanted edit has the full 400 ms to reach the
    // processor before the list is checked.
    window.pumpTicking ([] { return false; }, 400);
    EXPECT_EQ (sequenceOf (processor), std::vector<ScaleSegment> ({ segment (9, 2, 4) }));
    EXPECT_EQ (window.view.strip.segments.segments.size(), 1u);

    // A press on a segment does nothing either (nothing under the pointer takes it).
    ASSERT_TRUE (testing_support::clickAt (window.view.getScreenPosition() + juce::Point<int> (400, 60)));
    window.pumpTicking ([] { return false; }, 200);
    EXPECT_EQ (sequenceOf (processor), std::vector<ScaleSegment> ({ segment (9, 2, 4) }));

    // When the host lets go, the user's two segments come back and "+" works again.
    hostFollows (processor, false, 0, 1, 0);
    ASSERT_TRUE (window.pumpTicking ([&] { return window.view.strip.segments.segments.size() == 2; }, 1000));
    EXPECT_FALSE (window.view.isFollowingHost());
    ASSERT_TRUE (testing_support::clickAt (plus));
    EXPECT_TRUE (window.pumpTicking ([&] { return sequenceOf (processor).size() == 3; }, 3000));
}

TEST (ScaleStripOnScreen, SelectorAndStripsMatchTheirGoldenScreenshot)
{
    GLOAM_REQUIRE_DISPLAY();
    core::loadHudTypefaces();
    gloam::defaultTheme().apply();

    // A sequence under 12-tone equal temperament, playing inside its third segment with E
    // sounding; and the host driving a 24-tone maqam.
    GloamwoodProcessor twelve, maqam;
    setSequence (twelve, { segment (0, 1, 4), segment (9, 2, 2), segment (4, 8, 4, 0x891), segment (7, 1, 1),
                           segment (2, 3, 5) });
    // The five segments last 4 + 2 + 4 + 1 + 5 = 16 bars. The third covers bars 6 to 10, so
    // position 7.0 falls inside it.
    twelve.transportPlaying.store (true);
    twelve.playPositionBars.store (7.0);
    // Pitch class and note are separate fields and must agree: note 64 is 5 * 12 + 4, so its pitch
    // class is 4.
    twelve.scaleModel.recentPitchClass[0].store (4);
    twelve.scaleModel.recentNote[0].store (64);
    twelve.scaleModel.recentLevel[0].store (0.8f);
    hostFollows (maqam, true, 2, 1, 6);

    juce::Component panel;
    gloam::ViewSelector full, compact;
    ScaleStripView a (twelve), b (maqam);
    panel.setSize (840, 236);
    full.setBounds (10, 7, gloam::ViewSelector::preferredWidth (false), 30);
    full.setCurrentView (1);
    compact.setCompact (true);
    compact.setBounds (full.getRight() + 20, 7, gloam::ViewSelector::preferredWidth (true), 30);
    compact.setCurrentView (2);
    a.setBounds (0, 44, 840, 92);
    b.setBounds (0, 144, 840, 92);
    for (auto* c : std::initializer_list<juce::Component*> { &full, &compact, &a, &b })
        panel.addAndMakeVisible (c);

    a.themeChanged();
    b.themeChanged();
    a.tick();
    b.tick();
    // Only this view needs the extra ticks, as only its processor has the transport running.
    for (int i = 0; i < 40; ++i) // let the start's flash fade
        a.tick();

    panel.setTopLeftPosition (60, 60);
    panel.setVisible (true);
    panel.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    // This wait does not tick the views, so the picture keeps the state that the ticks above left.
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (panel); }, 3000));

    EXPECT_TRUE (testing_support::screenMatchesGolden (panel.getScreenBounds(), "ui/pages/golden/scale_strip.png", 40, 0.004));

    panel.removeFromDesktop();
}
