#include <gtest/gtest.h>

#include "engine/WorldEngine.h"
#include "tests/engine/TouchRig.h"
#include "tests/support/WorldTestSupport.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace touch_rig;

namespace
{
    enum WorldKind { meadow = 0, deep, cave, hearth, ice, radio };

    constexpr std::uint64_t seed = 7;
    constexpr double settleSeconds = 2.7;   // the lag comes in from five seconds to 2048 samples

    //==============================================================================================
    // The command ring on its own.

    TEST (TouchCommandRing, HoldsSixtyThreeCommandsDropsTheNextAndTakesSixtyThreeAgainAfterADrain)
    {
        World w (48000.0, meadow, seed, only (WorldEngine::windLayer));

        // Each grip command leaves its own level on the wind; the last one executed shows.
        for (int i = 0; i < 63; ++i)
            EXPECT_TRUE (w.engine->postTouchCommand (command (0, 0, (float) (i + 1) / 100.0f))) << i;
        EXPECT_FALSE (w.engine->postTouchCommand (command (0, 0, 0.99f)));

        w.untilACellBegins (64);
        EXPECT_FLOAT_EQ (w.engine->wind.gripLevel, 0.63f) << "the dropped 64th command must not act";
        EXPECT_EQ (w.engine->commandRead.load(), w.engine->commandWrite.load());

        for (int i = 0; i < 63; ++i)
            EXPECT_TRUE (w.engine->postTouchCommand (command (0, 0, 0.5f))) << i;
        EXPECT_FALSE (w.engine->postTouchCommand (command (0, 0, 0.5f)));
    }

    TEST (TouchCommandRing, CommandsPostedBeforePrepareAreDrainedByTheFirstRender)
    {
        auto engine = std::make_unique<WorldEngine>();
        ASSERT_TRUE (engine->postTouchCommand (command (0, 0, 0.7f)));

        WorldParams params;
        engine->prepare (48000.0, params, nullptr);
        EXPECT_EQ (engine->wind.gripLevel, 0.0f) << "prepare leaves the ring alone";

        // They act where the voices begin their first cell after it.
        std::vector<float> l (100), r (100);
        juce::MidiBuffer midi;
        const auto head = engine->renderHead();
        for (int i = 0; i < 20 && engine->renderHead() == head; ++i)
            engine->render (l.data(), r.data(), 100, midi, params);
        EXPECT_FLOAT_EQ (engine->wind.gripLevel, 0.7f);
    }

    // Types outside 0..9 are skipped and the read index still moves past them; commands whose
    // arguments are not numbers do nothing.
    TEST (TouchCommandRing, UnknownTypesAndUnusableArgumentsAreSkippedWithoutStallingTheRing)
    {
        World w (48000.0, meadow, seed, only (WorldEngine::windLayer));
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();

        w.post (command (0, 0, 0.3f));
        for (const auto& skipped : { command (0, 12, 1.0f), command (0, -1, 1.0f), command (0, 10, 1.0f),
                                     command (0, 0, nan), command (0, 0, inf), command (1, 2, nan, 1.0f),
                                     command (1, 2, 0.5f, inf), command (3, 5, nan, 1.0f), command (3, 6, 2.0f, nan),
                                     command (4, 8, nan) })
            w.post (skipped);

        const int drops = [&] { int n = 0; for (const auto& d : w.engine->rain.drops) n += d.active; return n; }();
        const auto held = w.engine->water.held;
        const auto passing = w.engine->horizon.passing;

        w.untilACellBegins (1);
        EXPECT_FLOAT_EQ (w.engine->wind.gripLevel, 0.3f);
        EXPECT_EQ (w.engine->commandRead.load(), w.engine->commandWrite.load());
        EXPECT_EQ (w.engine->water.held, held);
        EXPECT_EQ (w.engine->horizon.passing, passing);
        int dropsAfter = 0;
        for (const auto& d : w.engine->rain.drops)
            dropsAfter += d.active;
        EXPECT_LE (dropsAfter, drops + 1) << "a rain poke with a broken argument made drops";

        w.post (command (0, 0, 0.6f));
        w.untilACellBegins (1);
        EXPECT_FLOAT_EQ (w.engine->wind.gripLevel, 0.6f);
    }

    TEST (TouchCommandRing, AWindGripIsClampedToZeroToOne)
    {
        struct Case { float a; float level; };
        for (const auto& c : { Case { 1.7f, 1.0f }, Case { -0.2f, 0.0f }, Case { 0.45f, 0.45f }, Case { 1.0e30f, 1.0f } })
        {
            World w (48000.0, meadow, seed, only (WorldEngine::windLayer));
            w.post (command (0, 0, c.a));
            w.untilACellBegins (16);
            EXPECT_FLOAT_EQ (w.engine->wind.gripLevel, c.level) << c.a;
        }
    }

    // One writer on another thread, the audio thread draining as it renders: every command is
    // executed once, whole, and in the order it was posted. A slot read before it was written, or
    // read twice, shows as a grip level that goes backwards.
    TEST (TouchCommandRing, AWriterThreadAndTheAudioThreadPassEveryCommandInOrder)
    {
        World w (48000.0, meadow, seed, only (WorldEngine::windLayer));
        constexpr int total = 20000;
        std::atomic<bool> done { false };

        std::thread writer ([&] {
            for (int i = 1; i <= total;)
            {
                if (w.engine->postTouchCommand (command (0, 0, (float) i / (float) total)))
                    ++i;
                else
                    std::this_thread::yield();
            }
            done.store (true);
        });

        float last = 0.0f;
        bool backwards = false;
        std::vector<float> l (32), r (32);
        juce::MidiBuffer midi;
        while (! done.load() || w.engine->commandRead.load() != w.engine->commandWrite.load())
        {
            w.engine->render (l.data(), r.data(), 32, midi, w.params);
            const float level = w.engine->wind.gripLevel;
            backwards = backwards || level < last;
            last = level;
        }
        writer.join();

        EXPECT_FALSE (backwards);
        EXPECT_FLOAT_EQ (last, 1.0f);
    }

    //==============================================================================================
    // Every command type through the engine: the same world is played twice, once as it is and once
    // with the command, and listened to on the command's own layer.

    struct Setting
    {
        double rate;
        int block;
    };

    const Setting settings[] = { { 44100.0, 333 }, { 48000.0, 64 }, { 96000.0, 1001 } };

    struct Act
    {
        double at;                          // seconds after the lag has settled
        std::vector<TouchCommand> commands;
    };

    struct Take
    {
        std::unique_ptr<World> world;
        std::vector<std::uint64_t> actedAt;   // where the voices rendered next when each act was drained
        std::vector<size_t> heard;            // output sample at which each act is heard
        size_t settled = 0;                   // output samples before the first act
    };

    Take play (const Setting& s, int world, const WorldParams& params, const std::vector<Act>& acts, double seconds,
               const std::function<void (WorldEngine&)>& beforeActs = {})
    {
        Take t;
        t.world = std::make_unique<World> (s.rate, world, seed, params);
        auto& w = *t.world;
        w.run (settleSeconds, s.block);
        t.settled = w.left.size();

        if (beforeActs)
            beforeActs (*w.engine);

        size_t next = 0;
        const size_t start = w.left.size();
        w.run (seconds, s.block, [&] {
            const double now = (double) (w.left.size() - start) / s.rate;
            while (next < acts.size() && acts[next].at <= now)
            {
                for (const auto& c : acts[next].commands)
                    w.post (c);
                t.actedAt.push_back (w.engine->renderHead());
                ++next;
            }
        });

        for (auto p : t.actedAt)
            t.heard.push_back (w.whenHeard ((double) p));
        return t;
    }

    int countNotes (const World& w, int channel, bool on, size_t from, size_t to, int key = -1)
    {
        int n = 0;
        for (const auto& note : w.notes)
            if (note.channel == channel && note.on == on && note.at >= (double) from && note.at < (double) to
                && (key < 0 || note.key == key))
                ++n;
        return n;
    }

    // Power of the layer (both channels summed) around a frequency, over [from, to).
    double bandPower (const World& w, size_t from, size_t to, double hz, double ratio = 1.06)
    {
        std::vector<float> mono (w.left.size());
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = w.left[i] + w.right[i];
        const auto spec = testing_support::spectrum (mono, from, to, w.rate, 13);
        return testing_support::totalPower (spec, hz / ratio, hz * ratio);
    }

    class EveryCommandType : public ::testing::TestWithParam<Setting> {};

    // Up to the moment a command is heard the two takes are the same sound; after it they differ.
    void expectHeardFrom (const Take& plain, const Take& touched, size_t heard)
    {
        ASSERT_LT (heard, touched.world->left.size());
        EXPECT_EQ (largestDifference (*plain.world, *touched.world, 0, heard), 0.0f)
            << "the command changed what was heard before the play head reached it";
        EXPECT_GT (largestDifference (*plain.world, *touched.world, heard, touched.world->left.size()), 1.0e-4f)
            << "the command changed nothing that is heard";
    }

    TEST_P (EveryCommandType, WindGripRaisesTheWindAndItsRelease_LetsItFallBack)
    {
        const auto s = GetParam();
        const auto plain = play (s, meadow, only (WorldEngine::windLayer), {}, 2.5);
        const auto gripped = play (s, meadow, only (WorldEngine::windLayer), { { 0.0, { command (0, 0, 1.0f) } } }, 2.5);
        const auto released = play (s, meadow, only (WorldEngine::windLayer),
                                    { { 0.0, { command (0, 0, 1.0f) } }, { 1.0, { command (0, 1) } } }, 2.5);

        expectHeardFrom (plain, gripped, gripped.heard[0]);
        expectHeardFrom (gripped, released, released.heard[1]);

        const auto& g = *gripped.world;
        const size_t h = gripped.heard[0] + g.samples (0.2);
        EXPECT_GT (stereoRms (g, h, h + g.samples (0.7)), 1.3 * stereoRms (*plain.world, h, h + g.samples (0.7)));

        // The frames show the wind pushed up by the grip and falling back after the release.
        const auto frameOf = [] (std::uint64_t p) { return p / 1024 - 1; };
        const auto* before = g.frameAt (frameOf (gripped.actedAt[0]));
        const auto* during = g.frameAt (frameOf (gripped.actedAt[0]) + 40);
        ASSERT_TRUE (before != nullptr && during != nullptr);
        EXPECT_GT (during->windLevel, before->windLevel + 0.3f);

        const auto& r = *released.world;
        const size_t after = released.heard[1] + r.samples (0.8);
        EXPECT_LT (stereoRms (r, after, after + r.samples (0.6)), 0.85 * stereoRms (g, after, after + r.samples (0.6)));
        const auto* fallen = r.frameAt (frameOf (released.actedAt[1]) + 60);
        ASSERT_TRUE (fallen != nullptr);
        EXPECT_LT (fallen->windLevel, during->windLevel - 0.2f);
    }

    TEST_P (EveryCommandType, RainPokeDropsTicksAtTheHeightTouched)
    {
        const auto s = GetParam();
        // Height 0.47 lies between the rain's own plops (below 0.38) and its ticks (above 0.56) at
        // the default register, so every hit near it was made by the poke.
        struct Case { float strength; int drops; };
        for (const auto& c : { Case { 1.0f, 5 }, Case { 0.0f, 2 }, Case { -0.5f, 1 }, Case { -1.0f, 0 } })
        {
            SCOPED_TRACE (c.strength);
            const auto plain = play (s, meadow, only (WorldEngine::rainLayer), {}, 0.6);
            const auto poked = play (s, meadow, only (WorldEngine::rainLayer), { { 0.05, { command (1, 2, 0.47f, c.strength) } } }, 0.6);

            int hits = 0, plainHits = 0;
            for (const auto* take : { &plain, &poked })
                for (const auto& f : take->world->frames)
                    for (int i = 0; i < f.frame.hitCount; ++i)
                        if (std::abs (f.frame.hits[i].height - 0.47f) < 0.025f)
                            ++(take == &poked ? hits : plainHits);
            EXPECT_EQ (hits, c.drops);
            EXPECT_EQ (plainHits, 0);

            if (c.drops == 0)
            {
                EXPECT_EQ (largestDifference (*plain.world, *poked.world, 0, poked.world->left.size()), 0.0f);
                continue;
            }

            expectHeardFrom (plain, poked, poked.heard[0]);
            const auto& p = *poked.world;
            const size_t h = poked.heard[0];
            // The drops ring around 95 * 65.26^0.47 Hz, about 680 Hz.
            const double hz = 95.0 * std::pow (6200.0 / 95.0, 0.47);
            EXPECT_GT (bandPower (p, h, h + p.samples (0.15), hz, 1.15), 4.0 * bandPower (*plain.world, h, h + p.samples (0.15), hz, 1.15));
            // Their notes are sent on the rain's channel within one block of the touch.
            EXPECT_GT (countNotes (p, WorldEngine::rainChannel, true, h, h + 1100),
                       countNotes (*plain.world, WorldEngine::rainChannel, true, h, h + 1100));
        }
    }

    TEST_P (EveryCommandType, RainDoubleTapStrikesLightningAtTheDistanceTapped)
    {
        const auto s = GetParam();
        // The thunder plays in the wind's pool, so it is heard on the wind layer. Light, steady
        // rain never strikes by itself.
        auto params = only (WorldEngine::windLayer);
        params[WorldParams::rainCell] = 0.0f;
        params[WorldParams::climateSwing] = 0.0f;
        const auto plain = play (s, meadow, params, {}, 2.0);
        const auto struck = play (s, meadow, params, { { 0.0, { command (1, 3, 0.1f) } } }, 2.0);

        expectHeardFrom (plain, struck, struck.heard[0]);

        // The frames of the first second after the tap: thunder where there was none.
        const auto first = struck.actedAt[0] / 1024, last = first + (std::uint64_t) (s.rate / 1024.0);
        float plainThunder = 0.0f, thunder = 0.0f, distance = 1.0f;
        for (const auto& f : plain.world->frames)
            if (f.index >= first && f.index <= last)
                plainThunder = std::max (plainThunder, f.frame.thunderLevel);
        for (const auto& f : struck.world->frames)
            if (f.index >= first && f.index <= last && f.frame.thunderLevel > thunder)
                thunder = f.frame.thunderLevel, distance = f.frame.lastStrikeDistance;
        EXPECT_LT (plainThunder, 0.03f);
        EXPECT_GT (thunder, 0.2f);
        EXPECT_FLOAT_EQ (distance, 0.1f);

        const auto& w = *struck.world;
        const size_t h = struck.heard[0];
        std::vector<float> monoPlain (w.left.size()), monoStruck (w.left.size());
        for (size_t i = 0; i < w.left.size(); ++i)
        {
            monoPlain[i] = plain.world->left[i] + plain.world->right[i];
            monoStruck[i] = w.left[i] + w.right[i];
        }
        const auto low = [&] (const std::vector<float>& x) {
            return testing_support::totalPower (testing_support::spectrum (x, h, h + w.samples (1.0), w.rate, 13), 40.0, 250.0);
        };
        EXPECT_GT (low (monoStruck), 3.0 * low (monoPlain)) << "the rumble is not heard";
    }

    TEST_P (EveryCommandType, InsectPokeWakesTheNearestSingerInAPause)
    {
        const auto s = GetParam();
        // By night the singers rest between songs, so one in a long pause can be found.
        int singer = -1;
        float position = 0.0f;
        const auto pick = [&] (WorldEngine& e) {
            // One the poke can only mean: no other singer sits at its place (several can crowd at
            // the row's end), so it is the nearest to its own position.
            auto alone = [&e] (int i) {
                for (int j = 0; j < 8; ++j)
                    if (j != i && std::abs (e.insects.singers[(size_t) j].position - e.insects.singers[(size_t) i].position) < 0.01f)
                        return false;
                return true;
            };
            for (int i = 0; i < 8; ++i)
            {
                const auto& sg = e.insects.singers[(size_t) i];
                if (sg.singing == 0 && sg.timer > 1.0f && alone (i) && (singer < 0 || sg.timer > e.insects.singers[(size_t) singer].timer))
                    singer = i;
            }
            if (singer >= 0)
                position = e.insects.singers[(size_t) singer].position;
        };

        const auto plain = play (s, meadow, only (WorldEngine::insectLayer), {}, 1.0, pick);
        ASSERT_GE (singer, 0) << "no singer is resting";
        const auto poked = play (s, meadow, only (WorldEngine::insectLayer), { { 0.0, { command (2, 4, position, 0.5f) } } }, 1.0);

        expectHeardFrom (plain, poked, poked.heard[0]);
        const size_t h = poked.heard[0];
        const size_t soon = h + poked.world->samples (0.05);
        EXPECT_GT (countNotes (*poked.world, WorldEngine::insectChannel, true, h, soon),
                   countNotes (*plain.world, WorldEngine::insectChannel, true, h, soon))
            << "the woken singer's song sends its note as it starts";

        // The frames show the singer rising into song, while it keeps resting in the plain world.
        const auto first = poked.actedAt[0] / 1024;
        const auto* plainLater = plain.world->frameAt (first + 12);
        const auto* pokedLater = poked.world->frameAt (first + 12);
        ASSERT_TRUE (plainLater != nullptr && pokedLater != nullptr);
        EXPECT_GT (pokedLater->singerLevel[singer], 0.1f);
        EXPECT_LT (plainLater->singerLevel[singer], 0.05f);
    }

    TEST_P (EveryCommandType, WaterStrikeRingsTheRingAndSendsItsNote)
    {
        const auto s = GetParam();
        int key = 0;
        double hz = 0.0;
        const auto ring = [&] (WorldEngine& e) { key = e.water.rings[2].note; hz = e.water.scale.noteToHz (key); };

        // The rings at their sharpest, so that a burst of noise through one has a clear pitch.
        auto params = only (WorldEngine::waterLayer);
        params[WorldParams::waterRing] = 1.0f;
        const auto plain = play (s, meadow, params, {}, 0.8, ring);
        // Ring 2.7 is ring 2; strength 0.9 gives a burst of 0.45 + 0.55 * 0.9.
        const auto struck = play (s, meadow, params, { { 0.0, { command (3, 5, 2.7f, 0.9f) } } }, 0.8);

        expectHeardFrom (plain, struck, struck.heard[0]);
        const auto& w = *struck.world;
        const size_t h = struck.heard[0];

        bool found = false;
        for (const auto& n : w.notes)
            if (n.on && n.channel == WorldEngine::waterChannel && n.key == key && std::abs (n.at - (double) h) <= 1.0)
                found = found || n.velocity == (int) (75.0f * (0.45f + 0.55f * 0.9f) + 45.0f);
        EXPECT_TRUE (found) << "no note-on for ring 2 where the strike is heard";
        EXPECT_EQ (countNotes (w, WorldEngine::waterChannel, false, h + w.samples (0.25), h + w.samples (0.27), key), 1)
            << "the strike's note lasts 0.26 s";

        // A burst of 10 to 30 ms rings through the ring's filter: loud at once, around its pitch.
        const size_t ringOut = h + w.samples (0.04);
        EXPECT_GT (stereoRms (w, h, ringOut), 5.0 * stereoRms (*plain.world, h, ringOut));
        // What the strike added (the takes are the same sound until it is heard).
        std::vector<float> added (w.left.size());
        for (size_t i = 0; i < added.size(); ++i)
            added[i] = (w.left[i] + w.right[i]) - (plain.world->left[i] + plain.world->right[i]);
        const double peak = testing_support::peakHz (testing_support::spectrum (added, h, ringOut, w.rate, 12), 40.0, 4000.0);
        EXPECT_NEAR (std::log2 (peak / hz), 0.0, 0.35) << peak << " Hz for a ring at " << hz;
    }

    TEST_P (EveryCommandType, WaterPokeHoldsTheRingUntilTheRelease)
    {
        const auto s = GetParam();
        int key = 0;
        double hz = 0.0;
        const auto ring = [&] (WorldEngine& e) { key = e.water.rings[4].note; hz = e.water.scale.noteToHz (key); };

        const auto plain = play (s, meadow, only (WorldEngine::waterLayer), {}, 3.0, ring);
        const auto held = play (s, meadow, only (WorldEngine::waterLayer), { { 0.0, { command (3, 6, 4.0f, 0.8f) } } }, 3.0);
        const auto released = play (s, meadow, only (WorldEngine::waterLayer),
                                    { { 0.0, { command (3, 6, 4.0f, 0.8f) } }, { 1.0, { command (3, 7) } } }, 3.0);

        expectHeardFrom (plain, held, held.heard[0]);
        expectHeardFrom (held, released, released.heard[1]);

        const auto& w = *held.world;
        const size_t h = held.heard[0];
        EXPECT_EQ (countNotes (w, WorldEngine::waterChannel, true, h, h + 2, key), 1);
        for (const auto& n : w.notes)
            if (n.on && n.key == key && n.channel == WorldEngine::waterChannel && std::abs (n.at - (double) h) <= 1.0)
                EXPECT_EQ (n.velocity, (int) (70.0f * 0.8f + 40.0f));
        EXPECT_EQ (countNotes (w, WorldEngine::waterChannel, false, h, w.left.size(), key), 0) << "a held note ended by itself";
        EXPECT_GT (bandPower (w, h + w.samples (0.3), h + w.samples (0.9), hz),
                   2.0 * bandPower (*plain.world, h + w.samples (0.3), h + w.samples (0.9), hz));

        // The release ends the note where it is heard (or, when a drip of the same ring sounds
        // then, with that drip's note) and lets the ring die away.
        const auto& r = *released.world;
        const size_t off = released.heard[1];
        EXPECT_EQ (countNotes (r, WorldEngine::waterChannel, false, off, off + r.samples (0.27), key), 1);
        EXPECT_LT (bandPower (r, off + r.samples (0.6), off + r.samples (1.6), hz),
                   0.5 * bandPower (w, off + r.samples (0.6), off + r.samples (1.6), hz));
    }

    TEST_P (EveryCommandType, HorizonSwipeStartsAPassAcrossInItsDirection)
    {
        const auto s = GetParam();
        bool plainPassing = false;
        const auto plain = play (s, meadow, only (WorldEngine::horizonLayer), {}, 4.0,
                                 [&] (WorldEngine& e) { plainPassing = e.horizon.passing != 0; });
        ASSERT_FALSE (plainPassing) << "pick a moment without a pass";
        for (const auto& f : plain.world->frames)
            ASSERT_EQ (f.frame.passLevel, 0.0f) << "the plain world must stay without a pass here";

        // Two swipes in one drain: the first starts the pass (right to left), the second is ignored.
        const auto swiped = play (s, meadow, only (WorldEngine::horizonLayer),
                                  { { 0.0, { command (4, 8, -0.2f), command (4, 8, 1.0f) } } }, 4.0);
        expectHeardFrom (plain, swiped, swiped.heard[0]);
        EXPECT_EQ (swiped.world->engine->horizon.passDirection, -1.0f);

        const auto& w = *swiped.world;
        const size_t h = swiped.heard[0];
        EXPECT_GT (stereoRms (w, h + w.samples (1.0), h + w.samples (3.0)),
                   3.0 * stereoRms (*plain.world, h + w.samples (1.0), h + w.samples (3.0)));

        // Right to left: the right channel leads early in the pass.
        const size_t early = h + w.samples (0.6);
        EXPECT_GT (rms (w.right, early, early + w.samples (0.6)), 1.2 * rms (w.left, early, early + w.samples (0.6)));
    }

    TEST_P (EveryCommandType, HorizonTapSoundsAHornEventOnlyWhenNoneRuns)
    {
        const auto s = GetParam();
        bool plainHorn = false;
        const auto plain = play (s, meadow, only (WorldEngine::horizonLayer), {}, 6.0,
                                 [&] (WorldEngine& e) { plainHorn = e.horizon.hornActive != 0; });
        ASSERT_FALSE (plainHorn);

        const auto tapped = play (s, meadow, only (WorldEngine::horizonLayer),
                                  { { 0.0, { command (4, 9) } }, { 1.0, { command (4, 9) } } }, 6.0);
        expectHeardFrom (plain, tapped, tapped.heard[0]);

        // One event: its level rises from where the first tap acted and never restarts.
        float level = 0.0f;
        bool restarted = false;
        for (const auto& f : tapped.world->frames)
        {
            if (f.index * 1024 < tapped.actedAt[0])
                continue;
            restarted = restarted || f.frame.hornLevel + 0.02f < level;
            level = std::max (level, f.frame.hornLevel);
        }
        EXPECT_GT (level, 0.5f);
        EXPECT_FALSE (restarted);

        const auto& w = *tapped.world;
        const size_t h = tapped.heard[0];
        EXPECT_GT (stereoRms (w, h + w.samples (3.0), h + w.samples (5.5)),
                   1.5 * stereoRms (*plain.world, h + w.samples (3.0), h + w.samples (5.5)));
    }

    //==============================================================================================
    // A touch on the water and its release drained in the same block: the held note gets its
    // note-off, whatever the tuning makes of the ring's note (a wide tuning puts the rings' notes
    // at or below 0).
    ScaleState wideTuning() { return testing_support::equalStepTuning (64, 1200.0); }

    class TouchAndReleaseInOneBlock : public ::testing::TestWithParam<Setting> {};

    TEST_P (TouchAndReleaseInOneBlock, LeaveNoWaterNoteHanging)
    {
        const auto s = GetParam();
        const auto wide = wideTuning();
        struct Case
        {
            const char* name;
            std::vector<TouchCommand> oneBlock;
            std::vector<TouchCommand> later;
        };
        const Case cases[] = {
            { "touch, release", { command (3, 6, 4.0f, 0.8f), command (3, 7) }, {} },
            { "touch, slide, release", { command (3, 6, 1.0f, 0.5f), command (3, 6, 3.0f, 0.9f), command (3, 7) }, {} },
            { "twice", { command (3, 6, 2.0f, 0.5f), command (3, 7), command (3, 6, 2.0f, 0.7f), command (3, 7) }, {} },
            { "release, touch; release later", { command (3, 7), command (3, 6, 0.0f, 1.0f) }, { command (3, 7) } },
            { "strike, touch, release", { command (3, 5, 5.0f, 1.0f), command (3, 6, 5.0f, 0.6f), command (3, 7) }, {} },
        };

        for (const auto* scale : { (const ScaleState*) nullptr, &wide })
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.name) + (scale != nullptr ? ", wide tuning" : ""));
                World w (s.rate, meadow, seed, only (WorldEngine::waterLayer), 1.0f, scale);
                w.run (settleSeconds, s.block);
                if (scale != nullptr)
                    ASSERT_LE (w.engine->water.rings[0].note, 0) << "the tuning must put ring notes at or below 0";

                for (const auto& command : c.oneBlock)
                    w.post (command);
                w.block (s.block);
                w.run (0.5, s.block);
                for (const auto& command : c.later)
                    w.post (command);
                w.run (2.0, s.block);

                // Every key of the water that is down at the end was struck by a drip in its last
                // 0.3 s; a note held by a touch ended long ago.
                std::map<int, const Note*> last;
                for (const auto& n : w.notes)
                    if (n.channel == WorldEngine::waterChannel)
                        last[n.key] = &n;
                for (const auto& [key, n] : last)
                    if (n->on)
                        EXPECT_GT (n->at, (double) w.left.size() - 0.3 * s.rate) << "key " << key << " hangs";
                EXPECT_EQ (w.engine->water.held, 0);
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P (Rates, TouchAndReleaseInOneBlock, ::testing::ValuesIn (settings),
                              [] (const ::testing::TestParamInfo<Setting>& info) {
                                  return std::to_string ((int) info.param.rate) + "Hz_block" + std::to_string (info.param.block);
                              });

    //==============================================================================================
    TEST (TouchCommandRing, PostingAndDrainingEveryTypeTouchNoHeapNoLockAndNoFile)
    {
        World w (48000.0, meadow, seed, WorldParams(), 1.0f);
        w.run (settleSeconds, 256);
        auto& e = *w.engine;
        std::vector<float> l (256), r (256);
        juce::MidiBuffer midi;
        midi.ensureSize (16384);

        rt::ScopedAudioThread audio;
        for (int round = 0; round < 40; ++round)
        {
            const float x = (float) round / 40.0f;
            e.postTouchCommand (command (0, 0, x));
            e.postTouchCommand (command (1, 2, x, 1.0f));
            e.postTouchCommand (command (1, 3, x));
            e.postTouchCommand (command (2, 4, x, 0.9f));
            e.postTouchCommand (command (3, 5, 6.0f * x, x));
            e.postTouchCommand (command (3, 6, 6.0f * x, x));
            if (round % 3 == 0)
                e.postTouchCommand (command (3, 7));
            e.postTouchCommand (command (4, 8, x - 0.5f));
            e.postTouchCommand (command (4, 9));
            e.postTouchCommand (command (0, 1));
            e.postTouchCommand (command (0, 42, x, x));
            for (int b = 0; b < 8; ++b)
            {
                midi.clear();
                e.render (l.data(), r.data(), 256, midi, w.params);
            }
        }
        EXPECT_TRUE (audio.counts().clean()) << audio.counts();
    }

    INSTANTIATE_TEST_SUITE_P (Rates, EveryCommandType, ::testing::ValuesIn (settings),
                              [] (const ::testing::TestParamInfo<Setting>& info) {
                                  return std::to_string ((int) info.param.rate) + "Hz_block" + std::to_string (info.param.block);
                              });
}
