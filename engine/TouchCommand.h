#pragma once

#include <cstdint>

// One touch of the world view on its way to the audio thread: the layer it was on, what kind of
// touch it was (0..9) and two arguments.
struct TouchCommand
{
    std::int32_t layer = 0;
    std::int32_t type = 0;
    float a = 0.0f;
    float b = 0.0f;
};

static_assert (sizeof (TouchCommand) == 16, "a touch command is four 32-bit words");
