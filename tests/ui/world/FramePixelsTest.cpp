// The view's direct pixel work must look as the renderer's own image and colour fills: the image
// and rectangle blends exactly (same place, same opacity, the same clipping), the column spans
// within a few levels at the edges of what they fill and stroke.
#include "tests/support/ImageDifference.h"
#include "tests/support/PaintRecorder.h"
#include "ui/world/FramePixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
    // Draws two antialiased circles into a clear image, so one sprite holds clear corners, a
    // see-through ring, an opaque middle and partly covered pixels between them. For side 11 the
    // outer circle spans 0.5 to 10.5 and the inner one 3.3 to 7.7.
    juce::Image disc (int side, juce::Colour outer, juce::Colour inner)
    {
        // The software image type keeps the pixels in plain memory whatever the platform's native
        // image type is, so the reference drawing goes through JUCE's own renderer and the bytes
        // can be reached directly.
        juce::Image image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setColour (outer);
        g.fillEllipse (0.5f, 0.5f, (float) side - 1.0f, (float) side - 1.0f);
        g.setColour (inner);
        g.fillEllipse ((float) side * 0.3f, (float) side * 0.3f, (float) side * 0.4f, (float) side * 0.4f);
        return image;
    }

    juce::Image background (juce::Image::PixelFormat format)
    {
        // The image is made without clearing it, which is fine here because both gradient colours
        // are opaque and fillAll then replaces the whole frame.
        juce::Image image (format, 64, 48, false, juce::SoftwareImageType());
        juce::Graphics g (image);
        // The gradient runs corner to corner, so neighbouring pixels and channels differ and a
        // blend that lands one pixel or one channel off gives a different image.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203040), 0.0f, 0.0f, juce::Colour (0xff806040), 64.0f, 48.0f, false));
        g.fillAll();
        return image;
    }

    // An image placed on the frame with its top-left corner at (x, y), drawn only inside clip.
    struct PlacedImage
    {
        // Goes into the test trace, so that a failure inside the loops tells which case it came
        // from.
        const char* name;
        juce::Image image;
        int x, y;
        // In frame coordinates, not the image's: moving x or y leaves the clip where it is.
        juce::Rectangle<int> clip;
    };

    // The background with the renderer's own drawing over it, only inside clip.
    template <typename Draw>
    juce::Image rendered (juce::Image::PixelFormat format, juce::Rectangle<int> clip, Draw&& draw)
    {
        // Starts from a freshly made background, so the result can be compared with a second one
        // that got the same start and a different drawing routine.
        auto image = background (format);
        juce::Graphics g (image);
        // The clip is set before draw runs, so the callback need not know about it.
        g.reduceClipRegion (clip);
        draw (g);
        return image;
    }

    // The background with one of our pixel routines over it.
    template <typename Blend>
    juce::Image blendedOver (juce::Image::PixelFormat format, Blend&& blend)
    {
        auto image = background (format);
        {
            // The inner scope ends the direct access to the pixels before the image is handed
            // back.
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
            blend (data);
        }
        return image;
    }

    // The size of the frame that background() and layer() make; as a clip it cuts nothing that
    // lies inside that frame. The three must be changed together.
    const juce::Rectangle<int> everywhere { 0, 0, 64, 48 };
}

// Compares two direct routines with one renderer draw: blendImage, which reads the ARGB sprite as
// it is, and blendSprite, which needs it prepared first and takes RGB frames alone.
TEST (FramePixels, ImagesAreBlendedAsTheRendererDrawsThem)
{
    // The ring's alpha of 0x4a and the opaque middle put see-through and solid pixels in one
    // sprite, so neither a plain copy nor a single fixed alpha could pass.
    const auto sprite = disc (11, juce::Colour (0x4a6fa8d8), juce::Colour (0xff9fd0ff));

    struct Case
    {
        const char* name;
        int x, y;
        float opacity;
        juce::Rectangle<int> clip;
    };

    // An opacity of 0.996 is 253.98 of 255, just short of opaque, where treating it as opaque
    // would show. At (-5, -4) 6 columns and 7 rows of the 11 pixel sprite remain, at (58, 40) 6
    // columns and 8 rows. The clip starting at x = 24 drops the first 4 columns of a sprite placed
    // at 20.
    const Case cases[] {
        { "opaque", 20, 14, 1.0f, everywhere },
        { "faint", 20, 14, 0.37f, everywhere },
        { "almost opaque", 20, 14, 0.996f, everywhere },
        { "cut by the left and top edges", -5, -4, 0.8f, everywhere },
        { "cut by the right and bottom edges", 58, 40, 0.8f, everywhere },
        { "wholly outside", 70, 10, 1.0f, everywhere },
        { "cut by a clip", 20, 14, 0.9f, { 24, 0, 40, 48 } },
        { "invisible", 30, 20, 0.0f, everywhere },
    };

    // An ARGB frame has four bytes a pixel and an alpha to keep up, an RGB frame three bytes and
    // no alpha, so both layouts are gone through with the same cases.
    for (auto format : { juce::Image::RGB, juce::Image::ARGB })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            const auto expected = rendered (format, c.clip, [&] (juce::Graphics& g)
            {
                // The opacity multiplies the sprite's own alpha: the ring's 0x4a (74) at 0.37
                // comes to about 27.
                g.setOpacity (c.opacity);
                g.drawImageAt (sprite, c.x, c.y);
            });
            const auto blended = blendedOver (format, [&] (const juce::Image::BitmapData& data)
            {
                // True means the routine dealt with the image, not that a pixel changed: it is
                // expected for the sprite wholly outside the frame and for opacity 0 as well.
                EXPECT_TRUE (gloam::framepixels::blendImage (data, c.clip, sprite, c.x, c.y, c.opacity));
            });

            EXPECT_TRUE (testing_support::sameImages (expected, blended));

            // The same image laid out for an RGB frame.
            gloam::framepixels::RgbSprite prepared;
            // Preparing takes neither place, clip nor opacity. Those are given at each blend, so
            // one prepared sprite can be stamped in many places.
            prepared.prepare (sprite);
            auto stamped = background (format);
            {
                const juce::Image::BitmapData data (stamped, juce::Image::BitmapData::readWrite);
                // The prepared sprite holds RGB frame data, so for an ARGB frame the expected
                // answer is false, and the pixels are compared below for RGB alone.
                EXPECT_EQ (gloam::framepixels::blendSprite (data, c.clip, prepared, c.x, c.y, c.opacity),
                           format == juce::Image::RGB);
            }
            if (format == juce::Image::RGB)
                EXPECT_TRUE (testing_support::sameImages (expected, stamped));
        }
}

// ColumnFills paints many one pixel wide columns of different colours in one call. The reference
// fills a rectangle for each column, so a colour that slips into the neighbouring column shows up.
TEST (FramePixels, ColumnsEachOfTheirOwnColourAreFilledAsRectanglesOfIt)
{
    // The alphas include the ends and their neighbours: 0 must leave the column alone, 0xff must
    // replace it, and 0x01, 0x07 and 0xfe are where a rounding step that differs from the
    // renderer's would show.
    const juce::Colour colours[] { juce::Colour (0x40c8d8f2), juce::Colour (0x00ffffff), juce::Colour (0xffc8d8f2),
                                   juce::Colour (0x07c8d8f2), juce::Colour (0x9a102030), juce::Colour (0x01ffffff),
                                   juce::Colour (0xfe0a80ff) };

    // With 5 columns from x = 10, the clip starting at 12 leaves columns 12 to 14. With 43
    // columns, 10 to 52, the clip from 13 to 36 leaves 23 of them and ends in the middle.
    struct Case
    {
        int columns;
        juce::Rectangle<int> clip;
    };

    // A few columns, and enough for whole runs of bytes with a few left over; clips that cut the
    // first columns and the rows, and that end a run part way.
    const Case cases[] { { 5, everywhere }, { 5, { 12, 5, 30, 20 } }, { 43, everywhere }, { 43, { 13, 5, 23, 20 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.columns);

        // Columns from x = 10, rows 3 to 40.
        auto expected = background (juce::Image::RGB);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (c.clip);
            for (int k = 0; k < c.columns; ++k)
            {
                // Seven colours repeat along the columns, a length that does not divide a power of
                // two, so a colour pattern falls differently in each successive block of 8 or 16.
                g.setColour (colours[k % 7]);
                // Row 3 and height 37 give rows 3 to 39, the same as the fill's bounds of 3 and 40
                // below, whose end is exclusive.
                g.fillRect (10 + k, 3, 1, 37);
            }
        }

        gloam::framepixels::ColumnFills fills;
        // begin takes the first column and their number, while set takes a column of the frame, so
        // the loop adds 10 again. All the columns are set before the single fill.
        fills.begin (10, c.columns);
        for (int k = 0; k < c.columns; ++k)
            fills.set (10 + k, colours[k % 7]);

        auto filled = background (juce::Image::RGB);
        {
            const juce::Image::BitmapData data (filled, juce::Image::BitmapData::readWrite);
            EXPECT_TRUE (fills.fill (data, c.clip, 3, 40));
        }

        EXPECT_TRUE (testing_support::sameImages (expected, filled));
    }
}

// Fills one flat colour over a rectangle. Both the rectangle and the clip may reach past what can
// be drawn, and the routine has to paint just where they and the frame overlap.
TEST (FramePixels, RectanglesAreFilledAsTheRendererFillsThem)
{
    struct Case
    {
        const char* name;
        juce::Rectangle<int> area;
        juce::Colour colour;
        juce::Rectangle<int> clip;
    };

    // The area from (-10, 40), 100 wide and 20 high, comes down to the full width of rows 40 to
    // 47. Opaque colours are tried both inside the frame and across whole rows. The transparent
    // white must change nothing, although its colour channels are at 255.
    const Case cases[] {
        { "a faint flash over everything", everywhere, juce::Colour (0x16dce8ff), everywhere },
        { "a column", { 30, 0, 2, 48 }, juce::Colour (0x40c8d8f2), everywhere },
        { "opaque", { 5, 5, 10, 10 }, juce::Colour (0xff123456), everywhere },
        { "opaque across the frame", everywhere, juce::Colour (0xff654321), everywhere },
        { "beyond the edges", { -10, 40, 100, 20 }, juce::Colour (0x80ffffff), everywhere },
        { "cut by a clip", everywhere, juce::Colour (0x60000000), { 10, 10, 20, 20 } },
        { "transparent", everywhere, juce::Colour (0x00ffffff), everywhere },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto expected = background (juce::Image::RGB);
        {
            juce::Graphics g (expected);
            // Only the reference gets its clip from the graphics context. The direct fill is given
            // the same clip as an argument.
            g.reduceClipRegion (c.clip);
            g.setColour (c.colour);
            g.fillRect (c.area);
        }

        auto filled = background (juce::Image::RGB);
        {
            const juce::Image::BitmapData data (filled, juce::Image::BitmapData::readWrite);
            gloam::framepixels::fillRect (data, c.clip, c.area, c.colour);
        }

        EXPECT_TRUE (testing_support::sameImages (expected, filled));
    }
}

// Black adds no colour of its own, so drawing it only scales down what is behind. That is why
// darken needs a list of alphas and no image.
TEST (FramePixels, DarkeningIsDrawingABlackImageOfThoseAlphas)
{
    // A vignette-like black image: alpha growing from the middle outwards, 0 to 255.
    juce::Image shade (juce::Image::ARGB, 64, 48, true, juce::SoftwareImageType());
    // One alpha for each byte of an RGB frame, not for each pixel: the same value is stored three
    // times, so frame bytes and alphas can be walked side by side. Rows follow each other without
    // padding, 192 values a row here.
    std::vector<juce::uint8> alphas ((size_t) (64 * 48 * 3));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // The distance is counted along x plus along y, times 5. The middle gets 0, a pixel 10
            // steps away 50, and the corner (0, 0) would get 56 * 5 = 280 and is held at 255;
            // without the limit the cast would wrap it to 24.
            const auto a = (juce::uint8) juce::jmin (255, (std::abs (x - 32) + std::abs (y - 24)) * 5);
            // The value must stay a juce::uint8: withAlpha also has a float overload, which takes
            // 0 to 1.
            shade.setPixelAt (x, y, juce::Colours::black.withAlpha (a));
            for (int c = 0; c < 3; ++c)
                alphas[(size_t) ((y * 64 + x) * 3 + c)] = a;
        }

    // The second clip starts away from the corner. The alphas belong to places in the frame, so
    // the first pixel darkened, (7, 3), has to use the entry at (3 * 64 + 7) * 3 and not the first
    // one.
    for (const auto clip : { everywhere, juce::Rectangle<int> (7, 3, 30, 20) })
    {
        auto expected = background (juce::Image::RGB);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (clip);
            g.drawImageAt (shade, 0, 0);
        }

        auto darkened = background (juce::Image::RGB);
        {
            const juce::Image::BitmapData data (darkened, juce::Image::BitmapData::readWrite);
            gloam::framepixels::darken (data, clip, alphas);
        }

        EXPECT_TRUE (testing_support::sameImages (expected, darkened));
    }
}

namespace
{
    // A transparent layer with something already drawn into it: clear, faint and opaque pixels.
    juce::Image layer()
    {
        // Cleared at creation, because the fill below covers rows 10 to 39 alone and the rows
        // above and below must be fully transparent.
        juce::Image image (juce::Image::ARGB, 64, 48, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // Both ends have the same y, so the alpha climbs from 0 at the left to 255 at the right
        // within a row, and one row meets almost the whole range of alphas behind.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x00203040), 0.0f, 0.0f, juce::Colour (0xff806040), 64.0f, 0.0f, false));
        g.fillRect (0, 10, 64, 30);
        return image;
    }

    // When transparent is set the format is not looked at, since layer() is ARGB; callers pass
    // ARGB with it. Each call makes a new image, so the expected and the tested one never share
    // pixels.
    juce::Image backgroundOrLayer (juce::Image::PixelFormat format, bool transparent)
    {
        return transparent ? layer() : background (format);
    }

    // Film-grain-like noise: grey at a random alpha, premultiplied, some pixels clear.
    juce::Image noise (int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        // A fixed seed gives the same noise in each run, so a failure can be repeated. Two calls
        // with the same size give equal images.
        juce::Random r (517194);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto grey = (juce::uint8) r.nextInt (256);
                // The alpha is 0 to 89, so the noise stays faint, and about one pixel in 90 is
                // clear. setPixelAt turns the plain colour into the premultiplied form that an
                // ARGB image stores.
                image.setPixelAt (x, y, juce::Colour (grey, grey, grey, (juce::uint8) r.nextInt (90)));
            }
        return image;
    }
}

namespace
{
    // Vignette-like: black at an alpha growing from the middle outwards, 0 to 255.
    juce::Image blackShade()
    {
        // Holds no colour in any pixel, only alpha. A laid out image of this kind can add nothing
        // to the frame, it can only scale it down.
        juce::Image shade (juce::Image::ARGB, 64, 48, true, juce::SoftwareImageType());
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                shade.setPixelAt (x, y, juce::Colours::black.withAlpha ((juce::uint8) juce::jmin (255, (std::abs (x - 32) + std::abs (y - 24)) * 5)));
        return shade;
    }
}

// Blending happens in two steps: layOut turns the image into data for one pixel format, and
// blendLaidOut puts that data on a frame at a place and within a clip. No opacity is passed, so
// the image's own alphas are used as they are.
TEST (FramePixels, LaidOutImagesAreBlendedAsTheRendererDrawsThemWhole)
{
    using Case = PlacedImage;

    // The 80 pixel noise at x = -9 reaches column 70, past both sides of the 64 pixel frame, so
    // whole rows come from the middle of the image. At y = 30 only 18 of its 30 rows fit. The clip
    // from (24, 5), 20 by 30, lies wholly inside the 40 by 40 noise at (10, 2) and cuts all four
    // sides.
    const Case cases[] {
        { "a sprite", disc (11, juce::Colour (0x4a6fa8d8), juce::Colour (0xff9fd0ff)), 20, 14, everywhere },
        { "noise over everything", noise (80, 30), -9, 5, everywhere },
        { "noise cut by the bottom edge", noise (80, 30), -3, 30, everywhere },
        { "cut by the left and top edges", disc (13, juce::Colour (0x806fa8d8), juce::Colour (0xffffffff)), -5, -4, everywhere },
        { "cut by a clip", noise (40, 40), 10, 2, { 24, 5, 20, 30 } },
        { "wholly outside", noise (20, 20), 70, 10, everywhere },
        { "a black shade over everything", blackShade(), 0, 0, everywhere },
        { "a black shade cut by a clip", blackShade(), 0, 0, { 7, 3, 30, 20 } },
    };

    struct Target
    {
        // The format is used twice, for the frame and for layOut, and the two must agree or the
        // blend is refused, as the end of this test checks.
        juce::Image::PixelFormat format;
        bool transparent;
    };

    // The third target has see-through pixels behind the image, so its alpha has to be worked out
    // along with the colours. On the two opaque ones the result stays opaque.
    for (const auto target : { Target { juce::Image::RGB, false }, Target { juce::Image::ARGB, false }, Target { juce::Image::ARGB, true } })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            auto expected = backgroundOrLayer (target.format, target.transparent);
            {
                juce::Graphics g (expected);
                g.reduceClipRegion (c.clip);
                g.drawImageAt (c.image, c.x, c.y);
            }

            gloam::framepixels::LaidOutImage laidOut;
            gloam::framepixels::layOut (c.image, target.format, laidOut);
            auto blended = backgroundOrLayer (target.format, target.transparent);
            {
                const juce::Image::BitmapData data (blended, juce::Image::BitmapData::readWrite);
                // An image wholly outside the frame still gives true. False is kept for data that
                // does not fit the frame's format.
                EXPECT_TRUE (gloam::framepixels::blendLaidOut (data, c.clip, laidOut, c.x, c.y));
            }

            EXPECT_TRUE (testing_support::sameImages (expected, blended));
        }

    // Laid out for one format, it is not drawn into another.
    gloam::framepixels::LaidOutImage forRgb;
    gloam::framepixels::layOut (noise (8, 8), juce::Image::RGB, forRgb);
    auto argb = layer();
    const juce::Image::BitmapData data (argb, juce::Image::BitmapData::readWrite);
    // The frame is ARGB and the data was laid out for three bytes a pixel, so walking them
    // together would put bytes in the wrong channels. The answer must be false.
    EXPECT_FALSE (gloam::framepixels::blendLaidOut (data, everywhere, forRgb, 0, 0));
}

// Clearing replaces pixels with transparent black. Blending a transparent colour would leave them
// as they were, so this cannot go through the ordinary fills.
TEST (FramePixels, ALayerIsClearedAsTheRendererClearsIt)
{
    auto expected = layer();
    // Rows 3 to 22 take in rows that are clear already and, from row 10, rows with something
    // drawn, while columns and rows outside the rectangle must keep theirs.
    expected.clear ({ 7, 3, 30, 20 });
    auto cleared = layer();
    {
        const juce::Image::BitmapData data (cleared, juce::Image::BitmapData::readWrite);
        gloam::framepixels::clearLayer (data, { 7, 3, 30, 20 });
    }
    EXPECT_TRUE (testing_support::sameImages (expected, cleared));
}

// Checks the two questions that decide between direct pixel work and the renderer: whether the
// source image is ARGB, and whether the graphics context draws with JUCE's software renderer.
TEST (FramePixels, OnlyArgbImagesAndSoftwareContextsTakeTheDirectPath)
{
    auto image = background (juce::Image::RGB);
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        // The frame would suit, being RGB. It is the source that is refused, because an RGB image
        // has no alpha channel for the blend to read.
        EXPECT_FALSE (gloam::framepixels::blendImage (data, everywhere, background (juce::Image::RGB), 0, 0, 1.0f));
    }

    // JUCE's software renderer at any scale; not a context that records or draws elsewhere.
    juce::Graphics g (image);
    EXPECT_TRUE (gloam::framepixels::paintsInSoftware (g));
    // A transform is added to the same context, so its state changes but its kind does not. The
    // answer must depend on the kind.
    g.addTransform (juce::AffineTransform::scale (1.5f));
    EXPECT_TRUE (gloam::framepixels::paintsInSoftware (g));

    testing_support::PaintRecorder recorder;
    // This Graphics is built on the recorder and not on an image, so there are no frame pixels
    // behind it to work on.
    juce::Graphics recorded (recorder);
    EXPECT_FALSE (gloam::framepixels::paintsInSoftware (recorded));
}

//==================================================================================================
namespace
{
    // Needs at least one point, since the path starts at the first. With closed set, the outline
    // gets a side from the last point back to it, so the first point need not be repeated in the
    // list.
    juce::Path pathOf (const std::vector<juce::Point<float>>& points, bool closed)
    {
        juce::Path path;
        path.startNewSubPath (points.front());
        for (size_t i = 1; i < points.size(); ++i)
            path.lineTo (points[i]);
        if (closed)
            path.closeSubPath();
        return path;
    }

    // Points every 1.8 px across the image (and beyond its edges), as the layers lay them out.
    std::vector<juce::Point<float>> across (const std::function<float (float)>& y)
    {
        // x runs from -4 to about 69.8 in 42 points, so a line starts and ends outside the 64
        // pixel frame and its ends are not seen.
        std::vector<juce::Point<float>> points;
        for (float x = -4.0f; x < 70.0f; x += 1.8f)
            points.push_back ({ x, y (x) });
        return points;
    }
}

// A band is gathered as a polygon and then filled column by column. Its edges are antialiased in
// another way than the renderer's, so this test sets limits to the difference where others ask for
// equal images.
TEST (FramePixels, ColumnSpansFillBandsAsTheRendererFillsTheirPolygon)
{
    struct Case
    {
        const char* name;
        // Each gives y for an x, with y growing downwards, so upper must return the smaller value.
        std::function<float (float)> upper, lower;
        juce::Colour colour;
        juce::Rectangle<int> clip;
        // Upper bounds for the two figures imageDifference returns. A fainter colour keeps them
        // small by itself: at alpha 0x2a even a wholly missed pixel is off by at most 42 levels.
        int largest, over3;     // what the edges may differ by
    };

    // The steep band is 3 rows high but moves by up to 5 rows from one column to the next, so
    // neighbouring columns may share no row, and its limits are the widest. In the case beyond the
    // top and bottom, the upper edge enters the frame only at x = 50 and the lower one stays below
    // row 48 throughout.
    const Case cases[] {
        { "a faint band between two waves", [] (float x) { return 12.0f + 5.0f * std::sin (x / 7.0f); },
          [] (float x) { return 33.0f + 4.0f * std::cos (x / 9.0f); }, juce::Colour (0x2a3a5d86), everywhere, 4, 4 },
        { "an opaque band", [] (float x) { return 12.0f + 5.0f * std::sin (x / 7.0f); },
          [] (float x) { return 33.0f + 4.0f * std::cos (x / 9.0f); }, juce::Colour (0xffc0d0e0), everywhere, 12, 48 },
        // A curve that bends within a pixel: the band's edge runs straight across each column.
        { "a thin band with steep edges", [] (float x) { return 20.0f + 15.0f * std::sin (x / 3.0f); },
          [] (float x) { return 23.0f + 15.0f * std::sin (x / 3.0f); }, juce::Colour (0xc0f0e0a0), everywhere, 40, 140 },
        { "beyond the top and bottom", [] (float x) { return -10.0f + x * 0.2f; },
          [] (float x) { return 60.0f - x * 0.1f; }, juce::Colour (0x80ffffff), everywhere, 4, 4 },
        { "cut by a clip", [] (float x) { return 12.0f + 5.0f * std::sin (x / 7.0f); },
          [] (float x) { return 33.0f + 4.0f * std::cos (x / 9.0f); }, juce::Colour (0xa0ffffff), { 9, 14, 30, 20 }, 8, 10 },
    };

    // One object serves all the cases. begin makes it ready for the next shape, so its storage can
    // be used again.
    gloam::framepixels::ColumnSpans spans;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The band's outline: along its upper edge, back along its lower one.
        auto outline = across (c.upper);
        auto lower = across (c.lower);
        // The lower edge is added from right to left, which makes the list a ring around the band.
        // In the other direction the outline would cross itself.
        outline.insert (outline.end(), lower.rbegin(), lower.rend());

        auto expected = background (juce::Image::RGB);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (c.clip);
            g.setColour (c.colour);
            g.fillPath (pathOf (outline, true));
        }

        auto filled = background (juce::Image::RGB);
        {
            const juce::Image::BitmapData data (filled, juce::Image::BitmapData::readWrite);
            // begin is given the frame's width, then the shape is added, then fill paints what was
            // gathered. The colour and the clip come in at the fill alone.
            spans.begin (64);
            // The ring is passed without repeating its first point. A refused polygon ends the
            // test here, because the fill after it would have no band to draw.
            ASSERT_TRUE (spans.addPolygon (outline.data(), (int) outline.size()));
            spans.fill (data, c.clip, c.colour);
        }

        const auto d = testing_support::imageDifference (expected, filled);
        EXPECT_LE (d.largest, c.largest);
        EXPECT_LE (d.over3, c.over3);
    }

    // A polygon that is not one band across x is left to the renderer.
    const std::vector<juce::Point<float>> hook { { 0, 0 }, { 40, 0 }, { 40, 30 }, { 10, 30 }, { 10, 20 }, { 30, 20 }, { 30, 10 }, { 0, 10 } };
    spans.begin (64);
    // At x = 20 this outline encloses rows 0 to 10 and again 20 to 30. One column would need two
    // separate pieces, which a single upper and lower edge cannot describe.
    EXPECT_FALSE (spans.addPolygon (hook.data(), (int) hook.size()));
}

// Compares the spans with themselves and not with the renderer, so the images must be equal to the
// last level.
TEST (FramePixels, ABandsMiddleBlendedAcrossItsColumnsIsTheBandFilledColumnByColumn)
{
    // A band whose upper edge rises and falls by many rows within a few columns, so that the rows
    // its columns share differ from column to column: filled whole, its middle is blended across
    // groups of columns; filled a column at a time, down each one. Both give the same pixels.
    auto upper = [] (float x) { return 4.0f + 10.0f * std::sin (x / 4.0f); };
    // The upper edge runs between -6 and 14 and the lower one between 38 and 50, so the two never
    // meet and the band leaves the frame at the top and at the bottom in places.
    auto lower = [] (float x) { return 44.0f - 6.0f * std::cos (x / 5.0f); };
    // The see-through colour shows a pixel blended twice or left out. The opaque one covers the
    // case where what is behind no longer counts.
    const juce::Colour colours[] { juce::Colour (0x9a40c0ff), juce::Colour (0xffe0d0c0) };

    for (const auto clip : { everywhere, juce::Rectangle<int> (7, 9, 41, 30) })
        for (const auto colour : colours)
        {
            gloam::framepixels::ColumnSpans spans;
            auto whole = background (juce::Image::RGB);
            {
                std::vector<juce::Point<float>> outline;
                // Points at whole x alone make the edges straight within each column. The slices
                // below use the same points as corners, so both ways describe one and the same
                // shape.
                for (int x = 0; x <= 64; ++x)
                    outline.push_back ({ (float) x, upper ((float) x) });
                for (int x = 64; x >= 0; --x)
                    outline.push_back ({ (float) x, lower ((float) x) });

                const juce::Image::BitmapData data (whole, juce::Image::BitmapData::readWrite);
                spans.begin (64);
                ASSERT_TRUE (spans.addPolygon (outline.data(), (int) outline.size()));
                spans.fill (data, clip, colour);
            }

            auto byColumn = background (juce::Image::RGB);
            {
                const juce::Image::BitmapData data (byColumn, juce::Image::BitmapData::readWrite);
                for (int x = 0; x < 64; ++x)
                {
                    // Each slice spans exactly one pixel column and shares its sides with its
                    // neighbours at whole x, so no column is painted by two slices.
                    const auto a = (float) x, b = (float) (x + 1);
                    // The corners go round the slice: along the upper edge to the right, then back
                    // along the lower one, the order in which the whole outline was built.
                    const juce::Point<float> slice[] { { a, upper (a) }, { b, upper (b) }, { b, lower (b) }, { a, lower (a) } };
                    // The frame's full width is given for each slice too, since its points are in
                    // frame coordinates.
                    spans.begin (64);
                    ASSERT_TRUE (spans.addPolygon (slice, 4));
                    spans.fill (data, clip, colour);
                }
            }

            EXPECT_TRUE (testing_support::sameImages (whole, byColumn));
        }
}

// Lines are gathered with a thickness and an amount to lengthen their ends by, then filled as
// spans. Gentle lines go down the columns and steep ones along the rows, because a span measured
// across a nearly upright line would be very long.
TEST (FramePixels, ColumnSpansStrokeLinesAsTheRendererStrokesThem)
{
    struct Case
    {
        const char* name;
        // One entry for each sub-path. They are gathered before a single fill, so they make one
        // shape.
        std::vector<std::vector<juce::Point<float>>> paths;
        bool closed;
        juce::PathStrokeType type;
        juce::Colour colour;
        int largest, over3;     // what the edges may differ by, most at a stroke's ends and corners
        // The two last members have defaults, so cases down the columns on an RGB frame leave them
        // out.
        bool alongRows = false; // steep: gathered with x and y swapped, drawn along the rows
        juce::Image::PixelFormat format = juce::Image::RGB;
    };

    // Lines along time bend gently (here no tighter than a radius of 16 px).
    const auto wave = across ([] (float x) { return 24.0f + 6.0f * std::sin (x / 10.0f); });
    // Every 12 pixels the line jumps by 6 rows between two points 1.8 pixels apart, a short steep
    // piece in an otherwise level line.
    auto steps = across ([] (float x) { return 10.0f + 6.0f * std::floor (x / 12.0f); });
    auto band = across ([] (float x) { return 12.0f + 5.0f * std::sin (x / 7.0f); });
    const auto lower = across ([] (float x) { return 33.0f + 4.0f * std::cos (x / 9.0f); });
    // Forward along the upper wave and back along the lower one, as for the filled bands, but here
    // just the outline is stroked.
    band.insert (band.end(), lower.rbegin(), lower.rend());
    // Ends inside the image, and a turn back in x.
    const std::vector<juce::Point<float>> hook { { 8, 10 }, { 20, 14 }, { 36, 12 }, { 50, 20 }, { 30, 36 }, { 12, 40 } };
    // Steep lines from above the top to below the bottom, as a bolt's: straight, zigzagging, and
    // a zigzag with a branch off its middle (a second sub-path from the branch point on down).
    const std::vector<juce::Point<float>> steep { { 20.3f, -3.0f }, { 37.6f, 52.0f } };
    // y grows by 8.5 from point to point while x swings left and right. With x and y swapped, the
    // line therefore moves steadily along its main direction and does not turn back.
    const std::vector<juce::Point<float>> zigzag { { 30.2f, -2.0f }, { 38.7f, 6.5f }, { 24.1f, 15.0f }, { 33.4f, 23.5f },
                                                   { 41.9f, 32.0f }, { 27.5f, 40.5f }, { 35.0f, 49.0f } };
    // Ends inside the frame at y = 38.5. Between there and the branch point at y = 23.5 the other
    // sub-path runs down as well, so a row can cross two arms.
    const std::vector<juce::Point<float>> trunk { { 30.2f, -2.0f }, { 38.7f, 6.5f }, { 24.1f, 15.0f }, { 33.4f, 23.5f },
                                                  { 52.6f, 38.5f } };
    const std::vector<juce::Point<float>> rest { { 33.4f, 23.5f }, { 41.9f, 32.0f }, { 27.5f, 40.5f }, { 35.0f, 49.0f } };

    // The limits follow the colour's strength: at alpha 0x10 a whole pixel wrongly covered is off
    // by 16 levels at most, at 0xff by up to 255. The two zigzags show it, with 20 for the faint
    // one and 100 for the opaque one, most of it at the corners.
    const Case cases[] {
        { "a hairline along a wave", { wave }, false, juce::PathStrokeType (1.0f), juce::Colour (0xb0e0f0ff), 8, 28 },
        { "a wide faint stroke", { wave }, false, juce::PathStrokeType (16.0f, juce::PathStrokeType::beveled), juce::Colour (0x10ffffff), 4, 4 },
        { "a rounded glow", { wave }, false, juce::PathStrokeType (6.1f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
          juce::Colour (0x30ffd080), 4, 4 },
        { "a line jumping in steps", { steps }, false, juce::PathStrokeType (1.3f), juce::Colour (0x90ffffff), 36, 64 },
        { "a band's outline", { band }, true, juce::PathStrokeType (1.0f), juce::Colour (0x4d3a5d86), 4, 4 },
        // Its rounded ends are laid out as squares, and where it turns both arms share columns.
        { "ends inside, turning back", { hook }, false,
          juce::PathStrokeType (2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded), juce::Colour (0xd0ffffff), 160, 56 },
        // Along the rows the edges are as close as a gentle line's down the columns; where a zigzag
        // turns, the tip of the renderer's mitred corner is cut off (as down the columns, which
        // miss it by more).
        { "a steep hairline along the rows", { steep }, false, juce::PathStrokeType (1.4f), juce::Colour (0x8cd8e4ff), 6, 8, true },
        { "a faint steep zigzag along the rows", { zigzag }, false, juce::PathStrokeType (5.0f), juce::Colour (0x1ad8e4ff), 20, 16, true },
        { "an opaque steep zigzag along the rows", { zigzag }, false, juce::PathStrokeType (1.4f), juce::Colour (0xffd8e4ff), 100, 92, true },
        { "a branching bolt along the rows", { trunk, rest }, false, juce::PathStrokeType (1.4f), juce::Colour (0xa0d8e4ff), 90, 70, true },
        { "a branching bolt along the rows of an ARGB frame", { trunk, rest }, false, juce::PathStrokeType (5.0f),
          juce::Colour (0x40d8e4ff), 50, 52, true, juce::Image::ARGB },
    };

    gloam::framepixels::ColumnSpans spans;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto expected = background (c.format);
        {
            juce::Path path;
            // All the sub-paths go into one path and are stroked at once, so where a branch
            // overlaps the trunk a see-through colour is laid on once. The spans do the same by
            // filling after the last line.
            for (const auto& points : c.paths)
                path.addPath (pathOf (points, c.closed));
            juce::Graphics g (expected);
            g.setColour (c.colour);
            g.strokePath (path, c.type);
        }

        auto stroked = background (c.format);
        {
            const float t = c.type.getStrokeThickness();
            const juce::Image::BitmapData data (stroked, juce::Image::BitmapData::readWrite);
            // Along the rows the count is the frame's height, 48, otherwise its width, 64.
            if (c.alongRows)
                spans.beginAlongRows (48);
            else
                spans.begin (64);
            // Taken by value, because closing the line and swapping its coordinates change the
            // points and the cases must keep theirs.
            for (auto points : c.paths)
            {
                // A polyline is open, so the closing side is made by going back to the first
                // point.
                if (c.closed)
                    points.push_back (points.front());
                // Only the points are swapped here. The fill gets the frame and the clip as usual
                // and, after beginAlongRows, draws the shape the right way round.
                if (c.alongRows)
                    for (auto& p : points)
                        p = { p.y, p.x };
                // A rounded end is a half disc of radius t / 2. A rectangle as wide as the line
                // with the same area is t * 0.5 * pi / 4 long: for t = 6.1 about 2.4 pixels. Plain
                // ends are not lengthened.
                spans.addPolyline (points.data(), (int) points.size(), t,
                                   c.type.getEndStyle() == juce::PathStrokeType::rounded ? t * 0.5f * 0.7853982f : 0.0f);
            }
            spans.fill (data, everywhere, c.colour);
        }

        const auto d = testing_support::imageDifference (expected, stroked);
        EXPECT_LE (d.largest, c.largest);
        EXPECT_LE (d.over3, c.over3);
    }
}

// addPolylines follows the line once and gathers two thicknesses into two objects. The outcome
// must be equal to two separate passes, pixel for pixel.
TEST (FramePixels, TwoStrokesAlongOneLineGatheredTogetherAreEachAsGatheredAlone)
{
    // A glow: a wide faint stroke and a thin one along the same line, gathered in one pass. Lines
    // along a wave, turning back in x, running straight down, and ending beyond the frame.
    const auto wave = across ([] (float x) { return 24.0f + 6.0f * std::sin (x / 10.0f); });
    // The piece from (20, 14) to (20, 30) has no width in x at all, so a slope worked out as
    // height over width would divide by zero there.
    const std::vector<juce::Point<float>> hook { { 8, 10 }, { 20, 14 }, { 20, 30 }, { 36, 12 }, { 50, 20 }, { 30, 36 }, { 12, 40 } };
    const float wide = 6.1f, thin = 1.8f;
    const auto faint = juce::Colour (0x30ffd080), strong = juce::Colour (0xd0ffd080);

    for (const auto& line : { wave, hook })
    {
        // The first frame gets the two strokes from one object used twice in a row, the second
        // from two objects that hold their shapes at the same time.
        auto alone = background (juce::Image::RGB);
        auto together = background (juce::Image::RGB);
        gloam::framepixels::ColumnSpans first, second;
        {
            const juce::Image::BitmapData data (alone, juce::Image::BitmapData::readWrite);
            first.begin (64);
            // Each end is lengthened by 0.4 of its own stroke's thickness, 2.44 and 0.72 pixels,
            // so the two strokes do not end at the same place.
            first.addPolyline (line.data(), (int) line.size(), wide, wide * 0.4f);
            first.fill (data, everywhere, faint);
            first.begin (64);
            first.addPolyline (line.data(), (int) line.size(), thin, thin * 0.4f);
            first.fill (data, everywhere, strong);
        }
        {
            const juce::Image::BitmapData data (together, juce::Image::BitmapData::readWrite);
            // Both objects are started before the shared pass, as it adds to both.
            first.begin (64);
            second.begin (64);
            first.addPolylines (line.data(), (int) line.size(), wide, wide * 0.4f, &second, thin, thin * 0.4f);
            // The faint wide stroke is painted first and the strong thin one over it, as above.
            // Both are see-through, so the other order would give different colours where they
            // overlap.
            first.fill (data, everywhere, faint);
            second.fill (data, everywhere, strong);
        }
        EXPECT_TRUE (testing_support::sameImages (alone, together));
    }
}

// begin has to drop whatever an earlier shape left when no fill followed it. Otherwise the two
// shapes would run together in the columns they share.
TEST (FramePixels, ColumnSpansStartedAgainForgetTheShapeLeftUnfilled)
{
    // A shape gathered and then given up (as when a path turns out not to suit) leaves nothing
    // that the next shape in the same columns would be joined to: the next one is drawn whole.
    const auto wave = across ([] (float x) { return 24.0f + 6.0f * std::sin (x / 10.0f); });
    const auto colour = juce::Colour (0xb0e0f0ff);
    // The reference comes from a new object that has held no other shape, so the images can be
    // compared exactly, with no allowance for the renderer's edges.
    auto expected = background (juce::Image::RGB);
    {
        const juce::Image::BitmapData data (expected, juce::Image::BitmapData::readWrite);
        gloam::framepixels::ColumnSpans spans;
        spans.begin (64);
        spans.addPolyline (wave.data(), (int) wave.size(), 1.0f, 0.0f);
        spans.fill (data, everywhere, colour);
    }

    // The second round also has begin switch the object back from rows to columns. Were the old
    // direction kept, the wave would be drawn with x and y exchanged.
    for (const bool alongRows : { false, true })
    {
        SCOPED_TRACE (alongRows ? "given up along the rows" : "given up down the columns");
        gloam::framepixels::ColumnSpans spans;
        // This line crosses the whole frame between rows 22 and 26, in the midst of the wave's 18
        // to 30, so anything left of it would lie in the same columns.
        const std::vector<juce::Point<float>> dropped { { -4.0f, 22.0f }, { 70.0f, 26.0f } };
        alongRows ? spans.beginAlongRows (48) : spans.begin (64);
        // Nothing is filled after this call. The next step on the object is a new begin.
        spans.addPolyline (dropped.data(), (int) dropped.size(), 3.0f, 0.0f);

        auto drawn = background (juce::Image::RGB);
        const juce::Image::BitmapData data (drawn, juce::Image::BitmapData::readWrite);
        spans.begin (64);
        spans.addPolyline (wave.data(), (int) wave.size(), 1.0f, 0.0f);
        spans.fill (data, everywhere, colour);
        EXPECT_TRUE (testing_support::sameImages (expected, drawn));
    }
}

//==================================================================================================
// Hit sprites are kept without their clear margins: where those margins are clipped, cut by the
// frame's edges or fall wholly outside it, the stamp must still look exactly as the renderer's
// image draw of the whole image.
namespace
{
    // Something drawn in the middle of a larger clear image: `margin` clear pixels on every side.
    juce::Image framed (int width, int height, int margin, bool noisy)
    {
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        // The margin must be less than half of the width and of the height for something to be
        // left. 21 by 19 with a margin of 4 leaves 13 by 11 pixels.
        const juce::Rectangle<int> inner (margin, margin, width - 2 * margin, height - 2 * margin);
        if (noisy)
        {
            juce::Random r (90412);
            for (int y = inner.getY(); y < inner.getBottom(); ++y)
                for (int x = inner.getX(); x < inner.getRight(); ++x)
                    image.setPixelAt (x, y, juce::Colour ((juce::uint8) r.nextInt (256), (juce::uint8) r.nextInt (256),
                                                          (juce::uint8) r.nextInt (256), (juce::uint8) r.nextInt (256)));
        }
        else
        {
            juce::Graphics g (image);
            g.setColour (juce::Colour (0x4a6fa8d8));
            g.fillEllipse (inner.toFloat());
            g.setColour (juce::Colour (0xff9fd0ff));
            // Reduced on all sides by 0.3 of the inner width: 13 by 11 becomes 5.2 by 3.2.
            g.fillEllipse (inner.toFloat().reduced ((float) inner.getWidth() * 0.3f));
        }
        return image;
    }
}

// Each case compares a draw of the whole image, margins included, with a stamp of the prepared
// sprite. The stamp takes the same x and y as the whole image, so the trimmed margin has to be
// added back inside it.
TEST (FramePixels, SpritesWithClearMarginsAreStampedAsTheWholeImageIsDrawn)
{
    const auto disc = framed (21, 19, 4, false);   // a rain hit's shape, rows of three chunks
    // The 34 by 6 noisy pixels in the middle are drawn from the full range of alphas, so clear
    // pixels may also turn up inside the area that is kept.
    const auto wide = framed (40, 12, 3, true);    // every alpha, rows longer than the chunks

    struct Case
    {
        const char* name;
        // A reference, so the two images above must outlive the cases, as they do here.
        const juce::Image& image;
        int x, y;
        juce::Rectangle<int> clip;
    };

    // The disc placed at x = 20 draws columns 24 to 36 and rows 18 to 28. Clips from 22, 24 and 29
    // therefore begin before, at and inside them. At x = 45 the image passes the right edge but
    // its last drawn column is 61. At x = 60 the first would be 64, just outside. The wide one at
    // 24 draws columns 27 to 60, with the row's last 3 pixels untouched.
    const Case cases[] {
        { "inside", disc, 20, 14, everywhere },
        { "clip edge in the left margin", disc, 20, 14, { 22, 0, 42, 48 } },
        { "clip edge at the first drawn column", disc, 20, 14, { 24, 0, 40, 48 } },
        { "clip edge through the drawn columns", disc, 20, 14, { 29, 0, 35, 48 } },
        { "clip edges in the top and bottom margins", disc, 20, 14, { 0, 16, 64, 15 } },
        { "clip edge through the right of it", disc, 20, 14, { 0, 0, 33, 48 } },
        { "left margin off the frame", disc, -2, 5, everywhere },
        { "cut by the left and top edges", disc, -9, -7, everywhere },
        { "right margin off the frame", disc, 45, 20, everywhere },
        { "cut by the right and bottom edges", disc, 50, 36, everywhere },
        { "margins only inside", disc, 60, 10, everywhere },
        { "wholly outside", disc, 70, 10, everywhere },
        { "wide inside", wide, 10, 30, everywhere },
        { "wide, its row ending just before the frame's", wide, 24, 3, everywhere },
        { "wide, cut by the right edge", wide, 31, 3, everywhere },
        { "wide, cut by a clip on both sides", wide, 10, 20, { 15, 0, 27, 48 } },
    };

    for (const auto& c : cases)
        for (const float opacity : { 1.0f, 0.996f, 0.37f })
        {
            // The opacity is part of the trace, as each case is run with three of them.
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (opacity));

            auto expected = background (juce::Image::RGB);
            {
                juce::Graphics g (expected);
                g.reduceClipRegion (c.clip);
                g.setOpacity (opacity);
                g.drawImageAt (c.image, c.x, c.y);
            }

            gloam::framepixels::RgbSprite prepared;
            prepared.prepare (c.image);
            auto stamped = background (juce::Image::RGB);
            {
                const juce::Image::BitmapData data (stamped, juce::Image::BitmapData::readWrite);
                EXPECT_TRUE (gloam::framepixels::blendSprite (data, c.clip, prepared, c.x, c.y, opacity));
            }
            EXPECT_TRUE (testing_support::sameImages (expected, stamped));
        }

    // A wholly clear image draws nothing.
    gloam::framepixels::RgbSprite clear;
    // With no pixel to keep there is no area left after trimming. That must count as a sprite that
    // draws nothing, so the blend still returns true.
    clear.prepare (juce::Image (juce::Image::ARGB, 9, 9, true, juce::SoftwareImageType()));
    auto untouched = background (juce::Image::RGB);
    {
        const juce::Image::BitmapData data (untouched, juce::Image::BitmapData::readWrite);
        EXPECT_TRUE (gloam::framepixels::blendSprite (data, everywhere, clear, 20, 20, 1.0f));
    }
    EXPECT_TRUE (testing_support::sameImages (background (juce::Image::RGB), untouched));
}

// The film grain stamped down the frame and the vignette's darkening, in one pass: the same
// pixels as the two drawn one after the other, wherever the grain leaves parts of the frame out.
TEST (FramePixels, AnImageStampedDownTheFrameAndDarkenedInOnePassIsBothDrawnInTurn)
{
    // One shade serves both sides: it is drawn as an image for the reference, and its alphas are
    // read out for the direct pass.
    const auto shade = blackShade();
    std::vector<juce::uint8> alphas ((size_t) (64 * 48 * 3));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                alphas[(size_t) ((y * 64 + x) * 3 + c)] = shade.getPixelAt (x, y).getAlpha();

    using Case = PlacedImage;

    // The 17 row noise starting at -5 is repeated at 12, 29 and 46, where 2 rows are left. The 37
    // by 10 one from (9, 6) leaves rows 0 to 5 and the columns beside it without grain. The last
    // two put no grain on the frame at all, and yet it must be darkened everywhere.
    const Case cases[] {
        { "wider than the frame, from above it", noise (90, 17), -13, -5, everywhere },
        { "wider than the frame, cut by a clip", noise (90, 17), -13, -5, { 7, 3, 30, 20 } },
        { "narrower, from inside it", noise (37, 10), 9, 6, everywhere },
        { "beyond its right side", noise (20, 20), 70, 0, everywhere },
        { "below it", noise (20, 20), 0, 50, everywhere },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto expected = background (juce::Image::RGB);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (c.clip);
            // Copies are set one below the other from c.y downwards, not upwards. With c.y = 50
            // the loop does not run.
            for (int top = c.y; top < 48; top += c.image.getHeight())
                g.drawImageAt (c.image, c.x, top);
            // The shade goes over the grain, so the grain is darkened too. The single pass has to
            // keep that order for each pixel.
            g.drawImageAt (shade, 0, 0);
        }

        gloam::framepixels::LaidOutImage laidOut;
        gloam::framepixels::layOut (c.image, juce::Image::RGB, laidOut);
        auto blended = background (juce::Image::RGB);
        {
            const juce::Image::BitmapData data (blended, juce::Image::BitmapData::readWrite);
            EXPECT_TRUE (gloam::framepixels::blendLaidOutDownAndDarken (data, c.clip, laidOut, c.x, c.y, alphas));
        }
        EXPECT_TRUE (testing_support::sameImages (expected, blended));
    }

    // Only RGB frames with alphas of their size.
    gloam::framepixels::LaidOutImage laidOut;
    gloam::framepixels::layOut (noise (8, 8), juce::Image::RGB, laidOut);
    auto frame = background (juce::Image::RGB);
    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readWrite);
    // Twelve alphas are enough for 4 pixels, while this frame needs 9216. The call must refuse
    // them, since darkening would read past their end.
    EXPECT_FALSE (gloam::framepixels::blendLaidOutDownAndDarken (data, everywhere, laidOut, 0, 0, std::vector<juce::uint8> (12)));
}

// Particles' streaks (a line segment's rectangle each) and other small polygons, against the
// renderer's path fill: the pixels they cover wholly exactly, the edges within a few levels (the
// renderer samples a slanting edge at a few heights per row: up to 4 % of a pixel's area).
TEST (FramePixels, SmallShapesAreFilledAsTheRendererFillsThem)
{
    // addLineSegment makes a rectangle around the line, four corners and straight sides, which is
    // what the fill takes as a polygon.
    auto segment = [] (juce::Point<float> a, juce::Point<float> b, float thickness)
    {
        juce::Path path;
        path.addLineSegment ({ a, b }, thickness);
        return path;
    };

    juce::Path triangle;
    triangle.addTriangle (10.3f, 4.6f, 40.8f, 20.1f, 17.2f, 33.9f);

    struct Case
    {
        const char* name;
        juce::Path path;
        juce::Colour colour;
        juce::Rectangle<int> clip;
        // Only the largest difference is limited here; how many pixels differ is not.
        int largest;
    };

    // The upright segment at x = 12 with thickness 2 covers columns 11 and 12 and rows 10 to 19
    // exactly, so there is no edge to differ and the limit is 0. The smallest one covers about
    // 0.21 of a pixel's area, so its colour must come from area alone. The segment from (-6.3, -2)
    // is cut at both ends by the frame.
    const Case cases[] {
        { "a rain streak", segment ({ 20.4f, 8.3f }, { 21.6f, 25.9f }, 1.0f), juce::Colour (0x45a8c8e8), everywhere, 2 },
        { "a rain streak, opaque", segment ({ 20.4f, 8.3f }, { 21.6f, 25.9f }, 1.0f), juce::Colour (0xffa8c8e8), everywhere, 3 },
        { "a wind wisp", segment ({ 3.7f, 30.2f }, { 47.1f, 29.0f }, 1.4f), juce::Colour (0xffd8e0f0), everywhere, 2 },
        { "a steep wisp", segment ({ 30.5f, 5.0f }, { 41.0f, 40.0f }, 1.4f), juce::Colour (0xffd8e0f0), everywhere, 6 },
        { "at whole pixels", segment ({ 12.0f, 10.0f }, { 12.0f, 20.0f }, 2.0f), juce::Colour (0xffffffff), everywhere, 0 },
        { "a triangle", triangle, juce::Colour (0xc0ffd070), everywhere, 10 },
        { "cut by a clip", triangle, juce::Colour (0xffffd070), { 15, 10, 20, 15 }, 10 },
        { "cut by the frame's edges", segment ({ -6.3f, -2.0f }, { 70.0f, 52.4f }, 1.4f), juce::Colour (0xffffffff), everywhere, 10 },
        { "wholly outside", segment ({ 70.0f, 5.0f }, { 80.0f, 30.0f }, 1.0f), juce::Colour (0xffffffff), everywhere, 0 },
        { "smaller than a pixel", segment ({ 33.2f, 17.1f }, { 33.5f, 17.4f }, 0.5f), juce::Colour (0xffffffff), everywhere, 2 },
    };

    // The same object fills the shapes for both formats, one after the other, with no call in
    // between to start it again.
    gloam::framepixels::SmallShapes shapes;
    for (auto format : { juce::Image::RGB, juce::Image::ARGB })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            const auto expected = rendered (format, c.clip, [&] (juce::Graphics& g)
            {
                g.setColour (c.colour);
                g.fillPath (c.path);
            });

            std::vector<juce::Point<float>> points;
            // Start and line elements carry one point each. The closing element adds no new
            // corner, so it is passed over, and the fill joins the last point to the first.
            for (juce::Path::Iterator i (c.path); i.next();)
                if (i.elementType == juce::Path::Iterator::startNewSubPath || i.elementType == juce::Path::Iterator::lineTo)
                    points.push_back ({ i.x1, i.y1 });

            const auto filled = blendedOver (format, [&] (const juce::Image::BitmapData& data)
            {
                // True is also expected for the segment wholly outside the frame: it was dealt
                // with, there was just nothing to paint.
                EXPECT_TRUE (shapes.fill (data, c.clip, points.data(), (int) points.size(), c.colour));
            });

            const auto d = testing_support::imageDifference (expected, filled);
            EXPECT_LE (d.largest, c.largest);
        }

    // Too large a polygon is left to the renderer.
    auto frame = background (juce::Image::RGB);
    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readWrite);
    const juce::Point<float> large[] { { 0.0f, 0.0f }, { 200.0f, 0.0f }, { 0.0f, 5.0f } };
    // The triangle is 200 pixels wide and 5 high. It is refused for its own size, although the
    // frame and the clip would leave no more than 64 columns of it.
    EXPECT_FALSE (shapes.fill (data, everywhere, large, 3, juce::Colours::white));
}

//==================================================================================================
// A rectangle from whole row to whole row whose colour changes along x alone: one row drawn by
// the renderer over transparent pixels and blended down the rest gives the renderer's own fill.
TEST (FramePixels, ARowBlendedDownIsTheRenderersFillOfItsRectangle)
{
    // Both ends of the gradient have y = 0, so the colour depends on x alone. Without that, one
    // row could not stand for the others.
    auto alongX = [] (juce::Colour from, float x0, juce::Colour to, float x1)
    {
        return juce::FillType (juce::ColourGradient (from, x0, 0.0f, to, x1, 0.0f, false));
    };

    struct Case
    {
        const char* name;
        juce::Image::PixelFormat format;
        juce::Rectangle<float> area;
        juce::FillType fill;
        juce::Rectangle<int> clip;
    };

    // The tops and bottoms are whole rows, while the sides may cut a pixel. A left side at 20.3
    // covers 0.7 of column 20, and the line from 31.4 to 32.6 covers 0.6 of two columns. The one
    // from 31.2 to 31.7 stays inside column 31 and covers half of it.
    const Case cases[] {
        { "a shade from between pixels", juce::Image::RGB, { 20.3f, 0.0f, 43.7f, 48.0f }, juce::Colour (0x61101828), everywhere },
        { "a line under two pixels wide", juce::Image::RGB, { 31.4f, 0.0f, 1.2f, 48.0f }, juce::Colour (0x1affffff), everywhere },
        { "a line inside one pixel", juce::Image::RGB, { 31.2f, 6.0f, 0.5f, 5.0f }, juce::Colour (0x29ffffff), everywhere },
        { "a fading band", juce::Image::RGB, { 12.6f, 0.0f, 46.0f, 48.0f }, alongX (juce::Colour (0x24a0d0e0), 12.6f, juce::Colour (0x00a0d0e0), 58.6f), everywhere },
        { "a band off the left edge", juce::Image::RGB, { -9.2f, 0.0f, 46.0f, 48.0f }, alongX (juce::Colour (0x24a0d0e0), -9.2f, juce::Colour (0x00a0d0e0), 36.8f), everywhere },
        { "a glow rising to the right", juce::Image::RGB, { 42.0f, 0.0f, 22.0f, 48.0f }, alongX (juce::Colour (0x00ffffff), 42.0f, juce::Colour (0x0affffff), 64.0f), everywhere },
        { "cut by a clip", juce::Image::RGB, { 10.5f, 0.0f, 40.0f, 48.0f }, alongX (juce::Colour (0x80ff8000), 10.5f, juce::Colour (0x100000ff), 50.5f), { 15, 7, 20, 30 } },
        { "over a transparent layer", juce::Image::ARGB, { 20.3f, 0.0f, 30.0f, 48.0f }, juce::Colour (0x61101828), everywhere },
        { "a band over a transparent layer", juce::Image::ARGB, { 5.5f, 0.0f, 46.0f, 40.0f }, alongX (juce::Colour (0x8cc0e0f0), 5.5f, juce::Colour (0x00c0e0f0), 51.5f), { 0, 3, 64, 40 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto expected = backgroundOrLayer (c.format, c.format == juce::Image::ARGB);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (c.clip);
            g.setFillType (c.fill);
            g.fillRect (c.area);
        }

        // Starts out clear, so after the fill the row holds the colour and the edges' coverage
        // together as premultiplied pixels.
        juce::Image row (juce::Image::ARGB, 64, 1, true, juce::SoftwareImageType());
        {
            juce::Graphics g (row);
            g.setFillType (c.fill);
            // The rectangle is moved to row 0 and made one pixel high. It covers that row's full
            // height, so any partial alpha comes from the left and right sides. The clip is left
            // to blendDown.
            g.fillRect (c.area.withY (0.0f).withHeight (1.0f));
        }

        auto filled = backgroundOrLayer (c.format, c.format == juce::Image::ARGB);
        {
            const juce::Image::BitmapData pixels (row, juce::Image::BitmapData::readOnly);
            gloam::framepixels::RowPattern pattern;
            // An ARGB image stores juce::PixelARGB, so its line can be read as such. The 0 is the
            // frame column where the row's first pixel goes, the 64 the number of pixels.
            pattern.set (reinterpret_cast<const juce::PixelARGB*> (pixels.getLinePointer (0)), 0, 64, c.format);
            const juce::Image::BitmapData data (filled, juce::Image::BitmapData::readWrite);
            // The casts lose nothing, as the areas' tops and bottoms are whole numbers. The bottom
            // row itself is not filled: 6 to 11 means five rows.
            EXPECT_TRUE (pattern.blendDown (data, c.clip, (int) c.area.getY(), (int) c.area.getBottom()));
        }

        EXPECT_TRUE (testing_support::sameImages (expected, filled));
    }

    // A pattern laid out for one format leaves a frame of another as it was.
    gloam::framepixels::RowPattern pattern;
    // The values are premultiplied, so no channel may be above the alpha: a half covered red is
    // 0x80 in both.
    const juce::PixelARGB pixels[2] { juce::PixelARGB (0x80, 0x80, 0, 0), juce::PixelARGB (0x80, 0, 0x80, 0) };
    pattern.set (pixels, 3, 2, juce::Image::RGB);
    auto frame = background (juce::Image::ARGB);
    // A real copy of the pixels. Assigning the image would share them, and the comparison below
    // would hold whatever the blend had done.
    const auto before = frame.createCopy();
    {
        const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readWrite);
        EXPECT_FALSE (pattern.blendDown (data, everywhere, 0, 48));
    }
    EXPECT_TRUE (testing_support::sameImages (before, frame));
}

// Every level behind against every alpha (one per row), the blends' arithmetic at its extremes
// (0 and 255 behind, clear and opaque pixels, sums that saturate): the same pixels as the
// renderer's image draws.
TEST (FramePixels, EveryLevelBehindMeetsEveryAlphaAsInTheRenderersDraws)
{
    // 256 columns and rows, one for each value of a byte: x gives the level behind and y the
    // alpha, so one image holds all the pairs.
    constexpr int side = 256;
    auto levels = []
    {
        juce::Image image (juce::Image::RGB, side, side, false, juce::SoftwareImageType());
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) x, (juce::uint8) (255 - x), (juce::uint8) (x * 7 + y)));
        return image;
    };

    // Black at alpha y (the vignette's kind), and a colour at alpha y (grain's and hits' kind).
    juce::Image shade (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    juce::Image tinted (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    std::vector<juce::uint8> alphas ((size_t) (side * side * 3));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            shade.setPixelAt (x, y, juce::Colours::black.withAlpha ((juce::uint8) y));
            // At alpha y, row 0 is clear and row 255 opaque. Red runs against the red behind it,
            // so a dark level often meets a bright colour and the reverse.
            tinted.setPixelAt (x, y, juce::Colour ((juce::uint8) (255 - x), (juce::uint8) (x * 3), (juce::uint8) 200, (juce::uint8) y));
            for (int c = 0; c < 3; ++c)
                alphas[(size_t) ((y * side + x) * 3 + c)] = (juce::uint8) y;
        }

    // Draws on a new copy of the levels each time, as direct does below, so that no comparison
    // starts from the outcome of an earlier one.
    auto drawn = [&] (std::function<void (juce::Graphics&)> draw)
    {
        auto image = levels();
        juce::Graphics g (image);
        draw (g);
        return image;
    };
    auto direct = [&] (std::function<void (const juce::Image::BitmapData&)> blend)
    {
        auto image = levels();
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        blend (data);
        return image;
    };
    // The shared clip of 64 by 48 would leave out most of this larger frame.
    const juce::Rectangle<int> all { side, side };

    EXPECT_TRUE (testing_support::sameImages (drawn ([&] (juce::Graphics& g) { g.drawImageAt (shade, 0, 0); }),
                             direct ([&] (const juce::Image::BitmapData& d) { gloam::framepixels::darken (d, all, alphas); })));

    gloam::framepixels::LaidOutImage laidOut;
    gloam::framepixels::layOut (tinted, juce::Image::RGB, laidOut);
    EXPECT_TRUE (testing_support::sameImages (drawn ([&] (juce::Graphics& g) { g.drawImageAt (tinted, 0, 0); }),
                             direct ([&] (const juce::Image::BitmapData& d) { gloam::framepixels::blendLaidOut (d, all, laidOut, 0, 0); })));
    // The tinted image is as high as the frame, so it is stamped just once, and the darkening then
    // meets the levels that the first blend has left.
    EXPECT_TRUE (testing_support::sameImages (drawn ([&] (juce::Graphics& g) { g.drawImageAt (tinted, 0, 0); g.drawImageAt (shade, 0, 0); }),
                             direct ([&] (const juce::Image::BitmapData& d)
                                     { gloam::framepixels::blendLaidOutDownAndDarken (d, all, laidOut, 0, 0, alphas); })));

    gloam::framepixels::RgbSprite sprite;
    sprite.prepare (tinted);
    // At 0.37 the highest alpha comes to about 94, so no pixel of the sprite is opaque any more.
    // At 1 the last row replaces what is behind it.
    for (const float opacity : { 1.0f, 0.996f, 0.37f })
    {
        SCOPED_TRACE (opacity);
        EXPECT_TRUE (testing_support::sameImages (drawn ([&] (juce::Graphics& g) { g.setOpacity (opacity); g.drawImageAt (tinted, 0, 0); }),
                                 direct ([&] (const juce::Image::BitmapData& d)
                                         { gloam::framepixels::blendSprite (d, all, sprite, 0, 0, opacity); })));
    }
}
