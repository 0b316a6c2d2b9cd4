/*
 * Converts the wiring of eight sources to MIDI between three forms: the editable WiresConfig, its
 * "Wires" XML element, and the WiresRuntime atomics. Loading starts from the factory defaults and
 * overlays what the XML holds, clamping numbers on the way in. toRuntime and fromRuntime copy
 * field by field, with the lead time held in seconds in the configuration and in whole
 * milliseconds at run time. The last functions look up display names and OSC words by source, lane
 * and world. A source's index means the same thing in each table here, so the tables must keep one
 * order.
 */
#include "processor/music/WiresModel.h"
#include "processor/music/DecimalText.h"

#include "platform/Environment.h"

#include <cmath>

namespace
{
    struct FactoryWire
    {
        std::int32_t channel, wires, note, ccX, ccY;
    };

    // Out of the box only the engine's own notes of rain, insects, water and horizon are wired,
    // on the channels the engine writes them on.
    constexpr FactoryWire factoryWires[WiresConfig::numSources] = {
        { 5, 0, 36, 20, 21 },   // WIND
        { 2, 4, 60, 22, 23 },   // RAIN
        { 6, 0, 24, 24, 25 },   // THUNDER
        { 3, 4, 60, 26, 27 },   // BUGS
        { 1, 4, 60, 28, 29 },   // WATER
        { 4, 4, 60, 30, 31 },   // FAR
        { 7, 0, 48, 32, 33 },   // DAY
        { 8, 0, 60, 34, 35 },   // HAND
    };

    // Sources whose notes come from the world engine; older states wired their notes by default.
    bool engineNoteSource (int source) noexcept
    {
        // These are the same four rows that have a nonzero wires value in factoryWires. The result
        // matters only for a state that has neither a "wires" nor a "notes" attribute.
        return source == 1 || source == 3 || source == 4 || source == 5;
    }

    // Integer attribute text: leading blanks and a sign, digits up to the first non-digit,
    // no number reads 0, huge values saturate instead of wrapping.
    std::int32_t readInt (const juce::XmlElement& e, const char* name, std::int32_t fallback)
    {
        // The fallback applies only when the attribute is missing; text that is present is parsed
        // whatever it holds.
        return e.hasAttribute (name) ? (std::int32_t) platform::leadingInteger (e.getStringAttribute (name)) : fallback;
    }

    // Lead time text in seconds, kept inside 0..5; "nan" reads as no lead, "inf" as the longest.
    float readLead (const juce::XmlElement& e)
    {
        if (! e.hasAttribute ("lead"))
            return 0.0f;

        const double seconds = music::leadingDouble (e.getStringAttribute ("lead"));

        // This must come before the clamp: comparisons with NaN are false, so jlimit would hand it
        // back unchanged.
        if (std::isnan (seconds))
            return 0.0f;

        return (float) juce::jlimit (0.0, 5.0, seconds);
    }

    // Indexed by world, then source. Row 0 also serves worlds that worldColumn does not know.
    const char* const sourceNames[6][8] = {
        { "WIND", "RAIN", "THUNDER", "BUGS", "WATER", "FAR", "DAY", "HAND" },
        { "CURRENT", "BUBBLES", "BOOM", "POD", "HULL", "SHIPS", "DAY", "HAND" },
        { "BREATH", "DRIPS", "ROCKFALL", "BATS", "RIVER", "DEPTHS", "DAY", "HAND" },
        { "FLAME", "EMBERS", "STORM", "CRICKETS", "KETTLE", "OUTSIDE", "DAY", "HAND" },
        { "GALE", "ICICLES", "THUNDERSNOW", "PACK", "LAKE", "ICE SHEET", "DAY", "HAND" },
        { "STATIC", "TWEEKS", "WHISTLERS", "CHORUS", "STATIONS", "SATELLITES", "DAY", "HAND" },
    };

    // Indexed by source, then lane 0 or 1; these names do not vary with the world.
    const char* const valueNames[8][2] = {
        { "GUST", "STORM" },
        { "CELL", "REG" },
        { "ROLL", "NEAR" },
        { "CHORUS", "HEIGHT" },
        { "FLOW", "PITCH" },
        { "PASS", "NEAR" },
        { "LIGHT", "CLIMATE" },
        { "BEND", "WEIGHT" },
    };

    // Indexed like sourceNames, by world and then source.
    const char* const eventNames[6][8] = {
        { "SQUALL", "DROPS", "STRIKE", "CHIRPS", "CHUFFS", "HORN", "DAWN/DUSK", "FLING" },
        { "SURGE", "BUBBLES", "BOOM", "CALLS", "KNOCKS", "WHALE", "DAWN/DUSK", "FLING" },
        { "DRAUGHT", "DRIPS", "FALL", "CALLS", "GURGLES", "DRONE", "DAWN/DUSK", "FLING" },
        { "FLARE", "CRACKLES", "STRIKE", "CHIRPS", "BLUBS", "HORN", "DAWN/DUSK", "FLING" },
        { "GUSTS", "TINKLES", "STRIKE", "HOWLS", "PINGS", "SONG", "DAWN/DUSK", "FLING" },
        { "BURSTS", "TWEEKS", "SFERIC", "RISERS", "BEEPS", "PIPS", "DAWN/DUSK", "FLING" },
    };

    // One fixed word per source whatever the world, so an OSC name does not change when the world
    // does.
    const char* const oscWords[8] = { "wind", "rain", "thunder", "bugs", "water", "far", "day", "hand" };

    // Keeps the row index inside the six-row tables: 1 to 5 pass through, and anything else,
    // negative values included, becomes 0.
    int worldColumn (int world) noexcept
    {
        return world >= 1 && world <= 5 ? world : 0;
    }
}

//==============================================================================
WiresConfig::WiresConfig() = default;

// Also the base that loadFromXml overlays, so changing a default here changes what saved states
// with missing attributes or sources load as.
WiresConfig WiresConfig::factoryDefaults()
{
    WiresConfig c;

    for (int i = 0; i < numSources; ++i)
    {
        const auto& f = factoryWires[i];
        auto& s = c.sources[(size_t) i];
        s.channel = f.channel;
        s.wires = f.wires;
        s.note = f.note;
        s.ccX = f.ccX;
        s.ccY = f.ccY;
        s.lead = 0.0f;
    }

    c.midiOut = true;
    c.ccHz = 30;
    return c;
}

std::unique_ptr<juce::XmlElement> WiresConfig::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("Wires");
    xml->setAttribute ("midiOut", midiOut ? 1 : 0);
    xml->setAttribute ("ccHz", (int) ccHz);

    for (int i = 0; i < numSources; ++i)
    {
        const auto& s = sources[(size_t) i];
        // Each source carries its own index, which lets loadFromXml accept the children in any
        // order.
        auto* e = xml->createNewChildElement ("Source");
        e->setAttribute ("i", i);
        e->setAttribute ("ch", (int) s.channel);
        e->setAttribute ("wires", (int) s.wires);
        e->setAttribute ("note", (int) s.note);
        e->setAttribute ("ccX", (int) s.ccX);
        e->setAttribute ("ccY", (int) s.ccY);
        e->setAttribute ("lead", (double) s.lead);
    }

    return xml;
}

// Never fails: missing or out-of-range data ends up as a default or a clamped value. Sources
// without a child element keep their factory settings.
WiresConfig WiresConfig::loadFromXml (const juce::XmlElement& element)
{
    auto c = factoryDefaults();

    c.midiOut = element.getBoolAttribute ("midiOut", true);
    c.ccHz = element.hasAttribute ("ccHz") ? juce::jlimit (10, 60, readInt (element, "ccHz", 30)) : 30;

    // If two children name the same source, the later one wins, but its missing channel, note and
    // CC attributes keep what the earlier one set.
    for (auto* child : element.getChildWithTagNameIterator ("Source"))
    {
        // A child without an index cannot be assigned to a source and is skipped rather than taken
        // as source 0.
        if (! child->hasAttribute ("i"))
            continue;

        const int index = platform::leadingInteger (child->getStringAttribute ("i"));

        // Guards the array access below against negative and too large indices.
        if (! juce::isPositiveAndBelow (index, numSources))
            continue;

        auto& s = c.sources[(size_t) index];
        s.channel = juce::jlimit (1, 16, readInt (*child, "ch", s.channel));

        if (child->hasAttribute ("wires"))
        {
            // The mask drops bits that WireBit::all does not include, so unknown flags in a state
            // never reach the runtime.
            s.wires = readInt (*child, "wires", 0) & WireBit::all;
        }
        else
        {
            // States older than the wires mask had one switch for notes and one for both CCs.
            const bool notes = child->getBoolAttribute ("notes", engineNoteSource (index));
            const bool cc = child->getBoolAttribute ("cc", false);
            // The single CC switch turns on both controllers. With neither old attribute present,
            // source 1 gets the notes wire alone and source 0 gets no wires.
            s.wires = (notes ? WireBit::Notes : 0) | (cc ? (WireBit::CcX | WireBit::CcY) : 0);
        }

        s.note = juce::jlimit (0, 127, readInt (*child, "note", s.note));
        s.ccX = juce::jlimit (0, 127, readInt (*child, "ccX", s.ccX));
        s.ccY = juce::jlimit (0, 127, readInt (*child, "ccY", s.ccY));
        // Unlike the fields above, a missing lead reads as 0 and does not keep the earlier value.
        s.lead = readLead (*child);
    }

    return c;
}

std::int32_t wiresLeadToMs (float leadSeconds) noexcept
{
    // NaN would pass through the clamp below, and converting it to an integer is undefined.
    // Infinity also gives 0 here, whereas readLead turns an infinite text into 5 seconds.
    if (! std::isfinite (leadSeconds))
        return 0;

    // The product in single precision, as the page computes it; halves go to even under the
    // default rounding mode. Leads far outside 0..5 s (only ever made in code) saturate.
    const float ms = juce::jlimit (-2.0e9f, 2.0e9f, leadSeconds * 1000.0f);
    // The limit of 2.0e9 lies inside the 32-bit range, so the cast is defined. Halves to even
    // means 0.0625 s, or 62.5 ms, gives 62, and 0.1875 s, or 187.5 ms, gives 188.
    return (std::int32_t) std::nearbyint (ms);
}

// Values are stored as they stand, without clamping. The relaxed stores are independent of each
// other, so a thread reading meanwhile may see some new fields beside old ones; no reader may
// depend on the fields changing together.
void WiresConfig::toRuntime (WiresRuntime& runtime) const noexcept
{
    for (int i = 0; i < numSources; ++i)
    {
        const auto& s = sources[(size_t) i];
        auto& r = runtime.sources[(size_t) i];
        r.channel.store (s.channel, std::memory_order_relaxed);
        r.wires.store (s.wires, std::memory_order_relaxed);
        r.note.store (s.note, std::memory_order_relaxed);
        r.ccX.store (s.ccX, std::memory_order_relaxed);
        r.ccY.store (s.ccY, std::memory_order_relaxed);
        r.leadMs.store (wiresLeadToMs (s.lead), std::memory_order_relaxed);
    }

    runtime.midiOut.store (midiOut ? 1 : 0, std::memory_order_relaxed);
    runtime.ccHz.store (ccHz, std::memory_order_relaxed);
}

// The inverse of toRuntime except for the lead, which comes back rounded to whole milliseconds.
WiresConfig WiresConfig::fromRuntime (const WiresRuntime& runtime) noexcept
{
    WiresConfig c;

    for (int i = 0; i < numSources; ++i)
    {
        const auto& r = runtime.sources[(size_t) i];
        auto& s = c.sources[(size_t) i];
        s.channel = r.channel.load (std::memory_order_relaxed);
        s.wires = r.wires.load (std::memory_order_relaxed);
        s.note = r.note.load (std::memory_order_relaxed);
        s.ccX = r.ccX.load (std::memory_order_relaxed);
        s.ccY = r.ccY.load (std::memory_order_relaxed);
        // The cast comes before the division to keep the fraction: 62 ms becomes 0.062 s, even if
        // the lead was set as 0.0625.
        s.lead = (float) r.leadMs.load (std::memory_order_relaxed) / 1000.0f;
    }

    c.midiOut = runtime.midiOut.load (std::memory_order_relaxed) != 0;
    c.ccHz = runtime.ccHz.load (std::memory_order_relaxed);
    return c;
}

//==============================================================================
const char* wiresSourceName (int source, int world) noexcept
{
    // The unsigned cast turns negative sources into large numbers, so one comparison rejects both
    // ends.
    if ((unsigned) source > 7u)
        return "?";

    return sourceNames[worldColumn (world)][source];
}

const char* wiresEventName (int source, int lane, int world) noexcept
{
    if ((unsigned) source > 7u)
        return "?";

    // Lanes 0 and 1 are the source's two continuous values; other lanes fall through to the event
    // names.
    if (lane == 0 || lane == 1)
        return valueNames[source][lane];

    // Only lane 2 follows the world. For source 5 in world 2, lane 2 gives "DRONE", while lane 3
    // gives "HORN" from row 0.
    return eventNames[lane == 2 ? worldColumn (world) : 0][source];
}

const char* wiresOscWord (int source) noexcept
{
    // Out-of-range sources give "?" as in the name functions above, so the result is never null.
    return (unsigned) source > 7u ? "?" : oscWords[source];
}
