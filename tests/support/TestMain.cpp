#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test process gets its own per-user folder, so no test reads or writes the user's own
// presets, tunings or settings, and tests do not see each other's files.
int main (int argc, char** argv)
{
    auto scratch = juce::File::createTempFile ("gloamwood-tests");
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
