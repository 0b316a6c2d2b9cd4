#pragma once

#include "engine/WorldEngine.h"
#include "ui/shell/PointerInput.h"
#include "ui/world/AlphaBatch.h"
#include "ui/world/GlAttachMachine.h"
#include "ui/world/PaintStats.h"
#include "ui/world/FramePixels.h"
#include "ui/world/Particles.h"
#include "ui/world/SkyRenderer.h"
#include "ui/world/Sprites.h"
#include "ui/world/TouchSender.h"
#include "ui/world/ViewMap.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

// The world view: the animated world, and the surface the user grips, pokes and flicks. Every
// pointer (mouse, pen or finger) becomes a grip finger, which holds the layers under it in time
// through their lenses, a touch finger, which plays the layer under it through touch commands,
// or both, in the proportion the touchVerb parameter sets. The timer tick copies the newest world
// frames, carries on what the gestures started and steers the layers' focus gains.
//
// Message thread only, except the OpenGL renderer callbacks. The engine belongs to the processor
// and outlives the view; the view writes only the engine's view-facing atomics and its command
// ring.
class WorldCanvas : public juce::Component,
                    public juce::Timer,
                    public juce::OpenGLRenderer,
                    public core::ui::PointerTarget
{
public:
    static constexpr int numLayers = WorldEngine::numLayers;
    static constexpr int frameCapacity = FrameHistory::capacity;

    explicit WorldCanvas (WorldEngine& engineToUse);
    ~WorldCanvas() override;

    //==============================================================================================
    // Hooks, filled by the editor; any may be empty. The five parameter hooks return raw values.
    std::function<void()> onNewWorld;
    std::function<int()> heldRailLayer;       // layer of the rail cell a finger holds, -1 none
    std::function<double()> railTouchTime;    // ms of the last rail touch
    std::function<float()> touchVerb;         // 0 grip .. 1 poke
    std::function<float()> touchMass;         // lens weight
    std::function<float()> touchReach;        // finger radius
    std::function<float()> touchFocus;        // layer gain focus
    std::function<float()> touchEnergy;       // touch strength
    // The raw level parameter of a layer (windLvl, rainLvl, insectLvl, waterLvl, horizonLvl for
    // layers 0..4). Empty: every layer is drawn as at full level.
    std::function<float (int layer)> layerLevel;

    //==============================================================================================
    // The editor covers or uncovers the view.
    void suspendGL();
    void resumeGL();
    // The editor's scale changed while the view's bounds did not: its pixel size changed.
    void pixelScaleChanged();
    // The theme changed: remakes what the view takes from it.
    void rebuildSprites();

    const gloam::GlAttachMachine& glState() const noexcept { return gl; }
    // OpenGL draws the sky (and the particles but rain and splashes) now: the context is
    // attached and its programs did not fail to build. Otherwise the view paints all of it.
    bool skyOnOpenGL() const noexcept { return gl.glAttached && ! sky.hasFailed(); }
    const gloam::SkyRenderer& skyRenderer() const noexcept { return sky; }
    gloam::SkyRenderer& skyRenderer() noexcept { return sky; }
    bool usesOpenGL() const noexcept { return useGL; }
    bool isFrozen() const noexcept { return frozen; }
    bool isMarrowbyHost() const noexcept { return marrowbyHost; }
    int timerRate() const noexcept { return timerHz; }

    //==============================================================================================
    // The frames the tick copied, oldest first: framesRead of them, the newest ending before frame
    // index nextFrameIndex.
    int numFrames() const noexcept { return framesRead; }
    std::uint64_t frameIndexEnd() const noexcept { return nextFrameIndex; }
    const WorldFrame& frame (int i) const noexcept
    {
        return frames[(size_t) ((nextFrameIndex - (std::uint64_t) framesRead + (std::uint64_t) i) & (frameCapacity - 1))];
    }
    double frameRate() const noexcept { return framesPerSecond; }
    // Frames the last tick copied out of the engine's history.
    int framesCopiedByLastTick() const noexcept { return lastFramesCopied; }

    // A layer's time axis as the view draws it now: bent while the layer's lens is not following,
    // its moment under the finger that holds it.
    gloam::ViewMap layerViewMap (int layer) const;
    // The first frame at or right of x on a map (framesRead when none).
    int frameIndexAtX (const gloam::ViewMap& map, float x) const noexcept;

    // One layer's time axis for one paint, with the values it was built from. The painters place
    // every moment of the layer with it, the gestures find the frame under a finger with the same
    // map, so what a finger touches is what is drawn under it.
    struct LayerTimeline
    {
        bool held = false;            // the lens is not following the play head
        float lensStrength = 0.0f;    // how far the axis is bent, 0 while following
        double lensPos = 0.0;         // the lens's moment (samples), 0 while following
        float gripX = 0.0f;           // where that moment is drawn
        double playPos = 0.0;
        float nowX = 0.0f;
        double writePos = 0.0;
        float width = 0.0f;
        float pxPerSample = 0.0f;
        gloam::ViewMap map;
    };

    // The timeline of a layer with the engine's positions as they are now.
    LayerTimeline layerTimeline (int layer) const;
    static float timelineX (const LayerTimeline& timeline, double position) noexcept;
    int frameIndexAtX (const LayerTimeline& timeline, float x) const noexcept { return frameIndexAtX (timeline.map, x); }

    // A point moved by the fingers on the view: pulled toward each finger close to it, turned a
    // little and dragged along with its motion.
    struct BendPoint
    {
        float x = 0, y = 0, vx = 0, vy = 0, strength = 0;
    };
    juce::Point<float> bend (float x, float y) const noexcept;

    // A frame's wind with the hand wind blended in while it sounds.
    float effectiveWindLevel (const WorldFrame& f) const noexcept;
    // sqrt of a layer's level, 0.4..1: how strongly the layer is drawn.
    float levelFactor (int layer) const;
    // The same factor for a kind of particle (sparks and motes: 1).
    float layerLevelAlpha (int particleKind) const;

    // The paint statistics (on when QX_GLOAMWOOD_PAINTSTATS names a file).
    const gloam::PaintStats& paintStatistics() const noexcept { return stats; }

    //==============================================================================================
    struct LayerHit
    {
        std::array<float, numLayers> weight {};
        bool any = false;
        int nearestHeld = -1;     // nearest layer another grip finger holds, -1 none
    };

    // How much of each layer lies under (x, y), each layer read from the frame drawn under x.
    LayerHit hitTestLayers (float x, float y) const;

    //==============================================================================================
    // What the gestures leave for the tick and the painters.
    struct GripFinger
    {
        float x = 0, y = 0;
        float downY = 0;
        float dxSmooth = 0, dySmooth = 0;
        double gripPos = 0;
        double lastRippleMs = 0;
        double speed = 0;             // world seconds per second
        double lastMoveMs = 0;
        std::array<float, numLayers> weight {};
        int loopLayer = -1;
        core::ui::PointerKey loopPartner { juce::MouseInputSource::InputSourceType::mouse, -1 };
        bool sky = false;
        double gripOffset = 0;

        bool holdsAny() const noexcept;
    };

    struct TouchFinger
    {
        int layer = 0;
        float x = 0, y = 0;
        double lastSendMs = 0;
        int lastRing = -1;
        float lastHeight = -1;
        float strength = 0;
        float speed = 0;              // canvas heights per second
        double lastMoveMs = 0;
        float lastSentStrength = -1;
        float weight = 1;
        float vx = 0, vy = 0;         // px per second
    };

    struct Throw : TouchFinger
    {
        float decay = 0;              // seconds
    };

    struct Ripple
    {
        float x = 0, y = 0, radius = 0, alpha = 0;
        double bornMs = 0;
        juce::uint32 colour = 0;
    };

    struct ReleaseStreak
    {
        float x = 0, y = 0, dx = 0, dy = 0, life = 0;
    };

    using Particle = gloam::Particle;
    using ParticleKind = gloam::ParticleKind;
    static constexpr ParticleKind rainDrop = gloam::rainDrop, windWisp = gloam::windWisp, waterDrop = gloam::waterDrop,
                                  firefly = gloam::firefly, splash = gloam::splash, spark = gloam::spark, mote = gloam::mote;

    using FingerKey = core::ui::PointerKey;

    const std::map<FingerKey, GripFinger>& grips() const noexcept { return gripFingers; }
    const std::map<FingerKey, TouchFinger>& touches() const noexcept { return touchFingers; }
    const std::vector<Throw>& throwList() const noexcept { return throws; }
    const std::vector<Ripple>& rippleList() const noexcept { return ripples; }
    const std::vector<ReleaseStreak>& streakList() const noexcept { return releaseStreaks; }
    const std::vector<Particle>& particleList() const noexcept { return particles; }
    std::size_t particleLimit() const noexcept { return particleCap; }
    float driftClock() const noexcept { return driftPhase; }
    const std::array<juce::Image, 6>& rainSpriteImages() const noexcept { return rainSprites; }
    const std::array<juce::Image, 6>& waterSpriteImages() const noexcept { return waterSprites; }
    const juce::Image& glowSpriteImage() const noexcept { return glowSprite; }
    const juce::Image& grainImage() const noexcept { return grainTexture; }
    // The scene the tick handed to the OpenGL sky last (it builds one only while attached).
    const gloam::SkyScene& lastSkyScene() const noexcept { return skyScene; }
    float rowGlowOf (int layer) const noexcept { return rowGlow[(size_t) layer]; }
    float newWorldFlashLevel() const noexcept { return newWorldFlash; }
    juce::Rectangle<int> newWorldButtonBounds() const noexcept { return newWorldButton; }
    float animationSeconds() const noexcept { return animationTime; }
    const gloam::TouchSender& commandSender() const noexcept { return sender; }

    static juce::Colour layerColour (int layer);
    // touchMass clamped to 0..1, 0.5 without a hook.
    float touchMassValue() const;

    void addRipple (float x, float y, juce::Colour colour, float radius, float alpha);

    // The marks of thrown touches still sliding.
    void paintThrows (juce::Graphics& g);

    //==============================================================================================
    // The clock every gesture and tick reads (ms); tests replace it.
    void setClock (core::ui::MillisecondClock newClock);
    // Whether the view counts as on screen for its tick (hidden, it lets go of everything it
    // holds); tests replace it.
    void setShowingTest (std::function<bool (const juce::Component&)> test);
    // Whether its window is covered whole (covered, it goes on with what it holds but paints
    // nothing); tests replace it.
    void setCoveredTest (std::function<bool (const juce::Component&)> test);
    // Why OpenGL on this display could only render on the processor, asked before the first
    // attach (empty: it may not); tests replace it for every view made after, null restores it.
    static void setDisplayRenderingProbeForTest (std::function<juce::String()> probe);
    // Tests only: paints without its path strokes (the one step whose storage JUCE makes anew
    // every time), so that what remains of a paint can be shown to allocate nothing.
    void setStrokesSkippedForTest (bool skip) noexcept { strokesSkipped = skip; }
    // Tests only: paints straight into the context, without the frame image.
    void setFrameImageUsedForTest (bool use) noexcept { frameImageUsed = use; }
    // Tests only: the size of the frame image the last paint went through (empty when it was
    // painted straight into its context).
    juce::Rectangle<int> frameOfLastPaint() const noexcept { return lastFrame; }
    // Tests only: on the frame image, fills and strokes the layers through the renderer instead
    // of as column spans (whose edges differ from its own by a level or two), and the small discs
    // (stars, dots, particles) too, instead of by their exact cover (a level or so).
    void setColumnSpansUsedForTest (bool use) noexcept { columnSpansUsed = use; }
    // Tests only: on the frame image, draws the round glows of the NOW dots and touch marks and
    // a grip's disc and ring through the renderer instead of from kept images (the glows placed
    // at whole pixels differ from its own by a few levels).
    void setKeptGlowsUsedForTest (bool use) noexcept { keptGlowsUsed = use; }

    // Tests and benchmarks only: adds a particle as the tick would (nothing beyond the cap).
    void addParticleForTest (const Particle& p)
    {
        if (particles.size() < particleCap)
            particles.push_back (p);
    }
    // Tests only: paints without the film grain, whose noise moves with every paint, so that
    // probes of single pixels judge the scene under it.
    void setGrainSkippedForTest (bool skip) noexcept { grainSkipped = skip; }
    // Benchmarks only: told of each path of straight lines the layers fill (no stroke) or stroke
    // on the frame image, and of each image stamped there at whole pixels, before the view's own
    // routines draw it; the paths in the view's units, the places in the frame's pixels.
    struct DrawListener
    {
        virtual ~DrawListener() = default;
        virtual void lines (const juce::Path& path, juce::Colour colour, const juce::PathStrokeType* stroke) = 0;
        virtual void image (const juce::Image& image, int x, int y, float opacity) = 0;
    };
    void setDrawListenerForBench (DrawListener* listener) noexcept { drawListener = listener; }

    //==============================================================================================
    void handlePointer (const core::ui::PointerEvent& e) override;

    void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
    void mouseDrag (const juce::MouseEvent& e) override { forwardDrag (e); }
    void mouseUp (const juce::MouseEvent& e) override { forwardUp (e); }
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

private:
    //==============================================================================================
    // Gestures.
    void fingerDown (const core::ui::PointerEvent& e);
    void fingerDrag (const core::ui::PointerEvent& e);
    void fingerUp (const core::ui::PointerEvent& e);
    void gripFinger (const core::ui::PointerEvent& e, float weight, double now);
    void tap (const core::ui::PointerEvent& e, float weight, double now);
    void moveTouchFinger (TouchFinger& finger, float x, float y, double now);
    void sendLayerTouch (TouchFinger& finger, bool force, bool quiet, double now);
    void releaseLayer (const TouchFinger& finger);
    void releaseGrip (const FingerKey& key, double now, bool withFeedback);
    void releaseStaleFinger (const FingerKey& key, double now);
    void burst (const GripFinger& finger, double releaseVelocity);
    void updateThrows (float dt, double now);
    void endThrows();
    // Every finger and throw lets go at once: a view that stops running must not leave a layer
    // touched, a water note held or a lens gripped until it runs again.
    void letGoOfEverything (double now);

    double gripPositionAt (float x) const;
    double clampGrip (double position) const;
    float lensSpeed (int layer) const;
    bool layerHeldByGrip (int layer) const;
    float touchEnergyValue() const;
    float energyScaled (const TouchFinger& finger, float base) const;
    float energyScaledClamped (const TouchFinger& finger, float base) const;
    float randomDraw();

    //==============================================================================================
    // Tick.
    void leaveOpenGLThatRendersInSoftware();
    // Before the first attach: a display whose OpenGL could only render on the processor is left
    // without making a context (a context made and given up keeps the driver's threads and
    // memory for the rest of the process).
    void leaveOpenGLBeforeAttaching();
    // The view paints in software from now on, as if OpenGL had never been chosen.
    void leaveOpenGL (const juce::String& why);
    void readFrames();
    void advanceParticles (float dt);
    void fillSkyScene();
    void updateTouchEnergy (float dt, float mass, double now);
    void updateFocus (float dt, double now);
    void setGainTargetsToUnity();
    void lensSpeedRipples (double now, float f);
    void adaptTimerRate();

    double nowMs() const;

    //==============================================================================================
    // Painting.
    LayerTimeline timelineAt (int layer, double writePos, double lag, double sampleRate) const;
    // Where the view's top-left corner falls within a pixel of its window (0..1 each way).
    juce::Point<float> pixelOriginWithin() const;
    void paintView (juce::Graphics& g);
    void paintSky (juce::Graphics& g, float W, float H);
    void paintBackdrop (juce::Graphics& g, float W, float H, bool withFrames);
    // A fog bank, kept as an image of its rows (see paintBackdrop).
    void paintFogBand (juce::Graphics& g, float W, float H, bool front);
    // Rows across the whole view in a colour or a vertical gradient: on the frame image a colour
    // a row.
    void fillAcross (juce::Graphics& g, float top, float height, const juce::FillType& fill, float W);
    void buildTimelines();
    void collectBendPoints();
    void paintSkyLights (juce::Graphics& g, float W, float H);
    void paintGroundGlow (juce::Graphics& g, float W, float H);
    void paintFogBank (juce::Graphics& g, float W, float H, bool front);
    void paintLightning (juce::Graphics& g, float W, float H, bool software);
    void paintHorizon (juce::Graphics& g, const LayerTimeline& t, float W, float H);
    void paintThunderColumns (juce::Graphics& g, const LayerTimeline& t, float W, float H);
    void paintRainBlobs (juce::Graphics& g, const LayerTimeline& t, float H);
    void paintWind (juce::Graphics& g, const LayerTimeline& t, float H);
    void paintWater (juce::Graphics& g, const LayerTimeline& t, float H);
    void paintRainHits (juce::Graphics& g, const LayerTimeline& t, float W, float H);
    void paintInsects (juce::Graphics& g, const LayerTimeline& t, float H);
    void paintLayerAgain (juce::Graphics& g, int layer, float W, float H);
    void paintLoopWindows (juce::Graphics& g, float W, float H);
    void paintNowLine (juce::Graphics& g, float W, float H);
    void paintNowDot (juce::Graphics& g, float y, juce::Colour colour, float level);
    void paintWorldMarkers (juce::Graphics& g, float H);
    void paintLayerHighlights (juce::Graphics& g, float W, float H);
    void paintRipples (juce::Graphics& g);
    void paintGripMarks (juce::Graphics& g, float W, float H);
    void paintParticles (juce::Graphics& g);
    struct Streak;
    void drawStreaks (juce::Graphics& g, const std::vector<Streak>& quads, juce::Colour colour);
    // A small disc in a colour (stars, dots, particles): on the frame image by its exact cover.
    void fillDisc (juce::Graphics& g, float cx, float cy, float radius, juce::Colour colour);
    void paintGrain (juce::Graphics& g);
    void blendGrain (juce::Graphics& g, int x, int y);
    void paintVignette (juce::Graphics& g, int W, int H);
    void paintEdgeGlow (juce::Graphics& g, float W, float H);
    void paintNewWorldButton (juce::Graphics& g, float W);

    // The frame walk of the path painters: the first frame to visit and the step between frames.
    int walkStart (const LayerTimeline& t, float margin, int step) const noexcept;
    int frameStep() const noexcept;
    double frameEnd (int i) const noexcept;
    const WorldFrame& newestFrame() const noexcept { return frame (framesRead - 1); }

    void glowStroke (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float alpha, float thickness);
    void strokeInto (juce::Graphics& g, const juce::Path& path, const juce::PathStrokeType& type,
                     const juce::AffineTransform& transform = {});
    // A path of straight lines filled or stroked in a colour: as column spans on the frame image
    // where its shape allows, else by the renderer.
    void fillLines (juce::Graphics& g, const juce::Path& path, juce::Colour colour);
    void strokeLines (juce::Graphics& g, const juce::Path& path, juce::Colour colour, const juce::PathStrokeType& type,
                      float shiftY = 0.0f);
    void fillCircle (juce::Graphics& g, float cx, float cy, float radius);
    void outlineCircle (juce::Graphics& g, float cx, float cy, float radius, float thickness);
    void fillRadial (juce::Graphics& g, juce::Colour colour, float alpha, float cx, float cy, float radius,
                     juce::Rectangle<float> area, bool ellipse);
    // A round glow (a radial gradient from colour at alpha to clear at radius) centred on (cx, cy):
    // on the frame image a kept image of the glow at full alpha, blended at alpha at the nearest
    // whole pixel; else as fillRadial.
    void paintGlow (juce::Graphics& g, juce::Colour colour, float alpha, float cx, float cy, float radius);
    // A disc, or a ring of this thickness about radius, in a colour, as fillCircle and
    // outlineCircle draw them: on the frame image from a kept image drawn at the same offset from
    // whole pixels (a finger's marks stay put while it rests).
    void paintRound (juce::Graphics& g, juce::Colour colour, float cx, float cy, float radius, float ringThickness);
    // A rectangle from whole row to whole row in a colour or a gradient along x: every row is
    // alike, so on the frame image the renderer draws one and it is blended down the rest.
    void fillRowsAlike (juce::Graphics& g, juce::Rectangle<float> area, const juce::FillType& fill);
    // A sprite's discs: an outer one and, when inner > 0, a brighter core (diameters in pixels).
    struct SpriteDiscs
    {
        float outer = 0.0f, inner = 0.0f;
        juce::Colour outerColour, innerColour;
    };
    void fillSpriteDiscs (juce::Graphics& g, const SpriteDiscs& discs, float cx, float cy, float opacity);
    // A sprite blended straight into the frame image (see paint), placed as drawSprite places it.
    // `prepared` is the sprite laid out for the frame's pixels, made again when the sprite changes;
    // `clip` is the context's clip bounds, read once for all the sprites of a layer.
    // An image (with its layout for an RGB frame, kept alongside) drawn at whole pixels.
    void stampImage (juce::Graphics& g, juce::Rectangle<int> clip, const juce::Image& image,
                     gloam::framepixels::RgbSprite& prepared, int x, int y, float opacity);
    // A hit sprite on the frame's pixels, and its layout for an RGB frame: at the view's own
    // scale the sprite itself; at another its discs at that scale, one for each place between
    // whole pixels (spritePhases each way).
    struct PixelSprite
    {
        juce::Image image;
        gloam::framepixels::RgbSprite prepared;
    };
    static constexpr int spritePhases = 8;
    using PhasedSprite = std::array<PixelSprite, (size_t) (spritePhases * spritePhases)>;
    void blendSprite (juce::Graphics& g, PhasedSprite& phases, const juce::Image& sprite, const SpriteDiscs& discs,
                      float cx, float cy, float opacity);
    // Forgets the hit sprites made for another scale of the frame.
    void preparePixelSprites();
    void drawLabel (juce::Graphics& g, const juce::GlyphArrangement& label, juce::Point<int> origin, juce::Colour colour);
    void prepareLabels();
    void markSection (int section);
    // Sprites are software images when OpenGL draws the view, when frozen, or when
    // QX_GLOAMWOOD_SWSPRITES asks for them; else the platform's native images.
    bool softwareSprites() const;
    juce::Image makeSpriteImage (int width, int height) const;
    void makeGrainTexture();

    //==============================================================================================
    float layerAlpha = 1.0f;
    float paintFromX = -1.0e9f;
    int timerHz = 60;
    std::vector<Throw> throws;

    WorldEngine& engine;

    std::vector<WorldFrame> frames;         // a ring: frame k in slot k AND 4095
    int framesRead = 0;
    std::uint64_t nextFrameIndex = 0;
    std::uint64_t firstFrameIndex = 0;      // oldest frame held
    double framesPerSecond = 48000.0 / 1024.0;
    int lastFramesCopied = 0;

    std::map<FingerKey, GripFinger> gripFingers;
    std::vector<ReleaseStreak> releaseStreaks;
    std::vector<Ripple> ripples;
    juce::Rectangle<int> newWorldButton;
    std::map<FingerKey, TouchFinger> touchFingers;
    std::array<float, numLayers> rowGlow {};
    std::array<double, numLayers + 1> lastTapMs {};
    float lastTapX = -1000.0f, lastTapY = -1000.0f;
    float newWorldFlash = 0.0f;

    bool frozen = false;
    bool marrowbyHost = false;
    bool forceGL = false;
    bool useGL = false;
    bool displayAsked = false;   // the display was asked how it renders OpenGL

    juce::Random rng { 334519 };
    std::vector<Particle> particles;
    std::size_t particleCap = 420;
    float rainCarry = 0.0f;                 // the part of a rain drop the last tick left over
    float driftPhase = 0.0f;                // the slow clock the fog and the stars drift with
    double lastTickMs = 0.0;
    float animationTime = 0.0f;
    bool wasShowing = true;

    // What a paint builds and keeps for the next one: the timelines and bend points, the paths,
    // fills and labels it reuses, so that a steady paint makes no storage of its own.
    std::array<LayerTimeline, numLayers> timelines;
    std::array<float, numLayers> paintLevels {};            // level factors, read once a paint
    std::vector<BendPoint> bendPoints;
    std::array<juce::Image, 6> rainSprites, waterSprites;   // hits and ring events, by strength
    std::array<SpriteDiscs, 6> rainDiscs, waterDiscs;       // what each sprite is drawn from
    std::array<PhasedSprite, 6> rainPixels, waterPixels;    // the same, for the frame image
    float pixelSpriteScale = 0.0f;                          // the frame's scale they were made for
    juce::Image glowSprite, grainTexture;                   // a firefly's glow, the film grain
    // The glow at the whole-pixel sides fireflies draw it at (made when first needed), and each
    // laid out for an RGB frame.
    struct SizedGlow
    {
        juce::Image image;
        gloam::framepixels::RgbSprite prepared;
    };
    static constexpr int minGlowSide = 8, maxGlowSide = 256;
    std::vector<SizedGlow> glowSides;
    // The glow at this side, or null outside the range kept.
    SizedGlow* glowOfSide (int side);
    juce::Image grainStrip;                                 // the grain tiled along the view's width
    gloam::AlphaBatch rainStreaks, windStreaks;             // the many thin lines of a paint
    // The same on the frame image: each line's rectangle and alpha, filled after the other particles.
    struct Streak
    {
        std::array<juce::Point<float>, 4> corners;
        juce::uint8 alpha;
    };
    std::vector<Streak> rainQuads, windQuads;
    gloam::framepixels::SmallShapes smallShapes;
    std::vector<juce::Point<float>> discPoints;             // a particle's disc as the renderer flattens it
    juce::Path linePath, bandPath, songPath, stroked, shape;
    std::vector<juce::Point<float>> lowerEdge;
    juce::FillType linearFill, radialFill;
    // The vignette only changes with the size: made once for it, and kept for the size before
    // too (full screen and back, the one the view returns to is ready).
    struct KeptVignette
    {
        juce::Image image;
        juce::AffineTransform mapping;                      // the view's units to its pixels
        std::vector<juce::uint8> alpha;                     // its alpha, once per channel
        gloam::framepixels::LaidOutImage laidOut;           // as a frame's bytes

        bool fits (int width, int height, const juce::AffineTransform& m) const
        {
            return image.isValid() && image.getWidth() == width && image.getHeight() == height && mapping == m;
        }
    };
    KeptVignette vignette, previousVignette;
    // The software picture is painted into this kept image, then drawn in one copy; while a
    // paint runs, frameData opens its pixels to the heaviest blends.
    // While OpenGL draws the sky, the rest is painted the same way into a transparent frame image
    // at the view's pixel size, and drawn over the sky as one image: JUCE's OpenGL renderer would
    // make vertices and storage for every edge of every path instead.
    juce::Image frameImage;
    juce::Rectangle<int> lastFrame;
    const juce::Image::BitmapData* frameData = nullptr;
    // While a paint runs: the pixel of each point of the view (its units times the scale, from
    // where its corner falls in the first pixel), that scale, the view's pixels and those the
    // paint may change (its clip, narrowed while a highlight is drawn): the frame image's while
    // frameData is open, else the context's. Kept images, sprites and the grain are made at these
    // pixels and drawn at whole ones, on either path.
    juce::AffineTransform toPixels;
    float pixelScale = 1.0f;
    juce::Rectangle<int> pixelBounds, pixelClip;
    juce::Point<float> pixelOf (juce::Point<float> p) const noexcept { return p.transformedBy (toPixels); }
    juce::Point<float> pixelOf (float x, float y) const noexcept { return pixelOf ({ x, y }); }
    // A kept image drawn through the renderer with its top-left corner at a whole pixel (x, y) of
    // the frame, unscaled.
    void drawAtPixels (juce::Graphics& g, const juce::Image& image, int x, int y);
    // The paint goes straight into JUCE's OpenGL renderer (no frame image): sprites are drawn as
    // plain discs and the grain as one tiled fill there.
    bool paintingOnOpenGL = false;
    std::vector<float> columnLight;                         // thunder light let through, per pixel column
    gloam::framepixels::ColumnFills columnFills;            // and its colour, on the frame image
    gloam::framepixels::ColumnSpans columnSpans;            // the layers' bands and lines on it
    gloam::framepixels::ColumnSpans glowSpans;              // a glow's thin stroke, beside its wide one
    std::vector<juce::Point<float>> pathPoints;             // a path's sub-path, read back
    juce::Image rowImage;                                   // one row, drawn by the renderer for fillRowsAlike
    std::unique_ptr<juce::Graphics> rowGraphics;            // on it, kept with it
    gloam::framepixels::RowPattern rowPattern;              // that row, laid out for the frame
    // Round shapes drawn once and kept: glows at full alpha by colour and radius, discs and rings
    // also by their offset from whole pixels. The oldest gives way.
    struct KeptRound
    {
        juce::uint32 colour = 0;
        float radius = 0.0f, ringThickness = 0.0f, offsetX = 0.0f, offsetY = 0.0f;
        bool glow = false;
        juce::Image image;
        gloam::framepixels::RgbSprite prepared;

        bool matches (const KeptRound& other) const noexcept
        {
            return image.isValid() && colour == other.colour && radius == other.radius && ringThickness == other.ringThickness
                   && offsetX == other.offsetX && offsetY == other.offsetY && glow == other.glow;
        }
    };
    // Glows and a finger's marks are kept apart: a moving finger remakes its marks every paint,
    // in the images of the marks it leaves behind (all of one size), and leaves the glows be.
    std::array<KeptRound, 8> keptGlows;
    std::array<KeptRound, 4> keptMarks;
    size_t nextKeptGlow = 0, nextKeptMark = 0;
    // The kept round of this key among a store's; a new one (made for it with a clear image of
    // this side, which the caller draws) when none is.
    template <size_t N>
    KeptRound& keptRound (std::array<KeptRound, N>& store, size_t& next, const KeptRound& key, int side, bool& made);
    // The two fog banks of the software sky change slowly: each is kept as an image of its rows,
    // laid out for the frame, and drawn again only once what it shows has moved by a few of the
    // view's units or a level of light (see paintFogBand). The key holds what it was drawn from.
    using KeptKey = std::array<float, 12>;
    struct FogBand
    {
        juce::Image image;
        gloam::framepixels::LaidOutImage laidOut;
        KeptKey key {};
    };
    FogBand backFog, frontFog;
    bool fogMadeThisPaint = false;
    // The whole software sky as the frame's pixels (see paintBackdrop), and what it was drawn from.
    juce::Image backdrop;
    KeptKey backdropKey {};
    // Whether the last paint drew the sky again (kept or not), and whether the kept image is
    // older than what the frame last showed (drawn straight into the frame).
    bool backdropMadeLastPaint = false, backdropStale = false;
    juce::Image columnImage;                                // one column, drawn by the renderer for fillAcross
    std::unique_ptr<juce::Graphics> columnGraphics;         // on it, kept with it
    gloam::framepixels::LaidOutImage grainLaidOut;          // as a frame's bytes
    // The grain of this paint, placed at grainAt, left for the vignette's pass over an RGB frame.
    bool grainForVignette = false;
    juce::Point<int> grainAt;

    juce::Font labelFont;
    juce::GlyphArrangement nowLabel, stoppedLabel, buttonCaption, newWorldLabel;
    std::array<juce::GlyphArrangement, WorldEngine::numWorldKinds> kindLabels;
    bool labelsReady = false;
    bool strokesSkipped = false;
    bool frameImageUsed = true;
    bool columnSpansUsed = true;
    bool keptGlowsUsed = true;
    bool grainSkipped = false;
    DrawListener* drawListener = nullptr;
    gloam::PaintStats stats;

    gloam::TouchSender sender;
    core::ui::MillisecondClock clock;
    std::function<bool (const juce::Component&)> showingTest;
    std::function<bool (const juce::Component&)> coveredTest;

    //==============================================================================================
    // OpenGL: the context, its port for the attach machine, and the machine.
    struct ContextPort : gloam::GlAttachment
    {
        explicit ContextPort (WorldCanvas& c) : canvas (c) {}
        void attachContext() override;
        void detachContext() override;
        bool contextStillAttached() const override;
        bool targetShowing() const override;
        void post (std::function<void()> call) override;
        WorldCanvas& canvas;
    };

    // The OpenGL sky, and the scene the tick fills for it. The renderer learns the view's size
    // from these, written by resized: the OpenGL thread does not read the component.
    gloam::SkyRenderer sky;
    gloam::SkyScene skyScene;
    std::atomic<int> glWidth { 0 }, glHeight { 0 };

    juce::OpenGLContext openGLContext;
    std::atomic<juce::uint32> clearColour { 0xff000000 };
    ContextPort contextPort { *this };
    gloam::GlAttachMachine gl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorldCanvas)
};
