#include "engine/voices/InsectVoice.h"

InsectVoice::InsectVoice() noexcept = default;

void InsectVoice::seed (double newSampleRate, std::uint64_t newSeed) noexcept
{
    sampleRate = (float) newSampleRate;
    rng.seed (newSeed);
    for (auto& singer : singers)
    {
        singer.singing = 0;
        singer.note = 0;
        singer.level = 0.0f;
    }
}

void InsectVoice::tuneSinger (Singer&) noexcept
{
}

void InsectVoice::render (float*, float*, int, float) noexcept
{
}
