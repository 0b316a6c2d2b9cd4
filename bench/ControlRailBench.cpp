#include <benchmark/benchmark.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/RepaintRecorder.h"
#include "ui/shell/GloamwoodEditor.h"
#include "ui/world/ControlRail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

// The panels repainted on the editor's ticks, painted as a window paints them: the whole editor
// through its scaled content into the window's image (32-bit ARGB, as JUCE makes it for an X
// server with shared memory), clipped to the panel, at the window sizes people use (1200 x 700 is scale 1, a 1280 x 800 screen 1.0667, 1920 x 1080 1.54,
// 2400 x 1400 scale 2).
//
//   BM_RailPaint/scale: the control rail with every cell busy (every trace full, the TOUCH
//     demonstration running through its whole 14 s cycle, FAR traffic, a full AIR meter, a
//     finger on a pad), one rail tick between paints as on screen.
//   BM_StripPaint/scale: the scale strip with the transport playing (the playhead moving, keys
//     sounding), one editor tick between paints.
//   BM_TopBarPaint/scale: the whole top bar (settings mark, PLAY, wordmark, world chip, preset
//     pill, view selector, Hide), as after a seed or preset change.
//   BM_RailTickPaint/scale, BM_StripTickPaint/scale: the rail and the strip painted where their
//     tick asks for a repaint (what a window paints on screen), after each tick.
//   BM_RailTick: the rail's 33 ms tick with the engine pushing frames at 48 kHz.
//
// Counters: median_us and worst_us (the largest single paint), allocs_per_paint, pixels painted
// (per paint). GLOAM_RAIL_PAINTS
// changes the paints per run (424 by default: one cycle of the TOUCH demonstration), e.g. for
// callgrind, whose instruction counts do not depend on the machine's load:
//   GLOAM_RAIL_PAINTS=60 valgrind --tool=callgrind --toggle-collect='ControlRail::paint(juce::Graphics&)' \
//       build/bench/gloamwood_bench --benchmark_filter='RailPaint/20000'
namespace
{
    int paintsPerRun()
    {
        const auto* asked = std::getenv ("GLOAM_RAIL_PAINTS");
        const int n = asked != nullptr ? std::atoi (asked) : 0;
        return n > 0 ? n : 424;
    }

    WorldFrame busyFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        const float ph = 0.07f * (float) i;
        f.windLevel = 0.4f + 0.3f * std::sin (ph);
        f.windTone = 0.6f;
        f.howlAmount = std::sin (0.5f * ph) > 0.0f ? 0.4f : 0.0f;
        f.buffet = std::max (0.0f, 0.6f * std::sin (1.3f * ph));
        f.rainIntensity = 0.7f;
        f.dropSize = 0.5f + 0.2f * std::sin (ph);
        f.thunderLevel = i % 20 < 4 ? 0.7f : 0.0f;
        f.hitCount = WorldFrame::maxHits;
        for (int h = 0; h < WorldFrame::maxHits; ++h)
            f.hits[h] = { 0.15f * (float) h, 0.8f };
        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerLevel[s] = 0.3f + 0.08f * (float) s + 0.1f * std::sin (ph + (float) s);
            f.singerKind[s] = (std::uint8_t) (s % 3);
        }
        f.waterLevel = 0.6f;
        f.loudestRing = 0.5f + 0.3f * std::sin (0.3f * ph);
        f.ringEventCount = WorldFrame::maxRingEvents;
        for (auto& e : f.ringEvents)
            e = { 0.4f, 0.9f };
        f.passLevel = 0.5f;
        f.passProgress = std::fmod (0.004f * (float) i, 1.0f);
        f.hornLevel = 0.6f;
        f.hornProgress = std::fmod (0.003f * (float) i, 1.0f);
        f.hornTone = 0.7f;
        return f;
    }

    // The window size that shows the editor at a scale.
    juce::Point<int> windowFor (int scaleArg)
    {
        switch (scaleArg)
        {
            case 10667: return { 1280, 800 };
            case 15428: return { 1920, 1080 };
            case 20000: return { 2400, 1400 };
            default:    return { 1200, 700 };
        }
    }

    struct EditorRig
    {
        std::unique_ptr<GloamwoodProcessor> processor = std::make_unique<GloamwoodProcessor>();
        std::unique_ptr<GloamwoodEditor> editor;
        double clockMs = 100000.0;
        double framesDue = 0.0;
        double bars = 0.0;
        std::uint64_t next = 0, meterStep = 0;
        juce::Image window;

        explicit EditorRig (int scaleArg)
        {
            editor = std::make_unique<GloamwoodEditor> (*processor);
            const auto size = windowFor (scaleArg);
            editor->setSize (size.x, size.y);
            editor->stopTimer();

            auto& rail = editor->rail;
            rail.stopTimer();
            rail.clock = [this] { return clockMs; };
            rail.railActivity = [] { return 0; };
            rail.readAirFrames = [this] (gloam::AirFrame* out, int n)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float s = 0.5f + 0.45f * std::sin (0.2f * (float) (i + (int) meterStep));
                    out[i] = { s, 0.9f * s, s, 0.9f };
                }
                return n;
            };

            for (const auto& [id, v] : { std::pair<const char*, float> { "touchVerb", 0.5f }, { "touchMass", 0.8f },
                                         { "climate", 0.8f }, { "passRate", 1.0f } })
                processor->parameters.getParameter (id)->setValueNotifyingHost (v);

            // Four segments and a playing transport, keys sounding.
            {
                const juce::SpinLock::ScopedLockType lock (processor->scaleLock);
                auto& segments = processor->scaleModel.sequence.segments;
                segments.resize (4, segments.empty() ? ScaleSegment {} : segments.front());
                for (int i = 0; i < 4; ++i)
                {
                    segments[(size_t) i].rootNote = (i * 5) % 12;
                    segments[(size_t) i].lengthBars = 2 + i;
                }
            }
            processor->transportPlaying.store (true);
            for (int k = 0; k < 3; ++k)
            {
                processor->scaleModel.recentPitchClass[(size_t) k].store (k * 4);
                processor->scaleModel.recentNote[(size_t) k].store (60 + k * 4);
            }

            push (200);

            // Into the demonstration up to its throw, with ghost traffic on the road.
            for (int i = 0; i < 62; ++i)
                tick();

            core::ui::PointerEvent e;
            e.phase = core::ui::PointerPhase::down;
            e.key = { juce::MouseInputSource::InputSourceType::touch, 1 };
            e.position = rail.padPosition (2, 1);
            rail.handlePointer (e);
        }

        ~EditorRig()
        {
            core::ui::PointerEvent e;
            e.phase = core::ui::PointerPhase::up;
            e.key = { juce::MouseInputSource::InputSourceType::touch, 1 };
            editor->rail.handlePointer (e);
            editor.reset();
        }

        void push (int n)
        {
            const juce::SpinLock::ScopedLockType hold (processor->engine.frames.lock);
            for (int i = 0; i < n; ++i, ++next)
                processor->engine.frames.push (busyFrame (next), next);
        }

        // One 33 ms tick of the rail and of the editor (which ticks the strip).
        void tick()
        {
            framesDue += 48000.0 * 0.033 / 1024.0;
            const int n = (int) framesDue;
            framesDue -= n;
            push (n);
            clockMs += 33.0;
            ++meterStep;
            bars += 0.033 * 0.5;
            processor->playPositionBars.store (bars);
            for (int k = 0; k < 3; ++k)
                processor->scaleModel.recentLevel[(size_t) k].store (0.5f + 0.4f * std::sin (0.3f * (float) meterStep + (float) k));

            editor->rail.timerCallback();
            editor->timerCallback();
        }

        // Where a child of the content lies in the window, in whole pixels.
        juce::Rectangle<int> windowArea (juce::Rectangle<int> inContent) const
        {
            return inContent.toFloat().transformedBy (editor->content.getTransform()).getSmallestIntegerContainer()
                       .getIntersection (editor->getLocalBounds());
        }

        // Paints the editor into the window image as the window does for a repaint of `region`:
        // a fresh renderer over the kept image, clipped to the region. Returns the seconds taken.
        double paint (const juce::RectangleList<int>& region, long& allocations)
        {
            const auto area = region.getBounds();
            if (window.getWidth() < area.getWidth() || window.getHeight() < area.getHeight())
                window = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());

            auto clip = region;
            clip.offsetAll (-area.getPosition());
            juce::LowLevelGraphicsSoftwareRenderer context (window, -area.getPosition(), clip);
            juce::Graphics g (context);

            const auto start = std::chrono::steady_clock::now();
            {
                rt::ScopedAudioThread watch;
                editor->paintEntireComponent (g, true);
                allocations += watch.counts().allocations;
            }
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
    };

    enum class Panel { rail, strip, topBar };

    juce::Component& panelOf (GloamwoodEditor& e, Panel panel)
    {
        return panel == Panel::rail ? static_cast<juce::Component&> (e.rail) : e.scaleStripView.strip;
    }

    void report (benchmark::State& state, std::vector<double>& times, long allocations, double pixels)
    {
        std::sort (times.begin(), times.end());
        state.counters["median_us"] = times.empty() ? 0.0 : times[times.size() / 2];
        state.counters["worst_us"] = times.empty() ? 0.0 : times.back();
        state.counters["allocs_per_paint"] = (double) allocations / (double) std::max<size_t> (1, times.size());
        state.counters["pixels"] = pixels;
    }

    // The whole panel painted after each tick (the top bar: without ticks).
    void paintPanel (benchmark::State& state, Panel panel)
    {
        EditorRig rig ((int) state.range (0));
        auto& e = *rig.editor;
        const auto area = panel == Panel::rail  ? rig.windowArea (e.rail.getBounds())
                        : panel == Panel::strip ? rig.windowArea (e.scaleStripView.getBounds())
                                                : rig.windowArea ({ 0, 0, e.content.getWidth(), 44 });

        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);
        long allocations = 0, unused = 0;
        rig.paint (area, unused);

        for (auto _ : state)
        {
            if (panel != Panel::topBar)
                rig.tick();

            const double s = rig.paint (area, allocations);
            state.SetIterationTime (s);
            times.push_back (s * 1.0e6);
        }

        report (state, times, allocations, (double) area.getWidth() * (double) area.getHeight());
    }

    // The panel painted where its tick asked for a repaint, as the window would paint it.
    void paintAsAsked (benchmark::State& state, Panel panel)
    {
        EditorRig rig ((int) state.range (0));
        auto& e = *rig.editor;
        auto& component = panelOf (e, panel);
        e.setVisible (true);

        std::vector<double> times;
        times.reserve ((size_t) state.max_iterations);
        long allocations = 0, unused = 0;
        double pixels = 0.0;
        rig.paint (rig.windowArea (e.content.getLocalArea (&component, component.getLocalBounds())), unused);

        for (auto _ : state)
        {
            auto& recorder = testing_support::RepaintRecorder::installOn (component);
            rig.tick();
            juce::RectangleList<int> region;
            for (const auto& r : recorder.areas)
                region.add (rig.windowArea (e.content.getLocalArea (&component, r)));
            if (recorder.everything)
                region.add (rig.windowArea (e.content.getLocalArea (&component, component.getLocalBounds())));
            component.setCachedComponentImage (nullptr);

            double s = 0.0;
            if (! region.isEmpty())
            {
                s = rig.paint (region, allocations);
                for (const auto& r : region)
                    pixels += (double) r.getWidth() * (double) r.getHeight();
            }
            state.SetIterationTime (s);
            times.push_back (s * 1.0e6);
        }

        report (state, times, allocations, pixels / (double) std::max<size_t> (1, times.size()));
    }

    void BM_RailPaint (benchmark::State& state)      { paintPanel (state, Panel::rail); }
    void BM_StripPaint (benchmark::State& state)     { paintPanel (state, Panel::strip); }
    void BM_TopBarPaint (benchmark::State& state)    { paintPanel (state, Panel::topBar); }
    void BM_RailTickPaint (benchmark::State& state)  { paintAsAsked (state, Panel::rail); }
    void BM_StripTickPaint (benchmark::State& state) { paintAsAsked (state, Panel::strip); }

    void BM_RailTick (benchmark::State& state)
    {
        EditorRig rig (10000);
        auto& rail = rig.editor->rail;
        double worst = 0.0, copied = 0.0;

        for (auto _ : state)
        {
            rig.framesDue += 48000.0 * 0.033 / 1024.0;
            const int n = (int) rig.framesDue;
            rig.framesDue -= n;
            rig.push (n);
            rig.clockMs += 33.0;

            const auto start = std::chrono::steady_clock::now();
            rail.timerCallback();
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            worst = std::max (worst, s * 1.0e6);
            copied += rail.framesCopiedByLastTick();
        }

        state.counters["worst_us"] = worst;
        state.counters["frames_copied_per_tick"] = benchmark::Counter (copied, benchmark::Counter::kAvgIterations);
    }
}

BENCHMARK (BM_RailPaint)->ArgName ("scale")->Arg (10000)->Arg (10667)->Arg (15428)->Arg (20000)
    ->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (paintsPerRun());
BENCHMARK (BM_StripPaint)->ArgName ("scale")->Arg (10000)->Arg (20000)
    ->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (paintsPerRun());
BENCHMARK (BM_TopBarPaint)->ArgName ("scale")->Arg (10000)->Arg (20000)
    ->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (paintsPerRun());
BENCHMARK (BM_RailTickPaint)->ArgName ("scale")->Arg (10000)->Arg (20000)
    ->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (paintsPerRun());
BENCHMARK (BM_StripTickPaint)->ArgName ("scale")->Arg (10000)->Arg (20000)
    ->Unit (benchmark::kMicrosecond)->UseManualTime()->Iterations (paintsPerRun());
BENCHMARK (BM_RailTick)->Unit (benchmark::kMicrosecond)->UseManualTime();
