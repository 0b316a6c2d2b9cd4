// The world view's picture on the message thread: the sky (in software while OpenGL is not
// drawing it), the five layers along their timelines, and over them the NOW line, the markers of
// new worlds, loop windows, highlights, the marks of the fingers, the vignette and the NEW WORLD
// button. The layer painters are in WorldCanvasLayers.cpp.
//
// A steady paint makes no storage of its own: paths, fills, labels and the vignette are kept
// from one paint to the next (only JUCE's rasteriser and stroker make theirs).

#include "ui/world/WorldCanvas.h"

#include "ui/shell/Theme.h"
#include "ui/world/SceneMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scene = gloam::scene;

namespace
{
    juce::Colour at (juce::Colour c, float alpha) noexcept
    {
        return c.withAlpha (scene::clamp01 (alpha));
    }

    juce::Colour at (juce::Colour c, int alpha255) noexcept
    {
        return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha255));
    }

    const juce::Colour white { 0xffffffff };
    const juce::Colour black { 0xff000000 };
    const juce::Colour sunColour { 0xfffff0c8 };
    const juce::Colour moonColour { 0xffcfd8ea };
    const juce::Colour backFogColour { 0xff6f92a8 };
    const juce::Colour frontFogColour { 0xff9fc8c0 };

    constexpr const char* kindNames[] = { "MEADOW", "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };

    juce::FillType gradientFill (bool radial)
    {
        return juce::FillType (juce::ColourGradient (black, 0.0f, 0.0f, white, 1.0f, 0.0f, radial));
    }

    // A label laid out once in a box at the origin, as drawText would lay it out there.
    void layOut (juce::GlyphArrangement& out, const juce::Font& font, const char* text, int width, int height,
                 juce::Justification justification)
    {
        out.clear();
        out.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) width, true);
        out.justifyGlyphs (0, out.getNumGlyphs(), 0.0f, 0.0f, (float) width, (float) height, justification);
    }
}

//==================================================================================================
WorldCanvas::LayerTimeline WorldCanvas::timelineAt (int layer, double writePos, double lag, double sampleRate) const
{
    const auto& lens = engine.lenses[(size_t) layer];

    gloam::LensReading reading;
    reading.state = lens.outState.load (std::memory_order_relaxed);
    reading.strength = lens.outGain.load (std::memory_order_relaxed);
    reading.position = lens.outPos.load (std::memory_order_relaxed);

    // The moment of a gripped layer sits under the finger holding it (the last one, in finger
    // order, when several do).
    bool hasFinger = false;
    float fingerX = 0.0f;
    for (const auto& [key, g] : gripFingers)
        if (g.weight[(size_t) layer] > 0.0f)
        {
            hasFinger = true;
            fingerX = g.x;
        }

    LayerTimeline t;
    t.width = (float) getWidth();
    t.map = gloam::lensViewMap (t.width, writePos, lag, sampleRate, reading, hasFinger, fingerX);
    t.held = reading.state != 0;
    t.lensStrength = t.held ? reading.strength : 0.0f;
    t.lensPos = t.held ? reading.position : 0.0;
    t.gripX = t.held ? t.map.anchorAX : 0.0f;
    t.playPos = t.map.anchorBPos;
    t.nowX = t.map.anchorBX;
    t.writePos = writePos;
    t.pxPerSample = t.map.pxPerSample;
    return t;
}

WorldCanvas::LayerTimeline WorldCanvas::layerTimeline (int layer) const
{
    return timelineAt (layer, (double) engine.writePos.load (std::memory_order_relaxed),
                       engine.lag.load (std::memory_order_relaxed), engine.sampleRate.load (std::memory_order_relaxed));
}

gloam::ViewMap WorldCanvas::layerViewMap (int layer) const
{
    return layerTimeline (layer).map;
}

float WorldCanvas::timelineX (const LayerTimeline& timeline, double position) noexcept
{
    return gloam::mapX (timeline.map, position);
}

void WorldCanvas::buildTimelines()
{
    // One reading of the engine's positions for the whole paint: every layer is drawn against the
    // same write head.
    const double writePos = (double) engine.writePos.load (std::memory_order_relaxed);
    const double lag = engine.lag.load (std::memory_order_relaxed);
    const double rate = engine.sampleRate.load (std::memory_order_relaxed);

    for (int k = 0; k < numLayers; ++k)
    {
        timelines[(size_t) k] = timelineAt (k, writePos, lag, rate);
        paintLevels[(size_t) k] = levelFactor (k);
    }
}

void WorldCanvas::collectBendPoints()
{
    bendPoints.clear();

    for (const auto& [key, g] : gripFingers)
        bendPoints.push_back ({ g.x, g.y, g.dxSmooth, g.dySmooth, 1.0f });
    for (const auto& [key, t] : touchFingers)
        bendPoints.push_back ({ t.x, t.y, 0.0f, 0.0f, 0.6f });
    for (const auto& s : releaseStreaks)
        bendPoints.push_back ({ s.x, s.y, s.dx, s.dy, s.life });
}

juce::Point<float> WorldCanvas::bend (float x, float y) const noexcept
{
    for (const auto& b : bendPoints)
    {
        const float dx = x - b.x, dy = y - b.y;
        const float d2 = dx * dx + dy * dy;

        // Beyond this a point of strength 1 or less moves it by less than the threshold.
        if (d2 > 21221.0f && b.strength <= 1.0f)
            continue;

        const float g = std::exp (-d2 / 4608.0f) * b.strength;
        if (g >= 0.01f)
        {
            x -= (dx * 0.3f - dy * 0.1f) * g - b.vx * 0.45f * g;
            y -= (dy * 0.3f + dx * 0.1f) * g - b.vy * 0.45f * g;
        }
    }
    return { x, y };
}

float WorldCanvas::effectiveWindLevel (const WorldFrame& f) const noexcept
{
    return scene::effectiveWind (f.windLevel, engine.handWindLevel.load (std::memory_order_relaxed),
                                 engine.handWindGain.load (std::memory_order_relaxed));
}

float WorldCanvas::levelFactor (int layer) const
{
    return scene::levelFactor (layerLevel ? layerLevel (layer) : 1.0f);
}

float WorldCanvas::layerLevelAlpha (int kind) const
{
    switch (kind)
    {
        case rainDrop:
        case splash:   return levelFactor (WorldEngine::rainLayer);
        case windWisp: return levelFactor (WorldEngine::windLayer);
        case waterDrop: return levelFactor (WorldEngine::waterLayer);
        case firefly:  return levelFactor (WorldEngine::insectLayer);
        default:       return 1.0f;
    }
}

//==================================================================================================
int WorldCanvas::frameStep() const noexcept
{
    const double frameWidth = getWidth() / (framesPerSecond * gloam::viewSeconds);
    const double step = std::floor (2.0 / std::max (frameWidth, 0.01));
    return step < 2.0 ? 1 : (int) step;
}

int WorldCanvas::walkStart (const LayerTimeline& t, float margin, int step) const noexcept
{
    int start = std::min (frameIndexAtX (t.map, std::max (paintFromX, margin)), framesRead - 1);
    // The newest frame is always among those visited.
    start += (framesRead - 1 - start) % step;
    return start;
}

double WorldCanvas::frameEnd (int i) const noexcept
{
    return gloam::frameEndPosition (i, framesRead, nextFrameIndex);
}

//==================================================================================================
void WorldCanvas::strokeInto (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type,
                              const juce::AffineTransform& transform)
{
    if (strokesSkipped || path.isEmpty() || g.isClipEmpty())
        return;

    type.createStrokedPath (stroked, path, transform, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.fillPath (stroked);
}

namespace
{
    // Reads a path of straight lines back, one sub-path at a time (closed ones end on their first
    // point again), each point moved down by shiftY and then into the frame's pixels; false for a
    // path with curves.
    template <typename Use>
    bool forEachSubPath (const juce::Path& path, std::vector<juce::Point<float>>& points, float shiftY,
                         const juce::AffineTransform& toPixels, Use&& use)
    {
        points.clear();
        bool closed = false;
        auto flush = [&]
        {
            if (! points.empty())
                use (points, closed);
            points.clear();
            closed = false;
        };

        juce::Path::Iterator it (path);
        while (it.next())
        {
            switch (it.elementType)
            {
                case juce::Path::Iterator::startNewSubPath:
                    flush();
                    points.push_back (juce::Point<float> (it.x1, it.y1 + shiftY).transformedBy (toPixels));
                    break;
                case juce::Path::Iterator::lineTo:
                    points.push_back (juce::Point<float> (it.x1, it.y1 + shiftY).transformedBy (toPixels));
                    break;
                case juce::Path::Iterator::closePath:
                    if (! points.empty())
                        points.push_back (points.front());
                    closed = true;
                    flush();
                    break;
                default:
                    return false;
            }
        }
        flush();
        return true;
    }
}

namespace
{
    // How far a stroke's spans reach beyond a line's ends: a rounded end's area laid out as a
    // square's, a square end's half width, nothing for a butt end.
    float endReach (const juce::PathStrokeType& type)
    {
        const float half = type.getStrokeThickness() * 0.5f;
        return type.getEndStyle() == juce::PathStrokeType::rounded ? half * 0.7853982f
             : type.getEndStyle() == juce::PathStrokeType::square  ? half : 0.0f;
    }
}

void WorldCanvas::glowStroke (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float alpha, float thickness)
{
    const float a = alpha * layerAlpha;
    const juce::PathStrokeType wide (thickness * 3.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const juce::PathStrokeType thin (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    if (frameData != nullptr && columnSpansUsed && ! strokesSkipped && ! path.isEmpty() && ! g.isClipEmpty())
    {
        if (drawListener != nullptr)
        {
            drawListener->lines (path, at (colour, a * 0.22f), &wide);
            drawListener->lines (path, at (colour, a), &thin);
        }

        // Both strokes follow the same line: it is gone along once, for both, and each is drawn
        // in turn as strokeLines would (a rounded end's area laid out as a square's).
        const float s = pixelScale;
        const float wideReach = endReach (wide) * s, thinReach = endReach (thin) * s;
        columnSpans.begin (frameData->width);
        glowSpans.begin (frameData->width);
        if (forEachSubPath (path, pathPoints, 0.0f, toPixels, [&] (std::vector<juce::Point<float>>& points, bool)
            {
                columnSpans.addPolylines (points.data(), (int) points.size(), wide.getStrokeThickness() * s, wideReach,
                                          &glowSpans, thin.getStrokeThickness() * s, thinReach);
            }))
        {
            columnSpans.fill (*frameData, pixelClip, at (colour, a * 0.22f));
            glowSpans.fill (*frameData, pixelClip, at (colour, a));
            return;
        }
        columnSpans.begin (frameData->width);
        glowSpans.begin (frameData->width);
    }

    strokeLines (g, path, at (colour, a * 0.22f), wide);
    strokeLines (g, path, at (colour, a), thin);
}

void WorldCanvas::fillLines (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    if (path.isEmpty() || g.isClipEmpty())
        return;

    if (frameData != nullptr && columnSpansUsed)
    {
        if (drawListener != nullptr)
            drawListener->lines (path, colour, nullptr);

        columnSpans.begin (frameData->width);
        bool bands = true;
        const bool lines = forEachSubPath (path, pathPoints, 0.0f, toPixels, [&] (std::vector<juce::Point<float>>& points, bool closed)
        {
            // A fill closes every sub-path; the first point again adds nothing.
            if (closed)
                points.pop_back();
            bands = bands && columnSpans.addPolygon (points.data(), (int) points.size());
        });

        if (lines && bands)
        {
            columnSpans.fill (*frameData, pixelClip, colour);
            return;
        }
        columnSpans.begin (frameData->width);
    }

    g.setColour (colour);
    g.fillPath (path);
}

void WorldCanvas::strokeLines (juce::Graphics& g, const juce::Path& path, juce::Colour colour,
                               const juce::PathStrokeType& type, float shiftY)
{
    if (strokesSkipped || path.isEmpty() || g.isClipEmpty())
        return;

    if (frameData != nullptr && columnSpansUsed)
    {
        if (drawListener != nullptr)
        {
            juce::Path shifted (path);
            shifted.applyTransform (juce::AffineTransform::translation (0.0f, shiftY));
            drawListener->lines (shifted, colour, &type);
        }

        const float thickness = type.getStrokeThickness() * pixelScale;
        const float reach = endReach (type) * pixelScale;

        columnSpans.begin (frameData->width);
        if (forEachSubPath (path, pathPoints, shiftY, toPixels, [&] (std::vector<juce::Point<float>>& points, bool)
            {
                columnSpans.addPolyline (points.data(), (int) points.size(), thickness, reach);
            }))
        {
            columnSpans.fill (*frameData, pixelClip, colour);
            return;
        }
        columnSpans.begin (frameData->width);
    }

    g.setColour (colour);
    strokeInto (g, path, type, juce::AffineTransform::translation (0.0f, shiftY));
}

void WorldCanvas::fillCircle (juce::Graphics& g, float cx, float cy, float radius)
{
    shape.clear();
    shape.addEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);
    g.fillPath (shape);
}

void WorldCanvas::outlineCircle (juce::Graphics& g, float cx, float cy, float radius, float thickness)
{
    // A ring between two circles, as JUCE outlines a circle, without a stroke.
    const float outer = radius + thickness * 0.5f, inner = radius - thickness * 0.5f;
    shape.clear();
    shape.addEllipse (cx - outer, cy - outer, outer * 2.0f, outer * 2.0f);
    if (inner > 0.0f)
        shape.addEllipse (cx - inner, cy - inner, inner * 2.0f, inner * 2.0f);
    shape.setUsingNonZeroWinding (false);
    g.fillPath (shape);
    shape.setUsingNonZeroWinding (true);
}

void WorldCanvas::fillRadial (juce::Graphics& g, juce::Colour colour, float alpha, float cx, float cy, float radius,
                              juce::Rectangle<float> area, bool ellipse)
{
    auto& gradient = *radialFill.gradient;
    gradient.point1 = { cx, cy };
    gradient.point2 = { cx + std::max (radius, 0.001f), cy };
    gradient.setColour (0, at (colour, alpha));
    gradient.setColour (1, at (colour, 0.0f));
    g.setFillType (radialFill);

    if (ellipse)
    {
        shape.clear();
        shape.addEllipse (area);
        g.fillPath (shape);
    }
    else
    {
        g.fillRect (area);
    }
}

template <size_t N>
WorldCanvas::KeptRound& WorldCanvas::keptRound (std::array<KeptRound, N>& store, size_t& next, const KeptRound& key,
                                                int side, bool& made)
{
    auto* kept = std::find_if (store.begin(), store.end(), [&] (const KeptRound& k) { return k.matches (key); });
    made = kept == store.end();
    if (! made)
        return *kept;

    // The oldest gives way; its image is cleared and drawn again when it has the size.
    kept = store.begin() + (std::ptrdiff_t) next;
    next = (next + 1) % store.size();

    kept->colour = key.colour;
    kept->radius = key.radius;
    kept->ringThickness = key.ringThickness;
    kept->offsetX = key.offsetX;
    kept->offsetY = key.offsetY;
    kept->glow = key.glow;
    kept->prepared.source = nullptr;

    if (kept->image.isValid() && kept->image.getWidth() == side && kept->image.getHeight() == side)
    {
        const juce::Image::BitmapData pixels (kept->image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < side; ++y)
            std::memset (pixels.getLinePointer (y), 0, (size_t) (side * pixels.pixelStride));
    }
    else
    {
        kept->image = juce::Image (juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    }
    return *kept;
}

void WorldCanvas::stampImage (juce::Graphics& g, juce::Rectangle<int> clip, const juce::Image& image,
                              gloam::framepixels::RgbSprite& prepared, int x, int y, float opacity)
{
    // On the frame image with our own blends (laid out for RGB, else pixel by pixel), otherwise
    // by the renderer; at whole pixels of the frame either way.
    if (frameData != nullptr)
    {
        if (drawListener != nullptr)
            drawListener->image (image, x, y, opacity);

        prepared.prepare (image);
        if (gloam::framepixels::blendSprite (*frameData, clip, prepared, x, y, opacity)
            || gloam::framepixels::blendImage (*frameData, clip, image, x, y, opacity))
            return;
    }
    g.setOpacity (opacity);
    drawAtPixels (g, image, x, y);
}

void WorldCanvas::paintGlow (juce::Graphics& g, juce::Colour colour, float alpha, float cx, float cy, float radius)
{
    const float opacity = scene::clamp01 (alpha);
    if (frameData == nullptr || ! keptGlowsUsed || radius < 1.0f)
    {
        fillRadial (g, colour, opacity, cx, cy, radius, { cx - radius, cy - radius, 2.0f * radius, 2.0f * radius }, true);
        return;
    }

    if (opacity <= 0.0f || g.isClipEmpty())
        return;

    // Drawn as fillRadial draws it at full alpha, at the frame's scale, about the centre of an
    // image a pixel wider than the glow on each side, and placed at the nearest whole pixel.
    KeptRound key;
    key.colour = colour.withAlpha ((juce::uint8) 255).getARGB();
    key.radius = radius * pixelScale;
    key.glow = true;

    const float r = key.radius;
    const int side = 2 * (int) std::ceil (r) + 2;
    const float c = 0.5f * (float) side;
    bool made = false;
    auto& kept = keptRound (keptGlows, nextKeptGlow, key, side, made);
    if (made)
    {
        juce::Graphics s (kept.image);
        fillRadial (s, colour, 1.0f, c, c, r, { c - r, c - r, 2.0f * r, 2.0f * r }, true);
    }
    const auto centre = pixelOf (cx, cy);
    stampImage (g, pixelClip, kept.image, kept.prepared, juce::roundToInt (centre.x - c), juce::roundToInt (centre.y - c), opacity);
}

void WorldCanvas::paintRound (juce::Graphics& g, juce::Colour colour, float cx, float cy, float radius, float ringThickness)
{
    if (frameData == nullptr || ! keptGlowsUsed || ringThickness > 2.0f)
    {
        g.setColour (colour);
        if (ringThickness > 0.0f)
            outlineCircle (g, cx, cy, radius, ringThickness);
        else
            fillCircle (g, cx, cy, radius);
        return;
    }

    if (colour.getAlpha() == 0 || g.isClipEmpty())
        return;

    // The same shape at the same offset from whole pixels, drawn over clear pixels and blended
    // whole, is the renderer's own fill of it (at the frame's scale).
    const auto centre = pixelOf (cx, cy);
    const float left = std::floor (centre.x), top = std::floor (centre.y);
    KeptRound key;
    key.colour = colour.getARGB();
    key.radius = radius * pixelScale;
    key.ringThickness = ringThickness * pixelScale;
    key.offsetX = centre.x - left;
    key.offsetY = centre.y - top;

    // A disc and a ring of the same radius in images of the same size.
    const int half = (int) std::ceil (key.radius) + 3;
    bool made = false;
    auto& kept = keptRound (keptMarks, nextKeptMark, key, 2 * half, made);
    if (made)
    {
        juce::Graphics s (kept.image);
        s.setColour (colour);
        if (ringThickness > 0.0f)
            outlineCircle (s, (float) half + key.offsetX, (float) half + key.offsetY, key.radius, key.ringThickness);
        else
            fillCircle (s, (float) half + key.offsetX, (float) half + key.offsetY, key.radius);
    }
    stampImage (g, pixelClip, kept.image, kept.prepared, (int) left - half, (int) top - half, 1.0f);
}

void WorldCanvas::fillRowsAlike (juce::Graphics& g, juce::Rectangle<float> area, const juce::FillType& fill)
{
    if (area.isEmpty() || g.isClipEmpty())
        return;

    // Rows alike: in a colour or a gradient whose colour changes along x alone (as the renderer's
    // linear gradient tells a horizontal one).
    const bool alongX = fill.isColour()
                        || (fill.isGradient() && ! fill.gradient->isRadial && fill.transform.isIdentity()
                            && fill.gradient->point1.y == fill.gradient->point2.y);

    if (frameData != nullptr && alongX)
    {
        // In the frame's pixels: the rows the rectangle covers wholly are alike, and so is each
        // of the (at most two) rows it covers in part.
        const auto pixels = area.transformedBy (toPixels);
        const auto clip = pixelClip.getIntersection ({ frameData->width, frameData->height });
        const int first = std::max (clip.getX(), (int) std::floor (pixels.getX()));
        const int end = std::min (clip.getRight(), (int) std::ceil (pixels.getRight()));
        if (first >= end || clip.isEmpty())
            return;

        if (! rowImage.isValid() || rowImage.getWidth() != frameData->width)
        {
            rowGraphics.reset();
            rowImage = juce::Image (juce::Image::ARGB, frameData->width, 1, true, juce::SoftwareImageType());
            rowGraphics = std::make_unique<juce::Graphics> (rowImage);
        }
        const auto rowFill = toPixels.isIdentity() ? fill : fill.transformed (toPixels);

        // The renderer draws the row over transparent pixels, which leaves each pixel's colour at
        // the share of it the fill blends in; blended whole, that row gives each row of the frame
        // the same pixels as the renderer's fill of the rectangle (covering the same part of it).
        auto blendRows = [&] (int top, int bottom, float from, float to)
        {
            if (bottom <= top)
                return;
            {
                const juce::Image::BitmapData row (rowImage, juce::Image::BitmapData::readWrite);
                std::memset (row.getPixelPointer (first, 0), 0, (size_t) (end - first) * sizeof (juce::PixelARGB));
            }
            rowGraphics->setFillType (rowFill);
            rowGraphics->fillRect (juce::Rectangle<float> (pixels.getX(), from, pixels.getWidth(), to - from));

            const juce::Image::BitmapData row (rowImage, juce::Image::BitmapData::readOnly);
            rowPattern.set (reinterpret_cast<const juce::PixelARGB*> (row.getPixelPointer (first, 0)), first, end - first,
                            frameData->pixelFormat);
            rowPattern.blendDown (*frameData, clip, top, bottom);
        };

        const float top = pixels.getY(), bottom = pixels.getBottom();
        const int wholeTop = (int) std::ceil (top), wholeBottom = (int) std::floor (bottom);
        if (wholeBottom < wholeTop)
        {
            // Within one row.
            const int row = (int) std::floor (top);
            blendRows (row, row + 1, top - (float) row, bottom - (float) row);
            return;
        }
        if ((float) wholeTop > top)
            blendRows (wholeTop - 1, wholeTop, top - (float) (wholeTop - 1), 1.0f);
        blendRows (wholeTop, wholeBottom, 0.0f, 1.0f);
        if (bottom > (float) wholeBottom)
            blendRows (wholeBottom, wholeBottom + 1, 0.0f, bottom - (float) wholeBottom);
        return;
    }

    g.setFillType (fill);
    g.fillRect (area);
}

void WorldCanvas::fillSpriteDiscs (juce::Graphics& g, const SpriteDiscs& discs, float cx, float cy, float opacity)
{
    if (stats.enabled())
        stats.countBlit();

    // OpenGL draws every image as a draw call of its own, and a software OpenGL keeps the storage
    // of each until the frame ends (tens of megabytes in a storm): there a sprite is drawn as the
    // plain discs it is made of, batched with the other fills.
    const float a = scene::clamp01 (opacity);
    g.setColour (discs.outerColour.withMultipliedAlpha (a));
    g.fillEllipse (cx - discs.outer * 0.5f, cy - discs.outer * 0.5f, discs.outer, discs.outer);
    if (discs.inner > 0.0f)
    {
        g.setColour (discs.innerColour.withMultipliedAlpha (a));
        g.fillEllipse (cx - discs.inner * 0.5f, cy - discs.inner * 0.5f, discs.inner, discs.inner);
    }
}

void WorldCanvas::blendSprite (juce::Graphics& g, PhasedSprite& phases, const juce::Image& sprite, const SpriteDiscs& discs,
                               float cx, float cy, float opacity)
{
    const bool ownScale = pixelScale == 1.0f && toPixels.isIdentity();
    if (paintingOnOpenGL)
    {
        fillSpriteDiscs (g, discs, cx, cy, opacity);
        return;
    }

    if (stats.enabled())
        stats.countBlit();

    if (! sprite.isValid())
        return;

    // At the view's own scale the sprite itself, its centre at the nearest whole pixel.
    if (ownScale)
    {
        auto& kept = phases[0];
        if (kept.image != sprite)
            kept = { sprite, {} };
        stampImage (g, pixelClip, sprite, kept.prepared, juce::roundToInt (cx - (float) sprite.getWidth() * 0.5f),
                    juce::roundToInt (cy - (float) sprite.getHeight() * 0.5f), scene::clamp01 (opacity));
        return;
    }

    // At another scale its discs drawn at that scale, a sixteenth of a pixel from their place at
    // most each way: kept for each of the places between whole pixels, and made when first needed.
    const int side = (int) std::ceil (discs.outer * pixelScale) + 2;
    const auto centre = pixelOf (cx, cy);
    auto place = [] (float at, int& whole)
    {
        whole = (int) std::floor (at);
        int phase = juce::roundToInt ((at - (float) whole) * (float) spritePhases);
        if (phase == spritePhases)
        {
            ++whole;
            phase = 0;
        }
        return phase;
    };
    int x = 0, y = 0;
    const int px = place (centre.x - (float) side * 0.5f, x), py = place (centre.y - (float) side * 0.5f, y);
    auto& kept = phases[(size_t) (py * spritePhases + px)];

    if (! kept.image.isValid())
    {
        kept.prepared = {};
        kept.image = juce::Image (juce::Image::ARGB, side + 1, side + 1, true, juce::SoftwareImageType());
        juce::Graphics s (kept.image);
        const float mx = (float) side * 0.5f + (float) px / (float) spritePhases;
        const float my = (float) side * 0.5f + (float) py / (float) spritePhases;
        for (const auto& [diameter, colour] : { std::make_pair (discs.outer, discs.outerColour), std::make_pair (discs.inner, discs.innerColour) })
        {
            const float d = diameter * pixelScale;
            if (d <= 0.0f)
                continue;
            s.setColour (colour);
            s.fillEllipse (mx - d * 0.5f, my - d * 0.5f, d, d);
        }
    }
    stampImage (g, pixelClip, kept.image, kept.prepared, x, y, scene::clamp01 (opacity));
}

void WorldCanvas::preparePixelSprites()
{
    // Sprites made for another scale (or before a theme change) are made again when needed.
    if (pixelSpriteScale == pixelScale)
        return;
    pixelSpriteScale = pixelScale;
    for (auto* set : { &rainPixels, &waterPixels })
        for (auto& phases : *set)
            phases.fill ({});
}

void WorldCanvas::prepareLabels()
{
    // The default sans-serif face at 10 px, plain: made once, as JUCE makes new storage for every
    // font and every laid-out line.
    labelFont = juce::Font (10.0f, juce::Font::plain);

    layOut (nowLabel, labelFont, "NOW", 60, 12, juce::Justification::left);
    layOut (stoppedLabel, labelFont, "STOPPED", 60, 12, juce::Justification::left);
    layOut (buttonCaption, labelFont, "NEW WORLD", 94, 22, juce::Justification::centred);
    layOut (newWorldLabel, labelFont, "NEW WORLD", 80, 12, juce::Justification::left);
    for (size_t k = 0; k < kindLabels.size(); ++k)
        layOut (kindLabels[k], labelFont, kindNames[k], 80, 12, juce::Justification::left);

    linearFill = gradientFill (false);
    radialFill = gradientFill (true);
    labelsReady = true;
}

void WorldCanvas::drawLabel (juce::Graphics& g, const juce::GlyphArrangement& label, juce::Point<int> origin, juce::Colour colour)
{
    g.setColour (colour);
    label.draw (g, juce::AffineTransform::translation ((float) origin.x, (float) origin.y));
}

void WorldCanvas::markSection (int section)
{
    if (stats.enabled())
        stats.endSection (section, gloam::PaintStats::now());
}

//==================================================================================================
void WorldCanvas::paintView (juce::Graphics& g)
{
    using S = gloam::PaintStats;
    if (stats.enabled())
        stats.beginPaint (S::now());

    if (! labelsReady)
        prepareLabels();

    const float W = (float) getWidth(), H = (float) getHeight();
    const bool software = ! skyOnOpenGL();
    fogMadeThisPaint = false;

    if (software)
        paintBackdrop (g, W, H, framesRead >= 2);

    if (framesRead < 2)
    {
        paintNewWorldButton (g, W);
        return;
    }

    buildTimelines();
    collectBendPoints();
    markSection (S::setup);

    const auto& rainLine = timelines[WorldEngine::rainLayer];

    layerAlpha = paintLevels[WorldEngine::rainLayer];
    paintLightning (g, W, H, software);
    layerAlpha = paintLevels[WorldEngine::horizonLayer];
    paintHorizon (g, timelines[WorldEngine::horizonLayer], W, H);
    layerAlpha = paintLevels[WorldEngine::rainLayer];
    paintThunderColumns (g, rainLine, W, H);
    markSection (S::horizonThunder);

    paintRainBlobs (g, rainLine, H);
    markSection (S::rainBlobs);

    layerAlpha = paintLevels[WorldEngine::windLayer];
    paintWind (g, timelines[WorldEngine::windLayer], H);
    markSection (S::wind);

    layerAlpha = paintLevels[WorldEngine::waterLayer];
    paintWater (g, timelines[WorldEngine::waterLayer], H);
    markSection (S::water);

    layerAlpha = paintLevels[WorldEngine::rainLayer];
    paintRainHits (g, rainLine, W, H);
    markSection (S::rainHits);

    layerAlpha = paintLevels[WorldEngine::insectLayer];
    paintInsects (g, timelines[WorldEngine::insectLayer], H);
    layerAlpha = 1.0f;
    markSection (S::insects);

    // The particles are drawn here, under the front fog.
    paintParticles (g);
    if (software)
        paintFogBand (g, W, H, true);
    markSection (S::particles);

    paintLoopWindows (g, W, H);
    paintNowLine (g, W, H);
    paintWorldMarkers (g, H);
    markSection (S::loopFutureSeam);

    paintLayerHighlights (g, W, H);
    if (stats.enabled())
        stats.addTetherTime (stats.endSection (S::tether, S::now()));

    paintRipples (g);
    paintThrows (g);
    paintGripMarks (g, W, H);
    markSection (S::rippleGrip);

    paintGrain (g);
    paintVignette (g, getWidth(), getHeight());
    markSection (S::grainVignette);

    paintEdgeGlow (g, W, H);
    paintNewWorldButton (g, W);
    markSection (S::edgeHud);

    if (stats.enabled())
    {
        gloam::PaintStats::Counts counts;
        counts.gripFingers = (int) gripFingers.size();
        counts.touchFingers = (int) touchFingers.size();
        counts.framesHeld = framesRead;
        counts.largestGlow = *std::max_element (rowGlow.begin(), rowGlow.end());
        stats.endPaint (S::now(), counts);
    }
}

//==================================================================================================
namespace
{
    // Whether any value moved by more than its tolerance (or the kept image is missing).
    template <size_t N>
    bool keyMoved (const std::array<float, N>& kept, const std::array<float, N>& now, const std::array<float, N>& tolerance)
    {
        for (size_t k = 0; k < N; ++k)
            if (! (std::abs (kept[k] - now[k]) <= tolerance[k]))
                return true;
        return false;
    }
}

void WorldCanvas::paintBackdrop (juce::Graphics& g, float W, float H, bool withFrames)
{
    if (W < 1.0f || H < 1.0f)
        return;

    // The day's colours, the stars, the sun or moon, the ground glow and the back fog bank (which
    // is kept on its own): drawn the cheapest way each, by the frame's own routines.
    auto draw = [&] (juce::Graphics& into)
    {
        paintSky (into, W, H);
        if (withFrames)
        {
            paintSkyLights (into, W, H);
            paintGroundGlow (into, W, H);
            paintFogBand (into, W, H, false);
        }
    };

    if (frameData == nullptr || frameData->pixelFormat != juce::Image::RGB)
    {
        draw (g);
        return;
    }

    // On an opaque frame all of it is kept too, as the frame's own pixels, and drawn again into
    // them only once what it shows has moved by about a level of colour or half a pixel (the
    // stars twinkle and the ground glow follows the wind; the back fog bank keeps its own
    // measure): most paints copy it.
    KeptKey key { (float) frameData->width, (float) frameData->height, toPixels.getTranslationX(), toPixels.getTranslationY(),
                  pixelScale, withFrames ? 1.0f : 0.0f };
    if (withFrames)
    {
        const auto& f = newestFrame();
        key[6] = f.dayPhase;
        key[7] = driftPhase;
        key[8] = scene::fogDensity (f);
        key[9] = f.windTone;
        key[10] = effectiveWindLevel (f);
    }
    else
    {
        key[6] = framesRead > 0 ? newestFrame().dayPhase : engine.dayPhaseAtPlayHead();
    }
    static constexpr KeptKey tolerance { 0, 0, 0, 0, 0, 0, 0.0005f, 0.5f, 0.01f, 0.002f, 0.01f };

    const bool fits = backdrop.isValid() && backdrop.getBounds() == juce::Rectangle<int> (frameData->width, frameData->height);
    const bool moved = keyMoved (backdropKey, key, tolerance);

    // Moved again since the last paint drew it (a storm's wind moves the ground glow paint after
    // paint): kept, it would cost a copy of the whole frame more than it saves. Drawn straight
    // into the frame instead, the same pixels, and the kept image is made again once it holds.
    if (fits && moved && backdropMadeLastPaint)
    {
        backdropKey = key;
        backdropStale = true;
        draw (g);
        return;
    }

    backdropMadeLastPaint = ! fits || moved;
    if (! fits || moved || backdropStale)
    {
        backdropKey = key;
        backdropStale = false;
        if (! backdrop.isValid() || backdrop.getBounds() != juce::Rectangle<int> (frameData->width, frameData->height))
            backdrop = juce::Image (juce::Image::RGB, frameData->width, frameData->height, false, juce::SoftwareImageType());

        // Drawn as into the frame: the backdrop is the frame's size and mapping.
        const juce::Image::BitmapData pixels (backdrop, juce::Image::BitmapData::readWrite);
        const juce::ScopedValueSetter<const juce::Image::BitmapData*> intoBackdrop (frameData, &pixels);
        const juce::ScopedValueSetter<juce::Rectangle<int>> everywhere (pixelClip, backdrop.getBounds());
        juce::Graphics b (backdrop);
        if (! toPixels.isIdentity())
            b.addTransform (toPixels);
        draw (b);
    }

    const juce::Image::BitmapData pixels (backdrop, juce::Image::BitmapData::readOnly);
    const auto area = pixelClip.getIntersection (backdrop.getBounds());
    for (int row = area.getY(); row < area.getBottom(); ++row)
        std::memcpy (frameData->getPixelPointer (area.getX(), row), pixels.getPixelPointer (area.getX(), row),
                     (size_t) (area.getWidth() * frameData->pixelStride));
}

void WorldCanvas::paintFogBand (juce::Graphics& g, float W, float H, bool front)
{
    if (W < 1.0f || H < 1.0f)
        return;

    const float m = scene::fogDensity (newestFrame());
    if (m < 0.0f || std::min (m, 1.0f) < 0.05f)
        return;

    // The bank lies within its blobs' reach of its base line: only those rows are kept, as an
    // image at the view's pixels (the frame's, or the context's), drawn there whole.
    const float base = (front ? 0.8f : 0.34f) * H, reach = 0.06f * H + 0.35f * 0.34f * W;
    const float top = std::floor (std::max (0.0f, base - reach) - 1.0f);
    const float bottom = std::min (H, std::ceil (base + reach) + 1.0f);
    if (bottom <= top)
        return;

    auto& band = front ? frontFog : backFog;
    const int pixelTop = std::max (0, (int) std::floor (pixelOf (0.0f, top).y));
    const int pw = pixelBounds.getWidth();
    const int ph = std::min (pixelBounds.getHeight(), (int) std::ceil (pixelOf (0.0f, bottom).y)) - pixelTop;
    const auto toImage = toPixels.translated (0.0f, (float) -pixelTop);
    if (ph <= 0)
        return;

    // Made again once its blobs have moved by six of the view's units (they drift along x, bob
    // along y and swell, each at most `motion` units per unit of drift; in a storm's wind by
    // some 20 to 30 units a second) or its light by about a level; at once for another size or
    // scale. A bank's light is at most 19 levels (the front's 11), the edges of its blobs a
    // few, and the film grain moves by tens of levels every paint over it: a step of a few
    // units, a few times a second, is not seen. Of the two banks, at most one is made again in
    // a paint: a paint that makes one costs some milliseconds more.
    const float speed = front ? 1.6f : 1.0f;
    const float motion = speed * std::max ({ 0.4f, 0.0007f * W, 0.0006f * H });
    const KeptKey key { (float) pw, (float) ph, top, toImage.getTranslationX(), toImage.getTranslationY(), pixelScale, driftPhase, m };
    const KeptKey tolerance { 0, 0, 0, 0, 0, 0, 6.0f / motion, 1.0f / (255.0f * (front ? 0.045f : 0.075f)) };

    bool fits = band.image.isValid() && band.image.getWidth() == pw && band.image.getHeight() == ph;
    for (size_t k = 0; k < 6; ++k)
        fits = fits && band.key[k] == key[k];

    if (! fits || (keyMoved (band.key, key, tolerance) && ! fogMadeThisPaint))
    {
        band.key = key;
        fogMadeThisPaint = true;
        if (! band.image.isValid() || band.image.getWidth() != pw || band.image.getHeight() != ph)
            band.image = juce::Image (juce::Image::ARGB, pw, ph, true, juce::SoftwareImageType());
        else
            band.image.clear (band.image.getBounds());

        juce::Graphics f (band.image);
        f.addTransform (toImage);
        paintFogBank (f, W, H, front);
        band.laidOut.pixelStride = 0;   // laid out again below, in the storage it has
    }

    // Into the frame's own pixels: the same blend as a whole-pixel image draw.
    if (frameData != nullptr)
    {
        const int stride = frameData->pixelFormat == juce::Image::RGB ? 3 : 4;
        if (band.laidOut.pixelStride != stride)
            gloam::framepixels::layOut (band.image, frameData->pixelFormat, band.laidOut);
        if (gloam::framepixels::blendLaidOut (*frameData, pixelClip, band.laidOut, 0, pixelTop))
            return;
    }

    g.setOpacity (1.0f);
    drawAtPixels (g, band.image, 0, pixelTop);
}

void WorldCanvas::paintSky (juce::Graphics& g, float W, float H)
{
    const auto& theme = gloam::currentTheme();
    const float phase = framesRead > 0 ? newestFrame().dayPhase : engine.dayPhaseAtPlayHead();
    const float daylight = scene::daylight (phase);

    auto& gradient = *linearFill.gradient;
    gradient.point1 = { 0.0f, 0.0f };
    gradient.point2 = { 0.0f, std::max (H, 1.0f) };
    gradient.setColour (0, theme.skyNight.interpolatedWith (theme.skyDay, daylight));
    gradient.setColour (1, theme.skyGround);

    // All of it: every pixel the paint may change.
    if (frameData == nullptr)
    {
        g.setFillType (linearFill);
        g.fillAll();
        return;
    }
    fillAcross (g, -1.0e6f, 2.0e6f, linearFill, W);
}

void WorldCanvas::fillAcross (juce::Graphics& g, float top, float height, const juce::FillType& fill, float W)
{
    // The whole width of the view in a colour or a gradient whose colour changes along y alone
    // (as the renderer's linear gradient tells a vertical one): on the frame image each row is
    // one colour, which the renderer works out in a column of its own (the part of a row the
    // area covers at its top or bottom included).
    const bool alongY = fill.isColour()
                        || (fill.isGradient() && ! fill.gradient->isRadial && fill.transform.isIdentity()
                            && fill.gradient->point1.x == fill.gradient->point2.x);

    if (frameData != nullptr && alongY)
    {
        const auto rows = juce::Rectangle<float> (0.0f, top, 1.0f, height).transformedBy (toPixels);
        const auto clip = pixelClip.getIntersection ({ frameData->width, frameData->height });
        const int first = std::max (clip.getY(), (int) std::floor (rows.getY()));
        const int end = std::min (clip.getBottom(), (int) std::ceil (rows.getBottom()));
        if (first >= end)
            return;

        if (! columnImage.isValid() || columnImage.getHeight() != frameData->height)
        {
            columnGraphics.reset();
            columnImage = juce::Image (juce::Image::ARGB, 1, frameData->height, true, juce::SoftwareImageType());
            columnGraphics = std::make_unique<juce::Graphics> (columnImage);
        }

        {
            const juce::Image::BitmapData column (columnImage, juce::Image::BitmapData::readWrite);
            for (int y = first; y < end; ++y)
                *reinterpret_cast<juce::PixelARGB*> (column.getPixelPointer (0, y)) = juce::PixelARGB();
        }
        columnGraphics->setFillType (toPixels.isIdentity() ? fill : fill.transformed (toPixels));
        columnGraphics->fillRect (juce::Rectangle<float> (-1.0f, rows.getY(), 3.0f, rows.getHeight()));

        const juce::Image::BitmapData column (columnImage, juce::Image::BitmapData::readOnly);
        for (int y = first; y < end; ++y)
            gloam::framepixels::fillRect (*frameData, clip, { clip.getX(), y, clip.getWidth(), 1 },
                                          *reinterpret_cast<const juce::PixelARGB*> (column.getPixelPointer (0, y)));
        return;
    }

    g.setFillType (fill);
    g.fillRect (juce::Rectangle<float> (0.0f, top, W, height));
}

void WorldCanvas::paintSkyLights (juce::Graphics& g, float W, float H)
{
    const auto& f = newestFrame();
    const float day = scene::daylight (f.dayPhase);
    const float night = 1.0f - day;

    if (night > 0.15f)
    {
        // The same sky every paint: the stars come from a generator seeded afresh.
        juce::Random r (358949);
        for (int i = 0; i < 70; ++i)
        {
            const float x = r.nextFloat() * W;
            const float y = r.nextFloat() * r.nextFloat() * 0.55f * H;
            const float twinkle = std::sin ((float) i * 2.399f + driftPhase * 0.15f) * 0.4f + 0.6f;
            const float alpha = std::max (0.0f, twinkle * (night - 0.15f) * 0.5f * (r.nextFloat() * 0.65f + 0.35f));
            const float radius = r.nextFloat() * 0.9f + 0.7f;
            fillDisc (g, x, y, radius, at (white, alpha));
        }
    }

    const bool sun = day > 0.5f;
    const auto colour = sun ? sunColour : moonColour;
    const float J = sun ? day : night;
    const float x = (std::sin (scene::twoPi * f.dayPhase) * 0.42f + 0.5f) * W;
    const float y = (0.3f - J * 0.24f) * H;
    const float a = J * 0.1f + 0.05f;

    paintGlow (g, colour, a, x, y, 60.0f);
    fillDisc (g, x, y, 9.0f, at (colour, a * 2.2f));
}

void WorldCanvas::paintGroundGlow (juce::Graphics& g, float W, float H)
{
    const auto& f = newestFrame();
    const auto& theme = gloam::currentTheme();
    const float y0 = scene::windY (f.windTone, H) + H * 0.05f;
    const auto colour = theme.windDim.interpolatedWith (theme.wind, f.windTone);

    auto& gradient = *linearFill.gradient;
    gradient.point1 = { 0.0f, y0 };
    gradient.point2 = { 0.0f, y0 - 0.3f * H };
    gradient.setColour (0, at (colour, 0.1f + 0.1f * effectiveWindLevel (f)));
    gradient.setColour (1, at (colour, 0.0f));
    fillAcross (g, std::max (0.0f, y0 - 0.3f * H), 0.3f * H, linearFill, W);
}

void WorldCanvas::paintFogBank (juce::Graphics& g, float W, float H, bool front)
{
    float m = scene::fogDensity (newestFrame());
    if (m < 0.0f)
        return;
    m = std::min (m, 1.0f);
    if (m < 0.05f)
        return;

    const int count = front ? 4 : 6;
    const auto colour = front ? frontFogColour : backFogColour;
    const float alpha = m * (front ? 0.045f : 0.075f);
    const float base = (front ? 0.8f : 0.34f) * H;
    const float speed = front ? 1.6f : 1.0f;

    for (int i = 0; i < count; ++i)
    {
        const float p = speed * driftPhase * 0.01f + (float) i * 2.399f;
        const float x = std::fmod ((float) i * W / (float) count + p * 40.0f, W + 400.0f) - 200.0f;
        const float y = std::sin (p) * 0.06f * H + base;
        const float r = (std::sin (p * 0.7f + (float) i) * 0.1f + 0.24f) * W;
        fillRadial (g, colour, alpha, x, y, r, { x - r, y - 0.35f * r, 2.0f * r, 0.7f * r }, true);
    }
}

//==================================================================================================
void WorldCanvas::paintLoopWindows (juce::Graphics& g, float W, float H)
{
    juce::ignoreUnused (W);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        if (engine.lenses[(size_t) layer].looping.load (std::memory_order_relaxed) == 0)
            continue;

        float a = std::numeric_limits<float>::max(), b = std::numeric_limits<float>::lowest();
        for (const auto& [key, finger] : gripFingers)
            if (finger.weight[(size_t) layer] > 0.0f || finger.loopLayer == layer)
            {
                a = std::min (a, finger.x);
                b = std::max (b, finger.x);
            }

        if (! (a < b))
            continue;

        const auto colour = layerColour (layer);
        fillRowsAlike (g, { a, 0.0f, b - a, H }, at (colour, 18));
        fillRowsAlike (g, { a - 0.5f, 0.0f, 1.0f, H }, at (colour, 64));
        fillRowsAlike (g, { b - 0.5f, 0.0f, 1.0f, H }, at (colour, 64));
    }
}

void WorldCanvas::paintNowLine (juce::Graphics& g, float W, float H)
{
    const auto& theme = gloam::currentTheme();
    const float nowX = timelines[0].nowX;

    // The future, already rendered but not yet heard, lies in shade.
    if (W > nowX)
    {
        fillRowsAlike (g, { nowX, 0.0f, W - nowX, H }, at (theme.shade, 97));
    }

    const bool running = engine.lastRunning.load (std::memory_order_relaxed);
    float labelAlpha, dotFactor;

    // The bright line of what is heard: it stands out from the busiest field, and its label
    // reads at a glance (brighter still when the world is stopped). Filled by the renderer: a
    // line this narrow gains nothing from blending whole rows, which would round its partly
    // covered columns differently from a straight paint.
    if (running)
    {
        g.setColour (at (white, 140));
        g.fillRect (juce::Rectangle<float> (nowX - 0.6f, 0.0f, 1.2f, H));
        labelAlpha = 0.7f;
        dotFactor = 1.0f;
    }
    else
    {
        // Dashes of 5 px with gaps of 7, from the top.
        g.setColour (at (white, 166));
        for (float y = 0.0f; y < H; y += 12.0f)
            g.fillRect (juce::Rectangle<float> (nowX - 0.6f, y, 1.2f, std::min (5.0f, H - y)));
        labelAlpha = 0.9f;
        dotFactor = 0.35f;
    }

    drawLabel (g, running ? nowLabel : stoppedLabel, { (int) nowX + 5, (int) H - 18 }, at (white, labelAlpha));

    const int p = scene::playHeadFrame (timelines[0].writePos, timelines[0].writePos - timelines[0].playPos,
                                        framesRead, nextFrameIndex);
    if (p < 0)
        return;

    const auto& f = frame (p);
    paintNowDot (g, scene::windY (f.windTone, H) - f.windLevel * 0.1f * H, theme.wind,
                 (effectiveWindLevel (f) * 0.6f + 0.4f) * dotFactor);

    if (f.rainIntensity > 0.05f)
        paintNowDot (g, scene::rainY (f.dropSize, H), theme.rain, f.rainIntensity * dotFactor);

    for (int s = 0; s < WorldFrame::numSingers; ++s)
        if (f.singerLevel[s] > 0.25f)
            paintNowDot (g, scene::singerY (f.singerPosition[s], H), theme.insects, f.singerLevel[s] * 0.7f * dotFactor);

    paintNowDot (g, scene::waterY (f.loudestRing, H), theme.water, (f.waterLevel * 0.7f + 0.3f) * dotFactor);

    if (f.hornLevel > 0.05f)
        paintNowDot (g, scene::trackY (f.hornProgress, H), theme.horizon, (f.hornLevel * 0.5f + 0.5f) * dotFactor);
    if (f.passLevel > 0.05f)
        paintNowDot (g, scene::trackY (f.passProgress, H), theme.horizon, (f.passLevel * 0.6f + 0.4f) * dotFactor);
}

void WorldCanvas::paintNowDot (juce::Graphics& g, float y, juce::Colour colour, float level)
{
    const float x = timelines[0].nowX;
    paintGlow (g, colour, 0.5f * level, x, y, 28.0f);
    fillDisc (g, x, y, 3.2f, at (colour, 0.85f * level));
    fillDisc (g, x, y, 1.6f, at (white, 0.6f * level));
}

void WorldCanvas::paintWorldMarkers (juce::Graphics& g, float H)
{
    const auto& t = timelines[0];
    const auto& theme = gloam::currentTheme();

    for (int i = 0; i < framesRead; ++i)
    {
        const auto& f = frame (i);
        if (f.newWorld == 0)
            continue;

        // Where the world changed, on the plain axis: a new world is a moment of every layer.
        const float x = t.width - (float) ((t.writePos - frameEnd (i)) * t.pxPerSample);
        if (x < -12.0f)
            continue;

        auto& gradient = *linearFill.gradient;
        gradient.point1 = { x, 0.0f };
        gradient.point2 = { x + 46.0f, 0.0f };
        gradient.setColour (0, at (theme.windLight, 36));
        gradient.setColour (1, at (theme.windLight, 0));
        fillRowsAlike (g, { x, 0.0f, 46.0f, H }, linearFill);
        fillRowsAlike (g, { x - 0.7f, 0.0f, 1.4f, H }, at (theme.windLight, 140));

        const auto& label = f.world == 255 ? newWorldLabel : kindLabels[std::min<size_t> (f.world, kindLabels.size() - 1)];
        drawLabel (g, label, { (int) x + 5, (int) (0.3f * H) }, at (white, 102));
    }
}

void WorldCanvas::paintLayerHighlights (juce::Graphics& g, float W, float H)
{
    int strongest = -1;
    for (int k = 0; k < numLayers; ++k)
        if (rowGlow[(size_t) k] > 0.02f && (strongest < 0 || rowGlow[(size_t) k] > rowGlow[(size_t) strongest]))
            strongest = k;

    const float nowX = timelines[0].nowX;

    for (int k = 0; k < numLayers; ++k)
    {
        const float glow = rowGlow[(size_t) k];
        if (glow < 0.02f)
            continue;

        const float f = paintLevels[(size_t) k];

        if (k == strongest)
        {
            layerAlpha = glow * 0.45f * f;
            paintLayerAgain (g, k, W, H);
        }

        // What is about to be heard of the layer stands out in the shade of the future.
        if (nowX < W - 2.0f)
        {
            const juce::Rectangle<int> future ((int) nowX, 0, (int) (W - nowX) + 1, (int) H);
            const auto clipBefore = pixelClip;
            g.saveState();
            g.reduceClipRegion (future);
            pixelClip = pixelClip.getIntersection (future.transformedBy (toPixels));   // as the renderer narrows its own
            layerAlpha = glow * 0.55f * f;
            paintFromX = nowX - 4.0f;
            paintLayerAgain (g, k, W, H);
            g.restoreState();
            pixelClip = clipBefore;
            paintFromX = -1.0e9f;
        }
    }

    layerAlpha = 1.0f;
}

void WorldCanvas::paintLayerAgain (juce::Graphics& g, int layer, float W, float H)
{
    const auto& t = timelines[(size_t) layer];
    switch (layer)
    {
        case WorldEngine::windLayer:   paintWind (g, t, H); break;
        case WorldEngine::rainLayer:   paintRainBlobs (g, t, H); paintRainHits (g, t, W, H); break;
        case WorldEngine::insectLayer: paintInsects (g, t, H); break;
        case WorldEngine::waterLayer:  paintWater (g, t, H); break;
        default:                       paintHorizon (g, t, W, H); break;
    }
}

//==================================================================================================
void WorldCanvas::paintRipples (juce::Graphics& g)
{
    const double now = nowMs();
    for (const auto& r : ripples)
    {
        const float radius = (float) ((now - r.bornMs) / 1000.0 * 190.0 + 14.0);
        if (radius > r.radius)
            continue;

        const float k = 1.0f - radius / r.radius;
        g.setColour (at (juce::Colour (r.colour), k * k * r.alpha * 0.55f));
        outlineCircle (g, r.x, r.y, radius, 1.2f + 1.6f * k);
    }
}

void WorldCanvas::paintGripMarks (juce::Graphics& g, float W, float H)
{
    juce::ignoreUnused (W);

    for (const auto& [key, finger] : gripFingers)
    {
        const float fx = finger.x, fy = finger.y;
        paintRound (g, at (white, 13), fx, fy, 70.0f, 0.0f);
        paintRound (g, at (white, 31), fx, fy, 70.0f, 1.0f);

        for (int j = 0; j < numLayers; ++j)
        {
            const float w = finger.weight[(size_t) j];
            if (w <= 0.0f)
                continue;

            // The tether ends on the layer as drawn under the finger: the frame the layer's own
            // timeline puts there, the one the finger gripped.
            const auto& f = frame (gloam::nearestFrameAtX (timelines[(size_t) j].map, framesRead, nextFrameIndex, fx));
            float y = fy;
            switch (j)
            {
                case WorldEngine::windLayer:  y = scene::windY (f.windTone, H) - f.windLevel * 0.1f * H; break;
                case WorldEngine::rainLayer:  y = scene::rainY (f.dropSize, H); break;
                case WorldEngine::waterLayer: y = scene::waterY (f.loudestRing, H); break;

                case WorldEngine::insectLayer:
                {
                    float best = std::numeric_limits<float>::max();
                    for (int s = 0; s < WorldFrame::numSingers; ++s)
                    {
                        const float ys = scene::singerY (f.singerPosition[s], H);
                        if (std::abs (ys - fy) < best)
                        {
                            best = std::abs (ys - fy);
                            y = ys;
                        }
                    }
                    break;
                }

                default:
                {
                    // The nearer of the horn and the passing vehicle; with neither under way, the
                    // horizon line itself, where both run.
                    y = scene::horizonLineY (H);
                    float best = std::numeric_limits<float>::max();
                    if (f.hornLevel > 0.02f)
                    {
                        y = scene::trackY (f.hornProgress, H);
                        best = std::abs (y - fy);
                    }
                    if (f.passLevel > 0.02f && std::abs (scene::trackY (f.passProgress, H) - fy) < best)
                        y = scene::trackY (f.passProgress, H);
                    break;
                }
            }

            shape.clear();
            shape.startNewSubPath (fx, fy);
            shape.quadraticTo (fx + 12.0f, (y + fy) * 0.5f, fx, y);
            g.setColour (at (layerColour (j), w * 0.3f + 0.1f));
            strokeInto (g, shape, juce::PathStrokeType (w * 1.6f + 0.8f));
        }

        fillDisc (g, fx, fy, 2.2f, at (white, 140));
    }

    for (const auto& [key, t] : touchFingers)
    {
        paintGlow (g, layerColour (t.layer), 76.0f / 255.0f, t.x, t.y, 28.0f);
        fillDisc (g, t.x, t.y, 2.6f, at (white, 178));
    }
}

void WorldCanvas::paintVignette (juce::Graphics& g, int W, int H)
{
    // The grain left for this pass (see paintGrain) goes first, on its own, where the two are not
    // drawn in one.
    const bool withGrain = grainForVignette;
    grainForVignette = false;
    auto grainAlone = [&]
    {
        if (withGrain)
            blendGrain (g, grainAt.x, grainAt.y);
    };

    if (W <= 0 || H <= 0)
    {
        grainAlone();
        return;
    }

    // Made once for a size, at the view's pixels (the frame's, or the context's), and drawn
    // there whole.
    const int pw = pixelBounds.getWidth(), ph = pixelBounds.getHeight();
    const auto toImage = toPixels;

    if (! vignette.fits (pw, ph, toImage))
        std::swap (vignette, previousVignette);

    if (! vignette.fits (pw, ph, toImage))
    {
        vignette.mapping = toImage;
        vignette.image = juce::Image (juce::Image::ARGB, pw, ph, true, juce::SoftwareImageType());
        vignette.laidOut.pixelStride = 0;
        juce::Graphics v (vignette.image);
        v.addTransform (toImage);
        v.setGradientFill (juce::ColourGradient (at (black, 0), 0.5f * (float) W, 0.45f * (float) H,
                                                 at (black, 102), 0.0f, (float) H, true));
        v.fillAll();

        // Its alpha alone darkens the frame image (see paint).
        vignette.alpha.assign ((size_t) (pw * ph * 3), 0);
        const juce::Image::BitmapData data (vignette.image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
            {
                const auto a = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getAlpha();
                for (int c = 0; c < 3; ++c)
                    vignette.alpha[(size_t) ((y * pw + x) * 3 + c)] = a;
            }
    }

    if (frameData != nullptr && frameData->pixelFormat == juce::Image::RGB && frameData->pixelStride == 3)
    {
        if (withGrain && gloam::framepixels::blendLaidOutDownAndDarken (*frameData, pixelClip, grainLaidOut,
                                                                        grainAt.x, grainAt.y, vignette.alpha))
            return;
        grainAlone();
        gloam::framepixels::darken (*frameData, pixelClip, vignette.alpha);
        return;
    }

    grainAlone();

    // Over a transparent frame (the OpenGL sky shows through) the vignette darkens the colours
    // and adds to the alpha: the image itself, laid out byte by byte.
    if (frameData != nullptr && frameData->pixelFormat == juce::Image::ARGB && frameData->pixelStride == 4)
    {
        if (vignette.laidOut.pixelStride != 4)
            gloam::framepixels::layOut (vignette.image, juce::Image::ARGB, vignette.laidOut);
        if (gloam::framepixels::blendLaidOut (*frameData, pixelClip, vignette.laidOut, 0, 0))
            return;
    }

    g.setColour (black);
    drawAtPixels (g, vignette.image, 0, 0);
}

void WorldCanvas::paintEdgeGlow (juce::Graphics& g, float W, float H)
{
    auto& gradient = *linearFill.gradient;
    gradient.point1 = { W - 22.0f, 0.0f };
    gradient.point2 = { W, 0.0f };
    gradient.setColour (0, at (white, 0));
    gradient.setColour (1, at (white, 10));
    fillRowsAlike (g, { W - 22.0f, 0.0f, 22.0f, H }, linearFill);
}

void WorldCanvas::paintNewWorldButton (juce::Graphics& g, float W)
{
    const auto& theme = gloam::currentTheme();
    newWorldButton = { (int) W - 106, 8, 94, 22 };

    g.setColour (at (theme.windLight, 0.08f + 0.3f * newWorldFlash));
    shape.clear();
    shape.addRoundedRectangle (newWorldButton.toFloat(), 4.0f);
    g.fillPath (shape);

    // Its own font: the context's current one depends on what was drawn before.
    drawLabel (g, buttonCaption, newWorldButton.getPosition(), at (white, 0.4f + 0.45f * newWorldFlash));
}

void WorldCanvas::paintThrows (juce::Graphics& g)
{
    for (const auto& t : throws)
    {
        const float r = t.strength * 5.0f + 5.0f;
        const auto colour = layerColour (t.layer);
        fillDisc (g, t.x, t.y, 1.8f * r, at (colour, 0x40));
        g.setColour (at (colour, 0xcc));
        outlineCircle (g, t.x, t.y, r, 1.4f);
    }
}
