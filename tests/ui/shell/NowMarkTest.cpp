// The settings mark: its drawing in the current theme and its click.
#include "ui/shell/NowMark.h"

#include "tests/support/PaintRecorder.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

using testing_support::PaintRecorder;

namespace
{
    struct ThemeRestorer
    {
        ~ThemeRestorer() { gloam::defaultTheme().apply(); }
    };

    // The NOW line's colour in each built-in theme, in their order: the theme's text halfway to
    // white, at alpha 0xe6.
    const juce::uint32 nowLine[] = { 0xe6f3f1ec, 0xe6f5f1f6, 0xe6f6f1e9, 0xe6f2f6f9, 0xe6f2f5ed, 0xe6f5f5f5 };

    std::vector<testing_support::PaintOp> paintOf (gloam::NowMark& mark)
    {
        PaintRecorder recorder;
        juce::Graphics g (recorder);
        mark.paint (g);
        return recorder.fills();
    }
}

// The dot where the waves meet the NOW line, and the line widths, in the centred square.
TEST (NowMark, DrawsInTheCentredSquareWithItsMinimumWidths)
{
    struct Case { int w, h; float ox, oy, stroke, line, radius; };
    const Case cases[] = {
        { 40, 26, 7.0f, 0.0f, 1.95f, 1.3f, 2.21f },
        { 16, 16, 0.0f, 0.0f, 1.6f, 1.2f, 1.8f },
        { 30, 44, 0.0f, 7.0f, 2.25f, 1.5f, 2.55f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        const float s = (float) juce::jmin (c.w, c.h);
        EXPECT_NEAR (gloam::NowMark::strokeWidth (s), c.stroke, 1e-4f);
        EXPECT_NEAR (gloam::NowMark::nowLineWidth (s), c.line, 1e-4f);
        EXPECT_NEAR (gloam::NowMark::dotRadius (s), c.radius, 1e-4f);

        gloam::NowMark mark;
        mark.setSize (c.w, c.h);
        const auto fills = paintOf (mark);
        ASSERT_GE (fills.size(), 5u);

        // The last two fills are the glow and the dot, centred on the NOW line.
        const auto dot = fills.back().bounds();
        const auto glow = fills[fills.size() - 2].bounds();
        const float cx = c.ox + 0.44f * s;
        const float cy = c.oy + (0.5f - std::sin (0.9f * juce::MathConstants<float>::pi) * 0.117f) * s;
        EXPECT_NEAR (dot.getCentreX(), cx, 0.05f);
        EXPECT_NEAR (dot.getCentreY(), cy, 0.05f);
        EXPECT_NEAR (dot.getWidth(), 2.0f * c.radius, 0.05f);
        EXPECT_NEAR (glow.getWidth(), 4.0f * c.radius, 0.05f);

        // Everything lies inside the square (the strokes' half widths aside).
        for (const auto& f : fills)
            EXPECT_TRUE (juce::Rectangle<float> (c.ox, c.oy, s, s).expanded (c.stroke).contains (f.bounds())) << f.bounds().toString();
    }
}

TEST (NowMark, FollowsTheThemeAndShowsTheHover)
{
    ThemeRestorer restore;
    gloam::NowMark mark;
    mark.setSize (40, 26);

    for (int i = 0; i < gloam::numBuiltInThemes; ++i)
    {
        const auto& theme = gloam::builtInThemes()[i];
        SCOPED_TRACE (theme.name);
        theme.apply();

        const auto fills = paintOf (mark);
        ASSERT_EQ (fills.size(), 5u);
        EXPECT_EQ (fills[0].colour, theme.wind.withAlpha ((juce::uint8) 0x61));
        EXPECT_EQ (fills[1].colour, theme.wind);
        EXPECT_EQ (fills[2].colour, juce::Colour (nowLine[i]));
        EXPECT_EQ (fills[3].colour, theme.insects.withAlpha ((juce::uint8) 0x4c));
        EXPECT_EQ (fills[4].colour, theme.insects);
    }

    mark.hovered = true;
    const auto fills = paintOf (mark);
    ASSERT_EQ (fills.size(), 6u);
    EXPECT_EQ (fills[0].colour, gloam::HudColours::textGhost);
    EXPECT_EQ (fills[0].bounds(), juce::Rectangle<float> (5.0f, -2.0f, 30.0f, 30.0f));
}

TEST (NowMark, ClicksOnlyWhenReleasedInside)
{
    gloam::NowMark mark;
    mark.setSize (40, 26);
    int clicks = 0;

    auto release = [&] (float x, float y)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        mark.mouseUp (juce::MouseEvent (source, { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &mark, &mark, now, { 5.0f, 5.0f }, now, 1, false));
    };

    release (5.0f, 5.0f); // no hook yet: nothing happens
    mark.onClick = [&] { ++clicks; };
    release (5.0f, 5.0f);
    release (39.0f, 25.0f);
    EXPECT_EQ (clicks, 2);

    release (40.0f, 5.0f);
    release (5.0f, 26.0f);
    release (-1.0f, 5.0f);
    EXPECT_EQ (clicks, 2) << "a release outside the mark after a press on it opens nothing";
}
