#include "engine/voices/RainVoice.h"

#include <algorithm>

RainVoice::RainVoice() noexcept = default;

void RainVoice::seed (double newSampleRate, std::uint64_t newSeed) noexcept
{
    sampleRate = (float) newSampleRate;
    rng.seed (newSeed);
    tickRng.seed (newSeed ^ 0xE3BE2F1Aull);
    hitCount = 0;
    strikeCount = 0;
    strikeCountdown = 0.0f;
    rainIntensity = 0.0f;
    size = 0.5f;
    retunePending = 1;
}

void RainVoice::setScale (const ScaleState& newScale) noexcept
{
    scale = newScale;
    retunePending = 0;
}

void RainVoice::render (float*, float*, int, float) noexcept
{
}

int RainVoice::takeStrikes (float* out) noexcept
{
    const int n = std::clamp ((int) strikeCount, 0, maxStrikes);
    for (int i = 0; i < n; ++i)
        out[i] = strikes[(size_t) i];
    strikeCount = 0;
    return n;
}

void RainVoice::addStrike (float distance) noexcept
{
    if (strikeCount < maxStrikes)
        strikes[(size_t) strikeCount++] = distance;

    strikeCountdown = (1.0f - 0.72f * stormExcess) * (7.0f + 7.0f * rng.nextUnit());
}
