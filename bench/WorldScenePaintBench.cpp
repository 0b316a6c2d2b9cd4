#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "engine/WorldEngine.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/ViewWindow.h"
#include "ui/world/WorldCanvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// The world view painted in software into an image of 1200 x 700 (an opaque window's pixels),
// from fixture frames: a calm night, and the heaviest weather the view meets (rain bands and hits
// at full rain with a finger poking it, thunder columns and near bolts, all eight singers
// sounding, horn and passing traffic, a highlight on two layers). Reported: the median paint,
// the per-section means of the view's own paint statistics, and the allocations a paint makes
// (all of them JUCE's: its rasteriser, stroker and fill copies; the view's own storage is kept).
namespace
{
    constexpr int width = 1200, height = 700;

    // Paints per run of the scene benchmarks: GLOAM_SCENE_PAINTS lowers it for callgrind, whose
    // instruction counts do not depend on the machine's load.
    int paintsPerRun (int usual)
    {
        const auto* asked = std::getenv ("GLOAM_SCENE_PAINTS");
        const int n = asked != nullptr ? std::atoi (asked) : 0;
        return n > 0 ? n : usual;
    }

    float wave (std::uint64_t i, double period, double phase = 0.0)
    {
        return (float) std::sin ((double) i / period * 6.283185307179586 + phase);
    }

    WorldFrame calmFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        f.windLevel = 0.12f + 0.04f * wave (i, 300.0);
        f.windTone = 0.35f + 0.05f * wave (i, 700.0);
        f.rainIntensity = 0.0f;
        f.dropSize = 0.5f;
        f.lastStrikeDistance = 1.0f;
        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerPosition[s] = 0.1f + 0.1f * (float) s;
            f.singerLevel[s] = s < 2 ? 0.3f + 0.1f * wave (i, 90.0, s) : 0.05f;
        }
        f.waterLevel = 0.2f;
        f.loudestRing = 0.4f;
        f.dayPhase = 0.3f;
        f.world = 255;
        return f;
    }

    WorldFrame stormFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        f.windLevel = 0.75f + 0.12f * wave (i, 160.0);
        f.windTone = 0.6f + 0.2f * wave (i, 410.0);
        f.howlAmount = 0.8f;
        f.rainIntensity = 0.95f + 0.05f * wave (i, 230.0);
        f.dropSize = 0.5f + 0.2f * wave (i, 330.0);

        // A near strike every two seconds, its light fading over the next frames.
        const auto sinceStrike = (float) (i % 90);
        f.thunderLevel = std::pow (std::max (0.0f, 1.0f - sinceStrike / 30.0f), 1.5f);
        f.lastStrikeDistance = 0.1f + 0.25f * (float) ((i / 90) % 3);

        // Full rain sounds 26 drops a second; a finger poking the rain adds up to five every
        // 70 ms: about 97 hits a second, spread evenly over the frames (2 or 3 a frame).
        const double perFrame = 97.0 / (48000.0 / 1024.0);
        f.hitCount = std::min (WorldFrame::maxHits, (int) (std::floor ((double) (i + 1) * perFrame) - std::floor ((double) i * perFrame)));
        for (int k = 0; k < WorldFrame::maxHits; ++k)
        {
            f.hits[k].height = 0.5f + 0.4f * wave (i * 7 + (std::uint64_t) k, 13.0);
            f.hits[k].loudness = 0.5f + 0.5f * wave (i * 3 + (std::uint64_t) k, 11.0);
        }

        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerPosition[s] = 0.08f + 0.11f * (float) s + 0.02f * wave (i, 120.0, s);
            f.singerLevel[s] = 0.6f + 0.3f * wave (i, 70.0 + 9.0 * s, s);
        }

        f.waterLevel = 0.7f;
        f.loudestRing = 0.2f * (float) ((i / 40) % 6);
        f.ringEventCount = (i % 4 == 0) ? 2 : 0;
        for (int k = 0; k < WorldFrame::maxRingEvents; ++k)
            f.ringEvents[k] = { 0.2f * (float) k, 0.7f };

        f.dayPhase = 0.45f;
        f.passProgress = (float) (i % 600) / 600.0f;
        f.passLevel = std::pow (std::sin (3.14159265f * f.passProgress), 1.5f);
        f.hornProgress = (float) (i % 300) / 300.0f;
        f.hornLevel = (i % 900) < 300 ? 0.8f : 0.0f;
        f.hornTone = f.hornLevel > 0.0f ? 0.6f : 0.0f;

        f.newWorld = (i % 700 == 0) ? 1 : 0;
        f.world = (i % 1400 == 0) ? 2 : 255;
        return f;
    }

    struct PaintRig
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        std::unique_ptr<WorldCanvas> canvas;
        juce::Image image { juce::Image::RGB, width, height, true, juce::SoftwareImageType() };
        double clockMs = 100000.0;
        juce::File statsFile;

        // `software`: a view without OpenGL (its particle cap is the software one).
        PaintRig (bool storm, bool withStats, bool software = false)
        {
            if (withStats)
            {
                statsFile = juce::File::createTempFile (".paintstats");
                ::setenv ("QX_GLOAMWOOD_PAINTSTATS", statsFile.getFullPathName().toRawUTF8(), 1);
            }
            if (software)
                ::setenv ("QX_GLOAMWOOD_NOGL", "1", 1);
            canvas = std::make_unique<WorldCanvas> (*engine);
            ::unsetenv ("QX_GLOAMWOOD_PAINTSTATS");
            ::unsetenv ("QX_GLOAMWOOD_NOGL");

            canvas->stopTimer();
            canvas->setClock ([this] { return clockMs; });
            canvas->setShowingTest ([] (const juce::Component&) { return true; });
            canvas->setBounds (0, 0, width, height);
            canvas->layerLevel = [] (int) { return 0.8f; };

            {
                const juce::SpinLock::ScopedLockType hold (engine->frames.lock);
                for (std::uint64_t i = 0; i < 3000; ++i)
                    engine->frames.push (storm ? stormFrame (i) : calmFrame (i), i);
            }
            engine->writePos.store (3000 * 1024);
            engine->lag.store (0.5 * 48000.0 * 5.0);
            canvas->timerCallback();

            if (storm)
            {
                // A finger poking the rain (a touch), another holding the insects (a grip), and
                // the rail holding the RAIN cell: with full focus two rows glow.
                canvas->touchFocus = [] { return 1.0f; };
                canvas->touchReach = [] { return 0.5f; };
                canvas->heldRailLayer = [] { return (int) WorldEngine::rainLayer; };
                canvas->railTouchTime = [this] { return clockMs; };

                canvas->touchVerb = [] { return 1.0f; };
                press (1, 700.0f, 0.88f * height + (0.10f - 0.88f) * height * 0.5f);
                canvas->touchVerb = [] { return 0.0f; };
                press (2, 400.0f, 0.94f * height + (0.08f - 0.94f) * height * 0.52f);

                // The insects' lens, not following, bends their timeline.
                auto& lens = engine->lenses[(size_t) WorldEngine::insectLayer];
                lens.outState.store (LayerLens::Held);
                lens.outGain.store (0.9f);
                lens.outPos.store (2400.0 * 1024.0);

                for (int i = 0; i < 90; ++i)   // glows settle, ripples run out
                {
                    clockMs += 16.0;
                    canvas->timerCallback();
                }
            }
        }

        ~PaintRig()
        {
            canvas.reset();
            statsFile.deleteFile();
        }

        void press (int index, float x, float y)
        {
            core::ui::PointerEvent e;
            e.phase = core::ui::PointerPhase::down;
            e.key = { juce::MouseInputSource::InputSourceType::touch, index };
            e.position = { x, y };
            canvas->handlePointer (e);
        }

        void paint()
        {
            juce::Graphics g (image);
            canvas->paint (g);
        }
    };

    void paintScene (benchmark::State& state, bool storm)
    {
        PaintRig rig (storm, true);
        std::vector<double> times;
        times.reserve (4096);

        for (int i = 0; i < 5; ++i)
            rig.paint();

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            rig.paint();
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            times.push_back (s * 1000.0);
        }

        std::sort (times.begin(), times.end());
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["worst_ms"] = times.back();

        // The last full report of the view's statistics: the mean of each section (ms).
        juce::StringArray lines;
        rig.statsFile.readLines (lines);
        lines.removeEmptyStrings();
        if (! lines.isEmpty())
        {
            auto fields = juce::StringArray::fromTokens (lines[lines.size() - 1].fromFirstOccurrenceOf ("|", false, false), " ", "");
            fields.removeEmptyStrings();
            for (int k = 0; k + 1 < fields.size(); k += 2)
                state.counters["sec_" + fields[k].toStdString()] = fields[k + 1].getDoubleValue();
        }
    }

    void paintAllocations (benchmark::State& state, bool storm)
    {
        PaintRig rig (storm, false);
        for (int i = 0; i < 5; ++i)
            rig.paint();

        long allocations = 0;
        long paints = 0;
        for (auto _ : state)
        {
            juce::Graphics g (rig.image);
            rt::ScopedAudioThread watch;
            rig.canvas->paint (g);
            allocations += watch.counts().allocations;
            ++paints;
        }
        state.counters["allocs_per_paint"] = (double) allocations / (double) std::max (1L, paints);
    }
}

static void BM_ScenePaintCalm (benchmark::State& state) { paintScene (state, false); }
static void BM_ScenePaintStorm (benchmark::State& state) { paintScene (state, true); }
static void BM_ScenePaintAllocationsCalm (benchmark::State& state) { paintAllocations (state, false); }
static void BM_ScenePaintAllocationsStorm (benchmark::State& state) { paintAllocations (state, true); }

BENCHMARK (BM_ScenePaintCalm)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (600));
BENCHMARK (BM_ScenePaintStorm)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (600));
BENCHMARK (BM_ScenePaintAllocationsCalm)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_ScenePaintAllocationsStorm)->Unit (benchmark::kMillisecond)->Iterations (20);

//==================================================================================================
// The whole picture of the storm: the view's particles at its cap (a storm's mix of rain streaks,
// wind wisps, water drops, fireflies and splashes, and motes with OpenGL) and the film grain over
// everything.
//
//   BM_ScenePaintStormAtCap: software (a view without OpenGL: 420 particles), the median paint,
//       the sections and the allocations a paint makes (JUCE's rasteriser's; none of the view's).
//   BM_ScenePaintOpenGL: a view in a window with its OpenGL context (1500 particles as point
//       sprites), one frame at a time on the OpenGL thread: renderOpenGL (the sky, sprites, glow;
//       waited for with glFinish), then the view's paint (in software into one transparent image,
//       drawn through JUCE's OpenGL renderer as one texture), its flush and glFinish. Needs a
//       display: under Xvfb it is Mesa's llvmpipe.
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
    void fillParticles (WorldCanvas& canvas, float w, float h)
    {
        juce::Random r (42);
        const bool withOpenGL = canvas.usesOpenGL();

        while (canvas.particleList().size() < canvas.particleLimit())
        {
            gloam::Particle p;
            const float u = r.nextFloat();
            p.kind = u < 0.55f ? gloam::rainDrop
                   : u < 0.70f ? gloam::windWisp
                   : u < 0.80f ? gloam::waterDrop
                   : u < 0.88f ? gloam::firefly
                   : u < 0.94f ? gloam::splash
                   : (withOpenGL ? gloam::mote : gloam::spark);
            p.x = r.nextFloat() * w;
            p.y = r.nextFloat() * 0.95f * h;
            p.phase = r.nextFloat() * 6.283f;

            switch (p.kind)
            {
                case gloam::rainDrop:  p.vx = 40.0f; p.vy = 480.0f; p.size = 8.0f + 10.0f * r.nextFloat(); p.maxLife = 2.0f; break;
                case gloam::windWisp:  p.vx = -300.0f; p.size = 18.0f + 26.0f * r.nextFloat(); p.maxLife = 2.6f; break;
                case gloam::waterDrop: p.vy = -60.0f; p.size = 1.2f + 1.6f * r.nextFloat(); p.maxLife = 1.1f; break;
                case gloam::firefly:   p.size = 2.2f + 1.6f * r.nextFloat(); p.maxLife = 4.5f; break;
                case gloam::splash:    p.size = 3.0f; p.maxLife = 0.28f; break;
                case gloam::mote:      p.size = 1.0f + 1.6f * r.nextFloat(); p.maxLife = 7.0f; break;
                default:               p.size = 1.4f + 2.0f * r.nextFloat(); p.colour = 0xff6fe3d6; p.maxLife = 1.0f; break;
            }
            p.life = p.maxLife * (0.2f + 0.7f * r.nextFloat());
            canvas.addParticleForTest (p);
        }
    }

    double median (std::vector<double> v)
    {
        if (v.empty())
            return 0.0;
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }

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

static void BM_ScenePaintStormAtCap (benchmark::State& state)
{
    PaintRig rig (true, true, true);
    fillParticles (*rig.canvas, (float) width, (float) height);

    for (int i = 0; i < 5; ++i)
        rig.paint();

    std::vector<double> times;
    times.reserve (4096);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        rig.paint();
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (s);
        times.push_back (s * 1000.0);
    }

    state.counters["median_ms"] = median (times);
    state.counters["worst_ms"] = *std::max_element (times.begin(), times.end());
    state.counters["particles"] = (double) rig.canvas->particleList().size();
    reportSections (state, rig.statsFile);

    long allocations = 0;
    for (int i = 0; i < 20; ++i)
    {
        juce::Graphics g (rig.image);
        rt::ScopedAudioThread watch;
        rig.canvas->paint (g);
        allocations += watch.counts().allocations;
    }
    state.counters["allocs_per_paint"] = (double) allocations / 20.0;
}
BENCHMARK (BM_ScenePaintStormAtCap)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (paintsPerRun (600));

static void BM_ScenePaintOpenGL (benchmark::State& state)
{
    if (! gloam_bench::prepareDisplay())
    {
        state.SkipWithError ("needs a display: run it under xvfb-run -a");
        return;
    }

    PaintRig rig (true, true);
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
