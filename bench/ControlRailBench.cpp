#include <benchmark/benchmark.h>

#include "processor/GloamwoodProcessor.h"
#include "ui/world/ControlRail.h"

#include <chrono>
#include <cmath>
#include <memory>

// The control rail on the message thread: its paint at the editor's design size (360 x 656) with
// every cell busy (every trace full, the TOUCH demonstration mid-throw, FAR traffic, a full AIR
// meter, a finger on a pad), in software at scale 1 and 2; and its 33 ms tick with the engine
// pushing frames at 48 kHz. Counters: the worst paint or tick, and frames copied per tick.
namespace
{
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
            f.singerLevel[s] = 0.3f + 0.08f * (float) s;
            f.singerKind[s] = (std::uint8_t) (s % 3);
        }
        f.waterLevel = 0.6f;
        f.loudestRing = 0.5f + 0.3f * std::sin (0.3f * ph);
        f.ringEventCount = WorldFrame::maxRingEvents;
        for (auto& e : f.ringEvents)
            e = { 0.4f, 0.9f };
        f.passLevel = 0.5f;
        f.passProgress = 0.4f;
        f.hornLevel = 0.6f;
        f.hornProgress = 0.5f;
        f.hornTone = 0.7f;
        return f;
    }

    struct RailRig
    {
        std::unique_ptr<GloamwoodProcessor> processor = std::make_unique<GloamwoodProcessor>();
        std::unique_ptr<ControlRail> rail;
        double clockMs = 100000.0;
        double framesDue = 0.0;
        std::uint64_t next = 0;

        RailRig()
        {
            rail = std::make_unique<ControlRail> (processor->engine, processor->parameters);
            rail->stopTimer();
            rail->setSize (360, 656);
            rail->clock = [this] { return clockMs; };
            rail->railActivity = [] { return 0; };
            rail->canvasHeight = [] { return 656.0f; };
            rail->readAirFrames = [] (gloam::AirFrame* out, int n)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float s = 0.5f + 0.45f * std::sin (0.2f * (float) i);
                    out[i] = { s, 0.9f * s, s, 0.9f };
                }
                return n;
            };

            for (const auto& [id, v] : { std::pair<const char*, float> { "touchVerb", 0.5f }, { "touchMass", 0.8f },
                                         { "climate", 0.8f }, { "passRate", 1.0f } })
                processor->parameters.getParameter (id)->setValueNotifyingHost (v);

            push (200);

            // Into the demonstration up to its throw, with ghost traffic on the road.
            for (int i = 0; i < 62; ++i)
                tick();

            core::ui::PointerEvent e;
            e.phase = core::ui::PointerPhase::down;
            e.key = { juce::MouseInputSource::InputSourceType::touch, 1 };
            e.position = rail->padPosition (2, 1);
            rail->handlePointer (e);
        }

        void push (int n)
        {
            const juce::SpinLock::ScopedLockType hold (processor->engine.frames.lock);
            for (int i = 0; i < n; ++i, ++next)
                processor->engine.frames.push (busyFrame (next), next);
        }

        void tick()
        {
            framesDue += 48000.0 * 0.033 / 1024.0;
            const int n = (int) framesDue;
            framesDue -= n;
            push (n);
            clockMs += 33.0;
            rail->timerCallback();
        }
    };

    void BM_RailPaint (benchmark::State& state)
    {
        RailRig rig;
        const int scale = (int) state.range (0);
        juce::Image image (juce::Image::ARGB, 360 * scale, 656 * scale, true, juce::SoftwareImageType());
        double worst = 0.0;

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            {
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                rig.rail->paintEntireComponent (g, false);
            }
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            worst = std::max (worst, s * 1.0e6);
        }

        state.counters["worst_us"] = worst;
        state.counters["frames_shown"] = rig.rail->recentFrameCount();
    }

    void BM_RailTick (benchmark::State& state)
    {
        RailRig rig;
        double worst = 0.0, copied = 0.0;

        for (auto _ : state)
        {
            rig.framesDue += 48000.0 * 0.033 / 1024.0;
            const int n = (int) rig.framesDue;
            rig.framesDue -= n;
            rig.push (n);
            rig.clockMs += 33.0;

            const auto start = std::chrono::steady_clock::now();
            rig.rail->timerCallback();
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            worst = std::max (worst, s * 1.0e6);
            copied += rig.rail->framesCopiedByLastTick();
        }

        state.counters["worst_us"] = worst;
        state.counters["frames_copied_per_tick"] = benchmark::Counter (copied, benchmark::Counter::kAvgIterations);
    }
}

BENCHMARK (BM_RailPaint)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond)->UseManualTime();
BENCHMARK (BM_RailTick)->Unit (benchmark::kMicrosecond)->UseManualTime();
