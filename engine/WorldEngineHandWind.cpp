// The hand wind: a second wind voice played live at the play head while the wind layer is gripped.

#include "engine/WorldEngine.h"

void WorldEngine::resetHandWind() noexcept
{
    handWind.thunderInRender = 0;   // its thunder is mixed on its own

    handLevel = -1.0f;
    gripStartLevel = -1.0f;
    lastGripStartLevel = -1.0f;
    lastHandLevel = -1.0f;
    handGain = 0.0f;
    handThunderGain = 0.0f;
    gripTime = 0.0f;
    wasGripping = 0;
    thrownBack = 0;
    handRate = 1.0f;

    handWindLevel.exchange (-1.0f);
    handWindGain.exchange (0.0f);
    handThunderLevel.exchange (-1.0f);
    handThunderDistance.exchange (1.0f);
}

void WorldEngine::mixHandWind (float*, float*, int, float, double) noexcept
{
}

void WorldEngine::catchGripWeather (double, float) noexcept
{
}
