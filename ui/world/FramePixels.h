#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace gloam
{
// Pixel work done straight on an RGB image the view paints into, with the software renderer's own
// pixel arithmetic. JUCE 7's renderer spends some forty instructions a pixel on an image or colour
// blend (and sets up a clip and an edge table for every small image): the view's full-size blends
// (vignette, thunder flash) and its thousands of small sprites cost a fraction of that here.
namespace framepixels
{
    // Whether a graphics context is JUCE's software renderer drawing pixel for pixel (no scaling
    // transform): only then does painting through a kept frame image gain.
    bool paintsAtWholePixels (juce::Graphics& g);

    // Draws a premultiplied ARGB image with its top-left corner at (x, y), at an opacity 0..1, as
    // drawImageAt would; only inside clip. False (nothing drawn) for other image formats.
    bool blendImage (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const juce::Image& image,
                     int x, int y, float opacity);

    // Fills a rectangle with a colour, as fillRect would; only inside clip.
    void fillRect (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Rectangle<int> area,
                   juce::Colour colour);

    // Draws black at an alpha per pixel over an RGB frame, as drawing a premultiplied black image
    // would; only inside clip. alphas: three per pixel of the frame (one a channel), row by row.
    void darken (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const std::vector<juce::uint8>& alphas);

    // A premultiplied ARGB image laid out byte for byte as a frame's pixels (RGB or ARGB), with
    // each byte's alpha beside it: drawn at full opacity it is a plain byte loop, which the
    // compiler widens, where the renderer blends pixel by pixel.
    struct LaidOutImage
    {
        int width = 0, height = 0;
        int pixelStride = 0;                      // bytes a pixel, as the frame it was laid out for
        std::vector<juce::uint8> colour, alpha;   // width * height * pixelStride each, row by row

        bool isValid() const noexcept { return width > 0 && height > 0 && pixelStride > 0; }
    };

    // Lays an ARGB image out for frames of this pixel format (RGB or ARGB); the storage is reused
    // when it is large enough. An invalid result for other formats.
    void layOut (const juce::Image& image, juce::Image::PixelFormat frameFormat, LaidOutImage& out);

    // Draws a laid-out image with its top-left corner at (x, y) at opacity 1, as drawImageAt of
    // the image would; only inside clip. False (nothing drawn) when the frame's format is not the
    // one it was laid out for.
    bool blendLaidOut (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const LaidOutImage& image,
                       int x, int y);

    // Sets a rectangle of an ARGB frame to transparent black (nothing for other formats).
    void clearLayer (const juce::Image::BitmapData& frame, juce::Rectangle<int> area);
}
}
