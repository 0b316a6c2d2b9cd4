#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/voices/RainVoice.h"
#include "engine/voices/WindVoice.h"

#include <memory>
#include <vector>

// The wind and the rain on their own, at 48 kHz, stereo: real-time factors (seconds of audio per
// second of CPU) in their heaviest steady states.

namespace
{
    constexpr double rate = 48000.0;

    void reportRealtime (benchmark::State& state, int block)
    {
        gloam_bench::reportRealtimeFactor (state, block, rate);
    }
}

// The world's wind in a full storm with the trees at full brightness (most leaf grains busy).
// range(0) is the world (0 MEADOW .. 5 RADIO), range(1) the block size. The thunder pool renders
// along, idle, as it does between strikes.
static void BM_WindVoiceStorm (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const int block = (int) state.range (1);
    auto wind = std::make_unique<WindVoice>();
    wind->setWorldType (world);
    wind->seed (rate, 99);
    wind->setScale (ScaleState {});
    wind->setStorm (1.0f, 1.0f);
    wind->rainIntensity = 1.0f;
    wind->howlThreshold = 0.0f;

    std::vector<float> left ((size_t) block), right ((size_t) block);
    for (auto _ : state)
    {
        wind->render (left.data(), right.data(), block, 1.0f);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    reportRealtime (state, block);
}
BENCHMARK (BM_WindVoiceStorm)->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 512 } })->Args ({ 0, 32 });

// RADIO with all three chirps sounding and thunder rolling: the wind's busiest state.
static void BM_WindVoiceRadioChirpsAndThunder (benchmark::State& state)
{
    const int block = 512;
    auto wind = std::make_unique<WindVoice>();
    wind->setWorldType (5);
    wind->seed (rate, 7);
    wind->setStorm (1.0f, 1.0f);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    long sinceStrike = 1 << 30;
    for (auto _ : state)
    {
        if (sinceStrike >= (long) rate)
        {
            wind->thunder.spawn (0.0f);
            for (auto& c : wind->radioChirps)
                if (! c.active)
                    c = { 1, 0.0f, 0.2f, 0.0f, 0.5f };
            sinceStrike = 0;
        }
        wind->render (left.data(), right.data(), block, 1.0f);
        sinceStrike += block;
        benchmark::DoNotOptimize (left.data());
    }
    reportRealtime (state, block);
}
BENCHMARK (BM_WindVoiceRadioChirpsAndThunder);

// The rain at full intensity (26 drops a second, many ringing at once). range(0) is the world:
// MEADOW's sine plops with the body, HEARTH's resonant ticks, ICE's overtones and ticks.
static void BM_RainVoiceDownpour (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const int block = 512;
    auto rain = std::make_unique<RainVoice>();
    rain->seed (rate, 5);
    rain->deep = world == 1;
    rain->cave = world == 2;
    rain->hearth = world == 3;
    rain->ice = world == 4;
    rain->radio = world == 5;
    rain->setScale (ScaleState {});
    rain->cellOffset = 5.0f;     // intensity pinned at 1
    rain->plopShare = 0.5f;

    std::vector<float> left ((size_t) block), right ((size_t) block);
    for (auto _ : state)
    {
        rain->render (left.data(), right.data(), block, 1.0f);
        rain->hitCount = 0;
        rain->strikeCount = 0;
        benchmark::DoNotOptimize (left.data());
    }
    reportRealtime (state, block);
}
BENCHMARK (BM_RainVoiceDownpour)->Arg (0)->Arg (2)->Arg (3)->Arg (4);

// The most drops the rain can hold: all 48 slots kept busy with long low plops.
static void BM_RainVoiceFullPool (benchmark::State& state)
{
    const int block = 512;
    auto rain = std::make_unique<RainVoice>();
    rain->seed (rate, 6);
    rain->deep = 1;   // the longest, gliding plops
    rain->setScale (ScaleState {});
    rain->cellOffset = -5.0f;   // no drops of its own: the benchmark keeps the pool full

    std::vector<float> left ((size_t) block), right ((size_t) block);
    for (auto _ : state)
    {
        for (int i = 0; i < RainVoice::maxDrops; ++i)
            rain->addDrop (true, 0.5f, 1.0f);
        rain->render (left.data(), right.data(), block, 1.0f);
        rain->hitCount = 0;
        benchmark::DoNotOptimize (left.data());
    }
    reportRealtime (state, block);
}
BENCHMARK (BM_RainVoiceFullPool);
