// The world view in a real window under Xvfb: OpenGL attached through the real context (asked for
// by name: on llvmpipe the view leaves it otherwise), a real click through X. The tick is driven by hand and counted, not timed: with OpenGL attached, JUCE 7
// paints on the OpenGL thread while holding the message-manager lock, which slows the message
// thread's timers.
#include "processor/GloamwoodProcessor.h"
#include "tests/support/ImageDifference.h"
#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/CanvasRig.h"
#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/HudGraphics.h"

#include <gtest/gtest.h>

#include <memory>

using namespace canvas_rig;

namespace
{
}

TEST (WorldCanvasOnScreen, ARealClickPostsItsCommand)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv forced ("QX_GLOAMWOOD_FORCE_GL", "1");

    Rig r;
    r.verb = 1.0f;
    r.reach = 0.0f;
    r.canvas->setShowingTest ({});
    testing_support::ViewWindow window (*r.canvas);
    r.fill (calmFrame());   // the view is 400 px high: its FAR band is the top 67 px
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return r.canvas->glState().glAttached; }, 5000));
    ASSERT_TRUE (testing_support::waitUntilOnScreen (window.host));

    ASSERT_TRUE (testing_support::clickAt ({ 140, 60 }));
    std::vector<TouchCommand> got;
    ASSERT_TRUE (testing_support::pumpUntil ([&]
    {
        for (const auto& c : r.drain())
            got.push_back (c);
        return ! got.empty();
    }, 5000));

    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].layer, 4);
    EXPECT_EQ (got[0].type, 8);
    EXPECT_EQ (got[0].a, 1.0f);   // the left half: a pass from the left
}

TEST (WorldCanvasOnScreen, OpenGLAttachesOnceShownAndAgainEightTicksAfterAResize)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv forced ("QX_GLOAMWOOD_FORCE_GL", "1");

    Rig r;
    r.canvas->setShowingTest ({});
    ASSERT_TRUE (r.canvas->usesOpenGL());
    testing_support::ViewWindow window (*r.canvas);
    EXPECT_TRUE (r.canvas->glState().attachPending);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return r.canvas->glState().glAttached; }, 5000));
    EXPECT_FALSE (r.canvas->glState().attachPending);
    r.fill (calmFrame());
    testing_support::pumpMessages (100);

    r.canvas->setSize (500, 300);
    EXPECT_EQ (r.canvas->glState().reattachCountdown, 8);
    for (int tick = 1; tick <= 8; ++tick)
    {
        r.advance (16);
        r.tick();
        testing_support::pumpMessages (5);
        EXPECT_EQ (r.canvas->glState().glAttached, tick < 6 || tick == 8) << "tick " << tick;
    }

    // Covered and uncovered by the editor.
    r.canvas->suspendGL();
    EXPECT_FALSE (r.canvas->glState().glAttached);
    testing_support::pumpMessages (50);
    r.canvas->resumeGL();
    EXPECT_TRUE (r.canvas->glState().glAttached);
    testing_support::pumpMessages (50);
}

TEST (WorldCanvasOnScreen, AnAttachPostedForAViewDeletedMeanwhileDoesNothing)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv forced ("QX_GLOAMWOOD_FORCE_GL", "1");

    auto engine = std::make_unique<WorldEngine>();
    juce::Component host;
    host.setBounds (40, 40, 300, 200);
    host.setVisible (true);
    host.addToDesktop (0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return host.isShowing(); }, 2000));

    for (int i = 0; i < 5; ++i)
    {
        auto canvas = std::make_unique<WorldCanvas> (*engine);
        canvas->setBounds (0, 0, 300, 200);
        host.addAndMakeVisible (*canvas);
        ASSERT_TRUE (canvas->glState().attachPending);
        canvas.reset();
        testing_support::pumpMessages (30);
    }

    EXPECT_EQ (host.getNumChildComponents(), 0);
    host.removeFromDesktop();
}

TEST (WorldCanvasOnScreen, InTheEditorAScaleChangeAloneRenewsTheOpenGLSurface)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv forced ("QX_GLOAMWOOD_FORCE_GL", "1");

    // A small design so that twice its size still fits the virtual screen.
    testing_support::ScopedEnv base ("QX_UITEST_BASE", "640x400");
    auto processor = std::make_unique<GloamwoodProcessor>();
    auto editor = std::make_unique<GloamwoodEditor> (*processor);
    editor->setSize (640, 400);
    editor->setVisible (true);
    editor->addToDesktop (0);

    auto& canvas = editor->canvas;
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return canvas.glState().glAttached; }, 5000));

    editor->setSize (700, 400);        // new bounds: the view's own resize renews it
    EXPECT_EQ (canvas.glState().reattachCountdown, 8);
    for (int i = 0; i < 8; ++i)
        canvas.timerCallback();
    ASSERT_TRUE (canvas.glState().glAttached);

    editor->setSize (640, 400);
    for (int i = 0; i < 8; ++i)
        canvas.timerCallback();
    ASSERT_TRUE (canvas.glState().glAttached);
    ASSERT_EQ (canvas.glState().reattachCountdown, 0);

    editor->setSize (1280, 800);       // the same content at twice the pixels
    EXPECT_EQ (editor->content.getWidth(), 640);
    EXPECT_EQ (canvas.glState().reattachCountdown, 8);

    // Covered by another page and back.
    editor->setView (GloamwoodEditor::guideView);
    EXPECT_FALSE (canvas.glState().glAttached);
    editor->setView (GloamwoodEditor::fieldView);
    EXPECT_TRUE (canvas.glState().glAttached);
    testing_support::pumpMessages (100);

    editor->removeFromDesktop();
    editor.reset();
    EXPECT_EQ (processor->engine.lenses[0].held.load(), 0);
}

// A scaled editor places the view's corner between pixels of its window (and a host's display
// scale scales the window itself): the view paints its frame image from the pixel its corner falls
// in, and that picture lands where JUCE's renderer, painting the view straight, puts its own.
TEST (WorldCanvasOnScreen, PlacedBetweenPixelsTheFrameLandsWhereTheRendererPaints)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");

    struct Case
    {
        float contentScale, desktopScale;
    };
    const Case cases[] { { 1.0667f, 1.0f }, { 1.0f, 1.5f }, { 1.25f, 1.25f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.contentScale) + " in a window at " + juce::String (c.desktopScale));
        struct DesktopScale
        {
            explicit DesktopScale (float s) { juce::Desktop::getInstance().setGlobalScaleFactor (s); }
            ~DesktopScale() { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
        } desktopScale (c.desktopScale);

        Rig r;
        r.canvas->setShowingTest ({});
        r.pushFrames (0, 2000, [] (std::uint64_t k)
        {
            auto f = calmFrame();
            f.windLevel = 0.4f;
            f.rainIntensity = 0.8f;
            f.thunderLevel = k % 200 < 30 ? 0.9f : 0.0f;
            f.lastStrikeDistance = 0.2f;
            f.hitCount = 3;
            for (int h = 0; h < 3; ++h)
                f.hits[h] = { 0.3f * (float) h, 0.2f + 0.3f * (float) h };
            return f;
        });
        r.tick();

        // The layers' spans and the kept glows have edges of their own (measured off screen):
        // without them the two pictures are the same.
        r.canvas->setColumnSpansUsedForTest (false);
        r.canvas->setKeptGlowsUsedForTest (false);

        juce::Component host, content;
        host.setBounds (30, 30, 760, 560);
        host.setOpaque (true);
        content.setBounds (0, 0, 760, 560);
        content.setTransform (juce::AffineTransform::scale (c.contentScale));
        host.addAndMakeVisible (content);
        r.canvas->setBounds (97, 41, 560, 420);
        content.addAndMakeVisible (*r.canvas);
        host.setVisible (true);
        host.addToDesktop (0);
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (host); }, 5000));

        // The screen's pixels the view covers wholly.
        const auto onScreen = (r.canvas->getScreenBounds().toFloat() * c.desktopScale).reduced (1.5f);
        const auto area = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (onScreen.getX()), (int) std::ceil (onScreen.getY()),
                                                                    (int) std::floor (onScreen.getRight()), (int) std::floor (onScreen.getBottom()));

        // The view's pixels on the screen once it has painted the way asked, and the screen shows
        // the same twice running (on a busy machine a capture may come before the last picture).
        auto paintedOnScreen = [&] (bool throughFrame)
        {
            r.canvas->setFrameImageUsedForTest (throughFrame);
            r.canvas->repaint();
            EXPECT_TRUE (testing_support::pumpUntil ([&] { return r.canvas->frameOfLastPaint().isEmpty() != throughFrame; }, 5000));
            auto shot = testing_support::captureScreen (area);
            for (int tries = 0; tries < 5; ++tries)
            {
                auto again = testing_support::captureScreen (area);
                const auto change = testing_support::imageDifference (shot, again);
                shot = again;
                if (change.largest == 0)
                    break;
            }
            return shot;
        };

        const auto framed = paintedOnScreen (true);
        const auto straight = paintedOnScreen (false);

        ASSERT_TRUE (framed.isValid() && straight.isValid());
        const auto d = testing_support::imageDifference (framed, straight);
        // Alike to a level, but for a star or two: the stars twinkle on with the ticks between
        // the two paints. A frame a pixel off, or blended another way, differs all over.
        EXPECT_LE (d.over1, 8) << d.over1 << " pixels more than 1 level apart, the most by " << d.largest;

        host.removeFromDesktop();
    }
}
