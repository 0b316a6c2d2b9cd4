// The plug-in with its pointer tracer switched on, closed and opened again by a host: each new
// instance starts the plug-in's JUCE afresh, and the tracer must hook itself up again each time.
// The switch is read once per process, so this runs in a CTest entry of its own that sets it
// (host_touch_trace_on_screen).
#include "tests/host/HostFixture.h"
#include "tests/support/Screen.h"
#include "tests/support/TraceLines.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
    juce::StringArray ourLines()
    {
        return testing_support::traceLinesOfThisProcess (
            juce::File::getCurrentWorkingDirectory().getChildFile (std::getenv ("QX_TOUCH_TRACE")));
    }

    int findLine (const std::function<bool (const juce::String&)>& test, int from)
    {
        return testing_support::findTraceLine (ourLines(), test, from);
    }

    // Waits until such a line turns up; its index or -1.
    int waitForLine (const std::function<bool (const juce::String&)>& test, int from)
    {
        int found = -1;
        testing_support::pumpUntil ([&] { return (found = findLine (test, from)) >= 0; }, 10000);
        return found;
    }
}

TEST (HostTouchTraceOnScreen, TheTracerWorksInEveryInstanceAHostOpens)
{
    GLOAM_REQUIRE_DISPLAY();
    if (juce::String (std::getenv ("QX_TOUCH_TRACE")).isEmpty())
        GTEST_SKIP() << "needs QX_TOUCH_TRACE: run it through the host_touch_trace_on_screen CTest entry";

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE (cycle);
        const int from = ourLines().size();

        auto plugin = host::load (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
        {
            juce::DocumentWindow window ("Gloamwood (hosted)", juce::Colours::black, juce::DocumentWindow::closeButton);
            window.setContentNonOwned (editor.get(), true);
            window.setTopLeftPosition (40, 40);
            window.setVisible (true);
            ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor->isShowing(); }, 3000));
            ASSERT_TRUE (testing_support::waitUntilOnScreen (window));

            // Hooked up in this instance's JUCE, and its poll beats there.
            const int installed = waitForLine ([] (const juce::String& l)
                                               { return l == "L1 global mouse listener + 250 ms poll installed"; }, from);
            ASSERT_GE (installed, from) << ourLines().joinIntoString ("\n");
            const int beat = waitForLine ([] (const juce::String& l) { return l.startsWith ("L1 HB ticks="); }, installed);
            ASSERT_GT (beat, installed);

            // QX_INPUT_PUMP is unset here: the pump is on, and the heartbeat ends with the count of
            // X events it has handed over so far.
            const auto pumped = ourLines()[beat].fromLastOccurrenceOf (" pumped=", false, false);
            EXPECT_TRUE (pumped.isNotEmpty() && pumped.containsOnly ("0123456789")) << ourLines()[beat];

            window.clearContentComponent();
            window.setVisible (false);
        }

        editor.reset();
        plugin->releaseResources();
        plugin.reset();
        testing_support::pumpMessages (20);
    }
}
