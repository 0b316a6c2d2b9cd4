/*
 * Tests ScaleStripView without opening a window, through a fixture that owns a processor and an
 * 840 by 92 view on it. A test writes a sequence, transport position, sounding notes or host
 * parameters into the processor, and tick() carries them into the strip, so checks on the strip
 * come after a tick. Edits run the other way: the strip's callbacks write to the processor, and
 * the tests read its sequence back under scaleLock. Results are judged by the strip's fields,
 * recorded text, rendered pixels or the areas it asks to repaint. The theme colours are global, so
 * the fixture puts the default theme back after each test.
 */
#include "ui/pages/ScaleStripView.h"
#include "ui/pages/SegmentEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "processor/music/TuningLibrary.h"
#include "tests/support/PaintRecorder.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/RepaintRecorder.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    using Strip = core::ScaleSequencerStrip;
    // The ends of the int range, where adding to a root, summing lengths or negating a value would
    // overflow.
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::min();

    ScaleSegment segment (int root, int type, int bars, int mask = -1)
    {
        ScaleSegment s;
        s.rootNote = root;
        s.scaleType = type;
        s.lengthBars = bars;
        s.customMask = mask;
        return s;
    }

    // A user tuning of `cents` within `period`, its degree 0 on `refKey`.
    int userTuning (const juce::String& name, std::vector<double> cents, double period, int refKey)
    {
        UserTuningSystem t;
        t.name = name;
        t.shortName = name;
        // The degree count comes from the list, and only that many entries of the table are
        // filled; the others keep their defaults.
        t.table.degreeCount = (int) cents.size();
        for (size_t d = 0; d < cents.size(); ++d)
            t.table.cents[d] = cents[d];
        t.table.periodCents = period;
        t.table.refKey = refKey;
        t.table.refHz = 261.6;
        const int index = TuningLibrary::instance().add (t);
        // An index below the built-in count would mean the tuning was not added as a user tuning.
        // This is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
        // value, so the index is returned even when the check fails.
        EXPECT_GE (index, numBuiltInTuningSystems) << name;
        return index;
    }

    // Splits an octave of 1200 cents into n equal steps from 0, leaving out the octave itself. For
    // n = 19, degree 2 is 2400 / 19, about 126.3 cents.
    std::vector<double> equalCents (int n)
    {
        std::vector<double> cents;
        for (int d = 0; d < n; ++d)
            cents.push_back (1200.0 * d / n);
        return cents;
    }

    // Each test gets its own processor and view, while the helpers stand in for the audio side and
    // the host by writing directly to the processor's shared fields.
    class StripViewTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            core::loadHudTypefaces();
            // The theme is applied before the view is built, so the view starts from the default
            // colours whichever test ran before.
            gloam::defaultTheme().apply();
            view = std::make_unique<ScaleStripView> (processor);
            view->setSize (840, 92);
        }

        void TearDown() override
        {
            // The view is destroyed before the theme is changed back, and while the processor it
            // was built on still exists.
            view.reset();
            gloam::defaultTheme().apply();
        }

        void setSequence (std::vector<ScaleSegment> segments)
        {
            const juce::SpinLock::ScopedLockType lock (processor.scaleLock);
            processor.scaleModel.sequence.segments = std::move (segments);
        }

        std::vector<ScaleSegment> sequence()
        {
            const juce::SpinLock::ScopedLockType lock (processor.scaleLock);
            return processor.scaleModel.sequence.segments;
        }

        // Writes a lane's note, pitch class and level together, as separate atomics. Adding 12
        // before the second remainder keeps the pitch class in 0..11 for negative notes: -1 gives
        // 11.
        void sound (int lane, int note, float level)
        {
            auto& m = processor.scaleModel;
            m.recentNote[(size_t) lane].store (note);
            m.recentPitchClass[(size_t) lane].store (((note % 12) + 12) % 12);
            m.recentLevel[(size_t) lane].store (level);
        }

        // The switch is written last, after root and type, and the pending update is run at once
        // so the next tick() already sees the result. The tuning system parameter is left as it
        // is.
        void hostFollows (bool follow, int root = 0, int type = 1)
        {
            auto& params = processor.globalScaleParams;
            params[1]->setValueNotifyingHost (params[1]->convertTo0to1 ((float) root));
            params[2]->setValueNotifyingHost (params[2]->convertTo0to1 ((float) type));
            params[0]->setValueNotifyingHost (follow ? 1.0f : 0.0f);
            processor.handleUpdateNowIfNeeded();
        }

        // Paints the view and its children into a cleared software image, so pixels can be read
        // back and compared without a display.
        juce::Image render()
        {
            juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true, juce::SoftwareImageType());
            juce::Graphics g (image);
            view->paintEntireComponent (g, false);
            return image;
        }

        // Must stay declared before the view: members are destroyed in reverse order, and the view
        // holds on to this processor.
        GloamwoodProcessor processor;
        std::unique_ptr<ScaleStripView> view;
    };
}

//==============================================================================
TEST_F (StripViewTest, TheStripShowsTheProcessorsSequenceAndWritesEditsBack)
{
    setSequence ({ segment (2, 3, 4), segment (7, 1, 2) });
    view->tick();
    EXPECT_EQ (view->strip.segments.segments, sequence());

    // No tick is needed after the edit, because the strip writes it through to the processor at
    // once. The new segment repeats the last one.
    view->strip.appendSegment();
    ASSERT_EQ (sequence().size(), 3u);
    EXPECT_EQ (sequence()[2], segment (7, 1, 2));

    // The processor's transport and tuning reach the strip.
    processor.transportPlaying.store (true);
    // A position before the start wraps around the loop. The sequence is now 4 + 2 + 2 = 8 bars,
    // so -1 becomes bar 7, which gives 7/8 and lies in the third segment, bars 6 to 8.
    processor.playPositionBars.store (-1.0);
    view->tick();
    EXPECT_FLOAT_EQ (view->strip.playheadFraction, 7.0f / 8.0f);
    EXPECT_EQ (view->strip.currentSegment, 2);

    // The setter writes the processor's tuning index and the getter reads the same value, so the
    // strip needs no copy of its own to stay in step.
    view->strip.callbacks.setTuningSystem (4);
    EXPECT_EQ (view->strip.callbacks.tuningSystemIndex(), 4);
    EXPECT_EQ (processor.scaleModel.systemIndex.load(), 4);
}

TEST_F (StripViewTest, APitchClassLightsFromFivePercent)
{
    // The threshold is inclusive: 0.05 lights and 0.0499 does not. Levels above 1 are shown as 1,
    // and a NaN level counts as silent.
    const struct { float level; bool lit; float shown; } cases[] = {
        { 0.0f, false, 0.0f }, { 0.04f, false, 0.0f }, { 0.0499f, false, 0.0f },
        { 0.05f, true, 0.05f }, { 0.5f, true, 0.5f }, { 1.0f, true, 1.0f }, { 1.7f, true, 1.0f },
        { std::numeric_limits<float>::quiet_NaN(), false, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Note 64 has pitch class 4, the key asked for below.
        sound (0, 64, c.level);
        juce::Colour colour;
        float level = 0.0f;
        EXPECT_EQ (view->keyColour (4, colour, level), c.lit) << c.level;
        if (c.lit)
        {
            EXPECT_FLOAT_EQ (level, c.shown);
            EXPECT_EQ (colour, gloam::HudColours::accent);
        }
    }

    // The loudest lane of that pitch class counts; other pitch classes and lanes beyond the
    // table's count do not.
    sound (0, 64, 0.2f);
    // Notes 64, 76 and 52 all have pitch class 4, at levels 0.2, 0.9 and 1.0. The answer must be
    // 0.9: the louder of lanes 0 and 3 wins, and the 1.0 in the last lane is not counted.
    sound (3, 76, 0.9f);
    sound (1, 65, 1.0f);
    sound (ScaleModel::maxRecent - 1, 52, 1.0f);
    juce::Colour colour;
    float level = 0.0f;
    ASSERT_TRUE (view->keyColour (4, colour, level));
    EXPECT_FLOAT_EQ (level, 0.9f);

    sound (0, 64, 0.0f);
    sound (3, 76, 0.0f);
    // The last lane still holds pitch class 4 at full level, so this also shows again that it is
    // not read.
    EXPECT_FALSE (view->keyColour (4, colour, level));

    // Under another theme the key takes that theme's accent.
    gloam::builtInThemes()[2].apply();
    // Key 5 is still lit by note 65, which lane 1 has held at full level since earlier in the
    // test.
    ASSERT_TRUE (view->keyColour (5, colour, level));
    EXPECT_EQ (colour, gloam::builtInThemes()[2].accent);
}

TEST_F (StripViewTest, ATuningDegreeIsCountedFromTheReferenceKey)
{
    const int nineteen = userTuning ("Nineteen for the strip", equalCents (19), 1200.0, 60);
    processor.selectTuningSystem (nineteen);
    ASSERT_EQ (processor.scaleModel.displayRefKey(), 60);

    juce::Colour colour;
    float level = 0.0f;

    // Two keys above reference key 60, so degree 2 and no other must light.
    sound (0, 62, 1.0f);
    for (int d = 0; d < 19; ++d)
        EXPECT_EQ (view->keyColourAt (d, 19, colour, level), d == 2) << d;

    // Five keys below the reference: -5 wraps to 19 - 5 = 14. A plain C++ remainder would stay
    // negative and match no degree.
    sound (0, 55, 1.0f); // below the reference key: wrapped
    EXPECT_TRUE (view->keyColourAt (14, 19, colour, level));
    EXPECT_FALSE (view->keyColourAt (2, 19, colour, level));

    // No degrees, or an empty lane, lights nothing.
    EXPECT_FALSE (view->keyColourAt (0, 0, colour, level));
    // The level is full, so it is the note of -1 that marks the lane as empty. Treated as a real
    // note it would be 61 keys below the reference and light degree 15.
    sound (0, -1, 1.0f);
    for (int d = 0; d < 19; ++d)
        EXPECT_FALSE (view->keyColourAt (d, 19, colour, level)) << d;
}

TEST_F (StripViewTest, SegmentTintsFollowTheThemeButNotTheFirst)
{
    // Under the default theme no tint callback is installed, and tintOf() falls back to the
    // strip's own default tints.
    view->themeChanged();
    EXPECT_FALSE ((bool) view->strip.callbacks.segmentTint);
    EXPECT_EQ (view->strip.tintOf (2), Strip::defaultTint (view->strip.palette, 2));

    // The editor's popup hooks stay in the record through a theme change.
    int shown = 0;
    // The hook is set on the view's record and handed to the strip by installCallbacks(). The
    // theme change below must add the tint without losing this hook.
    view->callbacks.showPopup = [&shown] (juce::Component*, juce::Rectangle<int>) { ++shown; };
    view->installCallbacks();

    const auto& theme = gloam::builtInThemes()[3];
    theme.apply();
    view->themeChanged();
    ASSERT_TRUE ((bool) view->strip.callbacks.segmentTint);
    ASSERT_TRUE ((bool) view->strip.callbacks.showPopup);
    view->strip.callbacks.showPopup (nullptr, {});
    EXPECT_EQ (shown, 1);

    const auto accent = gloam::HudColours::accent;
    // Each segment moves the accent's hue on by a sixteenth of the circle. Index 16 has gone all
    // the way round to the accent's hue, and 21 matches what 5 would give.
    for (int i : { 0, 1, 7, 16, 21 })
    {
        const auto tint = view->strip.tintOf (i);
        EXPECT_TRUE (tint.isOpaque());
        EXPECT_NEAR (tint.getSaturation(), accent.getSaturation() * 0.7f, 0.01f);
        EXPECT_NEAR (tint.getBrightness(), accent.getBrightness() * 0.8f, 0.01f);
        const float expectedHue = std::fmod (accent.getHue() + (float) i / 16.0f, 1.0f);
        // Hue is circular, so the shorter way round counts: 0.99 and 0.01 differ by 0.98 as
        // numbers but by only 0.02 on the circle.
        const float d = std::abs (tint.getHue() - expectedHue);
        EXPECT_LT (std::min (d, 1.0f - d), 0.01f) << i;
    }

    // Back to the first theme: the strip's own tints again.
    gloam::defaultTheme().apply();
    view->themeChanged();
    EXPECT_FALSE ((bool) view->strip.callbacks.segmentTint);
}

TEST_F (StripViewTest, FollowingTheHostShowsTheBadgeAndIgnoresPresses)
{
    setSequence ({ segment (2, 3, 4), segment (7, 1, 2) });
    const auto users = sequence();
    view->tick();

    // Creates the popup's editor directly, as if the user had opened it on the first segment
    // before the host took over.
    view->strip.segmentEditor = std::make_unique<core::ScaleSequencerStrip::SegmentEditor> (0, 0, segment (2, 3, 4), true);
    hostFollows (true, 9, 2);
    // The tick is where the strip learns of the change: it drops the editor, records the time of
    // closing and swaps the two user segments for the host's single one.
    view->tick();

    EXPECT_TRUE (view->isFollowingHost());
    EXPECT_EQ (view->strip.segmentEditor, nullptr) << "following closes the strip's popups";
    EXPECT_GT (view->strip.lastPopupClose, 0.0);
    EXPECT_EQ (view->strip.segments.segments, std::vector<ScaleSegment> ({ segment (9, 2, 4) }));

    // The badge, centred at the top.
    testing_support::PaintRecorder recorder;
    {
        juce::Graphics g (recorder);
        view->paintOverChildren (g);
    }
    // An ASSERT, because the lines after it index the first text.
    ASSERT_EQ (recorder.texts().size(), 1u);
    EXPECT_EQ (recorder.texts()[0].text, "FOLLOWINGHOST");
    EXPECT_EQ (recorder.texts()[0].colour, gloam::HudColours::accent);
    // The badge is centred across the width: (840 - 150) / 2 = 345.
    EXPECT_EQ (ScaleStripView::badgeBounds (840), juce::Rectangle<float> (345.0f, 4.0f, 150.0f, 18.0f));

    // Presses find neither the strip nor its "+" button; a write that raced in is dropped.
    bool allowSelf = true, allowChildren = true;
    view->strip.getInterceptsMouseClicks (allowSelf, allowChildren);
    EXPECT_FALSE (allowSelf);
    EXPECT_FALSE (allowChildren);
    // getComponentAt() finds nothing in a component that is not visible, so the view must be made
    // visible before presses are looked up.
    view->setVisible (true);
    const auto plus = view->strip.addButton.getBounds().getCentre();
    // The view itself is found at the button's centre, so a press there stops at the view and
    // never reaches the strip's children.
    EXPECT_EQ (view->getComponentAt (plus), view.get());
    // Called directly, this goes past the blocked mouse input, so the write itself must also be
    // refused while the host is followed.
    view->strip.appendSegment();
    EXPECT_EQ (sequence(), std::vector<ScaleSegment> ({ segment (9, 2, 4) }));

    // When it ends, the user's sequence is back on the next tick.
    hostFollows (false);
    view->tick();
    EXPECT_FALSE (view->isFollowingHost());
    EXPECT_EQ (view->strip.segments.segments, users);
    EXPECT_EQ (view->getComponentAt (plus), &view->strip.addButton);

    testing_support::PaintRecorder after;
    {
        juce::Graphics g (after);
        view->paintOverChildren (g);
    }
    EXPECT_TRUE (after.texts().empty());
}

//==============================================================================
// Lists from a host state or a preset are read without range checks: the strip paints any of
// them without reading outside a table or overflowing, and writes nothing back.
TEST_F (StripViewTest, HostileListsPaintAndStayAsTheyAre)
{
    // Both lists are longer than the sixteen segments at which adding stops.
    std::vector<ScaleSegment> many (40, segment (3, 2, 1));
    std::vector<ScaleSegment> thousands (3000, segment (11, 9, 2));

    const struct
    {
        const char* what;
        std::vector<ScaleSegment> list;
    } cases[] = {
        { "roots outside 0..11", { segment (-1, 1, 4), segment (-13, 2, 4), segment (12, 1, 4), segment (1000, 5, 4),
                                  segment (intMin, 1, 4), segment (intMax, 1, 4) } },
        { "lengths of 0 or less", { segment (0, 1, 0), segment (0, 1, -5), segment (4, 1, intMin), segment (5, 1, 3) } },
        { "lengths near the int limit", { segment (0, 1, intMax), segment (7, 1, intMax), segment (2, 1, 1) } },
        { "nothing with any length", { segment (0, 1, 0), segment (3, 1, -1) } },
        { "scale types and masks", { segment (0, intMax, 4), segment (0, intMin, 4), segment (0, 1, 4, intMax),
                                     segment (0, 1, 4, 1 << 20), segment (0, 1, 4, intMin) } },
        { "more than sixteen", many },
        { "thousands", thousands },
    };

    const int maqam = 6;
    // The degrees are out of order, and two of them lie many periods away from the 1200-cent
    // range, so positions taken from the cents are far off the keyboard unless they are wrapped or
    // clipped.
    const int shuffled = userTuning ("Shuffled", { 0.0, 1100.0, 100.0, 23000.0, -20000.0, 700.0 }, 1200.0, 60);
    // One ordinary position, then values that cannot be converted to an int or wrapped by repeated
    // subtraction: huge in both directions, NaN and infinity.
    const double positions[] = { 3.0, -1.0e300, 1.0e300, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity() };

    processor.transportPlaying.store (true);

    for (const auto& c : cases)
    {
        for (int system : { 0, maqam, shuffled })
        {
            processor.selectTuningSystem (system);
            auto list = c.list;
            for (auto& s : list)
            {
                // Odd roots get a degree mask with all 64 bits set and even roots get none, so
                // both paths are painted, also with more mask bits than the tuning has degrees.
                s.hasCustomDegreeMask = (s.rootNote & 1) != 0;
                s.customDegreeMask = ~std::uint64_t { 0 };
            }
            setSequence (list);

            for (double position : positions)
            {
                processor.playPositionBars.store (position);
                // The two ends of the MIDI note range sound at full level, so keys far above and
                // below the reference are looked up too.
                sound (0, 127, 1.0f);
                sound (1, 0, 1.0f);
                view->tick();
                const auto image = render();
                EXPECT_TRUE (image.isValid());
                // The fraction is either -1 or within 0..1. A NaN fails both comparisons, so it
                // would be caught here.
                EXPECT_TRUE (view->strip.playheadFraction == -1.0f
                             || (view->strip.playheadFraction >= 0.0f && view->strip.playheadFraction <= 1.0f))
                    << c.what;
            }

            // "+" adds nothing beyond sixteen; below that it adds one segment that shows.
            view->strip.appendSegment();
            const auto after = sequence();
            if (list.size() >= 16)
            {
                EXPECT_EQ (after, list) << c.what << ": nothing is written back";
            }
            else
            {
                // The existing segments must stay exactly as they were, extreme values included.
                // Only the new one is brought into range, for example when the last root is the
                // largest int or the last length is -1.
                ASSERT_EQ (after.size(), list.size() + 1) << c.what;
                EXPECT_TRUE (std::equal (list.begin(), list.end(), after.begin())) << c.what;
                EXPECT_GE (after.back().lengthBars, 1);
                EXPECT_GE (after.back().rootNote, 0);
                EXPECT_LE (after.back().rootNote, 11);
            }
        }
    }

    processor.selectTuningSystem (0);
}

TEST_F (StripViewTest, HostileStateSegmentsReachTheStripUnchanged)
{
    // Through the processor's own state reader, as a host would restore it.
    auto state = processor.createStateXml (true);
    auto* scale = state->getChildByName ("Scale");
    ASSERT_NE (scale, nullptr);
    // Removed first, so that the state holds just one ScaleSequencer element, the one added below.
    if (auto* old = scale->getChildByName ("ScaleSequencer"))
        scale->removeChildElement (old, true);
    // The parent element takes ownership of the child, hence release(). The last length does not
    // fit in an int; the test does not say what it is read as, only that four segments load and
    // then stay unchanged.
    scale->addChildElement (juce::parseXML ("<ScaleSequencer>"
                                            "<Segment rootNote='-30' scaleType='400' lengthBars='0'/>"
                                            "<Segment rootNote='77' scaleType='-2' lengthBars='2147483647' customMask='-9'/>"
                                            "<Segment rootNote='5' scaleType='1' lengthBars='-2147483648'/>"
                                            "<Segment rootNote='5' scaleType='1' lengthBars='99999999999'/>"
                                            "</ScaleSequencer>").release());
    processor.applyStateXml (*state, false);

    const auto loaded = sequence();
    ASSERT_EQ (loaded.size(), 4u);
    // Taken before this test's first tick, so any change that ticking or painting makes to the
    // saved scale shows up in the comparison.
    auto before = processor.createStateXml (false);

    for (int i = 0; i < 5; ++i)
    {
        view->tick();
        render();
    }

    EXPECT_EQ (sequence(), loaded);
    auto after = processor.createStateXml (false);
    // Passing false makes the order of attributes count as well, so the two Scale elements must
    // match exactly.
    EXPECT_TRUE (after->getChildByName ("Scale")->isEquivalentTo (before->getChildByName ("Scale"), false));
}

TEST_F (StripViewTest, AShuffledTuningKeyboardStaysInsideItsArea)
{
    // Two tunings with the same degree count, one in order and one whose degrees jump far
    // outside the period: only the keyboards' own areas may differ.
    const int ordered = userTuning ("Clip A", { 0.0, 200.0, 400.0, 700.0, 900.0 }, 1200.0, 60);
    const int shuffled = userTuning ("Clip B", { 0.0, 20000.0, -15000.0, 700.0, 900.0 }, 1200.0, 60);

    setSequence ({ segment (0, 0, 4), segment (5, 0, 4), segment (7, 0, 4) });

    // The tick is needed between selecting and painting, so that the strip picks up the new tuning
    // before the image is made.
    auto renderWith = [this] (int system)
    {
        processor.selectTuningSystem (system);
        view->tick();
        return render();
    };

    const auto a = renderWith (ordered);
    const auto b = renderWith (shuffled);
    processor.selectTuningSystem (0);

    const auto band = Strip::bandFor (840, 92, view->strip.segments);
    // The height of the label row above each keyboard: 40 percent of the band, but at most 22
    // pixels. It must match the strip's own layout, or label pixels would be counted as keyboard.
    const float lb = std::min (band.height * 0.4f, 22.0f);
    juce::RectangleList<int> keyboards;
    for (int i = 0; i < 3; ++i)
    {
        const auto r = view->strip.segmentBounds (i);
        // The segment loses 1.5 pixels on each side, so 3 in width and height, and the label row
        // at the top. Rounding outward counts partly covered edge pixels as keyboard.
        keyboards.add (juce::Rectangle<float> (r.getX() + 1.5f, r.getY() + 1.5f + lb, r.getWidth() - 3.0f,
                                               r.getHeight() - 3.0f - lb).getSmallestIntegerContainer());
    }

    int differingInside = 0, differingOutside = 0;
    for (int y = (int) band.y; y < (int) (band.y + band.height); ++y)
        for (int x = 0; x < 840; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++(keyboards.containsPoint ({ x, y }) ? differingInside : differingOutside);

    // Without this check the next one would prove little: if both tunings drew the same picture,
    // nothing would differ outside either.
    EXPECT_GT (differingInside, 0);
    EXPECT_EQ (differingOutside, 0);
}

TEST_F (StripViewTest, ASteadyTickAllocatesNothingAndRepaintsNothing)
{
    setSequence ({ segment (2, 3, 4), segment (7, 1, 2), segment (0, 1, 8) });
    // The first ticks may allocate while the strip takes in the new sequence, so they run before
    // counting starts.
    view->tick();
    view->tick();

    // Counting begins here and covers only the twenty ticks below, during which nothing in the
    // processor changes.
    rt::ScopedAudioThread scope;
    for (int i = 0; i < 20; ++i)
        view->tick();
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

TEST_F (StripViewTest, WhilePlayingOnlyWhatMovesIsPaintedAgainAndTheStripLooksAsIfPaintedWhole)
{
    setSequence ({ segment (2, 3, 4), segment (7, 1, 2), segment (0, 1, 8) });
    processor.transportPlaying.store (true);
    processor.playPositionBars.store (0.5);
    processor.scaleModel.recentPitchClass[0].store (2);
    processor.scaleModel.recentLevel[0].store (0.8f);
    view->setVisible (true);
    view->tick();
    view->tick();

    // The strip at twice its size, as on a doubled window.
    auto paint = [this] (juce::Image& image, const juce::RectangleList<int>& areas)
    {
        // The scale is set before the clip, so the areas are given in the view's own coordinates
        // and are doubled along with the drawing.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        g.reduceClipRegion (areas);
        view->paintEntireComponent (g, false);
    };
    const juce::RectangleList<int> whole (view->getLocalBounds());
    // This image is kept through all the steps and stands for what the user sees: 1680 by 184 is
    // twice 840 by 92.
    juce::Image shown (juce::Image::RGB, 1680, 184, true, juce::SoftwareImageType());
    paint (shown, whole);
    const auto b = view->strip.band();

    struct Step
    {
        const char* what;
        double bars;
        float level;
        int newCurrent;   // the segment that becomes current, -1 for the same
    };
    // The segments last 4 + 2 + 8 = 14 bars, so 0.6 and 0.7 lie in the first segment, while 4.2
    // and 4.3 lie in the second, bars 4 to 6. Only the third step changes the current segment. The
    // steps build on each other, so their order matters.
    const Step steps[] { { "the playhead moves", 0.6, 0.8f, -1 },
                         { "a key fades", 0.7, 0.5f, -1 },
                         { "into the next segment", 4.2, 0.5f, 1 },
                         { "the flash fades", 4.3, 0.5f, -1 } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        processor.playPositionBars.store (step.bars);
        processor.scaleModel.recentLevel[0].store (step.level);

        // The recorder takes the place of the strip's cached image, so it receives the repaint
        // requests made during the tick.
        auto& recorder = testing_support::RepaintRecorder::installOn (view->strip);
        view->tick();
        // Copied before the recorder is removed, since setCachedComponentImage() deletes the old
        // one and leaves the reference dangling.
        const auto asked = recorder.areas;
        const bool everything = recorder.everything;
        view->strip.setCachedComponentImage (nullptr);

        // Only parts of the segment band, never the whole strip.
        EXPECT_FALSE (everything);
        EXPECT_FALSE (asked.isEmpty());
        // Nothing higher than 4 pixels above the segment band may be asked for, so the rest of the
        // strip above it is left alone.
        EXPECT_GE (asked.getBounds().getY(), (int) b.y - 4);
        // The centre of the playhead: its fraction of the band's width, plus 4 pixels. A stretch 8
        // pixels wide around it, as tall as the band, must be repainted.
        const float px = b.width * view->strip.playheadFraction + 4.0f;
        EXPECT_TRUE (asked.containsRectangle (juce::Rectangle<float> (px - 4.0f, b.y, 8.0f, b.height).getSmallestIntegerContainer()));
        if (step.newCurrent >= 0)
        {
            EXPECT_EQ (view->strip.currentSegment, step.newCurrent);
            // The newly current segment must be repainted whole, with 2 pixels around it, because
            // its highlight changes as well as the playhead.
            EXPECT_TRUE (asked.containsRectangle (view->strip.segmentBounds (step.newCurrent).expanded (2.0f).getSmallestIntegerContainer()));
        }
        else
        {
            // Without a change of segment, all the areas together must span less than half the
            // width, 420 of 840 pixels.
            EXPECT_LT (asked.getBounds().getWidth(), view->getWidth() / 2);
        }

        // Painted only there, the strip looks as it would painted whole.
        juce::RectangleList<int> scaledAreas;
        // Doubled to image pixels and rounded outward, so an area is never cut short by the
        // scaling.
        for (const auto& r : asked)
            scaledAreas.add (r.toFloat().transformedBy (juce::AffineTransform::scale (2.0f)).getSmallestIntegerContainer());
        {
            juce::Graphics g (shown);
            // Here the clip is set before the scale, because these areas are already in image
            // pixels.
            g.reduceClipRegion (scaledAreas);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            view->paintEntireComponent (g, false);
        }
        // The reference is painted whole from the same state. Anything that changed outside the
        // requested areas is still old in the kept image and shows up as a difference.
        juce::Image fresh (juce::Image::RGB, 1680, 184, true, juce::SoftwareImageType());
        paint (fresh, whole);

        int differing = 0;
        for (int y = 0; y < 184; ++y)
            for (int x = 0; x < 1680; ++x)
                differing += shown.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
        // No tolerance is allowed: one stale pixel means that the tick asked for too small an
        // area.
        EXPECT_EQ (differing, 0);
    }
}
