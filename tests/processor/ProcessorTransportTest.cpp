/*
 * Checks which clock moves the processor's bar position: its own at 120 BPM, or the host's through
 * a play head. Both tests run at four pairs of rate and block size, prepare the processor, render
 * through the harness, and then read the values it publishes. The checks sit between renders, so
 * they see the state the last block left behind.
 */
#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <limits>

namespace
{
    // A host play head whose answer the test sets between blocks.
    struct FakePlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        juce::Optional<PositionInfo> position;
    };

    struct RateAndBlock
    {
        double rate;
        int block;
    };

    class ProcessorTransport : public ::testing::TestWithParam<RateAndBlock> {};
}

TEST_P (ProcessorTransport, InternalClockPublishesBarsWhileAudible)
{
    const auto [rate, block] = GetParam();
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    // Two seconds at the internal 120 BPM are one bar.
    testing_support::renderBlocks (*proc, 2, (int) (2 * rate), block);
    // At 48000 Hz, 96000 samples are 288 blocks of 333 and 96 samples over. A full last block
    // would overshoot by 237 samples, far beyond this tolerance.
    EXPECT_NEAR (proc->playPositionBars.load(), 1.0, 1e-6);
    EXPECT_TRUE (proc->transportPlaying.load());
    EXPECT_FALSE (proc->hostDrivesTransport.load());
    EXPECT_TRUE (proc->engine.running.load());

    // Stopping the world stops the clock and returns it to the start.
    proc->audible.exchange (false);
    testing_support::renderBlocks (*proc, 2, block, block);
    EXPECT_EQ (proc->playPositionBars.load(), 0.0);
    EXPECT_FALSE (proc->transportPlaying.load());
    EXPECT_FALSE (proc->engine.running.load());
}

TEST_P (ProcessorTransport, HostClockPublishesTheHostsPositionAndKeepsItWhenItTurnsNonFinite)
{
    const auto [rate, block] = GetParam();
    auto proc = std::make_unique<GloamwoodProcessor>();
    FakePlayHead head;
    proc->setPlayHead (&head);
    proc->setRateAndBufferSizeDetails (rate, block);
    proc->prepareToPlay (rate, block);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (93.0);
    info.setPpqPosition (10.0);
    info.setIsPlaying (true);
    head.position = info;

    testing_support::renderBlocks (*proc, 2, block, block);
    // Ten quarter notes at four to the bar are 2.5 bars, which a double holds exactly, so no
    // tolerance is needed.
    EXPECT_EQ (proc->playPositionBars.load(), 2.5);
    EXPECT_TRUE (proc->transportPlaying.load());
    EXPECT_TRUE (proc->hostDrivesTransport.load());

    info.setPpqPosition (std::numeric_limits<double>::quiet_NaN());
    info.setBpm (std::numeric_limits<double>::infinity());
    // The play head holds its own copy of info, so changed values reach the processor only through
    // this assignment.
    head.position = info;
    testing_support::renderBlocks (*proc, 2, block, block);
    EXPECT_EQ (proc->playPositionBars.load(), 2.5);
    EXPECT_TRUE (proc->hostDrivesTransport.load());
    EXPECT_EQ (proc->transport.tempo, 93.0);

    // A host that takes its play head away hands the clock back to the internal transport.
    head.position = {};
    testing_support::renderBlocks (*proc, 2, block, block);
    EXPECT_FALSE (proc->hostDrivesTransport.load());
    // head is declared after proc and so destroyed before it; clearing the pointer keeps the
    // processor from holding a dead play head.
    proc->setPlayHead (nullptr);
}

INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, ProcessorTransport,
                          ::testing::Values (RateAndBlock { 44100.0, 1 }, RateAndBlock { 44100.0, 441 },
                                             RateAndBlock { 48000.0, 333 }, RateAndBlock { 96000.0, 4096 }),
                          [] (const auto& info) {
                              // Test names may not contain a dot, so the rate is cut to an int
                              // first: 44100.0 and 441 give "44100Hz_441".
                              return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block);
                          });
