/*
 * Checks how a picture kept in device pixels gets back to the screen unscaled. mappingOf() reads
 * the scale, shift and clip from a software-rendered Graphics, or gives nothing where a plain
 * scale and shift cannot describe it. drawAtDevicePixels() then takes that mapping and copies the
 * picture with its corner at a whole device pixel. Each test draws into a software image, so the
 * results can be compared exactly, pixel by pixel or number by number.
 */
#include "ui/shell/DevicePixels.h"

#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

using namespace gloam::devicepixels;

TEST (DevicePixels, TheMappingIsTheRenderersOwnScaleAndShift)
{
    // The software image type is asked for by name, because JUCE's default is the platform's
    // native type, which may draw through another renderer.
    juce::Image image (juce::Image::RGB, 40, 40, true, juce::SoftwareImageType());

    {
        juce::Graphics g (image);
        // These numbers are exact in binary floating point, so the comparisons below need no
        // tolerance.
        g.addTransform (juce::AffineTransform::scale (1.5f).translated (0.25f, 67.875f));
        const auto m = mappingOf (g);
        ASSERT_TRUE (m.has_value());
        EXPECT_EQ (m->scale, 1.5f);
        EXPECT_EQ (m->origin, juce::Point<float> (0.25f, 67.875f));
        EXPECT_EQ (m->clip, image.getBounds());
        // The square covers 0.25 to 15.25 across and 67.875 to 82.875 down. Rounded outwards that
        // is 0 to 16 and 67 to 83, so every pixel it touches is included.
        EXPECT_EQ (m->devicePixelsOf ({ 0.0f, 0.0f, 10.0f, 10.0f }), juce::Rectangle<int> (0, 67, 16, 16));

        // Another component's picture at another whole pixel lies on the same grid.
        auto moved = *m;
        moved.origin += juce::Point<float> (3.0f, -40.0f);
        EXPECT_TRUE (m->sameGrid (moved));
        // The shift is now 3.5 pixels across, so the pixel edges no longer meet.
        moved.origin.x += 0.5f;
        EXPECT_FALSE (m->sameGrid (moved));
    }

    {
        juce::Graphics g (image);
        g.setOrigin ({ 5, 7 });
        // The clip is given in the moved coordinates, and the mapping reports it in device pixels,
        // starting at 5, 7.
        g.reduceClipRegion (0, 0, 10, 10);
        const auto m = mappingOf (g);
        ASSERT_TRUE (m.has_value());
        EXPECT_EQ (m->scale, 1.0f);
        EXPECT_EQ (m->origin, juce::Point<float> (5.0f, 7.0f));
        EXPECT_EQ (m->clip, juce::Rectangle<int> (5, 7, 10, 10));
    }

    // Turned or mirrored pictures, and contexts that are not the software renderer, have none.
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::rotation (0.3f));
        EXPECT_FALSE (mappingOf (g).has_value());
    }
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f));
        EXPECT_FALSE (mappingOf (g).has_value());
    }
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        EXPECT_FALSE (mappingOf (g).has_value());
    }
}

TEST (DevicePixels, AKeptPictureLandsPixelForPixelInsideTheClipOnRgbAndArgbWindows)
{
    juce::Image picture (juce::Image::RGB, 20, 12, false, juce::SoftwareImageType());
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 12), (juce::uint8) (y * 20), (juce::uint8) 77));

    for (auto format : { juce::Image::RGB, juce::Image::ARGB })
    {
        SCOPED_TRACE (format == juce::Image::RGB ? "RGB" : "ARGB");
        juce::Image window (format, 60, 40, true, juce::SoftwareImageType());
        // Two separate pieces, so a copy that used only the clip's bounding box would also paint
        // the gap between them.
        const juce::RectangleList<int> clip ([] { juce::RectangleList<int> l ({ 10, 10, 6, 6 }); l.add ({ 20, 14, 30, 4 }); return l; }());
        const juce::Point<int> corner (12, 9);

        {
            juce::Graphics g (window);
            // The clip is set before the transform and is therefore in device pixels, like corner.
            // The 1.5 scale must neither stretch the picture nor move it.
            g.reduceClipRegion (clip);
            g.addTransform (juce::AffineTransform::scale (1.5f).translated (0.25f, 0.5f));
            g.setOpacity (0.3f);   // whatever the graphics' opacity, the picture is copied as it is
            drawAtDevicePixels (g, *mappingOf (g), picture, corner);
        }

        for (int y = 0; y < window.getHeight(); ++y)
            for (int x = 0; x < window.getWidth(); ++x)
            {
                // Window pixel (12, 10) lies in the first piece and shows picture pixel (0, 1).
                // Pixel (10, 10) is in the clip but left of the picture, so it keeps the
                // background: opaque black on RGB, transparent on ARGB.
                const bool inside = clip.containsPoint ({ x, y }) && picture.getBounds().contains (juce::Point<int> (x, y) - corner);
                const auto expected = inside ? picture.getPixelAt (x - corner.x, y - corner.y)
                                             : juce::Colour (0x00000000).withAlpha (format == juce::Image::RGB ? (juce::uint8) 255 : (juce::uint8) 0);
                ASSERT_EQ (window.getPixelAt (x, y), expected) << x << ", " << y;
            }
    }
}

TEST (DevicePixels, UnderAShapedClipTheRendererCopiesThePictureAtWholePixels)
{
    juce::Image picture (juce::Image::RGB, 20, 20, false, juce::SoftwareImageType());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 12), (juce::uint8) (y * 12), (juce::uint8) 200));

    juce::Image window (juce::Image::RGB, 40, 40, true, juce::SoftwareImageType());
    const juce::Point<int> corner (7, 5);
    {
        juce::Graphics g (window);
        juce::Path round;
        // The circle's centre is (17, 15) and its radius 12. The block checked below stays within
        // 6 of the centre, clear of the edge, where pixels are blended.
        round.addEllipse (5.0f, 3.0f, 24.0f, 24.0f);
        g.reduceClipRegion (round);
        g.addTransform (juce::AffineTransform::scale (1.5f).translated (0.25f, 0.5f));
        drawAtDevicePixels (g, *mappingOf (g), picture, corner);
    }

    // Well inside the round clip every pixel is the picture's own, not a resampled one.
    for (int y = 12; y < 19; ++y)
        for (int x = 13; x < 21; ++x)
            ASSERT_EQ (window.getPixelAt (x, y), picture.getPixelAt (x - corner.x, y - corner.y)) << x << ", " << y;
}
