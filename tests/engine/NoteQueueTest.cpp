/*
 * Checks a queue of timed MIDI notes that is filled relative to a write clock and emptied window
 * by window into a host buffer. The noteOn, noteOff and noteFor calls stamp events at now plus an
 * offset and store them in a fixed table of slots; dispatch takes the events due before the
 * window's end, updates a count of strikes per held key and emits only the messages that change
 * what sounds. The running state and clear also take effect on the output in the next dispatch.
 * The helpers turn each buffer into comparable messages, and KeyTracker follows them across blocks
 * as a host would. The last tests run the queue at host rates and block sizes, and under a
 * real-time guard.
 */
#include <gtest/gtest.h>

#include "engine/NoteQueue.h"
#include "engine/WorldRng.h"
#include "tests/support/RealtimeGuard.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace
{
    // One message as the host sees it: the sample is an offset in the host buffer and the channel
    // counts from 1. A note-off has velocity 0 in the expected values, so comparing messages also
    // checks the release velocity.
    struct Msg
    {
        int sample;
        bool on;
        int channel;
        int note;
        int velocity;

        bool operator== (const Msg& o) const
        {
            return sample == o.sample && on == o.on && channel == o.channel && note == o.note && velocity == o.velocity;
        }
    };

    // Lets a failed comparison print the messages in readable form instead of raw bytes.
    std::ostream& operator<< (std::ostream& os, const Msg& m)
    {
        return os << (m.on ? "on" : "off") << "(s" << m.sample << " ch" << m.channel << " n" << m.note << " v" << m.velocity << ")";
    }

    Msg on (int sample, int note, int velocity = 100, int channel = 1) { return { sample, true, channel, note, velocity }; }
    Msg off (int sample, int note, int channel = 1) { return { sample, false, channel, note, 0 }; }

    std::vector<Msg> messages (const juce::MidiBuffer& midi)
    {
        std::vector<Msg> out;
        for (const auto meta : midi)
        {
            const auto* d = meta.data;
            // Note-on and note-off take three bytes each, so any other length means something else
            // got into the stream.
            EXPECT_EQ (meta.numBytes, 3);
            const int status = d[0] & 0xF0;
            EXPECT_TRUE (status == 0x90 || status == 0x80) << "status " << (int) d[0];
            // The low four bits of the status byte hold the channel from 0, so 0x92 is a note-on
            // for channel 3.
            out.push_back ({ meta.samplePosition, status == 0x90, (d[0] & 0x0F) + 1, d[1], d[2] });
        }
        return out;
    }

    // The queue is large; keep it off the test's stack.
    std::unique_ptr<NoteQueue> makeQueue() { return std::make_unique<NoteQueue>(); }

    // Runs one dispatch into a fresh buffer. Events before position `to` are due, and the window
    // from `from` to `to` is mapped onto `count` samples starting at `offset`.
    std::vector<Msg> dispatch (NoteQueue& q, std::int64_t from, std::uint64_t to, int offset, int count)
    {
        juce::MidiBuffer midi;
        q.dispatch (from, to, midi, offset, count);
        return messages (midi);
    }

    // Follows a host's view of the MIDI stream: which keys are down. Every note-on must be ended
    // by a note-off before the key is struck again or the stream ends.
    struct KeyTracker
    {
        std::map<std::pair<int, int>, int> down;   // (channel, note) -> 1 while sounding
        // Counts note-ons for a key that is already down, which a host could treat as a second
        // voice.
        int doubleStrikes = 0;
        // Counts note-offs for a key that is not down.
        int strayOffs = 0;

        void feed (const std::vector<Msg>& msgs)
        {
            for (const auto& m : msgs)
            {
                // A key seen for the first time gets the value 0, so it starts as up.
                auto& d = down[{ m.channel, m.note }];
                if (m.on)
                    doubleStrikes += d;
                else if (d == 0)
                    ++strayOffs;
                d = m.on ? 1 : 0;
            }
        }

        // After the last block any result above zero means a key would sound forever.
        int hanging() const
        {
            int n = 0;
            for (const auto& [key, d] : down)
                n += d;
            return n;
        }
    };
}

//==================================================================================================
TEST (NoteQueue, EventsLandAtTheSampleWhereThePlayHeadMeetsThem)
{
    struct Case
    {
        const char* what;
        std::int64_t from;
        std::uint64_t to;
        int bufferOffset, count;
        std::int64_t time;
        int expectedSample;   // -1: not due yet
    };
    // The sample is offset + (time - from) * count / (to - from). For the triple-speed case that
    // is 150 * 100 / 300 = 50, and for the one-sample block 1023 * 1 / 1024 rounds down to 0,
    // leaving the offset 41.
    const Case cases[] = {
        { "inside a real-time window", 1000, 2024, 0, 1024, 1500, 500 },
        { "first sample of the window", 1000, 2024, 0, 1024, 1000, 0 },
        { "last sample of the window", 1000, 2024, 0, 1024, 2023, 1023 },
        { "at the window's end it waits", 1000, 2024, 0, 1024, 2024, -1 },
        { "later still it waits", 1000, 2024, 0, 1024, 5000, -1 },
        { "late events land on the first sample", 1000, 2024, 0, 1024, 10, 0 },
        { "a sub-block further into the host buffer", 1000, 1100, 300, 100, 1050, 350 },
        { "reading three times real time", 3000, 3300, 0, 100, 3150, 50 },
        { "a window that went backwards keeps a span of one", 5000, 4000, 7, 64, 3000, 7 },
        { "a one-sample block takes everything to its offset", 0, 1024, 41, 1, 1023, 41 },
        { "an event stamped before position zero is late, not lost", 0, 512, 0, 512, -20, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto q = makeQueue();
        q->now = 0;
        // The clock is unsigned and cannot hold a time before zero, so a negative time is made
        // with a negative offset from now = 0.
        if (c.time >= 0)
        {
            q->now = (std::uint64_t) c.time;
            // The huge length pushes the note-off far beyond every window, so a due event yields
            // exactly one message.
            q->noteFor (0, 60, 90, 1, 1 << 30);
        }
        else
        {
            q->noteFor ((int) c.time, 60, 90, 1, 1 << 30);
        }

        const auto got = dispatch (*q, c.from, c.to, c.bufferOffset, c.count);
        if (c.expectedSample < 0)
        {
            EXPECT_TRUE (got.empty());
        }
        else
        {
            ASSERT_EQ (got.size(), 1u);
            EXPECT_EQ (got[0], on (c.expectedSample, 60, 90));
        }
    }
}

TEST (NoteQueue, EventsComeOutInTimeOrderWhateverTheOrderTheyWereQueued)
{
    // Calls are made out of time order and on two channels, so the output order can come only from
    // the time stamps and not from slot order.
    auto q = makeQueue();
    q->noteOn (300, 64, 70, 1);
    q->noteOff (500, 60, 1);
    q->noteOn (100, 60, 80, 1);
    q->noteOff (400, 64, 1);
    q->noteOn (200, 67, 60, 3);
    q->noteOff (250, 67, 3);

    const auto got = dispatch (*q, 0, 1024, 0, 1024);
    const std::vector<Msg> expected = { on (100, 60, 80), on (200, 67, 60, 3), off (250, 67, 3),
                                        on (300, 64, 70), off (400, 64), off (500, 60) };
    EXPECT_EQ (got, expected);
}

TEST (NoteQueue, ValuesAreClampedIntoMidiRange)
{
    struct Case
    {
        int note, velocity, channel;
        Msg expectedOn;
    };
    // Out-of-range values go to the nearest limit. Velocity stops at 1 and not 0 because MIDI
    // reads a note-on with velocity 0 as a note-off, which would leave the strike unheard.
    const Case cases[] = {
        { 200, 300, 17, on (0, 127, 127, 16) },
        { -5, 0, 0, on (0, 0, 1, 1) },
        { 61, -40, -3, on (0, 61, 1, 1) },
        { 62, 127, 16, on (0, 62, 127, 16) },
    };
    for (const auto& c : cases)
    {
        auto q = makeQueue();
        q->noteFor (0, c.note, c.velocity, c.channel, 10);
        const auto got = dispatch (*q, 0, 64, 0, 64);
        ASSERT_EQ (got.size(), 2u);
        EXPECT_EQ (got[0], c.expectedOn);
        // The note-off must be clamped like its note-on: note 200 starts as 127 and has to end as
        // 127, or the key would hang.
        EXPECT_EQ (got[1], off (10, c.expectedOn.note, c.expectedOn.channel));
    }
}

//==================================================================================================
TEST (NoteQueue, OverlappingNotesOfOneKeySoundOnceAndEndWithTheLastNoteOff)
{
    auto q = makeQueue();
    q->noteOn (0, 60, 100, 1);
    // This strike only raises the key's count to 2 and sends nothing. The note-off at 20 brings it
    // back to 1, so the key keeps sounding until the second note-off at 150.
    q->noteOn (10, 60, 50, 1);
    q->noteOff (20, 60, 1);
    EXPECT_EQ (dispatch (*q, 0, 100, 0, 100), std::vector<Msg> { on (0, 60, 100) });

    q->noteOff (150, 60, 1);
    EXPECT_EQ (dispatch (*q, 100, 200, 0, 100), std::vector<Msg> { off (50, 60) });

    // The same key on another channel is another key.
    q->noteOn (200, 60, 90, 2);
    // Both channels hold note 60 at once, and the note-off at 220 ends channel 2 alone; channel 1
    // stays down.
    q->noteOn (210, 60, 90, 1);
    q->noteOff (220, 60, 2);
    EXPECT_EQ (dispatch (*q, 200, 300, 0, 100), (std::vector<Msg> { on (0, 60, 90, 2), on (10, 60, 90, 1), off (20, 60, 2) }));
}

TEST (NoteQueue, AKeyStruckAgainAtTheInstantItEndsIsEndedThenRestarted)
{
    auto q = makeQueue();
    q->noteOn (0, 60, 100, 1);
    // When the key is already down, its note-off must go first at a shared instant. In queue order
    // the new strike would be swallowed as an overlap, and the host would hear one long note.
    q->noteOn (40, 60, 70, 1);    // queued before the note-off of the same instant
    q->noteOff (40, 60, 1);
    q->noteOff (90, 60, 1);

    const auto got = dispatch (*q, 0, 128, 0, 128);
    EXPECT_EQ (got, (std::vector<Msg> { on (0, 60, 100), off (40, 60), on (40, 60, 70), off (90, 60) }));
}

// Every way in which a queue could leave a key down after the last note-off was queued.
TEST (NoteQueue, NoKeyIsLeftDown)
{
    struct Case
    {
        const char* what;
        void (*queueNotes) (NoteQueue&);
    };
    // Here the rule at a shared instant turns round: if the key is not down, its note-on has to go
    // before its note-off. Otherwise the note-off finds nothing to end and the note that follows
    // is never released.
    const Case cases[] = {
        { "a note of no length", [] (NoteQueue& q) { q.noteFor (100, 60, 90, 1, 0); } },
        { "a note of negative length", [] (NoteQueue& q) { q.noteFor (100, 60, 90, 1, -50); } },
        { "note-on then note-off at one instant",
          [] (NoteQueue& q) { q.noteOn (100, 61, 90, 2); q.noteOff (100, 61, 2); } },
        { "note-off then note-on at one instant",
          [] (NoteQueue& q) { q.noteOff (100, 62, 3); q.noteOn (100, 62, 90, 3); } },
        { "overlapping zero-length notes of one key",
          [] (NoteQueue& q) { q.noteFor (100, 63, 90, 1, 0); q.noteFor (100, 63, 80, 1, 0); q.noteFor (100, 63, 70, 1, 5); } },
        { "a held key ended and restruck with no length",
          [] (NoteQueue& q) { q.noteOn (0, 64, 90, 1); q.noteOff (100, 64, 1); q.noteFor (100, 64, 90, 1, 0); } },
        { "more events due than one dispatch takes, queued out of time order",
          [] (NoteQueue& q) {
              // The note-off sits in a low slot, its note-on in a high one, and 300 other events
              // due in between push the high slots past what one dispatch takes.
              q.cursor = 4000;
              // Moving the cursor decides which slots the events land in. The note-off at 200 then
              // sits in a lower slot than its note-on at 100, so picking events in slot order
              // would release the key before it is struck.
              q.noteOn (100, 65, 90, 1);
              q.cursor = 10;
              q.noteOff (200, 65, 1);
              for (int i = 0; i < 300; ++i)
                  q.noteFor (300 + i, i % 100, 90, 5, 1);
          } },
        { "a note of no length right where one dispatch's share ends",
          [] (NoteQueue& q) {
              // 255 earlier events fill a dispatch up to the note-off of the zero-length note.
              for (int k = 0; k < 127; ++k)
                  q.noteFor (2 * k, k, 90, 1, 1);
              // The loop makes 127 * 2 = 254 events and this is the 255th. One place is left in a
              // dispatch of 256, so the zero-length note at 300 has its note-on and note-off on
              // either side of the limit. No key 100 is down on channel 3, so this event must send
              // nothing.
              q.noteOff (299, 100, 3);
              q.noteFor (300, 66, 90, 2, 0);
          } },
        { "a large same-instant crowd",
          [] (NoteQueue& q) {
              // The channel goes up every 128 notes, so all 600 keys differ. Their 1200 events at
              // sample 700 need five dispatches of 256, and each later one must carry on without
              // splitting a key's on and off wrongly.
              for (int i = 0; i < 600; ++i)
                  q.noteFor (700, i % 128, 90, 1 + (i / 128), 0);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto q = makeQueue();
        c.queueNotes (*q);

        KeyTracker keys;
        int sent = 0;
        // All events are due in the first block; the other blocks give the queue time to send what
        // did not fit, up to 16 * 256 = 4096 events.
        for (int block = 0; block < 16; ++block)
        {
            const auto msgs = dispatch (*q, block * 1024, (std::uint64_t) (block + 1) * 1024, 0, 1024);
            sent += (int) msgs.size();
            keys.feed (msgs);
        }
        // Without this a queue that sends nothing would pass the checks below.
        EXPECT_GT (sent, 0);
        EXPECT_EQ (keys.hanging(), 0);
        EXPECT_EQ (keys.doubleStrikes, 0);
        EXPECT_EQ (keys.strayOffs, 0);
        // Every event must also give its slot back, or the table would slowly fill up.
        for (const auto& s : q->slots)
            EXPECT_FALSE (s.used);
    }
}

TEST (NoteQueue, AZeroLengthNoteIsSentAsANoteOnFollowedByItsNoteOff)
{
    auto q = makeQueue();
    // Both events share sample 30, so only the order inside the buffer tells the host that the
    // note starts before it ends.
    q->noteFor (30, 72, 99, 4, 0);
    EXPECT_EQ (dispatch (*q, 0, 64, 0, 64), (std::vector<Msg> { on (30, 72, 99, 4), off (30, 72, 4) }));
}

TEST (NoteQueue, TheEventAfterAFullDispatchIsSentByTheNextOne)
{
    auto q = makeQueue();
    // 128 short notes: 256 events at distinct times, then one more note-on.
    for (int k = 0; k < 128; ++k)
        q->noteFor (2 * k, k, 100, 1, 1);
    // This event is due in the first window as well, but it comes after the 256 that one dispatch
    // takes.
    q->noteOn (300, 5, 100, 2);

    const auto first = dispatch (*q, 0, 1024, 0, 1024);
    ASSERT_EQ (first.size(), 256u);
    // The note with k = 127 starts at 254 and ends at 255, so the 256 earliest events were chosen.
    EXPECT_EQ (first.back(), off (255, 127));

    const auto second = dispatch (*q, 1024, 2048, 0, 1024);
    // The event's time, 300, is before the new window, so it counts as late and lands on the first
    // sample.
    EXPECT_EQ (second, std::vector<Msg> { on (0, 5, 100, 2) });
}

//==================================================================================================
TEST (NoteQueue, AFullTableDropsNoteOnsButNeverANoteOff)
{
    auto q = makeQueue();
    // These two keys have to be sounding before the table fills, so that losing their note-offs
    // would leave them hanging.
    q->noteOn (0, 60, 100, 1);
    q->noteOn (0, 61, 100, 1);
    ASSERT_EQ (dispatch (*q, 0, 64, 0, 64).size(), 2u);

    // Fill every slot with note-ons far in the future.
    q->now = 64;
    for (int i = 0; i < NoteQueue::numSlots; ++i)
        q->noteOn (100000 + i, 10 + (i % 8), 100, 9);

    // A further note-on finds no room ...
    q->noteOn (10, 70, 100, 1);
    // ... but the note-offs of the sounding keys get in, and so does a note's own note-off.
    q->noteOff (100, 60, 1);
    q->noteOff (200, 61, 1);
    q->noteFor (50, 62, 100, 1, 10);

    const auto got = dispatch (*q, 64, 1088, 0, 1024);
    // Neither key 70 nor key 62 appears, and the far-off note-ons are not due, so just the two
    // releases come out.
    EXPECT_EQ (got, (std::vector<Msg> { off (100, 60), off (200, 61) }));

    int onsLeft = 0;
    for (const auto& s : q->slots)
        onsLeft += s.used && s.isOn ? 1 : 0;
    // Dropping a queued note-on costs one note that nobody has heard yet, whereas dropping a
    // note-off would leave a key sounding.
    EXPECT_EQ (onsLeft, NoteQueue::numSlots - 2) << "each note-off displaced exactly one queued note-on";
}

TEST (NoteQueue, ANoteThatDoesNotFitWholeIsNotQueuedAtAll)
{
    auto q = makeQueue();
    // Two strikes raise the count for key 60 to 2 while the host gets a single note-on, so two
    // note-offs are needed before it ends.
    q->noteOn (0, 60, 100, 1);
    q->noteOn (0, 60, 100, 1);   // key 60 is down twice
    ASSERT_EQ (dispatch (*q, 0, 64, 0, 64).size(), 1u);

    // Leave exactly one slot free, then a short note of the same key arrives.
    q->now = 64;
    for (int i = 0; i < NoteQueue::numSlots - 1; ++i)
        q->noteOn (100000 + i, 10, 100, 9);
    // The note needs two slots and one is free. If only its note-off got in, it would take a
    // strike away from key 60 and end it too early.
    q->noteFor (10, 60, 100, 1, 5);

    int used = 0;
    for (const auto& s : q->slots)
        used += s.used ? 1 : 0;
    EXPECT_EQ (used, NoteQueue::numSlots - 1) << "neither half of the note was queued";

    // So nothing it could have done reaches the host: key 60 stays down until its own two
    // note-offs (the second of which finds the table full).
    EXPECT_TRUE (dispatch (*q, 64, 1088, 0, 1024).empty());
    q->now = 1112;
    // This note-off takes the last free slot, at position 1112, and lowers the count from 2 to 1
    // without sending anything.
    q->noteOff (0, 60, 1);
    q->noteOff (1, 60, 1);
    // The second note-off is stamped 1113, which is sample 1113 - 1088 = 25, and it is the one
    // that ends the key.
    EXPECT_EQ (dispatch (*q, 1088, 2112, 0, 1024), std::vector<Msg> { off (25, 60) });
}

TEST (NoteQueue, ATableFullOfNoteOffsFoldsThemRatherThanLosingAny)
{
    auto q = makeQueue();

    // 128 keys down, each struck 33 times.
    const int strikes = 33;
    KeyTracker keys;
    for (int s = 0; s < strikes; ++s)
    {
        // Each round is stamped at the start of its own window and dispatched at once, so the
        // strikes never pile up in the table. Only the first round reaches the host; the others
        // raise the counts.
        q->now = (std::uint64_t) s * 64;
        for (int k = 0; k < 128; ++k)
            q->noteOn (0, k, 100, 1 + (k % 16));
        keys.feed (dispatch (*q, s * 64, (std::uint64_t) (s + 1) * 64, 0, 64));
    }
    ASSERT_EQ (keys.hanging(), 128);
    ASSERT_EQ (keys.doubleStrikes, 0);

    // One note-off per strike: 4224 note-offs for 4096 slots.
    q->now = 10000;
    // A folded note-off must still count as a release of its own. If the last 128 were simply
    // dropped, each key would keep a count of 1 and hang.
    for (int s = 0; s < strikes; ++s)
        for (int k = 0; k < 128; ++k)
            q->noteOff (s, k, 1 + (k % 16));

    // Forty dispatches are more than enough: 4096 events at 256 each take 16.
    for (int block = 0; block < 40; ++block)
        keys.feed (dispatch (*q, 10000 + block * 64, (std::uint64_t) (10000 + (block + 1) * 64), 0, 64));

    EXPECT_EQ (keys.hanging(), 0);
    EXPECT_EQ (keys.strayOffs, 0);
    // Silence at the host is not enough; a count left above zero would hide the key's next strike.
    for (const auto& h : q->held)
        EXPECT_EQ (h.count, 0);
}

//==================================================================================================
TEST (NoteQueue, TransportStopEndsSoundingNotesAndStartRevivesThem)
{
    auto q = makeQueue();
    q->noteOn (5, 60, 80, 1);
    q->noteOn (6, 64, 90, 2);
    ASSERT_EQ (dispatch (*q, 0, 64, 0, 64).size(), 2u);

    // Stopping sends nothing by itself. The next dispatch ends the sounding keys at its first
    // sample, here offset 17, and the held counts stay so that a start can bring the notes back.
    q->setRunning (false);
    EXPECT_EQ (dispatch (*q, 64, 128, 17, 64), (std::vector<Msg> { off (17, 60), off (17, 64, 2) }));

    // While stopped a new note is held but not sent, and nothing is sent twice.
    q->noteOn (130, 67, 70, 1);
    EXPECT_TRUE (dispatch (*q, 128, 192, 0, 64).empty());

    // Starting again sounds every held note with its own velocity at the start of the sub-block.
    q->setRunning (true);
    EXPECT_EQ (dispatch (*q, 192, 256, 3, 64),
               (std::vector<Msg> { on (3, 60, 80), on (3, 64, 90, 2), on (3, 67, 70) }));

    // A note whose note-off is dispatched while stopped is not revived, and ends only once.
    KeyTracker keys;
    // The tracker joins late, so it is given the notes already sounding; otherwise their note-offs
    // would count as strays.
    keys.feed ({ on (3, 60, 80), on (3, 64, 90, 2), on (3, 67, 70) });
    q->now = 256;
    // Stamped at 260, the release falls due in the same window that silences everything for the
    // stop. Key 60 therefore has two reasons to end but must get one note-off.
    q->noteOff (4, 60, 1);
    q->setRunning (false);
    keys.feed (dispatch (*q, 256, 320, 0, 64));
    q->setRunning (true);
    const auto revived = dispatch (*q, 320, 384, 0, 64);
    keys.feed (revived);
    EXPECT_EQ (revived, (std::vector<Msg> { on (0, 64, 90, 2), on (0, 67, 70) }));
    EXPECT_EQ (keys.strayOffs, 0);
    EXPECT_EQ (keys.doubleStrikes, 0);
}

TEST (NoteQueue, ANoteQueuedWhileStoppedSoundsWhenTheTransportStarts)
{
    auto q = makeQueue();
    q->setRunning (false);
    // Unlike the test above, this note has never sounded, so the start has to send its first
    // note-on and not a repeat.
    q->noteOn (10, 60, 77, 1);
    EXPECT_TRUE (dispatch (*q, 0, 64, 0, 64).empty());

    q->setRunning (true);
    EXPECT_EQ (dispatch (*q, 64, 128, 9, 64), std::vector<Msg> { on (9, 60, 77) });

    // Setting the same state again is not a change.
    q->setRunning (true);
    EXPECT_TRUE (dispatch (*q, 128, 192, 0, 64).empty());
}

TEST (NoteQueue, ClearingEndsWhatSoundsAndForgetsWhatWaits)
{
    auto q = makeQueue();
    q->noteOn (0, 60, 100, 1);
    q->noteOn (0, 61, 100, 1);
    ASSERT_EQ (dispatch (*q, 0, 64, 0, 64).size(), 2u);
    // This release and the note after it are still waiting when the queue is cleared. If the
    // release survived, it would come out as a second note-off for key 60.
    q->noteOff (100, 60, 1);
    q->noteFor (70, 62, 100, 1, 10);

    q->clear();
    // The two sounding keys end at the first sample of the next dispatch, offset 5, and not at the
    // release time that was queued.
    EXPECT_EQ (dispatch (*q, 64, 1024, 5, 960), (std::vector<Msg> { off (5, 60), off (5, 61) }));
    EXPECT_TRUE (dispatch (*q, 1024, 4096, 0, 1024).empty());
    // With every count back at zero, the next strike of any key is heard again.
    for (const auto& h : q->held)
        EXPECT_EQ (h.count, 0);
}

//==================================================================================================
// The engine's own use: notes stamped at the write head, dispatched seconds later at the play
// head in sub-blocks that never cross a multiple of 1024, for any host block size.
namespace
{
    // One host setting: sample rate in Hz and buffer length in samples.
    struct RateAndBlock
    {
        double rate;
        int block;
    };

    class NoteQueueAtHostRates : public ::testing::TestWithParam<RateAndBlock> {};
}

TEST_P (NoteQueueAtHostRates, NotesLandOnTheirSampleAndAllEnd)
{
    const auto [rate, block] = GetParam();
    auto q = makeQueue();

    // The write clock runs five seconds ahead of the play head, so a note stamped now is heard
    // after that delay.
    const auto lag = (std::int64_t) (rate * 5.0);
    // Starts up to 7 s, lengths up to 1 s and the lag of 5 s add up to 13 s, so the run covers the
    // last note-off.
    const auto total = (std::int64_t) (rate * 13.0);

    // Notes of 10 ms to 1 s at random write positions during the first 7 s, each on its own key.
    // The write head starts `lag` samples ahead of the play head, which starts at 0.
    WorldRng rng;
    // A fixed seed gives the same notes on every run, so a failure can be repeated.
    rng.seed (2718);
    using Timeline = std::map<std::pair<int, int>, std::vector<std::pair<std::int64_t, bool>>>;   // key -> (sample, on)
    Timeline expected;
    const int numNotes = 300;
    std::vector<std::int64_t> starts;
    for (int i = 0; i < numNotes; ++i)
        starts.push_back ((std::int64_t) (rng.nextUnit() * rate * 7.0));
    std::sort (starts.begin(), starts.end());

    q->now = (std::uint64_t) lag;
    for (int i = 0; i < numNotes; ++i)
    {
        // Together with the channel this gives each of the 300 notes its own key, on channels 1 to
        // 3. No strikes overlap, so each note must yield exactly one note-on and one note-off.
        const int note = i % 128;
        const int channel = 1 + i / 128;
        const int length = (int) (rate * (0.01 + 0.99 * rng.nextUnit()));
        q->noteFor ((int) starts[(size_t) i], note, 100, channel, length);
        // The clock stays at lag while queueing, so a start offset becomes the absolute play
        // position lag + start.
        expected[{ channel, note }].push_back ({ lag + starts[(size_t) i], true });
        expected[{ channel, note }].push_back ({ lag + starts[(size_t) i] + length, false });
    }

    Timeline heard;
    KeyTracker keys;
    std::int64_t play = 0;
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    while (play < total)
    {
        midi.clear();
        const std::int64_t blockStart = play;
        int v = 0;
        while (v < block)
        {
            const std::int64_t write = play + lag;
            // A sub-block ends at the next multiple of 1024 of the write position or at the end of
            // the host block. At 96000 Hz the write position starts at 480000, which is 768 past a
            // multiple, so a block of 4096 splits into 256, 1024, 1024, 1024 and 768.
            const int b = (int) std::min<std::int64_t> (1024 - (write % 1024), block - v);
            // The window is as long as the sub-block, so positions map one to one onto samples,
            // and v places them after the earlier sub-blocks in the same host buffer.
            q->dispatch (play, (std::uint64_t) (play + b), midi, v, b);
            play += b;
            v += b;
        }
        const auto msgs = messages (midi);
        keys.feed (msgs);
        // The sample counts from the start of the host block, so adding blockStart gives the
        // absolute position to compare.
        for (const auto& m : msgs)
            heard[{ m.channel, m.note }].push_back ({ blockStart + m.sample, m.on });
    }

    // An exact match rules out lost, doubled and shifted events alike, whatever the block size.
    EXPECT_EQ (heard, expected);
    EXPECT_EQ (keys.hanging(), 0);
}

// The sizes include a single sample, odd lengths that drift against the 1024 grid, and 4096, which
// holds several sub-blocks.
INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, NoteQueueAtHostRates,
                          ::testing::Values (RateAndBlock { 44100.0, 1 }, RateAndBlock { 44100.0, 441 },
                                             RateAndBlock { 48000.0, 333 }, RateAndBlock { 48000.0, 1024 },
                                             RateAndBlock { 96000.0, 17 }, RateAndBlock { 96000.0, 4096 }),
                          [] (const auto& info) {
                              return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block);
                          });

//==================================================================================================
TEST (NoteQueue, QueueingAndDispatchingNeitherAllocateNorLock)
{
    auto q = makeQueue();
    juce::MidiBuffer midi;
    // The buffer gets its room before the guard starts, so adding messages later need not grow it.
    midi.ensureSize (64 * 1024);

    WorldRng rng;
    rng.seed (5);

    // The queue, buffer and generator are set up above this line, so the counts cover the calls
    // that run on the audio thread.
    rt::ScopedAudioThread scope;
    for (int sub = 0; sub < 400; ++sub)
    {
        // Notes are stamped 5000 samples ahead of the window being dispatched, so the table holds
        // waiting events while new ones arrive.
        q->now = (std::uint64_t) sub * 512 + 5000;
        for (int i = 0; i < 12; ++i)
            q->noteFor ((int) (rng.nextUnit() * 512), (int) (rng.nextUnit() * 128), 90, 1 + i % 4, (int) (rng.nextUnit() * 20000));
        // The stop and the start ten sub-blocks later put silencing and reviving of held keys
        // under the guard as well.
        if (sub == 200)
            q->setRunning (false);
        if (sub == 210)
            q->setRunning (true);

        midi.clear();
        q->dispatch ((std::int64_t) sub * 512, (std::uint64_t) (sub + 1) * 512, midi, 0, 512);
    }
    // A full table and a crowded dispatch take the slow paths.
    for (int i = 0; i < NoteQueue::numSlots + 100; ++i)
        q->noteOff (i % 300, i % 128, 1 + i % 16);
    midi.clear();
    // A window of 2^30 samples makes everything in the table due at once, far more than one
    // dispatch takes.
    q->dispatch (0, 1u << 30, midi, 0, 512);
    q->clear();
    midi.clear();
    // This dispatch comes after clear, so ending whatever still sounds is measured too.
    q->dispatch (0, 1u << 30, midi, 0, 512);

    EXPECT_TRUE (scope.counts().clean()) << scope.counts();
}
