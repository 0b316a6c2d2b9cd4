#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    // Why an OpenGL context on this display could only render on the processor, known before
    // one is made (making one loads the driver, its threads and its memory for the rest of the
    // process): empty when it may render on a graphics processor, or when that cannot be told.
    // On X11 without a graphics driver for this client (Xvfb, a VNC server, a connection from
    // another machine with a server that offers no direct rendering) and with Mesa told to render
    // in software (LIBGL_ALWAYS_SOFTWARE), Mesa's rasteriser for the processor is all there is.
    // A server whose own OpenGL comes with its own client library (NVIDIA's) is never judged
    // here. Asked once per process; message thread only.
    juce::String openGLRendersOnlyOnTheProcessor();

    // How a value of LIBGL_ALWAYS_SOFTWARE reads (as Mesa reads it: 1, y, yes, true).
    bool softwareSwitchOn (const juce::String& value);

    // What the X server offers, for the judgement above.
    struct XServerOffers
    {
        bool glx = false;            // OpenGL at all
        bool directRendering = false; // DRI3 or DRI2: a graphics driver this client can use
        bool ownOpenGL = false;      // a vendor's own OpenGL extension (NVIDIA's NV-GLX)
    };

    // The judgement itself: why only the processor renders, or empty.
    juce::String onlyTheProcessorRenders (const XServerOffers& offers, const juce::String& softwareSwitch);
}
