// The painters of the world's five layers, each along its own timeline: the wind ribbon, the
// rain bands and hits, the eight insect singers, the water line and its ring events, the horizon's
// horn and passing vehicles, and the thunder columns and bolts. Every vertex is moved by the
// fingers (bend); a layer's level sets how strongly it is drawn (layerAlpha).

#include "ui/world/WorldCanvas.h"

#include "ui/shell/Theme.h"
#include "ui/world/SceneMath.h"

#include <algorithm>
#include <cmath>

namespace scene = gloam::scene;

namespace
{
    // The painters hand over products of levels and layerAlpha, so the alpha is clamped before it
    // reaches withAlpha, which expects 0 to 1.
    juce::Colour at (juce::Colour c, float alpha) noexcept
    {
        return c.withAlpha (scene::clamp01 (alpha));
    }

    const juce::Colour black { 0xff000000 };
    const juce::Colour white { 0xffffffff };
    const juce::Colour rainBandColour { 0xff3a5d86 };
    const juce::Colour boltColour { 0xffeaf2ff };
    const juce::Colour flashColour { 0xffdce8ff };
    const juce::Colour columnColour { 0xffc8d8f2 };

    const juce::PathStrokeType hairline (1.0f);

    // Adds a point to a path that a gap may have broken: the first point after a gap starts a
    // new sub-path.
    void extend (juce::Path& path, bool& open, juce::Point<float> p)
    {
        if (open)
            path.lineTo (p);
        else
            path.startNewSubPath (p);
        open = true;
    }
}

//==================================================================================================
void WorldCanvas::paintWind (juce::Graphics& g, const LayerTimeline& t, float H)
{
    // The paths and the lower edge are members shared with the other painters and keep their
    // storage from one paint to the next. What is in them belongs to whichever painter ran last,
    // and paintLayerAgain runs the painters a second time in one paint, so each starts by clearing
    // what it uses.
    linePath.clear();
    bandPath.clear();
    lowerEdge.clear();

    bool open = false;
    // The upper edge goes straight into bandPath from left to right, while the lower edge waits in
    // lowerEdge. Closing appends it backwards so that the outline runs round the band: tops 1, 2,
    // 3, then bottoms 3, 2, 1. Appended forwards, the outline would cross itself.
    auto closeBand = [&]
    {
        for (auto it = lowerEdge.rbegin(); it != lowerEdge.rend(); ++it)
            bandPath.lineTo (*it);
        bandPath.closeSubPath();
        lowerEdge.clear();
    };

    const int step = frameStep();
    // walkStart shifts the start so that the steps land on the newest frame. With 100 frames, a
    // start of 10 and a step of 4 it returns 11, and 11 + 22 * 4 is 99, the last index. A walk
    // starting elsewhere would let the right end of the ribbon jump about.
    for (int i = walkStart (t, -8.0f, step); i < framesRead; i += step)
    {
        const float x = timelineX (t, frameEnd (i));
        if (x < -8.0f)
        {
            if (open)
                closeBand();
            open = false;
            continue;
        }

        const auto& f = frame (i);
        const float y = scene::windY (f.windTone, H);
        // The ribbon reaches further above its centre than below it. At H = 400 and a level of 0.5
        // the top lies 40 above and the bottom 24 below. At level 0 the top is the centre itself
        // and 0.035 * H still remains below, so a calm wind keeps a thin band.
        const auto top = bend (x, y - f.windLevel * 0.2f * H);
        const auto bottom = bend (x, y + (f.windLevel * 0.05f + 0.035f) * H);

        if (! open)
            bandPath.startNewSubPath (top);
        else
            bandPath.lineTo (top);
        // extend sets open, and the test above needs its value from before this frame, so the
        // band's point has to be added first.
        extend (linePath, open, top);
        lowerEdge.push_back (bottom);
    }

    if (open)
        closeBand();

    if (linePath.isEmpty())
        return;

    const auto& theme = gloam::currentTheme();
    // The whole ribbon takes one ink, from the newest frame's tone, so its older parts change
    // colour along with the newest.
    const auto ink = theme.windDim.interpolatedWith (theme.wind, newestFrame().windTone);

    // Painted from back to front: a shadow 3 units lower, the band, a broad faint stroke along the
    // upper edge, and the bright line last.
    strokeLines (g, linePath, at (black, 0.3f * layerAlpha), juce::PathStrokeType (2.2f), 3.0f);
    fillLines (g, bandPath, at (ink, 0.16f * layerAlpha));
    strokeLines (g, linePath, at (ink, 0.05f * layerAlpha),
                 juce::PathStrokeType (16.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
    // glowStroke multiplies by layerAlpha itself. Multiplied in here as well, the layer's level
    // would count twice.
    glowStroke (g, linePath, ink, 0.8f, 1.4f);
}

// Each stretch of rain becomes one closed sub-path of bandPath, so a single fill and a single
// outline draw all the bands, however many showers are in view.
void WorldCanvas::paintRainBlobs (juce::Graphics& g, const LayerTimeline& t, float H)
{
    bandPath.clear();
    lowerEdge.clear();

    // A band runs while it rains; a dry frame (or one off the left edge) closes it.
    bool open = false;
    // Here open is reset inside the closing step, because the dry branch goes straight on to the
    // next frame. Left set, it would make extend draw a line from the closed band to the next one.
    auto closeBlob = [&]
    {
        for (auto it = lowerEdge.rbegin(); it != lowerEdge.rend(); ++it)
            bandPath.lineTo (*it);
        bandPath.closeSubPath();
        lowerEdge.clear();
        open = false;
    };

    const int step = frameStep();
    for (int i = walkStart (t, -8.0f, step); i < framesRead; i += step)
    {
        const auto& f = frame (i);
        const float x = timelineX (t, frameEnd (i));

        if (f.rainIntensity < 0.04f || x < -8.0f)
        {
            if (open)
                closeBlob();
            continue;
        }

        // Half the band's height: at H = 400 an intensity of 0.5 gives 80 above and 80 below the
        // rain's centre line.
        const float c = (f.rainIntensity * 0.3f + 0.05f) * H;
        const float y = scene::rainY (f.dropSize, H);
        extend (bandPath, open, bend (x, y - c));
        lowerEdge.push_back (bend (x, y + c));
    }

    if (open)
        closeBlob();

    if (bandPath.isEmpty())
        return;

    fillLines (g, bandPath, at (rainBandColour, 0.14f * layerAlpha));
    strokeLines (g, bandPath, at (rainBandColour, 0.3f * layerAlpha), hairline);
}

void WorldCanvas::paintRainHits (juce::Graphics& g, const LayerTimeline& t, float W, float H)
{
    // The hits of one frame share that frame's width (the same 29 seconds across as the axis).
    const float fw = (float) (W / (framesPerSecond * gloam::viewSeconds));

    auto forEachHit = [&] (float fromX, auto&& use)
    {
        // Frame by frame, not in steps of frameStep as the bands are walked: a frame stepped over
        // would lose its hits.
        for (int i = frameIndexAtX (t.map, fromX); i < framesRead; ++i)
        {
            const auto& f = frame (i);
            // The count is limited to the size of the hits array before it is used to index it.
            const int n = juce::jlimit (0, WorldFrame::maxHits, (int) f.hitCount);
            if (n == 0)
                continue;

            const float x = timelineX (t, frameEnd (i));
            if (x < -fw)
                continue;

            for (int k = 0; k < n; ++k)
            {
                const auto& hit = f.hits[k];
                // Hits of one frame are set a sixth of a frame's width apart, so the fourth (k =
                // 3) sits half a frame to the right of the first. A loudness of 0 still gives an
                // opacity of 0.35, and a loudness of 1 gives 0.9.
                use (bend (x + (float) k / 6.0f * fw, scene::rainY (hit.height, H)),
                     (size_t) scene::spriteIndex (hit.loudness), hit.loudness * 0.55f + 0.35f);
            }
        }
    };

    // Has to come before the sprites are blended: it empties those kept for another pixel scale,
    // which blendSprite then makes again at the present one.
    preparePixelSprites();
    // paintFromX is far to the left in an ordinary paint, so the walk starts one frame's width off
    // the view. When a highlight repaints the future it lies just left of the NOW line, and the
    // hits before it are passed over.
    forEachHit (std::max (paintFromX, -fw), [&] (juce::Point<float> p, size_t b, float opacity)
    {
        blendSprite (g, rainPixels[b], rainSprites[b], rainDiscs[b], p.x, p.y, opacity * layerAlpha);
    });
}

void WorldCanvas::paintWater (juce::Graphics& g, const LayerTimeline& t, float H)
{
    linePath.clear();
    bool open = false;

    const int step = frameStep();
    for (int i = walkStart (t, -8.0f, step); i < framesRead; i += step)
    {
        const float x = timelineX (t, frameEnd (i));
        if (x < -8.0f)
        {
            open = false;
            continue;
        }
        extend (linePath, open, bend (x, scene::waterY (frame (i).loudestRing, H)));
    }

    // The newest frame's level sets the look of the whole line: level 0 gives alpha 0.35 and
    // thickness 1.2, level 1 gives 0.8 and 2.8.
    const float w = newestFrame().waterLevel;
    glowStroke (g, linePath, gloam::currentTheme().water, w * 0.45f + 0.35f, w * 1.6f + 1.2f);

    auto forEachEvent = [&] (float fromX, auto&& use)
    {
        for (int i = frameIndexAtX (t.map, fromX); i < framesRead; ++i)
        {
            const auto& f = frame (i);
            const int n = juce::jlimit (0, WorldFrame::maxRingEvents, (int) f.ringEventCount);
            if (n == 0)
                continue;

            const float x = timelineX (t, frameEnd (i));
            if (x < -8.0f)
                continue;

            for (int k = 0; k < n; ++k)
            {
                const auto& e = f.ringEvents[k];
                // Events that share a frame are set 2 units apart so that they don't all land on
                // one spot, and they float 4 units above the water's height for their ring.
                use (bend (x + 2.0f * (float) k, scene::waterY (e.ring, H) - 4.0f),
                     (size_t) scene::spriteIndex (e.strength), e.strength * 0.45f + 0.3f);
            }
        }
    };

    preparePixelSprites();
    forEachEvent (std::max (paintFromX, -8.0f), [&] (juce::Point<float> p, size_t b, float opacity)
    {
        blendSprite (g, waterPixels[b], waterSprites[b], waterDiscs[b], p.x, p.y, opacity * layerAlpha);
    });
}

void WorldCanvas::paintInsects (juce::Graphics& g, const LayerTimeline& t, float H)
{
    const auto& theme = gloam::currentTheme();
    const int step = frameStep();
    // The start depends on the timeline and the step, not on the singer, so one search serves all
    // the singers' walks.
    const int start = walkStart (t, -8.0f, step);

    for (int s = 0; s < WorldFrame::numSingers; ++s)
    {
        // Every singer leaves a faint trace; where it sings the trace glows.
        linePath.clear();
        songPath.clear();
        bool traceOpen = false, songOpen = false;

        for (int i = start; i < framesRead; i += step)
        {
            const float x = timelineX (t, frameEnd (i));
            if (x < -8.0f)
            {
                traceOpen = songOpen = false;
                continue;
            }

            const auto& f = frame (i);
            const auto p = bend (x, scene::singerY (f.singerPosition[s], H));
            extend (linePath, traceOpen, p);

            // The glowing path breaks wherever the singer falls to 0.25 or below, while the faint
            // trace runs on. paintNowLine uses the same threshold for a singer's dot, so change
            // the two together.
            if (f.singerLevel[s] > 0.25f)
                extend (songPath, songOpen, p);
            else
                songOpen = false;
        }

        // The first singer has the dim colour and index 7 lies halfway to the full one, which
        // tells neighbouring traces apart.
        const auto colour = theme.insectsDim.interpolatedWith (theme.insects, (float) s / 7.0f * 0.5f);
        strokeLines (g, linePath, at (colour, 0.18f * layerAlpha), hairline);
        glowStroke (g, songPath, colour, 0.85f, 1.8f);
    }
}

void WorldCanvas::paintHorizon (juce::Graphics& g, const LayerTimeline& t, float W, float H)
{
    const auto horizon = gloam::currentTheme().horizon;
    g.setColour (at (horizon, 0.05f * layerAlpha));
    g.fillRect (juce::Rectangle<float> (0.0f, scene::horizonLineY (H) - 0.5f, W, 1.0f));

    if (framesRead < 2)
        return;

    // The horn in linePath, passing vehicles in songPath.
    linePath.clear();
    songPath.clear();
    bool hornOpen = false, passOpen = false;
    // The strongest horn level, passing level and horn tone among the visited frames. Each line is
    // stroked once with one alpha, so its loudest moment sets the brightness of its whole length.
    float u = 0.0f, w = 0.0f, v = 0.0f;
    juce::Point<float> light;

    const int step = frameStep();
    for (int i = walkStart (t, -8.0f, step); i < framesRead; i += step)
    {
        const float x = timelineX (t, frameEnd (i));
        if (x < -8.0f)
        {
            hornOpen = passOpen = false;
            continue;
        }

        const auto& f = frame (i);
        u = std::max (u, f.hornLevel);
        w = std::max (w, f.passLevel);

        if (f.hornLevel > 0.02f)
        {
            const auto p = bend (x, scene::trackY (f.hornProgress, H));
            extend (linePath, hornOpen, p);
            // The light goes to the point with the strongest tone above 0.1, the earlier one when
            // two are equal. If none qualifies, v stays 0 and the discs below are left out, so
            // light is not read without having been set.
            if (f.hornTone > 0.1f && f.hornTone > v)
            {
                v = f.hornTone;
                light = p;
            }
        }
        else
        {
            hornOpen = false;
        }

        if (f.passLevel > 0.02f)
            extend (songPath, passOpen, bend (x, scene::trackY (f.passProgress, H)));
        else
            passOpen = false;
    }

    glowStroke (g, linePath, horizon, u * 0.55f + 0.35f, 2.6f);
    strokeLines (g, songPath, at (horizon, (w * 0.45f + 0.25f) * layerAlpha), juce::PathStrokeType (1.3f));

    if (v > 0.0f)
    {
        fillDisc (g, light.x, light.y, 8.0f, at (horizon, v * 0.35f * layerAlpha));
        fillDisc (g, light.x, light.y, 3.0f, at (white, v * 0.55f * layerAlpha));
    }
}

void WorldCanvas::paintThunderColumns (juce::Graphics& g, const LayerTimeline& t, float W, float H)
{
    // In the view's pixel columns (the frame's, or the context's).
    const float scale = pixelScale;
    const float offset = toPixels.getTranslationX();
    const float fp = (float) (W / (framesPerSecond * gloam::viewSeconds)) * scale;
    const int width = pixelBounds.getWidth();
    if (width <= 0)
        return;

    // Neighbouring frames' columns overlap by a fraction of a pixel. Their light is gathered per
    // pixel column first (each column lets through 1 - alpha times its coverage of what lies
    // behind), and every pixel column is then filled once: the same light as a fill per frame.
    if ((int) columnLight.size() != width)
        columnLight.assign ((size_t) width, 1.0f);

    // An empty range to begin with: with no thunder in view lit1 stays below lit0, and neither way
    // of filling below draws a column.
    int lit0 = width, lit1 = -1;
    for (int i = frameIndexAtX (t.map, std::max (paintFromX, -4.0f)); i < framesRead; ++i)
    {
        const auto& f = frame (i);
        const float e = f.thunderLevel;
        if (e < 0.03f)
            continue;

        const float x = timelineX (t, frameEnd (i));
        if (x < -4.0f)
            continue;

        // As a fill of that colour would be drawn: alpha to the nearest of 256 levels.
        const float alpha = (float) at (columnColour, (0.9f - f.lastStrikeDistance * 0.5f) * e * e * 0.3f * layerAlpha).getAlpha() / 255.0f;
        // A column is 1.2 frames wide and centred on its frame. With 3 pixels to a frame and a
        // centre at 12.2 it runs from 10.4 to 14.0, overlapping each neighbour by 0.6 of a pixel.
        const float left = x * scale + offset - 0.6f * fp, right = left + 1.2f * fp;
        const int first = std::max (0, (int) std::floor (left));
        // The right edge is exclusive: a column from 10.4 to 14.0 touches pixels 10 to 13, with
        // covers of 0.6, 1, 1 and 1.
        const int last = std::min (width - 1, (int) std::ceil (right) - 1);

        for (int px = first; px <= last; ++px)
        {
            const float cover = std::min (right, (float) px + 1.0f) - std::max (left, (float) px);
            // What passes through is multiplied, not added. Two columns of alpha 0.2 that each
            // cover half a pixel leave 0.9 * 0.9 = 0.81, which becomes level 48 of 255 when the
            // pixel is filled.
            if (cover > 0.0f)
                columnLight[(size_t) px] *= 1.0f - alpha * cover;
        }
        lit0 = std::min (lit0, first);
        lit1 = std::max (lit1, last);
    }

    // Top to bottom: of the frame (its last row's part of the view included), else of the view.
    const int height = frameData != nullptr ? frameData->height : juce::roundToInt (H);

    if (frameData != nullptr && frameData->pixelFormat == juce::Image::RGB && frameData->pixelStride == 3 && lit1 >= lit0)
    {
        // On the frame image every lit column takes its colour, and all are filled row by row.
        columnFills.begin (lit0, lit1 - lit0 + 1);
        for (int px = lit0; px <= lit1; ++px)
        {
            const int level = juce::roundToInt ((1.0f - columnLight[(size_t) px]) * 255.0f);
            // Set back to 1 as soon as it is read, here and in the runs below. The array is
            // refilled only when the width changes, so a value left behind would darken into the
            // next paint's light.
            columnLight[(size_t) px] = 1.0f;
            if (level > 0)
                columnFills.set (px, columnColour.withAlpha ((juce::uint8) juce::jlimit (0, 255, level)));
        }
        columnFills.fill (*frameData, pixelClip, 0, height);
        return;
    }

    // Runs of equal light are one rectangle each.
    int runStart = lit0, runLevel = 0;
    // Goes one column past the last lit one, at level 0, so that the final run is drawn too.
    // Levels 12, 12, 5 give a rectangle two columns wide and another one column wide.
    for (int px = lit0; px <= lit1 + 1; ++px)
    {
        int level = 0;
        if (px <= lit1)
        {
            level = juce::roundToInt ((1.0f - columnLight[(size_t) px]) * 255.0f);
            columnLight[(size_t) px] = 1.0f;
        }

        if (level != runLevel || px > lit1)
        {
            if (runLevel > 0)
            {
                const auto colour = columnColour.withAlpha ((juce::uint8) juce::jlimit (0, 255, runLevel));
                const juce::Rectangle<int> column (runStart, 0, px - runStart, height);
                if (frameData != nullptr)
                {
                    gloam::framepixels::fillRect (*frameData, pixelClip, column, colour);
                }
                else
                {
                    g.setColour (colour);
                    // The runs are counted in pixels, so under a transform they are mapped back to
                    // the view's units. Their edges then fall on whole pixel columns again, and
                    // the height is simply the view's.
                    if (toPixels.isIdentity())
                        g.fillRect (column);
                    else
                        g.fillRect (juce::Rectangle<float> ((float) runStart, 0.0f, (float) (px - runStart), 1.0f)
                                        .transformedBy (toPixels.inverted()).withY (0.0f).withHeight (H));
                }
            }
            runStart = px;
            runLevel = level;
        }
    }
}

// Bolts stand on the rain layer's timeline and end at the rain's height for their frame. The flash
// that follows is drawn once for the whole view, from the frame at the play head.
void WorldCanvas::paintLightning (juce::Graphics& g, float W, float H, bool software)
{
    const auto& t = timelines[WorldEngine::rainLayer];

    for (int i = frameIndexAtX (t.map, std::max (paintFromX, -20.0f)); i < framesRead; ++i)
    {
        const auto& f = frame (i);
        if (f.thunderLevel < 0.72f || f.lastStrikeDistance > 0.45f)
            continue;

        const float fx = timelineX (t, frameEnd (i));
        if (fx < -20.0f)
            continue;

        // Seeded with the frame's own index: a bolt keeps its shape while it scrolls away.
        juce::Random r ((juce::int64) (nextFrameIndex - (std::uint64_t) framesRead + (std::uint64_t) i));
        shape.clear();
        // A bolt's shape depends on the order in which numbers are drawn from r, so an added or
        // moved draw reshapes all that follows it. The seed holds between paints: with 300 frames
        // read, index 299 at a next index of 1000 and index 298 at 1001 both give 999.
        float x = fx + r.nextFloat() * 12.0f - 6.0f;
        shape.startNewSubPath (x, 0.0f);

        // Six to eight segments of equal height, each shifted sideways by at most 17 units; the
        // last one ends exactly at bottom.
        const int n = 6 + r.nextInt (3);
        const float bottom = scene::rainY (f.dropSize, H);
        for (int j = 1; j <= n; ++j)
        {
            x += (r.nextFloat() - 0.5f) * 34.0f;
            const float y = (float) j * bottom / (float) n;
            shape.lineTo (x, y);

            // About half the bolts fork at their middle joint. The branch is drawn first, then a
            // new sub-path starts back at the joint so that the trunk goes on from there and not
            // from the branch's tip.
            if (j == n / 2 && r.nextFloat() < 0.5f)
            {
                shape.lineTo ((r.nextFloat() - 0.5f) * 60.0f + x, y + 30.0f);
                shape.startNewSubPath (x, y);
            }
        }

        // Both factors begin at 0 on the thresholds tested above, so a bolt fades in and doesn't
        // pop up. A level of 0.86 and a distance of 0.225 give 0.5 each, and the core's alpha is
        // 0.55 * 0.25, about 0.14, before layerAlpha.
        const float A = (f.thunderLevel - 0.72f) / 0.28f;
        const float B = 1.0f - f.lastStrikeDistance / 0.45f;
        strokeLines (g, shape, at (boltColour, 0.1f * A * B * layerAlpha), juce::PathStrokeType (5.0f));
        strokeLines (g, shape, at (boltColour, 0.55f * A * B * layerAlpha), juce::PathStrokeType (1.4f));
    }

    // The flash belongs to the sky painted here; while OpenGL draws the sky, this pass ends with
    // the bolts.
    if (! software)
        return;

    // The whole sky flashes with the thunder heard now.
    const auto& pt = timelines[0];
    const int p = scene::playHeadFrame (pt.writePos, pt.writePos - pt.playPos, framesRead, nextFrameIndex);
    // A negative index means that no frame read lies at the play head, so this test has to come
    // before frame (p).
    if (p < 0 || frame (p).thunderLevel <= 0.05f)
        return;

    const auto thunder = scene::thunderAt (frame (p), engine.handThunderLevel.load (std::memory_order_relaxed),
                                           engine.handThunderDistance.load (std::memory_order_relaxed));
    const auto flash = at (flashColour, scene::flashAlpha (thunder) * layerAlpha);
    if (frameData != nullptr)
    {
        // The rectangle is in the frame's own pixels, not the view's units, and pixelClip confines
        // it to the part being painted.
        gloam::framepixels::fillRect (*frameData, pixelClip, { frameData->width, frameData->height }, flash);
        return;
    }
    g.setColour (flash);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, W, H));
}
