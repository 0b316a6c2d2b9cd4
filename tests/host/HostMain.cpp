#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The plug-in reads and writes per-user files: keep them in a scratch folder.
int main (int argc, char** argv)
{
    auto scratch = juce::File::createTempFile ("gloamwood-host");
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
