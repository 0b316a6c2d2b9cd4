// The editor's overlays (strip popups, the world flyout, the preset drawer) and the one rule that
// pauses the world view's drawing while anything covers it.
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "ui/pages/SegmentEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    using R = juce::Rectangle<int>;

    struct EditorOverlays : ::testing::Test
    {
        testing_support::ScopedUserFolder user;
        std::unique_ptr<GloamwoodProcessor> processor = std::make_unique<GloamwoodProcessor>();
        std::unique_ptr<GloamwoodEditor> editor = std::make_unique<GloamwoodEditor> (*processor);
        // Stands for a popup the strip owns (destroyed before the editor).
        std::unique_ptr<juce::Component> popup = std::make_unique<juce::Component>();

        EditorOverlays()
        {
            editor->setSize (1200, 700);
            popup->setSize (200, 120);
        }

        ~EditorOverlays() override { popup.reset(); editor.reset(); }

        bool paused() const { return editor->canvas.glState().glSuspended; }

        void finishSlide()
        {
            for (int i = 0; i < 20 && editor->presetDrawer->isTimerRunning(); ++i)
                editor->presetDrawer->timerCallback();
        }

        void openDrawer (bool open)
        {
            if (editor->presetDrawer->isOpen() != open)
                editor->presetSlot->hooks.onNameClicked();
            finishSlide();
        }

        void pumpPosted()
        {
            testing_support::pumpMessages (20);
        }

        core::ScaleSequencerStrip& strip() { return editor->scaleStripView.strip; }

        // The strip holds these segments, painted (its boxes are placed when it paints).
        void setSegments (std::vector<ScaleSegment> list)
        {
            core::ScaleSequencerConfig config;
            config.segments = std::move (list);
            editor->scaleStripView.callbacks.setConfig (config);
            strip().tick();
            juce::Image image (juce::Image::ARGB, juce::jmax (1, strip().getWidth()), juce::jmax (1, strip().getHeight()), true);
            juce::Graphics g (image);
            strip().paintEntireComponent (g, false);
        }

        // A press and release through the strip's own pointer layer, past the guard against
        // the tap that closed the last popup.
        void tapStrip (juce::Point<float> at)
        {
            strip().lastPopupClose = strip().clock() - 2.0 * core::ScaleSequencerStrip::pressGuardMs;
            core::ui::PointerEvent e;
            e.position = at;
            strip().handlePointer (e);
            e.phase = core::ui::PointerPhase::up;
            strip().handlePointer (e);
        }
    };

    ScaleSegment segment (int root, int type, int bars)
    {
        ScaleSegment s;
        s.rootNote = root;
        s.scaleType = type;
        s.lengthBars = bars;
        return s;
    }
}

TEST (EditorPauseRule, RunsOnlyOnTheUncoveredField)
{
    struct Case { int view; bool strip, flyout, drawer, runs; };
    const Case cases[] = {
        { 0, false, false, false, true },
        { 0, true,  false, false, false },
        { 0, false, true,  false, false },
        { 0, false, false, true,  false },
        { 0, false, true,  true,  false },
        { 1, false, false, false, false },
        { 2, false, false, false, false },
        { 2, true,  true,  true,  false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (GloamwoodEditor::worldViewShouldRun (c.view, c.strip, c.flyout, c.drawer), c.runs)
            << c.view << c.strip << c.flyout << c.drawer;
}

// Each step of a sequence leaves the view paused exactly when something covers the field.
TEST_F (EditorOverlays, ThePauseFollowsEveryOverlayAndPage)
{
    auto& e = *editor;
    ASSERT_FALSE (paused());

    // The drawer's close slide ends while the flyout is open: the view stays paused.
    openDrawer (true);
    EXPECT_TRUE (paused());
    e.toggleWorldFlyout();
    EXPECT_FALSE (e.presetDrawer->isOpen()) << "the flyout closes the drawer";
    finishSlide();
    EXPECT_TRUE (paused()) << "the flyout still covers the field";
    e.closeWorldFlyout();
    EXPECT_FALSE (paused());

    // View changes: paused on the guide and the MIDI/OSC page, and still under an open drawer.
    e.setView (1);
    EXPECT_TRUE (paused());
    openDrawer (true);
    e.setView (0);
    EXPECT_TRUE (paused()) << "the drawer still covers the field";
    openDrawer (false);
    EXPECT_FALSE (paused());

    // A strip popup pauses; switching page closes it and the view stays paused and hidden.
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    EXPECT_TRUE (paused());
    e.setView (2);
    EXPECT_EQ (e.stripPopupBackdrop, nullptr);
    EXPECT_TRUE (paused());
    EXPECT_FALSE (e.canvas.isVisible());
    e.setView (0);
    EXPECT_FALSE (paused());

    // Hiding the panels closes a popup and resumes.
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    e.togglePanels();
    EXPECT_EQ (e.stripPopupBackdrop, nullptr);
    EXPECT_FALSE (paused());
    e.togglePanels();

    // Closing with nothing open changes nothing.
    e.closeScalePopup();
    e.closeWorldFlyout();
    EXPECT_FALSE (paused());
}

TEST_F (EditorOverlays, BackdropTapsAndPicksArePostedAndHarmlessAfterTheEditor)
{
    auto& e = *editor;
    e.worldChip.onClick();
    ASSERT_NE (e.worldFlyout, nullptr);
    EXPECT_TRUE (e.worldChip.flyoutOpen);
    EXPECT_EQ (e.flyoutBackdrop->getBounds(), e.content.getLocalBounds());

    // The tap closes the flyout only once its event has returned.
    e.flyoutBackdrop->onTap();
    EXPECT_NE (e.worldFlyout, nullptr);
    pumpPosted();
    EXPECT_EQ (e.worldFlyout, nullptr);
    EXPECT_FALSE (e.worldChip.flyoutOpen);
    EXPECT_FALSE (paused());

    // A pick outside the worlds is clamped, and closes the flyout.
    e.toggleWorldFlyout();
    e.worldFlyout->onPick (9);
    pumpPosted();
    EXPECT_EQ (processor->engine.requestedWorld.load(), 5);
    EXPECT_EQ (e.worldChip.lastWorld, 5);
    EXPECT_EQ (e.worldFlyout, nullptr);

    // Posted pick and close outlive the editor: they do nothing.
    e.toggleWorldFlyout();
    e.worldFlyout->onPick (2);
    e.flyoutBackdrop->onTap();
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    e.stripPopupBackdrop->onTap();
    popup.reset();
    editor.reset();
    pumpPosted();
    EXPECT_EQ (processor->engine.requestedWorld.load(), 5);
}

TEST_F (EditorOverlays, PopupsAndTheFlyoutStayInsideTheContent)
{
    auto& e = *editor;
    // The strip's origin in the content (the anchor arrives in strip coordinates).
    const auto origin = e.content.getLocalPoint (&e.scaleStripView.strip, juce::Point<int>());
    const int stripTop = origin.y;

    // Centred 8 above the anchor.
    e.showScalePopup (popup.get(), R (100, 10, 60, 20));
    EXPECT_EQ (popup->getBounds(), R (origin.x + 30, stripTop + 10 - 128, 200, 120));
    EXPECT_EQ (popup->getParentComponent(), &e.content);
    EXPECT_EQ (e.stripPopupBackdrop->getBounds(), e.content.getLocalBounds());

    // Near the left and the right edges.
    e.showScalePopup (popup.get(), R (-origin.x, 10, 20, 20));
    EXPECT_EQ (popup->getX(), 4);
    e.showScalePopup (popup.get(), R (1190 - origin.x, 10, 10, 20));
    EXPECT_EQ (popup->getRight(), 1200 - 4);

    // Wider than the content: at 4; an anchor near the top: at y 4.
    popup->setSize (1400, 120);
    e.showScalePopup (popup.get(), R (600, -stripTop + 20, 20, 20));
    EXPECT_EQ (popup->getPosition(), juce::Point<int> (4, 4));
    e.closeScalePopup();

    // The flyout under the chip, kept there (and the backdrop over all) on resize.
    e.toggleWorldFlyout();
    const auto chip = e.worldChip.getBounds();
    EXPECT_EQ (e.worldFlyout->getBounds(), R (juce::jmin (chip.getX(), 1200 - 304), chip.getBottom() + 6, 300, 272));
    e.setSize (700, 420);
    const auto chip2 = e.worldChip.getBounds();
    EXPECT_EQ (e.worldFlyout->getPosition(), juce::Point<int> (juce::jmin (chip2.getX(), e.content.getWidth() - 304), chip2.getBottom() + 6));
    EXPECT_EQ (e.flyoutBackdrop->getBounds(), e.content.getLocalBounds());
    e.closeWorldFlyout();
}

// Following the host closes the popups through the editor: no backdrop is left, the view runs.
TEST_F (EditorOverlays, FollowStartClosesAPopupWithItsBackdrop)
{
    auto& e = *editor;
    e.showScalePopup (popup.get(), R (500, 10, 60, 20));
    ASSERT_NE (e.stripPopupBackdrop, nullptr);

    e.scaleStripView.setFollowingHost (true);
    EXPECT_EQ (e.stripPopupBackdrop, nullptr);
    EXPECT_FALSE (paused());
}

// A popup may close itself from inside its own call: it leaves the screen, its backdrop goes and
// the view runs again at once, but the popup (and the hook that is running, one of its members)
// lives until that call has returned.
TEST_F (EditorOverlays, APopupClosedFromInsideItsOwnCallIsDestroyedOnlyAfterwards)
{
    auto& e = *editor;
    setSegments ({ segment (0, 1, 4), segment (9, 2, 4) });

    struct Path
    {
        const char* what;
        std::function<juce::Component*()> open;
        // Sets the popup's hook to close through the editor and runs the popup's own handler.
        std::function<void (std::function<void()> closeInside)> closeFromInside;
    };

    const Path paths[] = {
        { "the segment editor's Escape key",
          [&] { tapStrip (strip().segmentBounds (1).getCentre()); return (juce::Component*) strip().segmentEditor.get(); },
          [&] (std::function<void()> inside)
          {
              auto* popup = strip().segmentEditor.get();
              popup->onClose = std::move (inside);
              EXPECT_TRUE (popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
          } },
        { "a press on a tuning cell",
          [&] { tapStrip (strip().tuningBox.toFloat().getCentre()); return (juce::Component*) strip().tuningPopup.get(); },
          [&] (std::function<void()> inside)
          {
              auto* popup = strip().tuningPopup.get();
              popup->onPick = [inside = std::move (inside)] (int) { inside(); };
              core::ui::PointerEvent press;
              press.position = popup->cells[1].bounds.getCentre().translated (0, -popup->scrollOffset()).toFloat();
              popup->handlePointer (press);
          } },
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.what);
        auto* popup = path.open();
        ASSERT_NE (popup, nullptr);
        ASSERT_EQ (popup->getParentComponent(), &e.content);
        ASSERT_NE (e.stripPopupBackdrop, nullptr);
        ASSERT_TRUE (paused());

        const juce::Component::SafePointer<juce::Component> alive (popup);
        const int width = popup->getWidth();
        bool aliveAfterClose = false, stillShown = true;
        int widthAfterClose = 0;

        path.closeFromInside ([&e, popup, alive, &aliveAfterClose, &stillShown, &widthAfterClose]
        {
            e.closeScalePopup();

            // Still inside the popup's call: this function's own captures belong to the popup.
            aliveAfterClose = alive != nullptr;
            widthAfterClose = popup->getWidth();
            stillShown = popup->isShowing();
        });

        EXPECT_TRUE (aliveAfterClose);
        EXPECT_EQ (widthAfterClose, width);
        EXPECT_FALSE (stillShown) << "off the screen at once";
        EXPECT_EQ (e.stripPopupBackdrop, nullptr);
        EXPECT_FALSE (strip().isOpenPopup (popup));
        EXPECT_FALSE (paused());

        EXPECT_TRUE (testing_support::pumpUntil ([&] { return alive == nullptr; }, 2000)) << "destroyed once the call returned";
    }
}

// A popup that opens in the same turn as the close of the last one is not taken by that close's
// posted destruction; one that waits for it when the editor goes is destroyed with the strip.
TEST_F (EditorOverlays, APostedDestructionSparesThePopupOpenedAfterIt)
{
    auto& e = *editor;
    setSegments ({ segment (0, 1, 4), segment (9, 2, 4) });

    tapStrip (strip().segmentBounds (0).getCentre());
    const juce::Component::SafePointer<juce::Component> first (strip().segmentEditor.get());
    ASSERT_NE (first, nullptr);

    // The strip's own close posts its close: the popup is still open when the next one opens.
    first->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    e.closeScalePopup();
    tapStrip (strip().tuningBox.toFloat().getCentre());
    const juce::Component::SafePointer<juce::Component> second (strip().tuningPopup.get());
    ASSERT_NE (second, nullptr);

    pumpPosted();
    EXPECT_EQ (first, nullptr);
    ASSERT_NE (second, nullptr) << "neither the posted destruction nor the first popup's posted close took it";
    EXPECT_TRUE (strip().isOpenPopup (second));
    EXPECT_EQ (second->getParentComponent(), &e.content);
    EXPECT_NE (e.stripPopupBackdrop, nullptr);
    EXPECT_TRUE (paused());

    // Closed, and the editor gone before the destruction ran.
    e.closeScalePopup();
    EXPECT_NE (second, nullptr);
    popup.reset();
    editor.reset();
    EXPECT_EQ (second, nullptr);
    pumpPosted();
}

// The real popups at their real sizes, opened from the strip's cells at both ends and its TUNING
// box, and the flyout, at the editor's smallest, design, wide and tall sizes: each lies inside
// the content, centred over its anchor where there is room, 8 above it or at the top.
TEST_F (EditorOverlays, RealPopupsAndTheFlyoutPlacedNearTheEdges)
{
    auto& e = *editor;

    struct Size { int width, height; };
    const Size sizes[] = { { 640, 400 }, { 1200, 700 }, { 2400, 700 }, { 1200, 1400 }, { 4096, 2400 } };

    struct Opener
    {
        const char* what;
        std::function<std::pair<juce::Component*, juce::Rectangle<int>>()> open;   // the popup, its anchor in the strip
    };

    core::ChordSettingsPopup chord;   // the strip here opens no CHORD card: shown directly, at its size
    chord.setSize (440, 342);

    const Opener openers[] = {
        { "first segment", [&]
          {
              const auto anchor = strip().segmentBounds (0).toNearestInt();
              tapStrip (strip().segmentBounds (0).getCentre());
              return std::make_pair ((juce::Component*) strip().segmentEditor.get(), anchor);
          } },
        { "last segment", [&]
          {
              const int last = (int) strip().segments.segments.size() - 1;
              const auto anchor = strip().segmentBounds (last).toNearestInt();
              tapStrip (strip().segmentBounds (last).getCentre());
              return std::make_pair ((juce::Component*) strip().segmentEditor.get(), anchor);
          } },
        { "TUNING box", [&]
          {
              tapStrip (strip().tuningBox.toFloat().getCentre());
              return std::make_pair ((juce::Component*) strip().tuningPopup.get(), strip().tuningBox);
          } },
        { "chord card, left end", [&]
          {
              const juce::Rectangle<int> anchor (0, 30, 40, 20);
              e.showScalePopup (&chord, anchor);
              return std::make_pair ((juce::Component*) &chord, anchor);
          } },
        { "chord card, right end", [&]
          {
              const juce::Rectangle<int> anchor (strip().getWidth() - 40, 30, 40, 20);
              e.showScalePopup (&chord, anchor);
              return std::make_pair ((juce::Component*) &chord, anchor);
          } },
    };

    std::cout << "editor      popup                   size       bounds in the content        anchor top\n";

    for (const auto& size : sizes)
    {
        e.setSize (size.width, size.height);
        setSegments ({ segment (0, 1, 1), segment (2, 2, 4), segment (4, 3, 4), segment (7, 1, 1) });
        const int W = e.content.getWidth(), H = e.content.getHeight();

        for (const auto& opener : openers)
        {
            SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height) + ", " + opener.what);
            const auto [popup, anchorInStrip] = opener.open();
            ASSERT_NE (popup, nullptr);

            const auto anchor = e.content.getLocalArea (&strip(), anchorInStrip);
            const auto b = popup->getBounds();
            std::cout << juce::String (size.width).paddedLeft (' ', 4) << "x" << juce::String (size.height).paddedRight (' ', 6)
                      << juce::String (opener.what).paddedRight (' ', 24) << juce::String (b.getWidth()) << "x"
                      << juce::String (b.getHeight()).paddedRight (' ', 7) << b.toString().paddedRight (' ', 29)
                      << anchor.getY() << "\n";

            EXPECT_EQ (popup->getParentComponent(), &e.content);
            EXPECT_GE (b.getX(), 4);
            EXPECT_LE (b.getRight(), W - 4);
            EXPECT_GE (b.getY(), 4);
            EXPECT_LE (b.getBottom(), H);

            // Centred over the anchor unless an edge is nearer than 4.
            const int centred = anchor.getX() + anchor.getWidth() / 2 - b.getWidth() / 2;
            if (centred >= 4 && centred + b.getWidth() <= W - 4)
            {
                EXPECT_EQ (b.getX(), centred);
            }

            // 8 above the anchor where there is room, else at the top (covering the anchor).
            if (anchor.getY() - b.getHeight() - 8 >= 4)
            {
                EXPECT_EQ (b.getBottom(), anchor.getY() - 8);
            }
            else
            {
                EXPECT_EQ (b.getY(), 4);
            }

            e.closeScalePopup();
        }

        // The flyout under the chip, inside the content.
        e.toggleWorldFlyout();
        const auto chip = e.worldChip.getBounds();
        const auto f = e.worldFlyout->getBounds();
        std::cout << juce::String (size.width).paddedLeft (' ', 4) << "x" << juce::String (size.height).paddedRight (' ', 6)
                  << juce::String ("world flyout").paddedRight (' ', 24) << "300x272    " << f.toString() << "\n";
        EXPECT_EQ (f.getY(), chip.getBottom() + 6);
        EXPECT_EQ (f.getX(), juce::jmin (chip.getX(), W - 304));
        EXPECT_GE (f.getX(), 4);
        EXPECT_LE (f.getRight(), W - 4);
        EXPECT_LE (f.getBottom(), H);
        e.closeWorldFlyout();
    }

    pumpPosted();

    // A content of 300 or less (narrower than the editor ever lays out): at 4, past the right edge.
    e.toggleWorldFlyout();
    e.content.setSize (300, 700);
    e.positionWorldFlyout();
    EXPECT_EQ (e.worldFlyout->getX(), 4);
    EXPECT_EQ (e.flyoutBackdrop->getBounds(), e.content.getLocalBounds());
    e.closeWorldFlyout();
}

// Picking the world that is already requested still closes the flyout and lets the view run.
TEST_F (EditorOverlays, PickingTheRequestedWorldAgainClosesTheFlyout)
{
    auto& e = *editor;
    processor->engine.requestedWorld.store (2);
    e.toggleWorldFlyout();
    ASSERT_EQ (e.worldFlyout->current, 2);
    e.worldChip.lastWorld = -1;

    e.worldFlyout->onPick (2);
    pumpPosted();
    EXPECT_EQ (e.worldFlyout, nullptr);
    EXPECT_EQ (e.flyoutBackdrop, nullptr);
    EXPECT_EQ (processor->engine.requestedWorld.load(), 2);
    EXPECT_EQ (e.worldChip.lastWorld, 2) << "the chip was refreshed";
    EXPECT_FALSE (e.worldChip.flyoutOpen);
    EXPECT_FALSE (paused());
}
