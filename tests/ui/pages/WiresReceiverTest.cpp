// The MIDI/OSC page against a receiver written elsewhere: Debian's oscdump (liblo-tools).

#include "tests/support/OscDump.h"
#include "tests/ui/pages/WiresTestSupport.h"

#include <algorithm>

using namespace testing_support;

namespace
{
    class WiresPageReceiver : public WiresPageTest
    {
    protected:
        // The receiver starts before the page, so its port is known by the time a test types it
        // in. Both the skip and a failed assertion return before the base SetUp, leaving proc and
        // page null, and GoogleTest then leaves out the test body.
        void SetUp() override
        {
            const auto program = findOscDump();

            if (program == juce::File())
                GTEST_SKIP() << "oscdump is not installed (Debian package liblo-tools; scripts/setup.sh installs it)";

            dump = std::make_unique<OscDump> (program);
            ASSERT_TRUE (dump->isReady()) << "oscdump did not start listening on 127.0.0.1";
            WiresPageTest::SetUp();
        }

        // This also runs after a skipped SetUp, where each pointer is still null and reset() does
        // nothing. The page and the processor go first, so the sender is gone before its receiver.
        void TearDown() override
        {
            WiresPageTest::TearDown();
            dump.reset();
        }

        size_t count (const std::string& address) const
        {
            const auto ms = dump->messages();
            return (size_t) std::count_if (ms.begin(), ms.end(), [&] (const auto& m) { return m.address == address; });
        }

        // Pass a count taken earlier as than: the comparison is strict, so messages that had
        // already arrived cannot satisfy the wait.
        bool waitForMore (const std::string& address, size_t than, int timeoutMs)
        {
            return dump->waitFor ([&] (const auto& ms)
                                  {
                                      return (size_t) std::count_if (ms.begin(), ms.end(),
                                                                     [&] (const auto& m) { return m.address == address; }) > than;
                                  },
                                  timeoutMs);
        }

        std::unique_ptr<OscDump> dump;
    };
}

TEST_F (WiresPageReceiver, OnSendsTheHeartbeatAndABadRouteIsAmberWhileTheRestGoesOn)
{
    const std::string alive = "/qx/gloamwood/alive";
    const std::string rainX = "/qx/gloamwood/rain/0/x";

    // SET UP, the port typed and taken with Return, then ON.
    auto& line = page->setupLine;
    press (page->statusLine.setUpButton);
    line.portField.setText (juce::String (dump->getPort()), false);
    line.portField.onReturnKey();
    press (line.onButton);
    page->refresh();
    EXPECT_EQ (page->statusLine.oscStateText(), "alive");
    EXPECT_TRUE (waitForMore (alive, 0, 3000)) << "no heartbeat";

    // WIND's x goes to an address JUCE cannot send; RAIN's x keeps the family's.
    clearAllWires (*proc);
    // A wire's bit is lane + 3 * wire, so 1 << 3 is lane 0 on wire 1, the OSC one.
    setWireBits (*proc, 0, 1 << 3);
    setWireBits (*proc, 1, 1 << 3);
    page->openBuilder (0, 0, 1);
    auto& address = page->builder.routeCells.addressField;
    address.setText ("light/1", false);
    address.onReturnKey();
    // An OSC address must begin with a slash. This one is still stored as typed, and only its
    // colour and tooltip tell the user.
    EXPECT_EQ (proc->oscConfig.routes[0].addr, "light/1");
    EXPECT_EQ (address.findColour (juce::TextEditor::textColourId), gloam::HudColours::amber);
    EXPECT_TRUE (address.getTooltip().startsWith ("Not sent:"));

    for (float v : { 0.25f, 0.5f, 0.75f })
    {
        // The count is taken before the store, so the wait needs a message that came after it.
        // WIND gets the same value, which keeps the bad route busy in every round.
        const auto before = count (rainX);
        proc->wiresSender.lastX[0] = v;
        proc->wiresSender.lastX[1] = v;
        ASSERT_TRUE (waitForMore (rainX, before, 3000)) << v;
    }

    // Counted after the rain messages, so the heartbeat has to outlive the rejected sends.
    const auto beats = count (alive);
    EXPECT_TRUE (waitForMore (alive, beats, 3000)) << "the heartbeat stopped";

    // The type tag is a single float.
    for (const auto& m : dump->messagesTo (rainX))
        EXPECT_EQ (m.types, "f");

    EXPECT_TRUE (proc->oscOutput.getRejectedAddresses().contains ("light/1"));
    EXPECT_TRUE (proc->oscOutput.isConnected());
    page->refresh();
    EXPECT_EQ (page->statusLine.oscStateText(), "alive");
}
