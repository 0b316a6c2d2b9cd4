#include <gtest/gtest.h>

#include "engine/WorldEngine.h"
#include "tests/engine/TouchRig.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace touch_rig;

// The hand wind as the world view drives it: lens 0's grip fields and the wind pull in, the four
// published words out, the hand wind and its thunder heard live at the play head.
namespace
{
    constexpr std::uint64_t seed = 11;
    constexpr double settleSeconds = 2.7;

    struct Setting
    {
        double rate;
        int block;
    };

    const Setting settings[] = { { 44100.0, 441 }, { 48000.0, 127 }, { 96000.0, 999 } };

    std::string settingName (const ::testing::TestParamInfo<Setting>& info)
    {
        return std::to_string ((int) info.param.rate) + "Hz_block" + std::to_string (info.param.block);
    }

    // The wind layer alone, with light steady rain that never strikes by itself, so the only
    // thunder is the one a test asks for.
    WorldParams windWorld()
    {
        auto p = only (WorldEngine::windLayer);
        p[WorldParams::rainCell] = 0.0f;
        p[WorldParams::climateSwing] = 0.0f;
        return p;
    }

    // What the world view does to grip and release the wind layer.
    void grip (WorldEngine& e, double position, float strength = 0.8f, float mass = 0.5f)
    {
        auto& lens = e.lenses[WorldEngine::windLayer];
        lens.strength.exchange (strength);
        lens.gripPos.exchange (position);
        lens.tone.exchange (0.0f);
        lens.mass.exchange (mass);
        lens.held.exchange (1);
    }

    void loop (WorldEngine& e, double start, double end)
    {
        auto& lens = e.lenses[WorldEngine::windLayer];
        lens.loopStart.exchange (start);
        lens.loopEnd.exchange (end);
        lens.looping.exchange (1);
    }

    void release (WorldEngine& e, double velocity)
    {
        auto& lens = e.lenses[WorldEngine::windLayer];
        lens.looping.exchange (0);
        lens.releaseVelocity.exchange (velocity);
        lens.tone.exchange (0.0f);
        lens.held.exchange (0);
    }

    struct Published
    {
        float windLevel, windGain, thunderLevel, thunderDistance;
    };

    Published published (const WorldEngine& e)
    {
        return { e.handWindLevel.load(), e.handWindGain.load(), e.handThunderLevel.load(), e.handThunderDistance.load() };
    }

    void expectIdle (const WorldEngine& e)
    {
        const auto p = published (e);
        EXPECT_EQ (p.windLevel, -1.0f);
        EXPECT_EQ (p.windGain, 0.0f);
        EXPECT_EQ (p.thunderLevel, -1.0f);
    }

    std::unique_ptr<World> settledWorld (const Setting& s, const WorldParams& params = windWorld())
    {
        auto w = std::make_unique<World> (s.rate, 0, seed, params);
        w->run (settleSeconds, s.block);
        return w;
    }

    // The frame that holds write position p, as the frame history gives it to the view.
    const WorldFrame* frameHolding (const World& w, double p)
    {
        return w.frameAt ((std::uint64_t) p / 1024);
    }

    // Posts a lightning strike and plays on until its roll has built up; returns the index of
    // the frame where the roll is loudest.
    std::uint64_t strike (World& w, int block, float distance)
    {
        w.post (command (1, 3, distance));
        const auto from = w.writePos() / 1024;
        w.run (3.0, block);

        std::uint64_t loudest = 0;
        float level = 0.0f;
        for (const auto& f : w.frames)
            if (f.index >= from && f.frame.thunderLevel > level)
                level = f.frame.thunderLevel, loudest = f.index;
        return loudest;
    }

    class HandWind : public ::testing::TestWithParam<Setting> {};

    //==============================================================================================
    TEST_P (HandWind, GripHoldPullAndThrowPublishTheHandWind)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;
        expectIdle (e);
        EXPECT_EQ (e.handThunderDistance.load(), 1.0f);

        // Grip the wind where the play head is now: the hand wind starts at the world's wind
        // level of the frame under the finger.
        // (The frame is copied: the rig's frame list grows, and moves, as the world plays on.)
        const double at = std::floor (w->playHead()) - 3000.0;
        ASSERT_NE (frameHolding (*w, at), nullptr);
        const WorldFrame under = *frameHolding (*w, at);
        grip (e, at, 0.8f);
        w->block (s.block);
        EXPECT_EQ (e.gripStartLevel, under.windLevel);
        EXPECT_NEAR (e.handLevel, under.windLevel, 1.0e-5f);

        // Hold: the gain rises to the grip's strength within a few of its 15 ms time constants.
        w->run (0.5, s.block);
        auto p = published (e);
        EXPECT_NEAR (p.windGain, 0.8f, 1.0e-3f);
        EXPECT_NEAR (p.windLevel, e.handLevel, 0.15f) << "the hand wind's level is the forced one plus its flutter";
        EXPECT_EQ (p.thunderLevel, -1.0f) << "no thunder lay under the grip";
        EXPECT_EQ (p.thunderDistance, 1.0f);

        // Pull up and down: the level moves by 0.55 of the pull within a few 60 ms time constants.
        for (const float pull : { 1.0f, -0.5f, 0.6f })
        {
            e.handPull.exchange (pull);
            w->run (0.6, s.block);
            const float target = std::clamp (under.windLevel + 0.55f * pull, 0.02f, 0.9f);
            EXPECT_NEAR (e.handLevel, target, 1.0e-3f) << pull;
            EXPECT_NEAR (published (e).windLevel, target, 0.15f) << pull;
        }
        w->run (1.5, s.block);   // held for more than three seconds
        const float heldLevel = e.handLevel;

        // A forward throw at 8 samples per sample: a swell of the world's wind about a second later
        // with amplitude 0.55, and the full kick of the long grip, both taken by the world's wind
        // where the voices begin their next cell.
        release (e, 8.0);
        w->block (s.block);
        w->untilACellBegins (s.block);
        EXPECT_NEAR (e.wind.swellAmplitude, 0.55f, 0.01f);
        EXPECT_GT (e.wind.swellCountdown, 0.85f);
        EXPECT_LE (e.wind.swellCountdown, 1.1f);
        EXPECT_NEAR (e.wind.throwKick, (heldLevel - 0.42f) / 0.48f, 0.01f);

        // The hand wind fades over (mass + 0.5) * 0.35 s and falls silent.
        w->run (0.35, s.block);
        EXPECT_LT (published (e).windGain, 0.8f * 0.45f);
        EXPECT_GT (published (e).windGain, 0.0f);
        w->run (3.0, s.block);
        expectIdle (e);
    }

    TEST_P (HandWind, AForwardThrowSwellsTheWorldsWindAndAGentleReleaseDoesNot)
    {
        const auto s = GetParam();
        float level[2] = {};
        for (int thrown = 0; thrown < 2; ++thrown)
        {
            // The world's wind at its full climate swing, which a swell lifts as much as it can.
            auto w = settledWorld (s, only (WorldEngine::windLayer));
            auto& e = *w->engine;
            grip (e, std::floor (w->playHead()), 1.0f);
            w->run (1.0, s.block);
            release (e, thrown ? 5.0 : 0.0);
            const auto from = w->writePos() / 1024;
            w->run (4.0, s.block);

            // The swell starts at the write head after 5 - 4 * (5 - 0.35) / 7.65 = 2.6 s and rises over 0.9 s.
            for (const auto& f : w->frames)
                if (f.index >= from + (std::uint64_t) (3.0 * s.rate / 1024) && f.index < from + (std::uint64_t) (3.8 * s.rate / 1024))
                    level[thrown] += f.frame.windLevel;
        }
        EXPECT_GT (level[1], level[0] * 1.15f);
    }

    TEST_P (HandWind, ABackwardThrowDropsTheHandWindAtOnce)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;
        w->silenceRing (WorldEngine::windLayer);

        grip (e, std::floor (w->playHead()), 1.0f);
        e.handPull.exchange (0.5f);
        w->run (1.0, s.block);
        const double heldRms = stereoRms (*w, w->left.size() - w->samples (0.3), w->left.size());
        ASSERT_GT (heldRms, 1.0e-3);

        release (e, -6.0);
        const size_t thrownAt = w->left.size();
        w->run (0.6, s.block);
        EXPECT_NEAR (e.handLevel, 0.02f, 0.01f) << "the level drops with a 0.12 s time constant";
        // The gain fades with a 0.7 s time constant: about 0.42 of it is left after 0.6 s.
        EXPECT_NEAR (published (e).windGain, std::exp (-0.6f / 0.7f), 0.05f);
        EXPECT_LT (stereoRms (*w, w->left.size() - w->samples (0.1), w->left.size()), 0.25 * heldRms)
            << "a thrown-back hand wind is heard to drop";
        EXPECT_GT (stereoRms (*w, thrownAt, thrownAt + w->samples (0.02)), 0.3 * heldRms) << "it fades, it does not stop dead";
        EXPECT_LE (e.wind.swellCountdown, 0.0f) << "a backward throw queues no swell";
    }

    TEST_P (HandWind, AShortGripLeavesTheWorldsWindAloneALongOneKicksIt)
    {
        const auto s = GetParam();
        struct Case { double seconds; float share; };
        for (const auto& c : { Case { 0.4, 0.0f }, Case { 1.5, 0.5f }, Case { 3.5, 1.0f } })
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            e.handPull.exchange (1.0f);
            grip (e, std::floor (w->playHead()));
            w->run (c.seconds, s.block);
            const float kickBefore = e.wind.throwKick;
            const float heldLevel = e.handLevel;
            release (e, 0.0);
            w->block (s.block);
            w->untilACellBegins (s.block);   // where the world's wind takes the kick

            const float expected = c.share == 0.0f ? kickBefore : c.share * (heldLevel - 0.42f) / 0.48f;
            EXPECT_NEAR (e.wind.throwKick, expected, 0.02f) << c.seconds << " s";
        }
    }

    TEST_P (HandWind, ALoopOnTheWindLayerSetsTheSpeedOfTheHandWind)
    {
        const auto s = GetParam();
        struct Case { double loopSeconds; float speed; };
        for (const auto& c : { Case { 0.15, 4.0f }, Case { 0.05, 4.0f }, Case { 4.0, 0.5f }, Case { 10.0, 0.5f } })
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            const double at = std::floor (w->playHead()) - c.loopSeconds * s.rate - 4096.0;
            grip (e, at);
            loop (e, at, at + c.loopSeconds * s.rate);
            w->run (4.0, s.block);
            EXPECT_NEAR (e.handWind.timeScale, c.speed, 0.03f * c.speed) << c.loopSeconds;

            // Without the loop the speed goes back to real time.
            e.lenses[WorldEngine::windLayer].looping.exchange (0);
            w->run (4.0, s.block);
            EXPECT_NEAR (e.handWind.timeScale, 1.0f, 0.03f) << c.loopSeconds;
        }
    }

    //==============================================================================================
    // The frame under the grip is found by the histories' own slots: the frame that holds the
    // position, or the newest one made when the position is too close to the write head to have
    // a frame yet.
    TEST_P (HandWind, TheGripStartsFromTheFrameThatHoldsThePosition)
    {
        const auto s = GetParam();
        for (const double offset : { 0.0, 512.0, 1023.0 })
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            const auto k = (std::uint64_t) (w->playHead() / 1024) - 20;
            ASSERT_TRUE (w->frameAt (k) != nullptr && w->frameAt (k - 1) != nullptr && w->frameAt (k + 1) != nullptr);
            const float level = w->frameAt (k)->windLevel;
            ASSERT_NE (level, w->frameAt (k - 1)->windLevel);
            ASSERT_NE (level, w->frameAt (k + 1)->windLevel);

            grip (e, (double) (k * 1024) + offset);
            w->block (s.block);
            EXPECT_EQ (e.gripStartLevel, level) << offset;
        }
    }

    TEST_P (HandWind, AGripAheadOfTheNewestFrameStartsFromTheNewestFrame)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;
        while (w->writePos() % 1024 < 300 || w->writePos() % 1024 > 900)
            w->block (17);

        const auto newest = w->writePos() / 1024 - 1;
        ASSERT_NE (w->frameAt (newest), nullptr);
        const float level = w->frameAt (newest)->windLevel;
        grip (e, (double) w->writePos() - 100.0);
        w->block (16);   // stays inside the frame being made
        ASSERT_EQ (w->writePos() / 1024 - 1, newest);
        EXPECT_EQ (e.gripStartLevel, level);
        EXPECT_GT (e.gripStartLevel, 0.02f);
    }

    //==============================================================================================
    TEST_P (HandWind, AGripOnARollCatchesItsThunderBentByThePull)
    {
        const auto s = GetParam();
        struct Case { float pull; float distance; };
        for (const auto& c : { Case { 0.0f, 0.3f }, Case { 0.4f, 0.5f }, Case { -1.0f, 0.0f }, Case { 1.0f, 0.8f } })
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            const auto loudest = strike (*w, s.block, 0.3f);
            ASSERT_GT (w->frameAt (loudest)->thunderLevel, 0.1f);

            e.handPull.exchange (c.pull);
            grip (e, (double) (loudest * 1024 + 512));
            w->run (0.2, s.block);
            const auto p = published (e);
            EXPECT_GT (p.thunderLevel, 0.001f) << c.pull;
            EXPECT_FLOAT_EQ (p.thunderDistance, c.distance) << "half the pull plus the strike's distance, " << c.pull;
            EXPECT_GE (p.windLevel, 0.02f);
            EXPECT_FLOAT_EQ (e.handWind.thunder.rate, 0.12f) << "the caught roll plays at 0.12 of its speed";
        }
    }

    TEST_P (HandWind, AGripBeforeTheRollCatchesNoThunderButTheWindStillPlays)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;
        const double quiet = std::floor (w->playHead()) - 4096.0;
        strike (*w, s.block, 0.2f);
        ASSERT_LT (frameHolding (*w, quiet)->thunderLevel, 0.03f);

        grip (e, quiet);
        w->run (0.2, s.block);
        const auto p = published (e);
        EXPECT_EQ (p.thunderLevel, -1.0f);
        EXPECT_GE (p.windLevel, 0.02f);
        EXPECT_GT (p.windGain, 0.5f);
        EXPECT_EQ (e.handWind.thunder.pendingCount, 0);
    }

    // The caught roll is heard: the hand thunder adds a rumble under the hand wind that the same
    // grip without thunder does not have. Pulling up bends the roll farther away: darker and softer.
    TEST_P (HandWind, TheCaughtRollIsHeardAndPullingUpSoundsFarther)
    {
        const auto s = GetParam();
        struct Case { float pull; bool onTheRoll; };
        const Case cases[] = { { -1.0f, true }, { -1.0f, false }, { 1.0f, true } };
        double low[3] = {}, centroid[3] = {}, level[3] = {};

        for (int i = 0; i < 3; ++i)
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            const double quiet = std::floor (w->playHead()) - 4096.0;
            w->silenceRing (WorldEngine::windLayer);
            const auto loudest = strike (*w, s.block, 0.25f);

            e.handPull.exchange (cases[i].pull);
            grip (e, cases[i].onTheRoll ? (double) (loudest * 1024 + 512) : quiet);
            w->run (0.1, s.block);

            // The thunder alone, from a copy of the hand wind's pool as it is now.
            GustPool pool = e.handWind.thunder;
            std::vector<float> l ((size_t) w->samples (1.0)), r (l.size());
            pool.render (l.data(), r.data(), (int) l.size(), 1.0f);
            centroid[i] = testing_support::centroidHz (testing_support::spectrum (l, 0, l.size(), s.rate, 13), 20.0, 2000.0);
            level[i] = rms (l, 0, l.size());

            const size_t from = w->left.size();
            w->run (1.0, s.block);
            std::vector<float> mono (w->left.size() - from);
            for (size_t j = 0; j < mono.size(); ++j)
                mono[j] = w->left[from + j] + w->right[from + j];
            low[i] = testing_support::totalPower (testing_support::spectrum (mono, 0, mono.size(), s.rate, 13), 30.0, 150.0);
        }

        EXPECT_GT (low[0], 4.0 * low[1]) << "the caught rumble is not heard";
        EXPECT_EQ (level[1], 0.0) << "a grip beside the roll catches nothing";
        EXPECT_LT (centroid[2], centroid[0]) << "a roll pulled up must sound darker than one pulled down";
        EXPECT_LT (level[2], level[0]) << "and softer";
    }

    //==============================================================================================
    // The histories belong to the world that made them.
    TEST_P (HandWind, AfterANewSeedOrAPrepareAGripCatchesNoThunderOfTheEarlierWorld)
    {
        const auto s = GetParam();
        enum Then { nothing, newSeed, prepareAgain };
        for (const auto then : { nothing, newSeed, prepareAgain })
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            const auto loudest = strike (*w, s.block, 0.2f);

            if (then == newSeed)
                e.requestedSeed.store (seed + 1);
            if (then == prepareAgain)
                e.prepare (s.rate, w->params, nullptr);
            w->run (0.1, s.block);

            grip (e, (double) (loudest * 1024 + 512));
            w->run (0.2, s.block);
            if (then == nothing)
            {
                EXPECT_GT (published (e).thunderLevel, 0.0f);
            }
            else
            {
                EXPECT_EQ (published (e).thunderLevel, -1.0f) << then;
                EXPECT_EQ (e.gripStartLevel, 0.0f) << "the grip lies before the new world began";
            }
        }
    }

    // How far back the roll under the grip reaches decides where the rebuilt strike starts: the
    // unbroken run of thunder frames before the grip, at most 1500 of them, and never past the
    // oldest frame the histories hold.
    TEST_P (HandWind, TheRollIsRebuiltFromWhereItHadGot)
    {
        const auto s = GetParam();
        struct Case { int run; int gapAt; int expectedBack; bool oldestFrame; };
        const Case cases[] = {
            { 0, -1, 0, false },       // only the frame under the grip
            { 200, -1, 200, false },
            { 400, 150, 149, false },  // the run is broken 150 frames back
            { 2000, -1, 1500, false },
            { 4095, -1, -1, true },    // a grip on the oldest frame has nothing before it
        };

        for (const auto& c : cases)
        {
            auto w = settledWorld (s);
            auto& e = *w->engine;
            // The ring reaches back to the oldest frame the histories hold only at 96 kHz.
            if (c.oldestFrame && (std::uint64_t) e.rings[WorldEngine::windLayer].size < 4096u * 1024u)
                continue;
            // Enough frames made for the run to fit (and, for the oldest frame, for the histories
            // to have wrapped).
            const std::uint64_t frames = c.oldestFrame ? 4096 + 64 : (std::uint64_t) c.run + 100;
            while (w->writePos() / 1024 < frames)
                w->block (1001);
            while (w->writePos() % 1024 > 1000)
                w->block (17);   // the grip's block must not complete a frame

            const auto complete = w->writePos() / 1024;
            const std::uint64_t k = c.oldestFrame ? complete - 4090 : complete - 40;
            const double at = (double) (k * 1024 + 100);
            if (c.oldestFrame)
            {
                const auto& ring = e.rings[WorldEngine::windLayer];
                ASSERT_GE (at, (double) (w->writePos() - (std::uint64_t) ring.size + 4096)) << "the grip must lie inside the ring";
            }

            // A roll ending at frame k, at distance 0.6.
            auto slot = [] (std::uint64_t frame) { return (size_t) ((frame + 1) & 4095); };
            for (int j = 0; j <= std::min (c.run, 4095); ++j)
            {
                e.thunderLevelHistory[slot (k - (std::uint64_t) j)] = j == c.gapAt ? 0.01f : 0.5f;
                e.strikeDistanceHistory[slot (k - (std::uint64_t) j)] = 0.6f;
            }

            // The same strike, built from the pool's own random source, as a reference.
            GustPool reference = e.handWind.thunder;
            reference.setRate (1.0f);
            reference.setPitch (0.0f);
            reference.spawn (0.6f);

            grip (e, at);
            w->block (16);

            // The oldest frame held is the one 4096 before the next to be made.
            const int back = c.oldestFrame ? (int) (k - (complete - 4096)) : c.expectedBack;
            const double elapsed = (double) back * 1024.0 / s.rate * reference.sampleRate;
            int stillWaiting = 0;
            for (int j = 0; j < reference.pendingCount; ++j)
                if (reference.pending[(size_t) j].delay > elapsed + 16.0 * 0.12 + 1.0)
                    ++stillWaiting;
            EXPECT_EQ (e.handWind.thunder.pendingCount, stillWaiting) << c.run << " frames, gap " << c.gapAt;
        }
    }

    // A grip late in a long roll: every source of the rebuilt strike is already due, so all of
    // them start at once as voices and none waits. The roll is still heard from the first block.
    TEST_P (HandWind, AGripLateInARollWhoseSourcesAllStartedIsStillHeard)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;

        // A world whose strike rebuilt in the hand wind's pool has all its sources due within
        // 1400 frames (many strikes send pieces of cloud farther than that).
        int back = 0;
        for (std::uint64_t candidate = 100; candidate < 600 && back == 0; ++candidate)
        {
            e.requestedSeed.store (candidate);
            w->block (16);
            GustPool reference = e.handWind.thunder;
            reference.setRate (1.0f);
            reference.setPitch (0.0f);
            reference.spawn (0.0f);
            float latest = 0.0f;
            for (int j = 0; j < reference.pendingCount; ++j)
                latest = std::max (latest, reference.pending[(size_t) j].delay);
            if (latest < 1400.0f * 1024.0f)
                back = (int) std::ceil (latest / 1024.0f) + 3;
        }
        if (back == 0 && s.rate > 48000.0)
            GTEST_SKIP() << "1500 frames reach only 16 s back at this rate, less than any strike spreads over";
        ASSERT_GT (back, 0);

        while (w->writePos() / 1024 < (std::uint64_t) back + 100)
            w->block (1001);
        while (w->writePos() % 1024 > 1000)
            w->block (17);

        const std::uint64_t k = w->writePos() / 1024 - 40;
        for (int j = 0; j <= back; ++j)
        {
            e.thunderLevelHistory[(size_t) ((k - (std::uint64_t) j + 1) & 4095)] = 0.2f;
            e.strikeDistanceHistory[(size_t) ((k - (std::uint64_t) j + 1) & 4095)] = 0.0f;
        }

        grip (e, (double) (k * 1024 + 10));
        w->block (16);
        EXPECT_EQ (e.handWind.thunder.pendingCount, 0);
        EXPECT_GT (e.handThunderLevel.load(), 0.0f) << "the caught voices must be played";
        EXPECT_FLOAT_EQ (e.handThunderDistance.load(), 0.0f);
    }

    //==============================================================================================
    TEST_P (HandWind, StaysBoundedThroughRandomGripsPullsLoopsAndThrows)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;
        w->params = WorldParams();   // every layer, with storms
        w->params[WorldParams::windStorm] = 1.0f;
        w->params[WorldParams::rainCell] = 1.0f;
        std::mt19937 random (5);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        bool gripped = false;
        for (int step = 0; step < 60; ++step)
        {
            const float u = unit (random);
            if (! gripped && u < 0.4f)
            {
                const double back = unit (random) * 30.0 * s.rate;
                grip (e, std::floor (w->playHead()) - back, unit (random), unit (random));
                if (unit (random) < 0.3f)
                    loop (e, w->playHead() - back, w->playHead() - back + unit (random) * 3.0 * s.rate);
                gripped = true;
            }
            else if (gripped && u < 0.5f)
            {
                release (e, (unit (random) * 2.0f - 1.0f) * 12.0f);
                gripped = false;
            }
            if (unit (random) < 0.2f)
                w->post (command (1, 3, unit (random)));
            e.handPull.exchange (unit (random) * 2.4f - 1.2f);

            w->run (0.15, s.block);
            const auto p = published (e);
            EXPECT_TRUE (p.windLevel == -1.0f || (p.windLevel >= 0.02f && p.windLevel <= 0.9f)) << p.windLevel;
            EXPECT_TRUE (p.windGain >= 0.0f && p.windGain <= 1.0f) << p.windGain;
            EXPECT_TRUE (p.thunderLevel == -1.0f || (p.thunderLevel >= 0.0f && p.thunderLevel <= 1.0f)) << p.thunderLevel;
            EXPECT_TRUE (p.thunderDistance >= 0.0f && p.thunderDistance <= 1.0f) << p.thunderDistance;
        }

        EXPECT_TRUE (allFinite (w->left) && allFinite (w->right));
        EXPECT_TRUE (noSubnormals (w->left) && noSubnormals (w->right));
        EXPECT_LT (testing_support::peakAbs (w->left), 4.0f);
    }

    TEST_P (HandWind, GrippingCatchingAndThrowingTouchNoHeapNoLockAndNoFile)
    {
        const auto s = GetParam();
        auto w = settledWorld (s);
        auto& e = *w->engine;
        const auto loudest = strike (*w, s.block, 0.3f);

        std::vector<float> l ((size_t) s.block), r ((size_t) s.block);
        juce::MidiBuffer midi;
        midi.ensureSize (16384);
        auto play = [&] (double seconds) {
            for (int n = (int) (seconds * s.rate / s.block); n > 0; --n)
            {
                midi.clear();
                e.render (l.data(), r.data(), s.block, midi, w->params);
            }
        };

        rt::ScopedAudioThread audio;
        e.handPull.exchange (0.7f);
        grip (e, (double) (loudest * 1024 + 512));
        play (0.3);
        loop (e, (double) (loudest * 1024), (double) (loudest * 1024) + 0.2 * s.rate);
        play (0.3);
        release (e, 6.0);
        play (0.3);
        grip (e, (double) (loudest * 1024 + 5000));
        play (0.3);
        release (e, -6.0);
        play (1.0);
        EXPECT_TRUE (audio.counts().clean()) << audio.counts();
    }

    INSTANTIATE_TEST_SUITE_P (Rates, HandWind, ::testing::ValuesIn (settings), settingName);
}
