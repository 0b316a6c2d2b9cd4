// The wires and this machine's OSC routes inside host state and presets.

#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/TestHelpers.h"

#include <thread>

using core::osc::Route;
using testing_support::pumpMessages;
using testing_support::ScopedUserFolder;

namespace
{
    WiresConfig liveWires (const GloamwoodProcessor& p) { return WiresConfig::fromRuntime (p.wiresRuntime); }

    // The eight sources get different sets of values, within the limits tested further down, so a
    // save and load must bring them back exactly. Source 3, for instance, gets channel 12, wires
    // 60, note 103, ccX 73, ccY 83 and a lead of 375 ms.
    void scrambleWires (GloamwoodProcessor& p)
    {
        for (int i = 0; i < 8; ++i)
        {
            auto& s = p.wiresRuntime.sources[(size_t) i];
            s.channel = 9 + (i % 7);
            s.wires = 63 - i;
            s.note = 100 + i;
            s.ccX = 70 + i;
            s.ccY = 80 + i;
            s.leadMs = 125 * i;
        }
        p.wiresRuntime.midiOut = 0;
        p.wiresRuntime.ccHz = 17;
    }

    // This machine's routes, saved by the page into "osc.xml".
    void saveMachineRoutes (GloamwoodProcessor& p)
    {
        // A slot is source times three plus lane: slot 0 is source 0 lane 0, slot 14 is source 4
        // lane 2, slot 40 is source 13 lane 1 and slot 17 is source 5 lane 2. Slot 40 is there to
        // be left out of the state, which carries sources 0 to 7.
        p.oscConfig.routes[0] = { "/rig/{i}/gust", 0.0f, 255.0f, true };
        p.oscConfig.routes[14] = { "/rig/water/pitch", -1.0f, 1.0f, false };
        p.oscConfig.routes[40] = { "/rig/13/y", 0.0f, 1.0f, false };
        p.oscConfig.routes[17] = { {}, 0.0f, 127.0f, true };  // a range whose address is still to come
        p.saveOscSettings();
    }

    // A null pointer leaves the Wires element out altogether, which is a different case from a
    // Wires element without routes. release() hands the parsed element to its new parent, which
    // then owns it.
    std::unique_ptr<juce::XmlElement> stateWithWires (const char* wiresXml)
    {
        auto state = std::make_unique<juce::XmlElement> ("GloamwoodState");
        state->setAttribute ("world", "meadow");
        if (wiresXml != nullptr)
            state->addChildElement (juce::parseXML (juce::String (wiresXml)).release());
        return state;
    }

    juce::MemoryBlock binaryState (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }
}

TEST (WiresState, WiresSurviveAHostStateRoundTrip)
{
    ScopedUserFolder folder;
    auto a = std::make_unique<GloamwoodProcessor>();
    scrambleWires (*a);

    juce::MemoryBlock state;
    a->getStateInformation (state);

    auto b = std::make_unique<GloamwoodProcessor>();
    b->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (liveWires (*b), liveWires (*a));

    // One Wires element, written last, even after several saves and loads.
    juce::MemoryBlock again;
    b->getStateInformation (again);
    auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    int wiresCount = 0;
    for (auto* child : xml->getChildIterator())
        wiresCount += child->hasTagName ("Wires") ? 1 : 0;
    EXPECT_EQ (wiresCount, 1);
    EXPECT_TRUE (xml->getChildElement (xml->getNumChildElements() - 1)->hasTagName ("Wires"));
}

TEST (WiresState, AStateWithoutWiresRestoresTheFactoryMap)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();
    scrambleWires (*p);

    p->applyStateXml (*stateWithWires (nullptr), false);
    EXPECT_EQ (liveWires (*p), WiresConfig::factoryDefaults());

    // The first call has put the factory map back, so the wires must be scrambled again, or the
    // second check would pass even if nothing were applied.
    scrambleWires (*p);
    p->applyStateXml (*stateWithWires (nullptr), true);
    EXPECT_EQ (liveWires (*p), WiresConfig::factoryDefaults());
}

TEST (WiresState, OutOfRangeWiresInAStateAreClampedOnTheWayIn)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();
    // 4294967300 is 2 to the power 32 plus 4, so cutting it to 32 bits would give channel 4, which
    // looks valid; the test wants the upper limit, 16. The texts "x" and "nan" must end as 0, and
    // "inf" as the longest lead, 5000 ms.
    p->applyStateXml (*stateWithWires ("<Wires midiOut=\"0\" ccHz=\"99999999999\">"
                                       "<Source i=\"0\" ch=\"4294967300\" wires=\"-1\" note=\"-5\" ccX=\"300\" ccY=\"x\" lead=\"nan\"/>"
                                       "<Source i=\"7\" lead=\"inf\"/>"
                                       "</Wires>"), false);

    const auto& w = p->wiresRuntime;
    EXPECT_EQ (w.midiOut.load(), 0);
    EXPECT_EQ (w.ccHz.load(), 60);
    EXPECT_EQ (w.sources[0].channel.load(), 16);
    // Unlike the note, -1 does not end at 0 here: its low six bits are all set, which makes 63.
    EXPECT_EQ (w.sources[0].wires.load(), 63);
    EXPECT_EQ (w.sources[0].note.load(), 0);
    EXPECT_EQ (w.sources[0].ccX.load(), 127);
    EXPECT_EQ (w.sources[0].ccY.load(), 0);
    EXPECT_EQ (w.sources[0].leadMs.load(), 0);
    EXPECT_EQ (w.sources[7].leadMs.load(), 5000);
}

TEST (WiresState, RoutesOfSourcesZeroToSevenTravelInTheState)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();
    saveMachineRoutes (*p);

    auto xml = p->createStateXml (true);
    auto* wires = xml->getChildByName ("Wires");
    ASSERT_NE (wires, nullptr);

    // Eight Source children first, then the routes of sources 0..7 only (not source 13's).
    ASSERT_EQ (wires->getNumChildElements(), 11);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE (wires->getChildElement (i)->hasTagName ("Source"));

    // Routes follow in slot order, so children 8, 9 and 10 are slots 0, 14 and 17. Slots left at
    // their defaults are not written.
    const auto* first = wires->getChildElement (8);
    EXPECT_TRUE (first->hasTagName ("Route"));
    EXPECT_EQ (first->getIntAttribute ("src"), 0);
    EXPECT_EQ (first->getIntAttribute ("lane"), 0);
    EXPECT_EQ (first->getStringAttribute ("addr"), "/rig/{i}/gust");
    EXPECT_EQ (first->getStringAttribute ("int"), "1");

    const auto* second = wires->getChildElement (9);
    EXPECT_EQ (second->getIntAttribute ("src"), 4);
    EXPECT_EQ (second->getIntAttribute ("lane"), 2);
    // A false flag is written as no attribute at all, so a missing "int" has to be read as false.
    EXPECT_FALSE (second->hasAttribute ("int"));
    EXPECT_EQ ((float) second->getDoubleAttribute ("min"), -1.0f);

    const auto* third = wires->getChildElement (10);
    EXPECT_EQ (third->getIntAttribute ("src"), 5);
    EXPECT_EQ (third->getIntAttribute ("lane"), 2);
    // The slot has no address but is written because its range and flag are not the defaults;
    // otherwise a range entered before its address would be lost on reload.
    EXPECT_EQ (third->getStringAttribute ("addr"), "");
    EXPECT_EQ (third->getDoubleAttribute ("max"), 127.0);
    EXPECT_EQ (third->getStringAttribute ("int"), "1");

    // And comes back from the state as it was.
    auto q = std::make_unique<GloamwoodProcessor>();
    q->applyStateXml (*xml, false);
    EXPECT_EQ (q->oscConfig.routes[17], (Route { {}, 0.0f, 127.0f, true }));
}

TEST (WiresState, AStateWithRoutesReplacesThemAll)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();
    saveMachineRoutes (*p);

    // Source 9 lane 2 is slot 29, accepted on loading although saving stops at source 7. Source 16
    // would start at slot 48, one past the last, and is dropped, as is the huge source number. Two
    // routes name slot 7 (source 2 lane 1), and the later one wins.
    p->applyStateXml (*stateWithWires ("<Wires>"
                                       "<Route src=\"0\" lane=\"4\" addr=\"/four\"/>"          // lands in slot 4
                                       "<Route src=\"9\" lane=\"2\" addr=\"/nine\" int=\"yes\"/>"
                                       "<Route src=\"16\" addr=\"/too-far\"/>"
                                       "<Route src=\"99999999999\" lane=\"1\" addr=\"/huge\"/>"
                                       "<Route src=\"2\" lane=\"1\" addr=\"/first\"/>"
                                       "<Route src=\"2\" lane=\"1\" addr=\"/second\" min=\"nan\" max=\"1e400\"/>"
                                       "</Wires>"), false);

    // A missing or "nan" minimum becomes 0 and a missing maximum 1, while 1e400, too big for a
    // float, becomes the largest float and not infinity. The other slots must have no address,
    // including 0, 14 and 40, which held this machine's routes before.
    const auto& routes = p->oscConfig.routes;
    for (int i = 0; i < 48; ++i)
    {
        if (i == 4)
            EXPECT_EQ (routes[4], (Route { "/four", 0.0f, 1.0f, false }));
        else if (i == 29)
            EXPECT_EQ (routes[29], (Route { "/nine", 0.0f, 1.0f, true }));
        else if (i == 7)
            EXPECT_EQ (routes[7], (Route { "/second", 0.0f, std::numeric_limits<float>::max(), false }));
        else
            EXPECT_TRUE (routes[(size_t) i].addr.isEmpty()) << "route " << i;
    }

    // No message pump is needed: on this thread the routes have reached the output by the time
    // applyStateXml() returns.
    EXPECT_EQ (p->oscOutput.getConfig().routes, routes) << "the output sends with them";

    // "osc.xml" keeps this machine's own routes.
    OscConfig saved;
    // Read back from disk, because the live config now holds the state's routes; loading a state
    // must not overwrite the file.
    saved.loadFromXml (*juce::parseXML (GloamwoodProcessor::oscSettingsFile()));
    EXPECT_EQ (saved.routes[0].addr, "/rig/{i}/gust");
}

TEST (WiresState, AStateOrPresetWithoutRoutesKeepsThisMachinesRoutes)
{
    ScopedUserFolder folder;

    {
        // This processor is gone before p is built, so p can know the routes only from what was
        // saved.
        auto setup = std::make_unique<GloamwoodProcessor>();
        saveMachineRoutes (*setup);
    }

    auto p = std::make_unique<GloamwoodProcessor>();
    const auto machine = p->oscConfig.routes;
    ASSERT_EQ (machine[0].addr, "/rig/{i}/gust");

    const char* withoutRoutes[] = {
        nullptr,                                                       // no Wires at all, as a factory preset
        "<Wires midiOut=\"1\" ccHz=\"30\"><Source i=\"1\" ch=\"3\"/></Wires>",
    };

    for (const char* wires : withoutRoutes)
    {
        for (bool keepTouch : { false, true })
        {
            p->applyStateXml (*stateWithWires (wires), keepTouch);
            pumpMessages (20);
            EXPECT_EQ (p->oscConfig.routes, machine) << (wires ? wires : "(no Wires)");
            EXPECT_EQ (p->oscOutput.getConfig().routes, machine);
        }

        // Also through the host's binary state, from another thread.
        const auto block = binaryState (*stateWithWires (wires));
        std::thread host ([&] { p->setStateInformation (block.getData(), (int) block.getSize()); });
        host.join();
        pumpMessages (50);
        EXPECT_EQ (p->oscConfig.routes, machine);
    }

    // The state written afterwards still carries them.
    auto xml = p->createStateXml (false);
    // Eight Source elements plus slots 0, 14 and 17. Slot 40 stays in the config but belongs to
    // source 13, which is not written.
    EXPECT_EQ (xml->getChildByName ("Wires")->getNumChildElements(), 11);
}

TEST (WiresState, RoutesFromAnotherThreadArriveOnTheMessageThread)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();

    const auto block = binaryState (*stateWithWires ("<Wires><Route src=\"5\" lane=\"0\" addr=\"/far/x\"/></Wires>"));
    juce::MemoryBlock written;

    // The test's own thread waits in join() and pumps no messages, so the routes (slot 15, source
    // 5 lane 0) are still queued when the state is asked for. getStateInformation() has to include
    // queued routes, or a host that loads and saves at once would lose them.
    std::thread host ([&] {
        p->setStateInformation (block.getData(), (int) block.getSize());
        // A state asked for right away already carries the new routes.
        p->getStateInformation (written);
    });
    host.join();

    EXPECT_TRUE (p->oscConfig.routes[15].addr.isEmpty()) << "not yet: the message thread applies routes";
    auto xml = juce::AudioProcessor::getXmlFromBinary (written.getData(), (int) written.getSize());
    ASSERT_NE (xml, nullptr);
    auto* route = xml->getChildByName ("Wires")->getChildByName ("Route");
    ASSERT_NE (route, nullptr);
    EXPECT_EQ (route->getStringAttribute ("addr"), "/far/x");

    pumpMessages (50);
    EXPECT_EQ (p->oscConfig.routes[15].addr, "/far/x");
}

TEST (WiresState, RoutesPostedToAGoneProcessorChangeNothing)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();
    const auto block = binaryState (*stateWithWires ("<Wires><Route src=\"1\" lane=\"1\" addr=\"/late\"/></Wires>"));

    // Nothing pumps messages between this load and the reset below, so the queued work outlives
    // the processor.
    std::thread host ([&] { p->setStateInformation (block.getData(), (int) block.getSize()); });
    host.join();

    p.reset();
    pumpMessages (50);   // the queued application runs now and must not touch the gone processor
    SUCCEED();
}

TEST (WiresState, TheHostMayAskForStateWhileThePageEditsRoutes)
{
    ScopedUserFolder folder;
    auto p = std::make_unique<GloamwoodProcessor>();
    std::atomic<bool> done { false };
    std::atomic<int> states { 0 };

    std::thread host ([&] {
        while (! done.load())
        {
            juce::MemoryBlock block;
            p->getStateInformation (block);
            auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            if (xml != nullptr && xml->getChildByName ("Wires") != nullptr)
                ++states;
        }
    });

    // The edits go round the first 24 slots, the eight sources with three lanes that a state
    // carries. Slot 5, for instance, is written at i = 5, 29 and so on up to 293, so by the end
    // each of the 24 holds an "/edit/" address.
    for (int i = 0; i < 300; ++i)
    {
        p->oscConfig.routes[(size_t) (i % 24)].addr = "/edit/" + juce::String (i) + "/with/a/longer/address/text";
        p->saveOscSettings();
    }

    done = true;
    host.join();
    EXPECT_GT (states.load(), 0);

    auto xml = p->createStateXml (false);
    int routes = 0;
    for (auto* r : xml->getChildByName ("Wires")->getChildWithTagNameIterator ("Route"))
        routes += r->getStringAttribute ("addr").startsWith ("/edit/") ? 1 : 0;
    EXPECT_EQ (routes, 24);
}
