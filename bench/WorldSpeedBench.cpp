#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "processor/GloamwoodProcessor.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <time.h>

// What one world costs, per world, at 48 kHz: the whole processor (engine, output stage, MIDI-out
// remap, every wire sending notes and both CCs) and the engine alone, at host blocks of 128 and
// 512 samples, in calm weather (the defaults) and in the heaviest (storm, rain cell and climate at
// full, every layer at full level). Each case plays 40 seconds of its world one block at a time.
//
// Reported:
//   realtime_factor      seconds of audio per second of the benchmark thread's own CPU time;
//   worst_block_cpu_us   the largest single block, in the thread's CPU time (a true maximum over
//                        every block played, not a mean; preemption by other processes left out);
//   worst_block_wall_us  the same block maximum in wall-clock time (includes preemption: on a
//                        loaded machine this says more about the machine than the code);
//   deadline_us          the block's length in real time.
//
// Run: build/bench/gloamwood_bench --benchmark_filter='World(Processor|Engine|Prepare)'

namespace
{
    constexpr double rate = 48000.0;
    constexpr double secondsPlayed = 40.0;
    const char* const worldNames[] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };

    double threadSeconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    // The heaviest weather: every layer at full, storm, rain cell and climate swing at full.
    void makeHeavy (WorldParams& p)
    {
        for (int k = 0; k < WorldEngine::numLayers; ++k)
            p[k] = 1.0f;
        p[WorldParams::windStorm] = 1.0f;
        p[WorldParams::rainCell] = 1.0f;
        p[WorldParams::climate] = 1.0f;
        p[WorldParams::climateSwing] = 1.0f;
        p[WorldParams::bugChorus] = 1.0f;
        p[WorldParams::passRate] = 1.0f;
    }

    // Times every block of a run: the largest in thread CPU time and in wall-clock time.
    struct BlockTimer
    {
        double worstCpu = 0.0, worstWall = 0.0;

        template <typename Fn>
        void time (Fn&& fn)
        {
            const auto wallStart = std::chrono::steady_clock::now();
            const double cpuStart = threadSeconds();
            fn();
            worstCpu = std::max (worstCpu, threadSeconds() - cpuStart);
            worstWall = std::max (worstWall, std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count());
        }

        void report (benchmark::State& state, int block) const
        {
            state.counters["worst_block_cpu_us"] = worstCpu * 1.0e6;
            state.counters["worst_block_wall_us"] = worstWall * 1.0e6;
            state.counters["deadline_us"] = block / rate * 1.0e6;
            gloam_bench::reportRealtimeFactor (state, block, rate);
        }
    };

    void setLabel (benchmark::State& state, int world, bool heavy)
    {
        state.SetLabel (std::string (worldNames[world]) + (heavy ? "/heavy" : "/calm"));
    }

    int blocksFor (int block) { return (int) (secondsPlayed * rate) / block; }

    // Every world in both weathers at one block size, each playing secondsPlayed of its world.
    void worldArgs (benchmark::internal::Benchmark* b, int block)
    {
        b->ArgNames ({ "world", "heavy", "block" });
        for (int world = 0; world < WorldEngine::numWorldKinds; ++world)
            for (int heavy : { 0, 1 })
                b->Args ({ world, heavy, block });
        b->Iterations (blocksFor (block))->Unit (benchmark::kMicrosecond);
    }
}

// The whole processor, as a host plays it.
static void BM_WorldProcessor (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const bool heavy = state.range (1) != 0;
    const int block = (int) state.range (2);

    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->engine.requestedWorld.store (world);
    proc->engine.requestedSeed.store (0x5eedu + (std::uint64_t) world);
    if (heavy)
    {
        WorldParams p;
        makeHeavy (p);
        for (int k = 0; k < WorldParams::count; ++k)
            if (auto* param = proc->parameters.getParameter (WorldParams::ids[(size_t) k]))
                param->setValueNotifyingHost (param->convertTo0to1 (p[k]));
    }
    for (int s = 0; s < WiresRuntime::numSources; ++s)
    {
        proc->wiresRuntime.sources[(size_t) s].wires.store (WireBit::CcX | WireBit::CcY | WireBit::Notes);
        proc->wiresRuntime.sources[(size_t) s].leadMs.store (s * 100);
    }
    proc->wiresRuntime.ccHz.store (60);
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);
    BlockTimer timer;

    for (auto _ : state)
    {
        timer.time ([&] {
            midi.clear();
            proc->processBlock (buffer, midi);
        });
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    timer.report (state, block);
    setLabel (state, world, heavy);
}
BENCHMARK (BM_WorldProcessor)->Apply ([] (benchmark::internal::Benchmark* b) { worldArgs (b, 128); });
BENCHMARK (BM_WorldProcessor)->Apply ([] (benchmark::internal::Benchmark* b) { worldArgs (b, 512); });

// The engine alone (voices, rings, lenses, notes), as the processor calls it.
static void BM_WorldEngine (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const bool heavy = state.range (1) != 0;
    const int block = (int) state.range (2);

    WorldParams params;
    if (heavy)
        makeHeavy (params);

    auto engine = std::make_unique<WorldEngine>();
    engine->requestedWorld.store (world);
    engine->requestedSeed.store (0x5eedu + (std::uint64_t) world);
    engine->prepare (rate, params, nullptr);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);
    BlockTimer timer;

    for (auto _ : state)
    {
        timer.time ([&] {
            midi.clear();
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
            engine->render (left.data(), right.data(), block, midi, params);
        });
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    timer.report (state, block);
    setLabel (state, world, heavy);
}
BENCHMARK (BM_WorldEngine)->Apply ([] (benchmark::internal::Benchmark* b) { worldArgs (b, 128); });
BENCHMARK (BM_WorldEngine)->Apply ([] (benchmark::internal::Benchmark* b) { worldArgs (b, 512); });

// prepare per world: five seconds of every layer rendered ahead, in calm and heaviest weather,
// on the calling thread alone (helper 0) or with the wind on a helper thread (helper 1, as the
// processor's prepareToPlay does). fresh 0 prepares again at the rate the engine already has (no
// allocation); fresh 1 is a new engine's first prepare, which also takes its rings' memory.
//
// Reported: the mean wall-clock time of prepare (the Time column), worst_wall_ms (the slowest
// run) and worst_cpu_ms (the slowest run in the calling thread's own CPU time, which leaves out
// the helper's share).
static void BM_WorldPrepare (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const bool heavy = state.range (1) != 0;
    const auto threads = state.range (2) != 0 ? WorldEngine::PrepareThreads::withHelper
                                              : WorldEngine::PrepareThreads::callerOnly;
    const bool fresh = state.range (3) != 0;

    WorldParams params;
    if (heavy)
        makeHeavy (params);

    auto engine = std::make_unique<WorldEngine>();
    if (! fresh)
    {
        engine->requestedWorld.store (world);
        engine->prepare (rate, params, nullptr, threads);
    }
    double worstCpu = 0.0, worstWall = 0.0;

    for (auto _ : state)
    {
        if (fresh)
            engine = std::make_unique<WorldEngine>();

        engine->requestedWorld.store (world);
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        engine->prepare (rate, params, nullptr, threads);
        const double cpu = threadSeconds() - cpuStart;
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();

        state.SetIterationTime (wall);
        worstCpu = std::max (worstCpu, cpu);
        worstWall = std::max (worstWall, wall);
        benchmark::DoNotOptimize (engine->writePos.load());
    }

    state.counters["worst_cpu_ms"] = worstCpu * 1000.0;
    state.counters["worst_wall_ms"] = worstWall * 1000.0;
    setLabel (state, world, heavy);
}
BENCHMARK (BM_WorldPrepare)->Apply ([] (benchmark::internal::Benchmark* b) {
    b->ArgNames ({ "world", "heavy", "helper", "fresh" });
    for (int fresh : { 0, 1 })
        for (int world = 0; world < WorldEngine::numWorldKinds; ++world)
            for (int heavy : { 0, 1 })
                for (int helper : { 0, 1 })
                    b->Args ({ world, heavy, helper, fresh });
})->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
