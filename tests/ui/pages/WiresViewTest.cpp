// The MIDI/OSC page: the wire list, its rows, the status line, layout and what typing becomes.

#include "tests/support/PaintRecorder.h"
#include "tests/ui/pages/WiresTestSupport.h"

using namespace testing_support;

using WiresPage = WiresPageTest;

namespace
{
    // A row's identity as source/lane/wire, so that the order of a whole list can be compared as
    // one string.
    juce::String rowKey (const WiresView::MapRow& r)
    {
        return juce::String (r.source) + "/" + juce::String (r.lane) + "/" + juce::String (r.wire);
    }

    // Calls paint() directly, which draws the component alone and not its children: a button's
    // caption inside a row is not among these texts.
    std::vector<DrawnText> paintedTexts (juce::Component& c)
    {
        PaintRecorder recorder;
        juce::Graphics g (recorder);
        c.paint (g);
        return recorder.texts();
    }

    // The match is exact and against one whole drawn text, so a part of a label does not count.
    // The text to look for is given without its spaces, as in "Nowires." for "No wires.".
    bool painted (juce::Component& c, const juce::String& textWithoutSpaces)
    {
        for (const auto& t : paintedTexts (c))
            if (t.text == textWithoutSpaces)
                return true;

        return false;
    }
}

TEST_F (WiresPage, ListsOneRowPerWireInSourceLaneWireOrder)
{
    clearAllWires (*proc);
    page->refresh();
    EXPECT_TRUE (page->list.rows.empty());
    // An empty list keeps the height of one row, 34 + 4, which leaves room for the message.
    EXPECT_EQ (page->list.getHeight(), 38);
    EXPECT_TRUE (painted (page->list, "Nowires.Theworldissilentontheoutside."));

    // A wire's bit is lane + 3 * wire. 0x3f sets bits 0 to 5, all three lanes on both wires, and 1
    // << 5 is lane 2 on wire 1.
    setWireBits (*proc, 0, 0x3f);
    setWireBits (*proc, 5, 1 << 5);
    page->refresh();

    juce::StringArray keys;
    for (auto& r : page->list.rows)
        keys.add (rowKey (*r));

    // The order is by lane before wire, not by bit: bit 3 (lane 0, wire 1) comes second, ahead of
    // bit 1 (lane 1, wire 0).
    EXPECT_EQ (keys.joinIntoString (" "), "0/0/0 0/0/1 0/1/0 0/1/1 0/2/0 0/2/1 5/2/1");
    EXPECT_EQ (page->list.getHeight(), 7 * 34 + 4);
    // Rows are 34 apart with 2 above the first, so row 1 starts at 2 + 34 = 36 and is 30 high.
    EXPECT_EQ (page->list.rows[1]->getBounds(), juce::Rectangle<int> (0, 36, page->list.rowWidth, 30));

    // Rows of the events lane have no "S".
    EXPECT_TRUE (page->list.rows[0]->soloButton.isVisible());
    EXPECT_FALSE (page->list.rows[4]->soloButton.isVisible());
    // The button is not merely hidden, it is no child of the row at all.
    EXPECT_EQ (page->list.rows[4]->soloButton.getParentComponent(), nullptr);
}

TEST_F (WiresPage, RowsShowTheirTargetsAndLeads)
{
    auto& w = proc->wiresRuntime.sources;
    w[0].channel = 5;  w[0].note = 36;  w[0].ccX = 20; w[0].leadMs = 500;
    w[1].channel = 2;  w[1].leadMs = 1200;
    w[2].channel = 6;  w[2].note = 61;  w[2].ccY = 25; w[2].leadMs = 0;
    w[6].channel = 7;  w[6].leadMs = 4;
    w[7].channel = 8;  w[7].leadMs = 3000; w[7].note = 60;
    // Routes lie three to a source, at source * 3 + lane, so this is index 11, the events lane of
    // source 3. The values are the address, the two ends of the range and whether it is sent as an
    // integer.
    proc->oscConfig.routes[3 * 3 + 2] = { "/rig/bugs", 0.0f, 127.0f, true };
    proc->oscConfig.routes[6 * 3 + 0] = { "/day", -0.5f, 0.25f, false };

    struct Case
    {
        int source, lane, wire;
        const char* target;
        const char* lead;
    };

    // The lead text depends on more than leadMs. Source 1 has 1200 ms, yet its MIDI notes say
    // "now" while its OSC events say "+1.2 s early". Source 7 has 3000 ms, yet its continuous
    // lanes say "live". Note names put 60 at C4, so 36 is C2 and 61 is C#4.
    const Case cases[] = {
        { 0, 0, 0, "MIDI ch 5  CC 20", "+0.5 s early" },
        { 0, 2, 0, "MIDI ch 5  note C2", "+0.5 s early" },      // the sender plays them ahead
        { 1, 2, 0, "MIDI ch 2", "now" },                         // the world's own notes
        { 1, 2, 1, "OSC /qx/gloamwood/rain/0/trig", "+1.2 s early" },
        { 2, 1, 0, "MIDI ch 6  CC 25", "now" },
        { 2, 2, 0, "MIDI ch 6  note C#4", "now" },
        { 3, 2, 1, "OSC /rig/bugs  0 .. 127 INT", "now" },
        { 6, 0, 1, "OSC /day  -0.5 .. 0.25", "now" },            // 4 ms is not a lead worth showing
        { 7, 0, 0, "MIDI ch 8  CC 34", "live" },
        { 7, 1, 1, "OSC /qx/gloamwood/hand/0/y", "live" },
        { 7, 2, 0, "MIDI ch 8  note C4", "now" },
    };

    clearAllWires (*proc);

    for (const auto& c : cases)
    {
        // One wire at a time, so the only row is the case's own. For { 3, 2, 1 } the bit is 2 + 3
        // * 1 = 5.
        setWireBits (*proc, c.source, 1 << (c.lane + 3 * c.wire));
        page->refresh();
        ASSERT_EQ (page->list.rows.size(), 1u);
        const auto& row = *page->list.rows[0];
        EXPECT_EQ (row.targetText(), c.target);
        EXPECT_EQ (row.leadLabel(), c.lead) << c.target;
        // Cleared again because the next case may use another source, and its list must also have
        // just one row.
        setWireBits (*proc, c.source, 0);
    }
}

TEST_F (WiresPage, SoloOneLaneAtATimeAndDimTheRest)
{
    clearAllWires (*proc);
    setWireBits (*proc, 0, 1 << 0);
    setWireBits (*proc, 4, (1 << 1) | (1 << 4));
    page->refresh();
    ASSERT_EQ (page->list.rows.size(), 3u);
    // These references are used across several refreshes, so the test also relies on refresh()
    // keeping its row objects while the wires stay the same.
    auto& windX = *page->list.rows[0];
    auto& waterYMidi = *page->list.rows[1];
    auto& waterYOsc = *page->list.rows[2];

    press (waterYMidi.soloButton);
    // The solo index is source * 2 + lane, as only lanes 0 and 1 can be soloed: 4 * 2 + 1 = 9. It
    // is -1 when nothing is soloed.
    EXPECT_EQ (proc->soloIndex.load(), 9);
    page->refresh();
    EXPECT_TRUE (waterYMidi.isSoloed());
    EXPECT_TRUE (waterYOsc.isSoloed());     // the solo names the lane, on both wires
    EXPECT_TRUE (windX.isDimmed());
    EXPECT_TRUE (waterYOsc.soloButton.getToggleState());
    EXPECT_EQ (page->statusLine.soloLabel(), "SOLO: WATER PITCH");

    // Pressing another lane's "S" moves the solo there directly, without a stop at -1.
    press (windX.soloButton);
    EXPECT_EQ (proc->soloIndex.load(), 0);
    page->refresh();
    EXPECT_EQ (page->statusLine.soloLabel(), "SOLO: WIND GUST");

    // The index stays 0 and only the name changes: the label is looked up for the requested world
    // on refresh.
    proc->engine.requestedWorld = 2;    // CAVE
    page->refresh();
    EXPECT_EQ (page->statusLine.soloLabel(), "SOLO: BREATH GUST");

    // A press on the lane that is already soloed turns the solo off.
    press (windX.soloButton);
    EXPECT_EQ (proc->soloIndex.load(), -1);
    page->refresh();
    EXPECT_FALSE (windX.isDimmed());
    EXPECT_EQ (page->statusLine.soloLabel(), "");
}

TEST_F (WiresPage, RemovingTheLastWireOfASoloedLaneDropsTheSolo)
{
    clearAllWires (*proc);
    setWireBits (*proc, 4, (1 << 1) | (1 << 4));
    page->refresh();
    // Row 0 is the MIDI wire of source 4, lane 1, and row 1 is its OSC twin.
    press (page->list.rows[0]->soloButton);
    ASSERT_EQ (proc->soloIndex.load(), 9);

    // Its OSC twin still carries the "S": the solo stays.
    press (page->list.rows[0]->removeButton);
    EXPECT_EQ (wireBits (*proc, 4), 1 << 4);
    EXPECT_EQ (proc->soloIndex.load(), 9);
    // The list has to be refreshed before the next press, so that rows[0] is the remaining OSC row
    // and not the removed one.
    page->refresh();
    ASSERT_EQ (page->list.rows.size(), 1u);
    EXPECT_TRUE (page->list.rows[0]->isSoloed());

    // The last one goes: nothing would be left to undo the solo with.
    press (page->list.rows[0]->removeButton);
    EXPECT_EQ (proc->soloIndex.load(), -1);

    // The builder's REMOVE does the same.
    setWireBits (*proc, 0, 1 << 3);
    proc->soloIndex = 0;
    page->openBuilder (0, 0, 1);
    press (page->builder.removeButton);
    EXPECT_EQ (proc->soloIndex.load(), -1);

    // So does a preset that takes the soloed lane's wires away.
    setWireBits (*proc, 3, 1);
    // Index 6 is source 3, lane 0, whose MIDI wire has just been set. The first refresh must leave
    // the solo alone, or the check below would prove nothing.
    proc->soloIndex = 6;
    page->refresh();
    EXPECT_EQ (proc->soloIndex.load(), 6);
    // Source 3 still has a wire, but on the events lane, which cannot carry the solo. Here
    // refresh() notices the change, as no button was pressed.
    setWireBits (*proc, 3, 1 << 2);
    page->refresh();
    EXPECT_EQ (proc->soloIndex.load(), -1);
}

TEST_F (WiresPage, RowsFollowAWorldChangeAndMetersFollowTheSender)
{
    clearAllWires (*proc);
    setWireBits (*proc, 5, (1 << 0) | (1 << 2));
    page->refresh();
    // Both rows belong to source 5: its lane 0 and its events lane, each with a world-dependent
    // name.
    auto& passX = *page->list.rows[0];
    auto& horn = *page->list.rows[1];

    EXPECT_TRUE (painted (passX, "FAR"));
    EXPECT_TRUE (painted (horn, "horn"));

    proc->engine.requestedWorld = 1;    // DEEP
    page->refresh();
    EXPECT_TRUE (painted (passX, "SHIPS"));
    EXPECT_TRUE (painted (horn, "whale"));

    // A continuous row's meter shows lastX as it is, while an events row takes its value from
    // flash.
    proc->wiresSender.lastX[5] = 0.75f;
    proc->wiresSender.flash[5] = 1.0f;
    page->refresh();
    EXPECT_FLOAT_EQ (passX.meterValue(), 0.75f);
    EXPECT_FLOAT_EQ (horn.meterValue(), 1.0f);
    EXPECT_EQ (proc->wiresSender.flash[5].load(), 0.0f);   // taken, so each event shows once
    page->refresh();
    // With no new event the meter falls from 1.0 to 0.9 in one refresh, so the decay goes by
    // refreshes and not by the clock.
    EXPECT_FLOAT_EQ (horn.meterValue(), 0.9f);

    // Out-of-range values stay inside the meter.
    proc->wiresSender.lastX[5] = std::numeric_limits<float>::quiet_NaN();
    page->refresh();
    EXPECT_EQ (passX.meterValue(), 0.0f);
}

TEST_F (WiresPage, BothEventsWiresOfASourceFlashForOneEvent)
{
    // The horn sent as MIDI notes and as OSC: one event lights both rows, and decays on both.
    clearAllWires (*proc);
    setWireBits (*proc, 5, (1 << 2) | (1 << 5));
    // Another source's events row, to show that the flash lights the rows of source 5 only. It is
    // listed first, as source 1 comes before 5.
    setWireBits (*proc, 1, 1 << 5);
    page->refresh();
    ASSERT_EQ (page->list.rows.size(), 3u);
    auto& rainOsc = *page->list.rows[0];
    auto& hornMidi = *page->list.rows[1];
    auto& hornOsc = *page->list.rows[2];
    ASSERT_EQ (hornMidi.wire, 0);
    ASSERT_EQ (hornOsc.wire, 1);

    // Both rows share this one value, and taking it sets it to 0. If each row took it for itself,
    // the first would leave nothing for the second.
    proc->wiresSender.flash[5] = 1.0f;
    page->refresh();
    EXPECT_FLOAT_EQ (hornMidi.meterValue(), 1.0f);
    EXPECT_FLOAT_EQ (hornOsc.meterValue(), 1.0f);
    EXPECT_EQ (rainOsc.meterValue(), 0.0f);
    EXPECT_EQ (proc->wiresSender.flash[5].load(), 0.0f);

    // The second refresh finds the flash at 0, so both rows fall together from their own kept
    // level.
    page->refresh();
    EXPECT_FLOAT_EQ (hornMidi.meterValue(), 0.9f);
    EXPECT_FLOAT_EQ (hornOsc.meterValue(), 0.9f);
}

TEST_F (WiresPage, OutSwitchesMidiAndTheLampFollows)
{
    page->refresh();
    EXPECT_TRUE (page->statusLine.outButton.getToggleState());
    press (page->statusLine.outButton);
    EXPECT_EQ (proc->wiresRuntime.midiOut.load(), 0);
    EXPECT_FALSE (page->statusLine.outButton.getToggleState());

    // Written behind the page's back, so only refresh() can bring the button into line.
    proc->wiresRuntime.midiOut = 1;     // a preset turns it on again
    page->refresh();
    EXPECT_TRUE (page->statusLine.outButton.getToggleState());
}

TEST_F (WiresPage, SetUpShowsTheSetupLineAndStaysReachableWhenNarrow)
{
    auto& status = page->statusLine;
    EXPECT_FALSE (page->setupLine.isVisible());
    const int viewportTop = page->viewport.getY();

    press (status.setUpButton);
    EXPECT_TRUE (page->setupLine.isVisible());
    EXPECT_TRUE (status.setUpButton.getToggleState());
    // The line spans the 840-wide page less 12 on each side. The viewport below gives way by the
    // line's height of 32.
    EXPECT_EQ (page->setupLine.getBounds(), juce::Rectangle<int> (12, 38, 816, 32));
    EXPECT_EQ (page->viewport.getY(), viewportTop + 32);
    EXPECT_EQ (status.setUpButton.getBounds(), juce::Rectangle<int> (406, 5, 60, 20));

    press (status.setUpButton);
    EXPECT_FALSE (page->setupLine.isVisible());
    EXPECT_FALSE (status.setUpButton.getToggleState());

    // The narrowest page: a 640-pixel window with the rail shown leaves 380.
    for (int width : { 380, 300, 200 })
    {
        page->setSize (width, 400);
        const auto b = status.setUpButton.getBounds();
        EXPECT_EQ (b.getWidth(), 60) << width;
        EXPECT_LE (b.getRight(), status.getWidth()) << width;
        EXPECT_GE (b.getX(), status.outButton.getRight()) << width;
    }
}

TEST_F (WiresPage, RowsNarrowForTheScrollBarButNotBelowThreeHundred)
{
    clearAllWires (*proc);
    setWireBits (*proc, 0, 0x3f);
    page->refresh();
    // 840 less 12 on each side is 816. Six rows need 6 * 34 + 4 = 208, which the default height of
    // 564 leaves room for.
    EXPECT_EQ (page->list.rowWidth, 816);       // six rows fit

    // A page 200 high cannot show 208 of rows, so the scroll bar appears and the rows give up its
    // thickness.
    page->setSize (840, 200);
    EXPECT_EQ (page->list.rowWidth, 816 - page->viewport.getScrollBarThickness());

    // 320 - 24 = 296 is already under the minimum before the scroll bar is taken off, so the width
    // stops at 300.
    page->setSize (320, 200);
    EXPECT_EQ (page->list.rowWidth, 300);
}

TEST_F (WiresPage, HidingThePageCommitsWhatWasTyped)
{
    page->setVisible (true);
    // The text is set without a change message and without Return, so hiding the page is what
    // commits it, both to the processor and to the file.
    page->setupLine.portField.setText ("9100", false);
    page->setVisible (false);

    EXPECT_EQ (proc->oscConfig.port, 9100);
    EXPECT_EQ (juce::parseXML (oscFile())->getIntAttribute ("port"), 9100);

    // Hiding the setup line does it too.
    page->setVisible (true);
    press (page->statusLine.setUpButton);
    ASSERT_TRUE (page->setupLine.isVisible());
    page->setupLine.hostField.setText ("10.9.9.9", false);
    press (page->statusLine.setUpButton);
    EXPECT_EQ (proc->oscConfig.host, "10.9.9.9");
}

TEST_F (WiresPage, TypingWithoutReturnSurvivesTheEditorClosing)
{
    // Source 4, lane 0 on the OSC wire, so its route is at 4 * 3 + 0 = 12.
    page->openBuilder (4, 0, 1);
    page->builder.routeCells.addressField.insertTextAtCaret ("/river/flow");
    page->setupLine.hostField.setText ("192.168.1.20", false);

    page.reset();       // the editor closes; JUCE sends no focus loss to what it deletes

    EXPECT_EQ (proc->oscConfig.routes[12].addr, "/river/flow");
    EXPECT_EQ (proc->oscConfig.host, "192.168.1.20");

    // A new processor reads the settings file, which shows that the text reached the disk and not
    // just the first processor's memory.
    auto next = std::make_unique<GloamwoodProcessor>();
    EXPECT_EQ (next->oscConfig.routes[12].addr, "/river/flow");
    EXPECT_EQ (next->oscConfig.host, "192.168.1.20");
}

TEST_F (WiresPage, TwoInstancesEditingDifferentSettingsBothLandInTheFile)
{
    auto other = std::make_unique<GloamwoodProcessor>();
    auto otherPage = std::make_unique<WiresView> (*other);

    // This instance moves the port, the other one the rate and a route.
    page->setupLine.portField.setText ("9001", false);
    page->setupLine.commit();
    // The menu's id 46 is stored as 45, as the file shows below.
    otherPage->setupLine.rateChip.menuPicked (46);
    otherPage->openBuilder (1, 0, 1);
    otherPage->builder.routeCells.addressField.setText ("/rain/cell", false);
    otherPage->builder.routeCells.commit();

    // Each save must keep what the other instance wrote: a save of the whole of one's own settings
    // would put back the old port here.
    auto xml = juce::parseXML (oscFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("port"), 9001);
    EXPECT_EQ (xml->getIntAttribute ("continuousHz"), 45);
    EXPECT_TRUE (xml->toString().contains ("/rain/cell"));

    // And this instance's next save keeps the other's edits.
    page->setupLine.hostField.setText ("10.1.1.1", false);
    page->setupLine.commit();
    xml = juce::parseXML (oscFile());
    EXPECT_EQ (xml->getStringAttribute ("host"), "10.1.1.1");
    EXPECT_EQ (xml->getIntAttribute ("port"), 9001);
    EXPECT_EQ (xml->getIntAttribute ("continuousHz"), 45);
    EXPECT_TRUE (xml->toString().contains ("/rain/cell"));

    // Saving took the other's settings into this instance, and the page shows them.
    EXPECT_EQ (proc->oscConfig.continuousHz, 45);
    page->refresh();
    EXPECT_EQ (page->setupLine.rateChip.getValue(), 45);

    // The page goes before its processor, to which it was given a reference.
    otherPage.reset();
    other.reset();
}

TEST_F (WiresPage, AClickOnARowOpensTheBuilderOnItsWire)
{
    clearAllWires (*proc);
    setWireBits (*proc, 4, 1 << 4);
    page->refresh();
    auto& row = *page->list.rows[0];

    // The release is 10 pixels from the press, which is enough to make it a drag.
    dragThrough (row, { 200.0f, 15.0f }, { { 210.0f, 15.0f } });     // a drag is not a click
    EXPECT_FALSE (page->builder.isVisible());

    clickAt (row, { 200.0f, 15.0f });
    EXPECT_TRUE (page->builder.isVisible());
    EXPECT_EQ (page->builder.source, 4);
    EXPECT_EQ (page->builder.lane, 1);
    EXPECT_EQ (page->builder.wire, 1);
    EXPECT_TRUE (page->builder.present);
    EXPECT_EQ (page->builder.addButton.getButtonText(), "DONE");
    // Compares addresses: the cells are bound to the processor's own route, not a copy. The index
    // is 4 * 3 + 1 = 13.
    EXPECT_EQ (page->builder.routeCells.boundRoute(), &proc->oscConfig.routes[13]);
}
