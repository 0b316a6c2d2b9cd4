// The MIDI/OSC page's value chips, setup line and route cells.

#include "tests/ui/pages/WiresTestSupport.h"

#include <vector>

using namespace testing_support;
using Kind = WiresView::ValueChip::Kind;

namespace
{
    // A plain copy of one popup menu item, so that tests can index items and submenus directly.
    // Entries nest to whatever depth the menu has.
    struct MenuEntry
    {
        juce::String text;
        int id = 0;
        bool ticked = false;
        std::vector<MenuEntry> sub;
    };

    // Copies the menu in display order, so an entry's index is its position in the menu. The
    // iterator stays on one level by default, hence the explicit recursion into submenus. It also
    // visits separators and headers, so an added one would change the sizes checked below.
    std::vector<MenuEntry> readMenu (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> out;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            MenuEntry e { item.text, item.itemID, item.isTicked, {} };

            if (item.subMenu != nullptr)
                e.sub = readMenu (*item.subMenu);

            out.push_back (e);
        }

        return out;
    }
}

//==============================================================================
TEST (WiresValueChip, DragsOneStepPerFivePixelsUpAndStopsAtItsEnds)
{
    juce::LookAndFeel_V4 look;

    // One press, drag and release on a fresh chip. The rises are absolute distances from the
    // press, not increments: 5, 10, 14 means a pointer that ends 14 px up, not 29.
    struct Case
    {
        Kind kind;
        int start;
        std::vector<float> rises;     // pointer rise above the press, one drag event each
        std::vector<int> reported;    // onChange values in order
        int end;
    };

    // The value is the start plus the rise divided by 5, cut towards zero and clamped to the
    // kind's range. A rise of 14 gives 2.8, so 2 steps: still 32, and no third report. A drop of
    // 12 gives -2: 28. CC 120 with a rise of 100 would be 140 and stops at 127.
    const Case cases[] = {
        { Kind::rate, 30, { 4.0f }, {}, 30 },                          // within the 4 px dead zone
        { Kind::rate, 30, { 4.9f }, {}, 30 },                          // dragging, but not a step yet
        { Kind::rate, 30, { 5.0f, 10.0f, 14.0f }, { 31, 32 }, 32 },
        { Kind::rate, 30, { -5.0f, -12.0f }, { 29, 28 }, 28 },          // down decreases
        { Kind::rate, 30, { 500.0f }, { 60 }, 60 },
        { Kind::rate, 30, { -500.0f }, { 10 }, 10 },
        { Kind::channel, 16, { 50.0f }, {}, 16 },                      // already at the top
        { Kind::channel, 1, { 20.0f, 0.0f }, { 5, 1 }, 1 },             // back to the start
        { Kind::cc, 120, { 100.0f }, { 127 }, 127 },
        { Kind::note, 60, { 60.0f }, { 72 }, 72 },
    };

    for (const auto& c : cases)
    {
        WiresView::ValueChip chip (c.kind, look);
        chip.setBounds (0, 0, 34, 20);
        chip.setValue (c.start);

        std::vector<int> reported;
        chip.onChange = [&] (int v) { reported.push_back (v); };

        // The press lies well below the 20 px high chip, so what counts is the distance moved, not
        // a position inside it. Screen y grows downwards, so a rise is subtracted: 5 px up is y
        // 195.
        const juce::Point<float> press { 17.0f, 200.0f };
        pointerAt (chip, core::ui::PointerPhase::down, press);

        for (float rise : c.rises)
            pointerAt (chip, core::ui::PointerPhase::drag, { 17.0f, press.y - rise });

        // A release after a drag never opens the menu (no display is needed here).
        pointerAt (chip, core::ui::PointerPhase::up, { 17.0f, press.y - c.rises.back() });

        // The whole sequence is compared, so a report repeated for an unchanged value fails as
        // much as a missing one.
        EXPECT_EQ (reported, c.reported) << "kind " << (int) c.kind << " from " << c.start;
        EXPECT_EQ (chip.getValue(), c.end);
    }
}

// setValue is the owner's way in: it copies a stored value into the chip and must not come back
// through onChange, or each refresh would look like an edit by the user.
TEST (WiresValueChip, OwnersSetClampedValuesWithoutAReport)
{
    juce::LookAndFeel_V4 look;
    WiresView::ValueChip chip (Kind::channel, look);
    int reports = 0;
    chip.onChange = [&] (int) { ++reports; };

    // Channels run from 1 to 16, so 0 becomes 1 and 99 becomes 16.
    chip.setValue (0);
    EXPECT_EQ (chip.getValue(), 1);
    chip.setValue (99);
    EXPECT_EQ (chip.getValue(), 16);
    EXPECT_EQ (reports, 0);
}

// Checks how each kind lays out its menu: channels and rates as flat lists, CC numbers and notes
// as submenus, because 128 values are too many for one level.
TEST (WiresValueChip, MenusListTheirValuesInGroupsWithTicks)
{
    juce::LookAndFeel_V4 look;

    {
        WiresView::ValueChip chip (Kind::channel, look);
        chip.setValue (5);
        const auto menu = readMenu (chip.buildMenu());
        // Fatal on purpose: the loop below indexes all 16 entries.
        ASSERT_EQ (menu.size(), 16u);

        for (int v = 1; v <= 16; ++v)
        {
            const auto& e = menu[(size_t) (v - 1)];
            EXPECT_EQ (e.text, juce::String (v));
            // Item ids are the value plus one. JUCE returns 0 for a dismissed menu, so a CC or
            // note of 0 could not be told from a dismissal if the id were the bare value.
            EXPECT_EQ (e.id, v + 1);
            EXPECT_EQ (e.ticked, v == 5) << v;
            EXPECT_TRUE (e.sub.empty());
        }
    }

    {
        WiresView::ValueChip chip (Kind::rate, look);
        chip.setValue (45);
        const auto menu = readMenu (chip.buildMenu());
        std::vector<juce::String> texts;
        for (auto& e : menu)
            texts.push_back (e.text + (e.ticked ? "*" : ""));
        // The star marks the ticked entry. The menu offers six fixed rates only, while a drag can
        // also stop between them, at 31 for example.
        EXPECT_EQ (texts, (std::vector<juce::String> { "10", "15", "20", "30", "45*", "60" }));
    }

    {
        WiresView::ValueChip chip (Kind::cc, look);
        chip.setValue (37);
        const auto menu = readMenu (chip.buildMenu());
        // 128 CC numbers in groups of 16 make 8 submenus. Group g starts at g * 16, so group 2
        // holds 32 to 47 and its first id is 33.
        ASSERT_EQ (menu.size(), 8u);
        EXPECT_EQ (menu[0].text, "0 .. 15");
        EXPECT_EQ (menu[7].text, "112 .. 127");

        for (size_t g = 0; g < menu.size(); ++g)
        {
            // The parent entry is ticked along with the value inside it, so the current group can
            // be found before a submenu is opened.
            EXPECT_EQ (menu[g].ticked, g == 2) << menu[g].text;
            ASSERT_EQ (menu[g].sub.size(), 16u);
            EXPECT_EQ (menu[g].sub.front().id, (int) g * 16 + 1);
        }

        EXPECT_TRUE (menu[2].sub[5].ticked);   // 37 = 32 + 5
        EXPECT_EQ (menu[2].sub[5].text, "37");
    }

    {
        WiresView::ValueChip chip (Kind::note, look);
        chip.setValue (60);
        const auto menu = readMenu (chip.buildMenu());
        // Notes are grouped by octave: 128 / 12 gives ten full groups and a last one of 8, notes
        // 120 to 127. Note 60 is the first entry of group 5 (60 = 5 * 12 + 0), named C4, with id
        // 61.
        ASSERT_EQ (menu.size(), 11u);
        EXPECT_EQ (menu.front().text, "C-1 .. B-1");
        EXPECT_EQ (menu.back().text, "C9 .. G9");
        EXPECT_EQ (menu.back().sub.size(), 8u);
        EXPECT_TRUE (menu[5].ticked);
        EXPECT_EQ (menu[5].sub[0].text, "C4");
        EXPECT_EQ (menu[5].sub[0].id, 61);
        EXPECT_TRUE (menu[5].sub[0].ticked);
    }
}

// menuPicked takes the menu's result id, not a value. Unlike a drag, a pick reports even when the
// value stays the same; only id 0 is ignored. Id 500 means 499, which is clamped to 60 and still
// reported.
TEST (WiresValueChip, APickSetsAndReportsEvenTheSameValueAndNothingIsDropped)
{
    juce::LookAndFeel_V4 look;
    WiresView::ValueChip chip (Kind::rate, look);
    chip.setValue (30);
    std::vector<int> reported;
    chip.onChange = [&] (int v) { reported.push_back (v); };

    chip.menuPicked (0);        // dismissed
    chip.menuPicked (31);       // 30 again
    chip.menuPicked (61);       // 60
    chip.menuPicked (500);      // out of range: clamped
    EXPECT_EQ (reported, (std::vector<int> { 30, 60, 60 }));
}

//==============================================================================
namespace
{
    // The state of a file before an action, to be compared by wasWritten. For a missing file both
    // members keep their defaults.
    struct FileSnapshot
    {
        juce::String text;
        juce::Time modified;
    };

    // The file's text, after its modification time was moved into the past, so that any
    // write shows up in the time as well as (usually) in the text.
    FileSnapshot ageAndRead (const juce::File& f)
    {
        // With no file the snapshot is empty, so a file created afterwards counts as written: its
        // time differs from the default one.
        if (! f.existsAsFile())
            return {};

        // JUCE counts months from 0, so this is 1 January 2001. The time is read back from the
        // disk below instead of being assumed, so rounding by the file system cannot pass for a
        // write.
        f.setLastModificationTime (juce::Time (2001, 0, 1, 0, 0));
        return { f.loadFileAsString(), f.getLastModificationTime() };
    }

    // A file that does not exist counts as not written, so a test expecting "no write" also passes
    // while nothing has been saved yet. Save first where that matters.
    bool wasWritten (const juce::File& f, const FileSnapshot& before)
    {
        return f.existsAsFile() && (f.getLastModificationTime() != before.modified || f.loadFileAsString() != before.text);
    }
}

using WiresSetupLine = WiresPageTest;

TEST_F (WiresSetupLine, CommitSavesOnlyRealChangesAndRewritesTheFields)
{
    auto& line = page->setupLine;
    const auto file = oscFile();
    const juce::String longHost = juce::String::repeatedString ("h", 400);

    struct Case
    {
        juce::String host, port;
        bool saves;
        juce::String storedHost;
        int storedPort;
    };

    // The rows build on each other: each starts from the settings the row before it left. Port
    // 99999 is stored as 65535, which is why typing 65535 in the next row saves nothing.
    // Reordering the rows changes the expected saves.
    const Case cases[] = {
        { "127.0.0.1", "7000", false, "127.0.0.1", 7000 },      // as stored: nothing happens
        { "  127.0.0.1 ", " 7000", false, "127.0.0.1", 7000 },  // only blanks differ
        { "10.0.0.5", "7000", true, "10.0.0.5", 7000 },
        { "10.0.0.5", "0", true, "10.0.0.5", 1 },
        { "10.0.0.5", "99999", true, "10.0.0.5", 65535 },
        { "10.0.0.5", "65535", false, "10.0.0.5", 65535 },
        { "", "9000", true, "127.0.0.1", 9000 },                // a cleared host: the local machine
        { "", "", true, "127.0.0.1", 1 },                       // an empty port commits 1
        { longHost, "1", true, longHost.substring (0, WiresView::SetupLine::maxHostLength), 1 },
    };

    for (const auto& c : cases)
    {
        // Must come before commit(), and again for each row, or a write from an earlier row would
        // be counted here.
        const auto before = ageAndRead (file);
        // The false suppresses the change notification, so the text is taken by commit() alone.
        line.hostField.setText (c.host, false);
        line.portField.setText (c.port, false);
        line.commit();

        const auto label = "host \"" + c.host.substring (0, 20) + "\" port \"" + c.port + "\"";
        EXPECT_EQ (wasWritten (file, before), c.saves) << label;
        EXPECT_EQ (proc->oscConfig.host, c.storedHost) << label;
        EXPECT_EQ (proc->oscConfig.port, c.storedPort) << label;
        // The fields show what was stored, not what was typed: after "99999" the port field reads
        // "65535".
        EXPECT_EQ (line.hostField.getText(), c.storedHost) << label;
        EXPECT_EQ (line.portField.getText(), juce::String (c.storedPort)) << label;

        // The file is parsed only after a save, since the first rows may run before one exists.
        if (c.saves)
        {
            const auto xml = juce::parseXML (file);
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getStringAttribute ("host"), c.storedHost) << label;
            EXPECT_EQ (xml->getIntAttribute ("port"), c.storedPort) << label;
        }
    }
}

TEST_F (WiresSetupLine, OnSavesEachTimeAndTheStatusFollows)
{
    auto& line = page->setupLine;
    const auto file = oscFile();
    // The status line is brought up to date by refresh(), so each check of its text below follows
    // one.
    page->refresh();
    EXPECT_EQ (page->statusLine.oscStateText(), "off");

    // Each press flips the setting, which starts off. The sequence ends on, as the failed
    // connection below needs: while off, the line would read "off" instead.
    for (bool on : { true, false, true })
    {
        const auto before = ageAndRead (file);
        press (line.onButton);
        EXPECT_TRUE (wasWritten (file, before));
        EXPECT_EQ (proc->oscConfig.enabled, on);
        EXPECT_EQ (juce::parseXML (file)->getIntAttribute ("enabled"), on ? 1 : 0);

        page->refresh();
        EXPECT_EQ (page->statusLine.oscStateText(), on ? "alive" : "off");
    }

    // An address JUCE's sender cannot use: the line says so.
    line.hostField.setText ("::1", false);
    // The address is stored although it cannot be used; only the connection fails. The target text
    // joins host and port with a colon, so the port 7000 follows the colons of "::1".
    line.commit();
    page->refresh();
    EXPECT_EQ (page->statusLine.oscStateText(), "connect failed");
    EXPECT_EQ (page->statusLine.targetText(), "::1:7000");

    // Off reads "off", whatever the last connection did.
    press (line.onButton);
    page->refresh();
    EXPECT_EQ (page->statusLine.oscStateText(), "off");
}

TEST_F (WiresSetupLine, TheOscRateIsSavedAndTheCcRateChangesOnlyTheWiresTable)
{
    auto& line = page->setupLine;
    const auto file = oscFile();
    // Makes sure the file exists. Without it the "not written" checks during the drag would hold
    // merely because there is no file.
    proc->saveOscSettings();

    // A drag steps through the rates; the file is written once, when it ends.
    auto before = ageAndRead (file);
    using core::ui::PointerPhase;
    pointerAt (line.rateChip, PointerPhase::down, { 10.0f, 100.0f });
    // Twelve events at y 95, 90 down to 40, each one step further: 30 + 12 = 42.
    for (float y = 95.0f; y >= 40.0f; y -= 5.0f)                                // 60 px up: +12
    {
        pointerAt (line.rateChip, PointerPhase::drag, { 10.0f, y });
        // A refresh in the middle of a drag must neither write the file nor put the chip back, or
        // the steps would not add up to 42.
        page->refresh();
        EXPECT_FALSE (wasWritten (file, before)) << y;
    }
    EXPECT_EQ (line.rateChip.getValue(), 42);
    // The setting follows the chip during the drag, before the release; only the file waits.
    EXPECT_EQ (proc->oscConfig.continuousHz, 42);
    pointerAt (line.rateChip, PointerPhase::up, { 10.0f, 40.0f });
    EXPECT_TRUE (wasWritten (file, before));
    EXPECT_EQ (juce::parseXML (file)->getIntAttribute ("continuousHz"), 42);

    // A drag that comes back to where it started changes nothing and writes nothing.
    before = ageAndRead (file);
    // Up 40 px is +8, so the rate passes through 50 before it returns to 42. The save depends on
    // the value at the end against the one at the press, not on whether there were changes
    // between.
    dragThrough (line.rateChip, { 10.0f, 100.0f }, { { 10.0f, 60.0f }, { 10.0f, 100.0f } });
    EXPECT_EQ (proc->oscConfig.continuousHz, 42);
    EXPECT_FALSE (wasWritten (file, before));

    // A rate picked from the menu is written at once.
    line.rateChip.menuPicked (16);
    // Id 16 stands for 15.
    EXPECT_EQ (proc->oscConfig.continuousHz, 15);
    EXPECT_TRUE (wasWritten (file, before));
    EXPECT_EQ (juce::parseXML (file)->getIntAttribute ("continuousHz"), 15);

    before = ageAndRead (file);
    dragThrough (line.ccRateChip, { 10.0f, 100.0f }, { { 10.0f, -300.0f } }); // far up: 60
    EXPECT_EQ (proc->wiresRuntime.ccHz.load(), 60);
    line.ccRateChip.menuPicked (11);
    EXPECT_EQ (proc->wiresRuntime.ccHz.load(), 10);
    // Covers both the drag and the pick: the CC rate lives in the runtime table and does not touch
    // the OSC file.
    EXPECT_FALSE (wasWritten (file, before));

    // The chips show what the tables hold.
    proc->wiresRuntime.ccHz = 99;
    proc->oscConfig.continuousHz = 3;
    // Values outside the range are clamped for display: 99 shows as 60 and 3 as 10.
    line.refresh();
    EXPECT_EQ (line.ccRateChip.getValue(), 60);
    EXPECT_EQ (line.rateChip.getValue(), 10);
}

//==============================================================================
using WiresRouteCells = WiresPageTest;

TEST_F (WiresRouteCells, CommitTakesTheFieldsAndShowsThemBackInTheirFormat)
{
    page->openBuilder (0, 0, 1);
    auto& cells = page->builder.routeCells;
    auto& route = proc->oscConfig.routes[0];
    // The cells must be bound to the entry in the processor's own table, not to a copy, or the
    // checks through route below would see no edits.
    ASSERT_EQ (cells.boundRoute(), &route);

    int changes = 0;
    // The page's own handler is kept and called from the counting one, so a change is still
    // handled as in normal use.
    auto save = cells.onChange;
    cells.onChange = [&] { ++changes; save(); };

    struct Case
    {
        juce::String address, min, max;
        juce::String storedAddress;
        float storedMin, storedMax;
        juce::String shownMin, shownMax;
        bool changes;
    };

    // Here too each row starts from the route the one before it left. Text is compared by its
    // parsed value, so "0.000" and "127.0" are no change. Parsing stops at what no longer fits:
    // "1.25.3" gives 1.25 and "-" gives 0. Display rounds but storage does not: -0.0001 is kept
    // and shown as "0".
    const Case cases[] = {
        { "/light/1", "0", "127", "/light/1", 0.0f, 127.0f, "0", "127", true },
        { "/light/1", "0", "127", "/light/1", 0.0f, 127.0f, "0", "127", false },    // nothing new
        { "  /light/1  ", "0.000", "127.0", "/light/1", 0.0f, 127.0f, "0", "127", false },
        { "/a", "", "", "/a", 0.0f, 1.0f, "0", "1", true },                          // empty: 0 and 1
        { "/a", "5", "1", "/a", 5.0f, 1.0f, "5", "1", true },                        // inverted, as typed
        { "/a", "0.5000", "-", "/a", 0.5f, 0.0f, "0.5", "0", true },
        { "/a", "1.25.3", ".75", "/a", 1.25f, 0.75f, "1.25", "0.75", true },
        { "/a", "-0.0001", "99999999", "/a", -0.0001f, 99999999.0f, "0", "100000000", true },
        { "", "0", "1", "", 0.0f, 1.0f, "0", "1", true },                            // back to the default
    };

    for (const auto& c : cases)
    {
        const int before = changes;
        cells.addressField.setText (c.address, false);
        cells.minField.setText (c.min, false);
        cells.maxField.setText (c.max, false);
        cells.commit();

        const auto label = c.address + " " + c.min + " " + c.max;
        EXPECT_EQ (route.addr, c.storedAddress) << label;
        // An exact float comparison: the typed text has to parse to the very float that the
        // literal in the table stands for.
        EXPECT_EQ (route.min, c.storedMin) << label;
        EXPECT_EQ (route.max, c.storedMax) << label;
        EXPECT_TRUE (std::isfinite (route.min) && std::isfinite (route.max)) << label;
        EXPECT_EQ (cells.addressField.getText(), c.storedAddress) << label;
        EXPECT_EQ (cells.minField.getText(), c.shownMin) << label;
        EXPECT_EQ (cells.maxField.getText(), c.shownMax) << label;
        // One commit reports at most once, even when several fields change, as address and maximum
        // do in the first row.
        EXPECT_EQ (changes - before, c.changes ? 1 : 0) << label;
    }
}

TEST_F (WiresRouteCells, TheTypeButtonFlipsSavesAndTheRowShowsTheRoute)
{
    // Leaves exactly one wire after the next line, so that rows[0] is known to be the one under
    // test.
    clearAllWires (*proc);
    setWireBits (*proc, 2, 1 << 3);     // THUNDER x over OSC
    page->refresh();
    ASSERT_EQ (page->list.rows.size(), 1u);
    // The reference is used again after later refreshes, so the list has to update this row in
    // place rather than build a new one.
    auto& row = *page->list.rows[0];
    // An untouched route shows its default address alone; range and type appear once they differ
    // from the defaults.
    EXPECT_EQ (row.targetText(), "OSC /qx/gloamwood/thunder/0/x");

    page->openBuilder (2, 0, 1);
    auto& cells = page->builder.routeCells;
    EXPECT_EQ (cells.typeButton.getButtonText(), "FLT");

    cells.addressField.setText ("/rig/{i}/roll", false);
    cells.maxField.setText ("127", false);
    cells.commit();

    press (cells.typeButton);
    EXPECT_EQ (cells.typeButton.getButtonText(), "INT");
    // Routes lie three to a source: source 2, entry 0 is 2 * 3 + 0 = 6.
    EXPECT_TRUE (proc->oscConfig.routes[6].asInt);

    auto xml = juce::parseXML (oscFile());
    ASSERT_NE (xml, nullptr);
    // Takes the first Route element. It is expected to be source 2, so the untouched routes before
    // it must not have been written ahead of it.
    auto* saved = xml->getChildByName ("Route");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("addr"), "/rig/{i}/roll");
    EXPECT_EQ (saved->getIntAttribute ("src"), 2);
    EXPECT_EQ (saved->getIntAttribute ("int"), 1);

    page->refresh();
    EXPECT_EQ (row.targetText(), "OSC /rig/{i}/roll  0 .. 127 INT");

    press (cells.typeButton);
    EXPECT_EQ (cells.typeButton.getButtonText(), "FLT");
    // Float is saved by leaving the attribute out, not as a 0.
    EXPECT_FALSE (juce::parseXML (oscFile())->getChildByName ("Route")->hasAttribute ("int"));
    page->refresh();
    EXPECT_EQ (row.targetText(), "OSC /rig/{i}/roll  0 .. 127");
}

TEST (WiresRouteFormat, NumbersShowThreeDecimalsAtMostWithoutTrailingZeros)
{
    // Rounding comes before the zeros are stripped, and a negative that rounds to nothing loses
    // its sign: -0.0004 gives "0", not "-0". Large values stay free of exponents, and 10.01f,
    // which no float holds exactly, still reads "10.01".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0" }, { 1.0f, "1" }, { 0.5f, "0.5" }, { -0.25f, "-0.25" }, { 127.0f, "127" },
        { 0.1234f, "0.123" }, { 0.0004f, "0" }, { -0.0004f, "0" }, { 2.5e6f, "2500000" }, { 10.01f, "10.01" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (WiresView::formatRouteNumber (value), juce::String (text)) << value;
}

TEST (WiresRouteAddress, AddressesJuceCannotSendAreNamedWithAReason)
{
    const std::pair<const char*, bool> cases[] = {
        { "", true },                       // the family's default address
        { "/light/1", true },
        { "/rig/{i}/x", true },
        { "/rig/{i+3}", true },
        { "light/1", false },               // no leading slash
        { "/light 1", false },              // a space
        { "/licht/\xc3\xbc", false },       // not ASCII
        { "/a#b", false },
        { "/", false },                     // nothing after the slash
        { "///", false },
        { "{i}", false },                   // "0" once expanded
    };

    for (const auto& [address, fine] : cases)
    {
        // The bytes c3 bc are one character in UTF-8, and must be decoded as such before the
        // check.
        const auto text = juce::String::fromUTF8 (address);
        // An empty result means the address is fine; otherwise it is the reason to show. The 0 is
        // the index put in for {i}, so "{i}" becomes "0", which has no leading slash.
        const auto problem = WiresView::routeAddressProblem (text, 0);
        EXPECT_EQ (problem.isEmpty(), fine) << address << ": " << problem;

        // The page calls amber exactly what the output skips.
        if (text.isNotEmpty())
        {
            // The output is asked as well, so the two rules cannot drift apart. The text is
            // expanded first, because braces are not allowed in a plain OSC address. The empty
            // text is left out: it stands for the default and is no address itself.
            core::osc::OscOutput output;
            EXPECT_EQ (output.makeAddress (core::osc::OscOutput::expandRoute (text, 0)).has_value(), fine) << address;
        }
    }
}

TEST_F (WiresRouteCells, ABadAddressShowsAmberWithItsReasonUntilItIsMended)
{
    page->openBuilder (1, 2, 1);
    auto& cells = page->builder.routeCells;
    // Taken while the address is still good, to prove below that mending it restores the former
    // look.
    const auto normalText = cells.addressField.findColour (juce::TextEditor::textColourId);
    const auto normalTip = cells.addressField.getTooltip();

    cells.addressField.setText ("light/1", false);
    cells.commit();
    // A bad address is stored all the same; it is marked, not refused.
    EXPECT_EQ (proc->oscConfig.routes[5].addr, "light/1");
    EXPECT_EQ (cells.addressField.findColour (juce::TextEditor::textColourId), gloam::HudColours::amber);
    EXPECT_EQ (cells.addressField.findColour (juce::TextEditor::outlineColourId), gloam::HudColours::amber);
    EXPECT_TRUE (cells.addressField.getTooltip().startsWith ("Not sent: ")) << cells.addressField.getTooltip();
    EXPECT_TRUE (cells.addressField.getTooltip().contains ("\"/\""));

    cells.addressField.setText ("/light/1", false);
    cells.commit();
    EXPECT_EQ (cells.addressField.findColour (juce::TextEditor::textColourId), normalText);
    EXPECT_EQ (cells.addressField.getTooltip(), normalTip);
}

TEST_F (WiresRouteCells, ARefreshLeavesTypingAloneAndTheOtherFieldsFollow)
{
    page->openBuilder (3, 1, 1);
    auto& cells = page->builder.routeCells;
    // Source 3, entry 1: 3 * 3 + 1 = 10.
    auto& route = proc->oscConfig.routes[10];

    // Typed and not yet taken (JUCE posts the return key and the focus loss).
    cells.addressField.insertTextAtCaret ("/bugs");
    // The route changes behind the cells' back, while the address field holds text that has not
    // been committed.
    route.min = -3.0f;
    route.max = 9.0f;
    page->refresh();

    EXPECT_EQ (cells.addressField.getText(), "/bugs");
    EXPECT_EQ (cells.minField.getText(), "-3");
    EXPECT_EQ (cells.maxField.getText(), "9");
    // The refresh kept the typed text without taking it: the route still has its default address.
    EXPECT_EQ (route.addr, "");

    cells.commit();
    EXPECT_EQ (route.addr, "/bugs");
    // commit() reads all three fields, so the minimum survives only because the refresh had put -3
    // into its field. A stale field would have written the old value back.
    EXPECT_EQ (route.min, -3.0f);
}
