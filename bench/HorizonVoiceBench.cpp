#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/NoteQueue.h"
#include "engine/voices/HorizonVoice.h"

#include <memory>
#include <vector>

// Real-time factors (seconds of audio per second of CPU) of the horizon voice at 48 kHz, stereo.

// The busiest horizon: a pass and a horn event always running (a new one starts as soon as the
// last ends), in the world given by the argument (0 MEADOW .. 5 RADIO), rendered in 1024-sample
// sub-blocks as the engine does.
static void BM_HorizonVoiceBusy (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const int block = 1024;
    const double rate = 48000.0;

    auto voice = std::make_unique<HorizonVoice>();
    voice->deep = world == 1;
    voice->cave = world == 2;
    voice->hearth = world == 3;
    voice->ice = world == 4;
    voice->radio = world == 5;
    voice->seed (rate, 77);

    auto queue = std::make_unique<NoteQueue>();
    voice->noteQueue = queue.get();

    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::int64_t rendered = 0;

    for (auto _ : state)
    {
        if (voice->passing == 0)
            voice->startPass (rendered % 2 == 0 ? 1.0f : -1.0f);
        if (voice->hornActive == 0)
            voice->horn();

        voice->render (left.data(), right.data(), block, 1.0f);
        benchmark::DoNotOptimize (left.data());
        rendered += block;

        // Keep the queue from filling up: the engine dispatches it as the play head passes.
        queue->now = (std::uint64_t) rendered;
        if (rendered % (block * 256) == 0)
            queue->clear();
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_HorizonVoiceBusy)->DenseRange (0, 5);
