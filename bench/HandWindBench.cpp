#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/WorldEngine.h"

#include <memory>
#include <vector>

// The world engine at 48 kHz while the user plays with it: the real-time factor of render (seconds
// of audio per second of CPU) with the wind layer gripped (the hand wind and a caught thunder roll
// playing live over all five voices), and with a stream of touch commands of every type.

namespace
{
    constexpr double rate = 48000.0;

    // A stormy world: every voice busy.
    WorldParams stormy()
    {
        WorldParams p;
        p[WorldParams::windStorm] = 0.8f;
        p[WorldParams::rainCell] = 0.8f;
        return p;
    }

    struct Setup : gloam_bench::EngineRig
    {
        explicit Setup (int block) : EngineRig (block, stormy()) {}

        void play (double seconds, int block)
        {
            for (int n = (int) (seconds * rate / block); n > 0; --n)
                render (block);
        }

        void post (int layer, int type, float a = 0.0f, float b = 0.0f)
        {
            TouchCommand c;
            c.layer = layer;
            c.type = type;
            c.a = a;
            c.b = b;
            engine->postTouchCommand (c);
        }

        // Strikes lightning, lets the roll build, then grips the wind layer on it and pulls.
        void gripOnARoll (int block)
        {
            post (1, 3, 0.2f);
            play (1.5, block);
            auto& lens = engine->lenses[WorldEngine::windLayer];
            const double at = (double) engine->writePos.load() - 0.8 * rate;
            engine->handPull.exchange (0.4f);
            lens.strength.exchange (0.9f);
            lens.gripPos.exchange (at);
            lens.mass.exchange (0.5f);
            lens.held.exchange (1);
            play (0.2, block);
        }
    };

    void reportRealtime (benchmark::State& state, int block)
    {
        gloam_bench::reportRealtimeFactor (state, block, rate);
    }
}

// A grip held on the wind layer: the hand wind and its caught roll play over all five voices.
static void BM_EngineRenderHandWindHeld (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Setup s (block);
    s.gripOnARoll (block);

    for (auto _ : state)
        s.render (block);

    reportRealtime (state, block);
    state.counters["hand_thunder"] = s.engine->handThunderLevel.load();
}
BENCHMARK (BM_EngineRenderHandWindHeld)->Arg (64)->Arg (512)->Arg (2048);

// The grip's first block: the catch rebuilds the strike and brings every source to where the roll
// had got (the grip is released and taken again between iterations, outside the timing).
static void BM_EngineRenderGripCatch (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Setup s (block);
    s.gripOnARoll (block);
    auto& lens = s.engine->lenses[WorldEngine::windLayer];
    const double at = lens.gripPos.load();

    for (auto _ : state)
    {
        state.PauseTiming();
        lens.held.exchange (0);
        s.render (block);
        s.engine->handWind.thunder.pendingCount = 0;
        lens.gripPos.exchange (at);
        lens.held.exchange (1);
        state.ResumeTiming();

        s.render (block);
    }

    reportRealtime (state, block);
}
// A fixed number of grips keeps the roll inside the ring and the histories.
BENCHMARK (BM_EngineRenderGripCatch)->Arg (64)->Arg (512)->Arg (2048)->Iterations (300);

// Every block drains one command of each type (ten in all).
static void BM_EngineRenderWithTouches (benchmark::State& state)
{
    const int block = (int) state.range (0);
    Setup s (block);
    int round = 0;

    for (auto _ : state)
    {
        const float x = (float) (round++ % 100) / 100.0f;
        s.post (0, 0, x);
        s.post (0, 1);
        s.post (1, 2, x, 1.0f);
        s.post (1, 3, x);
        s.post (2, 4, x, 0.9f);
        s.post (3, 5, 6.0f * x, x);
        s.post (3, 6, 6.0f * x, x);
        s.post (3, 7);
        s.post (4, 8, x - 0.5f);
        s.post (4, 9);
        s.render (block);
    }

    reportRealtime (state, block);
}
BENCHMARK (BM_EngineRenderWithTouches)->Arg (64)->Arg (512)->Arg (2048);
