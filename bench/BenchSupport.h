#pragma once

#include <benchmark/benchmark.h>

#include "engine/WorldEngine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <cstdlib>

#include <memory>
#include <vector>

namespace gloam_bench
{
    // True when there is a display to use; makes X errors non-fatal (a display without a window
    // manager sends some), as a JUCE application does for itself.
    inline bool prepareDisplay()
    {
        if (const char* d = std::getenv ("DISPLAY"); d == nullptr || *d == 0)
            return false;

        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);
        static void* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);

        if (xlib == nullptr)
            return false;

        if (auto set = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });

        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    // The real-time factor: seconds of audio rendered per second of CPU, from the samples one
    // iteration renders at the given rate.
    inline void reportRealtimeFactor (benchmark::State& state, int samplesPerIteration, double rate)
    {
        state.counters["realtime_factor"] = benchmark::Counter ((double) samplesPerIteration / rate * (double) state.iterations(),
                                                                benchmark::Counter::kIsRate);
    }

    // A prepared world engine and the buffers one host block of it needs.
    struct EngineRig
    {
        static constexpr double rate = 48000.0;

        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        WorldParams params;
        std::vector<float> left, right;
        juce::MidiBuffer midi;

        explicit EngineRig (int block, WorldParams worldParams = {})
            : params (worldParams), left ((size_t) block), right ((size_t) block)
        {
            midi.ensureSize (16384);
            engine->prepare (rate, params, nullptr);
        }

        void render (int block)
        {
            midi.clear();
            engine->render (left.data(), right.data(), block, midi, params);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }
    };
}
