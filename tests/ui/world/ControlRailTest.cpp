/*
 * Plays scripted touches on a ControlRail bound to a real processor and checks what the host
 * hears, which values the parameters end with and what the rail reports about itself. A script is
 * a list of steps whose positions are worked out from the rail just before each event is sent, so
 * the same script follows the rail's own geometry. HostRecorder listens to the processor and
 * writes begin, change and end calls as text, which lets a case state the exact order expected.
 * Other tests delete the rail in mid-drag, shrink it until its cells vanish, set its environment
 * switches and paint it at odd sizes.
 */
#include "processor/GloamwoodProcessor.h"
#include "ui/world/ControlRail.h"

#include "tests/support/TestHelpers.h"
#include "tests/ui/world/RailTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>

using core::ui::PointerPhase;
using testing_support::HostRecorder;
using testing_support::parameterValue;
using testing_support::pointer;
using testing_support::ScopedEnv;

namespace
{
    using Source = juce::MouseInputSource::InputSourceType;

    // One pointer event of a scripted touch: which pointer, what it does and where.
    struct Step
    {
        // Together with kind this identifies the pointer: index 0 of the mouse and index 0 of
        // touch can each hold a control at the same time.
        int index;
        PointerPhase phase;
        // A function rather than a point, because pad and strip positions depend on the rail's
        // bounds. It may be left empty, as most releases do; the event is then sent at (0, 0),
        // which does no harm since a release position is not applied.
        std::function<juce::Point<float> (const ControlRail&)> at;
        Source kind = Source::touch;
    };

    // vx and vy are pad values from 0 to 1, not pixels. They are captured by copy, so the returned
    // function can be kept in a table and called later.
    std::function<juce::Point<float> (const ControlRail&)> pad (int cell, float vx, float vy)
    {
        return [=] (const ControlRail& r) { return r.padPoint (cell, vx, vy); };
    }

    // A point on a cell's level strip at the height of a level (outside 0..1 lies beyond the cell).
    std::function<juce::Point<float> (const ControlRail&)> strip (int cell, float level)
    {
        // The x lies 8 px in from the cell's right edge, on the strip. Level 1 is the top of the
        // cell and level 0 its bottom, so level 1.8 lands 0.8 of a cell height above the top.
        return [=] (const ControlRail& r)
        {
            const auto b = r.cellBounds (cell);
            return juce::Point<float> (b.getRight() - 8.0f, b.getY() + b.getHeight() * (1.0f - level));
        };
    }

    // Ignores the rail, for presses that must miss it: with a height of 656, y = 656 is already
    // outside.
    std::function<juce::Point<float> (const ControlRail&)> point (float x, float y)
    {
        return [=] (const ControlRail&) { return juce::Point<float> (x, y); };
    }

    // Owns one processor and one rail, for tests that keep a single rail throughout. Tests that
    // need a fresh state for each case build local ones instead.
    class ControlRailTest : public ::testing::Test
    {
    protected:
        ControlRailTest()
        {
            rail = std::make_unique<ControlRail> (processor.engine, processor.parameters);
            rail->setSize (360, 656);   // the rail of the 1200 x 700 layout
            // The rail takes its time from now, so a test can set the moment of a touch exactly.
            rail->clock = [this] { return now; };
        }

        // Sends the steps in order to the fixture's rail. State carries over between calls, so a
        // finger pressed in one run() stays down until a later one lifts it.
        void run (const std::vector<Step>& steps)
        {
            for (const auto& s : steps)
                rail->handlePointer (pointer (s.phase, s.index, s.at ? s.at (*rail) : juce::Point<float>(), s.kind));
        }

        // Takes the normalised 0 to 1 value, not the parameter's own unit, and notifies listeners
        // as any other change does.
        void set (const char* id, float v) { processor.parameters.getParameter (id)->setValueNotifyingHost (v); }

        // Declared before rail so that it is destroyed after it: the rail works on the processor's
        // engine and parameters and must go first.
        GloamwoodProcessor processor;
        std::unique_ptr<ControlRail> rail;
        double now = 1000.0;
    };

    constexpr auto down = PointerPhase::down;
    constexpr auto drag = PointerPhase::drag;
    constexpr auto up = PointerPhase::up;
}

TEST_F (ControlRailTest, EveryPressDragAndReleaseReachesTheHostInsideBalancedGestures)
{
    struct Case
    {
        const char* name;
        // Applied before the recorder is attached, so these changes do not show up in calls.
        std::map<std::string, float> before;
        std::vector<Step> steps;
        // The host calls in exact order, each a kind and a parameter id: b begins a gesture, c
        // changes a value and e ends the gesture.
        const char* calls;
        // Only the parameters listed here are checked. The tolerance of 0.0006 used for them is
        // just over half of a 0.001 step, enough for rounding to the nearest step.
        std::map<std::string, float> after;
    };

    // Some expected values are worked out from the touch. Nine positions are eighths, so x = 0.7
    // gives 5.6, rounded to 6 / 8 = 0.75; for thirds, 0.6 gives 1.8, rounded to 2 / 3 = 0.667. A
    // strip drag beyond its cell is limited, so 1.8 becomes 1 and -2 becomes 0. Where a pad has
    // two dots, the press position picks the dot and the drag then keeps it, even when it passes
    // nearer to the other.
    const Case cases[] = {
        { "a pad: press and drag set both axes, the release position is not applied", {},
          { { 0, down, pad (0, 0.25f, 0.75f) }, { 0, drag, pad (0, 0.6f, 0.4f) }, { 0, up, pad (0, 0.9f, 0.1f) } },
          "b:windStorm b:windBright c:windStorm c:windBright c:windStorm c:windBright e:windStorm e:windBright",
          { { "windStorm", 0.6f }, { "windBright", 0.4f }, { "windVowel", 0.22f }, { "windLvl", 0.85f } } },

        { "the level strip: only the level, from the press height; above the cell gives 1", {},
          { { 0, down, strip (0, 0.3f) }, { 0, drag, strip (0, 1.8f) }, { 0, up, strip (0, 0.0f) } },
          "b:windLvl c:windLvl c:windLvl e:windLvl",
          { { "windLvl", 1.0f }, { "windStorm", 0.5f }, { "windBright", 0.5f } } },

        { "the level strip below its cell gives 0", {},
          { { 0, down, strip (5, 0.7f) }, { 0, drag, strip (5, -2.0f) }, { 0, up, strip (5, 0.5f) } },
          "b:master c:master c:master e:master", { { "master", 0.0f } } },

        { "BUGS: the second dot steps its X through nine positions", {},
          { { 0, down, pad (2, 0.25f, 0.5f) }, { 0, drag, pad (2, 0.7f, 0.8f) }, { 0, up, pad (2, 0.7f, 0.8f) } },
          "b:bugTrill b:bugPace c:bugTrill c:bugPace c:bugTrill c:bugPace e:bugTrill e:bugPace",
          { { "bugTrill", 0.75f }, { "bugPace", 0.8f }, { "bugChorus", 0.5f } } },

        { "BUGS: the first dot moves continuously", {},
          { { 0, down, pad (2, 0.55f, 0.5f) }, { 0, drag, pad (2, 0.3f, 0.81f) }, { 0, up, pad (2, 0.3f, 0.81f) } },
          "b:bugChorus b:bugEager c:bugChorus c:bugEager c:bugChorus c:bugEager e:bugChorus e:bugEager",
          { { "bugChorus", 0.3f }, { "bugEager", 0.81f }, { "bugTrill", 0.25f } } },

        { "WATER: the second dot's X takes thirds", {},
          { { 0, down, pad (3, 0.333f, 0.5f) }, { 0, drag, pad (3, 0.6f, 0.2f) }, { 0, up, pad (3, 0.6f, 0.2f) } },
          "b:waterOct b:waterRing c:waterOct c:waterRing c:waterOct c:waterRing e:waterOct e:waterRing",
          { { "waterOct", 0.667f }, { "waterRing", 0.2f } } },

        { "FAR: any press on the pad takes traffic and nearness", {},
          { { 0, down, pad (4, 0.9f, 0.1f) }, { 0, up, pad (4, 0.9f, 0.1f) } },
          "b:passRate b:passNear c:passRate c:passNear e:passRate e:passNear",
          { { "passRate", 0.9f }, { "passNear", 0.1f } } },

        { "coinciding dots: a press on them takes the first pad", { { "windVowel", 0.5f }, { "windHowl", 0.5f } },
          { { 0, down, pad (0, 0.5f, 0.5f) }, { 0, up, pad (0, 0.5f, 0.5f) } },
          "b:windStorm b:windBright c:windStorm c:windBright e:windStorm e:windBright", {} },

        { "TOUCH: its pads and its strip", {},
          { { 0, down, pad (6, 0.1f, 0.9f) }, { 1, down, strip (6, 0.25f) }, { 0, up, {} }, { 1, up, {} } },
          "b:touchVerb b:touchMass c:touchVerb c:touchMass b:touchReach c:touchReach "
          "e:touchVerb e:touchMass e:touchReach",
          { { "touchVerb", 0.1f }, { "touchMass", 0.9f }, { "touchReach", 0.25f } } },

        { "two fingers on two cells move both; each release ends only its own", {},
          { { 0, down, pad (0, 0.7f, 0.7f) }, { 1, down, strip (1, 0.4f) }, { 0, drag, pad (0, 0.8f, 0.8f) },
            { 1, drag, strip (1, 0.2f) }, { 0, up, {} }, { 1, drag, strip (1, 0.1f) }, { 1, up, {} } },
          "b:windStorm b:windBright c:windStorm c:windBright b:rainLvl c:rainLvl c:windStorm c:windBright "
          "c:rainLvl e:windStorm e:windBright c:rainLvl e:rainLvl",
          { { "windStorm", 0.8f }, { "windBright", 0.8f }, { "rainLvl", 0.1f } } },

        { "two fingers on one control share one gesture: begun by the first, ended by the last", {},
          { { 0, down, pad (0, 0.6f, 0.6f) }, { 1, down, pad (0, 0.7f, 0.7f) }, { 0, up, {} },
            { 1, drag, pad (0, 0.9f, 0.8f) }, { 1, up, {} } },
          "b:windStorm b:windBright c:windStorm c:windBright c:windStorm c:windBright "
          "c:windStorm c:windBright e:windStorm e:windBright",
          { { "windStorm", 0.9f }, { "windBright", 0.8f } } },

        { "a press on a key that still holds a control ends that control first", {},
          { { 0, down, pad (0, 0.7f, 0.7f) }, { 0, down, pad (1, 0.7f, 0.7f) }, { 0, drag, pad (1, 0.2f, 0.3f) },
            { 0, up, {} } },
          "b:windStorm b:windBright c:windStorm c:windBright e:windStorm e:windBright "
          "b:rainCell b:rainReg c:rainCell c:rainReg c:rainCell c:rainReg e:rainCell e:rainReg",
          { { "windStorm", 0.7f }, { "rainCell", 0.2f }, { "rainReg", 0.3f } } },

        { "a repeated press while another finger shares the control keeps the gesture open", {},
          { { 0, down, pad (0, 0.6f, 0.6f) }, { 1, down, pad (0, 0.7f, 0.7f) }, { 0, down, pad (0, 0.65f, 0.65f) },
            { 1, up, {} }, { 0, up, {} } },
          "b:windStorm b:windBright c:windStorm c:windBright c:windStorm c:windBright "
          "c:windStorm c:windBright e:windStorm e:windBright",
          { { "windStorm", 0.65f } } },

        { "the mouse and the first finger are different pointers", {},
          { { 0, down, strip (0, 0.5f), Source::mouse }, { 0, down, strip (1, 0.5f), Source::touch },
            { 0, up, {}, Source::mouse }, { 0, drag, strip (1, 0.6f), Source::touch }, { 0, up, {}, Source::touch } },
          "b:windLvl c:windLvl b:rainLvl c:rainLvl e:windLvl c:rainLvl e:rainLvl",
          { { "windLvl", 0.5f }, { "rainLvl", 0.6f } } },

        { "drags and releases without a press, and presses off the rail, do nothing", {},
          { { 3, drag, pad (0, 0.1f, 0.1f) }, { 3, up, {} }, { 4, down, point (20.0f, 656.0f) },
            { 4, drag, pad (0, 0.1f, 0.1f) }, { 4, up, {} }, { 5, down, point (20.0f, -3.0f) }, { 5, up, {} } },
          "", { { "windStorm", 0.5f }, { "windBright", 0.5f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor and rail for each case, so no value or held finger leaks into the next;
        // the fixture's own pair is not used here.
        GloamwoodProcessor p;
        ControlRail r (p.engine, p.parameters);
        r.setSize (360, 656);

        for (const auto& [id, v] : c.before)
            p.parameters.getParameter (id)->setValueNotifyingHost (v);

        // Attached only now, after the starting values are set, so the text begins with the first
        // press.
        HostRecorder host (p);

        for (const auto& s : c.steps)
            r.handlePointer (pointer (s.phase, s.index, s.at ? s.at (r) : juce::Point<float>(), s.kind));

        EXPECT_EQ (host.text(), c.calls);
        EXPECT_TRUE (host.balanced());
        // Checked apart from the gestures: a finger record left behind would make a later event on
        // that key act on an old control.
        EXPECT_TRUE (r.fingerRecords().empty());

        // Values read back snapped to the parameters' 0.001 steps.
        for (const auto& [id, v] : c.after)
            EXPECT_NEAR (parameterValue (p, id.c_str()), v, 0.0006f) << id;
    }
}

// A host must not be left with a gesture begun and not ended, so the rail's destructor has to end
// the ones its fingers still hold.
TEST_F (ControlRailTest, DeletingTheRailMidDragEndsEveryOpenGesture)
{
    HostRecorder host (processor);
    // Fingers 0 and 1 share the WIND pad, so its two parameters have two holders but one open
    // gesture each. Fingers 2 and 3 add the WATER strip and the TOUCH pad.
    run ({ { 0, down, pad (0, 0.7f, 0.7f) }, { 1, down, pad (0, 0.8f, 0.8f) }, { 2, down, strip (3, 0.5f) },
           { 3, down, pad (6, 0.2f, 0.2f) }, { 0, drag, pad (0, 0.6f, 0.3f) }, { 2, drag, strip (3, 0.9f) } });

    // The same calls pass with false and fail with true, because the gestures are in order but
    // still open.
    EXPECT_TRUE (host.balanced (false));
    EXPECT_FALSE (host.balanced (true));
    EXPECT_EQ (rail->gestureHolders (processor.parameters.getParameter ("windStorm")), 2);

    // The processor and the recorder outlive the rail here, so the end calls made during
    // destruction are still heard.
    rail.reset();

    EXPECT_TRUE (host.balanced (true)) << host.text();
    EXPECT_EQ (host.calls.back().kind, 'e');
    // Ending the gesture keeps the last dragged level; nothing is rolled back.
    EXPECT_NEAR (parameterValue (processor, "waterLvl"), 0.9f, 0.0006f);
}

TEST_F (ControlRailTest, ARailTooSmallForItsCellsWritesNothingNonFinite)
{
    // The sizes include empty, very flat and very narrow rails, where a cell, its pad or its strip
    // may have no width or height left to divide by.
    for (auto size : { juce::Point<int> (4, 8), juce::Point<int> (0, 0), juce::Point<int> (360, 8),
                       juce::Point<int> (2, 656), juce::Point<int> (20, 40), juce::Point<int> (1, 1),
                       juce::Point<int> (60, 120), juce::Point<int> (80, 112) })
    {
        SCOPED_TRACE (testing::Message() << size.x << " x " << size.y);
        GloamwoodProcessor p;
        ControlRail r (p.engine, p.parameters);
        r.setSize (size.x, size.y);
        HostRecorder host (p);

        // Press, drag and lift everywhere over (and beyond) the rail, a few fingers at a time.
        int key = 0;
        // The steps are exact in binary, so both loops really reach 1.25. That makes 13 rows of 7
        // columns, 91 presses, each with a key of its own.
        for (float fy = -0.25f; fy <= 1.25f; fy += 0.125f)
            for (float fx = -0.25f; fx <= 1.25f; fx += 0.25f)
            {
                const juce::Point<float> at (fx * (float) size.x, fy * (float) size.y);
                r.handlePointer (pointer (down, key, at));
                r.handlePointer (pointer (drag, key, at + juce::Point<float> (3.0f, -500.0f)));
                r.handlePointer (pointer (drag, key, at * 7.0f));

                // After every third press the last three keys are lifted, so up to three fingers
                // hold controls at once.
                if (++key % 3 == 0)
                    for (int k = key - 3; k < key; ++k)
                        r.handlePointer (pointer (up, k, {}));
            }

        // 91 is not a multiple of 3, so the last finger is still down here. Lifting all keys again
        // also sends releases for fingers already up, which must have no effect.
        for (int k = 0; k < key; ++k)
            r.handlePointer (pointer (up, k, {}));

        EXPECT_TRUE (host.balanced());

        for (const auto& c : host.calls)
            if (c.kind == 'c')
            {
                // These two comparisons also catch NaN, since any ordered comparison with it is
                // false.
                EXPECT_GE (c.value, 0.0f);
                EXPECT_LE (c.value, 1.0f);
            }

        // With no cell to touch there is nothing to divide by: no value changes at all.
        bool anyCell = false;
        for (int cell = 0; cell < gloam::rail::numCells; ++cell)
            anyCell = anyCell || ! r.cellBounds (cell).isEmpty();

        // Only changes are ruled out; the check leaves open whether a gesture may begin and end.
        if (! anyCell)
            for (const auto& c : host.calls)
                EXPECT_NE (c.kind, 'c') << c.id;

        // Goes through the whole parameter list, in case a bad value reached one that no change
        // call reported.
        for (const char* id : GloamwoodProcessor::parameterIds)
            EXPECT_TRUE (std::isfinite (parameterValue (p, id))) << id;
    }
}

TEST_F (ControlRailTest, TheCanvasLearnsTheHeldLayerAndTheTouchTime)
{
    EXPECT_EQ (rail->heldLayer(), -1);
    EXPECT_EQ (rail->lastTouchTime(), 0.0);

    // A finger on a strip lights no layer.
    run ({ { 5, down, strip (2, 0.5f) } });
    EXPECT_EQ (rail->heldLayer(), -1);
    // The strip press still counts as a touch, even though it lights no layer.
    EXPECT_EQ (rail->lastTouchTime(), 1000.0);

    // TOUCH and AIR have no layer of their own, and the first pad finger in key order decides.
    run ({ { 1, down, pad (6, 0.5f, 0.5f) }, { 2, down, pad (5, 0.5f, 0.5f) }, { 3, down, pad (3, 0.5f, 0.5f) } });
    // Finger 1 on TOUCH comes first and has no layer, so the answer is -1 although finger 3 holds
    // WATER. The search stops at the first pad finger instead of looking for one with a layer.
    EXPECT_EQ (rail->heldLayer(), -1);
    run ({ { 1, up, {} } });
    // Now finger 2 on AIR comes first, with the same result.
    EXPECT_EQ (rail->heldLayer(), -1);
    run ({ { 2, up, {} }, { 3, up, {} } });

    // The first finger in key order that holds a pad decides.
    now = 2500.0;
    run ({ { 3, down, pad (3, 0.5f, 0.5f) }, { 4, down, pad (1, 0.5f, 0.5f) } });
    EXPECT_EQ (rail->heldLayer(), 3);
    EXPECT_EQ (rail->lastTouchTime(), 2500.0);

    run ({ { 3, up, {} } });
    // With finger 3 lifted, finger 4 on the RAIN pad is next in order. Finger 5, still on its
    // strip since the start, does not count.
    EXPECT_EQ (rail->heldLayer(), 1);

    run ({ { 0, down, pad (2, 0.5f, 0.5f), Source::mouse } });
    // The mouse comes before finger 4 in key order, so its BUGS pad wins although it was pressed
    // later.
    EXPECT_EQ (rail->heldLayer(), 2);

    // Moving a control counts as a touch; lifting it does not.
    now = 3000.0;
    run ({ { 4, drag, pad (1, 0.2f, 0.2f) } });
    EXPECT_EQ (rail->lastTouchTime(), 3000.0);
    now = 4000.0;
    run ({ { 4, up, pad (1, 0.9f, 0.9f) } });
    // The release came at 4000 but the time stays that of the drag.
    EXPECT_EQ (rail->lastTouchTime(), 3000.0);
}

TEST_F (ControlRailTest, ThePadsShowTheirParametersAndTheWordsTheRequestedWorld)
{
    set ("rainCell", 0.25f);
    set ("rainReg", 1.0f);
    // The first dot of cell 1 sits where its two parameters say, x from rainCell and y from
    // rainReg, without any touch.
    EXPECT_EQ (rail->padPosition (1, 0), rail->padPoint (1, 0.25f, 1.0f));
    EXPECT_NEAR (rail->levelValue (0), 0.85f, 0.0006f);

    // Written straight into the engine, as no audio runs here; the rail's words follow the
    // requested world.
    processor.engine.requestedWorld.store (2);
    EXPECT_EQ (rail->shownWorld(), 2);
    EXPECT_STREQ (rail->valueLabels (4, 0).right, "FALLS");
    EXPECT_STREQ (rail->valueLabels (3, 0).right, "FLOW");
    EXPECT_STREQ (ControlRail::worldCaptions (2, 3)->name, "RIVER");

    // A world number beyond the last one must still give a usable label instead of reading past
    // the end of the tables.
    processor.engine.requestedWorld.store (9);
    EXPECT_STREQ (rail->valueLabels (4, 0).right, "BUSY");
}

// Each block sets its switches before building a processor and rail, because they have taken
// effect by the time the rail is built. The blocks keep the objects and the environment of one
// case apart from the next.
TEST_F (ControlRailTest, TestSwitchesSetTheirParametersWithFiniteValues)
{
    {
        ScopedEnv touch ("QX_UITEST_TOUCH", "0.2,0.9");
        ScopedEnv params ("QX_UITEST_PARAMS", nullptr);
        GloamwoodProcessor p;
        ControlRail r (p.engine, p.parameters);
        EXPECT_NEAR (parameterValue (p, "touchVerb"), 0.2f, 1e-6f);
        EXPECT_NEAR (parameterValue (p, "touchMass"), 0.9f, 1e-6f);
        EXPECT_NEAR (parameterValue (p, "touchReach"), 0.5f, 1e-6f);
        EXPECT_NEAR (parameterValue (p, "touchFocus"), 1.0f, 1e-6f);
        EXPECT_NEAR (parameterValue (p, "touchEnergy"), 1.0f, 1e-6f);
    }
    {
        // The numbers go to verb, mass, reach, focus and energy in that order. The words nan and
        // inf end up as 0, while 1e999, a number too large to hold, ends up as 1.
        ScopedEnv touch ("QX_UITEST_TOUCH", "nan,inf,1e999,-inf,0.4,0.3");
        // Covers spaces around a name, a value above 1, an unknown name and a name with no value.
        // The 2 is limited to 1, the unknown name is skipped and master without a value becomes 0.
        ScopedEnv params ("QX_UITEST_PARAMS", "  windLvl  =2,noSuchThing=0.5,master,touchFocus=0.6,rainLvl=nan,"
                                              "drive=inf,space=1e999");
        GloamwoodProcessor p;
        ControlRail r (p.engine, p.parameters);
        EXPECT_EQ (parameterValue (p, "touchVerb"), 0.0f);
        EXPECT_EQ (parameterValue (p, "touchMass"), 0.0f);
        EXPECT_EQ (parameterValue (p, "touchReach"), 1.0f);
        EXPECT_NEAR (parameterValue (p, "touchFocus"), 0.6f, 1e-6f);   // the later switch wins
        EXPECT_NEAR (parameterValue (p, "touchEnergy"), 0.4f, 1e-6f);
        EXPECT_EQ (parameterValue (p, "windLvl"), 1.0f);
        EXPECT_EQ (parameterValue (p, "master"), 0.0f);
        // The normalised 0 is the bottom of master's own range, -24.
        EXPECT_EQ (p.parameters.getRawParameterValue ("master")->load(), -24.0f);
        EXPECT_EQ (parameterValue (p, "rainLvl"), 0.0f);
        EXPECT_EQ (parameterValue (p, "drive"), 0.0f);
        EXPECT_EQ (parameterValue (p, "space"), 1.0f);

        for (const char* id : GloamwoodProcessor::parameterIds)
            EXPECT_TRUE (std::isfinite (p.parameters.getRawParameterValue (id)->load())) << id;
    }
    {
        ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
        // Too large for a float, so the phase is held at the largest finite one instead of
        // becoming infinite.
        ScopedEnv phase ("QX_UITEST_GHOST_PHASE", "1e300");
        GloamwoodProcessor p;
        ControlRail r (p.engine, p.parameters);
        EXPECT_TRUE (r.isFrozen());
        EXPECT_EQ (r.ghostPhaseSeconds(), std::numeric_limits<float>::max());
    }
    {
        ScopedEnv freeze ("QX_UITEST_FREEZE", "");
        // Not a number, so the phase falls back to 0 and stays usable in arithmetic.
        ScopedEnv phase ("QX_UITEST_GHOST_PHASE", "nan");
        GloamwoodProcessor p;
        ControlRail r (p.engine, p.parameters);
        EXPECT_FALSE (r.isFrozen());
        EXPECT_EQ (r.ghostPhaseSeconds(), 0.0f);
    }
}

// Painting must only read: a change call from here would reach the host as if the user had moved a
// control.
TEST_F (ControlRailTest, PaintsAtAnySizeWithoutTouchingItsParameters)
{
    HostRecorder host (processor);

    for (auto size : { juce::Point<int> (1, 1), juce::Point<int> (4, 8), juce::Point<int> (30, 700),
                       juce::Point<int> (360, 656), juce::Point<int> (480, 2356) })
    {
        rail->setSize (size.x, size.y);
        juce::Image image (juce::Image::ARGB, size.x, size.y, true);
        // Draws into an image in memory, so no window or display is needed.
        juce::Graphics g (image);
        // Goes through the whole component including any children, unlike a plain call to paint().
        rail->paintEntireComponent (g, false);
    }

    // No call of any kind, so resizing and painting open no gestures either.
    EXPECT_TRUE (host.calls.empty());
}
