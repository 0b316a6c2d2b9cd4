#include <benchmark/benchmark.h>

#include "engine/WorldEngine.h"
#include "tests/support/RealtimeGuard.h"
#include "ui/world/WorldCanvas.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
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

        PaintRig (bool storm, bool withStats)
        {
            if (withStats)
            {
                statsFile = juce::File::createTempFile (".paintstats");
                ::setenv ("QX_GLOAMWOOD_PAINTSTATS", statsFile.getFullPathName().toRawUTF8(), 1);
            }
            canvas = std::make_unique<WorldCanvas> (*engine);
            ::unsetenv ("QX_GLOAMWOOD_PAINTSTATS");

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

BENCHMARK (BM_ScenePaintCalm)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (600);
BENCHMARK (BM_ScenePaintStorm)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (600);
BENCHMARK (BM_ScenePaintAllocationsCalm)->Unit (benchmark::kMillisecond)->Iterations (20);
BENCHMARK (BM_ScenePaintAllocationsStorm)->Unit (benchmark::kMillisecond)->Iterations (20);
