#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/WorldEngine.h"
#include "engine/WorldFrame.h"
#include "processor/AirFrame.h"
#include "ui/shell/PointerInput.h"
#include "ui/world/RailModel.h"
#include "ui/world/RailPicture.h"
#include "ui/world/RailReadouts.h"
#include "ui/world/TouchDemo.h"

#include <array>
#include <functional>
#include <map>
#include <vector>

// The panel beside the world view that holds every sound control of the world: seven cells (the
// five layers, AIR and TOUCH), each with one or two XY pads and a level strip. Every finger holds
// one control from press to release, and each control's changes reach the host inside one change
// gesture, however many fingers share it. Each pad shows what its part of the world is doing.
// Message thread only.
class ControlRail : public juce::Component,
                    public juce::Timer,
                    public core::ui::PointerTarget,
                    private gloam::rail::RailPicture::Source
{
public:
    using RailFinger = gloam::rail::RailFinger;
    using FingerMap = std::map<core::ui::PointerKey, RailFinger>;
    using TouchDemo = gloam::rail::TouchDemo;
    using TouchModel = gloam::rail::TouchModel;
    using Pass = gloam::rail::Pass;

    // Both references must outlive the rail.
    ControlRail (WorldEngine& engine, juce::AudioProcessorValueTreeState& parameters);

    // Ends every gesture a finger still holds: a host must never be left with a touched parameter.
    ~ControlRail() override;

    //==============================================================================================
    // Hooks the editor fills after construction.

    // How many fingers and throws are active on the world canvas.
    std::function<int()> railActivity;

    // The world canvas height in pixels (480 is used while empty, never less than 120).
    std::function<float()> canvasHeight;

    // Copies up to n of the newest output meter frames, oldest first; returns how many.
    std::function<int (gloam::AirFrame*, int)> readAirFrames;

    //==============================================================================================
    // The whole rail. Painted by JUCE's software renderer, it comes from the kept picture (only
    // the cells that changed are drawn again, at the window's own pixels); any other context
    // gets it drawn straight.
    void paint (juce::Graphics& g) override;

    // The whole rail drawn straight through g, cell after cell.
    void paintStraight (juce::Graphics& g);

    // One cell: pad, readout, level strip, caption, value labels and dots.
    void paintCell (juce::Graphics& g, int cell);

    // A cell's readout inside its pad's inner rectangle R, in the layer colour C, brighter while
    // held. FAR and AIR always draw; the others need two world frames at least. The small shapes
    // of the traces go through `shapes` when given.
    void paintLayerTrace (juce::Graphics& g, int layer, juce::Rectangle<float> R, juce::Colour C, bool held,
                          gloam::rail::TraceShapes* shapes = nullptr);

    // The room a cell owns (with the gaps around it): the rail's area that its changes repaint.
    juce::Rectangle<float> cellRoom (int cell) const noexcept;

    // Whether the kept picture paints the rail (else every paint draws it straight), for tests
    // that compare the two; and what the last paint did with it.
    void setKeptPictureUsedForTest (bool used) { keptPictureUsed = used; }
    const gloam::rail::RailPicture& keptPicture() const noexcept { return picture; }

    // The TOUCH cell's interior: the demonstration, or the real lenses while the world is touched.
    void paintTouchCell (juce::Graphics& g, juce::Rectangle<float> R, float L);

    // A hidden rail lets its kept picture go (some megabytes at a large scale); it is made again
    // at the first paint.
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
    void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
    void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
    // The tick: reads the new world frames and moves the TOUCH demonstration and the FAR ghosts on.
    void timerCallback() override;

    // Advances the TOUCH demonstration by dt seconds (0..0.1), or resets it while the world is
    // touched or one of its lenses is away from the present.
    void stepTouchDemo (float dt);

    // Advances the FAR cell's ghost vehicles by dt seconds (0..0.1).
    void stepPasses (float dt);

    // Presses, drags and releases of any number of pointers (JUCE's mouse or a test).
    void handlePointer (const core::ui::PointerEvent& e) override;

    //==============================================================================================
    // The grid at the rail's current size.
    gloam::rail::RailGeometry geometry() const noexcept;
    juce::Rectangle<float> cellBounds (int cell) const noexcept;
    juce::Point<float> padPoint (int cell, float x, float y) const noexcept;

    // The centre of a pad's dot at its parameters' current values (0.5 for a missing one).
    juce::Point<float> padPosition (int cell, int pad) const;

    // Current normalised values: a pad axis (0 X, 1 Y) reads 0.5 and a level 0 when missing.
    float padValue (int cell, int pad, int axis) const;
    float levelValue (int cell) const;

    // The world whose words the rail shows: the engine's requested world.
    int shownWorld() const noexcept;

    static std::optional<gloam::rail::Captions> worldCaptions (int world, int cell);
    gloam::rail::ValueLabels valueLabels (int cell, int pad) const;

    // The current theme's colour of a layer column (AIR and anything unknown take the air colour).
    static juce::Colour layerColour (int layer);

    // Where the climate control pushes a cell's first dot, or nothing (AIR, TOUCH, no push).
    std::optional<juce::Point<float>> climateGhost (int cell) const;

    // The TOUCH cell's inner rectangle, and the demonstration's model of it.
    juce::Rectangle<float> touchArea() const noexcept;
    TouchModel touchModel (juce::Rectangle<float> area) const;

    // The pad a finger holds in a cell (the first such finger in key order), -1 when none.
    int heldPad (int cell) const;

    //==============================================================================================
    // What the world canvas asks of the rail (through the editor).

    // The layer of the first finger, in key order, that holds a pad: 0..4, or -1 for AIR, TOUCH
    // and when no finger holds a pad.
    int heldLayer() const;

    // When a value was last written from the rail, in ms of the clock below (0 = never).
    double lastTouchTime() const noexcept { return lastTouchMs; }

    const FingerMap& fingerRecords() const noexcept { return fingers; }

    // How many fingers hold each parameter's gesture open (for painting and checks).
    int gestureHolders (const juce::AudioProcessorParameter* p) const;

    bool isFrozen() const noexcept { return frozen; }
    float ghostPhaseSeconds() const noexcept { return ghostPhase; }

    // The newest world frames, oldest first, as the last tick read them.
    gloam::rail::FrameWindow recentFrames() const noexcept;
    int recentFrameCount() const noexcept { return frameCount; }

    // How many frames the last tick copied out of the history (only those it lacked).
    int framesCopiedByLastTick() const noexcept { return lastFramesCopied; }

    const TouchDemo& touchDemonstration() const noexcept { return touchDemo; }
    const std::vector<Pass>& ghostPasses() const noexcept { return passes; }
    double lensDriftSeconds (int layer) const noexcept { return lensDrift[(size_t) juce::jlimit (0, 4, layer)]; }

    static constexpr int maxFrames = 140;
    static constexpr int airFramesShown = 160;

    // The rail's time source; tests replace it.
    core::ui::MillisecondClock clock = core::ui::systemMillisecondClock();

private:
    // Parameters of one cell, looked up once: each pad's X and Y and the level.
    struct CellBinding
    {
        std::array<juce::RangedAudioParameter*, 2> x {};
        std::array<juce::RangedAudioParameter*, 2> y {};
        juce::RangedAudioParameter* level = nullptr;
    };

    void press (const core::ui::PointerKey& key, juce::Point<float> position);
    void drag (const core::ui::PointerKey& key, juce::Point<float> position);
    void release (const core::ui::PointerKey& key);

    // Writes a finger's values for a position (nothing that would not be finite).
    void setFromPointer (const RailFinger& finger, juce::Point<float> position);

    // The parameters a finger's control moves, in gesture order (missing ones left out).
    std::vector<juce::RangedAudioParameter*> controlParameters (const RailFinger& finger) const;
    void holdGestures (const RailFinger& finger);
    void letGoGestures (const RailFinger& finger);

    void applySwitches();

    bool worldIsTouched() const;
    bool everyLensFollows() const noexcept;
    float parameterOr (const juce::RangedAudioParameter* p, float fallback) const;

    // The pieces of a cell, in the order paintCell draws them: its pad (background, backdrop,
    // outline), its readout clipped to the pad, its level strip, and its words and dots.
    void paintPad (juce::Graphics& g, int cell);
    void paintReadout (juce::Graphics& g, int cell, gloam::rail::TraceShapes* shapes);
    void paintLevelStrip (juce::Graphics& g, int cell);
    void paintWordsAndDots (juce::Graphics& g, int cell);

    // The kept picture's parts are the cells: what each layer of a cell is drawn from.
    juce::Rectangle<float> partArea (int part) const override { return cellRoom (part); }
    std::uint64_t underKey (int cell) override;
    std::uint64_t traceKey (int cell) override;
    std::uint64_t overKey (int cell) override;
    void paintUnder (juce::Graphics& g, int cell) override;
    void paintTrace (juce::Graphics& g, int cell, gloam::rail::TraceShapes& shapes) override;
    void paintOver (juce::Graphics& g, int cell) override;

    // Asks for a repaint of the cells whose picture changed since the last tick.
    void repaintChangedCells();

    // What the TOUCH cell's interior is drawn from.
    void addTouchKey (gloam::devicepixels::Key& k);

    // Caption and label pieces of paintCell.
    float captionWidth (const char* a, const char* b) const;
    float labelWidth (const char* text) const;
    float drawCaptionLine (juce::Graphics& g, juce::Rectangle<float> line, const char* a, const char* b, float cx) const;
    void drawValueChip (juce::Graphics& g, juce::Rectangle<float> chip, const char* text) const;

    double lastTouchMs = 0.0;
    TouchDemo touchDemo;
    double lastTickMs = 0.0;
    std::array<double, WorldEngine::numLayers> lensDrift {};
    bool frozen = false;
    float ghostPhase = 0.0f;
    std::vector<Pass> passes;
    std::uint32_t passRng = 0x9e3779b9u;

    WorldEngine& engine;
    juce::AudioProcessorValueTreeState& parameters;

    // The rail's own copy of the history's newest frames: a ring like the history's (frame k in
    // slot k AND 4095), holding frames [firstFrame, nextFrame). Each tick copies only the frames
    // it lacks.
    std::vector<WorldFrame> frames;
    std::uint64_t firstFrame = 0, nextFrame = 0;
    int frameCount = 0;
    int lastFramesCopied = 0;
    FingerMap fingers;

    // The frozen TOUCH snapshot is replayed into this on every paint.
    TouchDemo frozenDemo;

    // The output meter frames of one paint of the AIR cell.
    std::array<gloam::AirFrame, airFramesShown> airFrames {};

    // The rail's fonts, and the widths of the texts it has set in them (all its words are fixed
    // texts, so their addresses are their keys).
    juce::Font captionFont, labelFont;
    mutable std::map<std::pair<const char*, const char*>, float> captionWidths;
    mutable std::map<const char*, float> labelWidths;

    std::array<CellBinding, gloam::rail::numCells> bindings;

    gloam::rail::RailPicture picture;
    // The picture of the size the rail had before: full screen and back, the picture the rail
    // returns to is ready (only what changed meanwhile is drawn again).
    gloam::rail::RailPicture previousPicture;
    bool keptPictureUsed = true;

    // What each cell's picture was drawn from at the last tick.
    std::array<std::optional<std::uint64_t>, gloam::rail::numCells> tickKeys;

    // Open gestures by parameter and how many fingers share each: the first finger begins it,
    // the last one to leave ends it.
    std::map<juce::AudioProcessorParameter*, int> gestureHolds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlRail)
};
