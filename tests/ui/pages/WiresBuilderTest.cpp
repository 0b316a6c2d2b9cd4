// The wire builder: what each choice shows, and what its buttons and LEAD write.

#include "tests/ui/pages/WiresTestSupport.h"

using namespace testing_support;

using WiresBuilder = WiresPageTest;

namespace
{
    bool worldNotes (int source) { return source == 1 || source == 3 || source == 4 || source == 5; }
}

TEST_F (WiresBuilder, EveryChoiceShowsItsControlsCaptionsAndHints)
{
    auto& b = page->builder;

    // One wire present, to see DONE and REMOVE: THUNDER's y over MIDI.
    clearAllWires (*proc);
    setWireBits (*proc, 2, 1 << 1);

    for (int world : { 0, 5 })
    {
        proc->engine.requestedWorld = world;

        for (int source = 0; source < 8; ++source)
        {
            for (int lane = 0; lane < 3; ++lane)
            {
                for (int wire = 0; wire < 2; ++wire)
                {
                    page->openBuilder (source, lane, wire);
                    const auto label = juce::String ("world ") + juce::String (world) + " source " + juce::String (source)
                                       + " lane " + juce::String (lane) + " wire " + juce::String (wire);
                    const bool midi = wire == 0;

                    EXPECT_EQ (b.channelChip.isVisible(), midi) << label;
                    EXPECT_EQ (b.ccChip.isVisible(), midi && lane != 2) << label;
                    EXPECT_EQ (b.noteChip.isVisible(), midi && lane == 2 && ! worldNotes (source)) << label;
                    EXPECT_EQ (b.routeCells.isVisible(), ! midi) << label;
                    EXPECT_EQ (b.lead.isVisible(), source != 7 && ! (midi && lane == 2)) << label;

                    if (! midi)
                        EXPECT_EQ (b.routeCells.boundRoute(), &proc->oscConfig.routes[(size_t) (source * 3 + lane)]) << label;

                    const bool present = source == 2 && lane == 1 && wire == 0;
                    EXPECT_EQ (b.present, present) << label;
                    EXPECT_EQ (b.addButton.getButtonText(), present ? "DONE" : "ADD THIS WIRE") << label;
                    EXPECT_EQ (b.removeButton.isVisible(), present) << label;
                    EXPECT_EQ (b.addButton.getWidth(), present ? 64 : 120) << label;

                    for (int i = 0; i < 8; ++i)
                    {
                        EXPECT_EQ (b.sourcePicks[(size_t) i].getCaption(), juce::String (wiresSourceName (i, world))) << label;
                        EXPECT_EQ (b.sourcePicks[(size_t) i].isSelected(), i == source) << label;
                    }

                    for (int j = 0; j < 3; ++j)
                    {
                        const auto& pick = b.lanePicks[(size_t) j];
                        EXPECT_EQ (pick.getCaption(), juce::String (wiresEventName (source, j, world))) << label;
                        EXPECT_EQ (pick.getSubCaption(), WiresView::laneHint (source, j, world)) << label;
                        EXPECT_FALSE (pick.getSubCaption().isEmpty()) << label;
                        EXPECT_EQ (pick.getColour(), WiresView::sourceColour (source)) << label;
                        EXPECT_EQ (pick.isSelected(), j == lane) << label;
                    }

                    EXPECT_EQ (b.wirePicks[0].isSelected(), midi) << label;
                    EXPECT_EQ (b.wirePicks[1].isSelected(), ! midi) << label;
                }
            }
        }
    }

    // The hints of x and y are the same in every world; those of the events follow the world.
    EXPECT_EQ (WiresView::laneHint (0, 0, 0), "how hard it blows");
    EXPECT_EQ (WiresView::laneHint (0, 0, 5), "how hard it blows");
    EXPECT_EQ (WiresView::laneHint (7, 1, 3), "how hard you hold");
    EXPECT_EQ (WiresView::laneHint (5, 2, 0), "a car, the horn");
    EXPECT_EQ (WiresView::laneHint (5, 2, 5), "a pass, the time pips");
    EXPECT_EQ (WiresView::laneHint (4, 2, 1), "each knock on the hull");
    EXPECT_EQ (WiresView::laneHint (1, 2, 99), "each drop");
    EXPECT_EQ (WiresView::laneHint (9, 0, 0), "");
}

TEST_F (WiresBuilder, AddAWireOpensOnThunderXOverMidi)
{
    auto& b = page->builder;
    EXPECT_FALSE (b.isVisible());
    EXPECT_TRUE (page->addButton.isVisible());

    press (page->addButton);
    EXPECT_TRUE (b.isVisible());
    EXPECT_FALSE (page->addButton.isVisible());
    EXPECT_TRUE (b.sourcePicks[2].isSelected());
    EXPECT_EQ (b.sourcePicks[2].getCaption(), "THUNDER");
    EXPECT_TRUE (b.lanePicks[0].isSelected());
    EXPECT_TRUE (b.wirePicks[0].isSelected());
    EXPECT_TRUE (b.channelChip.isVisible());
    EXPECT_TRUE (b.ccChip.isVisible());
    EXPECT_TRUE (b.lead.isVisible());
    EXPECT_EQ (b.addButton.getButtonText(), "ADD THIS WIRE");
    EXPECT_EQ (b.getHeight(), 112);
}

TEST_F (WiresBuilder, AddDoneRemoveAndCancelWriteTheWiresTable)
{
    auto& b = page->builder;
    clearAllWires (*proc);

    // ADD THIS WIRE sets the one bit and closes.
    page->openBuilder (6, 2, 0);
    EXPECT_TRUE (b.noteChip.isVisible());
    press (b.addButton);
    EXPECT_EQ (wireBits (*proc, 6), 1 << 2);
    EXPECT_FALSE (b.isVisible());
    EXPECT_TRUE (page->addButton.isVisible());

    // Reopening ("ADD A WIRE" keeps the last choice) shows DONE and REMOVE.
    press (page->addButton);
    EXPECT_EQ (b.source, 6);
    EXPECT_TRUE (b.present);
    EXPECT_EQ (b.addButton.getButtonText(), "DONE");
    EXPECT_TRUE (b.removeButton.isVisible());

    // A change, then CANCEL: the bit stays and so does the change.
    dragThrough (b.noteChip, { 5.0f, 100.0f }, { { 5.0f, 90.0f } });   // two steps up
    EXPECT_EQ (proc->wiresRuntime.sources[6].note.load(), 50);          // the factory map's 48 + 2
    press (b.cancelButton);
    EXPECT_EQ (wireBits (*proc, 6), 1 << 2);
    EXPECT_EQ (proc->wiresRuntime.sources[6].note.load(), 50);
    EXPECT_FALSE (b.isVisible());

    // REMOVE clears only this wire's bit.
    setWireBits (*proc, 6, 0x3f);
    page->openBuilder (6, 2, 0);
    press (b.removeButton);
    EXPECT_EQ (wireBits (*proc, 6), 0x3f & ~(1 << 2));

    // The chips write the source's fields: the CC chip on y writes ccY, on x ccX.
    page->openBuilder (4, 1, 0);
    b.ccChip.menuPicked (100);
    EXPECT_EQ (proc->wiresRuntime.sources[4].ccY.load(), 99);
    page->openBuilder (4, 0, 0);
    EXPECT_EQ (b.ccChip.getValue(), proc->wiresRuntime.sources[4].ccX.load());
    b.ccChip.menuPicked (8);
    EXPECT_EQ (proc->wiresRuntime.sources[4].ccX.load(), 7);
    b.channelChip.menuPicked (12);
    EXPECT_EQ (proc->wiresRuntime.sources[4].channel.load(), 11);
    EXPECT_EQ (wireBits (*proc, 4), 0);     // nothing was added
}

TEST_F (WiresBuilder, LeadSnapsToTenthsStoredAsWholeMilliseconds)
{
    auto& b = page->builder;
    page->openBuilder (0, 0, 0);
    auto& lead = b.lead;
    ASSERT_TRUE (lead.isVisible());
    lead.setSize (240, 26);
    const float length = lead.trackLength();
    ASSERT_EQ (length, 148.0f);
    const auto& ms = proc->wiresRuntime.sources[0].leadMs;

    auto at = [&] (float seconds) { return juce::Point<float> (40.0f + length * seconds / 5.0f, 13.0f); };

    struct Case
    {
        juce::Point<float> where;
        int storedMs;
    };

    const Case cases[] = {
        { at (0.3f), 300 },
        { at (0.33f), 300 },                    // snapped to the nearest tenth
        { at (0.36f), 400 },
        { { 1000.0f, 13.0f }, 5000 },           // beyond the right end
        { at (2.5f), 2500 },
        { { -50.0f, 13.0f }, 0 },               // before the track's start
    };

    for (const auto& c : cases)
    {
        pointerAt (lead, core::ui::PointerPhase::down, c.where);
        EXPECT_EQ (ms.load(), c.storedMs) << c.where.x;
        EXPECT_NEAR (lead.getValue(), c.storedMs / 1000.0f, 1.0e-6f);
    }

    // A drag moves it too; its display reads NOW at 0.
    dragThrough (lead, at (1.0f), { at (1.2f), at (4.0f) });
    EXPECT_EQ (ms.load(), 4000);
    dragThrough (lead, at (0.0f), {});
    EXPECT_EQ (ms.load(), 0);

    // The band follows how far ahead the world is rendered, within 0..5 s.
    lead.setLimit (7.0f);
    EXPECT_EQ (lead.getLimit(), 5.0f);
    lead.setLimit (2.01f);
    EXPECT_EQ (lead.getLimit(), 2.01f);
    lead.setLimit (2.02f);              // within 0.02: kept
    EXPECT_EQ (lead.getLimit(), 2.01f);
}

TEST_F (WiresBuilder, APickTakesTypingIntoTheRouteItWasTypedFor)
{
    auto& b = page->builder;
    page->openBuilder (0, 0, 1);
    b.routeCells.addressField.insertTextAtCaret ("/wind/x");

    // The next pick re-syncs the cells onto another route.
    clickAt (b.lanePicks[1]);
    EXPECT_EQ (b.lane, 1);
    EXPECT_EQ (proc->oscConfig.routes[0].addr, "/wind/x");
    EXPECT_EQ (proc->oscConfig.routes[1].addr, "");
    EXPECT_EQ (b.routeCells.addressField.getText(), "");

    // Closing does the same.
    b.routeCells.maxField.insertTextAtCaret ("5");
    press (b.cancelButton);
    EXPECT_EQ (proc->oscConfig.routes[1].max, 15.0f);   // "1" shown, "5" typed after it
    EXPECT_TRUE (juce::parseXML (oscFile())->toString().contains ("/wind/x"));
}

TEST_F (WiresBuilder, AnOpenBuilderFollowsAWorldChangeAndAPresetLoad)
{
    auto& b = page->builder;
    page->openBuilder (2, 2, 0);
    EXPECT_EQ (b.sourcePicks[2].getCaption(), "THUNDER");
    EXPECT_EQ (b.lanePicks[2].getCaption(), "STRIKE");
    EXPECT_FALSE (b.present);

    proc->engine.requestedWorld = 4;   // ICE, from the world flyout
    page->refresh();
    EXPECT_EQ (b.sourcePicks[2].getCaption(), "THUNDERSNOW");
    EXPECT_EQ (b.lanePicks[2].getSubCaption(), "each strike");

    // A preset in the DEEP world that moves THUNDER to another channel and wires its notes.
    auto state = proc->createStateXml (false);
    state->setAttribute ("world", "deep");
    auto wires = WiresConfig::fromRuntime (proc->wiresRuntime);
    wires.sources[2].channel = 9;
    wires.sources[2].note = 30;
    wires.sources[2].wires = 1 << 2;
    state->removeChildElement (state->getChildByName ("Wires"), true);
    state->addChildElement (wires.createXml().release());
    proc->applyStateXml (*state, true);

    page->refresh();
    EXPECT_EQ (b.sourcePicks[2].getCaption(), "BOOM");
    EXPECT_EQ (b.lanePicks[2].getCaption(), "BOOM");
    EXPECT_EQ (b.lanePicks[2].getSubCaption(), "each boom");
    EXPECT_EQ (b.channelChip.getValue(), 9);
    EXPECT_EQ (b.noteChip.getValue(), 30);
    EXPECT_TRUE (b.present);
    EXPECT_EQ (b.addButton.getButtonText(), "DONE");
}
