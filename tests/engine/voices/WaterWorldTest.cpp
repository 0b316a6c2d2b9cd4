#include <gtest/gtest.h>

#include "engine/WorldEngine.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"
#include "tests/support/WorldTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

// The water layer as the world engine plays it: rendered ahead, heard at the play head, its notes
// on channel 1 of the engine's MIDI output. Every other layer is turned down so what is heard is
// the water alone.
namespace
{

    ScaleState wideTuning (int degrees, double periodCents) { return equalStepTuning (degrees, periodCents); }

    WorldParams waterOnly() { return onlyLayer (WorldParams::waterLvl); }

    struct Note
    {
        double time;   // output sample
        bool on;
        int key, channel;
    };

    struct WaterWorld
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        WorldParams params = waterOnly();
        double rate;
        std::vector<float> left, right;
        std::vector<Note> notes;
        std::vector<WorldFrame> frames;
        std::uint64_t nextFrame = 0;
        juce::MidiBuffer midi;
        std::vector<std::pair<size_t, double>> playHeads;   // after each block: output samples, play head

        WaterWorld (double sampleRate, int world, std::uint64_t seed,
                    const std::function<void (WorldParams&)>& tweak = {}, const ScaleState* scale = nullptr,
                    float dayOffset = 0.0f)
            : rate (sampleRate)
        {
            if (tweak)
                tweak (params);
            engine->requestedWorld.store (world);
            engine->requestedSeed.store (seed);
            engine->dayOffset.store (dayOffset);
            ScaleSchedule schedule;
            if (scale != nullptr)
                schedule.add (0, *scale);
            engine->prepare (rate, params, scale != nullptr ? &schedule : nullptr);
            std::uint64_t next = 0;
            engine->frames.read (nullptr, 0, &next);
            nextFrame = next;
            midi.ensureSize (4096);
        }

        void block (int n)
        {
            const size_t at = left.size();
            left.resize (at + (size_t) n, 0.0f);
            right.resize (at + (size_t) n, 0.0f);
            midi.clear();
            engine->render (left.data() + at, right.data() + at, n, midi, params);
            // The other voices play on their own channels.
            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isNoteOnOrOff() && m.getChannel() == WorldEngine::waterChannel)
                    notes.push_back ({ (double) (at + (size_t) meta.samplePosition), m.isNoteOn(), m.getNoteNumber(), m.getChannel() });
            }
            collectFrames();
            playHeads.push_back ({ left.size(), (double) engine->writePos.load() - engine->lag.load() });
        }

        // The output sample at which the play head reaches write position p.
        double whenHeard (double p) const
        {
            for (const auto& [at, head] : playHeads)
                if (head >= p)
                    return (double) at;
            return 1.0e18;
        }

        // `before` runs before each block with the output sample at which it starts.
        void run (double seconds, int blockSize, const std::function<void (size_t)>& before = {})
        {
            const auto end = left.size() + (size_t) (seconds * rate);
            while (left.size() < end)
            {
                if (before)
                    before (left.size());
                block ((int) std::min ((size_t) blockSize, end - left.size()));
            }
        }

        void collectFrames()
        {
            WorldFrame got[16];
            std::uint64_t next = 0;
            const int n = engine->frames.read (got, 16, &next);
            for (int i = 0; i < n; ++i)
                if (next - (std::uint64_t) n + (std::uint64_t) i >= nextFrame)
                    frames.push_back (got[i]);
            nextFrame = next;
        }

        std::vector<float> mono() const
        {
            std::vector<float> m (left.size());
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (left[i] + right[i]);
            return m;
        }

        std::set<int> keysPlayed (double fromSample = 0.0) const
        {
            std::set<int> keys;
            for (const auto& n : notes)
                if (n.on && n.time >= fromSample)
                    keys.insert (n.key);
            return keys;
        }

        double ringEventsPerSecond() const
        {
            double events = 0;
            for (const auto& f : frames)
                events += f.ringEventCount;
            return frames.empty() ? 0.0 : events / ((double) frames.size() * 1024.0 / rate);
        }

        double meanLevel() const
        {
            double sum = 0;
            for (const auto& f : frames)
                sum += f.waterLevel;
            return frames.empty() ? 0.0 : sum / (double) frames.size();
        }
    };

    double hzOfKey (int key)
    {
        return 440.0 * std::pow (2.0, (key - 69) / 12.0);
    }

    double energy (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < std::min (to, x.size()); ++i)
            sum += (double) x[i] * x[i];
        return sum;
    }

    double tonePower (const std::vector<float>& x, size_t from, size_t to, double hz, double rate)
    {
        to = std::min (to, x.size());
        if (to <= from + 1)
            return 0.0;
        double re = 0.0, im = 0.0;
        const double n = (double) (to - from);
        for (size_t i = from; i < to; ++i)
        {
            const double k = (double) (i - from);
            const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * k / n);
            const double ph = 2.0 * juce::MathConstants<double>::pi * hz * k / rate;
            re += w * x[i] * std::cos (ph);
            im += w * x[i] * std::sin (ph);
        }
        return re * re + im * im;
    }

    // How much of x[from, from + n) is one sinusoid following the given phase track: 1 for a
    // matching tone of steady amplitude, near 0 for noise or another pitch.
    double coherence (const std::vector<float>& x, size_t from, const std::vector<double>& phase)
    {
        const size_t n = std::min (phase.size(), x.size() > from ? x.size() - from : 0);
        double re = 0.0, im = 0.0, e = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            re += x[from + i] * std::cos (phase[i]);
            im += x[from + i] * std::sin (phase[i]);
            e += (double) x[from + i] * x[from + i];
        }
        return e > 0.0 ? 2.0 * (re * re + im * im) / ((double) n * e) : 0.0;
    }

    // The phase of an ICE chime at ring frequency f: it starts three times above its final 4 f and
    // glides down with a 90 ms time constant.
    std::vector<double> chimePhase (double f, double rate, double seconds)
    {
        std::vector<double> phase ((size_t) (seconds * rate));
        const double decay = std::exp (-1.0 / (0.09 * rate));
        const double step = 2.0 * juce::MathConstants<double>::pi * 4.0 * f / rate;
        double glide = 1.0, p = 0.0;
        for (auto& v : phase)
        {
            glide *= decay;
            p += (1.0 + 2.0 * glide) * step;
            v = p;
        }
        return phase;
    }

    // The phase of a RADIO beep at ring frequency f: a steady tone at 2 f.
    std::vector<double> beepPhase (double f, double rate, double seconds)
    {
        std::vector<double> phase ((size_t) (seconds * rate));
        for (size_t i = 0; i < phase.size(); ++i)
            phase[i] = 2.0 * juce::MathConstants<double>::pi * 2.0 * f * (double) (i + 1) / rate;
        return phase;
    }

    // The keys of the six rings at the default scale (A minor) and octave setting, per world:
    // tonic A2, an octave higher in HEARTH (A3) and an octave lower in CAVE (A1).
    const std::set<int> aMinorRings { 45, 48, 52, 57, 60, 64 };
    const std::set<int> hearthRings { 57, 60, 64, 69, 72, 76 };
    const std::set<int> caveRings { 33, 36, 40, 45, 48, 52 };

    const std::set<int>& ringsOf (int world)
    {
        return world == hearth ? hearthRings : world == cave ? caveRings : aMinorRings;
    }

    // Listens per world at the default settings, a few seeds each, shared by the tests below.
    struct WorldRecording
    {
        std::vector<std::unique_ptr<WaterWorld>> takes;
        std::vector<std::vector<float>> mono;
    };

    const WorldRecording& recording (int world)
    {
        static std::map<int, WorldRecording> cache;
        auto& r = cache[world];
        if (r.takes.empty())
        {
            for (std::uint64_t seed : { 7, 8, 9 })
            {
                r.takes.push_back (std::make_unique<WaterWorld> (48000.0, world, seed));
                r.takes.back()->run (20.0, 480);
                r.mono.push_back (r.takes.back()->mono());
            }
        }
        return r;
    }
}

//==================================================================================================
// In every world channel 1 carries exactly the six rings' scale notes, each note-on ends before its
// key sounds again, and the water is heard at a sensible level.
class WaterEveryWorld : public ::testing::TestWithParam<int> {};

TEST_P (WaterEveryWorld, PlaysTheRingNotesOnChannelOneAndSounds)
{
    const int world = GetParam();
    const auto& r = recording (world);
    const auto& expected = ringsOf (world);

    std::set<int> keys;
    for (size_t take = 0; take < r.takes.size(); ++take)
    {
        const auto& w = *r.takes[take];
        for (int k : w.keysPlayed())
            keys.insert (k);

        std::map<int, int> down;
        for (const auto& n : w.notes)
        {
            down[n.key] += n.on ? 1 : -1;
            EXPECT_GE (down[n.key], 0) << worldName (world) << " key " << n.key;
            EXPECT_LE (down[n.key], 1) << worldName (world) << " key " << n.key;
        }

        const auto& m = r.mono[take];
        const double level = rms (m);
        EXPECT_GT (level, 0.002) << worldName (world);
        EXPECT_LT (level, 0.5) << worldName (world);
        EXPECT_LT (peakAbs (m), 2.0f) << worldName (world);
    }

    EXPECT_EQ (keys, expected) << worldName (world);
}

// ICE answers each drip with a chime that glides down to four times its ring, RADIO with a beep at
// twice it; no other world has either.
TEST_P (WaterEveryWorld, BellsRingInIceAndRadioOnly)
{
    const int world = GetParam();
    const auto& r = recording (world);
    const double rate = 48000.0;

    double chime = 0.0, beep = 0.0;
    int onsets = 0;
    for (size_t take = 0; take < r.takes.size(); ++take)
    {
        const auto& m = r.mono[take];
        for (const auto& n : r.takes[take]->notes)
        {
            if (! n.on || n.time + 0.2 * rate > (double) m.size())
                continue;
            const auto t = (size_t) n.time;
            chime += coherence (m, t, chimePhase (hzOfKey (n.key), rate, 0.15));
            beep += coherence (m, t + (size_t) (0.01 * rate), beepPhase (hzOfKey (n.key), rate, 0.1));
            ++onsets;
        }
    }
    ASSERT_GT (onsets, 60);
    chime /= onsets;
    beep /= onsets;

    EXPECT_EQ (chime > 0.2, world == ice) << worldName (world) << ": chime match " << chime;
    EXPECT_EQ (beep > 0.2, world == radio) << worldName (world) << ": beep match " << beep;
    if (world != ice)
        EXPECT_LT (chime, 0.05) << worldName (world);
    if (world != radio)
        EXPECT_LT (beep, 0.05) << worldName (world);
}

// Each note-on comes with its sound: averaged over the notes, the sound's energy rises steepest
// right at the note. In ICE and RADIO the bell that starts is the one at the note's own pitch.
TEST_P (WaterEveryWorld, NotesLineUpWithTheSoundTheyName)
{
    const int world = GetParam();
    const auto& r = recording (world);
    const double rate = 48000.0;
    const auto& keys = ringsOf (world);
    const auto window = (size_t) (0.01 * rate);
    const int reach = 40;   // milliseconds either side

    std::vector<double> before (2 * reach + 1, 0.0), after (2 * reach + 1, 0.0);
    int onsets = 0, named = 0;
    for (size_t take = 0; take < r.takes.size(); ++take)
    {
        const auto& m = r.mono[take];
        for (const auto& n : r.takes[take]->notes)
        {
            if (! n.on || n.time < 0.1 * rate || n.time + 0.2 * rate > (double) m.size())
                continue;
            ++onsets;
            const auto t = (size_t) n.time;
            for (int ms = -reach; ms <= reach; ++ms)
            {
                const auto at = (size_t) ((long) t + (long) ms * (long) rate / 1000);
                before[(size_t) (ms + reach)] += energy (m, at - window, at);
                after[(size_t) (ms + reach)] += energy (m, at, at + window);
            }

            if (world == ice || world == radio)
            {
                auto match = [&] (int key) {
                    return world == ice ? coherence (m, t, chimePhase (hzOfKey (key), rate, 0.15))
                                        : coherence (m, t + window, beepPhase (hzOfKey (key), rate, 0.1));
                };
                const double own = match (n.key);
                bool strongest = true;
                for (int other : keys)
                    strongest = strongest && (other == n.key || match (other) < own);
                named += strongest;
            }
        }
    }
    ASSERT_GT (onsets, 60) << worldName (world);

    int steepest = 0;
    for (int ms = -reach; ms <= reach; ++ms)
        if (after[(size_t) (ms + reach)] / before[(size_t) (ms + reach)] > after[(size_t) (steepest + reach)] / before[(size_t) (steepest + reach)])
            steepest = ms;
    // A RADIO beep takes a few milliseconds to rise.
    EXPECT_GE (steepest, -1) << worldName (world);
    EXPECT_LE (steepest, world == radio ? 5 : 1) << worldName (world);
    EXPECT_GT (after[(size_t) reach] / before[(size_t) reach], 1.3) << worldName (world);

    if (world == ice || world == radio)
        EXPECT_GT (named, 0.8 * onsets) << worldName (world) << ": " << named << " of " << onsets;
}

INSTANTIATE_TEST_SUITE_P (Water, WaterEveryWorld, ::testing::Range (0, 6),
                          [] (const auto& info) { return std::string (worldName (info.param)); });

//==================================================================================================
// The octave knob moves all six rings by octaves: -1 at 0, 0 at a third, +1 at a half, +2 at the
// top, and the sound climbs with them.
TEST (WaterWorld, OctaveKnobMovesTheRingsByOctaves)
{
    struct Case
    {
        float knob;
        int shift;
    };
    const Case cases[] = { { 0.0f, -1 }, { 0.333f, 0 }, { 0.5f, 1 }, { 1.0f, 2 } };

    double lastCentroid = 0.0;
    for (const auto& c : cases)
    {
        std::set<int> expected, keys;
        for (int k : aMinorRings)
            expected.insert (k + 12 * c.shift);

        WaterWorld other (48000.0, meadow, 4, [&] (WorldParams& p) { p[WorldParams::waterOct] = c.knob; });
        other.run (14.0, 512);
        WaterWorld w (48000.0, meadow, 3, [&] (WorldParams& p) { p[WorldParams::waterOct] = c.knob; });
        w.run (14.0, 512);

        // The rings follow a knob from the sub-block after it moves.
        for (const auto* take : { &w, &other })
            for (int k : take->keysPlayed (2048.0))
                keys.insert (k);
        EXPECT_EQ (keys, expected) << "knob " << c.knob;

        const auto m = w.mono();
        const auto spec = spectrum (m, (size_t) (6.0 * w.rate), m.size(), w.rate, 13);
        const double centroid = logCentroidHz (spec, 50.0, 6000.0);
        EXPECT_GT (centroid, 1.2 * lastCentroid) << "knob " << c.knob;
        lastCentroid = centroid;
    }
}

// More flow means a higher water level, more drips and a louder stream.
TEST (WaterWorld, FlowRaisesTheLevelTheDripsAndTheSound)
{
    double lowLevel = 0, highLevel = 0, lowRate = 0, highRate = 0, lowRms = 0, highRms = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed)
    {
        WaterWorld low (48000.0, meadow, seed, [] (WorldParams& p) { p[WorldParams::waterFlow] = 0.0f; });
        WaterWorld high (48000.0, meadow, seed, [] (WorldParams& p) { p[WorldParams::waterFlow] = 1.0f; });
        low.run (10.0, 512);
        high.run (10.0, 512);
        lowLevel += low.meanLevel();
        highLevel += high.meanLevel();
        lowRate += low.ringEventsPerSecond();
        highRate += high.ringEventsPerSecond();
        lowRms += rms (low.left);
        highRms += rms (high.left);
    }

    // flow 0 lowers the level by 0.25 and flow 1 raises it as much, short of the clamps.
    EXPECT_GT (highLevel - lowLevel, 4 * 0.2);
    EXPECT_GT (highRate, 1.5 * lowRate);
    EXPECT_GT (highRms, 1.3 * lowRms);
}

// The ring knob sets how sharply the rings resonate: each step up makes a held ring ring far louder
// at its own frequency, and at the top most of its sound sits close to that frequency.
TEST (WaterWorld, RingKnobSharpensTheRings)
{
    std::vector<double> close, shares;
    for (float knob : { 0.0f, 0.5f, 1.0f })
    {
        WaterWorld w (48000.0, meadow, 5, [&] (WorldParams& p) {
            p[WorldParams::waterOct] = 1.0f;   // rings from A4, well above the bed
            p[WorldParams::waterRing] = knob;
        });
        w.engine->water.touch (3, 1.0f);
        w.run (12.0, 512);
        const auto m = w.mono();

        // Heard once the play head reaches the touch. Ring 3 is A5.
        const auto s = spectrum (m, (size_t) (5.5 * w.rate), m.size(), w.rate, 14);
        const double hz = 880.0;
        close.push_back (totalPower (s, hz * 0.96, hz * 1.04));
        shares.push_back (close.back() / totalPower (s, hz * 0.7, hz * 1.4));
    }
    EXPECT_GT (close[1], 4.0 * close[0]);
    EXPECT_GT (close[2], 4.0 * close[1]);
    EXPECT_GT (shares[2], 0.3);
    EXPECT_GT (shares[2], shares[1] + 0.15);
}

//==================================================================================================
// By day the water runs a little higher than by night. With its slow wander stilled, the level the
// frames report is exactly the rest level plus daylight's lift.
TEST (WaterWorld, DaylightLiftsTheLevel)
{
    auto stilledLevel = [] (float dayOffset) {
        WaterWorld w (48000.0, meadow, 4, {}, nullptr, dayOffset);
        w.engine->water.levelDrift = { 0.0f, 20.0f, 0.0f };
        w.engine->water.rippleDrift = { 0.0f, 2.0f, 0.0f };
        w.run (2.0, 512);
        return w.frames.back().waterLevel;
    };

    EXPECT_NEAR (stilledLevel (0.0f), 0.45f + 0.06f, 1.0e-3f);   // noon
    EXPECT_NEAR (stilledLevel (0.5f), 0.45f, 1.0e-3f);            // midnight
}

// By day and by night the drips come as often as the level they report asks for: 1.5 a second at
// the lowest level, 12.5 at the highest.
TEST (WaterWorld, DripRateFollowsTheLevelByDayAndByNight)
{
    for (float dayOffset : { 0.0f, 0.5f })
    {
        double events = 0, expected = 0;
        for (std::uint64_t seed = 11; seed <= 16; ++seed)
        {
            WaterWorld w (48000.0, meadow, seed, {}, nullptr, dayOffset);
            w.run (10.0, 512);
            for (const auto& f : w.frames)
            {
                events += f.ringEventCount;
                expected += (1.5 + 11.0 * f.waterLevel * f.waterLevel) * 1024.0 / w.rate;
                EXPECT_LE (f.ringEventCount, 4);
            }
        }
        EXPECT_NEAR (events / expected, 1.0, 0.12) << (dayOffset == 0.0f ? "day" : "night");
    }
}

//==================================================================================================
// One seed grows one stream: the same seed and blocks give the same sound and notes; another seed
// gives another.
TEST (WaterWorld, SameSeedSameStream)
{
    auto listen = [] (std::uint64_t seed) {
        auto w = std::make_unique<WaterWorld> (44100.0, radio, seed);
        w->run (8.0, 333);
        return w;
    };
    const auto a = listen (9), b = listen (9), c = listen (10);

    EXPECT_EQ (a->left, b->left);
    EXPECT_EQ (a->right, b->right);
    ASSERT_EQ (a->notes.size(), b->notes.size());
    for (size_t i = 0; i < a->notes.size(); ++i)
    {
        EXPECT_EQ (a->notes[i].time, b->notes[i].time);
        EXPECT_EQ (a->notes[i].key, b->notes[i].key);
        EXPECT_EQ (a->notes[i].on, b->notes[i].on);
    }
    EXPECT_NE (a->left, c->left);
}

//==================================================================================================
// At every rate and odd block size, through every world, user tunings with few degrees and wide
// periods at the highest octave, and the knobs at 0, 1 and random: the water stays finite, free of
// subnormals and bounded, and no ring filter reaches Nyquist.
TEST (WaterWorld, StaysBoundedAtEveryRateWorldTuningAndSetting)
{
    const ScaleState scales[] = { ScaleState {}, wideTuning (2, 3000.0), wideTuning (1, 2400.0), wideTuning (5, 1900.0) };
    const std::pair<double, int> runs[] = { { 44100.0, 333 }, { 48000.0, 17 }, { 96000.0, 1021 } };
    juce::Random random (99);

    for (const auto& [rate, blockSize] : runs)
    {
        WaterWorld w (rate, meadow, 5);
        auto& water = w.engine->water;

        for (int world = 0; world < 6; ++world)
        {
            w.engine->requestedWorld.store (world);
            for (size_t s = 0; s < std::size (scales); ++s)
            {
                for (int setting = 0; setting < 3; ++setting)
                {
                    for (int k = WorldParams::windStorm; k < WorldParams::count; ++k)
                        w.params[k] = setting == 0 ? 0.0f : setting == 1 ? 1.0f : random.nextFloat();
                    if (setting < 2)
                        w.params[WorldParams::waterOct] = 1.0f;

                    ScaleSchedule schedule;
                    schedule.add (0, scales[s]);
                    w.engine->setScaleSchedule (schedule, 0);

                    const size_t from = w.left.size();
                    const auto every = [&] (size_t at, double seconds) {
                        return at % (size_t) (seconds * rate) < (size_t) blockSize;
                    };
                    w.run (0.4, blockSize, [&] (size_t at) {
                        if (every (at, 0.07))
                            water.strikeRing (random.nextInt (6), random.nextFloat());
                        if (every (at, 0.11))
                            water.touch (random.nextInt (6), random.nextFloat());
                        if (every (at, 0.13))
                            water.releaseHeld();
                    });

                    const std::string where = std::string (worldName (world)) + " rate " + std::to_string ((int) rate)
                                            + " scale " + std::to_string (s) + " setting " + std::to_string (setting);
                    for (const auto& ring : water.rings)
                    {
                        EXPECT_LE (ring.resonatorA.getCutoffFrequency(), 0.45f * (float) rate) << where;
                        EXPECT_LE (ring.resonatorB.getCutoffFrequency(), 0.45f * (float) rate) << where;
                    }

                    float peak = 0.0f;
                    bool finite = true, subnormal = false;
                    for (size_t i = from; i < w.left.size(); ++i)
                    {
                        for (float x : { w.left[i], w.right[i] })
                        {
                            finite = finite && std::isfinite (x);
                            subnormal = subnormal || std::fpclassify (x) == FP_SUBNORMAL;
                            peak = std::max (peak, std::abs (x));
                        }
                    }
                    ASSERT_TRUE (finite) << where;
                    EXPECT_FALSE (subnormal) << where;
                    EXPECT_LT (peak, 8.0f) << where;
                }
            }
        }
    }
}

//==================================================================================================
// A held ring's note ends when a new seed arrives, whether or not the touch was released, and after
// any mix of holds, slides, world changes and seeds no key is left down.
TEST (WaterWorld, NewSeedsLeaveNoHeldNoteHanging)
{
    WaterWorld w (48000.0, meadow, 1);
    auto& water = w.engine->water;
    const int block = 480;
    std::vector<std::pair<double, int>> reseeds;   // write position, key held at the reseed
    std::uint64_t seed = 1;

    auto reseed = [&] {
        reseeds.push_back ({ (double) w.engine->writePos.load(), water.heldNote });
        w.engine->requestedSeed.store (++seed);
        w.block (block);
    };

    water.touch (2, 0.8f);
    w.run (0.5, block);
    reseed();
    w.run (0.5, block);
    water.touch (4, 0.6f);
    w.run (0.3, block);
    water.touch (1, 0.9f);                // slide
    w.run (0.3, block);
    reseed();
    water.touch (5, 0.5f);                // a fresh hold right after the seed
    w.run (0.4, block);
    w.engine->requestedWorld.store (hearth);
    w.run (0.4, block);
    water.touch (0, 0.7f);
    w.run (0.4, block);
    reseed();                             // while the lag is still being pulled in
    w.run (0.4, block);
    water.touch (3, 0.4f);
    w.run (0.2, block);
    water.releaseHeld();
    w.run (6.0, block);

    // The seed's note-off is heard when the play head reaches the write position of the seed; a
    // drip on the same key may hold the key a little longer.
    for (const auto& [position, key] : reseeds)
    {
        ASSERT_GT (key, 0);
        const double heard = w.whenHeard (position);
        bool ended = false;
        for (const auto& n : w.notes)
            ended = ended || (! n.on && n.key == key && n.time >= heard - 2 * block && n.time <= heard + 0.3 * w.rate);
        EXPECT_TRUE (ended) << "key " << key << " held at write position " << position;
    }

    // Drips keep playing, so a few keys may still be down with their note-off on its way.
    std::map<int, int> down;
    for (const auto& n : w.notes)
        down[n.key] += n.on ? 1 : -1;
    for (const auto& [key, count] : down)
    {
        EXPECT_LE (count, 1) << "key " << key;
        if (count == 0)
            continue;
        bool offComing = false;
        for (const auto& slot : w.engine->notes.slots)
            offComing = offComing || (slot.used && ! slot.isOn && slot.note == key && slot.channel == 1);
        EXPECT_TRUE (offComing) << "key " << key << " is down with no note-off to come";
    }
    EXPECT_EQ (water.held, 0);
}

//==================================================================================================
// Drips, strikes, holds, reseeds and world changes on the audio thread take no heap, lock or file.
TEST (WaterWorld, PlaysWithoutTouchingTheHeap)
{
    WaterWorld w (48000.0, ice, 2);
    auto& water = w.engine->water;
    std::vector<float> left (1024), right (1024);
    juce::MidiBuffer midi;
    midi.ensureSize (1 << 16);

    rt::ScopedAudioThread scope;
    for (int i = 0; i < 400; ++i)
    {
        if (i % 50 == 10)
            w.engine->requestedSeed.store (100 + (std::uint64_t) i);
        if (i % 60 == 20)
            w.engine->requestedWorld.store ((i / 60) % 6);
        if (i % 9 == 0)
            water.strikeRing (i % 6, 0.7f);
        if (i % 17 == 0)
            water.touch ((i / 17) % 6, 0.6f);
        if (i % 23 == 0)
            water.releaseHeld();
        midi.clear();
        w.engine->render (left.data(), right.data(), 1024, midi, w.params);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}
