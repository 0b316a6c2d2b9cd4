#include <gtest/gtest.h>

#include "engine/NoteQueue.h"
#include "engine/voices/HorizonVoice.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"

#include <cmath>
#include <memory>
#include <vector>

// The horizon voice played on its own: event statistics that need hours of simulated time, the
// voice's independence from how it is called, and what a seed promises. What it sounds like inside
// the world is heard in HorizonListeningTest.cpp.

using namespace testing_support;

namespace
{
    enum World { meadow = 0, deep, cave, hearth, ice, radio };

    void setWorld (HorizonVoice& v, int world)
    {
        v.deep = world == deep;
        v.cave = world == cave;
        v.hearth = world == hearth;
        v.ice = world == ice;
        v.radio = world == radio;
    }

    std::unique_ptr<HorizonVoice> seededVoice (double rate, std::uint64_t seed, int world = meadow)
    {
        auto v = std::make_unique<HorizonVoice>();
        setWorld (*v, world);
        v->seed (rate, seed);
        return v;
    }

    struct Tally
    {
        int passes = 0, horns = 0;
        double passIdleSeconds = 0.0, hornIdleSeconds = 0.0;

        double passRate() const { return passes / passIdleSeconds; }
        double hornRate() const { return horns / hornIdleSeconds; }
    };

    // Runs the voice for `seconds`, counting event starts and the time during which each kind of
    // event could have started (no event of that kind running), at one control step's resolution.
    Tally countEvents (HorizonVoice& v, double rate, double seconds)
    {
        Tally t;
        float left[64], right[64];
        const double step = 64.0 / rate;
        for (double elapsed = 0.0; elapsed < seconds; elapsed += step)
        {
            const bool wasPassing = v.passing != 0, hadHorn = v.hornActive != 0;
            if (! wasPassing) t.passIdleSeconds += step;
            if (! hadHorn) t.hornIdleSeconds += step;
            v.render (left, right, 64, 1.0f);
            if (! wasPassing && v.passing != 0) ++t.passes;
            if (! hadHorn && v.hornActive != 0) ++t.horns;
        }
        return t;
    }
}

// A pass starts at rateFactor x daylightFactor / 42 per second of open road, a horn event at
// rateFactor / 200 per second without one: slow nights, busy days, quiet and busy settings.
TEST (HorizonVoice, EventsStartAtTheRatesTheEngineAsksFor)
{
    struct Case { float rateFactor, daylight; double seconds; bool countHorns; };
    const Case cases[] = {
        { 1.0f / 3.0f, 0.55f, 20000.0, false },   // quiet road at midnight: a pass every 229 s
        { 1.0f, 1.0f, 13000.0, true },
        { 3.0f, 1.45f, 5400.0, true },            // busy road at noon
    };

    const double rate = 8000.0;             // the control step runs per 64 samples at any rate
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rateFactor " << c.rateFactor << " daylight " << c.daylight);
        Tally total;
        for (std::uint64_t seed = 1; seed <= 4; ++seed)
        {
            auto v = seededVoice (rate, seed * 7919);
            v->rateFactor = c.rateFactor;
            v->daylightFactor = c.daylight;
            const auto t = countEvents (*v, rate, c.seconds / 4.0);
            total.passes += t.passes;
            total.horns += t.horns;
            total.passIdleSeconds += t.passIdleSeconds;
            total.hornIdleSeconds += t.hornIdleSeconds;
        }

        const double expectedPass = c.rateFactor * c.daylight / 42.0;
        const double expectedHorn = c.rateFactor / 200.0;
        EXPECT_GE (total.passes, 60);
        EXPECT_NEAR (total.passRate() / expectedPass, 1.0, 0.3) << total.passes << " passes";
        if (c.countHorns)
        {
            EXPECT_GE (total.horns, 45);
            EXPECT_NEAR (total.hornRate() / expectedHorn, 1.0, 0.3) << total.horns << " horn events";
        }
    }
}

// The voice keeps its own clock per sample, so how the engine slices its sub-blocks changes nothing.
TEST (HorizonVoice, OutputDoesNotDependOnHowRenderIsCalled)
{
    for (int world = meadow; world <= radio; ++world)
    {
        SCOPED_TRACE (world);
        const double rate = 44100.0;
        auto whole = seededVoice (rate, 99, world);
        auto sliced = seededVoice (rate, 99, world);
        for (auto* v : { whole.get(), sliced.get() })
        {
            v->rateFactor = 3.0f;
            v->startPass (1.0f);
            v->horn();
        }

        const int total = (int) (rate * 12.0);
        std::vector<float> l1 ((size_t) total), r1 ((size_t) total), l2 ((size_t) total), r2 ((size_t) total);
        for (int pos = 0; pos < total; pos += 1024)
            whole->render (l1.data() + pos, r1.data() + pos, std::min (1024, total - pos), 1.0f);

        const int sizes[] = { 1, 63, 64, 65, 1000, 7, 333 };
        int k = 0;
        for (int pos = 0; pos < total;)
        {
            const int n = std::min (sizes[k++ % 7], total - pos);
            sliced->render (l2.data() + pos, r2.data() + pos, n, 1.0f);
            pos += n;
        }

        ASSERT_GT (rmsBetween (l1, 0.0, 12.0, rate), 1.0e-4);
        EXPECT_EQ (l1, l2);
        EXPECT_EQ (r1, r2);
    }
}

// Under water the horn calls again 0.22 and 0.44 of the event after its first sounding, as long as
// that is before 0.95 of the event: three calls when the horn point is below 0.51, else two. The
// later calls are the softer pairs on the note queue; above water there is one call per event.
TEST (HorizonVoice, DeepHornsCallTwoOrThreeTimes)
{
    for (int world : { deep, meadow })
    {
        SCOPED_TRACE (world);
        const double rate = 44100.0;
        auto v = seededVoice (rate, 2718, world);
        auto queue = std::make_unique<NoteQueue>();
        v->noteQueue = queue.get();

        struct Event { std::int64_t start; float hornPoint; int calls = 0; };
        std::vector<Event> events;
        float left[1024], right[1024];
        juce::MidiBuffer midi;
        std::int64_t pos = 0;

        while (events.size() < 30 || v->hornActive != 0)
        {
            if (v->hornActive == 0 && events.size() < 30)
            {
                v->horn();
                events.push_back ({ pos, v->hornPoint });
            }
            queue->now = (std::uint64_t) pos;
            v->render (left, right, 1024, 1.0f);
            midi.clear();
            queue->dispatch (pos, (std::uint64_t) (pos + 1024), midi, 0, 1024);
            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isNoteOn() && (m.getVelocity() == 72 || m.getVelocity() == 66))
                    ++events.back().calls;    // one per call: the first note of its pair
            }
            pos += 1024;
        }

        int threes = 0, twos = 0;
        for (const auto& e : events)
        {
            if (world != deep)
            {
                EXPECT_EQ (e.calls, 1);
                continue;
            }
            if (std::abs (e.hornPoint + 0.44f - 0.95f) < 0.003f)
                continue;                       // too close to call at a 64-sample step
            EXPECT_EQ (e.calls, e.hornPoint < 0.51f ? 3 : 2) << "horn point " << e.hornPoint;
            (e.calls == 3 ? threes : twos)++;
        }
        if (world == deep)
        {
            EXPECT_GT (threes, 0);
            EXPECT_GT (twos, 0);
        }
    }
}

// A seed grows the same horizon whatever the voice played before it: events, tones, gates and
// oscillators left over from another world are all forgotten.
TEST (HorizonVoice, ASeedSoundsTheSameWhateverCameBefore)
{
    const double rate = 48000.0;
    for (int world = meadow; world <= radio; ++world)
    {
        SCOPED_TRACE (world);
        auto fresh = seededVoice (rate, 4242, world);

        auto used = seededVoice (rate, 7, world);
        used->rateFactor = 3.0f;
        used->startPass (-1.0f);
        used->horn();
        std::vector<float> scratchL ((size_t) rate * 14), scratchR ((size_t) rate * 14);
        used->render (scratchL.data(), scratchR.data(), (int) scratchL.size(), 1.0f);
        ASSERT_TRUE (used->passing != 0 || used->hornActive != 0 || used->hornToneLevel > 0.0f);
        used->seed (rate, 4242);

        const int n = (int) (rate * 20.0);
        std::vector<float> l1 ((size_t) n), r1 ((size_t) n), l2 ((size_t) n), r2 ((size_t) n);
        for (auto* v : { fresh.get(), used.get() })
        {
            v->rateFactor = 3.0f;
            v->startPass (1.0f);
            v->horn();
        }
        fresh->render (l1.data(), r1.data(), n, 1.0f);
        used->render (l2.data(), r2.data(), n, 1.0f);
        EXPECT_EQ (l1, l2);
        EXPECT_EQ (r1, r2);
    }
}

// User tunings with few degrees and wide periods can put a horn note far above the audible range:
// the voice must stay finite, bounded and free of subnormals at every rate.
TEST (HorizonVoice, ExtremeTuningsStayBounded)
{
    ScaleState wide;
    wide.useTuning = true;
    wide.degreeCount = 1;
    wide.refKey = 60;
    wide.refHz = 440.0;
    wide.periodCents = 9000.0;      // each note number is seven and a half octaves
    wide.cents[0] = 0.0;

    ScaleState narrow = wide;
    narrow.periodCents = 0.5;       // every note number within a fraction of a semitone

    ScaleState sparse;              // twelve-tone with a single allowed degree
    sparse.mask12 = 0x001;

    for (const auto& scale : { wide, narrow, sparse })
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int world = meadow; world <= radio; ++world)
            {
                SCOPED_TRACE (testing::Message() << "rate " << rate << " world " << world << " period " << scale.periodCents);
                auto v = seededVoice (rate, 5, world);
                NoteQueue queue;
                v->noteQueue = &queue;
                v->scale = scale;
                v->rateFactor = 3.0f;
                v->nearGain = 2.0f;
                v->nearCutoff = 1.52f;
                v->startPass (1.0f);
                v->horn();

                const int n = (int) (rate * 40.0);
                std::vector<float> l ((size_t) n), r ((size_t) n);
                v->render (l.data(), r.data(), n, 1.0f);
                EXPECT_TRUE (allFinite (l) && allFinite (r));
                EXPECT_LT (peakAbs (l), 2.0f);
                EXPECT_LT (peakAbs (r), 2.0f);
                EXPECT_FALSE (std::any_of (l.begin(), l.end(), [] (float s) { return std::fpclassify (s) == FP_SUBNORMAL; }));
                EXPECT_LE (v->tonePhase1, 2.0f * juce::MathConstants<float>::pi);
                EXPECT_LE (v->tonePhase2, 2.0f * juce::MathConstants<float>::pi);
                EXPECT_GE (v->callCount, 1);
            }
}

// Rendering, commands and reseeding never touch the heap, a lock or a file.
TEST (HorizonVoice, RendersWithoutAllocatingOrLocking)
{
    auto v = seededVoice (48000.0, 3, radio);
    NoteQueue queue;
    v->noteQueue = &queue;
    std::vector<float> l (48000), r (48000);

    rt::ScopedAudioThread scope;
    for (int world = meadow; world <= radio; ++world)
    {
        setWorld (*v, world);
        v->seed (48000.0, (std::uint64_t) world + 10);
        v->startPass (-1.0f);
        v->horn();
        for (int i = 0; i < 20; ++i)
            v->render (l.data(), r.data(), 48000, 1.0f);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}

// RADIO's horn beeps twice a second through its whole sounding, its fade included, whatever its
// length (a length that ended the call clock on an open gate used to drone on), and the horn's
// swell and fade take the same time at every rate.
TEST (HorizonVoice, TheHornAlwaysReleasesAndFadesInTheSameTimeAtAnyRate)
{
    std::vector<double> fadeSeconds;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto v = seededVoice (rate, 99, radio);
        float left[64], right[64];
        int horns = 0, droning = 0;
        double fade = 0.0;

        while (horns < 24)
        {
            v->horn();
            ++horns;
            bool released = false, gateClosed = false;
            float levelAtRelease = 0.0f;
            int samplesSinceRelease = 0;

            while (v->hornActive != 0 || v->hornToneLevel > 0.0001f || v->toneTarget > 0.0f)
            {
                v->render (left, right, 64, 1.0f);
                if (! released && v->horned != 0 && v->toneTarget == 0.0f)
                {
                    released = true;
                    levelAtRelease = v->hornToneLevel;
                }
                else if (released)
                {
                    samplesSinceRelease += 64;
                    if (v->radioHornGate < 0.05f && v->hornToneLevel > 0.01f * levelAtRelease)
                        gateClosed = true;
                    if (fade == 0.0 && v->hornToneLevel < 0.01f * levelAtRelease)
                        fade = samplesSinceRelease / rate;
                }
            }

            ASSERT_TRUE (released);
            droning += gateClosed ? 0 : 1;
        }

        EXPECT_EQ (droning, 0) << "horns whose gate stayed open while they faded";
        fadeSeconds.push_back (fade);
    }

    // From the end of the hold to a hundredth of the level: one time at every rate.
    EXPECT_NEAR (fadeSeconds[0], fadeSeconds[1], 0.01 * fadeSeconds[1]);
    EXPECT_NEAR (fadeSeconds[2], fadeSeconds[1], 0.01 * fadeSeconds[1]);
}
