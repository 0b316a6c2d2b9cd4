#include "ui/world/FramePixels.h"

#include <algorithm>
#include <cmath>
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

    // One colour over a run of RGB pixels, byte by byte, which the compiler turns into wide
    // arithmetic: each channel becomes its premultiplied colour plus what lies behind times
    // (256 - alpha) / 256, at most 255.
    struct RgbRun
    {
        static constexpr int chunk = 48;    // sixteen pixels at a time, a fixed count the compiler widens
        juce::uint8 pattern[chunk];
        juce::uint32 behind;

        explicit RgbRun (juce::PixelARGB pixel)
            : behind (0x100u - pixel.getAlpha())
        {
            juce::PixelRGB rgb;
            rgb.setARGB (0, pixel.getRed(), pixel.getGreen(), pixel.getBlue());
            const auto* channels = reinterpret_cast<const juce::uint8*> (&rgb);
            for (int k = 0; k < chunk; ++k)
                pattern[k] = channels[k % 3];
        }

        void blend (juce::uint8* __restrict d, int bytes) const noexcept
        {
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
    };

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
        const RgbRun run (pixel);
        for (int row = area.getY(); row < area.getBottom(); ++row)
            run.blend (frame.getPixelPointer (area.getX(), row), area.getWidth() * 3);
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

//==================================================================================================
namespace
{
    // The area of a unit square's row r (rows r..r+1, columns 0..1) lying below a straight line
    // across it from y0 at the left side to y0 + rise at the right: the integral of
    // clamp (r + 1 - y, 0, 1). A line's rise and its inverse are worked out once for all its rows.
    struct Edge
    {
        float y0, rise, inverse;

        Edge (float left, float right) noexcept
            : y0 (left), rise (right - left), inverse (std::abs (rise) < 1.0e-3f ? 0.0f : 1.0f / rise) {}

        float shareBelow (float r) const noexcept
        {
            auto ramp = [] (float s) noexcept   // the integral of clamp (u, 0, 1) up to s
            {
                return s <= 0.0f ? 0.0f : (s < 1.0f ? 0.5f * s * s : s - 0.5f);
            };

            const float a = r + 1.0f - y0;
            if (inverse == 0.0f)
                return juce::jlimit (0.0f, 1.0f, a - 0.5f * rise);
            return juce::jlimit (0.0f, 1.0f, (ramp (a) - ramp (a - rise)) * inverse);
        }
    };

    // y of a polyline whose x never falls, at each column side first..last + 1; beyond its ends
    // the y of its end point.
    void sampleEdge (const juce::Point<float>* points, int count, int first, int last, std::vector<float>& out)
    {
        out.resize ((size_t) (last - first + 2));
        int seg = 0;
        for (int k = 0; k < (int) out.size(); ++k)
        {
            const float x = (float) (first + k);
            while (seg + 2 < count && points[seg + 1].x <= x)
                ++seg;

            const auto a = points[seg], b = points[std::min (seg + 1, count - 1)];
            if (x <= a.x)
                out[(size_t) k] = a.y;
            else if (x >= b.x)
                out[(size_t) k] = b.y;
            else
                out[(size_t) k] = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
        }
    }

    template <typename Dest>
    inline void blendLevel (juce::uint8* d, juce::PixelARGB src, float share) noexcept
    {
        const int level = (int) (share * 255.0f + 0.5f);
        if (level >= 255)
            reinterpret_cast<Dest*> (d)->blend (src);
        else if (level > 0)
            reinterpret_cast<Dest*> (d)->blend (src, (juce::uint32) level);
    }

    // The wholly covered middle of a tall span is left to a pass along the rows, when `keep` takes it.
    template <typename Dest, typename SpanList, typename Keep>
    void fillSpans (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const SpanList& spans,
                    juce::PixelARGB src, Keep&& keep)
    {
        for (const auto& s : spans)
        {
            if (s.column < clip.getX() || s.column >= clip.getRight() || s.width <= 0.0f)
                continue;

            const float topLow = std::min (s.top0, s.top1), topHigh = std::max (s.top0, s.top1);
            const float bottomLow = std::min (s.bottom0, s.bottom1), bottomHigh = std::max (s.bottom0, s.bottom1);
            const int r0 = std::max (clip.getY(), (int) std::floor (topLow));
            const int r1 = std::min (clip.getBottom(), (int) std::ceil (bottomHigh));
            if (r1 <= r0)
                continue;

            // Rows wholly between the edges take the span's width; the others their share.
            const int full0 = juce::jlimit (r0, r1, (int) std::ceil (topHigh));
            const int full1 = juce::jlimit (full0, r1, (int) std::floor (bottomLow));

            const Edge top (s.top0, s.top1), bottom (s.bottom0, s.bottom1);
            auto partial = [&] (int from, int to)
            {
                auto* d = frame.getPixelPointer (s.column, from);
                for (int r = from; r < to; ++r, d += frame.lineStride)
                {
                    // A row wholly below the upper edge or above the lower one needs only the other.
                    const float rf = (float) r;
                    const float share = (rf >= topHigh ? 1.0f : top.shareBelow (rf))
                                      - (rf + 1.0f <= bottomLow ? 0.0f : bottom.shareBelow (rf));
                    if (share > 0.0f)
                        blendLevel<Dest> (d, src, share * s.width);
                }
            };

            partial (r0, full0);

            auto* d = frame.getPixelPointer (s.column, full0);
            const int level = (int) (s.width * 255.0f + 0.5f);
            if (level >= 255)
            {
                if (! keep (s.column, full0, full1))
                    for (int r = full0; r < full1; ++r, d += frame.lineStride)
                        reinterpret_cast<Dest*> (d)->blend (src);
            }
            else if (level > 0)
            {
                for (int r = full0; r < full1; ++r, d += frame.lineStride)
                    reinterpret_cast<Dest*> (d)->blend (src, (juce::uint32) level);
            }

            partial (full1, r1);
        }
    }
}

void ColumnSpans::begin (int frameWidth)
{
    width = std::max (0, frameWidth);
    spans.clear();
    if ((int) lastSpan.size() != width)
        lastSpan.assign ((size_t) width, -1);
}

void ColumnSpans::addSpan (const Span& span)
{
    auto& last = lastSpan[(size_t) span.column];
    if (last >= 0)
    {
        // Pieces that meet in a column (at a corner, where a line turns, or between two strokes)
        // are one span there, so their common pixels are not blended twice.
        auto& p = spans[(size_t) last];
        const float top = std::min (span.top0, span.top1), bottom = std::max (span.bottom0, span.bottom1);
        if (top <= std::max (p.bottom0, p.bottom1) + 1.0f && std::min (p.top0, p.top1) <= bottom + 1.0f)
        {
            p.top0 = std::min (p.top0, span.top0);
            p.top1 = std::min (p.top1, span.top1);
            p.bottom0 = std::max (p.bottom0, span.bottom0);
            p.bottom1 = std::max (p.bottom1, span.bottom1);
            p.width = std::min (1.0f, p.width + span.width);
            return;
        }
    }

    last = (int) spans.size();
    spans.push_back (span);
}

bool ColumnSpans::addPolygon (const juce::Point<float>* points, int count)
{
    if (count < 3 || width <= 0)
        return true;

    int lo = 0, hi = 0;
    for (int i = 1; i < count; ++i)
    {
        if (points[i].x < points[lo].x) lo = i;
        if (points[i].x > points[hi].x) hi = i;
    }

    // The two ways round from the leftmost point to the rightmost must both keep going right.
    auto chain = [&] (int step, std::vector<juce::Point<float>>& out)
    {
        out.clear();
        for (int i = lo;; i = (i + step + count) % count)
        {
            if (! out.empty() && points[i].x < out.back().x)
                return false;
            out.push_back (points[i]);
            if (i == hi)
                return true;
        }
    };

    if (! chain (1, forward) || ! chain (-1, backward))
        return false;

    const float xa = points[lo].x, xb = points[hi].x;
    const int c0 = std::max (0, (int) std::floor (xa)), c1 = std::min (width - 1, (int) std::ceil (xb) - 1);
    if (c1 < c0)
        return true;

    sampleEdge (forward.data(), (int) forward.size(), c0, c1, edgeA);
    sampleEdge (backward.data(), (int) backward.size(), c0, c1, edgeB);

    for (int c = c0; c <= c1; ++c)
    {
        const auto k = (size_t) (c - c0);
        Span s;
        s.column = c;
        s.top0 = std::min (edgeA[k], edgeB[k]);
        s.bottom0 = std::max (edgeA[k], edgeB[k]);
        s.top1 = std::min (edgeA[k + 1], edgeB[k + 1]);
        s.bottom1 = std::max (edgeA[k + 1], edgeB[k + 1]);
        s.width = std::min (xb, (float) c + 1.0f) - std::max (xa, (float) c);
        addSpan (s);
    }
    return true;
}

void ColumnSpans::addBar (float x, float y0, float y1, float thickness)
{
    const float xa = x - 0.5f * thickness, xb = x + 0.5f * thickness;
    const int c0 = std::max (0, (int) std::floor (xa)), c1 = std::min (width - 1, (int) std::ceil (xb) - 1);
    for (int c = c0; c <= c1; ++c)
        addSpan ({ c, y0, y0, y1, y1, std::min (xb, (float) c + 1.0f) - std::max (xa, (float) c) });
}

void ColumnSpans::addPiece (const juce::Point<float>* points, int count, int direction, float thickness, float endReach)
{
    forward.assign (points, points + count);
    if (direction < 0)
        std::reverse (forward.begin(), forward.end());

    float yLow = forward.front().y, yHigh = yLow;
    for (const auto& p : forward)
    {
        yLow = std::min (yLow, p.y);
        yHigh = std::max (yHigh, p.y);
    }

    // Hardly across at all: a vertical bar.
    if (forward.back().x - forward.front().x < 0.5f)
    {
        addBar (0.5f * (forward.front().x + forward.back().x), yLow, yHigh, thickness);
        return;
    }

    const float xa = forward.front().x - endReach, xb = forward.back().x + endReach;
    const int c0 = std::max (0, (int) std::floor (xa)), c1 = std::min (width - 1, (int) std::ceil (xb) - 1);
    if (c1 < c0)
        return;

    sampleEdge (forward.data(), count, c0, c1, edgeA);

    for (int c = c0; c <= c1; ++c)
    {
        const auto k = (size_t) (c - c0);
        const float y0 = edgeA[k], y1 = edgeA[k + 1], slope = y1 - y0;
        // The stroke's height across a column grows as the line steepens.
        const float half = 0.5f * thickness * std::sqrt (1.0f + slope * slope);
        addSpan ({ c, y0 - half, y1 - half, y0 + half, y1 + half,
                   std::min (xb, (float) c + 1.0f) - std::max (xa, (float) c) });
    }
}

void ColumnSpans::addPolyline (const juce::Point<float>* points, int count, float thickness, float endReach)
{
    if (width <= 0 || count < 2)
        return;

    // Cut where the line turns back in x (or runs straight up or down).
    auto sign = [&] (int i)
    {
        const float dx = points[i + 1].x - points[i].x;
        return dx > 0.0f ? 1 : (dx < 0.0f ? -1 : 0);
    };

    int start = 0;
    while (start < count - 1)
    {
        const int direction = sign (start);
        int end = start + 1;
        while (end < count - 1 && sign (end) == direction)
            ++end;

        if (direction == 0)
        {
            float yLow = points[start].y, yHigh = yLow;
            for (int i = start; i <= end; ++i)
            {
                yLow = std::min (yLow, points[i].y);
                yHigh = std::max (yHigh, points[i].y);
            }
            addBar (points[start].x, yLow, yHigh, thickness);
        }
        else
        {
            addPiece (points + start, end - start + 1, direction, thickness, endReach);
        }
        start = end;
    }
}

void ColumnSpans::fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Colour colour)
{
    clip = clip.getIntersection ({ std::min (frame.width, width), frame.height });
    const auto src = colour.getPixelARGB();
    auto none = [] (int, int, int) { return false; };

    if (clip.isEmpty() || colour.getAlpha() == 0)
    {
        // nothing to draw
    }
    else if (frame.pixelFormat == juce::Image::RGB && frame.pixelStride == 3)
    {
        // A tall middle (a band's) is kept per column and blended row by row afterwards, in runs
        // across the columns: wide arithmetic instead of a pixel at a time down each column.
        if ((int) innerTop.size() != width)
        {
            innerTop.assign ((size_t) width, 0);
            innerBottom.assign ((size_t) width, 0);
        }
        int first = width, last = -1;
        fillSpans<juce::PixelRGB> (frame, clip, spans, src, [&] (int column, int from, int to)
        {
            if (to - from < 16 || innerTop[(size_t) column] != innerBottom[(size_t) column])
                return false;
            innerTop[(size_t) column] = from;
            innerBottom[(size_t) column] = to;
            first = std::min (first, column);
            last = std::max (last, column);
            return true;
        });

        // Sixteen columns at a time: the rows all of them hold are blended as one run each, the
        // rest of each column's rows down the column.
        const RgbRun run (src);
        auto down = [&] (int column, int from, int to)
        {
            auto* d = frame.getPixelPointer (column, from);
            for (int r = from; r < to; ++r, d += frame.lineStride)
                reinterpret_cast<juce::PixelRGB*> (d)->blend (src);
        };

        for (int c = first; c <= last; c += 16)
        {
            const int end = std::min (c + 16, last + 1);
            int common0 = 0, common1 = frame.height;
            for (int k = c; k < end; ++k)
            {
                common0 = std::max (common0, innerTop[(size_t) k]);
                common1 = std::min (common1, innerBottom[(size_t) k]);
            }
            common1 = std::max (common0, common1);

            for (int row = common0; row < common1; ++row)
                run.blend (frame.getPixelPointer (c, row), (end - c) * 3);

            for (int k = c; k < end; ++k)
            {
                auto& t = innerTop[(size_t) k];
                auto& b = innerBottom[(size_t) k];
                if (t < b)
                {
                    down (k, t, std::min (b, common0));
                    down (k, std::max (t, common1), b);
                }
                t = b = 0;
            }
        }
    }
    else if (frame.pixelFormat == juce::Image::RGB)
    {
        fillSpans<juce::PixelRGB> (frame, clip, spans, src, none);
    }
    else if (frame.pixelFormat == juce::Image::ARGB)
    {
        fillSpans<juce::PixelARGB> (frame, clip, spans, src, none);
    }

    for (const auto& s : spans)
        lastSpan[(size_t) s.column] = -1;
    spans.clear();
}

//==================================================================================================
namespace
{
    // A prepared sprite's row in bytes: its pixels, then clear bytes to a whole number of 16-byte
    // chunks and one chunk more, so that a row can be blended in whole chunks (clear bytes leave
    // what lies behind as it is).
    int spriteRowBytes (int width) noexcept { return (width * 3 + 15) / 16 * 16 + 16; }
}

void RgbSprite::prepare (const juce::Image& image)
{
    if (image.getPixelData() == source.get())
        return;

    source = image.getPixelData();
    width = height = 0;
    colour.clear();
    alpha.clear();
    if (image.getFormat() != juce::Image::ARGB)
        return;

    width = image.getWidth();
    height = image.getHeight();
    const int stride = spriteRowBytes (width);
    colour.assign ((size_t) (stride * height), 0);
    alpha.assign (colour.size(), 0);

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto k = (size_t) (y * stride + x * 3);
            const auto p = *reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (x, y));
            juce::PixelRGB rgb;
            rgb.setARGB (0, p.getRed(), p.getGreen(), p.getBlue());
            std::memcpy (colour.data() + k, &rgb, 3);
            alpha[k] = alpha[k + 1] = alpha[k + 2] = p.getAlpha();
        }
}

namespace
{
    // Each channel: the source times e / 256 over what lies behind times (256 - alpha e / 256) / 256,
    // at most 255: the renderer's blend of a pixel at an extra alpha e (256 for none).
    inline void blendBytes (juce::uint8* __restrict d, const juce::uint8* __restrict c, const juce::uint8* __restrict a,
                            int bytes, juce::uint32 e) noexcept
    {
        // In 16 bits, which the compiler widens: what lies behind times (256 - alpha) / 256, rounded
        // down, is d - ceil (d * alpha / 256).
        const auto e16 = (juce::uint16) e;
        for (int i = 0; i < bytes; ++i)
        {
            const auto source = (juce::uint16) ((juce::uint16) (c[i] * e16) >> 8);
            const auto alpha = (juce::uint16) ((juce::uint16) (a[i] * e16) >> 8);
            const auto v = (juce::uint16) (source + d[i] - (juce::uint16) ((juce::uint16) (d[i] * alpha + 255) >> 8));
            d[i] = (juce::uint8) (v > 255 ? 255 : v);
        }
    }
}

bool blendSprite (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const RgbSprite& sprite,
                  int x, int y, float opacity)
{
    if (frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3)
        return false;

    const auto area = juce::Rectangle<int> (x, y, sprite.width, sprite.height)
                          .getIntersection (clip)
                          .getIntersection ({ frame.width, frame.height });
    const auto alpha = (juce::uint32) juce::Colours::black.withAlpha (opacity).getAlpha();
    if (area.isEmpty() || alpha == 0)
        return true;

    // As blendImage: the first pixel of a row at alpha + 1, the rest at 255/256 of it (whole when
    // nearly opaque).
    const juce::uint32 first = alpha + 1, runAlpha = (255 * first) >> 8;
    const juce::uint32 rest = runAlpha < 0xfe ? runAlpha : 0x100u;
    const int bytes = area.getWidth() * 3;
    const int stride = spriteRowBytes (sprite.width);

    // After a row's first pixel, the rest in whole 16-byte chunks, running on over the clear bytes
    // after the sprite's row (which leave the frame as it is): when nothing cuts off its right
    // side and the frame's row goes on that far.
    const int chunks = (bytes - 3 + 15) / 16;
    const bool whole = area.getRight() == x + sprite.width && area.getX() * 3 + 3 + chunks * 16 <= frame.width * 3;

    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* d = frame.getPixelPointer (area.getX(), row);
        const auto k = (size_t) ((row - y) * stride + (area.getX() - x) * 3);
        const auto* c = sprite.colour.data() + k;
        const auto* a = sprite.alpha.data() + k;
        blendBytes (d, c, a, 3, first);

        if (whole)
            for (int i = 3; i < 3 + chunks * 16; i += 16)
                blendBytes (d + i, c + i, a + i, 16, rest);
        else
            blendBytes (d + 3, c + 3, a + 3, bytes - 3, rest);
    }
    return true;
}

//==================================================================================================
void ColumnFills::begin (int firstColumn, int columns)
{
    first = firstColumn;
    count = std::max (0, columns);
    colour.assign ((size_t) count * 3, 0);
    alpha.assign ((size_t) count * 3, 0);
}

void ColumnFills::set (int column, juce::Colour c)
{
    const int k = column - first;
    if (k < 0 || k >= count)
        return;

    const auto pixel = c.getPixelARGB();
    juce::PixelRGB rgb;
    rgb.setARGB (0, pixel.getRed(), pixel.getGreen(), pixel.getBlue());
    const auto* channels = reinterpret_cast<const juce::uint8*> (&rgb);
    for (int i = 0; i < 3; ++i)
    {
        colour[(size_t) (k * 3 + i)] = channels[i];
        alpha[(size_t) (k * 3 + i)] = pixel.getAlpha();
    }
}

bool ColumnFills::fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, int top, int bottom) const
{
    if (frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3)
        return false;

    const auto area = juce::Rectangle<int> (first, top, count, bottom - top)
                          .getIntersection (clip)
                          .getIntersection ({ frame.width, frame.height });
    if (area.isEmpty())
        return true;

    const int bytes = area.getWidth() * 3;
    const auto* __restrict c = colour.data() + (area.getX() - first) * 3;
    const auto* __restrict b = alpha.data() + (area.getX() - first) * 3;
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* __restrict d = frame.getPixelPointer (area.getX(), row);
        for (int i = 0; i < bytes; ++i)
        {
            // As blendBytes: d * (256 - alpha) / 256 is d - ceil (d * alpha / 256), in 16 bits.
            const auto v = (juce::uint16) (c[i] + d[i] - (juce::uint16) ((juce::uint16) (d[i] * b[i] + 255) >> 8));
            d[i] = (juce::uint8) (v > 255 ? 255 : v);
        }
    }
    return true;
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

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace gloam::framepixels
{
//==================================================================================================
void RowPattern::set (const juce::PixelARGB* pixels, int column, int count, juce::Image::PixelFormat frameFormat)
{
    x = column;
    width = pixelStride = 0;
    if (count <= 0 || (frameFormat != juce::Image::RGB && frameFormat != juce::Image::ARGB))
        return;

    // As layOut: each byte of the frame's pixel takes the matching byte of the source pixel.
    const int stride = frameFormat == juce::Image::RGB ? 3 : 4;
    colour.resize ((size_t) (count * stride));
    behind.resize (colour.size());
    for (int i = 0; i < count; ++i)
    {
        const auto* b = reinterpret_cast<const juce::uint8*> (pixels + i);
        for (int c = 0; c < stride; ++c)
        {
            colour[(size_t) (i * stride + c)] = b[c];
            behind[(size_t) (i * stride + c)] = (juce::uint16) (256 - pixels[i].getAlpha());
        }
    }

    width = count;
    pixelStride = stride;
}

bool RowPattern::blendDown (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, int top, int bottom) const
{
    if (width <= 0 || frame.pixelStride != pixelStride
        || ! ((frame.pixelFormat == juce::Image::RGB && pixelStride == 3) || (frame.pixelFormat == juce::Image::ARGB && pixelStride == 4)))
        return false;

    const auto area = juce::Rectangle<int> (x, top, width, bottom - top)
                          .getIntersection (clip)
                          .getIntersection ({ frame.width, frame.height });
    if (area.isEmpty())
        return true;

    // Every byte becomes the source byte plus what lies behind times (256 - alpha) / 256,
    // rounded down, at most 255: the renderer's whole-pixel blend.
    const int bytes = area.getWidth() * pixelStride;
    const auto offset = (size_t) ((area.getX() - x) * pixelStride);
    const auto* c = colour.data() + offset;
    const auto* b = behind.data() + offset;

    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* d = frame.getPixelPointer (area.getX(), row);
        int i = 0;
       #if defined (__SSE2__)
        // Sixteen bytes at a time: (d << 8) times behind, high half, is d * behind >> 8; the sum
        // saturates at 255.
        const auto zero = _mm_setzero_si128();
        for (; i + 16 <= bytes; i += 16)
        {
            const auto v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
            const auto low = _mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, v), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (b + i)));
            const auto high = _mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, v), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (b + i + 8)));
            const auto kept = _mm_packus_epi16 (low, high);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i),
                              _mm_adds_epu8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (c + i)), kept));
        }
       #endif
        for (; i < bytes; ++i)
        {
            const auto v = (juce::uint32) c[i] + (((juce::uint32) d[i] * b[i]) >> 8);
            d[i] = (juce::uint8) (v > 255 ? 255 : v);
        }
    }
    return true;
}
}
