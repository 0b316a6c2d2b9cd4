/*
 * Collects many small sprites in one software image and draws them with a single clipped image
 * fill. A layer goes through begin, then any number of stamp calls, then draw. For each band of
 * rows the class keeps the range of columns touched; stamp widens these ranges, draw clips to them
 * and the next begin clears only them. Any pixel written outside its band's range would be neither
 * drawn nor cleared.
 */
#include "ui/world/SpriteLayer.h"

#include <algorithm>
#include <cstring>

namespace gloam
{
void SpriteLayer::begin (int width, int height)
{
    width = std::max (1, width);
    height = std::max (1, height);

    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        // Rounds up so that a short last band is counted: 100 rows make (100 + 15) / 16 = 7 bands,
        // the last with 4 rows.
        bands.assign ((size_t) ((height + bandRows - 1) / bandRows), Span {});
        anyStamped = false;
        return;
    }

    if (! anyStamped)
        return;

    // Only what the last layer stamped needs clearing.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& span = bands[b];
        if (span.left < span.right)
        {
            const int top = (int) b * bandRows, bottom = std::min (height, top + bandRows);
            for (int y = top; y < bottom; ++y)
                std::memset (data.getPixelPointer (span.left, y), 0, (size_t) ((span.right - span.left) * data.pixelStride));
        }
        span = {};
    }
    anyStamped = false;
}

bool SpriteLayer::stamp (const juce::Image& sprite, int x, int y, float opacity)
{
    if (! image.isValid() || sprite.getFormat() != juce::Image::ARGB)
        return false;

    // A sprite wholly outside the layer counts as handled; one partly outside is cropped here,
    // which keeps the row and band indices below in range.
    const auto area = juce::Rectangle<int> (x, y, sprite.getWidth(), sprite.getHeight()).getIntersection (image.getBounds());
    if (area.isEmpty())
        return true;

    // The renderer's own arithmetic: the opacity as an 8-bit alpha, applied as alpha + 1.
    const auto alpha = (juce::uint32) juce::Colours::black.withAlpha (opacity).getAlpha();
    if (alpha == 0)
        return true;
    const juce::uint32 extraAlpha = alpha + 1;

    const juce::Image::BitmapData src (sprite, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (image, juce::Image::BitmapData::readWrite);

    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* d = reinterpret_cast<juce::PixelARGB*> (dst.getPixelPointer (area.getX(), row));
        auto* s = reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (area.getX() - x, row - y));

        for (int i = 0; i < area.getWidth(); ++i)
        {
            if (s[i].getAlpha() == 0)
                continue;
            // At full opacity alpha is 255 and extraAlpha 256, so the plain blend is used. It
            // takes over from alpha 253 upwards.
            if (extraAlpha < 0xfe)
                d[i].blend (s[i], extraAlpha);
            else
                d[i].blend (s[i]);
        }
    }

    // The bottom edge is exclusive, hence the - 1: a sprite on rows 10 to 19 marks bands 0 and 1,
    // and one ending at row 16 marks band 0 alone.
    for (int b = area.getY() / bandRows; b <= (area.getBottom() - 1) / bandRows; ++b)
    {
        auto& span = bands[(size_t) b];
        // An empty span has to be replaced, not widened: its left of 0 would stretch the range to
        // the layer's left edge.
        if (span.left < span.right)
        {
            span.left = std::min (span.left, area.getX());
            span.right = std::max (span.right, area.getRight());
        }
        else
        {
            span = { area.getX(), area.getRight() };
        }
    }
    anyStamped = true;
    return true;
}

void SpriteLayer::draw (juce::Graphics& g, float opacity)
{
    if (! anyStamped)
        return;

    // The bands never overlap, so their rectangles need no merging. The last one is cut to the
    // image's height.
    stamped.clear();
    for (size_t b = 0; b < bands.size(); ++b)
    {
        const auto& span = bands[b];
        if (span.left < span.right)
            stamped.addWithoutMerging ({ span.left, (int) b * bandRows, span.right - span.left,
                                         std::min (bandRows, image.getHeight() - (int) b * bandRows) });
    }

    // The clip and opacity changes are undone afterwards, so the caller's context comes back as it
    // was. The layer itself keeps its pixels until the next begin.
    g.saveState();
    g.reduceClipRegion (stamped);
    g.setOpacity (opacity);
    g.drawImageAt (image, 0, 0);
    g.restoreState();
}

bool SpriteLayer::drawsAtWholePixels (juce::Graphics& g)
{
    // Only JUCE's software renderer gains from it; other contexts draw images their own way.
    auto& context = g.getInternalContext();
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
           && context.getPhysicalPixelScaleFactor() == 1.0f;
}
}
