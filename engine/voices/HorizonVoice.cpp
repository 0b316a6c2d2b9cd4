#include "engine/voices/HorizonVoice.h"

HorizonVoice::HorizonVoice() noexcept = default;

void HorizonVoice::seed (double newSampleRate, std::uint64_t newSeed) noexcept
{
    sampleRate = (float) newSampleRate;
    rng.seed (newSeed);
    passing = 0;
    passProgress = 0.0f;
    passLevel = 0.0f;
    hornActive = 0;
    hornProgress = 0.0f;
    hornLevel = 0.0f;
    hornToneLevel = 0.0f;
}

void HorizonVoice::render (float*, float*, int, float) noexcept
{
}
