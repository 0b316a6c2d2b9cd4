// The world view's software picture as the user sees it: painted into an image (or recorded)
// from small fixture worlds, and judged by relations (which side of NOW, which row, brighter or
// darker than a neighbour), not by copied pixel values.
#include "tests/support/ImageDifference.h"
#include "tests/support/PaintRecorder.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/CanvasRig.h"

#include "ui/shell/Theme.h"
#include "ui/world/SceneMath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>

using namespace canvas_rig;
using testing_support::PaintRecorder;

namespace
{
    // The fixture view: 40 px a second, the play head 5 s behind the write head (NOW at 960).
    constexpr float nowX = 960.0f;
    constexpr double lag = 240000.0;

    juce::Image paintOf (Rig& r)
    {
        // The grain lies somewhere else every paint: the probes judge the scene under it (a frozen
        // view keeps it still, and keeps it).
        r.canvas->setGrainSkippedForTest (! r.canvas->isFrozen());
        juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        r.canvas->paint (g);
        return image;
    }

    void record (Rig& r, PaintRecorder& recorder)
    {
        juce::Graphics g (recorder);
        r.canvas->paint (g);
    }

    int brightness (const juce::Image& image, float x, float y)
    {
        const auto c = image.getPixelAt (juce::roundToInt (x), juce::roundToInt (y));
        return c.getRed() + c.getGreen() + c.getBlue();
    }

    // The x of the frame with absolute index k on the plain axis of the rig's view.
    float plainX (const Rig& r, std::uint64_t k)
    {
        const double writePos = (double) r.engine->writePos.load();
        return (float) (width - (writePos - (double) (k + 1) * 1024.0) * width / (29.0 * 48000.0));
    }

    // The absolute frame index drawn at plain x (frames end at multiples of 1024 samples).
    std::uint64_t frameAtPlainX (const Rig& r, float x)
    {
        const double writePos = (double) r.engine->writePos.load();
        return (std::uint64_t) ((writePos - (width - x) * 29.0 * 48000.0 / width) / 1024.0);
    }

    // A night (dark sky, light layers) with steady rows; each fixture changes what it needs.
    WorldFrame nightFrame()
    {
        auto f = calmFrame();
        f.dayPhase = 0.5f;
        f.windLevel = 0.4f;     // top line at 312 - 64 = 248
        f.waterLevel = 0.6f;
        return f;
    }

    bool identical (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                return false;
        return true;
    }

    // A word as drawn (the recorder drops spaces: "NEW WORLD" reads "NEWWORLD"), the first whose
    // baseline lies in a range.
    std::optional<testing_support::DrawnText> findWord (const PaintRecorder& recorder, const juce::String& word,
                                                        float minBaseline = -1.0e9f, float maxBaseline = 1.0e9f)
    {
        const auto glyphs = recorder.glyphs();
        for (size_t i = 0; i + (size_t) word.length() <= glyphs.size(); ++i)
        {
            const auto& first = glyphs[i];
            if (first.origin.y < minBaseline || first.origin.y > maxBaseline)
                continue;

            bool match = true;
            for (int c = 0; c < word.length() && match; ++c)
                match = glyphs[i + (size_t) c].character == word[c] && glyphs[i + (size_t) c].origin.y == first.origin.y;

            if (match)
                return testing_support::DrawnText { word, first.font, first.colour, first.origin.x, first.origin.x, first.origin.y };
        }
        return std::nullopt;
    }
}

//==================================================================================================
TEST (WorldScenePaint, ATimelinePlacesEachMomentOfAHeldLayerAsTheGripBendsIt)
{
    struct Case
    {
        const char* name;
        double lensFromPlay;   // lens position - play position (samples)
        float fingerX;
        float strength;
        double tFromPlay;      // the moment mapped, from the play position
        float expected;
    };

    // 1200 samples a pixel; the play head at 960, the lens 240000 behind it at plain x 760 or
    // 120000 ahead at 1060.
    const Case cases[] = {
        { "behind: older moments keep their spacing left of the finger", -240000.0, 300.0f, 1.0f, -252000.0, 290.0f },
        { "behind: the gripped moment is under the finger", -240000.0, 300.0f, 1.0f, -240000.0, 300.0f },
        { "behind: finger to play head fills finger to NOW", -240000.0, 300.0f, 1.0f, -120000.0, 630.0f },
        { "behind: past the play head the plain spacing resumes", -240000.0, 300.0f, 1.0f, 24000.0, 980.0f },
        { "ahead: before the play head the plain spacing", 120000.0, 1100.0f, 1.0f, -12000.0, 950.0f },
        { "ahead: play head to lens fills NOW to finger", 120000.0, 1100.0f, 1.0f, 60000.0, 1030.0f },
        { "ahead: beyond the lens the plain spacing", 120000.0, 1100.0f, 1.0f, 132000.0, 1110.0f },
        { "half strength goes half way", -240000.0, 300.0f, 0.5f, -240000.0, 530.0f },
        { "strength at the threshold: the plain axis", -240000.0, 300.0f, 0.001f, -240000.0, 760.0f },
        { "just above the threshold: bent", -240000.0, 300.0f, 0.0011f, -240000.0, 760.0f - 0.0011f * 460.0f },
        { "lens on the play head: older moments from the finger", 0.0, 500.0f, 1.0f, -1200.0, 499.0f },
        { "lens on the play head: newer moments from NOW", 0.0, 500.0f, 1.0f, 1200.0, 961.0f },
        { "lens half a sample behind: a span of one sample", -0.5, 500.0f, 1.0f, -0.25, 615.0f },
    };

    for (const auto& c : cases)
    {
        Rig r;
        r.fill (nightFrame());
        r.down (1, c.fingerX, windY - 0.4f * 0.1f * height);
        ASSERT_GT (r.canvas->grips().begin()->second.weight[0], 0.0f) << c.name;

        const double playPos = (double) r.engine->writePos.load() - lag;
        auto& lens = r.lens (0);
        lens.outState.store (LayerLens::Held);
        lens.outGain.store (c.strength);
        lens.outPos.store (playPos + c.lensFromPlay);

        const auto t = r.canvas->layerTimeline (0);
        EXPECT_TRUE (t.held) << c.name;
        EXPECT_FLOAT_EQ (t.gripX, c.fingerX) << c.name;
        EXPECT_FLOAT_EQ (t.nowX, nowX) << c.name;
        EXPECT_DOUBLE_EQ (t.playPos, playPos) << c.name;
        EXPECT_NEAR (WorldCanvas::timelineX (t, playPos + c.tFromPlay), c.expected, 0.01f) << c.name;

        // The frame under any x is the first whose moment is drawn at or right of it.
        const int n = r.canvas->numFrames();
        for (int i : { 0, 1, n / 3, n / 2, n - 300, n - 2, n - 1 })
        {
            const float x = WorldCanvas::timelineX (t, gloam::frameEndPosition (i, n, r.canvas->frameIndexEnd()));
            EXPECT_EQ (r.canvas->frameIndexAtX (t, x), i) << c.name << ", frame " << i;
            EXPECT_EQ (r.canvas->frameIndexAtX (t, x + 0.01f), i + 1) << c.name << ", frame " << i;
        }
    }
}

TEST (WorldScenePaint, AFollowingLayerIsDrawnOnThePlainAxis)
{
    Rig r;
    r.fill (nightFrame());
    r.down (1, 300.0f, windY - 32.0f);
    auto& lens = r.lens (0);
    lens.outState.store (0);
    lens.outGain.store (1.0f);
    lens.outPos.store (1000.0 * 1024.0);

    const auto t = r.canvas->layerTimeline (0);
    EXPECT_FALSE (t.held);
    EXPECT_EQ (t.lensStrength, 0.0f);
    EXPECT_EQ (t.gripX, 0.0f);
    const double writePos = (double) r.engine->writePos.load();
    EXPECT_NEAR (WorldCanvas::timelineX (t, writePos - 48000.0), width - 40.0f, 1e-3f);
}

//==================================================================================================
TEST (WorldScenePaint, EachLayerIsDrawnInItsRowAndTheFutureLiesInShade)
{
    // Rain falls and singer 0 sings only between 20 and 15 s ago (plain x 360 .. 560).
    Rig r;
    const auto first = r.pushed;
    r.pushFrames (first, 2000, [&] (std::uint64_t k)
    {
        auto f = nightFrame();
        const bool inWindow = k >= first + 2000 - 938 && k < first + 2000 - 703;
        f.rainIntensity = inWindow ? 0.3f : 0.0f;
        f.singerPosition[0] = 0.3f;                  // 0.682 H
        f.singerLevel[0] = inWindow ? 0.8f : 0.1f;
        return f;
    });
    r.tick();

    const auto image = paintOf (r);
    const float singerY = 0.94f * height + (0.08f - 0.94f) * height * 0.3f;

    // Wind: its bright line sits at the top of its band, over the dark sky above it.
    EXPECT_GT (brightness (image, 200, 248), brightness (image, 200, 200) + 20);
    // Rain: a band in the rain row only where it rained.
    EXPECT_GT (brightness (image, 460, rainY), brightness (image, 200, rainY) + 6);
    EXPECT_GT (brightness (image, 460, rainY), brightness (image, 700, rainY) + 6);
    // Insects: a singer glows where it sings; elsewhere only its faint trace.
    EXPECT_GT (brightness (image, 460, singerY), brightness (image, 700, singerY) + 40);
    // Water: its line over the ground below the wind.
    EXPECT_GT (brightness (image, 200, waterY), brightness (image, 200, waterY - 40) + 20);

}

TEST (WorldScenePaint, TheFutureLiesInShade)
{
    // By day: the future (right of NOW) is darker than the past at the same height.
    Rig r;
    auto day = nightFrame();
    day.dayPhase = 0.0f;
    r.fill (day);
    const auto image = paintOf (r);
    for (float y : { 150.0f, 400.0f })
        EXPECT_LT (brightness (image, nowX + 40.0f, y), brightness (image, nowX - 100.0f, y) - 10) << y;
}

TEST (WorldScenePaint, NewWorldsAreMarkedWhereTheyBeganWithTheirKind)
{
    Rig r;
    const auto first = r.pushed;
    const auto seed = first + 1600, kind = first + 1200;
    r.pushFrames (first, 2000, [&] (std::uint64_t k)
    {
        auto f = nightFrame();
        f.newWorld = (k == seed || k == kind) ? 1 : 0;
        f.world = k == kind ? 2 : 255;    // a new seed in the same kind; a change to CAVE
        return f;
    });
    r.tick();

    const float seedX = plainX (r, seed), kindX = plainX (r, kind);

    PaintRecorder recorder ({ 0, 0, width, height });
    record (r, recorder);
    const float labelTop = 0.3f * height;
    const auto seedLabel = findWord (recorder, "NEWWORLD", labelTop, labelTop + 14.0f);
    const auto kindLabel = findWord (recorder, "CAVE", labelTop, labelTop + 14.0f);
    ASSERT_TRUE (seedLabel.has_value());
    ASSERT_TRUE (kindLabel.has_value());
    EXPECT_NEAR (seedLabel->left, (float) ((int) seedX + 5), 3.0f);
    EXPECT_NEAR (kindLabel->left, (float) ((int) kindX + 5), 3.0f);
    EXPECT_FALSE (findWord (recorder, "MEADOW").has_value());

    // Each marker is a bright line with a glow trailing to its right.
    const auto image = paintOf (r);
    for (float x : { seedX, kindX })
    {
        EXPECT_GT (brightness (image, x, 150), brightness (image, x - 4.0f, 150) + 30) << x;
        EXPECT_GT (brightness (image, x + 8.0f, 150), brightness (image, x - 8.0f, 150)) << x;
    }
}

TEST (WorldScenePaint, AStoppedTransportDashesTheNowLineAndDimsItsDots)
{
    const float dotY = windY - 0.4f * 0.1f * height;

    Rig r;
    r.fill (nightFrame());
    r.engine->lastRunning.store (true);
    const auto running = paintOf (r);
    PaintRecorder runningRecord ({ 0, 0, width, height });
    record (r, runningRecord);

    r.engine->lastRunning.store (false);
    const auto stopped = paintOf (r);
    PaintRecorder stoppedRecord ({ 0, 0, width, height });
    record (r, stoppedRecord);

    const auto now = findWord (runningRecord, "NOW");
    ASSERT_TRUE (now.has_value());
    EXPECT_NEAR (now->left, nowX + 5.0f, 2.0f);
    EXPECT_FALSE (findWord (runningRecord, "STOPPED").has_value());
    EXPECT_FALSE (findWord (stoppedRecord, "NOW").has_value());
    const auto stoppedLabel = findWord (stoppedRecord, "STOPPED");
    ASSERT_TRUE (stoppedLabel.has_value());
    EXPECT_NEAR (stoppedLabel->left, nowX + 5.0f, 2.0f);
    EXPECT_GT (stoppedLabel->colour.getAlpha(), now->colour.getAlpha());   // brighter when it matters

    // The bright line of what is heard stands out from the field beside it, and its label reads.
    for (const auto* image : { &running, &stopped })
        EXPECT_GT (brightness (*image, nowX, 26), brightness (*image, nowX - 4.0f, 26) + 140) << (image == &running);
    EXPECT_GE (now->colour.getAlpha(), 0x99);
    EXPECT_GE (stoppedLabel->colour.getAlpha(), 0xcc);

    // Running: one unbroken line. Stopped: dashes of 5 px every 12.
    const int x = (int) nowX;
    EXPECT_NEAR (brightness (running, (float) x, 26), brightness (running, (float) x, 32), 3);
    EXPECT_GT (brightness (stopped, (float) x, 26), brightness (stopped, (float) x, 32) + 8);
    EXPECT_GT (brightness (stopped, (float) x, 38), brightness (stopped, (float) x, 44) + 8);

    // The dots at the play head are dimmer while stopped.
    EXPECT_GT (brightness (running, nowX, dotY), brightness (stopped, nowX, dotY) + 30);
    EXPECT_GT (brightness (running, nowX + 10.0f, dotY), brightness (stopped, nowX + 10.0f, dotY));
}

TEST (WorldScenePaint, ALoopWindowSpansTheFingersThatHoldItsLayer)
{
    Rig r;
    r.fill (nightFrame());
    const float y = windY - 32.0f;
    r.down (1, 300.0f, y);
    r.down (2, 700.0f, y);
    ASSERT_EQ (r.canvas->grips().size(), 2u);
    ASSERT_EQ (r.lens (0).looping.load(), 1);   // the second finger opened the window
    const auto looped = paintOf (r);
    r.lens (0).looping.store (0);
    const auto plain = paintOf (r);

    for (float probeY : { 20.0f, 500.0f, 640.0f })
    {
        EXPECT_GT (brightness (looped, 500, probeY), brightness (plain, 500, probeY)) << probeY;
        EXPECT_GT (brightness (looped, 300, probeY), brightness (looped, 296, probeY)) << probeY;   // its edges
        EXPECT_GT (brightness (looped, 700, probeY), brightness (looped, 704, probeY)) << probeY;
        EXPECT_EQ (brightness (looped, 200, probeY), brightness (plain, 200, probeY)) << probeY;
        EXPECT_EQ (brightness (looped, 800, probeY), brightness (plain, 800, probeY)) << probeY;
    }

    // One finger alone makes no window.
    r.up (2, 700.0f, y);
    r.lens (0).looping.store (1);
    const auto single = paintOf (r);
    r.lens (0).looping.store (0);
    EXPECT_TRUE (identical (single, paintOf (r)));
}

TEST (WorldScenePaint, AHighlightedLayerStandsOutAlongItsRow)
{
    Rig r;
    r.fill (nightFrame());
    const auto before = paintOf (r);

    // The rail holds the WATER cell: its row glows.
    r.focus = 1.0f;
    r.canvas->heldRailLayer = [] { return (int) WorldEngine::waterLayer; };
    r.canvas->railTouchTime = [&r] { return r.clockMs; };
    for (int i = 0; i < 30; ++i)
    {
        r.advance (16);
        r.tick();
    }
    ASSERT_GT (r.canvas->rowGlowOf (WorldEngine::waterLayer), 0.9f);
    const auto lit = paintOf (r);

    // Brighter on the water line on both sides of NOW, the most where it is about to be heard.
    const int past = brightness (lit, 300, waterY) - brightness (before, 300, waterY);
    const int future = brightness (lit, 1040, waterY) - brightness (before, 1040, waterY);
    EXPECT_GT (past, 10);
    EXPECT_GT (future, past);
    // Away from it nothing changes.
    EXPECT_EQ (brightness (lit, 300, 150), brightness (before, 300, 150));
    EXPECT_EQ (brightness (lit, 1040, 150), brightness (before, 1040, 150));
}

//==================================================================================================
TEST (WorldScenePaint, AFrozenPaintIsTheSameEveryRun)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");

    auto run = []
    {
        Rig r;
        r.fill (nightFrame(), 1000);
        r.pushFrames (r.pushed, 1000, [] (std::uint64_t k)
        {
            auto f = nightFrame();
            f.rainIntensity = 0.7f;
            f.thunderLevel = k % 200 < 20 ? 0.9f : 0.0f;
            f.lastStrikeDistance = 0.2f;
            f.hitCount = 4;
            for (int h = 0; h < 4; ++h)
                f.hits[h] = { 0.2f * (float) h, 0.7f };
            f.hornLevel = 0.6f;
            f.hornProgress = 0.4f;
            f.hornTone = 0.5f;
            return f;
        });
        r.tick();
        r.down (1, 420.0f, windY - 80.0f);
        r.verb = 1.0f;
        r.down (2, 640.0f, waterY);
        r.advance (40);
        r.tick();
        return paintOf (r);
    };

    const auto a = run();
    const auto b = run();
    EXPECT_TRUE (identical (a, b));
    EXPECT_TRUE (testing_support::matchesGolden (a, "ui/world/golden/world_scene_night_storm.png", 40, 0.004));
}

namespace
{
    // Heavy weather: rain bands, hits, ring events, thunder columns, bolts and flash.
    void pushHeavyWeather (Rig& r)
    {
        r.pushFrames (0, 2000, [] (std::uint64_t k)
        {
            auto f = nightFrame();
            f.rainIntensity = 0.8f;
            // Lit near the play head too (5 s, 234 frames, before the newest): the sky flashes.
            f.thunderLevel = (k + 30) % 200 < 30 ? 0.9f - 0.02f * (float) ((k + 30) % 200) : 0.0f;
            f.lastStrikeDistance = 0.2f;
            f.hitCount = 3;
            for (int h = 0; h < 3; ++h)
                f.hits[h] = { 0.3f * (float) h, 0.2f + 0.3f * (float) h };
            f.ringEventCount = k % 3 == 0 ? 2 : 0;
            f.ringEvents[1] = { 0.5f, 0.9f };
            return f;
        });
        r.tick();
    }

    // A grip and a touch between pixels: their marks and glows are kept images.
    void fingersBetweenPixels (Rig& r)
    {
        r.down (1, 420.6f, windY - 80.3f);
        r.verb = 1.0f;
        r.down (2, 640.3f, waterY + 0.4f);
        r.advance (40);
        r.tick();
    }
}

TEST (WorldScenePaint, TheFrameImagePaintsThePictureOfAStraightPaintAndKeepsToTheClip)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    Rig r;
    pushHeavyWeather (r);

    // The layers' bands and lines drawn as column spans have edges of their own, and the kept
    // round glows sit at whole pixels (the next tests measure both); everything else is the same
    // pixel for pixel.
    r.canvas->setColumnSpansUsedForTest (false);
    r.canvas->setKeptGlowsUsedForTest (false);
    const auto framed = paintOf (r);
    r.canvas->setFrameImageUsedForTest (false);
    const auto straight = paintOf (r);
    r.canvas->setFrameImageUsedForTest (true);
    EXPECT_TRUE (identical (framed, straight));

    // A paint of part of the view leaves the rest as it was.
    juce::Image clipped (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    const juce::Rectangle<int> part (300, 100, 400, 300);
    {
        juce::Graphics g (clipped);
        g.reduceClipRegion (part);
        r.canvas->paint (g);
    }
    EXPECT_EQ (clipped.getPixelAt (part.getCentreX(), part.getCentreY()), framed.getPixelAt (part.getCentreX(), part.getCentreY()));
    EXPECT_EQ (clipped.getPixelAt (part.getX() - 1, part.getY()), juce::Colours::black);
    EXPECT_EQ (clipped.getPixelAt (part.getRight(), part.getBottom()), juce::Colours::black);
}

TEST (WorldScenePaint, TheLayersAsColumnSpansKeepTheRenderersPicture)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    Rig r;
    pushHeavyWeather (r);

    const auto spans = paintOf (r);
    r.canvas->setFrameImageUsedForTest (false);
    const auto renderer = paintOf (r);

    // Within a few levels but where a line ends, turns back or jumps (the bolts' corners most):
    // there a pixel or two differs by up to a sixth of the way.
    const auto d = testing_support::imageDifference (spans, renderer);
    std::printf ("column spans against the renderer: largest %d, over 3 levels: %d of %d\n", d.largest, d.over3,
                 width * height);
    EXPECT_LE (d.largest, 40);
    EXPECT_LE (d.over3, width * height / 200);
}

namespace
{
    // The view painted as an editor scaled by s paints it: through a context with that scale,
    // into an image of its pixels.
    juce::Image paintAtScale (Rig& r, float s)
    {
        juce::Image image (juce::Image::RGB, (int) std::ceil (width * s - 0.001f), (int) std::ceil (height * s - 0.001f), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (s));
        r.canvas->paint (g);
        return image;
    }
}

// The scales people see the view at: full screen on 1280 x 800 and on 1920 x 1080, a plug-in
// window a quarter larger, twice and two and a half times the design size.
constexpr float scales[] { 1.0667f, 1.25f, 1.54f, 2.0f, 2.5f };

TEST (WorldScenePaint, AtEveryScaleTheFrameImageGivesTheRenderersPicture)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    Rig r;
    pushHeavyWeather (r);

    // As at the view's own scale, everything but the layers' column spans and the kept round
    // glows is the renderer's own drawing (the next test measures those two): the kept images,
    // sprites and grain made at the view's pixels and placed at whole ones, the rows and columns,
    // the vignette's and the grain's passes.
    r.canvas->setColumnSpansUsedForTest (false);
    r.canvas->setKeptGlowsUsedForTest (false);

    for (const float s : scales)
    {
        SCOPED_TRACE (s);
        const auto framed = paintAtScale (r, s);
        EXPECT_EQ (r.canvas->frameOfLastPaint(), framed.getBounds());   // the frame image, at the view's pixels

        r.canvas->setFrameImageUsedForTest (false);
        const auto straight = paintAtScale (r, s);
        r.canvas->setFrameImageUsedForTest (true);
        EXPECT_TRUE (r.canvas->frameOfLastPaint().isEmpty());

        // The same pixels where the view covers them wholly (the last row and column are only
        // partly the view's), but for a level where a position rounds the other way.
        const juce::Rectangle<int> whole (0, 0, (int) std::floor (width * s), (int) std::floor (height * s));
        const auto d = testing_support::imageDifference (framed.getClippedImage (whole).createCopy(),
                                                         straight.getClippedImage (whole).createCopy());
        EXPECT_LE (d.largest, 1);
    }
}

TEST (WorldScenePaint, AtEveryScaleTheLayersAndKeptGlowsKeepTheRenderersPicture)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    Rig r;
    pushHeavyWeather (r);
    fingersBetweenPixels (r);

    for (const float s : scales)
    {
        SCOPED_TRACE (s);
        const auto framed = paintAtScale (r, s);
        r.canvas->setFrameImageUsedForTest (false);
        const auto straight = paintAtScale (r, s);
        r.canvas->setFrameImageUsedForTest (true);

        // Within the tolerance of the same measure at the view's own scale.
        const auto d = testing_support::imageDifference (framed, straight);
        const int pixels = framed.getWidth() * framed.getHeight();
        std::printf ("frame image at scale %.4f against the renderer: largest %d, over 3 levels: %d of %d\n", s, d.largest,
                     d.over3, pixels);
        EXPECT_LE (d.largest, 40);
        EXPECT_LE (d.over3, pixels / 200);
    }
}

TEST (WorldScenePaint, AtEveryScaleTheGrainCoversTheWholeView)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    Rig r;
    r.pushFrames (0, 2000, [] (std::uint64_t) { return nightFrame(); });
    r.tick();

    for (const float s : { 1.0f, 1.0667f, 2.0f })
    {
        SCOPED_TRACE (s);
        r.canvas->setGrainSkippedForTest (true);
        const auto without = paintAtScale (r, s);
        r.canvas->setGrainSkippedForTest (false);
        const auto with = paintAtScale (r, s);

        // Every row and every column of the view's pixels has grain in it.
        std::vector<int> rows ((size_t) with.getHeight()), columns ((size_t) with.getWidth());
        for (int y = 0; y < with.getHeight(); ++y)
            for (int x = 0; x < with.getWidth(); ++x)
                if (with.getPixelAt (x, y) != without.getPixelAt (x, y))
                {
                    ++rows[(size_t) y];
                    ++columns[(size_t) x];
                }
        EXPECT_EQ (std::count (rows.begin(), rows.end(), 0), 0);
        EXPECT_EQ (std::count (columns.begin(), columns.end(), 0), 0);
    }
}

TEST (WorldScenePaint, TheKeptGlowsKeepTheRenderersPicture)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");

    // The NOW dots' glows (and a touch's) from kept images at whole pixels, and a grip's disc
    // and ring from kept images, against the renderer's own fills: three levels at most, on a
    // calm night and in a storm with fingers between pixels.
    struct Case
    {
        const char* name;
        bool storm;
    };
    const Case cases[] { { "calm", false }, { "storm with fingers", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        if (c.storm)
        {
            pushHeavyWeather (r);
            fingersBetweenPixels (r);

            // The grip moves on between pixels: its marks are made again in the images of
            // those it leaves.
            r.canvas->setColumnSpansUsedForTest (false);
            for (float dx : { 0.25f, 0.5f, 0.75f, 0.0f, 0.6f })
            {
                r.drag (1, 420.0f + dx, windY - 80.3f);
                paintOf (r);
            }
        }
        else
        {
            r.pushFrames (0, 2000, [] (std::uint64_t) { return nightFrame(); });
            r.tick();
        }

        r.canvas->setColumnSpansUsedForTest (false);
        const auto kept = paintOf (r);
        r.canvas->setKeptGlowsUsedForTest (false);
        const auto renderer = paintOf (r);

        const auto d = testing_support::imageDifference (kept, renderer);
        std::printf ("kept glows against the renderer (%s): largest %d, over 3 levels: %d\n", c.name, d.largest, d.over3);
        EXPECT_GT (d.largest, 0);   // the glows were drawn from the kept images
        EXPECT_LE (d.largest, 3);

        // Around the grip, far from any glow, its disc and ring are the renderer's own.
        if (c.storm)
        {
            const juce::Rectangle<int> grip (340, (int) windY - 165, 162, 170);
            EXPECT_TRUE (identical (kept.getClippedImage (grip).createCopy(), renderer.getClippedImage (grip).createCopy()));
        }
    }
}

TEST (WorldScenePaint, WithOneFrameOnlySkyAndButtonAreDrawn)
{
    Rig r;
    r.pushFrames (0, 1, [] (std::uint64_t) { return nightFrame(); });
    r.tick();
    ASSERT_EQ (r.canvas->numFrames(), 1);

    PaintRecorder recorder ({ 0, 0, width, height });
    record (r, recorder);

    // The sky's gradient over the whole view, the button and its caption: nothing else.
    const auto fills = recorder.fills();
    ASSERT_EQ (fills.size(), 2u);
    EXPECT_EQ (recorder.ops[0].kind, testing_support::PaintOp::Kind::fill);
    EXPECT_EQ (fills[0].bounds(), juce::Rectangle<float> (0, 0, (float) width, (float) height));
    EXPECT_EQ (fills[1].bounds(), juce::Rectangle<float> ((float) width - 106.0f, 8.0f, 94.0f, 22.0f));
    EXPECT_EQ (recorder.ops.size(), 2u + recorder.glyphs().size());
    ASSERT_TRUE (findWord (recorder, "NEWWORLD").has_value());
    EXPECT_EQ (r.canvas->newWorldButtonBounds(), juce::Rectangle<int> (width - 106, 8, 94, 22));
}

TEST (WorldScenePaint, TheButtonCaptionKeepsItsFontWhateverWasDrawnBefore)
{
    // Before two frames exist and once the NOW label has been drawn, the same 10-px caption.
    Rig r;
    PaintRecorder empty ({ 0, 0, width, height });
    record (r, empty);

    r.fill (nightFrame());
    PaintRecorder full ({ 0, 0, width, height });
    record (r, full);

    const auto a = findWord (empty, "NEWWORLD", 8.0f, 30.0f);
    const auto b = findWord (full, "NEWWORLD", 8.0f, 30.0f);
    ASSERT_TRUE (a.has_value());
    ASSERT_TRUE (b.has_value());
    EXPECT_FLOAT_EQ (a->font.getHeight(), 10.0f);
    EXPECT_EQ (a->font, b->font);
    EXPECT_EQ (a->baseline, b->baseline);
}

//==================================================================================================
TEST (WorldScenePaint, AGripTetherEndsOnTheLayerAsDrawnUnderTheFinger)
{
    // The wind rises 13 s ago: under a finger 14.5 s back it is still low. A tether counted in
    // 24-second frames would end 12 s back, on the raised wind.
    Rig r;
    const auto first = r.pushed;
    const auto rise = first + 2000 - (std::uint64_t) (13.0 * 46.875);
    r.pushFrames (first, 2000, [&] (std::uint64_t k)
    {
        auto f = nightFrame();
        f.windTone = k < rise ? 0.2f : 0.8f;
        return f;
    });
    r.tick();

    const float fx = width - 14.5f * 40.0f;
    const float lowY = 0.62f * height + (0.16f - 0.62f) * height * 0.2f - 0.4f * 0.1f * height;
    r.down (1, fx, lowY);
    const auto& finger = r.canvas->grips().begin()->second;
    ASSERT_GT (finger.weight[0], 0.0f);

    PaintRecorder recorder ({ 0, 0, width, height });
    record (r, recorder);

    // The tether: a stroke in the wind's colour from the finger, bulging right by up to 12 px.
    const auto wind = WorldCanvas::layerColour (0);
    bool found = false;
    for (const auto& op : recorder.fills())
    {
        const auto b = op.bounds();
        if (op.colour.withAlpha ((juce::uint8) 255) == wind && b.getX() > fx - 3.0f && b.getRight() < fx + 12.0f
            && b.getHeight() > 0.0f && b.getHeight() < 10.0f)
        {
            found = true;
            EXPECT_NEAR (b.getCentreY(), lowY, 4.0f);
        }
    }
    EXPECT_TRUE (found);
}

TEST (WorldScenePaint, AHorizonTetherWithNoTrackUnderwayEndsOnTheHorizonLine)
{
    // A horn sounds between 20 and 15 s ago; a finger grips it there, then drags to 10 s ago,
    // where neither horn nor passing vehicle is under way.
    Rig r;
    const auto first = r.pushed;
    r.pushFrames (first, 2000, [&] (std::uint64_t k)
    {
        auto f = nightFrame();
        const bool horn = k >= first + 2000 - 938 && k < first + 2000 - 703;
        f.hornLevel = horn ? 0.8f : 0.0f;
        f.hornProgress = 0.0f;    // its track at 0.03 H
        return f;
    });
    r.tick();

    const float trackY = 0.03f * height;
    r.down (1, 460.0f, trackY);
    ASSERT_GT (r.canvas->grips().begin()->second.weight[4], 0.0f);
    r.advance (16);
    r.drag (1, 560.0f, trackY + 40.0f);
    r.advance (16);
    r.drag (1, 660.0f, trackY + 80.0f);
    const auto& finger = r.canvas->grips().begin()->second;
    ASSERT_GT (finger.weight[4], 0.0f);

    PaintRecorder recorder ({ 0, 0, width, height });
    record (r, recorder);

    const auto horizon = WorldCanvas::layerColour (4);
    bool found = false;
    for (const auto& op : recorder.fills())
    {
        const auto b = op.bounds();
        if (op.colour.withAlpha ((juce::uint8) 255) == horizon && b.getX() > finger.x - 3.0f
            && b.getRight() < finger.x + 12.0f && b.getHeight() > 10.0f)
        {
            found = true;
            EXPECT_NEAR (b.getY(), 0.105f * height, 3.0f);
            EXPECT_NEAR (b.getBottom(), finger.y, 3.0f);
        }
    }
    EXPECT_TRUE (found);
}

TEST (WorldScenePaint, RainHitsOfAFrameStayWithinItsWidth)
{
    // Ten times wider than usual, so that the spread of one frame's hits is whole pixels.
    Rig r;
    r.canvas->setBounds (0, 0, width * 10, height);
    const auto first = r.pushed;
    const auto wet = first + 1000;
    r.pushFrames (first, 2000, [&] (std::uint64_t k)
    {
        auto f = nightFrame();
        f.hitCount = k == wet ? WorldFrame::maxHits : 0;
        for (int h = 0; h < WorldFrame::maxHits; ++h)
            f.hits[h] = { 0.5f, 1.0f };
        return f;
    });
    r.tick();

    PaintRecorder recorder ({ 0, 0, width * 10, height });
    record (r, recorder);

    // The sprites of the hits (the vignette, the one other image, covers the whole view).
    std::vector<float> xs;
    for (const auto& op : recorder.ops)
        if (op.kind == testing_support::PaintOp::Kind::image && op.bounds().getWidth() < 40.0f)
            xs.push_back (op.bounds().getCentreX());
    ASSERT_EQ (xs.size(), (size_t) WorldFrame::maxHits);

    const double frameWidth = width * 10.0 / (48000.0 / 1024.0 * 29.0);
    const auto [lo, hi] = std::minmax_element (xs.begin(), xs.end());
    EXPECT_NEAR (*hi - *lo, 5.0 / 6.0 * frameWidth, 1.0);
}

TEST (WorldScenePaint, HitAndRingCountsBeyondTheirArraysAreClamped)
{
    Rig r;
    r.fill (nightFrame(), 1000);
    r.pushFrames (r.pushed, 1000, [] (std::uint64_t)
    {
        auto f = nightFrame();
        f.hitCount = 1000000;
        f.ringEventCount = 1000000;
        return f;
    });
    r.pushFrames (r.pushed, 10, [] (std::uint64_t)
    {
        auto f = nightFrame();
        f.hitCount = -5;
        f.ringEventCount = -7;
        return f;
    });
    r.tick();

    PaintRecorder recorder ({ 0, 0, width, height });
    record (r, recorder);

    int sprites = 0;
    for (const auto& op : recorder.ops)
        sprites += op.kind == testing_support::PaintOp::Kind::image && op.bounds().getWidth() < 40.0f ? 1 : 0;
    EXPECT_GT (sprites, 0);
    EXPECT_LE (sprites, r.canvas->numFrames() * (WorldFrame::maxHits + WorldFrame::maxRingEvents));
}

TEST (WorldScenePaint, ThePlayHeadFrameIsCountedSignedAndClampedToTheCopy)
{
    struct Case
    {
        const char* name;
        double writePos, lag;
        int framesRead;
        std::uint64_t next;
        int expected;
    };

    const Case cases[] = {
        { "no frame", 10240.0, 2048.0, 0, 10, -1 },
        { "the play head inside the copy", 100.0 * 1024.0, 10.0 * 1024.0, 50, 100, 40 },
        { "early in a run: before sample 0", 4.0 * 1024.0, 240000.0, 4, 4, 0 },
        { "before the oldest frame held", 1000.0 * 1024.0, 900.0 * 1024.0, 50, 1000, 0 },
        { "ahead of the newest frame", 100.0 * 1024.0, -5.0 * 1024.0, 50, 100, 49 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (gloam::scene::playHeadFrame (c.writePos, c.lag, c.framesRead, c.next), c.expected) << c.name;
}

namespace
{
    // A context that draws nothing and keeps nothing: what a paint allocates into it is the
    // view's own doing, not the rasteriser's.
    class NullContext : public juce::LowLevelGraphicsContext
    {
    public:
        bool isVectorDevice() const override { return false; }
        void setOrigin (juce::Point<int>) override {}
        void addTransform (const juce::AffineTransform&) override {}
        float getPhysicalPixelScaleFactor() override { return 1.0f; }
        bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
        bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
        void excludeClipRectangle (const juce::Rectangle<int>&) override {}
        void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
        void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
        bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
        juce::Rectangle<int> getClipBounds() const override { return { 0, 0, width, height }; }
        bool isClipEmpty() const override { return false; }
        void saveState() override {}
        void restoreState() override {}
        void beginTransparencyLayer (float) override {}
        void endTransparencyLayer() override {}
        void setFill (const juce::FillType&) override {}
        void setOpacity (float) override {}
        void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
        void fillRect (const juce::Rectangle<int>&, bool) override {}
        void fillRect (const juce::Rectangle<float>&) override {}
        void fillRectList (const juce::RectangleList<float>&) override {}
        void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
        void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
        void drawLine (const juce::Line<float>&) override {}
        void setFont (const juce::Font& f) override { font = f; }
        const juce::Font& getFont() override { return font; }
        void drawGlyph (int, const juce::AffineTransform&) override {}

    private:
        juce::Font font;
    };
}

TEST (WorldScenePaint, ASteadyPaintMakesNoStorageOfItsOwn)
{
    // Heavy weather with fingers on it, a highlight and both kinds of markers; strokes are left
    // out (JUCE's stroker makes its own storage for every stroke).
    Rig r;
    r.pushFrames (0, 2000, [] (std::uint64_t k)
    {
        auto f = nightFrame();
        f.rainIntensity = 0.8f;
        f.thunderLevel = k % 200 < 20 ? 0.9f : 0.0f;
        f.lastStrikeDistance = 0.2f;
        f.hitCount = WorldFrame::maxHits;
        f.ringEventCount = 2;
        for (auto& s : f.singerLevel)
            s = 0.7f;
        f.hornLevel = 0.6f;
        f.passLevel = 0.5f;
        f.newWorld = k % 500 == 0 ? 1 : 0;
        f.world = k % 1000 == 0 ? 3 : 255;
        return f;
    });
    r.tick();
    r.down (1, 420.0f, windY - 80.0f);
    r.verb = 1.0f;
    r.down (2, 640.0f, waterY);
    r.focus = 1.0f;
    r.canvas->heldRailLayer = [] { return (int) WorldEngine::rainLayer; };
    r.canvas->railTouchTime = [&r] { return r.clockMs; };
    r.advance (16);
    r.tick();
    r.canvas->setStrokesSkippedForTest (true);

    NullContext context;
    for (int i = 0; i < 3; ++i)
    {
        juce::Graphics g (context);
        r.canvas->paint (g);
    }

    juce::Graphics g (context);
    rt::ScopedAudioThread watch;
    r.canvas->paint (g);
    EXPECT_EQ (watch.counts().allocations, 0);
}
