#include "engine/voices/RainVoice.h"
#include "ui/world/RailModel.h"
#include "ui/world/RailReadouts.h"

#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using namespace gloam::rail;
using testing_support::PaintOp;
using testing_support::PaintRecorder;

namespace
{
    const juce::Colour ink = juce::Colour (0xff40c0a0);

    std::vector<WorldFrame> framesOf (int n, const std::function<void (WorldFrame&, int)>& fill)
    {
        std::vector<WorldFrame> frames ((size_t) n, WorldFrame::zeroed());
        for (int i = 0; i < n; ++i)
            fill (frames[(size_t) i], i);
        return frames;
    }

    juce::Image paintInto (int w, int h, const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        paint (g);
        return image;
    }

    // Fills whose bounds are a disc of this diameter.
    int discs (const PaintRecorder& r, float diameter)
    {
        int n = 0;
        for (const auto& op : r.fills())
            if (std::abs (op.bounds().getWidth() - diameter) < 0.01f && std::abs (op.bounds().getHeight() - diameter) < 0.01f)
                ++n;
        return n;
    }

    bool anyFillIn (const PaintRecorder& r, juce::Colour c)
    {
        for (const auto& op : r.fills())
            if (op.colour == c)
                return true;
        return false;
    }
}

TEST (RailReadouts, AGustRunReachingTheNewestFrameIsClosedUnderIt)
{
    // Gusts in frames 2..3 and again from frame 7 to the newest, 9. The wind's level line runs
    // along the top, out of the way.
    const auto frames = framesOf (10, [] (WorldFrame& f, int i)
    {
        f.windLevel = 1.0f;
        f.buffet = (i == 2 || i == 3 || i >= 7) ? 0.8f : 0.0f;
    });

    const auto image = paintInto (91, 50, [&] (juce::Graphics& g)
    {
        paintWindTrace (g, FrameWindow::of (frames), { 0.0f, 0.0f, 90.0f, 50.0f }, ink, 1.0f);
    });

    auto filled = [&] (int x) { return image.getPixelAt (x, 46).getAlpha() > 0; };

    EXPECT_TRUE (filled (25));    // the run in the middle (frames 2..3 at x 20..30)
    EXPECT_FALSE (filled (50));   // calm frames 4..6
    EXPECT_TRUE (filled (75));    // the run that is still going (x 70..90)
    EXPECT_TRUE (filled (88));

    // Its colour: the layer's at 0.22.
    EXPECT_EQ (image.getPixelAt (80, 46).getAlpha(), (juce::uint8) 56);
}

TEST (RailReadouts, TracesNeedTwoFrames)
{
    for (int n : { 0, 1, 2 })
    {
        SCOPED_TRACE (n);
        const auto frames = framesOf (n, [] (WorldFrame& f, int)
        {
            f.windLevel = 0.5f;
            f.rainIntensity = 1.0f;
            f.waterLevel = 0.5f;
            f.singerLevel[0] = 1.0f;
        });

        PaintRecorder recorder;
        juce::Graphics g (recorder);
        const juce::Rectangle<float> R (0.0f, 0.0f, 120.0f, 80.0f);
        paintWindTrace (g, FrameWindow::of (frames), R, ink, 1.0f);
        paintRainTrace (g, FrameWindow::of (frames), R, ink, 1.0f);
        paintBugsTrace (g, FrameWindow::of (frames), R, ink, 1.0f);
        paintWaterTrace (g, FrameWindow::of (frames), R, ink, 1.0f);

        EXPECT_EQ (recorder.ops.empty(), n < 2);
    }
}

TEST (RailReadouts, OverLongEventCountsAreClamped)
{
    const auto frames = framesOf (5, [] (WorldFrame& f, int i)
    {
        f.rainIntensity = 0.0f;
        f.hitCount = i == 0 ? -4 : i == 1 ? 3 : 1000;   // 0, 3, then six each
        for (auto& h : f.hits)
            h = { 0.5f, 1.0f };

        f.ringEventCount = i == 0 ? 99 : i == 1 ? -1 : 2;   // 4, 0, then two each
        for (auto& e : f.ringEvents)
            e = { 0.5f, 1.0f };
    });

    PaintRecorder rain;
    {
        juce::Graphics g (rain);
        paintRainTrace (g, FrameWindow::of (frames), { 0.0f, 0.0f, 100.0f, 60.0f }, ink, 1.0f);
    }
    EXPECT_EQ (discs (rain, 2.0f), 0 + 3 + 3 * WorldFrame::maxHits);

    PaintRecorder water;
    {
        juce::Graphics g (water);
        paintWaterTrace (g, FrameWindow::of (frames), { 0.0f, 0.0f, 100.0f, 60.0f }, ink, 1.0f);
    }
    EXPECT_EQ (discs (water, 2.4f), WorldFrame::maxRingEvents + 0 + 3 * 2);
}

TEST (RailReadouts, RainIsLaidFrameByFrameAndLinesSharingAColumnAddUp)
{
    // Three frames two pixels apart in a pad of 2: the middle one's thunder bar (3 wide) lies
    // over the first frame's line and drop and under the last one's.
    const auto frames = framesOf (3, [] (WorldFrame& f, int i)
    {
        f.rainIntensity = 1.0f;
        f.dropSize = 0.5f;
        f.thunderLevel = i == 1 ? 0.8f : 0.0f;
        f.hitCount = 1;
        f.hits[0] = { 0.3f, 1.0f };
    });
    const juce::Rectangle<float> R (10.0f, 0.0f, 2.0f, 60.0f);

    auto onBlack = [] (const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image image (juce::Image::RGB, 24, 60, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        paint (g);
        return image;
    };

    const auto drawn = onBlack ([&] (juce::Graphics& g) { paintRainTrace (g, FrameWindow::of (frames), R, ink, 1.0f); });

    // The same frames drawn one after another by hand: bar, line and drop of each in turn.
    const auto layered = onBlack ([&] (juce::Graphics& g)
    {
        for (int i = 0; i < 3; ++i)
        {
            const float x = R.getX() + (float) i;
            if (i == 1)
            {
                g.setColour (withOpacity (juce::Colours::white, 0.25f * 0.8f));
                g.fillRect (x - 1.5f, R.getY(), 3.0f, R.getHeight());
            }
            const float yc = R.getBottom() - rainSizeFromHeight (0.5f) * R.getHeight();
            g.setColour (withOpacity (ink, 0.1f));
            g.fillRect (juce::Rectangle<float> (std::floor (x), yc - 0.45f * R.getHeight(), 1.0f, 0.9f * R.getHeight()));
            g.setColour (withOpacity (ink, 0.7f));
            const float hy = R.getBottom() - rainSizeFromHeight (0.3f) * R.getHeight();
            g.fillEllipse (x - 1.0f, hy - 1.0f, 2.0f, 2.0f);
        }
    });

    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ (drawn.getPixelAt (x, y), layered.getPixelAt (x, y)) << x << ", " << y;

    // Two frames whose lines fall in one pixel column: the column takes both, about 0.19.
    const auto twoInOne = framesOf (3, [] (WorldFrame& f, int) { f.rainIntensity = 1.0f; f.dropSize = 0.5f; });
    const auto image = paintInto (4, 60, [&] (juce::Graphics& g)
    {
        paintRainTrace (g, FrameWindow::of (twoInOne), { 0.0f, 0.0f, 1.0f, 60.0f }, juce::Colours::white, 1.0f);
    });
    const int y = (int) (60.0f - rainSizeFromHeight (0.5f) * 60.0f);
    EXPECT_NEAR (image.getPixelAt (0, y).getFloatAlpha(), 1.0f - 0.9f * 0.9f, 0.01f);
    EXPECT_NEAR (image.getPixelAt (1, y).getFloatAlpha(), 0.1f, 0.01f);
}

TEST (RailReadouts, FramesThatAreNotNumbersDrawNothingOutsideTheirPad)
{
    const auto frames = framesOf (6, [] (WorldFrame& f, int i)
    {
        const float bad = i % 2 == 0 ? NAN : INFINITY;
        f.windLevel = f.buffet = f.howlAmount = f.windTone = bad;
        f.rainIntensity = f.dropSize = f.thunderLevel = bad;
        f.hitCount = 2;
        f.hits[0] = { bad, bad };
        f.singerLevel[3] = bad;
        f.waterLevel = f.loudestRing = bad;
        f.ringEventCount = 1;
        f.ringEvents[0] = { bad, bad };
        f.passLevel = f.passProgress = f.hornLevel = f.hornProgress = f.hornTone = bad;
    });

    const juce::Rectangle<float> R (10.0f, 10.0f, 100.0f, 60.0f);
    PaintRecorder recorder;
    {
        juce::Graphics g (recorder);
        const auto window = FrameWindow::of (frames);
        paintWindTrace (g, window, R, ink, 1.0f);
        paintRainTrace (g, window, R, ink, 1.0f);
        paintBugsTrace (g, window, R, ink, 1.0f);
        paintWaterTrace (g, window, R, ink, 1.0f);
        paintFarCell (g, R, ink, 1.0f, 0.5f, {}, window.newest());
    }

    for (const auto& op : recorder.ops)
    {
        const auto b = op.bounds();
        EXPECT_TRUE (std::isfinite (b.getX()) && std::isfinite (b.getY()) && std::isfinite (b.getWidth()) && std::isfinite (b.getHeight()));
        EXPECT_TRUE (R.expanded (4.0f).contains (b)) << b.toString();
    }
}

TEST (RailReadouts, TheClimateGhostShowsWhereTheClimatePushesTheFirstPair)
{
    // cell, climate, first pad's values, the ghost's values (nothing: no ghost).
    const struct { int cell; float climate, vx, vy; std::optional<juce::Point<float>> ghost; } cases[] = {
        { 0, 0.5f, 0.3f, 0.6f, std::nullopt },                     // calm climate: no push
        { 0, 1.0f, 0.3f, 0.6f, juce::Point<float> (0.8f, 0.6f) },  // half the travel to the right
        { 0, 1.0f, 0.7f, 0.6f, juce::Point<float> (1.0f, 0.6f) },  // clamped at the edge
        { 1, 0.0f, 0.3f, 0.2f, juce::Point<float> (0.0f, 0.2f) },
        { 3, 0.75f, 0.5f, 0.5f, juce::Point<float> (0.75f, 0.5f) },
        { 4, 0.25f, 0.5f, 0.9f, juce::Point<float> (0.25f, 0.9f) },
        { 2, 1.0f, 0.5f, 0.5f, juce::Point<float> (0.75f, 1.0f) }, // insects: both axes
        { 2, 0.0f, 0.1f, 0.2f, juce::Point<float> (0.0f, 0.0f) },
        { 0, 1.0f, 1.0f, 0.5f, std::nullopt },                     // already at the edge
        { 0, 0.501f, 0.5f, 0.5f, std::nullopt },                   // a push below 0.002
        { 2, 0.503f, 0.5f, 0.5f, juce::Point<float> (0.5015f, 0.503f) },
        { 5, 1.0f, 0.5f, 0.5f, std::nullopt },                     // AIR and TOUCH have none
        { 6, 0.0f, 0.5f, 0.5f, std::nullopt },
        { 7, 1.0f, 0.5f, 0.5f, std::nullopt },
        { 0, NAN, 0.5f, 0.5f, std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "cell " << c.cell << ", climate " << c.climate);
        const auto ghost = climateGhost (c.cell, c.climate, c.vx, c.vy);
        ASSERT_EQ (ghost.has_value(), c.ghost.has_value());
        if (ghost)
        {
            EXPECT_NEAR (ghost->x, c.ghost->x, 1e-5f);
            EXPECT_NEAR (ghost->y, c.ghost->y, 1e-5f);
        }
    }
}

TEST (RailReadouts, GhostTrafficKeepsToOneCarAndOneHornAndWaitsForTheRealOnes)
{
    // A busy road by day, stepped at the rail's 30 Hz for ten minutes.
    std::uint32_t rng = 0x9e3779b9u;
    std::vector<Pass> passes { firstPass };
    const float rate = passRateFactor (1.0f), day = passDayFactor (0.0f);
    EXPECT_FLOAT_EQ (rate, 3.0f);
    EXPECT_FLOAT_EQ (day, 1.45f);

    int cars = 0, horns = 0;
    bool hadCar = false, hadHorn = false;
    auto count = [] (const std::vector<Pass>& v, bool horn)
    {
        return (int) std::count_if (v.begin(), v.end(), [horn] (const Pass& p) { return p.horn == horn; });
    };

    for (int i = 0; i < 30 * 600; ++i)
    {
        const bool real = (i / 900) % 2 == 1;   // every other half minute a real vehicle shows
        const auto before = passes;
        stepPasses (passes, rng, 1.0f / 30.0f, rate, day, real);

        for (const auto& p : passes)
        {
            EXPECT_GT (p.progress, 0.0f);
            EXPECT_LT (p.progress, 1.0f);
            EXPECT_TRUE (p.direction == 1.0f || p.direction == -1.0f);
            EXPECT_GE (p.length, p.horn ? 17.0f : 4.0f);
            EXPECT_LE (p.length, p.horn ? 28.0f : 7.5f);
            if (p.horn)
            {
                EXPECT_GE (p.hornStart, 0.3f);
                EXPECT_LE (p.hornStart, 0.55f);
                EXPECT_EQ (p.hornLength, 1.7f);
            }
        }

        const int c = count (passes, false), h = count (passes, true);
        ASSERT_LE (c, 1);
        ASSERT_LE (h, 1);

        // A vehicle joins only when none of its kind is on the road, and none while a real one shows.
        const int newCars = std::max (0, c - count (before, false)), newHorns = std::max (0, h - count (before, true));
        if (real)
            ASSERT_EQ (newCars + newHorns, 0);

        cars += newCars;
        horns += newHorns;
        hadCar = hadCar || c > 0;
        hadHorn = hadHorn || h > 0;
    }

    EXPECT_TRUE (hadCar);
    EXPECT_TRUE (hadHorn);
    // Five minutes of free road. A car joins with a chance of 20 dt x 3 x 1.45 / 42 a step (after
    // 0.48 s on average) and crosses in 0.95 s: some 210 cars. A horn vehicle joins with 20 dt x
    // 3 / 200 (after 3.3 s) and crosses in 3.75 s: some 43. A tenth or ten times as many, or a
    // third off, is a fault.
    EXPECT_GE (cars, 140);
    EXPECT_LE (cars, 280);
    EXPECT_GE (horns, 29);
    EXPECT_LE (horns, 57);

    // A car crosses in 6 dt / length of its progress per step: 0.67 to 1.25 s.
    std::vector<Pass> one { Pass { 1.0f, 0.0f, 5.0f, 0.0f, 0.0f, false } };
    int steps = 0;
    while (! one.empty() && steps < 1000)
    {
        stepPasses (one, rng, 0.01f, 0.0f, 0.0f, true);
        ++steps;
    }
    EXPECT_NEAR (steps, 84, 1);
}

TEST (RailReadouts, TheFarCellDrawsItsGhostsAndTheWorldsOwnVehicles)
{
    const juce::Rectangle<float> R (0.0f, 0.0f, 140.0f, 90.0f);

    auto paint = [&] (const std::vector<Pass>& ghosts, const WorldFrame* newest)
    {
        PaintRecorder r;
        juce::Graphics g (r);
        paintFarCell (g, R, ink, 1.0f, 0.5f, ghosts, newest);
        return r;
    };

    // Ground and horizon alone.
    const auto empty = paint ({}, nullptr);
    const auto base = empty.fills().size();

    // The frozen car, 35 % across: dashes along the horizon around x = 49.
    const auto ghost = paint ({ firstPass }, nullptr);
    ASSERT_GT (ghost.fills().size(), base);
    const auto firstDash = ghost.fills()[base].bounds();
    EXPECT_NEAR (firstDash.getY() + 0.5f * firstDash.getHeight(), 0.53f * 90.0f, 0.01f);
    EXPECT_GE (firstDash.getX(), 49.0f - 0.5f * 0.15f * 140.0f - 0.01f);

    // The world's own car and horn vehicle, with its windows and its horn light.
    auto frame = WorldFrame::zeroed();
    frame.passLevel = 0.8f;
    frame.passProgress = 0.5f;
    frame.hornLevel = 0.9f;
    frame.hornProgress = 0.3f;
    frame.hornTone = 1.0f;
    const auto real = paint ({}, &frame);
    EXPECT_GT (real.fills().size(), base + 2);
    const float nearness = 0.5f * 0.65f / 1.5f + 0.35f;   // at passNear 0.5
    EXPECT_TRUE (anyFillIn (real, withOpacity (juce::Colours::white, 0.6f * nearness)));

    // Quiet frames add nothing.
    frame.passLevel = frame.hornLevel = 0.02f;
    EXPECT_EQ (paint ({}, &frame).fills().size(), base);
}

TEST (RailReadouts, TheAirCeilingShowsWhereTheDriveCapsTheOutput)
{
    // The drive where the ceiling reaches 1, from the output stage's curve:
    // tanh(0.378) / tanh(0.35 k) * 0.93 = 1 with k = 1.08 * 6^(2 (drive - 0.5)).
    const double k = std::atanh (0.93 * std::tanh (0.378)) / 0.35;
    const float threshold = (float) (0.5 + std::log (k / 1.08) / std::log (6.0) / 2.0);
    ASSERT_GT (threshold, 0.4f);
    ASSERT_LT (threshold, 0.5f);

    const juce::Rectangle<float> R (0.0f, 0.0f, 160.0f, 100.0f);
    const auto ceilingColour = [] (float drive) { return withOpacity (juce::Colours::white, 0.35f * drive + 0.25f); };

    auto ceilingDrawn = [&] (float drive, const gloam::AirFrame* frames, int n)
    {
        PaintRecorder r;
        juce::Graphics g (r);
        paintAirCell (g, R, ink, 1.0f, drive, frames, n);
        return anyFillIn (r, ceilingColour (drive));
    };

    EXPECT_FALSE (ceilingDrawn (threshold - 0.01f, nullptr, 0));
    EXPECT_TRUE (ceilingDrawn (threshold + 0.01f, nullptr, 0));
    EXPECT_TRUE (ceilingDrawn (0.5f, nullptr, 0));    // 0.93 at the default drive
    EXPECT_TRUE (ceilingDrawn (1.0f, nullptr, 0));
    EXPECT_FALSE (ceilingDrawn (0.0f, nullptr, 0));
    EXPECT_NEAR (airDrive (0.5f).ceiling, 0.93f, 1e-5f);

    // Without meter frames: the zero line and the ceiling's dashes only.
    {
        PaintRecorder r;
        juce::Graphics g (r);
        paintAirCell (g, R, ink, 1.0f, 0.5f, nullptr, 160);
        int lines = 0, dashes = 0;
        for (const auto& op : r.fills())
        {
            lines += op.colour == withOpacity (ink, 0.18f);
            dashes += op.colour == ceilingColour (0.5f);
        }
        EXPECT_EQ (lines, 1);
        EXPECT_GT (dashes, 10);
        EXPECT_EQ (lines + dashes, (int) r.fills().size());
    }

    // The hot cap on a bar needs a room peak above 0.83 / k (at drive 0.5, k = 1.08).
    auto caps = [&] (float room)
    {
        const gloam::AirFrame frame { 0.2f, room, 0.5f, 0.5f };
        PaintRecorder r;
        juce::Graphics g (r);
        paintAirCell (g, R, ink, 1.0f, 0.5f, &frame, 1);
        return anyFillIn (r, withOpacity (juce::Colours::white, 0.55f));
    };
    EXPECT_FALSE (caps (0.83f / 1.08f - 0.001f));
    EXPECT_TRUE (caps (0.83f / 1.08f + 0.001f));

    // The newest frame sits in the rightmost slot; peaks that are not numbers draw no bar.
    {
        const gloam::AirFrame frames[] { { NAN, NAN, INFINITY, 0.0f }, { 1.0f, 0.0f, 1.0f, 1.0f } };
        PaintRecorder r;
        juce::Graphics g (r);
        paintAirCell (g, R, ink, 1.0f, 0.0f, frames, 2);
        const auto fills = r.fills();
        ASSERT_EQ (fills.size(), 1u + 2u);   // the zero line and the newest's two bars
        EXPECT_FLOAT_EQ (fills.back().bounds().getRight(), 159.5f);
    }
}
