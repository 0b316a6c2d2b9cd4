#pragma once

namespace platform
{
    // Whether a native window is really on screen: on X11, whether it and every window above it
    // are mapped (a minimised window is unmapped by its window manager), and whether it is not
    // fully covered by other windows as the server last reported it (its visibility events),
    // read over a display connection of our own (a host may unmap its frame without telling the
    // plug-in, and JUCE 7 neither asks for nor passes on visibility events). A compositing window
    // manager reports every window as uncovered. True when there is no display to ask, or the
    // window is unknown to it. Message thread only.
    bool isNativeWindowVisible (void* nativeWindowHandle);
}
