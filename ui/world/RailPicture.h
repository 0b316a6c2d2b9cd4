#pragma once

#include "ui/shell/DevicePixels.h"
#include "ui/world/RailReadouts.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace gloam::rail
{
    // The control rail's picture kept at the window's own pixels, part by part (a part is a cell
    // with the room around it), in three layers a part paints in this order: what lies under its
    // readout (background, pad, level strip), the readout, and what lies over it (captions,
    // labels, dots). The under and over layers are kept as images and made again only when what
    // they show changes; the readout is drawn again only when its own inputs change. A part that
    // changed is composed anew in a kept frame, and the frame is copied to the window pixel for
    // pixel, so whatever the editor's scale the picture is the renderer's own at that scale.
    // Message thread only.
    class RailPicture
    {
    public:
        static constexpr int numParts = 7;

        // What the rail draws of each part, and keys of what each layer is drawn from.
        struct Source
        {
            virtual ~Source() = default;

            // The room a part owns, in component coordinates; together the parts cover the
            // component. What a part draws is kept to its room (where a dot's shadow would
            // reach past the gap into the next cell, that sliver is cut).
            virtual juce::Rectangle<float> partArea (int part) const = 0;

            virtual std::uint64_t underKey (int part) = 0;
            virtual std::uint64_t traceKey (int part) = 0;
            virtual std::uint64_t overKey (int part) = 0;

            // Each paints the part's layer through g, in component coordinates; the under layer
            // covers the part's whole room.
            virtual void paintUnder (juce::Graphics& g, int part) = 0;
            virtual void paintTrace (juce::Graphics& g, int part, TraceShapes& shapes) = 0;
            virtual void paintOver (juce::Graphics& g, int part) = 0;
        };

        // Paints the component (its local bounds) through g from the kept picture, bringing the
        // parts the clip reaches up to date first. False, and nothing drawn, when g is not a
        // software renderer painting at an upright uniform scale.
        bool paint (juce::Graphics& g, Source& source, juce::Rectangle<int> bounds);

        // Whether a paint through g of a component with these bounds would use what is kept as it
        // is (the same size, scale and place on the pixel grid), rather than make it all again.
        bool fitsFor (juce::Graphics& g, juce::Rectangle<int> bounds) const;

        // Forgets everything kept (the next paint makes it all again).
        void reset();

        // Whether the last paint came from the kept picture; how many parts it composed anew,
        // and how many layers it made again.
        bool usedByLastPaint() const noexcept { return lastUsed; }
        int partsComposedByLastPaint() const noexcept { return lastComposed; }
        int layersMadeByLastPaint() const noexcept { return lastLayersMade; }

    private:
        // The traces' small shapes straight onto the frame, each pixel blended as the renderer
        // blends it, without the storage the renderer makes for every shape it fills. A disc takes
        // the coverage the renderer's own edge table gives a disc of that size placed at that
        // fraction of a pixel (to 1/256 of a pixel, as the renderer places edges), kept once made;
        // a fading bar is the renderer's rectangle with its own gradient fill.
        class FrameShapes : public TraceShapes
        {
        public:
            void disc (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour colour) override;
            void fadeBar (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, float y0,
                          juce::Colour bottom, float y1) override;

            juce::Image::BitmapData* frame = nullptr;

            static constexpr int phases = 256;

            // Kept coverages of one size at most (about a megabyte); past it they are made anew.
            static constexpr std::size_t mostMasks = 8192;

        private:
            // A disc's coverage over a small box: per pixel how the renderer blends it (none, a
            // pixel at a level, fully, or as part of a run at a level) and the level.
            struct Mask
            {
                int x = 0, y = 0, width = 0, height = 0;
                std::size_t first = 0;      // where its cells start in the pool
            };

            struct Size
            {
                float diameter = -1.0f;
                std::vector<int> maskAt;             // per phase (y * phases + x): index into masks, -1 = not made
                std::vector<Mask> masks;
                std::vector<juce::uint8> modes, levels;
            };

            const Mask& maskFor (Size& size, int phaseX, int phaseY);

            std::array<Size, 3> sizes;
            std::size_t nextSize = 0;

            // The bars' gradient and its colours as the renderer looks them up (at most 256 for
            // a gradient of two colours), kept from bar to bar.
            juce::ColourGradient gradient { juce::Colours::black, 0.0f, 0.0f, juce::Colours::white, 0.0f, 1.0f, false };
            std::array<juce::PixelARGB, 256> lookup {};
        };

        struct Run
        {
            int row, x0, x1;
        };

        struct Part
        {
            juce::Rectangle<int> area;            // in the frame's pixels
            std::vector<Run> overRuns;            // where its over layer draws anything, row by row
            std::optional<std::uint64_t> under, trace, overKey;
        };

        static juce::Image::PixelFormat frameFormatFor (const devicepixels::Mapping& m) noexcept;
        bool fits (const devicepixels::Mapping& m, juce::Rectangle<int> deviceBounds, juce::Rectangle<int> bounds) const;
        void remake (const devicepixels::Mapping& m, juce::Rectangle<int> deviceBounds, juce::Rectangle<int> bounds, Source& source);
        void makeOver (Part& part, int index, Source& source);
        void compose (Part& part, int index, Source& source);

        std::optional<devicepixels::Mapping> mapping;
        juce::Rectangle<int> componentBounds, frameBounds;
        // The frame, the parts' under layers and their over layers, all laid out alike (every
        // layer drawn at the same pixels as the frame: the renderer's picture of a shape depends a
        // little on where its pixels lie, so a layer is never drawn shifted).
        juce::Image frame, under, over;
        std::array<Part, numParts> parts;
        FrameShapes shapes;
        int lastComposed = 0, lastLayersMade = 0;
        bool lastUsed = false;
    };
}
