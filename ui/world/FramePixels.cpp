#include "ui/world/FramePixels.h"

#include <cstdint>
#include <cstring>

namespace gloam::framepixels
{
bool paintsAtWholePixels (juce::Graphics& g)
{
    auto& context = g.getInternalContext();
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) != nullptr
           && context.getPhysicalPixelScaleFactor() == 1.0f;
}

namespace
{
    template <typename Dest>
    void blendRows (const juce::Image::BitmapData& frame, const juce::Image::BitmapData& src, juce::Rectangle<int> area,
                    int x, int y, juce::uint32 extraAlpha)
    {
        // As the renderer's image fill walks a rectangle: the first pixel of a row at the 8-bit
        // alpha + 1, the run after it at 255/256 of that (whole when nearly opaque).
        const juce::uint32 runAlpha = (255 * extraAlpha) >> 8;

        for (int row = area.getY(); row < area.getBottom(); ++row)
        {
            auto* d = frame.getPixelPointer (area.getX(), row);
            auto* s = reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (area.getX() - x, row - y));

            reinterpret_cast<Dest*> (d)->blend (s[0], extraAlpha);
            d += frame.pixelStride;

            for (int i = 1; i < area.getWidth(); ++i, d += frame.pixelStride)
            {
                if (s[i].getAlpha() == 0)
                    continue;

                if (runAlpha < 0xfe)
                    reinterpret_cast<Dest*> (d)->blend (s[i], runAlpha);
                else
                    reinterpret_cast<Dest*> (d)->blend (s[i]);
            }
        }
    }

    template <typename Dest>
    void fillRows (const juce::Image::BitmapData& frame, juce::Rectangle<int> area, juce::PixelARGB colour)
    {
        for (int row = area.getY(); row < area.getBottom(); ++row)
        {
            auto* d = frame.getPixelPointer (area.getX(), row);
            for (int i = 0; i < area.getWidth(); ++i, d += frame.pixelStride)
                reinterpret_cast<Dest*> (d)->blend (colour);
        }
    }
}

bool blendImage (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const juce::Image& image,
                 int x, int y, float opacity)
{
    if (image.getFormat() != juce::Image::ARGB)
        return false;

    const auto area = juce::Rectangle<int> (x, y, image.getWidth(), image.getHeight())
                          .getIntersection (clip)
                          .getIntersection ({ frame.width, frame.height });
    const auto alpha = (juce::uint32) juce::Colours::black.withAlpha (opacity).getAlpha();
    if (area.isEmpty() || alpha == 0)
        return true;

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    if (frame.pixelFormat == juce::Image::RGB)
        blendRows<juce::PixelRGB> (frame, src, area, x, y, alpha + 1);
    else if (frame.pixelFormat == juce::Image::ARGB)
        blendRows<juce::PixelARGB> (frame, src, area, x, y, alpha + 1);
    return true;
}

void fillRect (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Rectangle<int> area,
               juce::Colour colour)
{
    area = area.getIntersection (clip).getIntersection ({ frame.width, frame.height });
    if (area.isEmpty() || colour.getAlpha() == 0)
        return;

    const auto pixel = colour.getPixelARGB();

    if (frame.pixelFormat == juce::Image::RGB && frame.pixelStride == 3)
    {
        // Byte by byte, which the compiler turns into wide arithmetic: each channel becomes
        // its premultiplied colour plus what lies behind times (256 - alpha) / 256, at most 255.
        juce::PixelRGB rgb;
        rgb.setARGB (0, pixel.getRed(), pixel.getGreen(), pixel.getBlue());
        const auto* channels = reinterpret_cast<const juce::uint8*> (&rgb);
        const juce::uint32 behind = 0x100u - pixel.getAlpha();
        const int bytes = area.getWidth() * 3;

        // Sixteen pixels at a time, a fixed count the compiler widens.
        constexpr int chunk = 48;
        juce::uint8 pattern[chunk];
        for (int k = 0; k < chunk; ++k)
            pattern[k] = channels[k % 3];

        for (int row = area.getY(); row < area.getBottom(); ++row)
        {
            auto* d = frame.getPixelPointer (area.getX(), row);
            int i = 0;
            for (; i + chunk <= bytes; i += chunk)
                for (int k = 0; k < chunk; ++k)
                {
                    const juce::uint32 v = pattern[k] + ((d[i + k] * behind) >> 8);
                    d[i + k] = (juce::uint8) (v > 255 ? 255 : v);
                }
            for (; i < bytes; ++i)
            {
                const juce::uint32 v = pattern[i % chunk] + ((d[i] * behind) >> 8);
                d[i] = (juce::uint8) (v > 255 ? 255 : v);
            }
        }
        return;
    }

    if (frame.pixelFormat == juce::Image::RGB)
        fillRows<juce::PixelRGB> (frame, area, pixel);
    else if (frame.pixelFormat == juce::Image::ARGB)
        fillRows<juce::PixelARGB> (frame, area, pixel);
}

void darken (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const std::vector<juce::uint8>& alphas)
{
    const auto area = clip.getIntersection ({ frame.width, frame.height });
    if (area.isEmpty() || frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3
        || alphas.size() != (size_t) (frame.width * frame.height * 3))
        return;

    // Black at alpha a over d leaves d * (256 - a) / 256, rounded down: d - ceil (d * a / 256).
    const int bytes = area.getWidth() * 3;
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* d = frame.getPixelPointer (area.getX(), row);
        const auto* a = alphas.data() + (size_t) ((row * frame.width + area.getX()) * 3);
        for (int i = 0; i < bytes; ++i)
            d[i] = (juce::uint8) (d[i] - ((d[i] * a[i] + 255) >> 8));
    }
}

void layOut (const juce::Image& image, juce::Image::PixelFormat frameFormat, LaidOutImage& out)
{
    out.width = out.height = out.pixelStride = 0;
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB
        || (frameFormat != juce::Image::RGB && frameFormat != juce::Image::ARGB))
        return;

    const int stride = frameFormat == juce::Image::RGB ? 3 : 4;
    const auto bytes = (size_t) (image.getWidth() * image.getHeight() * stride);
    out.colour.resize (bytes);
    out.alpha.resize (bytes);

    // Each byte of the frame's pixel takes the matching byte of the premultiplied source pixel
    // (an RGB pixel holds the first three bytes of an ARGB one, in the same order).
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    size_t k = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto* s = reinterpret_cast<const juce::PixelARGB*> (src.getLinePointer (y));
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* b = reinterpret_cast<const juce::uint8*> (s + x);
            const auto a = s[x].getAlpha();
            for (int c = 0; c < stride; ++c, ++k)
            {
                out.colour[k] = b[c];
                out.alpha[k] = a;
            }
        }
    }

    out.width = image.getWidth();
    out.height = image.getHeight();
    out.pixelStride = stride;
}

bool blendLaidOut (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const LaidOutImage& image,
                   int x, int y)
{
    if (! image.isValid() || frame.pixelStride != image.pixelStride
        || ! ((frame.pixelFormat == juce::Image::RGB && image.pixelStride == 3)
              || (frame.pixelFormat == juce::Image::ARGB && image.pixelStride == 4)))
        return false;

    const auto area = juce::Rectangle<int> (x, y, image.width, image.height)
                          .getIntersection (clip)
                          .getIntersection ({ frame.width, frame.height });
    if (area.isEmpty())
        return true;

    // At full opacity every pixel, the first of a row as the rest, is blended whole: each byte
    // becomes the source byte plus (256 - alpha) / 256 of itself, rounded down, at most 255.
    const int bytes = area.getWidth() * image.pixelStride;
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* d = frame.getPixelPointer (area.getX(), row);
        const auto offset = (size_t) (((row - y) * image.width + (area.getX() - x)) * image.pixelStride);
        const auto* s = image.colour.data() + offset;
        const auto* a = image.alpha.data() + offset;
        // In 16 bits, which the compiler widens eight or sixteen bytes at a time.
        for (int i = 0; i < bytes; ++i)
        {
            const auto behind = (std::uint16_t) (256 - a[i]);
            const auto kept = (std::uint16_t) ((std::uint16_t) (d[i] * behind) >> 8);
            const auto v = (std::uint16_t) (s[i] + kept);
            d[i] = (juce::uint8) (v > 255 ? 255 : v);
        }
    }
    return true;
}

void clearLayer (const juce::Image::BitmapData& frame, juce::Rectangle<int> area)
{
    area = area.getIntersection ({ frame.width, frame.height });
    if (area.isEmpty() || frame.pixelFormat != juce::Image::ARGB)
        return;

    for (int row = area.getY(); row < area.getBottom(); ++row)
        std::memset (frame.getPixelPointer (area.getX(), row), 0, (size_t) (area.getWidth() * frame.pixelStride));
}
}
