#pragma once

namespace platform
{
    // Whether a native window is really on screen: on X11, whether it and every window above it
    // are mapped (a minimised window is unmapped by its window manager), asked over a display
    // connection of our own (a host may unmap its frame without telling the plug-in). A window
    // that other windows cover is still on screen. True when there is no display to ask, or the
    // window is unknown to it. Message thread only.
    bool isNativeWindowVisible (void* nativeWindowHandle);

    // Whether other windows cover a native window whole, as the X server last reported it (its
    // visibility events, which JUCE 7 neither asks for nor passes on). A compositing window
    // manager reports every window as uncovered. False when there is no display to ask, or the
    // window is unknown to it. Message thread only.
    bool isNativeWindowCovered (void* nativeWindowHandle);

    // Both in one question: on screen and not covered whole.
    bool isNativeWindowInSight (void* nativeWindowHandle);

    // Whether the display's keyboard focus rests on no window at all (none, the pointer's root, or
    // the root window itself), as when the focused window went away without a window manager to
    // hand the focus on. False when there is no display to ask. Message thread only.
    bool keyboardFocusIsNowhere();
}
