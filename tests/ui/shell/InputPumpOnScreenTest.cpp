// The input pump (on, as it is unless QX_INPUT_PUMP is "0"): real clicks that wait unseen in
// Xlib's queue reach the component through it, at most 64 events a turn. The same clicks with the
// pump switched off stay where they are: TouchTraceOnScreen, in a process of its own.
#include "tests/support/Screen.h"
#include "tests/ui/shell/StuckInput.h"

#include "ui/shell/TouchTrace.h"

#include <gtest/gtest.h>

using core::ui::InputPump;

TEST (InputPumpOnScreen, ClicksWaitingUnseenReachTheComponentAtMostSixtyFourEventsATurn)
{
    GLOAM_REQUIRE_DISPLAY();
    ASSERT_TRUE (core::ui::inputPumpEnabled());

    stuck_input::Target target;
    ASSERT_TRUE (stuck_input::clickUnseen (target, 40));   // 80 events: a press and a release each
    const int waiting = InputPump::waitingCount();
    ASSERT_GE (waiting, 80);
    EXPECT_EQ (target.downs, 0);

    const auto pumpedBefore = InputPump::pumpedCount();
    EXPECT_EQ (InputPump::pumpNow(), InputPump::maxPerTurn);
    EXPECT_GT (InputPump::waitingCount(), 0);
    EXPECT_GE (target.downs, InputPump::maxPerTurn / 2 - 1);
    EXPECT_LT (target.downs, 40);

    // Handing them over may read more from the connection (what the clicks themselves set off):
    // turn after turn, each bounded, until nothing waits.
    int handedOver = InputPump::maxPerTurn, turns = 1;
    while (InputPump::waitingCount() > 0 && turns < 10)
    {
        const int n = InputPump::pumpNow();
        EXPECT_GT (n, 0);
        EXPECT_LE (n, InputPump::maxPerTurn);
        handedOver += n;
        ++turns;
    }

    EXPECT_EQ (InputPump::waitingCount(), 0);
    EXPECT_EQ (target.downs, 40);
    EXPECT_EQ (InputPump::pumpedCount() - pumpedBefore, handedOver);

    // Nothing waits: a turn hands over nothing.
    EXPECT_EQ (InputPump::pumpNow(), 0);
    target.removeFromDesktop();
}
