#pragma once

#include "processor/music/TuningSystem.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Limits that keep an imported or stored tuning playable: a period beyond twenty octaves, a note
// number outside MIDI's range or a reference frequency outside these bounds only ever comes from
// a broken or hostile file, and would push the pitch maths into overflow.
namespace tuninglimits
{
    constexpr double maxPeriodCents = 24000.0;
    constexpr double minRefHz = 0.001;
    constexpr double maxRefHz = 100000.0;
    constexpr int lowestNote = 0;
    constexpr int highestNote = 127;

    // True when every value of the table that the pitch maths reads is finite and inside the
    // limits: 1..64 degrees, a period above 0 and at most the limit, cents of the used degrees
    // within plus or minus the period limit, refKey a MIDI note and refHz within its bounds.
    bool isPlayable (const TuningTable& table) noexcept;
}

// Bounds of an import beyond the limits of a playable tuning.
namespace scalalimits
{
    // The description is only kept as the tuning's free text and its name's source (40
    // characters): the first kilobyte of it is read, which holds any real description whole.
    constexpr std::size_t maxDescriptionBytes = 1024;

    // The tuning file writes cents with four decimals; a smaller period would be stored as 0.
    constexpr double minPeriodCents = 0.0001;
}

// What parseScala returns: ok with the description and the table, or the reason it failed.
struct ScalaParseResult
{
    bool ok = false;
    juce::String error;
    juce::String description;
    TuningTable table; // 12-tone equal temperament until a parse succeeds
};

// One mode of a user tuning, owned by value. degrees[k] is 1 when degree k, counted from the
// mode's tonic degree, belongs to the mode.
struct UserTuningMode
{
    juce::String name;
    juce::String shortName;
    std::array<std::uint8_t, 64> degrees {};

    // The flags as bits (bit k = degrees[k]).
    std::uint64_t degreeBits() const noexcept;
    void setDegreeBits (std::uint64_t bits) noexcept;

    bool operator== (const UserTuningMode& other) const noexcept;
    bool operator!= (const UserTuningMode& other) const noexcept { return ! (*this == other); }
};

// A user tuning owned by value: the editable form that the tuning library keeps and from which it
// builds the TuningSystem that readers see.
struct UserTuningSystem
{
    juce::String name;
    juce::String shortName;
    juce::String description;
    TuningTable table;
    std::vector<UserTuningMode> modes;
};

// Reads a Scala scale file (".scl"), given as its UTF-8 bytes.
ScalaParseResult parseScala (std::string_view utf8Text);

// Applies a keyboard-mapping file (".kbm", UTF-8 bytes) to the table of a successful parseScala.
// On success only refKey and refHz change; on failure the table is untouched and `error` holds
// the reason.
bool parseKeyboardMap (std::string_view utf8Text, TuningTable& table, juce::String& error);

// A complete user tuning from a successful parse: cleaned name (from the description, else the
// fallback name, else "Imported"), short name and default modes.
UserTuningSystem makeImportedTuning (const ScalaParseResult& result, const juce::String& fallbackName);

// "All", then for an octave-like tuning of two or more degrees the common scale types that the
// tuning can approximate within 35 cents, without duplicates: 1 to 12 modes.
std::vector<UserTuningMode> defaultTuningModes (const TuningTable& table);

// Printable ASCII only, single spaces, trimmed, at most 40 characters.
juce::String cleanTuningName (const juce::String& text);

// The name's letters and digits upper-cased, at most 7 characters; "USER" when there are none.
juce::String deriveShortName (const UserTuningSystem& tuning);
