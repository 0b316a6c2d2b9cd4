#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace gloam
{
    // Four floats worked on together, for voices that run side by side. A mask has all bits of a
    // lane set for true. SSE2 where the compiler targets it, a plain array elsewhere; either way a
    // lane computes exactly what the same scalar expression would (no fused multiply-add).
    struct Lanes4
    {
#if defined(__SSE2__)
        __m128 v;

        static Lanes4 load (const float* p) noexcept { return { _mm_load_ps (p) }; }
        static Lanes4 splat (float x) noexcept { return { _mm_set1_ps (x) }; }
        void store (float* p) const noexcept { _mm_store_ps (p, v); }

        friend Lanes4 operator+ (Lanes4 a, Lanes4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
        friend Lanes4 operator- (Lanes4 a, Lanes4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
        friend Lanes4 operator* (Lanes4 a, Lanes4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
        friend Lanes4 operator& (Lanes4 a, Lanes4 b) noexcept { return { _mm_and_ps (a.v, b.v) }; }

        // Masks.
        friend Lanes4 lessThan (Lanes4 a, Lanes4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
        friend Lanes4 greaterThan (Lanes4 a, Lanes4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
        // ~mask & a
        friend Lanes4 andNot (Lanes4 mask, Lanes4 a) noexcept { return { _mm_andnot_ps (mask.v, a.v) }; }
        friend Lanes4 select (Lanes4 mask, Lanes4 a, Lanes4 b) noexcept
        {
            return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) };
        }
        // a > b ? a : b, lane by lane.
        friend Lanes4 maxOf (Lanes4 a, Lanes4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
        // One bit per lane, lane 0 lowest: which lanes of a mask are set.
        int bits() const noexcept { return _mm_movemask_ps (v); }
#else
        float v[4];

        static Lanes4 load (const float* p) noexcept { Lanes4 r; std::memcpy (r.v, p, sizeof r.v); return r; }
        static Lanes4 splat (float x) noexcept { return { { x, x, x, x } }; }
        void store (float* p) const noexcept { std::memcpy (p, v, sizeof v); }

        friend Lanes4 operator+ (Lanes4 a, Lanes4 b) noexcept { return each (a, b, [] (float x, float y) { return x + y; }); }
        friend Lanes4 operator- (Lanes4 a, Lanes4 b) noexcept { return each (a, b, [] (float x, float y) { return x - y; }); }
        friend Lanes4 operator* (Lanes4 a, Lanes4 b) noexcept { return each (a, b, [] (float x, float y) { return x * y; }); }
        friend Lanes4 operator& (Lanes4 a, Lanes4 b) noexcept { return eachBits (a, b, [] (std::uint32_t x, std::uint32_t y) { return x & y; }); }

        friend Lanes4 lessThan (Lanes4 a, Lanes4 b) noexcept { return each (a, b, [] (float x, float y) { return maskLane (x < y); }); }
        friend Lanes4 greaterThan (Lanes4 a, Lanes4 b) noexcept { return each (a, b, [] (float x, float y) { return maskLane (x > y); }); }
        friend Lanes4 andNot (Lanes4 m, Lanes4 a) noexcept { return eachBits (m, a, [] (std::uint32_t x, std::uint32_t y) { return ~x & y; }); }
        friend Lanes4 select (Lanes4 m, Lanes4 a, Lanes4 b) noexcept { return eachBits (andNot (m, b), m & a, [] (std::uint32_t x, std::uint32_t y) { return x | y; }); }
        friend Lanes4 maxOf (Lanes4 a, Lanes4 b) noexcept { return each (a, b, [] (float x, float y) { return x > y ? x : y; }); }

        int bits() const noexcept
        {
            int r = 0;
            for (int l = 0; l < 4; ++l)
            {
                std::uint32_t u;
                std::memcpy (&u, &v[l], sizeof u);
                r |= (int) (u >> 31) << l;
            }
            return r;
        }

        template <typename Op>
        static Lanes4 each (Lanes4 a, Lanes4 b, Op op) noexcept
        {
            Lanes4 r;
            for (int l = 0; l < 4; ++l)
                r.v[l] = op (a.v[l], b.v[l]);
            return r;
        }

        template <typename Op>
        static Lanes4 eachBits (Lanes4 a, Lanes4 b, Op op) noexcept
        {
            Lanes4 r;
            for (int l = 0; l < 4; ++l)
            {
                std::uint32_t x, y;
                std::memcpy (&x, &a.v[l], sizeof x);
                std::memcpy (&y, &b.v[l], sizeof y);
                const std::uint32_t z = op (x, y);
                std::memcpy (&r.v[l], &z, sizeof z);
            }
            return r;
        }
#endif

        // A mask lane from a flag, for building masks one lane at a time.
        static float maskLane (bool b) noexcept
        {
            const std::uint32_t u = b ? 0xFFFFFFFFu : 0u;
            float f;
            std::memcpy (&f, &u, sizeof f);
            return f;
        }
    };
}
