#pragma once

#include "engine/WorldEngine.h"
#include "processor/music/ScaleState.h"

// Small pieces the voice and engine tests share.
namespace testing_support
{
    enum World { meadow = 0, deep, cave, hearth, ice, radio };

    inline const char* worldName (int w)
    {
        static const char* const names[] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };
        return names[(w >= 0 && w < 6) ? w : 0];
    }

    // An equal-step user tuning: `degrees` steps to a period of `periodCents`, reference key 69 at
    // 440 Hz. Few degrees and a wide period push a voice's upper notes far above the audio band.
    inline ScaleState equalStepTuning (int degrees, double periodCents)
    {
        ScaleState s;
        s.useTuning = true;
        s.degreeCount = degrees;
        s.periodCents = periodCents;
        for (int d = 0; d < degrees; ++d)
            s.cents[(size_t) d] = periodCents * d / degrees;
        return s;
    }

    // World parameters with one layer at full level and the other four silent.
    inline WorldParams onlyLayer (int layer)
    {
        WorldParams p;
        for (int k = 0; k < WorldEngine::numLayers; ++k)
            p[k] = k == layer ? 1.0f : 0.0f;
        return p;
    }
}
