#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "processor/music/TuningLibrary.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <cmath>

// The processor's road from the engine's notes and features to the host's MIDI: the tuned remap
// and the wires sender reading the engine.

namespace
{
    // 24 equal steps to the octave: a degree is a quarter tone, so the nearest equal-tempered
    // key of every degree is plain to work out by hand.
    int importQuarterTones()
    {
        juce::String scl ("quarter tones for the remap\n24\n");
        for (int d = 1; d < 24; ++d)
            scl << juce::String (d * 50.0, 1) << "\n";
        scl << "2/1\n";

        juce::String error;
        const int index = TuningLibrary::instance().importTuning (scl, {}, "quarter", error);
        EXPECT_GE (index, numBuiltInTuningSystems) << error;
        return index;
    }

    std::unique_ptr<GloamwoodProcessor> preparedProcessor (double rate = 48000.0, int block = 512)
    {
        auto proc = std::make_unique<GloamwoodProcessor>();
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
        return proc;
    }

    struct SentNote
    {
        bool on;
        int channel, key;
    };

    std::vector<SentNote> notesOf (const juce::MidiBuffer& midi)
    {
        std::vector<SentNote> out;
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOnOrOff())
                out.push_back ({ m.isNoteOn(), m.getChannel(), m.getNoteNumber() });
        }
        return out;
    }
}

TEST (WiresRoad, WithATuningSystemEngineKeysGoOutOnTheNearestEqualTemperedKey)
{
    const int quarter = importQuarterTones();
    auto proc = preparedProcessor();
    proc->selectTuningSystem (quarter);
    proc->prepareToPlay (48000.0, 512); // the scale the audio thread plays in is taken here

    // Degrees count from the reference key 69 (440 Hz): two quarter tones make a semitone.
    const struct { int engineKey, outKey; } cases[] = {
        { 69, 69 }, { 71, 70 }, { 93, 81 }, { 45, 57 }, { 70, 70 }, { 68, 69 }, { 67, 68 },
    };

    for (auto c : cases)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, c.engineKey, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOff (1, c.engineKey), 10);
        proc->remapMidiOut (midi);

        const auto sent = notesOf (midi);
        ASSERT_EQ (sent.size(), 2u) << "engine key " << c.engineKey;
        EXPECT_EQ (sent[0].key, c.outKey) << "engine key " << c.engineKey;
        EXPECT_TRUE (sent[0].on);
        EXPECT_EQ (sent[1].key, c.outKey) << "the note-off follows its note-on";
        EXPECT_FALSE (sent[1].on);
    }

    proc->selectTuningSystem (0);
}

TEST (WiresRoad, TwoEngineKeysOnOneOutputKeyNeverLeaveANoteHanging)
{
    const int quarter = importQuarterTones();
    auto proc = preparedProcessor();
    proc->selectTuningSystem (quarter);
    proc->prepareToPlay (48000.0, 512);

    // Engine keys 60 and 61 lie 4.5 and 4 semitones below 440 Hz: both round to key 65.
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 61, (juce::uint8) 90), 5);
    midi.addEvent (juce::MidiMessage::noteOff (2, 61), 20);
    proc->remapMidiOut (midi);

    auto sent = notesOf (midi);
    ASSERT_EQ (sent.size(), 1u) << "the second key is dropped with its note-off";
    EXPECT_TRUE (sent[0].on);
    EXPECT_EQ (sent[0].key, 65);

    juce::MidiBuffer later;
    later.addEvent (juce::MidiMessage::noteOff (2, 60), 3);
    proc->remapMidiOut (later);
    sent = notesOf (later);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_FALSE (sent[0].on);
    EXPECT_EQ (sent[0].key, 65);

    proc->selectTuningSystem (0);
}

TEST (WiresRoad, WithoutATuningSystemKeysPassUnchanged)
{
    auto proc = preparedProcessor();

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (4, 61, (juce::uint8) 90), 0);
    proc->remapMidiOut (midi);
    const auto sent = notesOf (midi);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].key, 61);
}

TEST (WiresRoad, TheSenderFollowsTheEnginesLookAheadAndTheHand)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto proc = preparedProcessor (rate, 333);
        juce::AudioBuffer<float> buffer (2, 333);
        juce::MidiBuffer midi;

        proc->processBlock (buffer, midi);

        // The day source's x is the daylight the world will have one lead ahead; a new world
        // starts at full daylight.
        EXPECT_NEAR (proc->wiresSender.lastX[6].load(), 1.0f, 1e-3f);

        // The hand's values come straight from the engine.
        EXPECT_FLOAT_EQ (proc->wiresSender.lastX[7].load(), 0.5f);
        proc->engine.handPull.store (1.0f);
        proc->processBlock (buffer, midi);
        EXPECT_FLOAT_EQ (proc->wiresSender.lastX[7].load(), 1.0f);
        proc->engine.handPull.store (-1.0f);
        proc->processBlock (buffer, midi);
        EXPECT_FLOAT_EQ (proc->wiresSender.lastX[7].load(), 0.0f);
    }
}

TEST (WiresRoad, TheWholeRoadStaysRealTimeSafeWithATuningActive)
{
    const int quarter = importQuarterTones();
    auto proc = preparedProcessor (48000.0, 257);
    proc->selectTuningSystem (quarter);
    proc->prepareToPlay (48000.0, 257);

    juce::AudioBuffer<float> buffer (2, 257);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    proc->processBlock (buffer, midi);

    rt::ScopedAudioThread scope;
    for (int i = 0; i < 400; ++i)
    {
        midi.clear();
        proc->processBlock (buffer, midi);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
    proc->selectTuningSystem (0);
}

// The wires' own notes leave exactly their lead ahead of the sound they describe: frame m's 1024
// samples from (m - 1) * 1024 are heard from output sample (m - 1) * 1024 minus the play head's
// start, and its WIND or THUNDER event leaves the lead before that, in blocks of 64 as in blocks of
// 4096 (where leaving with the end of the block instead of its start put them 85 ms early).
TEST (WiresRoad, TheWiresNotesLeaveTheirLeadAheadOfTheSoundTheyDescribe)
{
    const double rate = 48000.0;
    const int total = (int) (20.0 * rate);

    for (int block : { 64, 4096 })
    {
        for (int leadMs : { 0, 250 })
        {
            SCOPED_TRACE (testing::Message() << "block " << block << ", lead " << leadMs << " ms");
            auto proc = std::make_unique<GloamwoodProcessor>();
            proc->parameters.getParameter ("climate")->setValueNotifyingHost (1.0f);
            proc->parameters.getParameter ("windStorm")->setValueNotifyingHost (1.0f);
            for (int s : { 0, 2 })
            {
                proc->wiresRuntime.sources[(size_t) s].wires.store (WireBit::Notes);
                proc->wiresRuntime.sources[(size_t) s].leadMs.store (leadMs);
            }
            proc->setRateAndBufferSizeDetails (rate, block);
            proc->prepareToPlay (rate, block);

            // Output sample 0 plays the write position the play head starts from.
            const auto heardFrom = (std::int64_t) proc->engine.writePos.load() - (std::int64_t) proc->engine.lag.load();
            const auto out = testing_support::renderBlocks (*proc, 2, total, block);
            ASSERT_EQ (proc->engine.lag.load(), (double) proc->engine.lookAhead) << "the play head kept its pace";

            const auto lead = (std::int64_t) std::llround (leadMs * 0.001 * rate);
            int described = 0;
            const auto newest = (std::int64_t) (proc->engine.writePos.load() / 1024);

            for (int s : { 0, 2 })
            {
                const int channel = s == 0 ? 5 : 6;
                std::vector<std::int64_t> expected, sent;
                for (auto m = heardFrom / 1024 + 1; m <= newest; ++m)
                {
                    const auto at = (m - 1) * 1024 - lead - heardFrom;
                    const auto& f = proc->engine.features[(size_t) (m % WorldEngine::historyLength)];
                    if (at >= 0 && at < total && f.event[s] > 0.0f)
                        expected.push_back (at);
                }
                for (const auto& m : out.midi)
                    if (m.isNoteOn() && m.getChannel() == channel)
                        sent.push_back ((std::int64_t) m.getTimeStamp());

                EXPECT_EQ (sent, expected) << "source " << s;
                described += (int) expected.size();
            }
            EXPECT_GT (described, 0) << "a storm that gives the wires something to say";
        }
    }
}
