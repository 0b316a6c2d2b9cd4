// The storm through the whole engine: the rain's lightning turned into thunder in the wind's pool,
// one seed always growing the same wind and rain, the bounds of both voices under any controls,
// and the audio thread's rules while they play.

#include <gtest/gtest.h>

#include "tests/engine/voices/StormRig.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace testing_support;
using storm_rig::Scene;
using storm_rig::Take;

namespace
{
    const char* const worldNames[] = { "MEADOW", "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };

    class StormAtRate : public testing::TestWithParam<double> {};

    // Mean power in a band over [from, to) seconds of a signal.
    double bandPower (const std::vector<float>& x, double rate, double from, double to, double lo, double hi)
    {
        const auto a = (size_t) std::max (0.0, from * rate), b = (size_t) std::max (0.0, to * rate);
        return totalPower (spectrum (x, a, b, rate, 11), lo, hi);
    }

    // A user tuning that puts scale steps far apart: one degree per three octaves.
    ScaleSchedule wideTuning()
    {
        ScaleState s;
        s.useTuning = true;
        s.degreeCount = 1;
        s.periodCents = 3600.0;
        s.refKey = 69;
        s.refHz = 440.0;
        ScaleSchedule schedule;
        schedule.add (0, s);
        return schedule;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, StormAtRate, testing::ValuesIn (storm_rig::rates),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

//==================================================================================================
// A strike the rain reports becomes thunder in the wind's layer: the frames show its level and
// distance from the strike on, and the wind layer's low band fills with the roll (and with the
// wind, which blows harder under thunder). A near strike rolls louder than a far one. Each take is
// heard against a twin whose strike is made and taken away before the engine sees it (the rain's
// random numbers stay in step), so the wind's own wandering cancels.
TEST_P (StormAtRate, AStrikeRollsAsThunderThroughTheWindLayer)
{
    const double rate = GetParam();

    for (int world = 0; world < 6; ++world)
    {
        double peakLevel[2] {};
        for (int far = 0; far < 2; ++far)
        {
            SCOPED_TRACE (testing::Message() << worldNames[world] << (far ? ", far" : ", overhead"));
            const float x = far ? 1.0f : 0.0f;
            Take takes[2];
            std::int64_t struck = -1;

            for (int twin = 0; twin < 2; ++twin)
            {
                Scene s;
                s.rate = rate;
                s.world = world;
                s.seed = 71;
                s.block = 333;
                s.calm = true;
                bool first = true;
                s.beforeBlock = [&] (WorldEngine& e, std::int64_t) {
                    if (! first)
                        return;
                    first = false;
                    e.rain.addStrike (x);
                    if (twin)
                        e.rain.strikeCount = 0;
                    struck = (std::int64_t) e.renderHead();   // where the voices begin their next cell
                };
                takes[twin] = storm_rig::listen (s, 9.0);
            }

            const auto& take = takes[0];
            const auto frame = (size_t) struck / 1024;
            EXPECT_LT (take.frames[frame - 1].thunderLevel, 1.0e-6f) << "no thunder before the strike";
            for (size_t k = frame; k < frame + 20; ++k)
                EXPECT_FLOAT_EQ (take.frames[k].lastStrikeDistance, x);
            for (size_t k = frame; k < frame + 80; ++k)
                peakLevel[far] = std::max (peakLevel[far], (double) take.frames[k].thunderLevel);
            for (size_t k = frame; k < frame + 80; ++k)
                EXPECT_EQ (takes[1].frames[k].thunderLevel, 0.0f) << "the twin stays calm";

            const auto with = takes[0].mid(), without = takes[1].mid();
            const double t0 = (double) take.indexOf (struck) / rate;
            auto rise = [&] (double from, double to, double lo, double hi) {
                return bandPower (with, rate, t0 + from, t0 + to, lo, hi) / bandPower (without, rate, t0 + from, t0 + to, lo, hi);
            };
            EXPECT_NEAR (rise (-1.0, 0.0, 20.0, 20000.0), 1.0, 1.0e-9) << "the twins are the same until the strike";
            // Overhead the low band at least doubles in most worlds; DEEP's muffled roll only just
            // does (1.96 to 2.2 across rates and seeds).
            EXPECT_GT (rise (0.0, 3.0, 30.0, 300.0), far ? 1.1 : (world == 1 ? 1.6 : 2.0)) << "the roll fills the low band";
        }
        EXPECT_GT (peakLevel[0], 2.0 * peakLevel[1]);
    }
}

// In a full storm the rain strikes by itself every few seconds, and every strike rolls: the frame
// of each new strike distance is followed by thunder.
TEST_P (StormAtRate, InAFullStormTheRainStrikesAndEveryStrikeRolls)
{
    const double rate = GetParam();
    int strikes = 0;

    for (std::uint64_t seed : { 81u, 82u, 83u })
    {
        Scene s;
        s.rate = rate;
        s.seed = seed;
        s.block = 1000;
        s.params = storm_rig::only ({ WorldEngine::windLayer, WorldEngine::rainLayer });
        s.params[WorldParams::windStorm] = 1.0f;
        s.params[WorldParams::rainCell] = 1.0f;
        s.params[WorldParams::climate] = 1.0f;
        // The rain hands its strikes to the wind's pool when it finishes the cell that made them:
        // a strike never waits while the write head crosses two more frames.
        int seen = 0;
        std::uint64_t waitingSince = 0;
        s.beforeBlock = [&] (WorldEngine& e, std::int64_t) {
            const auto w = e.writePos.load();
            if (e.rain.strikeCount == 0)
                waitingSince = 0;
            else if (waitingSince == 0)
                waitingSince = w;
            else if (w >= waitingSince + 2 * WorldEngine::frameLength)
                ++seen;
        };
        const auto take = storm_rig::listen (s, 40.0);
        ASSERT_TRUE (allFinite (take.left) && allFinite (take.right));

        int here = 0;
        for (size_t k = 1; k + 40 < take.frames.size(); ++k)
        {
            if (take.frames[k].lastStrikeDistance == take.frames[k - 1].lastStrikeDistance)
                continue;
            ++here;
            float loudest = 0.0f;
            for (size_t j = k; j < k + 40; ++j)
                loudest = std::max (loudest, take.frames[j].thunderLevel);
            EXPECT_GT (loudest, 0.05f) << "frame " << k;
        }
        EXPECT_GE (here, 3) << "seed " << seed;
        EXPECT_EQ (seen, 0) << "the engine takes every strike with the cell that made it";
        strikes += here;
    }

    // One strike per countdown (2..4 s in a full storm) plus about 3.6 s of waiting: about six in
    // 45 s of frames per seed.
    EXPECT_GE (strikes, 3 * 4);
    EXPECT_LE (strikes, 3 * 12);
}

//==================================================================================================
// One seed grows the same wind and rain: two engines with the same seed and block size give the
// same samples and notes, in a storm, in every world; another seed gives others. And a reseed in
// the middle of a RADIO storm (with thunder rolling and chirps sounding) starts the world exactly as
// a fresh engine does.
TEST_P (StormAtRate, OneSeedAlwaysGrowsTheSameWindAndRain)
{
    const double rate = GetParam();

    auto stormy = [&] (int world, std::uint64_t seed) {
        Scene s;
        s.rate = rate;
        s.world = world;
        s.seed = seed;
        s.block = 333;
        s.params = storm_rig::only ({ WorldEngine::windLayer, WorldEngine::rainLayer });
        s.params[WorldParams::windStorm] = 0.9f;
        s.params[WorldParams::rainCell] = 0.9f;
        return s;
    };

    for (int world = 0; world < 6; ++world)
    {
        SCOPED_TRACE (worldNames[world]);
        const auto a = storm_rig::listen (stormy (world, 5), 4.0);
        const auto b = storm_rig::listen (stormy (world, 5), 4.0);
        const auto c = storm_rig::listen (stormy (world, 6), 4.0);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
        ASSERT_EQ (a.notes.size(), b.notes.size());
        for (size_t i = 0; i < a.notes.size(); ++i)
        {
            EXPECT_EQ (a.notes[i].time, b.notes[i].time);
            EXPECT_EQ (a.notes[i].key, b.notes[i].key);
            EXPECT_EQ (a.notes[i].velocity, b.notes[i].velocity);
        }
        EXPECT_NE (a.left, c.left);
    }

    // Reseeding in the middle of a storm. The voices take their inputs once per sub-block, so the
    // reseed comes on a frame boundary with host blocks of whole frames, as the fresh engine's
    // look-ahead was rendered; what the fresh engine rendered ahead is compared.
    auto fresh = stormy (5, 5);
    const auto expected = storm_rig::listen (fresh, 3.0);

    auto running = stormy (5, 9);
    running.block = 1024;
    running.alignFirstBlock = true;
    std::int64_t reseededAt = -1;
    bool struck = false;
    running.beforeBlock = [&] (WorldEngine& e, std::int64_t pos) {
        if (! struck && (double) pos >= 1.5 * rate)
        {
            struck = true;
            e.rain.addStrike (0.2f);   // thunder and chirps under way when the seed changes
            e.rain.addStrike (0.6f);
        }
        if (reseededAt < 0 && (double) pos >= 2.0 * rate)
        {
            e.requestedSeed.store (5);
            reseededAt = (std::int64_t) e.renderHead();   // where the voices begin their next cell
        }
    };
    const auto take = storm_rig::listen (running, 12.0);
    ASSERT_GE (reseededAt, 0);
    ASSERT_EQ (reseededAt % 1024, 0);

    const auto from = take.indexOf (reseededAt);
    ASSERT_LE (from + expected.left.size(), take.left.size());
    EXPECT_TRUE (std::equal (expected.left.begin(), expected.left.end(), take.left.begin() + (std::ptrdiff_t) from));
    EXPECT_TRUE (std::equal (expected.right.begin(), expected.right.end(), take.right.begin() + (std::ptrdiff_t) from));
}

//==================================================================================================
// Whatever the controls (all at 0, all at 1, or jumping at random every half second), in every
// world, through world changes, reseeds, strikes and a tuning that puts scale steps octaves apart,
// at odd block sizes: the wind and the rain stay finite, free of subnormals and bounded.
TEST_P (StormAtRate, WindAndRainStayFiniteAndBoundedWhateverTheControls)
{
    const double rate = GetParam();
    const auto schedule = wideTuning();

    for (int mode = 0; mode < 3; ++mode)
        for (int world = 0; world < 6; ++world)
            for (bool tuned : { false, true })
            {
                SCOPED_TRACE (testing::Message() << (mode == 0 ? "all 0" : mode == 1 ? "all 1" : "random") << ", "
                                                 << worldNames[world] << (tuned ? ", wide tuning" : ""));
                auto engine = std::make_unique<WorldEngine>();
                WorldParams params;
                for (int k = 0; k < WorldParams::count; ++k)
                    params[k] = mode == 1 ? 1.0f : 0.0f;
                params[WorldEngine::windLayer] = params[WorldEngine::rainLayer] = 1.0f;
                for (int k = 2; k < WorldEngine::numLayers; ++k)
                    params[k] = 0.0f;

                engine->requestedWorld.store (world);
                engine->requestedSeed.store (1000 + (std::uint64_t) world);
                engine->prepare (rate, params, tuned ? &schedule : nullptr);

                std::mt19937 random ((unsigned) (world * 7 + mode));
                std::uniform_real_distribution<float> unit (0.0f, 1.0f);
                const int blocks[] = { 7, 333, 1031, 4096 };
                std::vector<float> left (4096), right (4096);
                juce::MidiBuffer midi;
                float loudest = 0.0f;
                double lastSecond = 0.0;
                long lastCount = 0;
                bool finite = true, subnormal = false;

                const auto total = (std::int64_t) (6.0 * rate);
                std::int64_t done = 0, nextChange = 0;
                for (int b = 0; done < total; ++b)
                {
                    if (mode == 2 && done >= nextChange)
                    {
                        for (int k = WorldParams::windStorm; k < WorldParams::count; ++k)
                            params[k] = unit (random);
                        if (unit (random) < 0.3f)
                            engine->requestedWorld.store ((int) (unit (random) * 6.0f));
                        if (unit (random) < 0.2f)
                            engine->requestedSeed.store ((std::uint64_t) (unit (random) * 1.0e6f));
                        if (unit (random) < 0.5f)
                            engine->rain.addStrike (unit (random));
                        nextChange += (std::int64_t) (0.5 * rate);
                    }

                    const int n = (int) std::min<std::int64_t> (blocks[b % 4], total - done);
                    std::fill (left.begin(), left.begin() + n, 0.0f);
                    std::fill (right.begin(), right.begin() + n, 0.0f);
                    midi.clear();
                    engine->render (left.data(), right.data(), n, midi, params);

                    for (int i = 0; i < n; ++i)
                        for (float v : { left[(size_t) i], right[(size_t) i] })
                        {
                            finite = finite && std::isfinite (v);
                            subnormal = subnormal || std::fpclassify (v) == FP_SUBNORMAL;
                            loudest = std::max (loudest, std::abs (v));
                            if (done + i >= total - (std::int64_t) rate)
                            {
                                lastSecond += (double) v * v;
                                ++lastCount;
                            }
                        }
                    done += n;
                }

                EXPECT_TRUE (finite);
                EXPECT_FALSE (subnormal);
                EXPECT_LT (loudest, 4.0f);
                EXPECT_LT (std::sqrt (lastSecond / (double) std::max (lastCount, 1L)), 1.0);
            }
}

//==================================================================================================
// The wind and the rain keep the audio thread's rules: nothing allocates, locks or opens a file
// while they play, reseed, change worlds, strike, chirp, send notes, or are prepared again.
TEST_P (StormAtRate, WindAndRainPlayWithoutAllocatingOrLocking)
{
    const double rate = GetParam();
    auto engine = std::make_unique<WorldEngine>();
    WorldParams params;
    params[WorldParams::windStorm] = 1.0f;
    params[WorldParams::rainCell] = 1.0f;
    params[WorldParams::climate] = 1.0f;
    params[WorldParams::windBright] = 1.0f;
    const auto schedule = wideTuning();
    engine->requestedWorld.store (5);
    engine->prepare (rate, params, nullptr);

    std::vector<float> left (4096), right (4096);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    rt::Counts counts;
    {
        rt::ScopedAudioThread scope;
        int world = 5;
        for (int b = 0; b < 400; ++b)
        {
            const int n = b % 3 == 0 ? 1031 : b % 3 == 1 ? 17 : 777;
            if (b % 40 == 0)
                engine->rain.addStrike (0.1f);
            if (b % 60 == 30)
                engine->requestedWorld.store (world = (world + 1) % 6);
            if (b == 200)
                engine->requestedSeed.store (77);
            if (b == 300)
                engine->setScaleSchedule (schedule, engine->writePos.load());
            midi.clear();
            engine->render (left.data(), right.data(), n, midi, params);
        }
        engine->prepare (rate, params, &schedule);
        midi.clear();
        engine->render (left.data(), right.data(), 512, midi, params);
        counts = scope.counts();
    }
    EXPECT_TRUE (counts.clean()) << counts;
}
