#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/voices/WaterVoice.h"

#include <memory>
#include <vector>

// The water voice at 48 kHz: real-time factor (seconds of audio per second of CPU) per world, in
// sub-blocks as the engine renders them, with a ring held and struck now and then so every path
// (bursts, the held ring, DEEP's second resonators, the bells of ICE and RADIO) is busy.
// range(0) is the world (0 MEADOW .. 5 RADIO), range(1) the sub-block size.
static void BM_WaterVoice (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const int block = (int) state.range (1);
    const double rate = 48000.0;

    auto voice = std::make_unique<WaterVoice>();
    voice->deep = world == 1;
    voice->cave = world == 2;
    voice->hearth = world == 3;
    voice->ice = world == 4;
    voice->radio = world == 5;
    voice->ringQ = -1.0f;
    voice->seed (rate, 1234);
    const ScaleState scale;
    voice->setOctaveAndRing (0.5f, 0.7f);
    voice->setScale (scale);
    voice->flowTerm = 0.25f;   // a lively stream: more drips, more bells
    voice->touch (2, 0.8f);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    long sinceStrike = 0;
    int ring = 0;

    for (auto _ : state)
    {
        voice->setScale (scale);
        voice->setOctaveAndRing (0.5f, 0.7f);
        if (sinceStrike >= (long) (rate / 8))
        {
            voice->strikeRing (ring, 0.8f);
            ring = (ring + 1) % WaterVoice::numRings;
            sinceStrike = 0;
        }
        voice->render (left.data(), right.data(), block, 1.0f);
        voice->eventCount = 0;
        sinceStrike += block;
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_WaterVoice)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 64, 1024 } });
