#include "processor/GloamwoodProcessor.h"
#include "ui/shell/Theme.h"
#include "ui/world/ControlRail.h"

#include "tests/support/ImageDifference.h"
#include "tests/support/PaintRecorder.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/RailTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using core::ui::PointerPhase;
using testing_support::PaintRecorder;
using testing_support::pointer;
using testing_support::ScopedEnv;

namespace
{
    struct Rig
    {
        GloamwoodProcessor processor;
        std::unique_ptr<ControlRail> rail;
        double now = 10000.0;
        std::uint64_t pushed = 0;
        int activity = 0;

        explicit Rig (int width = 360, int height = 656)
        {
            rail = std::make_unique<ControlRail> (processor.engine, processor.parameters);
            rail->stopTimer();
            rail->setSize (width, height);
            rail->clock = [this] { return now; };
            rail->railActivity = [this] { return activity; };
        }

        void push (int n)
        {
            const juce::SpinLock::ScopedLockType hold (processor.engine.frames.lock);
            for (int i = 0; i < n; ++i, ++pushed)
                processor.engine.frames.push (testing_support::busyRailFrame (pushed), pushed);
        }

        void tick (double ms = 33.0)
        {
            now += ms;
            rail->timerCallback();
        }

        void set (const char* id, float v) { processor.parameters.getParameter (id)->setValueNotifyingHost (v); }

        void press (int key, juce::Point<float> at) { rail->handlePointer (pointer (PointerPhase::down, key, at)); }

        // Everything one cell's paint drew.
        PaintRecorder paintCell (int cell)
        {
            PaintRecorder r;
            juce::Graphics g (r);
            rail->paintCell (g, cell);
            return r;
        }

        juce::Image paintRail()
        {
            juce::Image image (juce::Image::ARGB, rail->getWidth(), rail->getHeight(), true);
            juce::Graphics g (image);
            rail->paintEntireComponent (g, false);
            return image;
        }
    };

    // The texts a recorder saw in one colour, joined in drawing order (spaces are not drawn).
    juce::String textsIn (const PaintRecorder& r, juce::Colour c)
    {
        juce::String s;
        for (const auto& t : r.texts())
            if (t.colour == c)
                s << t.text;
        return s;
    }

    const juce::Colour captionInk = juce::Colours::white.withAlpha ((juce::uint8) 0x66);
    const juce::Colour labelInk = juce::Colours::white.withAlpha ((juce::uint8) 0x57);

}

TEST (RailPainting, TheTickCopiesOnlyTheFramesItLacks)
{
    Rig r;
    r.tick();
    EXPECT_EQ (r.rail->recentFrameCount(), 0);

    r.push (500);
    r.tick();
    EXPECT_EQ (r.rail->recentFrameCount(), ControlRail::maxFrames);
    EXPECT_EQ (r.rail->framesCopiedByLastTick(), ControlRail::maxFrames);

    r.push (3);
    r.tick();
    EXPECT_EQ (r.rail->recentFrameCount(), ControlRail::maxFrames);
    EXPECT_EQ (r.rail->framesCopiedByLastTick(), 3);

    // Oldest first, newest last, as a full read would give them.
    std::vector<WorldFrame> full (ControlRail::maxFrames);
    std::uint64_t next = 0;
    ASSERT_EQ (r.processor.engine.frames.read (full.data(), ControlRail::maxFrames, &next), ControlRail::maxFrames);
    const auto window = r.rail->recentFrames();
    for (int i = 0; i < ControlRail::maxFrames; ++i)
        ASSERT_EQ (std::memcmp (&window[i], &full[(size_t) i], sizeof (WorldFrame)), 0) << i;

    r.tick();
    EXPECT_EQ (r.rail->framesCopiedByLastTick(), 0);

    // A rail that is on no screen at all (the editor hid it) still ticks.
    ASSERT_FALSE (r.rail->isShowing());
    r.push (1);
    r.tick();
    EXPECT_EQ (r.rail->framesCopiedByLastTick(), 1);
}

TEST (RailPainting, WithFewerThanTwoFramesOnlyFarAndAirDraw)
{
    for (int n : { 0, 1, 2 })
    {
        SCOPED_TRACE (n);
        Rig r;
        r.rail->readAirFrames = [] (gloam::AirFrame* out, int max)
        {
            for (int i = 0; i < max; ++i)
                out[i] = { 0.5f, 0.5f, 0.5f, 0.5f };
            return max;
        };
        r.push (n);
        r.tick();

        for (int cell = 0; cell < gloam::rail::numCells; ++cell)
        {
            const int layer = gloam::rail::cells()[(size_t) cell].layer;
            PaintRecorder recorder;
            {
                juce::Graphics g (recorder);
                r.rail->paintLayerTrace (g, layer, { 10.0f, 10.0f, 120.0f, 120.0f }, juce::Colours::red, false);
            }
            const bool always = layer == 4 || layer == gloam::rail::airLayer;
            EXPECT_EQ (! recorder.ops.empty(), always || n >= 2) << "cell " << cell;
        }
    }
}

TEST (RailPainting, TheDemonstrationPlaysOnlyWhileTheWorldIsLeftAlone)
{
    Rig r;
    r.push (10);

    for (int i = 0; i < 30; ++i)
        r.tick();
    const float played = r.rail->touchDemonstration().t;
    EXPECT_NEAR (played, 29 * 0.033f, 1e-3f);   // the first tick has no time to step

    // A finger on the world: the demonstration starts over and waits.
    r.activity = 1;
    r.tick();
    EXPECT_EQ (r.rail->touchDemonstration().t, 0.0f);
    r.tick();
    EXPECT_EQ (r.rail->touchDemonstration().t, 0.0f);

    // The world left alone: it plays again from the start.
    r.activity = 0;
    r.tick();
    EXPECT_NEAR (r.rail->touchDemonstration().t, 0.033f, 1e-4f);

    // A lens held away from the present stops it too, and its row drifts a second per second
    // while it stands still.
    auto& lens = r.processor.engine.lenses[3];
    lens.outState.store (LayerLens::Held);
    lens.outVelocity.store (0.0);
    for (int i = 0; i < 10; ++i)
        r.tick (50.0);
    EXPECT_EQ (r.rail->touchDemonstration().t, 0.0f);
    EXPECT_NEAR (r.rail->lensDriftSeconds (3), 0.5, 1e-6);
    EXPECT_EQ (r.rail->lensDriftSeconds (2), 0.0);

    // Meanwhile the cell shows the real rows: the held one lit, no ghost finger.
    const auto wet = ControlRail::layerColour (3);
    auto touchCell = r.paintCell (gloam::rail::touchCell);
    auto hasFill = [] (const PaintRecorder& rec, juce::Colour c)
    {
        for (const auto& op : rec.fills())
            if (op.colour == c)
                return true;
        return false;
    };
    EXPECT_TRUE (hasFill (touchCell, gloam::rail::withOpacity (wet, 0.55f * 0.76f)));
    EXPECT_FALSE (hasFill (touchCell, gloam::rail::withOpacity (juce::Colours::white, 0.65f)));

    // Back with the present: the drift is gone and the demonstration plays.
    lens.outState.store (LayerLens::Follow);
    lens.outVelocity.store (1.0);
    r.tick();
    r.tick();
    EXPECT_EQ (r.rail->lensDriftSeconds (3), 0.0);
    EXPECT_GT (r.rail->touchDemonstration().t, 0.0f);
}

TEST (RailPainting, FrozenPaintsArePixelIdentical)
{
    ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    ScopedEnv phase ("QX_UITEST_GHOST_PHASE", nullptr);

    Rig r;
    r.push (20);
    r.tick();
    const auto first = r.paintRail();

    // Time passes and the demonstration moves on behind the snapshot; frames stay as they were.
    for (int i = 0; i < 40; ++i)
        r.tick (40.0);
    const auto second = r.paintRail();
    EXPECT_TRUE (testing_support::sameImages (first, second));

    // Another rail frozen on the same world paints the same.
    Rig other;
    other.push (20);
    other.tick();
    EXPECT_TRUE (testing_support::sameImages (first, other.paintRail()));

    // And the snapshot is the demonstration 1.6 s in: the finger down on the TOUCH cell.
    const auto touch = r.paintCell (gloam::rail::touchCell);
    bool finger = false;
    for (const auto& op : touch.fills())
        finger = finger || op.colour == gloam::rail::withOpacity (juce::Colours::white, 0.65f);
    EXPECT_TRUE (finger);
}

TEST (RailPainting, TheTickAllocatesNothingInTheSteadyState)
{
    Rig r;
    r.set ("touchVerb", 0.5f);
    r.set ("touchMass", 1.0f);
    r.set ("passRate", 1.0f);
    r.rail->canvasHeight = [] { return 500.0f; };
    r.push (300);

    // Warm up through a whole demonstration cycle: ripples, a throw, ghost traffic.
    for (int i = 0; i < 480; ++i)
    {
        r.push (1);
        r.tick();
    }

    rt::Counts counts;
    {
        rt::ScopedAudioThread watch;
        for (int i = 0; i < 900; ++i)
        {
            if (i % 2 == 0)
            {
                const juce::SpinLock::ScopedLockType hold (r.processor.engine.frames.lock);
                r.processor.engine.frames.push (testing_support::busyRailFrame (r.pushed), r.pushed);
                ++r.pushed;
            }
            r.activity = i % 300 >= 280 ? 1 : 0;   // now and then the world is touched
            r.tick (i % 97 == 0 ? 250.0 : 33.0);
        }
        counts = watch.counts();
    }
    EXPECT_EQ (counts.allocations, 0) << counts;
    EXPECT_EQ (counts.frees, 0) << counts;
    EXPECT_EQ (counts.locks, 0) << counts;
}

TEST (RailPainting, CellsShowTheirWordsAndWhatAFingerHolds)
{
    Rig r;
    const auto& theme = gloam::currentTheme();

    // At rest: one caption line, the first pad's labels, an opaque pad and a faint outline.
    {
        auto bugs = r.paintCell (2);
        EXPECT_EQ (textsIn (bugs, captionInk), "BUGSCHORUSxEAGER");
        EXPECT_EQ (textsIn (bugs, labelInk), "FEWCHORUSEAGER");
        EXPECT_EQ (bugs.fills().front().colour, theme.panel.withAlpha ((juce::uint8) 255));
    }

    // A finger on the second dot: that pad's caption and labels, a translucent pad. Where the
    // caption breaks depends on the font, so only the words are checked.
    r.press (1, r.rail->padPosition (2, 1));
    {
        auto bugs = r.paintCell (2);
        EXPECT_EQ (textsIn (bugs, captionInk), "BUGSSPECIESTRILLxPACE");
        EXPECT_EQ (textsIn (bugs, labelInk), "08TRILLFAST");
        EXPECT_EQ (bugs.fills().front().colour, gloam::rail::withOpacity (theme.panel, 0.6f));
    }

    // A finger on a level strip holds no pad.
    const auto water = r.rail->cellBounds (3);
    r.press (2, { water.getRight() - 5.0f, water.getCentreY() });
    EXPECT_EQ (r.paintCell (3).fills().front().colour, theme.panel.withAlpha ((juce::uint8) 255));
    EXPECT_EQ (textsIn (r.paintCell (3), labelInk), "STILLFLOWWALK");

    // The world's own words.
    r.processor.engine.requestedWorld.store (2);
    EXPECT_EQ (textsIn (r.paintCell (4), captionInk), "DEPTHSFALLSxNEAR");
    EXPECT_EQ (textsIn (r.paintCell (4), labelInk), "QUIETFALLSNEAR");
}

TEST (RailPainting, ValueLabelsNeedACell72PixelsHigh)
{
    // Cell height = rail height / 4 - 8.
    for (const auto& [height, labels] : { std::pair<int, bool> { 272, false }, { 316, false }, { 320, true }, { 656, true } })
    {
        SCOPED_TRACE (height);
        Rig r (360, height);
        auto wind = r.paintCell (0);
        EXPECT_EQ (textsIn (wind, labelInk).isNotEmpty(), labels);
        EXPECT_TRUE (textsIn (wind, captionInk).startsWith ("WIND"));
    }
}

TEST (RailPainting, WordsStayClearOfEachOtherAndNothingCoversThem)
{
    // The captions and value labels sit on chips of the panel colour. At the design size, in the
    // opening window (960 x 600: a rail of 288 x 556) and small, in every world, with the dots in
    // the middle and in every corner: no two chips touch, and nothing drawn later (a dot or its
    // ring) lies over a chip.
    const auto captionChip = gloam::currentTheme().panel.withAlpha ((juce::uint8) 0xe0);
    const auto labelChip = gloam::currentTheme().panel.withAlpha ((juce::uint8) 0xcc);

    for (auto size : { juce::Point<int> (360, 656), juce::Point<int> (288, 556), juce::Point<int> (260, 356) })
    {
        Rig r (size.x, size.y);
        r.push (200);
        r.tick();

        for (int world = 0; world < 6; ++world)
        {
            r.processor.engine.requestedWorld.store (world);

            for (float value : { 0.0f, 0.5f, 1.0f })
            {
                for (const char* id : GloamwoodProcessor::parameterIds)
                    r.set (id, value);

                for (int cell = 0; cell < gloam::rail::numCells; ++cell)
                {
                    SCOPED_TRACE (testing::Message() << size.x << " x " << size.y << ", world " << world
                                                     << ", values " << value << ", cell " << cell);
                    const auto recorder = r.paintCell (cell);
                    std::vector<juce::Rectangle<float>> captions, labels;

                    for (const auto& op : recorder.ops)
                    {
                        if (op.kind != testing_support::PaintOp::Kind::fill)
                            continue;

                        if (op.colour == captionChip || op.colour == labelChip)
                        {
                            (op.colour == captionChip ? captions : labels).push_back (op.bounds());
                            continue;
                        }

                        for (const auto& chip : captions)
                            EXPECT_FALSE (chip.reduced (0.5f).intersects (op.bounds())) << "over the caption: " << op.bounds().toString();
                        for (const auto& chip : labels)
                            EXPECT_FALSE (chip.reduced (0.5f).intersects (op.bounds())) << "over a label: " << op.bounds().toString();
                    }

                    // The caption's lines form one block; every label keeps clear of it and of
                    // the other labels.
                    ASSERT_FALSE (captions.empty());
                    ASSERT_EQ (labels.size(), 3u);
                    for (size_t a = 0; a < labels.size(); ++a)
                    {
                        for (const auto& c : captions)
                            EXPECT_FALSE (labels[a].expanded (1.0f).intersects (c)) << labels[a].toString() << " touches the caption " << c.toString();
                        for (size_t b = a + 1; b < labels.size(); ++b)
                            EXPECT_FALSE (labels[a].expanded (1.0f).intersects (labels[b])) << labels[a].toString() << " touches " << labels[b].toString();
                    }
                }
            }
        }
    }
}

TEST (RailPainting, TheLevelStripAndTheClimateGhost)
{
    Rig r;
    const auto wind = ControlRail::layerColour (0);

    // A level of 0 still shows three pixels of fill at the bottom of the strip.
    r.set ("windLvl", 0.0f);
    bool found = false;
    for (const auto& op : r.paintCell (0).fills())
        if (op.colour == wind.withAlpha ((juce::uint8) 0xc7))
        {
            EXPECT_NEAR (op.bounds().getHeight(), 3.0f, 1e-3f);
            EXPECT_NEAR (op.bounds().getBottom(), r.rail->cellBounds (0).getBottom(), 1e-3f);
            found = true;
        }
    EXPECT_TRUE (found);

    // A calm climate has no ghost; a wild one puts the WIND ghost half the dot travel right.
    const auto pale = wind.interpolatedWith (juce::Colours::white, 0.55f).withAlpha ((juce::uint8) 0x2e);
    auto ghostDisc = [&] (int cell) -> std::optional<juce::Rectangle<float>>
    {
        for (const auto& op : r.paintCell (cell).fills())
            if (op.colour == ControlRail::layerColour (gloam::rail::cells()[(size_t) cell].layer)
                                 .interpolatedWith (juce::Colours::white, 0.55f).withAlpha ((juce::uint8) 0x2e))
                return op.bounds();
        return std::nullopt;
    };

    r.set ("climate", 0.5f);
    EXPECT_FALSE (ghostDisc (0).has_value());
    EXPECT_FALSE (r.rail->climateGhost (0).has_value());

    r.set ("climate", 1.0f);
    r.set ("windStorm", 0.2f);
    const auto disc = ghostDisc (0);
    ASSERT_TRUE (disc.has_value());
    EXPECT_LT (disc->getCentre().getDistanceFrom (r.rail->padPoint (0, 0.7f, 0.5f)), 0.01f);
    EXPECT_EQ (pale.getAlpha(), (juce::uint8) 0x2e);

    // AIR and TOUCH never show one.
    EXPECT_FALSE (ghostDisc (5).has_value());
    EXPECT_FALSE (ghostDisc (6).has_value());
}

TEST (RailPainting, EveryCellPaintsInsideItselfAtAnySize)
{
    // Rail sizes, from none at all through cells with no width (20 wide: only TOUCH has any) or
    // no height (32 high), and cells smaller than their dots, to the design size and beyond.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (1, 1), juce::Point<int> (20, 300), juce::Point<int> (360, 32),
                       juce::Point<int> (13, 40), juce::Point<int> (36, 33), juce::Point<int> (40, 300),
                       juce::Point<int> (60, 100), juce::Point<int> (360, 656), juce::Point<int> (900, 2000) })
    {
        SCOPED_TRACE (testing::Message() << size.x << " x " << size.y);
        Rig r (size.x, size.y);
        r.rail->readAirFrames = [] (gloam::AirFrame* out, int max)
        {
            for (int i = 0; i < max; ++i)
                out[i] = { 1.0f, 1.0f, 1.0f, 1.0f };
            return max;
        };
        r.set ("climate", 0.9f);
        r.set ("touchVerb", 0.5f);
        r.push (200);
        for (int i = 0; i < 60; ++i)
            r.tick();
        r.press (1, r.rail->padPosition (0, 1));
        r.press (2, r.rail->padPosition (2, 0));

        for (int cell = 0; cell < gloam::rail::numCells; ++cell)
        {
            SCOPED_TRACE (testing::Message() << "cell " << cell);
            const auto parts = r.rail->geometry().parts (cell);
            const auto recorder = r.paintCell (cell);

            // A cell without area draws nothing at all.
            if (parts.bounds.isEmpty())
            {
                EXPECT_TRUE (recorder.ops.empty());
                continue;
            }

            EXPECT_FALSE (recorder.ops.empty());

            // Everything else stays in the cell; only the dots, their shadows and halos may
            // overhang it, by about two dot radii where the pad is smaller than a dot.
            const auto within = parts.bounds.expanded (2.2f * parts.inset + 3.0f);
            for (const auto& op : recorder.ops)
            {
                const auto b = op.bounds();
                ASSERT_TRUE (std::isfinite (b.getX()) && std::isfinite (b.getY()) && std::isfinite (b.getRight())
                             && std::isfinite (b.getBottom()));
                if (op.kind == testing_support::PaintOp::Kind::fill)
                    EXPECT_TRUE (within.contains (b)) << b.toString() << " outside " << parts.bounds.toString();
                else
                    EXPECT_TRUE (within.contains (op.origin)) << op.origin.toString();
            }
        }

        // And the whole rail, whose TOUCH demonstration and ghosts stepped at that size.
        PaintRecorder recorder (juce::Rectangle<int> (0, 0, std::max (1, size.x), std::max (1, size.y)));
        {
            juce::Graphics g (recorder);
            r.rail->paintEntireComponent (g, false);
        }
        for (const auto& op : recorder.ops)
            ASSERT_TRUE (std::isfinite (op.bounds().getX()) && std::isfinite (op.bounds().getBottom()));

        const auto& d = r.rail->touchDemonstration();
        EXPECT_TRUE (std::isfinite (d.t) && std::isfinite (d.fingerX) && std::isfinite (d.speedNorm));
        for (const auto& lens : d.lenses)
            EXPECT_TRUE (std::isfinite (lens.position) && std::isfinite (lens.rate));
    }
}
