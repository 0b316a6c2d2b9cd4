/*
 * Runs juce::Reverb and RoomReverb side by side on identical noise and demands equal samples. A
 * table of parameter changes is applied to both at fixed block numbers while the block length
 * cycles through six sizes, at three rates, in stereo and in mono. Both process in place, so each
 * gets its own copy of the input. The first differing sample ends the test, because later ones
 * would only repeat the fault through the feedback.
 */
#include <gtest/gtest.h>

#include "processor/RoomReverb.h"
#include "tests/support/RealtimeGuard.h"

#include <memory>
#include <vector>

// The room is juce::Reverb's sound computed faster: fed the same noise with the same parameter
// changes it must give the very same samples, whatever the rate, the block sizes, the glides and
// the channel count.
namespace
{
    struct Change
    {
        // The change is applied just before this block is processed, so it takes effect from the
        // block's first sample.
        int atBlock;
        float roomSize, damping, wetLevel, dryLevel, width, freeze;
        bool reset;
    };

    juce::Reverb::Parameters parametersOf (const Change& c)
    {
        juce::Reverb::Parameters p;
        p.roomSize = c.roomSize;
        p.damping = c.damping;
        p.wetLevel = c.wetLevel;
        p.dryLevel = c.dryLevel;
        p.width = c.width;
        p.freezeMode = c.freeze;
        return p;
    }
}

TEST (RoomReverb, GivesJuceReverbsSamplesExactly)
{
    const Change changes[] = {
        { 0, 0.52f, 0.55f, 0.14f, 0.9f, 0.95f, 0.0f, false },
        { 40, 0.93f, 0.2f, 0.24f, 0.9f, 0.95f, 0.0f, false },   // a world change: everything glides
        { 41, 0.2f, 0.6f, 0.0f, 0.9f, 0.95f, 0.0f, false },     // another before the glide ends
        { 90, 0.7f, 0.05f, 0.6f, 0.5f, 0.3f, 0.0f, false },
        { 130, 0.7f, 0.05f, 0.6f, 0.5f, 0.3f, 1.0f, false },   // frozen
        { 170, 0.86f, 0.8f, 0.5f, 0.9f, 1.0f, 0.0f, true },    // restarted after a fault
    };
    // The sizes repeat every six blocks, so the changes meet different lengths: the one at block
    // 40 starts a block of 1024 samples, the one at block 90 a block of a single sample.
    const int blockSizes[] = { 1, 7, 128, 333, 1024, 64 };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (bool stereo : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << (stereo ? " stereo" : " mono"));
            auto theirs = std::make_unique<juce::Reverb>();
            auto ours = std::make_unique<RoomReverb>();
            for (int pass = 0; pass < 2; ++pass)   // the second pass on delay lines already full
            {
                theirs->setParameters (parametersOf (changes[0]));
                ours->setParameters (parametersOf (changes[0]));
                theirs->setSampleRate (rate);
                ours->setSampleRate (rate);
            }

            juce::Random random (77);
            std::vector<float> a[2], b[2];
            for (int block = 0; block < 220; ++block)
            {
                for (const auto& c : changes)
                {
                    // The entry for block 0 was already applied during the set-up above, so it is
                    // passed over here.
                    if (c.atBlock != block || block == 0)
                        continue;
                    theirs->setParameters (parametersOf (c));
                    ours->setParameters (parametersOf (c));
                    if (c.reset)
                    {
                        theirs->reset();
                        ours->reset();
                    }
                }

                const int n = blockSizes[block % (int) std::size (blockSizes)];
                // Both channels are filled even for mono, so the random sequence is drawn the same
                // way in either layout.
                for (int ch = 0; ch < 2; ++ch)
                {
                    a[ch].resize ((size_t) n);
                    // The last five blocks of every fifty are silent, which leaves the tails to be
                    // compared on their own.
                    for (auto& s : a[ch])
                        s = (block % 50 < 45 ? 0.8f : 0.0f) * (2.0f * random.nextFloat() - 1.0f);
                    b[ch] = a[ch];
                }

                if (stereo)
                {
                    theirs->processStereo (a[0].data(), a[1].data(), n);
                    // Opened after the JUCE reverb has run, so that only our own processing is
                    // counted.
                    rt::ScopedAudioThread scope;
                    ours->processStereo (b[0].data(), b[1].data(), n);
                    ASSERT_TRUE (scope.counts().clean()) << scope.counts();
                }
                else
                {
                    theirs->processMono (a[0].data(), n);
                    ours->processMono (b[0].data(), n);
                }

                for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (b[ch][(size_t) i], a[ch][(size_t) i]) << "block " << block << " channel " << ch << " sample " << i;
            }
        }
    }
}
