/*
 * Runs the processor for two seconds of audio at several rates and block sizes while a guard
 * counts forbidden operations on the thread. Setup and a few warm-up blocks come first, so that
 * only steady processing is counted.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

namespace
{
    struct RateAndBlock
    {
        double rate;
        int block;
    };

    class ProcessBlockRealtime : public ::testing::TestWithParam<RateAndBlock> {};
}

// processBlock must neither allocate, free, lock nor open files, at any rate or block size.
TEST_P (ProcessBlockRealtime, NormalPathIsAllocationAndLockFree)
{
    const auto [rate, block] = GetParam();
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Storage is reserved up front so that events added during a block need not grow the buffer;
    // clear keeps that storage.
    midi.ensureSize (4096);

    // Warm-up outside the watched scope: the first blocks may settle lazily built state.
    for (int i = 0; i < 4; ++i)
        proc->processBlock (buffer, midi);

    rt::ScopedAudioThread scope;
    // At 96000 Hz and 4096 samples this gives 192000 / 4096 = 46 blocks; the floor of 8 serves
    // much larger blocks.
    const int blocks = std::max (8, (int) (rate * 2.0) / block);
    for (int i = 0; i < blocks; ++i)
    {
        midi.clear();
        proc->processBlock (buffer, midi);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, ProcessBlockRealtime,
                          ::testing::Values (RateAndBlock { 44100.0, 1 }, RateAndBlock { 44100.0, 441 },
                                             RateAndBlock { 48000.0, 333 }, RateAndBlock { 48000.0, 1024 },
                                             RateAndBlock { 96000.0, 17 }, RateAndBlock { 96000.0, 4096 }),
                          [] (const auto& info) {
                              // GoogleTest accepts letters, digits and underscores here, giving
                              // names such as 44100Hz_441.
                              return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block);
                          });
