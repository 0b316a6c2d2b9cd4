// Listening to the horizon inside the world: the engine renders every layer, but only the horizon
// is turned up, so the output is what the horizon adds to the world at the play head, five seconds
// after the write head decided it. Events are started the way the world view's swipe and tap do,
// between two blocks.

#include <gtest/gtest.h>

#include "engine/WorldEngine.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/WorldTestSupport.h"
#include "tests/support/SpectrumProbe.h"

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace testing_support;

namespace
{
    const char* const worldNames[] = { "MEADOW", "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    constexpr int horizonChannel = 4;

    WorldParams horizonOnly() { return testing_support::onlyLayer (WorldParams::horizonLvl); }

    // An engine with only the horizon audible, and what it played.
    struct Listener
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        WorldParams params;
        double rate;
        double playOrigin = 0.0;                 // play position of output sample 0
        std::vector<float> left, right;
        std::vector<juce::MidiMessage> midi;     // time stamps are output samples
        juce::MidiBuffer buffer;

        Listener (double sampleRate, int world, std::uint64_t seed, WorldParams p = horizonOnly(), float dayOffset = 0.0f)
            : params (p), rate (sampleRate)
        {
            engine->requestedWorld.store (world);
            engine->requestedSeed.store (seed);
            engine->dayOffset.store (dayOffset);
            engine->prepare (rate, params, nullptr);
            playOrigin = (double) engine->writePos.load() - engine->lag.load();
        }

        HorizonVoice& horizon() { return engine->horizon; }

        // Output sample at which something that happens at the write head now will be heard.
        double heardAt() const { return (double) engine->writePos.load() - playOrigin; }

        double seconds() const { return (double) left.size() / rate; }

        void block (int n)
        {
            std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
            buffer.clear();
            engine->render (l.data(), r.data(), n, buffer, params);
            const auto offset = (double) left.size();
            for (const auto meta : buffer)
            {
                auto m = meta.getMessage();
                m.setTimeStamp (offset + meta.samplePosition);
                midi.push_back (m);
            }
            left.insert (left.end(), l.begin(), l.end());
            right.insert (right.end(), r.begin(), r.end());
        }

        // Renders until `untilSeconds` of output, in blocks of `size`; `before` runs before each
        // block with the seconds of output so far.
        void run (double untilSeconds, int size, const std::function<void (double)>& before = {})
        {
            while (seconds() < untilSeconds)
            {
                if (before)
                    before (seconds());
                block (size);
            }
        }

        std::vector<float> mid() const
        {
            std::vector<float> m (left.size());
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (left[i] + right[i]);
            return m;
        }
    };

    // Hann-windowed power of one frequency over x[from, to) (from and to in samples).
    double toneEnergy (const std::vector<float>& x, double from, double to, double hz, double rate)
    {
        const auto a = (size_t) std::max (0.0, from), b = std::min (x.size(), (size_t) std::max (0.0, to));
        if (b <= a + 1)
            return 0.0;
        const double n = (double) (b - a);
        const std::complex<double> turn = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / rate);
        const std::complex<double> windowTurn = std::polar (1.0, 2.0 * juce::MathConstants<double>::pi / n);
        std::complex<double> phasor (1.0, 0.0), windowPhasor (1.0, 0.0), sum (0.0, 0.0);
        for (size_t i = a; i < b; ++i)
        {
            sum += (double) x[i] * (0.5 - 0.5 * windowPhasor.real()) * phasor;
            phasor *= turn;
            windowPhasor *= windowTurn;
        }
        return std::norm (sum) / (n * n);
    }

    // The frequency near `guess` (within +-span, as a ratio) at which x[from, to) is strongest:
    // a coarse scan, then a fine one around the best.
    double strongestNear (const std::vector<float>& x, double from, double to, double guess, double span, double rate)
    {
        const auto scan = [&] (double centre, double halfWidth, double step)
        {
            double best = -1.0, at = centre;
            for (double f = centre * (1.0 - halfWidth); f <= centre * (1.0 + halfWidth); f += centre * step)
            {
                const double e = toneEnergy (x, from, to, f, rate);
                if (e > best)
                {
                    best = e;
                    at = f;
                }
            }
            return at;
        };
        const double coarse = scan (guess, span, 0.002);
        return scan (coarse, 0.003, 0.0001);
    }

    struct Note
    {
        double on = 0.0, off = -1.0;   // output samples
        int key = 0, velocity = 0, channel = 0;
    };

    // Pairs every note-on with the next note-off of its key, on one channel (the other voices
    // send their own notes on theirs).
    std::vector<Note> notesOf (const std::vector<juce::MidiMessage>& midi, int channel = horizonChannel)
    {
        std::vector<Note> notes;
        for (const auto& m : midi)
        {
            if (m.getChannel() != channel)
                continue;
            if (m.isNoteOn())
                notes.push_back ({ m.getTimeStamp(), -1.0, m.getNoteNumber(), m.getVelocity(), m.getChannel() });
            else if (m.isNoteOff())
                for (auto& n : notes)
                    if (n.off < 0.0 && n.key == m.getNoteNumber() && n.channel == m.getChannel())
                    {
                        n.off = m.getTimeStamp();
                        break;
                    }
        }
        return notes;
    }

    // A horn call: the two notes that start together.
    struct Call
    {
        double on, off;
        int keyA, keyB, velocityA, velocityB;
    };

    std::vector<Call> callsOf (const std::vector<Note>& notes)
    {
        std::vector<Call> calls;
        for (size_t i = 0; i + 1 < notes.size(); i += 2)
        {
            const auto& a = notes[i];
            const auto& b = notes[i + 1];
            EXPECT_EQ (a.on, b.on) << "the two notes of a call start together";
            EXPECT_EQ (a.off - a.on, b.off - b.on) << "and last as long";
            calls.push_back ({ a.on, a.off, a.key, b.key, a.velocity, b.velocity });
        }
        EXPECT_EQ (notes.size() % 2, 0u);
        return calls;
    }
}

//==================================================================================================
// Each horn sounding is a pair of notes from the scale on channel 4, lined up with the tone that is
// heard: in A minor the tonic of the world's octave with the note two or four scale steps above it,
// and under water up to two further calls lower down. The tone sounds at those pitches, starting
// with the note-on.
TEST (HorizonListening, HornCallsArePairsOfScaleNotesOnChannelFourAlignedWithTheTone)
{
    struct Expect
    {
        int world;
        std::vector<std::pair<int, int>> calls;   // keys of each call, in order
        double lengthFactor;                      // call length = (1.2 .. 2.2 s) x this
        bool secondNoteAudible;
    };
    const Expect table[] = {
        { meadow, { { 57, 60 } }, 1.0, true },
        { deep,   { { 45, 52 }, { 48, 53 }, { 33, 40 } }, 3.0, true },
        { cave,   { { 33, 40 } }, 4.0, true },
        { hearth, { { 57, 60 } }, 1.0, true },
        { ice,    { { 57, 64 } }, 1.5, true },
        { radio,  { { 69, 72 } }, 2.0, false },
    };

    const ScaleState aMinor;
    for (const auto& expect : table)
    {
        for (std::uint64_t seed : { 11u, 12u })
        {
            SCOPED_TRACE (testing::Message() << worldNames[expect.world] << " seed " << seed);
            auto params = horizonOnly();
            params[WorldParams::passRate] = 0.0f;
            params[WorldParams::climate] = 0.0f;
            Listener world (48000.0, expect.world, seed, params);

            double triggeredAt = -1.0;
            float hornPoint = 0.0f;
            world.run (41.0, 512, [&] (double t)
            {
                if (triggeredAt < 0.0 && t >= 0.5 && world.horizon().hornActive == 0)
                {
                    world.horizon().horn();
                    triggeredAt = world.heardAt();
                    hornPoint = world.horizon().hornPoint;
                }
            });
            ASSERT_GE (triggeredAt, 0.0);

            // Only the calls of the commanded event: another event cannot sound its horn until
            // more than 28 + 5 seconds later.
            std::vector<Note> horizonNotes;
            for (const auto& n : notesOf (world.midi))
                if (n.on < triggeredAt + 28.0 * world.rate)
                    horizonNotes.push_back (n);

            // No other channel carries the horn: nothing else starts with a call.
            for (const auto& m : world.midi)
                if (m.isNoteOn() && m.getChannel() != horizonChannel)
                    for (const auto& n : horizonNotes)
                        EXPECT_NE (m.getTimeStamp(), n.on) << "channel " << m.getChannel();
            const auto calls = callsOf (horizonNotes);

            const size_t expectedCalls = expect.world == deep ? (hornPoint + 0.44f < 0.95f ? 3u : 2u) : 1u;
            ASSERT_EQ (calls.size(), expectedCalls);

            const auto mid = world.mid();
            for (size_t c = 0; c < calls.size(); ++c)
            {
                const auto& call = calls[c];
                SCOPED_TRACE (testing::Message() << "call " << c);
                EXPECT_EQ (call.keyA, expect.calls[c].first);
                EXPECT_EQ (call.keyB, expect.calls[c].second);
                EXPECT_EQ (call.velocityA, c == 0 ? 72 : 66);
                EXPECT_EQ (call.velocityB, c == 0 ? 58 : 52);

                const double length = (call.off - call.on) / world.rate;
                EXPECT_GE (length, 1.2 * expect.lengthFactor - 0.001);
                EXPECT_LT (length, 2.2 * expect.lengthFactor);

                // The horn sounds between 0.3 and 0.55 of a 17 to 28 s event; further calls come
                // 0.22 of the event later each.
                const double since = (call.on - triggeredAt) / world.rate;
                EXPECT_GE (since, (0.3 + 0.22 * (double) c) * 17.0 - 0.01);
                EXPECT_LE (since, (0.55 + 0.22 * (double) c) * 28.0 + 0.01);
                if (c > 0)
                {
                    const double gap = (call.on - calls[c - 1].on) / world.rate;
                    EXPECT_GE (gap, 0.22 * 17.0 - 0.01);
                    EXPECT_LE (gap, 0.22 * 28.0 + 0.01);
                }

                // Heard: the tone at the first key is far stronger after the note-on than before
                // it, and it is that key and not a neighbour.
                const double fA = aMinor.noteToHz (call.keyA);
                const double fB = aMinor.noteToHz (call.keyB);
                const double len = call.off - call.on;
                const bool bends = expect.world == deep;
                const double from = call.on + (bends ? 0.35 : 0.45) * len;
                const double to = call.on + (bends ? 0.65 : 0.9) * len;
                const double sounding = toneEnergy (mid, from, to, fA, world.rate);
                const double before = toneEnergy (mid, call.on - 0.9 * world.rate, call.on - 0.05 * world.rate, fA, world.rate);
                EXPECT_GT (sounding, 50.0 * before);

                const double semitone = std::pow (2.0, 1.0 / 12.0);
                EXPECT_GT (sounding, 10.0 * toneEnergy (mid, from, to, fA * semitone, world.rate));
                EXPECT_GT (sounding, 10.0 * toneEnergy (mid, from, to, fA / semitone, world.rate));

                const double second = toneEnergy (mid, from, to, fB, world.rate);
                if (expect.secondNoteAudible)
                {
                    EXPECT_GT (second, 10.0 * toneEnergy (mid, from, to, fB * semitone, world.rate));
                    EXPECT_GT (second, 0.05 * sounding);
                }
                else
                {
                    EXPECT_LT (second, 0.001 * sounding);
                }
            }
        }
    }
}

// The onset of the horn tone in the sound is where its note-on is, at every rate and block size.
TEST (HorizonListening, HornToneStartsWithItsNoteOnAtAnyRateAndBlockSize)
{
    const ScaleState aMinor;
    for (double rate : rates)
        for (int block : { 37, 480, 1500 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            auto params = horizonOnly();
            params[WorldParams::passRate] = 0.0f;
            params[WorldParams::climate] = 0.0f;
            Listener world (rate, meadow, 21, params);
            bool triggered = false;
            world.run (24.0, block, [&] (double t)
            {
                if (! triggered && world.horizon().hornActive == 0)
                {
                    world.horizon().horn();
                    triggered = true;
                }
            });

            const auto notes = notesOf (world.midi);
            ASSERT_GE (notes.size(), 2u);
            const auto on = notes[0].on;
            const double f = aMinor.noteToHz (notes[0].key);
            const auto mid = world.mid();

            // Envelope of the tone in 10 ms steps around the note-on: silent before, rising after.
            const double step = 0.01 * rate;
            const auto energyAt = [&] (double centre) { return toneEnergy (mid, centre - 2 * step, centre + 2 * step, f, rate); };
            const double settled = energyAt (on + 40 * step);
            EXPECT_LT (energyAt (on - 3 * step), 0.01 * settled);
            EXPECT_GT (energyAt (on + 5 * step), 0.05 * settled);
        }
}

//==================================================================================================
// A pass pans across in the direction it was started with while its band glides down; passing to
// the right starts on the left.
TEST (HorizonListening, APassPansAcrossAndItsBandGlidesDown)
{
    for (double rate : rates)
        for (float direction : { 1.0f, -1.0f })
        {
            const int block = rate == 48000.0 ? 1001 : 67;
            SCOPED_TRACE (testing::Message() << rate << " Hz, direction " << direction);
            auto params = horizonOnly();
            params[WorldParams::passRate] = 0.0f;
            params[WorldParams::climate] = 0.0f;
            Listener world (rate, meadow, 31, params);

            double start = -1.0, duration = 0.0, base = 0.0;
            world.run (14.0, block, [&] (double t)
            {
                if (start < 0.0 && t >= 0.5 && world.horizon().passing == 0)
                {
                    world.horizon().startPass (direction);
                    start = world.heardAt();
                    duration = world.horizon().passDuration * rate;
                    base = world.horizon().passBaseHz;
                }
            });
            ASSERT_GE (start, 0.0);

            const auto at = [&] (double p) { return (start + p * duration) / rate; };
            const double earlyBalance = rmsBetween (world.left, at (0.1), at (0.3), rate) / rmsBetween (world.right, at (0.1), at (0.3), rate);
            const double lateBalance = rmsBetween (world.left, at (0.7), at (0.9), rate) / rmsBetween (world.right, at (0.7), at (0.9), rate);
            const double swing = direction > 0.0f ? earlyBalance / lateBalance : lateBalance / earlyBalance;
            EXPECT_GT (swing, 2.2);                     // about 1.6 on one side to 0.6 on the other
            EXPECT_GT (direction > 0.0f ? earlyBalance : lateBalance, 1.3);

            const auto mid = world.mid();
            const auto early = spectrum (mid, (size_t) (start + 0.15 * duration), (size_t) (start + 0.35 * duration), rate, 12);
            const auto late = spectrum (mid, (size_t) (start + 0.65 * duration), (size_t) (start + 0.85 * duration), rate, 12);
            // The filter's centre falls by 12% from p = 0.25 to 0.75; measured over three octaves
            // on either side of the vehicle's frequency, the band's wide skirts show a little less.
            const double glide = logCentroidHz (early, base / 8.0, base * 8.0) / logCentroidHz (late, base / 8.0, base * 8.0);
            EXPECT_GT (glide, 1.05);
            EXPECT_LT (glide, 1.15);

            // It is quiet at both ends and loudest in the middle.
            const double middle = rmsBetween (mid, at (0.4), at (0.6), rate);
            EXPECT_GT (middle, 4.0 * rmsBetween (mid, at (0.0), at (0.04), rate));
            EXPECT_GT (middle, 4.0 * rmsBetween (mid, at (0.96), at (1.0), rate));
        }
}

// In RADIO a pass is a tone at twice the vehicle's frequency, blipping once a second, that glides
// from 2% above to 2% below it.
TEST (HorizonListening, ARadioPassIsABlippingToneGlidingThroughTwiceItsFrequency)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto params = horizonOnly();
        params[WorldParams::passRate] = 0.0f;
        params[WorldParams::climate] = 0.0f;
        Listener world (rate, radio, 41, params);

        double start = -1.0, duration = 0.0, base = 0.0;
        world.run (14.0, 256, [&] (double t)
        {
            if (start < 0.0 && t >= 0.5 && world.horizon().passing == 0)
            {
                world.horizon().startPass (1.0f);
                start = world.heardAt();
                duration = world.horizon().passDuration * rate;
                base = world.horizon().passBaseHz;
            }
        });
        ASSERT_GE (start, 0.0);

        // Each blip's pitch, measured inside the blip, follows the glide.
        const auto mid = world.mid();
        const int seconds = (int) (duration / rate);
        for (int second = 0; second < seconds; ++second)
        {
            const double p = ((double) second + 0.075) * rate / duration;
            const double expected = 2.0 * base * (1.0 + 0.02 * (1.0 - 2.0 * p));
            const double blip = start + (double) second * rate;
            const double heard = strongestNear (mid, blip + 0.01 * rate, blip + 0.14 * rate, 2.0 * base, 0.05, rate);
            EXPECT_NEAR (heard / expected, 1.0, 0.001) << "blip " << second;
        }

        // Blips: the first 0.15 s of every second of the pass is loud, the rest nearly silent.
        double on = 0.0, off = 0.0;
        for (int second = 1; second + 1 < (int) (duration / rate); ++second)
        {
            const double s = (start + second * rate) / rate;
            on += rmsBetween (mid, s + 0.02, s + 0.13, rate);
            off += rmsBetween (mid, s + 0.4, s + 0.9, rate);
        }
        EXPECT_GT (on, 20.0 * off);
    }
}

// passNear brings every horizon sound nearer by the same gain (x4 from 0 to 1) and opens the
// pass's band (x2.3), so a near pass is louder still and brighter.
TEST (HorizonListening, PassNearBringsTheHorizonCloserAndBrighter)
{
    struct Heard { double passLevel, passCentre, hornLevel; };
    const auto listen = [] (float near)
    {
        auto params = horizonOnly();
        params[WorldParams::passNear] = near;
        params[WorldParams::passRate] = 0.0f;
        params[WorldParams::climate] = 0.0f;
        Listener world (48000.0, meadow, 51, params);
        double passStart = -1.0, passLength = 0.0, hornStart = -1.0;
        world.run (26.0, 512, [&] (double t)
        {
            if (passStart < 0.0 && t >= 0.5 && world.horizon().passing == 0)
            {
                world.horizon().startPass (1.0f);
                passStart = world.heardAt() / world.rate;
                passLength = world.horizon().passDuration;
            }
            if (hornStart < 0.0 && t >= 13.0 && world.horizon().hornActive == 0)
            {
                world.horizon().horn();
                hornStart = world.heardAt() / world.rate;
            }
        });
        const auto mid = world.mid();
        const auto s = spectrum (mid, (size_t) ((passStart + 0.3 * passLength) * world.rate),
                                 (size_t) ((passStart + 0.7 * passLength) * world.rate), world.rate, 12);
        // Before the horn point (at least 0.3 of 17 s) the event is rumble and clacks.
        return Heard { rmsBetween (mid, passStart + 0.3 * passLength, passStart + 0.7 * passLength, world.rate),
                       logCentroidHz (s, 100.0, 10000.0),
                       rmsBetween (mid, hornStart + 1.0, hornStart + 5.0, world.rate) };
    };

    const auto far = listen (0.0f);
    const auto close = listen (1.0f);
    EXPECT_NEAR (close.hornLevel / far.hornLevel, 4.0, 0.01);
    // The band's centre rises by 2.3 times; its wide skirts, cut by the measuring band, show a
    // little less.
    EXPECT_GT (close.passCentre / far.passCentre, 1.7);
    EXPECT_LT (close.passCentre / far.passCentre, 2.6);
    // Band-passed noise of constant Q carries power in proportion to its centre frequency.
    EXPECT_NEAR (close.passLevel / far.passLevel, 4.0 * std::pow (2.0, 0.6), 1.2);
}

//==================================================================================================
// Traffic follows the sun and the passRate control: with the sky held at noon or at midnight (as
// the view's sky drag can), passes start at passRate's factor (1/3 .. 3) times the daylight's
// (0.55 at night .. 1.45 at noon) over 42 s of open road. Long-run precision is the voice's own
// test; here the world's controls must reach it.
TEST (HorizonListening, PassesComeMoreOftenByDayAndWithPassRate)
{
    struct Case { float passRate; float phase; double expectedPerSecond; };
    const Case cases[] = {
        { 1.0f, 0.0f, 3.0 * 1.45 / 42.0 },          // busy road at noon: a pass every 10 s
        { 1.0f, 0.5f, 3.0 * 0.55 / 42.0 },          // busy road at midnight
        { 0.0f, 0.0f, 1.45 / 3.0 / 42.0 },          // quiet road at noon
    };

    double measured[3] {};
    for (size_t c = 0; c < 3; ++c)
    {
        SCOPED_TRACE (testing::Message() << "passRate " << cases[c].passRate << " phase " << cases[c].phase);
        int passes = 0;
        double idle = 0.0;
        for (std::uint64_t seed : { 101u, 102u, 103u })
        {
            auto params = horizonOnly();
            params[WorldParams::passRate] = cases[c].passRate;
            Listener world (44100.0, meadow, seed, params, cases[c].phase);
            const int block = 4096;
            bool wasPassing = world.horizon().passing != 0;
            world.run (200.0, block, [&] (double)
            {
                // Hold the sky where the case wants it.
                const double sinceDawn = (double) (world.engine->writePos.load() - world.engine->dayOrigin.load()) / world.rate;
                world.engine->dayOffset.store (cases[c].phase - (float) (sinceDawn / 480.0));

                const bool isPassing = world.horizon().passing != 0;
                if (isPassing && ! wasPassing)
                    ++passes;
                if (! isPassing)
                    idle += block / world.rate;
                wasPassing = isPassing;
            });
        }
        measured[c] = passes / idle;
        EXPECT_GT (passes, 3);
    }

    EXPECT_NEAR (measured[0] / cases[0].expectedPerSecond, 1.0, 0.35);
    EXPECT_NEAR (measured[1] / cases[1].expectedPerSecond, 1.0, 0.5);
    EXPECT_GT (measured[0] / measured[1], 1.6);   // 2.6 expected
    EXPECT_GT (measured[0] / measured[2], 3.0);   // 9 expected
}

//==================================================================================================
// One seed grows one horizon: the same seed and block size play the same sound and notes; another
// seed plays another.
TEST (HorizonListening, TheSameSeedPlaysTheSameHorizon)
{
    auto params = horizonOnly();
    params[WorldParams::passRate] = 1.0f;
    params[WorldParams::climate] = 1.0f;

    const auto play = [&] (std::uint64_t seed, int world)
    {
        auto l = std::make_unique<Listener> (44100.0, world, seed, params);
        l->run (40.0, 333, [&] (double t)
        {
            if (t >= 1.0 && l->horizon().hornActive == 0)
                l->horizon().horn();
        });
        return l;
    };

    for (int world : { meadow, deep, radio })
    {
        SCOPED_TRACE (worldNames[world]);
        const auto a = play (777, world);
        const auto b = play (777, world);
        const auto c = play (778, world);
        ASSERT_GT (rmsBetween (a->left, 0.0, 40.0, 44100.0), 1.0e-4);
        EXPECT_EQ (a->left, b->left);
        EXPECT_EQ (a->right, b->right);
        ASSERT_EQ (a->midi.size(), b->midi.size());
        for (size_t i = 0; i < a->midi.size(); ++i)
        {
            EXPECT_EQ (a->midi[i].getTimeStamp(), b->midi[i].getTimeStamp());
            EXPECT_EQ (a->midi[i].getDescription(), b->midi[i].getDescription());
        }
        EXPECT_NE (a->left, c->left);
    }
}

// Whatever the controls, the rate, the block size and the world, the horizon stays finite, free
// of subnormals and within a sane level while passes and horns run back to back.
TEST (HorizonListening, StaysBoundedWhateverTheControls)
{
    std::mt19937 random (2024);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int setting = 0; setting < 3; ++setting)
        for (double rate : rates)
        {
            const int block = setting == 0 ? 1 : setting == 1 ? 37 : 1023;
            SCOPED_TRACE (testing::Message() << "setting " << setting << ", " << rate << " Hz, block " << block);
            WorldParams params;
            for (int i = WorldParams::windStorm; i < WorldParams::count; ++i)
                params[i] = setting == 0 ? 0.0f : setting == 1 ? 1.0f : unit (random);
            params[WorldParams::windLvl] = params[WorldParams::rainLvl] = 0.0f;
            params[WorldParams::insectLvl] = params[WorldParams::waterLvl] = 0.0f;
            params[WorldParams::horizonLvl] = 1.0f;

            Listener world (rate, setting * 2, 60 + (std::uint64_t) setting, params);
            const double length = block == 1 ? 8.0 : 30.0;
            world.run (length, block, [&] (double t)
            {
                if (world.horizon().passing == 0)
                    world.horizon().startPass (t < length / 2 ? 1.0f : -1.0f);
                if (world.horizon().hornActive == 0)
                    world.horizon().horn();
                world.engine->requestedWorld.store ((int) (t / (length / 6.0)) % 6);
            });

            for (const auto* channel : { &world.left, &world.right })
            {
                EXPECT_TRUE (allFinite (*channel));
                EXPECT_FALSE (std::any_of (channel->begin(), channel->end(),
                                           [] (float s) { return std::fpclassify (s) == FP_SUBNORMAL; }));
                EXPECT_LT (peakAbs (*channel), 1.5f);
            }
            EXPECT_GT (rmsBetween (world.left, 0.0, length, rate), 1.0e-3);
        }
}

// Horn notes always end: across world switches, new seeds, a stopped transport and a new prepare,
// every note-on on the horizon's channel is followed by its note-off.
TEST (HorizonListening, EveryHornNoteEnds)
{
    auto params = horizonOnly();
    params[WorldParams::passRate] = 1.0f;
    params[WorldParams::climate] = 1.0f;
    Listener world (48000.0, deep, 90, params);

    bool restarted = false;
    std::map<int, int> down;
    int noteOns = 0;
    size_t seen = 0;
    const auto follow = [&]
    {
        for (; seen < world.midi.size(); ++seen)
        {
            const auto& m = world.midi[seen];
            if (m.getChannel() != horizonChannel)
                continue;
            if (m.isNoteOn())
            {
                EXPECT_EQ (down[m.getNoteNumber()], 0) << "a key sounds twice at once";
                ++down[m.getNoteNumber()];
                ++noteOns;
            }
            else if (m.isNoteOff())
            {
                EXPECT_EQ (down[m.getNoteNumber()], 1) << "a note-off without its note-on";
                down[m.getNoteNumber()] = 0;
            }
        }
    };

    world.run (150.0, 700, [&] (double t)
    {
        follow();
        if (t < 120.0 && world.horizon().hornActive == 0)
            world.horizon().horn();
        if (t < 120.0)
            world.engine->requestedWorld.store ((int) (t / 9.0) % 6);
        if (t >= 40.0 && t < 41.0)
            world.engine->requestedSeed.store (91);
        if (t >= 70.0 && t < 71.0)
            world.engine->requestedSeed.store (92);
        world.engine->running.store (! (t >= 55.0 && t < 60.0));
        if (t >= 100.0 && ! restarted)
        {
            world.engine->prepare (48000.0, params, nullptr);
            restarted = true;
        }
    });
    follow();

    EXPECT_GT (noteOns, 10);
    for (const auto& [key, count] : down)
        EXPECT_EQ (count, 0) << "key " << key << " left down";
}

// Playing the horizon inside the world takes no heap, lock or file on the audio thread, even
// while events start, the world changes and a new seed arrives.
TEST (HorizonListening, PlaysWithoutAllocatingOrLocking)
{
    auto params = horizonOnly();
    params[WorldParams::passRate] = 1.0f;
    Listener world (48000.0, meadow, 5, params);

    std::vector<float> l (512), r (512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    rt::ScopedAudioThread scope;
    for (int i = 0; i < 48000 * 30 / 512; ++i)
    {
        if (world.horizon().passing == 0)
            world.horizon().startPass (1.0f);
        if (world.horizon().hornActive == 0)
            world.horizon().horn();
        if (i % 400 == 0)
            world.engine->requestedWorld.store ((i / 400) % 6);
        if (i == 1500)
            world.engine->requestedSeed.store (6);
        midi.clear();
        world.engine->render (l.data(), r.data(), 512, midi, params);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}
