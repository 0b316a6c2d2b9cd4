#include <gtest/gtest.h>

#include "engine/voices/SineBlock.h"

#include <cstring>
#include <vector>

// The voices take their sines four at a time; the sound stays what it was only if every lane is
// bit for bit the scalar sine, whatever the length of the run (the tail is done one at a time).
TEST (SineBlock, EveryValueIsTheScalarSineBitForBit)
{
    std::vector<float> in;
    for (float x = -40.0f; x < 40.0f; x += 0.000731f)
        in.push_back (x);
    for (float x : { 0.0f, -0.0f, 1.5707964f, 3.1415927f, 6.2831855f, 1.0e-30f, -1.0e-30f })
        in.push_back (x);

    for (int n : { (int) in.size(), 1, 3, 5, 7 })
    {
        std::vector<float> out ((size_t) n);
        gloam::fastSinBlock (in.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const float expected = gloam::fastSin (in[(size_t) i]);
            ASSERT_EQ (0, std::memcmp (&expected, &out[(size_t) i], sizeof (float))) << "x = " << in[(size_t) i];
        }
    }
}
