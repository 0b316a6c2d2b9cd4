#include "engine/WorldFeatures.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
    // Into 0..1; a value that is not a number counts as 0, so it can never become an event.
    float clamp01 (float x) noexcept
    {
        return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }
}

void FeatureDetector::reset() noexcept
{
    std::fill (std::begin (eventArmed), std::end (eventArmed), (std::uint8_t) 1);
    lastPassLevel = 0.0f;
    lastDaylight = 0.5f;
    daylightSeen = false;
}

FeatureFrame FeatureDetector::compute (const WorldFrame& f, float throwKick) noexcept
{
    FeatureFrame out;

    // Wind.
    out.x[FeatureFrame::wind] = clamp01 (f.windLevel);
    out.y[FeatureFrame::wind] = clamp01 (f.buffet);
    if (eventArmed[0] && f.windLevel >= 0.55f)
    {
        eventArmed[0] = 0;
        out.event[FeatureFrame::wind] = clamp01 (f.windLevel * 0.6f + 0.4f);
    }
    else if (! eventArmed[0] && f.windLevel < 0.35f)
    {
        eventArmed[0] = 1;
    }

    // Rain: an event whenever drops hit during the frame.
    out.x[FeatureFrame::rain] = clamp01 (f.rainIntensity);
    out.y[FeatureFrame::rain] = clamp01 (f.dropSize);
    if (f.hitCount > 0)
    {
        float loudest = 0.0f;
        for (int i = 0; i < std::min<int> (f.hitCount, WorldFrame::maxHits); ++i)
            loudest = std::max (loudest, f.hits[i].loudness);
        out.event[FeatureFrame::rain] = clamp01 (std::max (0.05f, loudest));
    }

    // Thunder.
    out.x[FeatureFrame::thunder] = clamp01 (f.thunderLevel);
    out.y[FeatureFrame::thunder] = clamp01 (1.0f - f.lastStrikeDistance);
    if (eventArmed[1] && f.thunderLevel >= 0.12f)
    {
        eventArmed[1] = 0;
        out.event[FeatureFrame::thunder] = clamp01 (1.0f - f.lastStrikeDistance * 0.7f);
    }
    else if (! eventArmed[1] && f.thunderLevel < 0.06f)
    {
        eventArmed[1] = 1;
    }

    // Bugs: how loud the chorus is, and where along the row it sings.
    float levels = 0.0f, weighted = 0.0f;
    for (int i = 0; i < WorldFrame::numSingers; ++i)
    {
        levels += f.singerLevel[i];
        weighted += f.singerLevel[i] * f.singerPosition[i];
    }
    out.x[FeatureFrame::bugs] = clamp01 (levels / 8.0f * 1.5f);
    out.y[FeatureFrame::bugs] = levels > 1.0e-4f ? clamp01 (weighted / levels) : 0.5f;
    const float chorus = levels / 8.0f;
    if (eventArmed[2] && chorus >= 0.22f)
    {
        eventArmed[2] = 0;
        out.event[FeatureFrame::bugs] = clamp01 (chorus + 0.3f);
    }
    else if (! eventArmed[2] && chorus < 0.12f)
    {
        eventArmed[2] = 1;
    }

    // Water: an event whenever rings were struck during the frame.
    out.x[FeatureFrame::water] = clamp01 (f.waterLevel);
    out.y[FeatureFrame::water] = clamp01 (f.loudestRing);
    if (f.ringEventCount > 0)
    {
        float strongest = 0.0f;
        for (int i = 0; i < std::min<int> (f.ringEventCount, WorldFrame::maxRingEvents); ++i)
            strongest = std::max (strongest, f.ringEvents[i].strength);
        out.event[FeatureFrame::water] = clamp01 (std::max (0.05f, strongest));
    }

    // Far: the louder of the passing traffic and the horn; a horn event, else a pass that starts.
    const float farLevel = std::max (f.hornLevel, f.passLevel);
    out.x[FeatureFrame::far] = farLevel > 1.0e-4f ? clamp01 (f.passLevel >= f.hornLevel ? f.passProgress : f.hornProgress) : 0.0f;
    out.y[FeatureFrame::far] = clamp01 (farLevel);
    if (eventArmed[3] && f.hornTone >= 0.2f)
    {
        eventArmed[3] = 0;
        out.event[FeatureFrame::far] = 1.0f;
        out.detail[FeatureFrame::far] = 1;
    }
    else
    {
        if (! eventArmed[3] && f.hornTone < 0.1f)
            eventArmed[3] = 1;

        if (lastPassLevel <= 1.0e-5f && f.passLevel > 1.0e-5f)
        {
            out.event[FeatureFrame::far] = 0.6f;
            out.detail[FeatureFrame::far] = 0;
        }
    }
    lastPassLevel = f.passLevel;

    // Day: daylight, the wind's throw, and dawn and dusk as daylight crosses one half.
    const float daylight = clamp01 (std::cos (6.2831855f * f.dayPhase) * 0.5f + 0.5f);
    out.x[FeatureFrame::day] = daylight;
    out.y[FeatureFrame::day] = clamp01 (throwKick * 0.5f + 0.5f);
    if (daylightSeen)
    {
        if (lastDaylight < 0.5f && 0.5f <= daylight)
        {
            out.event[FeatureFrame::day] = 1.0f;
            out.detail[FeatureFrame::day] = 0;
        }
        else if (lastDaylight >= 0.5f && 0.5f > daylight)
        {
            out.event[FeatureFrame::day] = 1.0f;
            out.detail[FeatureFrame::day] = 1;
        }
    }
    lastDaylight = daylight;
    daylightSeen = true;

    return out;
}
