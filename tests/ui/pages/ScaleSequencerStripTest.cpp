#include "ui/pages/ScaleSequencerStrip.h"

#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningSystem.h"
#include "tests/support/PaintRecorder.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    using Strip = core::ScaleSequencerStrip;

    ScaleSegment segment (int root, int type, int bars, int mask = -1)
    {
        ScaleSegment s;
        s.rootNote = root;
        s.scaleType = type;
        s.lengthBars = bars;
        s.customMask = mask;
        return s;
    }

    core::ScaleSequencerConfig lengths (std::initializer_list<int> bars)
    {
        core::ScaleSequencerConfig c;
        for (int b : bars)
            c.segments.push_back (segment (0, 1, b));
        return c;
    }

    std::vector<juce::String> textsOf (Strip& strip)
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        strip.paint (g);

        std::vector<juce::String> out;
        for (const auto& t : recorder.texts())
            out.push_back (t.text);
        return out;
    }

    bool contains (const std::vector<juce::String>& texts, const juce::String& text)
    {
        return std::find (texts.begin(), texts.end(), text) != texts.end();
    }

    class StripTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            core::loadHudTypefaces();
            gloam::defaultTheme().apply();
            strip.setSize (840, 92);
        }

        // Hooks that hand out this test's list, transport and tuning.
        void connect()
        {
            Strip::Callbacks c;
            c.getConfig = [this] (core::ScaleSequencerConfig& into) { into = list; ++gets; };
            c.setConfig = [this] (const core::ScaleSequencerConfig& l) { list = l; ++sets; };
            c.playPositionBars = [this] { return position; };
            c.isHostPlaying = [this] { return playing; };
            c.tuningSystemIndex = [this] { return system; };
            c.setTuningSystem = [this] (int s) { system = s; };
            strip.callbacks = c;
        }

        Strip strip;
        core::ScaleSequencerConfig list;
        double position = 0.0;
        bool playing = false;
        int system = 0;
        int gets = 0, sets = 0;
    };
}

//==============================================================================
TEST (StripPlayhead, WrapsAnyPositionIntoTheSequence)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const int big = std::numeric_limits<int>::max();

    const struct
    {
        const char* what;
        core::ScaleSequencerConfig config;
        bool playing;
        double position;
        float fraction;
        int segment;
    } cases[] = {
        { "one bar before the start", lengths ({ 4 }), true, -1.0, 0.75f, 0 },
        { "past the end, wrapped", lengths ({ 4, 4 }), true, 9.5, 0.1875f, 0 },
        { "in the second", lengths ({ 4, 4 }), true, 5.0, 0.625f, 1 },
        { "on a boundary: the next segment", lengths ({ 4, 4 }), true, 4.0, 0.5f, 1 },
        { "far before the start", lengths ({ 2, 1, 1 }), true, -13.0, 0.75f, 2 },
        { "stopped", lengths ({ 4, 4 }), false, 5.0, -1.0f, 0 },
        { "empty", lengths ({}), true, 1.0, -1.0f, -1 },
        { "empty and stopped", lengths ({}), false, 1.0, -1.0f, -1 },
        { "not a number", lengths ({ 4, 4 }), true, nan, -1.0f, 0 },
        { "infinite", lengths ({ 4, 4 }), true, -inf, -1.0f, 0 },
        { "lengths of 0 or less take no time", lengths ({ 0, -3, 4 }), true, 1.0, 0.25f, 2 },
        { "all without length", lengths ({ 0, -2 }), true, 3.0, 0.0f, 1 },
        { "lengths near the int limit", lengths ({ big, big }), true, 3.0e9, (float) (3.0e9 / (2.0 * big)), 1 },
    };

    for (const auto& c : cases)
    {
        const auto p = Strip::playheadFor (c.config, c.playing, c.position);
        EXPECT_FLOAT_EQ (p.fraction, c.fraction) << c.what;
        EXPECT_EQ (p.segment, c.segment) << c.what;
    }

    // A huge position still lands inside the sequence.
    const auto far = Strip::playheadFor (lengths ({ 3, 5 }), true, 1.0e300);
    EXPECT_GE (far.fraction, 0.0f);
    EXPECT_LE (far.fraction, 1.0f);
    EXPECT_TRUE (far.segment == 0 || far.segment == 1);
}

TEST_F (StripTest, TickFollowsTheTransportAndFlashesOnlyANewSegmentWhilePlaying)
{
    list = lengths ({ 4, 4, 4 });
    connect();

    strip.tick();
    EXPECT_EQ (strip.currentSegment, 0);
    EXPECT_EQ (strip.playheadFraction, -1.0f);
    EXPECT_EQ (strip.changeFlash, 0.0f);

    // Starting inside another segment flashes it.
    playing = true;
    position = 9.0;
    strip.tick();
    EXPECT_EQ (strip.currentSegment, 2);
    EXPECT_FLOAT_EQ (strip.playheadFraction, 0.75f);
    EXPECT_FLOAT_EQ (strip.changeFlash, 0.85f);

    // It fades, and goes to 0 once faint.
    for (int i = 0; i < 40; ++i)
        strip.tick();
    EXPECT_EQ (strip.changeFlash, 0.0f);

    // Stopping makes segment 0 current without a flash; the playhead goes.
    playing = false;
    strip.tick();
    EXPECT_EQ (strip.currentSegment, 0);
    EXPECT_EQ (strip.playheadFraction, -1.0f);
    EXPECT_EQ (strip.changeFlash, 0.0f);

    // Restarting inside segment 0 does not flash; moving into segment 1 does.
    playing = true;
    position = 1.0;
    strip.tick();
    EXPECT_EQ (strip.changeFlash, 0.0f);
    position = 4.5;
    strip.tick();
    EXPECT_EQ (strip.currentSegment, 1);
    EXPECT_GT (strip.changeFlash, 0.8f);

    // An empty list: nothing current, no playhead.
    list.segments.clear();
    strip.tick();
    EXPECT_EQ (strip.currentSegment, -1);
    EXPECT_EQ (strip.playheadFraction, -1.0f);
}

TEST_F (StripTest, TickTakesTheOwnersListExceptDuringALengthDrag)
{
    list = lengths ({ 2, 3 });
    connect();
    strip.tick();
    EXPECT_EQ (strip.segments, list);

    // A drag in progress keeps its length on screen.
    strip.dragSegment = 0;
    strip.segments.segments[0].lengthBars = 7;
    strip.tick();
    EXPECT_EQ (strip.segments.segments[0].lengthBars, 7);

    strip.dragSegment = -1;
    strip.tick();
    EXPECT_EQ (strip.segments, list);
    EXPECT_EQ (sets, 0); // reading never writes back
}

TEST_F (StripTest, PlusAppendsUpTo16AndIsInertFromThereOn)
{
    connect();

    // On an empty list: C major over 2 bars.
    strip.appendSegment();
    ASSERT_EQ (list.segments.size(), 1u);
    EXPECT_EQ (list.segments[0], segment (0, 1, 2));

    // Otherwise the last one again, without its custom mask.
    list.segments[0] = segment (7, 3, 6, 0x0a5);
    list.segments[0].hasCustomDegreeMask = true;
    list.segments[0].customDegreeMask = 0x15;
    strip.tick();
    strip.appendSegment();
    ASSERT_EQ (list.segments.size(), 2u);
    auto expected = list.segments[0];
    expected.customMask = -1;
    EXPECT_EQ (list.segments[1], expected);

    // A last segment from a file that would not show gives one that does.
    list.segments.push_back (segment (-15, 2, -4));
    strip.tick();
    strip.appendSegment();
    EXPECT_EQ (list.segments.back(), segment (9, 2, 1));

    for (size_t count : { 16u, 17u, 40u })
    {
        list = lengths ({});
        list.segments.resize (count, segment (0, 1, 1));
        strip.tick();
        const int before = sets;
        strip.appendSegment();
        EXPECT_EQ (list.segments.size(), count);
        EXPECT_EQ (sets, before);
    }
}

//==============================================================================
TEST (StripGeometry, SegmentsShareTheBandByLengthAndHitTestsFollowThem)
{
    const auto config = lengths ({ 4, 0, 2, -5, 2 });

    const auto b = Strip::bandFor (840, 92, config);
    EXPECT_EQ (b.y, 30.0f);
    EXPECT_EQ (b.height, 57.0f);
    EXPECT_EQ (b.width, 832.0f);
    EXPECT_EQ (b.totalBars, 8);

    EXPECT_EQ (Strip::segmentBounds (840, 92, config, 0), juce::Rectangle<float> (4.0f, 30.0f, 416.0f, 57.0f));
    EXPECT_EQ (Strip::segmentBounds (840, 92, config, 1).getWidth(), 0.0f);
    EXPECT_EQ (Strip::segmentBounds (840, 92, config, 2), juce::Rectangle<float> (420.0f, 30.0f, 208.0f, 57.0f));
    EXPECT_EQ (Strip::segmentBounds (840, 92, config, 3).getWidth(), 0.0f);
    EXPECT_EQ (Strip::segmentBounds (840, 92, config, 4), juce::Rectangle<float> (628.0f, 30.0f, 208.0f, 57.0f));
    EXPECT_TRUE (Strip::segmentBounds (840, 92, config, 5).isEmpty());
    EXPECT_TRUE (Strip::segmentBounds (840, 92, config, -1).isEmpty());
    EXPECT_TRUE (Strip::segmentBounds (840, 92, lengths ({ 0, -1 }), 0).isEmpty());

    const struct { float x, y; int segment, handle; } points[] = {
        { 4.0f, 30.0f, 0, -1 },      // left and top edges belong to the segment
        { 419.9f, 60.0f, 0, 0 },
        { 420.0f, 60.0f, 2, 0 },     // the earlier segment's handle wins over the next body
        { 425.0f, 60.0f, 2, 0 },     // 5 px into segment 2: still segment 0's handle
        { 428.0f, 60.0f, 2, -1 },
        { 624.0f, 87.0f, -1, 2 },    // bottom edge: no body, but the handle's band is inclusive
        { 624.0f, 87.5f, -1, -1 },
        { 300.0f, 29.0f, -1, -1 },   // above the band
        { 2.0f, 60.0f, -1, -1 },
    };

    for (const auto& p : points)
    {
        EXPECT_EQ (Strip::segmentAt (840, 92, config, { p.x, p.y }), p.segment) << p.x << "," << p.y;
        EXPECT_EQ (Strip::resizeHandleAt (840, 92, config, { p.x, p.y }), p.handle) << p.x << "," << p.y;
    }
}

TEST (StripGeometry, TopRowGivesWayAsTheStripNarrows)
{
    // Caption at least 100, with its count 180; the tuning's short name 30 px wide.
    const struct
    {
        int width;
        juce::Rectangle<int> box;
        bool compact, caption, subtitle;
        int captionRight;
    } cases[] = {
        { 1000, { 790, 3, 170, 19 }, false, true, true, 782 },
        { 398, { 188, 3, 170, 19 }, false, true, true, 180 },   // the count just fits
        { 397, { 187, 3, 170, 19 }, false, true, false, 179 },
        { 300, { 110, 3, 150, 19 }, false, true, false, 102 },  // at most half the strip
        { 296, { 108, 3, 148, 19 }, false, true, false, 100 },
        { 294, { 200, 3, 54, 19 }, true, true, false, 192 },    // compact: short name + 24
        { 202, { 108, 3, 54, 19 }, true, true, false, 100 },
        { 201, { 107, 3, 54, 19 }, true, false, false, 99 },    // the caption goes first
        { 80, { 0, 0, 0, 0 }, true, false, false, 40 },         // under 40 px: no box
    };

    for (const auto& c : cases)
    {
        const auto row = Strip::layoutTopRow (c.width, true, 100, 180, 30);
        EXPECT_EQ (row.tuningBox, c.box) << c.width;
        EXPECT_EQ (row.compactBox, c.compact) << c.width;
        EXPECT_EQ (row.captionShown, c.caption) << c.width;
        EXPECT_EQ (row.subtitleShown, c.subtitle) << c.width;
        EXPECT_EQ (row.captionRight, c.captionRight) << c.width;
    }

    // Without a tuning hook the caption and its count always show.
    const auto plain = Strip::layoutTopRow (120, false, 100, 180, 30);
    EXPECT_TRUE (plain.tuningBox.isEmpty());
    EXPECT_TRUE (plain.captionShown);
    EXPECT_TRUE (plain.subtitleShown);
    EXPECT_EQ (plain.captionRight, 80);
}

TEST_F (StripTest, TuningBoxAsPaintedAtItsThresholds)
{
    list = lengths ({ 4 });
    connect();
    strip.tick();

    auto paintAt = [this] (int width)
    {
        strip.setSize (width, 92);
        return textsOf (strip);
    };

    // Wide: the caption with its count, and the box with its label and the full name.
    auto texts = paintAt (840);
    EXPECT_EQ (strip.tuningBox.getWidth(), 170);
    EXPECT_TRUE (contains (texts, "SCALESEQ"));
    EXPECT_TRUE (contains (texts, "/1SEGMENT"));
    EXPECT_TRUE (contains (texts, "TUNING"));
    EXPECT_TRUE (contains (texts, "Western12-TET"));

    // 300 px: the box takes at most half.
    paintAt (300);
    EXPECT_LE (strip.tuningBox.getWidth(), 150);
    EXPECT_GE (strip.tuningBox.getWidth(), 40);

    // Narrower: compact (short name, no label); then the caption goes; then the box.
    texts = paintAt (230);
    EXPECT_FALSE (contains (texts, "TUNING"));
    EXPECT_TRUE (contains (texts, "12TET"));
    EXPECT_TRUE (contains (texts, "SCALESEQ"));

    texts = paintAt (150);
    EXPECT_TRUE (contains (texts, "12TET"));
    EXPECT_FALSE (contains (texts, "SCALESEQ"));

    texts = paintAt (60);
    EXPECT_TRUE (strip.tuningBox.isEmpty());
    EXPECT_FALSE (contains (texts, "12TET"));

    // Without the hook there is no box at all.
    strip.callbacks.setTuningSystem = nullptr;
    texts = paintAt (840);
    EXPECT_TRUE (strip.tuningBox.isEmpty());
    EXPECT_TRUE (contains (texts, "/1SEGMENT"));
}

TEST_F (StripTest, SegmentTextsFollowTheSegmentsWidth)
{
    // 832 px over 64 bars: 13 px a bar. 4 bars = 52 px, 5 = 65 px, 9 = 117 px.
    list.segments = { segment (2, 1, 4), segment (9, 2, 5), segment (4, 8, 9), segment (7, 1, 1),
                      segment (0, 1, 45, 0x091) };
    connect();
    strip.tick();

    const auto texts = textsOf (strip);
    EXPECT_TRUE (contains (texts, "D"));             // under 60 px: the note name only
    EXPECT_FALSE (contains (texts, "DMAJ"));
    EXPECT_TRUE (contains (texts, "AMIN"));          // 60..109: label, no length
    EXPECT_FALSE (contains (texts, "5BARS"));
    EXPECT_TRUE (contains (texts, "EPEN"));          // from 110: label and length
    EXPECT_TRUE (contains (texts, "9BARS"));
    EXPECT_TRUE (contains (texts, "CMAJ*"));         // a custom mask is marked
    EXPECT_TRUE (contains (texts, "45BARS"));
    EXPECT_TRUE (contains (texts, "/5SEGMENTS"));
}

TEST_F (StripTest, AnEmptyListInvitesAnAddition)
{
    connect();
    strip.tick();
    const auto texts = textsOf (strip);
    EXPECT_TRUE (contains (texts, "NOSEGMENTS/TAP+TOADD"));
    EXPECT_TRUE (contains (texts, "/0SEGMENTS"));
    EXPECT_EQ (strip.currentSegment, -1);
}

TEST (StripKeys, ACustomMaskLightsExactlyItsAbsolutePitchClasses)
{
    const int mask = (1 << 0) | (1 << 4) | (1 << 7) | (1 << 11);

    for (int root : { 0, 2, 9, -14, 40 })
        for (int pc = 0; pc < 12; ++pc)
            EXPECT_EQ (Strip::isPitchClassInSegment (pc, segment (root, 1, 4, mask)), ((mask >> pc) & 1) != 0)
                << "root " << root << " pc " << pc;

    // Without a mask the scale type on the root decides; odd roots and types are wrapped and
    // clamped.
    const struct { int root, type, pc; bool in; } cases[] = {
        { 2, 1, 2, true }, { 2, 1, 3, false }, { 2, 1, 1, true },   // D major: C# in, D# out
        { -10, 1, 1, true }, { 26, 1, 3, false },                   // -10 and 26 are D
        { 0, 99, 4, true }, { 0, 99, 2, false },                    // clamped to Arpeggio
        { 0, -7, 5, true },                                         // clamped to Chromatic
    };

    for (const auto& c : cases)
        EXPECT_EQ (Strip::isPitchClassInSegment (c.pc, segment (c.root, c.type, 4)), c.in)
            << c.root << " " << c.type << " " << c.pc;

    // Bits above the twelfth and a huge mask read only their twelve pitch classes.
    EXPECT_TRUE (Strip::isPitchClassInSegment (11, segment (0, 1, 4, 0x7fffffff)));
    EXPECT_FALSE (Strip::isPitchClassInSegment (0, segment (0, 1, 4, 1 << 12)));
}

TEST (StripKeys, DefaultTintsTurnThePaletteAccentBySixteenths)
{
    const core::StripPalette palette;
    const auto accent = palette.accent;

    for (int i : { 0, 1, 5, 16, 17 })
    {
        const auto tint = Strip::defaultTint (palette, i);
        EXPECT_TRUE (tint.isOpaque());
        EXPECT_NEAR (tint.getSaturation(), accent.getSaturation() * 0.7f, 0.01f) << i;
        EXPECT_NEAR (tint.getBrightness(), accent.getBrightness() * 0.8f, 0.01f) << i;

        const float expectedHue = std::fmod (accent.getHue() + (float) i * 0.0625f, 1.0f);
        const float d = std::abs (tint.getHue() - expectedHue);
        EXPECT_LT (std::min (d, 1.0f - d), 0.01f) << i;
    }

    Strip strip;
    EXPECT_EQ (strip.tintOf (3), Strip::defaultTint (palette, 3));
    strip.callbacks.segmentTint = [] (int) { return juce::Colours::red; };
    EXPECT_EQ (strip.tintOf (3), juce::Colours::red);
}

TEST_F (StripTest, ATuningKeyboardLabelsSegmentsWithTheTuningsModes)
{
    list.segments = { segment (0, 1, 8), segment (0, 7, 8) };
    list.segments[1].hasCustomDegreeMask = true;
    list.segments[1].customDegreeMask = 0x5;
    system = 6; // 24 degrees, four modes
    connect();
    strip.tick();

    const auto texts = textsOf (strip);
    EXPECT_TRUE (contains (texts, "CBAY"));      // mode 1
    EXPECT_TRUE (contains (texts, "CSABA*"));    // type 7 clamped to the last mode, with its own degrees
    EXPECT_TRUE (contains (texts, "Maqam24") || contains (texts, "Arabicmaqam(24)"));
}

TEST (StripColours, LighteningAndScalingWorkPerChannel)
{
    const juce::Colour c (0xff406080);
    auto lighten = [] (int v) { return (juce::uint8) (255 - juce::roundToInt ((float) (255 - v) * 5.0f / 7.0f)); };
    EXPECT_EQ (Strip::towardWhite (c, 5.0f / 7.0f), juce::Colour (lighten (0x40), lighten (0x60), lighten (0x80), (juce::uint8) 255));
    EXPECT_EQ (Strip::towardWhite (c, 1.0f), c);
    EXPECT_EQ (Strip::towardWhite (c, 0.0f), juce::Colours::white);
    EXPECT_EQ (Strip::scaled (c, 0.5f), juce::Colour (0xff203040));
    EXPECT_EQ (Strip::scaled (c.withAlpha ((juce::uint8) 0x40), 1.0f).getAlpha(), 0x40);
}
