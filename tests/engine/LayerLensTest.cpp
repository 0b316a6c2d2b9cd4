/*
 * Drives a layer lens against a ring of known audio and checks the sound it renders and the state,
 * position, velocity and gain it publishes. A rig fills the ring once, then plays the view's part
 * by storing grips, loops and throws in the lens's atomics. Those stores change nothing until the
 * next render call, so the tests poke first, run some samples, then read the published values.
 * Successive runs continue from the same lens state and play position. White noise exposes wrong
 * reads, while a ramp makes positions readable from the output.
 */
#include <gtest/gtest.h>

#include "engine/LayerLens.h"
#include "engine/WorldRng.h"
#include "tests/support/RealtimeGuard.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    using Signal = std::function<float (std::uint64_t position, int channel)>;

    // One layer's ring filled with a known signal well past its first wrap, a lens on it, and a
    // play head that runs five seconds behind the write head, as in the engine. The ring does not
    // move while the lens is exercised, so every read lands on the known signal.
    struct Rig
    {
        double rate;
        LayerRing ring;
        LayerLens lens;
        double play = 0.0;   // play position at the start of the next call

        // Writes one whole ring plus three seconds, so at 48 kHz the write head ends 144000
        // samples beyond the first wrap. This makes oldest() a positive position and gives every
        // slot a known sample before a test starts.
        Rig (double sampleRate, const Signal& signal) : rate (sampleRate)
        {
            ring.resize (rate, 40.0, 0);
            const auto total = (std::uint64_t) ring.size + (std::uint64_t) (rate * 3.0);
            std::vector<float> l (4096), r (4096);
            for (std::uint64_t done = 0; done < total;)
            {
                const int n = (int) std::min<std::uint64_t> (4096, total - done);
                for (int i = 0; i < n; ++i)
                {
                    l[(size_t) i] = signal (done + (std::uint64_t) i, 0);
                    r[(size_t) i] = signal (done + (std::uint64_t) i, 1);
                }
                ring.write (l.data(), r.data(), n);
                done += (std::uint64_t) n;
            }
            // Done after the ring is full, and with the same rate, because the lens measures its
            // times in seconds.
            lens.reset (rate);
            play = writeHead() - rate * 5.0;
        }

        double writeHead() const { return (double) ring.writePos.load(); }
        // Stays 4096 samples above the write head minus the ring size: the lens is expected to
        // treat that margin as no longer playable.
        double oldest() const { return writeHead() - ring.size + 4096.0; }

        // Runs `total` samples through the lens in calls of `block`, with a constant dry signal.
        std::vector<float> run (int total, int block, float dry = 0.0f, float gain = 1.0f, std::vector<float>* rightOut = nullptr)
        {
            // The dry buffers hold one block and are reused for each call, which works because the
            // dry signal is constant. The last call may be shorter than the block.
            std::vector<float> outL ((size_t) total, 0.0f), outR ((size_t) total, 0.0f);
            std::vector<float> dryL ((size_t) block, dry), dryR ((size_t) block, dry);
            for (int done = 0; done < total;)
            {
                const int n = std::min (block, total - done);
                // Advanced before rendering, so the lens is given the play position at the end of
                // the block, not at its start. The value survives the run, and the next run
                // carries on from it.
                play += n;
                LayerLens::render (lens, outL.data() + done, outR.data() + done, dryL.data(), dryR.data(), n, ring, play, gain);
                done += n;
            }
            if (rightOut != nullptr)
                *rightOut = outR;
            return outL;
        }

        // Sets the tone back to open, so a test that wants a darker tone must store it after
        // gripping. Looping is left alone, which lets a loop be set before the grip. The held flag
        // is stored last, once the values that belong to the grip are in place.
        void grip (double position, float strength = 1.0f)
        {
            lens.strength.exchange (strength);
            lens.gripPos.exchange (position);
            lens.tone.exchange (0.0f);
            lens.held.exchange (1);
        }

        // Ends the loop as well as the grip. The velocity is in multiples of real time, negative
        // meaning into the past, and is stored before held drops so that the lens finds it when it
        // sees the release.
        void release (double throwVelocity)
        {
            lens.looping.exchange (0);
            lens.releaseVelocity.exchange (throwVelocity);
            lens.held.exchange (0);
        }

        // Only requests a window; the lens may lengthen or shift it. It takes a grip as well to
        // make the lens play the loop, and either may come first as long as both precede the next
        // run.
        void loop (double start, double end)
        {
            lens.loopStart.exchange (start);
            lens.loopEnd.exchange (end);
            lens.looping.exchange (1);
        }
    };

    // Doubling the position and adding the channel gives left and right different inputs, so
    // swapped channels would show.
    float noise (std::uint64_t p, int ch)
    {
        // A fixed white noise per position: the same sample whenever it is read.
        std::uint64_t z = p * 2 + (std::uint64_t) ch + 0x9E3779B97F4A7C15ull;
        z = WorldRng::mix (z);
        // The shift keeps the top 24 bits, 0 to 16777215. Dividing by 2^23 and subtracting 1 maps
        // them to -1 up to just under 1, and a float holds each such value exactly.
        return (float) (z >> 40) / 8388608.0f - 1.0f;
    }

    // A ramp that repeats every 2^20 samples: linear between samples, so cubic reads are exact.
    float ramp (std::uint64_t p, int) { return (float) (p & 0xFFFFF) / 1048576.0f; }

    const double rates[] = { 44100.0, 48000.0, 96000.0 };
}

//==================================================================================================
TEST (LayerLens, AfterResetTheLayerIsHeardOnlyAtThePlayHead)
{
    // One sample, two odd sizes and a power of two, so that work done once per call cannot pass
    // for work done per sample.
    for (int block : { 1, 17, 333, 1024 })
    {
        auto rig = std::make_unique<Rig> (48000.0, noise);
        // A lens that was busy before the reset.
        rig->grip (rig->writeHead() - 100000.0);
        rig->run (2000, 64);
        // Nothing releases the grip first, so the reset alone has to drop held, restore full
        // strength and stop any lens sound still fading.
        rig->lens.reset (48000.0);

        std::vector<float> right;
        const auto left = rig->run (5000, block, 0.37f, 1.0f, &right);
        for (size_t i = 0; i < left.size(); ++i)
        {
            // Compared exactly: the ring is full of noise, so even a trace of the lens, or a
            // play-head gain slightly off 1, would change the sample.
            ASSERT_EQ (left[i], 0.37f) << "block " << block << " sample " << i;
            ASSERT_EQ (right[i], 0.37f);
        }
        EXPECT_EQ (rig->lens.outState.load(), LayerLens::Follow);
        EXPECT_EQ (rig->lens.outGain.load(), 0.0f);
        EXPECT_EQ (rig->lens.held.load(), 0);
        EXPECT_EQ (rig->lens.strength.load(), 1.0f);
    }
}

TEST (LayerLens, AGripIsHeldInsideWhatTheRingCanPlay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        double fromWriteHead;   // grip position relative to the write head (NaN: grip at NaN)
        double expectedFromWriteHead;   // 1: the oldest readable position
    };
    // Positions are pulled into the range from oldest() to 64 samples before the write head. A
    // grip 10 samples behind the head therefore lands 64 behind it, and one 50 million behind, far
    // more than the 3.84 million samples of 40 seconds at 96 kHz, lands on oldest().
    const Case cases[] = {
        { "in the past", -100000.0, -100000.0 },
        { "older than the ring keeps", -50.0e6, 1.0 },
        { "closer than 64 samples to the write head", -10.0, -64.0 },
        { "in the unwritten future", 5000.0, -64.0 },
        { "at a negative position", -1.0e18, 1.0 },
        { "not a number", nan, 1.0 },
    };

    for (double rate : rates)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, grip " << c.what);
            auto rig = std::make_unique<Rig> (rate, noise);
            const double w = rig->writeHead();
            rig->grip (std::isnan (c.fromWriteHead) ? nan : w + c.fromWriteHead);
            rig->run (333, 333);

            // The marker 1.0 is needed because the oldest position depends on the ring's size, and
            // so on the rate. It cannot clash with a real expectation, since those are never
            // nearer than 64 samples behind the write head.
            const double expected = c.expectedFromWriteHead == 1.0 ? rig->oldest() : w + c.expectedFromWriteHead;
            EXPECT_EQ (rig->lens.outState.load(), LayerLens::Held);
            EXPECT_DOUBLE_EQ (rig->lens.outPos.load(), expected);
            // The published gain is the one aimed for, not the level reached. With a fade of 1/128
            // of the distance per sample, 333 samples would only have come to about 0.93.
            EXPECT_EQ (rig->lens.outGain.load(), 1.0f);
        }
    }
}

TEST (LayerLens, AStillGripSilencesItsLayerAndWeakGripsLetSomeThrough)
{
    struct Case
    {
        float strength;
        float expectedDryShare;
    };
    // What remains of the play-head signal is 1 minus the effective strength: 0.3 leaves 0.7,
    // while 0.01 is raised to 0.05 and leaves 0.95.
    const Case cases[] = { { 1.0f, 0.0f }, { 0.3f, 0.7f }, { 0.01f, 0.95f } };   // grips below 0.05 count as 0.05

    for (double rate : rates)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, strength " << c.strength);
            auto rig = std::make_unique<Rig> (rate, noise);
            rig->grip (rig->writeHead() - rate, c.strength);
            const auto out = rig->run (4000, 441, 1.0f);

            // The play-head signal fades out by 1/128 of the distance per sample; the still lens
            // itself is silent.
            EXPECT_FLOAT_EQ (out[0], 1.0f - std::clamp (c.strength, 0.05f, 1.0f) / 128.0f);
            // After 4000 samples the distance left is (127/128)^4000, about 2e-14 of the whole, so
            // the last sample shows the settled share.
            EXPECT_NEAR (out.back(), c.expectedDryShare, 1e-3);
            EXPECT_EQ (rig->lens.outVelocity.load(), 0.0);
            EXPECT_FLOAT_EQ (rig->lens.outGain.load(), std::clamp (c.strength, 0.05f, 1.0f));
        }
    }
}

TEST (LayerLens, ScrubbingMovesAtMostSixTimesRealTime)
{
    auto rig = std::make_unique<Rig> (48000.0, ramp);
    const double w = rig->writeHead();
    rig->grip (w - 400000.0);
    rig->run (64, 64);

    // The target jumps 300000 samples ahead. The 200 calls below cover 20000 samples, at most
    // 120000 positions at six times real time, so the lens is still on its way when the loop ends.
    rig->lens.gripPos.exchange (w - 100000.0);
    double last = rig->lens.outPos.load();
    for (int call = 0; call < 200; ++call)
    {
        rig->run (100, 100);
        const double now = rig->lens.outPos.load();
        // 100 samples at six positions each give 600; the small extra only absorbs rounding in the
        // positions.
        ASSERT_LE (now - last, 600.0 + 1e-9);
        ASSERT_GE (now, last);
        last = now;
    }
    // At least 100000 of the possible 120000 positions must be covered, which leaves room for the
    // lens to gather speed but not for a lens that crawls.
    EXPECT_GT (last, w - 400000.0 + 100000.0) << "the scrub moved at full speed";
    EXPECT_DOUBLE_EQ (rig->lens.outVelocity.load(), 6.0);
}

//==================================================================================================
TEST (LayerLens, ReleaseGlidesOnAFastThrowAndSpringsBackOnASlowOne)
{
    struct Case
    {
        const char* what;
        float mass;
        bool heavy;
        double throwVelocity;
        LayerLens::State expected;
        double expectedVelocity;   // published right after the release (NaN: not checked)
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The throw needed to glide falls as mass rises: 1.05 at mass 0, between 0.3 and 0.5 at mass
    // 0.5, 0.117 at mass 1. Passing it is not enough, as a glide gives way to the spring below
    // 0.25. That is why 0.2 at mass 1 springs back although it exceeds 0.117.
    const Case cases[] = {
        { "still release", 0.5f, false, 0.0, LayerLens::SpringBack, nan },
        { "throw of 0.5 at mass 0.5", 0.5f, false, 0.5, LayerLens::Glide, nan },
        { "throw of 0.3 at mass 0.5", 0.5f, false, 0.3, LayerLens::SpringBack, nan },
        { "throw of 0.5 in DEEP (the threshold is not heavier)", 0.5f, true, 0.5, LayerLens::Glide, nan },
        { "throw of 0.3 at mass 1 (threshold 0.117)", 1.0f, false, 0.3, LayerLens::Glide, nan },
        { "throw of 0.2 at mass 1: too slow to glide on", 1.0f, false, 0.2, LayerLens::SpringBack, nan },
        { "throw of 0.9 at mass 0 (threshold 1.05)", 0.0f, false, 0.9, LayerLens::SpringBack, nan },
        { "backward throw of 1.2 at mass 0", 0.0f, false, -1.2, LayerLens::Glide, nan },
        { "a throw beyond 8 is taken as 8", 0.5f, false, 50.0, LayerLens::Glide, 8.0 },
        { "a throw that is not a number is still", 0.5f, false, nan, LayerLens::SpringBack, nan },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto rig = std::make_unique<Rig> (48000.0, noise);
        rig->lens.mass.exchange (c.mass);
        rig->lens.heavy = c.heavy ? 1 : 0;
        rig->grip (rig->writeHead() - 1.0e6);
        rig->run (256, 256);

        rig->release (c.throwVelocity);
        // A single sample is enough for the lens to take the release and publish its choice, and
        // leaves the velocity almost undecayed.
        rig->run (1, 1);
        EXPECT_EQ (rig->lens.outState.load(), c.expected);
        EXPECT_EQ (rig->lens.releaseVelocity.load(), 0.0) << "the lens takes the throw";
        // The tolerance covers that one sample of decay: at 48 kHz with a glide time of 1.4
        // seconds, a speed of 8 loses about 8 / 67200, or 0.00012.
        if (! std::isnan (c.expectedVelocity))
            EXPECT_NEAR (rig->lens.outVelocity.load(), c.expectedVelocity, 1e-3);
    }
}

TEST (LayerLens, ALensStillScrubbingWhenReleasedKeepsItsOwnSpeed)
{
    auto rig = std::make_unique<Rig> (48000.0, noise);
    const double w = rig->writeHead();
    rig->grip (w - 1.5e6);
    rig->run (64, 64);
    // The million samples to cover would take more than 166000 samples at full speed, so 64
    // samples later the lens is certainly still scrubbing.
    rig->lens.gripPos.exchange (w - 0.5e6);   // far ahead: the lens scrubs at six times real time
    rig->run (64, 64);

    // The view reports no throw at all, so the glide expected next can only come from the speed
    // the lens had itself.
    rig->release (0.0);
    rig->run (1, 1);
    EXPECT_EQ (rig->lens.outState.load(), LayerLens::Glide);
    EXPECT_NEAR (rig->lens.outVelocity.load(), 6.0, 1e-3);
}

namespace
{
    // The parameter is the sample rate. Durations are given in seconds, so the same expectations
    // must hold at each rate once multiplied by it.
    class LensAtRates : public ::testing::TestWithParam<double> {};
}

TEST_P (LensAtRates, GlideLastsItsTimeInSecondsLongerForHeavyLenses)
{
    const double rate = GetParam();
    struct Case
    {
        float mass;
        bool heavy;
        double glideTime;   // seconds
    };
    // Going from mass 0.5 to 1 triples the glide time and going to 0 divides it by three; a heavy
    // lens glides 1.6 times as long.
    const Case cases[] = { { 0.5f, false, 1.4 }, { 0.5f, true, 1.4 * 1.6 }, { 1.0f, false, 4.2 }, { 0.0f, false, 1.4 / 3.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mass " << c.mass << (c.heavy ? " heavy" : ""));
        auto rig = std::make_unique<Rig> (rate, noise);
        rig->lens.mass.exchange (c.mass);
        rig->lens.heavy = c.heavy ? 1 : 0;
        // Starts near the write head to leave room behind. The longest glide travels (4 - 0.25) *
        // 4.2 = 15.75 seconds back, well within the 40 seconds asked of the ring, so its end does
        // not cut the glide short.
        rig->grip (rig->writeHead() - 1000.0);
        rig->run (64, 64);
        rig->release (-4.0);   // backwards, into the past

        // The glide decays exponentially from 4 and gives way to the spring below 0.25.
        const int block = 17;
        int samples = 0;
        // The 20 second limit only stops a lens that never springs back; the longest case needs
        // about 11.6 seconds.
        while (rig->lens.outState.load() != LayerLens::SpringBack && samples < (int) (rate * 20.0))
        {
            rig->run (block, block);
            samples += block;
        }
        // Solves 4 * exp(-t / glideTime) = 0.25 for t. For 1.4 seconds at 48 kHz that is 2.7726 *
        // 67200, about 186318 samples.
        const double expected = std::log (4.0 / 0.25) * c.glideTime * rate;
        // The state is looked at once per block, so the count can run up to one block past the
        // real change.
        EXPECT_NEAR (samples, expected, block + 2.0);
    }
}

TEST_P (LensAtRates, SpringBackReturnsToThePlayHeadAndFollowsIt)
{
    const double rate = GetParam();
    // Two seconds ahead is still recorded audio, because the play head starts five seconds behind
    // the write head.
    for (double behind : { 1.0, 3.0, -2.0 })   // seconds behind the play head (negative: ahead of it)
    {
        SCOPED_TRACE (testing::Message() << behind << " s behind");
        auto rig = std::make_unique<Rig> (rate, noise);
        rig->grip (rig->play - behind * rate);
        rig->run (64, 64);
        rig->release (0.0);

        int samples = 0;
        double maxSpeed = 0.0;
        const int block = 333;
        while (rig->lens.outState.load() != LayerLens::Follow && samples < (int) (rate * 10.0))
        {
            rig->run (block, block);
            samples += block;
            maxSpeed = std::max (maxSpeed, std::abs (rig->lens.outVelocity.load()));
        }
        ASSERT_EQ (rig->lens.outState.load(), LayerLens::Follow);
        EXPECT_LT (samples, rate * 4.0);
        EXPECT_LE (maxSpeed, 10.0);
        // The lens let go within 48 samples of the play head; the play head moved on since.
        EXPECT_LT (std::abs (rig->lens.outPos.load() - rig->play), 48.0 + block);
        EXPECT_EQ (rig->lens.outVelocity.load(), 1.0);
        // The published gain drops to zero as soon as the lens follows, while the audible fade is
        // still running. The check below therefore renders another tenth of a second first.
        EXPECT_EQ (rig->lens.outGain.load(), 0.0f);

        // Then the lens fades out and the layer is heard at the play head alone.
        const auto out = rig->run ((int) (rate * 0.1), 64, 0.5f);
        EXPECT_NEAR (out.back(), 0.5f, 1e-3);
    }
}

TEST_P (LensAtRates, ToneDarkensTheLensReadAndBelowTwoPercentLeavesItOpen)
{
    const double rate = GetParam();
    auto render = [rate] (float tone) {
        auto rig = std::make_unique<Rig> (rate, noise);
        // The one-second window ends a second before the write head, so it needs no shifting. The
        // loop is what makes the gripped lens sound, since a still one is silent.
        const double start = rig->writeHead() - rate * 2.0;
        rig->grip (start);
        // Must come after the grip, which sets the tone to 0.
        rig->lens.tone.exchange (tone);
        rig->loop (start, start + rate);
        rig->run (4096, 4096);   // let the grip take over
        return rig->run ((int) (rate * 0.5), 441);
    };

    auto highBandEnergy = [] (const std::vector<float>& x) {
        double e = 0.0;
        // Differences between neighbouring samples weigh high frequencies most, so their energy
        // falls sharply once the read is low-passed.
        for (size_t i = 1; i < x.size(); ++i)
            e += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        return e;
    };
    auto energy = [] (const std::vector<float>& x) {
        double e = 0.0;
        for (float v : x)
            e += (double) v * v;
        return e;
    };

    const auto open = render (0.0f);
    const auto almostOpen = render (0.019f);
    const auto dark = render (1.0f);
    const auto half = render (0.5f);

    // Exact equality shows that a tone of 0.019 bypasses the filter; even a very open filter would
    // alter some samples.
    EXPECT_EQ (open, almostOpen);
    // Noise spread evenly over -1 to 1 has a mean square of 1/3, so 0.2 per sample leaves room for
    // interpolation losses yet fails if the loop is faint or silent.
    EXPECT_GT (energy (open), 0.2 * open.size());   // the loop plays the white noise at full level
    // A one-pole at 300 Hz keeps a few percent of white noise's first difference; at 1.5 kHz more.
    EXPECT_LT (highBandEnergy (dark), 0.01 * highBandEnergy (open));
    EXPECT_GT (highBandEnergy (half), highBandEnergy (dark) * 2.0);
    EXPECT_LT (highBandEnergy (half), highBandEnergy (open) * 0.5);
    for (float v : dark)
        ASSERT_TRUE (std::isfinite (v));
}

// The rate is cut to an integer because test names allow only letters, digits and underscores, and
// a printed double would contain a point.
INSTANTIATE_TEST_SUITE_P (Rates, LensAtRates, ::testing::ValuesIn (rates),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

//==================================================================================================
TEST (LayerLens, AShortLoopPlaysTwoThousandSamplesAndCrossfadesIntoItsStart)
{
    for (int block : { 1, 17, 333, 1024 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        auto rig = std::make_unique<Rig> (48000.0, ramp);
        // Keep the loop inside one rise of the ramp.
        const double w = rig->writeHead();
        // Rounds down to the start of a ramp period and adds 1000. The window then lies at least
        // 299000 samples behind the write head, with rising ramp on both sides of it.
        const double start = std::floor ((w - 300000.0) / 1048576.0) * 1048576.0 + 1000.0;
        rig->grip (start);
        // Asks for 100 samples; the lens is expected to lengthen so short a loop to 2048 from the
        // same start.
        rig->loop (start, start + 100.0);
        rig->run (8192, block);   // the grip takes over completely

        const auto out = rig->run (4096 * 3, block);
        const float lo = ramp ((std::uint64_t) start, 0);
        const float step = 1.0f / 1048576.0f;

        // Periodic with the loop's length of 2048 samples.
        for (size_t i = 2048; i < out.size(); ++i)
            ASSERT_NEAR (out[i], out[i - 2048], 1e-6f) << i;

        // Within the window, rising one step a sample, and falling back to its start in the last
        // 256 samples without a jump.
        float maxJump = 0.0f;
        for (size_t i = 1; i < out.size(); ++i)
        {
            ASSERT_GE (out[i], lo - 1e-6f);
            ASSERT_LE (out[i], lo + 2048.0f * step + 1e-6f);
            maxJump = std::max (maxJump, std::abs (out[i] - out[i - 1]));
        }
        // Cutting back to the start would drop about 2047 steps at once. Spread over 256 samples
        // the fall is about 2048 / 256 = 8 steps a sample, just inside the limit of 10.
        EXPECT_LT (maxJump, 10.0f * step) << "the loop seam must be crossfaded, not cut";
        EXPECT_EQ (rig->lens.outVelocity.load(), 1.0);
        const double p = rig->lens.outPos.load();
        EXPECT_GE (p, start);
        EXPECT_LT (p, start + 2048.0);
    }
}

TEST (LayerLens, ALoopReachingTheWriteHeadStillLoops)
{
    auto rig = std::make_unique<Rig> (48000.0, noise);
    const double w = rig->writeHead();
    rig->grip (w - 5000.0);
    // Only 10 samples of this window have been written, and its end lies in the future. The lens
    // has to shift the window back to fit a full 2048 samples before the write head.
    rig->loop (w - 10.0, w + 500.0);
    rig->run (8192, 256);

    const auto out = rig->run (8192, 256);
    // Still moving through real samples: the output keeps changing and repeats every loop.
    int changes = 0;
    for (size_t i = 1; i < out.size(); ++i)
        changes += out[i] != out[i - 1] ? 1 : 0;
    // Neighbouring noise samples practically never match, so a lens stuck against the write head
    // would show up as long runs of equal output.
    EXPECT_GT (changes, (int) out.size() * 9 / 10);
    for (size_t i = 2048; i < out.size(); ++i)
        ASSERT_NEAR (out[i], out[i - 2048], 1e-6f);
    EXPECT_LE (rig->lens.outPos.load(), w - 4.0);
}

// Thrown, the lens glides far ahead; gripped again with two fingers on a window well behind it,
// it must enter the loop, not play the loop-start crossfade from far outside it (which amplifies
// the layer many times over).
TEST (LayerLens, AThrownLensGrippedOnAWindowFarBehindEntersTheLoopAtItsLevel)
{
    for (int block : { 7, 333, 1024 })
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        auto rig = std::make_unique<Rig> (48000.0, noise);
        const double w = rig->writeHead();
        rig->grip (w - 400000.0);
        rig->run (8192, block);
        rig->release (8.0);
        rig->run (48000, block);   // a second of glide at up to eight times real time
        ASSERT_EQ (rig->lens.state, LayerLens::Glide);
        // Measured from where the glide really ended, so the window is 200000 samples behind the
        // lens however far it travelled.
        const double start = rig->lens.pos - 200000.0;

        rig->loop (start, start + 3000.0);
        rig->grip (start);
        // Rendered straight after the grip, without a settling run, so the peak includes the
        // passage from the glide into the loop.
        const auto out = rig->run (8192, block);

        float peak = 0.0f;
        for (float x : out)
            peak = std::max (peak, std::abs (x));
        EXPECT_LE (peak, 1.5f) << "noise within 1, read between its samples, stays near 1";
        const double p = rig->lens.outPos.load();
        EXPECT_GE (p, start);
        EXPECT_LT (p, start + 3000.0);
    }
}

//==================================================================================================
TEST (LayerLens, TheSoundDoesNotDependOnTheBlockSize)
{
    // After the release everything happens per sample: glide, spring back, follow and fade out.
    auto renderWith = [] (int block, double throwVelocity) {
        auto rig = std::make_unique<Rig> (44100.0, noise);
        rig->grip (rig->writeHead() - 44100.0 * 8.0);
        // The grip is always rendered as one single sample, whatever block size is tested, so each
        // variant enters the release in the same state.
        rig->run (1, 1);
        rig->release (throwVelocity);
        std::vector<float> right;
        auto left = rig->run (44100 * 4, block, 0.25f, 0.8f, &right);
        // Appending the right channel lets one comparison cover both.
        left.insert (left.end(), right.begin(), right.end());
        return std::make_pair (left, rig->lens.outState.load());
    };

    for (double throwVelocity : { 0.0, 3.0 })
    {
        const auto reference = renderWith (1, throwVelocity);
        for (int block : { 17, 333, 1024 })
        {
            const auto other = renderWith (block, throwVelocity);
            // Bit for bit, not merely close: a ramp or decay stepped once per call would already
            // differ here.
            EXPECT_EQ (other.first, reference.first) << "block " << block << ", throw " << throwVelocity;
            EXPECT_EQ (other.second, reference.second);
        }
        // Checking the reference is enough, as the others equal it. A NaN would already have
        // failed the comparison, being unequal to itself, but matching infinities would pass.
        for (float v : reference.first)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (LayerLens, NonsenseFromTheViewOrAnUnpreparedRingIsHarmless)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const float nanf = std::numeric_limits<float>::quiet_NaN();

    // No ring yet: the lens reads silence and the play-head signal is faded as usual.
    {
        LayerRing empty;
        auto lens = std::make_unique<LayerLens>();
        lens->reset (0.0);   // a rate of 0 is ignored
        // Shows that the rejected rate left the default in place, instead of a zero that later
        // per-second calculations would use.
        EXPECT_EQ (lens->sampleRate, 48000.0);
        lens->gripPos.exchange (-5.0e6);
        lens->held.exchange (1);
        std::vector<float> l (512, 0.0f), r (512, 0.0f), dry (512, 1.0f);
        LayerLens::render (*lens, l.data(), r.data(), dry.data(), dry.data(), 512, empty, 100.0, 1.0f);
        for (float v : l)
            ASSERT_TRUE (std::isfinite (v));
        // Proves that the missing ring did not stop the fade: the dry signal of 1 must already
        // have dropped by the last sample.
        EXPECT_LT (l.back(), 1.0f);
    }

    struct Case
    {
        const char* what;
        std::function<void (LayerLens&)> poke;
    };
    const Case cases[] = {
        { "grip not a number", [=] (LayerLens& l) { l.gripPos.exchange (nan); } },
        { "grip infinite", [=] (LayerLens& l) { l.gripPos.exchange (inf); } },
        { "loop bounds not numbers", [=] (LayerLens& l) { l.loopStart.exchange (nan); l.loopEnd.exchange (nan); l.looping.exchange (1); } },
        { "loop backwards", [=] (LayerLens& l) { l.loopStart.exchange (1.0e12); l.loopEnd.exchange (-1.0e12); l.looping.exchange (1); } },
        { "mass not a number", [=] (LayerLens& l) { l.mass.exchange (nanf); } },
        { "tone not a number", [=] (LayerLens& l) { l.tone.exchange (nanf); } },
        { "strength not a number", [=] (LayerLens& l) { l.strength.exchange (nanf); } },
        { "throw infinite", [=] (LayerLens& l) { l.releaseVelocity.exchange (-inf); l.held.exchange (0); } },
        { "throw not a number", [=] (LayerLens& l) { l.releaseVelocity.exchange (nan); l.held.exchange (0); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto rig = std::make_unique<Rig> (48000.0, noise);
        rig->grip (rig->writeHead() - 20000.0);
        rig->run (100, 100);
        // Poked in the middle of a working grip, so the bad value meets a lens in motion state,
        // not one just reset. The throw cases also let go, because a throw only counts on release.
        c.poke (rig->lens);
        // A whole second, so that a NaN that got into the lens's running state would have time to
        // reach the output.
        const auto out = rig->run (48000, 500, 0.5f);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v));
        EXPECT_TRUE (std::isfinite (rig->lens.outPos.load()));
        EXPECT_TRUE (std::isfinite (rig->lens.outVelocity.load()));
    }
}

TEST (LayerLens, RenderingAndResettingNeitherAllocateNorLock)
{
    auto rig = std::make_unique<Rig> (48000.0, noise);
    // The buffers are created before the scope opens, because allocations inside it are counted.
    std::vector<float> l (1024, 0.0f), r (1024, 0.0f), dry (1024, 0.1f);

    rt::ScopedAudioThread scope;
    double play = rig->play;
    // Renders directly instead of through the rig's run(), whose vectors would allocate on each
    // call.
    auto call = [&] (int n) {
        play += n;
        LayerLens::render (rig->lens, l.data(), r.data(), dry.data(), dry.data(), n, rig->ring, play, 0.9f);
    };
    call (1024);
    rig->grip (rig->writeHead() - 30000.0);
    rig->lens.tone.exchange (0.6f);
    call (1024);
    rig->loop (rig->writeHead() - 40000.0, rig->writeHead() - 35000.0);
    call (777);
    rig->release (5.0);
    for (int i = 0; i < 200; ++i)
        call (1024);
    rig->lens.reset (48000.0);
    // Same rate and length as in the rig's constructor, with the current write position passed on.
    // Being inside the scope, this repeated resize must manage without allocating as well.
    rig->ring.resize (48000.0, 40.0, rig->ring.writePos.load());
    call (1024);
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}
