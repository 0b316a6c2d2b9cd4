#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

// Keeps the benchmarks away from the user's own presets and settings.
int main (int argc, char** argv)
{
    auto scratch = juce::File::createTempFile ("gloamwood-bench");
    scratch.createDirectory();
    ::setenv ("XDG_CONFIG_HOME", scratch.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    scratch.deleteRecursively();
    return 0;
}
