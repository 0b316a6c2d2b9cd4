/*
 * Drives a WiresSender block by block against a made-up world and checks the MIDI messages, queued
 * events and meters that come out. FakeWorld supplies feature frames through the same callback
 * view the sender reads, BlockRun moves the play and write heads along and records messages at
 * absolute positions, and the hand and CC tests call process directly. The recurring rule is that
 * frame f sounds at (f - 1) * 1024 samples and its note leaves by the lead before that. In these
 * tests prepare comes before the first block, and a WiresRuntime filled from the factory map is
 * then rewired for the case.
 */
#include <gtest/gtest.h>

#include "processor/music/WiresSender.h"
#include "tests/support/RealtimeGuard.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    // Indices into the source arrays. Sources 3 and 5 have no name here because no test needs them
    // by name.
    constexpr int wind = 0, rain = 1, thunder = 2, water = 4, day = 6, hand = 7;

    // A made-up world: a ring of feature frames the way the engine keeps them.
    struct FakeWorld
    {
        std::vector<std::array<WireFeature, 8>> ring = std::vector<std::array<WireFeature, 8>> (4096);
        WiresWorldView view;

        // The view points back at this object, so a copied FakeWorld would still look its frames
        // up in the old one. The tests build it in place and pass it by reference.
        FakeWorld()
        {
            view.context = this;
            view.feature = &lookup;
        }

        static WireFeature lookup (const void* context, std::uint64_t frame, int source) noexcept
        {
            // The mask wraps the frame number into the ring, so frame 4097 reads slot 1. This
            // works because the ring length is a power of two, one more than the mask.
            return static_cast<const FakeWorld*> (context)->ring[(size_t) (frame & 4095)][(size_t) source];
        }

        void event (std::uint64_t frame, int source, float strength, std::uint8_t detail = 0)
        {
            ring[(size_t) (frame & 4095)][(size_t) source].event = strength;
            ring[(size_t) (frame & 4095)][(size_t) source].detail = detail;
        }

        void values (int source, float x, float y)
        {
            // Writing the whole ring makes the value hold at whatever frame the sender looks up,
            // so it stays level until the next call.
            for (auto& f : ring)
            {
                f[(size_t) source].x = x;
                f[(size_t) source].y = y;
            }
        }
    };

    struct Sent
    {
        std::int64_t at;    // absolute play position
        int status, data1, data2;
    };

    // Runs blocks of n samples with the play head from `from` to `to`, the write head `lag` ahead.
    // The sender sees each block as the processor shows it: after the engine rendered it, so the
    // play head it reads is where the block ends.
    struct BlockRun
    {
        WiresSender& sender;
        FakeWorld& world;
        const WiresRuntime& wires;
        // Five seconds at 48 kHz and 2.5 at 96 kHz, enough for the 2000 ms leads of the timing
        // cases to go uncut.
        std::int64_t lag = 240000;
        // -1 means no lane is soloed; otherwise the lane is source * 2, plus 1 for Y.
        int solo = -1;
        std::vector<Sent> sent;

        void blocks (std::int64_t from, std::int64_t to, int n, bool playing = true)
        {
            juce::MidiBuffer midi;
            for (auto pos = from; pos < to; pos += n)
            {
                midi.clear();
                // Write head minus lag gives pos + n, the end of the block, so the sender has to
                // count back n samples to find the block's start.
                world.view.writePos = (std::uint64_t) (pos + n + lag);
                world.view.lagSamples = lag;
                sender.process (world.view, wires, solo, midi, n, playing);

                // Adding the block start makes positions comparable across block sizes. The list
                // is not cleared between calls, so a test that wants a later stretch alone clears
                // it first.
                for (const auto meta : midi)
                    sent.push_back ({ pos + meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
            }
        }

        // The status byte includes the channel: 0x94 is a note-on for channel 5, 0x84 its note-off
        // and 0xB4 a CC there.
        std::vector<Sent> of (int status) const
        {
            std::vector<Sent> out;
            for (const auto& s : sent)
                if (s.status == status)
                    out.push_back (s);
            return out;
        }
    };

    // The factory map leaves wind, thunder, day and hand unwired, so a test gets from those just
    // what it switches on.
    void factory (WiresRuntime& w) { WiresConfig::factoryDefaults().toRuntime (w); }
}

//==============================================================================
struct TimingCase
{
    double rate;
    int block;
    int leadMs;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print a failing case
// in words instead of raw bytes.
void PrintTo (const TimingCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, blocks of " << c.block << ", lead " << c.leadMs << " ms";
}

class WiresSenderTiming : public ::testing::TestWithParam<TimingCase> {};

// A note leaves exactly its lead ahead of the sound of its frame, whatever the host's block size,
// and its note-off never comes before it.
TEST_P (WiresSenderTiming, NotesLeaveTheirLeadAheadOfTheirFrame)
{
    const auto [rate, n, leadMs] = GetParam();
    WiresRuntime wires;
    factory (wires);
    wires.sources[wind].wires = WireBit::Notes;
    wires.sources[wind].leadMs = leadMs;

    WiresSender sender;
    sender.prepare (rate);
    FakeWorld world;
    const std::uint64_t frame = 700;
    world.event (frame, wind, 0.5f);

    // 250 ms at 44100 Hz is 11025 samples, and 2000 ms at 48000 Hz is 96000.
    const auto lead = (std::int64_t) std::llround (leadMs * 0.001 * rate);
    // Frame 700 sounds at 699 * 1024 = 715776; with a lead of 96000 samples its note is due at
    // 619776.
    const auto due = (std::int64_t) (frame - 1) * 1024 - lead;
    const int length = sender.noteLengthSamples();

    BlockRun run { sender, world, wires };
    // The extra 3000 samples put the note inside a block rather than on its edge for block sizes
    // above 1: with 512 it falls at offset 440, with 333 at offset 3. A sender that rounded to
    // block starts would fail.
    const auto from = due - 3 * (std::int64_t) n - 3000;
    run.blocks (from, due + length + 3 * (std::int64_t) n, n);

    const auto ons = run.of (0x94);
    const auto offs = run.of (0x84);
    // Exactly one of each also proves that a frame seen again by a later block does not fire
    // twice.
    ASSERT_EQ (ons.size(), 1u);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (ons[0].at, due);
    EXPECT_EQ (ons[0].data1, 36);
    EXPECT_EQ (ons[0].data2, 64);   // 0.5 * 127 = 63.5, halves to even

    EXPECT_EQ (offs[0].at - ons[0].at, length) << "the length counts from the note-on, at any block size";
}

// The block sizes run from a single sample to more than a whole note. At 48 kHz with blocks of
// 8192, the note-on falls at offset 3000 and the off 5759 samples later, at 8759, which is offset
// 567 of the next block.
INSTANTIATE_TEST_SUITE_P (RatesBlocksAndLeads, WiresSenderTiming,
                          ::testing::Values (TimingCase { 48000.0, 512, 0 }, TimingCase { 48000.0, 512, 2000 },
                                             TimingCase { 44100.0, 1, 250 }, TimingCase { 44100.0, 441, 0 },
                                             TimingCase { 44100.0, 1024, 2000 }, TimingCase { 48000.0, 333, 250 },
                                             TimingCase { 48000.0, 4096, 0 }, TimingCase { 48000.0, 8192, 250 },
                                             TimingCase { 96000.0, 17, 2000 }, TimingCase { 96000.0, 32768, 0 },
                                             TimingCase { 96000.0, 32768, 2000 }),
                          [] (const auto& info) {
                              // Test names may hold just letters, digits and underscores, so the
                              // rate is cast to int to keep the decimal point out.
                              return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.block)
                                     + "_lead" + std::to_string (info.param.leadMs);
                          });

TEST (WiresSender, ALeadBeyondTheLagIsCutToTheLag)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[thunder].wires = WireBit::Notes;
    wires.sources[thunder].leadMs = 5000;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.event (500, thunder, 1.0f);

    BlockRun run { sender, world, wires };
    // The lead asks for 240000 samples at 48 kHz, far more than this lag. The event cannot be
    // known before its frame is written, so the note can go out 2048 samples ahead at best.
    run.lag = 2048;
    const int n = 256;
    // The block from 509568 ends with the write head at 511872, just short of frame 500 at 512000.
    // The next one, from 509824, takes it to 512128 and is the first that can send the note.
    run.blocks (400000, 520000, n);

    const auto ons = run.of (0x95);
    ASSERT_EQ (ons.size(), 1u);
    // Frame 500 exists once the write head reaches 500 * 1024: it goes out in the block whose
    // rendering took the write head there, which ends within one block of 500 * 1024 - lag.
    EXPECT_GE (ons[0].at, 500 * 1024 - 2048 - n);
    EXPECT_LT (ons[0].at, 500 * 1024 - 2048);
}

TEST (WiresSender, ASecondEventCutsTheFirstNoteAtItsOwnOffset)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[wind].wires = WireBit::Notes;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.event (300, wind, 1.0f);
    world.event (303, wind, 0.25f);   // 3072 samples later, inside the 5759-sample note

    BlockRun run { sender, world, wires };
    run.blocks (290 * 1024, 320 * 1024, 480);

    ASSERT_GE (run.sent.size(), 4u);
    // The old note's off must come before the new note's on at the shared position. Both use key
    // 36, so the other order would silence the new note at once. A position of -1 marks one that
    // is not checked.
    const std::vector<std::pair<int, std::int64_t>> expected = {
        { 0x94, 299 * 1024 }, { 0x84, 302 * 1024 }, { 0x94, 302 * 1024 }, { 0x84, -1 },
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (run.sent[i].status, expected[i].first) << i;
        if (expected[i].second >= 0)
        {
            EXPECT_EQ (run.sent[i].at, expected[i].second) << i;
        }
    }
    EXPECT_EQ (run.sent[2].data2, 32);   // 31.75
}

TEST (WiresSender, DayPlaysDuskOneKeyAboveDawnOnItsChannel)
{
    WiresRuntime wires;
    factory (wires);
    // Both outputs are wired, so the same two events can be checked as MIDI notes and as queued
    // OSC events.
    wires.sources[day].wires = WireBit::Notes | WireBit::OscEvents;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.event (100, day, 1.0f, 0);
    world.event (120, day, 1.0f, 1);

    BlockRun run { sender, world, wires };
    run.blocks (90 * 1024, 130 * 1024, 1024);

    const auto ons = run.of (0x96);
    ASSERT_EQ (ons.size(), 2u);
    // The detail value picks the key: 0 plays the source's own note, 48, and 1 the key above it.
    EXPECT_EQ (ons[0].data1, 48);
    EXPECT_EQ (ons[1].data1, 49);

    std::vector<WireEvent> events;
    sender.drainEvents ([&] (const WireEvent& e) { events.push_back (e); });
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[1].source, day);
    EXPECT_EQ (events[1].velocity, 127);
    EXPECT_EQ (events[1].detail, 1);
}

TEST (WiresSender, OnlyWiredEventsAreQueuedAndEngineSourcesPlayNoNotes)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[rain].wires = WireBit::Notes | WireBit::OscEvents;   // the engine plays rain's notes
    wires.sources[wind].wires = WireBit::Notes;                        // wind's notes, but no OSC

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.event (100, rain, 0.5f);
    world.event (100, wind, 0.5f);

    BlockRun run { sender, world, wires };
    run.blocks (95 * 1024, 105 * 1024, 512);

    // Rain's notes bit is set, yet the sender adds no MIDI for it, since sending here as well
    // would double what the engine plays. Its flash and its OSC event still come through.
    EXPECT_TRUE (run.of (0x91).empty());
    EXPECT_EQ (run.of (0x94).size(), 1u);
    // Exchanging with 0 reads the flash and clears it in one step, so a flash set in between
    // cannot be lost.
    EXPECT_EQ (sender.flash[rain].exchange (0.0f), 1.0f);
    EXPECT_EQ (sender.flash[wind].exchange (0.0f), 1.0f);
    EXPECT_EQ (sender.flash[water].exchange (0.0f), 0.0f);

    std::vector<WireEvent> events;
    sender.drainEvents ([&] (const WireEvent& e) { events.push_back (e); });
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].source, rain);
    EXPECT_EQ (events[0].velocity, 64);
}

TEST (WiresSender, AThrownLensFiresTheHandOncePerThrow)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[hand].wires = WireBit::Notes | WireBit::OscEvents;

    // The sign of the throw does not count: -40 is as loud as 8. Slow throws are held at 19 and
    // fast ones at 127, 4.175 lands between them, and NaN takes the lower end.
    const struct { float velocity; int expected; } cases[] = {
        { 0.2f, 19 }, { -0.35f, 19 }, { 8.0f, 127 }, { -40.0f, 127 }, { 4.175f, 83 },
        { std::numeric_limits<float>::quiet_NaN(), 19 },
    };

    for (const auto& c : cases)
    {
        // A fresh sender for each speed, so no lens state, sounding note or queued event carries
        // over from the case before.
        WiresSender sender;
        sender.prepare (48000.0);
        FakeWorld world;
        juce::MidiBuffer midi;

        auto block = [&] (int lensState) {
            midi.clear();
            world.view.lensOutState[2] = lensState;
            world.view.lensOutVelocity[2] = c.velocity;
            sender.process (world.view, wires, -1, midi, 256, true);
            int ons = 0;
            // The second throw comes while the first note still sounds, so a note-off may share
            // the block; the filter counts note-ons alone.
            for (const auto meta : midi)
                if ((meta.data[0] & 0xF0) == 0x90)
                {
                    ++ons;
                    EXPECT_EQ (meta.data[0], 0x97);   // channel 8
                    EXPECT_EQ (meta.data[1], 60);
                    EXPECT_EQ (meta.data[2], c.expected) << c.velocity;
                    EXPECT_EQ (meta.samplePosition, 0);
                }
            return ons;
        };

        // State 3 is the thrown one, and what fires is the change into it. The sender therefore
        // has to remember the state from the block before, and leaving state 3 arms it again.
        EXPECT_EQ (block (1), 0);
        EXPECT_EQ (block (3), 1);
        EXPECT_EQ (block (3), 0) << "staying thrown fires once";
        EXPECT_EQ (block (0), 0);
        EXPECT_EQ (block (3), 1) << "a new throw fires again";

        std::vector<WireEvent> events;
        sender.drainEvents ([&] (const WireEvent& e) { events.push_back (e); });
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].source, hand);
        // The layer tells which lens was thrown, here index 2.
        EXPECT_EQ (events[0].layer, 2);
    }
}

TEST (WiresSender, CcPassesRunAtTheCcRateAndSendOnlyChanges)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[wind].wires = WireBit::CcX | WireBit::CcY;
    wires.ccHz = 60;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.values (wind, 0.5f, 1.0f);

    juce::MidiBuffer midi;
    auto block = [&] {
        midi.clear();
        sender.process (world.view, wires, -1, midi, 2048, true);
        std::vector<std::array<int, 4>> ccs;
        for (const auto meta : midi)
            ccs.push_back ({ meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
        return ccs;
    };

    // Passes every 800 samples: at 0, 800 and 1600; only the first sends, the rest is unchanged.
    const std::vector<std::array<int, 4>> first = { { 0, 0xB4, 20, 64 }, { 0, 0xB4, 21, 127 } };
    EXPECT_EQ (block(), first);
    // This block has its passes at offsets 352, 1152 and 1952, and all three find the values
    // already sent.
    EXPECT_TRUE (block().empty());

    world.values (wind, 0.25f, 1.0f);
    // The third block starts at 4096 and the next pass is due at 4800, hence offset 704. X goes
    // from 64 to 32 while Y is unchanged and stays silent.
    auto changed = block();
    ASSERT_EQ (changed.size(), 1u);
    EXPECT_EQ (changed[0][2], 20);
    EXPECT_EQ (changed[0][3], 32);
    EXPECT_EQ (changed[0][0], 704) << "passes keep their 800-sample spacing across blocks";

    // A new CC number or channel is sent even with the same value.
    wires.sources[wind].ccY = 90;
    wires.sources[wind].channel = 99;   // clamped to 16
    // X is sent again although its number and value are the same, because the channel moved from 5
    // to 16. A value counts as sent for one channel and CC number together.
    auto moved = block();
    ASSERT_EQ (moved.size(), 2u);
    EXPECT_EQ (moved[0][1], 0xBF);
    EXPECT_EQ (moved[1][1], 0xBF);
    EXPECT_EQ (moved[1][2], 90);
}

// The CC clock counts from the first block after prepare, whatever the block size; a pass that
// falls exactly on a block boundary opens the next block instead of closing this one early.
TEST (WiresSender, CcPassesKeepTheirClockAcrossBlockBoundaries)
{
    // With blocks of 480 the second pass, at 1600, is offset 160 of the block that starts at 1440.
    // With blocks of 400 it falls exactly on a boundary and must appear at offset 0 of the block
    // starting there.
    for (int blockSize : { 480, 400, 1600, 333, 1 })
    {
        SCOPED_TRACE (blockSize);
        WiresRuntime wires;
        factory (wires);
        wires.sources[wind].wires = WireBit::CcX;
        wires.ccHz = 30; // a pass every 1600 samples at 48 kHz

        WiresSender sender;
        sender.prepare (48000.0);
        FakeWorld world;

        std::vector<std::int64_t> passes;
        juce::MidiBuffer midi;
        std::int64_t start = 0;
        int value = 0;

        while (start < 48000)
        {
            // A new value every block, so every pass sends.
            world.values (wind, (float) (value++ % 100) / 127.0f, 0.0f);
            midi.clear();
            sender.process (world.view, wires, -1, midi, blockSize, true);
            for (const auto meta : midi)
                passes.push_back (start + meta.samplePosition);
            start += blockSize;
        }

        // Without this, a sender that sent nothing at all would pass, as the loop below would have
        // nothing to compare.
        ASSERT_FALSE (passes.empty());
        for (size_t i = 0; i < passes.size(); ++i)
            EXPECT_EQ (passes[i], (std::int64_t) i * 1600) << "pass " << i;
    }
}

TEST (WiresSender, ASoloedLaneIsTheOnlyCcSent)
{
    WiresRuntime wires;
    factory (wires);
    for (int s = 0; s < 8; ++s)
        wires.sources[(size_t) s].wires = WireBit::CcX | WireBit::CcY | WireBit::Notes;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    for (int s = 0; s < 8; ++s)
        world.values (s, 0.5f, 0.5f);
    world.event (100, wind, 1.0f);

    BlockRun run { sender, world, wires };
    // Lane 5, the Y axis of thunder.
    run.solo = thunder * 2 + 1;
    run.blocks (95 * 1024, 105 * 1024, 1024);

    std::vector<Sent> ccs;
    for (const auto& s : run.sent)
        if ((s.status & 0xF0) == 0xB0)
            ccs.push_back (s);

    // The values stay level for the whole run, so the soloed lane sends once and the other fifteen
    // not at all.
    ASSERT_EQ (ccs.size(), 1u);
    EXPECT_EQ (ccs[0].status, 0xB5);   // THUNDER on channel 6
    EXPECT_EQ (ccs[0].data1, 25);
    EXPECT_EQ (run.of (0x94).size(), 1u) << "notes ignore the solo";
}

TEST (WiresSender, MidiOffSendsNoNotesOrCcs)
{
    WiresRuntime wires;
    factory (wires);
    wires.midiOut = 0;
    wires.sources[wind].wires = WireBit::Notes | WireBit::CcX | WireBit::OscEvents;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.values (wind, 0.7f, 0.1f);
    world.event (100, wind, 1.0f);

    BlockRun run { sender, world, wires };
    run.blocks (95 * 1024, 105 * 1024, 512);
    EXPECT_TRUE (run.sent.empty());
    // The switch covers MIDI alone: the event is still found and queued for OSC.
    EXPECT_EQ (sender.numQueuedEvents(), 1) << "OSC is not MIDI";
}

TEST (WiresSender, StoppingEndsNotesAndForgetsTheCcsSent)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[wind].wires = WireBit::Notes | WireBit::CcX | WireBit::OscEvents;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.values (wind, 0.5f, 0.0f);
    world.event (100, wind, 1.0f);
    world.event (110, wind, 1.0f);

    BlockRun run { sender, world, wires };
    run.lag = 4096;
    // The run covers 1024 samples of a 5759-sample note, so the note is still sounding when the
    // transport stops below.
    run.blocks (99 * 1024, 100 * 1024, 256);   // the note starts at 99 * 1024
    ASSERT_EQ (run.of (0x94).size(), 1u);
    ASSERT_EQ (run.of (0xB4).size(), 1u);

    run.sent.clear();
    run.blocks (100 * 1024, 100 * 1024 + 256, 256, false);
    // The single message is the note-off, so the stopping block carries no CC either.
    ASSERT_EQ (run.sent.size(), 1u);
    EXPECT_EQ (run.sent[0].status, 0x84);
    EXPECT_EQ (run.sent[0].at, 100 * 1024) << "at the start of the stopping block";

    // While stopped: frames are still scanned and values followed, but nothing fires.
    run.sent.clear();
    // Empties what the first note left behind, so that a zero count and a dark flash below can be
    // put down to the stopped blocks.
    sender.drainEvents ([] (const WireEvent&) {});
    sender.flash[wind] = 0.0f;
    world.values (wind, 0.75f, 0.0f);
    // The second event, frame 110, would sound at 109 * 1024, inside this stopped stretch.
    run.blocks (100 * 1024 + 256, 112 * 1024, 256, false);
    EXPECT_TRUE (run.sent.empty());
    EXPECT_EQ (sender.numQueuedEvents(), 0);
    EXPECT_EQ (sender.flash[wind].load(), 0.0f);
    EXPECT_EQ (sender.lastX[wind].load(), 0.75f);

    // Playing again: the CC goes out again at the first pass.
    run.blocks (112 * 1024, 112 * 1024 + 2048, 256, true);
    // One message although the value holds for the whole stretch: 0.75 * 127 = 95.25 goes out as
    // 95, and later passes find it unchanged.
    ASSERT_EQ (run.of (0xB4).size(), 1u);
    EXPECT_EQ (run.of (0xB4)[0].data2, 95);
}

TEST (WiresSender, PrepareReleasesSoundingNotesAtTheNextBlock)
{
    WiresRuntime wires;
    factory (wires);
    wires.sources[hand].wires = WireBit::Notes;

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    juce::MidiBuffer midi;
    // Starts a note directly, without frames or a lens, and puts the note-on into the buffer at
    // once.
    sender.trigger (hand, 1.0f, 0, 0, 10, wires, true, midi);
    ASSERT_EQ (midi.getNumEvents(), 1);

    // Prepare is given no MIDI buffer, so it cannot send the note-off itself. It has to keep the
    // note in mind until process can release it, or the note would hang.
    sender.prepare (44100.0);
    midi.clear();
    sender.process (world.view, wires, -1, midi, 64, true);
    ASSERT_EQ (midi.getNumEvents(), 1);
    const auto meta = *midi.begin();
    EXPECT_EQ (meta.data[0], 0x87);
    EXPECT_EQ (meta.samplePosition, 0);
    // The length follows the new rate: 5291 samples at 44100 Hz against 5759 at 48000 Hz.
    EXPECT_EQ (sender.noteLengthSamples(), 5291);
}

TEST (WiresSender, NonFiniteWorldValuesMakeValidMidi)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    WiresRuntime wires;
    factory (wires);
    // All six bits, so notes, CCs and OSC events are wired together and bad values reach each kind
    // of output.
    for (int s = 0; s < 8; ++s)
        wires.sources[(size_t) s].wires = 63;
    wires.sources[wind].leadMs = std::numeric_limits<std::int32_t>::max();
    // The note is limited to 127 before it is sent. The event with detail 1 asks for one key
    // higher still, which must neither overflow the integer nor leave the MIDI range.
    wires.sources[day].note = std::numeric_limits<std::int32_t>::max();

    WiresSender sender;
    sender.prepare (48000.0);
    FakeWorld world;
    world.values (wind, nan, inf);
    world.values (rain, -inf, 2.0f);
    world.event (100, thunder, inf);
    world.event (101, day, nan);
    world.event (102, day, 1.0f, 1);
    // The hand takes its two values from the view instead of the ring. NaN has to become 0 and
    // infinity 1, as the last two checks show.
    world.view.handPull = nan;
    world.view.handWindGain = inf;

    BlockRun run { sender, world, wires };
    run.blocks (95 * 1024, 110 * 1024, 700);

    // The bytes were stored as plain ints, so a data byte with its top bit set shows as 128 or
    // more and fails here.
    for (const auto& s : run.sent)
    {
        EXPECT_GE (s.status, 0x80);
        EXPECT_LT (s.data1, 128);
        EXPECT_LT (s.data2, 128);
    }
    // Using at() makes a missing note throw and fail the test, where operator[] would read past
    // the end.
    EXPECT_EQ (run.of (0x95).at (0).data2, 127);
    EXPECT_EQ (run.of (0x96).at (0).data1, 127);
    EXPECT_EQ (sender.lastX[hand].load(), 0.0f);
    EXPECT_EQ (sender.lastY[hand].load(), 1.0f);
}

TEST (WiresSender, ProcessingABlockNeverAllocatesOrLocks)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        WiresRuntime wires;
        factory (wires);
        for (int s = 0; s < 8; ++s)
            wires.sources[(size_t) s].wires = 63;
        wires.ccHz = 60;

        WiresSender sender;
        sender.prepare (rate);
        FakeWorld world;
        // An event in every third frame, spread over sources 0 to 6. The hand is left out because
        // its events come from lens throws.
        for (std::uint64_t m = 0; m < 4096; m += 3)
            world.event (m, (int) (m % 7), 0.8f, (std::uint8_t) (m & 1));
        for (int s = 0; s < 8; ++s)
            world.values (s, 0.3f, 0.6f);

        juce::MidiBuffer midi;
        // Reserved before the guarded stretch, so growth of the test's own buffer is not blamed on
        // the sender.
        midi.ensureSize (8192);
        std::int64_t pos = 0;
        const std::int64_t lag = 8192;

        // Counting starts here, after the setup that is free to allocate, and covers the blocks
        // below for this rate.
        rt::ScopedAudioThread scope;
        for (int block : { 1, 17, 333, 1024, 4096 })
        {
            // The position carries on when the block size changes, so the write head moves forward
            // without a jump across the five sizes.
            for (int i = 0; i < 40; ++i, pos += block)
            {
                midi.clear();
                world.view.writePos = (std::uint64_t) (pos + block + lag);
                world.view.lagSamples = lag;
                // A new throw every fourth block, with the lens released in between so that it can
                // fire again.
                world.view.lensOutState[1] = (i % 4 == 0) ? 3 : 0;
                // The solo cycles through none and lanes 0 to 3, and one block in nine is stopped,
                // so the code for starting, stopping and releasing notes runs under the guard too.
                sender.process (world.view, wires, (i % 5) - 1, midi, block, i % 9 != 8);
            }
        }
        EXPECT_TRUE (scope.counts().clean()) << rate << " " << scope.counts();
    }
}
