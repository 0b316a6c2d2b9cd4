#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

// The TOUCH cell's demonstration: a ghost finger presses on a miniature of the world's five lens
// rows, slides right and lets go every fourteen seconds, and the rows react the way the world's
// lenses would (gripped by weight, gliding or springing back, rippling and throwing). Nothing
// here knows the rail: the demonstration is stepped against a model of the cell, and painted
// from the demonstration or from the engine's real lenses.
namespace gloam::rail
{
    constexpr int numLensRows = 5;

    // The five touch parameters, normalised (0.5 stands in for a missing one).
    struct TouchSettings
    {
        float verb = 0.5f;     // 0 grip .. 1 poke
        float mass = 0.5f;     // weight
        float reach = 0.5f;
        float focus = 0.5f;    // lean
        float energy = 0.5f;   // punch
    };

    // The cell as the demonstration sees it, rebuilt on every tick and paint.
    struct TouchModel
    {
        juce::Rectangle<float> area;
        float scale = 0.0f;          // cell height over the world canvas's height
        float pps = 0.0f;            // pixels per second of lens time
        float reachRadius = 0.0f;    // pixels
        TouchSettings touch;
        std::array<float, numLensRows> rows {};   // the y of each layer's row

        // The world canvas height is the editor's (nothing: 480); it is never taken below 120.
        static TouchModel make (juce::Rectangle<float> area, std::optional<float> canvasHeight,
                                const TouchSettings& touch) noexcept;

        // No width or no height: there is nothing to measure against, so nothing steps or draws.
        bool isEmpty() const noexcept;
    };

    // One of the miniature's lenses.
    struct DemoLens
    {
        enum State { idle = 0, held = 1, spring = 2, glide = 3 };

        int state = idle;
        float weight = 0.0f;      // how strongly the finger holds it
        double position = 0.0;    // seconds behind the present
        double rate = 1.0;        // 1 = moving with the present
        double springRate = 1.0;
        double offset = 0.0;
    };

    struct DemoRipple
    {
        float x = 0.0f, y = 0.0f, size = 0.0f, alpha = 0.0f, birth = 0.0f;
        int layer = -1;
    };

    struct TouchDemo
    {
        static constexpr float cycleSeconds = 14.0f;
        static constexpr float pressEnds = 1.9f;        // the finger lets go here
        static constexpr float longestStep = 0.1f;
        static constexpr float frozenStep = 1.0f / 120.0f;
        static constexpr float defaultFrozenPhase = 1.6f;
        static constexpr int maxRipples = 32;           // far more than can live at once

        float t = 0.0f;
        float fingerX = 0.0f, fingerY = 0.0f;
        float press = 0.0f;
        float pressX = 0.0f, pressY = 0.0f;
        bool fingerDown = false;

        float speedNorm = 0.5f;
        int grabbedLayer = -1;
        float lastRippleTime = -1.0f;

        bool throwActive = false;
        float throwX = 0.0f, throwY = 0.0f, throwVx = 0.0f, throwVy = 0.0f;
        float throwTau = 0.0f;

        std::array<DemoLens, numLensRows> lenses {};
        std::vector<DemoRipple> ripples;

        // The initial state, with room for every ripple that can live at once.
        TouchDemo();

        // Back to the initial state; the ripples' storage is kept, so a reset allocates nothing.
        void reset() noexcept;

        // One step of dt seconds (taken as 0..0.1; anything else as 0). A model without area
        // leaves the state as it is.
        void step (float dt, const TouchModel& model);

        // Restarts and replays the demonstration in steps of 1/120 s up to `phase` seconds: the
        // frozen snapshot. A phase of 0 or less (or not a finite number) means 1.6 s; a phase past
        // the cycle shows the same moment of a later cycle (it is taken modulo the cycle).
        void replay (float phase, const TouchModel& model);

        // A ripple's current radius.
        float rippleRadius (const DemoRipple& r, const TouchModel& model) const noexcept;

        // How many sub-steps the lenses take for a step: enough that the spring stays stable
        // however far apart the steps are.
        static int lensSubSteps (float dt, float mass) noexcept;
    };

    // What the real lens rows show of one engine lens.
    struct RealLensRow
    {
        bool engaged = false;     // not following the present
        double velocity = 1.0;    // world seconds per second
        double drift = 0.0;       // seconds it has drifted while not following
    };

    // Paints the cell's interior: the demonstration when `demo` is given, else the real lens
    // rows. Each row takes its own colour; L is the cell's brightness.
    void paintTouchRows (juce::Graphics& g, const TouchModel& model, const TouchDemo* demo,
                         const std::array<RealLensRow, numLensRows>& real,
                         const std::array<juce::Colour, numLensRows>& colours, float L);
}
