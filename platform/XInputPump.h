#pragma once

namespace platform
{
    // JUCE 7 on Linux reads its X connection only when the connection's socket becomes readable.
    // Every round trip on that connection (a paint checking that its last picture arrived, a
    // query of the pointer, the OpenGL thread's requests) reads whatever the server sent before
    // its reply into Xlib's own queue; the socket is then empty, and a key, a click, a resize or
    // a leave waiting there wakes nothing until some other X traffic comes. These hand JUCE those
    // events the way a host hands a plug-in its readable descriptors: by running JUCE's own
    // handler for the connection, which takes every event waiting (and flushes what JUCE has
    // still to send) before it returns.

    // When events wait in Xlib's queue, runs JUCE's handler for its X connection; returns how
    // many events waited there (0 without an X display, when none waited, and when called again
    // from inside a delivery). Message thread only: the events are dispatched to the components
    // before it returns, together with any that reached the connection meanwhile.
    int deliverWaitingXEvents();

    // The events waiting in Xlib's queue that JUCE has not taken yet (0 without an X display).
    int waitingXEvents();
}
