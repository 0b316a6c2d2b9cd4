// The world view's particles from a seeded generator: what each tick spawns, where rain splashes,
// what is dropped and what is kept, the caps, the fireflies' nights and a drift that does not
// depend on the tick rate; the grain and the sprites the view paints them with.
#include "tests/support/ImageDifference.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/CanvasRig.h"

#include "ui/shell/Theme.h"
#include "ui/world/Particles.h"
#include "ui/world/SceneMath.h"
#include "ui/world/Sprites.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
    constexpr float W = 1200.0f, H = 700.0f;

    // A noon frame with a light wind, on which tests raise just the layers they need. The other
    // fields stay as zeroed() leaves them. loudestRing matters too: the water line of the splash
    // test is computed from it.
    WorldFrame quietFrame()
    {
        auto f = WorldFrame::zeroed();
        f.windLevel = 0.2f;
        f.windTone = 0.5f;
        f.loudestRing = 0.5f;
        f.dayPhase = 0.0f;   // noon
        return f;
    }

    // One tick's input, a software tick if withOpenGL is false, at 60 Hz by default. wind is fixed
    // at 0.2 and does not follow the frame's windLevel when a test raises that.
    gloam::ParticleTick tickOf (bool withOpenGL, float dt = 1.0f / 60.0f, std::size_t cap = 1500)
    {
        gloam::ParticleTick t;
        t.width = W;
        t.height = H;
        t.wind = 0.2f;
        t.withOpenGL = withOpenGL;
        t.cap = cap;
        t.dt = dt;
        return t;
    }

    // Kinds that do not occur get no entry, so size() is the number of different kinds. Using []
    // on the result yields 0 for a missing kind, while at() would throw and needs a count() first.
    std::map<int, int> kinds (const std::vector<gloam::Particle>& particles)
    {
        std::map<int, int> n;
        for (const auto& p : particles)
            ++n[p.kind];
        return n;
    }

    // No velocity is set, so drift is what moves this particle. maxLife stays 5 whatever life is
    // passed, so a life of 2.5 makes a half-spent particle.
    gloam::Particle still (int kind, float x, float y, float life = 5.0f)
    {
        gloam::Particle p;
        p.kind = kind;
        p.x = x;
        p.y = y;
        p.life = life;
        p.maxLife = 5.0f;
        return p;
    }
}

TEST (Particles, FullRainAt60HzSpawnsOneOrTwoDropsATickInSoftwareAndTwoToFourWithOpenGL)
{
    // With OpenGL a tick's share is 2.4 drops: the fraction carried over makes every few ticks
    // one of 3, and the random bracket adds one now and then.
    struct Case
    {
        bool withOpenGL;
        int fewest, most;
        bool motes;
    };

    for (const Case c : { Case { false, 1, 2, false }, Case { true, 2, 4, true } })
    {
        SCOPED_TRACE (c.withOpenGL ? "with OpenGL" : "software");
        auto f = quietFrame();
        f.rainIntensity = 1.0f;

        juce::Random rng (334519);
        // The fraction of a drop left over for the next tick. With OpenGL the shares add up as
        // 2.4, 2.8, 3.2, 2.6, 3.0 and give 2, 2, 3, 2, 3 drops; reset each tick, the carry would
        // give 2 every time.
        float carry = 0.0f;
        std::vector<gloam::Particle> particles;
        particles.reserve (1500);
        std::map<int, int> seen;
        int motes = 0;

        for (int tick = 0; tick < 600; ++tick)
        {
            // Emptied before each tick, so the count is what this one tick spawned, while the
            // generator and the carry go on.
            particles.clear();
            gloam::advanceParticles (particles, f, tickOf (c.withOpenGL), rng, carry);
            const auto n = kinds (particles);
            const int drops = n.count (gloam::rainDrop) ? n.at (gloam::rainDrop) : 0;
            ++seen[drops];
            motes += n.count (gloam::mote) ? n.at (gloam::mote) : 0;
        }

        // The map is sorted by drop count, and ticks without a drop are in it under 0, so its
        // first and last keys are the fewest and the most drops of a tick.
        EXPECT_EQ (seen.begin()->first, c.fewest);
        EXPECT_EQ (seen.rbegin()->first, c.most);
        EXPECT_GT (seen[c.most], 10);           // the extra drop of the random bracket, about 13 %
        EXPECT_EQ (motes > 0, c.motes);
    }
}

TEST (Particles, RainIsAsDenseAtAnyTickRate)
{
    // 16-ms ticks (a 60-Hz timer) and 33-ms ticks give the rain's rate, not whatever whole number
    // of drops each tick's share rounds down to.
    auto f = quietFrame();
    f.rainIntensity = 0.6f;

    // At 0.016 s the steady part's share is 21.6 * 0.016 = 0.35 drops a tick, which would round
    // down to no rain at all. At 0.1 s it is 2.16, and 0.16 would be lost each time.
    for (const float dt : { 0.016f, 1.0f / 60.0f, 0.033f, 0.1f })
    {
        juce::Random rng (7);
        float carry = 0.0f;
        std::vector<gloam::Particle> particles;
        particles.reserve (1500);
        int drops = 0;
        // Twenty seconds at each rate: 1250, 1200, 606 and 200 ticks. About 528 drops are expected
        // in each, and the tolerance allows 40 either way.
        const int ticks = (int) std::round (20.0f / dt);
        for (int i = 0; i < ticks; ++i)
        {
            particles.clear();
            gloam::advanceParticles (particles, f, tickOf (false, dt), rng, carry);
            drops += kinds (particles)[gloam::rainDrop];
        }

        // 0.36 * 60 a second plus the bracket's 0.6 * 8: about 26.4 a second.
        EXPECT_NEAR ((float) drops / 20.0f, 26.4f, 2.0f) << "dt " << dt;
    }
}

TEST (Particles, ADropSplashesExactlyAtTheWaterLineAndTheSplashFadesIn028Seconds)
{
    const auto f = quietFrame();
    const float waterLine = gloam::scene::waterY (f.loudestRing, H);

    gloam::Particle drop;
    drop.kind = gloam::rainDrop;
    drop.x = 600.0f;
    // Falling 500 / 60 = 8.3 in the tick, the drop would end about 4.3 below the line. The splash
    // has to sit on the line itself, not where the fall ended.
    drop.y = waterLine - 4.0f;
    drop.vx = 30.0f;
    drop.vy = 500.0f;
    drop.size = 12.0f;
    drop.life = drop.maxLife = 2.0f;

    std::vector<gloam::Particle> particles { drop };
    particles.reserve (64);
    juce::Random rng (1);
    float carry = 0.0f;
    const auto t = tickOf (false);
    gloam::advanceParticles (particles, f, t, rng, carry);

    ASSERT_FALSE (particles.empty());
    const auto& s = particles.front();
    EXPECT_EQ (s.kind, gloam::splash);
    EXPECT_FLOAT_EQ (s.y, waterLine);
    // The drop still moves sideways for the whole tick in which it lands: its own 30 a second less
    // the leftward drift.
    EXPECT_NEAR (s.x, 600.0f + (30.0f - gloam::particleDrift (W)) / 60.0f, 1e-3f);
    EXPECT_EQ (s.vx, 0.0f);
    EXPECT_EQ (s.vy, 0.0f);
    EXPECT_FLOAT_EQ (s.life, 0.28f);
    EXPECT_FLOAT_EQ (s.maxLife, 0.28f);
    EXPECT_EQ (s.size, 3.0f);

    // The splash lives 0.28 s: 16 more ticks of 1/60 s, not 17. (New particles come after it.)
    for (int tick = 1; tick <= 17; ++tick)
    {
        gloam::advanceParticles (particles, f, t, rng, carry);
        // 0.28 * 60 = 16.8, so after 16 ticks 0.013 s is left and the 17th uses it up; the landing
        // tick took nothing from the new life. Looking at the first element is enough because
        // survivors keep their order.
        const bool alive = ! particles.empty() && particles.front().kind == gloam::splash;
        EXPECT_EQ (alive, tick <= 16) << "tick " << tick;
    }
}

// Particles may be up to 30 outside the left, right and bottom edges, measured after the tick has
// moved them. All cases go through one tick together so that their order can be checked as well.
TEST (Particles, WhatLeavesTheViewOrDiesGoesAndTheRestKeepTheirOrder)
{
    struct Case
    {
        const char* name;
        gloam::Particle p;
        bool kept;
    };

    // Added to a start position, it cancels the tick's leftward drift: -29.9 + d ends at -29.9,
    // just inside -30. The mote with 1/60 s to live ends at exactly zero, which counts as dead.
    const float d = gloam::particleDrift (W) / 60.0f;   // this tick's drift
    const Case cases[] = {
        { "well inside", still (gloam::mote, 600, 300), true },
        { "just inside the left margin", still (gloam::mote, -29.9f + d, 300), true },
        { "past the left margin", still (gloam::mote, -30.1f + d, 300), false },
        { "just inside the right margin", still (gloam::mote, W + 29.9f + d, 300), true },
        { "past the right margin", still (gloam::mote, W + 30.1f + d, 300), false },
        { "past the bottom margin", still (gloam::mote, 600, H + 30.1f), false },
        { "far above the top (rain starts there)", still (gloam::mote, 600, -200), true },
        { "life running out this tick", still (gloam::mote, 600, 300, 1.0f / 60.0f), false },
        { "a firefly does not drift", still (gloam::firefly, -29.95f, 300), true },
    };

    // One vector of all of them, each marked by its size: the survivors, in order.
    std::vector<gloam::Particle> particles;
    particles.reserve (64);
    std::vector<float> expected;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        auto p = cases[i].p;
        // The tick leaves the size alone, so it can tell which case a survivor came from.
        p.size = (float) i;
        particles.push_back (p);
        if (cases[i].kept)
            expected.push_back ((float) i);
    }

    juce::Random rng (3);
    float carry = 0.0f;
    gloam::advanceParticles (particles, quietFrame(), tickOf (false), rng, carry);

    std::vector<float> survivors;
    // Once some cases are gone, newly spawned particles can move up into the first nine places. A
    // software tick at noon spawns neither motes nor fireflies, so the kind tells old from new.
    for (size_t i = 0; i < std::min (particles.size(), std::size (cases)); ++i)
        if (particles[i].kind == gloam::mote || particles[i].kind == gloam::firefly)
            survivors.push_back (particles[i].size);

    ASSERT_EQ (survivors, expected);
    for (size_t i = 0; i < std::size (cases); ++i)
        if (! cases[i].kept)
            EXPECT_EQ (std::count (survivors.begin(), survivors.end(), (float) i), 0) << cases[i].name;
}

// A full view and one with room get the same seed and frames. If a spawn refused at the cap
// skipped its random draws, later particles would depend on how full the view had been.
TEST (Particles, AtTheCapNothingIsAddedButTheGeneratorAdvancesAsIfThereWereRoom)
{
    auto f = quietFrame();
    f.rainIntensity = 1.0f;
    f.waterLevel = 1.0f;
    f.windLevel = 0.9f;

    for (const bool withOpenGL : { false, true })
    {
        SCOPED_TRACE (withOpenGL ? "with OpenGL" : "software");
        const std::size_t cap = 40;

        // Starts exactly at the cap. A life of 100 s outlasts the 30 ticks, half a second in all,
        // so no mote dies and makes room.
        std::vector<gloam::Particle> full (cap, still (gloam::mote, 600, 300, 100.0f)), room;
        full.reserve (cap);
        room.reserve (1500);
        juce::Random a (99), b (99);
        float carryA = 0.0f, carryB = 0.0f;

        for (int tick = 0; tick < 30; ++tick)
        {
            gloam::advanceParticles (full, f, tickOf (withOpenGL, 1.0f / 60.0f, cap), a, carryA);
            // This side is emptied each tick and can take the new particles. The check below makes
            // sure that each tick had something to spawn, or the cap would not have been tried.
            room.clear();
            gloam::advanceParticles (room, f, tickOf (withOpenGL, 1.0f / 60.0f, 1500), b, carryB);
            ASSERT_FALSE (room.empty());
        }

        EXPECT_EQ (full.size(), cap);
        EXPECT_EQ (kinds (full).size(), 1u);   // still only the motes it started with
        // Equally seeded generators give the same next number after the same draws, so one
        // comparison covers all 30 ticks.
        EXPECT_EQ (a.nextInt(), b.nextInt());
    }
}

// Two conditions must hold together, night above 0.35 and a singer above 0.3. The cases take one
// of them across its limit while the other is met.
TEST (Particles, FirefliesAppearOnlyAtNightWhereASingerIsLouderThan03)
{
    struct Case
    {
        float dayPhase;
        float singerLevel;
        bool fireflies;
    };

    // night = 1 - (cos (2 pi phase) * 0.5 + 0.5): phase 0.2 gives 0.35 (not above), 0.25 gives 0.5.
    const Case cases[] = {
        { 0.0f, 1.0f, false },     // noon
        { 0.2f, 1.0f, false },     // night 0.345, not above 0.35
        { 0.25f, 1.0f, true },
        { 0.5f, 0.3f, false },     // midnight, but the singer not above 0.3
        { 0.5f, 0.31f, true },
        { 0.5f, 0.9f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "phase " << c.dayPhase << " level " << c.singerLevel);
        auto f = quietFrame();
        f.dayPhase = c.dayPhase;
        for (auto& level : f.singerLevel)
            level = c.singerLevel;

        juce::Random rng (11);
        float carry = 0.0f;
        std::vector<gloam::Particle> particles;
        particles.reserve (1500);
        int fireflies = 0;
        // Spawning is random, so each case gets 600 ticks, 10 s, to show a firefly. The maximum
        // remembers one that has died again by the end.
        for (int tick = 0; tick < 600; ++tick)
        {
            gloam::advanceParticles (particles, f, tickOf (false), rng, carry);
            fireflies = std::max (fireflies, kinds (particles)[gloam::firefly]);
        }
        EXPECT_EQ (fireflies > 0, c.fireflies);
    }
}

TEST (Particles, AParticleDriftsAsFarInASecondAt30HzTicksAsAt60Hz)
{
    // A wind wisp's own speed and the leftward drift: the same second, in 30 or 60 steps.
    std::vector<float> travelled;
    for (const int rate : { 30, 60, 48 })
    {
        gloam::Particle wisp;
        wisp.kind = gloam::windWisp;
        wisp.x = 900.0f;
        wisp.y = 300.0f;
        wisp.vx = -100.0f;
        wisp.life = wisp.maxLife = 3.0f;

        std::vector<gloam::Particle> particles { wisp };
        particles.reserve (1500);
        juce::Random rng (5);
        float carry = 0.0f;
        for (int tick = 0; tick < rate; ++tick)
            gloam::advanceParticles (particles, quietFrame(), tickOf (false, 1.0f / (float) rate), rng, carry);

        // Particles spawned meanwhile stand behind the wisp, whose 3 s of life outlast the second
        // measured, so the first element is still the one under test.
        ASSERT_EQ (particles.front().kind, gloam::windWisp);
        travelled.push_back (900.0f - particles.front().x);
    }

    // Leftward travel counts as positive: 100 from the wisp's own velocity plus one second of
    // drift. The other two rates are compared with this one.
    EXPECT_NEAR (travelled[0], 100.0f + gloam::particleDrift (W), 0.01f);
    EXPECT_NEAR (travelled[1], travelled[0], 0.01f);
    EXPECT_NEAR (travelled[2], travelled[0], 0.01f);
}

TEST (Particles, OffTheViewOrWithoutFramesNothingMovesOrSpawns)
{
    canvas_rig::Rig r;
    // This rig has frames but is too narrow to animate; the second one below keeps its normal size
    // but has no frames. Either condition alone must stop the tick.
    r.canvas->setSize (9, 600);
    r.fill (canvas_rig::rainyFrame());
    for (int i = 0; i < 30; ++i)
    {
        r.advance (16);
        r.tick();
    }
    EXPECT_TRUE (r.canvas->particleList().empty());
    EXPECT_EQ (r.canvas->driftClock(), 0.0f);

    canvas_rig::Rig empty;
    for (int i = 0; i < 30; ++i)
    {
        empty.advance (16);
        empty.tick();
    }
    EXPECT_TRUE (empty.canvas->particleList().empty());
}

//==================================================================================================
TEST (ParticleSprites, TheGrainIsTheSameImageInEveryRun)
{
    const auto grain = gloam::sprites::makeGrain (true);
    ASSERT_EQ (grain.getWidth(), 128);
    ASSERT_EQ (grain.getHeight(), 128);
    // The checksum covers the generated image as a whole, so a change too small to see still shows
    // here.
    EXPECT_EQ (gloam::sprites::checksum (grain), 0xef1856a6861cd30cull);

    int strongest = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
        {
            const auto c = grain.getPixelAt (x, y);
            strongest = std::max (strongest, (int) c.getAlpha());
            EXPECT_TRUE (c.getRed() == c.getGreen() && c.getGreen() == c.getBlue());
        }
    EXPECT_EQ (strongest, 89);

    canvas_rig::Rig r;
    EXPECT_EQ (gloam::sprites::checksum (r.canvas->grainImage()), gloam::sprites::checksum (grain));
}

TEST (ParticleSprites, AThemeChangeRecoloursTheSoftwareSprites)
{
    canvas_rig::Rig r;
    const auto centre = [] (const juce::Image& image)
    {
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    };

    for (int k = 0; k < gloam::numBuiltInThemes; ++k)
    {
        const auto& theme = gloam::builtInThemes()[k];
        SCOPED_TRACE (theme.name);
        // This changes colours shared by the process, which rebuildSprites() then paints with, so
        // it has to come first.
        theme.apply();
        r.canvas->rebuildSprites();

        // The opaque cores are the theme's own colours; the glow is opaque at its centre.
        EXPECT_EQ (centre (r.canvas->rainSpriteImages()[5]).getARGB(), theme.rain.withAlpha (1.0f).getARGB());
        EXPECT_EQ (centre (r.canvas->waterSpriteImages()[5]).getARGB(), theme.water.withAlpha (1.0f).getARGB());
        const auto glow = centre (r.canvas->glowSpriteImage());
        EXPECT_NEAR (glow.getRed(), theme.insectsLight.getRed(), 3);
        EXPECT_NEAR (glow.getGreen(), theme.insectsLight.getGreen(), 3);
        EXPECT_NEAR (glow.getBlue(), theme.insectsLight.getBlue(), 3);
    }

    // The applied theme outlives the rig, so the default is put back for tests that run later in
    // the same process.
    gloam::defaultTheme().apply();
    r.canvas->rebuildSprites();
}

TEST (ParticleSprites, OpenGLSpriteColoursAreFixedAndRainIsLeftToTheView)
{
    gloam::SkySprite s;
    EXPECT_FALSE (gloam::toSkySprite (still (gloam::rainDrop, 10, 10), 10, 10, W, H, 1.0f, 0.5f, s));
    EXPECT_FALSE (gloam::toSkySprite (still (gloam::splash, 10, 10), 10, 10, W, H, 1.0f, 0.5f, s));

    auto wisp = still (gloam::windWisp, 0, 0, 2.5f);
    wisp.size = 20.0f;
    // The position comes from the arguments, not from the particle's own 0, 0, and is scaled to
    // the view: 300 / 1200 = 0.25. The size factor goes by kind: 20 * 0.7 = 14 for the wisp, 2 * 4
    // = 8 for the spark below.
    ASSERT_TRUE (gloam::toSkySprite (wisp, 300.0f, 350.0f, W, H, 0.8f, 0.5f, s));
    EXPECT_FLOAT_EQ (s.x, 0.25f);
    EXPECT_FLOAT_EQ (s.y, 0.5f);
    EXPECT_FLOAT_EQ (s.size, 14.0f);
    EXPECT_FLOAT_EQ (s.r, 0.37f);
    EXPECT_FLOAT_EQ (s.g, 0.85f);
    EXPECT_FLOAT_EQ (s.b, 0.81f);
    EXPECT_FLOAT_EQ (s.a, 0.8f * 0.5f * 0.06f);

    auto spark = still (gloam::spark, 0, 0, 5.0f);
    // A spark brings its own colour, unlike the wisp: 0x33 is 51 / 255 = 0.2 and 0x99 is 153 / 255
    // = 0.6.
    spark.colour = 0xff336699;
    spark.size = 2.0f;
    ASSERT_TRUE (gloam::toSkySprite (spark, 0, 0, W, H, 1.0f, 0.5f, s));
    EXPECT_FLOAT_EQ (s.r, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ (s.b, 0x99 / 255.0f);
    EXPECT_FLOAT_EQ (s.size, 8.0f);
}

// On the frame image the rain and wind streaks, the water drops and the fireflies' cores are
// filled one by one with the view's own pixel routine: the picture stays the renderer's (which
// fills all streaks of one alpha as one path) within a few levels, along their edges and where
// two streaks of one alpha cross.
TEST (ParticleSprites, ParticlesOnTheFrameImageKeepTheRenderersPicture)
{
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    canvas_rig::Rig r;
    r.fill (quietFrame(), 200);

    juce::Random random (7713);
    for (int i = 0; i < 360; ++i)
    {
        // Rain has three places of six, so the 360 particles are 60 wisps, 180 rain drops, 60
        // water drops and 60 fireflies.
        static constexpr int kinds[] { gloam::windWisp, gloam::rainDrop, gloam::rainDrop, gloam::rainDrop,
                                       gloam::waterDrop, gloam::firefly };
        const int kind = kinds[i % 6];
        auto p = still (kind, random.nextFloat() * (float) canvas_rig::width,
                        random.nextFloat() * 0.9f * (float) canvas_rig::height, 0.3f + 4.7f * random.nextFloat());
        // No tick runs in this test, so the velocity moves nothing and can only affect how the
        // particle is painted.
        p.vx = kind == gloam::rainDrop ? 40.0f : -300.0f;
        p.size = kind == gloam::rainDrop  ? 8.0f + 10.0f * random.nextFloat()
               : kind == gloam::windWisp  ? 18.0f + 26.0f * random.nextFloat()
               : kind == gloam::waterDrop ? 1.2f + 1.6f * random.nextFloat()
                                          : 2.2f + 1.6f * random.nextFloat();
        p.phase = random.nextFloat() * 6.283f;
        r.canvas->addParticleForTest (p);
    }
    // Two wisps of one alpha across each other.
    auto wisp = still (gloam::windWisp, 400.0f, 300.0f);
    wisp.size = 40.0f;
    r.canvas->addParticleForTest (wisp);
    // Shifted by 10 and raised by 1.5, the second wisp overlaps the first. Filled one by one they
    // blend twice there, while a single path for both covers the pixel once.
    wisp.x = 410.0f;
    wisp.y = 298.5f;
    r.canvas->addParticleForTest (wisp);

    auto paint = [] (canvas_rig::Rig& rig)
    {
        juce::Image image (juce::Image::RGB, canvas_rig::width, canvas_rig::height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        rig.canvas->paint (g);
        return image;
    };

    // Everything else drawn the same way on both paths (see WorldScenePaint).
    r.canvas->setGrainSkippedForTest (true);
    r.canvas->setColumnSpansUsedForTest (false);
    // Both pictures come from one rig with no tick between them, so the particles are the same and
    // only the frame image switch differs.
    const auto own = paint (r);
    r.canvas->setFrameImageUsedForTest (false);
    const auto renderer = paint (r);

    const auto d = testing_support::imageDifference (own, renderer);
    EXPECT_LE (d.largest, 6);
    EXPECT_LE (d.over3, 20);

    // And the particles are there to be compared.
    canvas_rig::Rig plain;
    // The same frame and switches as the first picture but no particles, so the difference is
    // theirs alone. More than 2000 here against at most 20 above shows that the close match was
    // not between two empty views.
    plain.fill (quietFrame(), 200);
    plain.canvas->setGrainSkippedForTest (true);
    plain.canvas->setColumnSpansUsedForTest (false);
    EXPECT_GT (testing_support::imageDifference (own, paint (plain)).over3, 2000);
}
