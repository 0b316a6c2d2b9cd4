#pragma once

#include "processor/music/ScaleSequencer.h"
#include "ui/pages/ChordSettings.h"
#include "ui/pages/ChordSettingsPopup.h"
#include "ui/pages/StripPalette.h"
#include "ui/pages/TuningSystemPopup.h"
#include "ui/shell/HudLookAndFeel.h"
#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct TuningSystem;

namespace core
{
    //==============================================================================
    // The scale sequence drawn as a strip: one tinted block per segment in proportion to its
    // length, each with its root and scale, its length and a one-octave keyboard; a caption, the
    // tuning box, optional chord boxes, a playhead and a "+" button.
    //
    // The strip knows nothing of the processor: it reads and changes everything through its
    // hooks, keeps a local copy of the segment list that tick() refreshes, and writes the whole
    // list back after an edit. It never writes back what it only read: a list from a state or
    // preset is painted as it is, however odd its values.
    //
    // An edit is applied to the owner's list as it is at that moment (a preset or host state may
    // have replaced it since the strip last looked), and dropped when the segment it was made on
    // is no longer there. Popups never close inside their own handlers: the close is posted.
    class ScaleSequencerStrip : public juce::Component, public ui::PointerTarget
    {
    public:
        class SegmentEditor; // SegmentEditor.h

        struct Callbacks
        {
            // Copies the owner's segment list into the given one, reusing its storage so the
            // steady tick allocates nothing. Empty: the local list stays. An owner's list is a
            // live scale of the process (liveScales): removing a mode of a user tuning
            // renumbers it there, and the strip only reads it again.
            std::function<void (ScaleSequencerConfig&)> getConfig;
            // Stores the whole list. Empty: edits stay local until the next tick.
            std::function<void (const ScaleSequencerConfig&)> setConfig;
            // The play position in bars (any value; the strip wraps it). Empty: no playhead.
            std::function<double()> playPositionBars;
            // Whether the transport plays. Empty: stopped.
            std::function<bool()> isHostPlaying;
            // A segment's tint. Empty: the strip's own tints.
            std::function<juce::Colour (int segmentIndex)> segmentTint;
            // True with a colour and a level 0..1 while that pitch class sounds.
            std::function<bool (int pitchClass, juce::Colour& colour, float& level)> keyColour;
            // The selected tuning system (0 = 12-tone equal). Empty: 0.
            std::function<int()> tuningSystemIndex;
            // Selects a tuning system. Empty: no TUNING box.
            std::function<void (int systemIndex)> setTuningSystem;
            // Replaces the strip's own Scala import.
            std::function<void()> importTuning;
            // As keyColour, for a degree of a tuning of degreeCount degrees.
            std::function<bool (int degree, int degreeCount, juce::Colour& colour, float& level)> keyColourAt;
            // Shows a popup the strip owns near an anchor in strip coordinates. Empty: no popups.
            std::function<void (juce::Component* popup, juce::Rectangle<int> anchor)> showPopup;
            // Takes the shown popup off the screen and calls dismissPopups.
            std::function<void()> closePopup;
            // The chord voice's settings; without both no CHORD boxes.
            std::function<ChordSettings()> getChordSettings;
            std::function<void (const ChordSettings&)> setChordSettings;
            // Runs `edit` on the owner's current list under the owner's lock, stores the result
            // when `edit` returns true, and copies the list as it then stands into `result`.
            // Empty: the strip reads with getConfig, edits and writes back with setConfig.
            std::function<void (const std::function<bool (ScaleSequencerConfig&)>& edit, ScaleSequencerConfig& result)> editConfig;
        };

        // "+" adds segments only below this count.
        static constexpr int maxSegmentsByHand = 16;

        ScaleSequencerStrip();
        ~ScaleSequencerStrip() override;

        // Called by the editor's timer: refreshes the list, the playhead and the current
        // segment, lets a change flash fade, and repaints when the picture changed.
        void tick();

        // Closes the popups the strip owns: they leave the screen and the strip at once, and are
        // destroyed once the current event has returned (a close may come from inside a popup's
        // own call), or with the strip.
        void dismissPopups();

        // Whether this component is one of the popups the strip has open now.
        bool isOpenPopup (const juce::Component* popup) const noexcept;

        // The "+" button's action: a copy of the last segment without its custom mask, or
        // C major of 2 bars on an empty list; nothing on a list of 16.
        void appendSegment();

        // Ends a length drag as its release would have (the release never came: the pointer
        // left, the window lost focus, or the strip was hidden).
        void endDrag();

        bool isDragging() const noexcept { return dragSegment >= 0; }

        // Presses, drags and releases of the strip, tagged by pointer.
        void handlePointer (const ui::PointerEvent& e) override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void visibilityChanged() override;
        void mouseMove (const juce::MouseEvent& e) override { forwardMove (e); }
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
        void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
        void mouseExit (const juce::MouseEvent& e) override { forwardExit (e); }

        // A press this soon (ms) after a popup closed is the tap that closed it: it is ignored.
        static constexpr double pressGuardMs = 300.0;

        // The highest popup that fits above a box of the strip inside its outermost ancestor;
        // unlimited when the strip has no ancestor.
        int popupRoomAbove (juce::Rectangle<int> box) const;

        //==============================================================================
        // Geometry, shared by painting and hit tests. Lengths of 0 or less take no room, and
        // every sum of lengths is taken in 64 bits.
        struct Band
        {
            float x = 4.0f, y = 0.0f, width = 0.0f, height = 0.0f;
            std::int64_t totalBars = 0;   // the sum of the positive lengths
            double pixelsPerBar = 0.0;    // 0 when totalBars is 0
        };

        static Band bandFor (int width, int height, const ScaleSequencerConfig& config);
        static juce::Rectangle<float> segmentBounds (int width, int height, const ScaleSequencerConfig& config, int index);
        static int segmentAt (int width, int height, const ScaleSequencerConfig& config, juce::Point<float> point);
        static int resizeHandleAt (int width, int height, const ScaleSequencerConfig& config, juce::Point<float> point);

        // The same at the strip's size, over its local list.
        Band band() const { return bandFor (getWidth(), getHeight(), segments); }
        juce::Rectangle<float> segmentBounds (int index) const { return segmentBounds (getWidth(), getHeight(), segments, index); }
        int segmentAt (juce::Point<float> point) const { return segmentAt (getWidth(), getHeight(), segments, point); }
        int resizeHandleAt (juce::Point<float> point) const { return resizeHandleAt (getWidth(), getHeight(), segments, point); }

        // Where the playhead stands and which segment sounds.
        struct Playhead
        {
            float fraction = -1.0f;   // 0..1 over the whole band, -1 for none
            int segment = -1;
        };

        // `playing` with a position: the position wrapped into the sequence. Otherwise (and for
        // a position that is not a finite number) no playhead, and segment 0 is current.
        static Playhead playheadFor (const ScaleSequencerConfig& config, bool playing, double positionBars);

        // The top row: where the caption ends and whether the TUNING box fits, given the
        // strip's width and the measured caption and tuning-name widths (rounded pixels).
        struct TopRow
        {
            juce::Rectangle<int> tuningBox;   // empty: no box
            bool compactBox = false;          // short name, no "TUNING" label
            bool captionShown = true;
            bool subtitleShown = true;
            int captionRight = 0;
        };

        static TopRow layoutTopRow (int width, bool hasTuningHook, int captionMin, int headerFull, int shortNameWidth);

        // The fixed segment read for an index outside the list.
        static const ScaleSegment& defaultSegment();
        static const ScaleSegment& segmentOrDefault (const ScaleSequencerConfig& config, int index);

        static bool isPitchClassInSegment (int pitchClass, const ScaleSegment& segment);

        // The strip's own tint of a segment: the palette accent turned by index/16 of the hue
        // circle, at 70 % saturation and 80 % brightness.
        static juce::Colour defaultTint (const StripPalette& palette, int index);

        // The tint painted for a segment: the segmentTint hook's, else the default.
        juce::Colour tintOf (int index) const;

        // "MAJ", "MIN*", a mode's or a tuning's short name (not upper-cased).
        juce::String segmentScaleLabel (const ScaleSegment& segment) const;

        static juce::String countText (size_t segmentCount);
        static const char* noteName (int pitchClass);

        // Colour helpers: each channel c becomes 255 - (255 - c) * keep, or c * factor.
        static juce::Colour towardWhite (juce::Colour c, float keep);
        static juce::Colour scaled (juce::Colour c, float factor);

        // A tuning keyboard in area: one key per degree, placed by its cents within the period
        // and clipped to the area. Used by the strip and by the segment editor.
        static void drawTuningKeys (juce::Graphics& g, juce::Rectangle<float> area, const TuningSystem& system,
                                    int rootNote, int scaleType, juce::Colour tint, juce::Colour rootColour,
                                    float alpha, const std::function<bool (int, int, juce::Colour&, float&)>* keyColourAt,
                                    bool hasCustomDegreeMask, std::uint64_t customDegreeMask);

        //==============================================================================
        Callbacks callbacks;
        StripPalette palette;
        ScaleSequencerConfig segments;
        float playheadFraction = -1.0f;
        int currentSegment = -1;
        float changeFlash = 0.0f;

        // Pointer state of the strip's gestures.
        int hoverSegment = -1;
        int selectedSegment = -1;
        int dragSegment = -1;
        std::optional<ui::PointerKey> dragSource;   // the pointer of the last press, until its release
        float dragStartX = 0.0f;
        int dragStartBars = 0;
        double lastPopupClose = 0.0;

        // The time the press guard reads; tests replace it.
        ui::MillisecondClock clock = ui::systemMillisecondClock();

        // Whether a pointer is still down. The strip asks it on every tick during a length drag
        // and ends a drag whose pointer went up unseen; tests replace it.
        std::function<bool (ui::PointerKey)> pointerIsDown;

        HudTheme::LookAndFeel feel;
        juce::TextButton addButton;

        // Popups the strip owns, at most one of each, and the Scala import under way.
        std::unique_ptr<SegmentEditor> segmentEditor;
        std::unique_ptr<TuningSystemPopup> tuningPopup;
        TuningImportChooser importChooser;

        // Where the last paint drew these boxes; empty when not drawn.
        juce::Rectangle<int> tuningBox, chordModeBox, chordDetailBox;
        std::unique_ptr<ChordSettingsPopup> chordPopup;

    private:
        // Closed popups waiting for the posted call that destroys them.
        std::vector<std::unique_ptr<juce::Component>> closingPopups;
        void retire (std::unique_ptr<juce::Component> popup);

        //==============================================================================
        // Gestures and popups.
        void pointerDown (const ui::PointerEvent& e);
        void showSegmentEditor (int segmentIndex);
        void showTuningPopup();
        void showChordPopup();
        void closeSegmentEditor();
        void deleteUserMode (int systemIndex, int modeIndex);
        void pickTuning (int systemIndex);
        void importFromPopup();
        void runImport();
        void importFinished (int systemIndex);

        // Takes the shown popups off the screen now: the closePopup hook, else dismissPopups.
        // Never called from inside a popup's own handler.
        void closePopupsNow();

        // Closes the popups once the current event has returned, if `popup` is still open then.
        void closeLater (juce::Component* popup);

        // Applies `edit` to the owner's current list (or the local one without an owner) and
        // takes the result as the local list. Returns what `edit` returned.
        bool applyEdit (const std::function<bool (ScaleSequencerConfig&)>& edit);

        // Every segment loses its custom degree mask (a new tuning has other degrees).
        void dropDegreeMasks();

        ScaleSegment dragOriginal;   // the dragged segment when the drag began
        ScaleSegment editorOriginal; // the edited segment as the editor last wrote it

        void drawPianoKeys (juce::Graphics& g, juce::Rectangle<float> area, const ScaleSegment& segment,
                            juce::Colour tint, bool current) const;
        void paintScaleKey (juce::Graphics& g, juce::Rectangle<float> key, juce::Colour keyTint, bool white, bool root) const;
        void paintSoundingKey (juce::Graphics& g, juce::Rectangle<float> key, int pitchClass) const;
        void paintTopRow (juce::Graphics& g, int& captionRight, float& captionEnd);
        void paintChordBoxes (juce::Graphics& g, float captionEnd, int captionRight);
        void paintSegments (juce::Graphics& g, const Band& b);

        // What the last tick saw beyond the list; a tick whose picture equals the last one's
        // repaints nothing.
        struct Picture
        {
            float playheadFraction = -1.0f;
            int currentSegment = -1;
            float changeFlash = 0.0f;
            int systemIndex = 0;
            int soundingCount = 0;
            std::array<juce::uint32, 64> soundingColour {};
            std::array<float, 64> soundingLevel {};

            bool operator== (const Picture& o) const noexcept;
        };

        Picture takePicture() const;

        // Asks for a repaint of what differs between two pictures with the same list: the
        // playhead's old and new places, and the current segment when it changed, flashes or
        // sounds anew.
        void repaintChangesFrom (const Picture& before, const Picture& now);

        ScaleSequencerConfig fetched;   // getConfig's target, kept for its storage
        Picture lastPicture;
        bool pictureValid = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaleSequencerStrip)
    };
}
