#pragma once

namespace juce
{
    class DocumentWindow;
}

namespace platform
{
    // An editor that puts the standalone program's window in order itself (its buttons, its size,
    // full screen) before the window first shows, so that the window goes on screen once, as it
    // is meant to be: one native window from its first frame, not one that is replaced a moment
    // later. The standalone application calls it between building the window and showing it.
    class StandaloneEditor
    {
    public:
        virtual ~StandaloneEditor() = default;
        virtual void prepareWindowBeforeItShows (juce::DocumentWindow& window) = 0;
    };
}
