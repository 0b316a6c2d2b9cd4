#include "platform/OpenGLRendering.h"

#include <gtest/gtest.h>

// What the X server offers, and Mesa's switch, against whether an OpenGL context could only
// render on the processor (known before one is made).
TEST (OpenGLRendering, OnlyTheProcessorRendersWithoutDirectRenderingOrWhenMesaIsToldSo)
{
    using platform::XServerOffers;

    struct Case
    {
        const char* name;
        XServerOffers offers;
        const char* softwareSwitch;
        const char* why;   // empty: it may render on a graphics processor
    };

    const Case cases[] = {
        { "a desktop with a graphics driver (DRI3)", { true, true, false }, "", "" },
        { "NVIDIA's own OpenGL, no DRI", { true, false, true }, "", "" },
        { "Xvfb, a VNC server", { true, false, false }, "", "the X server offers no direct rendering" },
        { "no GLX at all", { false, false, false }, "", "the X server offers no OpenGL" },
        { "Mesa told to render in software", { true, true, false }, "1", "LIBGL_ALWAYS_SOFTWARE is set" },
        { "the switch spelt as Mesa allows", { true, true, false }, "True", "LIBGL_ALWAYS_SOFTWARE is set" },
        { "the switch off", { true, true, false }, "0", "" },
        { "the switch set to a word Mesa does not take", { true, true, false }, "on", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (platform::onlyTheProcessorRenders (c.offers, c.softwareSwitch), juce::String (c.why)) << c.name;
}
