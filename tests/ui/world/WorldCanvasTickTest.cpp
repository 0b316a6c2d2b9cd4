// The world view's construction switches, its tick (frames, focus gains, visibility, rates) and
// what its destruction leaves in the engine.
#include "tests/support/RealtimeGuard.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/CanvasRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using namespace canvas_rig;
using testing_support::ScopedEnv;

namespace
{
    // Everything a view can hold at once: a grip and a touch on the wind, a loop window on it, and
    // a touch on the water flicked into a throw.
    void holdEverything (Rig& r)
    {
        r.fill (calmFrame());
        // The verb at each press decides what that finger gets. At 0.5 the first finger both grips
        // the wind and touches it, at 0 the second only grips it, which opens the loop window, and
        // at 1 the third only touches the water. Changing the order or the values changes what is
        // held.
        r.verb = 0.5f;
        r.down (1, 300, windY);
        r.verb = 0.0f;
        r.down (2, 700, windY);
        r.verb = 1.0f;
        // The flick ends finger 3's touch and turns it into a throw, so afterwards the touch list
        // holds the wind's touch alone.
        r.flick (3, 600, waterY, 20.0f);
        ASSERT_EQ (r.lens (0).looping.load(), 1);
        ASSERT_EQ (r.canvas->throwList().size(), 1u);
    }

    // What letting go of all that sends: the wind's touch ends and the water's note is released.
    void expectWindAndWaterLetGo (const std::vector<TouchCommand>& cs)
    {
        // The order counts too: the wind's end comes first, then the water's release, whether the
        // view hides or is destroyed.
        ASSERT_EQ (cs.size(), 2u);
        EXPECT_EQ (cs[0].layer, 0);
        EXPECT_EQ (cs[0].type, 1);
        EXPECT_EQ (cs[1].layer, 3);
        EXPECT_EQ (cs[1].type, 7);
    }
}

TEST (WorldCanvas, SwitchMatrix)
{
    struct Case
    {
        const char* freeze;
        const char* marrowby;
        const char* forceGL;
        const char* noGL;
        bool useGL;
        int timerMs;
        size_t particleRoom;
    };

    // Freeze and a non-empty NOGL both win over FORCE_GL, while MARROWBY alone turns OpenGL off
    // but gives way to FORCE_GL. The interval follows MARROWBY only: 33 ms with it, 16 without.
    // Particle room is 420 without OpenGL and 1500 with it, or 600 when MARROWBY is set as well.
    const Case cases[] = {
        { nullptr, nullptr, nullptr, nullptr, true, 16, 1500 },
        { "1", nullptr, nullptr, nullptr, false, 16, 420 },
        { "1", nullptr, "1", nullptr, false, 16, 420 },        // frozen: never OpenGL, even forced
        { "1", nullptr, nullptr, "1", false, 16, 420 },
        { nullptr, "1", nullptr, nullptr, false, 33, 420 },
        { nullptr, "1", "1", nullptr, true, 33, 600 },
        { nullptr, nullptr, nullptr, "0", false, 16, 420 },    // any non-empty value
        { nullptr, nullptr, nullptr, "", true, 16, 1500 },     // empty is off
        { nullptr, nullptr, "1", nullptr, true, 16, 1500 },
        { nullptr, "1", "1", "1", false, 33, 420 },
        { "", "", "", "", true, 16, 1500 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "freeze " << (c.freeze ? c.freeze : "-") << " marrowby " << (c.marrowby ? c.marrowby : "-")
                                         << " force " << (c.forceGL ? c.forceGL : "-") << " nogl " << (c.noGL ? c.noGL : "-"));
        // Set before the view is built, because the checks below read what construction chose,
        // with no tick in between.
        ScopedEnv a ("QX_UITEST_FREEZE", c.freeze), b ("QX_MARROWBY_HOST", c.marrowby),
            d ("QX_GLOAMWOOD_FORCE_GL", c.forceGL), e ("QX_GLOAMWOOD_NOGL", c.noGL);

        // Declared before the view so that it is destroyed after it: the view's destructor still
        // writes to the engine's lenses, gains and command queue.
        auto engine = std::make_unique<WorldEngine>();
        WorldCanvas canvas (*engine);
        EXPECT_EQ (canvas.usesOpenGL(), c.useGL);
        EXPECT_EQ (canvas.isOpaque(), ! c.useGL);
        EXPECT_EQ (canvas.getTimerInterval(), c.timerMs);
        EXPECT_EQ (canvas.particleList().capacity(), c.particleRoom);
        // Wanting OpenGL is not having it: a view that was never shown has nothing attached, even
        // in the rows where usesOpenGL() is true.
        EXPECT_FALSE (canvas.glState().glAttached);
    }
}

TEST (WorldCanvas, TheTickAsksForThirtyOneSecondsOfFramesAtAnyRate)
{
    struct Case
    {
        double rate;
        int expected;
    };
    // A frame is 1024 samples, so 31 s at 48 kHz is 1453.125 frames; the expected window is the
    // whole part plus 9, 1462. At 192 kHz the same sum passes 5800 and is capped at 4096.
    const Case cases[] = { { 44100.0, 1344 }, { 48000.0, 1462 }, { 96000.0, 2915 }, { 192000.0, 4096 } };

    Rig r;
    // Each frame carries its own absolute index as its wind level, so the checks can tell which
    // frames were copied. At 44.1 kHz the oldest must be 5000 - 1344 = 3656.
    r.pushFrames (0, 5000, [] (std::uint64_t i)
    {
        auto f = calmFrame();
        f.windLevel = (float) i;
        return f;
    });

    for (const auto& c : cases)
    {
        // No frames arrive between the cases, so a tick must resize its window on a change of rate
        // alone, reaching back for older frames as the rates rise.
        r.engine->sampleRate.store (c.rate);
        r.tick();
        EXPECT_EQ (r.canvas->numFrames(), c.expected) << c.rate;
        EXPECT_EQ (r.canvas->frameIndexEnd(), 5000u);
        EXPECT_EQ (r.canvas->frame (0).windLevel, (float) (5000 - c.expected)) << c.rate;
        EXPECT_EQ (r.canvas->frame (c.expected - 1).windLevel, 4999.0f) << c.rate;
    }
}

TEST (WorldCanvas, TheTickCopiesOnlyNewFramesAndSeesWhatAFullReadSees)
{
    Rig r;
    std::uint64_t pushed = 0;
    // The running total keeps the absolute indices continuous from one push to the next, and both
    // fields depend on the index, so a frame kept in the wrong place shows up in the comparison.
    auto push = [&] (int n)
    {
        r.pushFrames (pushed, n, [] (std::uint64_t i)
        {
            auto f = calmFrame();
            f.windLevel = (float) i;
            f.hitCount = (std::int32_t) (i % 7);
            return f;
        });
        pushed += (std::uint64_t) n;
    };

    // Reads the same number of frames afresh from the engine and compares them byte by byte with
    // the view's copy. The end index must match as well, or a copy that is consistent but out of
    // date could pass.
    auto sameAsFullRead = [&r]
    {
        // 4096 is the largest window the view asks for, so the read fits at any sample rate.
        std::vector<WorldFrame> expected (4096);
        std::uint64_t next = 0;
        const int n = r.engine->frames.read (expected.data(), r.canvas->numFrames(), &next);
        if (n != r.canvas->numFrames() || next != r.canvas->frameIndexEnd())
            return false;
        for (int i = 0; i < n; ++i)
            if (std::memcmp (&expected[(size_t) i], &r.canvas->frame (i), sizeof (WorldFrame)) != 0)
                return false;
        return true;
    };

    push (3000);
    r.tick();
    // Of the 3000 frames waiting, only the newest 1462 fit the 48 kHz window; the older ones are
    // never copied.
    EXPECT_EQ (r.canvas->framesCopiedByLastTick(), 1462);
    EXPECT_TRUE (sameAsFullRead());

    r.tick();
    EXPECT_EQ (r.canvas->framesCopiedByLastTick(), 0);

    push (2);
    r.tick();
    EXPECT_EQ (r.canvas->framesCopiedByLastTick(), 2);
    EXPECT_TRUE (sameAsFullRead());

    // The sample rate changes mid-run: the window widens to 96 kHz's and fetches the older frames.
    r.engine->sampleRate.store (96000.0);
    push (1);
    r.tick();
    EXPECT_EQ (r.canvas->numFrames(), 2915);
    // The view held frames 1540 to 3001 and now needs 88 to 3002. The 1462 it has are kept, and
    // the 1453 copied are 1452 older ones and the new one.
    EXPECT_EQ (r.canvas->framesCopiedByLastTick(), 2915 - 1462);
    EXPECT_TRUE (sameAsFullRead());
    EXPECT_NEAR (r.canvas->frameRate(), 93.75, 1e-9);

    r.engine->sampleRate.store (44100.0);
    push (1);
    r.tick();
    EXPECT_EQ (r.canvas->numFrames(), 1344);
    // Narrowing the window only drops old frames from the copy, so the one new frame is all that
    // is fetched.
    EXPECT_EQ (r.canvas->framesCopiedByLastTick(), 1);
    EXPECT_TRUE (sameAsFullRead());
}

TEST (WorldCanvas, FocusGains)
{
    struct Case
    {
        const char* name;
        float focus;
        bool grip;
        float expectedHeld, expectedOthers;
    };
    // Focus scales the gains in decibels: the held layer rises by 4.5 dB times focus and the
    // others fall by 2.5 dB times focus. At focus 1 that is about 1.68 and 0.75, at 0.5 about 1.30
    // and 0.87.
    const Case cases[] = {
        { "focus 0: unity, finger or not", 0.0f, true, 1.0f, 1.0f },
        { "focus 1, no finger: unity", 1.0f, false, 1.0f, 1.0f },
        { "focus 1, the insects held fully", 1.0f, true, std::pow (10.0f, 4.5f / 20.0f), std::pow (10.0f, -2.5f / 20.0f) },
        { "focus 0.5, the insects held fully", 0.5f, true, std::pow (10.0f, 2.25f / 20.0f), std::pow (10.0f, -1.25f / 20.0f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        r.fill (calmFrame());
        r.focus = c.focus;
        // Starting from a value that no case expects proves that the tick writes all five targets,
        // even where the result is unity.
        for (auto& g : r.engine->gainTarget)
            g.store (0.5f);
        if (c.grip)
            r.down (1, 580, insectY);
        r.advance (16);
        r.tick();
        for (int k = 0; k < 5; ++k)
        {
            const float want = c.grip && k == 2 ? c.expectedHeld : c.expectedOthers;
            if (c.focus == 0.0f)
                EXPECT_EQ (r.engine->gainTarget[(size_t) k].load(), 1.0f) << k;   // exactly
            else
                EXPECT_NEAR (r.engine->gainTarget[(size_t) k].load(), want, 1e-5f) << k;
        }
    }
}

TEST (WorldCanvas, TheRailHoldingACellLightsItsRowWithoutChangingGains)
{
    Rig r;
    r.fill (calmFrame());
    r.focus = 1.0f;
    r.canvas->heldRailLayer = [] { return 1; };
    // Following the rig's clock keeps the rail's touch current at every tick, however far the test
    // advances time.
    r.canvas->railTouchTime = [&r] { return r.clockMs; };

    float previous = 0.0f;
    for (int i = 0; i < 30; ++i)
    {
        r.advance (16);
        r.tick();
        // The glow must climb on every one of the 30 ticks, not jump to full, and pass 0.95 within
        // their 480 ms. Focus is at 1 throughout, so unity gains show that a rail touch is not
        // treated as a grip.
        EXPECT_GT (r.canvas->rowGlowOf (1), previous);
        previous = r.canvas->rowGlowOf (1);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (r.engine->gainTarget[(size_t) k].load(), 1.0f);
    }
    EXPECT_GT (previous, 0.95f);
    EXPECT_EQ (r.canvas->rowGlowOf (0), 0.0f);
}

TEST (WorldCanvas, AHiddenViewDoesNothingAndLetsGoOfItsGains)
{
    Rig r;
    r.fill (calmFrame());
    r.focus = 1.0f;
    r.down (1, 580, insectY);
    r.advance (16);
    r.tick();
    // Guards the test itself: the grip must have raised the insects' gain, about 1.68 here, or the
    // return to unity below would prove nothing.
    ASSERT_GT (r.engine->gainTarget[2].load(), 1.5f);

    r.showing = false;
    r.advance (16);
    r.tick();
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (r.engine->gainTarget[(size_t) k].load(), 1.0f) << k;

    // Hidden: frames are not even read, time does not move.
    const float t = r.canvas->animationSeconds();
    r.pushFrames (2000, 10, [] (std::uint64_t) { return calmFrame(); });
    r.advance (10000);
    r.tick();
    EXPECT_EQ (r.canvas->frameIndexEnd(), 2000u);
    EXPECT_EQ (r.canvas->animationSeconds(), t);

    // Shown again: the first step is a default 16 ms, not the ten seconds it was hidden.
    r.showing = true;
    // The clock has not moved since the last hidden tick, so the 16 ms cannot come from a measured
    // difference. The 40 ms after it are measured, which makes 56 in all.
    r.tick();
    EXPECT_NEAR (r.canvas->animationSeconds(), t + 0.016f, 1e-5f);
    EXPECT_EQ (r.canvas->frameIndexEnd(), 2010u);
    r.advance (40);
    r.tick();
    EXPECT_NEAR (r.canvas->animationSeconds(), t + 0.056f, 1e-5f);

    // The finger was let go when the view hid: no layer is leaned on any more.
    EXPECT_TRUE (r.canvas->grips().empty());
    EXPECT_EQ (r.engine->gainTarget[2].load(), 1.0f);
}

TEST (WorldCanvas, AViewThatHidesLetsGoOfEveryFingerAndThrow)
{
    // A page covers the view mid-gesture (or its window hides): nothing it holds may wait for it
    // to show again (a throw in flight, a wind touch, a water note, a gripped or looping lens).
    Rig r;
    holdEverything (r);
    r.advance (16);
    r.tick();
    ASSERT_EQ (r.lens (0).held.load(), 1);
    ASSERT_EQ (r.canvas->touches().size(), 1u);
    // Empties the queue of what the gestures themselves sent, so that the later drain holds only
    // what hiding sends.
    r.drain();

    r.showing = false;
    r.advance (16);
    r.tick();

    EXPECT_TRUE (r.canvas->throwList().empty());
    EXPECT_TRUE (r.canvas->touches().empty());
    EXPECT_TRUE (r.canvas->grips().empty());
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (r.lens (k).held.load(), 0) << k;
        EXPECT_EQ (r.lens (k).looping.load(), 0) << k;
    }
    expectWindAndWaterLetGo (r.drain());

    // Ten seconds hidden and shown again: nothing more was held, so nothing more is sent, and
    // the fingers still down are strangers to the view (their release does nothing).
    r.advance (10000);
    r.tick();
    r.showing = true;
    r.tick();
    r.up (1, 300, windY);
    r.up (2, 700, windY);
    r.advance (16);
    r.tick();
    EXPECT_TRUE (r.drain().empty());
    EXPECT_EQ (r.lens (0).held.load(), 0);
}

TEST (WorldCanvas, TheTickStepIsClampedAfterAStall)
{
    Rig r;
    r.fill (calmFrame());
    const float t = r.canvas->animationSeconds();
    r.advance (5000);
    r.tick();
    // A single tick moves the animation by 0.1 s at most, so five stalled seconds do not make the
    // scene leap.
    EXPECT_NEAR (r.canvas->animationSeconds(), t + 0.1f, 1e-5f);
}

TEST (WorldCanvas, AFrozenViewEndsItsThrowsAndKeepsStill)
{
    ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    Rig r;
    r.fill (calmFrame());
    r.focus = 1.0f;
    r.verb = 1.0f;
    r.showing = false;   // frozen counts as showing
    r.flick (1, 600, waterY, 20.0f);
    ASSERT_EQ (r.canvas->throwList().size(), 1u);
    r.drain();

    r.advance (16);
    r.tick();
    EXPECT_TRUE (r.canvas->throwList().empty());
    const auto cs = r.drain();
    ASSERT_EQ (cs.size(), 1u);
    EXPECT_EQ (cs[0].type, 7);
    EXPECT_EQ (r.canvas->animationSeconds(), 0.0f);
    EXPECT_EQ (r.engine->gainTarget[0].load(), 1.0f);   // focus untouched while frozen
}

TEST (WorldCanvas, TimerRates)
{
    {
        // The inner scope destroys this rig before the variable below is set, since the switch is
        // read when a view is built.
        Rig r;
        r.fill (calmFrame());
        r.down (1, 580, windY);
        r.tick();
        EXPECT_EQ (r.canvas->timerRate(), 60);
    }

    ScopedEnv marrowby ("QX_MARROWBY_HOST", "1");
    Rig r;
    r.fill (calmFrame());
    EXPECT_EQ (r.canvas->timerRate(), 30);

    // A ripple keeps the view active (48 Hz) until it expires 1100 ms later.
    r.canvas->addRipple (100, 100, juce::Colours::white, 90, 0.5f);
    r.tick();
    EXPECT_EQ (r.canvas->timerRate(), 48);
    // Intervals are whole milliseconds, cut down: 1000 / 48 gives 20 and 1000 / 30 gives 33.
    EXPECT_EQ (r.canvas->getTimerInterval(), 20);
    // The limit is inclusive: at exactly 1100 ms the ripple still counts, and one millisecond
    // later it is gone.
    r.advance (1100);
    r.tick();
    EXPECT_EQ (r.canvas->timerRate(), 48);
    r.advance (1);
    r.tick();
    EXPECT_EQ (r.canvas->timerRate(), 30);
    EXPECT_EQ (r.canvas->getTimerInterval(), 33);

    // A finger on a rail cell counts as activity too.
    r.canvas->heldRailLayer = [] { return 0; };
    r.tick();
    EXPECT_EQ (r.canvas->timerRate(), 48);
}

TEST (WorldCanvas, LensSpeedRipplesOnlyWhileTheLensReallyMoves)
{
    Rig r;
    r.fill (calmFrame());
    r.down (1, 580, windY);
    // Counted after the press, so that any ripple the press itself makes is left out of the
    // comparison.
    const auto before = r.canvas->rippleList().size();

    // The audio thread has not taken the grip yet: the lens reports following.
    r.advance (100);
    r.tick();
    EXPECT_EQ (r.canvas->rippleList().size(), before);

    // The test plays the audio thread's part here: the tick goes by the state and speed the lens
    // reports, not by the finger alone.
    r.lens (0).outState.store (LayerLens::Held);
    r.lens (0).outVelocity.store (0.5);
    r.advance (100);
    r.tick();
    EXPECT_EQ (r.canvas->rippleList().size(), before + 1);
    // The ripple's strength follows the lens speed: 0.5 * 0.28 + 0.18 = 0.32.
    EXPECT_NEAR (r.canvas->rippleList().back().alpha, 0.5f * 0.28f + 0.18f, 1e-6f);
    r.advance (50);
    r.tick();
    EXPECT_EQ (r.canvas->rippleList().size(), before + 1);   // at most every 90 ms
}

TEST (WorldCanvas, TheTickAllocatesNothingInTheSteadyState)
{
    Rig r;
    r.fill (calmFrame());
    r.verb = 0.5f;
    r.focus = 1.0f;
    r.energy = 1.0f;
    r.down (1, 580, windY);
    r.down (2, 300, waterY);
    r.lens (0).outState.store (LayerLens::Held);
    r.lens (0).outVelocity.store (0.5);
    // Twenty unwatched ticks let the view's lists grow to their working size first; only what
    // comes after them must be free of allocation.
    for (int i = 0; i < 20; ++i)
    {
        r.advance (16);
        r.tick();
    }

    std::uint64_t pushed = 2000;
    rt::Counts counts;
    {
        rt::ScopedAudioThread watch;
        for (int i = 0; i < 200; ++i)
        {
            if (i % 3 == 0)
            {
                const juce::SpinLock::ScopedLockType hold (r.engine->frames.lock);
                r.engine->frames.push (calmFrame(), pushed++);
            }
            r.advance (16);
            r.tick();
            // Moving the read index up to the write index empties the command queue without
            // building a list, so the test adds no allocation of its own inside the watch.
            if (i % 10 == 0)
                r.engine->commandRead.store (r.engine->commandWrite.load());   // the engine renders
        }
        // Copied out before the watch ends, so that the checks and any message they print run
        // unwatched.
        counts = watch.counts();
    }
    EXPECT_EQ (counts.allocations, 0) << counts;
    EXPECT_EQ (counts.frees, 0) << counts;
    EXPECT_EQ (counts.locks, 0) << counts;
}

TEST (WorldCanvas, DestructionLetsGoOfEverything)
{
    Rig r;
    holdEverything (r);
    r.focus = 1.0f;
    r.tick();
    r.drain();

    // Only the view goes; the engine lives on in the rig, so what the destructor left in it can
    // still be read.
    r.canvas.reset();
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ (r.lens (k).held.load(), 0) << k;
        EXPECT_EQ (r.lens (k).looping.load(), 0) << k;
        EXPECT_EQ (r.engine->gainTarget[(size_t) k].load(), 1.0f) << k;
    }

    expectWindAndWaterLetGo (r.drain());
}

TEST (WorldCanvas, AGripPublishesHeldAfterEverythingItWrites)
{
    // The audio thread reads `held` first; once it sees a grip, the grip's other fields must be
    // there already.
    for (int round = 0; round < 20; ++round)
    {
        Rig r;
        r.fill (calmFrame());
        auto& lens = r.lens (0);
        // Values that a grip never writes here: if the reader still finds a -1, `held` was
        // published too early.
        lens.strength.store (-1.0f);
        lens.gripPos.store (-1.0);
        lens.tone.store (-1.0f);
        lens.mass.store (-1.0f);

        std::atomic<bool> go { false };
        float strength = 0, tone = 0, mass = 0;
        double grip = 0;
        std::thread reader ([&]
        {
            go.store (true);
            while (lens.held.load() == 0) {}
            strength = lens.strength.load();
            grip = lens.gripPos.load();
            tone = lens.tone.load();
            mass = lens.mass.load();
        });

        // Waits until the reader is running, so that it is already spinning on `held`, or about
        // to, when the press arrives.
        while (! go.load()) {}
        r.down (1, 580, windY);
        // The reader fills plain variables, which may be read here only once the join has ended
        // its thread.
        reader.join();

        EXPECT_FLOAT_EQ (strength, 1.0f);
        EXPECT_DOUBLE_EQ (grip, r.gripAt (580));
        EXPECT_FLOAT_EQ (tone, 0.0f);
        EXPECT_FLOAT_EQ (mass, 0.5f);
    }
}
