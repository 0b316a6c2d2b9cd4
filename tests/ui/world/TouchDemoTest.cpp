#include "ui/world/TouchDemo.h"

#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <set>

using namespace gloam::rail;

namespace
{
    // A cell 240 x 100 at the origin: 10 pixels per lens second; the rows lie at y 32 (wind),
    // 14 (rain), 50 (insects), 85 (water) and 67 (horizon), and the ghost finger at y 56.
    const juce::Rectangle<float> cell { 0.0f, 0.0f, 240.0f, 100.0f };

    TouchSettings touch (float verb, float mass = 0.5f)
    {
        TouchSettings s;
        s.verb = verb;
        s.mass = mass;
        s.reach = 0.5f;
        s.focus = 1.0f;
        s.energy = 1.0f;
        return s;
    }

    std::set<int> heldLayers (const TouchDemo& d)
    {
        std::set<int> held;
        for (int k = 0; k < numLensRows; ++k)
            if (d.lenses[(size_t) k].state == DemoLens::held)
                held.insert (k);
        return held;
    }

    // Steps of 0.1 s up to 1.8 s, then to 1.88 and 1.905 s: the release comes 5 ms after the
    // finger stopped, so its speed is known (0.415 cell widths per second).
    void releaseAtKnownSpeed (TouchDemo& d, const TouchModel& m)
    {
        for (int i = 0; i < 18; ++i)
            d.step (0.1f, m);
        d.step (0.08f, m);
        ASSERT_TRUE (d.fingerDown);
        d.step (0.025f, m);
        ASSERT_FALSE (d.fingerDown);
    }

    bool allFinite (const TouchDemo& d)
    {
        bool ok = std::isfinite (d.t) && std::isfinite (d.fingerX) && std::isfinite (d.fingerY) && std::isfinite (d.press)
                  && std::isfinite (d.speedNorm) && std::isfinite (d.throwX) && std::isfinite (d.throwY)
                  && std::isfinite (d.throwVx) && std::isfinite (d.throwTau);

        for (const auto& l : d.lenses)
            ok = ok && std::isfinite (l.weight) && std::isfinite (l.position) && std::isfinite (l.rate)
                 && std::isfinite (l.springRate) && std::isfinite (l.offset);

        for (const auto& r : d.ripples)
            ok = ok && std::isfinite (r.x) && std::isfinite (r.y) && std::isfinite (r.size) && std::isfinite (r.alpha);

        return ok;
    }
}

TEST (TouchDemo, StepsAsTheRowsWouldReact)
{
    struct Case
    {
        const char* name;
        TouchSettings settings;
        std::optional<float> canvasHeight;
        std::function<void (TouchDemo&, const TouchModel&)> run;
        std::function<void (const TouchDemo&, const TouchModel&)> check;
    };

    auto frozenAt = [] (float phase) { return [phase] (TouchDemo& d, const TouchModel& m) { d.replay (phase, m); }; };

    // At 1.6 s the finger is down and sliding: f = 1/1.3 of the way, at 18 % + 34 % f^2 across.
    auto fingerAtFrozenPhase = [] (const TouchDemo& d)
    {
        EXPECT_TRUE (d.fingerDown);
        EXPECT_FLOAT_EQ (d.press, 1.0f);
        EXPECT_NEAR (d.fingerX, 240.0f * (0.18f + 0.34f / (1.3f * 1.3f)), 1e-3f);
        EXPECT_FLOAT_EQ (d.fingerY, 56.0f);
        EXPECT_NEAR (d.t, 1.6f, 1e-4f);
    };

    const Case cases[] = {
        { "no canvas height: the reach of a 480-pixel canvas takes four rows, the insects most",
          touch (0.0f), std::nullopt, frozenAt (1.6f),
          [&] (const TouchDemo& d, const TouchModel&)
          {
              fingerAtFrozenPhase (d);
              EXPECT_EQ (heldLayers (d), (std::set<int> { 0, 2, 3, 4 }));
              EXPECT_EQ (d.grabbedLayer, 2);
              EXPECT_NEAR (d.lenses[2].weight, std::exp (-36.0f / (2.0f * std::pow (70.0f / 4.8f, 2.0f))), 1e-4f);
          } },

        { "a short canvas (taken as 120 pixels) makes the reach take every row",
          touch (0.0f), 60.0f, frozenAt (1.6f),
          [&] (const TouchDemo& d, const TouchModel&)
          {
              fingerAtFrozenPhase (d);
              EXPECT_EQ (heldLayers (d), (std::set<int> { 0, 1, 2, 3, 4 }));
              EXPECT_EQ (d.grabbedLayer, 2);
          } },

        { "a tall canvas leaves only the nearest row within reach",
          touch (0.0f), 2000.0f, frozenAt (1.6f),
          [&] (const TouchDemo& d, const TouchModel&)
          {
              fingerAtFrozenPhase (d);
              EXPECT_EQ (heldLayers (d), (std::set<int> { 2 }));
          } },

        { "half a poke grips each row with half its weight",
          touch (0.5f), 120.0f, frozenAt (1.6f),
          [&] (const TouchDemo& d, const TouchModel& m)
          {
              const float wk = std::exp (-36.0f / (2.0f * m.reachRadius * m.reachRadius));
              EXPECT_NEAR (d.lenses[2].weight, 0.5f * wk, 1e-5f);
          } },

        { "touch verb 1 (poke) grips nothing in the whole cycle, but still ripples",
          touch (1.0f), 120.0f,
          [] (TouchDemo& d, const TouchModel& m)
          {
              for (int i = 0; i < 14 * 120; ++i)
              {
                  d.step (1.0f / 120.0f, m);
                  for (const auto& l : d.lenses)
                      ASSERT_EQ (l.state, DemoLens::idle) << "at " << d.t;
                  for (const auto& l : d.lenses)
                      ASSERT_EQ (l.weight, 0.0f);
                  if (d.t > 1.5f && d.t < 1.6f)
                      ASSERT_FALSE (d.ripples.empty());
              }
          },
          [] (const TouchDemo& d, const TouchModel&) { EXPECT_TRUE (allFinite (d)); } },

        { "grip only (verb 0) never ripples or throws",
          touch (0.0f, 1.0f), 120.0f,
          [] (TouchDemo& d, const TouchModel& m)
          {
              for (int i = 0; i < 4 * 120; ++i)
              {
                  d.step (1.0f / 120.0f, m);
                  ASSERT_TRUE (d.ripples.empty());
                  ASSERT_FALSE (d.throwActive);
              }
          },
          [] (const TouchDemo&, const TouchModel&) {} },

        { "ripples follow the sliding finger no closer than 0.12 s apart",
          touch (0.5f), 120.0f,
          [] (TouchDemo& d, const TouchModel& m)
          {
              float lastBirth = -1.0f;
              int births = 0;
              for (int i = 0; i < 228; ++i)
              {
                  const auto before = d.ripples.size();
                  d.step (1.0f / 120.0f, m);
                  if (d.ripples.size() > before)
                  {
                      const float birth = d.ripples.back().birth;
                      if (lastBirth >= 0.0f)
                          ASSERT_GE (birth - lastBirth, 0.12f - 1e-5f);
                      ASSERT_GE (birth, 0.6f);   // the finger rests until 0.6 s
                      lastBirth = birth;
                      ++births;
                  }
              }
              EXPECT_GE (births, 8);   // the slide lasts 1.3 s
              EXPECT_LE (births, 11);
          },
          [] (const TouchDemo& d, const TouchModel& m)
          {
              for (const auto& r : d.ripples)
                  EXPECT_LE (d.rippleRadius (r, m), r.size);
          } },

        { "the cycle wraps at 14 s: the finger presses again with the throw over",
          touch (0.5f, 0.5f), 120.0f,
          [] (TouchDemo& d, const TouchModel& m)
          {
              for (int i = 0; i < 139; ++i)
                  d.step (0.1f, m);
              ASSERT_NEAR (d.t, 13.9f, 1e-3f);
              ASSERT_FALSE (d.fingerDown);
              ASSERT_EQ (d.press, 0.0f);
              for (const auto& l : d.lenses)
                  ASSERT_EQ (l.state, DemoLens::idle);
              d.step (0.1f, m);
              d.step (0.1f, m);
          },
          [] (const TouchDemo& d, const TouchModel&)
          {
              EXPECT_NEAR (d.t, 0.1f, 1e-3f);
              EXPECT_TRUE (d.fingerDown);
              EXPECT_FALSE (d.throwActive);
              EXPECT_TRUE (d.ripples.empty());
              EXPECT_FALSE (heldLayers (d).empty());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto model = TouchModel::make (cell, c.canvasHeight, c.settings);
        TouchDemo d;
        c.run (d, model);
        c.check (d, model);
        EXPECT_TRUE (allFinite (d));
    }
}

TEST (TouchDemo, AFastEnoughReleaseThrowsOnlyWithSomeWeight)
{
    // mass, cell width, whether it throws. The release is at 0.415 cell widths per second, over a
    // cell 100 pixels high; a throw needs more than 0.35 cell heights per second.
    const struct { float mass, width; bool throws; } cases[] = {
        { 1.0f, 240.0f, true },
        { 0.5f, 120.0f, true },
        { 0.03f, 240.0f, true },
        { 0.02f, 240.0f, false },   // too light to carry anything
        { 0.0f, 240.0f, false },
        { 1.0f, 60.0f, false },     // 0.25 heights per second: too slow
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mass " << c.mass << ", width " << c.width);
        const auto m = TouchModel::make ({ 0.0f, 0.0f, c.width, 100.0f }, 120.0f, touch (0.5f, c.mass));
        TouchDemo d;
        releaseAtKnownSpeed (d, m);

        EXPECT_EQ (d.throwActive, c.throws);

        if (c.throws)
        {
            EXPECT_NEAR (d.throwTau, 0.55f * std::pow (3.0f, 2.0f * (c.mass - 0.5f)), 1e-5f);
            EXPECT_GT (d.throwVx, 0.0f);   // the finger slid right

            // The throw flies on, slowing, and ends inside the cycle.
            const float x0 = d.throwX;
            d.step (0.1f, m);
            EXPECT_GT (d.throwX, x0);
            for (int i = 0; i < 100 && d.throwActive; ++i)
                d.step (0.1f, m);
            EXPECT_FALSE (d.throwActive);
        }
    }

    // The heaviest weight throws with a time constant of 1.65 s.
    const auto heavy = TouchModel::make (cell, 120.0f, touch (0.5f, 1.0f));
    TouchDemo d;
    releaseAtKnownSpeed (d, heavy);
    ASSERT_TRUE (d.throwActive);
    EXPECT_NEAR (d.throwTau, 1.65f, 1e-5f);
}

TEST (TouchDemo, HeldRowsGlideOrSpringBackAndSettle)
{
    // (The heaviest weights glide for longer than a cycle after a fast release.)
    for (float mass : { 0.0f, 0.5f, 0.65f })
    {
        SCOPED_TRACE (testing::Message() << "mass " << mass);
        const auto m = TouchModel::make (cell, 120.0f, touch (0.0f, mass));
        TouchDemo d;
        releaseAtKnownSpeed (d, m);

        // At release every held row glides or springs.
        for (const auto& l : d.lenses)
            EXPECT_TRUE (l.state == DemoLens::glide || l.state == DemoLens::spring) << l.state;

        // And all are back with the present before the cycle ends.
        for (int i = 0; i < 115; ++i)
            d.step (0.1f, m);
        for (const auto& l : d.lenses)
        {
            EXPECT_EQ (l.state, DemoLens::idle);
            EXPECT_EQ (l.position, 0.0);
        }
    }
}

TEST (TouchDemo, TheSpringStaysStableWhenStepsArriveFarApart)
{
    // The lightest weight springs fastest. Stepped at the longest step (0.1 s, ticks that came
    // late), the rows must settle as they do at 120 steps a second, not ring up.
    const auto m = TouchModel::make (cell, 120.0f, touch (0.0f, 0.0f));

    auto settleTimes = [&] (float dt, double& largest)
    {
        TouchDemo d;
        std::array<float, numLensRows> settled {};
        settled.fill (-1.0f);

        while (d.t < 13.0f)
        {
            d.step (dt, m);
            EXPECT_TRUE (allFinite (d));
            for (int k = 0; k < numLensRows; ++k)
            {
                const auto& l = d.lenses[(size_t) k];
                largest = std::max (largest, std::abs (l.position));
                if (d.t > 2.0f && l.state == DemoLens::idle && settled[(size_t) k] < 0.0f)
                    settled[(size_t) k] = d.t;
            }
        }

        return settled;
    };

    double fineTravel = 0.0, coarseTravel = 0.0;
    const auto fine = settleTimes (1.0f / 120.0f, fineTravel);
    const auto coarse = settleTimes (0.1f, coarseTravel);

    // The glide carries the rows as far either way; the spring brings them back without
    // overshooting into a swing of its own.
    EXPECT_NEAR (coarseTravel, fineTravel, 0.2 * fineTravel);

    for (int k = 0; k < numLensRows; ++k)
    {
        SCOPED_TRACE (k);
        ASSERT_GT (fine[(size_t) k], 0.0f);
        ASSERT_GT (coarse[(size_t) k], 0.0f);
        EXPECT_NEAR (coarse[(size_t) k], fine[(size_t) k], 0.6f);
    }

    // At the rail's own 30 Hz every weight but the very lightest takes its steps whole, as it
    // always did; the lightest would ring up even there.
    for (float mass : { 0.15f, 0.5f, 1.0f })
        EXPECT_EQ (TouchDemo::lensSubSteps (1.0f / 30.0f, mass), 1) << mass;
    EXPECT_EQ (TouchDemo::lensSubSteps (1.0f / 30.0f, 0.0f), 2);
}

TEST (TouchDemo, TheFrozenSnapshotShowsItsPhaseWithinTheCycle)
{
    const auto m = TouchModel::make (cell, std::nullopt, touch (0.3f));

    auto snapshot = [&] (float phase)
    {
        TouchDemo d;
        d.replay (phase, m);
        return d;
    };

    auto same = [] (const TouchDemo& a, const TouchDemo& b)
    {
        return a.t == b.t && a.fingerX == b.fingerX && a.press == b.press && a.fingerDown == b.fingerDown
               && a.ripples.size() == b.ripples.size() && a.lenses[2].position == b.lenses[2].position;
    };

    // 0 or less, or no finite number at all: the default 1.6 s.
    const auto standard = snapshot (1.6f);
    for (float p : { 0.0f, -3.0f, std::nanf (""), -INFINITY, INFINITY })
        EXPECT_TRUE (same (snapshot (p), standard)) << p;

    // A phase past the cycle shows the same moment of a later cycle (and so never replays more
    // than one cycle's steps); a whole number of cycles is the cycle's start.
    for (float p : { 2.5f, 7.25f, 13.5f })
        for (int cycles : { 1, 3, 1000 })
            EXPECT_TRUE (same (snapshot (p + (float) cycles * TouchDemo::cycleSeconds), snapshot (p))) << p << " + " << cycles;

    EXPECT_TRUE (same (snapshot (TouchDemo::cycleSeconds), TouchDemo {}));
    EXPECT_TRUE (same (snapshot (3.0f * TouchDemo::cycleSeconds), TouchDemo {}));
    const auto huge = snapshot (3.0e38f);
    EXPECT_LT (huge.t, TouchDemo::cycleSeconds);

    // A snapshot replays from the start every time: the state it was in does not matter.
    TouchDemo reused;
    for (int i = 0; i < 500; ++i)
        reused.step (0.05f, m);
    reused.replay (1.6f, m);
    EXPECT_TRUE (same (reused, standard));
}

TEST (TouchDemo, ACellWithNoWidthOrHeightStaysFiniteAndDrawsNothing)
{
    for (auto area : { juce::Rectangle<float> (10.0f, 10.0f, 0.0f, 100.0f), juce::Rectangle<float> (10.0f, 10.0f, 200.0f, 0.0f),
                       juce::Rectangle<float> (0.0f, 0.0f, 0.0f, 0.0f) })
    {
        SCOPED_TRACE (area.toString());

        for (std::optional<float> height : { std::optional<float>(), std::optional<float> (0.0f), std::optional<float> (NAN) })
        {
            const auto m = TouchModel::make (area, height, touch (0.5f, 1.0f));
            TouchDemo d;

            for (int i = 0; i < 400; ++i)
                d.step (0.05f, m);
            d.replay (1.6f, m);

            EXPECT_TRUE (allFinite (d));
            EXPECT_TRUE (m.isEmpty());

            testing_support::PaintRecorder recorder;
            juce::Graphics g (recorder);
            std::array<RealLensRow, numLensRows> real {};
            real[0] = { true, 0.0, 3.0 };
            std::array<juce::Colour, numLensRows> colours;
            colours.fill (juce::Colours::red);
            paintTouchRows (g, m, &d, real, colours, 1.0f);
            paintTouchRows (g, m, nullptr, real, colours, 1.0f);
            EXPECT_TRUE (recorder.ops.empty());
        }
    }
}
