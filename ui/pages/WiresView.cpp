// The MIDI/OSC page: its layout, the wire list and rows, and the status line.

#include "ui/pages/WiresView.h"
#include "ui/pages/WiresViewDrawing.h"

#include "processor/GloamwoodProcessor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <array>
#include <cmath>

using namespace wires_drawing;

namespace
{
    // Rows are 30 px high on a 34 px pitch, which leaves 4 px between them. Three rows make a list
    // of 3 * 34 + 4 = 106 px.
    constexpr int rowPitch = 34;
    constexpr int rowHeight = 30;

    int worldOf (const GloamwoodProcessor& p)
    {
        return p.engine.requestedWorld.load (std::memory_order_relaxed);
    }

    int soloOf (const GloamwoodProcessor& p)
    {
        return p.soloIndex.load (std::memory_order_relaxed);
    }

    // The index is clamped, so a source number out of range gives the first or last source and
    // does not read outside the array.
    const WiresRuntime::Source& sourceOf (const GloamwoodProcessor& p, int source)
    {
        return p.wiresRuntime.sources[(size_t) juce::jlimit (0, WiresRuntime::numSources - 1, source)];
    }

    // The sources whose MIDI notes are the world's own, played at lens pitch: they have no
    // trigger note of their own.
    bool playsWorldNotes (int source)
    {
        return source == 1 || source == 3 || source == 4 || source == 5;
    }

    // The sources whose notes the wires sender plays ahead of the sound by their lead.
    bool notesLeadAhead (int source)
    {
        return source == 0 || source == 2 || source == 6;
    }

    juce::String oscWord (int source)
    {
        return juce::isPositiveAndBelow (source, WiresRuntime::numSources) ? juce::String (wiresOscWord (source))
                                                                            : juce::String ("src");
    }
}

//==============================================================================
juce::Colour WiresView::sourceColour (int source)
{
    const auto& t = gloam::currentTheme();

    switch (source)
    {
        case 0: return t.wind;
        case 1: return t.rain;
        case 2: return t.air;
        case 3: return t.insects;
        case 4: return t.water;
        case 5: return t.horizon;
        case 6: return t.day;
        case 7: return t.touch;
        default: return t.air;
    }
}

// Writes a bound with at most three decimals and no trailing zeros: 0.5 goes from "0.500" to
// "0.5", and 1 from "1.000" by way of "1." to "1". A tiny negative such as -0.0001 becomes "-0"
// and is shown as "0".
juce::String WiresView::formatRouteNumber (float value)
{
    auto text = juce::String ((double) value, 3);

    if (text.containsChar ('.'))
    {
        text = text.trimCharactersAtEnd ("0");

        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }

    return text == "-0" ? juce::String ("0") : text;
}

juce::String WiresView::noteName (int note)
{
    return juce::MidiMessage::getMidiNoteName (juce::jlimit (0, 127, note), true, true, 4);
}

// Returns the reason an address cannot be sent, or an empty string. A blank address is no problem,
// as the route then uses its default. The check is made on the expanded form, and JUCE's
// OSCAddressPattern is the judge: its constructor throws on a malformed address.
juce::String WiresView::routeAddressProblem (const juce::String& address, int source)
{
    if (address.isEmpty())
        return {};

    const auto expanded = core::osc::OscOutput::expandRoute (address, source);

    try
    {
        juce::OSCAddressPattern pattern (expanded);
        juce::ignoreUnused (pattern);
    }
    catch (...)
    {
        if (! expanded.startsWithChar ('/'))
            return "an OSC address starts with \"/\"";

        return "an OSC address holds only printable ASCII characters, without spaces or \"#\"";
    }

    // JUCE takes an address of nothing but slashes, and would send it as an empty one.
    if (expanded.removeCharacters ("/").isEmpty())
        return "an OSC address needs a name after the \"/\"";

    return {};
}

//==============================================================================
WiresView::WiresView (GloamwoodProcessor& processorToUse)
    : processor (processorToUse),
      statusLine (processorToUse, lookAndFeel),
      setupLine (processorToUse, lookAndFeel, [this] { return saveSettings(); }),
      list (processorToUse, lookAndFeel),
      builder (processorToUse, lookAndFeel, [this] { return saveSettings(); })
{
    addButton.setLookAndFeel (&lookAndFeel);
    addButton.setWantsKeyboardFocus (false);
    addButton.setTooltip ("Add one wire: a source, the thing to send, MIDI or OSC");
    addButton.onClick = [this] { openBuilder (builder.source, builder.lane, builder.wire); };

    addAndMakeVisible (statusLine);
    addChildComponent (setupLine);

    // The list is a member of the page, so the viewport is told not to delete it.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                               juce::Colours::white.withAlpha ((juce::uint8) 46));
    addAndMakeVisible (viewport);

    addAndMakeVisible (addButton);
    addChildComponent (builder);

    statusLine.onSetUp = [this] { toggleSetupLine(); };
    builder.onClose = [this] { closeBuilder(); };
    list.onEdit = [this] (int s, int l, int w) { openBuilder (s, l, w); };

    // The page itself takes the keyboard focus that a click or a hidden field gives up, and
    // passes every key on. Its buttons take none: JUCE hands the focus of a component that hides
    // to the first one that wants it, and a Return would then switch MIDI out off or close the
    // builder behind the user's back.
    setWantsKeyboardFocus (true);

    setOpaque (true);
}

// The timer stops first, so no refresh follows, and typed text is committed while the child
// components still exist. The button then lets go of the look, which is a member and dies with the
// page.
WiresView::~WiresView()
{
    stopTimer();

    // A closing editor gets no focus loss: typing still waiting in a field is taken now.
    commitTypedText();

    addButton.setLookAndFeel (nullptr);
}

bool WiresView::saveSettings()
{
    // The processor logs a failed write with its reason; the page learns of it here.
    return processor.saveOscSettings().wasOk();
}

void WiresView::commitTypedText()
{
    setupLine.commitIfEdited();
    builder.routeCells.commitIfEdited();
}

// The three indices must be set before sync() is called. The add button and the builder share the
// strip at the bottom, so one is hidden for the other, and resized() then divides the height
// again.
void WiresView::openBuilder (int source, int lane, int wire)
{
    builder.source = source;
    builder.lane = lane;
    builder.wire = wire;
    builder.sync();
    builder.setVisible (true);
    addButton.setVisible (false);
    resized();
}

void WiresView::closeBuilder()
{
    builder.routeCells.commitIfEdited();
    builder.setVisible (false);
    addButton.setVisible (true);
    resized();
}

// Takes only a plain Escape while the builder is open. Other keys return false and travel on to
// the parents.
bool WiresView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        && builder.isVisible())
    {
        closeBuilder();
        return true;
    }

    return false;
}

void WiresView::toggleSetupLine()
{
    const bool show = ! setupLine.isVisible();

    if (! show)
        setupLine.commitIfEdited();

    setupLine.setVisible (show);
    // The page sets the button's state, so that it follows the line's visibility. Without a
    // notification, onClick does not run a second time.
    statusLine.setUpButton.setToggleState (show, juce::dontSendNotification);
    resized();
}

// Clears a solo whose lane has lost both wires, as no row with a solo button is left for it. A
// solo id is source * 2 + lane: 5 is source 2, lane 1. Its laneBits are 2 | 16 = 18, the MIDI and
// the OSC wire of that lane.
void WiresView::dropOrphanSolo()
{
    const int solo = soloOf (processor);

    if (solo < 0)
        return;

    const int source = solo / 2;
    const int lane = solo % 2;
    const int laneBits = (1 << lane) | (1 << (lane + 3));

    if (! juce::isPositiveAndBelow (source, WiresRuntime::numSources)
        || (sourceOf (processor, source).wires.load (std::memory_order_relaxed) & laneBits) == 0)
        processor.soloIndex.store (-1, std::memory_order_relaxed);
}

// Brings the page up to date with the processor, from the timer and on becoming visible. The order
// matters: an orphaned solo goes first, so that the status line and the rows do not show it, and
// the rows are rebuilt before they are refreshed.
void WiresView::refresh()
{
    dropOrphanSolo();

    statusLine.refresh();
    setupLine.refresh();

    if (List::signatureOf (processor) != list.signature)
        list.rebuild();

    // An event is taken from the sender once per source, so that every events row of that
    // source (its MIDI and its OSC wire) flashes for it.
    std::array<float, WiresRuntime::numSources> flashes {};
    // Taking the flash also clears it, so one event is passed on by one refresh only; after that
    // the row's own decay carries the light.
    for (size_t s = 0; s < flashes.size(); ++s)
        flashes[s] = processor.wiresSender.flash[s].exchange (0.0f);

    for (auto& row : list.rows)
        row->refresh (flashes[(size_t) juce::jlimit (0, WiresRuntime::numSources - 1, row->source)]);

    if (builder.isVisible())
    {
        if (builder.isStale())
            builder.follow();
        else
            builder.routeCells.refresh (false);

        const double rate = processor.engine.sampleRate.load (std::memory_order_relaxed);
        const double lag = processor.engine.lag.load (std::memory_order_relaxed);
        // The lag is in samples, and dividing by the rate gives seconds: 96000 at 48000 Hz is 2 s.
        // A rate of 0 gives a limit of 0 and is not divided by.
        builder.lead.setLimit (rate > 0.0 ? (float) (lag / rate) : 0.0f);
    }
}

void WiresView::timerCallback()
{
    if (isShowing() && core::isInSight (*this))
        refresh();
}

// The timer runs only while the page is visible, and typing still waiting in a field is committed
// when the page goes. The first refresh is made at once, so old values do not stand until the
// first tick.
void WiresView::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        startTimer (33);
    }
    else
    {
        stopTimer();
        commitTypedText();
    }
}

void WiresView::paint (juce::Graphics& g)
{
    g.fillAll (gloam::currentTheme().background);
}

// Takes fixed strips from the top and the bottom and leaves the viewport the rest. At a height of
// 400, with the setup line and the builder hidden, 44 px go at the top and 42 at the bottom, so
// the list shows 314. Strips are clipped to the height left, so a low page gives no negative
// sizes.
void WiresView::resized()
{
    const int width = juce::jmax (0, getWidth() - 24);
    auto area = juce::Rectangle<int> (12, 0, width, getHeight());

    auto take = [&area] (int h) { return area.removeFromTop (juce::jmin (area.getHeight(), h)); };
    auto takeBottom = [&area] (int h) { return area.removeFromBottom (juce::jmin (area.getHeight(), h)); };

    take (8);
    statusLine.setBounds (take (30));

    if (setupLine.isVisible())
        setupLine.setBounds (take (32));

    take (6);
    takeBottom (10);

    if (builder.isVisible())
    {
        builder.setBounds (takeBottom (112));
    }
    else
    {
        const auto zone = takeBottom (26);
        addButton.setBounds (zone.withSizeKeepingCentre (juce::jmin (width, 180), 26));
    }

    takeBottom (6);
    viewport.setBounds (area);

    // The height formula must match layoutRows(). It tells beforehand whether the scroll bar will
    // appear, so that the rows are narrowed by it and not covered. Twelve rows need 412 px and
    // scroll in a viewport of 314.
    const int listHeight = juce::jmax (1, (int) list.rows.size()) * rowPitch + 4;
    const int bar = listHeight > viewport.getHeight() ? viewport.getScrollBarThickness() : 0;
    list.rowWidth = juce::jmax (300, width - bar);
    list.layoutRows();
}

//==============================================================================
WiresView::List::List (GloamwoodProcessor& processorToUse, juce::LookAndFeel& lookToUse)
    : processor (processorToUse), look (lookToUse)
{
    setLookAndFeel (&look);
    rebuild();
}

WiresView::List::~List()
{
    rows.clear();
    setLookAndFeel (nullptr);
}

// Packs the six wire bits of each source into one number, so that one comparison finds an added or
// removed wire. 64 bits have room for ten sources; more would push the first ones out.
std::uint64_t WiresView::List::signatureOf (const GloamwoodProcessor& p)
{
    std::uint64_t sig = 0;

    for (int s = 0; s < WiresRuntime::numSources; ++s)
        sig = (sig << 6) | (std::uint64_t) (sourceOf (p, s).wires.load (std::memory_order_relaxed) & 0x3f);

    return sig;
}

// Destroys and recreates the rows. It must not be called from a row's own button, which would be
// deleted during its callback; rows change only the wire bits and leave the rebuild to
// WiresView::refresh().
void WiresView::List::rebuild()
{
    rows.clear();
    // The signature is read before the bits. Should they change in between, the next comparison
    // differs and the list is built again.
    signature = signatureOf (processor);

    for (int s = 0; s < WiresRuntime::numSources; ++s)
    {
        const int bits = sourceOf (processor, s).wires.load (std::memory_order_relaxed);

        for (int lane = 0; lane < 3; ++lane)
        {
            for (int wire = 0; wire < 2; ++wire)
            {
                // Bit lane + 3 * wire marks one wire: 36 has bits 2 and 5 set, so lane 2 gets a
                // MIDI row and an OSC row.
                if ((bits & (1 << (lane + 3 * wire))) == 0)
                    continue;

                auto row = std::make_unique<MapRow> (processor, look, s, lane, wire);
                // The hook looks up the list's onEdit when it is called. The first rows are made
                // in the list's constructor, before the page has set it.
                row->onEdit = [this] (int rs, int rl, int rw)
                {
                    if (onEdit)
                        onEdit (rs, rl, rw);
                };
                addAndMakeVisible (*row);
                rows.push_back (std::move (row));
            }
        }
    }

    layoutRows();

    // The page measures again, as the new height may bring or remove the scroll bar. During the
    // list's construction there is no viewport above it yet, and the step is passed over.
    if (auto* port = findParentComponentOfClass<juce::Viewport>())
        if (auto* page = port->getParentComponent())
            page->resized();
}

void WiresView::List::layoutRows()
{
    setSize (rowWidth, juce::jmax (1, (int) rows.size()) * rowPitch + 4);

    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, 2 + rowPitch * (int) i, rowWidth, rowHeight);

    repaint();
}

void WiresView::List::paint (juce::Graphics& g)
{
    if (! rows.empty())
        return;

    g.setFont (core::hudFont (11.0f, false));
    g.setColour (gloam::HudColours::textDim);
    g.drawText ("No wires. The world is silent on the outside.", juce::Rectangle<int> (0, 0, getWidth(), 30),
                juce::Justification::centred, false);
}

//==============================================================================
WiresView::MapRow::MapRow (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look, int sourceIndex,
                           int laneIndex, int wireIndex)
    : source (sourceIndex), lane (laneIndex), wire (wireIndex), processor (processorToUse)
{
    setLookAndFeel (&look);

    soloButton.setTooltip ("Solo this wire for mapping: only it leaves, on both wires (notes untouched)");
    soloButton.onClick = [this]
    {
        // The id names source and lane but no wire, so a lane's MIDI and OSC rows go solo
        // together. Pressing the soloed lane again stores -1, which means none.
        const int id = source * 2 + lane;
        processor.soloIndex.store (soloOf (processor) == id ? -1 : id, std::memory_order_relaxed);
        refresh (0.0f);
    };

    removeButton.setTooltip ("Remove this wire");
    removeButton.onClick = [this]
    {
        auto& bits = processor.wiresRuntime.sources[(size_t) source].wires;
        // Clears this wire's bit alone: lane 1 on OSC is bit 4, so 18 becomes 2. The row stays
        // until the page's next refresh sees the new signature.
        bits.store (bits.load (std::memory_order_relaxed) & ~(1 << (lane + 3 * wire)), std::memory_order_relaxed);

        // The last wire of a soloed lane takes its solo along: nothing would be left to undo it.
        const int laneBits = (1 << lane) | (1 << (lane + 3));

        // Lane 2 has no solo id. Without this test, source 0 with lane 2 would give 0 * 2 + 2 = 2,
        // the id of source 1, lane 0.
        if (lane != 2 && soloOf (processor) == source * 2 + lane && (bits.load (std::memory_order_relaxed) & laneBits) == 0)
            processor.soloIndex.store (-1, std::memory_order_relaxed);
    };

    soloButton.setWantsKeyboardFocus (false);
    removeButton.setWantsKeyboardFocus (false);

    if (lane != 2)
        addAndMakeVisible (soloButton);

    addAndMakeVisible (removeButton);
    refresh (0.0f);
}

WiresView::MapRow::~MapRow()
{
    setLookAndFeel (nullptr);
}

// Describes where a wire goes. Over MIDI, lanes 0 and 1 name a CC and lane 2 a note, except where
// the world's own notes are played. An OSC route with an address shows it with its range; a blank
// one shows the default address.
juce::String WiresView::MapRow::targetTextFor (const GloamwoodProcessor& p, int source, int lane, int wire)
{
    const auto& s = sourceOf (p, source);

    if (wire == 0)
    {
        const juce::String channel = "MIDI ch " + juce::String (s.channel.load (std::memory_order_relaxed));

        if (lane == 2)
            return playsWorldNotes (source) ? channel
                                            : channel + "  note " + noteName (s.note.load (std::memory_order_relaxed));

        return channel + "  CC " + juce::String ((lane == 0 ? s.ccX : s.ccY).load (std::memory_order_relaxed));
    }

    // Routes count three lanes per source, unlike the two of a solo id: source 2, lane 1 is route
    // 7.
    const int index = source * 3 + lane;

    if (juce::isPositiveAndBelow (index, core::osc::OscConfig::numRoutes))
    {
        const auto& route = p.oscConfig.routes[(size_t) index];

        if (route.addr.isNotEmpty())
            return "OSC " + route.addr + "  " + formatRouteNumber (route.min) + " .. " + formatRouteNumber (route.max)
                   + (route.asInt ? " INT" : "");
    }

    static const char* const kinds[] = { "x", "y", "trig" };
    return "OSC /qx/gloamwood/" + oscWord (source) + "/0/" + kinds[juce::jlimit (0, 2, lane)];
}

juce::String WiresView::MapRow::leadTextFor (const GloamwoodProcessor& p, int source, int lane, int wire)
{
    const bool midiNotes = wire == 0 && lane == 2;

    // The sender plays the notes of some sources itself, ahead by their lead; the others are
    // the world's own notes, or the hand's, which leave as they happen.
    if (midiNotes && ! notesLeadAhead (source))
        return "now";

    if (! midiNotes && source == 7)
        return "live";

    // Leads are stored in milliseconds and shown in seconds: 2500 gives "+2.5 s early". Up to 5 ms
    // counts as no lead.
    const double lead = sourceOf (p, source).leadMs.load (std::memory_order_relaxed) / 1000.0;
    return lead > 0.005 ? "+" + juce::String (lead, 1) + " s early" : juce::String ("now");
}

// Gathers what the row shows and repaints only when something differs, as this runs for each row
// on each tick. Only lane 2 uses eventFlash; the other lanes read the sender's last value.
void WiresView::MapRow::refresh (float eventFlash)
{
    const int solo = soloOf (processor);
    const bool nowSoloed = lane != 2 && solo == source * 2 + lane;
    const bool nowDimmed = solo >= 0 && ! nowSoloed;
    const auto newText = targetTextFor (processor, source, lane, wire);
    const auto newLead = leadTextFor (processor, source, lane, wire);
    const int newWorld = worldOf (processor);

    float v = 0.0f;
    const auto index = (size_t) juce::jlimit (0, WiresRuntime::numSources - 1, source);

    if (lane == 0)
    {
        v = processor.wiresSender.lastX[index].load (std::memory_order_relaxed);
    }
    else if (lane == 1)
    {
        v = processor.wiresSender.lastY[index].load (std::memory_order_relaxed);
    }
    else
    {
        // A flash falls to 0.9 of itself per refresh, about 35 percent after ten. The larger of
        // the two wins, so a weak event does not cut short a bright one.
        flash = juce::jmax (eventFlash, flash * 0.9f);
        v = flash;
    }

    // Written so that a NaN fails the comparison and gives 0, and does not reach the meter's
    // width.
    v = v >= 0.0f ? juce::jmin (v, 1.0f) : 0.0f;

    const bool changed = newText != text || newLead != leadText || nowSoloed != soloed || nowDimmed != dimmed
                         || std::abs (v - value) > 0.004f || newWorld != world;

    text = newText;
    leadText = newLead;
    soloed = nowSoloed;
    dimmed = nowDimmed;
    value = v;
    world = newWorld;
    soloButton.setToggleState (soloed, juce::dontSendNotification);

    if (changed)
        repaint();
}

// Places the controls from the right edge inwards. In a row of 600 px the remove button starts at
// 572, solo at 546 and the meter at 428. The space for solo is kept on lane 2 as well, where the
// button is not shown, so the meters line up.
void WiresView::MapRow::resized()
{
    const int h = getHeight();
    int right = getWidth() - 8;
    int rest = juce::jmax (0, getWidth() - 16);

    auto fromRight = [&] (int w)
    {
        const int z = juce::jmin (rest, w);
        right -= z;
        rest -= z;
        return juce::Rectangle<int> (right, 0, z, h);
    };

    const auto removeZone = fromRight (20);
    removeButton.setBounds (removeZone.withSizeKeepingCentre (removeZone.getWidth(), 20));
    fromRight (6);
    const auto soloZone = fromRight (20);
    soloButton.setBounds (soloZone.withSizeKeepingCentre (soloZone.getWidth(), 20));
    fromRight (8);
    const auto meter = fromRight (110);
    meterArea = { meter.getX(), 11, meter.getWidth(), juce::jmax (0, h - 22) };
}

void WiresView::MapRow::paint (juce::Graphics& g)
{
    const auto c = sourceColour (source);
    const float o = dimmed ? 0.45f : 1.0f;
    const int w = getWidth(), h = getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (soloed ? c.withAlpha ((juce::uint8) 26) : gloam::currentTheme().panel);
    g.fillRect (bounds);
    g.setColour (soloed ? c : juce::Colours::white.withAlpha ((juce::uint8) 26));
    g.drawRect (bounds, 1.0f);

    Zones zones (10, juce::jmax (0, w - 20), h);

    drawZoneText (g, wiresSourceName (source, world), zones.take (76), core::hudFont (10.5f, true), withAlpha (c, o));
    drawZoneText (g, juce::String (wiresEventName (source, lane, world)).toLowerCase(), zones.take (76),
            core::hudFont (11.0f, false), withAlpha (gloam::HudColours::text, o));

    const bool notes = wire == 0 && lane == 2;
    drawZoneText (g, notes ? "as notes" : "to", zones.take (notes ? 66 : 30), core::hudFont (10.0f, false),
            gloam::HudColours::textFaint);

    // The 162 px hold 100 for the lead text, the gap before the meter and the buttons after it. In
    // a row of 600 px the lead ends at 418 and the meter starts at 428, so this number depends on
    // the widths in resized().
    const auto block = zones.takeRight (meterArea.getWidth() + 162);
    const auto leadZone = block.withWidth (juce::jmin (block.getWidth(), 100));
    drawZoneText (g, leadText, leadZone, core::hudFont (10.0f, false), withAlpha (gloam::HudColours::textDim, o),
            juce::Justification::centredRight);

    g.setFont (core::hudFont (10.5f, false));
    g.setColour (withAlpha (gloam::HudColours::text, 0.85f * o));
    g.drawText (text, zones.rest(), juce::Justification::centredLeft, true);

    // The meter.
    const auto m = meterArea.toFloat();
    g.setColour (gloam::HudColours::textGhost);
    g.fillRect (m);

    if (lane == 2)
    {
        g.setColour (withAlpha (c, value * 0.85f * o));
        g.fillRect (m);
    }
    else
    {
        g.setColour (withAlpha (c, 0.85f * o));
        g.fillRect (m.withWidth (juce::jmax (0.0f, m.getWidth() * value)));
        g.setColour (withAlpha (gloam::HudColours::text, 0.9f * o));
        // The 2 px marker is centred on the value and stands out 2 px above and below the bar, so
        // a value of 0 can still be seen.
        g.fillRect (juce::Rectangle<float> (m.getX() + m.getWidth() * value - 1.0f, m.getY() - 2.0f, 2.0f, m.getHeight() + 4.0f));
    }
}

void WiresView::MapRow::handlePointer (const core::ui::PointerEvent& e)
{
    if (tap.isTap (e) && onEdit)
    {
        onEdit (source, lane, wire);
    }
}

//==============================================================================
WiresView::StatusLine::StatusLine (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look)
    : processor (processorToUse)
{
    setLookAndFeel (&look);

    outButton.setClickingTogglesState (true);
    outButton.setTooltip ("The MIDI wire: notes and CC leave the plugin");
    outButton.onClick = [this]
    {
        processor.wiresRuntime.midiOut.store (outButton.getToggleState() ? 1 : 0, std::memory_order_relaxed);
        refresh();
    };

    outButton.setWantsKeyboardFocus (false);
    setUpButton.setWantsKeyboardFocus (false);
    setUpButton.setTooltip ("The OSC target and rates: this machine's settings, not the preset's");
    setUpButton.onClick = [this]
    {
        if (onSetUp)
            onSetUp();
    };

    addAndMakeVisible (outButton);
    addAndMakeVisible (setUpButton);
    refresh();
}

WiresView::StatusLine::~StatusLine()
{
    setLookAndFeel (nullptr);
}

void WiresView::StatusLine::refresh()
{
    outButton.setToggleState (processor.wiresRuntime.midiOut.load (std::memory_order_relaxed) != 0,
                              juce::dontSendNotification);

    const auto& config = processor.oscConfig;
    // paint() picks the colour by comparing these exact words, so a change of wording here needs
    // the same change there.
    const juce::String newState = ! config.enabled ? "off" : (processor.oscOutput.isConnected() ? "alive" : "connect failed");
    const juce::String newTarget = config.host + ":" + juce::String (config.port);

    juce::String newSolo;
    const int solo = soloOf (processor);

    if (solo >= 0)
    {
        const int world = worldOf (processor);
        newSolo = "SOLO: " + juce::String (wiresSourceName (solo / 2, world)) + " "
                  + juce::String (wiresEventName (solo / 2, solo % 2, world));
    }

    if (newState != oscState || newTarget != target || newSolo != soloText)
    {
        oscState = newState;
        target = newTarget;
        soloText = newSolo;
        repaint();
    }
}

namespace
{
    // Where "SET UP" starts: 300 px after the "OUT" zone, but never past the line's end, so the
    // button stays on a narrow page.
    int setUpStart (int width)
    {
        // 62 is the light, gap and label before "OUT", and 44 is its zone. A line of 800 px puts
        // the start at 406, one of 300 at 300 - 60 = 240, and one of 120 at 106, where 14 px
        // remain for the button.
        const int outEnd = juce::jmin (width, 62 + 44);
        return juce::jmax (outEnd, juce::jmin (outEnd + 300, width - 60));
    }
}

void WiresView::StatusLine::resized()
{
    const int w = getWidth();
    const int y = (getHeight() - 20) / 2;

    const int outX = juce::jmin (w, 62);
    const int outZone = juce::jmin (w - outX, 44);
    outButton.setBounds (juce::Rectangle<int> (outX, y, outZone, 20).withSizeKeepingCentre (juce::jmin (outZone, 44), 20));

    const int setX = setUpStart (w);
    const int setZone = juce::jmax (0, juce::jmin (w - setX, 60));
    setUpButton.setBounds (juce::Rectangle<int> (setX, y, setZone, 20).withSizeKeepingCentre (setZone, 20));
}

void WiresView::StatusLine::paint (juce::Graphics& g)
{
    const int h = getHeight();
    const bool midiOn = processor.wiresRuntime.midiOut.load (std::memory_order_relaxed) != 0;
    const bool oscOn = processor.oscConfig.enabled && processor.oscOutput.isConnected();
    const int setX = setUpStart (getWidth());

    Zones zones (0, getWidth(), h);

    drawWireLed (g, zones.take (16).toFloat().withSizeKeepingCentre (8.0f, 8.0f), midiOn, gloam::HudColours::accent);
    zones.take (6);
    drawZoneText (g, "MIDI", zones.take (40), core::hudFont (11.0f, true), gloam::HudColours::text);
    zones.take (44);

    const auto divider = zones.take (22);
    g.setColour (gloam::HudColours::textFaint);
    g.fillRect (juce::Rectangle<float> ((float) divider.getCentreX(), 7.0f, 1.0f, (float) juce::jmax (0, h - 14)));

    drawWireLed (g, zones.take (16).toFloat().withSizeKeepingCentre (8.0f, 8.0f), oscOn, gloam::HudColours::accent);
    zones.take (6);
    drawZoneText (g, "OSC", zones.take (34), core::hudFont (11.0f, true), gloam::HudColours::text);
    zones.take (6);

    const auto stateColour = oscState == "connect failed" ? gloam::HudColours::amber
                             : oscState == "alive"         ? gloam::HudColours::accent
                                                           : gloam::HudColours::textDim;
    drawZoneText (g, oscState, zones.take (90), core::hudFont (10.5f, false), stateColour);
    zones.take (6);

    // The target gives way to "SET UP" when the line is narrow.
    const auto targetZone = zones.take (120);
    // The zone runs from 286 to 406 on a wide line. At a width of 300 the button starts at 240, so
    // the zone shrinks to nothing and does not run beneath it.
    drawZoneText (g, target, targetZone.withRight (juce::jmax (targetZone.getX(), juce::jmin (targetZone.getRight(), setX))),
            core::hudFont (10.5f, false), gloam::HudColours::textFaint);

    zones.skipTo (setX);
    zones.take (60);

    // The solo text gets what lies to the right of the button. Half the solo id, rounded down, is
    // the source that gives the colour.
    if (soloText.isNotEmpty())
        drawZoneText (g, soloText, zones.rest(), core::hudFont (10.5f, true),
                sourceColour (soloOf (processor) / 2), juce::Justification::centredRight);
}
