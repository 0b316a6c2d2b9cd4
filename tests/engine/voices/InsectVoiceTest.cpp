/*
 * Checks the insect voice through Bed, which owns a voice and its note queue, renders stretches of
 * sound into a Take and gathers the MIDI events beside them. A Bed needs its trill count and world
 * before it seeds. Its sample position then runs on from one render to the next, so event times
 * count from the Bed's creation and not from the start of a Take. Tests place singers by hand or
 * change inputs, then compare singer state, level, spectrum or exact samples. The real-time test
 * calls the voice directly, because Bed's render allocates.
 */
#include <gtest/gtest.h>

#include "engine/voices/InsectVoice.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"
#include "tests/engine/voices/InsectListening.h"
#include "tests/support/WorldTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;
using insect_listening::decodeRuns;

// The insect voice on its own, driven the way the world engine drives it: inputs set between
// render calls, the note queue bound and read back after every call.
namespace
{

    // Meadow has no flag of its own: it is the world with all five false. Writing all five at once
    // also clears the previous world's flag, which the real-time test needs when it walks one
    // voice through the worlds.
    void setWorld (InsectVoice& v, int world)
    {
        v.deep = world == deep;
        v.cave = world == cave;
        v.hearth = world == hearth;
        v.ice = world == ice;
        v.radio = world == radio;
    }

    struct QueuedEvent
    {
        std::int64_t time;
        int note, velocity, channel;
        bool isOn;
    };

    // The two channels have equal length and start at index 0, while event times are absolute
    // queue positions. To find an event in the samples, subtract the Bed's position from before
    // the render.
    struct Take
    {
        std::vector<float> left, right;
        std::vector<QueuedEvent> events;   // in queue order: time, then note-off before note-on

        std::vector<float> mid() const
        {
            std::vector<float> m (left.size());
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (left[i] + right[i]);
            return m;
        }
    };

    // A voice with its own note queue. The queue's `now` follows the render position, as the
    // engine's does, and every call's events are taken out of the queue afterwards.
    struct Bed
    {
        // The voice is given a raw pointer to the queue, so both must live as long as the Bed.
        // Being on the heap, they keep their addresses if the Bed is moved.
        std::unique_ptr<InsectVoice> voice = std::make_unique<InsectVoice>();
        std::unique_ptr<NoteQueue> queue = std::make_unique<NoteQueue>();
        double rate;
        std::uint64_t position = 0;

        Bed (double sampleRate, std::uint64_t seed, int world, int trills = 2) : rate (sampleRate)
        {
            // The trill count has to be set before seed: singer kinds are read right after
            // construction, with no render in between, and a later change takes effect only when a
            // song ends.
            voice->trillCount = trills;
            setWorld (*voice, world);
            voice->noteQueue = queue.get();
            voice->midiChannel = 3;
            voice->seed (sampleRate, seed);
        }

        // Renders `seconds` in calls of `block` samples (a list of sizes is cycled through).
        Take render (double seconds, std::vector<int> blocks = { 512 },
                     const std::function<void (InsectVoice&, double)>& beforeCall = {})
        {
            Take take;
            // Rounded, not truncated: a length written as 64.0 / 44100.0 seconds could multiply
            // back to just under 64 and lose a sample.
            const auto total = (size_t) std::llround (seconds * rate);
            take.left.assign (total, 0.0f);
            take.right.assign (total, 0.0f);

            size_t done = 0, call = 0;
            while (done < total)
            {
                // The last call is cut to what remains: 12 s at 44100 Hz is 529200 samples, so
                // calls of 1024 end with one of 816. The list must not be empty, and a list of
                // nothing but zeros would loop for ever.
                const int n = (int) std::min ((size_t) blocks[call++ % blocks.size()], total - done);
                // The callback gets the time since the start of this take, not the Bed's age. It
                // runs once per call, so how often inputs change depends on the block sizes.
                if (beforeCall)
                    beforeCall (*voice, (double) done / rate);
                // Has to be set before the voice renders, since events are stamped on this clock.
                queue->now = position;
                voice->render (take.left.data() + done, take.right.data() + done, n, 1.0f);
                collect (take.events);
                done += (size_t) n;
                position += (std::uint64_t) n;
            }
            return take;
        }

        // Moves the used slots out of the queue and frees them, so that a long take does not fill
        // it. Each batch is sorted by itself and appended, so the order over a whole take rests on
        // no call stamping an event earlier than those of the call before.
        void collect (std::vector<QueuedEvent>& into)
        {
            std::vector<QueuedEvent> fresh;
            for (auto& slot : queue->slots)
            {
                if (! slot.used)
                    continue;
                fresh.push_back ({ slot.time, slot.note, slot.velocity, slot.channel, slot.isOn });
                slot.used = false;
            }
            std::stable_sort (fresh.begin(), fresh.end(), [] (const QueuedEvent& a, const QueuedEvent& b)
            {
                if (a.time != b.time)
                    return a.time < b.time;
                // At equal times the note-off goes first, so a key that ends and restarts on one
                // sample reads as up, then down. Slot order says nothing about time, which is why
                // the batch is sorted at all.
                return ! a.isOn && b.isOn;
            });
            into.insert (into.end(), fresh.begin(), fresh.end());
        }
    };

    // Keys whose note-ons outnumber their note-offs at the end of the events.
    std::map<int, int> openKeys (const std::vector<QueuedEvent>& events)
    {
        // Counts rather than flags, because two singers can hold the same key: on, on, off leaves
        // 1. A count below zero stays in the map too, so a note-off without its note-on also shows
        // up as a mismatch.
        std::map<int, int> open;
        for (const auto& e : events)
            open[e.note] += e.isOn ? 1 : -1;
        // erase returns the next iterator, so the loop has no step of its own and does not advance
        // from a removed entry.
        for (auto it = open.begin(); it != open.end();)
            it = it->second == 0 ? open.erase (it) : std::next (it);
        return open;
    }

    struct Health
    {
        bool finite = true;
        bool subnormal = false;
        float peak = 0.0f;
    };

    Health health (const Take& t)
    {
        Health h;
        for (const auto* channel : { &t.left, &t.right })
            for (float s : *channel)
            {
                if (! std::isfinite (s))
                    h.finite = false;
                else if (s != 0.0f && std::fpclassify (s) == FP_SUBNORMAL)
                    h.subnormal = true;
                // A NaN does not raise the peak, because std::max keeps its first argument when
                // the comparison is false. A low peak therefore proves nothing without the finite
                // flag, and callers check both.
                h.peak = std::max (h.peak, std::abs (s));
            }
        return h;
    }
}

//==================================================================================================
TEST (InsectMorse, TheTableKeysTheCallWithStandardTiming)
{
    const auto& table = morseElements();
    // CQ takes 11 + 3 + 13 units and a word gap of 7, which makes 34. GLOAM takes 9 + 3 + 9 + 3 +
    // 11 + 3 + 5 + 3 + 7 and another 7, which makes 60. Together that is 94.
    ASSERT_EQ (table.size(), 94u);

    // Read it twice round so the gap from the end back to the start is measured too.
    std::vector<std::pair<bool, double>> runs;
    for (int i = 0; i < 2 * (int) table.size(); ++i)
    {
        const bool down = table[(size_t) i % table.size()] != 0;
        // A run opens only when the key changes state, so equal neighbours add up to one length,
        // also across the seam between the two rounds.
        if (runs.empty() || runs.back().first != down)
            runs.push_back ({ down, 0.0 });
        runs.back().second += 1.0;
    }

    // The trailing space shows that the table ends in a full word gap, so the call can repeat
    // without its last letter running into the first. An unknown letter would read as a question
    // mark.
    EXPECT_EQ (decodeRuns (runs), "CQ GLOAM CQ GLOAM ");

    // Only the standard lengths occur: 1 and 3 units down; 1, 3 and 7 units up.
    for (const auto& [down, units] : runs)
    {
        if (down)
        {
            EXPECT_TRUE (units == 1.0 || units == 3.0) << units;
        }
        else
        {
            EXPECT_TRUE (units == 1.0 || units == 3.0 || units == 7.0) << units;
        }
    }

    // Compares addresses, not contents: a second call must return the same object.
    EXPECT_EQ (&morseElements(), &table) << "one table for the whole process";
}

//==================================================================================================
TEST (InsectVoice, TrillCountChoosesTheTrillersInTheirOrder)
{
    // Read across the rows, trillers are added from index 3 up to 7 and then from index 0. Counts
    // outside 0 to 8 behave like the nearer end. Singers that do not trill are kind 0 at indices 0
    // to 2 and kind 1 above.
    struct Case { int trills; std::vector<int> kinds; };
    const Case cases[] = {
        { 0, { 0, 0, 0, 1, 1, 1, 1, 1 } },
        { 2, { 0, 0, 0, 2, 2, 1, 1, 1 } },
        { 5, { 0, 0, 0, 2, 2, 2, 2, 2 } },
        { 6, { 2, 0, 0, 2, 2, 2, 2, 2 } },
        { 8, { 2, 2, 2, 2, 2, 2, 2, 2 } },
        { 11, { 2, 2, 2, 2, 2, 2, 2, 2 } },
        { -3, { 0, 0, 0, 1, 1, 1, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        Bed bed (48000.0, 7, meadow, c.trills);
        std::vector<int> kinds;
        for (const auto& s : bed.voice->singers)
            kinds.push_back (s.kind);
        EXPECT_EQ (kinds, c.kinds) << "trillCount " << c.trills;
    }
}

TEST (InsectVoice, KindsFollowTheTrillCountOnlyWhenASongEnds)
{
    Bed bed (48000.0, 21, meadow, 0);
    auto& v = *bed.voice;
    // Set after the Bed has seeded with a count of 0, so no singer starts as kind 2 and each has
    // exactly one change ahead of it.
    v.trillCount = 8;
    v.eagerness = 2.0f;

    std::array<int, 8> lastKind {};
    std::array<int, 8> lastSinging {};
    for (int i = 0; i < 8; ++i)
    {
        lastKind[(size_t) i] = v.singers[(size_t) i].kind;
        lastSinging[(size_t) i] = v.singers[(size_t) i].singing;
    }

    int changes = 0;
    std::vector<float> l (64), r (64);
    // One minute in 45000 calls of 64 samples. State is seen only between calls, so the calls must
    // be short: in a long one a singer could end a song and begin another, and its change of kind
    // would seem to come without an ending.
    for (int tick = 0; tick < 48000 * 60 / 64; ++tick)
    {
        v.render (l.data(), r.data(), 64, 1.0f);
        for (int i = 0; i < 8; ++i)
        {
            const auto& s = v.singers[(size_t) i];
            if (s.kind != lastKind[(size_t) i])
            {
                ++changes;
                EXPECT_EQ (s.kind, 2);
                EXPECT_TRUE (lastSinging[(size_t) i] != 0 && s.singing == 0)
                    << "singer " << i << " changed kind without ending a song";
            }
            lastKind[(size_t) i] = s.kind;
            lastSinging[(size_t) i] = s.singing;
        }
    }

    EXPECT_EQ (changes, 8) << "every singer becomes a triller, each once";
}

//==================================================================================================
TEST (InsectVoice, TouchWakesOrProlongsTheNearestSingers)
{
    // Singers placed by hand; singer 5 sings, the others pause with long timers.
    // Binary-exact places, so that equal distances are really equal.
    const float positions[8] = { 0.125f, 0.375f, 0.5f, 0.75f, 0.875f, 0.53f, 0.47f, 0.96f };

    struct Case
    {
        const char* what;
        float x, strength;
        bool reachSecond;
        std::vector<int> woken;       // pausing singers whose timer drops to 0
        std::vector<int> prolonged;   // singing singers whose timer grows
        float extra;                  // by how much
    };
    // At 0.48 the nearest are singer 6 at a distance of 0.01 and singer 2 at 0.02, and both pause,
    // so both wake. At 0.25 singers 0 and 1 are each 0.125 away and index 0 wins. The rows with
    // reachSecond place the strength needed for a second singer above 0.7 and no higher than 0.9.
    const Case cases[] = {
        { "a pause ends at once", 0.38f, 1.0f, false, { 1 }, {}, 0.0f },
        { "a song lasts longer", 0.535f, 0.6f, false, {}, { 5 }, 0.40f },
        { "a weak poke reaches one singer", 0.13f, 0.7f, true, { 0 }, {}, 0.0f },
        { "a strong poke reaches the second", 0.48f, 0.9f, true, { 6, 2 }, {}, 0.0f },
        { "a strong poke prolongs and wakes", 0.52f, 1.0f, true, { 2 }, { 5 }, 0.5f },
        { "equal distances favour the lower index", 0.25f, 1.0f, false, { 0 }, {}, 0.0f },
        { "a broken poke changes nothing", std::nanf (""), 1.0f, true, {}, {}, 0.0f },
    };

    for (const auto& c : cases)
    {
        Bed bed (48000.0, 3, meadow);
        auto& v = *bed.voice;
        for (int i = 0; i < 8; ++i)
        {
            auto& s = v.singers[(size_t) i];
            s.position = positions[i];
            s.singing = i == 5 ? 1 : 0;
            s.timer = 10.0f;
        }

        v.touch (c.x, c.strength, c.reachSecond);

        for (int i = 0; i < 8; ++i)
        {
            const auto& s = v.singers[(size_t) i];
            const bool woken = std::find (c.woken.begin(), c.woken.end(), i) != c.woken.end();
            const bool prolonged = std::find (c.prolonged.begin(), c.prolonged.end(), i) != c.prolonged.end();
            // A poke of strength 0.6 prolongs a song by 0.25 + 0.25 * 0.6 = 0.40 s, so the timer
            // reads 10.4. Singers in neither list must keep exactly their 10 s, which is also how
            // the NaN row is judged.
            const float expected = woken ? 0.0f : prolonged ? 10.0f + 0.25f + 0.25f * c.strength : 10.0f;
            EXPECT_FLOAT_EQ (s.timer, expected) << c.what << ", singer " << i;
            if (prolonged)
            {
                // The table gives the extra time as a plain number, so this checks the formula
                // above as well. The tolerance covers the digits a float loses when 10 is
                // subtracted again.
                EXPECT_NEAR (s.timer - 10.0f, c.extra, 1e-5f) << c.what;
            }
        }
    }
}

TEST (InsectVoice, AWokenSingerStartsItsSongAtTheNextControlTick)
{
    Bed bed (44100.0, 5, meadow);
    auto& v = *bed.voice;
    for (auto& s : v.singers)
    {
        // With every singer pausing for 100 s, the single event and all the sound further down can
        // come only from the poked singer.
        s.singing = 0;
        s.timer = 100.0f;
    }
    bed.render (0.01);   // past the first tick
    const auto before = bed.position;

    v.touch (v.singers[4].position, 1.0f, false);
    // One call of 64 samples must contain the next control tick, and with it the start of the
    // song.
    auto take = bed.render (64.0 / 44100.0, { 64 });

    ASSERT_EQ (take.events.size(), 1u);
    EXPECT_TRUE (take.events[0].isOn);
    EXPECT_EQ (take.events[0].channel, 3);
    EXPECT_GE (take.events[0].time, (std::int64_t) before);
    EXPECT_LT (take.events[0].time, (std::int64_t) before + 64);
    EXPECT_EQ (v.singers[4].singing, 1);
    EXPECT_EQ (take.events[0].note, v.singers[4].note);

    // The note-on is stamped with the very sample at which the song starts to sound.
    const auto onset = (size_t) (take.events[0].time - (std::int64_t) before);
    // Holds both ways: exact zero before the note-on and no zero sample from it onwards. This
    // works only because the other singers are silent while they pause.
    for (size_t i = 0; i < take.left.size(); ++i)
        EXPECT_EQ (take.left[i] != 0.0f, i >= onset) << "sample " << i << ", note-on at " << onset;
}

//==================================================================================================
TEST (InsectVoice, ThunderHushesTheChorusWithinSeconds)
{
    // Plenty of singing, then the weather turns: the voice falls toward 5 % with a 3 s time
    // constant and the singers rest longer.
    Bed bed (48000.0, 11, meadow, 0);
    auto& v = *bed.voice;
    v.eagerness = 2.0f;
    v.chorus = 2.0f;

    const auto calm = bed.render (20.0);
    int calmSongs = 0;
    for (const auto& e : calm.events)
        calmSongs += e.isOn ? 1 : 0;

    v.weatherGainTarget = 0.05f;
    const auto storm = bed.render (30.0);

    // For a fall from 1, the gain after t seconds is 0.05 + 0.95 * exp(-t / 3). After 30 s that is
    // about 0.05004, well inside the tolerance. Between 2.5 and 4.5 s it runs from about 0.46 to
    // 0.26, which leaves room under the bound of 0.7 used below.
    EXPECT_NEAR (v.weatherGain, 0.05f, 0.01f);
    const auto calmRms = rmsBetween (calm.mid(), 5.0, 20.0, 48000.0);
    const auto stormRms = rmsBetween (storm.mid(), 15.0, 30.0, 48000.0);
    EXPECT_GT (calmRms, 0.005);
    EXPECT_LT (stormRms, calmRms * 0.1);

    // After 3 s the weather gain has fallen to about 1/e of the way.
    EXPECT_LT (rmsBetween (storm.mid(), 2.5, 4.5, 48000.0), calmRms * 0.7);

    // Event times are absolute, so 35 s means the 20 s of calm plus the first 15 s of storm, the
    // same stretch that stormRms skips.
    int stormSongs = 0;
    for (const auto& e : storm.events)
        if (e.isOn && e.time > (std::int64_t) (35.0 * 48000.0))
            ++stormSongs;
    // The storm count covers 15 s and the calm count 20 s, hence the factor. With 30 calm songs
    // the bound is 18, so 13 storm songs pass (17.3) and 14 fail (18.7).
    EXPECT_LT (stormSongs * 20.0 / 15.0, calmSongs * 0.6) << "pauses run slower in the storm";

    // Songs in the storm are quieter MIDI notes too.
    int loud = 0;
    for (const auto& e : storm.events)
        if (e.isOn && e.time > (std::int64_t) (35.0 * 48000.0) && e.velocity > 60)
            ++loud;
    EXPECT_EQ (loud, 0);
}

//==================================================================================================
// Rendering in any split of calls gives the same sound and the same MIDI, at every rate and in
// every world: the control clock runs across calls.
TEST (InsectVoice, OutputDoesNotDependOnHowRenderingIsSplit)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int world = meadow; world <= radio; ++world)
        {
            Bed whole (rate, 99, world, 3);
            Bed split (rate, 99, world, 3);
            const auto a = whole.render (12.0, { 1024 });
            // One round of these sizes is 913 samples, so the call edges keep shifting against the
            // 1024 grid of the other Bed, and the single-sample call is covered too.
            const auto b = split.render (12.0, { 37, 511, 1, 300, 64 });

            // Samples are compared for exact equality, with no tolerance: state that restarts or
            // rounds differently at a call edge would fail here.
            ASSERT_EQ (a.left, b.left) << worldName (world) << " at " << rate;
            ASSERT_EQ (a.right, b.right) << worldName (world) << " at " << rate;
            ASSERT_EQ (a.events.size(), b.events.size()) << worldName (world);
            for (size_t i = 0; i < a.events.size(); ++i)
            {
                EXPECT_EQ (a.events[i].time, b.events[i].time);
                EXPECT_EQ (a.events[i].note, b.events[i].note);
                EXPECT_EQ (a.events[i].isOn, b.events[i].isOn);
            }
            // Two empty lists would also compare equal, so the run has to contain some notes.
            EXPECT_FALSE (a.events.empty()) << worldName (world);
        }
    }
}

TEST (InsectVoice, ASeedGrowsTheSameChorusWhateverPlayedBefore)
{
    for (int world = meadow; world <= radio; ++world)
    {
        Bed fresh (48000.0, 4242, world, 4);
        Bed used (48000.0, 17, world, 4);
        used.render (9.0);
        // Reseeding must wipe all that 9 s of another chorus left behind. The Bed's position is
        // not reset, so the event times of the two takes differ and only the sound is compared.
        used.voice->seed (48000.0, 4242);

        const auto a = fresh.render (10.0);
        const auto b = used.render (10.0);
        EXPECT_EQ (a.left, b.left) << worldName (world);
        EXPECT_EQ (a.right, b.right) << worldName (world);

        Bed other (48000.0, 4243, world, 4);
        EXPECT_NE (a.left, other.render (10.0).left) << worldName (world);
    }
}

//==================================================================================================
// Hostile scales: tunings that put the nearest note at or below key 0, far above the keyboard, or
// a wide period away from the singer's own pitch. The voice keeps singing, stays finite and below
// Nyquist, and leaves no key down.
TEST (InsectVoice, AnyTuningKeepsTheVoiceFiniteAndTheKeysBalanced)
{
    // Divides the period into equal steps: 12 degrees of 1200 cents give 0, 100, 200 and so on up
    // to 1100. The degree count must fit the cents array.
    auto tuning = [] (int degrees, double period, int refKey, double refHz)
    {
        ScaleState s;
        s.useTuning = true;
        s.degreeCount = degrees;
        s.periodCents = period;
        s.refKey = refKey;
        s.refHz = refHz;
        for (int d = 0; d < degrees; ++d)
            s.cents[(size_t) d] = period * d / degrees;
        return s;
    };

    ScaleState pentatonic;
    pentatonic.root = 0;
    // Bit n allows pitch class n: 0x295 is 1 + 4 + 16 + 128 + 512, so bits 0, 2, 4, 7 and 9.
    pentatonic.mask12 = 0x295;   // C D E G A

    // 100 Hz times 2^8 is 25600 Hz. That is over Nyquist at 44.1 kHz (22050 Hz) but under it at 96
    // kHz (48000 Hz), so the two rates test different cases.
    ScaleState aboveNyquist = tuning (1, 9600.0, 60, 100.0);   // eight octaves a step: 25.6 kHz
    ScaleState belowZero = tuning (12, 1200.0, 0, 20000.0);     // every insect note below key 0
    // With 64 keys to the octave and key 127 at 10 Hz, a 2 kHz tone lies about 489 keys higher,
    // near key 616.
    ScaleState aboveKeys = tuning (64, 1200.0, 127, 10.0);      // far above key 127
    // One step below the reference is about 8.9e14 Hz and the next about 0.8 Hz, so no note falls
    // where it could be heard. One step above it is past the range of a float. That is why this
    // row is not expected to sing.
    ScaleState enormous = tuning (2, 120000.0, 69, 1.0e30);     // steps of fifty octaves

    struct Case { const char* what; ScaleState scale; bool audible; };
    const Case cases[] = {
        { "pentatonic", pentatonic, true },
        { "a step above Nyquist", aboveNyquist, true },
        { "notes below key 0", belowZero, true },
        { "notes above key 127", aboveKeys, true },
        { "fifty-octave steps", enormous, false },
    };

    for (double rate : { 44100.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            for (int world : { meadow, deep, ice, radio })
            {
                Bed bed (rate, 8, world, 3);
                bed.voice->scale = c.scale;
                bed.voice->eagerness = 2.0f;
                const auto take = bed.render (14.0, { 333 });
                const auto h = health (take);

                EXPECT_TRUE (h.finite) << c.what << " in " << worldName (world) << " at " << rate;
                EXPECT_FALSE (h.subnormal) << c.what;
                EXPECT_LT (h.peak, 1.0f) << c.what;
                if (c.audible)
                {
                    EXPECT_GT (rmsBetween (take.mid(), 4.0, 14.0, rate), 1.0e-4) << c.what << " still sings";
                }

                // The keys left down are exactly those of the songs still being sung.
                std::map<int, int> singingKeys;
                // Songs whose note is 0 or less have no key, and notes above the keyboard share
                // key 127. Two singers at note 400 therefore count as 127 held twice, which
                // openKeys must match in number as well.
                for (const auto& s : bed.voice->singers)
                    if (s.singing != 0 && s.note > 0)
                        ++singingKeys[std::min (s.note, 127)];
                EXPECT_EQ (openKeys (take.events), singingKeys) << c.what << " in " << worldName (world);

                for (const auto& e : take.events)
                    EXPECT_GT (e.note, 0) << c.what << ": no key 0 without its end";

                // Whatever the tuning asks, nothing is sung at or above Nyquist: the tones stay
                // below 0.45 of the rate (chirps reach up to 1.5 times that in the cave only).
                if (world == meadow)
                {
                    const auto spec = spectrum (take.mid(), (size_t) (4.0 * rate), take.left.size(), rate, 12);
                    EXPECT_LT (bandShare (spec, 0.47 * rate, 0.5 * rate), 0.01) << c.what;
                }
            }
        }
    }
}

//==================================================================================================
// The voice at its extremes: every input at its lowest and highest, and random values, in every
// world, at three rates and odd call sizes.
TEST (InsectVoice, StaysBoundedAtEveryExtreme)
{
    struct Inputs { float chorus, eagerness, pace, night, weather; int trills; };
    const Inputs extremes[] = {
        { 0.0f, 0.5f, 0.5f, 0.6f, 0.05f, 0 },
        { 2.0f, 2.0f, 2.0f, 1.4f, 1.0f, 8 },
        { 2.0f, 2.0f, 0.5f, 1.4f, 1.0f, 4 },
    };

    // One generator with a fixed seed serves all the random rows, so a run repeats exactly, but
    // changing the loops or call sizes changes the values that later rows get.
    WorldRng pick;
    pick.seed (2024);
    float worstPeak = 0.0f;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int world = meadow; world <= radio; ++world)
        {
            for (int row = 0; row < 4; ++row)
            {
                Bed bed (rate, 1000 + (std::uint64_t) row, world, 2);
                const bool random = row == 3;
                // Row 3 has no entry in the table, so the index is used only for the first three.
                const Inputs fixed = random ? Inputs {} : extremes[row];

                const auto take = bed.render (10.0, { 127, 1031, 1 }, [&] (InsectVoice& v, double)
                {
                    if (random)
                    {
                        v.chorus = 2.0f * pick.nextUnit();
                        // Maps 0, 0.5 and 1 to 0.5, 1 and 2, so halving and doubling are equally
                        // likely.
                        v.eagerness = std::exp2 (2.0f * pick.nextUnit() - 1.0f);
                        v.pace = std::exp2 (2.0f * pick.nextUnit() - 1.0f);
                        v.nightLift = 0.6f + 0.8f * pick.nextUnit();
                        v.weatherGainTarget = pick.nextUnit() < 0.1f ? 0.05f : 0.3f + 0.7f * pick.nextUnit();
                        v.trillCount = (int) (pick.nextUnit() * 9.0f);
                        // At 48 kHz the 10 s take about 1240 calls, averaging 386 samples, so a
                        // run gets roughly a dozen pokes.
                        if (pick.nextUnit() < 0.01f)
                            v.touch (pick.nextUnit(), 2.0f * pick.nextBipolar(), true);
                    }
                    else
                    {
                        v.chorus = fixed.chorus;
                        v.eagerness = fixed.eagerness;
                        v.pace = fixed.pace;
                        v.nightLift = fixed.night;
                        v.weatherGainTarget = fixed.weather;
                        v.trillCount = fixed.trills;
                    }
                });

                const auto h = health (take);
                EXPECT_TRUE (h.finite) << worldName (world) << " row " << row << " at " << rate;
                EXPECT_FALSE (h.subnormal) << worldName (world) << " row " << row << " at " << rate;
                worstPeak = std::max (worstPeak, h.peak);
                EXPECT_LT (h.peak, 1.0f) << worldName (world) << " row " << row << " at " << rate;
            }
        }
    }
    // Goes into the test report for comparison between runs; it decides nothing.
    RecordProperty ("worstPeak", std::to_string (worstPeak));
}

//==================================================================================================
TEST (InsectVoice, RendersWithoutAllocatingOrLocking)
{
    Bed bed (48000.0, 77, radio, 8);
    auto& v = *bed.voice;
    // Buffers and Bed are built before the scope opens, since their own allocations would be
    // counted.
    std::vector<float> l (4096), r (4096);

    rt::ScopedAudioThread scope;
    for (int world = meadow; world <= radio; ++world)
    {
        setWorld (v, world);
        // The singers are retuned after the world flags have changed and before the reseed, so
        // that path runs inside the counted scope too.
        for (auto& s : v.singers)
            v.tuneSinger (s);
        v.seed (48000.0, (std::uint64_t) world + 1);
        for (int block = 0; block < 200; ++block)
        {
            bed.queue->now = bed.position;
            v.trillCount = block % 9;
            if (block % 17 == 0)
                v.touch ((float) (block % 10) / 10.0f, 1.0f, true);
            v.render (l.data(), r.data(), 1000, 1.0f);
            bed.position += 1000;
            // The slots are freed by hand, because collect would grow a vector inside the scope.
            for (auto& slot : bed.queue->slots)
                slot.used = false;
        }
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}
