#include <benchmark/benchmark.h>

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

    state.counters["realtime_factor"] = benchmark::Counter ((double) block / rate * (double) state.iterations(),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK (BM_ProcessBlock)->Arg (32)->Arg (64)->Arg (128)->Arg (512)->Arg (2048);
