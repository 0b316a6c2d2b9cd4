#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "processor/music/WiresSender.h"
#include "tests/support/RealtimeGuard.h"

#include <limits>
#include <vector>

namespace
{
    struct Event
    {
        int offset, status, data1, data2;
        bool operator== (const Event& o) const { return offset == o.offset && status == o.status && data1 == o.data1 && data2 == o.data2; }
    };

    std::ostream& operator<< (std::ostream& os, const Event& e)
    {
        return os << "{" << e.offset << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2 << "}";
    }

    class Remap : public ::testing::Test
    {
    protected:
        void SetUp() override { WiresConfig::factoryDefaults().toRuntime (wires); }

        // One block through the remap; returns what goes out to the host.
        std::vector<Event> block (std::initializer_list<Event> in, MidiOutRemap::OutputKey outputKey = nullptr)
        {
            juce::MidiBuffer midi;
            for (const auto& e : in)
            {
                const std::uint8_t bytes[3] = { (std::uint8_t) e.status, (std::uint8_t) e.data1, (std::uint8_t) e.data2 };
                midi.addEvent (bytes, 3, e.offset);
            }

            remap.process (midi, wires, outputKey);

            std::vector<Event> out;
            for (const auto meta : midi)
                out.push_back ({ meta.samplePosition, meta.data[0], meta.data[1], meta.numBytes > 2 ? meta.data[2] : -1 });
            return out;
        }

        WiresRuntime wires;
        MidiOutRemap remap;
    };

    using Events = std::vector<Event>;
}

TEST_F (Remap, EngineNotesMoveToTheirSourcesChannels)
{
    wires.sources[4].channel = 9;    // WATER, the engine's channel 1
    wires.sources[1].channel = 12;   // RAIN, the engine's channel 2
    wires.sources[5].channel = 40;   // FAR, clamped to 16

    EXPECT_EQ (block ({ { 5, 0x90, 60, 100 }, { 6, 0x91, 62, 90 }, { 7, 0x92, 64, 80 }, { 8, 0x93, 65, 70 }, { 9, 0x94, 67, 60 } }),
               (Events { { 5, 0x98, 60, 100 }, { 6, 0x9B, 62, 90 }, { 7, 0x92, 64, 80 }, { 8, 0x9F, 65, 70 }, { 9, 0x94, 67, 60 } }));

    // Note-offs follow, in both spellings, even after the wire's channel changed meanwhile.
    wires.sources[4].channel = 3;
    EXPECT_EQ (block ({ { 0, 0x80, 60, 10 }, { 1, 0x91, 62, 0 }, { 2, 0x83, 65, 0 }, { 3, 0x84, 67, 0 } }),
               (Events { { 0, 0x88, 60, 10 }, { 1, 0x8B, 62, 0 }, { 2, 0x8F, 65, 0 }, { 3, 0x84, 67, 0 } }));
}

TEST_F (Remap, AnUnwiredNoteIsDroppedWithItsNoteOff)
{
    wires.sources[3].wires = 0;   // BUGS, the engine's channel 3

    EXPECT_TRUE (block ({ { 0, 0x92, 70, 90 } }).empty());
    wires.sources[3].wires = WireBit::Notes;   // wiring it again does not revive the note-off
    EXPECT_TRUE (block ({ { 4, 0x82, 70, 0 } }).empty());

    // A note that went out keeps its note-off when its wire is switched off meanwhile.
    EXPECT_EQ (block ({ { 0, 0x92, 71, 90 } }), (Events { { 0, 0x92, 71, 90 } }));
    wires.sources[3].wires = 0;
    EXPECT_EQ (block ({ { 3, 0x82, 71, 0 } }), (Events { { 3, 0x82, 71, 0 } }));
}

TEST_F (Remap, MidiOffDropsTheEngineNotesButNotTheirPendingNoteOffs)
{
    EXPECT_EQ (block ({ { 0, 0x90, 60, 100 } }).size(), 1u);
    wires.midiOut = 0;
    EXPECT_TRUE (block ({ { 0, 0x91, 61, 100 }, { 1, 0x92, 62, 100 }, { 2, 0x93, 63, 100 } }).empty());
    EXPECT_EQ (block ({ { 5, 0x80, 60, 0 } }), (Events { { 5, 0x80, 60, 0 } }));
}

TEST_F (Remap, OtherMessagesAndChannelsPassUnchanged)
{
    EXPECT_EQ (block ({ { 0, 0xB0, 7, 100 }, { 1, 0x95, 60, 100 }, { 2, 0x85, 60, 0 }, { 3, 0x80, 99, 0 }, { 4, 0xE3, 0, 64 } }),
               (Events { { 0, 0xB0, 7, 100 }, { 1, 0x95, 60, 100 }, { 2, 0x85, 60, 0 }, { 3, 0x80, 99, 0 }, { 4, 0xE3, 0, 64 } }));
}

TEST_F (Remap, ARepeatedNoteOnOfASoundingKeyIsDropped)
{
    EXPECT_EQ (block ({ { 0, 0x90, 60, 100 }, { 5, 0x90, 60, 90 } }), (Events { { 0, 0x90, 60, 100 } }));
    EXPECT_EQ (block ({ { 1, 0x80, 60, 0 }, { 2, 0x90, 60, 80 } }), (Events { { 1, 0x80, 60, 0 }, { 2, 0x90, 60, 80 } }));
}

TEST_F (Remap, TwoEngineKeysOnOneOutputKeyKeepOnlyTheFirst)
{
    // A tuning whose keys 60 and 61 both land nearest to equal-tempered key 60.
    const MidiOutRemap::OutputKey tuned = [] (const void*, int key) noexcept { return key == 61 ? 60 : key; };

    EXPECT_EQ (block ({ { 0, 0x90, 60, 100 }, { 1, 0x90, 61, 90 } }, tuned), (Events { { 0, 0x90, 60, 100 } }));
    EXPECT_TRUE (block ({ { 0, 0x80, 61, 0 } }, tuned).empty()) << "the dropped note's note-off goes too";
    EXPECT_EQ (block ({ { 3, 0x80, 60, 0 } }, tuned), (Events { { 3, 0x80, 60, 0 } }));

    // Output key 127 is recorded apart from "none".
    const MidiOutRemap::OutputKey top = [] (const void*, int) noexcept { return 500; };
    EXPECT_EQ (block ({ { 0, 0x91, 10, 50 } }, top), (Events { { 0, 0x91, 127, 50 } }));
    EXPECT_EQ (block ({ { 0, 0x81, 10, 0 } }, top), (Events { { 0, 0x81, 127, 0 } }));
}

TEST (MidiOutRemapKeys, NearestEqualTemperedKey)
{
    const struct { double hz; int key; } cases[] = {
        { 440.0, 69 }, { 261.6255653, 60 }, { 8.1757989, 0 }, { 12543.85, 127 }, { 1.0e9, 127 }, { 1.0, 0 },
        { 0.0, 0 }, { -5.0, 0 }, { std::numeric_limits<double>::quiet_NaN(), 0 }, { std::numeric_limits<double>::infinity(), 0 },
        { 452.8, 69 }, { 453.0, 70 },   // either side of 69.5
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiOutRemap::nearestKey (c.hz), c.key) << c.hz;
}

TEST (MidiOutRemapRealtime, TheProcessorsRemapNeverAllocatesOnceWarm)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    auto fill = [&] (int i) {
        midi.clear();
        for (int k = 0; k < 16; ++k)
        {
            const std::uint8_t on[3] = { (std::uint8_t) (0x90 | (k % 5)), (std::uint8_t) (40 + (i + k) % 40), 100 };
            const std::uint8_t off[3] = { (std::uint8_t) (0x80 | (k % 5)), (std::uint8_t) (40 + (i + k + 7) % 40), 0 };
            midi.addEvent (on, 3, k * 16);
            midi.addEvent (off, 3, k * 16 + 8);
        }
    };

    for (int i = 0; i < 4; ++i)
    {
        fill (i);
        proc->remapMidiOut (midi);
    }

    rt::ScopedAudioThread scope;
    for (int i = 0; i < 200; ++i)
    {
        fill (i);
        proc->remapMidiOut (midi);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

// A host may hand over a MIDI buffer with little room reserved (JUCE's standalone player does).
// Remapping its notes must not make the remap's own storage grow on the audio thread.
TEST (MidiOutRemapRealtime, AHostBufferWithLittleRoomNeverMakesTheRemapAllocate)
{
    auto proc = std::make_unique<GloamwoodProcessor>();
    proc->prepareToPlay (48000.0, 512);

    for (int round = 1; round <= 40; ++round)
    {
        // A fresh host buffer each time, with room for exactly what the engine wrote into it:
        // one note, then many, then one again.
        const int notes = round % 2 == 0 ? 60 : 1;
        juce::MidiBuffer hostMidi;
        hostMidi.ensureSize ((size_t) notes * (sizeof (juce::int32) + sizeof (juce::uint16) + 3));
        for (int k = 0; k < notes; ++k)
        {
            const std::uint8_t on[3] = { (std::uint8_t) (0x90 | (k % 4)), (std::uint8_t) (30 + k % 60), 100 };
            hostMidi.addEvent (on, 3, k);
        }

        rt::ScopedAudioThread scope;
        proc->remapMidiOut (hostMidi);
        EXPECT_TRUE (scope.counts().clean()) << "round " << round << " " << scope.counts();
        if (! scope.counts().clean())
            break;
    }
}
