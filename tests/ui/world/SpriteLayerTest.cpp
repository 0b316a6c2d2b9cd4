// Sprites stamped into a kept layer and drawn at once must look as if each had been drawn on its
// own with drawImageAt: same place, same opacity, the same clipping at the edges.
#include "ui/world/SpriteLayer.h"

#include <gtest/gtest.h>

namespace
{
    juce::Image disc (int side, juce::Colour outer, juce::Colour inner)
    {
        // The image starts cleared to transparent, so the corners outside the circle keep zero
        // alpha.
        juce::Image image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setColour (outer);
        // The half-pixel inset keeps the antialiased rim inside the image: with side 11 the circle
        // runs from 0.5 to 10.5.
        g.fillEllipse (0.5f, 0.5f, (float) side - 1.0f, (float) side - 1.0f);
        g.setColour (inner);
        g.fillEllipse ((float) side * 0.3f, (float) side * 0.3f, (float) side * 0.4f, (float) side * 0.4f);
        return image;
    }

    juce::Image background()
    {
        // Needs no clearing, because the gradient fill covers every pixel.
        juce::Image image (juce::Image::RGB, 64, 48, false, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203040), 0.0f, 0.0f, juce::Colour (0xff806040), 64.0f, 48.0f, false));
        g.fillAll();
        return image;
    }

    // Returns the worst gap in a single colour channel, not a sum. Alpha is left out, as both
    // images compared are opaque RGB, and the loops take their bounds from the first, so the two
    // must be the same size.
    int largestDifference (const juce::Image& a, const juce::Image& b)
    {
        int worst = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                    std::abs (p.getBlue() - q.getBlue()) });
            }
        return worst;
    }

    struct Stamp
    {
        // Top left corner in the target's pixels; it may be negative.
        int x, y;
        float opacity;
    };
}

TEST (SpriteLayer, StampedSpritesLookAsIfEachWereDrawnOnItsOwn)
{
    // The outer ring is translucent (alpha 0x4a, about 0.29) and the core opaque, so both kinds of
    // blending are compared.
    const auto sprite = disc (11, juce::Colour (0x4a6fa8d8), juce::Colour (0xff9fd0ff));

    struct Case
    {
        const char* name;
        std::vector<Stamp> stamps;
        float layerOpacity;
    };

    // The sprite is 11 pixels wide on a 64 x 48 target: at (-5, -4) it loses five columns and four
    // rows, and at x 58 it keeps six columns.
    const std::vector<Case> cases {
        { "one, opaque", { { 20, 14, 1.0f } }, 1.0f },
        { "one, faint, drawn faint", { { 20, 14, 0.45f } }, 0.6f },
        { "overlapping", { { 20, 14, 0.9f }, { 24, 17, 0.6f }, { 22, 15, 0.35f } }, 1.0f },
        { "cut by every edge", { { -5, -4, 0.8f }, { 58, 40, 0.8f }, { -3, 44, 0.5f }, { 60, -6, 1.0f } }, 1.0f },
        { "wholly outside", { { -20, 10, 1.0f }, { 70, 10, 1.0f } }, 1.0f },
        { "invisible", { { 30, 20, 0.0f } }, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto direct = background();
        {
            juce::Graphics g (direct);
            for (const auto& s : c.stamps)
            {
                // The layer applies its opacity once over all stamps, so here it is multiplied
                // into each sprite: 0.45 * 0.6 gives 0.27.
                g.setOpacity (s.opacity * c.layerOpacity);
                g.drawImageAt (sprite, s.x, s.y);
            }
        }

        auto stamped = background();
        gloam::SpriteLayer layer;
        layer.begin (64, 48);
        // Sprites wholly outside or at zero opacity must be accepted too: true does not mean that
        // a pixel changed.
        for (const auto& s : c.stamps)
            EXPECT_TRUE (layer.stamp (sprite, s.x, s.y, s.opacity));
        {
            juce::Graphics g (stamped);
            ASSERT_TRUE (gloam::SpriteLayer::drawsAtWholePixels (g));
            layer.draw (g, c.layerOpacity);
        }

        // Overlaps are composed in the layer first: a few levels of 8-bit rounding apart.
        EXPECT_LE (largestDifference (direct, stamped), 3);
    }
}

TEST (SpriteLayer, ANewLayerForgetsWhatTheLastOneStamped)
{
    const auto sprite = disc (9, juce::Colour (0xffffffff), juce::Colour (0xffffffff));

    gloam::SpriteLayer layer;
    layer.begin (64, 48);
    layer.stamp (sprite, 10, 10, 1.0f);
    EXPECT_FALSE (layer.isEmpty());

    layer.begin (64, 48);
    layer.stamp (sprite, 40, 30, 1.0f);

    auto image = background();
    // The centre of the first disc (10 + 4), where a leftover stamp would show as white.
    const auto before = image.getPixelAt (14, 14);
    {
        juce::Graphics g (image);
        layer.draw (g, 1.0f);
    }
    EXPECT_EQ (image.getPixelAt (14, 14), before);
    // Guards the check above, which a layer that drew nothing would also pass.
    EXPECT_NE (image.getPixelAt (44, 34), background().getPixelAt (44, 34));
}

TEST (SpriteLayer, OnlyArgbSpritesAreStampedAndOnlyTheSoftwareRendererDrawsTheLayer)
{
    gloam::SpriteLayer layer;
    layer.begin (64, 48);
    // The sprite fits inside the layer at full opacity, so only its format can cause the refusal.
    EXPECT_FALSE (layer.stamp (juce::Image (juce::Image::RGB, 8, 8, true, juce::SoftwareImageType()), 4, 4, 1.0f));
    EXPECT_TRUE (layer.isEmpty());

    // A scaled context would resample the layer: the painters draw each sprite there instead.
    auto image = background();
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (1.5f));
    EXPECT_FALSE (gloam::SpriteLayer::drawsAtWholePixels (g));
}
