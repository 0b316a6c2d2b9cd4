/*
 * Simulates and paints a looping demonstration of a finger that presses the layer rows, drags them
 * and lets go. TouchModel turns an area and the touch settings into geometry, TouchDemo::step
 * advances the finger, rows, ripples and throw against that model, and paintTouchRows draws the
 * result or, without a demo, the real rows. A row's position is its shift in seconds, and its rate
 * is 1 when that shift stands still and 0 when the shift grows by a second each second. The model
 * passed to painting should match the one used for stepping, since finger and ripple positions are
 * kept in its pixels.
 */
#include "ui/world/TouchDemo.h"

#include "ui/world/RailModel.h"

#include <algorithm>
#include <cmath>

namespace gloam::rail
{
    namespace
    {
        constexpr float twoPi = juce::MathConstants<float>::twoPi;

        // The row heights of the five layers, as fractions of the cell: wind, rain, insects,
        // water, horizon (the world view stacks its layers in this order from the top: rain,
        // wind, insects, horizon, water).
        constexpr std::array<float, numLensRows> rowFractions { 0.32f, 0.14f, 0.5f, 0.85f, 0.67f };

        float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

        // The mass as the demonstration feels it: -1 light .. 1 heavy.
        float heft (float mass) noexcept { return 2.0f * (mass - 0.5f); }
        // Radians per second, doubling from middle to lightest: about 13.8 at mass 0.5, 27.6 at
        // mass 0 and 6.9 at mass 1. Heavier rows therefore return more slowly.
        double springOmega (float mass) noexcept { return (double) twoPi * 2.2 * std::pow (2.0, (double) -heft (mass)); }
    }

    //==============================================================================================
    TouchModel TouchModel::make (juce::Rectangle<float> area, std::optional<float> canvasHeight,
                                 const TouchSettings& touch) noexcept
    {
        TouchModel m;
        m.area = area;
        m.touch = touch;

        // A missing or non-finite canvas height counts as 480, and the floor of 120 below keeps
        // the division sound. An area 120 px high standing for a 480 px canvas gives a scale of
        // 0.25.
        const float ch = canvasHeight.has_value() && std::isfinite (*canvasHeight) ? *canvasHeight : 480.0f;
        m.scale = area.getHeight() / std::max (120.0f, ch);
        // The area's width stands for 24 seconds, so 240 px gives 10 px per second.
        m.pps = area.getWidth() / 24.0f;
        // The reach setting doubles or halves the radius around its middle: before scaling, 0
        // gives 35 px, 0.5 gives 70 and 1 gives 140.
        m.reachRadius = 70.0f * std::pow (2.0f, (touch.reach - 0.5f) * 2.0f) * m.scale;

        for (int k = 0; k < numLensRows; ++k)
            m.rows[(size_t) k] = area.getY() + area.getHeight() * rowFractions[(size_t) k];

        return m;
    }

    bool TouchModel::isEmpty() const noexcept
    {
        // Written as a negated "all is well" test, so a NaN in any of these values also counts as
        // empty. Both step and paintTouchRows leave early on it.
        return ! (area.getWidth() > 0.0f && area.getHeight() > 0.0f && std::isfinite (area.getX())
                  && std::isfinite (area.getY()) && std::isfinite (area.getWidth()) && std::isfinite (area.getHeight())
                  && std::isfinite (reachRadius) && reachRadius > 0.0f);
    }

    //==============================================================================================
    TouchDemo::TouchDemo()
    {
        // Together with the cap in step's addRipple, this keeps adding a ripple from allocating
        // again.
        ripples.reserve ((size_t) maxRipples);
    }

    // Puts everything step changes back to the start of a cycle. Clearing the ripples keeps their
    // reserved storage.
    void TouchDemo::reset() noexcept
    {
        t = 0.0f;
        fingerX = fingerY = press = pressX = pressY = 0.0f;
        fingerDown = false;
        speedNorm = 0.5f;
        grabbedLayer = -1;
        lastRippleTime = -1.0f;
        throwActive = false;
        throwX = throwY = throwVx = throwVy = throwTau = 0.0f;
        lenses = {};
        ripples.clear();
    }

    float TouchDemo::rippleRadius (const DemoRipple& r, const TouchModel& m) const noexcept
    {
        // A ripple is born with a radius of 14 px and grows 95 px a second, both scaled. At scale
        // 1 a ripple of size 55 lives (55 - 14) / 95, about 0.43 seconds.
        return (t - r.birth) * 95.0f * m.scale + 14.0f * m.scale;
    }

    int TouchDemo::lensSubSteps (float dt, float mass) noexcept
    {
        // The spring is integrated one step at a time, and with omega * h above 2 (sqrt 2 - 1),
        // about 0.83, it rings up instead of settling. Steps are split only where they would
        // come near that: at the rail's 30 Hz every weight but the very lightest (whose spring
        // would ring up even there) takes its step whole, as it always did.
        const double x = springOmega (mass) * (double) dt / 0.75;
        // At 30 Hz a middle mass gives 13.8 / 30 / 0.75, about 0.61, so one step; the lightest
        // gives about 1.23, so two. The limit of 64 bounds the work, and a non-finite mass or time
        // falls back to one step.
        return std::isfinite (x) ? juce::jlimit (1, 64, (int) std::ceil (x)) : 1;
    }

    // The numbered stages depend on their order. The press puts the finger at its current place
    // before the speed is taken, so the first frame has no jump; the speed is taken before the
    // held stage overwrites fingerX, and the release reuses it. Ripples are pruned last, after
    // both places that can add them.
    void TouchDemo::step (float dtIn, const TouchModel& M)
    {
        if (M.isEmpty())
            return;

        // A negative, zero or non-finite time becomes a step of 0, and a long pause is cut to
        // longestStep so that the rows do not leap.
        const float dt = std::isfinite (dtIn) && dtIn > 0.0f ? std::min (dtIn, longestStep) : 0.0f;
        const auto& P = M.touch;
        const float F = heft (P.mass);
        // Heavy rows coast longer and start to glide more easily: from mass 0 to 1 the glide time
        // goes from about 0.47 through 1.4 to 4.2 seconds, and the threshold below from 1.05
        // through 0.35 to about 0.12.
        const double glideTime = 1.4 * std::pow (3.0, (double) F);
        const double omega = springOmega (P.mass);
        const double glideThreshold = 0.35 * std::pow (3.0, (double) -F);
        const float g = std::max (M.area.getHeight(), 1.0f);
        const float right = M.area.getRight();
        const double pps = (double) M.pps;

        auto addRipple = [&] (float x, float y, float base, float baseAlpha)
        {
            // When full, the oldest ripple makes room; new ones are added at the back, so the
            // front is the oldest.
            if (ripples.size() >= (size_t) maxRipples)
                ripples.erase (ripples.begin());

            // A speedNorm of 0.5 gives a factor of 1.05 and 1 gives 1.5. The energy setting blends
            // between the base value and the multiplied one: base 55 at full speed and full energy
            // becomes 82.5 before scaling.
            const float E = 0.9f * speedNorm + 0.6f;
            DemoRipple r;
            r.x = x;
            r.y = y;
            r.size = ((base * E - base) * P.energy + base) * M.scale;
            r.alpha = (baseAlpha * E - baseAlpha) * P.energy + baseAlpha;
            r.birth = t;
            r.layer = grabbedLayer;
            ripples.push_back (r);
            lastRippleTime = t;
        };

        // 1. The cycle.
        t += dt;
        if (t >= cycleSeconds)
        {
            // The remainder is kept so the loop does not lose time. Ripples have to go because
            // their birth times would now lie ahead of t and give negative ages. The rows are left
            // alone, so one still moving carries on into the new cycle.
            t = std::fmod (t, cycleSeconds);
            ripples.clear();
            throwActive = false;
        }

        // 2. Where the ghost finger is: resting, then sliding right with ease-in.
        const float f = juce::jlimit (0.0f, 1.0f, (t - 0.6f) / 1.3f);
        const float fx = M.area.getX() + M.area.getWidth() * (0.18f + 0.34f * f * f);
        const float fy = M.area.getY() + 0.56f * M.area.getHeight();

        // 3. The press: every row within reach is gripped by its weight.
        if (t < pressEnds && ! fingerDown)
        {
            // After the release t is at or past pressEnds, so this branch cannot run again until
            // the cycle wraps.
            fingerX = pressX = fx;
            fingerY = pressY = fy;
            fingerDown = true;
            speedNorm = 0.5f;
            grabbedLayer = -1;

            float best = 0.0f;
            const float spread = 2.0f * M.reachRadius * M.reachRadius;

            for (int k = 0; k < numLensRows; ++k)
            {
                const float d = fy - M.rows[(size_t) k];
                // A Gaussian of the vertical distance: a row one reachRadius away weighs about
                // 0.61, and beyond about 2.15 radii the weight falls under 0.1 and is dropped. The
                // negated test drops a NaN too.
                float wk = std::exp (-d * d / spread);
                if (! (wk >= 0.1f))
                    wk = 0.0f;

                // The strict comparison gives a tie to the earlier row. With no row in reach
                // grabbedLayer stays -1, which turns off ripples and the throw.
                if (wk > best)
                {
                    best = wk;
                    grabbedLayer = k;
                }

                auto& lens = lenses[(size_t) k];
                // The verb setting takes grip away from the rows: at 1 none is held, and the
                // gesture only makes ripples.
                lens.weight = (1.0f - P.verb) * wk;

                if (lens.weight > 0.0f)
                {
                    // Only an idle row starts from zero. One still gliding or springing is caught
                    // where it is.
                    if (lens.state == DemoLens::idle)
                    {
                        lens.position = 0.0;
                        lens.rate = 0.0;
                    }

                    lens.state = DemoLens::held;
                    // Chosen so that the finger's place cancels out of the target in the held
                    // stage, leaving the row's current position plus t. The row is thus gripped
                    // without jumping to the finger.
                    lens.offset = (double) (fx - right) / pps - lens.position;
                }
            }

            // Also replaces the time left from the previous cycle, which would be later than t and
            // hold back new ripples.
            lastRippleTime = t;
        }

        // 4. The finger's speed.
        const float dx = fx - fingerX;
        // Pixels per second, positive to the right. The floor keeps a step of zero length from
        // dividing by zero.
        const float v = dx / std::max (dt, 0.0001f);

        // 5. While down: the held rows follow the finger and a poke ripples.
        if (fingerDown)
        {
            fingerX = fx;
            fingerY = fy;
            press = std::min (t / 0.6f, 1.0f);

            // Speed in area heights per second, with 1.6 as full: 0.8 gives 0.5. A finger at rest
            // still counts as 0.18.
            const float s = juce::jlimit (0.18f, 1.0f, std::abs (v) / g / 1.6f);
            // Rises within about 0.08 s but falls over 0.1 s for the lightest mass up to 0.9 s for
            // the heaviest. Capping the share at 1 stops a long step from overshooting.
            const float follow = s > speedNorm ? std::min (1.0f, dt / 0.08f)
                                               : std::min (1.0f, dt / (0.3f * std::pow (3.0f, F)));
            speedNorm += (s - speedNorm) * follow;

            for (auto& lens : lenses)
            {
                if (lens.state != DemoLens::held)
                    continue;

                // The t term makes the shift grow with time, so a row under a resting finger is
                // held back a second each second, and a finger moving right adds to that.
                const double target = (double) (fx - right) / pps + ((double) t - lens.offset);
                // Closes part of the gap with a time constant of 0.03 s, so the pace does not
                // depend on frame rate: a step of 1/30 s covers about 67%.
                const double step = (target - lens.position) * (1.0 - std::exp (-(double) dt / 0.03));
                lens.position += step;
                // The inverse of the rule the glide uses, position += (1 - rate) * h, so the
                // release carries on at the speed the row really had.
                lens.rate = 1.0 - step / std::max ((double) dt, 0.0001);
            }

            // A resting finger makes no ripples, and a moving one at most one every 0.12 s.
            if (P.verb > 0.001f && dx != 0.0f && grabbedLayer >= 0 && t - lastRippleTime >= 0.12f)
                addRipple (fingerX, fingerY, 55.0f, 0.35f);
        }

        // 6. The release: held rows glide or spring back, and a fast enough flick throws.
        if (fingerDown && t >= pressEnds)
        {
            fingerDown = false;
            // The sign turns because moving right lowers the rate. At 10 px per second of shift, a
            // finger going right at 60 px/s gives -6.
            const double r = juce::jlimit (-8.0, 8.0, (double) -v / pps);

            for (auto& lens : lenses)
            {
                if (lens.state != DemoLens::held)
                    continue;

                // The stronger of the row's own rate and the finger's flick wins, sign included,
                // so a row lagging behind a quick finger still gets the full flick.
                double w = lens.rate;
                if (std::abs (r) > std::abs (w))
                    w = r;

                if (std::abs (w) > glideThreshold)
                {
                    lens.state = DemoLens::glide;
                    lens.rate = w;
                }
                else
                {
                    lens.state = DemoLens::spring;
                    lens.springRate = w;
                }
            }

            // A throw needs some mass, some verb, a gripped row and a finger faster than 0.35 area
            // heights a second. It leaves one large ripple at the release point and flies on at
            // the finger's speed.
            if (P.mass > 0.02f && P.verb > 0.001f && grabbedLayer >= 0 && std::abs (v) / g > 0.35f)
            {
                throwActive = true;
                throwTau = 0.55f * std::pow (3.0f, F);
                throwX = fingerX;
                throwY = fingerY;
                throwVx = v;
                throwVy = 0.0f;
                addRipple (fingerX, fingerY, 120.0f, 0.5f);
            }
        }

        // 7. The finger fades in a quarter of a second once up.
        if (! fingerDown)
            press = std::max (0.0f, press - 4.0f * dt);

        // 8. Gliding and springing rows.
        const int n = lensSubSteps (dt, P.mass);
        // Each row takes n equal parts of the step. A row that changes state part way spends the
        // remaining parts in its new state.
        const double h = (double) dt / n;

        for (auto& lens : lenses)
        {
            for (int i = 0; i < n; ++i)
            {
                if (lens.state == DemoLens::glide)
                {
                    lens.rate *= std::exp (-h / glideTime);
                    lens.position += (1.0 - lens.rate) * h;

                    // The glide decays towards a rate of 0, where the row would keep falling
                    // behind for good, so below 0.25 the spring takes over and brings it home.
                    if (std::abs (lens.rate) < 0.25)
                    {
                        lens.state = DemoLens::spring;
                        lens.springRate = lens.rate;
                    }
                }
                else if (lens.state == DemoLens::spring)
                {
                    // u is the rate's distance from 1, so the position changes by -u each second.
                    // The pull omega squared and the damping 2 omega make a critically damped
                    // spring, which returns without swinging to and fro.
                    const double u = lens.springRate - 1.0;
                    const double u2 = juce::jlimit (-10.0, 10.0, u + (omega * omega * lens.position - 2.0 * omega * u) * h);
                    lens.rate = lens.springRate = u2 + 1.0;
                    // Uses the new u2, not the old u; the stability limit behind lensSubSteps
                    // belongs to this order of updates.
                    lens.position -= u2 * h;

                    // Within half a pixel and nearly at rest, the row snaps to exactly zero, so it
                    // ends idle instead of creeping on.
                    if (std::abs (lens.position) * pps < 0.5 && std::abs (u2) < 0.08)
                    {
                        lens.state = DemoLens::idle;
                        lens.position = 0.0;
                        lens.rate = 1.0;
                    }
                }
                else
                {
                    // Held rows were moved in the held stage, and idle ones have nothing to do.
                    break;
                }
            }
        }

        // 9. The thrown ripple maker flies on, slowing down.
        if (throwActive)
        {
            // Speed decays exponentially with throwTau, about 0.18 s for the lightest mass and
            // 1.65 s for the heaviest, whatever the frame rate.
            const float k = std::exp (-dt / std::max (throwTau, 0.001f));
            throwVx *= k;
            throwVy *= k;
            throwX += throwVx * dt;
            throwY += throwVy * dt;

            const float speed = std::hypot (throwVx, throwVy);

            // The throw ends below 0.1 area heights a second or outside the area; the negated test
            // ends it on a NaN speed as well.
            if (! (speed / g >= 0.1f) || ! M.area.contains (throwX, throwY))
                throwActive = false;
            else if (t - lastRippleTime >= 0.12f)
                addRipple (throwX, throwY, 55.0f, 0.35f);
        }

        // 10. Ripples that have outgrown their size are gone.
        ripples.erase (std::remove_if (ripples.begin(), ripples.end(),
                                       [&] (const DemoRipple& r) { return ! (rippleRadius (r, M) <= r.size); }),
                       ripples.end());
    }

    // Reaches a still moment by running the simulation from the start in fixed steps, so the same
    // phase and model give the same picture. A zero, negative or non-finite phase shows
    // defaultFrozenPhase instead.
    void TouchDemo::replay (float phase, const TouchModel& model)
    {
        reset();

        if (! (phase > 0.0f) || ! std::isfinite (phase))
            phase = defaultFrozenPhase;

        // The demonstration repeats every cycle: a later phase shows the same moment of it (and
        // never takes more than one cycle's steps). A whole number of cycles is its start.
        phase = std::fmod (phase, cycleSeconds);

        // The small subtraction keeps rounding from adding a step: a quotient of 10.0001 gives 10
        // steps, not 11.
        const int steps = (int) std::ceil (phase / frozenStep - 0.001f);

        for (int i = 0; i < steps; ++i)
            step (frozenStep, model);
    }

    //==============================================================================================
    void paintTouchRows (juce::Graphics& g, const TouchModel& M, const TouchDemo* demo,
                         const std::array<RealLensRow, numLensRows>& real,
                         const std::array<juce::Colour, numLensRows>& colours, float L)
    {
        if (M.isEmpty())
            return;

        const auto R = M.area;
        const float pps = M.pps;
        // Tick spacing follows the width within 6 to 14 px: 220 px gives 10.
        const float sp = juce::jlimit (6.0f, 14.0f, R.getWidth() / 22.0f);
        const float verb = M.touch.verb;
        const auto white = juce::Colours::white;

        float maxW = 0.0f;
        if (demo != nullptr)
            for (const auto& lens : demo->lenses)
                maxW = std::max (maxW, lens.weight);

        auto colourOf = [&] (int layer)
        {
            return colours[(size_t) juce::jlimit (0, numLensRows - 1, layer)];
        };

        for (int k = 0; k < numLensRows; ++k)
        {
            const float y = M.rows[(size_t) k];
            const auto C = colours[(size_t) k];

            bool engaged;
            float K, weight = 0.0f;
            double rate, position;

            if (demo != nullptr)
            {
                const auto& lens = demo->lenses[(size_t) k];
                engaged = lens.state != DemoLens::idle;
                weight = lens.weight;
                // K is how strongly a row is held, from 0 to 1. A demo row uses its grip weight; a
                // real row below is either fully on or off.
                K = engaged ? juce::jlimit (0.0f, 1.0f, lens.weight) : 0.0f;
                rate = lens.rate;
                position = lens.position;
            }
            else
            {
                engaged = real[(size_t) k].engaged;
                K = engaged ? 1.0f : 0.0f;
                rate = real[(size_t) k].velocity;
                position = real[(size_t) k].drift;
            }

            // The row's brightness, leaned on the way the world view leans its layer gains.
            float A = (0.62f * K + 0.14f) * L;
            if (demo != nullptr && demo->press > 0.0f)
            {
                // A change in decibels. At full focus and press, a row of weight 1 gains 4.5 dB,
                // about 1.68 times, while an ungripped row loses 2.5 dB, about 0.75 times, when
                // another is gripped fully.
                const float z = (4.5f * weight - (1.0f - weight) * 2.5f * maxW) * M.touch.focus * demo->press;
                A *= z <= -100.0f ? 0.0f : std::pow (10.0f, z / 20.0f);
            }
            A = finiteOr (A, 0.0f);

            // How fast the row slides on screen in px per second, positive to the right. The
            // streak length below is 0.06 s of that travel, kept under the tick spacing so streaks
            // do not run into each other.
            const float J = engaged ? finiteOr ((float) ((1.0 - rate) * pps), 0.0f) : 0.0f;
            const float I = std::min (0.06f * std::abs (J), 0.9f * sp) * K;

            g.setColour (withOpacity (C, std::min (1.0f, 0.55f * A)));
            g.fillRect (R.getX(), y - 0.5f, R.getWidth(), 1.0f);

            // Ticks that scroll with the lens.
            const float period = 5.0f * sp;
            // The tick heights repeat every five ticks, so the shift can wrap at five spacings
            // without a visible jump.
            float phase = std::fmod (finiteOr ((float) (position * pps), 0.0f), period);
            if (! std::isfinite (phase))
                phase = 0.0f;
            // fmod keeps the sign of its input, so a shift to the left is moved into 0 to period.
            if (phase < 0.0f)
                phase += period;

            const float lift = (1.0f + 0.6f * K * std::min (std::abs (J) / (4.0f * pps), 1.0f)) * (0.05f * R.getHeight() + 2.0f);
            const bool bumps = demo != nullptr && k == demo->grabbedLayer;

            // Starts a full period to the left so that the shifted pattern leaves no gap at the
            // left edge; ticks outside the area are skipped.
            for (float tx = R.getX() - period + phase; tx < R.getRight() + sp; tx += sp)
            {
                if (tx < R.getX() || tx > R.getRight())
                    continue;

                // Recovers the tick's index in the pattern from its place, rounded to the nearest
                // whole number because tx gathers rounding errors. The index moves with the tick,
                // so each keeps its height while it scrolls.
                const int m = (int) std::floor ((tx - R.getX() + period - phase) / sp + 0.5f);
                // For m from 0 to 4 the term (3 * m) % 5 gives 0, 3, 1, 4, 2, so heights run 0.45,
                // 0.86, 0.59, 1.0 and 0.73 of lift: uneven to the eye, yet repeating.
                const float th = (0.45f + 0.1375f * (float) ((3 * m) % 5)) * lift;

                float G = 0.0f;
                if (bumps)
                {
                    float H = 0.0f;
                    for (const auto& r : demo->ripples)
                    {
                        const float radius = demo->rippleRadius (r, M);
                        if (! (r.size > 0.0f))
                            continue;

                        const float near = std::max (0.0f, 1.0f - std::abs (tx - r.x) / std::max (r.size, 1.0f));
                        // The strongest ripple counts, not their sum. Its effect falls to nothing
                        // at r.size from its centre and as its radius nears that size.
                        H = std::max (H, near * (1.0f - radius / r.size) * r.alpha);
                    }
                    G = std::min (2.0f * H, 1.0f) * verb;
                }

                // A tick raised by a ripple is drawn wider and up to 3.2 times as tall, in place
                // of the streak and the plain tick.
                if (G > 0.01f)
                {
                    const float bh = th * (2.2f * G + 1.0f);
                    g.setColour (withOpacity (C, std::min (1.0f, (0.7f * G + A) * L)));
                    g.fillRect (tx - 1.0f, y - bh, 2.0f, bh);
                    continue;
                }

                if (I > 0.5f)
                {
                    g.setColour (withOpacity (C, std::min (1.0f, 0.45f * A)));
                    // The streak trails behind the motion: to the left of the tick when the row
                    // slides right, and to its right otherwise.
                    g.fillRect (J > 0.0f ? tx - I : tx, y - th, I, th);
                }

                g.setColour (withOpacity (C, std::min (1.0f, A)));
                g.fillRect (tx - 0.5f, y - th, 1.0f, th);
            }
        }

        if (demo == nullptr)
            return;

        // Ripples.
        for (const auto& r : demo->ripples)
        {
            const float radius = demo->rippleRadius (r, M);
            if (! (radius > 0.0f && radius <= r.size) || r.layer < 0)
                continue;

            // p runs from near 1 at birth to 0 at full size. Opacity falls with its square, while
            // the line thins from about 2.2 px to 1 px.
            const float p = 1.0f - radius / r.size;
            g.setColour (withOpacity (colourOf (r.layer), std::min (1.0f, 1.65f * p * p * r.alpha * verb * L)));
            g.drawEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre ({ r.x, r.y }), 1.2f * p + 1.0f);
        }

        // The thrown ripple maker.
        if (demo->throwActive && demo->grabbedLayer >= 0)
        {
            const auto C = colourOf (demo->grabbedLayer);
            const float a = 3.0f * demo->speedNorm + 3.0f;
            const juce::Point<float> at (demo->throwX, demo->throwY);

            g.setColour (withOpacity (C, 0.25f * verb));
            g.fillEllipse (juce::Rectangle<float> (3.6f * a, 3.6f * a).withCentre (at));
            g.setColour (withOpacity (C, 0.9f * verb));
            g.drawEllipse (juce::Rectangle<float> (2.0f * a, 2.0f * a).withCentre (at), 1.4f);
            g.setColour (withOpacity (white, 0.7f * verb));
            g.fillEllipse (juce::Rectangle<float> (3.6f, 3.6f).withCentre (at));
        }

        // The finger, its reach and what it holds.
        const float press = demo->press;
        if (press > 0.0f)
        {
            const juce::Point<float> at (demo->fingerX, demo->fingerY);
            const auto reach = juce::Rectangle<float> (2.0f * M.reachRadius, 2.0f * M.reachRadius).withCentre (at);

            g.setColour (withOpacity (white, 0.05f * press));
            g.fillEllipse (reach);

            juce::Path ring, dashed;
            ring.addEllipse (reach);
            const float dashes[] { 3.0f, 3.0f };
            juce::PathStrokeType (1.0f).createDashedStroke (dashed, ring, dashes, 2);
            g.setColour (withOpacity (white, 0.22f * press));
            g.fillPath (dashed);

            for (int k = 0; k < numLensRows; ++k)
            {
                const auto& lens = demo->lenses[(size_t) k];
                // Tethers vanish at the release, when no row is held any more, while the finger
                // itself still fades with press.
                if (lens.state != DemoLens::held || ! (lens.weight > 0.0f))
                    continue;

                const float row = M.rows[(size_t) k];
                juce::Path tether;
                tether.startNewSubPath (at);
                tether.quadraticTo (at.x + 6.0f, (at.y + row) * 0.5f, at.x, row);
                g.setColour (withOpacity (colours[(size_t) k], (0.3f * lens.weight + 0.1f) * press));
                g.strokePath (tether, juce::PathStrokeType (1.2f * lens.weight + 0.8f));
            }

            if (verb > 0.001f && demo->grabbedLayer >= 0)
            {
                // Twice the scale, but never under a 7 px radius: a scale of 0.25 gives 7 and a
                // scale of 1 gives 28.
                const float radius = 14.0f * std::max (2.0f * M.scale, 0.5f);
                const auto C = colourOf (demo->grabbedLayer);
                g.setGradientFill (juce::ColourGradient (withOpacity (C, 0.3f * verb * press), at,
                                                         C.withAlpha ((juce::uint8) 0), at + juce::Point<float> (radius, 0.0f), true));
                g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (at));
            }

            g.setColour (withOpacity (white, 0.65f * press));
            g.fillEllipse (juce::Rectangle<float> (4.4f, 4.4f).withCentre (at));
        }
    }
}
