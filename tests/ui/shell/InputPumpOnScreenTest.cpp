// The input pump (on, as it is unless QX_INPUT_PUMP is "0"): real input that waits unseen in
// Xlib's queue reaches the component through JUCE's own handler for its X connection, all of it
// in one turn, with JUCE's table of Xlib functions left as it is. The same clicks with the pump
// switched off stay where they are: TouchTraceOnScreen, in a process of its own.
#include "tests/support/Screen.h"
#include "tests/ui/shell/StuckInput.h"

#include "ui/shell/TouchTrace.h"

#include <gtest/gtest.h>

using core::ui::InputPump;

TEST (InputPumpOnScreen, EverythingWaitingUnseenReachesTheComponentInOneTurn)
{
    GLOAM_REQUIRE_DISPLAY();
    ASSERT_TRUE (core::ui::inputPumpEnabled());

    stuck_input::Target target;
    ASSERT_TRUE (stuck_input::clickUnseen (target, 100));   // 200 events: a press and a release each
    const int waiting = InputPump::waitingCount();
    ASSERT_GE (waiting, 200);
    EXPECT_EQ (target.downs, 0);

    const auto pumpedBefore = InputPump::pumpedCount();
    EXPECT_EQ (InputPump::pumpNow(), waiting);
    EXPECT_EQ (InputPump::waitingCount(), 0);
    EXPECT_EQ (target.downs, 100);
    EXPECT_TRUE (target.xlibTableUntouched);
    EXPECT_EQ (InputPump::pumpedCount() - pumpedBefore, waiting);

    // Nothing waits: a turn hands over nothing.
    EXPECT_EQ (InputPump::pumpNow(), 0);
    target.removeFromDesktop();
}

// A key pressed and let go behind a long queue of clicks: one key down and one key up, the key's
// release read as a release (JUCE looks at the next waiting event to tell a held key's repeats).
TEST (InputPumpOnScreen, AKeyBehindManyClicksIsPressedAndReleasedOnce)
{
    GLOAM_REQUIRE_DISPLAY();

    stuck_input::Target target;
    ASSERT_TRUE (stuck_input::clickUnseen (target, 1));
    InputPump::pumpNow();
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return target.hasKeyboardFocus (false); }, 5000));

    ASSERT_TRUE (stuck_input::sendUnseen ({ "click", "--repeat", "40", "--delay", "1", "1" }));
    ASSERT_TRUE (stuck_input::sendUnseen ({ "key", "--delay", "1", "a" }));
    ASSERT_GE (InputPump::waitingCount(), 82);

    InputPump::pumpNow();
    EXPECT_EQ (InputPump::waitingCount(), 0);
    EXPECT_EQ (target.downs, 41);
    EXPECT_EQ (target.keyDowns, 1);
    EXPECT_EQ (target.keyUps, 1);
    EXPECT_FALSE (target.keyHeld);
    target.removeFromDesktop();
}
