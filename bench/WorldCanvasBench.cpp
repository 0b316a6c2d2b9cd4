/*
 * Measures the view's timer callback and the two ways of reading the engine's frame history.
 * TickRig joins a real engine and canvas and replaces the screen timer and the clock with values
 * the loop drives by hand. In each iteration the engine side pushes its frames first, untimed, and
 * then the measured call runs between two clock readings. The lock benchmarks use the rig only for
 * its engine and read the history into a buffer of their own.
 */
#include <benchmark/benchmark.h>

#include "engine/WorldEngine.h"
#include "ui/world/WorldCanvas.h"

#include <chrono>
#include <memory>
#include <vector>

// The world view's tick on the message thread, as often as it runs (60 Hz), with the engine
// pushing frames at the rate the sample rate gives; the time is the tick's alone. Counters: frames
// copied out of the history per tick and the worst tick. The lock benchmarks time what the tick
// does under the history's lock: a refresh of the view's copy, against a full read of the window.
namespace
{
    // The wind level cycles from 0.3 to 0.7 over five frames, so neighbouring frames differ.
    WorldFrame benchFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        f.windTone = 0.5f;
        f.windLevel = 0.3f + 0.1f * (float) (i % 5);
        f.rainIntensity = 0.4f;
        f.dropSize = 0.6f;
        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerPosition[s] = 0.1f * (float) s;
            f.singerLevel[s] = 0.5f;
        }
        f.loudestRing = 0.4f;
        return f;
    }

    // The canvas is built on the engine and declared after it, so it is destroyed first. The clock
    // callback captures this, so a rig must stay where it was constructed.
    struct TickRig
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        std::unique_ptr<WorldCanvas> canvas;
        double clockMs = 100000.0;
        double framesDue = 0.0;
        std::uint64_t next = 0;
        double rate;

        explicit TickRig (double sampleRate, bool fingers) : rate (sampleRate)
        {
            engine->sampleRate.store (rate);
            canvas = std::make_unique<WorldCanvas> (*engine);
            canvas->stopTimer();
            canvas->setClock ([this] { return clockMs; });
            canvas->setShowingTest ([] (const juce::Component&) { return true; });
            canvas->setBounds (0, 0, 1200, 656);
            canvas->touchFocus = [] { return 1.0f; };
            canvas->touchEnergy = [] { return 1.0f; };
            canvas->touchVerb = [] { return 0.5f; };

            // Fills the history and runs one tick before timing starts, so the first measured tick
            // does not meet the whole backlog.
            push (4096);
            canvas->timerCallback();

            if (fingers)
            {
                core::ui::PointerEvent e;
                e.phase = core::ui::PointerPhase::down;
                e.key = { juce::MouseInputSource::InputSourceType::touch, 1 };
                e.position = { 600.0f, 328.0f };
                canvas->handlePointer (e);
                // A new index makes this a second touch. No up event follows, so both fingers stay
                // down for the whole run.
                e.key.index = 2;
                e.position = { 300.0f, 600.0f };
                canvas->handlePointer (e);
            }
        }

        void push (int n)
        {
            // One lock covers the batch and the position that goes with it. A frame stands for
            // 1024 samples, so writePos is the end of the newest frame: 4096 frames give 4194304.
            const juce::SpinLock::ScopedLockType hold (engine->frames.lock);
            for (int i = 0; i < n; ++i, ++next)
                engine->frames.push (benchFrame (next), next);
            engine->writePos.store (next * 1024);
        }

        // What the engine renders in one 60-Hz tick of the view.
        void engineStep()
        {
            // The fraction is carried over, so the average rate is exact: at 48 kHz a tick owes
            // 0.78125 frames, which comes out as 0, 1, 1, 1, 1, 0 and so on, 25 frames in 32
            // ticks.
            framesDue += rate / 60.0 / 1024.0;
            const int n = (int) framesDue;
            framesDue -= n;
            push (n);
            // No audio callback runs here to consume the view's commands, so the queue is marked
            // as read up to its end.
            engine->commandRead.store (engine->commandWrite.load());
        }
    };

    void tickAt (benchmark::State& state, bool fingers)
    {
        TickRig rig ((double) state.range (0), fingers);
        double copied = 0.0;

        double worst = 0.0;

        for (auto _ : state)
        {
            rig.engineStep();
            // The view's clock moves by exactly one tick, however fast the loop itself runs.
            rig.clockMs += 1000.0 / 60.0;

            const auto start = std::chrono::steady_clock::now();
            rig.canvas->timerCallback();
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            worst = std::max (worst, s * 1.0e6);
            copied += rig.canvas->framesCopiedByLastTick();
        }

        // Divided by the iteration count when reported, whereas the worst time is a plain maximum
        // in microseconds.
        state.counters["frames_copied_per_tick"] = benchmark::Counter (copied, benchmark::Counter::kAvgIterations);
        state.counters["worst_us"] = worst;
        state.counters["frames_held"] = rig.canvas->numFrames();
    }

    // The history's lock is held for exactly one refresh (or one full read, the old way).
    void lockHold (benchmark::State& state, bool fullRead)
    {
        TickRig rig ((double) state.range (0), false);
        std::vector<WorldFrame> copy (4096);
        std::uint64_t from = 0, to = 0, nextIndex = 0;
        const double fps = rig.rate / 1024.0;
        // About 31 seconds of frames plus 8 spare, capped at the buffer's size: at 48 kHz 46.875
        // frames a second give 1454 + 8 = 1462, at 96 kHz 2915.
        const int count = std::min (4096, (int) std::ceil (fps * 31.0) + 8);
        // Fills the copy once, untimed. from and to carry over into the loop, so each later
        // refresh starts from what the copy already holds.
        rig.engine->frames.refresh (copy.data(), count, from, to);
        double worst = 0.0;

        for (auto _ : state)
        {
            // Runs before the clock starts, since push takes the same lock. At 48 kHz some steps
            // add no frame, so some refreshes find nothing new.
            rig.engineStep();

            const auto start = std::chrono::steady_clock::now();
            if (fullRead)
                rig.engine->frames.read (copy.data(), count, &nextIndex);
            else
                rig.engine->frames.refresh (copy.data(), count, from, to);
            const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime (s);
            worst = std::max (worst, s * 1.0e6);
            benchmark::DoNotOptimize (copy.data());
        }

        state.counters["worst_us"] = worst;
    }
}

static void BM_CanvasTick (benchmark::State& state) { tickAt (state, false); }
static void BM_CanvasTickWithFingers (benchmark::State& state) { tickAt (state, true); }
static void BM_CanvasFrameLockHold (benchmark::State& state) { lockHold (state, false); }
static void BM_CanvasFrameLockHoldFullRead (benchmark::State& state) { lockHold (state, true); }

// The argument is the sample rate, which sets how many frames arrive per tick. UseManualTime is
// needed for the times passed to SetIterationTime to count.
BENCHMARK (BM_CanvasTick)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond)->UseManualTime();
BENCHMARK (BM_CanvasTickWithFingers)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond)->UseManualTime();
BENCHMARK (BM_CanvasFrameLockHold)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond)->UseManualTime();
BENCHMARK (BM_CanvasFrameLockHoldFullRead)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond)->UseManualTime();
