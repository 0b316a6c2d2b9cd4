// The libFuzzer entry points of one reader (GLOAM_FUZZ_READER names it). An input that makes the
// reader break a promise of its own is reported as a crash, so libFuzzer keeps it.

#include "fuzz/ReaderHarness.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace
{
    // Refusals are logged once per input: far too many lines to print.
    class SilentLogger : public juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    juce::File scratchFolder;

    void removeScratchFolder()
    {
        scratchFolder.deleteRecursively();
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The readers write the files they read into a per-user folder of this process (in memory
    // when /dev/shm is there).
    const juce::File shm ("/dev/shm");
    const auto parent = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    scratchFolder = parent.getNonexistentChildFile ("gloamfuzz-" + juce::String ((int) ::getpid()), {}, false);
    scratchFolder.createDirectory();
    ::setenv ("XDG_CONFIG_HOME", scratchFolder.getFullPathName().toRawUTF8(), 1);
    std::atexit (removeScratchFolder);

    // This thread is the message thread, as it is for the program's own readers. Both live as
    // long as the process.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    static auto* logger = new SilentLogger();
    juce::Logger::setCurrentLogger (logger);
    juce::ignoreUnused (juceInit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto outcome = gloamfuzz::feed (gloamfuzz::Reader::GLOAM_FUZZ_READER, data, size);

    if (outcome.kind == gloamfuzz::Outcome::Kind::broken)
    {
        std::fprintf (stderr, "\nThe reader broke a promise: %s\n", outcome.detail.toRawUTF8());
        std::abort();
    }

    return 0;
}
