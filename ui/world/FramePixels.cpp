#include "ui/world/FramePixels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace gloam::framepixels
{
bool paintsInSoftware (juce::Graphics& g)
{
    return dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext()) != nullptr;
}

namespace
{
    // What of a rectangle a routine may touch: inside the clip and inside the frame.
    juce::Rectangle<int> withinFrame (juce::Rectangle<int> r, juce::Rectangle<int> clip, const juce::Image::BitmapData& frame)
    {
        return r.getIntersection (clip).getIntersection ({ frame.width, frame.height });
    }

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

        // An opaque colour replaces what lies behind: its bytes copied, nothing read.
        void set (juce::uint8* __restrict d, int bytes) const noexcept
        {
            int i = 0;
            for (; i + chunk <= bytes; i += chunk)
                std::memcpy (d + i, pattern, chunk);
            std::memcpy (d + i, pattern, (size_t) (bytes - i));
        }

        void blend (juce::uint8* __restrict d, int bytes) const noexcept
        {
            // In 16 bits (d * behind is at most 255 * 256), and with no limit of 255 to apply: a
            // premultiplied colour's byte is at most its alpha, which keeps the sum within a byte.
            int i = 0;
           #if defined (__SSE2__)
            // Each byte shifted into the high half of a 16-bit lane: the high half of its product
            // with 256 - alpha is then the blend's d * (256 - alpha) / 256, with no shift or mask.
            const __m128i behindLanes = _mm_set1_epi16 ((short) behind), zero = _mm_setzero_si128();
            const __m128i c0 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pattern));
            const __m128i c1 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pattern + 16));
            const __m128i c2 = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (pattern + 32));
            auto sixteen = [&] (juce::uint8* p, __m128i c)
            {
                const __m128i dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
                const __m128i lo = _mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, dv), behindLanes);
                const __m128i hi = _mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, dv), behindLanes);
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (p), _mm_add_epi8 (_mm_packus_epi16 (lo, hi), c));
            };
            for (; i + chunk <= bytes; i += chunk)
            {
                sixteen (d + i, c0);
                sixteen (d + i + 16, c1);
                sixteen (d + i + 32, c2);
            }
           #else
            const auto behind16 = (std::uint16_t) behind;
            for (; i + chunk <= bytes; i += chunk)
                for (int k = 0; k < chunk; ++k)
                    d[i + k] = (juce::uint8) (pattern[k] + ((std::uint16_t) (d[i + k] * behind16) >> 8));
           #endif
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

    const auto area = withinFrame (juce::Rectangle<int> (x, y, image.getWidth(), image.getHeight()), clip, frame);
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
    fillRect (frame, clip, area, colour.getPixelARGB());
}

void fillRect (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Rectangle<int> area,
               juce::PixelARGB pixel)
{
    area = withinFrame (area, clip, frame);
    if (area.isEmpty() || pixel.getAlpha() == 0)
        return;

    if (frame.pixelFormat == juce::Image::RGB && frame.pixelStride == 3)
    {
        const RgbRun run (pixel);
        for (int row = area.getY(); row < area.getBottom(); ++row)
        {
            if (pixel.getAlpha() == 255)
                run.set (frame.getPixelPointer (area.getX(), row), area.getWidth() * 3);
            else
                run.blend (frame.getPixelPointer (area.getX(), row), area.getWidth() * 3);
        }
        return;
    }

    if (frame.pixelFormat == juce::Image::RGB)
        fillRows<juce::PixelRGB> (frame, area, pixel);
    else if (frame.pixelFormat == juce::Image::ARGB)
        fillRows<juce::PixelARGB> (frame, area, pixel);
}

namespace
{
    // Black at alpha h over d leaves d * (256 - h) / 256, rounded down: d - ceil (d * h / 256).
    inline void darkenBytes (juce::uint8* __restrict d, const juce::uint8* __restrict shade, int bytes) noexcept
    {
        int i = 0;
#if defined (__SSE2__)
        // (d << 8) times (256 - h), high half, is that floor in one multiply.
        const auto zero = _mm_setzero_si128(), whole = _mm_set1_epi16 (256);
        for (; i + 16 <= bytes; i += 16)
        {
            const auto dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
            const auto hv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (shade + i));
            const auto low = _mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, dv), _mm_sub_epi16 (whole, _mm_unpacklo_epi8 (hv, zero)));
            const auto high = _mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, dv), _mm_sub_epi16 (whole, _mm_unpackhi_epi8 (hv, zero)));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), _mm_packus_epi16 (low, high));
        }
#endif
        for (; i < bytes; ++i)
            d[i] = (juce::uint8) (d[i] - ((d[i] * shade[i] + 255) >> 8));
    }
}

void darken (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const std::vector<juce::uint8>& alphas)
{
    const auto area = clip.getIntersection ({ frame.width, frame.height });
    if (area.isEmpty() || frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3
        || alphas.size() != (size_t) (frame.width * frame.height * 3))
        return;

    const int bytes = area.getWidth() * 3;
    for (int row = area.getY(); row < area.getBottom(); ++row)
        darkenBytes (frame.getPixelPointer (area.getX(), row), alphas.data() + (size_t) ((row * frame.width + area.getX()) * 3),
                     bytes);
}

//==================================================================================================
namespace
{
    // A straight edge across a column, from y0 at its left side to y1 at its right. Its y is
    // spread evenly over lo..lo + d, so the area of the column below the edge and above a level
    // lo + x is x^2 / 2d while the level is within the edge's rows, and x - d/2 past them; the
    // share of a row lying below the edge is that area at the row's bottom less that at its top.
    struct Edge
    {
        float lo, d, halfInverse;

        Edge (float y0, float y1) noexcept
            : lo (std::min (y0, y1)), d (std::abs (y1 - y0)), halfInverse (d > 0.0f ? 0.5f / d : 0.0f) {}

        float areaAbove (float x) const noexcept
        {
            return x <= 0.0f ? 0.0f : (x >= d ? x - 0.5f * d : x * x * halfInverse);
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

    // floor and ceil of coordinates well within int range, without the library's care for
    // values too large for an int.
    inline int floorInt (float x) noexcept
    {
        const int i = (int) x;
        return i - (x < (float) i ? 1 : 0);
    }

    inline int ceilInt (float x) noexcept
    {
        const int i = (int) x;
        return i + (x > (float) i ? 1 : 0);
    }

    // One colour blended into a frame's pixels whole or at a level 1..254, as the renderer's
    // pixel blend does.
    template <typename Dest>
    struct Pen
    {
        juce::PixelARGB src;

        explicit Pen (juce::PixelARGB colour) noexcept : src (colour) {}
        void whole (juce::uint8* d) const noexcept { reinterpret_cast<Dest*> (d)->blend (src); }
        void atLevel (juce::uint8* d, juce::uint32 level) const noexcept { reinterpret_cast<Dest*> (d)->blend (src, level); }
    };

    // On RGB, the same arithmetic a byte at a time with the colour's bytes worked out once (the
    // renderer's blend packs and unpacks the pixel's channels each time): each byte becomes the
    // colour's byte plus (256 - alpha) / 256 of itself; at a level both the colour and its alpha
    // are scaled by level / 256 first. The renderer's limit of 255 is never reached: a
    // premultiplied byte c is at most the alpha a, and c + d (256 - a) / 256 <= a + 255 - 255 a / 256.
    // The colour's bytes and what is left of the pixel behind are worked out for every level
    // once a shape, which costs less than working them out at each of its edge pixels.
    template <>
    struct Pen<juce::PixelRGB>
    {
        juce::uint8 colour[256][4];     // per level: the colour's three bytes at that level
        std::uint16_t behind[256];      // per level: 256 - the alpha at that level

        explicit Pen (juce::PixelARGB src) noexcept
        {
            juce::PixelRGB rgb;
            rgb.setARGB (0, src.getRed(), src.getGreen(), src.getBlue());
            const auto* channels = reinterpret_cast<const juce::uint8*> (&rgb);
            const juce::uint32 alpha = src.getAlpha();
           #if defined (__SSE2__)
            // Eight levels at a time in 16-bit lanes (a shape made of few pixels would otherwise
            // spend more on its table than on its pixels).
            const __m128i full = _mm_set1_epi16 (255), step = _mm_set1_epi16 (8);
            const __m128i c0 = _mm_set1_epi16 ((short) channels[0]), c1 = _mm_set1_epi16 ((short) channels[1]);
            const __m128i c2 = _mm_set1_epi16 ((short) channels[2]), a = _mm_set1_epi16 ((short) alpha);
            const __m128i all = _mm_set1_epi16 (0x100);
            __m128i levels = _mm_setr_epi16 (0, 1, 2, 3, 4, 5, 6, 7);
            for (int level = 0; level < 256; level += 8, levels = _mm_add_epi16 (levels, step))
            {
                // Level 255 stands for the whole colour: a scale of 256.
                const __m128i scale = _mm_sub_epi16 (levels, _mm_cmpeq_epi16 (levels, full));
                const __m128i r = _mm_srli_epi16 (_mm_mullo_epi16 (c0, scale), 8);
                const __m128i g = _mm_srli_epi16 (_mm_mullo_epi16 (c1, scale), 8);
                const __m128i b = _mm_srli_epi16 (_mm_mullo_epi16 (c2, scale), 8);
                const __m128i rg = _mm_or_si128 (r, _mm_slli_epi16 (g, 8));     // bytes r, g per level
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (colour[level]), _mm_unpacklo_epi16 (rg, b));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (colour[level + 4]), _mm_unpackhi_epi16 (rg, b));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (behind + level),
                                  _mm_sub_epi16 (all, _mm_srli_epi16 (_mm_mullo_epi16 (a, scale), 8)));
            }
           #else
            for (juce::uint32 level = 0; level < 256; ++level)
            {
                const juce::uint32 scale = level == 255 ? 256 : level;
                for (int k = 0; k < 3; ++k)
                    colour[level][k] = (juce::uint8) ((channels[k] * scale) >> 8);
                colour[level][3] = 0;
                behind[level] = (std::uint16_t) (0x100u - ((alpha * scale) >> 8));
            }
           #endif
        }

        void atLevel (juce::uint8* d, juce::uint32 level) const noexcept
        {
            const auto* c = colour[level];
            const juce::uint32 rest = behind[level];
            for (int k = 0; k < 3; ++k)
                d[k] = (juce::uint8) (c[k] + ((d[k] * rest) >> 8));
        }

        void whole (juce::uint8* d) const noexcept { atLevel (d, 255); }
    };

    template <typename Dest>
    inline void blendLevel (juce::uint8* d, const Pen<Dest>& pen, float share) noexcept
    {
        const int level = (int) (share * 255.0f + 0.5f);
        if (level >= 255)
            pen.whole (d);
        else if (level > 0)
            pen.atLevel (d, (juce::uint32) level);
    }

    // The wholly covered middle of a span is left to `keep` when it takes it (a band's tall middle
    // to a pass along the rows; a row span's middle to a run of bytes). Along rows a span's column
    // is a row of the frame and its edges are x positions: the same arithmetic with x and y swapped.
    template <typename Dest, bool alongRows, typename SpanList, typename Keep>
    void fillSpans (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const SpanList& spans,
                    const Pen<Dest>& pen, Keep&& keep)
    {
        const int line0 = alongRows ? clip.getY() : clip.getX(), line1 = alongRows ? clip.getBottom() : clip.getRight();
        const int cross0 = alongRows ? clip.getX() : clip.getY(), cross1 = alongRows ? clip.getRight() : clip.getBottom();
        const int step = alongRows ? frame.pixelStride : frame.lineStride;
        auto at = [&] (int line, int cross)
        {
            return alongRows ? frame.getPixelPointer (cross, line) : frame.getPixelPointer (line, cross);
        };

        for (const auto& s : spans)
        {
            if (s.column < line0 || s.column >= line1 || s.width <= 0.0f)
                continue;

            const float topLow = std::min (s.top0, s.top1), topHigh = std::max (s.top0, s.top1);
            const float bottomLow = std::min (s.bottom0, s.bottom1), bottomHigh = std::max (s.bottom0, s.bottom1);
            const int r0 = std::max (cross0, floorInt (juce::jlimit (-1.0e6f, 1.0e6f, topLow)));
            const int r1 = std::min (cross1, ceilInt (juce::jlimit (-1.0e6f, 1.0e6f, bottomHigh)));
            if (r1 <= r0)
                continue;

            // Row by row, each edge's area at a row's bottom is the next row's at its top: one
            // area an edge a row. A row wholly below the upper edge takes all of it, one wholly
            // above the lower edge none of that.
            const Edge top (s.top0, s.top1), bottom (s.bottom0, s.bottom1);
            auto partial = [&] (int from, int to)
            {
                auto* d = at (s.column, from);
                float xt = (float) from - top.lo, xb = (float) from - bottom.lo;
                float areaTop = top.areaAbove (xt), areaBottom = bottom.areaAbove (xb);
                for (int r = from; r < to; ++r, d += step)
                {
                    const float nextTop = top.areaAbove (xt + 1.0f), nextBottom = bottom.areaAbove (xb + 1.0f);
                    const float share = (xt >= top.d ? 1.0f : nextTop - areaTop) - (xb + 1.0f <= 0.0f ? 0.0f : nextBottom - areaBottom);
                    areaTop = nextTop;
                    areaBottom = nextBottom;
                    xt += 1.0f;
                    xb += 1.0f;
                    if (share > 0.0f)
                        blendLevel (d, pen, share * s.width);
                }
            };

            // A short span (a thin line's) is walked whole: its wholly covered rows come to a share of 1.
            if (r1 - r0 <= 8)
            {
                partial (r0, r1);
                continue;
            }

            // Rows wholly between the edges take the span's width; the others their share.
            const int full0 = juce::jlimit (r0, r1, ceilInt (juce::jlimit (-1.0e6f, 1.0e6f, topHigh)));
            const int full1 = juce::jlimit (full0, r1, floorInt (juce::jlimit (-1.0e6f, 1.0e6f, bottomLow)));

            partial (r0, full0);

            auto* d = at (s.column, full0);
            const int level = (int) (s.width * 255.0f + 0.5f);
            if (level >= 255)
            {
                if (! keep (s.column, full0, full1))
                    for (int r = full0; r < full1; ++r, d += step)
                        pen.whole (d);
            }
            else if (level > 0)
            {
                for (int r = full0; r < full1; ++r, d += step)
                    pen.atLevel (d, (juce::uint32) level);
            }

            partial (full1, r1);
        }
    }
}

#if defined (__SSE2__)
namespace
{
// Blends the wholly covered rows of sixteen columns from `column` (the first `columns` of them
// with rows innerTop..innerBottom - 1 each, the rest none) over rows from..to - 1 but
// skip0..skip1 - 1, in one colour, sixteen bytes at a time: a byte is blended on a row its
// column holds and kept as it was on others.
void blendHeldRows (const juce::Image::BitmapData& frame, const std::vector<int>& innerTop, const std::vector<int>& innerBottom,
                    int column, int columns, int from, int to, int skip0, int skip1, const RgbRun& run)
{
    // Each byte's column's rows, as 16-bit lanes.
    alignas (16) std::int16_t tops[48], bottoms[48];
    for (int k = 0; k < 16; ++k)
    {
        const bool held = k < columns;
        const auto t = (std::int16_t) (held ? innerTop[(size_t) (column + k)] : 0);
        const auto b = (std::int16_t) (held ? innerBottom[(size_t) (column + k)] : 0);
        for (int j = 0; j < 3; ++j)
        {
            tops[k * 3 + j] = t;
            bottoms[k * 3 + j] = b;
        }
    }

    __m128i top[6], bottom[6], colour[3];
    for (int v = 0; v < 6; ++v)
    {
        top[v] = _mm_load_si128 (reinterpret_cast<const __m128i*> (tops + v * 8));
        bottom[v] = _mm_load_si128 (reinterpret_cast<const __m128i*> (bottoms + v * 8));
    }
    for (int v = 0; v < 3; ++v)
        colour[v] = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (run.pattern + v * 16));
    const __m128i behind = _mm_set1_epi16 ((short) run.behind), zero = _mm_setzero_si128();

    for (int row = from; row < to; ++row)
    {
        if (row == skip0 && skip0 < skip1)
        {
            row = skip1 - 1;
            continue;
        }

        const __m128i r = _mm_set1_epi16 ((short) row), below = _mm_set1_epi16 ((short) (row + 1));
        auto* d = frame.getPixelPointer (column, row);
        for (int v = 0; v < 3; ++v)
        {
            // As RgbRun: the high half of (d << 8) * (256 - alpha) is d * (256 - alpha) / 256.
            const __m128i held = _mm_packs_epi16 (_mm_and_si128 (_mm_cmpgt_epi16 (below, top[2 * v]), _mm_cmpgt_epi16 (bottom[2 * v], r)),
                                                  _mm_and_si128 (_mm_cmpgt_epi16 (below, top[2 * v + 1]), _mm_cmpgt_epi16 (bottom[2 * v + 1], r)));
            auto* p = reinterpret_cast<__m128i*> (d + v * 16);
            const __m128i dv = _mm_loadu_si128 (p);
            const __m128i lo = _mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, dv), behind);
            const __m128i hi = _mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, dv), behind);
            const __m128i blended = _mm_add_epi8 (_mm_packus_epi16 (lo, hi), colour[v]);
            _mm_storeu_si128 (p, _mm_or_si128 (_mm_and_si128 (held, blended), _mm_andnot_si128 (held, dv)));
        }
    }
}
}
#endif

void ColumnSpans::begin (int frameWidth)
{
    // A shape left unfilled leaves its columns' latest spans behind: forget them first.
    for (const auto& s : spans)
        lastSpan[(size_t) s.column] = -1;
    spans.clear();

    width = std::max (0, frameWidth);
    alongRows = false;
    if ((int) lastSpan.size() < width)
        lastSpan.resize ((size_t) width, -1);
}

void ColumnSpans::beginAlongRows (int frameHeight)
{
    begin (frameHeight);
    alongRows = true;
}

inline void ColumnSpans::addSpan (const Span& span)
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

void ColumnSpans::addPiece (const juce::Point<float>* points, int count, int direction, float thickness, float endReach,
                            ColumnSpans* other, float otherThickness, float otherReach)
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
        const float x = 0.5f * (forward.front().x + forward.back().x);
        addBar (x, yLow, yHigh, thickness);
        if (other != nullptr)
            other->addBar (x, yLow, yHigh, otherThickness);
        return;
    }

    auto columns = [&] (float reach)
    {
        const float xa = forward.front().x - reach, xb = forward.back().x + reach;
        return std::make_pair (std::max (0, (int) std::floor (xa)), std::min (width - 1, (int) std::ceil (xb) - 1));
    };
    const auto [c0, c1] = columns (endReach);
    const auto [o0, o1] = other != nullptr ? columns (otherReach) : std::make_pair (0, -1);
    const int s0 = o1 < o0 ? c0 : std::min (c0, o0), s1 = o1 < o0 ? c1 : std::max (c1, o1);
    if (s1 < s0)
        return;

    // The line's y at each column side is the same for both strokes: sampled once.
    sampleEdge (forward.data(), count, s0, s1, edgeA);

    auto spansOf = [&] (ColumnSpans& into, int from, int to, float stroke, float reach)
    {
        const float xa = forward.front().x - reach, xb = forward.back().x + reach;
        for (int c = from; c <= to; ++c)
        {
            const auto k = (size_t) (c - s0);
            const float y0 = edgeA[k], y1 = edgeA[k + 1], slope = y1 - y0;
            // The stroke's height across a column grows as the line steepens.
            const float half = 0.5f * stroke * std::sqrt (1.0f + slope * slope);
            into.addSpan ({ c, y0 - half, y1 - half, y0 + half, y1 + half,
                            std::min (xb, (float) c + 1.0f) - std::max (xa, (float) c) });
        }
    };
    spansOf (*this, c0, c1, thickness, endReach);
    if (other != nullptr)
        spansOf (*other, o0, o1, otherThickness, otherReach);
}

void ColumnSpans::addPolyline (const juce::Point<float>* points, int count, float thickness, float endReach)
{
    addPolylines (points, count, thickness, endReach, nullptr, 0.0f, 0.0f);
}

void ColumnSpans::addPolylines (const juce::Point<float>* points, int count, float thickness, float endReach,
                                ColumnSpans* other, float otherThickness, float otherReach)
{
    if (width <= 0 || count < 2 || (other != nullptr && other->width != width))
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
            if (other != nullptr)
                other->addBar (points[start].x, yLow, yHigh, otherThickness);
        }
        else
        {
            addPiece (points + start, end - start + 1, direction, thickness, endReach, other, otherThickness, otherReach);
        }
        start = end;
    }
}

void ColumnSpans::fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, juce::Colour colour)
{
    clip = clip.getIntersection (alongRows ? juce::Rectangle<int> (frame.width, std::min (frame.height, width))
                                           : juce::Rectangle<int> (std::min (frame.width, width), frame.height));
    const auto src = colour.getPixelARGB();
    auto none = [] (int, int, int) { return false; };

    if (clip.isEmpty() || colour.getAlpha() == 0)
    {
        // nothing to draw
    }
    else if (alongRows)
    {
        if (frame.pixelFormat == juce::Image::RGB && frame.pixelStride == 3)
        {
            // A row's covered middle is a run of bytes.
            const RgbRun run (src);
            fillSpans<juce::PixelRGB, true> (frame, clip, spans, Pen<juce::PixelRGB> (src), [&] (int row, int from, int to)
            {
                // A few pixels cost less one at a time than a run's setting up.
                if (to - from < 16)
                    return false;
                run.blend (frame.getPixelPointer (from, row), (to - from) * 3);
                return true;
            });
        }
        else if (frame.pixelFormat == juce::Image::RGB)
        {
            fillSpans<juce::PixelRGB, true> (frame, clip, spans, Pen<juce::PixelRGB> (src), none);
        }
        else if (frame.pixelFormat == juce::Image::ARGB)
        {
            fillSpans<juce::PixelARGB, true> (frame, clip, spans, Pen<juce::PixelARGB> (src), none);
        }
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
        const Pen<juce::PixelRGB> pen (src);
        fillSpans<juce::PixelRGB, false> (frame, clip, spans, pen, [&] (int column, int from, int to)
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
                pen.whole (d);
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

           #if defined (__SSE2__)
            // The rest row by row across the group, each pixel kept or blended by a mask of the
            // columns that hold the row, when that covers more than five pixels a row (a masked
            // row costs about as much as five pixels blended down a column).
            if (c + 16 <= frame.width && frame.height < 0x7fff)
            {
                int lowest = frame.height, highest = 0, rest = 0;
                for (int k = c; k < end; ++k)
                {
                    const int t = innerTop[(size_t) k], b = innerBottom[(size_t) k];
                    if (t < b)
                    {
                        lowest = std::min (lowest, t);
                        highest = std::max (highest, b);
                        rest += (b - t) - std::max (0, std::min (b, common1) - std::max (t, common0));
                    }
                }
                const int rows = std::max (0, highest - lowest) - (common1 - common0);
                if (rest > rows * 5)
                {
                    blendHeldRows (frame, innerTop, innerBottom, c, end - c, lowest, highest, common0, common1, run);
                    for (int k = c; k < end; ++k)
                        innerTop[(size_t) k] = innerBottom[(size_t) k] = 0;
                    continue;
                }
            }
           #endif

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
        fillSpans<juce::PixelRGB, false> (frame, clip, spans, Pen<juce::PixelRGB> (src), none);
    }
    else if (frame.pixelFormat == juce::Image::ARGB)
    {
        fillSpans<juce::PixelARGB, false> (frame, clip, spans, Pen<juce::PixelARGB> (src), none);
    }

    for (const auto& s : spans)
        lastSpan[(size_t) s.column] = -1;
    spans.clear();
}

//==================================================================================================
namespace
{
    // A prepared sprite's row, one entry a frame byte: its pixels, then clear bytes to a whole number of 16-byte
    // chunks and one chunk more, so that a row can be blended in whole chunks (clear bytes leave
    // what lies behind as it is).
    int spriteRowBytes (int width) noexcept { return (width * 3 + 15) / 16 * 16 + 16; }
}

void RgbSprite::prepare (const juce::Image& image)
{
    if (image.getPixelData() == source.get())
        return;

    source = image.getPixelData();
    width = height = left = top = columns = rows = 0;
    colour.clear();
    alpha.clear();
    if (image.getFormat() != juce::Image::ARGB)
        return;

    width = image.getWidth();
    height = image.getHeight();
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    auto pixel = [&] (int x, int y) { return *reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (x, y)); };

    // The box of the pixels that are not wholly clear (colour and alpha all zero): outside it a
    // blend adds nothing and takes nothing away.
    int x0 = width, x1 = -1, y0 = height, y1 = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixel (x, y).getNativeARGB() != 0)
            {
                x0 = std::min (x0, x);
                x1 = std::max (x1, x);
                y0 = std::min (y0, y);
                y1 = std::max (y1, y);
            }
    if (x1 < x0)
        return;

    left = x0;
    top = y0;
    columns = x1 - x0 + 1;
    rows = y1 - y0 + 1;
    const int stride = spriteRowBytes (columns);
    colour.assign ((size_t) (stride * rows), 0);
    alpha.assign (colour.size(), 0);

    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const auto k = (size_t) (y * stride + x * 3);
            const auto p = pixel (left + x, top + y);
            juce::PixelRGB rgb;
            rgb.setARGB (0, p.getRed(), p.getGreen(), p.getBlue());
            const auto* channels = reinterpret_cast<const juce::uint8*> (&rgb);
            for (int i = 0; i < 3; ++i)
            {
                colour[k + (size_t) i] = (juce::uint16) (channels[i] << 8);
                alpha[k + (size_t) i] = (juce::uint16) (p.getAlpha() << 8);
            }
        }
}

namespace
{
    // Each channel: the source times e / 256 over what lies behind times (256 - alpha e / 256) / 256,
    // at most 255: the renderer's blend of a pixel at an extra alpha e (256 for none).
    // c and a hold the sprite's bytes times 256.
    [[maybe_unused]] inline void blendBytes (juce::uint8* __restrict d, const juce::uint16* __restrict c, const juce::uint16* __restrict a,
                            int bytes, juce::uint32 e) noexcept
    {
        // In 16 bits: what lies behind times (256 - alpha) / 256, rounded down, is
        // d - ceil (d * alpha / 256).
        const auto e16 = (juce::uint16) e;
        for (int i = 0; i < bytes; ++i)
        {
            const auto source = (juce::uint16) ((juce::uint16) ((c[i] >> 8) * e16) >> 8);
            const auto alpha = (juce::uint16) ((juce::uint16) ((a[i] >> 8) * e16) >> 8);
            const auto v = (juce::uint16) (source + d[i] - (juce::uint16) ((juce::uint16) (d[i] * alpha + 255) >> 8));
            d[i] = (juce::uint8) (v > 255 ? 255 : v);
        }
    }

    // blendBytes on sixteen bytes, the first three at extra alpha `first` and the rest at `rest`.
    // The compiler leaves this loop as byte arithmetic, so it is spelt out where SSE2 is at hand:
    // every product fits in 16 bits, and the sum at most 510 is clamped by the packing.
    struct SpriteChunk
    {
#if defined (__SSE2__)
        __m128i firstLow, restLow;

        SpriteChunk (juce::uint32 first, juce::uint32 rest) noexcept
        {
            const auto f = (short) first, r = (short) rest;
            firstLow = _mm_set_epi16 (r, r, r, r, r, f, f, f);
            restLow = _mm_set1_epi16 (r);
        }

        // c, a and d come in times 256 (the byte in the high half of the lane): the high half of
        // c's and a's product with e is then c e / 256 rounded down, in one step, and of d's with
        // 256 - alpha it is d - ceil (d * alpha / 256), in one more.
        static inline __m128i half (__m128i d256, __m128i c256, __m128i a256, __m128i e) noexcept
        {
            const auto source = _mm_mulhi_epu16 (c256, e);
            const auto behind = _mm_sub_epi16 (_mm_set1_epi16 (256), _mm_mulhi_epu16 (a256, e));
            return _mm_add_epi16 (source, _mm_mulhi_epu16 (d256, behind));
        }

        inline void blend (juce::uint8* d, const juce::uint16* c, const juce::uint16* a, bool atFirst) const noexcept
        {
            const auto zero = _mm_setzero_si128();
            const auto dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d));
            auto load = [] (const juce::uint16* p) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)); };
            const auto low = half (_mm_unpacklo_epi8 (zero, dv), load (c), load (a), atFirst ? firstLow : restLow);
            const auto high = half (_mm_unpackhi_epi8 (zero, dv), load (c + 8), load (a + 8), restLow);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d), _mm_packus_epi16 (low, high));
        }
#else
        juce::uint32 first, rest;

        SpriteChunk (juce::uint32 f, juce::uint32 r) noexcept : first (f), rest (r) {}

        inline void blend (juce::uint8* d, const juce::uint16* c, const juce::uint16* a, bool atFirst) const noexcept
        {
            if (atFirst)
            {
                blendBytes (d, c, a, 3, first);
                blendBytes (d + 3, c + 3, a + 3, 13, rest);
            }
            else
            {
                blendBytes (d, c, a, 16, rest);
            }
        }
#endif
    };
}

bool blendSprite (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const RgbSprite& sprite,
                  int x, int y, float opacity)
{
    if (frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3)
        return false;

    // Where the whole image would be drawn, and the part of that its kept pixels cover.
    const auto whole = withinFrame (juce::Rectangle<int> (x, y, sprite.width, sprite.height), clip, frame);
    const auto area = juce::Rectangle<int> (x + sprite.left, y + sprite.top, sprite.columns, sprite.rows)
                          .getIntersection (whole);
    const auto alpha = (juce::uint32) juce::Colours::black.withAlpha (opacity).getAlpha();
    if (area.isEmpty() || alpha == 0)
        return true;

    // As blendImage: the first pixel of a row of the whole image's drawn area at alpha + 1, the
    // rest at 255/256 of it (whole when nearly opaque). The clear columns left out before the
    // kept ones would have been that first pixel, else it is the first kept one.
    const juce::uint32 runAlpha = (255 * (alpha + 1)) >> 8;
    const juce::uint32 rest = runAlpha < 0xfe ? runAlpha : 0x100u;
    const juce::uint32 first = area.getX() == whole.getX() ? alpha + 1 : rest;
    const SpriteChunk chunk (first, rest);

    // A row in whole 16-byte chunks, running on over the clear bytes after the sprite's row (which
    // leave the frame as it is) when nothing cuts off its right side and the frame's row goes on
    // that far; else the last chunk is blended in a copy, and only its bytes in the area go back.
    const int bytes = area.getWidth() * 3;
    const int chunks = (bytes + 15) / 16;
    const bool runsOn = area.getRight() == x + sprite.left + sprite.columns && area.getX() * 3 + chunks * 16 <= frame.width * 3;
    const int fullChunks = runsOn ? chunks : bytes / 16;
    const int tail = bytes - fullChunks * 16;
    const auto stride = (size_t) spriteRowBytes (sprite.columns);

    // Read once: the blends' stores could alias anything the loop would read again.
    auto* d = frame.getPixelPointer (area.getX(), area.getY());
    const auto lineStride = (size_t) frame.lineStride;
    const auto k = (size_t) (area.getY() - y - sprite.top) * stride + (size_t) ((area.getX() - x - sprite.left) * 3);
    const auto* c = sprite.colour.data() + k;
    const auto* a = sprite.alpha.data() + k;

    for (int row = area.getY(); row < area.getBottom(); ++row, d += lineStride, c += stride, a += stride)
    {
        for (int i = 0; i < fullChunks; ++i)
            chunk.blend (d + i * 16, c + i * 16, a + i * 16, i == 0);

        if (tail > 0)
        {
            juce::uint8 copy[16] = {};
            const int at = fullChunks * 16;
            std::memcpy (copy, d + at, (size_t) tail);
            chunk.blend (copy, c + at, a + at, fullChunks == 0);
            std::memcpy (d + at, copy, (size_t) tail);
        }
    }
    return true;
}

//==================================================================================================
void ColumnFills::begin (int firstColumn, int columns)
{
    first = firstColumn;
    count = std::max (0, columns);
    colour.assign ((size_t) count * 3, 0);
    behind.assign ((size_t) count * 3, 0x100);
    runs.clear();
    inOrder = true;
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
        behind[(size_t) (k * 3 + i)] = (std::uint16_t) (0x100 - pixel.getAlpha());
    }

    // A gap of clear columns shorter than this costs less filled than a run's start.
    constexpr int gap = 16;
    if (! runs.empty() && k < runs.back())
        inOrder = inOrder && k >= runs[runs.size() - 2];
    else if (! runs.empty() && k - runs.back() < gap)
        runs.back() = k + 1;
    else
    {
        runs.push_back (k);
        runs.push_back (k + 1);
    }
}

namespace
{
    // A laid-out image's bytes over the frame's: each byte becomes the source byte plus
    // behind / 256 of itself (behind = 256 - alpha), rounded down, at most 255; with a shade, that
    // is then darkened as darken does (v - ceil (v * shade / 256)). Every product fits in 16 bits.
    template <bool shaded>
    inline void laidOutBytes (juce::uint8* __restrict d, const juce::uint8* __restrict s, const juce::uint16* __restrict b,
                              const juce::uint8* __restrict shade, int bytes) noexcept
    {
        int i = 0;
#if defined (__SSE2__)
        // Spelt out: the compiler's own widening of the byte loop below takes about twice the instructions.
        // Both floors are one multiply each: (x << 8) times behind, high half, is x * behind / 256
        // rounded down, and v - ceil (v * shade / 256) is v * (256 - shade) / 256 rounded down.
        // The source is added as bytes, saturating at 255.
        const auto zero = _mm_setzero_si128(), whole = _mm_set1_epi16 (256);
        auto load16 = [] (const juce::uint16* p) { return _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p)); };

        for (; i + 16 <= bytes; i += 16)
        {
            const auto dv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (d + i));
            const auto sv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + i));
            const auto kept = _mm_packus_epi16 (_mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, dv), load16 (b + i)),
                                                _mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, dv), load16 (b + i + 8)));
            auto v = _mm_adds_epu8 (sv, kept);
            if constexpr (shaded)
            {
                const auto hv = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (shade + i));
                v = _mm_packus_epi16 (_mm_mulhi_epu16 (_mm_unpacklo_epi8 (zero, v), _mm_sub_epi16 (whole, _mm_unpacklo_epi8 (hv, zero))),
                                      _mm_mulhi_epu16 (_mm_unpackhi_epi8 (zero, v), _mm_sub_epi16 (whole, _mm_unpackhi_epi8 (hv, zero))));
            }
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (d + i), v);
        }
#endif
        for (; i < bytes; ++i)
        {
            const auto kept = (std::uint16_t) ((std::uint32_t) (d[i] * b[i]) >> 8);
            auto v = (std::uint16_t) (s[i] + kept);
            v = v > 255 ? (std::uint16_t) 255 : v;
            if constexpr (shaded)
                v = (std::uint16_t) (v - ((v * shade[i] + 255) >> 8));
            d[i] = (juce::uint8) v;
        }
    }
}

bool ColumnFills::fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, int top, int bottom) const
{
    if (frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3)
        return false;

    const auto area = withinFrame (juce::Rectangle<int> (first, top, count, bottom - top), clip, frame);
    if (area.isEmpty())
        return true;

    // Each row: the colour's bytes plus what lies behind times (256 - alpha) / 256, the
    // renderer's blend of one colour.
    // Columns from..to - 1 (relative to the first), row by row.
    auto fillColumns = [&] (int from, int to)
    {
        from = std::max (from, area.getX() - first);
        to = std::min (to, area.getRight() - first);
        if (to <= from)
            return;
        const auto offset = (size_t) (from * 3);
        for (int row = area.getY(); row < area.getBottom(); ++row)
            laidOutBytes<false> (frame.getPixelPointer (first + from, row), colour.data() + offset, behind.data() + offset,
                                 nullptr, (to - from) * 3);
    };

    if (! inOrder)
    {
        fillColumns (0, count);
        return true;
    }
    for (size_t k = 0; k + 1 < runs.size(); k += 2)
        fillColumns (runs[k], runs[k + 1]);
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
    out.behind.resize (bytes);

    // Each byte of the frame's pixel takes the matching byte of the premultiplied source pixel
    // (an RGB pixel holds the first three bytes of an ARGB one, in the same order).
    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    auto* colour = out.colour.data();
    auto* behind = out.behind.data();
    out.runs.clear();
    out.rowRuns.assign (1, 0);
    for (int y = 0; y < image.getHeight(); ++y)
    {
        // Clear pixels (colour and alpha all zero) leave the frame as it is: the runs skip gaps
        // of them long enough to be worth a run's start.
        constexpr int gap = 16;
        const auto* line = reinterpret_cast<const juce::PixelARGB*> (src.getLinePointer (y));
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (line[x].getNativeARGB() == 0)
                continue;
            if (out.runs.size() > (size_t) out.rowRuns.back() && x - out.runs.back() < gap)
            {
                out.runs.back() = x + 1;
                continue;
            }
            out.runs.push_back (x);
            out.runs.push_back (x + 1);
        }
        out.rowRuns.push_back ((int) out.runs.size());

        const auto* s = src.getLinePointer (y);
        if (stride == 4)
        {
            std::memcpy (colour, s, (size_t) image.getWidth() * 4);
            colour += image.getWidth() * 4;
        }
        for (int x = 0; x < image.getWidth(); ++x, s += 4)
        {
            const auto left = (juce::uint16) (256 - reinterpret_cast<const juce::PixelARGB*> (s)->getAlpha());
            if (stride == 3)
            {
                colour[0] = s[0];
                colour[1] = s[1];
                colour[2] = s[2];
                colour += 3;
            }
            for (int c = 0; c < stride; ++c)
                *behind++ = left;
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

    const auto area = withinFrame (juce::Rectangle<int> (x, y, image.width, image.height), clip, frame);
    if (area.isEmpty())
        return true;

    // At full opacity every pixel, the first of a row as the rest, is blended whole: each byte
    // becomes the source byte plus (256 - alpha) / 256 of itself, rounded down, at most 255.
    // Only the row's runs: clear pixels would leave the frame as it is.
    const bool withRuns = image.rowRuns.size() == (size_t) image.height + 1;
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        const int r = row - y;
        auto blendColumns = [&] (int from, int to)    // the image's columns
        {
            from = std::max (from, area.getX() - x);
            to = std::min (to, area.getRight() - x);
            if (to <= from)
                return;
            const auto offset = (size_t) ((r * image.width + from) * image.pixelStride);
            laidOutBytes<false> (frame.getPixelPointer (x + from, row), image.colour.data() + offset,
                                 image.behind.data() + offset, nullptr, (to - from) * image.pixelStride);
        };

        if (! withRuns)
        {
            blendColumns (0, image.width);
            continue;
        }
        for (int k = image.rowRuns[(size_t) r]; k < image.rowRuns[(size_t) r + 1]; k += 2)
            blendColumns (image.runs[(size_t) k], image.runs[(size_t) k + 1]);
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
//==================================================================================================
bool blendLaidOutDownAndDarken (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const LaidOutImage& image,
                                int x, int y, const std::vector<juce::uint8>& alphas)
{
    if (! image.isValid() || image.pixelStride != 3 || frame.pixelFormat != juce::Image::RGB || frame.pixelStride != 3
        || alphas.size() != (size_t) (frame.width * frame.height * 3))
        return false;

    const auto area = clip.getIntersection ({ frame.width, frame.height });
    if (area.isEmpty())
        return true;

    // The columns the image covers; the rest of a row, and the rows above it, are only darkened.
    const int from = juce::jlimit (area.getX(), area.getRight(), x);
    const int to = juce::jlimit (from, area.getRight(), x + image.width);
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        auto* d = frame.getPixelPointer (area.getX(), row);
        const auto* shade = alphas.data() + (size_t) ((row * frame.width + area.getX()) * 3);
        if (row < y || to == from)
        {
            darkenBytes (d, shade, area.getWidth() * 3);
            continue;
        }

        const int before = (from - area.getX()) * 3, inside = (to - from) * 3;
        const auto offset = (size_t) ((((row - y) % image.height) * image.width + (from - x)) * 3);
        darkenBytes (d, shade, before);
        laidOutBytes<true> (d + before, image.colour.data() + offset, image.behind.data() + offset, shade + before, inside);
        darkenBytes (d + before + inside, shade + before + inside, area.getWidth() * 3 - before - inside);
    }
    return true;
}
//==================================================================================================
namespace
{
    template <typename Dest>
    void blendCovered (const juce::Image::BitmapData& frame, juce::Rectangle<int> box, const std::vector<float>& cover,
                       juce::PixelARGB src)
    {
        // Each row's running sum is the coverage of its pixels (either way round the polygon goes).
        const int stride = box.getWidth() + 1;
        for (int row = 0; row < box.getHeight(); ++row)
        {
            const float* c = cover.data() + (size_t) (row * stride);
            auto* d = frame.getPixelPointer (box.getX(), box.getY() + row);
            float sum = 0.0f;
            for (int i = 0; i < box.getWidth(); ++i, d += frame.pixelStride)
            {
                sum += c[i];
                const int level = (int) (std::min (std::abs (sum), 1.0f) * 255.0f + 0.5f);
                if (level >= 255)
                    reinterpret_cast<Dest*> (d)->blend (src);
                else if (level > 0)
                    reinterpret_cast<Dest*> (d)->blend (src, (juce::uint32) level);
            }
        }
    }
}

bool SmallShapes::fill (const juce::Image::BitmapData& frame, juce::Rectangle<int> clip, const juce::Point<float>* points,
                        int count, juce::Colour colour)
{
    if (frame.pixelFormat != juce::Image::RGB && frame.pixelFormat != juce::Image::ARGB)
        return false;
    if (count < 3 || colour.getAlpha() == 0)
        return true;

    float x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (int i = 1; i < count; ++i)
    {
        x0 = std::min (x0, points[i].x);
        x1 = std::max (x1, points[i].x);
        y0 = std::min (y0, points[i].y);
        y1 = std::max (y1, points[i].y);
    }
    if (! (x1 - x0 <= (float) largest && y1 - y0 <= (float) largest))
        return false;

    const auto box = withinFrame (juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (x0), (int) std::floor (y0),
                                                                            (int) std::ceil (x1), (int) std::ceil (y1)),
                                  clip, frame);
    if (box.isEmpty())
        return true;

    // Each edge adds, in every pixel row it crosses, its signed height there: all of it to the
    // pixels right of it, and to the pixels it passes through the part of their area right of it.
    // Those go in as changes from one pixel to the next (one column more, for the last one's).
    const int stride = box.getWidth() + 1;
    cover.assign ((size_t) (stride * box.getHeight()), 0.0f);
    const float left = (float) box.getX();

    auto piece = [&] (float* row, float xa, float xb, float height)
    {
        // A piece within one pixel column (xa, xb relative to the box's left side).
        const int c = (int) std::floor (std::min (xa, xb));
        if (c >= box.getWidth())
            return;
        if (c < 0)
        {
            row[0] += height;
            return;
        }
        const float inside = 0.5f * (xa + xb) - (float) c;
        row[c] += height * (1.0f - inside);
        row[c + 1] += height * inside;
    };

    for (int i = 0; i < count; ++i)
    {
        const auto a = points[i], b = points[(i + 1) % count];
        if (a.y == b.y)
            continue;

        const float dxdy = (b.x - a.x) / (b.y - a.y);
        const float top = std::max (std::min (a.y, b.y), (float) box.getY());
        const float bottom = std::min (std::max (a.y, b.y), (float) box.getBottom());
        const float sign = b.y > a.y ? 1.0f : -1.0f;

        for (int r = (int) std::floor (top); (float) r < bottom; ++r)
        {
            const float ya = std::max (top, (float) r), yb = std::min (bottom, (float) r + 1.0f);
            if (yb <= ya)
                continue;

            float* row = cover.data() + (size_t) ((r - box.getY()) * stride);
            float xa = a.x + (ya - a.y) * dxdy - left, xb = a.x + (yb - a.y) * dxdy - left;
            const float h = sign * (yb - ya);

            // Cut where it crosses from one pixel column to the next.
            if (xb < xa)
                std::swap (xa, xb);
            const int ca = (int) std::floor (xa), cb = (int) std::ceil (xb) - 1;
            if (cb <= ca || xb - xa < 1.0e-6f)
            {
                piece (row, xa, xb, h);
                continue;
            }
            const float perX = h / (xb - xa);
            float from = xa;
            for (int c = ca; c <= cb && c < box.getWidth(); ++c)
            {
                const float to = std::min ((float) (c + 1), xb);
                piece (row, from, to, perX * (to - from));
                from = to;
            }
        }
    }

    if (frame.pixelFormat == juce::Image::RGB)
        blendCovered<juce::PixelRGB> (frame, box, cover, colour.getPixelARGB());
    else
        blendCovered<juce::PixelARGB> (frame, box, cover, colour.getPixelARGB());
    return true;
}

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

    const auto area = withinFrame (juce::Rectangle<int> (x, top, width, bottom - top), clip, frame);
    if (area.isEmpty())
        return true;

    // Every byte becomes the source byte plus what lies behind times (256 - alpha) / 256,
    // rounded down, at most 255: the renderer's whole-pixel blend.
    const int bytes = area.getWidth() * pixelStride;
    const auto offset = (size_t) ((area.getX() - x) * pixelStride);
    for (int row = area.getY(); row < area.getBottom(); ++row)
        laidOutBytes<false> (frame.getPixelPointer (area.getX(), row), colour.data() + offset, behind.data() + offset, nullptr, bytes);
    return true;
}
}
