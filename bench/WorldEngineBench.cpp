#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/WorldEngine.h"

#include <memory>
#include <vector>

// The world engine at 48 kHz: the real-time factor of render (seconds of audio per second of CPU)
// at host block sizes from 32 to 2048, its worst blocks, and the time of prepare. Every voice the
// engine plays is counted in, so these figures grow as the voices fill in.

namespace
{
    constexpr double rate = 48000.0;

    struct Setup : gloam_bench::EngineRig
    {
        using EngineRig::EngineRig;
    };

    void reportRealtime (benchmark::State& state, int block)
    {
        gloam_bench::reportRealtimeFactor (state, block, rate);
    }
}

// Steady playback: five seconds of look-ahead, every lens following the play head.
static void BM_EngineRender (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Setup s (block);

    for (auto _ : state)
        s.render (block);

    reportRealtime (state, block);
}
BENCHMARK (BM_EngineRender)->RangeMultiplier (2)->Range (32, 2048);

// The worst blocks. range(0) picks the case:
//   0: catching up, every layer read at three times real time through the smoothing filters;
//   1: a world switch at the write head every block, while the lag is pulled in;
//   2: the lag growing back, one extra block of every voice rendered per block;
//   3: all of it at once: a new seed and a world switch while the lag grows back.
static void BM_EngineWorstBlock (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const int block = (int) state.range (1);
    Setup s (block);
    auto& engine = *s.engine;
    const double full = (double) engine.lookAhead;
    int world = 0;
    std::uint64_t seed = 2;

    engine.lagControl.store (which == 0 ? 1.0f : 0.0f);

    for (auto _ : state)
    {
        state.PauseTiming();
        switch (which)
        {
            case 0: engine.lag.store (full); break;
            case 1: engine.lag.store (full); engine.requestedWorld.store (world = (world + 1) % 6); break;
            case 2: engine.lag.store (2048.0); break;
            default:
                engine.lag.store (2048.0);
                engine.requestedWorld.store (world = (world + 1) % 6);
                engine.requestedSeed.store (seed++);
                break;
        }
        state.ResumeTiming();

        s.render (block);
    }

    reportRealtime (state, block);
}
BENCHMARK (BM_EngineWorstBlock)
    ->ArgNames ({ "case", "block" })
    ->Args ({ 0, 512 })->Args ({ 0, 2048 })
    ->Args ({ 1, 512 })->Args ({ 1, 2048 })
    ->Args ({ 2, 512 })->Args ({ 2, 2048 })
    ->Args ({ 3, 512 })->Args ({ 3, 2048 });

// prepare renders five seconds of every layer. range(0): 0 at the rate the engine already has
// (no allocation; this also runs on the audio thread), 1 alternating between two rates.
static void BM_EnginePrepare (benchmark::State& state)
{
    const bool changeRate = state.range (0) != 0;
    Setup s (512);
    bool high = false;

    for (auto _ : state)
    {
        high = ! high;
        s.engine->prepare (changeRate && high ? 96000.0 : rate, s.params, nullptr);
        benchmark::DoNotOptimize (s.engine->writePos.load());
    }
}
BENCHMARK (BM_EnginePrepare)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
