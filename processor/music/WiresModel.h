#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The wires: eight event sources of the world, each with a MIDI channel, a set of wired outputs
// (CC, notes, OSC), a note, two CC numbers and a look-ahead lead time.

using WireSourceId = int;   // 0..7: wind, rain, thunder, bugs, water, far, day, hand
using WireLane = int;       // 0 x, 1 y, 2 event

namespace WireBit
{
    // Bit index = medium * 3 + lane, medium 0 MIDI, 1 OSC.
    enum : std::int32_t
    {
        CcX = 1,
        CcY = 2,
        Notes = 4,
        OscX = 8,
        OscY = 16,
        OscEvents = 32,
        all = 0x3F
    };
}

struct WireSource
{
    std::int32_t channel = 1;   // 1..16
    std::int32_t wires = 0;     // WireBit mask
    std::int32_t note = 60;     // 0..127
    std::int32_t ccX = 20;      // 0..127
    std::int32_t ccY = 21;      // 0..127
    float lead = 0.0f;          // seconds, 0..5

    bool operator== (const WireSource& o) const noexcept
    {
        return channel == o.channel && wires == o.wires && note == o.note && ccX == o.ccX && ccY == o.ccY && lead == o.lead;
    }
    bool operator!= (const WireSource& o) const noexcept { return ! operator== (o); }
};

// The live wires table. The message thread rewrites it (page edits, state and preset loads)
// while the audio thread and the OSC pump read it, so every field is its own atomic 32-bit
// word: a reader sees each field either old or new and clamps what it uses.
struct WiresRuntime
{
    struct Source
    {
        std::atomic<std::int32_t> channel { 0 };
        std::atomic<std::int32_t> wires { 0 };
        std::atomic<std::int32_t> note { 0 };
        std::atomic<std::int32_t> ccX { 0 };
        std::atomic<std::int32_t> ccY { 0 };
        std::atomic<std::int32_t> leadMs { 0 };
    };

    static constexpr int numSources = 8;

    std::array<Source, numSources> sources;
    std::atomic<std::int32_t> midiOut { 1 };
    std::atomic<std::int32_t> ccHz { 30 };

    static_assert (std::atomic<std::int32_t>::is_always_lock_free, "the audio thread reads these without a lock");
};

struct WiresConfig
{
    static constexpr int numSources = 8;

    std::array<WireSource, numSources> sources;
    bool midiOut = true;
    std::int32_t ccHz = 30;

    // Base defaults: every source on channel 1, nothing wired, note 60, CC 20 and 21, no lead.
    WiresConfig();

    // The map a new processor starts with and a state without wires restores.
    static WiresConfig factoryDefaults();

    // The "Wires" element with its eight "Source" children; values are written as they are.
    std::unique_ptr<juce::XmlElement> createXml() const;

    // Reads a "Wires" element over the factory map, clamping every value to its range. Never fails.
    static WiresConfig loadFromXml (const juce::XmlElement& element);

    // Copies into the live table (lead in whole milliseconds, halves to even), field by field.
    void toRuntime (WiresRuntime& runtime) const noexcept;
    static WiresConfig fromRuntime (const WiresRuntime& runtime) noexcept;

    bool operator== (const WiresConfig& o) const noexcept { return sources == o.sources && midiOut == o.midiOut && ccHz == o.ccHz; }
    bool operator!= (const WiresConfig& o) const noexcept { return ! operator== (o); }
};

// Lead time in seconds to whole milliseconds as the live table holds it: the product taken in
// single precision and rounded to nearest, halves to even. Non-finite leads give 0.
std::int32_t wiresLeadToMs (float leadSeconds) noexcept;

// Display names of a source, and of one lane of a source, in a world kind; static text, never null.
const char* wiresSourceName (int source, int world) noexcept;
const char* wiresEventName (int source, int lane, int world) noexcept;

// The fixed lower-case word of a source in OSC addresses ("wind" .. "hand"); "?" outside 0..7.
const char* wiresOscWord (int source) noexcept;
