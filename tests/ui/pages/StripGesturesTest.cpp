// The scale strip as a user plays it, through its pointer layer: length drags, presses, the
// segment editor, the tuning popup, the chord card and the Scala import, with popups shown by an
// owner that places them as the editor does.
#include "ui/pages/ScaleSequencerStrip.h"
#include "ui/pages/ScaleStripView.h"
#include "ui/pages/SegmentEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningLibrary.h"
#include "tests/support/PaintRecorder.h"
#include "tests/support/Screen.h"
#include "tests/ui/pages/StripPopupHost.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    using Strip = core::ScaleSequencerStrip;
    using Editor = core::ScaleSequencerStrip::SegmentEditor;
    using core::ui::PointerEvent;
    using core::ui::PointerKey;
    using core::ui::PointerPhase;

    // Gestures belong to the key that began them, so these two must compare unequal: the tests
    // send one as the owner of a drag and the other as an intruder.
    const PointerKey mouse {};
    const PointerKey finger2 { juce::MouseInputSource::InputSourceType::touch, 1 };

    // A mask of -1 means no custom mask, and the degree mask keeps the struct's defaults.
    // Comparing a result with a segment built here therefore also checks that an edit left no mask
    // behind.
    ScaleSegment segment (int root, int type, int bars, int mask = -1)
    {
        ScaleSegment s;
        s.rootNote = root;
        s.scaleType = type;
        s.lengthBars = bars;
        s.customMask = mask;
        return s;
    }

    // Only key, phase and position are set; the other fields keep their defaults.
    PointerEvent pointer (PointerPhase phase, juce::Point<float> at, PointerKey key = mouse)
    {
        PointerEvent e;
        e.key = key;
        e.phase = phase;
        e.position = at;
        return e;
    }

    // Both events go to the same reference, so the target has to survive its own handling of the
    // press. A popup that deleted itself on the down would leave the up with a dead object.
    void tap (core::ui::PointerTarget& target, juce::Point<float> at, PointerKey key = mouse)
    {
        target.handlePointer (pointer (PointerPhase::down, at, key));
        target.handlePointer (pointer (PointerPhase::up, at, key));
    }

    // The message loop runs until the condition holds (asynchronous closes land there).
    bool settles (const std::function<bool()>& condition)
    {
        return testing_support::pumpUntil (condition, 5000);
    }

    // A user tuning of `cents` in an octave, with the given modes (name, degree bits).
    int userTuning (const juce::String& name, std::vector<double> cents,
                    std::vector<std::pair<juce::String, std::uint64_t>> modes)
    {
        // Builds the tuning by hand and adds it to the shared library, where it stays for later
        // tests unless one removes it. That is why each test uses names of its own.
        UserTuningSystem t;
        t.name = name;
        t.shortName = name.substring (0, 4);
        // The degree count comes from the cents passed in: seven values give seven degrees, and
        // the octave itself is not among them, as it is the period below.
        t.table.degreeCount = (int) cents.size();
        for (size_t d = 0; d < cents.size(); ++d)
            t.table.cents[d] = cents[d];
        t.table.periodCents = 1200.0;
        t.table.refKey = 60;
        t.table.refHz = 261.6;

        for (const auto& [modeName, bits] : modes)
        {
            UserTuningMode m;
            m.name = modeName;
            m.shortName = modeName;
            // Bit n stands for degree n counted from the mode's tonic: 0x7f holds all seven
            // degrees, 0x15 (binary 10101) holds 0, 2 and 4.
            m.setDegreeBits (bits);
            t.modes.push_back (m);
        }

        // User tunings are numbered after the built-in ones, so a smaller index means that the
        // library did not take this one.
        const int index = TuningLibrary::instance().add (t);
        EXPECT_GE (index, numBuiltInTuningSystems) << name;
        return index;
    }

    int modeCountOf (int systemIndex)
    {
        // An index without an entry gives -1, which cannot be mistaken for a tuning whose mode
        // list is empty.
        const auto entry = TuningLibrary::instance().entryFor (systemIndex);
        return entry ? (int) entry->system.modes.size() : -1;
    }

    // Segment editor targets, in its own coordinates.
    juce::Point<float> scaleCell (int index)  { return { 8.0f + 68.0f * (float) (index % 4) + 34.0f, 24.0f + 24.0f * (float) (index / 4) + 12.0f }; }
    // The grids hold four cells to a row, each 68 wide and 24 high, and the point is the middle of
    // a cell. Index 7 is column 3 of row 1: x = 8 + 204 + 34 = 246, y = 142 + 24 + 12 = 178.
    juce::Point<float> rootCell (int index)   { return { 8.0f + 68.0f * (float) (index % 4) + 34.0f, 142.0f + 24.0f * (float) (index / 4) + 12.0f }; }
    juce::Point<float> barsCell (int index)   { return { 8.0f + 68.0f * (float) (index % 4) + 34.0f, 236.0f + 24.0f * (float) (index / 4) + 12.0f }; }
    // Seven white keys share 274 pixels, about 39.1 each, and the half aims at the middle of one.
    // Index 2, the E, lies at x = 8 + 39.14 * 2.5, about 105.9.
    juce::Point<float> whiteKey (int index)   { return { 8.0f + 274.0f / 7.0f * ((float) index + 0.5f), 322.0f }; }
    // These points repeat the editor's layout as plain numbers, so moving a button there means
    // changing them here.
    const juce::Point<float> delButton { 262.0f, 14.0f };
    const juce::Point<float> saveAsMode { 60.0f, 348.0f };
    const juce::Point<float> delMode { 210.0f, 348.0f };

    //==============================================================================
    // A strip at the bottom of a 1200 x 700 owner that shows its popups, over a list this test
    // holds as the processor would.
    class StripGestures : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            core::loadHudTypefaces();
            gloam::defaultTheme().apply();

            // The strip keeps a copy of the list and exchanges whole configs with its owner. Tests
            // compare `list`, the owner's side, with `strip.segments`, the strip's side, to see
            // when an edit has been handed over.
            Strip::Callbacks c;
            c.getConfig = [this] (core::ScaleSequencerConfig& into) { into = list; };
            c.setConfig = [this] (const core::ScaleSequencerConfig& l) { list = l; ++stores; };
            c.tuningSystemIndex = [this] { return system; };
            c.setTuningSystem = [this] (int s) { system = s; };
            // This replaces every callback at once. Tests that need one more set that single
            // member, so that the ones given here survive.
            strip.callbacks = c;
            host.install();

            // Time and the button state come from the fixture, so the press guard can be tested to
            // the millisecond and a tick during a drag does not ask the real mouse, which nobody
            // is holding.
            strip.clock = [this] { return now; };
            strip.pointerIsDown = [this] (PointerKey) { return pointerDown; };
        }

        // Writes the owner's list, then ticks so that the strip reads it, then paints so that the
        // boxes lie where they belong. Bounds and the bar width are to be read after this, not
        // before.
        void setList (std::vector<ScaleSegment> segments)
        {
            list.segments = std::move (segments);
            strip.tick();
            paintStrip();
        }

        // The boxes of the top row are placed by painting.
        void paintStrip()
        {
            // A software image lets the strip paint without a window. The pixels are thrown away;
            // only the layout left behind by painting matters.
            juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (image);
            strip.paintEntireComponent (g, false);
        }

        // Well after the last close, so the press guard lets the next press through.
        void later() { now += 1000.0; }

        juce::Point<float> centreOf (int i) const { return strip.segmentBounds (i).getCentre(); }
        // Taken from the current layout, so a point fetched before the list changed no longer
        // marks the edge.
        juce::Point<float> rightEdgeOf (int i) const
        {
            const auto b = strip.segmentBounds (i);
            return { b.getRight(), b.getCentreY() };
        }

        // Opens the editor by a real press on the segment. The reference lasts only until the
        // editor closes, so tests that wait for the close hold a SafePointer instead.
        Editor& openEditor (int i)
        {
            later();
            tap (strip, centreOf (i));
            EXPECT_NE (strip.segmentEditor, nullptr);
            return *strip.segmentEditor;
        }

        // Paints first, because the press aims at a box that only painting places.
        core::TuningSystemPopup& openTuningPopup()
        {
            later();
            paintStrip();
            EXPECT_FALSE (strip.tuningBox.isEmpty());
            tap (strip, strip.tuningBox.toFloat().getCentre());
            EXPECT_NE (strip.tuningPopup, nullptr);
            return *strip.tuningPopup;
        }

        Strip strip;
        // The host is built from the strip and so has to be declared after it; at the end it is
        // destroyed first.
        testing_support::StripPopupHost host { strip };
        core::ScaleSequencerConfig list;
        int system = 0;
        int stores = 0;
        double now = 100000.0;
        bool pointerDown = true;
    };
}

//==============================================================================
TEST_F (StripGestures, AHandleReachesEightPixelsRightOfAnEdgeAndTheLengthClampsTo1To16)
{
    // The list is set before the bar width is read. Every case below restores the same twelve
    // bars, so one reading serves them all.
    setList ({ segment (0, 1, 4), segment (2, 2, 4), segment (7, 1, 4) });
    const float perBar = (float) strip.band().pixelsPerBar;

    // The expected length is 4 plus the drag in bars, rounded and held within 1 to 16: 4 + 2 = 6,
    // 4 - 40 gives 1, 4 + 40 gives 16, and 4.4 rounds to 4. The 7 and 9 pixel cases bracket the
    // left end of the handle's reach.
    const struct
    {
        const char* what;
        float pressDx;     // from segment 0's right edge
        float dragBars;    // how far the pointer then moves, in bars
        bool dragStarts;
        int length;
    } cases[] = {
        { "5 px into segment 1 still drags segment 0", 5.0f, 2.0f, true, 6 },
        { "7 px left of the edge", -7.0f, -1.0f, true, 3 },
        { "far left: one bar", 0.0f, -40.0f, true, 1 },
        { "far right: sixteen bars", 0.0f, 40.0f, true, 16 },
        { "a small move rounds to no change", 0.0f, 0.4f, true, 4 },
        { "9 px left is the segment itself", -9.0f, 3.0f, false, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setList ({ segment (0, 1, 4), segment (2, 2, 4), segment (7, 1, 4) });
        // The dismissal that ends a case can leave the press guard armed, and this one's press
        // would then be swallowed.
        later();

        // The drag is measured from the point pressed and not from the edge, so being 5 pixels off
        // does not change the length.
        const auto start = rightEdgeOf (0).translated (c.pressDx, 0.0f);
        strip.handlePointer (pointer (PointerPhase::down, start));
        EXPECT_EQ (strip.isDragging(), c.dragStarts);
        // A press outside the handle opens the editor on the down already, before any release.
        EXPECT_EQ (strip.segmentEditor != nullptr, ! c.dragStarts);

        strip.handlePointer (pointer (PointerPhase::drag, start.translated (c.dragBars * perBar, 0.0f)));
        if (c.dragStarts)
            EXPECT_EQ (list.segments[0].lengthBars, 4) << "the owner hears of the drag only at its release";

        // The release is what hands the length to the owner.
        strip.handlePointer (pointer (PointerPhase::up, start.translated (c.dragBars * perBar, 0.0f)));
        EXPECT_FALSE (strip.isDragging());
        EXPECT_EQ (list.segments[0].lengthBars, c.length);
        // A longer segment takes nothing from its neighbour: segment 1 keeps its four bars and
        // only moves along.
        EXPECT_EQ (list.segments[1], segment (2, 2, 4));

        strip.dismissPopups();
    }
}

// The pointer that starts a drag owns the strip until its release. Events with another key are
// dropped, whatever their phase.
TEST_F (StripGestures, ASecondPointerIsIgnoredWhileTheFirstDrags)
{
    setList ({ segment (0, 1, 4), segment (2, 2, 4) });
    const float perBar = (float) strip.band().pixelsPerBar;
    later();

    const auto start = rightEdgeOf (0);
    strip.handlePointer (pointer (PointerPhase::down, start));
    ASSERT_TRUE (strip.isDragging());

    // A finger on segment 1 opens nothing, moves nothing, and its release ends nothing.
    strip.handlePointer (pointer (PointerPhase::down, centreOf (1), finger2));
    // If this were taken for the drag, the length would fall to 4 - 3 = 1.
    strip.handlePointer (pointer (PointerPhase::drag, start.translated (-3.0f * perBar, 0.0f), finger2));
    strip.handlePointer (pointer (PointerPhase::up, centreOf (1), finger2));
    EXPECT_EQ (strip.segmentEditor, nullptr);
    EXPECT_TRUE (strip.isDragging());
    // Looks at the strip's own copy, as the owner's list would still read 4 during a drag even if
    // the finger had moved the edge.
    EXPECT_EQ (strip.segments.segments[0].lengthBars, 4);

    // The mouse goes on from its own starting point: two bars to the right give 4 + 2 = 6, with no
    // trace of the finger.
    strip.handlePointer (pointer (PointerPhase::drag, start.translated (2.0f * perBar, 0.0f)));
    strip.handlePointer (pointer (PointerPhase::up, start.translated (2.0f * perBar, 0.0f)));
    EXPECT_EQ (list.segments[0].lengthBars, 6);
}

// A release can get lost, and a drag left open would keep the strip from hearing other pointers.
// Each of the three endings has to close the drag and store its length, as a release does.
TEST_F (StripGestures, ADragWhoseReleaseNeverComesEndsWhenThePointerLeavesOrIsUpOrTheStripHides)
{
    const float perBar = [this] { setList ({ segment (0, 1, 4), segment (2, 2, 4) }); return (float) strip.band().pixelsPerBar; }();

    // The second ending is found by polling: tick asks whether the pointer is still down and ends
    // the drag if it is not. The other two act as they happen.
    const std::function<void()> endings[] = {
        [this] { strip.handlePointer (pointer (PointerPhase::exit, { -5.0f, 40.0f })); },
        [this] { pointerDown = false; strip.tick(); },
        [this] { strip.setVisible (false); },
    };

    // The list is carried from round to round, so each one bar drag adds to the last: 5, 6 and
    // then 7.
    int expected = 4;
    for (const auto& end : endings)
    {
        // Sets the list to itself for the sake of the tick and the repaint, which put the edge
        // where the longer segment now ends.
        setList (list.segments);
        later();
        const auto start = rightEdgeOf (0);
        strip.handlePointer (pointer (PointerPhase::down, start));
        strip.handlePointer (pointer (PointerPhase::drag, start.translated (perBar, 0.0f)));
        ++expected;

        end();
        EXPECT_FALSE (strip.isDragging());
        EXPECT_EQ (list.segments[0].lengthBars, expected) << "the drag's length is kept";

        // The next press is a new gesture, not a late part of the old one.
        strip.setVisible (true);
        // Undoes what the endings changed, so that the next round starts with a visible strip and
        // a held pointer.
        pointerDown = true;
        // A drag with no press before it. Had the old gesture survived, this would pull the edge
        // five bars further.
        strip.handlePointer (pointer (PointerPhase::drag, start.translated (5.0f * perBar, 0.0f)));
        EXPECT_EQ (list.segments[0].lengthBars, expected);
    }
}

// A press that closes a popup may also reach the strip beneath it, and without the guard it would
// open the next popup at once.
TEST_F (StripGestures, APressJustAfterAPopupClosedDoesNothing)
{
    setList ({ segment (0, 1, 4), segment (2, 2, 4) });

    openEditor (0);
    strip.dismissPopups();
    // The clock does not move by itself, so this is exactly the time that the strip noted for the
    // close.
    const double closedAt = now;

    // Functions rather than points, so that each target is worked out when it is pressed.
    const std::function<juce::Point<float>()> targets[] = {
        [this] { return centreOf (1); },
        [this] { return strip.tuningBox.toFloat().getCentre(); },
    };

    for (const auto& target : targets)
    {
        // The two times, 299 and 301, bracket a guard of 300: the first press is swallowed and the
        // second goes through.
        now = closedAt + 299.0;
        tap (strip, target());
        EXPECT_EQ (strip.segmentEditor, nullptr);
        EXPECT_EQ (strip.tuningPopup, nullptr);

        now = closedAt + 301.0;
        tap (strip, target());
        // One check for both rounds: the first target opens the segment editor, the second the
        // tuning popup.
        EXPECT_TRUE (strip.segmentEditor != nullptr || strip.tuningPopup != nullptr);
        strip.dismissPopups();
        // The dismissal above noted a close of its own at 301. Clock and note both go back to the
        // first close, or the next target would be measured from the wrong moment.
        now = closedAt;
        strip.lastPopupClose = closedAt;
    }
}

TEST_F (StripGestures, PlusOnAnEmptyListAddsCMajorAndOnAFullOneNothing)
{
    setList ({});
    // There is no last segment to copy here, so a fixed one is used: root 0, scale type 1, two
    // bars.
    strip.appendSegment();
    ASSERT_EQ (list.segments.size(), 1u);
    EXPECT_EQ (list.segments[0], segment (0, 1, 2));

    // Sixteen segments are the limit. The whole list is compared afterwards, so an append that
    // replaced or altered a segment would show as well as one that added.
    std::vector<ScaleSegment> full (16, segment (5, 3, 2, 0x0f0));
    setList (full);
    strip.appendSegment();
    EXPECT_EQ (list.segments, full);

    // With fifteen there is room for exactly one more, which tests the last append that is
    // allowed.
    full.pop_back();
    setList (full);
    strip.appendSegment();
    ASSERT_EQ (list.segments.size(), 16u);
    EXPECT_EQ (list.segments.back(), segment (5, 3, 2)) << "a copy of the last without its custom mask";
}

//==============================================================================
TEST_F (StripGestures, EditorChoicesAndKeysSetTheSegmentAndDropOrKeepItsMasks)
{
    // Two segments, so that the final check can show that the editor writes only to the one it was
    // opened for.
    setList ({ segment (0, 1, 4), segment (9, 2, 3) });
    auto& editor = openEditor (0);
    // The choice is an index into the offered lengths and not a bar count: index 3 is four bars,
    // and index 7, pressed below, is sixteen.
    EXPECT_EQ (editor.barsChoice, 3);
    EXPECT_EQ (host.shown.getComponent(), &editor);

    // E of C major off: the custom mask is major's set with E flipped, and the label says so.
    tap (editor, whiteKey (2));
    // E is pitch class 4. C major has that bit set, so the XOR clears it: 0xab5 becomes 0xaa5. The
    // mask holds the whole resulting set, not just the difference.
    EXPECT_EQ (list.segments[0].customMask, scaleTypeMask (0, 1) ^ (1 << 4));
    EXPECT_TRUE (strip.segmentScaleLabel (list.segments[0]).endsWith ("*"));

    // A length keeps the mask; a scale or a root drops it.
    tap (editor, barsCell (7));
    EXPECT_EQ (list.segments[0].lengthBars, 16);
    EXPECT_EQ (list.segments[0].customMask, scaleTypeMask (0, 1) ^ (1 << 4));

    tap (editor, scaleCell (2));
    // The expected segment is built without a mask, so equality proves that the old one went. A
    // mask made from the former scale would mean nothing on the new one.
    EXPECT_EQ (list.segments[0], segment (0, 2, 16));

    // The scale change has just dropped the mask, so a key is flipped again to give the root
    // change something to drop.
    tap (editor, whiteKey (0));
    tap (editor, rootCell (7));
    EXPECT_EQ (list.segments[0], segment (7, 2, 16));
    EXPECT_EQ (list.segments[1], segment (9, 2, 3));
}

// The list keeps at least one segment. The editor knows this through canDelete, and a press on DEL
// then neither removes the segment nor closes the editor.
TEST_F (StripGestures, OneSegmentsEditorDrawsDelDimAndIgnoresIt)
{
    setList ({ segment (0, 1, 4) });
    auto& editor = openEditor (0);
    EXPECT_FALSE (editor.canDelete);

    tap (editor, delButton);
    EXPECT_EQ (list.segments.size(), 1u);
    EXPECT_TRUE (settles ([&] { return true; }));
    EXPECT_NE (strip.segmentEditor, nullptr);
}

TEST_F (StripGestures, ADegreeMaskStartsFromTheModeRotatedToTheRootAndSaveAsModeCountsLive)
{
    // Seven degrees; mode 1 holds degrees 0, 2 and 4 from its tonic.
    const int tuning = userTuning ("Gesture Seven", { 0, 171, 343, 514, 686, 857, 1029 },
                                   { { "All", 0x7f }, { "Tri", 0x15 } });
    // The system is chosen before the list is set, so the strip's tick already sees the user
    // tuning and the editor opens with its modes.
    system = tuning;
    setList ({ segment (2, 1, 4), segment (0, 0, 4) });

    auto& editor = openEditor (0);
    // The buttons for saving and deleting a mode sit at y = 348, inside this height.
    EXPECT_EQ (editor.getHeight(), 370);
    EXPECT_EQ (editor.scaleChoiceCount(), 2);

    // A SCALE cell past the tuning's modes does nothing.
    tap (editor, scaleCell (3));
    // Only two modes exist, so the fourth cell has no mode behind it. Storing its index would
    // leave the segment naming a mode that is not there.
    EXPECT_EQ (list.segments[0], segment (2, 1, 4));

    // Root D: degree 2 * 7 / 12 = 1 is the tonic, so the mode sounds degrees 1, 3 and 5; a tap
    // at the keyboard's left end flips degree 0.
    tap (editor, { 12.0f, 310.0f });
    ASSERT_TRUE (list.segments[0].hasCustomDegreeMask);
    // Degrees 1, 3 and 5 make 0x2a, and flipping degree 0 adds bit 0, which gives 0x2b. Here the
    // bits count from the tuning's degree 0, unlike a mode's bits, which count from its tonic.
    EXPECT_EQ (list.segments[0].customDegreeMask, 0x2bu);

    const int modesBefore = modeCountOf (tuning);
    tap (editor, saveAsMode);
    EXPECT_EQ (modeCountOf (tuning), modesBefore + 1);
    EXPECT_EQ (editor.scaleChoiceCount(), modesBefore + 1) << "the new mode is offered at once";
    // The new mode goes to the end of the list, so its index equals the old count, here 2. The
    // segment moves over to it and no longer needs the mask.
    EXPECT_EQ (list.segments[0].scaleType, modesBefore);
    EXPECT_FALSE (list.segments[0].hasCustomDegreeMask);

    // Without a degree mask SAVE AS MODE is inert.
    tap (editor, saveAsMode);
    EXPECT_EQ (modeCountOf (tuning), modesBefore + 1);
}

// A tuning needs at least one mode for its segments to refer to, so DEL MODE is refused for the
// last one and the editor stays open.
TEST_F (StripGestures, DeletingTheOnlyModeDoesNothing)
{
    const int tuning = userTuning ("Gesture Lone", { 0, 190, 390, 500, 700, 890, 1090 }, { { "All", 0x7f } });
    system = tuning;
    setList ({ segment (0, 0, 4) });

    auto& editor = openEditor (0);
    tap (editor, delMode);
    EXPECT_EQ (modeCountOf (tuning), 1);
    EXPECT_TRUE (settles ([] { return true; }));
    EXPECT_NE (strip.segmentEditor, nullptr);
}

//==============================================================================
TEST_F (StripGestures, EveryCloseFromInsideAPopupWaitsUntilItsHandlerHasReturned)
{
    // Each press below used to destroy the popup under its own feet.
    const int tuning = userTuning ("Gesture Close", { 0, 180, 370, 510, 690, 880, 1070 },
                                   { { "All", 0x7f }, { "Tri", 0x15 } });
    // Counts calls only. The real import is covered by the fixture further down, and here the row
    // has to do no more than close the popup and report.
    int imports = 0;
    strip.callbacks.importTuning = [&] { ++imports; };

    // `open` prepares the state and returns the popup, `where` runs after it because it reads the
    // popup's layout, and `done` tells when the effect has arrived. The x case removes the tuning
    // that DEL MODE uses, so it has to stay last.
    const struct
    {
        const char* what;
        std::function<juce::Component*()> open;
        std::function<juce::Point<float>()> where;
        std::function<bool()> done;
    } paths[] = {
        { "DEL",
          [&] { system = 0; setList ({ segment (0, 1, 4), segment (2, 1, 4) }); return &openEditor (0); },
          [] { return delButton; },
          [&] { return list.segments.size() == 1; } },
        { "DEL MODE",
          [&] { system = tuning; setList ({ segment (0, 1, 4) }); return &openEditor (0); },
          [] { return delMode; },
          [&] { return modeCountOf (tuning) == 1; } },
        { "the import row",
          [&] { system = 0; return &openTuningPopup(); },
          [&] { auto& p = *strip.tuningPopup; p.setScrollOffset (p.maxScrollOffset());
                // Row bounds are in content coordinates. Subtracting the scroll offset turns them
                // into the popup's own, which is what a pointer event carries.
                return p.importBounds.getCentre().translated (0, -p.scrollOffset()).toFloat(); },
          [&] { return imports == 1; } },
        { "x on the current tuning",
          [&] { system = tuning; return &openTuningPopup(); },
          [&] { auto& p = *strip.tuningPopup; p.setScrollOffset (p.maxScrollOffset());
                // The x sits at the right end of a cell, so the press aims 6 pixels inside that
                // edge; the middle of the cell would pick the tuning instead.
                for (auto& c : p.cells)
                    if (c.systemIndex == tuning)
                        return juce::Point<int> (c.bounds.getRight() - 6, c.bounds.getCentreY() - p.scrollOffset()).toFloat();
                return juce::Point<float>(); },
          [&] { return system == 0; } },
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.what);
        // A SafePointer turns null when its component is deleted, so the test can ask whether the
        // popup still exists without touching freed memory.
        juce::Component::SafePointer<juce::Component> popup (path.open());
        ASSERT_NE (popup, nullptr);

        // The popups are held as plain components here, while pointer events enter through another
        // base class, hence the cast.
        tap (*dynamic_cast<core::ui::PointerTarget*> (popup.getComponent()), path.where());
        EXPECT_NE (popup, nullptr) << "still there when its handler returns";

        EXPECT_TRUE (settles ([&] { return popup == nullptr; })) << "gone once the message loop ran";
        EXPECT_TRUE (settles (path.done));
        // The owner has to let go of the popup too, or it would go on showing something that has
        // been deleted.
        EXPECT_EQ (host.shown, nullptr);
    }
}

// Covers all three popups through one path: the key is accepted at once, while the popup itself
// goes later, on the message loop.
TEST_F (StripGestures, EscapeClosesEachPopup)
{
    setList ({ segment (0, 1, 4) });
    strip.callbacks.getChordSettings = [] { return core::ChordSettings(); };
    strip.callbacks.setChordSettings = [] (const core::ChordSettings&) {};

    // The chord callbacks arrived after the list was painted, so the third entry paints again
    // before it aims at the chord box.
    const std::function<juce::Component*()> opens[] = {
        [&] { return &openEditor (0); },
        [&] { return &openTuningPopup(); },
        [&] { later(); paintStrip(); tap (strip, strip.chordDetailBox.toFloat().getCentre()); return strip.chordPopup.get(); },
    };

    for (const auto& open : opens)
    {
        juce::Component::SafePointer<juce::Component> popup (open());
        ASSERT_NE (popup, nullptr);
        // JUCE sends key presses to the component that has the focus, so a popup that did not want
        // it would not hear Escape.
        EXPECT_TRUE (popup->getWantsKeyboardFocus());

        // Returning false for other keys lets them travel on to the parents, so an open popup does
        // not swallow the window's shortcuts.
        EXPECT_FALSE (popup->keyPressed (juce::KeyPress ('a')));
        EXPECT_TRUE (popup->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
        // The popup has to be gone before the next one opens, since the close happens later and
        // not inside keyPressed.
        EXPECT_TRUE (settles ([&] { return popup == nullptr; }));
    }
}

//==============================================================================
TEST_F (StripGestures, ALengthDragReleasedAfterAPresetLoadedLeavesThePresetAlone)
{
    setList ({ segment (0, 1, 4), segment (2, 2, 4) });
    const float perBar = (float) strip.band().pixelsPerBar;

    // A preset with another segment 0 lands mid-drag: the drag's edit is dropped.
    later();
    auto start = rightEdgeOf (0);
    strip.handlePointer (pointer (PointerPhase::down, start));
    strip.handlePointer (pointer (PointerPhase::drag, start.translated (3.0f * perBar, 0.0f)));
    const std::vector<ScaleSegment> preset { segment (5, 3, 2), segment (7, 1, 8), segment (9, 2, 1) };
    // Written straight to the owner's list with no tick, so the strip learns of it only when it
    // comes to store the drag.
    list.segments = preset;
    strip.handlePointer (pointer (PointerPhase::up, start.translated (3.0f * perBar, 0.0f)));
    // At the release the owner's segment 0 is no longer the one the drag started on. Storing the
    // strip's copy would have put the old list back over the preset.
    EXPECT_EQ (list.segments, preset);
    strip.tick();
    // The dropped drag leaves nothing behind: the next tick takes the owner's list as it stands.
    EXPECT_EQ (strip.segments.segments, preset);

    // Only segment 1 changed meanwhile: the drag lands on segment 0, segment 1 keeps its change.
    setList ({ segment (0, 1, 4), segment (2, 2, 4) });
    later();
    start = rightEdgeOf (0);
    strip.handlePointer (pointer (PointerPhase::down, start));
    strip.handlePointer (pointer (PointerPhase::drag, start.translated (2.0f * perBar, 0.0f)));
    // Segment 0 stays as the drag found it, so the edit still applies. It must go into the owner's
    // present list; writing the strip's older copy would undo this change.
    list.segments[1] = segment (11, 4, 3);
    strip.handlePointer (pointer (PointerPhase::up, start.translated (2.0f * perBar, 0.0f)));
    EXPECT_EQ (list.segments, (std::vector<ScaleSegment> { segment (0, 1, 6), segment (11, 4, 3) }));
}

// An editor refers to a segment that the owner may replace at any time. Before each edit it has to
// find that segment unchanged, or else do nothing and close.
TEST_F (StripGestures, AnOpenEditorWhoseSegmentIsGoneChangesNothingAndCloses)
{
    setList ({ segment (0, 1, 4), segment (2, 2, 4), segment (4, 3, 4) });
    // Opened on the last of three segments, so that after the preset its index lies beyond the end
    // of the list.
    juce::Component::SafePointer<juce::Component> editor (&openEditor (2));

    const std::vector<ScaleSegment> preset { segment (5, 3, 2) };
    list.segments = preset;

    tap (*strip.segmentEditor, rootCell (3));
    EXPECT_EQ (list.segments, preset);
    EXPECT_TRUE (settles ([&] { return editor == nullptr; }));

    // DEL of a segment that a preset replaced removes nothing.
    setList ({ segment (0, 1, 4), segment (2, 2, 4) });
    openEditor (1);
    // As long as the list it replaces, so index 1 still exists. Only comparing the segment's
    // content reveals that it is a different one.
    const std::vector<ScaleSegment> other { segment (1, 1, 1), segment (3, 3, 3) };
    list.segments = other;
    tap (*strip.segmentEditor, delButton);
    EXPECT_EQ (list.segments, other);
}

//==============================================================================
TEST_F (StripGestures, RemovingTheCurrentTuningPicksTheFirstAndAnotherOnlyShrinksTheList)
{
    const int a = userTuning ("Gesture Remove A", { 0, 110, 220, 500, 700, 810, 1000 }, { { "All", 0x7f } });
    const int b = userTuning ("Gesture Remove B", { 0, 120, 230, 500, 700, 820, 1010 }, { { "All", 0x7f } });

    // Gives the point of the x on a tuning's cell. It scrolls to the end first, so that the user
    // tunings are within the visible rows, and reports a failure if no cell has that index.
    auto xOf = [] (core::TuningSystemPopup& p, int index)
    {
        p.setScrollOffset (p.maxScrollOffset());
        for (auto& c : p.cells)
            if (c.systemIndex == index)
                return juce::Point<int> (c.bounds.getRight() - 4, c.bounds.getCentreY() - p.scrollOffset()).toFloat();
        ADD_FAILURE() << "no cell for " << index;
        return juce::Point<float>();
    };

    setList ({ segment (0, 1, 4) });
    // Tuning a is current when the popup opens, which makes b the other tuning and a the one whose
    // removal needs a replacement.
    system = a;
    juce::Component::SafePointer<core::TuningSystemPopup> popup (&openTuningPopup());

    tap (*popup, xOf (*popup, b));
    const auto& listed = TuningLibrary::instance().userTuningIndices();
    EXPECT_EQ (std::count (listed.begin(), listed.end(), b), 0);
    // Removing b does not renumber a: the stored index still means the same tuning, so the
    // selection needs no change.
    EXPECT_EQ (system, a);
    EXPECT_TRUE (settles ([] { return true; }));
    ASSERT_NE (popup, nullptr) << "removing another tuning leaves the popup open";
    // The open popup has rebuilt its cells. One left for b would offer a tuning that no longer
    // exists.
    EXPECT_TRUE (std::none_of (popup->cells.begin(), popup->cells.end(), [b] (auto& c) { return c.systemIndex == b; }));

    tap (*popup, xOf (*popup, a));
    // The selection falls back to system 0, which is built in, so the strip is not left on the
    // index of a removed tuning.
    EXPECT_EQ (system, 0);
    EXPECT_TRUE (settles ([&] { return popup == nullptr; }));
}

// Degree masks number the degrees of one tuning and mean nothing in another, so a pick clears them
// in every segment. Scale types 3 and 2 stay as they were.
TEST_F (StripGestures, PickingATuningDropsEveryDegreeMaskButKeepsTheScaleTypes)
{
    auto masked = segment (0, 3, 4);
    masked.hasCustomDegreeMask = true;
    masked.customDegreeMask = 0x55;
    setList ({ masked, segment (4, 2, 2) });

    auto& popup = openTuningPopup();
    // Among the built-in tunings cell 3 stands for system 3, which the next line relies on.
    tap (popup, popup.cells[3].bounds.getCentre().toFloat());
    EXPECT_EQ (system, 3);
    EXPECT_EQ (list.segments, (std::vector<ScaleSegment> { segment (0, 3, 4), segment (4, 2, 2) }));
}

TEST_F (StripGestures, WithManyUserTuningsThePopupScrollsToTheImportRowAndEveryX)
{
    // Thirty tunings make the content taller than the popup. The second degree differs in each, so
    // no two share a table.
    std::vector<int> added;
    for (int i = 0; i < 30; ++i)
        added.push_back (userTuning ("Gesture Many " + juce::String (i), { 0, 100.0 + i, 300, 500, 700, 900, 1100 }, { { "All", 0x7f } }));

    setList ({ segment (0, 1, 4) });
    auto& popup = openTuningPopup();
    // A precondition for the rest: if everything fitted, the offset would stay 0 and the scrolling
    // checks would prove nothing.
    ASSERT_GT (popup.contentHeight(), popup.getHeight());
    EXPECT_GE (host.shown->getY(), 4) << "the popup stays inside its owner";

    // The wheel reaches the bottom; the last "x" and the import row are inside the rows then.
    popup.mouseWheelMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                            &popup, &popup, juce::Time(), {}, juce::Time(), 1, false),
                          juce::MouseWheelDetails { 0.0f, -50.0f, false, false, false });
    // The wheel asks for far more than there is, so this also shows that the offset stops at its
    // maximum.
    EXPECT_EQ (popup.scrollOffset(), popup.maxScrollOffset());

    const auto rows = popup.rowsArea();
    // The whole row has to be inside the area, not just part of it, or its lower edge would be cut
    // off.
    EXPECT_TRUE (rows.contains (popup.importBounds.translated (0, -popup.scrollOffset())));
    EXPECT_TRUE (rows.contains (popup.cells.back().bounds.translated (0, -popup.scrollOffset())));

    // Scrolled back to the top by key, a press on the first built-in cell still picks it.
    EXPECT_TRUE (popup.keyPressed (juce::KeyPress (juce::KeyPress::homeKey)));
    EXPECT_EQ (popup.scrollOffset(), 0);
    // At offset 0 content and popup coordinates agree, so the bounds can be used as they are.
    tap (popup, popup.cells[1].bounds.getCentre().toFloat());
    EXPECT_EQ (system, 1);

    // The library outlives the test. Thirty extra cells would otherwise turn up in every popup
    // opened later in this run.
    for (int index : added)
        TuningLibrary::instance().removeTuning (index);
}

//==============================================================================
// The strip bound to live processors: deleting a mode renumbers every scale that plays the
// tuning, and a state saved before still names the mode it meant.
TEST (StripModeDeletion, EveryLiveScaleFollowsAndASavedStateKeepsItsModeByName)
{
    core::loadHudTypefaces();
    // The indices before the deletion are All 0, Alpha 1, Beta 2 and Gamma 3.
    const int tuning = userTuning ("Gesture Modes", { 0, 150, 350, 500, 650, 850, 1050 },
                                   { { "All", 0x7f }, { "Alpha", 0x15 }, { "Beta", 0x2b }, { "Gamma", 0x49 } });

    // Processors are large: on the heap.
    auto firstOwner = std::make_unique<GloamwoodProcessor>(), secondOwner = std::make_unique<GloamwoodProcessor>();
    auto& first = *firstOwner;
    auto& second = *secondOwner;
    // Both processors play the tuning, but only the first gets a strip. The second shows whether
    // the renumbering reaches scales that the editing strip does not know.
    for (auto* p : { &first, &second })
        p->selectTuningSystem (tuning);

    auto setSequence = [] (GloamwoodProcessor& p, std::vector<ScaleSegment> s)
    {
        // The sequence is shared with the processor's own code, so the tests too touch it only
        // under scaleLock, for no longer than the copy or move takes.
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        p.scaleModel.sequence.segments = std::move (s);
    };
    auto typesOf = [] (GloamwoodProcessor& p)
    {
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        std::vector<int> t;
        for (auto& s : p.scaleModel.sequence.segments)
            t.push_back (s.scaleType);
        return t;
    };

    // Segment 0 plays Alpha, the mode to be deleted; the other two play modes above it, whose
    // indices must move down.
    setSequence (first, { segment (0, 1, 4), segment (0, 3, 4), segment (0, 2, 4) });
    setSequence (second, { segment (0, 3, 2), segment (0, 1, 2) });

    juce::MemoryBlock saved;
    // Saved while Gamma is still mode 3, so the number in this state is out of date once Alpha has
    // gone.
    second.getStateInformation (saved);

    ScaleStripView view (first);
    view.setSize (1200, 92);
    double now = 100000.0;
    view.strip.clock = [&now] { return now; };
    // Stands in for the editor's placing of popups. Showing the popup is enough here, as the taps
    // go to it directly.
    view.callbacks.showPopup = [] (juce::Component* popup, juce::Rectangle<int>) { popup->setVisible (true); };
    view.callbacks.closePopup = [&view] { view.strip.dismissPopups(); };
    view.installCallbacks();
    // Fetches the processor's sequence into the strip; the segment bounds used next depend on it.
    view.tick();

    tap (view.strip, view.strip.segmentBounds (0).getCentre());
    ASSERT_NE (view.strip.segmentEditor, nullptr);
    tap (*view.strip.segmentEditor, delMode);   // deletes "Alpha", mode 1

    EXPECT_EQ (modeCountOf (tuning), 3);
    // Modes above the deleted one move down by one, 3 to 2 and 2 to 1, and the segment that played
    // the deleted mode falls back to 0.
    EXPECT_EQ (typesOf (first), (std::vector<int> { 0, 2, 1 }));
    EXPECT_EQ (typesOf (second), (std::vector<int> { 2, 0 })) << "the other processor plays Gamma still";
    // The strip's own copy has followed without another tick, so it does not show Gamma's old
    // index in between.
    EXPECT_EQ (view.strip.segments.segments[1].scaleType, 2);

    // The state saved before names Gamma and Alpha: Gamma is found at its new place.
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    // The saved index 3 is past the end of the three modes left, so only the name can lead to 2.
    // Alpha is gone, and what becomes of the segment that named it is not checked.
    EXPECT_EQ (typesOf (second)[0], 2);

    // Waits for the close while the view and the clock that the strip uses still exist.
    EXPECT_TRUE (settles ([&] { return view.strip.segmentEditor == nullptr; }));
}

//==============================================================================
// The Scala import through the chooser's seam: files written elsewhere, broken ones, and the
// owner's strip selecting what came in.
namespace
{
    class ScalaImportThroughTheStrip : public StripGestures
    {
    protected:
        void SetUp() override
        {
            // Comes first, since the strip's callbacks and its popup host have to be in place
            // before an import can be run.
            StripGestures::SetUp();
            // A random name keeps test runs that share the temporary folder out of each other's
            // files.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("gloam-strip-import-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
            folder.createDirectory();

            strip.importChooser.openDialog = [this] (std::function<void (const juce::Array<juce::URL>&)> chosen)
            {
                // An empty list is how a cancelled dialog answers; tests get one by leaving
                // chosenFile empty.
                juce::Array<juce::URL> results;
                if (chosenFile != juce::File())
                    results.add (juce::URL (chosenFile));
                // The answer comes through the message loop, as with a real dialog, so the popup
                // has already returned from its handler. `answered` goes up after the import has
                // run, which makes it the signal that the result can be read.
                juce::MessageManager::callAsync ([this, chosen = std::move (chosen), results] { chosen (results); ++answered; });
            };
            // Collects the messages as "title: text" instead of opening an alert, which would wait
            // for someone to close it.
            strip.importChooser.showFailure = [this] (const juce::String& title, const juce::String& message)
            {
                failures.add (title + ": " + message);
            };
        }

        void TearDown() override { folder.deleteRecursively(); }

        // The import row pressed with `file` as the dialog's answer; the system then selected.
        int importThroughPopup (const juce::File& file)
        {
            chosenFile = file;
            const int before = system;
            // Starting from system 0 makes a success visible: an import selects a user tuning,
            // whose index is not 0. If it is still 0 afterwards, the result is -1 and the earlier
            // system is put back.
            system = 0;
            auto& popup = openTuningPopup();
            popup.setScrollOffset (popup.maxScrollOffset());
            juce::Component::SafePointer<juce::Component> open (&popup);
            tap (popup, popup.importBounds.getCentre().translated (0, -popup.scrollOffset()).toFloat());

            // Reading this after the tap is early enough, because the answer is queued and can run
            // only once the loop below turns.
            const int answeredBefore = answered;
            // Waits for both, as the popup closes and the dialog answers independently of each
            // other.
            EXPECT_TRUE (settles ([&] { return open == nullptr && answered > answeredBefore; }));
            const int result = system != 0 ? system : -1;
            if (result < 0)
                system = before;
            return result;
        }

        juce::File write (const juce::String& name, const juce::String& text)
        {
            auto f = folder.getChildFile (name);
            f.replaceWithText (text);
            return f;
        }

        static juce::File sample (const char* name) { return juce::File (GLOAM_SCALA_SAMPLES_DIR).getChildFile (name); }

        // Lists each file with its size, so that an added, removed or resized file shows. Sorting
        // makes the result independent of the order in which the folder is read.
        static juce::StringArray libraryFiles()
        {
            juce::StringArray names;
            for (auto& f : TuningLibrary::instance().folder().findChildFiles (juce::File::findFiles, false))
                names.add (f.getFileName() + ":" + juce::String (f.getSize()));
            names.sort (false);
            return names;
        }

        juce::File folder, chosenFile;
        juce::StringArray failures;
        int answered = 0;
    };
}

TEST_F (ScalaImportThroughTheStrip, AFileWrittenElsewhereImportsWithTheKeyboardMapOfItsExactName)
{
   #if ! GLOAM_HAVE_NPM
    GTEST_SKIP() << "npm is not installed, so the aural-scala sample files could not be fetched";
   #endif

    // The space in the name matters: the dialog returns a URL, where it is written as %20, and the
    // map beside the scale is found only with the decoded name.
    const auto meantone = folder.getChildFile ("quarter comma.scl");
    ASSERT_TRUE (sample ("meanquar.scl").copyFileTo (meantone));
    // Middle note 62: degree 0 sounds on D.
    write ("quarter comma.kbm", "! map\n0\n0\n127\n62\n69\n440.0\n12\n");

    // Gives the import a degree mask to drop, as picking a tuning from the list does.
    auto masked = segment (0, 0, 4);
    masked.hasCustomDegreeMask = true;
    masked.customDegreeMask = 3;
    setList ({ masked });

    const int index = importThroughPopup (meantone);
    ASSERT_GE (index, numBuiltInTuningSystems) << failures.joinIntoString ("\n");
    const auto entry = TuningLibrary::instance().entryFor (index);
    ASSERT_TRUE (entry.has_value());
    EXPECT_TRUE (entry->system.name.startsWith ("1/4-comma meantone scale")) << entry->system.name;
    EXPECT_EQ (entry->system.table.refKey, 62);
    EXPECT_FALSE (list.segments[0].hasCustomDegreeMask) << "an import is selected like a pick";

    // The same file again selects the tuning already there.
    EXPECT_EQ (importThroughPopup (meantone), index);

    // A map whose name differs only in case is not this file's.
    const auto pythagorean = folder.getChildFile ("pyth.scl");
    ASSERT_TRUE (sample ("pyth_12.scl").copyFileTo (pythagorean));
    // The same map text as before, so a reference key of 62 below would mean that this file had
    // been used in spite of its extension's case.
    write ("pyth.KBM", "! map\n0\n0\n127\n62\n69\n440.0\n12\n");
    const int other = importThroughPopup (pythagorean);
    ASSERT_GE (other, numBuiltInTuningSystems) << failures.joinIntoString ("\n");
    EXPECT_NE (TuningLibrary::instance().entryFor (other)->system.table.refKey, 62);
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
}

TEST_F (ScalaImportThroughTheStrip, ANamelessFileIsNamedAfterItsFileAndALatin1OneReadsAsLatin1)
{
    // The empty second line is the description, which a Scala file must have but may leave blank;
    // the name then comes from the file. Values with a point are cents and 2/1 is a ratio, the
    // octave that closes the scale.
    const auto nameless = write ("Ma gamme 7.scl", "!\n\n7\n!\n171.0\n343.0\n514.0\n686.0\n857.0\n1029.0\n2/1\n");
    const int a = importThroughPopup (nameless);
    ASSERT_GE (a, 0) << failures.joinIntoString ("\n");
    EXPECT_EQ (TuningLibrary::instance().entryFor (a)->system.name, "Ma gamme 7") << "not Ma%20gamme%207";

    // "Tempérament à 5" in Latin-1: not valid UTF-8.
    const char latin1[] = "! t.scl\nTemp\xe9rament \xe0 5\n 5\n!\n240.0\n480.0\n720.0\n960.0\n2/1\n";
    const auto file = folder.getChildFile ("latin.scl");
    // The size includes the terminating zero of the literal, which does not belong in the file.
    ASSERT_TRUE (file.replaceWithData (latin1, sizeof (latin1) - 1));
    // Offset 8 skips the comment line "! t.scl" and its line break. The 15 bytes after it are the
    // description, one byte per character, where UTF-8 needs 17.
    EXPECT_EQ (core::TuningImportChooser::decodeText (latin1 + 8, 15),
               juce::String (juce::CharPointer_UTF8 ("Temp\xc3\xa9rament \xc3\xa0 5")));

    const int b = importThroughPopup (file);
    ASSERT_GE (b, 0) << failures.joinIntoString ("\n");
    EXPECT_TRUE (TuningLibrary::instance().entryFor (b)->system.name.startsWith ("Temp"));
    EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("\n");
}

TEST_F (ScalaImportThroughTheStrip, ABrokenFileSaysWhyAndLeavesTheLibraryAsItWas)
{
    juce::MemoryBlock big;
    // Ten bytes over 1 MB, the smallest sort of file that the limit has to turn away. It holds
    // nothing but comment marks, so the size is what the message must name.
    big.setSize (1024 * 1024 + 10, true);
    big.fillWith ('!');
    const auto huge = folder.getChildFile ("huge.scl");
    ASSERT_TRUE (huge.replaceWithData (big.getData(), big.getSize()));

    // A valid scale on its own. The unreadable map next to it makes the whole import fail, rather
    // than bringing the scale in with a default map.
    const auto goodScale = write ("fine.scl", "fine\n2\n!\n600.0\n2/1\n");
    write ("fine.kbm", "this is no keyboard map\n");

    const struct
    {
        const char* what;
        juce::File file;
        const char* says;
    } cases[] = {
        { "not a scale", write ("words.scl", "just some words\nand more words\n"), "Tuning import failed: " },
        { "no pitches", write ("none.scl", "nothing\n0\n"), "Tuning import failed: " },
        { "over a megabyte", huge, "Tuning import failed: huge.scl is too large for a Scala tuning (over 1 MB)." },
        { "a broken keyboard map beside it", goodScale, "Tuning import failed: " },
        { "gone before it was read", folder.getChildFile ("vanished.scl"), "Tuning import failed: " },
    };

    setList ({ segment (0, 1, 4) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken afresh for each case, so a failure that left something behind is reported under
        // the case that caused it.
        const auto filesBefore = libraryFiles();
        const auto indicesBefore = TuningLibrary::instance().userTuningIndices();
        failures.clear();

        EXPECT_EQ (importThroughPopup (c.file), -1);
        // One failure gives exactly one message. This has to be an ASSERT, since the next lines
        // read the first entry.
        ASSERT_EQ (failures.size(), 1);
        EXPECT_TRUE (failures[0].startsWith (c.says)) << failures[0];
        // Most cases fix only the prefix, so this makes sure that some reason follows it without
        // tying the test to its wording.
        EXPECT_GT (failures[0].length(), juce::String ("Tuning import failed: ").length()) << "the reason is given";
        EXPECT_EQ (TuningLibrary::instance().userTuningIndices(), indicesBefore);
        EXPECT_EQ (libraryFiles(), filesBefore);
        EXPECT_EQ (list.segments, (std::vector<ScaleSegment> { segment (0, 1, 4) }));
    }

    // A cancelled dialog: nothing happens and nothing is said.
    failures.clear();
    // An empty file makes the dialog answer with no URLs. Cancelling is a choice and not an error,
    // so no message may appear.
    EXPECT_EQ (importThroughPopup (juce::File()), -1);
    EXPECT_TRUE (failures.isEmpty());
}

//==============================================================================
// The CHORD card, through an owner of the strip that keeps chord settings.
namespace
{
    // Paints into a recorder instead of an image and returns the strings drawn. Only the
    // component's own paint runs, so text drawn by children would not be in the result.
    std::vector<juce::String> textsOf (juce::Component& c)
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        c.paint (g);

        std::vector<juce::String> out;
        for (const auto& t : recorder.texts())
            out.push_back (t.text);
        return out;
    }

    bool has (const std::vector<juce::String>& texts, const char* text)
    {
        // Whole strings are compared, so "99%" is not found inside a longer text.
        return std::find (texts.begin(), texts.end(), juce::String (text)) != texts.end();
    }
}

TEST_F (StripGestures, TheChordModeBoxCyclesAndTheCardEditsTheOwnersSettings)
{
    core::ChordSettings kept;
    int changes = 0;
    // Set before the list, so that the paint in setList already places the chord boxes that are
    // checked next.
    strip.callbacks.getChordSettings = [&] { return kept; };
    strip.callbacks.setChordSettings = [&] (const core::ChordSettings& s) { kept = s; ++changes; };
    setList ({ segment (0, 1, 4) });
    ASSERT_FALSE (strip.chordModeBox.isEmpty());
    ASSERT_FALSE (strip.chordDetailBox.isEmpty());

    // The mode box: OFF, BAR, SEG, OFF.
    for (int expected : { 1, 2, 0 })
    {
        later();
        // Each press moves one mode on, and the third wraps from 2 back to 0.
        tap (strip, strip.chordModeBox.toFloat().getCentre());
        EXPECT_EQ (kept.mode, expected);
    }

    later();
    tap (strip, strip.chordDetailBox.toFloat().getCentre());
    ASSERT_NE (strip.chordPopup, nullptr);
    auto& card = *strip.chordPopup;
    EXPECT_EQ (card.getWidth(), 440);
    EXPECT_EQ (card.getHeight(), 342);

    // An open card follows the mode box without reporting a change of its own.
    changes = 0;
    later();
    tap (strip, strip.chordModeBox.toFloat().getCentre());
    EXPECT_EQ (card.getSettings().mode, 1);
    // The single change is the mode box's own. If the card reported the settings pushed into it,
    // there would be two, and card and owner could go on answering each other.
    EXPECT_EQ (changes, 1);
    kept.mode = 0;
    // Brings the open card back to OFF along with the owner, so that the press on EVERY starts
    // from there.
    card.setSettings (kept);

    // EVERY while OFF switches to BAR; every chip press reports, even one that changes nothing.
    changes = 0;
    tap (card, card.chipBounds (1, 3).getCentre().toFloat());
    EXPECT_EQ (kept.mode, 1);
    // Chip 3 of this row stands for every 4: the chip's index is not the value that is stored.
    EXPECT_EQ (kept.every, 4);
    tap (card, card.chipBounds (1, 3).getCentre().toFloat());
    EXPECT_EQ (changes, 2);

    // The values are read through functions because they are wanted after each press. Four of the
    // rows store the chip's index, while the octave row starts at -1 for chip 0.
    const struct { int row, chip; std::function<int()> value; int expected; } chips[] = {
        { 2, 1, [&] { return (int) kept.kind; }, 1 },
        { 3, 7, [&] { return (int) kept.strum; }, 7 },
        { 4, 3, [&] { return (int) kept.direction; }, 3 },
        { 5, 0, [&] { return kept.octave; }, -1 },
        { 0, 2, [&] { return kept.mode; }, 2 },
    };
    for (const auto& c : chips)
    {
        tap (card, card.chipBounds (c.row, c.chip).getCentre().toFloat());
        EXPECT_EQ (c.value(), c.expected) << "row " << c.row;
    }

    // A label, the gap between two chips and the side margin are not chips.
    changes = 0;
    const int y = card.chipBounds (2, 0).getCentreY();
    // The four points are the label, one pixel past the first chip, and the left and right
    // margins. All lie on the height of row 2, so only x decides.
    for (const auto x : { 30, card.chipBounds (2, 0).getRight() + 1, 5, card.getWidth() - 6 })
        tap (card, juce::Point<int> (x, y).toFloat());
    EXPECT_EQ (changes, 0);

    // The level bars follow a drag that began on them, wherever it goes.
    const auto level = card.chipBounds (6, 0).isEmpty() ? juce::Point<int> (200, 46 + 36 * 6 + 15) : card.chipBounds (6, 0).getCentre();
    card.handlePointer (pointer (PointerPhase::down, level.toFloat()));
    // Far to the right and well below the row: the height is ignored once the drag has begun, and
    // the level stops at 1. The next drag does the same at 0 on the left.
    card.handlePointer (pointer (PointerPhase::drag, { 2000.0f, 500.0f }));
    EXPECT_FLOAT_EQ (kept.level, 1.0f);
    card.handlePointer (pointer (PointerPhase::drag, { -50.0f, 0.0f }));
    EXPECT_FLOAT_EQ (kept.level, 0.0f);
    card.handlePointer (pointer (PointerPhase::up, { -50.0f, 0.0f }));

    const auto before = kept;
    // The press itself may set the strum of row 3, so only the sustain is compared afterwards. The
    // drag then runs over row 7, at y = 46 + 252 + 15 = 313.
    card.handlePointer (pointer (PointerPhase::down, card.chipBounds (3, 0).getCentre().toFloat()));
    card.handlePointer (pointer (PointerPhase::drag, { 2000.0f, 46.0f + 36.0f * 7.0f + 15.0f }));
    EXPECT_EQ (kept.sustain, before.sustain) << "a drag from a chip moves no bar";
    card.handlePointer (pointer (PointerPhase::up, { 2000.0f, 0.0f }));

    // Sustain at 1 reads HOLD, at 0.99 99 %; level 1 reads 100 %.
    auto shown = kept;
    shown.sustain = 1.0f;
    // With the sustain shown as HOLD, the "100%" looked for below can only come from the level.
    shown.level = 1.0f;
    card.setSettings (shown);
    EXPECT_TRUE (has (textsOf (card), "HOLD"));
    EXPECT_TRUE (has (textsOf (card), "100%"));
    shown.sustain = 0.99f;
    card.setSettings (shown);
    EXPECT_TRUE (has (textsOf (card), "99%"));
}

//==============================================================================
// The same stale cases against the processor, with a saved state loaded in the middle.
TEST (StripViewEdits, AStateLoadedMidDragOrMidEditKeepsItsSegments)
{
    core::loadHudTypefaces();
    auto processorOwner = std::make_unique<GloamwoodProcessor>(), otherOwner = std::make_unique<GloamwoodProcessor>();
    auto& processor = *processorOwner;
    auto& other = *otherOwner;

    auto setSequence = [] (GloamwoodProcessor& p, std::vector<ScaleSegment> s)
    {
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        p.scaleModel.sequence.segments = std::move (s);
    };
    auto sequenceOf = [] (GloamwoodProcessor& p)
    {
        // The copy to return is made before the lock is released, so the caller gets a list that
        // no other thread can change.
        const juce::SpinLock::ScopedLockType lock (p.scaleLock);
        return p.scaleModel.sequence.segments;
    };

    const std::vector<ScaleSegment> preset { segment (5, 3, 2), segment (7, 1, 8), segment (9, 2, 1) };
    setSequence (other, preset);
    juce::MemoryBlock state;
    // A second processor makes the state, so the preset arrives in the form a saved session has
    // and not as a plain list.
    other.getStateInformation (state);

    setSequence (processor, { segment (0, 1, 4), segment (2, 2, 4) });
    ScaleStripView view (processor);
    view.setSize (1200, 92);
    double now = 100000.0;
    view.strip.clock = [&now] { return now; };
    // Nobody holds the real mouse, and a tick that noticed this would end the drag early.
    view.strip.pointerIsDown = [] (PointerKey) { return true; };
    view.callbacks.showPopup = [] (juce::Component* popup, juce::Rectangle<int>) { popup->setVisible (true); };
    view.callbacks.closePopup = [&view] { view.strip.dismissPopups(); };
    view.installCallbacks();
    view.tick();

    auto& strip = view.strip;
    const float perBar = (float) strip.band().pixelsPerBar;
    const auto edge = juce::Point<float> (strip.segmentBounds (0).getRight(), strip.segmentBounds (0).getCentreY());

    // Mid-drag.
    strip.handlePointer (pointer (PointerPhase::down, edge));
    strip.handlePointer (pointer (PointerPhase::drag, edge.translated (3.0f * perBar, 0.0f)));
    // Loads the state between the drag and its release, with no tick of the view in between, so
    // the strip still holds the old list when it comes to store the length.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    strip.handlePointer (pointer (PointerPhase::up, edge.translated (3.0f * perBar, 0.0f)));
    EXPECT_EQ (sequenceOf (processor), preset);

    // Undisturbed, the drag lands.
    view.tick();
    const auto edge1 = juce::Point<float> (strip.segmentBounds (1).getRight(), strip.segmentBounds (1).getCentreY());
    strip.handlePointer (pointer (PointerPhase::down, edge1));
    // The bar width is read again because the list has changed. Two bars to the left take segment
    // 1 from 8 to 6.
    strip.handlePointer (pointer (PointerPhase::drag, edge1.translated ((float) strip.band().pixelsPerBar * -2.0f, 0.0f)));
    strip.handlePointer (pointer (PointerPhase::up, edge1.translated ((float) strip.band().pixelsPerBar * -2.0f, 0.0f)));
    EXPECT_EQ (sequenceOf (processor)[1], segment (7, 1, 6));

    // Mid-edit: the editor of segment 2 outlives its segment.
    setSequence (processor, preset);
    view.tick();
    now += 1000.0;
    tap (strip, strip.segmentBounds (2).getCentre());
    ASSERT_NE (strip.segmentEditor, nullptr);
    // One segment only, so the open editor's index 2 points past the end of the list when its root
    // cell is pressed.
    setSequence (other, { segment (1, 1, 1) });
    other.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    tap (*strip.segmentEditor, rootCell (4));
    // Neither is the press applied to the segment that is left, nor does the old list come back;
    // the editor closes by itself afterwards.
    EXPECT_EQ (sequenceOf (processor), (std::vector<ScaleSegment> { segment (1, 1, 1) }));
    EXPECT_TRUE (settles ([&] { return strip.segmentEditor == nullptr; }));
}
