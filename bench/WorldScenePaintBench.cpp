#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "bench/ScenePaintRig.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/ViewWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace scene_bench;

// The world view painted in software, live (see ScenePaintRig.h): every paint follows a tick of
// the world and of the view, in calm and in the heaviest weather, at the scales people see it:
// 1 (the design size), 1.0667 (full screen on 1280 x 800), 1.54 (full screen on 1920 x 1080) and
// 2. Reported: the median and the worst paint, the median per million physical pixels, the means
// of the view's 13 paint sections (its own statistics), and the allocations a paint makes.
namespace
{
    // The means of the sections in the view's last statistics line.
    void reportSections (benchmark::State& state, const juce::File& statsFile)
    {
        juce::StringArray lines;
        statsFile.readLines (lines);
        lines.removeEmptyStrings();
        if (lines.isEmpty())
            return;

        auto fields = juce::StringArray::fromTokens (lines[lines.size() - 1].fromFirstOccurrenceOf ("|", false, false), " ", "");
        fields.removeEmptyStrings();
        for (int k = 0; k + 1 < fields.size(); k += 2)
            state.counters["sec_" + fields[k].toStdString()] = fields[k + 1].getDoubleValue();
    }
}

// The paints timed (not inlined: `valgrind --tool=callgrind --toggle-collect='*timedPaint*'`
// counts their instructions alone, without the first paints' kept images).
__attribute__ ((noinline)) static void timedPaint (PaintRig& rig)
{
    rig.paint();
}

static void BM_ScenePaint (benchmark::State& state)
{
    PaintRig::Options options;
    options.storm = state.range (0) != 0;
    options.scale = (float) state.range (1) / 10000.0f;
    options.withStats = true;
    options.software = true;
    PaintRig rig (options);

    rig.paintFirstFrames();

    std::vector<double> times;
    times.reserve (4096);
    for (auto _ : state)
    {
        rig.step();
        const auto start = std::chrono::steady_clock::now();
        timedPaint (rig);
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (s);
        times.push_back (s * 1000.0);
    }

    const double pixels = (double) rig.image.getWidth() * (double) rig.image.getHeight();
    state.counters["median_ms"] = median (times);
    state.counters["worst_ms"] = *std::max_element (times.begin(), times.end());
    state.counters["ms_per_Mpx"] = median (times) / (pixels / 1.0e6);
    state.counters["particles"] = (double) rig.canvas->particleList().size();
    reportSections (state, rig.statsFile);

    // Allocations: twenty more live paints (fewer when GLOAM_SCENE_PAINTS asks), each watched.
    long allocations = 0;
    const int watched = std::min (20, paintsPerRun (20));
    for (int i = 0; i < watched; ++i)
    {
        rig.step();
        juce::Graphics g (rig.image);
        if (options.scale != 1.0f)
            g.addTransform (juce::AffineTransform::scale (options.scale));
        rt::ScopedAudioThread watch;
        rig.canvas->paint (g);
        allocations += watch.counts().allocations;
    }
    state.counters["allocs_per_paint"] = (double) allocations / (double) watched;
}
BENCHMARK (BM_ScenePaint)
    ->ArgNames ({ "storm", "scale_e4" })
    ->ArgsProduct ({ { 0, 1 }, { 10000, 10667, 15400, 20000 } })
    ->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (600));

//==================================================================================================
// With OpenGL (needs a display; under Xvfb it is Mesa's llvmpipe):
//
//   BM_ScenePaintOpenGL: a view in a window with its OpenGL context (1500 particles as point
//       sprites), one frame at a time on the OpenGL thread: renderOpenGL (the sky, sprites, glow;
//       waited for with glFinish), then the view's paint (in software into one transparent image,
//       drawn through JUCE's OpenGL renderer as one texture), its flush and glFinish.
//   BM_SceneTimerRateOnScreen: the view's own 60-Hz timer in a window for three seconds while it
//       paints (OpenGL: 1, software: 0), and the frames drawn: JUCE 7 paints an OpenGL view on its
//       OpenGL thread holding the message thread's lock.
namespace juce
{
    // JUCE's own step of its message loop (Linux); the build has no modal loops to run it for us.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    // Runs the message loop as an application does (asleep until something arrives).
    void pumpFor (int ms)
    {
        bool done = false;
        juce::Timer::callAfterDelay (ms, [&done] { done = true; });
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    bool pumpUntil (const std::function<bool()>& condition, int ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (! condition() && juce::Time::getMillisecondCounterHiRes() < end)
            pumpFor (10);
        return condition();
    }
}

static void BM_ScenePaintOpenGL (benchmark::State& state)
{
    if (! gloam_bench::prepareDisplay())
    {
        state.SkipWithError ("needs a display: run it under xvfb-run -a");
        return;
    }

    PaintRig::Options options;
    options.storm = options.withStats = true;
    PaintRig rig (options);
    const testing_support::ViewWindow window (*rig.canvas, width, height);
    if (! pumpUntil ([&] { return rig.canvas->glState().glAttached && rig.canvas->skyRenderer().isReady(); }, 10000))
    {
        state.SkipWithError ("the OpenGL sky did not start");
        return;
    }

    fillParticles (*rig.canvas, (float) width, (float) height);
    rig.canvas->timerCallback();   // hands the sky its scene
    pumpFor (300);

    auto* context = juce::OpenGLContext::getContextAttachedTo (*rig.canvas);
    if (context == nullptr)
    {
        state.SkipWithError ("no context");
        return;
    }

    std::vector<double> render, paint, flush, total, sky, sprites, glow;
    long allocations = 0, frames = 0;

    auto frame = [&] (juce::OpenGLContext& c)
    {
        using namespace juce::gl;
        glBindFramebuffer (GL_FRAMEBUFFER, 0);
        glViewport (0, 0, width, height);

        rt::ScopedAudioThread watch;
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        rig.canvas->renderOpenGL();
        glFinish();
        const double t1 = juce::Time::getMillisecondCounterHiRes();
        double t2 = t1;
        {
            auto low = juce::createOpenGLGraphicsContext (c, width, height);
            juce::Graphics g (*low);
            rig.canvas->paint (g);
            t2 = juce::Time::getMillisecondCounterHiRes();
        }
        glFinish();
        const double t3 = juce::Time::getMillisecondCounterHiRes();

        const auto parts = rig.canvas->skyRenderer().figures();
        sky.push_back (parts.skyMs);
        sprites.push_back (parts.spritesMs);
        glow.push_back (parts.glowMs);
        render.push_back (t1 - t0);
        paint.push_back (t2 - t1);
        flush.push_back (t3 - t2);
        total.push_back (t3 - t0);
        allocations += watch.counts().allocations;
        ++frames;
    };

    // Each part of the sky waited for and timed: a little slower than a frame without the waits.
    rig.canvas->skyRenderer().setChecksForTest (true);
    for (int i = 0; i < 5; ++i)
        context->executeOnGLThread (frame, true);
    render.clear(); paint.clear(); flush.clear(); total.clear(); sky.clear(); sprites.clear(); glow.clear();
    allocations = frames = 0;

    for (auto _ : state)
    {
        context->executeOnGLThread (frame, true);
        state.SetIterationTime (total.back() / 1000.0);
    }

    state.counters["median_ms"] = median (total);
    state.counters["worst_ms"] = *std::max_element (total.begin(), total.end());
    state.counters["render_ms"] = median (render);
    state.counters["render_sky_ms"] = median (sky);
    state.counters["render_sprites_ms"] = median (sprites);
    state.counters["render_glow_ms"] = median (glow);
    state.counters["paint_cpu_ms"] = median (paint);
    state.counters["paint_flush_ms"] = median (flush);
    state.counters["allocs_per_frame"] = (double) allocations / (double) std::max (1L, frames);
    state.counters["sprites"] = (double) rig.canvas->skyRenderer().figures().sprites;
    reportSections (state, rig.statsFile);
}
BENCHMARK (BM_ScenePaintOpenGL)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (300));

namespace
{
    struct CountingCanvas : WorldCanvas
    {
        using WorldCanvas::WorldCanvas;
        int ticks = 0;
        void timerCallback() override
        {
            ++ticks;
            WorldCanvas::timerCallback();
        }
    };
}

static void BM_SceneTimerRateOnScreen (benchmark::State& state)
{
    if (! gloam_bench::prepareDisplay())
    {
        state.SkipWithError ("needs a display: run it under xvfb-run -a");
        return;
    }

    const bool withOpenGL = state.range (0) != 0;
    if (! withOpenGL)
        ::setenv ("QX_GLOAMWOOD_NOGL", "1", 1);

    auto engine = std::make_unique<WorldEngine>();
    {
        const juce::SpinLock::ScopedLockType hold (engine->frames.lock);
        for (std::uint64_t i = 0; i < 3000; ++i)
            engine->frames.push (stormFrame (i), i);
    }
    engine->writePos.store (3000 * 1024);
    engine->lag.store (0.5 * 48000.0 * 5.0);

    auto canvas = std::make_unique<CountingCanvas> (*engine);
    ::unsetenv ("QX_GLOAMWOOD_NOGL");
    canvas->layerLevel = [] (int) { return 0.8f; };

    {
        const testing_support::ViewWindow window (*canvas, width, height);
        pumpUntil ([&] { return ! withOpenGL || (canvas->glState().glAttached && canvas->skyRenderer().isReady()); }, 10000);
        pumpFor (500);
        fillParticles (*canvas, (float) width, (float) height);

        for (auto _ : state)
        {
            const int ticks = canvas->ticks;
            const int frames = canvas->skyRenderer().figures().frames;
            pumpFor (3000);
            state.counters["ticks_per_s"] = (canvas->ticks - ticks) / 3.0;
            if (withOpenGL)
                state.counters["gl_frames_per_s"] = (canvas->skyRenderer().figures().frames - frames) / 3.0;
        }
        state.counters["particles"] = (double) canvas->particleList().size();
    }
    canvas.reset();
}
BENCHMARK (BM_SceneTimerRateOnScreen)->ArgName ("opengl")->Arg (1)->Arg (0)->Iterations (1)->Unit (benchmark::kMillisecond);
