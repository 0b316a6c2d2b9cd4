/*
 * Feeds hand-built world frames to a FeatureDetector and checks the event, detail, x and y it
 * returns for each source. Event tests with memory are written as a list of steps: each step
 * changes a calm frame, and one detector sees them in order, so what it kept from earlier frames
 * decides whether a level fires again. Moving a step therefore changes what the later ones should
 * report. Other tests cover events without such memory, the continuous values, and input that is
 * not a number.
 */
#include <gtest/gtest.h>

#include "engine/WorldFeatures.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
    using S = FeatureFrame::Source;

    // A quiet frame at full daylight: no source has anything to report.
    WorldFrame quiet()
    {
        // Wind at 0.3 lies under the 0.35 re-arm level the wind test relies on, so a calm frame
        // also leaves the wind ready to fire.
        auto f = WorldFrame::zeroed();
        f.windLevel = 0.3f;
        f.lastStrikeDistance = 1.0f;
        f.loudestRing = 0.5f;
        f.world = 255;
        return f;
    }

    struct Step
    {
        std::function<void (WorldFrame&)> set;
        float event;
        int detail;
    };

    // Runs a sequence of frames for one source through a fresh detector and checks its events.
    void expectEvents (S source, const std::vector<Step>& steps)
    {
        // One detector lives through the whole sequence while the frame is rebuilt for each step,
        // so a value set in one step does not leak into the next and any carry-over comes from the
        // detector alone.
        FeatureDetector d;
        for (size_t i = 0; i < steps.size(); ++i)
        {
            auto f = quiet();
            steps[i].set (f);
            const auto out = d.compute (f, 0.0f);
            EXPECT_NEAR (out.event[source], steps[i].event, 1e-6) << "frame " << i;
            EXPECT_EQ ((int) out.detail[source], steps[i].detail) << "frame " << i;
        }
    }
}

TEST (WorldFeatures, WindFiresOnceOnTheWayUpAndReArmsOnlyWhenCalm)
{
    // The inner lambda keeps its own copy of level, because it runs inside expectEvents after this
    // outer call has returned; a reference would dangle.
    auto wind = [] (float level) { return [level] (WorldFrame& f) { f.windLevel = level; }; };
    // Strength follows level * 0.6 + 0.4, so 0.56 gives 0.736 and 0.90 gives 0.94. The 0.60 stays
    // silent because 0.40 did not re-arm the wind, and 0.90 fires because 0.34 did.
    expectEvents (S::wind, {
        { wind (0.50f), 0.0f, 0 },
        { wind (0.56f), 0.56f * 0.6f + 0.4f, 0 },
        { wind (0.80f), 0.0f, 0 },
        { wind (0.40f), 0.0f, 0 },   // fallen, but not below 0.35
        { wind (0.60f), 0.0f, 0 },
        { wind (0.34f), 0.0f, 0 },   // re-armed
        { wind (0.90f), 0.94f, 0 },
    });
}

TEST (WorldFeatures, ThunderFiresByStrikeDistanceWithItsOwnHysteresis)
{
    auto thunder = [] (float level, float distance) {
        return [=] (WorldFrame& f) { f.thunderLevel = level; f.lastStrikeDistance = distance; };
    };
    // Strength is 1 - 0.7 * distance: 0.5 gives 0.65, 0 gives 1.0 and 1 gives 0.3. The level just
    // decides whether the event fires: 0.12 does and 0.10 does not, and after the drop to 0.05 the
    // source is armed again.
    expectEvents (S::thunder, {
        { thunder (0.10f, 0.5f), 0.0f, 0 },
        { thunder (0.12f, 0.5f), 0.65f, 0 },
        { thunder (0.50f, 0.0f), 0.0f, 0 },
        { thunder (0.07f, 0.0f), 0.0f, 0 },
        { thunder (0.05f, 0.0f), 0.0f, 0 },
        { thunder (0.30f, 0.0f), 1.0f, 0 },
        { thunder (0.01f, 1.0f), 0.0f, 0 },
        { thunder (0.20f, 1.0f), 0.3f, 0 },
    });
}

TEST (WorldFeatures, BugsFireWhenTheChorusSwells)
{
    auto chorus = [] (float eachLevel) {
        return [=] (WorldFrame& f) {
            // With the same level for every singer, the chorus average equals that level however
            // many singers there are.
            for (auto& l : f.singerLevel)
                l = eachLevel;
        };
    };
    expectEvents (S::bugs, {
        { chorus (0.1f), 0.0f, 0 },
        { chorus (0.22f), 0.52f, 0 },
        { chorus (0.5f), 0.0f, 0 },
        { chorus (0.15f), 0.0f, 0 },
        { chorus (0.11f), 0.0f, 0 },
        { chorus (0.9f), 1.0f, 0 },
    });
}

TEST (WorldFeatures, RainAndWaterReportTheirHitsOfTheFrame)
{
    struct Case
    {
        const char* what;
        std::function<void (WorldFrame&)> set;
        S source;
        float event;
    };
    // The strongest hit inside the count sets the event, held between 0.05 and 1: six drops of
    // 0.01 give 0.05, and one of 3.0 gives 1.0. A count of 1000 must be cut to the table's size,
    // so that hits[5] is found without reading past the end.
    const Case cases[] = {
        { "six faint drops", [] (WorldFrame& f) { f.hitCount = 6; for (auto& h : f.hits) h.loudness = 0.01f; }, S::rain, 0.05f },
        { "the loudest drop counts", [] (WorldFrame& f) { f.hitCount = 3; f.hits[0].loudness = 0.2f; f.hits[1].loudness = 0.7f; f.hits[2].loudness = 0.4f; }, S::rain, 0.7f },
        { "a drop louder than 1", [] (WorldFrame& f) { f.hitCount = 1; f.hits[0].loudness = 3.0f; }, S::rain, 1.0f },
        { "hits past the count are ignored", [] (WorldFrame& f) { f.hitCount = 1; f.hits[0].loudness = 0.3f; f.hits[1].loudness = 0.9f; }, S::rain, 0.3f },
        { "no hits", [] (WorldFrame& f) { f.hits[0].loudness = 0.9f; }, S::rain, 0.0f },
        { "a count beyond the table", [] (WorldFrame& f) { f.hitCount = 1000; f.hits[5].loudness = 0.6f; }, S::rain, 0.6f },
        { "two ring events", [] (WorldFrame& f) { f.ringEventCount = 2; f.ringEvents[0].strength = 0.3f; f.ringEvents[1].strength = 0.9f; }, S::water, 0.9f },
        { "a faint ring", [] (WorldFrame& f) { f.ringEventCount = 1; f.ringEvents[0].strength = 0.0f; }, S::water, 0.05f },
        { "no ring events", [] (WorldFrame& f) { f.ringEvents[0].strength = 0.9f; }, S::water, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FeatureDetector d;
        auto f = quiet();
        c.set (f);
        EXPECT_FLOAT_EQ (d.compute (f, 0.0f).event[c.source], c.event);
        // These events have no hysteresis: the same frame fires again.
        EXPECT_FLOAT_EQ (d.compute (f, 0.0f).event[c.source], c.event);
    }
}

TEST (WorldFeatures, FarTellsHornsFromPassesAndAHornWins)
{
    auto far = [] (float passLevel, float hornTone) {
        return [=] (WorldFrame& f) { f.passLevel = passLevel; f.hornTone = hornTone; };
    };
    // A pass start reports 0.6 with detail 0, a horn 1.0 with detail 1. The two arm separately:
    // the silent pass level during the horn steps re-arms the pass, so both start in the
    // second-last step. The pass start is then dropped, not held over to the next frame.
    expectEvents (S::far, {
        { far (0.0f, 0.0f), 0.0f, 0 },
        { far (0.1f, 0.0f), 0.6f, 0 },    // a pass starts
        { far (0.3f, 0.0f), 0.0f, 0 },    // still the same pass
        { far (0.0f, 0.25f), 1.0f, 1 },   // a horn
        { far (0.0f, 0.5f), 0.0f, 0 },    // the same horn
        { far (0.0f, 0.15f), 0.0f, 0 },   // not quiet enough to re-arm
        { far (0.0f, 0.05f), 0.0f, 0 },   // re-armed
        { far (0.2f, 0.3f), 1.0f, 1 },    // a horn and a pass start together: the horn is reported
        { far (0.2f, 0.3f), 0.0f, 0 },    // ... and the pass start is gone
    });
}

TEST (WorldFeatures, DayReportsDawnAndDuskButNeverOnTheFirstFrame)
{
    // Daylight is cos(2 pi phase) / 2 + 1/2: phase 0.2 is day (0.65), phase 0.3 is night (0.35).
    auto phase = [] (float p) { return [=] (WorldFrame& f) { f.dayPhase = p; }; };
    expectEvents (S::day, {
        { phase (0.3f), 0.0f, 0 },
        { phase (0.2f), 1.0f, 0 },   // dawn
        { phase (0.1f), 0.0f, 0 },
        { phase (0.3f), 1.0f, 1 },   // dusk
        { phase (0.5f), 0.0f, 0 },
        { phase (0.8f), 1.0f, 0 },   // dawn again
    });
    // A fresh detector that begins in daylight has no earlier night to compare with, so it must
    // not report a dawn.
    expectEvents (S::day, { { phase (0.2f), 0.0f, 0 } });

    // After a reset the next frame is a first frame again.
    FeatureDetector d;
    auto f = quiet();
    f.dayPhase = 0.3f;
    d.compute (f, 0.0f);
    d.reset();
    f.dayPhase = 0.2f;
    EXPECT_EQ (d.compute (f, 0.0f).event[S::day], 0.0f);
}

TEST (WorldFeatures, ContinuousValuesOfEverySource)
{
    FeatureDetector d;
    auto f = quiet();
    f.windLevel = 0.45f;
    f.buffet = 1.3f;
    f.rainIntensity = 0.6f;
    f.dropSize = 0.25f;
    f.thunderLevel = 0.02f;
    f.lastStrikeDistance = 0.2f;
    f.singerLevel[0] = 1.0f;
    f.singerPosition[0] = 0.2f;
    f.singerLevel[1] = 0.5f;
    f.singerPosition[1] = 0.8f;
    f.waterLevel = 0.33f;
    f.loudestRing = 0.4f;
    f.passLevel = 0.3f;
    f.passProgress = 0.7f;
    f.hornLevel = 0.1f;
    f.hornProgress = 0.2f;
    f.dayPhase = 0.25f;

    // The second argument reaches the day's y as (value + 1) / 2: 0.6 gives 0.8 here, and -1 gives
    // 0 further down.
    const auto out = d.compute (f, 0.6f);
    struct Expect
    {
        S source;
        float x, y;
    };
    // A buffet of 1.3 is clamped to 1, and thunder's y is 1 - distance = 0.8. The bugs' x is the
    // level sum over 8, times 1.5, so 0.28125; their y is the level-weighted mean position, 0.6 /
    // 1.5 = 0.4.
    const Expect expected[] = {
        { S::wind, 0.45f, 1.0f },
        { S::rain, 0.6f, 0.25f },
        { S::thunder, 0.02f, 0.8f },
        { S::bugs, 1.5f / 8.0f * 1.5f, (1.0f * 0.2f + 0.5f * 0.8f) / 1.5f },
        { S::water, 0.33f, 0.4f },
        { S::far, 0.7f, 0.3f },   // the pass is louder than the horn
        { S::day, 0.5f, 0.8f },
        { S::hand, 0.0f, 0.0f },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE ((int) e.source);
        EXPECT_NEAR (out.x[e.source], e.x, 1e-6);
        EXPECT_NEAR (out.y[e.source], e.y, 1e-6);
    }
    EXPECT_EQ (out.event[S::hand], 0.0f);
    EXPECT_EQ (out.detail[S::hand], 0);

    // The horn's progress once it is the louder; nothing at all once both are silent.
    f.hornLevel = 0.5f;
    EXPECT_FLOAT_EQ (d.compute (f, 0.0f).x[S::far], 0.2f);
    f.hornLevel = 0.0f;
    f.passLevel = 0.0f;
    const auto silent = d.compute (f, -1.0f);
    EXPECT_EQ (silent.x[S::far], 0.0f);
    EXPECT_EQ (silent.y[S::far], 0.0f);
    EXPECT_EQ (silent.y[S::day], 0.0f);

    // A silent chorus sits in the middle of the row.
    for (auto& l : f.singerLevel)
        l = 0.0f;
    // With no level at all the weighted mean would be 0 / 0, which is why a fixed 0.5 is expected.
    EXPECT_EQ (d.compute (f, 0.0f).y[S::bugs], 0.5f);
}

TEST (WorldFeatures, ValuesThatAreNotNumbersBecomeNeitherEventsNorNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FeatureDetector d;
    auto f = quiet();
    f.windLevel = nan;
    f.buffet = nan;
    f.thunderLevel = nan;
    f.hitCount = 2;
    f.hits[0].loudness = nan;
    f.singerLevel[3] = nan;
    f.passLevel = nan;
    f.hornTone = nan;
    f.dayPhase = nan;

    // Several frames are run because a NaN kept as the previous state would first show its effect
    // on the second frame.
    for (int frame = 0; frame < 3; ++frame)
    {
        const auto out = d.compute (f, nan);
        for (int s = 0; s < FeatureFrame::numSources; ++s)
        {
            // Comparisons with NaN are false, so these range checks fail on NaN as well as on
            // values out of range.
            EXPECT_TRUE (out.x[s] >= 0.0f && out.x[s] <= 1.0f) << "source " << s;
            EXPECT_TRUE (out.y[s] >= 0.0f && out.y[s] <= 1.0f) << "source " << s;
            EXPECT_TRUE (out.event[s] >= 0.0f && out.event[s] <= 1.0f) << "source " << s;
        }
    }
}
