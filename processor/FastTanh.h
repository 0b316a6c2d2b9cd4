#pragma once

#include <algorithm>

namespace gloam
{
    // tanh as a ratio of two polynomials, within 5e-7 of the true value everywhere (libm's tanhf
    // is within 1e-7, and costs a call and an expm1f per sample). No branches and no calls, so a
    // loop of it vectorises. Beyond +-7.9 the result is +-1 to within the same error; a NaN stays
    // a NaN, so a broken block is still seen as broken after the drive.
    inline float fastTanh (float x) noexcept
    {
        constexpr float limit = 7.90531110763549805f;

        // Written so that a NaN passes both limits unchanged.
        x = std::min (std::max (x, -limit), limit);
        const float x2 = x * x;

        float p = -2.76076847742355e-16f;
        p = p * x2 + 2.00018790482477e-13f;
        p = p * x2 - 8.60467152213735e-11f;
        p = p * x2 + 5.12229709037114e-08f;
        p = p * x2 + 1.48572235717979e-05f;
        p = p * x2 + 6.37261928875436e-04f;
        p = p * x2 + 4.89352455891786e-03f;

        float q = 1.19825839466702e-06f;
        q = q * x2 + 1.18534705686654e-04f;
        q = q * x2 + 2.26843463243900e-03f;
        q = q * x2 + 4.89352518554385e-03f;

        return x * p / q;
    }
}
