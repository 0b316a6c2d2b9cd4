#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/ProcessorHarness.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
    // A processor on one seed in one world, prepared as a host with this block size prepares it.
    std::unique_ptr<GloamwoodProcessor> startWorld (int world, std::uint64_t seed, int block, double rate)
    {
        auto p = std::make_unique<GloamwoodProcessor>();
        p->engine.requestedWorld.store (world);
        p->engine.requestedSeed.store (seed);

        // A wild climate, and every source wired to notes and both CCs with leads of its own, so
        // the wires' own notes and CCs are part of what is compared.
        p->parameters.getParameter ("climate")->setValueNotifyingHost (1.0f);
        p->parameters.getParameter ("windStorm")->setValueNotifyingHost (1.0f);
        const int leads[] = { 0, 7, 250, 0, 35, 1000, 0, 0 };
        for (int s = 0; s < WiresRuntime::numSources; ++s)
        {
            p->wiresRuntime.sources[(size_t) s].wires.store (WireBit::CcX | WireBit::CcY | WireBit::Notes);
            p->wiresRuntime.sources[(size_t) s].leadMs.store (leads[s]);
        }
        p->wiresRuntime.ccHz.store (60);

        // A scale sequence whose second segment comes in while the test listens (a bar lasts two
        // seconds at the internal 120 BPM).
        {
            const juce::SpinLock::ScopedLockType lock (p->scaleLock);
            p->scaleModel.sequence.segments = { ScaleSegment { 9, 2, 1 }, ScaleSegment { 2, 5, 1 } };
        }
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
        return p;
    }

    std::vector<std::string> describe (const std::vector<juce::MidiMessage>& midi, double before)
    {
        std::vector<std::string> out;
        for (const auto& m : midi)
            if (m.getTimeStamp() < before)
                out.push_back (m.getDescription().toStdString() + " @" + std::to_string ((long) m.getTimeStamp()));
        return out;
    }

    // The block sizes compared with blocks of 64, per rate.
    struct RateAndBlocks
    {
        double rate;
        std::vector<int> blocks;
    };

    class WorldAtAnyBlockSize : public ::testing::TestWithParam<RateAndBlocks> {};
}

// One seed grows the same world whatever the host's blocks: a song bounced offline in blocks of
// 4096 is the world heard live in blocks of 64, through the whole road (engine, MIDI out, the
// wires' notes and CCs, a change of scale, colouring, room, drive and fade), in every world. The
// notes are identical to the sample; the sound differs at most by rounding.
TEST_P (WorldAtAnyBlockSize, OneSeedGivesTheSameSoundAndNotesAtEveryBlockSize)
{
    const double rate = GetParam().rate;
    const int total = (int) rate * 5 / 2;
    int wiredNotes = 0;   // the wires' own notes (WIND on channel 5, THUNDER on 6) in any world

    for (int world = 0; world < WorldEngine::numWorldKinds; ++world)
    {
        SCOPED_TRACE (testing::Message() << "world " << world);
        const std::uint64_t seed = 0x1234567u + (std::uint64_t) world * 7919u;

        auto reference = startWorld (world, seed, 64, rate);
        const auto a = renderBlocks (*reference, 2, total, 64);
        ASSERT_TRUE (a.allFinite);
        ASSERT_GT (peak (a.left), 0.01f);
        int controllers = 0;
        for (const auto& m : a.midi)
        {
            wiredNotes += m.isNoteOn() && (m.getChannel() == 5 || m.getChannel() == 6) ? 1 : 0;
            controllers += m.isController() ? 1 : 0;
        }
        EXPECT_GT (controllers, 100);

        for (int block : GetParam().blocks)
        {
            SCOPED_TRACE (testing::Message() << "block " << block);
            auto other = startWorld (world, seed, block, rate);
            const int n = block == 1 ? total / 4 : total;
            const auto b = renderBlocks (*other, 2, n, block);

            EXPECT_EQ (describe (b.midi, n), describe (a.midi, n));

            float largest = 0.0f;
            for (int i = 0; i < n; ++i)
                largest = std::max ({ largest, std::abs (a.left[(size_t) i] - b.left[(size_t) i]),
                                      std::abs (a.right[(size_t) i] - b.right[(size_t) i]) });
            EXPECT_LT (largest, 1.0e-5f);

            // The scale changes ahead are placed at the same write positions, whichever block
            // last rebuilt the schedule (entry 0, the scale in force, is stamped with that block's
            // start).
            if (n == total)
            {
                const auto& mine = other->engine.schedule;
                const auto& theirs = reference->engine.schedule;
                ASSERT_EQ (mine.count, theirs.count);
                ASSERT_GE (mine.count, 2);
                for (int e = 1; e < mine.count; ++e)
                    EXPECT_NEAR ((double) mine.entries[(size_t) e].time, (double) theirs.entries[(size_t) e].time, 1.0) << e;
            }
        }
    }

    EXPECT_GT (wiredNotes, 0);
}

INSTANTIATE_TEST_SUITE_P (Rates, WorldAtAnyBlockSize,
                          ::testing::Values (RateAndBlocks { 48000.0, { 1, 333, 4096 } }, RateAndBlocks { 44100.0, { 1, 4096 } },
                                             RateAndBlocks { 96000.0, { 333, 4096 } }),
                          [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz"; });

// The voices render each cell a cell ahead of the write head, in slices as long as the host's
// blocks. What the first five seconds play was rendered in prepare; past them what is heard is
// what the slices made, and it is the same at any block size: a block of 1, 32, 333 or 4096
// samples plays the world of blocks of 128, notes to the sample and sound to rounding, through the
// whole road. Blocks of one sample take long to play, so two worlds hear them.
TEST (WorldAtAnyBlockSize, PastTheLookAheadTheWorldTheSlicesMakeIsTheSameAtEveryBlockSize)
{
    const double rate = 48000.0;
    const int from = (int) (WorldEngine::lookAheadSeconds * rate);
    const int total = from + (int) (0.5 * rate);

    for (int world = 0; world < WorldEngine::numWorldKinds; ++world)
    {
        SCOPED_TRACE (testing::Message() << "world " << world);
        const std::uint64_t seed = 0x51ced + (std::uint64_t) world;
        auto reference = startWorld (world, seed, 128, rate);
        const auto a = renderBlocks (*reference, 2, total, 128);
        ASSERT_TRUE (a.allFinite);
        ASSERT_GT (peak (std::vector<float> (a.left.begin() + from, a.left.end())), 0.01f) << "the world is heard";

        for (int block : { 1, 32, 333, 4096 })
        {
            if (block == 1 && world != WorldEngine::meadow && world != WorldEngine::radio)
                continue;

            SCOPED_TRACE (testing::Message() << "block " << block);
            auto other = startWorld (world, seed, block, rate);
            const auto b = renderBlocks (*other, 2, total, block);

            EXPECT_EQ (describe (b.midi, total), describe (a.midi, total));

            float largest = 0.0f;
            for (int i = from; i < total; ++i)
                largest = std::max ({ largest, std::abs (a.left[(size_t) i] - b.left[(size_t) i]),
                                      std::abs (a.right[(size_t) i] - b.right[(size_t) i]) });
            EXPECT_LT (largest, 1.0e-5f);
        }
    }
}
