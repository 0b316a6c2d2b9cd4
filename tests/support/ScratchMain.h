#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace testing_support
{
    // Runs every test with a JUCE message manager and a per-user folder of its own, so no test
    // reads or writes the user's presets, tunings or settings, and test processes do not see each
    // other's files.
    inline int runTestsInScratchFolder (int argc, char** argv, const char* folderPrefix)
    {
        auto scratch = juce::File::createTempFile (folderPrefix);
        scratch.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", scratch.getFullPathName().toRawUTF8(), 1);

        int result = 0;
        {
            juce::ScopedJuceInitialiser_GUI juceInit;
            ::testing::InitGoogleTest (&argc, argv);
            result = RUN_ALL_TESTS();
        }

        scratch.deleteRecursively();
        return result;
    }
}
