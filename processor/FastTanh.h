#pragma once

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace gloam
{
    namespace tanhForm
    {
        constexpr float limit = 7.90531110763549805f;
        constexpr float p13 = -2.76076847742355e-16f, p11 = 2.00018790482477e-13f, p9 = -8.60467152213735e-11f,
                        p7 = 5.12229709037114e-08f, p5 = 1.48572235717979e-05f, p3 = 6.37261928875436e-04f,
                        p1 = 4.89352455891786e-03f;
        constexpr float q6 = 1.19825839466702e-06f, q4 = 1.18534705686654e-04f, q2 = 2.26843463243900e-03f,
                        q0 = 4.89352518554385e-03f;
    }

    // tanh as a ratio of two polynomials, within 5e-7 of the true value everywhere (libm's tanhf
    // is within 1e-7, and costs a call and an expm1f per sample). Beyond +-7.9 the result is +-1
    // to within the same error; a NaN stays a NaN, so a broken block is still seen as broken.
    inline float fastTanh (float x) noexcept
    {
        using namespace tanhForm;

        // Written so that a NaN passes both limits unchanged.
        x = x < -limit ? -limit : x;
        x = x > limit ? limit : x;
        const float x2 = x * x;

        const float p = (((((p13 * x2 + p11) * x2 + p9) * x2 + p7) * x2 + p5) * x2 + p3) * x2 + p1;
        const float q = ((q6 * x2 + q4) * x2 + q2) * x2 + q0;
        return x * p / q;
    }

    // x[i] = fastTanh (k * x[i]) * gain for n samples, four at a time where SSE2 is there (the
    // same operations in the same order, so the same results as one at a time).
    inline void fastTanhBlock (float* x, int n, float k, float gain) noexcept
    {
        int i = 0;
#if defined(__SSE2__)
        using namespace tanhForm;
        const __m128 kv = _mm_set1_ps (k), gv = _mm_set1_ps (gain);
        const __m128 lo = _mm_set1_ps (-limit), hi = _mm_set1_ps (limit);

        for (; i + 4 <= n; i += 4)
        {
            __m128 v = _mm_mul_ps (_mm_loadu_ps (x + i), kv);
            v = _mm_max_ps (lo, v);   // the second operand wins a NaN
            v = _mm_min_ps (hi, v);
            const __m128 v2 = _mm_mul_ps (v, v);

            __m128 p = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (p13), v2), _mm_set1_ps (p11));
            p = _mm_add_ps (_mm_mul_ps (p, v2), _mm_set1_ps (p9));
            p = _mm_add_ps (_mm_mul_ps (p, v2), _mm_set1_ps (p7));
            p = _mm_add_ps (_mm_mul_ps (p, v2), _mm_set1_ps (p5));
            p = _mm_add_ps (_mm_mul_ps (p, v2), _mm_set1_ps (p3));
            p = _mm_add_ps (_mm_mul_ps (p, v2), _mm_set1_ps (p1));

            __m128 q = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (q6), v2), _mm_set1_ps (q4));
            q = _mm_add_ps (_mm_mul_ps (q, v2), _mm_set1_ps (q2));
            q = _mm_add_ps (_mm_mul_ps (q, v2), _mm_set1_ps (q0));

            _mm_storeu_ps (x + i, _mm_mul_ps (_mm_div_ps (_mm_mul_ps (v, p), q), gv));
        }
#endif
        for (; i < n; ++i)
            x[i] = fastTanh (k * x[i]) * gain;
    }
}
