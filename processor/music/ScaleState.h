#pragma once

#include <array>
#include <cstdint>

// One scale with its tuning, in the compact self-contained form that the world engine and its
// voices do their pitch maths on. A plain value: copied per sub-block and per voice.
//
// Without `useTuning`, note numbers are MIDI semitones and `mask12` holds the in-scale semitones
// above `root` (0 = all twelve). With it, note n stands for degree (n - refKey) mod degreeCount
// of period floor((n - refKey) / degreeCount): each note number is one step of the tuning, and
// `degreeMask` holds the in-scale degrees counted from `refKey` (0 = all).
struct ScaleState
{
    static constexpr int maxDegrees = 64;

    std::int32_t root = 9;
    std::uint16_t mask12 = 0x5AD; // A natural minor: semitones 0 2 3 5 7 8 10
    bool useTuning = false;
    std::int32_t degreeCount = 12;
    std::int32_t refKey = 69;
    double refHz = 440.0;
    double periodCents = 1200.0;
    std::array<double, maxDegrees> cents {};
    std::uint64_t degreeMask = 0;
    std::int32_t tonicDegree = 0;

    // Whether a note belongs to the scale.
    bool isAllowed (long long note) const noexcept;

    double noteToHz (int note) const noexcept;

    // The allowed note nearest to a frequency (the lower of two equally near ones); 0 for a
    // frequency that is not a positive finite number.
    int nearestNote (double hz) const noexcept;

    // Snaps `note` up to the scale, then climbs `steps` scale degrees. Never goes down.
    int stepByDegrees (int note, int steps) const noexcept;

    // The tonic nearest to the 12-tone pitch class `root` in the given MIDI octave.
    int tonicNote (int octave) const noexcept;

    // True when the two states would sound differently.
    bool differs (const ScaleState& other) const noexcept;

private:
    int clampedDegreeCount() const noexcept;
};

// Up to eight scale states, each with the time at which it takes over.
struct ScaleSchedule
{
    static constexpr int maxEntries = 8;

    struct Entry
    {
        std::int64_t time = 0;
        ScaleState state;
    };

    std::int32_t count = 0;
    std::array<Entry, maxEntries> entries {};

    // Appends an entry; a full schedule ignores it.
    void add (std::int64_t time, const ScaleState& state) noexcept;
};
