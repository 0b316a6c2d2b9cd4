#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "processor/GloamwoodProcessor.h"

// Real-time factor of the whole processor at 48 kHz: seconds of audio per second of CPU.
static void BM_ProcessBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const double rate = 48000.0;

    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        midi.clear();
        proc->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_ProcessBlock)->Arg (32)->Arg (64)->Arg (128)->Arg (512)->Arg (2048);
