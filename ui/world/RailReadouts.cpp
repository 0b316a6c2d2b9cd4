/*
 * Turns recent engine frames into small pictures inside a rectangle R: wind, rain, singer and
 * water traces, passing vehicles on a horizon, and a two-sided history of peaks. The painters keep
 * nothing of their own between calls; frames, the list of passes and the random state all belong
 * to the caller. For the passes, stepPasses first ages and spawns entries in the caller's vector,
 * then paintFarCell draws that vector together with any vehicle found in the newest frame. Discs
 * and fading bars that occur in large numbers go through a TraceShapes, so a caller can swap in
 * its own way of drawing them, and a null one falls back to plain Graphics calls.
 */
#include "ui/world/RailReadouts.h"

#include "engine/voices/RainVoice.h"
#include "ui/world/RailModel.h"

#include <algorithm>
#include <cmath>

namespace gloam::rail
{
    namespace
    {
        constexpr float pi = juce::MathConstants<float>::pi;

        // Frames come from our own engine, but a value that is not a number must never become a
        // coordinate: it reads as 0.
        float finite (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

        // Spreads n frames from edge to edge: frame 0 lies on the left edge and frame n - 1 on the
        // right. With a width of 100 and n = 5, frame 2 lands at 50. The max keeps a single frame
        // from dividing by zero.
        float frameX (juce::Rectangle<float> R, int i, int n) noexcept
        {
            return R.getX() + R.getWidth() * (float) i / (float) std::max (1, n - 1);
        }

        // The traces call this before they read any frame. Two frames are the least that give a
        // line some length, and the check also makes frames[count - 1] a valid index for the code
        // that follows.
        bool canDraw (const FrameWindow& frames, juce::Rectangle<float> R) noexcept
        {
            return frames.count >= 2 && frames.slots != nullptr && frames.capacity > 0 && ! R.isEmpty();
        }

        void disc (juce::Graphics& g, float cx, float cy, float diameter)
        {
            g.fillEllipse (cx - 0.5f * diameter, cy - 0.5f * diameter, diameter, diameter);
        }

        TraceShapes& shapesOr (TraceShapes* shapes) noexcept
        {
            // One shared object serves all callers that pass null, since the base class's drawing
            // below stores nothing from call to call.
            static TraceShapes straight;
            return shapes != nullptr ? *shapes : straight;
        }
    }

    void TraceShapes::disc (juce::Graphics& g, juce::Point<float> centre, float diameter, juce::Colour colour)
    {
        g.setColour (colour);
        // The qualified name is needed: inside this member a plain disc would find the member
        // itself, not the helper that takes a centre and a diameter.
        gloam::rail::disc (g, centre.x, centre.y, diameter);
    }

    void TraceShapes::fadeBar (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, float y0,
                               juce::Colour bottom, float y1)
    {
        // Both gradient points share one x, so the colour changes only with height. y0 and y1 are
        // separate from the rectangle, so the fade may begin or end outside the bar.
        g.setGradientFill (juce::ColourGradient (top, r.getX(), y0, bottom, r.getX(), y1, false));
        g.fillRect (r);
    }

    //==============================================================================================
    void paintWindTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L)
    {
        if (! canDraw (frames, R))
            return;

        const int n = frames.count;
        const float bottom = R.getBottom(), h = R.getHeight();
        const auto& newest = frames[n - 1];

        // Gusts: every run of gusty frames is a closed shape standing on the bottom, also a run
        // that is still going at the newest frame.
        juce::Path gusts;
        // Negative means no shape is open. It must go back to -1 when a run closes, or the next
        // run would add to a closed outline without a start point on the bottom.
        int runStart = -1;

        for (int i = 0; i < n; ++i)
        {
            const float gust = finite (frames[i].buffet);
            const float x = frameX (R, i, n);

            if (gust >= 0.01f)
            {
                if (runStart < 0)
                {
                    runStart = i;
                    gusts.startNewSubPath (x, bottom);
                }

                gusts.lineTo (x, bottom - 0.45f * h * gust);
            }
            else if (runStart >= 0)
            {
                // The run comes down at the frame before this one, the last gusty one, so the
                // shape does not lean into the calm. A run of a single frame has all its points at
                // one x and so fills no area.
                gusts.lineTo (frameX (R, i - 1, n), bottom);
                gusts.closeSubPath();
                runStart = -1;
            }
        }

        if (runStart >= 0)
        {
            gusts.lineTo (frameX (R, n - 1, n), bottom);
            gusts.closeSubPath();
        }

        g.setColour (withOpacity (C, 0.22f * L));
        g.fillPath (gusts);

        // The wind's strength, and again in white where it howls.
        juce::Path level, howl;
        bool howling = false;

        for (int i = 0; i < n; ++i)
        {
            const juce::Point<float> p (frameX (R, i, n), bottom - 0.9f * h * finite (frames[i].windLevel));

            if (i == 0)
                level.startNewSubPath (p);
            else
                level.lineTo (p);

            if (finite (frames[i].howlAmount) >= 0.02f)
            {
                // A howling frame joins on only if the frame before it howled too. After a gap a
                // new sub-path starts, so no white line bridges the quiet stretch.
                if (howling)
                    howl.lineTo (p);
                else
                    howl.startNewSubPath (p);

                howling = true;
            }
            else
            {
                howling = false;
            }
        }

        // The whole line takes one colour from the newest frame, so older stretches change
        // brightness with it. With L = 1, a windTone from 0 to 1 gives an opacity from 0.3 to 0.7.
        g.setColour (withOpacity (C, (0.4f * finite (newest.windTone) + 0.3f) * L));
        g.strokePath (level, juce::PathStrokeType (1.2f));

        if (! howl.isEmpty())
        {
            // The 0.25 keeps earlier howls visible while they are still in the window, even once
            // the newest howlAmount is back at 0.
            g.setColour (withOpacity (juce::Colours::white, (0.55f * finite (newest.howlAmount) + 0.25f) * L));
            g.strokePath (howl, juce::PathStrokeType (2.0f));
        }
    }

    void paintRainTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L,
                         TraceShapes* shapes)
    {
        if (! canDraw (frames, R))
            return;

        const int n = frames.count;
        const float bottom = R.getBottom(), h = R.getHeight();
        auto& painter = shapesOr (shapes);

        // Frame by frame, each over the one before: its thunder bar, its rain line (lines that
        // share a pixel column add up) and the drops that hit in it, as many as a frame carries.
        for (int i = 0; i < n; ++i)
        {
            const auto& f = frames[i];
            const float x = frameX (R, i, n);
            const float thunder = finite (f.thunderLevel);

            if (thunder > 0.05f)
            {
                g.setColour (withOpacity (juce::Colours::white, 0.25f * thunder));
                g.fillRect (x - 1.5f, R.getY(), 3.0f, h);
            }

            const float intensity = finite (f.rainIntensity);

            if (intensity >= 0.04f)
            {
                // The line is centred on the height that belongs to the drop size and reaches the
                // same way up and down. At intensity 1 half is 0.45 h, so the line is 0.9 h long
                // in total.
                const float yc = bottom - finite (rainSizeFromHeight (finite (f.dropSize))) * h;
                const float half = 0.45f * intensity * h;
                g.setColour (withOpacity (C, 0.1f * L));
                // Flooring x makes close frames share a column instead of smearing over two: x =
                // 10.2 and x = 10.7 both fill 10 to 11, and their faint 0.1 opacities build up
                // there.
                g.fillRect (juce::Rectangle<float> (std::floor (x), yc - half, 1.0f, 2.0f * half));
            }

            // The count is clamped before it is used as a loop bound, so a frame with a bad
            // hitCount cannot make the loop read beyond maxHits entries.
            const int hits = juce::jlimit (0, WorldFrame::maxHits, (int) f.hitCount);

            for (int j = 0; j < hits; ++j)
                painter.disc (g, { x, bottom - finite (rainSizeFromHeight (finite (f.hits[j].height))) * h }, 2.0f,
                              withOpacity (C, (0.4f * finite (f.hits[j].loudness) + 0.3f) * L));
        }
    }

    void paintBugsTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L)
    {
        if (! canDraw (frames, R))
            return;

        // Only the newest frame is drawn here. The bars show the present moment, so the window's
        // history plays no part beyond the check above.
        const auto& f = frames[frames.count - 1];
        const float slot = R.getWidth() / (float) WorldFrame::numSingers;
        const float bottom = R.getBottom();

        // A bar is its slot less 2 on either side, so slots of 4 or narrower leave nothing to
        // draw. Written as a negated comparison, it also returns when the width is not a number.
        if (! (slot - 4.0f > 0.0f))
            return;

        for (int k = 0; k < WorldFrame::numSingers; ++k)
        {
            const float level = finite (f.singerLevel[k]);
            // A silent singer still gets a stub 2 high, at a quarter of L's opacity, so its place
            // in the row stays visible.
            const float bh = std::max (2.0f, 0.9f * R.getHeight() * level);
            const auto kind = f.singerKind[k];
            // Kind 2 is moved towards white, kind 1 is the plain colour, and any other value falls
            // to the darkened one.
            const auto colour = kind == 2 ? C.interpolatedWith (juce::Colours::white, 0.45f)
                              : kind == 1 ? C
                                          : C.darker (0.35f).withAlpha (C.getAlpha());

            g.setColour (withOpacity (colour, (0.55f * level + 0.25f) * L));
            g.fillRoundedRectangle (R.getX() + (float) k * slot + 2.0f, bottom - bh, slot - 4.0f, bh, 2.0f);
        }
    }

    void paintWaterTrace (juce::Graphics& g, const FrameWindow& frames, juce::Rectangle<float> R, juce::Colour C, float L,
                          TraceShapes* shapes)
    {
        if (! canDraw (frames, R))
            return;

        const int n = frames.count;
        const float bottom = R.getBottom(), h = R.getHeight();
        const auto& newest = frames[n - 1];
        // Maps a ring from 0 to 1 onto 0.15 to 0.85 of the height above the bottom, leaving a
        // margin at both ends. Dots and line share it, so an event on the loudest ring sits
        // exactly on the line.
        auto ringY = [&] (float ring) { return bottom - (0.7f * finite (ring) + 0.15f) * h; };
        auto& painter = shapesOr (shapes);

        for (int i = 0; i < n; ++i)
        {
            const auto& f = frames[i];
            const int events = juce::jlimit (0, WorldFrame::maxRingEvents, (int) f.ringEventCount);

            for (int j = 0; j < events; ++j)
                painter.disc (g, { frameX (R, i, n), ringY (f.ringEvents[j].ring) }, 2.4f,
                              withOpacity (C, 0.5f * finite (f.ringEvents[j].strength) * L));
        }

        juce::Path ring;
        for (int i = 0; i < n; ++i)
        {
            const juce::Point<float> p (frameX (R, i, n), ringY (frames[i].loudestRing));

            if (i == 0)
                ring.startNewSubPath (p);
            else
                ring.lineTo (p);
        }

        const float level = finite (newest.waterLevel);
        g.setColour (withOpacity (C, (0.45f * level + 0.3f) * L));
        // The width runs from 1 at level 0 to 2.5 at level 1. The max stops a strongly negative
        // level from giving a negative stroke width.
        g.strokePath (ring, juce::PathStrokeType (std::max (0.0f, 1.5f * level + 1.0f)));
    }

    //==============================================================================================
    float nextPassDraw (std::uint32_t& state) noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / 16777216.0f;
    }

    float passRateFactor (float passRate) noexcept
    {
        // A setting of 0.5 leaves the rate alone, 0 gives a third of it and 1 gives three times as
        // much, so equal moves of the control multiply the rate equally.
        return std::pow (3.0f, (passRate - 0.5f) * 2.0f);
    }

    float passDayFactor (float dayPhase) noexcept
    {
        // A cosine over one cycle: 1.45 at phase 0, down to 0.55 at phase 0.5 and back to 1.45 at
        // phase 1, so there is no jump where the phase wraps.
        return 0.9f * (0.5f * std::cos (2.0f * pi * dayPhase) + 0.5f) + 0.55f;
    }

    bool realVehicleShows (const WorldFrame* newest) noexcept
    {
        return newest != nullptr && (newest->passLevel > 0.02f || newest->hornLevel > 0.02f);
    }

    // Advances the passes by dt. While a real vehicle shows, no new pass starts, but those already
    // under way run on to their end. It adds a car only when the list holds no car, and a horn
    // pass only when it holds none of those. The random draws happen in a fixed order, so the same
    // state and the same inputs give the same passes; adding or moving a draw changes all that
    // follow.
    void stepPasses (std::vector<Pass>& passes, std::uint32_t& rng, float dt, float rateFactor, float dayFactor,
                     bool realShows)
    {
        const float a = 20.0f * dt;

        if (! realShows)
        {
            const auto has = [&] (bool horn)
            {
                return std::any_of (passes.begin(), passes.end(), [horn] (const Pass& p) { return p.horn == horn; });
            };

            if (! has (false))
            {
                const float u = nextPassDraw (rng);

                // The chance grows with the step, so the average rate hardly depends on how often
                // this is called while the chance stays small. With dt = 0.05, a is 1, and with
                // both factors at 1 the chance is 1 in 42 per step.
                if (a * rateFactor * dayFactor / 42.0f > u)
                {
                    Pass car;
                    car.direction = nextPassDraw (rng) < 0.5f ? -1.0f : 1.0f;
                    car.progress = 0.0f;
                    car.length = 4.0f + 3.5f * nextPassDraw (rng);
                    passes.push_back (car);
                }
            }

            if (! has (true))
            {
                const float u = nextPassDraw (rng);

                if (a * rateFactor / 200.0f > u)
                {
                    Pass horn;
                    horn.direction = nextPassDraw (rng) < 0.5f ? -1.0f : 1.0f;
                    horn.progress = 0.0f;
                    horn.length = 17.0f + 11.0f * nextPassDraw (rng);
                    // hornStart is a share of the progress, while hornLength is in the units of
                    // length. At the tightest, a start of 0.55 in a length of 17 leaves 7.65, more
                    // than the 1.7 of horn plus the 1.5 of fade in paintFarCell, so the horn is
                    // silent before the pass ends.
                    horn.hornStart = 0.3f + 0.25f * nextPassDraw (rng);
                    horn.hornLength = 1.7f;
                    horn.horn = true;
                    passes.push_back (horn);
                }
            }
        }

        // Passes added just above move in this same step. A longer pass goes slower: with a = 1, a
        // length of 6 adds 0.05 per step and so needs about 20 steps.
        for (auto& p : passes)
            p.progress += 0.3f * a / p.length;

        // The negated comparison also removes a pass whose progress is not a number, which would
        // otherwise stay in the list and block new ones of its sort.
        passes.erase (std::remove_if (passes.begin(), passes.end(), [] (const Pass& p) { return ! (p.progress < 1.0f); }),
                      passes.end());
    }

    void paintFarCell (juce::Graphics& g, juce::Rectangle<float> R, juce::Colour C, float L, float near,
                       const std::vector<Pass>& ghosts, const WorldFrame* newest)
    {
        if (R.isEmpty())
            return;

        const float v = near, d = v - 0.5f;
        // Everything here scales with near, taken as 0 to 1. The size factor sN is 1 at 0.5 and
        // about 0.66 and 1.52 at the ends; N, the brightness factor, runs from 0.35 to 1. The
        // horizon hy moves from 28 to 78 percent of the way down.
        const float sN = std::pow (2.0f, 1.2f * d);
        const float N = (std::pow (2.0f, 2.0f * d) - 0.5f) * 0.65f / 1.5f + 0.35f;
        const float hy = R.getY() + (0.5f * v + 0.28f) * R.getHeight();
        const float sz = (2.5f * v + 2.0f) * sN;

        if (R.getBottom() > hy)
        {
            g.setGradientFill (juce::ColourGradient (withOpacity (C, 0.1f * v), R.getX(), hy,
                                                     C.withAlpha ((juce::uint8) 0), R.getX(), R.getBottom(), false));
            g.fillRect (R.getX(), hy, R.getWidth(), R.getBottom() - hy);
        }

        g.setColour (withOpacity (C, (0.3f * v + 0.18f) * L));
        g.drawLine (R.getX(), hy, R.getRight(), hy, 2.2f * v + 0.8f);

        // Draws one vehicle, ghost or real. J is its strength along the pass and hornLevel lights
        // the dot above it. A negative direction mirrors the path, so progress 0.25 puts the
        // centre at 0.75 of the width. The body is cut to R, so it slides in and out at the edges.
        auto vehicle = [&] (float progress, float direction, bool horn, float J, float hornLevel, bool ghost)
        {
            const float lf = horn ? 0.1f * v + 0.22f : 0.08f * sN + 0.07f;
            const float cx = R.getX() + R.getWidth() * (direction < 0.0f ? 1.0f - progress : progress);
            const float left = std::max (R.getX(), cx - 0.5f * lf * R.getWidth());
            const float right = std::min (R.getRight(), cx + 0.5f * lf * R.getWidth());
            const float top = std::max (R.getY(), hy - 0.5f * sz);
            const float bottom = std::min (R.getBottom(), hy + 0.5f * sz);

            if (! (right > left && bottom > top))
                return;

            // A car dims as it goes, from 0.9 at progress 0 to about 0.71 at progress 1, while a
            // horn vehicle keeps 0.75 throughout.
            const float k = horn ? 0.75f : 0.9f * (1.12f - 0.24f * progress) / 1.12f;
            const float a = std::min (1.0f, k * J * N * L);

            if (ghost)
            {
                const float dashes[] { 3.0f, 2.5f };
                g.setColour (withOpacity (C, 0.8f * a));
                // The line is as thick as the body is high, so its dashes come out as upright
                // blocks, which sets a ghost apart from the solid shape of a real vehicle.
                g.drawDashedLine ({ left, 0.5f * (top + bottom), right, 0.5f * (top + bottom) }, dashes, 2, bottom - top);
            }
            else
            {
                g.setColour (withOpacity (C, a));
                g.fillRoundedRectangle (left, top, right - left, bottom - top, 0.5f * sz);
            }

            if (horn)
            {
                g.setColour (withOpacity (juce::Colours::white, 0.35f * a));
                const float wy = hy - 0.5f * sz - 2.0f;

                for (float wx = left + 3.0f; wx < right - 2.0f; wx += 7.0f)
                {
                    g.fillRect (wx, wy, 1.0f, 2.0f);
                    g.fillRect (wx + 2.0f, wy, 1.0f, 2.0f);
                }
            }

            if (hornLevel > 0.05f)
            {
                g.setColour (withOpacity (juce::Colours::white, std::min (1.0f, 0.6f * hornLevel * N * L)));
                disc (g, cx, hy - 0.5f * sz - 4.0f, 4.0f);
            }
        };

        for (const auto& p : ghosts)
        {
            if (p.horn)
            {
                // Rises over the first 0.18 of the pass and falls over the last 0.22; the cubic in
                // the call below smooths both ends. Progress 0.09 gives k = 0.5 and a strength of
                // 0.5.
                const float k = juce::jlimit (0.0f, 1.0f, std::min ((1.0f - p.progress) / 0.22f, p.progress / 0.18f));
                // Turns progress since the horn's start into length units, to compare with
                // hornLength. The level is 0 before the start, 1 while the horn lasts, then falls
                // to 0 over 1.5 units.
                const float m = (p.progress - p.hornStart) * p.length;
                const float hornLevel = m < 0.0f ? 0.0f
                                      : m < p.hornLength ? 1.0f
                                                         : std::max (0.0f, 1.0f - (m - p.hornLength) / 1.5f);
                vehicle (p.progress, p.direction, true, (3.0f - 2.0f * k) * k * k, hornLevel, true);
            }
            else
            {
                // The sine to the power 1.5, a softer start and end than the sine alone. The max
                // matters near progress 1, where rounding can make the sine slightly negative and
                // its square root not a number.
                const float s = std::max (0.0f, std::sin (pi * p.progress));
                vehicle (p.progress, p.direction, false, s * std::sqrt (s), 0.0f, true);
            }
        }

        if (newest != nullptr)
        {
            // Real vehicles come after the ghosts and so lie over them. They run from left to
            // right, and a level that is not a number fails the comparison and draws nothing.
            if (newest->passLevel > 0.02f)
                vehicle (finite (newest->passProgress), 1.0f, false, finite (newest->passLevel), 0.0f, false);

            if (newest->hornLevel > 0.02f)
                vehicle (finite (newest->hornProgress), 1.0f, true, finite (newest->hornLevel), finite (newest->hornTone), false);
        }
    }

    //==============================================================================================
    AirDrive airDrive (float drive) noexcept
    {
        // At drive 0.5 the gain is 1.08, the ceiling 0.93 and hot about 0.77. At drive 1 the gain
        // is 6.48 and the ceiling drops to about 0.34; at drive 0 the ceiling is far above 1,
        // which paintAirCell takes as no ceiling to show.
        AirDrive d;
        d.gain = 1.08f * std::pow (6.0f, (drive - 0.5f) * 2.0f);
        d.ceiling = std::tanh (0.378f) / std::tanh (0.35f * d.gain) * 0.93f;
        d.hot = 0.83f / d.gain;
        return d;
    }

    void paintAirCell (juce::Graphics& g, juce::Rectangle<float> R, juce::Colour C, float L, float drive,
                       const gloam::AirFrame* frames, int count, TraceShapes* shapes)
    {
        if (R.isEmpty())
            return;

        const auto curve = airDrive (drive);
        const float z = R.getY() + 0.64f * R.getHeight();
        // The 2 kept free at the top is the room for the white cap: a full bar ends 2 below R's
        // top and its cap fills exactly that gap.
        const float uh = z - R.getY() - 2.0f;
        const float lh = R.getBottom() - z - 2.0f;

        g.setColour (withOpacity (C, 0.18f * L));
        g.fillRect (R.getX(), z - 0.5f, R.getWidth(), 1.0f);

        const int n = frames != nullptr ? juce::jlimit (0, 160, count) : 0;
        const float sw = R.getWidth() / 160.0f;
        const float bw = std::max (0.5f, sw - 0.6f);
        const auto light = C.interpolatedWith (juce::Colours::white, 0.45f);
        auto unit = [] (float x) { return std::sqrt (juce::jlimit (0.0f, 1.0f, finite (x))); };

        for (int j = 0; j < n; ++j)
        {
            const auto& f = frames[j];
            // Counted back from the right edge, so the newest frame, the last in the array, is
            // always rightmost and a history shorter than 160 leaves the left side empty.
            const float x = R.getRight() - (float) (n - j) * sw;

            const float up = unit (f.drivePeak) * uh;
            if (up > 0.5f)
            {
                g.setColour (withOpacity (C, 0.62f * L));
                g.fillRect (x, z - up, bw, up);

                // The peak is compared as it comes, not on the square-root scale used for heights,
                // because hot is a plain level: 0.83 divided by the gain.
                if (f.roomPeak > curve.hot)
                {
                    g.setColour (withOpacity (juce::Colours::white, 0.55f * L));
                    g.fillRect (x, z - up - 2.0f, bw, 2.0f);
                }
            }

            const float down = unit (f.dryPeak) * lh;
            if (down > 0.5f)
                shapesOr (shapes).fadeBar (g, { x, z + 1.0f, bw, down }, withOpacity (light, 0.5f * L), z,
                                           withOpacity (light, 0.08f * L), z + 1.0f + down);
        }

        // Uses the same square root as the bars, so line and bars can be compared by eye: a
        // ceiling of 0.93 lies at about 0.96 of uh. The second test below also drops the line when
        // the cell is too low to leave any height above the middle line.
        const float ceilingHeight = std::sqrt (std::max (0.0f, curve.ceiling)) * uh;
        if (curve.ceiling < 1.0f && uh > ceilingHeight)
        {
            const float dashes[] { 4.0f, 3.0f };
            g.setColour (withOpacity (juce::Colours::white, (0.35f * drive + 0.25f) * L));
            g.drawDashedLine ({ R.getX(), z - ceilingHeight, R.getRight(), z - ceilingHeight }, dashes, 2, 1.0f);
        }
    }
}
