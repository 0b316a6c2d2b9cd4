#include "processor/GloamwoodProcessor.h"
#include "ui/shell/Theme.h"
#include "ui/world/ControlRail.h"

#include "tests/support/ImageDifference.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/RepaintRecorder.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/RailTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using core::ui::PointerPhase;
using testing_support::pointer;

// The rail's kept picture against the rail drawn straight through the renderer, as the editor
// shows it: inside a content scaled to the window (1.0667 on a 1280 x 800 screen, 1.54 on
// 1920 x 1080, 2 on a doubled window), 44 units down under the top bar, so its pixels start
// part of the way into a window pixel.
namespace
{
    struct ScaledRail
    {
        GloamwoodProcessor processor;
        juce::Component window, content;
        std::unique_ptr<ControlRail> rail;
        float scale;
        double now = 10000.0;
        std::uint64_t pushed = 0;
        int activity = 0;
        int meterStep = 0;
        bool meterMoves = true;
        juce::Image::PixelFormat windowFormat = juce::Image::RGB;

        explicit ScaledRail (float s, int railWidth = 360, int railHeight = 656) : scale (s)
        {
            rail = std::make_unique<ControlRail> (processor.engine, processor.parameters);
            rail->stopTimer();
            rail->clock = [this] { return now; };
            rail->railActivity = [this] { return activity; };
            rail->canvasHeight = [] { return 564.0f; };
            rail->readAirFrames = [this] (gloam::AirFrame* out, int n)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float v = 0.5f + 0.45f * std::sin (0.2f * (float) (i + meterStep));
                    out[i] = { v, 0.9f * v, v, 0.95f };
                }
                return n;
            };

            content.setBounds (0, 0, railWidth, railHeight + 44);
            content.setTransform (juce::AffineTransform::scale (s));
            content.addAndMakeVisible (*rail);
            rail->setBounds (0, 44, railWidth, railHeight);
            window.setBounds (0, 0, (int) std::ceil ((float) railWidth * s), (int) std::ceil ((float) (railHeight + 44) * s));
            window.addAndMakeVisible (content);
        }

        ~ScaledRail() { content.removeAllChildren(); }

        void push (int n)
        {
            const juce::SpinLock::ScopedLockType hold (processor.engine.frames.lock);
            for (int i = 0; i < n; ++i, ++pushed)
                processor.engine.frames.push (testing_support::busyRailFrame (pushed), pushed);
        }

        void tick (int frames = 2)
        {
            push (frames);
            now += 33.0;
            meterStep += meterMoves ? 1 : 0;
            rail->timerCallback();
        }

        void set (const char* id, float v) { processor.parameters.getParameter (id)->setValueNotifyingHost (v); }

        // Into the demonstration's rest (its rows are back with the present 11 s into the
        // cycle), the world and the meter still, no ghost traffic left; painted once there.
        void settleAtRest()
        {
            set ("passRate", 0.0f);
            push (200);
            meterMoves = false;
            for (int i = 0; i < 330; ++i)
                tick (0);
            paint (true);
        }

        // The window's pixels under the rail, painted as the window paints a repaint of the
        // rail: into an image of the repainted area (RGB, or ARGB as on an X server with shared
        // memory), the renderer's origin at its corner.
        juce::Image paint (bool kept)
        {
            const auto area = rail->getBounds().toFloat().transformedBy (content.getTransform()).getSmallestIntegerContainer();
            juce::Image image (windowFormat, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
            rail->setKeptPictureUsedForTest (kept);
            {
                juce::LowLevelGraphicsSoftwareRenderer context (image, -area.getPosition(), juce::RectangleList<int> (image.getBounds()));
                juce::Graphics g (context);
                window.paintEntireComponent (g, false);
            }
            rail->setKeptPictureUsedForTest (true);
            return image;
        }
    };
}

TEST (RailPicture, TheKeptPictureIsTheStraightPaintAtEveryScaleThroughEveryChange)
{
    gloam::defaultTheme().apply();

    for (float s : { 1.0f, 1280.0f / 1200.0f, 1080.0f / 700.0f, 2.0f })
    {
        SCOPED_TRACE (testing::Message() << "scale " << s);
        ScaledRail r (s);
        r.windowFormat = s == 1.0f || s == 2.0f ? juce::Image::ARGB : juce::Image::RGB;
        r.set ("climate", 0.8f);
        r.set ("touchVerb", 0.5f);
        r.set ("touchMass", 0.8f);
        r.set ("passRate", 1.0f);
        r.push (200);

        int worst = 0;
        auto check = [&] (const char* what)
        {
            SCOPED_TRACE (what);
            const auto kept = r.paint (true);
            EXPECT_TRUE (r.rail->keptPicture().usedByLastPaint());
            const auto straight = r.paint (false);
            const auto d = testing_support::imageDifference (kept, straight);
            worst = std::max (worst, d.largest);
            // The renderer's own picture of a small shape moves by up to 3 levels with where its
            // pixels lie, and the fixture's frames stack three drops on one spot; a stale layer
            // differs by far more, and over many pixels.
            EXPECT_LE (d.largest, 12);
            EXPECT_LE (d.over3, kept.getWidth() * kept.getHeight() / 2000);
        };

        // The demonstration from its press through its throw and rest, the world moving on.
        for (int i = 0; i < 90; ++i)
        {
            r.tick();
            if (i % 6 == 0)
                check ("the demonstration and the traces moving");
        }

        // Values moved by the host: levels, dots, the climate ghost.
        r.set ("windLvl", 0.2f);
        r.set ("rainCell", 0.9f);
        r.set ("climate", 0.3f);
        r.set ("master", 0.1f);
        r.tick();
        check ("values changed");

        // A finger on a second dot and another on a level strip.
        r.rail->handlePointer (pointer (PointerPhase::down, 1, r.rail->padPosition (3, 1)));
        const auto strip = r.rail->geometry().parts (0);
        r.rail->handlePointer (pointer (PointerPhase::down, 2, { strip.stripBar.getCentreX(), strip.bounds.getY() + 30.0f }));
        r.tick();
        check ("fingers down");
        r.rail->handlePointer (pointer (PointerPhase::drag, 1, r.rail->padPosition (3, 1) + juce::Point<float> (-20.0f, 12.0f)));
        r.tick();
        check ("a finger dragged");
        r.rail->handlePointer (pointer (PointerPhase::up, 1, {}));
        r.rail->handlePointer (pointer (PointerPhase::up, 2, {}));
        r.tick();
        check ("fingers up");

        // Another world's words, another theme.
        r.processor.engine.requestedWorld.store (2);
        r.tick();
        check ("another world");
        gloam::builtInThemes()[3].apply();
        r.tick();
        check ("another theme");
        gloam::defaultTheme().apply();

        // The world touched: the TOUCH cell shows the real lenses.
        r.activity = 1;
        r.tick();
        check ("the world touched");
        r.activity = 0;
        r.tick();
        check ("the world left alone");

        std::printf ("kept picture against a straight paint at scale %.4f: largest difference %d\n", (double) s, worst);
    }
}

TEST (RailPicture, OnlyTheCellsThatChangedAreDrawnAgain)
{
    gloam::defaultTheme().apply();
    ScaledRail r (2.0f);
    r.settleAtRest();
    r.tick (0);
    r.paint (true);
    EXPECT_EQ (r.rail->keptPicture().partsComposedByLastPaint(), 0);

    // New world frames: the four traces and the horizon (its newest frame) are drawn again.
    r.tick (2);
    r.paint (true);
    EXPECT_EQ (r.rail->keptPicture().partsComposedByLastPaint(), 5);
    EXPECT_EQ (r.rail->keptPicture().layersMadeByLastPaint(), 0);

    // A level moved by the host: its cell's under layer is made again, nothing else.
    r.set ("windLvl", 0.25f);
    r.tick (0);
    r.paint (true);
    EXPECT_EQ (r.rail->keptPicture().partsComposedByLastPaint(), 1);
    EXPECT_EQ (r.rail->keptPicture().layersMadeByLastPaint(), 1);

    // The meter moving: the AIR cell alone, and the tick asks for nothing else.
    r.meterMoves = true;
    auto& recorder = testing_support::RepaintRecorder::installOn (*r.rail);
    r.tick (0);
    EXPECT_FALSE (recorder.everything);
    EXPECT_EQ (recorder.areas.getBounds(), r.rail->cellRoom (5).getSmallestIntegerContainer());
    r.rail->setCachedComponentImage (nullptr);
    r.paint (true);
    EXPECT_EQ (r.rail->keptPicture().partsComposedByLastPaint(), 1);
}

// Full screen and back: the rail at the window's size before (another scale and width) makes a
// picture of its own, and back at the first size it paints from the picture it kept, drawing
// nothing again that did not change, the same picture as a straight paint.
TEST (RailPicture, BackAtTheSizeItHadBeforeItPaintsFromThePictureItKept)
{
    gloam::defaultTheme().apply();
    ScaledRail r (1080.0f / 700.0f, 374, 656);
    r.settleAtRest();

    auto resizeTo = [&] (float scale, int railWidth, int railHeight)
    {
        r.content.setTransform (juce::AffineTransform::scale (scale));
        r.content.setBounds (0, 0, railWidth, railHeight + 44);
        r.rail->setBounds (0, 44, railWidth, railHeight);
        r.window.setBounds (0, 0, (int) std::ceil ((float) railWidth * scale), (int) std::ceil ((float) (railHeight + 44) * scale));
    };

    // The window at its opening size: scale 1, a narrower rail.
    resizeTo (1.0f, 288, 556);
    r.tick (0);
    r.paint (true);
    EXPECT_GT (r.rail->keptPicture().layersMadeByLastPaint(), 0);

    // Back to full screen.
    resizeTo (1080.0f / 700.0f, 374, 656);
    r.tick (0);
    const auto kept = r.paint (true);
    EXPECT_TRUE (r.rail->keptPicture().usedByLastPaint());
    EXPECT_EQ (r.rail->keptPicture().layersMadeByLastPaint(), 0);
    EXPECT_EQ (r.rail->keptPicture().partsComposedByLastPaint(), 0);

    // As in every check of the kept picture: a small shape's pixels move by a few levels.
    const auto d = testing_support::imageDifference (kept, r.paint (false));
    EXPECT_LE (d.largest, 12);
    EXPECT_LE (d.over3, kept.getWidth() * kept.getHeight() / 2000);
}
