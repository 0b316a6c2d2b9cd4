#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

// Painting at the window's own pixels under the editor's scale. The editor's content carries a
// scale transform, so a component repainted on a tick paints through JUCE's transformed renderer
// (and a kept image drawn back through it is resampled). A component that keeps images made for
// the window's pixels needs to know exactly how its coordinates land on them: the scale, and
// where its origin falls, fraction included, so the kept pictures are the renderer's own.
namespace gloam::devicepixels
{
    // How a software renderer maps a component's coordinates onto the pixels it paints, when it
    // does so by one scale across and down and a shift: pixel = point * scale + origin.
    struct Mapping
    {
        float scale = 1.0f;
        juce::Point<float> origin;        // where the component's (0, 0) lands, in pixels
        juce::Rectangle<int> clip;        // the pixels the renderer may touch now (their bounds)
        juce::Image::PixelFormat format = juce::Image::RGB;   // of the image it paints into

        juce::Point<float> toDevice (juce::Point<float> p) const noexcept { return p * scale + origin; }

        // The whole pixels a rectangle touches.
        juce::Rectangle<int> devicePixelsOf (juce::Rectangle<float> r) const noexcept;

        // The transform from component coordinates to an image whose pixel (0, 0) is the
        // renderer's pixel `corner`: painting through it gives the renderer's own picture.
        juce::AffineTransform toImage (juce::Point<int> corner) const noexcept;

        // Whether two mappings place a component's picture on the same pixel grid (the same
        // scale and the same fraction of a pixel), so a kept picture made for one serves the other.
        bool sameGrid (const Mapping& other) const noexcept;
    };

    // The mapping of a graphics context, or nothing when it is not JUCE's software renderer or
    // turns, mirrors or stretches what it paints.
    std::optional<Mapping> mappingOf (juce::Graphics& g);

    // Draws an opaque image made for the renderer's pixels with its pixel (0, 0) on the
    // renderer's pixel `corner`: one image pixel on each pixel, copied as it is (rows copied
    // whole where image and window have one format), within the graphics' clip.
    void drawAtDevicePixels (juce::Graphics& g, const Mapping& m, const juce::Image& image, juce::Point<int> corner);

    // A graphics context on an image for the renderer's pixels whose pixel (0, 0) is the
    // renderer's pixel `corner`, clipped to `area` of the image and painting component
    // coordinates as the renderer would.
    struct ImageGraphics
    {
        ImageGraphics (juce::Image& image, const Mapping& m, juce::Point<int> corner, juce::Rectangle<int> area);

        juce::LowLevelGraphicsSoftwareRenderer context;
        juce::Graphics g;
    };

    // A 64-bit fingerprint of what a picture is drawn from: equal inputs give equal keys, and a
    // change of any of them (almost certainly) another.
    class Key
    {
    public:
        Key& add (std::uint64_t v) noexcept
        {
            for (int i = 0; i < 8; ++i, v >>= 8)
                h = (h ^ (v & 0xffu)) * 0x100000001b3ull;
            return *this;
        }

        Key& add (int v) noexcept { return add ((std::uint64_t) (std::uint32_t) v); }
        Key& add (bool v) noexcept { return add ((std::uint64_t) (v ? 1 : 0)); }
        Key& add (juce::Colour c) noexcept { return add ((std::uint64_t) c.getARGB()); }
        Key& add (float v) noexcept;
        Key& add (double v) noexcept;
        Key& add (const void* data, std::size_t bytes) noexcept;

        std::uint64_t value() const noexcept { return h; }

    private:
        std::uint64_t h = 0xcbf29ce484222325ull;
    };
}
