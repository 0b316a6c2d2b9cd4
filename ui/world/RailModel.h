#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

// What the control rail is made of, apart from any component: its seven cells and the parameters
// they carry, their captions and value labels in each world, the grid, and how a finger's
// position becomes parameter values. Everything here is a pure function of its arguments, so the
// rail's painting and gestures (and their tests) read the same numbers.
namespace gloam::rail
{
    constexpr int numCells = 7;
    constexpr int touchCell = 6;

    // Layer column values of the two cells that play no world layer.
    constexpr int airLayer = -1;
    constexpr int touchLayer = -2;

    // One cell: its caption word, its one or two XY pads and its level strip. The second-pad
    // columns are null in a cell with one pad.
    struct RailCell
    {
        const char* name;
        const char* padCaption;
        const char* padX;
        const char* padY;
        const char* level;
        int layer;              // 0 wind .. 4 horizon, airLayer, touchLayer
        const char* pad2Caption;
        const char* pad2X;
        const char* pad2Y;
        int steps;              // discrete positions of the second pad's X axis, 0 = continuous

        bool hasSecondPad() const noexcept { return pad2X != nullptr; }
        const char* xId (int pad) const noexcept { return pad == 1 ? pad2X : padX; }
        const char* yId (int pad) const noexcept { return pad == 1 ? pad2Y : padY; }
    };

    // The cells in grid order: WIND, RAIN, BUGS, WATER, FAR, AIR, TOUCH. Together they bind every
    // parameter of the tree once.
    const std::array<RailCell, numCells>& cells();

    // A world's own words for a cell: its name and pad captions. pad2Caption is null where the
    // world keeps the table's second caption.
    struct Captions
    {
        const char* name;
        const char* padCaption;
        const char* pad2Caption;
    };

    // The world's captions for cells 0..4 of worlds 1..5; nothing for MEADOW, AIR, TOUCH and any
    // index out of range (the table's captions stand then).
    std::optional<Captions> worldCaptions (int world, int cell);

    // The captions a cell shows in a world: the world's where it has them, else the table's.
    Captions captionsFor (int world, int cell);

    // The words at a pad's axis ends: left and right end of X, top of Y.
    struct ValueLabels
    {
        const char* left;
        const char* right;
        const char* top;
    };

    // The value labels of a cell's pad in a world (MEADOW's wherever a world has none of its own;
    // a world index out of range reads as MEADOW). Empty words for a cell out of range.
    ValueLabels valueLabels (int world, int cell, int pad);

    //==============================================================================================
    // The pieces of one cell, in rail coordinates.
    struct CellParts
    {
        juce::Rectangle<float> bounds;   // the whole cell
        juce::Rectangle<float> pad;      // where the XY dots live (the cell less the strip zone)
        float stripZoneX = 0.0f;         // a press at or right of this takes the level strip
        juce::Rectangle<float> stripBar; // the drawn level bar
        float inset = 0.0f;              // pad inset, also the dot radius
        float travelX = 0.0f;            // how far a dot moves across for 0..1
        float travelY = 0.0f;            // and down
    };

    // The grid over a rail of a given size. The fourth row is TOUCH across the whole width; the
    // first three rows hold WIND/RAIN, BUGS/WATER and FAR/AIR.
    struct RailGeometry
    {
        float width = 0.0f;
        float height = 0.0f;

        juce::Rectangle<float> cellBounds (int cell) const noexcept;
        CellParts parts (int cell) const noexcept;

        // The centre of a dot for normalised values: X grows to the right, Y upwards.
        juce::Point<float> padPoint (int cell, float vx, float vy) const noexcept;

        // The cell under a press, or -1 when the press lies above or below the rail.
        int cellAt (juce::Point<float> p) const noexcept;
    };

    //==============================================================================================
    // One finger on the rail: the control it took at its press, kept until it lifts.
    struct RailFinger
    {
        int cell = 0;
        bool onLevel = false;
        int pad = 0;

        bool operator== (const RailFinger& o) const noexcept
        {
            return cell == o.cell && onLevel == o.onLevel && pad == o.pad;
        }
    };

    // The control a press takes: the level strip, or the pad whose dot is nearer (the first on a
    // tie; the first in a cell with one pad). dot0 and dot1 are the two dots' current centres.
    // Nothing for a press outside the rail's rows.
    std::optional<RailFinger> pickControl (const RailGeometry& geometry, juce::Point<float> p,
                                           juce::Point<float> dot0, juce::Point<float> dot1);

    // The values a finger sets at a position. On the level strip only `level` is given, on a pad
    // `x` and `y`. A value is left out (the parameter stays as it is) when the cell or its pad has
    // no area, or the dot has no travel on that axis, so no division by zero ever reaches a
    // parameter. Given values are finite and within 0..1.
    struct FingerValues
    {
        std::optional<float> level, x, y;
    };

    FingerValues valuesAt (const RailGeometry& geometry, const RailFinger& finger, juce::Point<float> p);

    // The X of a stepped pad axis: snapped to one of `steps` evenly spread positions.
    float snapToSteps (float x, int steps) noexcept;

    //==============================================================================================
    // The rail's test switches, as values to apply.
    struct Setting
    {
        juce::String id;
        float value = 0.0f;
    };

    // A decimal number as the switches write it, clamped to 0..1 (non-numbers read as 0).
    float unitFromText (const juce::String& text);

    // QX_UITEST_TOUCH: up to five comma-separated numbers for the five touch parameters.
    std::vector<Setting> touchSwitchSettings (const juce::String& text);

    // QX_UITEST_PARAMS: comma-separated ID=value pieces, in order (later ones win).
    std::vector<Setting> paramsSwitchSettings (const juce::String& text);

    // QX_UITEST_GHOST_PHASE: seconds into the demonstration (taken modulo its cycle when it is
    // shown); 0 for anything that is not a positive number.
    float ghostPhaseFromSwitch (const juce::String& text);

    //==============================================================================================
    // A colour with its alpha byte replaced by round(255 a): 0 for a at or below 0 (and for a
    // value that is not a number), 255 at or above 1.
    juce::Colour withOpacity (juce::Colour c, float a) noexcept;

    // Where the climate control pushes a cell's first pad: the values (gx, gy) the engine plays
    // for the pad's values (vx, vy) at a climate c, or nothing for AIR, TOUCH and a push too small
    // to see. The engine shifts the wind storm, rain cell, water flow and traffic by the same
    // amount, and the insects' chorus by half of it.
    std::optional<juce::Point<float>> climateGhost (int cell, float climate, float vx, float vy) noexcept;
}
