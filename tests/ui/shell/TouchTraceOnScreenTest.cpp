// The pointer tracer switched on for a whole process, as a developer runs it: the editor in a real
// window under Xvfb, real clicks through X, and JUCE shut down and started again underneath it.
// The switches are read once per process, so these tests run in CTest entries of their own that
// set them (touch_trace_on_screen: QX_TOUCH_TRACE names a file; input_pump_off_on_screen:
// QX_INPUT_PUMP is "0").
#include "ui/shell/GloamwoodEditor.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/Screen.h"
#include "tests/support/TraceLines.h"
#include "tests/ui/shell/StuckInput.h"
#include "ui/shell/TouchTrace.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using core::ui::TouchTrace;

namespace
{
    // This process's lines of the trace file, without their time stamps (the file may hold
    // earlier runs' lines before them).
    juce::StringArray ourLines()
    {
        return testing_support::traceLinesOfThisProcess (TouchTrace::traceFileFor (std::getenv ("QX_TOUCH_TRACE")));
    }

    // The index of the first of our lines from `from` on that satisfies the test, -1 when none.
    int findLine (const std::function<bool (const juce::String&)>& test, int from = 0)
    {
        return testing_support::findTraceLine (ourLines(), test, from);
    }

    int findLine (const juce::String& exact, int from = 0)
    {
        return findLine ([&] (const juce::String& l) { return l == exact; }, from);
    }

    // Waits, handing JUCE its X input, until such a line turns up; its index or -1.
    int waitForLine (const std::function<bool (const juce::String&)>& test, int from = 0, int timeoutMs = 10000)
    {
        int found = -1;
        testing_support::pumpUntil ([&] { return (found = findLine (test, from)) >= 0; }, timeoutMs);
        return found;
    }

    int waitForLine (const juce::String& exact, int from = 0, int timeoutMs = 10000)
    {
        return waitForLine ([&] (const juce::String& l) { return l == exact; }, from, timeoutMs);
    }

    bool isHeartbeat (const juce::String& l) { return l.startsWith ("L1 HB ticks="); }

    const juce::String installedLine = "L1 global mouse listener + 250 ms poll installed";

    juce::String at (juce::Point<int> p) { return " at " + juce::String (p.x) + "," + juce::String (p.y) + " -> "; }

    bool switchedOn()
    {
        return juce::String (std::getenv ("QX_TOUCH_TRACE")).isNotEmpty();
    }
}

#define GLOAM_REQUIRE_TRACE_SWITCH()                                                              \
    if (! switchedOn())                                                                           \
        GTEST_SKIP() << "needs QX_TOUCH_TRACE: run it through the touch_trace_on_screen CTest entry"

TEST (TouchTraceOnScreen, AScriptedRunLeavesEveryLevelOfLine)
{
    GLOAM_REQUIRE_DISPLAY();
    GLOAM_REQUIRE_TRACE_SWITCH();

    auto* trace = TouchTrace::instance();
    ASSERT_NE (trace, nullptr);
    ASSERT_TRUE (trace->hasFile()) << trace->file().getFullPathName();
    EXPECT_EQ (ourLines()[0], "L0 trace start pid " + juce::String ((int) ::getpid()));

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<GloamwoodProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    auto editor = std::make_unique<GloamwoodEditor> (*processor);
    editor->setSize (1200, 700);
    editor->setTopLeftPosition (30, 30);
    editor->setVisible (true);
    editor->addToDesktop (0);
    ASSERT_TRUE (trace->isInstalled());
    ASSERT_TRUE (testing_support::waitUntilOnScreen (*editor));
    EXPECT_GE (findLine (installedLine), 1);

    // A real click on the world view: JUCE's lines and the view's own, in screen coordinates.
    const auto& canvas = editor->canvas;
    const auto click = canvas.getScreenBounds().getCentre();
    const int before = ourLines().size();
    ASSERT_TRUE (testing_support::clickAt (click));

    // (JUCE tells the component before its global listeners: the view's line comes first.)
    const int down = waitForLine ("L1 down src=0 mouse" + at (click) + "WorldCanvas", before);
    ASSERT_GE (down, 0) << ourLines().joinIntoString ("\n");
    const int canvasDown = findLine ([] (const juce::String& l) { return l.startsWith ("L2 canvas down src=0 fingers=0 play="); }, before);
    EXPECT_GE (canvasDown, before);
    const int up = waitForLine ("L1 up   src=0 mouse" + at (click) + "WorldCanvas", down);
    ASSERT_GT (up, down);
    EXPECT_GT (findLine ([] (const juce::String& l) { return l.startsWith ("L2 canvas up   src=0 finger="); }, down), down);

    // A second finger through the view's own pointer layer shows under its own source index.
    core::ui::PointerEvent finger;
    finger.key = { juce::MouseInputSource::InputSourceType::touch, 3 };
    finger.position = { 200.0f, 150.0f };
    editor->canvas.handlePointer (finger);
    finger.phase = core::ui::PointerPhase::up;
    editor->canvas.handlePointer (finger);
    const int touchDown = findLine ([] (const juce::String& l) { return l.startsWith ("L2 canvas down src=3 "); }, up);
    EXPECT_GT (touchDown, up);
    EXPECT_GT (findLine ("L2 canvas up   src=3 finger=no play=no fingers=0", touchDown), touchDown);

    // The heartbeat: the X events waiting unseen and those the pump has handed over.
    const int beat = waitForLine (isHeartbeat);
    ASSERT_GE (beat, 0);
    const auto heartbeat = ourLines()[beat];
    EXPECT_TRUE (heartbeat.contains (" modal=0 queue=")) << heartbeat;
    EXPECT_TRUE (heartbeat.fromFirstOccurrenceOf (" queue=", false, false).upToFirstOccurrenceOf (" ", false, false)
                     .containsOnly ("0123456789")) << heartbeat;
    EXPECT_TRUE (heartbeat.fromLastOccurrenceOf (" pumped=", false, false).containsOnly ("0123456789")) << heartbeat;

    // A press JUCE is told of while no button is down on the X server: a drag that never ends.
    // (It needs the pump on: a pointer event of the click above still waiting unseen would
    // otherwise arrive after it, at any moment, and release it.)
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inPeer = editor->getLocalPoint (&canvas, canvas.getLocalBounds().getCentre()).toFloat();
    const int beforePress = ourLines().size();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());

    const int dragging = waitForLine ("L1 dragging sources: [0m ] os-down pointers: 0", beforePress);
    ASSERT_GE (dragging, 0) << ourLines().joinIntoString ("\n");
    const int stale = waitForLine ([] (const juce::String& l)
    {
        return l.startsWith ("L1 STALE: JUCE source(s) [0m ] dragging, nothing physically down for ")
               && l.endsWith (" ms (L0 saw 0 WM_LBUTTONUP total)");
    }, dragging);
    ASSERT_GT (stale, dragging) << ourLines().joinIntoString ("\n");
    const int staleMs = ourLines()[stale].fromFirstOccurrenceOf ("down for ", false, false).getIntValue();
    EXPECT_GE (staleMs, 500);   // more than 500 ms, printed in whole ms

    // Its release ends the suspicion.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    EXPECT_GT (waitForLine ("L1 dragging sources: [] os-down pointers: 0", stale), stale);

    editor->removeFromDesktop();
    editor.reset();
    testing_support::pumpMessages (20);
}

TEST (TouchTraceOnScreen, TheTracerHooksItselfUpAgainAfterJuceRestarts)
{
    GLOAM_REQUIRE_DISPLAY();
    GLOAM_REQUIRE_TRACE_SWITCH();

    auto* trace = TouchTrace::instance();
    ASSERT_NE (trace, nullptr);

    // A window of this JUCE session, with the tracer hooked up (already, or now).
    {
        juce::Component window ("first session window");
        window.setBounds (40, 40, 300, 200);
        window.setVisible (true);
        window.addToDesktop (0);
        trace->install (window);
        ASSERT_TRUE (trace->isInstalled());
        testing_support::pumpMessages (50);
        window.removeFromDesktop();
    }
    auto installs = []
    {
        int n = 0;
        for (const auto& l : ourLines())
            n += l == installedLine ? 1 : 0;
        return n;
    };
    const int installsBefore = installs();

    // JUCE goes away (its timer thread, its desktop) and comes back, as in a plug-in host that
    // closes the last instance and opens a new one.
    juce::shutdownJuce_GUI();
    EXPECT_FALSE (trace->isInstalled());
    juce::initialiseJuce_GUI();
    ASSERT_TRUE (testing_support::prepareDisplay());

    const int afterRestart = ourLines().size();

    juce::Component window ("second session window");
    window.setBounds (60, 60, 300, 200);
    window.setVisible (true);
    window.addToDesktop (0);
    trace->install (window);
    ASSERT_TRUE (trace->isInstalled());
    ASSERT_TRUE (testing_support::waitUntilOnScreen (window));

    EXPECT_EQ (findLine (installedLine, afterRestart), afterRestart);
    EXPECT_EQ (installs(), installsBefore + 1);
    EXPECT_GT (waitForLine (isHeartbeat, afterRestart), afterRestart);

    const juce::Point<int> click { 160, 120 };
    ASSERT_TRUE (testing_support::clickAt (click));
    EXPECT_GT (waitForLine ("L1 down src=0 mouse" + at (click) + "second session window", afterRestart), afterRestart)
        << ourLines().joinIntoString ("\n");

    // Other timers of the new session run as before next to the tracer's.
    struct Probe : juce::Timer
    {
        int fired = 0;
        void timerCallback() override { ++fired; }
    } probe;
    probe.startTimer (10);
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return probe.fired >= 3; }, 5000));
    probe.stopTimer();

    window.removeFromDesktop();
}

// With QX_INPUT_PUMP=0 the pump hands nothing over: clicks waiting unseen stay where they are.
// (InputPumpOnScreen: the same clicks with the pump on.)
TEST (TouchTraceOnScreen, WithThePumpSwitchedOffClicksWaitingUnseenStayThere)
{
    GLOAM_REQUIRE_DISPLAY();
    ASSERT_FALSE (core::ui::inputPumpEnabled());

    stuck_input::Target target;
    ASSERT_TRUE (stuck_input::clickUnseen (target, 3));
    const int waiting = core::ui::InputPump::waitingCount();

    EXPECT_EQ (core::ui::InputPump::pumpNow(), 0);
    EXPECT_EQ (core::ui::InputPump::waitingCount(), waiting);
    EXPECT_EQ (target.downs, 0);
    EXPECT_EQ (core::ui::InputPump::pumpedCount(), 0);
    target.removeFromDesktop();
}
