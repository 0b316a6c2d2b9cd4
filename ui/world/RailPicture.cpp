/*
 * Keeps the rail as an off-screen frame at the window's device pixels and redraws only the parts
 * whose keys changed. A part is built from three layers: an under layer and an over layer, cached
 * in images of their own, and a trace drawn between them straight into the frame. paint drives it
 * all: it checks that the images still fit, remakes them if not, refreshes stale layers, has
 * compose stack them and then draws the frame to the window. During compose, FrameShapes writes
 * discs and fading bars directly into the frame's pixels with the renderer's own arithmetic, and
 * falls back to TraceShapes where it has no pixels to write to.
 */
#include "ui/world/RailPicture.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace gloam::rail
{
namespace
{
    // Which of the renderer's blends a mask cell needs. They are kept apart because scaling the
    // colour first and blending with a coverage can round differently; `none` is zero, the fill of
    // a new mask.
    enum CellMode : juce::uint8 { none = 0, pixel = 1, full = 2, run = 3 };

    // Records how the renderer's solid-colour fill would treat each pixel of an edge table.
    struct CoverageRecorder
    {
        // `modes` and `levels` point at the cell for the box's top left pixel, and cells follow
        // row by row, box width apart.
        juce::Rectangle<int> box;
        juce::uint8* modes;
        juce::uint8* levels;
        int row = 0;

        void put (int x, juce::uint8 mode, int level) noexcept
        {
            // Drops what falls outside the box, so a write stays within the slice that belongs to
            // this mask.
            if (x < box.getX() || x >= box.getRight() || row < box.getY() || row >= box.getBottom())
                return;
            const auto i = (std::size_t) ((row - box.getY()) * box.getWidth() + x - box.getX());
            modes[i] = mode;
            levels[i] = (juce::uint8) juce::jlimit (0, 255, level);
        }

        // The edge table announces a row before handing over its pixels; put relies on that order.
        void setEdgeTableYPos (int y) noexcept { row = y; }
        void handleEdgeTablePixel (int x, int level) noexcept { put (x, pixel, level); }
        void handleEdgeTablePixelFull (int x) noexcept { put (x, full, 255); }
        // A line at level 255 or above is recorded as `full`, so stamping it needs no alpha
        // multiplication.
        void handleEdgeTableLine (int x, int width, int level) noexcept
        {
            for (int i = 0; i < width; ++i)
                put (x + i, level >= 255 ? full : run, level);
        }
        void handleEdgeTableLineFull (int x, int width) noexcept
        {
            for (int i = 0; i < width; ++i)
                put (x + i, full, 255);
        }
    };
}

// Returns the disc's coverage for one diameter and one sub-pixel position, making it on first use.
// The reference points into size.masks, so it holds only until the next mask is made for that
// size.
const RailPicture::FrameShapes::Mask& RailPicture::FrameShapes::maskFor (Size& size, int phaseX, int phaseY)
{
    auto& index = size.maskAt[(std::size_t) (phaseY * phases + phaseX)];

    // A full cache is emptied as a whole. The lookup entries must go back to -1 together with the
    // masks they index, and that includes this call's own entry, so the mask is built afresh
    // below.
    if (index < 0 && size.masks.size() >= mostMasks)
    {
        size.maskAt.assign (size.maskAt.size(), -1);
        size.masks.clear();
        size.modes.clear();
        size.levels.clear();
    }

    if (index < 0)
    {
        // The disc as the renderer fills it: an ellipse path at this fraction of a pixel, made
        // into an edge table over a box around it.
        const float d = size.diameter;
        const float cx = (float) phaseX / (float) phases, cy = (float) phaseY / (float) phases;
        // The renderer's pixels are never left of or above its origin (it rounds their edges
        // towards zero), so the box is laid out from (0, 0) with the disc's pixel at (reach, reach).
        const int reach = (int) std::ceil (0.5f * d) + 1;
        // A diameter of 5 gives a reach of 3 + 1 = 4 and a box of 9 x 9. With the fraction added,
        // the disc starts at 1.5 or later and ends before 7.5, so it fits whatever the phase.
        const juce::Rectangle<int> box (0, 0, 2 * reach + 1, 2 * reach + 1);

        juce::Path p;
        p.addEllipse ((float) reach + cx - 0.5f * d, (float) reach + cy - 0.5f * d, d, d);
        const juce::EdgeTable table (box, p, {});

        Mask m;
        // Offsets from the pixel that holds the centre to the box's corner; disc adds them to that
        // pixel's position.
        m.x = -reach;
        m.y = -reach;
        m.width = box.getWidth();
        m.height = box.getHeight();
        // Kept as an offset and not a pointer, because the shared arrays move as more masks are
        // added.
        m.first = size.modes.size();
        // New cells start as `none`, so pixels the edge table does not visit stay unpainted.
        size.modes.resize (m.first + (std::size_t) box.getWidth() * (std::size_t) box.getHeight(), none);
        size.levels.resize (size.modes.size(), 0);

        // The pointers are taken after both resizes, which may have moved the arrays.
        CoverageRecorder recorder { box, size.modes.data() + m.first, size.levels.data() + m.first };
        table.iterate (recorder);

        index = (int) size.masks.size();
        size.masks.push_back (m);
    }

    return size.masks[(std::size_t) index];
}

// Stamps a cached mask into the frame instead of building a path for each disc. The centre is
// rounded to one of phases x phases positions within a pixel, so a disc can sit up to half a phase
// off on each axis.
void RailPicture::FrameShapes::disc (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour colour)
{
    const auto m = devicepixels::mappingOf (g);

    // `frame` is set only while compose paints a trace. Without it, or with a pixel format other
    // than the two handled below, the ordinary drawing takes over.
    if (frame == nullptr || ! m || (frame->pixelFormat != juce::Image::RGB && frame->pixelFormat != juce::Image::ARGB))
    {
        TraceShapes::disc (g, centre, diameter, colour);
        return;
    }

    const float d = diameter * m->scale;
    const auto at = m->toDevice (centre);

    // The upper limit bounds the masks' memory, which grows with the square of the diameter.
    // Positions that are not finite must not reach the integer casts below, and the negated test
    // also catches a diameter that is not a number.
    if (! (d > 0.0f && d < 64.0f && std::isfinite (at.x) && std::isfinite (at.y)))
    {
        TraceShapes::disc (g, centre, diameter, colour);
        return;
    }

    Size* size = nullptr;
    // Diameters are matched exactly: the same size at the same scale gives the same float, while a
    // change of scale makes new entries.
    for (auto& s : sizes)
        if (s.diameter == d)
            size = &s;

    if (size == nullptr)
    {
        // Slots are reused in turn, whichever was used last. Clearing the slot also drops the
        // masks of the diameter it held before.
        size = &sizes[nextSize++ % sizes.size()];
        *size = {};
        size->diameter = d;
        size->maskAt.assign ((std::size_t) (phases * phases), -1);
    }

    // The pixel the disc's centre lies in, and where in it.
    int ix = (int) std::floor (at.x), iy = (int) std::floor (at.y);
    int px = juce::roundToInt ((at.x - (float) ix) * (float) phases), py = juce::roundToInt ((at.y - (float) iy) * (float) phases);
    // With n phases, a fraction above 1 - 1/(2n) rounds to n, which is phase 0 of the next pixel.
    // Without the carry the index into maskAt would run past its row.
    if (px >= phases) { px -= phases; ++ix; }
    if (py >= phases) { py -= phases; ++iy; }

    const auto& mask = maskFor (*size, px, py);
    // Cutting to the frame as well as the clip keeps the pixel pointers below inside the image,
    // however far out the disc lies.
    const auto area = juce::Rectangle<int> (ix + mask.x, iy + mask.y, mask.width, mask.height)
                          .getIntersection (m->clip).getIntersection ({ frame->width, frame->height });

    const auto source = colour.getPixelARGB();
    // Read after maskFor, since making a mask can move these arrays.
    const auto* modes = size->modes.data() + mask.first;
    const auto* levels = size->levels.data() + mask.first;

    // The argument is a null pointer that carries only the pixel type, so one loop serves both
    // formats.
    auto stamp = [&] (auto* pixelType)
    {
        using Pixel = std::remove_pointer_t<decltype (pixelType)>;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            auto* dest = reinterpret_cast<Pixel*> (frame->getPixelPointer (area.getX(), y));
            // The mask cell under the area's left pixel. If ix is 10, mask.x is -4 and the clip
            // starts at 8, the row is entered at column 8 - 10 + 4 = 2.
            const auto row = (std::size_t) ((y - iy - mask.y) * mask.width + area.getX() - ix - mask.x);

            for (int x = 0; x < area.getWidth(); ++x, ++dest)
            {
                const auto i = row + (std::size_t) x;
                switch (modes[i])
                {
                    case pixel: dest->blend (source, (juce::uint32) levels[i]); break;
                    case full:  dest->blend (source); break;
                    // Scales the colour's alpha first and then blends plainly, the way the
                    // renderer treats a line, so the result matches its rounding.
                    case run:
                    {
                        auto p = source;
                        p.multiplyAlpha (levels[i]);
                        dest->blend (p);
                        break;
                    }
                    default: break;
                }
            }
        }
    };

    if (frame->pixelFormat == juce::Image::RGB)
        stamp ((juce::PixelRGB*) nullptr);
    else
        stamp ((juce::PixelARGB*) nullptr);
}

namespace
{
    // A rectangle filled as the renderer fills it: its edge table (in 1/256 of a pixel, of
    // whole rows, the first and last partly covered) walked as the renderer walks one, each
    // pixel handed to `fill` with its coverage.
    template <class Fill>
    void fillRectangleRows (Fill& fill, juce::Rectangle<float> area, juce::Rectangle<int> clip)
    {
        // From here x1 and x2 count 1/256 pixels from the origin, while yA and yB count from the
        // top of rowTop.
        const int rowTop = juce::roundToInt (area.getY() * 256.0f) / 256;
        const int x1 = juce::roundToInt (256.0f * area.getX()), x2 = juce::roundToInt (256.0f * area.getRight());
        const int yA = juce::roundToInt (256.0f * area.getY()) - rowTop * 256;
        const int yB = juce::roundToInt (256.0f * area.getBottom()) - rowTop * 256;

        if (x2 <= x1 || yB <= yA)
            return;

        auto row = [&] (int y, int level)
        {
            // Only rows are tested against the clip; the caller must already have cut the area to
            // the clip's sides.
            if (level <= 0 || y < clip.getY() || y >= clip.getBottom())
                return;

            fill.setEdgeTableYPos (y);
            int x = x1, accumulated = 0;

            // Both edges lie in one pixel, so its coverage is the width between them: from 2.25 to
            // 2.75 at level 255 gives 128 * 255 / 256 = 127.
            if (x2 / 256 == x / 256)
            {
                accumulated += (x2 - x) * level;
            }
            else
            {
                // The left pixel gets the share right of the edge. For 2.5 to 5.25 at level 255,
                // pixel 2 gets 127, pixels 3 and 4 the full level, and pixel 5 gets 64 * 255 / 256
                // = 63.
                accumulated += (0x100 - (x & 0xff)) * level;
                accumulated /= 256;
                x /= 256;

                if (accumulated >= 255)
                    fill.handleEdgeTablePixelFull (x);
                else if (accumulated > 0)
                    fill.handleEdgeTablePixel (x, accumulated);

                // The increment steps past the left pixel just handled, so the run starts at the
                // next one and stops before the pixel holding the right edge.
                const int run = x2 / 256 - ++x;
                if (run > 0)
                    fill.handleEdgeTableLine (x, run, level);

                // A right edge on a pixel boundary leaves 0 here, so no pixel is touched beyond
                // it.
                accumulated = (x2 & 0xff) * level;
            }

            accumulated /= 256;
            if (accumulated > 0)
            {
                x = x2 / 256;
                if (accumulated >= 255)
                    fill.handleEdgeTablePixelFull (x);
                else
                    fill.handleEdgeTablePixel (x, accumulated);
            }
        };

        if (yA / 256 == yB / 256)
        {
            row (rowTop, yB - yA);
            return;
        }

        // With yA 64 and yB 640, the rows get 191, 255 and 128. A bottom edge on a pixel boundary
        // gives the last row level 0, and `row` skips it.
        row (rowTop, 255 - (yA & 255));
        for (int y = 1; y < yB / 256; ++y)
            row (rowTop + y, 255);
        row (rowTop + yB / 256, yB & 255);
    }
}

void RailPicture::FrameShapes::fadeBar (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, float y0,
                                        juce::Colour bottom, float y1)
{
    const auto m = devicepixels::mappingOf (g);

    if (frame == nullptr || ! m || (frame->pixelFormat != juce::Image::RGB && frame->pixelFormat != juce::Image::ARGB))
    {
        TraceShapes::fadeBar (g, r, top, y0, bottom, y1);
        return;
    }

    // What the renderer does for a gradient-filled rectangle under its transform: the rectangle
    // in its pixels, cut to the clip's bounds, made an edge table of whole rows (the first and
    // last partly covered), each row's pixels blended with the gradient's colour for that row.
    const juce::AffineTransform transform (m->scale, 0.0f, m->origin.x, 0.0f, m->scale, m->origin.y);
    // Cutting to the clip here gives fillRectangleRows the horizontal limit it does not apply
    // itself.
    const auto area = m->clip.toFloat().getIntersection (r.transformedBy (transform));

    if (area.isEmpty())
        return;

    // The same gradient object is reused and only its two points and two stops are replaced. Both
    // points share one x, so the colour changes down the bar only.
    gradient.point1 = { r.getX(), y0 };
    gradient.point2 = { r.getX(), y1 };
    gradient.setColour (0, top);
    gradient.setColour (1, bottom);
    gradient.multiplyOpacity (1.0f);

    // The shift by half a pixel makes whole pixel coordinates stand for pixel centres when the
    // gradient is sampled.
    auto t = transform.translated (-0.5f, -0.5f);
    // At a scale of 1 the transform can be folded into the two points, leaving the filler an
    // identity transform.
    if (t.isOnlyTranslation())
    {
        gradient.point1.applyTransform (t);
        gradient.point2.applyTransform (t);
        t = {};
    }

    // Three table entries per device pixel between the two points, so 40 px ask for 120. The
    // limits keep at least one entry and no more than `lookup` can hold.
    const int entries = juce::jlimit (1, (int) lookup.size(),
                                      3 * (int) gradient.point1.transformedBy (t).getDistanceFrom (gradient.point2.transformedBy (t)));
    gradient.createLookupTable (lookup.data(), entries);

    using Linear = juce::RenderingHelpers::GradientPixelIterators::Linear;
    if (frame->pixelFormat == juce::Image::RGB)
    {
        juce::RenderingHelpers::EdgeTableFillers::Gradient<juce::PixelRGB, Linear> fill (*frame, gradient, t, lookup.data(), entries);
        fillRectangleRows (fill, area, m->clip);
    }
    else
    {
        juce::RenderingHelpers::EdgeTableFillers::Gradient<juce::PixelARGB, Linear> fill (*frame, gradient, t, lookup.data(), entries);
        fillRectangleRows (fill, area, m->clip);
    }
}

//==================================================================================================
juce::Image::PixelFormat RailPicture::frameFormatFor (const devicepixels::Mapping& m) noexcept
{
    // The window's own format, so the frame goes to it as whole rows.
    return m.format == juce::Image::ARGB ? juce::Image::ARGB : juce::Image::RGB;
}

// Tells whether a paint into this context could keep the present images; it changes nothing.
bool RailPicture::fitsFor (juce::Graphics& g, juce::Rectangle<int> bounds) const
{
    const auto m = devicepixels::mappingOf (g);
    return m.has_value() && fits (*m, m->devicePixelsOf (bounds.toFloat()), bounds);
}

// Without a mapping fits fails, so the next paint with a drawable area makes new images and lays
// out the parts again.
void RailPicture::reset()
{
    mapping.reset();
    frame = under = over = {};
    for (auto& p : parts)
        p = {};
}

bool RailPicture::fits (const devicepixels::Mapping& m, juce::Rectangle<int> deviceBounds, juce::Rectangle<int> bounds) const
{
    // Of the device bounds only the size counts here, not the position; paint moves the origin
    // along without remaking the images.
    return mapping && mapping->sameGrid (m) && bounds == componentBounds && frame.isValid() && frame.getFormat() == frameFormatFor (m)
           && deviceBounds.getWidth() == frame.getWidth() && deviceBounds.getHeight() == frame.getHeight();
}

void RailPicture::remake (const devicepixels::Mapping& m, juce::Rectangle<int> deviceBounds, juce::Rectangle<int> bounds,
                          Source& source)
{
    mapping = m;
    componentBounds = bounds;
    // `frame` and `under` start uncleared, so paintUnder has to cover its part's area; compose
    // copies that over the frame before anything else is drawn there. `over` starts transparent
    // because its alpha decides what is blended.
    frame = juce::Image (frameFormatFor (m), deviceBounds.getWidth(), deviceBounds.getHeight(), false, juce::SoftwareImageType());
    // Has the frame's own format so that compose can copy rows byte for byte.
    under = juce::Image (frame.getFormat(), deviceBounds.getWidth(), deviceBounds.getHeight(), false, juce::SoftwareImageType());
    over = juce::Image (juce::Image::ARGB, deviceBounds.getWidth(), deviceBounds.getHeight(), true, juce::SoftwareImageType());

    // A part's room in the frame's pixels. Edges shared by two parts round to the same pixel, so
    // the rooms tile the frame; the component's own edges take the frame's edges, whose pixels
    // the component only partly covers.
    const auto corner = deviceBounds.getPosition();
    auto column = [&] (float x)
    {
        if (x <= (float) bounds.getX()) return 0;
        if (x >= (float) bounds.getRight()) return frame.getWidth();
        // At scale 1.5 with origin 10.25 and corner 10, an x of 100 lands on round(160.25) - 10 =
        // 150. Two parts meeting at that x both get column 150, so they neither overlap nor leave
        // a gap.
        return juce::jlimit (0, frame.getWidth(), juce::roundToInt (x * m.scale + m.origin.x) - corner.x);
    };
    auto row = [&] (float y)
    {
        if (y <= (float) bounds.getY()) return 0;
        if (y >= (float) bounds.getBottom()) return frame.getHeight();
        return juce::jlimit (0, frame.getHeight(), juce::roundToInt (y * m.scale + m.origin.y) - corner.y);
    };

    for (int i = 0; i < numParts; ++i)
    {
        auto& part = parts[(size_t) i];
        const auto a = source.partArea (i);
        // Clears the keys and over runs along with the old area, since they described images that
        // were just replaced.
        part = {};
        part.area = juce::Rectangle<int>::leftTopRightBottom (column (a.getX()), row (a.getY()), column (a.getRight()), row (a.getBottom()));
    }
}

void RailPicture::makeOver (Part& part, int index, Source& source)
{
    // The layer is translucent and blends with what is there, so this part's old pixels must go
    // first. The image is shared, so the other parts' areas are left alone.
    over.clear (part.area);
    {
        devicepixels::ImageGraphics ig (over, *mapping, frameBounds.getPosition(), part.area);
        source.paintOver (ig.g, index);
    }

    // Where the layer draws anything, as runs along its rows: only those are blended.
    part.overRuns.clear();
    const juce::Image::BitmapData data (over, juce::Image::BitmapData::readOnly);

    for (int y = part.area.getY(); y < part.area.getBottom(); ++y)
    {
        const auto* px = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));
        int x = part.area.getX();

        // Runs are half-open and in the frame's pixels: alphas 0, 0, 9, 9, 0, 7 from x 0 give the
        // runs 2 to 4 and 5 to 6.
        while (x < part.area.getRight())
        {
            while (x < part.area.getRight() && px[x].getAlpha() == 0)
                ++x;
            const int start = x;
            while (x < part.area.getRight() && px[x].getAlpha() != 0)
                ++x;
            if (x > start)
                part.overRuns.push_back ({ y, start, x });
        }
    }
}

// Rebuilds one part of the frame from its layers, bottom to top. Both cached layers must be up to
// date beforehand, as paint ensures.
void RailPicture::compose (Part& part, int index, Source& source)
{
    const auto area = part.area;

    {
        // Copying the under layer wipes the previous trace, so a moved dot needs no erasing of its
        // own.
        const juce::Image::BitmapData from (under, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (frame, area.getX(), area.getY(), area.getWidth(), area.getHeight(), juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (area.getWidth() * to.pixelStride));
    }

    {
        devicepixels::ImageGraphics ig (frame, *mapping, frameBounds.getPosition(), area);
        // Opened over the whole frame, not just the part, because FrameShapes addresses pixels
        // from the frame's corner. The pointer is taken back before `pixels` goes out of scope, so
        // shapes never keeps a dangling one.
        juce::Image::BitmapData pixels (frame, juce::Image::BitmapData::readWrite);
        shapes.frame = &pixels;
        source.paintTrace (ig.g, index, shapes);
        shapes.frame = nullptr;
    }

    if (! part.overRuns.empty())
    {
        const juce::Image::BitmapData from (over, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (frame, juce::Image::BitmapData::readWrite);

        auto blendRuns = [&] (auto* pixelType)
        {
            using Pixel = std::remove_pointer_t<decltype (pixelType)>;

            // The runs are from the last makeOver of this part, so a change of trace alone blends
            // the cached layer again without repainting it.
            for (const auto& run : part.overRuns)
            {
                auto* d = reinterpret_cast<Pixel*> (to.getPixelPointer (run.x0, run.row));
                const auto* s = reinterpret_cast<const juce::PixelARGB*> (from.getPixelPointer (run.x0, run.row));
                for (int x = run.x0; x < run.x1; ++x)
                    (d++)->blend (*s++);
            }
        };

        if (frame.getFormat() == juce::Image::RGB)
            blendRuns ((juce::PixelRGB*) nullptr);
        else
            blendRuns ((juce::PixelARGB*) nullptr);
    }
}

// Returns false when the context offers no mapping to device pixels; nothing has been drawn then
// and the caller must paint by other means. An empty device area counts as done.
bool RailPicture::paint (juce::Graphics& g, Source& source, juce::Rectangle<int> bounds)
{
    const auto m = devicepixels::mappingOf (g);
    lastComposed = lastLayersMade = 0;
    lastUsed = m.has_value();

    if (! m)
        return false;

    const auto deviceBounds = m->devicePixelsOf (bounds.toFloat());

    if (deviceBounds.isEmpty())
        return true;

    if (! fits (*m, deviceBounds, bounds))
        remake (*m, deviceBounds, bounds, source);

    // The frame sits wherever the component now lies on the window's pixels.
    frameBounds = deviceBounds;
    // Must come before any layer is painted, because the layer contexts are set up from this
    // mapping and the frame's position together.
    mapping->origin = m->origin;

    for (int i = 0; i < numParts; ++i)
    {
        auto& part = parts[(size_t) i];

        // A part outside the clip keeps its old keys, so a change it missed is still noticed once
        // it comes into view.
        if (part.area.isEmpty() || ! (part.area + frameBounds.getPosition()).intersects (m->clip))
            continue;

        const auto underKey = source.underKey (i), traceKey = source.traceKey (i), overKey = source.overKey (i);
        const bool newUnder = part.under != underKey, newOver = part.overKey != overKey;

        // With all three keys unchanged, the frame already holds the right pixels for this part.
        if (! newUnder && ! newOver && part.trace == traceKey)
            continue;

        if (newUnder)
        {
            devicepixels::ImageGraphics ig (under, *mapping, frameBounds.getPosition(), part.area);
            source.paintUnder (ig.g, i);
            part.under = underKey;
            ++lastLayersMade;
        }

        if (newOver)
        {
            makeOver (part, i, source);
            part.overKey = overKey;
            ++lastLayersMade;
        }

        // One changed key is enough to restack the whole part, since the layers are merged in the
        // frame; the unchanged cached layers are reused.
        compose (part, i, source);
        part.trace = traceKey;
        ++lastComposed;
    }

    // Drawn on every paint, even if no part was recomposed, because the window needs its pixels
    // again. Parts that were skipped as stale lie outside the clip.
    devicepixels::drawAtDevicePixels (g, *m, frame, frameBounds.getPosition());
    return true;
}
}
