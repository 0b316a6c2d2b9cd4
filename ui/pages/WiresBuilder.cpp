// The MIDI/OSC page's wire builder: picks, lead slider and the panel itself.

#include "ui/pages/WiresView.h"
#include "ui/pages/WiresViewDrawing.h"

#include "processor/GloamwoodProcessor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

using namespace wires_drawing;

namespace
{
    // The sources whose MIDI notes are the world's own: no trigger note, no lead.
    bool playsWorldNotes (int source)
    {
        // These four sources lose the note chip in syncControls when MIDI and lane 2 are picked,
        // and paint writes a line of text in its place. Sources 0, 2, 6 and 7 keep the chip.
        return source == 1 || source == 3 || source == 4 || source == 5;
    }

    // Indexed by source, like yHints and the rows of eventHints. laneHint checks the index once
    // against 8 for all three tables, so they have to keep eight entries in the same order.
    const char* const xHints[8] = { "how hard it blows", "how much rain", "how loud it is", "how many sing",
                                    "how fast it runs", "how far across", "how bright the day", "your finger's pull" };

    const char* const yHints[8] = { "the storm's weight", "how high it sits", "how close", "where the swarm sits",
                                    "the note it rings", "how close it passes", "the weather a grip left",
                                    "how hard you hold" };

    // By source, then world kind (MEADOW, DEEP, CAVE, HEARTH, ICE, RADIO).
    const char* const eventHints[8][6] = {
        { "each front arriving", "each surge arriving", "each draught arriving", "each flare of the fire",
          "each gust arriving", "each burst of static" },
        { "each drop", "each bubble", "each drip", "each crackle", "each tinkle", "each tweek" },
        { "each strike", "each boom", "each fall", "each strike outside", "each strike", "each sferic" },
        { "the chorus waking", "the pod waking", "the colony waking", "the crickets waking", "the pack waking",
          "the chorus waking" },
        { "each chuff", "each knock on the hull", "each gurgle", "each blub in the kettle", "each ping off the ice",
          "each station beep" },
        { "a car, the horn", "a ship, the whale", "a tumble, the drone", "a gust, the horn",
          "a crack run, the lake's song", "a pass, the time pips" },
        { "dawn and dusk", "dawn and dusk", "dawn and dusk", "dawn and dusk", "dawn and dusk", "dawn and dusk" },
        { "each fling", "each fling", "each fling", "each fling", "each fling", "each fling" },
    };
}

// Lanes 0 and 1 depend on the source alone; lane 2 also depends on the world. Source 1, lane 2,
// world 2 gives "each drip". An unknown source or lane gives an empty string, which
// PickButton::paint takes as "no second line".
juce::String WiresView::laneHint (int source, int lane, int world)
{
    if (! juce::isPositiveAndBelow (source, 8))
        return {};

    switch (lane)
    {
        case 0: return xHints[source];
        case 1: return yHints[source];
        // A world outside 0..5 falls back to column 0, so source 1 with world 6 reads "each drop"
        // instead of running past the row.
        case 2: return eventHints[source][juce::isPositiveAndBelow (world, 6) ? world : 0];
        default: return {};
    }
}

//==============================================================================
WiresView::PickButton::PickButton()
    : colour (gloam::HudColours::accent)
{
}

// Repaints on a real change, since syncControls calls this for all picks on each pass. It doesn't
// resize the button: a new text changes preferredWidth(), so the caller has to lay out again
// afterwards.
void WiresView::PickButton::setContent (const juce::String& newCaption, const juce::String& newSub, juce::Colour newColour)
{
    if (newCaption != caption || newSub != subCaption || newColour != colour)
    {
        caption = newCaption;
        subCaption = newSub;
        colour = newColour;
        repaint();
    }
}

void WiresView::PickButton::setSelected (bool shouldBeSelected)
{
    if (shouldBeSelected != selected)
    {
        selected = shouldBeSelected;
        repaint();
    }
}

// Measures with the same two fonts paint uses; change them together or the text gets cut. The
// wider line is rounded up and given 18 pixels, 12 of which are paint's side insets: a text of
// 40.2 pixels makes a button of 41 + 18 = 59.
int WiresView::PickButton::preferredWidth() const
{
    const float captionWidth = core::hudFont (10.5f, true).getStringWidthFloat (caption);
    const float subWidth = core::hudFont (9.0f, false).getStringWidthFloat (subCaption);
    return (int) std::ceil (juce::jmax (captionWidth, subWidth)) + 18;
}

void WiresView::PickButton::paint (juce::Graphics& g)
{
    const auto box = juce::Rectangle<float> (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f);

    if (selected)
    {
        // The cast picks the 0..255 overload of withAlpha; a plain int would be ambiguous between
        // that one and the float one. 41 of 255 is a tint of about 16 %.
        g.setColour (colour.withAlpha ((juce::uint8) 41));
        g.fillRect (box);
    }

    g.setColour (selected ? colour : gloam::HudColours::textFaint);
    g.drawRect (box, 1.0f);

    const juce::Rectangle<int> inner (6, 2, juce::jmax (0, getWidth() - 12), juce::jmax (0, getHeight() - 4));
    auto captionArea = inner;

    if (subCaption.isNotEmpty())
    {
        const int h = inner.getHeight();
        // The caption gets one pixel more than half: a 32-pixel button has h = 28, so 15 for the
        // caption and 13 for the line below. The jmin keeps t at 0 when h is 0.
        const int t = juce::jmin (h, h / 2 + 1);
        captionArea = inner.withHeight (t);

        g.setFont (core::hudFont (9.0f, false));
        g.setColour (gloam::HudColours::textDim);
        g.drawText (subCaption, inner.withTrimmedTop (t), juce::Justification::centred, false);
    }

    g.setFont (core::hudFont (10.5f, true));
    g.setColour (selected ? colour : gloam::HudColours::text);
    g.drawText (caption, captionArea, juce::Justification::centred, false);
}

void WiresView::PickButton::handlePointer (const core::ui::PointerEvent& e)
{
    // isTap stands first so that it is asked about each event, even while no onClick is set.
    if (tap.isTap (e) && onClick)
    {
        onClick();
    }
}

//==============================================================================
void WiresView::LeadSlider::setSourceColour (juce::Colour c)
{
    if (c != colour)
    {
        colour = c;
        repaint();
    }
}

// Sets the value from outside and doesn't call onChange, so syncControls can show the stored lead
// without writing it back.
void WiresView::LeadSlider::setValue (float seconds)
{
    // NaN is turned into 0 first, because jlimit's comparisons would let it through. Other values
    // are held to the slider's 0..5 seconds.
    const float v = juce::jlimit (0.0f, 5.0f, std::isnan (seconds) ? 0.0f : seconds);

    if (std::abs (v - value) > 0.001f)
    {
        value = v;
        repaint();
    }
}

void WiresView::LeadSlider::setLimit (float seconds)
{
    const float v = juce::jlimit (0.0f, 5.0f, std::isnan (seconds) ? 0.0f : seconds);

    // A coarser step than setValue's: on a 200-pixel track 0.02 s is 0.8 of a pixel. The
    // comparison is with the limit last stored, so a slow drift still shows once it adds up.
    if (std::abs (v - limit) > 0.02f)
    {
        limit = v;
        repaint();
    }
}

// Three bars are laid over each other from x = 40: the full track, the limit, then the value. With
// a length of 100, a limit of 2 s and a value of 1 s they are 100, 40 and 20 pixels long and the
// knob is centred at x = 60. The limit is a mark only; handlePointer lets the value go past it.
void WiresView::LeadSlider::paint (juce::Graphics& g)
{
    const float length = trackLength();
    const float m = (float) getHeight() / 2.0f;

    drawZoneText (g, "LEAD", { 0, 0, 34, getHeight() }, core::hudFont (9.5f, false), gloam::HudColours::textDim);

    g.setColour (gloam::HudColours::textFaint);
    g.fillRect (juce::Rectangle<float> (40.0f, m - 1.0f, length, 2.0f));
    g.setColour (colour.withAlpha ((juce::uint8) 0x59));
    g.fillRect (juce::Rectangle<float> (40.0f, m - 1.0f, length * limit / 5.0f, 2.0f));
    g.setColour (colour);
    g.fillRect (juce::Rectangle<float> (40.0f, m - 1.0f, length * value / 5.0f, 2.0f));
    g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre ({ 40.0f + length * value / 5.0f, m }));

    // The track ends at 40 + length, so the text starts 6 pixels after it.
    const juce::Rectangle<int> textArea ((int) length + 46, 0, juce::jmax (0, getWidth() - ((int) length + 46)), getHeight());

    if (value > 0.005f)
        drawZoneText (g, "+" + juce::String (value, 1) + " s", textArea, core::hudFont (9.5f, false), gloam::HudColours::text);
    else
        drawZoneText (g, "NOW", textArea, core::hudFont (9.5f, false), gloam::HudColours::textDim);
}

// A press jumps straight to the pointer and a drag follows it; the release changes nothing, as the
// last value has already been reported.
void WiresView::LeadSlider::handlePointer (const core::ui::PointerEvent& e)
{
    using core::ui::PointerPhase;

    if (e.phase != PointerPhase::down && e.phase != PointerPhase::drag)
        return;

    // The inverse of paint's mapping, so both have to use the same 40-pixel start. The jmax avoids
    // dividing by zero on a slider with no room for a track.
    const float t = juce::jlimit (0.0f, 1.0f, (e.position.x - 40.0f) / juce::jmax (1.0f, trackLength()));
    // Snaps to tenths of a second: 67 pixels along a 200-pixel track is 0.335, or 1.675 s, which
    // becomes 1.7. Moves within the same tenth report nothing.
    const float v = std::round (t * 5.0f * 10.0f) / 10.0f;

    if (std::abs (v - value) > 0.001f)
    {
        value = v;
        repaint();

        if (onChange)
            onChange (v);
    }
}

//==============================================================================
bool WiresView::Builder::Seen::operator== (const Seen& o) const noexcept
{
    // Has to cover the fields snapshot() fills; one left out here could change without isStale()
    // noticing.
    return world == o.world && channel == o.channel && note == o.note && ccX == o.ccX && ccY == o.ccY
           && leadMs == o.leadMs && wires == o.wires;
}

// Wires the controls to the processor's fields and ends with a first sync. The processor and the
// look are held by reference and must outlive the builder. The route cells start on route 0 as a
// placeholder until syncControls binds them to the picked one.
WiresView::Builder::Builder (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look, std::function<bool()> saveSettings)
    : channelChip (ValueChip::Kind::channel, look),
      ccChip (ValueChip::Kind::cc, look),
      noteChip (ValueChip::Kind::note, look),
      routeCells (processorToUse.oscConfig.routes[0], look, [saveSettings] { if (saveSettings) saveSettings(); }),
      processor (processorToUse)
{
    setLookAndFeel (&look);

    const int world = processor.engine.requestedWorld.load (std::memory_order_relaxed);

    for (int i = 0; i < (int) sourcePicks.size(); ++i)
    {
        sourcePicks[(size_t) i].setContent (wiresSourceName (i, world), {}, sourceColour (i));
        sourcePicks[(size_t) i].onClick = [this, i]
        {
            // The route cells stay bound to the old route until syncControls rebinds them, so
            // sync() can still commit waiting text there although source has already changed.
            source = i;
            sync();
        };
        addAndMakeVisible (sourcePicks[(size_t) i]);
    }

    for (int j = 0; j < (int) lanePicks.size(); ++j)
    {
        lanePicks[(size_t) j].onClick = [this, j]
        {
            lane = j;
            sync();
        };
        addAndMakeVisible (lanePicks[(size_t) j]);
    }

    for (int k = 0; k < (int) wirePicks.size(); ++k)
    {
        wirePicks[(size_t) k].setContent (k == 0 ? "MIDI" : "OSC", {}, gloam::HudColours::accent);
        wirePicks[(size_t) k].onClick = [this, k]
        {
            wire = k;
            sync();
        };
        addAndMakeVisible (wirePicks[(size_t) k]);
    }

    // Looks up the source when a callback runs, not when it is made, so one set of chips serves
    // whichever source is picked. The clamp keeps the returned reference inside the array.
    // Callbacks hold their own copy of this lambda, as it ends with the constructor.
    auto sourceFields = [this]() -> WiresRuntime::Source& {
        return processor.wiresRuntime.sources[(size_t) juce::jlimit (0, WiresRuntime::numSources - 1, source)];
    };

    channelChip.setTooltip ("The MIDI channel this source sends on (every wire of the source shares it)");
    channelChip.onChange = [sourceFields] (int v) { sourceFields().channel.store (v, std::memory_order_relaxed); };

    ccChip.setTooltip ("The CC number for this lane");
    // One chip edits two fields: ccX on lane 0, otherwise ccY. Lane 2 has no CC of its own, and
    // syncControls hides the chip there.
    ccChip.onChange = [this, sourceFields] (int v)
    {
        (lane == 0 ? sourceFields().ccX : sourceFields().ccY).store (v, std::memory_order_relaxed);
    };

    noteChip.setTooltip ("The trigger note (dawn = this note, dusk = one above)");
    noteChip.onChange = [sourceFields] (int v) { sourceFields().note.store (v, std::memory_order_relaxed); };

    // Added hidden, because syncControls decides which of these fit the picked source, lane and
    // wire.
    addChildComponent (channelChip);
    addChildComponent (ccChip);
    addChildComponent (noteChip);
    addChildComponent (routeCells);
    routeCells.onEscape = [this]
    {
        if (onClose)
            onClose();
    };

    lead.setSourceColour (gloam::HudColours::accent);
    lead.onChange = [sourceFields] (float seconds)
    {
        // Stored in milliseconds; syncControls divides by 1000 to show it again, so 1500 reads as
        // 1.5 s.
        sourceFields().leadMs.store (wiresLeadToMs (seconds), std::memory_order_relaxed);
    };
    addChildComponent (lead);

    for (auto* b : { &cancelButton, &addButton, &removeButton })
    {
        b->setLookAndFeel (&look);
        b->setWantsKeyboardFocus (false);
    }

    // Closes without undoing anything: the chips and the slider write to the source as they are
    // moved, so what they changed stays.
    cancelButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };

    addButton.onClick = [this, sourceFields]
    {
        auto& bits = sourceFields().wires;
        // One bit for each lane and wire: MIDI lanes 0..2 are bits 0..2, OSC lanes 0..2 are bits
        // 3..5. Lane 1 on OSC is bit 1 + 3 = 4. Setting a bit that is already set changes nothing,
        // so as "DONE" this button just closes.
        bits.store (bits.load (std::memory_order_relaxed) | (1 << (lane + 3 * wire)), std::memory_order_relaxed);

        if (onClose)
            onClose();
    };

    removeButton.onClick = [this]
    {
        // Has to come before onClose, since it reads source, lane and wire from this builder.
        removeWire();

        if (onClose)
            onClose();
    };

    addAndMakeVisible (cancelButton);
    addAndMakeVisible (addButton);
    addAndMakeVisible (removeButton);

    // Runs while the builder still has no size; the clamps in resized() turn that into empty
    // bounds, and the real layout follows when the owner sizes it.
    sync();
}

WiresView::Builder::~Builder()
{
    // The look is borrowed, so each component it was set on lets go of it here, before the buttons
    // are destroyed.
    for (auto* b : { &cancelButton, &addButton, &removeButton })
        b->setLookAndFeel (nullptr);

    setLookAndFeel (nullptr);
}

void WiresView::Builder::removeWire()
{
    // Returns instead of clamping as sourceFields does, so a source out of range can't clear a
    // wire of another one.
    if (! juce::isPositiveAndBelow (source, WiresRuntime::numSources))
        return;

    auto& bits = processor.wiresRuntime.sources[(size_t) source].wires;
    // Clears the picked bit and keeps the rest: wires 9 (lane 0 on MIDI and OSC) with MIDI picked
    // leaves 8, the OSC wire.
    const int left = bits.load (std::memory_order_relaxed) & ~(1 << (lane + 3 * wire));
    bits.store (left, std::memory_order_relaxed);

    // The last wire of a soloed lane takes the solo along, or nothing would be left to undo it.
    const int laneBits = (1 << lane) | (1 << (lane + 3));

    // Solo numbers cover lanes 0 and 1 as source * 2 + lane. Lane 2 must be ruled out first: for
    // source 0 it would give 2, which is source 1's lane 0. The mask holds the lane's MIDI and OSC
    // bits, so the solo stays while either wire is left.
    if (lane != 2 && processor.soloIndex.load (std::memory_order_relaxed) == source * 2 + lane && (left & laneBits) == 0)
        processor.soloIndex.store (-1, std::memory_order_relaxed);
}

WiresView::Builder::Seen WiresView::Builder::snapshot() const
{
    Seen s;
    s.world = processor.engine.requestedWorld.load (std::memory_order_relaxed);

    // With a source out of range the fields keep the values Seen starts with, and just the world
    // is read.
    if (juce::isPositiveAndBelow (source, WiresRuntime::numSources))
    {
        const auto& f = processor.wiresRuntime.sources[(size_t) source];
        s.channel = f.channel.load (std::memory_order_relaxed);
        s.note = f.note.load (std::memory_order_relaxed);
        s.ccX = f.ccX.load (std::memory_order_relaxed);
        s.ccY = f.ccY.load (std::memory_order_relaxed);
        s.leadMs = f.leadMs.load (std::memory_order_relaxed);
        s.wires = f.wires.load (std::memory_order_relaxed);
    }

    return s;
}

// Compares the stored values with those last shown. An edit through a chip or the slider counts as
// well, because it writes to the source without taking a new snapshot.
bool WiresView::Builder::isStale() const
{
    return ! (snapshot() == seen);
}

void WiresView::Builder::sync()
{
    // Typing waiting in the route cells belongs to the route they show now, not the next one.
    routeCells.commitIfEdited();
    syncControls (true);
}

// Unlike sync(), this doesn't commit text waiting in the route cells, so it suits changes that
// come from elsewhere while the user is typing.
void WiresView::Builder::follow()
{
    syncControls (false);
}

// Brings all controls in line with the picked source, lane and wire. The order matters: values
// first, then visibility, then the layout, which reads both.
void WiresView::Builder::syncControls (bool forceRoute)
{
    // The source's fields are read once here and shown from this copy. A change that arrives
    // during the update differs from seen, so isStale() reports it afterwards.
    seen = snapshot();
    const int world = seen.world;
    const bool validSource = juce::isPositiveAndBelow (source, WiresRuntime::numSources);

    for (int i = 0; i < (int) sourcePicks.size(); ++i)
    {
        sourcePicks[(size_t) i].setContent (wiresSourceName (i, world), {}, sourceColour (i));
        sourcePicks[(size_t) i].setSelected (i == source);
    }

    for (int j = 0; j < (int) lanePicks.size(); ++j)
    {
        lanePicks[(size_t) j].setContent (wiresEventName (source, j, world), validSource ? laneHint (source, j, world) : juce::String(),
                                          sourceColour (source));
        lanePicks[(size_t) j].setSelected (j == lane);
    }

    wirePicks[0].setSelected (wire == 0);
    wirePicks[1].setSelected (wire == 1);

    present = (seen.wires & (1 << (lane + 3 * wire))) != 0;

    channelChip.setValue (seen.channel);
    ccChip.setValue (lane == 0 ? seen.ccX : seen.ccY);
    noteChip.setValue (seen.note);

    lead.setSourceColour (sourceColour (source));
    lead.setValue ((float) seen.leadMs / 1000.0f);

    const double rate = processor.engine.sampleRate.load (std::memory_order_relaxed);
    // The lag is divided by the sample rate to give seconds: 96000 at 48000 Hz is 2 s, or 40 % of
    // the track. While the rate is 0 the limit shows as 0 instead of dividing by it.
    lead.setLimit (rate > 0.0 ? (float) (processor.engine.lag.load (std::memory_order_relaxed) / rate) : 0.0f);

    const bool midi = wire == 0;
    channelChip.setVisible (midi);
    // On MIDI, lanes 0 and 1 send a CC and lane 2 a note, so these two chips never show together;
    // resized() relies on that and gives them the same place.
    ccChip.setVisible (midi && lane != 2);
    noteChip.setVisible (midi && lane == 2 && ! playsWorldNotes (source));

    if (wire == 1 && validSource)
    {
        // Routes lie three to a source: source 2, lane 1 is route 7. Binding comes before the
        // refresh so that the cells load the new route's values.
        routeCells.bind (processor.oscConfig.routes[(size_t) (source * 3 + juce::jlimit (0, 2, lane))], source);
        routeCells.refresh (forceRoute);
        routeCells.setVisible (true);
    }
    else
    {
        routeCells.setVisible (false);
    }

    // On lane 2 the lead is hidden for MIDI but kept for OSC; source 7 has none on either wire.
    lead.setVisible (source != 7 && ! (midi && lane == 2));

    const juce::String caption (present ? "DONE" : "ADD THIS WIRE");

    if (addButton.getButtonText() != caption)
        addButton.setButtonText (caption);

    removeButton.setVisible (present);

    // Called by hand because the size hasn't changed, while captions, visibility and present have,
    // and the layout depends on all three.
    resized();
    repaint();
}

// Stacks three rows of 26, 32 and 26 pixels with gaps of 6, which with the margins needs a height
// of 112. Row 3 is filled from both ends: wire picks from the left, buttons and lead from the
// right, and the chips or route cells get what remains.
void WiresView::Builder::resized()
{
    const int width = juce::jmax (0, getWidth() - 20);
    int heightLeft = juce::jmax (0, getHeight() - 16);
    // paint works out the same label width for itself; the two have to agree or the labels run
    // into the picks.
    const int labelWidth = juce::jmin (width, 60);
    const int left = 10 + labelWidth;
    const int right = 10 + width;
    int y = 8;

    // Hands out height from the top, so a short panel shrinks its last row first: a height of 90
    // leaves 74, the first two rows and gaps use 70, and row 3 gets 4.
    auto nextRow = [&] (int h)
    {
        const int rowH = juce::jmin (heightLeft, h);
        const juce::Rectangle<int> row (left, y, juce::jmax (0, right - left), rowH);
        y += rowH;
        heightLeft -= rowH;
        return row;
    };

    auto gap = [&] (int h)
    {
        const int g = juce::jmin (heightLeft, h);
        y += g;
        heightLeft -= g;
    };

    // A fixedWidth of 0 means each pick's own preferred width. Picks that no longer fit shrink,
    // down to a width of 0, and don't run past the row. The x returned includes the gap after the
    // last pick.
    auto placeLeftToRight = [] (juce::Rectangle<int> row, auto& picks, int fixedWidth, int gapAfter)
    {
        int x = row.getX();

        for (auto& p : picks)
        {
            const int rest = juce::jmax (0, row.getRight() - x);
            const int w = juce::jmin (rest, fixedWidth > 0 ? fixedWidth : p.preferredWidth());
            p.setBounds (x, row.getY(), w, row.getHeight());
            x += w;
            x += juce::jmin (juce::jmax (0, row.getRight() - x), gapAfter);
        }

        return x;
    };

    placeLeftToRight (nextRow (26), sourcePicks, 0, 5);
    gap (6);
    placeLeftToRight (nextRow (32), lanePicks, 0, 5);
    gap (6);
    const auto row3 = nextRow (26);
    int x = placeLeftToRight (row3, wirePicks, 52, 5);
    x += juce::jmin (juce::jmax (0, row3.getRight() - x), 10);

    // The right end of row 3, from the right.
    int r = row3.getRight();

    // Cuts a strip off the right end and moves r left; a call whose result is dropped makes a gap.
    // With r at 590 and a wire present, the add button takes 526..590, cancel 456..520 and remove
    // 380..450, which leaves r at 370 after the last gap.
    auto takeRight = [&] (int w)
    {
        const int z = juce::jmin (juce::jmax (0, r - x), w);
        r -= z;
        return juce::Rectangle<int> (r, row3.getY(), z, row3.getHeight());
    };

    auto centred = [] (juce::Rectangle<int> zone, int h) { return zone.withSizeKeepingCentre (zone.getWidth(), h); };

    addButton.setBounds (centred (takeRight (present ? 64 : 120), 22));
    takeRight (6);
    cancelButton.setBounds (centred (takeRight (64), 22));
    takeRight (6);

    if (present)
    {
        removeButton.setBounds (centred (takeRight (70), 22));
        takeRight (10);
    }

    if (lead.isVisible())
    {
        const int rest = juce::jmax (0, r - x);
        // Takes at most half of what is left, and no more than 240, so the chips or route cells
        // keep the other half. With 176 pixels left the lead gets 88.
        lead.setBounds (takeRight (juce::jmin (rest, rest / 2, 240)));
        takeRight (10);
    }

    freeArea = { x, row3.getY(), juce::jmax (0, r - x), row3.getHeight() };

    if (channelChip.isVisible())
    {
        Zones zones (freeArea.getX(), freeArea.getWidth(), freeArea.getHeight());
        auto chipIn = [&] (int zoneWidth, int chipWidth)
        {
            const auto zone = zones.take (zoneWidth);
            return juce::Rectangle<int> (zone.getX(), row3.getY(), zone.getWidth(), row3.getHeight())
                       .withSizeKeepingCentre (juce::jmin (zone.getWidth(), chipWidth), 20);
        };

        // Room for the labels paint draws left of the chips: "CH" takes 24 + 4 pixels here, and
        // the 36 below hold "CC" (24 + 4) or "NOTE" (28 + 2).
        zones.take (28);
        channelChip.setBounds (chipIn (30, 30));
        zones.take (36);
        // The note chip is a little wider than the CC chip. Both get the same bounds, as at most
        // one of them is visible.
        const auto ccZone = chipIn (noteChip.isVisible() ? 40 : 34, noteChip.isVisible() ? 40 : 34);
        ccChip.setBounds (ccZone);
        noteChip.setBounds (ccZone);
    }
    else
    {
        routeCells.setBounds (freeArea.withSizeKeepingCentre (freeArea.getWidth(), juce::jmin (20, freeArea.getHeight())));
    }

    // Kept for paint, which lines its three labels up with the rows as they were really placed,
    // shrunk ones included.
    rowTops = { sourcePicks[0].getBounds().getY(), lanePicks[0].getBounds().getY(), row3.getY() };
    rowHeights = { sourcePicks[0].getHeight(), lanePicks[0].getHeight(), row3.getHeight() };
}

void WiresView::Builder::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (gloam::currentTheme().raised);
    g.fillRect (bounds);
    g.setColour (gloam::HudColours::accent.withAlpha ((juce::uint8) 0xb2));
    g.drawRect (bounds, 1.0f);

    const auto labelFont = core::hudFont (9.5f, false);
    const int labelWidth = juce::jmin (juce::jmax (0, getWidth() - 20), 60);
    const char* const labels[3] = { "SOURCE", "THING", "WIRE" };

    for (int i = 0; i < 3; ++i)
        drawZoneText (g, labels[i], { 10, rowTops[(size_t) i], labelWidth, rowHeights[(size_t) i] }, labelFont,
                      gloam::HudColours::textFaint);

    const int rowY = rowTops[2], rowH = rowHeights[2];
    const auto dim = gloam::HudColours::textDim;

    if (channelChip.isVisible())
    {
        const auto ch = channelChip.getBounds();
        // Right-aligned, ending 4 pixels before the chip, so the label moves along with it.
        drawZoneText (g, "CH", { ch.getX() - 4 - 24, rowY, 24, rowH }, labelFont, dim, juce::Justification::centredRight);

        if (ccChip.isVisible())
        {
            const auto cc = ccChip.getBounds();
            drawZoneText (g, "CC", { cc.getX() - 4 - 24, rowY, 24, rowH }, labelFont, dim, juce::Justification::centredRight);
        }

        if (noteChip.isVisible())
        {
            const auto nc = noteChip.getBounds();
            drawZoneText (g, "NOTE", { nc.getX() - 2 - 28, rowY, 28, rowH }, labelFont, dim, juce::Justification::centredRight);
        }

        // Here both the CC and the note chip are hidden, so the text can take the free area from
        // 10 pixels after the channel chip.
        if (wire == 0 && lane == 2 && playsWorldNotes (source))
        {
            const int from = ch.getRight() + 10;
            drawZoneText (g, "the stream's own notes, at lens pitch, at NOW",
                          { from, rowY, juce::jmax (0, freeArea.getRight() - from), rowH }, labelFont, dim);
        }
    }
}
