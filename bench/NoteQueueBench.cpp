#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"

#include <memory>

// One sub-block of the engine's MIDI work at 48 kHz: the voices queue a few notes at the write
// head, and the queue dispatches what the play head reached. The argument is how many notes are
// queued per 1024-sample sub-block; the queue settles at the matching fill level.
static void BM_NoteQueueSubBlock (benchmark::State& state)
{
    const int notesPerSubBlock = (int) state.range (0);
    const int sub = 1024;
    const std::int64_t lag = 240000;

    auto q = std::make_unique<NoteQueue>();
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);
    WorldRng rng;
    rng.seed (1);

    std::int64_t play = 0;
    auto step = [&] {
        q->now = (std::uint64_t) (play + lag);
        for (int i = 0; i < notesPerSubBlock; ++i)
            q->noteFor ((int) (rng.nextUnit() * sub), 36 + (int) (rng.nextUnit() * 60), 90, 1 + (i & 3),
                        (int) (rng.nextUnit() * 24000));
        midi.clear();
        q->dispatch (play, (std::uint64_t) (play + sub), midi, 0, sub);
        play += sub;
    };

    // Fill the look-ahead first, as a running engine would have.
    for (int i = 0; i < (int) (lag / sub) + 2; ++i)
        step();

    for (auto _ : state)
    {
        step();
        benchmark::DoNotOptimize (midi.data.getRawDataPointer());
    }

    gloam_bench::reportRealtimeFactor (state, sub, 48000.0);
}
BENCHMARK (BM_NoteQueueSubBlock)->Arg (1)->Arg (4)->Arg (16);

// The worst dispatch: a full table with more events due than one dispatch takes.
static void BM_NoteQueueCrowdedDispatch (benchmark::State& state)
{
    auto q = std::make_unique<NoteQueue>();
    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);

    for (auto _ : state)
    {
        state.PauseTiming();
        q->clear();
        q->dispatch (0, 0, midi, 0, 1);
        q->now = 0;
        for (int i = 0; i < NoteQueue::numSlots / 2; ++i)
            q->noteFor (i % 1000, i % 128, 90, 1 + (i / 128) % 16, 1000 + i % 977);
        midi.clear();
        state.ResumeTiming();

        q->dispatch (0, 1024, midi, 0, 1024);
        benchmark::DoNotOptimize (midi.data.getRawDataPointer());
    }
}
BENCHMARK (BM_NoteQueueCrowdedDispatch);
