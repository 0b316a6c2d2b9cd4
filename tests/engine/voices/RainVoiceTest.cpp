// Listening to the rain: the size scale, how many drops fall, how each world shapes a drop, when
// lightning strikes, and the MIDI notes on channel 2 — directly through the voice and through the
// engine.

#include <gtest/gtest.h>

#include "engine/voices/RainVoice.h"
#include "tests/engine/voices/StormRig.h"
#include "tests/support/SpectrumProbe.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <memory>
#include <set>
#include <vector>

using namespace testing_support;
using storm_rig::Scene;
using storm_rig::Take;

namespace
{
    const char* const worldNames[] = { "MEADOW", "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };

    double heightOfHz (double hz) { return std::log (hz / 95.0) / std::log (6200.0 / 95.0); }

    void setWorld (RainVoice& v, int world)
    {
        v.deep = world == 1;
        v.cave = world == 2;
        v.hearth = world == 3;
        v.ice = world == 4;
        v.radio = world == 5;
    }

    // A voice with the intensity pinned: +5 keeps it at 1 whatever the drift, -5 at 0.
    std::unique_ptr<RainVoice> seededRain (double rate, std::uint64_t seed, int world = 0, float cellOffset = 0.0f)
    {
        auto v = std::make_unique<RainVoice>();
        v->seed (rate, seed);
        setWorld (*v, world);
        v->setScale (ScaleState {});
        v->cellOffset = cellOffset;
        return v;
    }

    struct Stereo
    {
        std::vector<float> left, right;
    };

    // Renders the voice in blocks; `after` runs after each block with its start and length.
    Stereo renderRain (RainVoice& v, double rate, double seconds, int block = 256,
                       const std::function<void (size_t, int)>& after = {})
    {
        Stereo out;
        const auto total = (size_t) (seconds * rate);
        out.left.assign (total, 0.0f);
        out.right.assign (total, 0.0f);
        for (size_t pos = 0; pos < total; pos += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, total - pos);
            v.render (out.left.data() + pos, out.right.data() + pos, n, 1.0f);
            if (after)
                after (pos, n);
        }
        return out;
    }

    Scene rainOnly (double rate, int world, std::uint64_t seed)
    {
        Scene s;
        s.rate = rate;
        s.world = world;
        s.seed = seed;
        s.block = 333;
        s.params = storm_rig::only ({ WorldEngine::rainLayer });
        return s;
    }

    bool inAMinor (int key)
    {
        const int pc = ((key % 12) + 12) % 12;
        return pc == 9 || pc == 11 || pc == 0 || pc == 2 || pc == 4 || pc == 5 || pc == 7;
    }

    double cents (double a, double b) { return 1200.0 * std::abs (std::log2 (a / b)); }

    // Pitch of a clean tone in x[from, to) from its upward zero crossings, placed between samples.
    double crossingPitch (const std::vector<float>& x, size_t from, size_t to, double rate)
    {
        to = std::min (to, x.size());
        double first = -1.0, last = -1.0;
        int count = 0;
        for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++count;
            }
        }
        return count > 1 ? (double) (count - 1) * rate / (last - first) : 0.0;
    }
}

//==================================================================================================
// The size scale and its inverse for the control rail.
TEST (RainSizes, HeightsKnobsAndFrequenciesLineUp)
{
    struct Case { float height; float knob; };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.81307f, 0.5f }, { 1.0f, 1.0001f }, { 0.406535f, 0.25f } };
    for (const auto& c : cases)
        EXPECT_NEAR (rainSizeFromHeight (c.height), c.knob, 2.0e-4f) << c.height;

    for (float h : { 0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.81307f, 0.9f, 1.0f })
        EXPECT_NEAR (heightOfHz (rainSizeHz (expandSize (rainSizeFromHeight (h)))), h, 2.0e-4) << h;

    struct Knob { float knob; double hz; };
    const Knob knobs[] = { { 0.0f, 95.0 }, { 0.5f, 2839.0 }, { 1.0f, 6200.0 } };
    for (const auto& k : knobs)
        EXPECT_NEAR (rainSizeHz (expandSize (k.knob)), k.hz, k.hz * 1.0e-3) << k.knob;
}

//==================================================================================================
// At full intensity 26 drops fall per second, at zero none; counted over eight seeds at each rate.
TEST (RainVoice, DropsFallAt26PerSecondAtFullIntensityAndNoneAtZero)
{
    for (double rate : storm_rig::rates)
        for (float offset : { 5.0f, -5.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, cell offset " << offset);
            long drops = 0;
            const int seeds = 8;
            const double seconds = 10.0;
            for (int seed = 0; seed < seeds; ++seed)
            {
                auto v = seededRain (rate, 100 + (std::uint64_t) seed, 0, offset);
                renderRain (*v, rate, seconds, 128, [&] (size_t, int) {
                    drops += v->hitCount;
                    v->hitCount = 0;
                });
            }

            const double perSecond = (double) drops / (seeds * seconds);
            if (offset > 0.0f)
                EXPECT_NEAR (perSecond, 26.0, 26.0 * 0.05);
            else
                EXPECT_EQ (drops, 0);
        }
}

// Through the engine the drop count follows the published intensity, 26 x intensity^2 per second,
// whatever the cell and climate; a wet climate rains more. Averaged over four seeds.
TEST (RainListen, DropRatesFollowTheIntensityOverSeveralSeeds)
{
    struct Weather { float cell, climate; };
    const Weather weathers[] = { { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } };
    double perSecond[3] {};

    for (int w = 0; w < 3; ++w)
    {
        SCOPED_TRACE (testing::Message() << "cell " << weathers[w].cell << ", climate " << weathers[w].climate);
        double hits = 0.0, expected = 0.0, seconds = 0.0;

        for (std::uint64_t seed : { 21u, 22u, 23u, 24u })
        {
            auto s = rainOnly (48000.0, 0, seed);
            s.block = 1024;
            s.params[WorldParams::rainCell] = weathers[w].cell;
            s.params[WorldParams::climate] = weathers[w].climate;
            const auto take = storm_rig::listen (s, 30.0);
            for (const auto& f : take.frames)
            {
                hits += f.hitCount;
                expected += 26.0 * f.rainIntensity * f.rainIntensity * 1024.0 / 48000.0;
            }
            seconds += (double) take.frames.size() * 1024.0 / 48000.0;
        }

        ASSERT_GT (expected, 100.0);
        EXPECT_NEAR (hits / expected, 1.0, 0.1);
        perSecond[w] = hits / seconds;
    }

    EXPECT_LT (perSecond[0], perSecond[2]);
    EXPECT_LT (perSecond[1], perSecond[2]);
}

//==================================================================================================
// How each world shapes one drop (a plop of size 0.5 sits at 295.6 Hz, a tick of size 0.5 at
// 2839 Hz): steady, gliding up or down, on the scale, or turned into a tick that rings a resonator
// (at the drop's pitch, half of it, or twice it). Measured on a lone drop.
TEST (RainVoice, EachWorldShapesADropItsOwnWay)
{
    struct Row
    {
        int world;
        bool plop;
        double hz;          // where the drop starts (or its resonator rings)
        double glide;       // octaves gone after 3 decay times; 0 = steady
        bool noise;         // a tick: noise through a resonator, not a sine
        double lowest = 1.0, highest = 1.0;   // where a tick's averaged spectrum peaks, times hz
    };
    const double plopHz = 190.0 * std::pow (460.0 / 190.0, 0.5);
    const Row rows[] = {
        { 0, true, plopHz, 0.0, false },
        { 1, true, plopHz, 0.25, false },             // DEEP: a plop rises a quarter octave
        { 2, true, 293.665, 0.12, false },            // CAVE: on D4, the scale note nearest, rising a little
        { 2, false, 2793.83, 0.12, false },           // CAVE: a tick sounds F7, nearest to 2839 Hz
        // Ticks: noise through a resonator whose zero at 0 Hz lifts the peak of a broad resonance.
        { 3, true, plopHz, 0.0, true, 0.95, 1.05 },          // HEARTH: every drop a tick at its pitch
        { 4, true, plopHz / 2.0, 0.0, true, 0.95, 1.35 },    // ICE: a plop turns into a tick an octave down
        { 5, true, plopHz * 2.0, 0.0, true, 1.0, 1.8 },      // RADIO: and one up
        { 5, false, 2839.0, -1.2, false },            // RADIO: a high drop falls 1.2 octaves
        { 0, false, 2839.0, 0.0, false },
    };

    for (double rate : storm_rig::rates)
        for (const auto& row : rows)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << worldNames[row.world] << (row.plop ? " plop" : " tick"));
            auto v = seededRain (rate, 7, row.world, -5.0f);   // no drops of its own
            v->addDrop (row.plop, 0.5f, 1.0f);
            const float decay = v->drops[0].decay;
            const double F = -1.0 / (std::log ((double) decay) * rate);   // decay time, seconds
            const auto out = renderRain (*v, rate, std::min (1.0, 6.0 * F + 0.01));
            const auto& x = out.left;

            if (row.noise)
            {
                // A tick is noise: its resonance shows in a spectrum averaged over many drops.
                Spectrum sum;
                for (int k = 0; k < 40; ++k)
                {
                    auto tick = seededRain (rate, 100 + (std::uint64_t) k, row.world, -5.0f);
                    tick->addDrop (row.plop, 0.5f, 1.0f);
                    const auto ring = renderRain (*tick, rate, 0.3).left;
                    const auto sp = spectrum (ring, 0, ring.size(), rate, 14);
                    if (sum.power.empty())
                        sum = sp;
                    else
                        for (size_t b = 0; b < sp.power.size(); ++b)
                            sum.power[b] += sp.power[b];
                }
                const double peak = peakHz (sum, 40.0, 0.45 * rate);
                EXPECT_GE (peak, row.hz * row.lowest);
                EXPECT_LE (peak, row.hz * row.highest);
                continue;
            }

            // A sine: its pitch over the first 0.3 decay times and over the third decay time.
            const auto n = (size_t) std::llround (F * rate);
            const double start = crossingPitch (x, 0, (size_t) (0.3 * (double) n), rate);
            const double later = crossingPitch (x, 2 * n, 3 * n, rate);
            EXPECT_NEAR (start, row.hz * std::exp2 (row.glide * 0.05), row.hz * 0.01);
            EXPECT_NEAR (std::log2 (later / start), row.glide * (2.5 - 0.15) / 3.0, 0.02);
        }
}

// In ICE a drop that stays a sine carries an inharmonic overtone at 2.76 times its pitch, when that
// fits below Nyquist.
TEST (RainVoice, AnIceBellCarriesItsOvertone)
{
    for (double rate : storm_rig::rates)
    {
        auto v = seededRain (rate, 8, 4, -5.0f);
        v->addDrop (false, 0.5f, 1.0f);   // 2839 Hz: the overtone at 7835 Hz
        const auto out = renderRain (*v, rate, 0.05);
        const auto sp = spectrum (out.left, 0, out.left.size(), rate, 14);
        EXPECT_NEAR (peakHz (sp, 5000.0, 0.45 * rate), 2.76 * 2839.0, 30.0) << rate;
    }
}

//==================================================================================================
// Lightning decides itself: never in light rain without storm excess; otherwise after a countdown
// of 7..14 s (shortened by up to 72 % in a storm) a strike falls at about 0.28 per second. In a storm
// light rain keeps the strikes far (0.55..1).
TEST (RainVoice, StrikesFallAfterTheirCountdownAtTheirDistances)
{
    struct Row
    {
        float stormExcess, cellOffset;
        double minInterval;       // seconds
        double meanInterval;      // expected countdown mean + 1 / 0.28, seconds; 0 = no strikes
        float nearest;            // lowest distance possible
    };
    const Row rows[] = {
        { 0.0f, -5.0f, 0.0, 0.0, 0.0f },
        { 0.0f, 5.0f, 7.0, 10.5 + 1.0 / 0.28, 0.0f },
        { 1.0f, 5.0f, 1.96, 10.5 * 0.28 + 1.0 / 0.28, 0.0f },
        { 1.0f, -5.0f, 1.96, 10.5 * 0.28 + 1.0 / 0.28, 0.55f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "storm excess " << row.stormExcess << ", cell offset " << row.cellOffset);
        const double rate = 44100.0;
        std::vector<double> intervals;
        std::vector<float> distances;

        for (std::uint64_t seed : { 31u, 32u, 33u, 34u })
        {
            auto v = seededRain (rate, seed, 0, row.cellOffset);
            v->stormExcess = row.stormExcess;
            double last = -1.0;
            float taken[RainVoice::maxStrikes];
            renderRain (*v, rate, 120.0, 441, [&] (size_t pos, int) {
                const int k = v->takeStrikes (taken);
                ASSERT_LE (k, 1) << "one strike at most per block";
                for (int i = 0; i < k; ++i)
                {
                    const double t = (double) pos / rate;
                    if (last >= 0.0)
                        intervals.push_back (t - last);
                    last = t;
                    distances.push_back (taken[i]);
                }
            });
        }

        if (row.meanInterval == 0.0)
        {
            EXPECT_TRUE (distances.empty());
            continue;
        }

        ASSERT_GE (intervals.size(), 10u);
        const double mean = std::accumulate (intervals.begin(), intervals.end(), 0.0) / (double) intervals.size();
        EXPECT_GE (*std::min_element (intervals.begin(), intervals.end()), row.minInterval - 0.02);
        EXPECT_NEAR (mean, row.meanInterval, 0.3 * row.meanInterval);
        EXPECT_GE (*std::min_element (distances.begin(), distances.end()), row.nearest);
        EXPECT_LT (*std::max_element (distances.begin(), distances.end()), 1.0f);
        if (row.nearest == 0.0f)
        {
            EXPECT_LT (*std::min_element (distances.begin(), distances.end()), 0.3f) << "near strikes happen";
        }
    }
}

// A double tap can add strikes between renders: four are held, a fifth is dropped, and every one
// restarts the wait before the rain strikes by itself.
TEST (RainVoice, AtMostFourStrikesAreHeldAndEachRestartsTheWait)
{
    auto v = seededRain (48000.0, 41, 0, 5.0f);
    v->stormExcess = 1.0f;
    for (int i = 0; i < 5; ++i)
    {
        v->strikeCountdown = 0.0f;
        v->addStrike (0.1f * (float) i);
        EXPECT_GE (v->strikeCountdown, 0.28f * 7.0f - 1.0e-5f);
        EXPECT_LT (v->strikeCountdown, 0.28f * 14.0f);
    }

    float out[RainVoice::maxStrikes] {};
    ASSERT_EQ (v->takeStrikes (out), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (out[i], 0.1f * (float) i);
    EXPECT_EQ (v->takeStrikes (out), 0);
}

// A seventh drop within one frame is not drawn, but it still sounds and sends its note.
TEST (RainVoice, ASeventhHitIsNotRecordedButTheDropSoundsAndSendsItsNote)
{
    auto queue = std::make_unique<NoteQueue>();
    auto v = seededRain (48000.0, 42, 0, -5.0f);
    v->noteQueue = queue.get();
    for (int i = 0; i < 7; ++i)
        v->addDrop (false, 0.1f * (float) i, 1.0f);

    EXPECT_EQ (v->hitCount, RainVoice::maxHits);
    EXPECT_EQ (std::count_if (v->drops.begin(), v->drops.end(), [] (const RainDrop& d) { return d.active != 0; }), 7);
    EXPECT_EQ (std::count_if (queue->slots.begin(), queue->slots.end(), [] (const NoteSlot& s) { return s.used && s.isOn; }), 7);
}

//==================================================================================================
// Every drop queues one note: the scale note nearest its pitch, on channel 2, with its note-off.
// Rendered directly with the queue dispatched at the write head; when the rain stops, every key is
// released.
TEST (RainVoice, EveryNoteOnGetsItsNoteOff)
{
    for (double rate : storm_rig::rates)
    {
        SCOPED_TRACE (rate);
        auto queue = std::make_unique<NoteQueue>();
        auto v = seededRain (rate, 43, 0, 5.0f);
        v->noteQueue = queue.get();
        v->midiChannel = 2;

        std::map<int, int> down;
        int ons = 0, offs = 0;
        juce::MidiBuffer midi;
        std::uint64_t pos = 0;

        auto play = [&] (double seconds) {
            const auto end = pos + (std::uint64_t) (seconds * rate);
            std::vector<float> l (1000), r (1000);
            while (pos < end)
            {
                const int n = (int) std::min<std::uint64_t> (1000, end - pos);
                queue->now = pos;
                v->render (l.data(), r.data(), n, 1.0f);
                v->hitCount = 0;
                midi.clear();
                queue->dispatch ((std::int64_t) pos, pos + (std::uint64_t) n, midi, 0, n);
                pos += (std::uint64_t) n;
                for (const auto meta : midi)
                {
                    const auto m = meta.getMessage();
                    EXPECT_EQ (m.getChannel(), 2);
                    if (m.isNoteOn())
                    {
                        EXPECT_EQ (down[m.getNoteNumber()]++, 0) << "a key sounding twice";
                        ++ons;
                    }
                    else if (m.isNoteOff())
                    {
                        EXPECT_EQ (down[m.getNoteNumber()]--, 1) << "a note-off without its note-on";
                        ++offs;
                    }
                }
            }
        };

        play (20.0);
        v->cellOffset = -5.0f;   // the rain stops
        play (2.0);

        EXPECT_GT (ons, 200);
        EXPECT_EQ (ons, offs);
    }
}

// Through the engine: the rain's notes are on channel 2, on the scale (A minor), within the keys of
// the drop frequencies (95..6200 Hz), with velocities 30..127; each is heard the moment its drop
// is (the best alignment of note-ons with drop onsets is within a millisecond); in CAVE the drop
// sounds at its note's pitch, elsewhere near it.
TEST (RainListen, NotesAreOnChannelTwoOnTheScaleAndAlignedWithTheDrops)
{
    for (double rate : storm_rig::rates)
        for (int world : { 2, 0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << worldNames[world]);
            auto s = rainOnly (rate, world, 51);
            s.params[WorldParams::rainCell] = 0.3f;   // sparse enough to hear single drops
            const auto take = storm_rig::listen (s, 40.0);
            const auto m = take.mid();

            // The other voices send theirs on channels 1, 3 and 4.
            const ScaleState aMinor;
            std::vector<storm_rig::Note> ons;
            for (const auto& n : take.notes)
            {
                if (n.channel != 2 || n.velocity == 0)
                    continue;
                ons.push_back (n);
                EXPECT_TRUE (inAMinor (n.key)) << n.key;
                EXPECT_GE (n.key, aMinor.nearestNote (95.0));
                EXPECT_LE (n.key, aMinor.nearestNote (6200.0));
                EXPECT_GE (n.velocity, 30);
            }
            ASSERT_GT (ons.size(), 50u);

            // Onsets: how many note-ons find a drop starting within 3 ms, at an offset from the note.
            auto onsetsAt = [&] (double offsetMs) {
                int found = 0;
                for (const auto& n : ons)
                {
                    const double t = (double) take.indexOf (n.time) / rate + offsetMs / 1000.0;
                    const double after = rmsBetween (m, t, t + 0.003, rate);
                    const double before = rmsBetween (m, t - 0.02, t - 0.0005, rate);
                    found += after > 3.0 * before ? 1 : 0;
                }
                return found;
            };
            const int aligned = onsetsAt (0.0);
            EXPECT_GT (aligned, (int) (0.4 * (double) ons.size()));
            for (double ms : { -20.0, -12.0, -6.0, -2.0, 2.0, 6.0, 12.0, 20.0 })
                EXPECT_LT (onsetsAt (ms), std::abs (ms) < 3.0 ? aligned : aligned / 4) << "note-ons " << ms << " ms off the drops";

            // Pitch of lone drops above 600 Hz: 20 ms after the note-on, against the note.
            std::vector<double> errors;
            for (size_t i = 0; i < ons.size(); ++i)
            {
                const bool lone = (i == 0 || ons[i].time - ons[i - 1].time > (std::int64_t) (0.1 * rate))
                                  && (i + 1 == ons.size() || ons[i + 1].time - ons[i].time > (std::int64_t) (0.05 * rate));
                const double hz = aMinor.noteToHz (ons[i].key);
                if (! lone || hz < 600.0)
                    continue;
                const auto from = take.indexOf (ons[i].time) + (size_t) (0.0005 * rate);
                const auto sp = spectrum (m, from, from + (size_t) (0.01 * rate), rate, 14);
                errors.push_back (cents (peakHz (sp, 300.0, 0.45 * rate), hz));
            }
            ASSERT_GT (errors.size(), 10u);
            std::sort (errors.begin(), errors.end());
            const double median = errors[errors.size() / 2];
            // A note heard with another drop's sound would miss by hundreds of cents. CAVE's drops
            // start on their note and glide up a little within the first 10 ms.
            if (world == 2)
                EXPECT_LT (median, 40.0) << "CAVE sounds its notes";
            else
                EXPECT_LT (median, 60.0) << "elsewhere a drop is within a semitone of its note";
            EXPECT_LT (errors[errors.size() * 9 / 10], world == 2 ? 80.0 : 130.0);
        }
}

// The scale reaches the rain's sound only through the body (MEADOW and CAVE, tuned to the tonic) and
// CAVE's pitches: two takes that differ only in the scale's root sound exactly the same in the other
// worlds.
TEST (RainListen, TheScaleTunesTheBodyInMeadowAndCaveOnly)
{
    for (double rate : storm_rig::rates)
        for (int world = 0; world < 6; ++world)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << worldNames[world]);
            Take takes[2];
            for (int k = 0; k < 2; ++k)
            {
                auto s = rainOnly (rate, world, 61);
                s.params[WorldParams::rainCell] = 1.0f;   // rain all the way
                s.params[WorldParams::climate] = 1.0f;
                auto engine = std::make_unique<WorldEngine>();
                engine->requestedWorld.store (world);
                engine->requestedSeed.store (61);
                ScaleSchedule schedule;
                ScaleState scale;
                scale.root = k == 0 ? 9 : 2;   // A minor, D minor
                schedule.add (0, scale);
                engine->prepare (rate, s.params, &schedule);
                takes[k] = storm_rig::listen (*engine, s, 6.0);
            }

            std::vector<float> diff (takes[0].left.size());
            for (size_t i = 0; i < diff.size(); ++i)
                diff[i] = takes[0].left[i] - takes[1].left[i];

            if (world != 0 && world != 2)
            {
                EXPECT_EQ (peakAbs (diff), 0.0f);
                continue;
            }

            EXPECT_GT (rmsBetween (diff, 0.0, 6.0, rate), 0.01 * rmsBetween (takes[0].left, 0.0, 6.0, rate));
        }
}
