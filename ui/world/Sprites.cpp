/*
 * Builds the small images the world view paints with, and hashes them for comparison. Both glow
 * makers and the grain maker get their cleared canvas from makeImage, so the choice between
 * software and native storage is made in one place.
 */
#include "ui/world/Sprites.h"

namespace gloam::sprites
{
    juce::Image makeImage (int width, int height, bool software)
    {
        if (software)
            return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        return juce::Image (juce::Image::ARGB, width, height, true, juce::NativeImageType());
    }

    juce::Image makeGlow (juce::Colour colour, bool software)
    {
        auto image = makeImage (64, 64, software);
        juce::Graphics g (image);
        // The radial gradient runs from the centre (32, 32) to (32, 64), a radius of 32 that meets
        // the ellipse's rim. Its clear end keeps the same colour, so only the opacity changes on
        // the way out.
        g.setGradientFill (juce::ColourGradient (colour.withAlpha (1.0f), 32.0f, 32.0f, colour.withAlpha (0.0f), 32.0f, 64.0f, true));
        g.fillEllipse (0.0f, 0.0f, 64.0f, 64.0f);
        return image;
    }

    juce::Image makeGlowOfSide (const juce::Image& glow, int side, bool software)
    {
        auto image = makeImage (side, side, software);
        juce::Graphics g (image);
        // The scaling cost is paid once here, at high quality, instead of at each draw.
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (glow, juce::Rectangle<float> (0.0f, 0.0f, (float) side, (float) side));
        return image;
    }

    juce::Image makeGrain (bool software)
    {
        auto image = makeImage (128, 128, software);
        juce::Random random (517194);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
            {
                // Grey is drawn before alpha, and pixels go row by row. Changing the seed, the
                // ranges or this order gives a different grain and a different checksum.
                const auto grey = (juce::uint8) random.nextInt (256);
                const auto alpha = (juce::uint8) random.nextInt (90);
                // Stored premultiplied: a clear pixel stays clear whatever its grey.
                pixels.setPixelColour (x, y, juce::Colour (grey, grey, grey, alpha));
            }

        return image;
    }

    juce::uint64 checksum (const juce::Image& image)
    {
        // FNV-1a over the pixels as stored, row by row.
        juce::uint64 hash = 14695981039346656037ull;
        // An invalid image gives the bare starting value.
        if (! image.isValid())
            return hash;

        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < pixels.height; ++y)
        {
            const auto* row = pixels.getLinePointer (y);
            // Stops at the last pixel's bytes and leaves out any padding at the end of a line, so
            // the result does not depend on line stride. It does depend on the pixel format.
            for (int i = 0; i < pixels.width * pixels.pixelStride; ++i)
            {
                hash ^= row[i];
                hash *= 1099511628211ull;
            }
        }
        return hash;
    }
}
