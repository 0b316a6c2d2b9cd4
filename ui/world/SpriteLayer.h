#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace gloam
{
// Many small images stamped into one kept layer, then drawn with a single image fill. JUCE 7's
// software renderer spends more on setting up each small image draw (a clip copy and an edge
// table) than on its pixels: a storm's few thousand rain hits cost far less stamped here.
//
// The layer is premultiplied ARGB, stamped with the renderer's own pixel blend; only the bands of
// rows that were stamped are drawn and cleared again.
class SpriteLayer
{
public:
    // Starts an empty layer of width x height pixels (storage is made only when the size changes).
    void begin (int width, int height);

    // Stamps a premultiplied ARGB image with its top-left corner at (x, y), at an opacity 0..1,
    // as drawImageAt would at that opacity. False (and nothing stamped) for other formats.
    bool stamp (const juce::Image& sprite, int x, int y, float opacity);

    // Draws the layer at the origin of the graphics context, at an opacity, within its clip.
    void draw (juce::Graphics& g, float opacity);

    bool isEmpty() const noexcept { return ! anyStamped; }

    // Whether a graphics context is JUCE's software renderer drawing the layer pixel for pixel
    // (no scaling transform).
    static bool drawsAtWholePixels (juce::Graphics& g);

private:
    static constexpr int bandRows = 16;

    struct Span
    {
        int left = 0, right = 0;   // stamped columns [left, right); empty when left >= right
    };

    juce::Image image;
    std::vector<Span> bands;
    juce::RectangleList<int> stamped;
    bool anyStamped = false;
};
}
