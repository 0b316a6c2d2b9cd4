// Listening to the wind: its colour in each world, how it answers the storm, brightness and howl
// controls (through the engine), and the voice itself where that is clearer: the hand wind's
// pinned level and separate thunder, the scale-tuned tone pair under any tuning, the RADIO chirps
// and queued swells.

#include <gtest/gtest.h>

#include "engine/voices/WindVoice.h"
#include "tests/engine/voices/StormRig.h"
#include "tests/support/SpectrumProbe.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace testing_support;
using storm_rig::Scene;
using storm_rig::Take;

namespace
{
    const char* const worldNames[] = { "MEADOW", "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };

    // Wind layer only, no lightning: the wind's own sound.
    Scene calmWind (double rate, int world, std::uint64_t seed)
    {
        Scene s;
        s.rate = rate;
        s.world = world;
        s.seed = seed;
        s.block = 441;
        s.calm = true;
        return s;
    }

    // The same, with the wind's level held (as the hand wind holds its own) so that takes of
    // different seeds and controls blow equally hard.
    Scene heldWind (double rate, int world, std::uint64_t seed, float level)
    {
        auto s = calmWind (rate, world, seed);
        s.afterPrepare = [level] (WorldEngine& e) { e.wind.levelOverride = level; };
        return s;
    }

    void addInto (Spectrum& sum, const Spectrum& s)
    {
        if (sum.power.empty())
            sum = s;
        else
            for (size_t b = 0; b < sum.power.size(); ++b)
                sum.power[b] += s.power[b];
    }

    Spectrum spectrumOf (const Take& t) { const auto m = t.mid(); return spectrum (m, 0, m.size(), t.rate, 12); }

    double rmsOf (const Take& t) { const auto m = t.mid(); return rmsBetween (m, 0.0, 1.0e9, t.rate); }

    std::unique_ptr<WindVoice> seededWind (double rate, std::uint64_t seed, int world)
    {
        auto v = std::make_unique<WindVoice>();
        v->setWorldType (world);
        v->seed (rate, seed);
        return v;
    }

    struct Stereo
    {
        std::vector<float> left, right;
        std::vector<float> mid() const
        {
            std::vector<float> m (left.size());
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (left[i] + right[i]);
            return m;
        }
    };

    // Renders a voice directly in blocks; `before` runs before each block with the sample count so far.
    Stereo renderVoice (WindVoice& v, double rate, double seconds, int block = 256,
                        const std::function<void (size_t)>& before = {})
    {
        Stereo out;
        const auto total = (size_t) (seconds * rate);
        out.left.assign (total, 0.0f);
        out.right.assign (total, 0.0f);
        for (size_t pos = 0; pos < total; pos += (size_t) block)
        {
            if (before)
                before (pos);
            const int n = (int) std::min ((size_t) block, total - pos);
            v.render (out.left.data() + pos, out.right.data() + pos, n, 1.0f);
        }
        return out;
    }
}

//==================================================================================================
// Listening through the engine, once per sample rate.
class WindListen : public testing::TestWithParam<double> {};

INSTANTIATE_TEST_SUITE_P (Rates, WindListen, testing::ValuesIn (storm_rig::rates),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

// Each world's table gives the wind its own place among the frequencies: DEEP sits low, the cave
// rings in the middle, ICE and RADIO cut the bottom away. The wind is held at its resting level
// and the power spectrum averaged over two seeds.
TEST_P (WindListen, EachWorldColoursTheWindInItsOwnBands)
{
    struct Band { int world; double lo, hi, minShare, maxShare; };
    const Band rows[] = {
        { 0, 0.0, 100.0, 0.18, 0.45 },      { 0, 100.0, 400.0, 0.4, 0.7 },
        { 1, 0.0, 100.0, 0.6, 0.9 },        { 1, 1600.0, 1.0e9, 0.0, 0.01 },
        { 2, 100.0, 400.0, 0.5, 0.75 },     { 2, 400.0, 1600.0, 0.18, 0.38 },   { 2, 1600.0, 1.0e9, 0.0, 0.01 },
        { 3, 0.0, 100.0, 0.12, 0.28 },      { 3, 400.0, 1600.0, 0.22, 0.4 },
        { 4, 0.0, 100.0, 0.0, 0.06 },       { 4, 400.0, 1600.0, 0.3, 0.55 },
        { 5, 0.0, 100.0, 0.0, 0.005 },      { 5, 400.0, 1600.0, 0.42, 0.65 },   { 5, 1600.0, 6400.0, 0.2, 0.42 },
    };
    const double centroidRange[6][2] = { { 130, 230 }, { 50, 90 }, { 200, 330 }, { 200, 330 }, { 330, 560 }, { 800, 1300 } };

    const double rate = GetParam();
    Spectrum mean[6];
    for (int world = 0; world < 6; ++world)
        for (std::uint64_t seed : { 11u, 12u })
        {
            const auto take = storm_rig::listen (heldWind (rate, world, seed, 0.42f), 4.0);
            ASSERT_TRUE (allFinite (take.left) && allFinite (take.right));
            addInto (mean[world], spectrumOf (take));
        }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << worldNames[row.world] << ", " << row.lo << ".." << row.hi << " Hz");
        const double share = bandShare (mean[row.world], row.lo, row.hi);
        EXPECT_GE (share, row.minShare);
        EXPECT_LE (share, row.maxShare);
    }

    for (int world = 0; world < 6; ++world)
    {
        const double centre = logCentroidHz (mean[world]);
        EXPECT_GT (centre, centroidRange[world][0]) << worldNames[world];
        EXPECT_LT (centre, centroidRange[world][1]) << worldNames[world];
    }
}

// Storm lifts the wind: from 0 to the middle the level rises by a quarter wherever it is not held by
// its limits, and the wind grows louder and brighter. With the trees still, the two takes draw the
// same random numbers, so they are compared moment by moment. Above the middle the buffeting starts
// (DEEP buffets at any storm).
TEST_P (WindListen, StormRaisesBrightensAndBuffetsTheWind)
{
    const double rate = GetParam();

    for (int world = 0; world < 6; ++world)
    {
        SCOPED_TRACE (worldNames[world]);
        Take takes[3];
        const float storms[3] = { 0.0f, 0.5f, 1.0f };
        for (int k = 0; k < 3; ++k)
        {
            auto s = calmWind (rate, world, 3);
            s.params[WorldParams::windStorm] = storms[k];
            s.params[WorldParams::windBright] = 0.0f;
            takes[k] = storm_rig::listen (s, 5.0);
        }

        const auto first = takes[0].firstFrame(), end = takes[0].endFrame();
        double lift = 0.0, brighter = 0.0;
        for (auto k = first; k < end; ++k)
        {
            const auto& calm = takes[0].frames[k];
            const auto& middle = takes[1].frames[k];
            EXPECT_GE (middle.windLevel, calm.windLevel) << "frame " << k;
            if (calm.windLevel > 0.03f && middle.windLevel < 0.89f)
            {
                EXPECT_NEAR (middle.windLevel - calm.windLevel, 0.25f, 0.002f) << "frame " << k;
            }
            lift += middle.windLevel - calm.windLevel;
            brighter += middle.windTone - calm.windTone;

            EXPECT_GT (takes[2].frames[k].buffet, 0.05f) << "frame " << k;
            if (world == 1)
                EXPECT_GT (calm.buffet, 0.05f) << "DEEP buffets even without a storm";
            else
                EXPECT_EQ (middle.buffet, 0.0f);
        }
        EXPECT_GT (lift / (double) (end - first), 0.1);
        EXPECT_GT (brighter / (double) (end - first), 0.02);
        EXPECT_GT (rmsOf (takes[1]), 1.2 * rmsOf (takes[0]));
    }
}

// Brightness is the trees: at 0 no leaf grain sounds; at 1 the world's leaf band (above its body
// band) fills. The wind is held strong enough for the trees to move.
TEST_P (WindListen, BrightnessShakesTheLeavesInTheirWorldsBand)
{
    const double leafBase[6] = { 900.0, 320.0, 1500.0, 3000.0, 4000.0, 2000.0 };
    const double bodyHigh[6] = { 700.0, 300.0, 900.0, 2200.0, 1800.0, 6000.0 };
    const double rate = GetParam();

    for (int world = 0; world < 6; ++world)
    {
        SCOPED_TRACE (worldNames[world]);
        const double lo = std::max (leafBase[world] * std::exp2 (1.3), 1.3 * bodyHigh[world]);
        const double hi = std::min (leafBase[world] * std::exp2 (3.3), 0.45 * rate);

        for (std::uint64_t seed : { 5u, 6u })
        {
            double leaves[2] {};
            for (int bright = 0; bright < 2; ++bright)
            {
                auto s = heldWind (rate, world, seed, 0.75f);
                s.params[WorldParams::windBright] = (float) bright;
                leaves[bright] = totalPower (spectrumOf (storm_rig::listen (s, 3.0)), lo, hi);
            }
            EXPECT_GT (leaves[1], 4.0 * leaves[0]) << "leaf band " << lo << ".." << hi << " Hz, seed " << seed;
        }
    }
}

// The howl knob lowers the level at which the resonant howl opens: at 1 it howls at any wind, at 0
// it never does. The howl draws no random numbers, so the two takes differ by the howl alone; it
// sits in its world's range, and ICE howls the most.
TEST_P (WindListen, TheHowlKnobOpensTheHowlInItsWorldsRange)
{
    const double howlLow[6] = { 260.0, 62.0, 90.0, 260.0, 400.0, 800.0 };
    const double howlHigh[6] = { 820.0, 220.0, 300.0, 820.0, 1200.0, 2500.0 };

    const double rate = GetParam();

    double share[6] {};
    for (int world = 0; world < 6; ++world)
    {
        SCOPED_TRACE (worldNames[world]);
        Take takes[2];
        for (int howl = 0; howl < 2; ++howl)
        {
            auto s = calmWind (rate, world, 9);
            s.params[WorldParams::windHowl] = (float) howl;
            takes[howl] = storm_rig::listen (s, 4.0);
        }

        const auto heard0 = takes[0].firstFrame(), heard1 = takes[0].endFrame();
        EXPECT_LT (storm_rig::frameMean (takes[0], [] (const WorldFrame& f) { return f.howlAmount; }, heard0, heard1), 0.001);
        EXPECT_GT (storm_rig::frameMean (takes[1], [] (const WorldFrame& f) { return f.howlAmount; }, heard0, heard1), 0.25);

        const auto a = takes[0].mid(), b = takes[1].mid();
        std::vector<float> howl (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            howl[i] = b[i] - a[i];

        const auto sp = spectrum (howl, 0, howl.size(), rate, 12);
        // White noise through a band-pass leans the log-frequency centroid a little upward.
        const double centre = logCentroidHz (sp, howlLow[world] / 4.0, howlHigh[world] * 4.0);
        EXPECT_GT (centre, howlLow[world]);
        EXPECT_LT (centre, 1.25 * howlHigh[world]);
        share[world] = totalPower (sp) / totalPower (spectrum (b, 0, b.size(), rate, 12));
        EXPECT_GT (share[world], 0.005);
    }

    for (int world : { 0, 1, 2, 3, 5 })
        EXPECT_GT (share[4], share[world]) << "ICE howls more than " << worldNames[world];
}

//==================================================================================================
// The hand wind pins its level through the override, whatever the weather and the touch say, apart
// from a small flutter.
TEST (WindVoice, ALevelOverridePinsTheLevelWhateverTheWeather)
{
    for (float pinned : { 0.02f, 0.42f, 0.8f })
    {
        auto v = seededWind (48000.0, 21, 0);
        v->setStorm (1.0f, 1.0f);
        v->rainIntensity = 1.0f;
        v->gripLevel = 1.0f;
        v->throwKick = 1.0f;
        v->levelOverride = pinned;

        float lowest = 1.0f, highest = 0.0f;
        renderVoice (*v, 48000.0, 10.0, 256, [&] (size_t pos) {
            if (pos > 0)
            {
                lowest = std::min (lowest, v->windLevel);
                highest = std::max (highest, v->windLevel);
            }
        });

        SCOPED_TRACE (pinned);
        const float flutter = 0.08f * 3.0f * (0.5f * pinned + 0.3f);   // three flutter deviations
        EXPECT_GE (lowest, std::max (0.02f, pinned - flutter));
        EXPECT_LE (highest, pinned + flutter);
    }
}

// The hand wind's thunder is mixed by the engine on its own: with thunderInRender cleared a strike
// in its pool leaves the wind's output exactly as it was; the world's wind plays it.
TEST (WindVoice, WithThunderInRenderClearedTheVoiceLeavesItsPoolToTheCaller)
{
    for (int inRender = 0; inRender < 2; ++inRender)
    {
        auto quiet = seededWind (48000.0, 31, 0);
        auto struck = seededWind (48000.0, 31, 0);
        quiet->thunderInRender = struck->thunderInRender = (std::uint8_t) inRender;
        struck->thunder.spawn (0.0f);

        const auto a = renderVoice (*quiet, 48000.0, 3.0).mid();
        const auto b = renderVoice (*struck, 48000.0, 3.0).mid();
        const double base = rmsBetween (a, 0.0, 3.0, 48000.0);
        const double withStrike = rmsBetween (b, 0.0, 3.0, 48000.0);

        if (inRender)
            EXPECT_GT (withStrike, 2.0 * base);
        else
            EXPECT_EQ (a, b);
    }
}

// The tone pair sits on the scale's tonic and four steps up. A user tuning with few degrees and a
// wide period can put that step far above Nyquist; the filter then stays just below it and the
// wind stays finite and bounded.
TEST (WindVoice, TheTonePairNeverReachesNyquistWhateverTheTuning)
{
    struct Tuning { int degrees; double periodCents; };
    const Tuning tunings[] = { { 1, 3600.0 }, { 2, 4800.0 }, { 3, 6000.0 }, { 12, 1200.0 } };

    for (double rate : storm_rig::rates)
        for (const auto& t : tunings)
            for (int world : { 0, 4, 5 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << t.degrees << " degrees of " << t.periodCents
                                                 << " cents, " << worldNames[world]);
                ScaleState scale;
                scale.useTuning = true;
                scale.degreeCount = t.degrees;
                scale.periodCents = t.periodCents;
                scale.refKey = 69;
                scale.refHz = 440.0;
                for (int d = 0; d < t.degrees; ++d)
                    scale.cents[(size_t) d] = t.periodCents * d / t.degrees;

                auto v = seededWind (rate, 41, world);
                v->setScale (scale);
                const auto out = renderVoice (*v, rate, 1.0, 333);

                EXPECT_LT (v->toneBandPass[0].getCutoffFrequency(), 0.5f * (float) rate);
                EXPECT_LT (v->toneBandPass[1].getCutoffFrequency(), 0.5f * (float) rate);
                EXPECT_LE (v->toneBandPass[1].getCutoffFrequency(), 0.45f * (float) rate);
                EXPECT_TRUE (allFinite (out.left) && allFinite (out.right));
                EXPECT_LT (peakAbs (out.left), 4.0f);
            }

    // The widest of these does ask for a frequency above Nyquist: the clamp is what holds.
    ScaleState wide;
    wide.useTuning = true;
    wide.degreeCount = 1;
    wide.periodCents = 3600.0;
    const int tonic = wide.tonicNote (6);
    EXPECT_GT (wide.noteToHz (wide.stepByDegrees (tonic, 4)), 0.5 * 96000.0);
}

//==================================================================================================
// In RADIO every strike sets off a chirp: silent for 0.3 s, then a tone falling from 6 kHz toward
// 1 kHz that fades and ends 1.6 s later, panned by the strike's distance; other worlds set none.
// The reference take is the same world with the chirp taken out as soon as the engine has set it
// (chirps draw no random numbers and feed nothing back), so the difference is the chirp itself.
TEST_P (WindListen, InRadioAStrikeSetsOffAFallingChirp)
{
    const double rate = GetParam();

    for (int world : { 5, 0 })
    {
        SCOPED_TRACE (worldNames[world]);
        std::int64_t struck = -1;
        Take takes[2];

        for (int removeChirp = 0; removeChirp < 2; ++removeChirp)
        {
            auto s = calmWind (rate, world, 51);
            s.block = 97;
            bool first = true;
            s.beforeBlock = [&] (WorldEngine& e, std::int64_t) {
                if (first)
                {
                    first = false;
                    // Far: pan 0.7, amplitude 0.1. The voices have begun no cell since prepare:
                    // the rain hands the strike to the wind with the next cell they begin.
                    e.rain.addStrike (1.0f);
                    struck = (std::int64_t) e.renderHead();
                }
                else if (removeChirp)
                {
                    for (auto& c : e.wind.radioChirps)
                        c.active = 0;
                }
            };
            takes[removeChirp] = storm_rig::listen (s, 8.0);   // the strike is heard five seconds on
        }

        std::vector<float> left (takes[0].left.size()), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = takes[0].left[i] - takes[1].left[i];
            right[i] = takes[0].right[i] - takes[1].right[i];
        }

        if (world != 5)
        {
            EXPECT_EQ (peakAbs (left) + peakAbs (right), 0.0f);
            continue;
        }

        const auto strikeIndex = takes[0].indexOf (struck);
        const double t0 = (double) strikeIndex / rate;
        auto at = [&] (double seconds) { return strikeIndex + (size_t) std::llround (seconds * rate); };
        // The chirp's clock adds 1 / rate per sample in single precision: it may run a little
        // fast or slow, by well under a percent.
        std::vector<float> wait (left.begin(), left.begin() + (std::ptrdiff_t) at (0.298));
        EXPECT_EQ (peakAbs (wait), 0.0f) << "silent for 0.3 s";

        const double high = zeroCrossingHz (right, at (0.35), at (0.40), rate);
        const double low = zeroCrossingHz (right, at (1.2), at (1.3), rate);
        EXPECT_NEAR (high, 1000.0 + 5000.0 * std::exp (-0.075 / 0.35), 300.0);
        EXPECT_NEAR (low, 1000.0 + 5000.0 * std::exp (-0.95 / 0.35), 60.0);

        const double early = rmsBetween (right, t0 + 0.35, t0 + 0.45, rate);
        const double late = rmsBetween (right, t0 + 1.75, t0 + 1.85, rate);
        EXPECT_NEAR (early, 0.1 * std::sqrt (0.7) * std::exp (-0.1 / 0.7) / std::sqrt (2.0), 0.01);
        EXPECT_LT (late, 0.25 * early) << "it fades";
        EXPECT_NEAR (rmsBetween (right, t0 + 0.3, t0 + 1.9, rate) / rmsBetween (left, t0 + 0.3, t0 + 1.9, rate),
                     std::sqrt (0.7 / 0.3), 0.02) << "a far strike chirps on the right";

        std::vector<float> after (left.begin() + (std::ptrdiff_t) at (1.92), left.end());
        EXPECT_EQ (peakAbs (after), 0.0f) << "over 1.9 s after the strike";
    }
}

// A chirp belongs to RADIO: leaving the world ends it, so coming back never resumes a stale one;
// a reseed ends it too, so a seed always starts from the same state. Chirps draw no random
// numbers, so a voice without the chirp is the exact reference.
TEST (WindVoice, LeavingRadioOrReseedingEndsItsChirps)
{
    const double rate = 48000.0;
    for (int ending = 0; ending < 3; ++ending)
    {
        SCOPED_TRACE (ending == 0 ? "stays in RADIO" : ending == 1 ? "leaves RADIO and returns" : "reseeded");
        auto withChirp = seededWind (rate, 61, 5);
        auto without = seededWind (rate, 61, 5);
        withChirp->radioChirps[0] = { 1, -0.3f, 0.2f, 0.0f, 0.5f };

        for (auto* v : { withChirp.get(), without.get() })
        {
            renderVoice (*v, rate, 0.5);
            if (ending == 1)
            {
                v->setWorldType (0);
                renderVoice (*v, rate, 0.1);
                v->setWorldType (5);
            }
            else if (ending == 2)
            {
                v->seed (rate, 62);
            }
        }

        const auto a = renderVoice (*withChirp, rate, 1.0);
        const auto b = renderVoice (*without, rate, 1.0);

        if (ending == 0)
            EXPECT_NE (a.left, b.left) << "the chirp is still sounding";
        else
            EXPECT_EQ (a.left, b.left);
    }
}

// A swell queued by a forward throw lifts the world's wind once its countdown runs out.
TEST (WindVoice, AQueuedSwellLiftsTheLevelWhenItsCountdownEnds)
{
    double lift = 0.0, calmBefore = 0.0;
    const std::uint64_t seeds[] = { 71, 72, 73, 74, 75, 76 };

    for (auto seed : seeds)
    {
        for (int queued = 0; queued < 2; ++queued)
        {
            auto v = seededWind (48000.0, seed, 0);
            if (queued)
            {
                v->swellCountdown = 1.0f;
                v->swellAmplitude = 0.55f;
            }
            double before = 0.0, during = 0.0;
            int nBefore = 0, nDuring = 0;
            renderVoice (*v, 48000.0, 4.0, 480, [&] (size_t pos) {
                const double t = (double) pos / 48000.0;
                if (t > 0.2 && t < 0.95) { before += v->windLevel; ++nBefore; }
                if (t > 2.0 && t < 3.4) { during += v->windLevel; ++nDuring; }
            });
            const double sign = queued ? 1.0 : -1.0;
            lift += sign * (during / nDuring) / (double) std::size (seeds);
            calmBefore += sign * (before / nBefore) / (double) std::size (seeds);
        }
    }

    EXPECT_NEAR (calmBefore, 0.0, 1.0e-6) << "nothing changes before the countdown ends";
    EXPECT_GT (lift, 0.3) << "the swell's hold adds about its amplitude";
}

// Whatever the call length, a storm with the trees shaking hard (many grains at once, new ones
// stealing the oldest) and a strike in the wind's pool sounds the same, sample for sample, as
// calls of one sample: control steps, grains and the pool's runs never depend on where a call ends.
TEST (WindVoice, AnyCallLengthPlaysTheSamplesOfOneSampleCalls)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int world : { 0, 4 })
        {
            auto play = [&] (int block) {
                auto v = seededWind (rate, 77, world);
                v->setScale (ScaleState {});
                v->setStorm (1.0f, 1.0f);
                v->rainIntensity = 1.0f;
                v->howlThreshold = 0.0f;
                // The thunder as heard by the wind's controls is held, as the engine holds it per
                // world frame: taken per call, it would depend on the call length by design.
                v->thunderHeardPerFrame = true;
                v->thunder.spawn (0.05f);
                return renderVoice (*v, rate, 1.5, block);
            };

            const auto reference = play (1);
            for (int block : { 5, 32, 333 })
            {
                const auto s = play (block);
                const auto where = std::string (worldNames[world]) + " " + std::to_string ((int) rate)
                                 + " Hz in calls of " + std::to_string (block);
                for (size_t i = 0; i < s.left.size(); ++i)
                {
                    ASSERT_EQ (s.left[i], reference.left[i]) << where << " at " << i;
                    ASSERT_EQ (s.right[i], reference.right[i]) << where << " at " << i;
                }
            }
        }
    }
}
