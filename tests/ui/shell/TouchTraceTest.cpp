// The pointer tracer without a display: its file, its lines, its switches and its poll, with the
// clock and the mouse state in the test's hands.
#include "ui/shell/TouchTrace.h"

#include "platform/Environment.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <unistd.h>

using core::ui::TouchTrace;

namespace
{
    struct ScratchFolder
    {
        juce::File folder = juce::File::createTempFile ("touch-trace");
        ScratchFolder() { folder.createDirectory(); }
        ~ScratchFolder() { folder.deleteRecursively(); }
    };

    juce::StringArray linesOf (const juce::File& f)
    {
        juce::StringArray lines;
        lines.addLines (f.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // A line without its time stamp: "L1 HB ...".
    juce::String untimed (const juce::String& line)
    {
        return line.fromFirstOccurrenceOf (" ", false, false);
    }

    // The poll's outside world, set by the test.
    struct FakeWorld
    {
        double now = 0.0;
        juce::ModifierKeys buttons;
        juce::String dragging;

        TouchTrace::Probes probes()
        {
            return { [this] { return now; }, [this] { return buttons; }, [this] { return dragging; } };
        }
    };
}

TEST (TouchTrace, LinesAreStampedWithTimeAndLevelAndAppendedToTheFile)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("nested/deeper/trace.log");

    {
        TouchTrace trace (file, true);
        EXPECT_TRUE (trace.hasFile());
        trace.log ("L2", "canvas down src=0 fingers=0 play=0");
    }
    {
        TouchTrace again (file, true);
        again.log ("L1", "second");
    }

    const auto lines = linesOf (file);
    ASSERT_EQ (lines.size(), 4);

    const std::regex shape (R"(^\d\d:\d\d:\d\d\.\d\d\d (L0|L1|L2) .+$)");
    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), shape)) << line;

    const auto start = "L0 trace start pid " + juce::String ((int) ::getpid());
    EXPECT_EQ (untimed (lines[0]), start);
    EXPECT_EQ (untimed (lines[1]), "L2 canvas down src=0 fingers=0 play=0");
    EXPECT_EQ (untimed (lines[2]), start);   // a second tracer appends, it does not overwrite
    EXPECT_EQ (untimed (lines[3]), "L1 second");
    EXPECT_TRUE (file.loadFileAsString().endsWith ("L1 second\n"));
}

TEST (TouchTrace, APlaceThatCannotBeWrittenIsSkipped)
{
    ScratchFolder scratch;
    const auto locked = scratch.folder.getChildFile ("locked");
    const auto plainFile = scratch.folder.getChildFile ("plain");
    plainFile.replaceWithText ("not a folder");
    const auto folder = scratch.folder.getChildFile ("a-folder");
    folder.createDirectory();

    testing_support::ScopedReadOnlyFolder readOnly (locked);
    ASSERT_TRUE (readOnly.isReadOnly());

    const juce::File places[] = {
        locked.getChildFile ("trace.log"),            // a folder nobody may write to
        locked.getChildFile ("sub/trace.log"),        // ... nor make folders in
        plainFile.getChildFile ("trace.log"),         // below a file
        folder,                                       // a folder itself
    };

    for (const auto& place : places)
    {
        SCOPED_TRACE (place.getFullPathName());
        TouchTrace trace (place, true);
        EXPECT_FALSE (trace.hasFile());

        // Lines and polls go on, and go nowhere.
        trace.log ("L1", "dropped");
        trace.timerCallback();
    }

    EXPECT_FALSE (locked.getChildFile ("trace.log").exists());
    EXPECT_FALSE (locked.getChildFile ("sub").exists());
    EXPECT_EQ (plainFile.loadFileAsString(), "not a folder");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST (TouchTrace, TheSwitchNamesAFileAndNothingElse)
{
    ScratchFolder scratch;
    const auto marker = scratch.folder.getChildFile ("ran");

    // Shell syntax in the value is part of the name: nothing runs, the file has that name.
    const auto odd = scratch.folder.getChildFile ("t $(touch " + marker.getFullPathName() + ") `id`; x.log");
    {
        testing_support::ScopedEnv on ("QX_TOUCH_TRACE", odd.getFullPathName().toRawUTF8());
        auto trace = TouchTrace::create();
        ASSERT_NE (trace, nullptr);
        EXPECT_EQ (trace->file(), odd);
        EXPECT_TRUE (trace->hasFile());
    }
    EXPECT_TRUE (odd.existsAsFile());
    EXPECT_FALSE (marker.exists());

    // A relative name is taken from the working folder.
    EXPECT_EQ (TouchTrace::traceFileFor ("logs/trace.log"),
               juce::File::getCurrentWorkingDirectory().getChildFile ("logs").getChildFile ("trace.log"));
    EXPECT_EQ (TouchTrace::traceFileFor ("/tmp/x/trace.log"), juce::File ("/tmp/x/trace.log"));
}

TEST (TouchTrace, SwitchedOffThereIsNoTracer)
{
    {
        testing_support::ScopedEnv off ("QX_TOUCH_TRACE", nullptr);
        EXPECT_EQ (TouchTrace::create(), nullptr);
    }
    {
        testing_support::ScopedEnv empty ("QX_TOUCH_TRACE", "");
        EXPECT_EQ (TouchTrace::create(), nullptr);
    }

    // The process-wide tracer of a test run without the switch: none, so neither the editor nor
    // the world view hooks anything into JUCE or writes anything.
    if (platform::readSwitch ("QX_TOUCH_TRACE").isEmpty())
        EXPECT_EQ (TouchTrace::instance(), nullptr);
}

TEST (TouchTrace, OnlyZeroTurnsTheInputPumpOff)
{
    const struct { const char* value; bool on; } cases[] = {
        { "0", false }, { "", true }, { "1", true }, { "false", true }, { "00", true }, { " 0", true }, { "off", true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (core::ui::inputPumpSwitchOn (c.value), c.on) << '"' << c.value << '"';
}

TEST (TouchTrace, TheHeartbeatSaysWhatThisPlatformKnows)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("trace.log");

    for (const bool pumpOn : { false, true })
    {
        FakeWorld world;
        world.buttons = juce::ModifierKeys::leftButtonModifier;
        TouchTrace trace (file, pumpOn, world.probes());

        // The first poll beats at once; the next beat comes with the first poll a second later.
        for (int tick = 0; tick <= 5; ++tick, world.now += TouchTrace::pollMilliseconds)
            trace.timerCallback();
    }

    juce::StringArray beats;
    for (const auto& line : linesOf (file))
        if (untimed (line).startsWith ("L1 HB"))
            beats.add (untimed (line));

    const juce::String fields = " modal=0 queue=0 capture=0 fg=0 childHitTests=0 opaque=0 lbtn=1 posts=0 busy=0ms max=0ms pumped=0";
    ASSERT_EQ (beats.size(), 4) << beats.joinIntoString ("\n");
    EXPECT_EQ (beats[0], "L1 HB ticks=1" + fields + " (pump OFF)");
    EXPECT_EQ (beats[1], "L1 HB ticks=5" + fields + " (pump OFF)");
    EXPECT_EQ (beats[2], "L1 HB ticks=1" + fields);
    EXPECT_EQ (beats[3], "L1 HB ticks=5" + fields);
}

TEST (TouchTrace, ADragWithNothingDownIsReportedStaleAtMostEveryTwoSeconds)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("trace.log");
    FakeWorld world;
    TouchTrace trace (file, true, world.probes());

    // Each step is one poll: (time, JUCE's dragging sources, buttons really down).
    struct Step { double t; const char* dragging; int buttons; };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const Step steps[] = {
        { 0, "", 0 },
        { 250, "0m ", left },     // a real drag: never stale
        { 500, "0m ", left },
        { 750, "0m ", left },
        { 1000, "0m ", left },
        { 1250, "0m ", 0 },       // released, JUCE did not hear of it: suspicion starts
        { 1500, "0m ", 0 },
        { 1750, "0m ", 0 },       // 500 ms: not yet
        { 2000, "0m ", 0 },       // 750 ms: the first STALE line
        { 2250, "0m ", 0 },
        { 4000, "0m ", 0 },       // just 2000 ms after the last line: not yet
        { 4250, "0m ", 0 },       // 2250 ms after it: the second
        { 4500, "0m 1t ", 0 },    // a pen joins
        { 4750, "", 0 },          // all up: cleared
        { 5000, "0m ", 0 },       // starts again from nothing
        { 5250, "0m ", 0 },
        { 5500, "0m ", 0 },
        { 5750, "0m ", 0 },       // 750 ms, but the last line is only 1500 ms old
        { 6000, "0m ", 0 },
        { 6250, "0m ", 0 },
        { 6500, "0m ", 0 },       // 2250 ms after the last line
    };

    for (const auto& s : steps)
    {
        world.now = s.t;
        world.dragging = s.dragging;
        world.buttons = juce::ModifierKeys (s.buttons);
        trace.timerCallback();
    }

    juce::StringArray events;
    for (const auto& line : linesOf (file))
        if (! untimed (line).startsWith ("L1 HB") && ! untimed (line).startsWith ("L0"))
            events.add (untimed (line));

    const juce::StringArray expected {
        "L1 dragging sources: [0m ] os-down pointers: 1",
        "L1 STALE: JUCE source(s) [0m ] dragging, nothing physically down for 750 ms (L0 saw 0 WM_LBUTTONUP total)",
        "L1 STALE: JUCE source(s) [0m ] dragging, nothing physically down for 3000 ms (L0 saw 0 WM_LBUTTONUP total)",
        "L1 dragging sources: [0m 1t ] os-down pointers: 0",
        "L1 dragging sources: [] os-down pointers: 0",
        "L1 dragging sources: [0m ] os-down pointers: 0",
        "L1 STALE: JUCE source(s) [0m ] dragging, nothing physically down for 1500 ms (L0 saw 0 WM_LBUTTONUP total)",
    };
    EXPECT_EQ (events.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST (TouchTrace, LinesFromOtherThreadsAreDropped)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("trace.log");
    TouchTrace trace (file, true);
    const auto before = file.loadFileAsString();

    // An audio thread, say: it must never wait on the file or its lock.
    std::thread other ([&] { trace.log ("L2", "from another thread"); });
    other.join();

    EXPECT_EQ (file.loadFileAsString(), before);
    trace.log ("L2", "from the message thread");
    EXPECT_TRUE (file.loadFileAsString().contains ("from the message thread"));
}

TEST (TouchTrace, ComponentsAreNamedOrElseTyped)
{
    juce::Component named ("Rail");
    juce::TextButton unnamed;
    EXPECT_EQ (core::ui::describeForTrace (&named), "Rail");
    EXPECT_EQ (core::ui::describeForTrace (&unnamed), "juce::TextButton");
    EXPECT_EQ (core::ui::describeForTrace (nullptr), "null");
}
