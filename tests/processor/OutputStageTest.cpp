#include <gtest/gtest.h>

#include "processor/OutputStage.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
    enum World { meadow = 0, deep = 1, cave = 2, hearth = 3, ice = 4, radio = 5 };

    const char* const worldNames[] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };

    struct Take
    {
        std::vector<float> left, right;
        std::vector<float> blockEndValue;   // what the probe read after each block
    };

    // An output stage fed with test signals, block by block, as the processor feeds it.
    struct Rig
    {
        double rate;
        int block;
        int channels;
        std::unique_ptr<OutputStage> stage = std::make_unique<OutputStage>();
        OutputStage::Controls controls;

        Rig (double sampleRate, int blockSize, int world, int numChannels = 2, float space = 0.0f, int preparedBlock = -1)
            : rate (sampleRate), block (blockSize), channels (numChannels)
        {
            controls.worldKind = world;
            controls.space = space;
            stage->prepare (rate, preparedBlock > 0 ? preparedBlock : block, world, space);
        }

        void skipFade() { stage->fadeRemaining = 0; }

        // `beforeBlock` sees each block's first sample index; `probe` is read after each block.
        Take run (const std::vector<float>& inLeft, const std::vector<float>& inRight,
                  const std::function<void (size_t)>& beforeBlock = {},
                  const std::function<float (const OutputStage&)>& probe = {})
        {
            Take take;
            const size_t total = inLeft.size();
            take.left.resize (total);
            take.right.resize (total);
            juce::AudioBuffer<float> buffer (channels, block);

            for (size_t pos = 0; pos < total; pos += (size_t) block)
            {
                const int n = (int) std::min ((size_t) block, total - pos);
                if (beforeBlock)
                    beforeBlock (pos);

                buffer.setSize (channels, n, false, false, true);
                for (int i = 0; i < n; ++i)
                {
                    buffer.setSample (0, i, inLeft[pos + (size_t) i]);
                    if (channels > 1)
                        buffer.setSample (1, i, inRight[pos + (size_t) i]);
                }

                stage->process (buffer, n, controls);

                for (int i = 0; i < n; ++i)
                {
                    take.left[pos + (size_t) i] = buffer.getSample (0, i);
                    take.right[pos + (size_t) i] = buffer.getSample (channels > 1 ? 1 : 0, i);
                }

                if (probe)
                    take.blockEndValue.push_back (probe (*stage));
            }

            return take;
        }

        Take run (const std::vector<float>& in, const std::function<void (size_t)>& beforeBlock = {},
                  const std::function<float (const OutputStage&)>& probe = {})
        {
            return run (in, in, beforeBlock, probe);
        }
    };

    std::vector<float> sine (double rate, double hz, float amplitude, double seconds)
    {
        std::vector<float> x ((size_t) (seconds * rate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / rate);
        return x;
    }

    std::vector<float> noise (double rate, float amplitude, double seconds, juce::int64 seed)
    {
        juce::Random r (seed);
        std::vector<float> x ((size_t) (seconds * rate));
        for (auto& s : x)
            s = amplitude * (2.0f * r.nextFloat() - 1.0f);
        return x;
    }

    std::vector<float> slice (const std::vector<float>& x, double fromSeconds, double toSeconds, double rate)
    {
        const auto from = std::min (x.size(), (size_t) (fromSeconds * rate));
        const auto to = std::min (x.size(), (size_t) (toSeconds * rate));
        return { x.begin() + (std::ptrdiff_t) from, x.begin() + (std::ptrdiff_t) to };
    }

    float peakBetween (const std::vector<float>& x, size_t from, size_t to)
    {
        float p = 0.0f;
        for (size_t i = from; i < std::min (to, x.size()); ++i)
            p = std::max (p, std::abs (x[i]));
        return p;
    }

    struct RateAndBlock
    {
        double rate;
        int block;
    };

    std::string nameOf (const RateAndBlock& p)
    {
        return std::to_string ((int) p.rate) + "Hz_" + std::to_string (p.block);
    }

    const auto ratesAndOddBlocks = ::testing::Values (RateAndBlock { 44100.0, 333 }, RateAndBlock { 48000.0, 1 },
                                                      RateAndBlock { 48000.0, 1024 }, RateAndBlock { 96000.0, 4096 },
                                                      RateAndBlock { 96000.0, 17 });

    class StageAtRate : public ::testing::TestWithParam<RateAndBlock> {};
}

//==============================================================================
// The output starts from exact silence and reaches full level 2 seconds later along a squared
// ramp: against the same stage with its fade skipped, every sample is scaled by (i / 2 s)^2.
TEST_P (StageAtRate, FadeInRisesFromSilenceAlongASquaredRampOverTwoSeconds)
{
    const auto [rate, block] = GetParam();
    const auto in = sine (rate, 441.0, 0.2f, 2.3);

    Rig faded (rate, block, meadow, 2, 0.4f);
    Rig full (rate, block, meadow, 2, 0.4f);
    full.skipFade();

    const auto a = faded.run (in);
    const auto b = full.run (in);
    const auto fadeLength = (size_t) (2.0 * rate);

    EXPECT_EQ (a.left[0], 0.0f);
    EXPECT_EQ (a.right[0], 0.0f);

    for (size_t i = 0; i < a.left.size(); ++i)
    {
        const double shape = i < fadeLength ? std::pow ((double) i / (double) fadeLength, 2.0) : 1.0;
        ASSERT_NEAR (a.left[i], b.left[i] * shape, 1.0e-6 + 1.0e-5 * std::abs (b.left[i])) << "sample " << i;
        ASSERT_NEAR (a.right[i], b.right[i] * shape, 1.0e-6 + 1.0e-5 * std::abs (b.right[i])) << "sample " << i;
    }

    // Half way through, the level is a quarter; after the fade the two are the same sound.
    EXPECT_NEAR (rmsBetween (a.left, 0.95, 1.05, rate) / rmsBetween (b.left, 0.95, 1.05, rate), 0.25, 0.02);
    EXPECT_EQ (slice (a.left, 2.0 + 1.0 / 1000.0, 2.3, rate), slice (b.left, 2.0 + 1.0 / 1000.0, 2.3, rate));
}

INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, StageAtRate, ratesAndOddBlocks,
                          [] (const auto& info) { return nameOf (info.param); });

//==============================================================================
namespace
{
    struct GainCase
    {
        float masterDb;
        float drive;
        float amplitude;
        float outPeak;     // of the output once faded in
        float drivePeak;   // meter: what enters the drive, times the trim
        float dryPeak;     // meter: what enters the room, times master and trim
    };

    // With no room (space 0) the reverb passes its dry signal at JUCE's dry scaling (x1.8);
    // the drive is a scaled tanh; the trim is -4 dB.
    const GainCase gainCases[] = {
        { 0.0f, 0.5f, 0.001f, 0.001140719f, 0.001135723f, 0.0006309573f },
        { -6.0f, 0.5f, 0.001f, 0.0005717143f, 0.00056921f, 0.0003162278f },
        { 6.0f, 0.5f, 0.001f, 0.002276025f, 0.002266066f, 0.001258925f },
        { 0.0f, 0.0f, 0.001f, 0.001090766f, 0.001135723f, 0.0006309573f },
        { 0.0f, 1.0f, 0.001f, 0.002524f, 0.001135723f, 0.0006309573f },
        { 0.0f, 0.5f, 1.0f, 0.5632307f, 1.135723f, 0.6309573f },
        { 0.0f, 1.0f, 1.0f, 0.2164021f, 1.135723f, 0.6309573f },
        { -24.0f, 0.5f, 0.5f, 0.03594224f, 0.03582965f, 0.01990536f },
        { -100.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f },
    };

    class StageGain : public ::testing::TestWithParam<std::tuple<GainCase, double>> {};
}

TEST_P (StageGain, MasterDriveAndTrimSetTheLevelAndTheMeterReadsEachStage)
{
    const auto [c, rate] = GetParam();
    Rig rig (rate, 333, meadow);
    rig.controls.masterDb = c.masterDb;
    rig.controls.drive = c.drive;

    // rate / 48 puts a sample on every crest, so sample peaks are the true peaks.
    const auto out = rig.run (sine (rate, rate / 48.0, c.amplitude, 2.5));
    const auto from = (size_t) (2.1 * rate);

    EXPECT_NEAR (peakBetween (out.left, from, out.left.size()), c.outPeak, 1.0e-3f * c.outPeak + 1.0e-9f);
    EXPECT_NEAR (peakBetween (out.right, from, out.right.size()), c.outPeak, 1.0e-3f * c.outPeak + 1.0e-9f);

    std::vector<gloam::AirFrame> frames (8);
    ASSERT_EQ (rig.stage->readMeter (frames.data(), 8), 8);
    for (const auto& f : frames)
    {
        EXPECT_NEAR (f.outPeak, c.outPeak, 1.0e-3f * c.outPeak + 1.0e-9f);
        EXPECT_NEAR (f.drivePeak, c.drivePeak, 1.0e-3f * c.drivePeak + 1.0e-9f);
        EXPECT_NEAR (f.dryPeak, c.dryPeak, 1.0e-3f * c.dryPeak + 1.0e-9f);
        EXPECT_EQ (f.roomPeak, 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, StageGain,
                          ::testing::Combine (::testing::ValuesIn (gainCases), ::testing::Values (44100.0, 48000.0, 96000.0)),
                          [] (const auto& info) {
                              const auto& c = std::get<0> (info.param);
                              return "master" + std::to_string ((int) c.masterDb + 100) + "_drive" + std::to_string ((int) (c.drive * 10))
                                     + "_amp" + std::to_string ((int) (c.amplitude * 1000)) + "_"
                                     + std::to_string ((int) std::get<1> (info.param)) + "Hz";
                          });

// The room adds its wet sound only with "space" up, and the meter shows it apart from the dry.
TEST (OutputStage, RoomReverbSoundsWithSpaceAndTheMeterShowsItsWetPart)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto in = noise (rate, 0.3f, 0.5, 5);
        in.resize ((size_t) (1.0 * rate), 0.0f);   // then silence: only the room keeps sounding

        Rig dry (rate, 512, meadow, 2, 0.0f);
        Rig wet (rate, 512, meadow, 2, 1.0f);
        dry.skipFade();
        wet.skipFade();
        const auto a = dry.run (in);
        const auto b = wet.run (in);

        EXPECT_EQ (peakBetween (a.left, (size_t) (0.5 * rate), a.left.size()), 0.0f);
        EXPECT_GT (rmsBetween (b.left, 0.55, 0.65, rate), 1.0e-3);
        EXPECT_GT (rmsBetween (b.right, 0.55, 0.65, rate), 1.0e-3);
        EXPECT_GT (rmsBetween (b.left, 0.1, 0.4, rate), rmsBetween (a.left, 0.1, 0.4, rate));

        std::vector<gloam::AirFrame> frames (512);
        const int n = wet.stage->readMeter (frames.data(), 512);
        ASSERT_EQ (n, (int) (1.0 * rate) / 512);
        EXPECT_GT (frames[10].roomPeak, 0.0f);
        EXPECT_GT (frames[10].dryPeak, 0.0f);

        // In the silence after the noise the dry peak is nothing but the room still sounds.
        const auto quiet = (size_t) (0.6 * rate) / 512;
        EXPECT_EQ (frames[quiet].dryPeak, 0.0f);
        EXPECT_GT (frames[quiet].roomPeak, 0.0f);
        EXPECT_GT (frames[quiet].outPeak, 0.0f);
    }
}

//==============================================================================
namespace
{
    struct CaveCase
    {
        double rate;
        int tapLeft, tapRight, lineLength;
    };

    class CaveTaps : public ::testing::TestWithParam<CaveCase> {};
}

// An impulse comes back from the left tap on the left and from the right tap on the right.
TEST_P (CaveTaps, EchoReturnsAtEachTap)
{
    const auto c = GetParam();
    Rig rig (c.rate, 441, cave);
    rig.skipFade();

    EXPECT_EQ (rig.stage->caveTapLeft, c.tapLeft);
    EXPECT_EQ (rig.stage->caveTapRight, c.tapRight);
    EXPECT_EQ ((int) rig.stage->caveDelayLeft.size(), c.lineLength);
    EXPECT_EQ ((int) rig.stage->caveDelayRight.size(), c.lineLength);

    std::vector<float> impulse ((size_t) c.lineLength * 2, 0.0f);
    impulse[0] = 0.5f;
    const auto out = rig.run (impulse);

    auto firstAfterDirect = [] (const std::vector<float>& x) {
        for (size_t i = 1; i < x.size(); ++i)
            if (x[i] != 0.0f)
                return (int) i;
        return -1;
    };

    EXPECT_NE (out.left[0], 0.0f);
    EXPECT_EQ (firstAfterDirect (out.left), c.tapLeft);
    EXPECT_EQ (firstAfterDirect (out.right), c.tapRight);
}

INSTANTIATE_TEST_SUITE_P (Rates, CaveTaps,
                          ::testing::Values (CaveCase { 44100.0, 12788, 18080, 22052 },
                                             CaveCase { 48000.0, 13919, 19679, 24002 },
                                             CaveCase { 96000.0, 27839, 39359, 48002 }),
                          [] (const auto& info) { return std::to_string ((int) info.param.rate) + "Hz"; });

// Leaving CAVE, the echo keeps sounding while its mix falls (2.5 s) and for 4 s of tail; then the
// lines are cleared and the output is exact silence.
TEST_P (StageAtRate, CaveEchoRingsOnForItsTailThenFallsSilent)
{
    const auto [rate, block] = GetParam();
    auto in = noise (rate, 0.2f, 0.5, 9);
    in.resize ((size_t) (8.0 * rate), 0.0f);

    Rig rig (rate, block, cave);
    rig.skipFade();
    const auto leaveAt = (size_t) (0.5 * rate);
    const auto out = rig.run (in, [&] (size_t pos) {
        if (pos >= leaveAt)
            rig.controls.worldKind = meadow;
    });

    // The change lands on the first block boundary at or after 0.5 s.
    const double left = (double) (((leaveAt + (size_t) block - 1) / (size_t) block) * (size_t) block) / rate;
    const double blockSeconds = (double) block / rate;

    EXPECT_GT (peakBetween (out.left, (size_t) ((left + 6.2) * rate), (size_t) ((left + 6.45) * rate)), 0.0f);
    EXPECT_GT (peakBetween (out.right, (size_t) ((left + 6.2) * rate), (size_t) ((left + 6.45) * rate)), 0.0f);

    const auto silentFrom = (size_t) ((left + 6.5 + blockSeconds) * rate) + 2;
    EXPECT_EQ (peakBetween (out.left, silentFrom, out.left.size()), 0.0f);
    EXPECT_EQ (peakBetween (out.right, silentFrom, out.right.size()), 0.0f);
    EXPECT_EQ (rig.stage->caveTail, 0);
}

//==============================================================================
namespace
{
    struct RampCase
    {
        int world;
        float OutputStage::*mix;
        double riseSeconds;
    };

    const RampCase rampCases[] = {
        { deep, &OutputStage::deepMix, 0.05 },
        { cave, &OutputStage::caveMix, 0.3 },
        { hearth, &OutputStage::hearthMix, 0.3 },
        { ice, &OutputStage::iceMix, 0.3 },
        { radio, &OutputStage::radioMix, 0.3 },
    };

    class ColourRamp : public ::testing::TestWithParam<std::tuple<RampCase, RateAndBlock>> {};
}

// Picking a world raises its colouring in its rise time; leaving lowers it over 2.5 s. Every
// other colouring stays out.
TEST_P (ColourRamp, RisesInItsTimeAndFallsOverTwoAndAHalfSeconds)
{
    const auto [c, rb] = GetParam();
    const auto [rate, block] = rb;
    Rig rig (rate, block, meadow);

    const auto in = noise (rate, 0.1f, 4.0, 3);
    const auto leaveAt = (size_t) (1.0 * rate);
    const auto out = rig.run (
        in, [&] (size_t pos) { rig.controls.worldKind = pos < leaveAt ? c.world : meadow; },
        [m = c.mix] (const OutputStage& s) { return s.*m; });

    auto firstBlockWhere = [&] (auto pred, size_t fromBlock) {
        for (size_t b = fromBlock; b < out.blockEndValue.size(); ++b)
            if (pred (out.blockEndValue[b]))
                return (double) ((b + 1) * (size_t) block) / rate;
        return -1.0;
    };

    const double blockSeconds = (double) block / rate;
    const double full = firstBlockWhere ([] (float m) { return m >= 1.0f; }, 0);
    EXPECT_NEAR (full, c.riseSeconds, blockSeconds + 2.0 / rate);

    const auto leaveBlock = (leaveAt + (size_t) block - 1) / (size_t) block;
    const double leftAt = (double) (leaveBlock * (size_t) block) / rate;
    const double gone = firstBlockWhere ([] (float m) { return m <= 0.0f; }, leaveBlock);
    EXPECT_NEAR (gone - leftAt, 2.5, blockSeconds + 2.0 / rate);

    for (const auto& other : rampCases)
    {
        if (other.world != c.world)
        {
            EXPECT_EQ ((*rig.stage).*(other.mix), 0.0f) << worldNames[other.world];
        }
    }

    EXPECT_TRUE (allFinite (out.left) && allFinite (out.right));
}

INSTANTIATE_TEST_SUITE_P (Worlds, ColourRamp,
                          ::testing::Combine (::testing::ValuesIn (rampCases),
                                              ::testing::Values (RateAndBlock { 44100.0, 333 }, RateAndBlock { 48000.0, 64 },
                                                                 RateAndBlock { 96000.0, 4096 })),
                          [] (const auto& info) {
                              return std::string (worldNames[std::get<0> (info.param).world]) + "_" + nameOf (std::get<1> (info.param));
                          });

//==============================================================================
namespace
{
    class SteadyWorld : public ::testing::TestWithParam<double> {};

    // Share of the output's power in a band, against the same noise through MEADOW.
    double bandRatio (const std::vector<float>& world, const std::vector<float>& meadowOut, double rate, double lo, double hi)
    {
        const auto a = spectrum (world, (size_t) (0.5 * rate), world.size(), rate, 14);
        const auto b = spectrum (meadowOut, (size_t) (0.5 * rate), meadowOut.size(), rate, 14);
        return totalPower (a, lo, hi) / totalPower (b, lo, hi);
    }
}

// Each world's colouring, heard on white noise: DEEP dark, HEARTH warm, ICE without rumble,
// RADIO a narrow band, CAVE and MEADOW with the full spectrum.
TEST_P (SteadyWorld, EachWorldColoursTheSpectrumItsOwnWay)
{
    const double rate = GetParam();
    const auto in = noise (rate, 0.05f, 3.0, 21);

    auto render = [&] (int world) {
        Rig rig (rate, 512, world);
        rig.skipFade();
        return rig.run (in).left;
    };

    const auto m = render (meadow);
    const auto d = render (deep);
    const auto h = render (hearth);
    const auto i = render (ice);
    const auto r = render (radio);

    EXPECT_LT (bandRatio (d, m, rate, 8000.0, 16000.0), 0.01);
    EXPECT_NEAR (bandRatio (d, m, rate, 100.0, 800.0), 1.0, 0.35);

    EXPECT_LT (bandRatio (h, m, rate, 15000.0, 20000.0), 0.2);
    EXPECT_NEAR (bandRatio (h, m, rate, 100.0, 2000.0), 1.0, 0.1);

    EXPECT_LT (bandRatio (i, m, rate, 15.0, 40.0), 0.2);
    EXPECT_NEAR (bandRatio (i, m, rate, 1000.0, 10000.0), 1.0, 0.05);

    // RADIO: the band, then its slow fade (level 0.7..1 at full mix) on top.
    EXPECT_LT (bandRatio (r, m, rate, 20.0, 80.0), 0.15);
    EXPECT_LT (bandRatio (r, m, rate, 14000.0, 20000.0), 0.1);
    EXPECT_GT (bandRatio (r, m, rate, 1000.0, 2000.0), 0.4);
    EXPECT_LT (bandRatio (r, m, rate, 1000.0, 2000.0), 1.05);
}

INSTANTIATE_TEST_SUITE_P (Rates, SteadyWorld, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

// RADIO breathes: its level moves between 1 and 0.7 with a period of about 14.3 s.
TEST_P (SteadyWorld, RadioLevelBreathesWithAFourteenSecondPeriod)
{
    const double rate = GetParam();
    Rig rig (rate, 1000, radio);
    rig.skipFade();
    const auto out = rig.run (sine (rate, 1000.0, 0.002f, 31.0));

    // Level per 50 ms window: the tone passes the band nearly unchanged, so its envelope is the fade.
    const double window = 0.05;
    std::vector<double> level;
    for (double t = 0.0; t + window <= 31.0; t += window)
        level.push_back (rmsBetween (out.left, t, t + window, rate));

    const double top = *std::max_element (level.begin(), level.end());
    const double bottom = *std::min_element (level.begin(), level.end());
    EXPECT_NEAR (bottom / top, 0.7, 0.01);

    // The fade starts at its middle, falling: the first trough comes a quarter period in, the
    // next a period later.
    auto troughIn = [&] (double from, double to) {
        const auto a = (size_t) (from / window), b = std::min (level.size(), (size_t) (to / window));
        return (double) (std::min_element (level.begin() + (std::ptrdiff_t) a, level.begin() + (std::ptrdiff_t) b) - level.begin()) * window;
    };

    const double first = troughIn (0.0, 10.0);
    const double second = troughIn (10.0, 25.0);
    EXPECT_NEAR (first, 0.25 / 0.07, 0.3);
    EXPECT_NEAR (second - first, 1.0 / 0.07, 0.3);
}

//==============================================================================
// Into DEEP the low-pass sweeps down from 14 kHz to 650 Hz in 0.35 s, then opens to its resting
// 2400 Hz by 1.95 s; out of DEEP it rises towards 14 kHz over 2.5 s while the mix falls. The sweep
// follows the transition's own time, so large host blocks trace the same curve as small ones.
TEST (OutputStage, DeepCutoffSweepsThroughTheTransitionWhateverTheBlockSize)
{
    struct Check
    {
        double seconds;
        float hz;
    };

    const Check into[] = { { 0.01, 12824.0f }, { 0.1, 5824.0f }, { 0.35, 650.0f }, { 0.8, 836.0f },
                           { 1.15, 1249.0f }, { 1.5, 1866.0f }, { 2.0, 2400.0f }, { 2.9, 2400.0f } };
    const Check outOf[] = { { 0.5, 2575.0f }, { 1.25, 3730.0f }, { 2.0, 7420.0f }, { 2.45, 13056.0f } };

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto in = noise (rate, 0.1f, 6.0, 4);
        const auto back = (size_t) (3.0 * rate);

        // The cutoff in force at each block boundary, and where the world left DEEP.
        auto trajectory = [&] (int block, size_t& leftAt) {
            Rig rig (rate, block, meadow);
            std::vector<std::pair<size_t, float>> cutoffs;
            leftAt = 0;
            rig.run (in, [&] (size_t pos) {
                if (pos > 0)
                    cutoffs.emplace_back (pos, rig.stage->deepCutoff);
                if (pos >= back && leftAt == 0)
                    leftAt = pos;
                rig.controls.worldKind = pos < back ? deep : meadow;
            });
            return cutoffs;
        };

        size_t refLeft = 0;
        const auto ref = trajectory (32, refLeft);
        auto refAt = [&] (size_t pos) {
            const auto k = std::min (ref.size() - 1, (pos + 16) / 32 - 1);
            return ref[k].second;
        };

        for (const auto& c : into)
            EXPECT_NEAR (refAt ((size_t) (c.seconds * rate)), c.hz, 0.02f * c.hz) << "into DEEP at " << c.seconds << " s";
        for (const auto& c : outOf)
            EXPECT_NEAR (refAt (refLeft + (size_t) (c.seconds * rate)), c.hz, 0.02f * c.hz) << "out of DEEP at " << c.seconds << " s";

        for (int block : { 333, 4096 })
        {
            size_t leftAt = 0;
            const auto cutoffs = trajectory (block, leftAt);
            for (const auto& [pos, hz] : cutoffs)
            {
                // Bigger blocks leave DEEP a little later: each side is compared from its own change.
                size_t same = pos;
                if (pos >= refLeft && pos < leftAt)
                    continue;
                if (pos >= leftAt)
                {
                    if (pos - leftAt > (size_t) (2.4 * rate))
                        continue;
                    same = refLeft + (pos - leftAt);
                }
                ASSERT_NEAR (hz, refAt (same), 0.02f * refAt (same)) << "block " << block << " at " << (double) pos / rate << " s";
            }
        }
    }
}

// What the sweep does to the sound: shortly after the change highs still pass; at the bottom of
// the sweep they are gone; once it settles at 2400 Hz some come back.
TEST (OutputStage, DeepSweepDarkensThenSettles)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto in = noise (rate, 1.0f, 2.6, 8);

        Rig ref (rate, 256, meadow);
        ref.controls.masterDb = -30.0f;
        ref.skipFade();
        const auto m = ref.run (in).left;

        Rig rig (rate, 256, meadow);
        rig.controls.masterDb = -30.0f;
        rig.skipFade();
        const auto d = rig.run (in, [&] (size_t) { rig.controls.worldKind = deep; }).left;

        auto highShare = [&] (double from, double to) {
            const auto a = spectrum (d, (size_t) (from * rate), (size_t) (to * rate), rate, 9);
            const auto b = spectrum (m, (size_t) (from * rate), (size_t) (to * rate), rate, 9);
            return totalPower (a, 6000.0, 12000.0) / totalPower (b, 6000.0, 12000.0);
        };

        const double early = highShare (0.0, 0.025);
        const double bottom = highShare (0.3, 0.4);
        const double settled = highShare (2.2, 2.6);
        EXPECT_GT (early, 0.1);
        EXPECT_LT (bottom, 0.002);
        EXPECT_GT (settled, 2.0 * bottom);
        EXPECT_LT (settled, 0.05);
    }
}

//==============================================================================
// Colourings ramp, they never step: a tone carried through every change of world, with the
// transition sounds taken out (they add the same whatever the input), changes smoothly.
TEST_P (StageAtRate, WorldChangesColourAToneWithoutClicks)
{
    const auto [rate, block] = GetParam();
    // DEEP is held until its cutoff has settled (see DeepCutoffSweeps...).
    const std::pair<int, double> order[] = { { deep, 2.0 }, { cave, 0.6 }, { hearth, 0.6 }, { ice, 0.6 }, { radio, 0.6 },
                                             { meadow, 0.6 }, { radio, 0.6 }, { deep, 2.0 }, { meadow, 0.6 } };
    double total = 0.0;
    for (const auto& o : order)
        total += o.second;

    const auto tone = sine (rate, 110.0, 0.5f, total);
    const std::vector<float> silence (tone.size(), 0.0f);

    auto render = [&] (const std::vector<float>& in) {
        Rig rig (rate, block, meadow);
        rig.controls.masterDb = -60.0f;   // keeps the drive in its linear range
        rig.skipFade();
        return rig.run (in, [&] (size_t pos) {
            double until = 0.0;
            for (const auto& o : order)
            {
                until += o.second;
                rig.controls.worldKind = o.first;
                if ((double) pos / rate < until)
                    break;
            }
        });
    };

    const auto withTone = render (tone);
    const auto without = render (silence);

    using Side = std::vector<float> Take::*;
    for (Side side : { &Take::left, &Take::right })
    {
        const auto& a = withTone.*side;
        const auto& b = without.*side;
        std::vector<float> d (a.size());
        for (size_t i = 0; i < a.size(); ++i)
            d[i] = a[i] - b[i];

        // The tone's own second difference, at the loudest it gets.
        const double w = juce::MathConstants<double>::twoPi * 110.0 / rate;
        const double smooth = w * w * (double) peakAbs (d);
        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = 2; i < d.size(); ++i)
            if (std::abs (d[i] - 2.0f * d[i - 1] + d[i - 2]) > worst)
            {
                worst = std::abs (d[i] - 2.0f * d[i - 1] + d[i - 2]);
                worstAt = i;
            }
        SCOPED_TRACE ("worst at " + std::to_string ((double) worstAt / rate) + " s");

        EXPECT_GT (peakAbs (d), 0.0f);
        // A filter that starts from rest leaves a blip far below anything audible (-70 dB); a
        // step in the tone would be orders of magnitude above it.
        EXPECT_LT (worst, 3.0 * smooth + 1.0e-3 * (double) peakAbs (d)) << "a step in the coloured tone";
        EXPECT_TRUE (allFinite (a));
    }
}

//==============================================================================
namespace
{
    class MonoStage : public ::testing::TestWithParam<std::tuple<int, double>> {};
}

// A mono output is coloured like the middle of a stereo one: each colouring runs on the one
// channel, and the CAVE echo feeds both lines the same input and adds half the sum of its taps.
TEST_P (MonoStage, MonoOutputIsTheMiddleOfTheStereoOutput)
{
    const auto [world, rate] = GetParam();
    const auto in = noise (rate, 0.02f, 1.5, 31);

    Rig stereo (rate, 333, world, 2);
    Rig mono (rate, 333, world, 1);
    stereo.controls.masterDb = mono.controls.masterDb = -30.0f;
    const auto s = stereo.run (in);
    const auto m = mono.run (in);

    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < m.left.size(); ++i)
    {
        const double expected = 0.5 * ((double) s.left[i] + s.right[i]);
        err += (m.left[i] - expected) * (m.left[i] - expected);
        ref += expected * expected;
    }
    EXPECT_LT (std::sqrt (err / ref), 1.0e-4);

    std::vector<gloam::AirFrame> frames (4);
    ASSERT_EQ (mono.stage->readMeter (frames.data(), 4), 4);
    const auto last = (size_t) mono.stage->airFrameCount.load() * 512;
    EXPECT_FLOAT_EQ (frames[3].outPeak, peakBetween (m.left, last - 512, last));
}

INSTANTIATE_TEST_SUITE_P (Worlds, MonoStage,
                          ::testing::Combine (::testing::Values (meadow, deep, cave, hearth, ice, radio),
                                              ::testing::Values (44100.0, 96000.0)),
                          [] (const auto& info) {
                              return std::string (worldNames[std::get<0> (info.param)]) + "_"
                                     + std::to_string ((int) std::get<1> (info.param)) + "Hz";
                          });

//==============================================================================
// One frame every 512 output samples, whatever the blocks; the reader hands out the newest
// frames oldest first, each the peaks of its own window.
TEST_P (StageAtRate, MeterRecordsAFrameEvery512SamplesAndReadsBackOldestFirst)
{
    const auto [rate, block] = GetParam();
    Rig rig (rate, block, meadow);
    rig.skipFade();

    // Each 512-sample window gets its own level, so every frame can be told apart.
    const int windows = 700;
    std::vector<float> in ((size_t) windows * 512 + 100);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 0.0001f * (float) (1 + (i / 512) % 97);
    const auto out = rig.run (in);

    EXPECT_EQ (rig.stage->airFrameCount.load(), windows);

    std::vector<gloam::AirFrame> frames (600);
    ASSERT_EQ (rig.stage->readMeter (frames.data(), 600), 512);

    for (size_t j = 0; j < 512; ++j)
    {
        const size_t window = (size_t) windows - 512 + j;
        ASSERT_FLOAT_EQ (frames[j].outPeak, peakBetween (out.left, window * 512, window * 512 + 512)) << "frame " << window;
    }

    // Asking for fewer gives the newest ones.
    gloam::AirFrame newest[3];
    ASSERT_EQ (rig.stage->readMeter (newest, 3), 3);
    EXPECT_FLOAT_EQ (newest[2].outPeak, frames[511].outPeak);
    EXPECT_FLOAT_EQ (newest[0].outPeak, frames[509].outPeak);
    EXPECT_EQ (rig.stage->readMeter (newest, 0), 0);
}

// A block longer than prepared skips the copies and the meter but is still coloured and levelled;
// an empty block changes nothing.
TEST (OutputStage, OversizedBlocksAreProcessedWithoutMeterAndEmptyBlocksDoNothing)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Rig rig (rate, 2048, meadow, 2, 0.4f, 256);
        rig.skipFade();
        const auto out = rig.run (sine (rate, 500.0, 0.1f, 0.5));

        EXPECT_EQ (rig.stage->airFrameCount.load(), 0);
        EXPECT_GT (peakAbs (out.left), 0.09f);
        EXPECT_TRUE (allFinite (out.left));

        juce::AudioBuffer<float> empty (2, 0);
        const auto fadeBefore = rig.stage->fadeRemaining;
        rig.stage->process (empty, 0, rig.controls);
        EXPECT_EQ (rig.stage->airFrameCount.load(), 0);
        EXPECT_EQ (rig.stage->fadeRemaining, fadeBefore);
    }
}

// A host-state load of another world: the colourings are there at once, no transition sound.
TEST (OutputStage, JumpingToAWorldSetsItsColouringAtOnceAndFadesInAgain)
{
    Rig rig (48000.0, 480, meadow);
    rig.run (noise (48000.0, 0.1f, 2.5, 1));
    ASSERT_EQ (rig.stage->fadeRemaining, 0);

    rig.stage->jumpToWorld (radio);
    rig.controls.worldKind = radio;
    const auto out = rig.run (noise (48000.0, 0.1f, 0.1, 2));

    EXPECT_EQ (rig.stage->radioMix, 1.0f);
    EXPECT_EQ (rig.stage->colourWorld, radio);
    EXPECT_FALSE (rig.stage->toneFilter.isRunning());
    EXPECT_EQ (out.left[0], 0.0f);
    EXPECT_EQ (rig.stage->fadeRemaining, rig.stage->fadeLength - 4800);
}

// Nothing in the stage allocates, frees, locks or opens a file once prepared: not the colourings,
// not a transition, not a jump to another world, not a restart after a fault, not the meter.
TEST (OutputStage, ProcessingNeverAllocatesOrLocks)
{
    for (int channels : { 1, 2 })
    {
        Rig rig (48000.0, 333, meadow, channels, 0.5f);
        juce::AudioBuffer<float> buffer (channels, 333);
        std::vector<gloam::AirFrame> frames (512);
        const auto in = noise (48000.0, 0.3f, 333.0 / 48000.0, 6);

        rt::ScopedAudioThread scope;
        for (int b = 0; b < 2000; ++b)
        {
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, in.data(), 333);

            rig.controls.worldKind = (b / 150) % 6;
            if (b == 900)
                rig.stage->jumpToWorld (cave);
            if (b == 1300)
                rig.stage->restartAfterFault (b % 2 == 0);
            if (b == 1500)
                rig.stage->restartAfterFault (false);

            rig.stage->process (buffer, 333, rig.controls);
            rig.stage->readMeter (frames.data(), 512);
        }
        EXPECT_TRUE (scope.counts().clean()) << scope.counts();
    }
}
