/*
 * Drives the attach machine with a recording fake in place of a real OpenGL context, checking when
 * it attaches and detaches. The fake queues posted calls until a test runs them, and ticks are
 * issued by hand, so no window, thread or clock is involved. Tests steer visibility and native
 * state through the fake's fields, then compare its counters and its A/D log with the machine's
 * own flags. An attach prompted by a hierarchy change needs the posted call to run; resume and the
 * resize countdown attach directly.
 */
#include "ui/world/GlAttachMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // A context that records what was done to it.
    struct FakeContext : gloam::GlAttachment
    {
        bool showing = true;
        // Kept apart from the machine's glAttached so that a test can make the two disagree.
        bool native = false;          // what a real context would report
        int attaches = 0, detaches = 0;
        std::vector<std::function<void()>> posted;
        std::string log;

        void attachContext() override { ++attaches; native = true; log += "A"; }
        void detachContext() override { ++detaches; native = false; log += "D"; }
        bool contextStillAttached() const override { return native; }
        bool targetShowing() const override { return showing; }
        void post (std::function<void()> call) override { posted.push_back (std::move (call)); }

        void runPosted()
        {
            // The queue is moved out first, so a call that posts another neither disturbs this
            // loop nor runs in it; the new one waits for the next runPosted. The clear gives the
            // moved-from vector a known empty state.
            auto calls = std::move (posted);
            posted.clear();
            for (auto& c : calls)
                c();
        }
    };

    struct Rig
    {
        // Declared before the machine, which is built on it, so the context is constructed first
        // and destroyed last.
        FakeContext context;
        std::unique_ptr<gloam::GlAttachMachine> machine;

        explicit Rig (bool useGL = true) : machine (std::make_unique<gloam::GlAttachMachine> (context, useGL)) {}

        void attachFirst()
        {
            machine->hierarchyChanged();
            context.runPosted();
            // Drops the initial A, so later log checks see only what the test itself caused. The
            // counters are not reset: attaches remains 1 after this.
            context.log.clear();
        }

        // The ticks (1-based) on which the context was detached (D) or attached (A).
        std::string tickLog (int ticks)
        {
            // Numbering restarts at 1 on every call. After tickLog (6), an attach on the eighth
            // tick overall is therefore reported as "2A ".
            std::string out;
            for (int t = 1; t <= ticks; ++t)
            {
                // Whatever the log gained during this tick belongs to it; a tick that adds nothing
                // leaves no entry.
                const auto before = context.log.size();
                machine->tick();
                for (auto i = before; i < context.log.size(); ++i)
                    out += std::to_string (t) + context.log[i] + " ";
            }
            return out;
        }
    };
}

TEST (GlAttachMachine, AttachesThroughOnePostedCallOnceShowing)
{
    struct Case
    {
        const char* name;
        bool useGL, showingAtChange, showingWhenRun, suspendBeforeRun;
        int expectedPosts;
        bool expectedAttached;
    };

    const Case cases[] = {
        { "showing: posted, then attached", true, true, true, false, 1, true },
        { "hidden at the change: nothing posted", true, false, true, false, 0, false },
        { "hidden when the call runs: stays detached", true, true, false, false, 1, false },
        { "suspended before the call runs: stays detached", true, true, true, true, 1, false },
        { "without OpenGL: never", false, true, true, false, 0, false },
    };

    for (const auto& c : cases)
    {
        Rig r (c.useGL);
        r.context.showing = c.showingAtChange;
        r.machine->hierarchyChanged();
        r.machine->hierarchyChanged();   // a second change while one is posted posts nothing more
        EXPECT_EQ ((int) r.context.posted.size(), c.expectedPosts) << c.name;
        // The flag must agree with the queue: it is set while a call waits, and stays clear when
        // the change was refused.
        EXPECT_EQ (r.machine->attachPending, c.expectedPosts > 0) << c.name;

        if (c.suspendBeforeRun)
            r.machine->suspend();

        r.context.showing = c.showingWhenRun;
        r.context.runPosted();
        // Running the call clears the flag even when it declines to attach, otherwise later
        // hierarchy changes would be taken for duplicates and post nothing.
        EXPECT_FALSE (r.machine->attachPending) << c.name;
        EXPECT_EQ (r.machine->glAttached, c.expectedAttached) << c.name;
        EXPECT_EQ (r.context.attaches, c.expectedAttached ? 1 : 0) << c.name;
    }
}

TEST (GlAttachMachine, APostedAttachAfterTheViewIsGoneDoesNothing)
{
    Rig r;
    r.machine->hierarchyChanged();
    ASSERT_EQ (r.context.posted.size(), 1u);

    // The queued call outlives the machine, so it has to notice the destruction without touching
    // the machine. The counter can still be read because it lives in the context.
    r.machine.reset();
    r.context.runPosted();
    EXPECT_EQ (r.context.attaches, 0);
}

TEST (GlAttachMachine, TheResizeSequenceDetachesOnTheSixthTickAndAttachesOnTheEighth)
{
    struct Case
    {
        const char* name;
        // Returns a trace in which "|" separates the phases of the scenario, so one string
        // comparison checks both the events and their order.
        std::function<std::string (Rig&)> run;
        std::string expected;
    };

    const Case cases[] = {
        { "one resize",
          [] (Rig& r) { r.machine->resized(); return r.tickLog (12); },
          "6D 8A " },
        { "a second resize before the detach starts again at 8",
          [] (Rig& r)
          {
              r.machine->resized();
              auto log = r.tickLog (3);
              // Three ticks have brought the count from 8 to 5. Without a restart the second part
              // would read "3D 5A " instead of "6D 8A ".
              r.machine->resized();
              log += "|";
              return log + r.tickLog (12);
          },
          "|6D 8A " },
        { "a resize after the detach leaves the count alone",
          [] (Rig& r)
          {
              r.machine->resized();
              auto log = r.tickLog (6);
              r.machine->resized();   // detached now: not counted
              log += "|" + r.tickLog (4);
              // Six ticks leave the count at 2, and the ignored resize keeps it there, so the
              // attach comes two ticks later. The final 0 shows that the countdown has ended.
              return log + std::to_string (r.machine->reattachCountdown);
          },
          "6D |2A 0" },
        { "suspended mid-countdown: detached at once, countdown cancelled",
          [] (Rig& r)
          {
              r.machine->resized();
              auto log = r.tickLog (3);
              r.machine->suspend();
              // Takes the last letter logged. The log was emptied by attachFirst and three ticks
              // add nothing, so a D here must come from suspend; were the log still empty, substr
              // would throw and fail the test.
              log += r.context.log.substr (r.context.log.size() - 1) + "|";
              log += r.tickLog (10);
              r.machine->resume();
              return log + "|" + r.context.log.substr (r.context.log.size() - 1)
                     + std::to_string (r.machine->glAttached);
          },
          "D||A1" },
        { "hidden when the countdown ends: stays detached",
          [] (Rig& r)
          {
              r.machine->resized();
              auto log = r.tickLog (7);
              // Tick 7 has passed and the detach is done, so visibility changes just before the
              // attach due on tick 8. The trailing 0 is glAttached printed as a number.
              r.context.showing = false;
              log += "|" + r.tickLog (3);
              return log + std::to_string (r.machine->glAttached);
          },
          "6D |0" },
        { "a resize while detached does nothing",
          [] (Rig& r)
          {
              r.machine->suspend();
              r.machine->resized();
              // Read before ticking, since a count that had wrongly started would be back at 0
              // after ten ticks.
              const auto countdown = std::to_string (r.machine->reattachCountdown);
              return countdown + r.tickLog (10);
          },
          "0" },
    };

    for (const auto& c : cases)
    {
        Rig r;
        r.attachFirst();
        // Without a successful first attach the expected traces mean nothing, so the test stops
        // here.
        ASSERT_TRUE (r.machine->glAttached) << c.name;
        EXPECT_EQ (c.run (r), c.expected) << c.name;
    }
}

TEST (GlAttachMachine, SuspendAndResume)
{
    struct Case
    {
        const char* name;
        bool attachedBefore;
        bool nativeBefore;        // the context still holds a native context
        bool showingAtResume;
        int expectedDetaches;
        bool attachedAfterResume;
    };

    const Case cases[] = {
        { "attached, resumed while showing", true, true, true, 1, true },
        { "attached, resumed while hidden", true, true, false, 1, false },
        { "believed detached but the context still attached", false, true, true, 1, true },
        { "never attached", false, false, true, 0, true },
    };

    for (const auto& c : cases)
    {
        Rig r;
        if (c.attachedBefore)
            r.attachFirst();
        // Set after the optional attach to override what the fake recorded. In the third case the
        // machine believes it is detached while the context reports otherwise, and suspend must
        // still detach once.
        r.context.native = c.nativeBefore;

        r.machine->suspend();
        EXPECT_TRUE (r.machine->glSuspended) << c.name;
        EXPECT_FALSE (r.machine->glAttached) << c.name;
        EXPECT_EQ (r.context.detaches, c.expectedDetaches) << c.name;

        // Covered: a hierarchy change posts nothing.
        r.machine->hierarchyChanged();
        EXPECT_TRUE (r.context.posted.empty()) << c.name;

        r.context.showing = c.showingAtResume;
        r.machine->resume();
        EXPECT_FALSE (r.machine->glSuspended) << c.name;
        // No posted call is run between resume and this check, so resume itself must attach. It
        // does so even for a machine that had never attached, provided the target is showing.
        EXPECT_EQ (r.machine->glAttached, c.attachedAfterResume) << c.name;
    }
}

TEST (GlAttachMachine, ShutDownDetachesWhateverIsAttached)
{
    Rig r;
    r.attachFirst();
    // Starts a countdown, so the ten ticks below, more than the eight it needs, show that shutting
    // down also cancels the pending reattach.
    r.machine->resized();
    r.machine->shutDown();
    EXPECT_EQ (r.context.detaches, 1);
    EXPECT_FALSE (r.machine->glAttached);
    EXPECT_EQ (r.tickLog (10), "");
}

TEST (GlAttachMachine, GivenUpItNeverAttachesAgain)
{
    Rig r;
    r.attachFirst();
    r.machine->resized();
    r.machine->giveUp();
    EXPECT_EQ (r.context.detaches, 1);
    EXPECT_FALSE (r.machine->glAttached);
    EXPECT_FALSE (r.machine->useGL);

    // Not after its countdown, a new window, an uncovering or a posted attach.
    EXPECT_EQ (r.tickLog (10), "");
    r.machine->hierarchyChanged();
    // Nothing should be queued by now; running the queue anyway would expose an attach that had
    // slipped in.
    r.context.runPosted();
    r.machine->suspend();
    r.machine->resume();
    r.machine->resized();
    EXPECT_EQ (r.tickLog (10), "");
    // The one attach counted is the one made by attachFirst.
    EXPECT_EQ (r.context.attaches, 1);
    EXPECT_FALSE (r.machine->glAttached);
}
