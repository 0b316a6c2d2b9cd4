#include <benchmark/benchmark.h>

#include "processor/music/TuningLibrary.h"

#include <string>

namespace
{
    std::string equalScala (int degrees)
    {
        std::string s = "Equal\n" + std::to_string (degrees) + "\n";
        for (int i = 1; i < degrees; ++i)
            s += std::to_string (1200.0 * i / degrees) + "\n";
        return s + "2/1\n";
    }

    // The audio thread's lookup of a user tuning: constant time whatever the list holds.
    void userTuningLookup (benchmark::State& state)
    {
        UserTuningList list;
        const auto table = parseScala (equalScala (19)).table;

        for (int i = 0; i < (int) state.range (0); ++i)
            list.append ("t" + juce::String (i), "T", table);

        int index = numBuiltInTuningSystems;
        for (auto _ : state)
        {
            const auto* system = list.systemAt (index);
            benchmark::DoNotOptimize (system->modes.size() + system->table.degreeCount);
            if (++index >= numBuiltInTuningSystems + list.size())
                index = numBuiltInTuningSystems;
        }
    }
    BENCHMARK (userTuningLookup)->Arg (1)->Arg (1000)->Arg (60000);

    void parseSixtyFourDegrees (benchmark::State& state)
    {
        const auto text = equalScala (64);
        for (auto _ : state)
            benchmark::DoNotOptimize (parseScala (text).table.cents[63]);
    }
    BENCHMARK (parseSixtyFourDegrees);

    // Import of an already known tuning: parsing, hashing and the lookup, no file written.
    void reimportKnownTuning (benchmark::State& state)
    {
        const auto folder = juce::File::createTempFile ("tuning-bench");
        UserTuningList list;
        TuningLibrary library (list, folder);
        const juce::String text (equalScala (31));
        juce::String error;
        library.importTuning (text, {}, "x", error);

        for (auto _ : state)
            benchmark::DoNotOptimize (library.importTuning (text, {}, "x", error));

        folder.deleteRecursively();
    }
    BENCHMARK (reimportKnownTuning);
}
