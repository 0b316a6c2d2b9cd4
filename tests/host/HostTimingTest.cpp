#include "tests/host/HostFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

// What the plug-in costs a host, measured the way a host meets it: through the built bundle, one
// fresh instance per run, a state with a world and a fixed seed loaded before prepare, the host's
// transport playing, 48 kHz. Per world and block size (32, 64, 128 and 512 samples):
//   - worst block: each block's cost is the playing thread's own CPU time, the least of three
//     runs (time the machine took away from one run does not count); the worst is the largest
//     of those after the first 10 blocks, also as a share of the block's deadline;
//   - real-time factor: seconds of audio per second of CPU, from the same per-block least costs;
//   - re-prepare: releaseResources and prepareToPlay again at the same rate on a playing
//     instance, in wall-clock time, the best of the three runs.
//
// It prints figures rather than holding a limit (the machine is shared), so it runs only when
// asked:
//     GLOAM_HOST_TIMING=1 build/tests/gloamwood_host_tests --gtest_filter='HostTiming.*'
// GLOAM_HOST_TIMING_BEFORE=<another build's Gloamwood.vst3> measures that build as well, case by
// case alternating with this one in the same process, so both meet the same machine.
// GLOAM_HOST_TIMING_SECONDS sets the audio played per run (8 by default).

namespace
{
    constexpr double rate = 48000.0;
    constexpr int runs = 3;
    constexpr int warmBlocks = 10;
    const char* const worlds[] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };
    const int blockSizes[] = { 32, 64, 128, 512 };
    constexpr int reprepareBlock = 128;
    constexpr double unset = std::numeric_limits<double>::infinity();

    struct Measured
    {
        std::vector<double> blockCost;   // per block, the least over the runs so far
        double reprepare = unset;        // seconds of wall-clock time, the best so far

        double worst() const
        {
            return blockCost.size() > (size_t) warmBlocks
                       ? *std::max_element (blockCost.begin() + warmBlocks, blockCost.end())
                       : 0.0;
        }

        double realtimeFactor (int block) const
        {
            const double cpu = std::accumulate (blockCost.begin(), blockCost.end(), 0.0);
            return cpu > 0.0 ? (double) blockCost.size() * block / rate / cpu : 0.0;
        }
    };

    // One run: a fresh instance of `bundle` plays `seconds` of `world` in blocks of `block`.
    void playOnce (const juce::File& bundle, const char* world, int block, double seconds, Measured& m)
    {
        auto p = host::load (rate, block, bundle);
        ASSERT_NE (p, nullptr) << bundle.getFullPathName();

        const auto state = host::editedState (*p, [world] (juce::XmlElement& xml) {
            xml.setAttribute ("world", world);
            xml.setAttribute ("seed", "20261218");
        });
        ASSERT_GT (state.getSize(), 0u);
        p->setStateInformation (state.getData(), (int) state.getSize());

        host::Transport transport;
        transport.rate = rate;
        p->setPlayHead (&transport);
        p->setPlayConfigDetails (0, 2, rate, block);
        p->prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);

        const auto blocks = (size_t) (seconds * rate / block);
        m.blockCost.resize (blocks, unset);
        for (size_t b = 0; b < blocks; ++b)
        {
            midi.clear();
            const double start = host::threadSeconds();
            p->processBlock (buffer, midi);
            m.blockCost[b] = std::min (m.blockCost[b], host::threadSeconds() - start);
            transport.samples += block;
        }

        if (block == reprepareBlock)
        {
            const auto start = std::chrono::steady_clock::now();
            p->releaseResources();
            p->prepareToPlay (rate, block);
            m.reprepare = std::min (m.reprepare, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }

        p->releaseResources();
        p->setPlayHead (nullptr);
    }
}

TEST (HostTiming, EveryWorldAtEveryBlockSize)
{
    if (std::getenv ("GLOAM_HOST_TIMING") == nullptr)
        GTEST_SKIP() << "figures for a quiet moment: set GLOAM_HOST_TIMING=1 (and GLOAM_HOST_TIMING_BEFORE to compare)";

    double seconds = 8.0;
    if (const char* s = std::getenv ("GLOAM_HOST_TIMING_SECONDS"))
        seconds = std::clamp (std::atof (s), 1.0, 120.0);

    struct Build
    {
        const char* name;
        juce::File bundle;
    };
    std::vector<Build> builds { { "after", host::bundle() } };
    if (const char* before = std::getenv ("GLOAM_HOST_TIMING_BEFORE"))
        builds.insert (builds.begin(), Build { "before", juce::File (before) });

    const size_t numWorlds = std::size (worlds), numBlocks = std::size (blockSizes);
    std::vector<Measured> measured (builds.size() * numWorlds * numBlocks);
    auto at = [&] (size_t build, size_t world, size_t block) -> Measured& {
        return measured[(build * numWorlds + world) * numBlocks + block];
    };

    for (int run = 0; run < runs; ++run)
        for (size_t w = 0; w < numWorlds; ++w)
            for (size_t k = 0; k < numBlocks; ++k)
                for (size_t b = 0; b < builds.size(); ++b)
                    playOnce (builds[b].bundle, worlds[w], blockSizes[k], seconds, at (b, w, k));

    std::printf ("48 kHz, %.0f s per run, per-block least of %d runs, worst after the first %d blocks\n",
                 seconds, runs, warmBlocks);
    for (size_t w = 0; w < numWorlds; ++w)
    {
        for (size_t b = 0; b < builds.size(); ++b)
        {
            std::printf ("%-7s %-6s", worlds[w], builds[b].name);
            for (size_t k = 0; k < numBlocks; ++k)
            {
                const auto& m = at (b, w, k);
                const double deadline = blockSizes[k] / rate;
                std::printf ("  %4d: worst %.3f ms %5.1f %% RTF %6.1f", blockSizes[k], m.worst() * 1000.0,
                             100.0 * m.worst() / deadline, m.realtimeFactor (blockSizes[k]));
            }
            const auto& r = at (b, w, (size_t) (std::find (std::begin (blockSizes), std::end (blockSizes), reprepareBlock)
                                                 - std::begin (blockSizes)));
            std::printf ("  re-prepare %.1f ms\n", r.reprepare * 1000.0);
        }
    }
    std::fflush (stdout);
}
