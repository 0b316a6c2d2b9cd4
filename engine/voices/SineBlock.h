#pragma once

#include "engine/voices/FastSine.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace gloam
{
#if defined (__SSE2__)
    // gloam::fastSin on four values at once: the same operations in the same order, so every lane
    // is bit for bit what the scalar function returns (x86-64 has no fused multiply-add in its
    // baseline, so neither form contracts).
    inline __m128 fastSin4 (__m128 x) noexcept
    {
        const __m128 q = _mm_mul_ps (x, _mm_set1_ps (0.318309886183790672f));
        const __m128 nonNegative = _mm_cmpge_ps (q, _mm_setzero_ps());
        const __m128 half = _mm_or_ps (_mm_and_ps (nonNegative, _mm_set1_ps (0.5f)),
                                       _mm_andnot_ps (nonNegative, _mm_set1_ps (-0.5f)));
        const __m128i k = _mm_cvttps_epi32 (_mm_add_ps (q, half));
        const __m128 kf = _mm_cvtepi32_ps (k);
        const __m128 r = _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (kf, _mm_set1_ps (3.140625f))),
                                     _mm_mul_ps (kf, _mm_set1_ps (9.67653589793e-4f)));
        const __m128 r2 = _mm_mul_ps (r, r);
        __m128 p = _mm_add_ps (_mm_set1_ps (2.75573192e-6f), _mm_mul_ps (r2, _mm_set1_ps (-2.50521084e-8f)));
        p = _mm_add_ps (_mm_set1_ps (-1.98412698e-4f), _mm_mul_ps (r2, p));
        p = _mm_add_ps (_mm_set1_ps (8.33333333e-3f), _mm_mul_ps (r2, p));
        p = _mm_add_ps (_mm_set1_ps (-1.66666667e-1f), _mm_mul_ps (r2, p));
        p = _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (r2, p));
        p = _mm_mul_ps (r, p);
        const __m128i sign = _mm_slli_epi32 (_mm_and_si128 (k, _mm_set1_epi32 (1)), 31);
        return _mm_xor_ps (p, _mm_castsi128_ps (sign));
    }
#endif

    // out[i] = fastSin (in[i]) for n values; in and out may be the same array.
    inline void fastSinBlock (const float* in, float* out, int n) noexcept
    {
        int i = 0;
#if defined (__SSE2__)
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (out + i, fastSin4 (_mm_loadu_ps (in + i)));
#endif
        for (; i < n; ++i)
            out[i] = fastSin (in[i]);
    }
}
