/*
 * Times one layer's playback at 48 kHz in blocks of 1024 samples, once as plain cubic reads from
 * the ring and once as renders through the lens. Both benchmarks build a Layer, whose constructor
 * fills the ring with noise. Their loops write nothing more to it, so positions are set relative
 * to the write position found there.
 */
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/LayerLens.h"
#include "engine/WorldRng.h"

#include <memory>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int subBlock = 1024;

    struct Layer
    {
        LayerRing ring;
        LayerLens lens;
        double play = 0.0;

        Layer()
        {
            ring.resize (rate, 40.0, 0);
            WorldRng rng;
            rng.seed (3);
            std::vector<float> l (4096), r (4096);
            // The 64 extra blocks write 262144 samples beyond the whole blocks in ring.size, which
            // more than makes up for the remainder the division drops.
            for (int block = 0; block < ring.size / 4096 + 64; ++block)
            {
                for (int i = 0; i < 4096; ++i)
                {
                    l[(size_t) i] = rng.nextBipolar();
                    r[(size_t) i] = rng.nextBipolar();
                }
                ring.write (l.data(), r.data(), 4096);
            }
            lens.reset (rate);
            // Five seconds is 240000 samples behind the write position.
            play = (double) ring.writePos.load() - rate * 5.0;
        }
    };

    void reportRealtime (benchmark::State& state)
    {
        gloam_bench::reportRealtimeFactor (state, subBlock, rate);
    }
}

// The engine's play-head read of one layer: two cubic reads per sample at a real-time rate.
static void BM_RingPlayHeadRead (benchmark::State& state)
{
    auto layer = std::make_unique<Layer>();
    std::vector<float> l (subBlock), r (subBlock);
    const double step = state.range (0) == 0 ? 1.0 : 2.5;   // real time, or catching up
    double p = layer->play;

    for (auto _ : state)
    {
        for (int i = 0; i < subBlock; ++i)
        {
            l[(size_t) i] = layer->ring.readCubic (0, p + i * step);
            r[(size_t) i] = layer->ring.readCubic (1, p + i * step);
        }
        p += subBlock * step;
        // Rewinding within 4096 samples of the write position keeps the next block behind it: at
        // step 2.5 a block reaches at most 2557.5 samples past p.
        if (p > (double) layer->ring.writePos.load() - 4096.0)
            p = layer->play;
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    reportRealtime (state);
}
BENCHMARK (BM_RingPlayHeadRead)->Arg (0)->Arg (1);

// One lens call per sub-block: 0 following (the common case), 1 held and scrubbing with tone,
// 2 looping with tone, 3 gliding then springing back.
static void BM_LensRender (benchmark::State& state)
{
    auto layer = std::make_unique<Layer>();
    auto& lens = layer->lens;
    const double w = (double) layer->ring.writePos.load();
    const int mode = (int) state.range (0);

    std::vector<float> outL (subBlock), outR (subBlock), dry (subBlock, 0.1f);
    double scrubTarget = w - 500000.0;

    auto call = [&] {
        layer->play += subBlock;
        LayerLens::render (lens, outL.data(), outR.data(), dry.data(), dry.data(), subBlock, layer->ring, layer->play, 0.8f);
    };

    auto arm = [&] {
        lens.reset (rate);
        if (mode == 0)
            return;
        lens.gripPos.exchange (w - 600000.0);
        lens.tone.exchange (0.4f);
        lens.held.exchange (1);
        if (mode == 2)
        {
            lens.loopStart.exchange (w - 700000.0);
            lens.loopEnd.exchange (w - 650000.0);
            lens.looping.exchange (1);
        }
        // One block is rendered with held at 1, so in mode 3 the release below follows a held
        // render.
        call();
        if (mode == 3)
        {
            lens.releaseVelocity.exchange (-3.0);
            lens.held.exchange (0);
        }
    };
    arm();

    long calls = 0;
    for (auto _ : state)
    {
        if (mode == 1)
        {
            // The target moves 3000 samples per 1024-sample block, nearly three times real time,
            // and jumps back to w - 500000 once it has passed w - 100000.
            scrubTarget = scrubTarget > w - 100000.0 ? w - 500000.0 : scrubTarget + 3000.0;
            lens.gripPos.exchange (scrubTarget);
        }
        call();
        benchmark::DoNotOptimize (outL.data());
        // Mode 3 is armed again after 400 calls, about 8.5 seconds of audio, with the timer paused
        // so that the reset and the held block are not counted.
        if (mode == 3 && ++calls % 400 == 0)
        {
            state.PauseTiming();
            arm();
            state.ResumeTiming();
        }
    }
    reportRealtime (state);
}
BENCHMARK (BM_LensRender)->Arg (0)->Arg (1)->Arg (2)->Arg (3);
