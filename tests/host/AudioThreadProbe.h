#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// Watches one thread of the host program while it calls into the plug-in: every heap allocation
// or release, every mutex taken and every call that enters the kernel (writes, reads, sockets,
// sleeps, waits, file opens, memory mapping) made while the thread is armed is recorded with its
// call stack. The host program interposes those functions, so calls made by the plug-in's module
// (our code and the JUCE copy inside it) are seen as well as the host's own.
//
// Afterwards each record is placed: whether its innermost caller outside the C and C++ runtimes
// lies in the plug-in's module, and whether the plug-in's own code (anything under one of the
// GloamwoodProcessor's functions) is on its stack, with the plug-in's frames named from the
// module's symbol table.
namespace probe
{
    enum class Kind { allocation, release, lock, systemCall };

    struct Finding
    {
        Kind kind;
        std::string function;                 // the interposed function, e.g. "malloc"
        bool inPlugin = false;                // the innermost caller is the plug-in's module
        bool ours = false;                    // the plug-in's own code is on the stack
        std::vector<std::string> pluginFrames; // innermost first
    };

    // Whether this build can watch (not under a sanitizer, which brings its own allocator).
    bool available();

    // Prepares the stack walker outside the watched scope (its first use may allocate).
    void warmUp();

    // Arms or disarms the calling thread.
    void arm();
    void disarm();

    // Forgets every record.
    void clear();

    // Everything recorded since the last clear, placed against the plug-in module at `modulePath`.
    std::vector<Finding> findings (const juce::String& modulePath);

    const char* nameOf (Kind kind);
}
