#include <gtest/gtest.h>

#include "engine/NoteQueue.h"
#include "engine/voices/WaterVoice.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"
#include "tests/support/WorldTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

// The water voice on its own, driven the way the world engine drives it: world flags, seed, then
// scale and knobs before every sub-block of at most 1024 samples.
namespace
{

    // A user tuning with few degrees and a wide period: the top ring climbs far above the band.
    ScaleState wideTuning (int degrees, double periodCents) { return equalStepTuning (degrees, periodCents); }

    // C major pentatonic in 12-tone equal temperament.
    ScaleState cPentatonic()
    {
        ScaleState s;
        s.root = 0;
        s.mask12 = 0x295;   // semitones 0 2 4 7 9
        return s;
    }

    struct Knobs
    {
        float octave = 0.333f;
        float ring = 0.5f;
        float flowTerm = 0.0f;
        float daylightTerm = 0.0f;
        float walk = 0.55f;
    };

    struct Water
    {
        std::unique_ptr<WaterVoice> voice = std::make_unique<WaterVoice>();
        ScaleState scale;
        Knobs knobs;
        double rate = 48000.0;

        Water (double sampleRate, std::uint64_t seed, int world, const ScaleState& s = {}, Knobs k = {})
            : scale (s), knobs (k), rate (sampleRate)
        {
            auto& v = *voice;
            v.deep = world == deep;
            v.cave = world == cave;
            v.hearth = world == hearth;
            v.ice = world == ice;
            v.radio = world == radio;
            v.retunePending = 1;
            v.ringQ = -1.0f;
            v.seed (sampleRate, seed);
            applyInputs();
            applyInputs();   // a changed octave retunes at the next sub-block
        }

        void applyInputs()
        {
            auto& v = *voice;
            v.setScale (scale);
            v.daylightTerm = knobs.daylightTerm;
            v.flowTerm = knobs.flowTerm;
            v.walk = knobs.walk;
            v.setOctaveAndRing (knobs.octave, knobs.ring);
        }

        // Renders `samples` more in host blocks of `block`, cut at multiples of 1024 like the engine.
        void render (std::vector<float>& left, std::vector<float>& right, size_t samples, int block = 512,
                     const std::function<void (size_t)>& beforeSubBlock = {})
        {
            const size_t start = left.size();
            left.resize (start + samples, 0.0f);
            right.resize (start + samples, 0.0f);
            size_t pos = 0;
            while (pos < samples)
            {
                const size_t blockEnd = std::min (samples, (pos / (size_t) block + 1) * (size_t) block);
                const size_t frameEnd = ((start + pos) / 1024 + 1) * 1024 - start;
                const int n = (int) (std::min (blockEnd, frameEnd) - pos);
                if (beforeSubBlock)
                    beforeSubBlock (start + pos);
                applyInputs();
                voice->render (left.data() + start + pos, right.data() + start + pos, n, 1.0f);
                pos += (size_t) n;
            }
        }
    };

    struct Midi
    {
        bool on;
        int note, velocity, channel;
    };

    // Everything the queue holds, in time order.
    std::vector<Midi> drain (NoteQueue& queue)
    {
        std::vector<Midi> out;
        for (int pass = 0; pass < 64; ++pass)
        {
            juce::MidiBuffer buffer;
            queue.dispatch (0, (std::uint64_t) std::numeric_limits<std::int64_t>::max(), buffer, 0, 1);
            if (buffer.isEmpty())
                break;
            for (const auto meta : buffer)
            {
                const auto m = meta.getMessage();
                out.push_back ({ m.isNoteOn(), m.getNoteNumber(), m.isNoteOn() ? m.getVelocity() : 0, m.getChannel() });
            }
        }
        return out;
    }

    std::vector<float> mid (const std::vector<float>& l, const std::vector<float>& r)
    {
        std::vector<float> m (l.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (l[i] + r[i]);
        return m;
    }

    // Power of x[from, to) near hz, through a Hann-windowed single-bin transform.
    double tonePower (const std::vector<float>& x, size_t from, size_t to, double hz, double rate)
    {
        to = std::min (to, x.size());
        if (to <= from + 1)
            return 0.0;
        double re = 0.0, im = 0.0, wsum = 0.0;
        const double n = (double) (to - from);
        for (size_t i = from; i < to; ++i)
        {
            const double k = (double) (i - from);
            const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * k / n);
            const double ph = 2.0 * juce::MathConstants<double>::pi * hz * k / rate;
            re += w * x[i] * std::cos (ph);
            im += w * x[i] * std::sin (ph);
            wsum += w;
        }
        return (re * re + im * im) / (wsum * wsum);
    }

    bool anySubnormal (const std::vector<float>& x)
    {
        return std::any_of (x.begin(), x.end(), [] (float s) { return std::fpclassify (s) == FP_SUBNORMAL; });
    }
}

//==================================================================================================
// A held ring in ICE is the only resonator heard: its spectral peak is the scale frequency of the
// note the touch sends, for plain scales, other octaves, rates and a user tuning.
struct HeldPitchCase
{
    const char* name;
    ScaleState scale;
    float octave;
    int ring;
    double rate;
    int expectedNote;
    double expectedHz;
};

class WaterHeldPitch : public ::testing::TestWithParam<HeldPitchCase> {};

TEST_P (WaterHeldPitch, HeldRingSoundsItsScaleFrequencyAndSendsItsNote)
{
    const auto& c = GetParam();
    Water water (c.rate, 11, ice, c.scale, { c.octave, 1.0f });
    NoteQueue queue;
    water.voice->noteQueue = &queue;
    water.voice->touch (c.ring, 1.0f);

    const auto notes = drain (queue);
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_TRUE (notes[0].on);
    EXPECT_EQ (notes[0].note, c.expectedNote);
    EXPECT_EQ (notes[0].channel, 1);
    EXPECT_NEAR (water.scale.noteToHz (notes[0].note), c.expectedHz, c.expectedHz * 1e-3);

    std::vector<float> left, right;
    water.render (left, right, (size_t) (6.0 * c.rate));
    const auto m = mid (left, right);
    // Within a quarter tone: a neighbouring scale note is at least a semitone away.
    const int order = std::clamp ((int) std::ceil (std::log2 (c.rate / (0.015 * c.expectedHz))), 12, 16);
    const auto spec = spectrum (m, (size_t) (0.5 * c.rate), m.size(), c.rate, order);
    const double peak = peakHz (spec, 0.8 * c.expectedHz, 1.25 * c.expectedHz);
    EXPECT_NEAR (peak, c.expectedHz, std::max (0.029 * c.expectedHz, 1.5 * spec.binHz)) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Water, WaterHeldPitch, ::testing::Values (
    // A minor from A2 (octave setting 0.333): rings on scale steps 0 2 4 7 9 11.
    HeldPitchCase { "aMinorLowestRing", ScaleState {}, 0.333f, 0, 48000.0, 45, 110.0 },
    HeldPitchCase { "aMinorTopRing", ScaleState {}, 0.333f, 5, 44100.0, 64, 329.6276 },
    HeldPitchCase { "aMinorOctaveDown", ScaleState {}, 0.0f, 2, 48000.0, 40, 82.40689 },
    HeldPitchCase { "aMinorTwoOctavesUp", ScaleState {}, 1.0f, 3, 96000.0, 81, 880.0 },
    // Pentatonic from C3: rings on C3 E3 A3 E4 A4 D5.
    HeldPitchCase { "cPentatonic", cPentatonic(), 0.5f, 5, 48000.0, 74, 587.3295 },
    // Five equal steps of 380 cents; the tonic nearest A3 is note 64 (146.7 Hz), ring 3 is
    // note 71: 440 Hz raised by 760 cents.
    HeldPitchCase { "fiveStepsOf380Cents", wideTuning (5, 1900.0), 0.5f, 3, 48000.0, 71, 682.5764 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==================================================================================================
// The drip walks: with `walk` w a drip stays on its ring with chance w, and otherwise moves to a
// neighbour (staying put when the neighbour would be off the end). The walk spreads evenly over
// the six rings, so a drip repeats its ring with chance w + (1 - w) / 6.
struct WalkCase
{
    float walk;
    double expectedRepeat;
};

class WaterWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P (WaterWalk, DripsRepeatOrStepToANeighbour)
{
    const auto& c = GetParam();
    int drips = 0, repeats = 0, jumps = 0;
    std::array<int, WaterVoice::numRings> visits {};

    for (std::uint64_t seed = 1; seed <= 4; ++seed)
    {
        Knobs k;
        k.walk = c.walk;
        k.flowTerm = 0.25f;
        Water water (48000.0, seed, meadow, {}, k);
        int last = -1;
        std::vector<float> left, right;
        water.render (left, right, (size_t) (60.0 * 48000.0), 64, [&] (size_t) {
            auto& v = *water.voice;
            for (int i = 0; i < v.eventCount; ++i)
            {
                const int ring = (int) std::lround (v.events[(size_t) i].ring * 5.0f);
                ++visits[(size_t) ring];
                if (last >= 0)
                {
                    ++drips;
                    repeats += ring == last;
                    jumps += std::abs (ring - last) > 1;
                }
                last = ring;
            }
            v.eventCount = 0;
        });
    }

    ASSERT_GT (drips, 800);
    EXPECT_EQ (jumps, 0);
    EXPECT_NEAR ((double) repeats / drips, c.expectedRepeat, 0.05);
    for (int v : visits)
        EXPECT_GT (v, drips / 20);
}

INSTANTIATE_TEST_SUITE_P (Water, WaterWalk, ::testing::Values (
    WalkCase { 0.85f, 0.85 + 0.15 / 6.0 },    // waterWalk 0
    WalkCase { 0.55f, 0.55 + 0.45 / 6.0 },    // the default
    WalkCase { 0.25f, 0.25 + 0.75 / 6.0 }));  // waterWalk 1

//==================================================================================================
// Drip rate follows the water level: 1.5 drips a second at the lowest level, 12.5 at the highest.
// With the slow level wander held still, daylight's lift of the level shows in the rate.
TEST (WaterVoice, DaylightRaisesTheDripRate)
{
    auto dripsPerSecond = [] (float daylightTerm) {
        const double seconds = 90.0;
        int drips = 0;
        for (std::uint64_t seed = 1; seed <= 3; ++seed)
        {
            Knobs k;
            k.daylightTerm = daylightTerm;
            Water water (48000.0, seed, meadow, {}, k);
            water.voice->levelDrift = { 0.0f, 20.0f, 0.0f };
            std::vector<float> left, right;
            water.render (left, right, (size_t) (seconds * 48000.0), 1024, [&] (size_t) {
                drips += water.voice->eventCount;
                water.voice->eventCount = 0;
            });
        }
        return drips / (3.0 * seconds);
    };

    // Level 0.45 at night and 0.51 by day, plus the fast ripple (variance about 0.25 * 0.15^2).
    const double night = dripsPerSecond (0.0f);
    const double day = dripsPerSecond (0.06f);
    EXPECT_NEAR (night, 1.5 + 11.0 * (0.45 * 0.45 + 0.0056), 0.35);
    EXPECT_NEAR (day, 1.5 + 11.0 * (0.51 * 0.51 + 0.0056), 0.35);
    EXPECT_GT (day - night, 0.3);
}

//==================================================================================================
// Holding, sliding and releasing a touch: one note per hold, the old note ends before the new one
// starts, a second touch on the held ring only changes its strength, and a fresh touch bursts the
// ring while a slide does not.
TEST (WaterVoice, TouchHoldsSlidesAndReleasesOneNote)
{
    Water water (48000.0, 5, meadow);
    auto& v = *water.voice;
    NoteQueue queue;
    v.noteQueue = &queue;
    const int ringNotes[] = { 45, 48, 52, 57, 60, 64 };

    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::vector<Midi> expected;
    };

    const std::vector<Step> steps {
        { "release with nothing held", [&] { v.releaseHeld(); }, {} },
        { "fresh touch", [&] { v.touch (2, 0.5f); }, { { true, ringNotes[2], 75, 1 } } },
        { "same ring again", [&] { v.touch (2, 1.0f); }, {} },
        { "slide to ring 4", [&] { v.touch (4, 0.2f); }, { { false, ringNotes[2], 0, 1 }, { true, ringNotes[4], 54, 1 } } },
        { "release", [&] { v.releaseHeld(); }, { { false, ringNotes[4], 0, 1 } } },
        { "second release", [&] { v.releaseHeld(); }, {} },
        { "touch beyond the last ring, too hard", [&] { v.touch (9, 3.0f); }, { { true, ringNotes[5], 110, 1 } } },
        { "slide below the first ring, NaN strength",
          [&] { v.touch (-3, std::numeric_limits<float>::quiet_NaN()); },
          { { false, ringNotes[5], 0, 1 }, { true, ringNotes[0], 40, 1 } } },
        { "release", [&] { v.releaseHeld(); }, { { false, ringNotes[0], 0, 1 } } },
    };

    for (const auto& step : steps)
    {
        step.act();
        const auto got = drain (queue);
        ASSERT_EQ (got.size(), step.expected.size()) << step.what;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ (got[i].on, step.expected[i].on) << step.what;
            EXPECT_EQ (got[i].note, step.expected[i].note) << step.what;
            EXPECT_EQ (got[i].velocity, step.expected[i].velocity) << step.what;
            EXPECT_EQ (got[i].channel, step.expected[i].channel) << step.what;
        }
    }
    EXPECT_TRUE (std::isfinite (v.heldTarget));
}

TEST (WaterVoice, FreshTouchBurstsTheRingAndASlideDoesNot)
{
    Water water (48000.0, 5, meadow);
    auto& v = *water.voice;
    std::vector<float> left, right;

    v.touch (1, 0.7f);
    EXPECT_FLOAT_EQ (v.rings[1].burstAmplitude, 0.45f);
    water.render (left, right, 4800);

    v.rings[3].burstAmplitude = 0.0f;
    v.touch (3, 0.7f);
    EXPECT_EQ (v.rings[3].burstAmplitude, 0.0f);
    v.releaseHeld();

    // A louder burst already on the ring keeps its amplitude.
    v.rings[4].burstAmplitude = 0.8f;
    v.touch (4, 0.7f);
    EXPECT_FLOAT_EQ (v.rings[4].burstAmplitude, 0.8f);
}

//==================================================================================================
// After a release the held ring keeps ringing while its drive fades (a time constant near 0.15 s),
// then falls silent apart from the drips that still land on it.
TEST (WaterVoice, ReleasedRingFadesOut)
{
    const double rate = 48000.0;
    Water water (rate, 21, ice, {}, { 0.333f, 1.0f });
    auto& v = *water.voice;

    std::vector<float> left, right;
    v.touch (2, 1.0f);
    water.render (left, right, (size_t) (1.5 * rate));
    v.releaseHeld();
    const size_t releaseAt = left.size();
    water.render (left, right, (size_t) (2.0 * rate));

    const auto m = mid (left, right);
    const double hz = 164.8138;   // ring 2 of A minor from A2: E3
    const auto window = (size_t) (0.1 * rate);
    const double held = tonePower (m, releaseAt - 5 * window, releaseAt, hz, rate);
    const double justAfter = tonePower (m, releaseAt, releaseAt + window / 2, hz, rate);
    // A drip may land on the ring now and then: the quietest stretch shows the held drive is gone.
    double later = held;
    for (size_t w = 8; w < 20; ++w)
        later = std::min (later, tonePower (m, releaseAt + w * window, releaseAt + (w + 1) * window, hz, rate));

    EXPECT_GT (justAfter, 0.3 * held);
    EXPECT_LT (later, 0.01 * held);
}

//==================================================================================================
// The voice's sound depends only on its seed and inputs, not on how its renders are cut.
TEST (WaterVoice, SameSeedSameSoundInAnyBlockSize)
{
    for (int world : { meadow, deep, ice, radio })
    {
        std::vector<std::vector<float>> outs;
        for (int block : { 1, 37, 1024 })
        {
            Water water (44100.0, 77, world, {}, { 0.5f, 0.8f });
            std::vector<float> left, right;
            water.render (left, right, 44100, block, [&] (size_t at) {
                if (at == 10240)
                    water.voice->strikeRing (4, 0.9f);
            });
            outs.push_back (left);
            outs.back().insert (outs.back().end(), right.begin(), right.end());
        }
        EXPECT_EQ (outs[0], outs[1]) << worldName (world);
        EXPECT_EQ (outs[0], outs[2]) << worldName (world);

        Water other (44100.0, 78, world, {}, { 0.5f, 0.8f });
        std::vector<float> left, right;
        other.render (left, right, 44100);
        EXPECT_NE (std::vector<float> (outs[0].begin(), outs[0].begin() + 44100), left) << worldName (world);
    }
}

//==================================================================================================
// Whatever the scale, tuning, octave, resonance, world and rate, no ring filter reaches Nyquist
// and the output stays finite, free of subnormals and bounded, through drips, strikes and holds.
TEST (WaterVoice, StaysBoundedAtEveryRateWorldAndTuning)
{
    const ScaleState scales[] = { ScaleState {}, wideTuning (2, 3000.0), wideTuning (1, 2400.0),
                                  wideTuning (5, 1900.0), wideTuning (64, 1200.0) };
    juce::Random random (1234);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int world = 0; world < 6; ++world)
        {
            for (size_t s = 0; s < std::size (scales); ++s)
            {
                for (int setting = 0; setting < 3; ++setting)
                {
                    Knobs k;
                    k.octave = setting == 2 ? random.nextFloat() : 1.0f;
                    k.ring = setting == 0 ? 0.0f : setting == 1 ? 1.0f : random.nextFloat();
                    k.flowTerm = setting == 1 ? 0.25f : -0.25f;
                    k.daylightTerm = 0.06f;
                    k.walk = setting == 0 ? 0.85f : 0.25f;
                    Water water (rate, 1000 + (std::uint64_t) s, world, scales[s], k);
                    auto& v = *water.voice;

                    std::vector<float> left, right;
                    water.render (left, right, (size_t) (0.75 * rate), 333, [&] (size_t at) {
                        if (at % 8192 == 0)
                            v.strikeRing (random.nextInt (6), 1.0f);
                        if (at % 12288 == 0)
                            v.touch (random.nextInt (6), random.nextFloat());
                        if (at % 30000 < 333)
                            v.releaseHeld();
                    });

                    const std::string where = std::string (worldName (world)) + " rate " + std::to_string ((int) rate)
                                            + " scale " + std::to_string (s) + " setting " + std::to_string (setting);
                    for (const auto& ring : v.rings)
                    {
                        EXPECT_LE (ring.resonatorA.getCutoffFrequency(), 0.45f * (float) rate) << where;
                        EXPECT_LE (ring.resonatorB.getCutoffFrequency(), 0.45f * (float) rate) << where;
                        EXPECT_GT (ring.resonatorA.getCutoffFrequency(), 0.0f) << where;
                    }
                    ASSERT_TRUE (allFinite (left) && allFinite (right)) << where;
                    EXPECT_FALSE (anySubnormal (left) || anySubnormal (right)) << where;
                    EXPECT_LT (std::max (peakAbs (left), peakAbs (right)), 8.0f) << where;
                    EXPECT_LT (rmsBetween (left, 0.0, 1.0, rate), 2.0) << where;
                }
            }
        }
    }
}

//==================================================================================================
TEST (WaterVoice, SeedingAndRenderingStayOffTheHeap)
{
    for (int world : { meadow, deep, ice, radio })
    {
        Water water (48000.0, 3, world);
        auto& v = *water.voice;
        NoteQueue queue;
        v.noteQueue = &queue;
        std::vector<float> left (4096), right (4096);

        rt::ScopedAudioThread scope;
        for (int round = 0; round < 3; ++round)
        {
            v.seed (round == 1 ? 96000.0 : 48000.0, 40 + (std::uint64_t) round);
            v.setScale (wideTuning (3, 2000.0));
            v.setOctaveAndRing (1.0f, 0.9f);
            v.setScale (ScaleState {});
            v.touch (2, 0.8f);
            v.strikeRing (5, 1.0f);
            for (int i = 0; i < 20; ++i)
                v.render (left.data(), right.data(), 1024, 1.0f);
            v.touch (3, 0.4f);
            v.releaseHeld();
        }
        EXPECT_TRUE (scope.counts().clean()) << worldName (world) << " " << scope.counts();
    }
}
