#pragma once

#include "engine/WorldFrame.h"
#include "processor/AirFrame.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// What the rail's cells show inside their pads: the last seconds of world frames for WIND, RAIN,
// BUGS and WATER, the horizon with its real and ghost vehicles for FAR, and the output meter for
// AIR. Each painter draws into the pad's inner rectangle R in the cell's colour C at the cell's
// brightness L, and reads nothing but its arguments.
namespace gloam::rail
{
    // The newest world frames, oldest first, in a reader's ring: frame i of the window lives in
    // slot (first + i) mod capacity.
    struct FrameWindow
    {
        const WorldFrame* slots = nullptr;
        std::size_t capacity = 0;
        std::uint64_t first = 0;
        int count = 0;

        const WorldFrame& operator[] (int i) const noexcept
        {
            return slots[(std::size_t) ((first + (std::uint64_t) i) % capacity)];
        }

        const WorldFrame* newest() const noexcept { return count > 0 ? &(*this)[count - 1] : nullptr; }

        // A window over frames lying one after another, oldest first.
        static FrameWindow of (const std::vector<WorldFrame>& frames) noexcept
        {
            return { frames.data(), frames.size(), 0, (int) frames.size() };
        }
    };

    // How the readouts draw their many small shapes (rain strikes and ring events as discs, the
    // AIR meter's fading bars): through the graphics, or (a kept picture's) straight onto the
    // pixels it paints, as the renderer would.
    class TraceShapes
    {
    public:
        virtual ~TraceShapes() = default;
        virtual void disc (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour colour);

        // A rectangle filled with a vertical gradient from `top` at y0 to `bottom` at y1.
        virtual void fadeBar (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, float y0,
                              juce::Colour bottom, float y1);
    };

    // The traces of the four layers that have one; each needs two frames at least. Discs go
    // through `shapes` when given, else straight through g.
    void paintWindTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L);
    void paintRainTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L,
                         TraceShapes* shapes = nullptr);
    void paintBugsTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L);
    void paintWaterTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L,
                          TraceShapes* shapes = nullptr);

    //==============================================================================================
    // A ghost vehicle of the FAR cell.
    struct Pass
    {
        float direction = 1.0f;     // +1 left to right, -1 right to left
        float progress = 0.0f;      // 0..1
        float length = 5.5f;
        float hornStart = 0.0f;
        float hornLength = 0.0f;
        bool horn = false;          // false: a car
    };

    // The vehicle the rail starts with, and the one a frozen rail always shows.
    constexpr Pass firstPass { 1.0f, 0.35f, 5.5f, 0.0f, 0.0f, false };

    // The FAR cell's random numbers: a 32-bit linear congruential generator; a draw advances the
    // state and returns its top 24 bits as a fraction 0..1.
    float nextPassDraw (std::uint32_t& state) noexcept;

    // How busy the ghost traffic is: from the traffic parameter, and from the day at the play
    // head (busier by day).
    float passRateFactor (float passRate) noexcept;
    float passDayFactor (float dayPhase) noexcept;

    // Advances the ghost vehicles by dt seconds: while no real vehicle shows, a car and a horn
    // vehicle may each join when none of their kind is on the road; every vehicle moves on, and
    // those that have crossed leave. `passes` never grows past two entries.
    void stepPasses (std::vector<Pass>& passes, std::uint32_t& rng, float dt, float rateFactor, float dayFactor,
                     bool realVehicleShows);

    // Whether the newest frame shows the world's own pass or horn.
    bool realVehicleShows (const WorldFrame* newest) noexcept;

    // The FAR cell: ground, horizon, the ghosts and the world's own vehicles from the newest
    // frame (when there is one). `near` is the passNear parameter.
    void paintFarCell (juce::Graphics& g, juce::Rectangle<float> R, juce::Colour C, float L, float near,
                       const std::vector<Pass>& ghosts, const WorldFrame* newest);

    //==============================================================================================
    // The output stage's drive curve as the AIR meter draws it.
    struct AirDrive
    {
        float gain = 1.0f;        // k
        float ceiling = 1.0f;     // the highest peak the drive lets through
        float hot = 1.0f;         // a room peak above this lights a bar's cap
    };

    AirDrive airDrive (float drive) noexcept;

    // The AIR cell: the zero line, the pre-drive bars above it and the dry bars below it, newest
    // at the right, and the ceiling line when the drive caps the output. The fading dry bars go
    // through `shapes` when given.
    void paintAirCell (juce::Graphics& g, juce::Rectangle<float> R, juce::Colour C, float L, float drive,
                       const gloam::AirFrame* frames, int count, TraceShapes* shapes = nullptr);
}
