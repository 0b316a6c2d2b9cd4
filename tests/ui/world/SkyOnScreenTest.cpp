// The OpenGL sky under Xvfb (Mesa's llvmpipe): its programs link, the picture before any world
// frame arrives, the sky and its glow at a rendering scale of 1 and 2, a context that cannot
// build its programs, one that renders on the processor, and many covers, uncovers and resizes.
// The view's tick is driven by hand.
#include "platform/OpenGLRendering.h"
#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/CanvasRig.h"

#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

using namespace canvas_rig;

namespace
{
    // A view on screen with its OpenGL context attached and the sky's programs built (or failed).
    // OpenGL is asked for by name: on llvmpipe the view would otherwise leave it at its first tick.
    struct OnScreen
    {
        testing_support::ScopedEnv forced;
        Rig rig;
        std::unique_ptr<testing_support::ViewWindow> window;

        explicit OnScreen (int w = 600, int h = 400, bool failShaders = false, bool forceGL = true,
                           gloam::SkyRenderer::RendererReport report = gloam::SkyRenderer::RendererReport::asItIs)
            : forced ("QX_GLOAMWOOD_FORCE_GL", forceGL ? "1" : nullptr)
        {
            rig.canvas->skyRenderer().setRendererReportForTest (report);
            rig.canvas->setShowingTest ({});
            rig.canvas->skyRenderer().setChecksForTest (true);
            rig.canvas->skyRenderer().setShaderFailureForTest (failShaders);
            window = std::make_unique<testing_support::ViewWindow> (*rig.canvas, w, h);
        }

        WorldCanvas& canvas() { return *rig.canvas; }
        gloam::SkyRenderer& sky() { return rig.canvas->skyRenderer(); }

        bool attached()
        {
            return testing_support::pumpUntil ([&] { return canvas().glState().glAttached && (sky().isReady() || sky().hasFailed()); },
                                               10000);
        }

        // Asks for a frame and waits until the sky has drawn one more.
        bool drawn()
        {
            const int before = sky().figures().frames;
            canvas().repaint();
            return testing_support::pumpUntil ([&] { return sky().figures().frames > before; }, 10000);
        }

        // One tick of the view 16 ms on, and the frame it asks for.
        void tick()
        {
            rig.advance (16);
            rig.tick();
            testing_support::pumpMessages (5);
        }
    };

    // The share of pixels whose channels differ by more than `tolerance` between two images of
    // the same size (1 when the sizes differ).
    double differingFraction (const juce::Image& a, const juce::Image& b, int tolerance)
    {
        if (a.getBounds() != b.getBounds() || a.getWidth() * a.getHeight() == 0)
            return 1.0;

        int bad = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                if (std::abs (p.getRed() - q.getRed()) > tolerance || std::abs (p.getGreen() - q.getGreen()) > tolerance
                    || std::abs (p.getBlue() - q.getBlue()) > tolerance)
                    ++bad;
            }
        return (double) bad / (double) (a.getWidth() * a.getHeight());
    }

    // The same, where a pixel also matches when its colour lies between (or within the
    // tolerance of) the other image's colours up to `rows` rows above and below: two renderers
    // may cover the rows along a long edge differently, by up to a logical pixel.
    double differingFractionBesidesEdges (const juce::Image& a, const juce::Image& b, int tolerance, int rows)
    {
        if (a.getBounds() != b.getBounds() || a.getWidth() * a.getHeight() == 0)
            return 1.0;

        int bad = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y);
                const int channels[3] = { p.getRed(), p.getGreen(), p.getBlue() };
                bool matched = true;
                for (int c = 0; c < 3 && matched; ++c)
                {
                    int low = 255, high = 0;
                    for (int dy = -rows; dy <= rows; ++dy)
                    {
                        if (y + dy < 0 || y + dy >= a.getHeight())
                            continue;
                        const auto q = b.getPixelAt (x, y + dy);
                        const int v = c == 0 ? q.getRed() : c == 1 ? q.getGreen() : q.getBlue();
                        low = std::min (low, v);
                        high = std::max (high, v);
                    }
                    matched = channels[c] >= low - tolerance && channels[c] <= high + tolerance;
                }
                bad += matched ? 0 : 1;
            }
        return (double) bad / (double) (a.getWidth() * a.getHeight());
    }

    // The objects alive in the context: buffers, textures, frame buffers, programs, arrays.
    std::array<int, 5> liveObjects (const gloam::SkyRenderer::Figures& f)
    {
        return { f.liveBuffers, f.liveTextures, f.liveFrameBuffers, f.livePrograms, f.liveArrays };
    }

    struct DefaultTheme
    {
        DefaultTheme() { gloam::defaultTheme().apply(); }
    };
}

TEST (SkyOnScreen, TheProgramsLinkAndBeforeAnyFrameTheDefaultSkyIsDrawn)
{
    GLOAM_REQUIRE_DISPLAY();
    DefaultTheme theme;

    OnScreen s;
    ASSERT_TRUE (s.attached());
    EXPECT_TRUE (s.sky().isReady());
    EXPECT_FALSE (s.sky().hasFailed());
    EXPECT_TRUE (s.canvas().skyOnOpenGL());
    ASSERT_TRUE (testing_support::waitUntilOnScreen (s.window->host));
    ASSERT_TRUE (s.drawn());
    EXPECT_EQ (s.sky().figures().glErrors, 0);
    EXPECT_EQ (s.sky().figures().sprites, 0);

    // Night at half light with its stars, the default theme's colours, and the NEW WORLD button
    // painted over it. llvmpipe is not the user's driver: a wider tolerance.
    EXPECT_TRUE (testing_support::screenMatchesGolden (s.window->host.getScreenBounds(), "ui/world/golden/sky_default_gl.png", 24, 0.01));
}

TEST (SkyOnScreen, AShaderThatDoesNotBuildLeavesTheSoftwareSky)
{
    GLOAM_REQUIRE_DISPLAY();
    DefaultTheme theme;

    OnScreen s (600, 400, true);
    ASSERT_TRUE (s.attached());
    EXPECT_TRUE (s.sky().hasFailed());
    EXPECT_FALSE (s.sky().isReady());
    EXPECT_TRUE (s.canvas().glState().glAttached);
    EXPECT_FALSE (s.canvas().skyOnOpenGL());
    ASSERT_TRUE (testing_support::waitUntilOnScreen (s.window->host));

    // With frames the view paints its own sky, stars and fog over the context.
    s.rig.fill (calmFrame());
    s.canvas().setGrainSkippedForTest (true);
    s.canvas().repaint();
    testing_support::pumpMessages (300);

    juce::Image software (juce::Image::RGB, 600, 400, true, juce::SoftwareImageType());
    {
        juce::Graphics g (software);
        s.canvas().paint (g);
    }

    const auto shot = testing_support::captureScreen (s.window->host.getScreenBounds());
    ASSERT_TRUE (shot.isValid());
    EXPECT_LT (differingFraction (shot, software, 24), 0.02);
    EXPECT_EQ (s.sky().figures().frames, 0);   // the sky itself never drew
}

TEST (SkyOnScreen, TheViewportPointSizesAndGlowFollowTheRenderingScale)
{
    GLOAM_REQUIRE_DISPLAY();

    struct Case
    {
        float scale;
        int w, h;
        int pixelW, pixelH;
        float sizeScale, glowSizeScale;
        int glowW, glowH;
    };

    const Case cases[] = {
        { 1.0f, 300, 200, 300, 200, 2.0f, 1.0f, 150, 100 },
        { 2.0f, 300, 200, 600, 400, 4.0f, 2.0f, 300, 200 },
        { 1.0f, 10, 10, 10, 10, 2.0f, 1.0f, 8, 8 },        // the glow never goes below 8 x 8
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scale " << c.scale << ", " << c.w << " x " << c.h);
        juce::Desktop::getInstance().setGlobalScaleFactor (c.scale);

        {
            OnScreen s (c.w, c.h);
            s.rig.fill (calmFrame());
            ASSERT_TRUE (s.attached());
            for (int i = 0; i < 30 && s.canvas().particleList().empty(); ++i)
                s.tick();
            ASSERT_TRUE (s.drawn());

            const auto f = s.sky().figures();
            EXPECT_EQ (f.viewportWidth, c.pixelW);
            EXPECT_EQ (f.viewportHeight, c.pixelH);
            EXPECT_FLOAT_EQ (f.sizeScale, c.sizeScale);
            EXPECT_FLOAT_EQ (f.glowSizeScale, c.glowSizeScale);
            EXPECT_EQ (f.glowWidth, c.glowW);
            EXPECT_EQ (f.glowHeight, c.glowH);
            EXPECT_GT (f.sprites, 0);
            EXPECT_EQ (f.glErrors, 0);
        }

        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        testing_support::pumpMessages (20);
    }
}

TEST (SkyOnScreen, OverTheSkyTheViewPaintsThePictureItWouldPaintThroughOpenGLItself)
{
    // The view is painted in software into one transparent image drawn over the sky: on screen
    // it must look as its paint straight through JUCE's OpenGL renderer, at a rendering scale of
    // 1 and 2. Heavy weather, so that most of its painters draw.
    GLOAM_REQUIRE_DISPLAY();
    DefaultTheme theme;

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (testing::Message() << "scale " << scale);
        juce::Desktop::getInstance().setGlobalScaleFactor (scale);

        {
            OnScreen s;
            ASSERT_TRUE (s.attached());
            ASSERT_TRUE (s.sky().isReady());
            // (The helper's placement check reads logical places as the display's at scale 1.)
            if (scale == 1.0f)
                ASSERT_TRUE (testing_support::waitUntilOnScreen (s.window->host));

            // The grain moves with every paint: left out of both pictures.
            s.canvas().setGrainSkippedForTest (true);
            auto f = calmFrame();
            f.rainIntensity = 0.8f;
            f.hitCount = 3;
            for (int h = 0; h < 3; ++h)
                f.hits[h] = { 0.3f * (float) h, 0.2f + 0.3f * (float) h };
            f.ringEventCount = 2;
            f.ringEvents[1] = { 0.5f, 0.9f };
            for (auto& level : f.singerLevel)
                level = 0.6f;
            f.hornLevel = 0.6f;
            f.hornProgress = 0.4f;
            s.rig.fill (f);
            s.tick();

            // In the display's pixels.
            const auto bounds = (s.window->host.getScreenBounds().toFloat() * scale).toNearestInt();
            ASSERT_TRUE (s.drawn());
            const auto layered = testing_support::captureScreen (bounds);

            s.canvas().setFrameImageUsedForTest (false);
            ASSERT_TRUE (s.drawn());
            const auto straight = testing_support::captureScreen (bounds);
            s.canvas().setFrameImageUsedForTest (true);

            ASSERT_TRUE (layered.isValid());
            EXPECT_LT (differingFractionBesidesEdges (layered, straight, 24, (int) scale), 0.002);
            EXPECT_EQ (s.sky().figures().glErrors, 0);

            // And the layers are there, over a sky that shows through: the future, right of
            // NOW, lies in shade.
            const int nowX = juce::roundToInt (s.canvas().layerTimeline (0).nowX);
            auto level = [&] (int x, int y)
            {
                const auto c = layered.getPixelAt (juce::roundToInt ((float) x * scale), juce::roundToInt ((float) y * scale));
                return c.getRed() + c.getGreen() + c.getBlue();
            };
            EXPECT_LT (level (nowX + 20, 120), level (nowX - 20, 120));
        }

        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        testing_support::pumpMessages (20);
    }
}

TEST (SkyOnScreen, CoversUncoversAndResizesRaiseNoErrorAndLeakNoObjects)
{
    GLOAM_REQUIRE_DISPLAY();

    OnScreen s;
    s.rig.fill (rainyFrame());
    ASSERT_TRUE (s.attached());
    for (int i = 0; i < 20; ++i)
        s.tick();
    ASSERT_TRUE (s.drawn());

    // Within one context: frames at other sizes (before the resize renews the context) re-make
    // the glow buffers, and as many objects live as before.
    const auto first = s.sky().figures();
    EXPECT_EQ (first.liveObjects, 8);
    for (int i = 0; i < 6; ++i)
    {
        s.canvas().setSize (600 - 20 * (i % 3), 400 - 10 * (i % 2));
        ASSERT_TRUE (s.drawn());
        const auto now = liveObjects (s.sky().figures()), before = liveObjects (first);
        for (size_t k = 0; k < now.size(); ++k)
            EXPECT_LE (now[k], before[k]) << "size " << i << ", kind " << k;
    }
    for (int i = 0; i < 8; ++i)
        s.tick();

    for (int cycle = 0; cycle < 24; ++cycle)
    {
        SCOPED_TRACE (cycle);

        // Covered by the editor: the context goes, and everything the sky made with it.
        s.canvas().suspendGL();
        EXPECT_FALSE (s.canvas().glState().glAttached);
        EXPECT_EQ (s.sky().figures().liveObjects, 0);
        EXPECT_FALSE (s.sky().isReady());
        testing_support::pumpMessages (5);

        s.canvas().resumeGL();
        ASSERT_TRUE (s.attached());
        ASSERT_TRUE (s.drawn());
        EXPECT_EQ (s.sky().figures().liveObjects, 8);

        // A resize renews the context over eight ticks.
        s.canvas().setSize (cycle % 2 == 0 ? 560 : 600, cycle % 3 == 0 ? 380 : 400);
        for (int i = 0; i < 8; ++i)
            s.tick();
        ASSERT_TRUE (s.attached());
        ASSERT_TRUE (s.drawn());

        // JUCE makes some of its own objects only once it paints the view: no more than the
        // first context held, kind by kind.
        const auto f = s.sky().figures();
        EXPECT_EQ (f.liveObjects, 8);
        const auto now = liveObjects (f), before = liveObjects (first);
        for (size_t k = 0; k < now.size(); ++k)
            EXPECT_LE (now[k], before[k]) << "kind " << k;
    }

    EXPECT_EQ (s.sky().figures().glErrors, 0);
}

TEST (SkyOnScreen, DenserRainAndMotesComeWithTheAttachedContextNotWithTheChoiceOfOpenGL)
{
    GLOAM_REQUIRE_DISPLAY();

    OnScreen s (600, 600);
    auto storm = calmFrame();
    storm.rainIntensity = 1.0f;
    ASSERT_TRUE (s.canvas().usesOpenGL());

    auto count = [&] (int kind)
    {
        const auto& list = s.canvas().particleList();
        return (int) std::count_if (list.begin(), list.end(), [kind] (const auto& p) { return p.kind == kind; });
    };

    auto ticks = [&] (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            s.rig.advance (16);
            s.rig.tick();
        }
    };

    // What 36 ticks of 16 ms of full rain spawn once the last rain and motes have gone (no drop
    // reaches the water so soon), and how many motes the view holds then.
    auto spawnedIn36Ticks = [&]
    {
        s.rig.fill (calmFrame());
        ticks (500);
        EXPECT_EQ (count (WorldCanvas::rainDrop) + count (WorldCanvas::splash), 0);
        s.rig.fill (storm);
        ticks (36);
        return std::make_pair (count (WorldCanvas::rainDrop) + count (WorldCanvas::splash), count (WorldCanvas::mote));
    };

    // Attached: 2.4 drops a tick and motes.
    ASSERT_TRUE (s.attached());
    ASSERT_TRUE (s.canvas().skyOnOpenGL());
    const auto attached = spawnedIn36Ticks();
    EXPECT_GT (attached.first, 36 * 2);
    EXPECT_GT (attached.second, 0);

    // Covered: the view still uses OpenGL, but nothing draws the sprites: the software share.
    s.canvas().suspendGL();
    ASSERT_FALSE (s.canvas().skyOnOpenGL());
    const auto covered = spawnedIn36Ticks();
    EXPECT_LT (covered.first, 36 * 2 - 10);
    EXPECT_GE (covered.first, 30);
    EXPECT_EQ (covered.second, 0);
}

namespace
{
    // What every view made in its scope hears when it asks the display how it renders OpenGL.
    struct ScopedDisplayProbe
    {
        explicit ScopedDisplayProbe (juce::String answer)
        {
            WorldCanvas::setDisplayRenderingProbeForTest ([answer] { return answer; });
        }

        ~ScopedDisplayProbe() { WorldCanvas::setDisplayRenderingProbeForTest (nullptr); }
    };
}

// This display (Xvfb) offers no direct rendering: a view left to itself never makes a context
// (a context made and given up would keep the driver's threads and memory), and paints in
// software from its first frame.
TEST (SkyOnScreen, ADisplayThatRendersOnlyOnTheProcessorIsLeftBeforeAnyContextIsMade)
{
    GLOAM_REQUIRE_DISPLAY();
    EXPECT_EQ (platform::openGLRendersOnlyOnTheProcessor(), "the X server offers no direct rendering");

    OnScreen s (600, 400, false, false);
    ASSERT_TRUE (testing_support::waitUntilOnScreen (s.window->host));
    s.rig.fill (calmFrame());
    for (int i = 0; i < 3; ++i)
        s.tick();
    testing_support::pumpMessages (50);

    EXPECT_FALSE (s.canvas().usesOpenGL());
    EXPECT_FALSE (s.canvas().glState().glAttached);
    EXPECT_FALSE (s.canvas().glState().attachPending);
    EXPECT_TRUE (s.sky().rendererName().isEmpty()) << "a context was made: " << s.sky().rendererName();
    EXPECT_TRUE (s.canvas().isOpaque());
    EXPECT_EQ (s.canvas().particleLimit(), 420u);

    // Uncovered or shown again, it stays in software.
    s.canvas().suspendGL();
    s.canvas().resumeGL();
    testing_support::pumpMessages (50);
    EXPECT_FALSE (s.canvas().glState().glAttached);
    EXPECT_TRUE (s.sky().rendererName().isEmpty());
}

// Where the display cannot tell before a context is made (direct rendering offered), the context's
// own renderer decides at its first frame.
TEST (SkyOnScreen, AContextThatRendersOnTheProcessorIsLeftForTheSoftwarePathUnlessOpenGLIsForced)
{
    GLOAM_REQUIRE_DISPLAY();
    using Report = gloam::SkyRenderer::RendererReport;
    const ScopedDisplayProbe cannotTell ({});

    struct Case
    {
        const char* name;
        Report report;
        bool forced;
        bool keepsOpenGL;
    };

    for (const auto& c : { Case { "llvmpipe", Report::software, false, false },
                           Case { "llvmpipe, forced", Report::software, true, true },
                           Case { "a graphics processor", Report::hardware, false, true } })
    {
        SCOPED_TRACE (c.name);
        OnScreen s (600, 400, false, c.forced, c.report);
        ASSERT_TRUE (s.canvas().usesOpenGL());
        ASSERT_EQ (s.canvas().particleLimit(), 1500u);
        ASSERT_TRUE (s.attached());
        ASSERT_TRUE (s.canvas().skyOnOpenGL());
        s.rig.fill (calmFrame());

        for (int i = 0; i < 3; ++i)
            s.tick();

        EXPECT_EQ (s.sky().rendererIsSoftware(), c.report == Report::software);
        EXPECT_EQ (s.canvas().glState().glAttached, c.keepsOpenGL);
        EXPECT_EQ (s.canvas().skyOnOpenGL(), c.keepsOpenGL);
        EXPECT_EQ (s.canvas().usesOpenGL(), c.keepsOpenGL);
        EXPECT_EQ (s.canvas().isOpaque(), ! c.keepsOpenGL);
        EXPECT_EQ (s.canvas().particleLimit(), c.keepsOpenGL ? 1500u : 420u);

        // For the rest of its life: neither a resize, nor being uncovered, nor a new window
        // brings OpenGL back.
        s.canvas().setSize (500, 300);
        for (int i = 0; i < 10; ++i)
            s.tick();
        s.canvas().suspendGL();
        s.canvas().resumeGL();
        testing_support::pumpMessages (50);
        EXPECT_EQ (s.canvas().glState().glAttached, c.keepsOpenGL);
        EXPECT_EQ (s.canvas().glState().attachPending, false);
    }
}

// What GL_RENDERER says on the processor's rasterisers and on graphics processors (a Radeon
// names the LLVM its shader compiler uses: that alone does not mean software).
TEST (SkyRendererNames, OnlyTheRasterisersThatRunOnTheProcessorCountAsSoftware)
{
    const std::pair<const char*, bool> cases[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", true },
        { "softpipe", true },
        { "Mesa DRI swrast", true },
        { "Software Rasterizer", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false },
        { "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", false },
        { "", false },
    };

    for (const auto& [name, software] : cases)
        EXPECT_EQ (gloam::SkyRenderer::isSoftwareRenderer (name), software) << name;
}
