#include "tests/host/HostFixture.h"

#include <map>
#include <set>

// What a host receives on the plug-in's MIDI output while its transport plays: the world's own
// notes on the channels the wires give them, the wires' CCs on their CC clock, and a note-off for
// every note-on.

namespace
{
    struct Received
    {
        juce::MidiMessage message;
        juce::int64 at; // absolute sample position
    };

    void setSource (juce::XmlElement& wires, int index, int channel, int bits, int ccX, int ccY)
    {
        for (auto* source : wires.getChildWithTagNameIterator ("Source"))
        {
            if (source->getIntAttribute ("i", -1) == index)
            {
                source->setAttribute ("ch", channel);
                source->setAttribute ("wires", bits);
                source->setAttribute ("ccX", ccX);
                source->setAttribute ("ccY", ccY);
            }
        }
    }
}

TEST (HostMidiOut, WorldNotesFollowTheirWiresAndCcsKeepTheirClock)
{
    const double rate = 48000.0;
    const int block = 480;
    auto p = host::load (rate, block);
    ASSERT_NE (p, nullptr);

    // WIND sends its x and y as CCs 20 and 21 on channel 5; WATER's notes move to channel 9.
    const auto state = host::editedState (*p, [] (juce::XmlElement& xml) {
        auto* wires = xml.getChildByName ("Wires");
        ASSERT_NE (wires, nullptr);
        wires->setAttribute ("midiOut", 1);
        wires->setAttribute ("ccHz", 30);
        setSource (*wires, 0, 5, 1 | 2, 20, 21);
        setSource (*wires, 4, 9, 4, 28, 29);
    });
    ASSERT_GT (state.getSize(), 0u);
    p->setStateInformation (state.getData(), (int) state.getSize());

    host::Transport transport;
    transport.rate = rate;
    p->setPlayHead (&transport);
    p->prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    std::vector<Received> received;

    auto run = [&] (double seconds) {
        for (int done = 0; done < (int) (seconds * rate); done += block)
        {
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            for (const auto meta : midi)
                received.push_back ({ meta.getMessage(), transport.samples + meta.samplePosition });
            transport.samples += block;
        }
    };

    run (30.0);
    const auto playedUntil = received.size();
    transport.playing = false;
    run (2.0);
    p->releaseResources();

    std::map<int, int> noteOnsByChannel;
    std::vector<Received> ccs;
    std::map<std::pair<int, int>, int> sounding;
    int strayNoteOffs = 0;

    for (const auto& r : received)
    {
        const auto& m = r.message;
        if (m.isNoteOn())
        {
            ++noteOnsByChannel[m.getChannel()];
            ++sounding[{ m.getChannel(), m.getNoteNumber() }];
        }
        else if (m.isNoteOff())
        {
            auto& count = sounding[{ m.getChannel(), m.getNoteNumber() }];
            if (count > 0)
                --count;
            else
                ++strayNoteOffs;
        }
        else if (m.isController())
        {
            ccs.push_back (r);
        }
    }

    // The water drips several times a second: its notes arrive, all of them on channel 9.
    EXPECT_GT (noteOnsByChannel[9], 10);
    EXPECT_EQ (noteOnsByChannel.count (1), 0u) << "no water note is left on the engine's own channel";
    for (const auto& [channel, count] : noteOnsByChannel)
        EXPECT_TRUE (channel == 2 || channel == 3 || channel == 4 || channel == 9)
            << count << " note-ons on channel " << channel;

    // Once the transport stops, nothing is left sounding.
    for (const auto& [key, count] : sounding)
        EXPECT_EQ (count, 0) << "channel " << key.first << " key " << key.second << " hangs";
    EXPECT_EQ (strayNoteOffs, 0);

    // The CCs: WIND's two controllers on channel 5, only on the CC clock (every 1600 samples at
    // 30 per second, counted from the first block), only when their value changed.
    ASSERT_FALSE (ccs.empty());
    std::map<int, int> lastValue;
    for (const auto& r : ccs)
    {
        const auto& m = r.message;
        EXPECT_EQ (m.getChannel(), 5);
        EXPECT_TRUE (m.getControllerNumber() == 20 || m.getControllerNumber() == 21) << m.getControllerNumber();
        EXPECT_EQ (r.at % 1600, 0) << "a CC off its clock at sample " << r.at;

        auto found = lastValue.find (m.getControllerNumber());
        if (found != lastValue.end())
            EXPECT_NE (found->second, m.getControllerValue()) << "an unchanged value sent again";
        lastValue[m.getControllerNumber()] = m.getControllerValue();
    }

    // While stopped no CC goes out.
    for (size_t i = playedUntil; i < received.size(); ++i)
        EXPECT_FALSE (received[i].message.isController());
}
