// The world view's particles as the view moves, paints and hands them on, its film grain, and the
// scene it gives the OpenGL sky. The particles' own rules are in Particles.cpp.

#include "ui/world/WorldCanvas.h"

#include "platform/Environment.h"
#include "ui/shell/Theme.h"
#include "ui/world/SceneMath.h"

#include <algorithm>
#include <cmath>

namespace scene = gloam::scene;

namespace
{
    juce::Colour at (juce::Colour c, float alpha) noexcept
    {
        return c.withAlpha (scene::clamp01 (alpha));
    }

    const juce::Colour white { 0xffffffff };

    std::array<float, 3> rgb (juce::Colour c) noexcept
    {
        return { c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue() };
    }

    // The top 7 bits of the generator's 48-bit state after one step: 0..127.
    int grainOffset (juce::Random& rng) noexcept
    {
        return (int) ((juce::uint32) rng.nextInt() >> 25);
    }
}

//==================================================================================================
bool WorldCanvas::softwareSprites() const
{
    // Read once per process. (JUCE 7's native images are software images on Linux: there the
    // switch changes nothing.)
    static const bool asked = platform::isSwitchOn ("QX_GLOAMWOOD_SWSPRITES");
    return frozen || useGL || asked;
}

juce::Image WorldCanvas::makeSpriteImage (int width, int height) const
{
    return gloam::sprites::makeImage (width, height, softwareSprites());
}

void WorldCanvas::makeGrainTexture()
{
    grainTexture = gloam::sprites::makeGrain (softwareSprites());
}

//==================================================================================================
void WorldCanvas::advanceParticles (float dt)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    if (W < 10.0f || H < 10.0f || framesRead < 2)
        return;

    const auto& f = newestFrame();
    const float wind = effectiveWindLevel (f);
    driftPhase += (wind * 18.0f + 6.0f) * dt;

    gloam::ParticleTick tick;
    tick.width = W;
    tick.height = H;
    tick.wind = wind;
    tick.withOpenGL = skyOnOpenGL();
    tick.cap = particleCap;
    tick.dt = dt;
    gloam::advanceParticles (particles, f, tick, rng, rainCarry);
}

//==================================================================================================
void WorldCanvas::fillSkyScene()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    if (W < 10.0f || H < 10.0f || framesRead < 2)
        return;

    const auto& f = newestFrame();
    const auto& theme = gloam::currentTheme();
    auto& s = skyScene;

    const float daylight = scene::daylight (f.dayPhase);
    s.uDay = daylight;
    s.uGust = f.windLevel;
    s.uTilt = f.windTone;
    s.uFogDensity = scene::clamp01 (scene::fogDensity (f));
    s.uFogPhase = driftPhase;
    s.uHorizonY = scene::clamp01 ((scene::windY (f.windTone, H) + 0.05f * H) / H);

    const double writePos = (double) engine.writePos.load (std::memory_order_relaxed);
    const double lag = engine.lag.load (std::memory_order_relaxed);
    const int p = std::max (0, scene::playHeadFrame (writePos, lag, framesRead, nextFrameIndex));
    const auto thunder = scene::thunderAt (frame (p), engine.handThunderLevel.load (std::memory_order_relaxed),
                                           engine.handThunderDistance.load (std::memory_order_relaxed));
    s.uThunderLight = levelFactor (WorldEngine::rainLayer) * std::min (scene::flashAlpha (thunder), 0.12f);

    const float J = std::max (daylight, 1.0f - daylight);
    s.uCel = { std::sin (scene::twoPi * f.dayPhase) * 0.42f + 0.5f, 0.3f - J * 0.24f, J * 0.1f + 0.05f,
               daylight > 0.5f ? 1.0f : 0.0f };
    s.uInk = rgb (theme.windDim.interpolatedWith (theme.wind, f.windTone));
    s.uSkyNight = rgb (theme.skyNight);
    s.uSkyDay = rgb (theme.skyDay);
    s.uSkyGround = rgb (theme.skyGround);
    s.uTime = animationTime;

    // The particles where the fingers have moved them, as the software painter would draw them.
    collectBendPoints();
    std::array<float, 7> levels {};
    for (int kind = 0; kind < (int) levels.size(); ++kind)
        levels[(size_t) kind] = layerLevelAlpha (kind);

    int count = 0;
    for (const auto& particle : particles)
    {
        if (count >= gloam::SkyScene::maxSprites)
            break;
        if (particle.kind == rainDrop || particle.kind == splash)
            continue;

        const auto place = bend (particle.x, particle.y);
        const float level = levels[(size_t) juce::jlimit (0, 6, particle.kind)];
        if (gloam::toSkySprite (particle, place.x, place.y, W, H, level, daylight, s.sprites[(size_t) count]))
            ++count;
    }
    s.spriteCount = count;

    sky.publish (s);
}

//==================================================================================================
void WorldCanvas::paintParticles (juce::Graphics& g)
{
    if (particles.empty())
        return;

    const auto& theme = gloam::currentTheme();
    const bool allKinds = ! skyOnOpenGL();

    // On the frame image the streaks are filled one by one with our own pixel routine (see
    // drawStreaks); elsewhere gathered into the renderer's paths.
    const bool ownStreaks = frameData != nullptr;
    rainQuads.clear();
    windQuads.clear();
    if (ownStreaks && rainQuads.capacity() < 2 * particleCap)
    {
        // Room for every particle at the cap (a drop is two streaks), made once.
        rainQuads.reserve (2 * particleCap);
        windQuads.reserve (particleCap);
        discPoints.reserve (64);
    }
    auto streak = [this] (std::vector<Streak>& quads, juce::Point<float> a, juce::Point<float> b, float thickness, float alpha)
    {
        // The rectangle a path's line segment is, alpha as the batch rounds it, in the frame's pixels.
        const auto level = juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f));
        if (level == 0)
            return;
        const juce::Line<float> line (a, b), reversed = line.reversed();
        const float half = 0.5f * thickness;
        quads.push_back ({ { pixelOf (line.getPointAlongLine (0.0f, half)), pixelOf (line.getPointAlongLine (0.0f, -half)),
                             pixelOf (reversed.getPointAlongLine (0.0f, half)), pixelOf (reversed.getPointAlongLine (0.0f, -half)) },
                           (juce::uint8) level });
    };

    // The level factors of this paint, by kind.
    const float rainLevel = paintLevels[WorldEngine::rainLayer];
    const std::array<float, 7> levels { rainLevel, paintLevels[WorldEngine::windLayer], paintLevels[WorldEngine::waterLayer],
                                        paintLevels[WorldEngine::insectLayer], rainLevel, 1.0f, 1.0f };

    for (const auto& p : particles)
    {
        if (! allKinds && p.kind != rainDrop && p.kind != splash)
            continue;

        const auto place = bend (p.x, p.y);
        const float x = place.x, y = place.y;
        const float k = scene::clamp01 (p.life / p.maxLife);
        const float v = levels[(size_t) juce::jlimit (0, 6, p.kind)] * k;

        switch (p.kind)
        {
            // Rain and wind streaks are many and all of one colour each: gathered by alpha, and
            // filled after the loop (blends of one colour give the same in any order).
            case rainDrop:
            {
                const juce::Point<float> head (x, y), tail (x - p.vx * 0.03f, y - p.size);
                const auto middle = (tail + head) * 0.5f;
                if (ownStreaks)
                {
                    streak (rainQuads, tail, middle, 1.0f, 0.09f * v);
                    streak (rainQuads, middle, head, 1.0f, 0.27f * v);
                }
                else
                {
                    rainStreaks.at (0.09f * v).addLineSegment ({ tail, middle }, 1.0f);
                    rainStreaks.at (0.27f * v).addLineSegment ({ middle, head }, 1.0f);
                }
                break;
            }

            case windWisp:
            {
                const float o = std::sin (p.phase) * 3.0f;
                const juce::Point<float> from (x, y + o), to (x + p.size, y + 0.4f * o);
                if (ownStreaks)
                    streak (windQuads, from, to, 1.4f, 0.1f * v);
                else
                    windStreaks.at (0.1f * v).addLineSegment ({ from, to }, 1.4f);
                break;
            }

            case waterDrop:
                fillDisc (g, x, y, p.size, at (theme.water, 0.5f * v));
                break;

            case firefly:
            {
                const float F = (std::sin (p.phase) * 0.5f + 0.5f) * 0.55f + 0.45f;
                const float box = 8.0f * p.size;
                const int side = juce::roundToInt (box);

                // At whole pixels, from the glow made at that side: a stretched image between
                // pixels would be resampled on every draw. On the frame image, the side and the
                // place in its pixels.
                const float opacity = scene::clamp01 (0.35f * v * F);
                g.setOpacity (opacity);
                const auto centre = pixelOf (x, y);
                const int pixelSide = toPixels.isIdentity() ? side : juce::roundToInt (box * pixelScale);
                if (auto* glow = glowOfSide (pixelSide))
                {
                    const int gx = juce::roundToInt (centre.x - (float) pixelSide * 0.5f), gy = juce::roundToInt (centre.y - (float) pixelSide * 0.5f);
                    stampImage (g, pixelClip, glow->image, glow->prepared, gx, gy, opacity);
                }
                else if (glowSprite.isValid())
                {
                    g.drawImage (glowSprite, { x - 4.0f * p.size, y - 4.0f * p.size, box, box });
                }

                if (stats.enabled())
                    stats.countBlit();

                fillDisc (g, x, y, p.size * 0.5f, at (theme.insectsLight, 0.9f * v * F));
                break;
            }

            case splash:
            {
                // A 1-px outline: the ring between two ellipses, without a stroke.
                const float r = (1.0f - k) * 7.0f + 1.5f;
                shape.clear();
                shape.addEllipse (x - r - 0.5f, y - 0.35f * r - 0.5f, 2.0f * r + 1.0f, 0.7f * r + 1.0f);
                shape.addEllipse (x - r + 0.5f, y - 0.35f * r + 0.5f, 2.0f * r - 1.0f, 0.7f * r - 1.0f);
                shape.setUsingNonZeroWinding (false);
                g.setColour (at (theme.rain, 0.35f * v));
                g.fillPath (shape);
                shape.setUsingNonZeroWinding (true);
                break;
            }

            case spark:
            {
                const float r = 3.0f * p.size;
                fillRadial (g, juce::Colour (p.colour), 0.4f * v, x, y, r, { x - r, y - r, 2.0f * r, 2.0f * r }, true);
                break;
            }

            case mote:
                fillDisc (g, x, y, p.size, at (white, 0.05f * v));
                break;

            default:
                break;
        }
    }

    drawStreaks (g, windQuads, theme.wind);
    drawStreaks (g, rainQuads, theme.rain);
    windStreaks.fill (g, theme.wind);
    rainStreaks.fill (g, theme.rain);
}

void WorldCanvas::fillDisc (juce::Graphics& g, float cx, float cy, float radius, juce::Colour colour)
{
    shape.clear();
    shape.addEllipse (cx - radius, cy - radius, radius * 2.0f, radius * 2.0f);

    // On the frame image: the polygon the renderer's fill would flatten the circle into (in the
    // frame's pixels), filled at its exact shares of the pixels (see drawStreaks). The renderer
    // would make an edge table and storage for each of the many small discs of a paint.
    if (frameData != nullptr && columnSpansUsed)
    {
        discPoints.clear();
        for (juce::PathFlatteningIterator i (shape, toPixels); i.next();)
        {
            if (discPoints.empty())
                discPoints.push_back ({ i.x1, i.y1 });
            discPoints.push_back ({ i.x2, i.y2 });
        }
        if (smallShapes.fill (*frameData, pixelClip, discPoints.data(), (int) discPoints.size(), colour))
            return;
    }

    g.setColour (colour);
    g.fillPath (shape);
}

void WorldCanvas::drawStreaks (juce::Graphics& g, const std::vector<Streak>& quads, juce::Colour colour)
{
    // A few pixels each: the renderer would build an edge table (and storage) per alpha. Where a
    // streak of one alpha crosses another of the same alpha it is blended twice here, once by the
    // renderer's fill of the two as one path: a few pixels of a paint, by a few levels.
    if (quads.empty())
        return;

    // (Streaks are gathered only on the frame image, in its pixels.)
    for (const auto& q : quads)
    {
        const auto c = colour.withAlpha (q.alpha);
        if (smallShapes.fill (*frameData, pixelClip, q.corners.data(), 4, c))
            continue;

        shape.clear();
        shape.addQuadrilateral (q.corners[0].x, q.corners[0].y, q.corners[1].x, q.corners[1].y,
                                q.corners[2].x, q.corners[2].y, q.corners[3].x, q.corners[3].y);
        g.setColour (c);
        g.fillPath (shape, toPixels.inverted());
    }
}

void WorldCanvas::paintGrain (juce::Graphics& g)
{
    if (! grainTexture.isValid() || grainSkipped)
        return;

    // A new place every paint, so the grain shimmers; a frozen view keeps it still and leaves the
    // generator alone.
    int ox = 0, oy = 0;
    if (! frozen)
    {
        ox = grainOffset (rng);
        oy = grainOffset (rng);
    }

    // OpenGL repeats the tile itself, in one textured fill.
    if (paintingOnOpenGL)
    {
        g.saveState();
        g.setTiledImageFill (grainTexture, -ox, -oy, 1.0f);
        g.fillAll();
        g.restoreState();
        return;
    }

    // In software the same as a tiled fill anchored at (-ox, -oy), drawn as whole images: a strip
    // of tiles along the width (made again when the width changes), stamped down a tile at a
    // time. A tiled fill costs the software renderer about twice as much per pixel. All of it in
    // the view's pixels (the frame's, or the context's): the tile at their scale (its side a whole
    // number of pixels), placed at the whole pixel nearest its anchor.
    const int W = pixelBounds.getWidth(), H = pixelBounds.getHeight();
    const int tile = std::max (1, juce::roundToInt ((float) grainTexture.getWidth() * pixelScale));
    if (W <= 0 || H <= 0 || tile <= 0)
        return;

    if (! grainStrip.isValid() || grainStrip.getWidth() != W + tile || grainStrip.getHeight() != tile)
    {
        auto tileImage = grainTexture;
        if (tile != grainTexture.getWidth())
            tileImage = grainTexture.rescaled (tile, tile, juce::Graphics::highResamplingQuality);

        grainStrip = makeSpriteImage (W + tile, tile);
        grainLaidOut.pixelStride = 0;
        juce::Graphics s (grainStrip);
        for (int x = 0; x < grainStrip.getWidth(); x += tile)
            s.drawImageAt (tileImage, x, 0);
    }

    // The anchor a whole number of tiles up and left, so that the stamps cover the view.
    const auto at = pixelOf ((float) -ox, (float) -oy);
    juce::Point<int> anchor (juce::roundToInt (at.x), juce::roundToInt (at.y));
    while (anchor.x > 0)
        anchor.x -= tile;
    while (anchor.y > 0)
        anchor.y -= tile;

    if (frameData != nullptr)
    {
        const int stride = frameData->pixelFormat == juce::Image::RGB ? 3 : 4;
        if (grainLaidOut.pixelStride != stride || grainLaidOut.width != grainStrip.getWidth())
            gloam::framepixels::layOut (grainStrip, frameData->pixelFormat, grainLaidOut);

        // Over an RGB frame the vignette, drawn next, blends the grain in as it darkens: one pass
        // over the frame instead of two (see paintVignette).
        if (frameData->pixelFormat == juce::Image::RGB && frameData->pixelStride == 3)
        {
            grainForVignette = true;
            grainAt = anchor;
            return;
        }
    }

    blendGrain (g, anchor.x, anchor.y);
}

void WorldCanvas::blendGrain (juce::Graphics& g, int x, int y)
{
    // Into the frame's own pixels where it has them (the same blend, byte by byte).
    if (frameData != nullptr && grainLaidOut.isValid())
    {
        bool laidOut = true;
        for (int top = y; top < pixelBounds.getHeight() && laidOut; top += grainStrip.getHeight())
            laidOut = gloam::framepixels::blendLaidOut (*frameData, pixelClip, grainLaidOut, x, top);
        if (laidOut)
            return;
    }

    g.setOpacity (1.0f);
    for (int top = y; top < pixelBounds.getHeight(); top += grainStrip.getHeight())
        drawAtPixels (g, grainStrip, x, top);
}
