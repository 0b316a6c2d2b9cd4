/*
 * Times two pieces of MIDI output code in tight loops: WiresSender, fed by a synthetic world, and
 * MidiOutRemap, fed by hand-built notes. BusyWorld fills its table once, and the sender reads it
 * through the view's context pointer and callback. Sender, wires and position live on from block
 * to block, so the loop measures a running stream.
 */
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"

#include "processor/music/WiresSender.h"

#include <vector>

namespace
{
    // A world whose every source fires every few frames: the sender's busiest case.
    struct BusyWorld
    {
        std::vector<std::array<WireFeature, 8>> ring = std::vector<std::array<WireFeature, 8>> (4096);
        WiresWorldView view;

        BusyWorld()
        {
            // Each source gets 0.7 on every third frame, staggered by source: frame 4, source 2
            // gives 0.06, 0.14, 0.7 and 0.
            for (size_t m = 0; m < ring.size(); ++m)
                for (size_t s = 0; s < 8; ++s)
                    ring[m][s] = { (float) ((m + s) % 100) / 100.0f, (float) ((m * 3 + s) % 100) / 100.0f,
                                   (m + s) % 3 == 0 ? 0.7f : 0.0f, (std::uint8_t) (m & 1) };

            // The view points back at this object, so a copied BusyWorld would still read the
            // first one's ring.
            view.context = this;
            view.feature = [] (const void* c, std::uint64_t m, int s) noexcept {
                return static_cast<const BusyWorld*> (c)->ring[(size_t) (m & 4095)][(size_t) s];
            };
        }
    };
}

// One block of the wires sender with every wire on, at 48 kHz: blocks per second of CPU.
static void BM_WiresSenderBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    WiresRuntime wires;
    WiresConfig::factoryDefaults().toRuntime (wires);
    // Set after toRuntime, which fills in the defaults.
    for (auto& s : wires.sources)
        s.wires = WireBit::all;
    wires.ccHz = 60;

    WiresSender sender;
    sender.prepare (48000.0);
    BusyWorld world;
    juce::MidiBuffer midi;
    midi.ensureSize (16384);
    std::int64_t pos = 0;

    for (auto _ : state)
    {
        midi.clear();
        // Keeps the write position exactly one lag, two seconds at 48 kHz, ahead of pos.
        world.view.writePos = (std::uint64_t) (pos + 96000);
        world.view.lagSamples = 96000;
        sender.process (world.view, wires, -1, midi, block, true);
        sender.drainEvents ([] (const WireEvent&) {});
        pos += block;
        benchmark::DoNotOptimize (midi.getNumEvents());
    }

    gloam_bench::reportRealtimeFactor (state, block, 48000.0);
}
BENCHMARK (BM_WiresSenderBlock)->Arg (32)->Arg (512)->Arg (4096);

// The MIDI-out remap over a block holding 32 engine notes.
static void BM_MidiOutRemap (benchmark::State& state)
{
    WiresRuntime wires;
    WiresConfig::factoryDefaults().toRuntime (wires);
    MidiOutRemap remap;
    remap.midiScratch.ensureSize (4096);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    int i = 0;

    for (auto _ : state)
    {
        midi.clear();
        for (int k = 0; k < 16; ++k, ++i)
        {
            const std::uint8_t on[3] = { (std::uint8_t) (0x90 | (k % 4)), (std::uint8_t) (40 + i % 40), 100 };
            // Releases the note started 20 notes earlier, on the same channel because 20 is a
            // multiple of 4: i = 20 ends key 40 from i = 0.
            const std::uint8_t off[3] = { (std::uint8_t) (0x80 | (k % 4)), (std::uint8_t) (40 + (i + 20) % 40), 0 };
            midi.addEvent (on, 3, k * 8);
            midi.addEvent (off, 3, k * 8 + 4);
        }
        remap.process (midi, wires);
        benchmark::DoNotOptimize (midi.getNumEvents());
    }
}
BENCHMARK (BM_MidiOutRemap);
