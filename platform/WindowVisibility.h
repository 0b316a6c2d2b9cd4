#pragma once

namespace platform
{
    // Whether a native window is really on screen: on X11, whether it and every window above it
    // are mapped, read over a display connection of our own (a host may unmap its frame without
    // telling the plug-in). True when there is no display to ask, or the window is unknown to it.
    // Message thread only.
    bool isNativeWindowVisible (void* nativeWindowHandle);
}
