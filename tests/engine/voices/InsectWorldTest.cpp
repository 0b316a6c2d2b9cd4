#include <gtest/gtest.h>

#include "engine/WorldEngine.h"
#include "tests/engine/voices/InsectListening.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"
#include "tests/support/WorldTestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace testing_support;

// The insects as the world plays them: rendered through the world engine with every other layer
// turned down, so the output is the insect layer at the play head and the MIDI is what a host gets.
namespace
{
    constexpr int insectChannel = 3;

    struct Note
    {
        size_t at;    // output sample
        int key;
        int velocity;
        bool isOn;
    };

    // One key's song as the host hears it: from its note-on to its note-off.
    struct Song
    {
        int key;
        size_t from, to;
    };

    struct Scene
    {
        double rate = 48000.0;
        std::uint64_t seed = 1;
        int world = meadow;
        float dayOffset = 0.0f;                     // 0 noon, 0.5 midnight
        std::function<void (WorldParams&)> tweak;   // parameter changes on top of the quiet world
        const ScaleSchedule* schedule = nullptr;
    };

    // Only the insects are heard, in calm weather: no storm, little rain.
    WorldParams insectsOnly()
    {
        auto p = onlyLayer (WorldParams::insectLvl);
        p[WorldParams::windStorm] = 0.0f;
        p[WorldParams::rainCell] = 0.0f;
        return p;
    }

    struct Listener
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        WorldParams params = insectsOnly();
        double rate;
        std::vector<float> left, right;
        std::vector<Note> notes;              // channel 3 only
        std::vector<int> otherChannels;       // channels of every other note message
        juce::MidiBuffer midi;

        explicit Listener (const Scene& s) : rate (s.rate)
        {
            if (s.tweak)
                s.tweak (params);
            engine->requestedWorld.store (s.world);
            engine->requestedSeed.store (s.seed);
            engine->dayOffset.store (s.dayOffset);
            engine->lagControl.store (0.0f);
            engine->prepare (rate, params, s.schedule);
        }

        void run (double seconds, int block = 512, const std::function<void (WorldEngine&, WorldParams&, size_t)>& before = {})
        {
            const auto total = (size_t) std::llround (seconds * rate);
            std::vector<float> l ((size_t) block), r ((size_t) block);
            for (size_t done = 0; done < total;)
            {
                const int n = (int) std::min ((size_t) block, total - done);
                // Calm weather: the rain's drift is held far below zero, so no rain or lightning
                // quietens the insects (the rain's random draws go on as before).
                engine->rain.intensityDrift.value = -4.0f;
                if (before)
                    before (*engine, params, left.size());
                std::fill (l.begin(), l.begin() + n, 0.0f);
                std::fill (r.begin(), r.begin() + n, 0.0f);
                midi.clear();
                engine->render (l.data(), r.data(), n, midi, params);

                for (const auto meta : midi)
                {
                    const auto m = meta.getMessage();
                    if (! m.isNoteOnOrOff())
                        continue;
                    if (m.getChannel() != insectChannel)
                        otherChannels.push_back (m.getChannel());
                    else
                        notes.push_back ({ left.size() + (size_t) meta.samplePosition, m.getNoteNumber(),
                                           m.getVelocity(), m.isNoteOn() });
                }
                left.insert (left.end(), l.begin(), l.begin() + n);
                right.insert (right.end(), r.begin(), r.begin() + n);
                done += (size_t) n;
            }
        }

        std::vector<float> mid() const
        {
            std::vector<float> m (left.size());
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (left[i] + right[i]);
            return m;
        }

        int noteOnsBetween (double fromSeconds, double toSeconds) const
        {
            int count = 0;
            for (const auto& n : notes)
                if (n.isOn && n.at >= (size_t) (fromSeconds * rate) && n.at < (size_t) (toSeconds * rate))
                    ++count;
            return count;
        }

        // Songs as note-on / note-off pairs of one key; a key still down at the end is left out.
        std::vector<Song> songs() const
        {
            std::vector<Song> out;
            std::map<int, size_t> open;
            for (const auto& n : notes)
            {
                if (n.isOn)
                    open[n.key] = n.at;
                else if (auto it = open.find (n.key); it != open.end())
                {
                    out.push_back ({ n.key, it->second, n.at });
                    open.erase (it);
                }
            }
            return out;
        }

        // Keys held at each sample window: how many keys are down, by the MIDI alone.
        std::vector<int> keysDownPerWindow (size_t window) const
        {
            std::vector<int> down ((left.size() + window - 1) / window, 0);
            std::map<int, int> held;
            size_t next = 0;
            for (size_t w = 0; w < down.size(); ++w)
            {
                // A key counts for a window when it is down at the window's middle.
                const size_t middle = w * window + window / 2;
                while (next < notes.size() && notes[next].at <= middle)
                {
                    held[notes[next].key] += notes[next].isOn ? 1 : -1;
                    ++next;
                }
                for (const auto& [key, count] : held)
                    down[w] += count > 0 ? 1 : 0;
            }
            return down;
        }

        const WorldFrame newestFrame()
        {
            WorldFrame f;
            std::uint64_t next = 0;
            engine->frames.read (&f, 1, &next);
            return f;
        }
    };

    // A poke on the insect row, posted as the world view posts it; a full ring drops it.
    void poke (WorldEngine& e, float x, float strength)
    {
        const int write = e.commandWrite.load();
        const int next = (write + 1) & (WorldEngine::commandRingSize - 1);
        if (next == e.commandRead.load())
            return;
        e.commands[(size_t) write] = { WorldEngine::insectLayer, 4, x, strength };
        e.commandWrite.store (next);
    }

    // 12-tone pitch of a frequency.
    double keyOf (double hz)
    {
        return 12.0 * std::log2 (hz / 440.0) + 69.0;
    }

    double hzOfKey (int key)
    {
        return 440.0 * std::pow (2.0, (key - 69) / 12.0);
    }

    // A two-pole band-pass (constant peak gain), for picking one singer out of the chorus.
    struct BandPass
    {
        double b0 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        BandPass (double centre, double q, double rate)
        {
            const double w = 2.0 * juce::MathConstants<double>::pi * centre / rate;
            const double alpha = std::sin (w) / (2.0 * q);
            const double a0 = 1.0 + alpha;
            b0 = alpha / a0;
            b2 = -alpha / a0;
            a1 = -2.0 * std::cos (w) / a0;
            a2 = (1.0 - alpha) / a0;
        }

        double operator() (double x)
        {
            const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    // The RADIO trillers key their call on a tone below every other RADIO singer.
    constexpr int highestTrillerKey = 81;

    // Reads the Morse of one song: band-pass around its key, follow the envelope, cut it into
    // key-down and key-up runs, and measure them in units of the shortest key-down run.
    struct Keying
    {
        std::string text;
        double unitSeconds = 0.0;
    };

    Keying readKeying (const std::vector<float>& x, const Song& song, double rate)
    {
        BandPass first (hzOfKey (song.key), 6.0, rate), second (hzOfKey (song.key), 6.0, rate);
        const double smooth = 1.0 - std::exp (-1.0 / (0.002 * rate));

        std::vector<double> envelope;
        double e = 0.0;
        for (size_t i = song.from; i < song.to && i < x.size(); ++i)
        {
            e += (std::abs (second (first (x[i]))) - e) * smooth;
            envelope.push_back (e);
        }
        if (envelope.size() < 100)
            return {};

        auto sorted = envelope;
        std::sort (sorted.begin(), sorted.end());
        const double reference = sorted[(size_t) (0.95 * (double) (sorted.size() - 1))];

        std::vector<std::pair<bool, double>> runs;   // in samples for now
        bool down = false;
        for (double v : envelope)
        {
            if (! down && v > 0.5 * reference)
                down = true;
            else if (down && v < 0.3 * reference)
                down = false;
            if (runs.empty() || runs.back().first != down)
                runs.push_back ({ down, 0.0 });
            runs.back().second += 1.0;
        }

        // The first run is the rise into the first element, the last one is cut by the song's end.
        if (runs.size() < 4)
            return {};
        if (! runs.front().first)
            runs.erase (runs.begin());
        runs.pop_back();

        double unit = 1.0e30;
        for (size_t i = 1; i < runs.size(); ++i)
            if (runs[i].first)
                unit = std::min (unit, runs[i].second);
        for (auto& run : runs)
            run.second /= unit;

        return { insect_listening::decodeRuns (runs, false), unit / rate };
    }

    bool isPrefixOfTheCall (const std::string& text)
    {
        const std::string call = "CQ GLOAM CQ GLOAM CQ GLOAM CQ GLOAM";
        return text.size() <= call.size() && call.compare (0, text.size(), text) == 0;
    }

    // How long the seeded singers keep the songs they were given: they carry no MIDI note, so
    // alignment is measured only after every one of them has ended.
    constexpr double seededSongsOver = 16.0;
}

//==================================================================================================
// The MIDI keys of each world lie in the scale, on channel 3, around the pitches of that world's
// singers: high in the meadow, the cave and by the hearth, low on the ice and the radio.
TEST (InsectWorld, EachWorldSingsItsOwnKeysOnChannel3)
{
    // Pitch range of the world's singers, and the loudest velocity: 40 + 60 times the loudest
    // singer's gain in calm weather, which the queue holds to 127.
    struct Row { int world; double loHz, hiHz; int loudest; };
    const Row rows[] = {
        { meadow, 2000.0, 5600.0, 115 },
        { deep, 2000.0, 5600.0, 127 },
        { cave, 3500.0, 7000.0, 127 },
        { hearth, 2700.0, 4700.0, 118 },
        { ice, 330.0, 1600.0, 106 },
        { radio, 600.0, 3000.0, 124 },
    };

    const ScaleState aMinor;
    for (const auto& row : rows)
    {
        std::set<int> keys;
        int songs = 0, loudest = 0;
        for (std::uint64_t seed : { 3u, 4u, 5u })
        {
            Scene s;
            s.seed = seed;
            s.world = row.world;
            s.tweak = [] (WorldParams& p) { p[WorldParams::bugTrill] = 0.5f; p[WorldParams::bugEager] = 1.0f; };
            Listener listener (s);
            listener.run (40.0);

            for (const auto& n : listener.notes)
            {
                if (! n.isOn)
                    continue;
                ++songs;
                keys.insert (n.key);
                loudest = std::max (loudest, n.velocity);
                EXPECT_TRUE (aMinor.isAllowed (n.key)) << worldName (row.world) << " key " << n.key;
            }
        }

        ASSERT_GT (songs, 30) << worldName (row.world);
        // A scale note is at most a whole tone from the singer's pitch: one step either side.
        EXPECT_GE (*keys.begin(), (int) std::floor (keyOf (row.loHz) - 1.0)) << worldName (row.world);
        EXPECT_LE (*keys.rbegin(), (int) std::ceil (keyOf (row.hiHz) + 1.0)) << worldName (row.world);
        // And the chorus spreads across the range rather than sitting on one key.
        EXPECT_GE ((int) keys.size(), 4) << worldName (row.world);
        EXPECT_LE (loudest, row.loudest) << worldName (row.world);
        EXPECT_GE (loudest, row.loudest == 127 ? 127 : row.loudest - 6) << worldName (row.world);
    }
}

TEST (InsectWorld, KeysFollowTheScaleInForce)
{
    ScaleState pentatonic;
    pentatonic.root = 0;
    pentatonic.mask12 = 0x295;   // C D E G A
    ScaleSchedule schedule;
    schedule.add (0, pentatonic);

    for (int world : { meadow, ice, radio })
    {
        Scene s;
        s.seed = 12;
        s.world = world;
        s.schedule = &schedule;
        s.tweak = [] (WorldParams& p) { p[WorldParams::bugEager] = 1.0f; };
        Listener listener (s);
        listener.run (30.0);

        int songs = 0;
        for (const auto& n : listener.notes)
        {
            if (! n.isOn)
                continue;
            ++songs;
            const int pitchClass = ((n.key % 12) + 12) % 12;
            EXPECT_TRUE (pitchClass == 0 || pitchClass == 2 || pitchClass == 4 || pitchClass == 7 || pitchClass == 9)
                << worldName (world) << " key " << n.key;
        }
        EXPECT_GT (songs, 10) << worldName (world);
    }
}

//==================================================================================================
// What the host hears and what it gets as MIDI line up: in the meadow a singer is silent exactly
// while it pauses, so every stretch with no key down is silent and every stretch with keys down
// sounds, at the pitch of the key when one key is down alone. Moving the MIDI half a second
// either way breaks the agreement, so the test sees timing, not just activity.
TEST (InsectWorld, MidiLinesUpWithTheSoundInTimeAndPitch)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        Scene s;
        s.rate = rate;
        s.seed = 31;
        s.world = meadow;
        s.tweak = [] (WorldParams& p) { p[WorldParams::bugTrill] = 0.0f; };
        Listener listener (s);
        listener.run (60.0, 441);

        const size_t window = 4096;   // longer than any pulse period at this pace
        const auto down = listener.keysDownPerWindow (window);
        const auto x = listener.mid();
        const size_t first = (size_t) (seededSongsOver * rate) / window;

        auto disagreements = [&] (long shiftWindows)
        {
            int bad = 0, counted = 0;
            for (size_t w = first + 2; w + 2 < down.size(); ++w)
            {
                const long m = (long) w + shiftWindows;
                if (m < 1 || m + 1 >= (long) down.size())
                    continue;
                // Windows next to a change of the MIDI state hold both states.
                if (down[(size_t) m - 1] != down[(size_t) m] || down[(size_t) m + 1] != down[(size_t) m])
                    continue;
                const double level = rmsBetween (x, (double) (w * window) / rate, (double) ((w + 1) * window) / rate, rate);
                const bool sounds = level > 1.0e-4;
                ++counted;
                bad += sounds != (down[(size_t) m] > 0) ? 1 : 0;
            }
            return (double) bad / std::max (counted, 1);
        };

        const double aligned = disagreements (0);
        const long halfSecond = (long) (0.5 * rate / window);
        EXPECT_LT (aligned, 0.02) << "at " << rate;
        // Shifted, about a tenth of the windows disagree (a busy chorus sounds in most of them).
        EXPECT_GT (disagreements (halfSecond), aligned + 0.05) << "at " << rate;
        EXPECT_GT (disagreements (-halfSecond), aligned + 0.05) << "at " << rate;

        // Pitch: wherever exactly one key is down, the strongest partial is that key.
        int lone = 0, onPitch = 0;
        for (size_t w = first + 1; w + 1 < down.size(); ++w)
        {
            if (down[w - 1] != 1 || down[w] != 1 || down[w + 1] != 1)
                continue;
            int key = -1;
            std::map<int, int> held;
            for (const auto& n : listener.notes)
            {
                if (n.at > w * window + window / 2)
                    break;
                held[n.key] += n.isOn ? 1 : -1;
            }
            for (const auto& [k, c] : held)
                if (c > 0)
                    key = k;
            const auto spec = spectrum (x, w * window, (w + 1) * window, rate, 12);
            const double peak = peakHz (spec, 1000.0, 9000.0);
            ++lone;
            onPitch += std::abs (keyOf (peak) - key) < 0.6 ? 1 : 0;
        }
        ASSERT_GT (lone, 20) << "at " << rate;
        EXPECT_GT ((double) onPitch / lone, 0.9) << onPitch << " of " << lone << " at " << rate;
    }
}

//==================================================================================================
// Song rates: insects sing more at night, with eagerness and in a chorus. Averaged over seeds.
TEST (InsectWorld, SongRatesRiseAtNightWithEagernessAndInChorus)
{
    struct Row
    {
        const char* what;
        std::function<void (Scene&)> low, high;
        double minRatio;
    };

    const Row rows[] = {
        { "night over day",
          [] (Scene& s) { s.dayOffset = 0.0f; },
          [] (Scene& s) { s.dayOffset = 0.5f; }, 1.3 },
        { "eager over shy",
          [] (Scene& s) { s.tweak = [] (WorldParams& p) { p[WorldParams::bugEager] = 0.0f; }; },
          [] (Scene& s) { s.tweak = [] (WorldParams& p) { p[WorldParams::bugEager] = 1.0f; }; }, 1.8 },
        { "chorus over soloists",
          [] (Scene& s) { s.tweak = [] (WorldParams& p) { p[WorldParams::bugChorus] = 0.0f; }; },
          [] (Scene& s) { s.tweak = [] (WorldParams& p) { p[WorldParams::bugChorus] = 1.0f; }; }, 1.2 },
    };

    for (const auto& row : rows)
    {
        int low = 0, high = 0;
        for (std::uint64_t seed : { 41u, 42u, 43u })
        {
            for (int side = 0; side < 2; ++side)
            {
                Scene s;
                s.seed = seed;
                s.world = meadow;
                (side == 0 ? row.low : row.high) (s);
                Listener listener (s);
                listener.run (40.0, 1024);
                (side == 0 ? low : high) += listener.noteOnsBetween (0.0, 40.0);
            }
        }

        ASSERT_GT (low, 20) << row.what;
        const double ratio = (double) high / low;
        EXPECT_GT (ratio, row.minRatio) << row.what << ": " << high << " against " << low;
        RecordProperty (row.what, std::to_string (ratio));
    }
}

//==================================================================================================
// Pace speeds every pulse and nothing else: the songs keep their times and pitches, and the pulse
// rhythm of a singer heard alone moves up by the pace ratio, 2 / 0.5 = 4.
TEST (InsectWorld, PaceScalesThePulseRhythmNotThePitch)
{
    struct Heard
    {
        std::vector<double> rhythms;   // per stretch with one key down alone
        std::vector<Note> notes;
        double pitch = 0.0;
    };

    auto listen = [] (float bugPace)
    {
        Heard heard;
        Scene s;
        s.seed = 51;
        s.world = meadow;
        s.tweak = [bugPace] (WorldParams& p) { p[WorldParams::bugPace] = bugPace; p[WorldParams::bugTrill] = 0.0f; };
        Listener listener (s);
        listener.run (90.0, 1024);
        const auto x = listener.mid();
        const double rate = listener.rate;
        heard.notes = listener.notes;
        heard.pitch = centroidHz (spectrum (x, (size_t) (seededSongsOver * rate), x.size(), rate, 12), 1000.0, 9000.0);

        // Stretches of at least half a second in which one key is down alone: one singer.
        const size_t window = 1024;
        const auto down = listener.keysDownPerWindow (window);
        for (size_t w = (size_t) (seededSongsOver * rate) / window; w < down.size();)
        {
            size_t end = w;
            while (end < down.size() && down[end] == 1)
                ++end;
            if (end > w + 2 && (double) ((end - w - 2) * window) > 0.5 * rate)
            {
                // The envelope: power through four one-pole low-passes at 1 kHz (the tones, 2 kHz
                // and up, square to 4 kHz and up), every 32 samples, without its mean.
                const int hop = 32;
                const double k = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * 1000.0 / rate);
                double stage[4] = {};
                std::vector<float> env;
                for (size_t i = (w + 1) * window; i < (end - 1) * window; ++i)
                {
                    double v = (double) x[i] * x[i];
                    for (auto& st : stage)
                        v = st += (v - st) * k;
                    if (i % hop == 0)
                        env.push_back ((float) v);
                }
                const double mean = std::accumulate (env.begin(), env.end(), 0.0) / (double) env.size();
                for (auto& v : env)
                    v -= (float) mean;
                heard.rhythms.push_back (peakHz (spectrum (env, 0, env.size(), rate / hop, 13), 3.0, 300.0));
            }
            w = end + 1;
        }
        return heard;
    };

    const auto slow = listen (0.0f);
    const auto fast = listen (1.0f);

    // The same songs at the same times: pace reaches no timer and no draw.
    ASSERT_EQ (slow.notes.size(), fast.notes.size());
    for (size_t i = 0; i < slow.notes.size(); ++i)
    {
        EXPECT_EQ (slow.notes[i].at, fast.notes[i].at);
        EXPECT_EQ (slow.notes[i].key, fast.notes[i].key);
    }
    EXPECT_NEAR (fast.pitch / slow.pitch, 1.0, 0.05);

    ASSERT_EQ (slow.rhythms.size(), fast.rhythms.size());
    ASSERT_GE (slow.rhythms.size(), 5u);
    std::vector<double> ratios;
    for (size_t i = 0; i < slow.rhythms.size(); ++i)
        ratios.push_back (fast.rhythms[i] / slow.rhythms[i]);
    std::sort (ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    EXPECT_NEAR (median, 4.0, 0.3);
    RecordProperty ("rhythmRatio", std::to_string (median));

    // Slow pulses lie at half the singers' 16..48 pulses a second.
    for (double r : slow.rhythms)
    {
        EXPECT_GT (r, 0.5 * 16.0 * 0.9);
        EXPECT_LT (r, 0.5 * 48.0 * 1.1);
    }
}

//==================================================================================================
// The trill count: after a minute and a half every singer has finished a song and taken the kind
// the count gives it; on the radio the trillers' low call grows with their number.
TEST (InsectWorld, TrillersFollowTheTrillCount)
{
    struct Row { float bugTrill; int trillers; };
    const Row rows[] = { { 0.0f, 0 }, { 0.25f, 2 }, { 0.5f, 4 }, { 1.0f, 8 } };

    double lastShare = -1.0;
    for (const auto& row : rows)
    {
        double share = 0.0;
        int trillerSongs = 0, otherSongs = 0, shortTrills = 0;
        for (std::uint64_t seed : { 61u, 62u })
        {
            Scene s;
            s.seed = seed;
            s.world = radio;
            s.dayOffset = 0.5f;
            s.tweak = [&row] (WorldParams& p) { p[WorldParams::bugTrill] = row.bugTrill; p[WorldParams::bugEager] = 1.0f; };
            Listener listener (s);
            listener.run (90.0, 1024);

            const auto frame = listener.newestFrame();
            int kind2 = 0;
            for (int i = 0; i < 8; ++i)
                kind2 += frame.singerKind[i] == 2 ? 1 : 0;
            EXPECT_EQ (kind2, row.trillers) << "bugTrill " << row.bugTrill << ", seed " << seed;

            const auto x = listener.mid();
            const auto spec = spectrum (x, (size_t) (60.0 * listener.rate), x.size(), listener.rate, 12);
            share += bandShare (spec, 400.0, 900.0) / 2.0;

            for (const auto& song : listener.songs())
            {
                if ((double) song.from < 60.0 * listener.rate)
                    continue;
                if (song.key <= highestTrillerKey)
                {
                    ++trillerSongs;
                    shortTrills += (double) (song.to - song.from) < 2.4 * listener.rate ? 1 : 0;
                }
                else
                {
                    ++otherSongs;
                }
            }
        }

        EXPECT_GT (share, lastShare + 0.05) << "bugTrill " << row.bugTrill;
        EXPECT_EQ (shortTrills, 0) << "a triller's song lasts 2.5 s or more";
        if (row.trillers == 0)
        {
            EXPECT_LT (share, 0.05);
            EXPECT_EQ (trillerSongs, 0);
        }
        if (row.trillers == 8)
        {
            EXPECT_GT (share, 0.9);
            EXPECT_EQ (otherSongs, 0);
        }
        RecordProperty ("lowShare" + std::to_string (row.trillers), std::to_string (share));
        lastShare = share;
    }
}

//==================================================================================================
// On the radio the trillers key "CQ GLOAM" in Morse, from the first element at every song, one
// element per pulse. Read back from the sound, song by song, at the host's MIDI times.
TEST (InsectWorld, RadioTrillersKeyTheCallFromItsStartAtEverySong)
{
    int read = 0, whole = 0;
    double shortestUnit = 1.0, longestUnit = 0.0;

    for (std::uint64_t seed : { 71u, 72u, 73u })
    {
        Scene s;
        s.seed = seed;
        s.world = radio;
        s.dayOffset = 0.5f;
        s.tweak = [] (WorldParams& p)
        {
            p[WorldParams::bugTrill] = 1.0f / 8.0f;   // one triller
            p[WorldParams::bugPace] = 1.0f;           // pace 2: a whole call fits in a song
            p[WorldParams::bugEager] = 1.0f;
        };
        Listener listener (s);
        listener.run (100.0, 777);
        const auto x = listener.mid();

        std::vector<Song> trills;
        for (const auto& song : listener.songs())
            if (song.key <= highestTrillerKey)
                trills.push_back (song);

        for (size_t i = 0; i < trills.size(); ++i)
        {
            const auto& song = trills[i];
            if ((double) song.from < seededSongsOver * listener.rate)
                continue;
            // Another triller singing at the same time would key over this one.
            const bool overlapped = std::any_of (trills.begin(), trills.end(), [&] (const Song& o)
            {
                return &o != &song && o.from < song.to && song.from < o.to;
            });
            if (overlapped)
                continue;

            const auto keying = readKeying (x, song, listener.rate);
            EXPECT_TRUE (keying.text.rfind ("CQ", 0) == 0) << "song at " << song.from / listener.rate << " s: \"" << keying.text << "\"";
            EXPECT_TRUE (isPrefixOfTheCall (keying.text)) << "\"" << keying.text << "\"";
            ++read;
            whole += keying.text.find ("CQ GLOAM") != std::string::npos ? 1 : 0;
            shortestUnit = std::min (shortestUnit, keying.unitSeconds);
            longestUnit = std::max (longestUnit, keying.unitSeconds);
        }
    }

    ASSERT_GE (read, 5);
    EXPECT_GE (whole, 1) << "some song lasts the whole call";
    RecordProperty ("songsRead", std::to_string (read));
    RecordProperty ("wholeCalls", std::to_string (whole));
    RecordProperty ("unitSeconds", std::to_string (shortestUnit) + ".." + std::to_string (longestUnit));

    // One element per pulse at 9..13 pulses a second, doubled by the pace.
    EXPECT_GT (shortestUnit, 1.0 / 26.0 * 0.85);
    EXPECT_LT (longestUnit, 1.0 / 18.0 * 1.15);
}

//==================================================================================================
TEST (InsectWorld, ASeedAndBlockSizeAlwaysGiveTheSameChorus)
{
    for (int world : { meadow, deep, radio })
    {
        auto take = [world] (std::uint64_t seed, int block)
        {
            Scene s;
            s.seed = seed;
            s.world = world;
            s.rate = 44100.0;
            Listener listener (s);
            listener.run (12.0, block);
            return listener;
        };

        const auto a = take (5, 333);
        const auto b = take (5, 333);
        EXPECT_EQ (a.left, b.left) << worldName (world);
        EXPECT_EQ (a.right, b.right) << worldName (world);
        ASSERT_EQ (a.notes.size(), b.notes.size()) << worldName (world);
        for (size_t i = 0; i < a.notes.size(); ++i)
        {
            EXPECT_EQ (a.notes[i].at, b.notes[i].at);
            EXPECT_EQ (a.notes[i].key, b.notes[i].key);
        }

        const auto c = take (6, 333);
        EXPECT_NE (a.left, c.left) << worldName (world);
    }
}

//==================================================================================================
// Every note-on gets its note-off whatever happens: world switches retune singers in mid-song,
// the trill count changes, pokes wake and prolong singers, and reseeds rebuild the chorus. After
// a last reseed, once the play head has passed it, no insect key is left down.
TEST (InsectWorld, NoKeyIsLeftDownAcrossReseedsAndWorldSwitches)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Scene s;
        s.rate = rate;
        s.seed = 81;
        s.tweak = [] (WorldParams& p) { p[WorldParams::bugEager] = 1.0f; p[WorldParams::bugChorus] = 1.0f; };
        Listener listener (s);

        WorldRng pick;
        pick.seed ((std::uint64_t) rate);
        listener.run (90.0, 509, [&] (WorldEngine& e, WorldParams& p, size_t)
        {
            const float u = pick.nextUnit();
            if (u < 0.004f)
                e.requestedWorld.store ((int) (pick.nextUnit() * 6.0f) % 6);
            else if (u < 0.006f)
                e.requestedSeed.store (1000 + (std::uint64_t) (pick.nextUnit() * 1000.0f));
            else if (u < 0.02f)
                p[WorldParams::bugTrill] = pick.nextUnit();
            else if (u < 0.04f)
                poke (e, pick.nextUnit(), pick.nextUnit());
        });

        ASSERT_GT (listener.noteOnsBetween (0.0, 90.0), 50) << rate;

        // The last reseed ends every song's note where the voices render next; play until the play head is
        // past that point, but not so far that a song of the new chorus could start.
        const auto reseedAt = listener.engine->renderHead();
        listener.engine->requestedSeed.store (99999);
        while ((double) listener.engine->writePos.load() - listener.engine->lag.load() < (double) reseedAt + 64.0)
            listener.run (64.0 / rate, 64);

        std::map<int, int> held;
        for (const auto& n : listener.notes)
        {
            auto& count = held[n.key];
            if (n.isOn)
            {
                EXPECT_EQ (count, 0) << "key " << n.key << " sent twice at " << n.at / rate << " s";
            }
            else
            {
                EXPECT_EQ (count, 1) << "key " << n.key << " ended while up at " << n.at / rate << " s";
            }
            count = n.isOn ? 1 : 0;
        }
        for (const auto& [key, count] : held)
            EXPECT_EQ (count, 0) << "key " << key << " left down at " << rate;
    }
}

//==================================================================================================
// The insects through the engine at every rate, with the controls at 0, at 1 and random, in every
// world, at odd block sizes, with a world switch and a reseed on the way: finite, no subnormals,
// no runaway level.
TEST (InsectWorld, StaysBoundedWhateverTheControls)
{
    const int insectParams[] = { WorldParams::bugChorus, WorldParams::bugEager, WorldParams::bugTrill,
                                 WorldParams::bugPace, WorldParams::climate, WorldParams::climateSwing };
    float worst = 0.0f;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int world = meadow; world <= radio; ++world)
        {
            for (int row = 0; row < 3; ++row)
            {
                WorldRng pick;
                pick.seed ((std::uint64_t) (world * 10 + row));
                Scene s;
                s.rate = rate;
                s.seed = 900 + (std::uint64_t) world;
                s.world = world;
                s.tweak = [&] (WorldParams& p)
                {
                    for (int k : insectParams)
                        p[k] = row == 0 ? 0.0f : row == 1 ? 1.0f : pick.nextUnit();
                };
                Listener listener (s);
                listener.run (8.0, row == 1 ? 1 + 2 * 509 : 173, [&] (WorldEngine& e, WorldParams& p, size_t at)
                {
                    if (row == 2)
                        for (int k : insectParams)
                            if (pick.nextUnit() < 0.05f)
                                p[k] = pick.nextUnit();
                    if (at > (size_t) (3.0 * rate) && at < (size_t) (3.0 * rate) + 1100)
                        e.requestedWorld.store ((world + 3) % 6);
                    if (at > (size_t) (5.0 * rate) && at < (size_t) (5.0 * rate) + 1100)
                        e.requestedSeed.store (7);
                });

                bool finite = true, subnormal = false;
                float peak = 0.0f;
                for (const auto* ch : { &listener.left, &listener.right })
                    for (float v : *ch)
                    {
                        finite = finite && std::isfinite (v);
                        peak = std::max (peak, std::abs (v));
                    }

                // Subnormals are judged on what the voice wrote into its ring: the engine's own
                // smoothing after it runs with denormals flushed in the processor.
                const auto& ring = listener.engine->rings[2];
                for (const auto* ch : { &ring.left, &ring.right })
                    for (float v : *ch)
                        subnormal = subnormal || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL);
                EXPECT_TRUE (finite) << worldName (world) << " row " << row << " at " << rate;
                EXPECT_FALSE (subnormal) << worldName (world) << " row " << row << " at " << rate;
                EXPECT_LT (peak, 1.0f) << worldName (world) << " row " << row << " at " << rate;
                worst = std::max (worst, peak);
            }
        }
    }
    RecordProperty ("worstPeak", std::to_string (worst));
}

//==================================================================================================
// The engine plays the insects in real time: no allocation, no lock, no file, through world
// switches, reseeds and pokes.
TEST (InsectWorld, PlaysWithoutAllocatingOrLocking)
{
    Scene s;
    s.world = radio;
    Listener listener (s);
    std::vector<float> l (1024), r (1024);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);

    rt::ScopedAudioThread scope;
    for (int block = 0; block < 1500; ++block)
    {
        auto& e = *listener.engine;
        if (block % 200 == 100)
            e.requestedWorld.store (block / 200 % 6);
        if (block % 500 == 250)
            e.requestedSeed.store ((std::uint64_t) block);
        if (block % 50 == 0)
            poke (e, (float) (block % 7) / 7.0f, 0.9f);
        midi.clear();
        e.render (l.data(), r.data(), 1000, midi, listener.params);
    }
    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}
