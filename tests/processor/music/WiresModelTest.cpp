/*
 * Checks how a WiresConfig is read from and written to XML, how it is copied to and from the
 * atomics of a WiresRuntime, and which display names sources and events get. Reading begins with
 * the factory map and lays the attributes over it, forcing numbers into range on the way, so many
 * tests build a small element by hand and look at one source of the result. Leads are seconds in
 * the config and the XML but whole milliseconds in the runtime. The tests share no state, and two
 * helpers build elements and send a config through XML text.
 */
#include <gtest/gtest.h>

#include "processor/music/WiresModel.h"

#include <limits>

namespace
{
    // A "Wires" element with one "Source" child carrying the given attributes.
    std::unique_ptr<juce::XmlElement> wiresWithSource (std::initializer_list<std::pair<const char*, const char*>> attributes)
    {
        auto wires = std::make_unique<juce::XmlElement> ("Wires");
        auto* source = wires->createNewChildElement ("Source");

        // The values are set as text, so a test can hand the reader malformed or oversized numbers
        // that a typed setter could not produce.
        for (const auto& [name, value] : attributes)
            source->setAttribute (name, value);

        return wires;
    }

    // Goes through printed text instead of handing the element straight back, which makes number
    // formatting and parsing part of what is tested.
    WiresConfig roundTrip (const WiresConfig& c)
    {
        auto xml = c.createXml();
        auto text = xml->toString();
        auto parsed = juce::parseXML (text);
        return WiresConfig::loadFromXml (*parsed);
    }
}

TEST (WiresModel, FactoryMapWiresOnlyTheEnginesOwnNotes)
{
    // Row order is source order. The CC pairs run on from 20, so source i has ccX = 20 + 2 * i and
    // ccY one above: source 7 gets 34 and 35. A wires value of 4 is the notes bit alone.
    const struct { int channel, wires, note, ccX, ccY; } expected[8] = {
        { 5, 0, 36, 20, 21 }, { 2, 4, 60, 22, 23 }, { 6, 0, 24, 24, 25 }, { 3, 4, 60, 26, 27 },
        { 1, 4, 60, 28, 29 }, { 4, 4, 60, 30, 31 }, { 7, 0, 48, 32, 33 }, { 8, 0, 60, 34, 35 },
    };

    const auto f = WiresConfig::factoryDefaults();
    EXPECT_TRUE (f.midiOut);
    EXPECT_EQ (f.ccHz, 30);

    for (int i = 0; i < 8; ++i)
    {
        const auto& s = f.sources[(size_t) i];
        EXPECT_EQ (s.channel, expected[i].channel) << "source " << i;
        EXPECT_EQ (s.wires, expected[i].wires) << "source " << i;
        EXPECT_EQ (s.note, expected[i].note) << "source " << i;
        EXPECT_EQ (s.ccX, expected[i].ccX) << "source " << i;
        EXPECT_EQ (s.ccY, expected[i].ccY) << "source " << i;
        EXPECT_EQ (s.lead, 0.0f) << "source " << i;
    }

    // The base defaults differ from the factory map.
    const WiresConfig base;
    for (const auto& s : base.sources)
        EXPECT_EQ (s, (WireSource { 1, 0, 60, 20, 21, 0.0f }));
}

TEST (WiresModel, IntegerAttributesAreClampedNeverWrapped)
{
    // The pointer to member lets one table cover integer fields of different names: the loop reads
    // whichever field the row points at.
    struct Case { const char* attribute; const char* text; int WireSource::* field; int expected; };
    const Case cases[] = {
        { "ch", "0", &WireSource::channel, 1 },
        { "ch", "40", &WireSource::channel, 16 },
        { "ch", "x", &WireSource::channel, 1 },
        { "ch", "  7 apples", &WireSource::channel, 7 },
        { "ch", "99999999999", &WireSource::channel, 16 },        // would wrap to a small number
        { "ch", "4294967300", &WireSource::channel, 16 },         // wraps to 4 when read as 32 bits
        { "ch", "-99999999999", &WireSource::channel, 1 },
        { "note", "200", &WireSource::note, 127 },
        { "note", "+64", &WireSource::note, 64 },
        { "note", "4294967360", &WireSource::note, 127 },         // wraps to 64 when read as 32 bits
        { "ccX", "-3", &WireSource::ccX, 0 },
        { "ccY", "128", &WireSource::ccY, 127 },
        { "ccY", "", &WireSource::ccY, 0 },
        { "wires", "255", &WireSource::wires, 63 },
        { "wires", "-1", &WireSource::wires, 63 },
        { "wires", "9", &WireSource::wires, 9 },
        { "wires", "99999999999", &WireSource::wires, 63 },
    };

    for (const auto& c : cases)
    {
        // Source 2 is a useful target because its factory values (channel 6, note 24, CCs 24 and
        // 25, no wires) match none of the expected results, so an attribute that was ignored would
        // fail its row. The wires rows show masking with 63 rather than clamping: -1 gives 63, not
        // 0.
        auto xml = wiresWithSource ({ { "i", "2" }, { c.attribute, c.text } });
        const auto read = WiresConfig::loadFromXml (*xml);
        EXPECT_EQ (read.sources[2].*c.field, c.expected) << c.attribute << "=\"" << c.text << "\"";
    }
}

// The config must already hold a finite lead from 0 to 5 seconds after reading, and the runtime
// then gets the same lead in milliseconds. NaN has no order, so a plain clamp can let it through;
// here it has to end as 0, while the infinities go to the end of the range on their side.
TEST (WiresModel, LeadIsClampedAndNonFiniteTextNeverLeaks)
{
    const struct { const char* text; float seconds; int ms; } cases[] = {
        { "7.5", 5.0f, 5000 },
        { "-1", 0.0f, 0 },
        { "0.25", 0.25f, 250 },
        { "nan", 0.0f, 0 },
        { "NaN", 0.0f, 0 },
        { "-nan", 0.0f, 0 },
        { "inf", 5.0f, 5000 },
        { "-inf", 0.0f, 0 },
        { "1e309", 5.0f, 5000 },      // beyond double: reads as infinity
        { "1e39", 5.0f, 5000 },       // beyond float
        { "abc", 0.0f, 0 },
        { "", 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        auto xml = wiresWithSource ({ { "i", "5" }, { "lead", c.text } });
        const auto read = WiresConfig::loadFromXml (*xml);
        EXPECT_EQ (read.sources[5].lead, c.seconds) << "lead=\"" << c.text << "\"";

        WiresRuntime runtime;
        read.toRuntime (runtime);
        EXPECT_EQ (runtime.sources[5].leadMs.load(), c.ms) << "lead=\"" << c.text << "\"";
    }

    // No "lead" at all reads as none.
    auto xml = wiresWithSource ({ { "i", "5" } });
    EXPECT_EQ (WiresConfig::loadFromXml (*xml).sources[5].lead, 0.0f);
}

// A missing attribute and an unreadable one differ: without ccHz the factory rate of 30 stays, but
// "x" reads as 0 and is then raised to the lower limit of 10. The upper limit is 60.
TEST (WiresModel, TopLevelAttributesFallBackAndClamp)
{
    const struct { const char* midiOut; const char* ccHz; bool midi; int hz; } cases[] = {
        { nullptr, nullptr, true, 30 },
        { "0", "5", false, 10 },
        { "1", "90", true, 60 },
        { "no", "x", false, 10 },
        { "yes", "99999999999", true, 60 },
        { "true", "-99999999999", true, 10 },
        { "", "45", false, 45 },
    };

    for (const auto& c : cases)
    {
        juce::XmlElement wires ("Wires");
        // A null pointer in the table means the attribute is left off altogether, not set to empty
        // text.
        if (c.midiOut != nullptr)
            wires.setAttribute ("midiOut", c.midiOut);
        if (c.ccHz != nullptr)
            wires.setAttribute ("ccHz", c.ccHz);

        const auto read = WiresConfig::loadFromXml (wires);
        EXPECT_EQ (read.midiOut, c.midi) << (c.midiOut ? c.midiOut : "(none)");
        EXPECT_EQ (read.ccHz, c.hz) << (c.ccHz ? c.ccHz : "(none)");
    }
}

TEST (WiresModel, OlderStatesBuildTheMaskFromTheirTwoSwitches)
{
    const struct { const char* source; const char* notes; const char* cc; int expected; } cases[] = {
        { "1", nullptr, nullptr, 4 },   // RAIN: the engine's notes were on by default
        { "0", nullptr, nullptr, 0 },   // WIND
        { "4", "0", "1", 3 },
        { "6", "1", "1", 7 },
        { "3", "false", nullptr, 0 },
    };

    for (const auto& c : cases)
    {
        // No "wires" attribute is written here, which is what sends the reader to the older
        // switches. "notes" gives bit 4 and "cc" gives both CC bits, 1 and 2, so notes off with cc
        // on makes 3 and both on make 7.
        auto xml = wiresWithSource ({ { "i", c.source } });
        auto* source = xml->getFirstChildElement();
        if (c.notes != nullptr)
            source->setAttribute ("notes", c.notes);
        if (c.cc != nullptr)
            source->setAttribute ("cc", c.cc);

        const int index = juce::String (c.source).getIntValue();
        EXPECT_EQ (WiresConfig::loadFromXml (*xml).sources[(size_t) index].wires, c.expected) << "source " << c.source;
    }
}

TEST (WiresModel, SourcesOutsideTheEightAreSkipped)
{
    // Channel 9, note 1 and mask 63 occur nowhere in the factory map, so comparing the whole
    // config catches a write to the wrong source, whichever one it lands on.
    const auto factory = WiresConfig::factoryDefaults();

    // 4294967298 is 2^32 + 2: cut to 32 bits it would pass as source 2, so the range check has to
    // see the full number.
    for (const char* index : { "8", "-1", "99999999999", "4294967298" })
    {
        auto xml = wiresWithSource ({ { "i", index }, { "ch", "9" }, { "note", "1" }, { "wires", "63" } });
        EXPECT_EQ (WiresConfig::loadFromXml (*xml), factory) << "i=\"" << index << "\"";
    }

    // An element without an index must be skipped too, not taken as source 0.
    auto noIndex = wiresWithSource ({ { "ch", "9" } });
    EXPECT_EQ (WiresConfig::loadFromXml (*noIndex), factory);
}

// Repeats are merged field by field. Channel and note keep what the earlier element set when the
// later one leaves them out, but the mask and the lead are worked out afresh for each element, so
// 5 and 1.5 do not survive.
TEST (WiresModel, ALaterSourceWithTheSameIndexAppliesOverTheEarlierOne)
{
    juce::XmlElement wires ("Wires");
    auto* first = wires.createNewChildElement ("Source");
    first->setAttribute ("i", 2);
    first->setAttribute ("ch", 3);
    first->setAttribute ("note", 70);
    first->setAttribute ("wires", 5);
    first->setAttribute ("lead", 1.5);

    auto* second = wires.createNewChildElement ("Source");
    second->setAttribute ("i", 2);
    second->setAttribute ("ch", 9);

    const auto read = WiresConfig::loadFromXml (wires);
    EXPECT_EQ (read.sources[2].channel, 9);
    EXPECT_EQ (read.sources[2].note, 70);
    EXPECT_EQ (read.sources[2].wires, 0);   // THUNDER's legacy default: no notes, no CC
    EXPECT_EQ (read.sources[2].lead, 0.0f);
}

// Just one attribute is given, so the eight sources and midiOut must come from the factory map.
TEST (WiresModel, ReadingStartsFromTheFactoryMapAndIgnoresTheTag)
{
    juce::XmlElement other ("Whatever");
    other.setAttribute ("ccHz", 12);
    const auto read = WiresConfig::loadFromXml (other);

    auto expected = WiresConfig::factoryDefaults();
    expected.ccHz = 12;
    EXPECT_EQ (read, expected);
}

TEST (WiresModel, WrittenElementHasItsAttributesInOrder)
{
    const auto xml = WiresConfig::factoryDefaults().createXml();
    ASSERT_EQ (xml->getTagName(), "Wires");
    EXPECT_EQ (xml->getAttributeName (0), "midiOut");
    EXPECT_EQ (xml->getAttributeName (1), "ccHz");
    // Asserted, not just expected, because the child elements are dereferenced below.
    ASSERT_EQ (xml->getNumChildElements(), 8);

    const auto* rain = xml->getChildElement (1);
    const char* names[] = { "i", "ch", "wires", "note", "ccX", "ccY", "lead" };
    const char* values[] = { "1", "2", "4", "60", "22", "23", "0.0" };
    ASSERT_EQ (rain->getNumAttributes(), 7);
    for (int a = 0; a < 7; ++a)
    {
        EXPECT_EQ (rain->getAttributeName (a), names[a]);
        // Compared as numbers, so the check does not depend on whether a zero lead is printed as 0
        // or 0.0.
        EXPECT_EQ (rain->getAttributeValue (a).getDoubleValue(), juce::String (values[a]).getDoubleValue()) << names[a];
    }
}

TEST (WiresModel, RuntimeTableSurvivesWritingAndReading)
{
    // The values are within range and differ between sources, so clamping changes nothing and
    // swapped sources would show. The masks, for example, come out as 0, 11, 22, 33, 44, 55, 2 and
    // 13, since 66 and 77 lose their bit 6.
    WiresConfig c;
    for (int i = 0; i < 8; ++i)
    {
        auto& s = c.sources[(size_t) i];
        s.channel = 16 - i;
        s.wires = (i * 11) & 0x3F;
        s.note = 127 - i * 3;
        s.ccX = i;
        s.ccY = 120 + i;
        s.lead = (float) i * 0.61f;
    }
    c.midiOut = false;
    c.ccHz = 60;

    WiresRuntime runtime;
    c.toRuntime (runtime);

    // The comparison is made between two runtimes, not two configs: 0.61 s steps are not exact as
    // floats, but in whole milliseconds both sides must agree.
    const auto back = roundTrip (WiresConfig::fromRuntime (runtime));
    WiresRuntime again;
    back.toRuntime (again);

    for (int i = 0; i < 8; ++i)
    {
        const auto& a = runtime.sources[(size_t) i];
        const auto& b = again.sources[(size_t) i];
        EXPECT_EQ (a.channel.load(), b.channel.load());
        EXPECT_EQ (a.wires.load(), b.wires.load());
        EXPECT_EQ (a.note.load(), b.note.load());
        EXPECT_EQ (a.ccX.load(), b.ccX.load());
        EXPECT_EQ (a.ccY.load(), b.ccY.load());
        EXPECT_EQ (a.leadMs.load(), b.leadMs.load()) << "source " << i;
    }
    EXPECT_EQ (again.midiOut.load(), 0);
    EXPECT_EQ (again.ccHz.load(), 60);

    // 250 ms goes out as 0.25 s and comes back as 250 ms.
    WiresRuntime quarter;
    WiresConfig::factoryDefaults().toRuntime (quarter);
    quarter.sources[3].leadMs = 250;
    const auto xml = WiresConfig::fromRuntime (quarter).createXml();
    EXPECT_EQ (xml->getChildElement (3)->getStringAttribute ("lead").getDoubleValue(), 0.25);
}

// 62.5 goes down to 62 and 187.5 up to 188, where rounding halves upward would give 63. Infinity
// gives 0 here although "inf" in XML ends as 5000, because reading clamps it to 5 seconds before
// this conversion sees it.
TEST (WiresModel, LeadBecomesWholeMillisecondsWithHalvesToEven)
{
    // Leads whose product with 1000 is exact in single precision and ends in one half.
    const struct { float seconds; int ms; } cases[] = {
        { 0.0625f, 62 }, { 0.1875f, 188 }, { 0.0f, 0 }, { 5.0f, 5000 }, { 0.001f, 1 },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { std::numeric_limits<float>::infinity(), 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (wiresLeadToMs (c.seconds), c.ms) << c.seconds;
}

// A world without a name of its own for a source falls back to the general one, as worlds 9 and -3
// do here, while a source outside 0 to 7 gives "?".
TEST (WiresModel, NamesFollowTheWorldKind)
{
    const struct { int source, world; const char* name; } sources[] = {
        { 4, 4, "LAKE" }, { 4, 9, "WATER" }, { -1, 0, "?" }, { 8, 0, "?" }, { 0, 5, "STATIC" },
        { 5, 4, "ICE SHEET" }, { 6, 3, "DAY" }, { 2, -3, "THUNDER" },
    };
    // The functions return C strings, so the characters have to be compared; EXPECT_EQ would
    // compare addresses.
    for (const auto& c : sources)
        EXPECT_STREQ (wiresSourceName (c.source, c.world), c.name) << c.source << "/" << c.world;

    // The name depends on the three numbers together: source 3 in world 4 is HOWLS in lane 2 but
    // CHORUS in lane 0.
    const struct { int source, lane, world; const char* name; } events[] = {
        { 3, 2, 4, "HOWLS" }, { 3, 0, 4, "CHORUS" }, { 5, 1, 2, "NEAR" }, { 0, 2, 0, "SQUALL" },
        { 2, 2, 5, "SFERIC" }, { 1, 2, 7, "DROPS" }, { 1, 3, 1, "DROPS" }, { 6, 2, 2, "DAWN/DUSK" },
        { 9, 0, 0, "?" }, { 7, 1, 0, "WEIGHT" },
    };
    for (const auto& c : events)
        EXPECT_STREQ (wiresEventName (c.source, c.lane, c.world), c.name) << c.source << "/" << c.lane << "/" << c.world;
}
