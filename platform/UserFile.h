#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
    // Reads a per-user file whole. Anybody may have put something else in its place: only a
    // regular file (symbolic links followed) of at most maxBytes is read, and it is opened so that
    // nothing there can make the call wait. A FIFO, a device, a folder or a file over the cap is
    // refused with a short English reason and left as it is; so is a file that cannot be opened.
    juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes);

    // True when the path names a regular file once symbolic links are followed. (JUCE's
    // existsAsFile also holds for a FIFO or a device.)
    bool isRegularFile (const juce::File& file);
}
