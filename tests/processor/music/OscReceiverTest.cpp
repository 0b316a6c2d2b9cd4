// The OSC output heard by a receiver written elsewhere: Debian's oscdump (liblo-tools).

#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/OscDump.h"
#include "tests/support/TestHelpers.h"

#include <algorithm>

using testing_support::DumpedMessage;
using testing_support::OscDump;
using testing_support::ScopedUserFolder;

namespace
{
    // Source numbers, used as the index into wires and values and as {i} in a route. Routes lie
    // flat, three to a source: source * 3 is x, + 1 is y and + 2 is trig, so the trig route of
    // bugs is 3 * 3 + 2 = 11.
    constexpr int rain = 1, bugs = 3, water = 4, far = 5, day = 6, hand = 7;

    // Runs a whole processor against a live oscdump process, so the tests judge the bytes that
    // arrive rather than the calls that were made. A test sets wires, values and routes first and
    // calls enable() last, because the first tick already sends what it finds.
    class OscReceiver : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const auto program = testing_support::findOscDump();

            // A skip ends SetUp() with both pointers still null. TearDown() runs even so, and
            // resetting a null unique_ptr does nothing.
            if (program == juce::File())
                GTEST_SKIP() << "oscdump is not installed (Debian package liblo-tools; scripts/setup.sh installs it)";

            dump = std::make_unique<OscDump> (program);
            ASSERT_TRUE (dump->isReady()) << "oscdump did not start listening on 127.0.0.1";

            proc = std::make_unique<GloamwoodProcessor>();
        }

        void TearDown() override
        {
            // The sender goes before the receiver, so the processor never outlives the port it
            // sends to.
            proc.reset();
            dump.reset();
        }

        // Switches the output on towards oscdump, as the page does.
        void enable (int hz = 60)
        {
            proc->oscConfig.enabled = true;
            proc->oscConfig.host = "127.0.0.1";
            proc->oscConfig.port = dump->getPort();
            proc->oscConfig.continuousHz = hz;
            // Saving is what applies the edited config to the output. A numeric host needs no name
            // lookup, so the connection is expected at once, without running the message loop.
            proc->saveOscSettings();
            ASSERT_TRUE (proc->oscOutput.isConnected());
        }

        // Replaces the whole bit set of the source, so bits that belong together must be passed in
        // one call.
        void wire (int source, int bits) { proc->wiresRuntime.sources[(size_t) source].wires = bits; }

        // Writes the values the output compares on its ticks; nothing is sent from here.
        void setValues (int source, float x, float y)
        {
            proc->wiresSender.lastX[(size_t) source] = x;
            proc->wiresSender.lastY[(size_t) source] = y;
        }

        static size_t count (const std::vector<DumpedMessage>& ms, const std::string& address)
        {
            return (size_t) std::count_if (ms.begin(), ms.end(), [&] (const auto& m) { return m.address == address; });
        }

        // Waits until `address` arrived, then for one more heartbeat so later ticks have run too.
        bool waitForThenABeat (const std::string& address, int timeoutMs = 5000)
        {
            if (! dump->waitFor ([&] (const auto& ms) { return count (ms, address) > 0; }, timeoutMs))
                return false;

            // Counted only after the address has arrived, so a heartbeat from before that moment
            // cannot satisfy the second wait. Values that later ticks wrongly repeat then get a
            // chance to show up in the counts.
            const auto beats = count (dump->messages(), "/qx/gloamwood/alive");
            return dump->waitFor ([&] (const auto& ms) { return count (ms, "/qx/gloamwood/alive") > beats; }, 3000);
        }

        // Built before SetUp() and destroyed after TearDown(), so it is in place for the
        // processor's whole life.
        ScopedUserFolder folder;
        std::unique_ptr<OscDump> dump;
        std::unique_ptr<GloamwoodProcessor> proc;
    };
}

TEST_F (OscReceiver, HeartbeatCarriesACountingInt32AboutOnceASecond)
{
    enable (60);

    ASSERT_TRUE (dump->waitFor ([] (const auto& ms) { return count (ms, "/qx/gloamwood/alive") >= 3; }, 8000));

    const auto beats = dump->messagesTo ("/qx/gloamwood/alive");
    for (size_t i = 0; i < beats.size(); ++i)
    {
        EXPECT_EQ (beats[i].types, "i");
        ASSERT_EQ (beats[i].args.size(), 1u);
        // The counter starts at 0 and rises by one a beat, so beat i carries i; a lost or repeated
        // beat would break the match.
        EXPECT_EQ (beats[i].intArg (0), (int) i);
    }

    // Nothing else is wired, so nothing else is sent.
    EXPECT_EQ (dump->messages().size(), beats.size());
}

TEST_F (OscReceiver, EventsArriveAsHitThenTrigWithTheirArgumentTypes)
{
    for (int s : { rain, bugs, day, hand })
        wire (s, WireBit::OscEvents);

    // Bugs is source 3, so {i+1} gives /light/4/level. Only the trig is rerouted and scaled to an
    // integer; the hit keeps its default address and its float level.
    proc->oscConfig.routes[(size_t) (bugs * 3 + 2)] = { "/light/{i+1}/level", 0.0f, 255.0f, true };
    enable();

    // The second field divided by 127 becomes the level in both messages, and the last two fields
    // arrive unchanged as the final integers of the hit.
    proc->wiresSender.pushEvent ({ (std::uint8_t) rain, 64, 0, 0 });
    proc->wiresSender.pushEvent ({ (std::uint8_t) day, 127, 1, 0 });
    proc->wiresSender.pushEvent ({ (std::uint8_t) hand, 100, 0, 3 });
    proc->wiresSender.pushEvent ({ (std::uint8_t) bugs, 127, 0, 0 });
    proc->wiresSender.pushEvent ({ (std::uint8_t) bugs, 64, 0, 0 });

    // The second /light/4/level is the trig of the last event pushed, so once it is in, the
    // earlier messages should be too. Five events with a hit and a trig each make the ten expected
    // below.
    ASSERT_TRUE (dump->waitFor ([] (const auto& ms) { return count (ms, "/light/4/level") >= 2; }, 5000));

    const auto all = dump->messages();
    std::vector<DumpedMessage> events;
    std::copy_if (all.begin(), all.end(), std::back_inserter (events),
                  [] (const auto& m) { return m.address != "/qx/gloamwood/alive"; });
    ASSERT_EQ (events.size(), 10u);

    const struct { const char* address; const char* types; std::vector<double> args; } expected[] = {
        { "/qx/gloamwood/rain/0/hit", "ifii", { 60, 64.0 / 127.0, 0, 0 } },
        { "/qx/gloamwood/rain/0/trig", "f", { 64.0 / 127.0 } },
        { "/qx/gloamwood/day/0/hit", "ifii", { 49, 1.0, 1, 0 } },      // dusk: note 48 + 1
        { "/qx/gloamwood/day/0/trig", "f", { 1.0 } },
        { "/qx/gloamwood/hand/0/hit", "ifii", { 60, 100.0 / 127.0, 0, 3 } },
        { "/qx/gloamwood/hand/0/trig", "f", { 100.0 / 127.0 } },
        { "/qx/gloamwood/bugs/0/hit", "ifii", { 60, 1.0, 0, 0 } },
        { "/light/4/level", "i", { 255 } },
        { "/qx/gloamwood/bugs/0/hit", "ifii", { 60, 64.0 / 127.0, 0, 0 } },
        { "/light/4/level", "i", { 129 } },                            // 128.504 rounds up
    };

    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& got = events[i];
        const auto& want = expected[i];
        EXPECT_EQ (got.address, want.address) << "message " << i;
        EXPECT_EQ (got.types, want.types) << want.address;
        // Fatal, because the loop below indexes the received arguments by the expected count.
        ASSERT_EQ (got.args.size(), want.args.size()) << want.address;

        for (size_t a = 0; a < want.args.size(); ++a)
        {
            // Integers must match exactly, while floats get a tolerance for the decimal text they
            // are read back from and for single precision.
            if (got.types[a] == 'i')
                EXPECT_EQ (got.intArg (a), (int) want.args[a]) << want.address << " argument " << a;
            else
                EXPECT_NEAR (got.floatArg (a), want.args[a], 1.0e-5) << want.address << " argument " << a;
        }
    }
}

TEST_F (OscReceiver, ValuesAreSentOnChangeOnly)
{
    wire (water, WireBit::OscX | WireBit::OscY);
    wire (far, WireBit::OscY);
    proc->oscConfig.sendCombinedXy = true;
    setValues (water, 0.25f, 0.75f);
    setValues (far, 0.5f, 0.125f);
    // Enabled after the values are set; otherwise a first tick could send the initial values and
    // the counts of one would not hold.
    enable();

    ASSERT_TRUE (waitForThenABeat ("/qx/gloamwood/water/0/xy"));

    auto ms = dump->messages();
    const auto x = dump->messagesTo ("/qx/gloamwood/water/0/x");
    const auto y = dump->messagesTo ("/qx/gloamwood/water/0/y");
    const auto xy = dump->messagesTo ("/qx/gloamwood/water/0/xy");
    // Exactly one message each, although further ticks ran before the heartbeat: an unchanged
    // value is not repeated.
    ASSERT_EQ (x.size(), 1u);
    ASSERT_EQ (y.size(), 1u);
    ASSERT_EQ (xy.size(), 1u);
    EXPECT_EQ (x[0].types, "f");
    EXPECT_NEAR (x[0].floatArg (0), 0.25, 1e-6);
    EXPECT_NEAR (y[0].floatArg (0), 0.75, 1e-6);
    EXPECT_EQ (xy[0].types, "ff");
    EXPECT_NEAR (xy[0].floatArg (0), 0.25, 1e-6);
    EXPECT_NEAR (xy[0].floatArg (1), 0.75, 1e-6);

    // FAR has only y wired: no x and no xy.
    EXPECT_EQ (count (ms, "/qx/gloamwood/far/0/y"), 1u);
    EXPECT_EQ (count (ms, "/qx/gloamwood/far/0/x"), 0u);
    EXPECT_EQ (count (ms, "/qx/gloamwood/far/0/xy"), 0u);

    // A change below 0.0001 is not sent; a change of x alone sends x and y again.
    setValues (water, 0.25005f, 0.75f);
    // 300 ms spans many ticks at 60 Hz. The returned list still includes the first message, so a
    // count of one means nothing new came for the step of 0.00005.
    ms = dump->collectFor (300);
    EXPECT_EQ (count (ms, "/qx/gloamwood/water/0/x"), 1u);

    setValues (water, 0.5f, 0.75f);
    ASSERT_TRUE (dump->waitFor ([] (const auto& m) { return count (m, "/qx/gloamwood/water/0/y") >= 2; }, 3000));
    EXPECT_NEAR (dump->messagesTo ("/qx/gloamwood/water/0/x").back().floatArg (0), 0.5, 1e-6);
}

TEST_F (OscReceiver, RoutesMapValuesAndABadAddressIsSkippedWhileTheRestGoesOn)
{
    wire (0, WireBit::OscX);
    wire (rain, WireBit::OscX | WireBit::OscEvents);
    wire (far, WireBit::OscX | WireBit::OscY);
    proc->oscConfig.routes[0] = { "wind/x", 0.0f, 1.0f, false };                        // no leading slash
    proc->oscConfig.routes[(size_t) (rain * 3)] = { "/rain level", 0.0f, 1.0f, false }; // a space
    proc->oscConfig.routes[(size_t) (rain * 3 + 2)] = { juce::String::fromUTF8 ("/pluie/\xc3\xa9t\xc3\xa9"), 0.0f, 1.0f, false };
    // The range may start below zero: 0.75 maps to -1 + 0.75 * 2 = 0.5. The y route below gives
    // 0.333 * 100 = 33.3, sent as the integer 33.
    proc->oscConfig.routes[(size_t) (far * 3)] = { "/far/{i}/x", -1.0f, 1.0f, false };
    proc->oscConfig.routes[(size_t) (far * 3 + 1)] = { "/far/{i}/y", 0.0f, 100.0f, true };
    setValues (0, 0.5f, 0.5f);
    setValues (rain, 0.5f, 0.5f);
    setValues (far, 0.75f, 0.333f);
    enable();

    proc->wiresSender.pushEvent ({ (std::uint8_t) rain, 127, 0, 0 });

    ASSERT_TRUE (waitForThenABeat ("/far/5/y"));
    // A second heartbeat shows that the rejected addresses did not stop the timer.
    ASSERT_TRUE (dump->waitFor ([] (const auto& m) { return count (m, "/qx/gloamwood/alive") >= 2; }, 4000));

    const auto ms = dump->messages();
    const auto fx = dump->messagesTo ("/far/5/x");
    const auto fy = dump->messagesTo ("/far/5/y");
    ASSERT_EQ (fx.size(), 1u);
    ASSERT_EQ (fy.size(), 1u);
    EXPECT_EQ (fx[0].types, "f");
    EXPECT_NEAR (fx[0].floatArg (0), 0.5, 1e-6);
    EXPECT_EQ (fy[0].types, "i");
    EXPECT_EQ (fy[0].intArg (0), 33);

    // The rain's hit has a good default address and still goes out; its routed trig does not.
    EXPECT_EQ (count (ms, "/qx/gloamwood/rain/0/hit"), 1u);
    EXPECT_EQ (count (ms, "/qx/gloamwood/rain/0/trig"), 0u);
    // Nothing else may arrive, which also proves that a rejected route does not fall back to the
    // default address. The rfind from position 0 tests for a prefix.
    for (const auto& m : ms)
        EXPECT_TRUE (m.address == "/qx/gloamwood/alive" || m.address == "/qx/gloamwood/rain/0/hit"
                     || m.address.rfind ("/far/", 0) == 0) << m.address;

    const auto rejected = proc->oscOutput.getRejectedAddresses();
    EXPECT_TRUE (rejected.contains ("wind/x"));
    EXPECT_TRUE (rejected.contains ("/rain level"));
    // The third entry is the accented trig address; each bad address is listed once.
    EXPECT_EQ (rejected.size(), 3);
}

TEST_F (OscReceiver, ASoloedLaneSendsOnlyItselfAndNoEvents)
{
    wire (rain, WireBit::OscX | WireBit::OscY | WireBit::OscEvents);
    wire (water, WireBit::OscX | WireBit::OscY);
    proc->oscConfig.sendCombinedXy = true;
    setValues (rain, 0.1f, 0.2f);
    setValues (water, 0.3f, 0.4f);
    // Solo counts two lanes to a source, x then y, so 1 * 2 + 1 = 3 is the y lane of rain. Its x,
    // the combined xy and its events must stay silent although they are wired.
    proc->soloIndex = rain * 2 + 1;
    enable();

    proc->wiresSender.pushEvent ({ (std::uint8_t) rain, 90, 0, 0 });
    ASSERT_TRUE (waitForThenABeat ("/qx/gloamwood/rain/0/y"));

    for (const auto& m : dump->messages())
        EXPECT_TRUE (m.address == "/qx/gloamwood/alive" || m.address == "/qx/gloamwood/rain/0/y") << m.address;

    EXPECT_EQ (proc->wiresSender.numQueuedEvents(), 0) << "the event was drained all the same";
}

TEST_F (OscReceiver, EventsQueuedWhileOffGoOutOnTheFirstTick)
{
    wire (rain, WireBit::OscEvents);

    // Levels run from 1 to 127 and then start again, so the level tells which push an event came
    // from.
    for (int i = 0; i < 200; ++i)
        proc->wiresSender.pushEvent ({ (std::uint8_t) rain, (std::uint8_t) (1 + i % 127), 0, 0 });

    testing_support::pumpMessages (100);
    // The queue holds 127 events and nothing drains it while the output is off. The first 127
    // pushes stay and the other 73 are dropped; had the oldest been dropped instead, the first hit
    // below would carry 74, not 1.
    EXPECT_EQ (proc->wiresSender.numQueuedEvents(), 127);

    enable();
    // The trig follows its hit, so 127 trigs mean the hits have been sent as well.
    ASSERT_TRUE (dump->waitFor ([] (const auto& ms) { return count (ms, "/qx/gloamwood/rain/0/trig") >= 127; }, 5000));

    const auto hits = dump->messagesTo ("/qx/gloamwood/rain/0/hit");
    ASSERT_EQ (hits.size(), 127u);
    for (size_t i = 0; i < hits.size(); ++i)
        EXPECT_NEAR (hits[i].floatArg (1), (double) (1 + i % 127) / 127.0, 1e-5) << "oldest first";
}

TEST_F (OscReceiver, ChangingTheTargetMovesTheOutput)
{
    enable (60);
    ASSERT_TRUE (dump->waitFor ([] (const auto& ms) { return count (ms, "/qx/gloamwood/alive") >= 1; }, 4000));

    // An unreachable target: the page shows it as not sending, and the timer keeps running.
    proc->oscConfig.host = "::1";
    proc->saveOscSettings();
    testing_support::pumpMessages (100);
    EXPECT_FALSE (proc->oscOutput.isConnected());
    // Forgets the beats heard before the switch, so the next count covers only the time on the
    // unreachable target.
    dump->clear();
    // 1300 ms is longer than the gap between beats, so at least one falls due and goes unheard.
    EXPECT_EQ (count (dump->collectFor (1300), "/qx/gloamwood/alive"), 0u);

    // Back to the receiver: beats arrive again, and the counter went on counting meanwhile.
    proc->oscConfig.host = "127.0.0.1";
    proc->saveOscSettings();
    EXPECT_TRUE (proc->oscOutput.isConnected());
    ASSERT_TRUE (dump->waitFor ([] (const auto& ms) { return count (ms, "/qx/gloamwood/alive") >= 1; }, 4000));
    // Beat 0 was heard before the switch and at least beat 1 fell due during the silence, so the
    // first one heard afterwards is 2 or higher. A counter restarted by the new settings would
    // show 0.
    EXPECT_GE (dump->messagesTo ("/qx/gloamwood/alive").front().intArg (0), 2);
}
