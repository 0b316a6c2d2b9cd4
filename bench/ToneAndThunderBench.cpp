#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/WorldToneFilter.h"
#include "engine/voices/GustPool.h"

#include <vector>

// Real-time factors (seconds of audio per second of CPU) at 48 kHz, stereo.

// The world-change transition, kept running: as soon as one ends the next world change starts,
// cycling through every kind of transition.
static void BM_WorldToneFilterTransition (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const double rate = 48000.0;
    WorldToneFilter filter;
    filter.prepare (rate);

    const int worlds[] = { 1, 2, 0, 3, 4, 5, 1, 0 };
    int next = 0, previous = 0;
    std::vector<float> left ((size_t) block), right ((size_t) block);

    for (auto _ : state)
    {
        if (! filter.isRunning())
        {
            filter.setWorld (previous, worlds[next]);
            previous = worlds[next];
            next = (next + 1) % (int) std::size (worlds);
        }
        filter.process (left.data(), right.data(), block);
        benchmark::DoNotOptimize (left.data());
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_WorldToneFilterTransition)->Arg (64)->Arg (512);

// The thunder pool in a storm: a strike every quarter second keeps all 22 voices busy.
static void BM_GustPoolStorm (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const double rate = 48000.0;
    GustPool pool;
    pool.prepare ((float) rate, 1234);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    long sinceStrike = 1 << 30;
    int strike = 0;

    for (auto _ : state)
    {
        if (sinceStrike >= (long) (rate / 4))
        {
            pool.spawn ((float) (strike++ % 5) / 4.0f);
            sinceStrike = 0;
        }
        pool.render (left.data(), right.data(), block, 1.0f);
        sinceStrike += block;
        benchmark::DoNotOptimize (left.data());
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_GustPoolStorm)->Arg (64)->Arg (512);

// A clear sky: what the pool costs the wind when there is no thunder.
static void BM_GustPoolIdle (benchmark::State& state)
{
    const int block = 512;
    const double rate = 48000.0;
    GustPool pool;
    pool.prepare ((float) rate, 1234);
    std::vector<float> left ((size_t) block), right ((size_t) block);

    for (auto _ : state)
    {
        pool.render (left.data(), right.data(), block, 1.0f);
        benchmark::DoNotOptimize (left.data());
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_GustPoolIdle);
