#pragma once

#include "processor/music/OscOutput.h"
#include "ui/shell/HudLookAndFeel.h"
#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class GloamwoodProcessor;

// The MIDI/OSC page: the wires that exist (one row each, with a meter, solo and remove), the
// MIDI and OSC status line, the OSC setup line, and the builder in which a wire is made or edited.
// The page keeps no wires of its own: it reads and writes the processor's live wires table, solo
// and OSC settings on the message thread.
//
// Addressing: source 0..7, lane 0 x, 1 y, 2 events; wire 0 MIDI, 1 OSC. A wire exists while bit
// (lane + 3 * wire) of its source's mask is set; its OSC route is source * 3 + lane and a solo
// names source * 2 + lane (lanes 0 and 1 only).
class WiresView : public juce::Component,
                  private juce::Timer
{
    GloamwoodProcessor& processor;

public:
    explicit WiresView (GloamwoodProcessor& processorToUse);
    ~WiresView() override;

    //==============================================================================
    // Shared helpers.

    // The theme colour of a wire source.
    static juce::Colour sourceColour (int source);

    // A route bound as it is shown and typed: three decimals, trailing zeros and point removed.
    static juce::String formatRouteNumber (float value);

    // Sharp note names with the octave, middle C (60) = C4.
    static juce::String noteName (int note);

    // Why a route address cannot leave as OSC once "{i}" is expanded for this source, or empty
    // when it can (an empty address stands for the family's default and is always fine).
    static juce::String routeAddressProblem (const juce::String& address, int source);

    // The look every text field of the page shares.
    static void styleWireField (juce::TextEditor& field, const juce::String& placeholder);

    // The hint under a lane pick, by source, lane and world kind.
    static juce::String laneHint (int source, int lane, int world);

    //==============================================================================
    // A text field that knows whether the user has typed in it since the page last wrote it, so
    // that nothing the page writes ever replaces unsaved typing (JUCE posts the return-key and
    // focus-loss callbacks, so typed text can wait unfocused for a moment).
    class Field : public juce::TextEditor
    {
    public:
        // Shows this text as the stored value (no change notification).
        void show (const juce::String& text);

        // True when the text differs from what show() last wrote.
        bool isEdited() const { return getText() != shown; }

        const juce::String& shownText() const noexcept { return shown; }

    private:
        juce::String shown;
    };

    //==============================================================================
    // A small number field: dragged up and down (one step per 5 px) or clicked for a menu.
    class ValueChip : public juce::Component,
                      public juce::SettableTooltipClient,
                      public core::ui::PointerTarget
    {
    public:
        enum class Kind { channel = 0, cc = 1, note = 2, rate = 3 };

        ValueChip (Kind kind, juce::LookAndFeel& menuLook);

        std::function<void (int)> onChange;

        // Once a change is complete: at the end of a drag that moved the value, and after a menu
        // pick (onChange has reported every step already). For what is costly to take in, such
        // as writing a file.
        std::function<void (int)> onChangeEnd;

        // Shows a value from the owner (clamped); repaints when it changed, never calls onChange.
        void setValue (int v);
        int getValue() const noexcept { return value; }
        int getMin() const noexcept { return minValue; }
        int getMax() const noexcept { return maxValue; }
        Kind getKind() const noexcept { return kind; }

        // The menu a click opens; item ids are value + 1.
        juce::PopupMenu buildMenu() const;

        // What a menu result does: a pick above 0 sets the value and reports it (also the same one).
        void menuPicked (int result);

        // The value as the chip shows it.
        juce::String valueText (int v) const;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
        void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
        void handlePointer (const core::ui::PointerEvent& e) override;

    private:
        void showMenu();

        const Kind kind;
        juce::LookAndFeel& look;
        int minValue = 0, maxValue = 127;
        int value = 0;
        int dragStartValue = 0;
        float dragStartY = 0.0f;
        core::ui::TapTracker tap;
        bool dragging = false;

        JUCE_DECLARE_NON_COPYABLE (ValueChip)
    };

    //==============================================================================
    // The OSC part of the builder: address, min, max and type of one route.
    class RouteCells : public juce::Component
    {
    public:
        RouteCells (core::osc::Route& routeToShow, juce::LookAndFeel& look, std::function<void()> changeHook);
        ~RouteCells() override;

        std::function<void()> onChange;

        // Escape in a field: the typing is dropped (the fields show the route again), then this.
        std::function<void()> onEscape;

        // Shows another route; the source expands "{i}" when the address is checked.
        void bind (core::osc::Route& routeToShow, int sourceIndex);

        // Brings the fields in line with the route; without force a field the user is typing in
        // (focused or edited) is left alone.
        void refresh (bool force);

        // Takes the three fields into the route when they differ from it.
        void commit();

        // Commits only when a field holds typing that has not been taken yet.
        void commitIfEdited();
        bool hasEdits() const;

        const core::osc::Route* boundRoute() const noexcept { return route; }

        void resized() override;

        Field addressField, minField, maxField;
        juce::TextButton typeButton;

    private:
        void showAddressVerdict();
        static bool fieldHasFocus (const juce::TextEditor& field);

        core::osc::Route* route = nullptr;
        int source = 0;
        juce::String addressTooltip;

        JUCE_DECLARE_NON_COPYABLE (RouteCells)
    };

    //==============================================================================
    // This machine's OSC settings and the MIDI CC rate, under the status line.
    class SetupLine : public juce::Component
    {
    public:
        SetupLine (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look,
                   std::function<bool()> saveSettings);
        ~SetupLine() override;

        void refresh();

        // Takes the host and port fields into the settings when they changed.
        void commit();
        void commitIfEdited();
        bool hasEdits() const { return hostField.isEdited() || portField.isEdited(); }

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextButton onButton { "ON" };
        Field hostField, portField;
        ValueChip rateChip, ccRateChip;

        // The longest host name the field takes (the longest name DNS allows).
        static constexpr int maxHostLength = 253;

    private:
        void save();

        GloamwoodProcessor& processor;
        std::function<bool()> saveSettings;

        JUCE_DECLARE_NON_COPYABLE (SetupLine)
    };

    //==============================================================================
    // One choice of the builder: a caption, an optional second line and a colour.
    class PickButton : public juce::Component,
                       public juce::SettableTooltipClient,
                       public core::ui::PointerTarget
    {
    public:
        PickButton();

        std::function<void()> onClick;

        void setContent (const juce::String& caption, const juce::String& subCaption, juce::Colour colour);
        void setSelected (bool shouldBeSelected);
        bool isSelected() const noexcept { return selected; }
        const juce::String& getCaption() const noexcept { return caption; }
        const juce::String& getSubCaption() const noexcept { return subCaption; }
        juce::Colour getColour() const noexcept { return colour; }

        int preferredWidth() const;

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
        void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
        void handlePointer (const core::ui::PointerEvent& e) override;

    private:
        juce::String caption, subCaption;
        juce::Colour colour;
        bool selected = false;
        core::ui::TapTracker tap;

        JUCE_DECLARE_NON_COPYABLE (PickButton)
    };

    //==============================================================================
    // LEAD: how far ahead of the sound a source's wires leave, 0..5 s in tenths.
    class LeadSlider : public juce::Component,
                       public core::ui::PointerTarget
    {
    public:
        std::function<void (float)> onChange;

        void setSourceColour (juce::Colour c);
        void setValue (float seconds);
        void setLimit (float seconds);
        float getValue() const noexcept { return value; }
        float getLimit() const noexcept { return limit; }
        juce::Colour getColour() const noexcept { return colour; }

        float trackLength() const noexcept { return (float) juce::jmax (0, getWidth() - 92); }

        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
        void handlePointer (const core::ui::PointerEvent& e) override;

    private:
        juce::Colour colour;
        float value = 0.0f;
        float limit = 5.0f;
    };

    //==============================================================================
    // The panel in which one wire is chosen (source, thing, wire) and set up.
    class Builder : public juce::Component
    {
    public:
        Builder (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look, std::function<bool()> saveSettings);
        ~Builder() override;

        int source = 2;
        int lane = 0;
        int wire = 0;
        bool present = false;

        std::function<void()> onClose;

        // Brings every control in line with the choice and the processor. Typing waiting in the
        // route cells is taken into the route it was typed for first.
        void sync();

        // The same after a change made elsewhere (another world, a preset, the host): the route
        // cells keep a field the user is typing in.
        void follow();

        // True when the world or the chosen source's settings changed since the last sync.
        bool isStale() const;

        void paint (juce::Graphics&) override;
        void resized() override;

        std::array<PickButton, 8> sourcePicks;
        std::array<PickButton, 3> lanePicks;
        std::array<PickButton, 2> wirePicks;
        ValueChip channelChip, ccChip, noteChip;
        RouteCells routeCells;
        LeadSlider lead;
        juce::TextButton cancelButton { "CANCEL" }, addButton { "ADD THIS WIRE" }, removeButton { "REMOVE" };
        juce::Rectangle<int> freeArea;

    private:
        struct Seen
        {
            int world = -1, channel = 0, note = 0, ccX = 0, ccY = 0, leadMs = 0, wires = 0;
            bool operator== (const Seen& o) const noexcept;
        };

        Seen snapshot() const;
        void syncControls (bool forceRoute);
        void removeWire();

        GloamwoodProcessor& processor;
        Seen seen;
        std::array<int, 3> rowTops {}, rowHeights {};    // the three rows, for the labels

        JUCE_DECLARE_NON_COPYABLE (Builder)
    };

    //==============================================================================
    // One existing wire: names, target, lead, meter, solo and remove.
    class MapRow : public juce::Component,
                   public core::ui::PointerTarget
    {
    public:
        MapRow (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look, int source, int lane, int wire);
        ~MapRow() override;

        std::function<void (int, int, int)> onEdit;

        // `eventFlash`: the source's event flash the page took for this refresh (every events
        // row of the source lights from the same one).
        void refresh (float eventFlash);

        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
        void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
        void handlePointer (const core::ui::PointerEvent& e) override;

        const int source, lane, wire;
        juce::TextButton soloButton { "S" }, removeButton { "x" };

        const juce::String& targetText() const noexcept { return text; }
        const juce::String& leadLabel() const noexcept { return leadText; }
        bool isSoloed() const noexcept { return soloed; }
        bool isDimmed() const noexcept { return dimmed; }
        float meterValue() const noexcept { return value; }
        juce::Rectangle<int> meterBounds() const noexcept { return meterArea; }

        // The texts a row shows for a wire, as the processor's tables hold it now.
        static juce::String targetTextFor (const GloamwoodProcessor& p, int source, int lane, int wire);
        static juce::String leadTextFor (const GloamwoodProcessor& p, int source, int lane, int wire);

    private:
        GloamwoodProcessor& processor;
        juce::Rectangle<int> meterArea;
        juce::String text, leadText;
        bool soloed = false, dimmed = false;
        float value = 0.0f;
        float flash = 0.0f;
        int world = -1;
        core::ui::TapTracker tap;

        JUCE_DECLARE_NON_COPYABLE (MapRow)
    };

    //==============================================================================
    // The rows, one per existing wire, inside the page's viewport.
    class List : public juce::Component
    {
    public:
        List (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look);
        ~List() override;

        std::function<void (int, int, int)> onEdit;

        // The six wire bits of every source, source 0 in the highest bits.
        static std::uint64_t signatureOf (const GloamwoodProcessor& p);

        void rebuild();
        void layoutRows();
        void paint (juce::Graphics&) override;

        std::vector<std::unique_ptr<MapRow>> rows;
        std::uint64_t signature = ~(std::uint64_t) 0;
        int rowWidth = 400;

    private:
        GloamwoodProcessor& processor;
        juce::LookAndFeel& look;

        JUCE_DECLARE_NON_COPYABLE (List)
    };

    //==============================================================================
    // MIDI out switch, OSC state and target, the solo, and "SET UP".
    class StatusLine : public juce::Component
    {
    public:
        StatusLine (GloamwoodProcessor& processorToUse, juce::LookAndFeel& look);
        ~StatusLine() override;

        std::function<void()> onSetUp;

        void refresh();

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextButton outButton { "OUT" }, setUpButton { "SET UP" };

        const juce::String& oscStateText() const noexcept { return oscState; }
        const juce::String& targetText() const noexcept { return target; }
        const juce::String& soloLabel() const noexcept { return soloText; }

    private:
        GloamwoodProcessor& processor;
        juce::String oscState, target, soloText;

        JUCE_DECLARE_NON_COPYABLE (StatusLine)
    };

    //==============================================================================
    // Opens the builder on a wire: the picks and the settings follow it.
    void openBuilder (int source, int lane, int wire);
    void closeBuilder();

    // Escape closes an open builder, as its CANCEL does.
    bool keyPressed (const juce::KeyPress& key) override;

    // The periodic update: status, setup, rows and the open builder.
    void refresh();

    // Takes whatever was typed into the page's fields and not yet taken (the editor calls this
    // before it goes away: a deleted editor gets no focus loss).
    void commitTypedText();

    // Saves and applies the OSC settings; false when "osc.xml" could not be written.
    bool saveSettings();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    // The page's parts, in the order they are built.
    core::HudTheme::LookAndFeel lookAndFeel;
    StatusLine statusLine;
    SetupLine setupLine;
    juce::Viewport viewport;
    List list;
    juce::TextButton addButton { "ADD A WIRE" };
    Builder builder;

private:
    void timerCallback() override;
    void toggleSetupLine();

    // A solo whose lane has no wire left leaves no "S" to undo it with, yet mutes every other
    // value: it is dropped.
    void dropOrphanSolo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WiresView)
};
