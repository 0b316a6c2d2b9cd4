#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "processor/GloamwoodProcessor.h"

#include <algorithm>
#include <chrono>
#include <time.h>

namespace
{
    double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }
}

// Real-time factor of the whole processor at 48 kHz: seconds of audio per second of CPU. The
// voices render whole frames of 1024 samples as the write head enters them, so at smaller blocks
// one block in 1024 / block carries a frame's work: the worst block (a maximum, in the thread's
// own CPU time) is reported beside the average.
static void BM_ProcessBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const double rate = 48000.0;

    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double worstCpu = 0.0;

    for (auto _ : state)
    {
        const double cpuStart = threadSeconds();
        midi.clear();
        proc->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        worstCpu = std::max (worstCpu, threadSeconds() - cpuStart);
    }

    state.counters["worst_block_cpu_ms"] = worstCpu * 1000.0;
    state.counters["deadline_ms"] = block / rate * 1000.0;
    gloam_bench::reportRealtimeFactor (state, block, rate);
}
BENCHMARK (BM_ProcessBlock)->Arg (32)->Arg (64)->Arg (128)->Arg (512)->Arg (2048);

// A host loads a state of another world while playing: the old world fades out, the new one is
// rendered ahead over the following blocks (silent meanwhile) and fades in. One iteration is one
// such load (made between blocks, as the host's message thread does) and the blocks from it until
// the new world has played for half a second. Reported: the worst block (a maximum over every
// block of every iteration, in wall-clock time and in the thread's own CPU time) against the
// block's deadline, and the real-time factor of those blocks.
static void BM_WorldChangeByState (benchmark::State& state)
{
    const int block = (int) state.range (0);
    const double rate = 48000.0;
    const char* const worlds[] = { "cave", "radio", "deep", "hearth", "ice", "meadow" };

    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);

    auto play = [&] {
        midi.clear();
        proc->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    for (int i = 0; i < (int) rate / block; ++i)
        play();

    double worst = 0.0, worstCpu = 0.0;
    long blocks = 0;
    int next = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto xml = proc->createStateXml (true);
        xml->setAttribute ("world", worlds[next++ % 6]);
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (*xml, blob);
        proc->setStateInformation (blob.getData(), (int) blob.getSize());
        state.ResumeTiming();

        // Until the world plays again, then half a second of it.
        int after = 0;
        while (after < (int) (0.5 * rate) / block)
        {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadSeconds();
            play();
            worstCpu = std::max (worstCpu, threadSeconds() - cpuStart);
            worst = std::max (worst, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            ++blocks;
            if (! proc->engine.isPreRendering() && proc->engine.currentWorld == worldKindFromName (worlds[(next - 1) % 6]))
                ++after;
        }
    }

    state.counters["worst_block_ms"] = worst * 1000.0;
    state.counters["worst_block_cpu_ms"] = worstCpu * 1000.0;   // the thread's own time: preemption left out
    state.counters["deadline_ms"] = block / rate * 1000.0;
    state.counters["blocks_per_change"] = (double) blocks / (double) state.iterations();
    gloam_bench::reportRealtimeFactor (state, (int) (blocks / std::max<long> (1, (long) state.iterations())) * block, rate);
}
BENCHMARK (BM_WorldChangeByState)->Arg (128)->Arg (512)->Unit (benchmark::kMillisecond);
