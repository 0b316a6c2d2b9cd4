#include <benchmark/benchmark.h>

#include "processor/music/ScaleModel.h"

// The schedule build that runs under the scale lock every block: it should take a few
// microseconds, however long the sequence and whatever tuning is selected.
static void BM_ScaleScheduleBuild (benchmark::State& state)
{
    const int segments = (int) state.range (0);
    const int system = (int) state.range (1);

    ScaleModel model;
    model.selectTuningSystem (system);
    model.sequence.segments.clear();
    for (int i = 0; i < segments; ++i)
        model.sequence.segments.push_back ({ i % 12, i % 5, 1 + i % 2 });
    model.seqEnabled = true;

    ScaleSchedule schedule;
    double bars = 0.0;
    for (auto _ : state)
    {
        model.buildSchedule (schedule, bars, 9600.0, 48000.0); // a bar every 0.2 s
        bars += 0.01;
        benchmark::DoNotOptimize (schedule.count);
    }
}
BENCHMARK (BM_ScaleScheduleBuild)->Args ({ 1, 0 })->Args ({ 16, 0 })->Args ({ 16, 7 })->Args ({ 64, 7 })->Args ({ 100000, 7 });

// The voices' pitch choice: nearest allowed note to a frequency, in 12-tone and in 53 steps.
static void BM_NearestNote (benchmark::State& state)
{
    ScaleModel model;
    model.selectTuningSystem ((int) state.range (0));
    model.seqEnabled = true;
    model.updateAtBar (0.0);
    ScaleState s;
    model.fillState (s);

    double hz = 55.0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (s.nearestNote (hz));
        hz = hz > 3000.0 ? 55.0 : hz * 1.01;
    }
}
BENCHMARK (BM_NearestNote)->Arg (0)->Arg (7);

// Writing a scale sequence as XML, as every saved state does: linear in the segments (the time
// per segment stays the same from 64 to 200,000).
static void BM_ScaleSequenceXmlWrite (benchmark::State& state)
{
    core::ScaleSequencerConfig sequence;
    for (int i = 0; i < (int) state.range (0); ++i)
        sequence.segments.push_back ({ i % 12, 1 + i % 3, 1 + i % 5 });

    for (auto _ : state)
    {
        auto xml = sequence.createXml();
        benchmark::DoNotOptimize (xml.get());
    }

    state.SetItemsProcessed ((std::int64_t) state.iterations() * state.range (0));
}
BENCHMARK (BM_ScaleSequenceXmlWrite)->Arg (64)->Arg (10000)->Arg (200000)->Unit (benchmark::kMillisecond);
