#include "ui/world/WorldCanvas.h"

#include "platform/Environment.h"
#include "platform/MemoryRelease.h"
#include "platform/OpenGLRendering.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Room kept so that a gesture or a tick never grows these lists while it runs.
    constexpr size_t rippleRoom = 256;
    constexpr size_t streakRoom = 64;
    constexpr size_t throwRoom = 32;
    constexpr size_t bendRoom = 256;

    bool computeUseGL (bool frozen, bool marrowby, bool forced)
    {
        if (frozen)
            return false;   // a frozen test picture is always the software one

        if (platform::isSwitchOn ("QX_GLOAMWOOD_NOGL"))
            return false;

        return ! marrowby || forced;
    }
}

//==================================================================================================
WorldCanvas::WorldCanvas (WorldEngine& engineToUse)
    : engine (engineToUse),
      frozen (platform::isSwitchOn ("QX_UITEST_FREEZE")),
      marrowbyHost (platform::isSwitchOn ("QX_MARROWBY_HOST")),
      forceGL (platform::isSwitchOn ("QX_GLOAMWOOD_FORCE_GL")),
      useGL (computeUseGL (frozen, marrowbyHost, forceGL)),
      sender (engineToUse),
      clock (core::ui::systemMillisecondClock()),
      showingTest ([] (const juce::Component& c) { return core::isReallyShowing (c); }),
      coveredTest ([] (const juce::Component& c) { return core::isFullyCovered (c); }),
      sky (gloam::SkyScene::defaults (gloam::defaultTheme())),
      gl (contextPort, useGL)
{
    setOpaque (! useGL);

    frames.resize ((size_t) frameCapacity);
    particleCap = gloam::particleCap (useGL, marrowbyHost);
    particles.reserve (particleCap);
    ripples.reserve (rippleRoom);
    releaseStreaks.reserve (streakRoom);
    throws.reserve (throwRoom);
    bendPoints.reserve (bendRoom);
    lowerEdge.reserve ((size_t) frameCapacity);

    stats = gloam::PaintStats (platform::readSwitch ("QX_GLOAMWOOD_PAINTSTATS"));

    makeGrainTexture();
    rebuildSprites();

    if (useGL)
    {
        openGLContext.setRenderer (this);
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        openGLContext.setContinuousRepainting (false);
        openGLContext.setComponentPaintingEnabled (true);
    }

    timerHz = marrowbyHost ? 30 : 60;
    startTimer (1000 / timerHz);
}

WorldCanvas::~WorldCanvas()
{
    stopTimer();
    gl.shutDown();

    // Nothing the view held may outlive it: fingers and throws let go, lenses too (a loop window
    // left set would play old audio at the next grip) and the layers return to unity gain.
    letGoOfEverything (nowMs());

    for (int k = 0; k < numLayers; ++k)
    {
        auto& lens = engine.lenses[(size_t) k];
        lens.held.exchange (0);
        lens.looping.exchange (0);
        engine.gainTarget[(size_t) k].store (1.0f, std::memory_order_relaxed);
    }

    // The OpenGL context and its render thread are gone by now (JUCE lets go of them as soon as
    // the view leaves its window): what their frames made and freed goes back to the system, so
    // the host does not keep the largest frame of every editor it has closed.
    platform::releaseFreedMemory();
}

//==================================================================================================
void WorldCanvas::ContextPort::attachContext()
{
    canvas.openGLContext.attachTo (canvas);
}

void WorldCanvas::ContextPort::detachContext()
{
    canvas.openGLContext.detach();
}

bool WorldCanvas::ContextPort::contextStillAttached() const
{
    return canvas.openGLContext.isAttached() || canvas.openGLContext.getTargetComponent() != nullptr;
}

bool WorldCanvas::ContextPort::targetShowing() const
{
    return canvas.isShowing();
}

void WorldCanvas::ContextPort::post (std::function<void()> call)
{
    juce::MessageManager::callAsync (std::move (call));
}

void WorldCanvas::suspendGL()
{
    gl.suspend();
}

void WorldCanvas::resumeGL()
{
    leaveOpenGLBeforeAttaching();
    gl.resume();
}

namespace
{
    std::function<juce::String()>& displayRenderingProbe()
    {
        static std::function<juce::String()> probe;
        return probe;
    }
}

void WorldCanvas::setDisplayRenderingProbeForTest (std::function<juce::String()> probe)
{
    displayRenderingProbe() = std::move (probe);
}

void WorldCanvas::leaveOpenGLBeforeAttaching()
{
    // Asked once, when an attach first comes due (the view is on screen by then). Asked for by
    // name, OpenGL stays.
    if (displayAsked || ! useGL || forceGL || ! isShowing())
        return;

    displayAsked = true;
    const auto& probe = displayRenderingProbe();
    const auto why = probe ? probe() : platform::openGLRendersOnlyOnTheProcessor();

    if (why.isNotEmpty())
        leaveOpenGL (why);
}

void WorldCanvas::pixelScaleChanged()
{
    gl.resized();
}

void WorldCanvas::rebuildSprites()
{
    const auto& theme = gloam::currentTheme();
    clearColour.store (theme.skyNight.getARGB(), std::memory_order_relaxed);

    // The kept sky and fog take the new colours at the next paint.
    backdrop = {};
    backFog.image = {};
    frontFog.image = {};

    // The rain hits and water ring events are stamped from these, one size per strength step:
    // a few hundred small images a paint cost far less as prepared images than as paths.
    auto sprite = [this] (int side) { return makeSpriteImage (side, side); };

    auto fillDisc = [] (juce::Graphics& g, float side, float diameter, juce::Colour colour)
    {
        g.setColour (colour);
        g.fillEllipse ((side - diameter) * 0.5f, (side - diameter) * 0.5f, diameter, diameter);
    };

    for (size_t b = 0; b < rainSprites.size(); ++b)
    {
        const float c = 1.0f + 2.2f * (float) b / 5.0f;
        const int side = (int) std::ceil (4.8f * c) + 2;
        rainDiscs[b] = { 4.8f * c, 2.0f * c, theme.rain.withAlpha ((juce::uint8) 74), theme.rain.withAlpha ((juce::uint8) 255) };
        rainSprites[b] = sprite (side);
        juce::Graphics g (rainSprites[b]);
        fillDisc (g, (float) side, rainDiscs[b].outer, rainDiscs[b].outerColour);
        fillDisc (g, (float) side, rainDiscs[b].inner, rainDiscs[b].innerColour);
    }

    for (size_t b = 0; b < waterSprites.size(); ++b)
    {
        const float e = 1.2f + 2.0f * (float) b / 5.0f;
        const int side = (int) std::ceil (2.0f * e) + 2;
        waterDiscs[b] = { 2.0f * e, 0.0f, theme.water.withAlpha ((juce::uint8) 255), {} };
        waterSprites[b] = sprite (side);
        juce::Graphics g (waterSprites[b]);
        fillDisc (g, (float) side, waterDiscs[b].outer, waterDiscs[b].outerColour);
    }

    // A firefly's glow; the same at each whole-pixel size a firefly draws it is made again when
    // first needed. The hit sprites at the frame's scale too.
    glowSprite = gloam::sprites::makeGlow (theme.insectsLight, softwareSprites());
    glowSides.assign ((size_t) (maxGlowSide + 1), {});
    pixelSpriteScale = 0.0f;
}

WorldCanvas::SizedGlow* WorldCanvas::glowOfSide (int side)
{
    if (side < minGlowSide || side > maxGlowSide || ! glowSprite.isValid())
        return nullptr;

    auto& glow = glowSides[(size_t) side];
    if (! glow.image.isValid())
    {
        glow.image = gloam::sprites::makeGlowOfSide (glowSprite, side, softwareSprites());
        glow.prepared = {};
    }
    return &glow;
}

void WorldCanvas::parentHierarchyChanged()
{
    leaveOpenGLBeforeAttaching();
    gl.hierarchyChanged();
}

void WorldCanvas::resized()
{
    glWidth.store (getWidth(), std::memory_order_relaxed);
    glHeight.store (getHeight(), std::memory_order_relaxed);
    gl.resized();
}

void WorldCanvas::newOpenGLContextCreated()
{
    sky.create (openGLContext);

    // JUCE 7 leaves a new context current on its render thread until the first frame has been
    // drawn. A view closed before that frame (a short-lived editor, a busy machine) has its
    // context shut down on the message thread while the render thread still holds it: Mesa then
    // only marks it destroyed, and the shared render thread ends with it still current, so the
    // context and its window-sized buffers are never freed. Every frame and the shutdown make
    // the context current again themselves, so letting go of it here costs nothing.
    juce::OpenGLContext::deactivateCurrentContext();
}

void WorldCanvas::renderOpenGL()
{
    // Where the sky draws nothing (too small, or its programs did not build: the view then
    // paints its software sky over this), the frame starts from the night colour.
    if (! sky.render (openGLContext, glWidth.load (std::memory_order_relaxed), glHeight.load (std::memory_order_relaxed)))
        juce::OpenGLHelpers::clear (juce::Colour (clearColour.load (std::memory_order_relaxed)));
}

void WorldCanvas::openGLContextClosing()
{
    sky.close();
}

//==================================================================================================
void WorldCanvas::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    auto& context = g.getInternalContext();

    // The view is painted into a kept frame image of its own pixels, whatever its scale, whose
    // pixels the view's own routines reach directly, and drawn in one copy: in software, and
    // always under OpenGL, where it becomes one texture (transparent where the OpenGL sky shows
    // through). The view maps its units to those pixels itself: JUCE's renderer would resample
    // every image and sprite, and stroke and fill every path at many times the work.
    const bool onOpenGL = gl.glAttached;
    if (! frameImageUsed || width <= 0 || height <= 0 || ! (onOpenGL || gloam::framepixels::paintsInSoftware (g)))
    {
        // Straight into the context: its pixels are the view's at its scale, from where its
        // corner falls (as for the frame image, below).
        const juce::ScopedValueSetter<bool> straight (paintingOnOpenGL, onOpenGL);
        const float scale = std::max (0.01f, context.getPhysicalPixelScaleFactor());
        toPixels = juce::AffineTransform::scale (scale).translated (onOpenGL ? juce::Point<float>() : pixelOriginWithin());
        pixelScale = scale;
        pixelBounds = { std::max (1, (int) std::ceil (toPixels.getTranslationX() + (float) width * scale - 0.001f)),
                        std::max (1, (int) std::ceil (toPixels.getTranslationY() + (float) height * scale - 0.001f)) };
        pixelClip = g.getClipBounds().transformedBy (toPixels);
        lastFrame = {};
        paintView (g);
        return;
    }

    // A scaled editor may place the view's corner between two pixels: the frame starts at the
    // pixel it falls in, and is drawn there whole.
    const float scale = std::max (0.01f, context.getPhysicalPixelScaleFactor());
    const auto origin = onOpenGL ? juce::Point<float>() : pixelOriginWithin();
    const auto toFrame = juce::AffineTransform::scale (scale).translated (origin);
    const int pw = std::max (1, (int) std::ceil (origin.x + (float) width * scale - 0.001f));
    const int ph = std::max (1, (int) std::ceil (origin.y + (float) height * scale - 0.001f));
    const bool overSky = skyOnOpenGL();
    const auto format = overSky ? juce::Image::ARGB : juce::Image::RGB;

    if (! frameImage.isValid() || frameImage.getWidth() != pw || frameImage.getHeight() != ph || frameImage.getFormat() != format)
        frameImage = juce::Image (format, pw, ph, overSky, juce::SoftwareImageType());

    lastFrame = frameImage.getBounds();
    const bool plain = toFrame.isIdentity();
    const auto clip = g.getClipBounds().transformedBy (toFrame).getIntersection (frameImage.getBounds());

    {
        const juce::Image::BitmapData data (frameImage, juce::Image::BitmapData::readWrite);
        if (overSky)
            gloam::framepixels::clearLayer (data, clip);

        juce::Graphics frame (frameImage);
        frame.reduceClipRegion (clip);
        if (! plain)
            frame.addTransform (toFrame);

        frameData = &data;
        toPixels = toFrame;
        pixelScale = scale;
        pixelBounds = frameImage.getBounds();
        pixelClip = clip;
        paintView (frame);
        frameData = nullptr;
    }

    if (plain)
    {
        g.drawImageAt (frameImage, 0, 0);
        return;
    }

    // Whole pixels: the context's own scale undone, to within rounding, is a plain copy.
    const juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (frameImage, toFrame.inverted());
}

juce::Point<float> WorldCanvas::pixelOriginWithin() const
{
    // Painted for its window, the view's corner lands where its place in the window, in the
    // window's pixels, puts it (the window's own pixels start at whole pixels).
    auto* peer = getPeer();
    if (peer == nullptr)
        return {};

    const auto& top = peer->getComponent();
    const auto corner = top.getLocalPoint (this, juce::Point<float>());
    const float topScale = (float) peer->getPlatformScaleFactor()
                           * (top.getWidth() > 0 ? (float) peer->getBounds().getWidth() / (float) top.getWidth() : 1.0f);
    const auto at = corner * topScale;
    return { at.x - std::floor (at.x), at.y - std::floor (at.y) };
}

void WorldCanvas::drawAtPixels (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    // Through the renderer at whole pixels of the frame: its scale undone, to within rounding.
    if (toPixels.isIdentity())
    {
        g.drawImageAt (image, x, y);
        return;
    }
    const juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) x, (float) y).followedBy (toPixels.inverted()));
}

//==================================================================================================
void WorldCanvas::setClock (core::ui::MillisecondClock newClock)
{
    clock = newClock ? std::move (newClock) : core::ui::systemMillisecondClock();
}

void WorldCanvas::setShowingTest (std::function<bool (const juce::Component&)> test)
{
    if (test)
        showingTest = std::move (test);
    else
        showingTest = [] (const juce::Component& c) { return core::isReallyShowing (c); };
}

void WorldCanvas::setCoveredTest (std::function<bool (const juce::Component&)> test)
{
    if (test)
        coveredTest = std::move (test);
    else
        coveredTest = [] (const juce::Component& c) { return core::isFullyCovered (c); };
}

double WorldCanvas::nowMs() const
{
    return clock();
}

juce::Colour WorldCanvas::layerColour (int layer)
{
    const auto& t = gloam::currentTheme();
    switch (layer)
    {
        case 0: return t.wind;
        case 1: return t.rain;
        case 3: return t.water;
        case 4: return t.horizon;
        default: return t.insects;
    }
}

float WorldCanvas::touchMassValue() const
{
    return touchMass ? juce::jlimit (0.0f, 1.0f, touchMass()) : 0.5f;
}

float WorldCanvas::touchEnergyValue() const
{
    return touchEnergy ? juce::jlimit (0.0f, 1.0f, touchEnergy()) : 0.0f;
}

void WorldCanvas::addRipple (float x, float y, juce::Colour colour, float radius, float alpha)
{
    // The oldest gives way when the list is full, so adding never reallocates.
    if (ripples.size() >= rippleRoom)
        ripples.erase (ripples.begin());

    Ripple r;
    r.x = x;
    r.y = y;
    r.radius = radius;
    r.alpha = alpha;
    r.bornMs = nowMs();
    r.colour = colour.getARGB();
    ripples.push_back (r);
}

//==================================================================================================
int WorldCanvas::frameIndexAtX (const gloam::ViewMap& map, float x) const noexcept
{
    return gloam::frameIndexAtX (map, framesRead, nextFrameIndex, x);
}
