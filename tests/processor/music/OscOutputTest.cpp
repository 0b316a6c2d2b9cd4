#include <gtest/gtest.h>

#include "processor/music/OscOutput.h"
#include "tests/support/TestHelpers.h"

#include <atomic>
#include <limits>
#include <thread>

using core::osc::OscConfig;
using core::osc::OscOutput;
using core::osc::Route;
using testing_support::pumpMessages;

namespace
{
    OscConfig enabledConfig (const juce::String& host, int hz = 30)
    {
        OscConfig c;
        c.enabled = true;
        c.host = host;
        c.port = 9;   // discard; nothing here listens for it
        c.continuousHz = hz;
        return c;
    }

    // Runs the message loop until the condition holds or the time runs out.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! condition() && juce::Time::getMillisecondCounterHiRes() < end)
            pumpMessages (10);
        return condition();
    }
}

TEST (OscOutput, RouteTemplatesExpandTheSourceIndex)
{
    const struct { const char* address; int source; const char* expected; } cases[] = {
        { "/light/{i+1}/level", 3, "/light/4/level" },
        { "/a/{i}", 2, "/a/2" },
        { "/a/{i-1}", 0, "/a/-1" },
        { "/a/{i-5}", 2, "/a/-3" },
        { "/a/{ i + 2 }", 1, "/a/3" },
        { "/a/{i+-3}", 5, "/a/2" },
        { "/a/{index}", 7, "/a/7" },
        { "/a/{x}/b", 2, "/a/{x}/b" },
        { "/a/{i", 2, "/a/{i" },
        { "/a/}{i}", 4, "/a/}4" },
        { "/{i}/{i+10}/{j}", 1, "/1/11/{j}" },
        { "/plain", 6, "/plain" },
        { "/a/{i+2147483647}", 7, "/a/2147483647" },      // saturates instead of overflowing
        { "/a/{i+99999999999999}", 1, "/a/2147483647" },
        { "/a/{i-99999999999999}", 1, "/a/-2147483647" },
        { "/a/{i+12abc}", 0, "/a/12" },
        { "/a/{i+abc}", 9, "/a/9" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (OscOutput::expandRoute (c.address, c.source), c.expected) << c.address;
}

TEST (OscOutput, MappedValuesFollowTheRouteRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float big = std::numeric_limits<float>::max();

    struct Case { Route route; float value; bool isInt; double expected; };
    const Case cases[] = {
        { { "/a", 0.0f, 255.0f, true }, 1.0f, true, 255 },
        { { "/a", 0.0f, 255.0f, true }, 64.0f / 127.0f, true, 129 },      // 128.504
        { { "/a", 0.0f, 255.0f, true }, 2.0f, true, 255 },                // clamped to 1 first
        { { "/a", 0.0f, 255.0f, true }, -1.0f, true, 0 },
        { { "/a", 0.0f, 255.0f, true }, nan, true, 0 },
        { { "/a", 0.0f, 5.0f, true }, 0.5f, true, 2 },                    // 2.5: halves to even
        { { "/a", 0.0f, 7.0f, true }, 0.5f, true, 4 },                    // 3.5
        { { "/a", -big, big, true }, 1.0f, true, 2147483647.0 },          // beyond int32: saturates
        { { "/a", -big, big, true }, 0.0f, true, -2147483648.0 },
        { { "/a", 10.0f, -10.0f, false }, 0.25f, false, 5.0 },
        { { "/a", -big, big, false }, 1.0f, false, (double) big },         // no overflow to infinity
        { { "/a", 0.0f, 1.0f, false }, nan, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto arg = OscOutput::mappedArgument (c.route, c.value);
        ASSERT_EQ (arg.isInt32(), c.isInt) << c.route.min << ".." << c.route.max << " at " << c.value;

        if (c.isInt)
            EXPECT_EQ ((double) arg.getInt32(), c.expected) << c.route.min << ".." << c.route.max << " at " << c.value;
        else
            EXPECT_FLOAT_EQ (arg.getFloat32(), (float) c.expected) << c.route.min << ".." << c.route.max << " at " << c.value;
    }
}

TEST (OscOutput, AddressesJuceCannotCarryAreRejectedNotThrown)
{
    OscOutput out;

    for (const char* bad : { "", "/", "///", "light/1", "/with space", "/tab\there", "/hash#", "/caf\xc3\xa9" })
    {
        const auto address = juce::String::fromUTF8 (bad);
        std::optional<juce::OSCAddressPattern> pattern;
        EXPECT_NO_THROW (pattern = out.makeAddress (address)) << bad;
        EXPECT_FALSE (pattern.has_value()) << bad;
        EXPECT_TRUE (out.getRejectedAddresses().contains (address)) << bad;
    }

    for (const char* good : { "/a/{x}/b", "/a/{i", "/qx/gloamwood/rain/0/hit", "/a/*/[ab]" })
        EXPECT_TRUE (out.makeAddress (good).has_value()) << good;

    // Sending through a rejected route does not throw either, and the list empties on setConfig.
    Route route { "no slash {i}", 0.0f, 1.0f, false };
    EXPECT_NO_THROW (out.sendMapped (route, OscOutput::expandRoute (route.addr, 1), 0.5f));
    out.setConfig (OscConfig {});
    EXPECT_TRUE (out.getRejectedAddresses().isEmpty());
}

TEST (OscOutput, StaysQuietUntilEnabled)
{
    OscOutput out;
    EXPECT_FALSE (out.isTimerRunning());
    EXPECT_FALSE (out.isConnected());

    out.setConfig (OscConfig {});
    EXPECT_FALSE (out.isTimerRunning());
    EXPECT_FALSE (out.isConnected());
}

TEST (OscOutput, TickIntervalFollowsTheClampedRate)
{
    const struct { int hz; int intervalMs; } cases[] = { { 10, 100 }, { 30, 33 }, { 60, 16 }, { 0, 100 }, { 1000, 16 } };

    for (const auto& c : cases)
    {
        OscOutput out;
        out.setConfig (enabledConfig ("127.0.0.1", c.hz));
        EXPECT_TRUE (out.isTimerRunning());
        EXPECT_EQ (out.getTimerInterval(), c.intervalMs) << c.hz;
        EXPECT_TRUE (out.isConnected());

        auto off = out.getConfig();
        off.enabled = false;
        out.setConfig (off);
        EXPECT_FALSE (out.isTimerRunning());
        EXPECT_FALSE (out.isConnected());
    }
}

TEST (OscOutput, HeartbeatCounterCountsEveryDueBeatEvenUnconnected)
{
    OscOutput out;
    out.heartbeatAddress = "/qx/gloamwood/alive";
    int pumped = 0;
    out.pump = [&pumped] (OscOutput&) { ++pumped; };

    // A host that cannot resolve: nothing is sent, but the beats are still counted.
    out.setResolver ([] (const juce::String&) { return juce::String(); });
    out.setConfig (enabledConfig ("nowhere.invalid", 10));

    for (int i = 0; i < 35; ++i)
        out.timerCallback();

    EXPECT_EQ (pumped, 35);
    EXPECT_EQ (out.getHeartbeatCounter(), 3);
    EXPECT_FALSE (out.isConnected());
}

TEST (OscOutput, AnUnresolvableHostShowsNotConnectedAndNeverBlocksTheTimer)
{
    // A name lookup that hangs for a long time, as a lookup with no reachable name server does.
    // The lookup threads may outlive the outputs, so what they share lives on the heap.
    struct Shared
    {
        std::atomic<bool> release { false };
        std::atomic<int> lookups { 0 };
        std::atomic<int> running { 0 };
    };
    auto shared = std::make_shared<Shared>();

    auto hangingLookup = [shared] (juce::String answer) {
        return [shared, answer] (const juce::String&) {
            ++shared->running;
            ++shared->lookups;
            while (! shared->release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            --shared->running;
            return answer;
        };
    };

    {
        OscOutput out;
        out.heartbeatAddress = "/qx/gloamwood/alive";
        out.setResolver (hangingLookup ({}));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        out.setConfig (enabledConfig ("slow.invalid", 60));

        for (int i = 0; i < 200; ++i)
        {
            out.timerCallback();
            out.sendValue (0, 0, "/qx/gloamwood/wind/0/x", 0.5f);
        }

        // 200 ticks and sends while the lookup hangs take no time to speak of.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
        EXPECT_FALSE (out.isConnected());

        // Heartbeats that fall due while it hangs start no second lookup.
        ASSERT_TRUE (pumpUntil ([&] { return shared->running.load() > 0; }, 2000));
        for (int i = 0; i < 200; ++i)
            out.timerCallback();
        EXPECT_EQ (shared->lookups.load(), 1) << "one lookup at a time";
        EXPECT_FALSE (out.isConnected());

        // The lookup fails: still not connected.
        shared->release = true;
        EXPECT_FALSE (pumpUntil ([&] { out.timerCallback(); return out.isConnected(); }, 300));
    }

    // The output can go while a lookup is still under way: it waits for the lookup to end, so no
    // thread is left running this module's code once the output (and perhaps the module) is gone.
    shared->release = false;
    std::thread releaser;
    {
        OscOutput out;
        out.setResolver (hangingLookup ("127.0.0.1"));
        out.setConfig (enabledConfig ("slow.invalid"));
        ASSERT_TRUE (pumpUntil ([&] { return shared->running.load() > 0; }, 2000));
        releaser = std::thread ([shared] {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            shared->release = true;
        });
    }
    EXPECT_EQ (shared->running.load(), 0) << "the destructor returned while its lookup still ran";
    releaser.join();
}

TEST (OscOutput, ANameThatResolvesConnectsOnceTheLookupIsBack)
{
    OscOutput out;
    out.setConfig (enabledConfig ("localhost"));
    EXPECT_TRUE (pumpUntil ([&] { return out.isConnected(); }, 5000));

    // The same settings again keep the connection.
    out.setConfig (out.getConfig());
    EXPECT_TRUE (out.isConnected());
}

TEST (OscOutput, TargetsTheSocketCannotReachAreNotConnected)
{
    // JUCE's sender writes through an IPv4 socket: an IPv6 target can never be reached.
    for (const char* host : { "::1", "", "256.1.1.1", "no such host" })
    {
        OscOutput out;
        out.setConfig (enabledConfig (host));
        pumpMessages (200);
        out.timerCallback();
        EXPECT_FALSE (out.isConnected()) << "\"" << host << "\"";
        EXPECT_TRUE (out.isTimerRunning()) << "the timer still runs and the pump still drains";
    }
}
