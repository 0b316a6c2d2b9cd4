/*
 * Finds how a component's coordinates land on the pixels of JUCE's software renderer, and puts
 * ready-made pictures on those pixels. mappingOf reads scale, origin and clip from the renderer's
 * current state; ImageGraphics uses that mapping to paint into an image, and drawAtDevicePixels
 * lays the image down again. Both must get the same corner, or the picture shifts. Key and
 * sameGrid serve to tell whether a kept picture still fits.
 */
#include "ui/shell/DevicePixels.h"

#include <cmath>
#include <cstring>

namespace gloam::devicepixels
{
namespace
{
    using SavedState = juce::RenderingHelpers::SoftwareRendererSavedState;
    using StackBase = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SavedState>;

    // JUCE 7 keeps a software renderer's transform and clip in its state stack, which it does not
    // show; a pointer to that member, taken through a class derived from the renderer, reads them
    // from any renderer without changing it.
    struct StateOf : juce::LowLevelGraphicsSoftwareRenderer
    {
        static const SavedState& of (juce::LowLevelGraphicsSoftwareRenderer& renderer) noexcept
        {
            // Naming the member through StateOf satisfies protected access, yet the pointer's type
            // belongs to the base, so it applies to a renderer that is no StateOf.
            const auto member = &StateOf::stack;
            return *(static_cast<StackBase&> (renderer).*member);
        }
    };

    // Floor, not truncation, keeps negative origins on the same grid: -0.25 gives 0.75.
    float fraction (float v) noexcept { return v - std::floor (v); }
}

juce::Rectangle<int> Mapping::devicePixelsOf (juce::Rectangle<float> r) const noexcept
{
    // Edges round outwards: with scale 1.5 and origin 0.25, a span from 1 to 3 lands on 1.75 to
    // 4.75 and yields pixels 1 up to 5.
    return juce::Rectangle<float>::leftTopRightBottom (r.getX() * scale + origin.x, r.getY() * scale + origin.y,
                                                       r.getRight() * scale + origin.x, r.getBottom() * scale + origin.y)
        .getSmallestIntegerContainer();
}

juce::AffineTransform Mapping::toImage (juce::Point<int> corner) const noexcept
{
    return juce::AffineTransform::scale (scale).translated (origin.x - (float) corner.x, origin.y - (float) corner.y);
}

bool Mapping::sameGrid (const Mapping& other) const noexcept
{
    // Exact comparison is meant: origins 10.25 and 42.25 share a grid, while the slightest change
    // of scale does not.
    return scale == other.scale && fraction (origin.x) == fraction (other.origin.x)
           && fraction (origin.y) == fraction (other.origin.y);
}

std::optional<Mapping> mappingOf (juce::Graphics& g)
{
    auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());

    if (renderer == nullptr)
        return std::nullopt;

    const auto& state = StateOf::of (*renderer);

    // JUCE drops the clip once nothing is left to paint, so an empty clip also gives no mapping.
    if (state.clip == nullptr)
        return std::nullopt;

    Mapping m;
    m.clip = state.clip->getClipBounds();
    m.format = state.image.getFormat();

    if (state.transform.isOnlyTranslated)
    {
        m.origin = state.transform.offset.toFloat();
        return m;
    }

    const auto& t = state.transform.complexTransform;

    // Writing the test as not greater than zero also turns away NaN, and equality with mat00 then
    // makes mat11 positive too.
    if (t.mat01 != 0.0f || t.mat10 != 0.0f || ! (t.mat00 > 0.0f) || t.mat00 != t.mat11
        || ! std::isfinite (t.mat02) || ! std::isfinite (t.mat12))
        return std::nullopt;

    m.scale = t.mat00;
    m.origin = { t.mat02, t.mat12 };
    return m;
}

void drawAtDevicePixels (juce::Graphics& g, const Mapping& m, const juce::Image& image, juce::Point<int> corner)
{
    // An opaque picture under a clip of whole rectangles is copied row by row: the renderer
    // would blend it pixel by pixel, except an RGB one onto an RGB window.
    if (auto* renderer = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()))
    {
        const auto& state = StateOf::of (*renderer);
        using Rectangles = juce::RenderingHelpers::ClipRegions<SavedState>::RectangleListRegion;
        const auto* rectangles = dynamic_cast<const Rectangles*> (state.clip.get());
        const auto targetFormat = state.image.getFormat();
        const auto format = image.getFormat();

        if (rectangles != nullptr && (format == targetFormat || (format == juce::Image::RGB && targetFormat == juce::Image::ARGB))
            && (format == juce::Image::RGB || format == juce::Image::ARGB))
        {
            // Keeps every access inside both images: a 10 pixel wide picture at corner -3 covers
            // target columns 0 to 6, read from its column 3 onwards.
            const auto area = juce::Rectangle<int> (corner.x, corner.y, image.getWidth(), image.getHeight())
                                  .getIntersection (state.image.getBounds());
            const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
            // Opened for reading too, because pixels outside the clip must keep what they hold.
            const juce::Image::BitmapData to (state.image, juce::Image::BitmapData::readWrite);

            for (auto r : rectangles->clip)
            {
                r = r.getIntersection (area);

                for (int y = r.getY(); y < r.getBottom(); ++y)
                {
                    const auto* s = from.getPixelPointer (r.getX() - corner.x, y - corner.y);
                    auto* d = to.getPixelPointer (r.getX(), y);

                    if (targetFormat == format)
                    {
                        std::memcpy (d, s, (std::size_t) (r.getWidth() * from.pixelStride));
                    }
                    else
                    {
                        const auto* rgb = reinterpret_cast<const juce::PixelRGB*> (s);
                        auto* argb = reinterpret_cast<juce::PixelARGB*> (d);
                        // The pixel sizes differ, so each is converted; set gives full alpha.
                        for (int x = 0; x < r.getWidth(); ++x)
                            argb[x].set (rgb[x]);
                    }
                }
            }
            return;
        }
    }

    // Composed with the renderer's transform this is a whole-pixel shift (within the float error
    // the renderer allows for one); at the lowest resampling quality the renderer then copies
    // the image, rounding the shift to whole pixels, where it would otherwise resample it.
    juce::Graphics::ScopedSaveState keep (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // With scale 2, origin 10.5 and corner 12, image pixel 0 moves to 0.75, which the renderer
    // maps to 0.75 * 2 + 10.5 = 12.
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) corner.x - m.origin.x, (float) corner.y - m.origin.y)
                                       .scaled (1.0f / m.scale));
}

ImageGraphics::ImageGraphics (juce::Image& image, const Mapping& m, juce::Point<int> corner, juce::Rectangle<int> area)
    : context (image, {}, juce::RectangleList<int> (area.getIntersection (image.getBounds()))), g (context)
{
    // Added after construction, so the clip area above is still taken in image pixels.
    context.addTransform (m.toImage (corner));
}

//==================================================================================================
Key& Key::add (float v) noexcept
{
    // Hashes the bit pattern, so 0.0f and -0.0f give different keys although they compare equal.
    std::uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return add ((std::uint64_t) bits);
}

Key& Key::add (double v) noexcept
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return add (bits);
}

// The length is not mixed in: adding "ab" then "c" gives the same key as "a" then "bc", and zero
// bytes leave it unchanged.
Key& Key::add (const void* data, std::size_t bytes) noexcept
{
    const auto* p = static_cast<const unsigned char*> (data);
    for (std::size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return *this;
}
}
