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

// A Scala file whose description line is 1 KB, 1 MB or 10 MB long: only its first kilobyte is
// read, so the parse costs the same as splitting the text into lines.
static void BM_ScalaParseLongDescription (benchmark::State& state)
{
    const std::string text = "Pelog " + std::string ((size_t) state.range (0), 'x') + "\n1\n2/1\n";

    for (auto _ : state)
    {
        const auto r = parseScala (text);
        const auto tuning = makeImportedTuning (r, "file");
        benchmark::DoNotOptimize (tuning.name.length());
    }

    state.SetBytesProcessed ((std::int64_t) state.iterations() * (std::int64_t) text.size());
}
BENCHMARK (BM_ScalaParseLongDescription)->Arg (1 << 10)->Arg (1 << 20)->Arg (10 << 20)->Unit (benchmark::kMillisecond);
