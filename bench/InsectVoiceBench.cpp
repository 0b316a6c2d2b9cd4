#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "engine/NoteQueue.h"
#include "engine/voices/InsectVoice.h"

#include <memory>
#include <vector>

// Real-time factors (seconds of audio per second of CPU) of the insect voice at 48 kHz, per world,
// with a busy chorus: eager singers at night, so most of the eight sing at once.
static void BM_InsectVoice (benchmark::State& state)
{
    const int world = (int) state.range (0);
    const int block = (int) state.range (1);
    const double rate = 48000.0;

    auto voice = std::make_unique<InsectVoice>();
    auto queue = std::make_unique<NoteQueue>();
    voice->deep = world == 1;
    voice->cave = world == 2;
    voice->hearth = world == 3;
    voice->ice = world == 4;
    voice->radio = world == 5;
    voice->trillCount = 3;
    voice->noteQueue = queue.get();
    voice->seed (rate, 1234);

    std::vector<float> left ((size_t) block), right ((size_t) block);
    std::uint64_t position = 0;

    for (auto _ : state)
    {
        voice->chorus = 2.0f;
        voice->eagerness = 2.0f;
        voice->nightLift = 1.4f;
        queue->now = position;
        voice->render (left.data(), right.data(), block, 1.0f);
        position += (std::uint64_t) block;

        // Stand-in for the engine's dispatch: the queue never fills.
        if ((position & 0xFFFF) < (std::uint64_t) block)
            for (auto& slot : queue->slots)
                slot.used = false;

        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_InsectVoice)
    ->ArgNames ({ "world", "block" })
    ->Args ({ 0, 512 })
    ->Args ({ 1, 512 })
    ->Args ({ 2, 512 })
    ->Args ({ 3, 512 })
    ->Args ({ 4, 512 })
    ->Args ({ 5, 512 })
    ->Args ({ 5, 64 });
