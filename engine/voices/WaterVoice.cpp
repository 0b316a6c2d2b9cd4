#include "engine/voices/WaterVoice.h"

WaterVoice::WaterVoice() noexcept = default;

void WaterVoice::seed (double newSampleRate, std::uint64_t newSeed) noexcept
{
    sampleRate = (float) newSampleRate;
    rng.seed (newSeed);
    for (auto& ring : rings)
        ring.envelope = 0.0f;
    eventCount = 0;
    held = 0;
    heldRing = -1;
    heldNote = 0;
    heldStrength = 0.0f;
    heldTarget = 0.0f;
    retunePending = 1;
}

void WaterVoice::setScale (const ScaleState& newScale) noexcept
{
    if (newScale.differs (scale) || retunePending != 0)
    {
        scale = newScale;
        retunePending = 0;
    }
}

void WaterVoice::setOctaveAndRing (float, float) noexcept
{
}

void WaterVoice::render (float*, float*, int, float) noexcept
{
}

float WaterVoice::worldBedCutoff() const noexcept
{
    if (deep)
        return 110.0f;
    if (cave)
        return 380.0f;
    if (hearth)
        return 2500.0f;
    if (ice)
        return 150.0f;
    if (radio)
        return 1200.0f;
    return 240.0f;
}
