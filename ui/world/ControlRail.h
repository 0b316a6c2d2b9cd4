#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/WorldEngine.h"
#include "engine/WorldFrame.h"
#include "processor/AirFrame.h"
#include "ui/shell/PointerInput.h"
#include "ui/world/RailModel.h"

#include <array>
#include <functional>
#include <map>
#include <vector>

// The panel beside the world view that holds every sound control of the world: seven cells (the
// five layers, AIR and TOUCH), each with one or two XY pads and a level strip. Every finger holds
// one control from press to release, and each control's changes reach the host inside one change
// gesture, however many fingers share it. Message thread only.
class ControlRail : public juce::Component,
                    public juce::Timer,
                    public core::ui::PointerTarget
{
public:
    using RailFinger = gloam::rail::RailFinger;
    using FingerMap = std::map<core::ui::PointerKey, RailFinger>;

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
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
    void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
    void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
    void timerCallback() override;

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
    const std::vector<WorldFrame>& recentFrames() const noexcept { return frames; }
    int recentFrameCount() const noexcept { return frameCount; }

    static constexpr int maxFrames = 140;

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

    double lastTouchMs = 0.0;
    double lastTickMs = 0.0;
    std::array<double, WorldEngine::numLayers> lensDrift {};
    bool frozen = false;
    float ghostPhase = 0.0f;

    WorldEngine& engine;
    juce::AudioProcessorValueTreeState& parameters;

    std::vector<WorldFrame> frames;
    int frameCount = 0;
    FingerMap fingers;

    std::array<CellBinding, gloam::rail::numCells> bindings;

    // Open gestures by parameter and how many fingers share each: the first finger begins it,
    // the last one to leave ends it.
    std::map<juce::AudioProcessorParameter*, int> gestureHolds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlRail)
};
