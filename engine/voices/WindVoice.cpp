#include "engine/voices/WindVoice.h"

#include <algorithm>

WindVoice::WindVoice() noexcept = default;

void WindVoice::seed (double newSampleRate, std::uint64_t) noexcept
{
    sampleRate = (float) newSampleRate;
}

void WindVoice::setWorldType (int kind) noexcept
{
    deep = kind == 1;
    cave = kind == 2;
    hearth = kind == 3;
    ice = kind == 4;
    radio = kind == 5;
}

void WindVoice::setScale (const ScaleState& newScale) noexcept
{
    if (newScale.differs (scale))
    {
        scale = newScale;
        retunePending = 1;
    }
}

void WindVoice::setStorm (float storm, float bright) noexcept
{
    stormLift = (storm - 0.5f) * 0.5f;
    treeAmount = std::clamp (bright, 0.0f, 1.0f);
    stormExcess = std::clamp ((storm - 0.5f) * 2.0f, 0.0f, 1.0f);
}

void WindVoice::render (float*, float*, int, float) noexcept
{
}
