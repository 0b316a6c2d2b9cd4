// The MIDI/OSC page's small controls: text fields, value chips, route cells and the setup line.

#include "ui/pages/WiresView.h"
#include "ui/pages/WiresViewDrawing.h"

#include "platform/Environment.h"
#include "processor/GloamwoodProcessor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

using namespace wires_drawing;

//==============================================================================
void WiresView::styleWireField (juce::TextEditor& field, const juce::String& placeholder)
{
    using HC = juce::TextEditor;
    namespace colours = gloam::HudColours;

    field.setFont (core::hudFont (10.0f, false));
    field.applyFontToAllText (core::hudFont (10.0f, false));
    field.setColour (HC::backgroundColourId, juce::Colours::transparentBlack);
    field.setColour (HC::textColourId, colours::text);
    field.setColour (HC::outlineColourId, colours::text.withAlpha ((juce::uint8) 0x29));
    field.setColour (HC::focusedOutlineColourId, colours::accent);
    field.setColour (HC::highlightColourId, colours::accentWash);
    field.setColour (juce::CaretComponent::caretColourId, colours::accent);
    field.setTextToShowWhenEmpty (placeholder, colours::text.withAlpha ((juce::uint8) 0x47));
    field.setIndents (4, 2);
}

// Puts stored text into the field and notes it as shown, the mark by which later typing is told
// apart from the settings. The setText call is skipped when the text already matches, which leaves
// the caret alone, and its false argument keeps change listeners quiet.
void WiresView::Field::show (const juce::String& text)
{
    shown = text;

    if (getText() != text)
        setText (text, false);
}

//==============================================================================
WiresView::ValueChip::ValueChip (Kind kindToUse, juce::LookAndFeel& menuLook)
    : kind (kindToUse), look (menuLook)
{
    switch (kind)
    {
        case Kind::channel: minValue = 1;  maxValue = 16;  break;
        case Kind::cc:      minValue = 0;  maxValue = 127; break;
        case Kind::note:    minValue = 0;  maxValue = 127; break;
        case Kind::rate:    minValue = 10; maxValue = 60;  break;
    }
}

// Takes a value from the owner without calling onChange, so showing a stored setting does not
// write it back. Out-of-range input is clamped first: 200 on a cc chip becomes 127.
void WiresView::ValueChip::setValue (int v)
{
    v = juce::jlimit (minValue, maxValue, v);

    if (v != value)
    {
        value = v;
        repaint();
    }
}

juce::String WiresView::ValueChip::valueText (int v) const
{
    return kind == Kind::note ? noteName (v) : juce::String (v);
}

void WiresView::ValueChip::paint (juce::Graphics& g)
{
    g.setColour (gloam::HudColours::text.withAlpha ((juce::uint8) 0x4c));
    g.drawRect (juce::Rectangle<float> (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f), 1.0f);

    g.setFont (core::hudFont (10.5f, true));
    g.setColour (gloam::HudColours::text);
    g.drawText (valueText (value), getLocalBounds(), juce::Justification::centred, false);
}

void WiresView::ValueChip::handlePointer (const core::ui::PointerEvent& e)
{
    using core::ui::PointerPhase;

    const bool tapped = tap.isTap (e);

    switch (e.phase)
    {
        case PointerPhase::down:
            dragStartValue = value;
            dragging = false;
            dragStartY = e.position.y;
            break;

        case PointerPhase::drag:
        {
            // Screen y grows downwards, so moving up gives a positive rise and a larger value.
            const float rise = dragStartY - e.position.y;

            // Movement within 4 px can still end as a tap. Once dragging is set it stays set until
            // the next down, so returning to the start point does not open the menu.
            if (std::abs (rise) > 4.0f)
                dragging = true;

            if (dragging)
            {
                // Each step counts from the value at the down event, not from the current one, so
                // repeated drag events do not add up. At 5 px a step, a start of 60 and a rise of
                // 27 px give 60 + 5 = 65.
                const int v = juce::jlimit (minValue, maxValue, dragStartValue + (int) (rise / 5.0f));

                if (v != value)
                {
                    value = v;
                    repaint();

                    if (onChange)
                        onChange (v);
                }
            }
            break;
        }

        case PointerPhase::up:
            // onChange has already reported the steps of the drag; onChangeEnd is for the lasting
            // result. A drag from 30 to 33 and back to 30 ends without it, because nothing differs
            // from the start.
            if (! dragging && tapped)
                showMenu();
            else if (dragging && value != dragStartValue && onChangeEnd)
                onChangeEnd (value);
            break;

        case PointerPhase::move:
        case PointerPhase::exit:
            break;
    }
}

juce::PopupMenu WiresView::ValueChip::buildMenu() const
{
    juce::PopupMenu menu;

    // Item ids are shifted up by one because JUCE returns 0 for a dismissed menu, and 0 is a real
    // cc or note value. menuPicked takes the one off again.
    auto addValue = [this] (juce::PopupMenu& m, int v) { m.addItem (v + 1, valueText (v), true, v == value); };

    if (kind == Kind::rate)
    {
        for (int v : { 10, 15, 20, 30, 45, 60 })
            addValue (menu, v);
    }
    else if (maxValue - minValue >= 20)
    {
        // Notes are grouped by octave and cc numbers by 16. Channels, with a span of 15, stay
        // below the limit of 20 and get the flat list.
        const int group = kind == Kind::note ? 12 : 16;

        for (int first = 0; first <= 127; first += group)
        {
            const int last = juce::jmin (127, first + group - 1);
            juce::PopupMenu sub;

            for (int v = first; v <= last; ++v)
                addValue (sub, v);

            menu.addSubMenu (valueText (first) + " .. " + valueText (last), sub, true, nullptr,
                             value >= first && value <= last);
        }
    }
    else
    {
        for (int v = minValue; v <= maxValue; ++v)
            addValue (menu, v);
    }

    return menu;
}

// A result of 0 means that the menu was dismissed, and the value stays. A pick is a finished
// change, so both hooks run, even when the picked value is the current one.
void WiresView::ValueChip::menuPicked (int result)
{
    if (result <= 0)
        return;

    value = juce::jlimit (minValue, maxValue, result - 1);
    repaint();

    if (onChange)
        onChange (value);

    if (onChangeEnd)
        onChangeEnd (value);
}

void WiresView::ValueChip::showMenu()
{
    auto menu = buildMenu();
    menu.setLookAndFeel (&look);

    // The menu answers later, when the chip may be gone. The callback therefore holds a
    // SafePointer, which turns null on deletion, and not a plain this.
    juce::Component::SafePointer<ValueChip> safe (this);

    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (this)
                            .withDeletionCheck (*this)
                            .withTargetScreenArea (getScreenBounds())
                            .withMinimumWidth (getWidth()),
                        [safe] (int result)
                        {
                            if (auto* chip = safe.getComponent())
                                chip->menuPicked (result);
                        });
}

//==============================================================================
WiresView::RouteCells::RouteCells (core::osc::Route& routeToShow, juce::LookAndFeel& look,
                                   std::function<void()> changeHook)
    : onChange (std::move (changeHook)), route (&routeToShow)
{
    setLookAndFeel (&look);

    styleWireField (addressField, "/qx contract");
    // The placeholders show what commit() stores for a blank bound: 0 for min and 1 for max.
    styleWireField (minField, "0");
    styleWireField (maxField, "1");

    for (auto* f : { &minField, &maxField })
    {
        f->setInputRestrictions (8, "0123456789.-");
        f->setJustification (juce::Justification::centred);
    }

    for (auto* f : { &addressField, &minField, &maxField })
    {
        // Return and a focus loss can follow each other on the same text. The second commit() then
        // finds nothing changed and does not call onChange again.
        f->onReturnKey = [this] { commit(); };
        f->onFocusLost = [this] { commit(); };
        f->onEscapeKey = [this]
        {
            // The stored values are put back before onEscape runs. Should the hook hide the cells
            // or move the focus, the commit() that follows finds no typed text left to store.
            refresh (true);

            if (onEscape)
                onEscape();
        };
        addAndMakeVisible (*f);
    }

    typeButton.setLookAndFeel (&look);
    typeButton.setWantsKeyboardFocus (false);
    typeButton.setTooltip ("The OSC type tag: a float, or an int for receivers that type-check");
    typeButton.onClick = [this]
    {
        if (route == nullptr)
            return;

        route->asInt = ! route->asInt;
        refresh (true);

        if (onChange)
            onChange();
    };
    addAndMakeVisible (typeButton);

    // The usual tooltip is kept as a member because showAddressVerdict swaps it for an error text
    // and back. It must be set before the first refresh, which runs that check.
    addressTooltip = "Where this value goes. Blank = the family /qx address at 0..1. {i} in an address = the source index.";
    addressField.setTooltip (addressTooltip);
    minField.setTooltip ("The receiver's range: min > max inverts, min = max pins a constant");

    refresh (true);
}

WiresView::RouteCells::~RouteCells()
{
    typeButton.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

// Points the cells at another route without touching the fields. Typing still waiting must be
// committed before this call, or it would land in the new route, and a refresh must follow to show
// the new values. The route is held by pointer and has to outlive the binding.
void WiresView::RouteCells::bind (core::osc::Route& routeToShow, int sourceIndex)
{
    route = &routeToShow;
    source = sourceIndex;
}

bool WiresView::RouteCells::fieldHasFocus (const juce::TextEditor& field)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && (focused == &field || field.isParentOf (focused));
}

bool WiresView::RouteCells::hasEdits() const
{
    return addressField.isEdited() || minField.isEdited() || maxField.isEdited();
}

// Copies the route into the fields. A forced refresh replaces typed text; an unforced one leaves a
// field alone while it has the focus or holds typing. The address check at the end reads the
// stored route, so the warning changes with a commit and not with each key.
void WiresView::RouteCells::refresh (bool force)
{
    if (route == nullptr)
        return;

    auto update = [force] (Field& field, const juce::String& text)
    {
        if (force || (! fieldHasFocus (field) && ! field.isEdited()))
            field.show (text);
    };

    update (addressField, route->addr);
    update (minField, formatRouteNumber (route->min));
    update (maxField, formatRouteNumber (route->max));

    const juce::String caption (route->asInt ? "INT" : "FLT");

    if (typeButton.getButtonText() != caption)
        typeButton.setButtonText (caption);

    showAddressVerdict();
}

// Marks an address that cannot be sent with amber text and outline, and gives the reason as the
// tooltip. One that expands to "foo" is told that an OSC address starts with "/". Without a route
// or a problem the usual look returns.
void WiresView::RouteCells::showAddressVerdict()
{
    const auto problem = route != nullptr ? routeAddressProblem (route->addr, source) : juce::String();
    const auto colour = problem.isEmpty() ? gloam::HudColours::text : gloam::HudColours::amber;
    const auto outline = problem.isEmpty() ? gloam::HudColours::text.withAlpha ((juce::uint8) 0x29) : gloam::HudColours::amber;
    const auto tooltip = problem.isEmpty() ? addressTooltip : "Not sent: " + problem + ".";

    // JUCE repaints neither for a new text colour nor for a new outline: the field is asked to.
    if (addressField.findColour (juce::TextEditor::textColourId) != colour
        || addressField.findColour (juce::TextEditor::outlineColourId) != outline)
    {
        addressField.setColour (juce::TextEditor::outlineColourId, outline);
        // This call also sets textColourId, which the comparison above reads the next time.
        addressField.applyColourToAllText (colour);
        addressField.repaint();
    }

    if (addressField.getTooltip() != tooltip)
        addressField.setTooltip (tooltip);
}

// Reads all three fields into the route. Blank bounds stand for 0 and 1, so "5" with a blank max
// gives 5 .. 1, an inverted range.
void WiresView::RouteCells::commit()
{
    if (route == nullptr)
        return;

    const auto address = addressField.getText().trim();
    const auto minText = minField.getText().trim();
    const auto maxText = maxField.getText().trim();
    const float newMin = minText.isNotEmpty() ? minText.getFloatValue() : 0.0f;
    const float newMax = maxText.isNotEmpty() ? maxText.getFloatValue() : 1.0f;

    // Exact comparison on purpose: a NaN bound always counts as changed.
    const bool changed = address != route->addr || ! (newMin == route->min) || ! (newMax == route->max);

    if (changed)
    {
        route->addr = address;
        route->min = newMin;
        route->max = newMax;
    }

    // The fields are rewritten even when nothing changed: "0.50" goes back to "0.5" and outer
    // blanks vanish. This comes after the store, since it reads the route.
    refresh (true);

    if (changed && onChange)
        onChange();
}

void WiresView::RouteCells::commitIfEdited()
{
    if (hasEdits())
        commit();
}

void WiresView::RouteCells::resized()
{
    auto area = getLocalBounds();
    // Widths are cut from the right and clipped to what is left, so the address field gives way
    // first. At a width of 300 the fixed cells and gaps take 128, and the address gets the other
    // 172 less its 4 px gap.
    auto cut = [&area] (int w) { return area.removeFromRight (juce::jmin (area.getWidth(), w)); };

    typeButton.setBounds (cut (34));
    cut (3);
    maxField.setBounds (cut (44));
    cut (3);
    minField.setBounds (cut (44));
    addressField.setBounds (area.withTrimmedRight (juce::jmin (area.getWidth(), 4)));
}

//==============================================================================
WiresView::SetupLine::SetupLine (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look,
                                 std::function<bool()> saveHook)
    : rateChip (ValueChip::Kind::rate, look),
      ccRateChip (ValueChip::Kind::rate, look),
      processor (processorToUse),
      saveSettings (std::move (saveHook))
{
    setLookAndFeel (&look);

    onButton.setLookAndFeel (&look);
    onButton.setWantsKeyboardFocus (false);
    // The button flips its own state before onClick runs, so getToggleState already gives the new
    // setting.
    onButton.setClickingTogglesState (true);
    onButton.setTooltip ("The OSC wire (UDP) to the target");
    onButton.onClick = [this]
    {
        processor.oscConfig.enabled = onButton.getToggleState();
        save();
    };
    addAndMakeVisible (onButton);

    styleWireField (hostField, "127.0.0.1");
    styleWireField (portField, "7000");
    hostField.setInputRestrictions (maxHostLength);
    portField.setInputRestrictions (5, "0123456789");
    portField.setJustification (juce::Justification::centred);

    for (auto* f : { &hostField, &portField })
    {
        f->onReturnKey = [this] { commit(); };
        f->onFocusLost = [this] { commit(); };
        addAndMakeVisible (*f);
    }

    hostField.show (processor.oscConfig.host);
    portField.show (juce::String (processor.oscConfig.port));

    rateChip.setTooltip ("How often OSC values are sent");
    // A drag steps through the rates on the chip; the rate is applied and "osc.xml" written once,
    // when the drag ends (or a rate is picked from the menu).
    rateChip.onChange = [this] (int v) { processor.oscConfig.continuousHz = v; };
    rateChip.onChangeEnd = [this] (int) { save(); };

    ccRateChip.setTooltip ("How often MIDI CC values are sent");
    // This rate lives in a runtime atomic and not in oscConfig, so it is stored at each drag step
    // and has no onChangeEnd that saves.
    ccRateChip.onChange = [this] (int v)
    {
        processor.wiresRuntime.ccHz.store (juce::jlimit (10, 60, v), std::memory_order_relaxed);
    };

    addAndMakeVisible (rateChip);
    addAndMakeVisible (ccRateChip);

    refresh();
}

WiresView::SetupLine::~SetupLine()
{
    onButton.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void WiresView::SetupLine::save()
{
    if (saveSettings)
        saveSettings();

    // Saving takes in what another instance saved meanwhile: fields nobody is typing in follow.
    refresh();
}

void WiresView::SetupLine::refresh()
{
    const auto& config = processor.oscConfig;

    // Without a notification, showing the stored state cannot run onClick and cause another save.
    onButton.setToggleState (config.enabled, juce::dontSendNotification);
    // During a drag this reads the rate that onChange has just stored, so the chip keeps its
    // place. An out-of-range setting is clamped for display only.
    rateChip.setValue (juce::jlimit (10, 60, config.continuousHz));
    ccRateChip.setValue (juce::jlimit (10, 60, (int) processor.wiresRuntime.ccHz.load (std::memory_order_relaxed)));

    // The fields follow the settings only while they hold what was last shown in them, so a
    // change that arrives from elsewhere is seen and typing is never overwritten.
    if (! hostField.isEdited() && hostField.shownText() != config.host)
        hostField.show (config.host);

    const juce::String port (config.port);

    if (! portField.isEdited() && portField.shownText() != port)
        portField.show (port);
}

void WiresView::SetupLine::commit()
{
    auto& config = processor.oscConfig;

    // The second trim removes a blank that the cut at maxHostLength may leave at the end.
    const auto host = hostField.getText().trim().substring (0, maxHostLength).trim();
    const auto portText = portField.getText().trim();
    // A blank or 0 ends as port 1 and 70000 as 65535, so the stored port stays within 1 to 65535.
    int port = portText.isEmpty() ? 0 : platform::leadingInteger (portText);
    port = port <= 0 ? 1 : juce::jmin (port, 65535);

    if (host != config.host || port != config.port)
    {
        config.host = host.isEmpty() ? juce::String ("127.0.0.1") : host;
        config.port = port;
        // The fields take the stored text before save(), because its refresh passes over a field
        // that still counts as edited.
        hostField.show (config.host);
        portField.show (juce::String (config.port));
        save();
        return;
    }

    // Nothing changed (blanks around the same host): the fields show the stored text again.
    hostField.show (config.host);
    portField.show (juce::String (config.port));
}

void WiresView::SetupLine::commitIfEdited()
{
    if (hasEdits())
        commit();
}

void WiresView::SetupLine::resized()
{
    const int y = (getHeight() - 20) / 2;
    // These widths and those in paint() describe one row and must change together. Counted from
    // the row's start, the port field ends at 250 in both, and the rate chip begins at 300.
    Zones zones (10, juce::jmax (0, getWidth() - 20), getHeight());

    auto place = [&] (juce::Component& c, int zoneWidth, int controlWidth)
    {
        const auto zone = zones.take (zoneWidth);
        c.setBounds (juce::Rectangle<int> (zone.getX(), y, zone.getWidth(), 20)
                         .withSizeKeepingCentre (juce::jmin (zone.getWidth(), controlWidth), 20));
    };

    zones.take (40);
    place (onButton, 36, 36);
    zones.take (10);
    place (hostField, 110, 110);
    zones.take (8);
    place (portField, 46, 46);
    zones.take (50);
    place (rateChip, 34, 34);
    zones.take (102);
    place (ccRateChip, 34, 34);
}

void WiresView::SetupLine::paint (juce::Graphics& g)
{
    const int h = getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (gloam::currentTheme().panel);
    g.fillRect (bounds);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 26));
    g.drawRect (bounds, 1.0f);

    const auto font = core::hudFont (9.5f, false);
    const auto dim = gloam::HudColours::textDim;
    Zones zones (10, juce::jmax (0, getWidth() - 20), h);

    drawZoneText (g, "OSC", zones.take (40), font, dim);
    // The text skips the space of the toggle, the gap and the host field, which resized() places
    // there.
    zones.take (36 + 10 + 110);
    drawZoneText (g, ":", zones.take (8), font, dim, juce::Justification::centred);
    zones.take (46);
    zones.take (10);
    drawZoneText (g, "RATE", zones.take (40), font, dim);
    zones.take (44);

    const auto divider = zones.take (22);
    g.setColour (gloam::HudColours::textFaint);
    g.fillRect (juce::Rectangle<float> ((float) divider.getCentreX(), 8.0f, 1.0f, (float) juce::jmax (0, h - 16)));

    zones.take (10);
    drawZoneText (g, "MIDI CC", zones.take (60), font, dim);
    zones.take (38);
    drawZoneText (g, "Hz", zones.take (22), font, dim);

    drawZoneText (g, "this machine, not the preset", zones.rest(), font, gloam::HudColours::textFaint,
                  juce::Justification::centredRight);
}
