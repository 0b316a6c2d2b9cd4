#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "processor/OutputStage.h"

#include <memory>
#include <vector>

// Real-time factors (seconds of audio per second of CPU) of the output stage at 48 kHz, fed with
// noise: the cost of colouring, room, drive, fade and meter on top of the world itself.
namespace
{
    void runStage (benchmark::State& state, int world, int channels, bool keepChanging)
    {
        const int block = (int) state.range (0);
        const double rate = 48000.0;
        auto stage = std::make_unique<OutputStage>();
        stage->prepare (rate, block, world, 0.4f);

        OutputStage::Controls controls;
        controls.worldKind = world;
        controls.space = 0.4f;

        juce::Random r (3);
        std::vector<float> noise ((size_t) block);
        for (auto& s : noise)
            s = 0.2f * (2.0f * r.nextFloat() - 1.0f);

        juce::AudioBuffer<float> buffer (channels, block);
        const int changeEvery = (int) (3.2 * rate) / block + 1;
        int blocks = 0, next = 0;
        const int tour[] = { 1, 2, 3, 4, 5, 0 };

        for (auto _ : state)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, noise.data(), block);

            // A world change every few seconds keeps a transition and two colourings running.
            if (keepChanging && blocks++ % changeEvery == 0)
                controls.worldKind = tour[next++ % 6];

            stage->process (buffer, block, controls);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        gloam_bench::reportRealtimeFactor (state, block, rate);
    }
}

static void BM_OutputStageMeadow (benchmark::State& state) { runStage (state, 0, 2, false); }
static void BM_OutputStageDeep (benchmark::State& state) { runStage (state, 1, 2, false); }
static void BM_OutputStageCave (benchmark::State& state) { runStage (state, 2, 2, false); }
static void BM_OutputStageRadio (benchmark::State& state) { runStage (state, 5, 2, false); }
static void BM_OutputStageWorldTour (benchmark::State& state) { runStage (state, 0, 2, true); }
static void BM_OutputStageMonoCave (benchmark::State& state) { runStage (state, 2, 1, false); }

BENCHMARK (BM_OutputStageMeadow)->Arg (64)->Arg (512);
BENCHMARK (BM_OutputStageDeep)->Arg (64)->Arg (512);
BENCHMARK (BM_OutputStageCave)->Arg (64)->Arg (512);
BENCHMARK (BM_OutputStageRadio)->Arg (64)->Arg (512);
BENCHMARK (BM_OutputStageWorldTour)->Arg (64)->Arg (512);
BENCHMARK (BM_OutputStageMonoCave)->Arg (512);
