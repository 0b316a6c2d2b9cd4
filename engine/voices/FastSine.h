#pragma once

#include <cmath>

namespace gloam
{
    // sin(x) within 3e-7 of std::sin for |x| up to a few thousand radians, inline and without a
    // library call, for oscillators that take a sine of their phase every sample: x is reduced by
    // the nearest multiple of pi (pi in two parts, so the reduction stays exact for the phases
    // the voices use), then an odd polynomial to x^11 runs on [-pi/2, pi/2].
    inline float fastSin (float x) noexcept
    {
        const float q = x * 0.318309886183790672f;
        const int k = (int) (q + (q >= 0.0f ? 0.5f : -0.5f));
        const float kf = (float) k;
        const float r = (x - kf * 3.140625f) - kf * 9.67653589793e-4f;
        const float r2 = r * r;
        const float p = r * (1.0f + r2 * (-1.66666667e-1f + r2 * (8.33333333e-3f + r2 * (-1.98412698e-4f
                          + r2 * (2.75573192e-6f + r2 * -2.50521084e-8f)))));
        return (k & 1) != 0 ? -p : p;
    }
}
