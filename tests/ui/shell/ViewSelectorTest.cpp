#include "ui/shell/ViewSelector.h"

#include "tests/support/PaintRecorder.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    using core::ui::PointerEvent;
    using core::ui::PointerPhase;
    using gloam::ViewSelector;

    PointerEvent at (PointerPhase phase, float x, float y = 10.0f)
    {
        PointerEvent e;
        e.phase = phase;
        e.position = { x, y };
        return e;
    }

    class ViewSelectorTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            core::loadHudTypefaces();
            selector.onChange = [this] (ViewSelector::View v) { reported.push_back ((int) v); };
        }

        // Press at one x and release at another, as a mouse or a finger would.
        void tap (float downX, float upX)
        {
            selector.handlePointer (at (PointerPhase::down, downX));
            selector.handlePointer (at (PointerPhase::up, upX));
        }

        float centreOf (int segment) const { return selector.segmentBounds (segment).getCentreX(); }

        ViewSelector selector;
        std::vector<int> reported;
    };
}

TEST_F (ViewSelectorTest, CompactFormIs140WideWithThreeEqualSegments)
{
    EXPECT_EQ (ViewSelector::preferredWidth (true), 140);

    selector.setCompact (true);
    selector.setSize (ViewSelector::preferredWidth (true), 30);

    for (int i = 0; i < 3; ++i)
    {
        const auto r = selector.segmentBounds (i);
        EXPECT_FLOAT_EQ (r.getWidth(), 46.0f) << i;
        EXPECT_FLOAT_EQ (r.getX(), 47.0f * (float) i) << i; // a one-pixel gap after each
        EXPECT_EQ (r.getHeight(), 30.0f);
    }
}

TEST_F (ViewSelectorTest, FullFormFitsItsLabelsWithPadding)
{
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // Each label's own width in the bold 11 HUD font, plus 22.
        juce::GlyphArrangement line;
        line.addLineOfText (core::hudFont (11.0f, true), ViewSelector::labelOf (i), 0.0f, 0.0f);
        const float label = line.getBoundingBox (0, -1, true).getWidth();
        EXPECT_GT (label, 20.0f);
        EXPECT_FLOAT_EQ (ViewSelector::naturalWidth (i, false), label + 22.0f);
        sum += label + 22.0f;
    }

    // FIELD, GUIDE and MIDI/OSC in the embedded face: 168 wide with its two gaps.
    const int preferred = ViewSelector::preferredWidth (false);
    EXPECT_EQ (preferred, 168);
    EXPECT_EQ (preferred, (int) std::ceil (sum) + 2);

    // At its preferred width every segment keeps (almost exactly) its natural width, in
    // proportion, and the three with their gaps fill the selector.
    selector.setSize (preferred, 30);
    const float room = (float) (preferred - 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (selector.segmentBounds (i).getWidth(), ViewSelector::naturalWidth (i, false) / sum * room, 1e-3f);

    EXPECT_NEAR (selector.segmentBounds (2).getRight(), (float) preferred, 1e-3f);
    EXPECT_GT (selector.segmentBounds (2).getWidth(), selector.segmentBounds (0).getWidth()); // "MIDI/OSC" is widest
}

TEST_F (ViewSelectorTest, HitTestCoversEveryXAndClampsOutside)
{
    selector.setCompact (true);
    selector.setSize (140, 30);

    const struct { float x; int segment; } cases[] = {
        { -40.0f, 0 },   // left of the component
        { -0.5f, 0 },    // the first segment reaches half a pixel left
        { 0.0f, 0 },
        { 46.4f, 0 },    // segment 0 owns up to its gap's middle
        { 46.5f, 1 },
        { 93.4f, 1 },
        { 93.5f, 2 },
        { 139.0f, 2 },
        { 140.5f, 2 },   // beyond every segment
        { 5000.0f, 2 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (selector.segmentAtX (c.x), c.segment) << "x " << c.x;
}

TEST_F (ViewSelectorTest, APickNeedsPressAndReleaseOnTheSameOtherSegment)
{
    selector.setSize (ViewSelector::preferredWidth (false), 30);

    // Pressed on GUIDE, released over FIELD: nothing.
    tap (centreOf (1), centreOf (0));
    EXPECT_TRUE (reported.empty());
    EXPECT_EQ (selector.getCurrentView(), 0);

    // Pressed on FIELD, released over GUIDE: nothing either.
    tap (centreOf (0), centreOf (1));
    EXPECT_TRUE (reported.empty());

    tap (centreOf (1), centreOf (1) + 3.0f);
    EXPECT_EQ (reported, std::vector<int> ({ 1 }));
    EXPECT_EQ (selector.getCurrentView(), 1);

    // The segment already selected is not reported again.
    tap (centreOf (1), centreOf (1));
    EXPECT_EQ (reported, std::vector<int> ({ 1 }));

    tap (centreOf (2), centreOf (2));
    EXPECT_EQ (reported, std::vector<int> ({ 1, 2 }));

    // A release that no press began selects nothing.
    selector.handlePointer (at (PointerPhase::up, centreOf (0)));
    EXPECT_EQ (reported, std::vector<int> ({ 1, 2 }));
    EXPECT_EQ (selector.getCurrentView(), 2);
}

TEST_F (ViewSelectorTest, TheEditorsChoiceIsNeverReported)
{
    selector.setSize (140, 30);
    selector.setCurrentView (2);
    selector.setCurrentView (2);
    EXPECT_EQ (selector.getCurrentView(), 2);
    EXPECT_TRUE (reported.empty());

    // Once the editor moved it to the MIDI/OSC page, picking that page does nothing.
    tap (centreOf (2), centreOf (2));
    EXPECT_TRUE (reported.empty());
}

TEST_F (ViewSelectorTest, HoverFollowsTheMouseAndLeavesWithIt)
{
    selector.setSize (140, 30);
    EXPECT_EQ (selector.getHoverSegment(), -1);
    selector.handlePointer (at (PointerPhase::move, centreOf (1)));
    EXPECT_EQ (selector.getHoverSegment(), 1);
    selector.handlePointer (at (PointerPhase::move, centreOf (2), 29.0f)); // only x matters
    EXPECT_EQ (selector.getHoverSegment(), 2);
    selector.handlePointer (at (PointerPhase::exit, 200.0f));
    EXPECT_EQ (selector.getHoverSegment(), -1);
}

TEST_F (ViewSelectorTest, PaintsLabelsOrIconsInTheirColours)
{
    gloam::defaultTheme().apply();

    auto textsOf = [this]
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        selector.paint (g);
        return recorder.texts();
    };

    selector.setSize (ViewSelector::preferredWidth (false), 30);
    selector.setCurrentView (1);
    selector.handlePointer (at (PointerPhase::move, centreOf (2)));

    const auto texts = textsOf();
    ASSERT_EQ (texts.size(), 3u);
    EXPECT_EQ (texts[0].text, "FIELD");
    EXPECT_EQ (texts[0].colour, gloam::HudColours::text.withAlpha ((juce::uint8) 0xb8));
    EXPECT_EQ (texts[1].text, "GUIDE");
    EXPECT_EQ (texts[1].colour, gloam::HudColours::accent);
    EXPECT_EQ (texts[2].text, "MIDI/OSC");
    EXPECT_EQ (texts[2].colour, gloam::HudColours::text);

    // Each label is centred in its segment.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR ((texts[(size_t) i].left + texts[(size_t) i].right) / 2.0f, centreOf (i), 1.5f) << i;

    // The compact form draws shapes only, each inside its segment.
    selector.setCompact (true);
    selector.setSize (140, 30);
    EXPECT_TRUE (textsOf().empty());

    testing_support::PaintRecorder recorder;
    juce::Graphics g (recorder);
    selector.paint (g);

    const auto accentFills = [&]
    {
        std::vector<juce::Rectangle<float>> out;
        for (const auto& op : recorder.fills())
            if (op.colour == gloam::HudColours::accent)
                out.push_back (op.bounds());
        return out;
    }();

    ASSERT_FALSE (accentFills.empty());
    for (const auto& r : accentFills)
        EXPECT_TRUE (selector.segmentBounds (1).expanded (1.0f).contains (r)) << r.toString();
}
