#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Every reader of outside input, fed arbitrary bytes the way the program meets them: as a host
// state, as a per-user file in its place, or as the text of a chosen Scala file. The fuzz targets
// and the regression test both go through here, so a saved input replays exactly as it was found.
//
// The file readers work in the per-user folder that XDG_CONFIG_HOME names: the caller points it
// at a scratch folder first.
namespace gloamfuzz
{
    enum class Reader
    {
        xml,     // the XML checker and reader, as every file reader and the host state use it
        state,   // setStateInformation; bytes without JUCE's binary XML header are wrapped in one
        scl,     // a Scala scale's text
        kbm,     // a keyboard map's text, applied to twelve-tone equal temperament
        osc,     // "osc.xml"
        tuning,  // a "*.tuning.xml" file of the user tuning library
        presets, // a preset file and "_layout.xml" in the presets folder, beside two plain presets
        theme    // "theme.xml"
    };

    struct ReaderInfo
    {
        Reader reader;
        const char* name;
    };

    const std::vector<ReaderInfo>& allReaders();

    struct Outcome
    {
        // read: the input was taken. refused: it was turned down; `detail` holds the program's
        // own reason. broken: the reader broke a promise of its own (what it accepted does not
        // save and read back the same, a state it took plays non-finite samples ...).
        enum class Kind { read, refused, broken };

        Kind kind = Kind::refused;
        juce::String detail;
    };

    Outcome feed (Reader reader, const std::uint8_t* data, std::size_t size);

    // The host-state blob for the bytes: as they are when they start with JUCE's binary XML
    // magic number, else their text wrapped in JUCE's binary XML form.
    juce::MemoryBlock hostStateBlob (const std::uint8_t* data, std::size_t size);
}
