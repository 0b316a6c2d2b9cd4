/*
 * Holds the table of built-in scale types and answers from it whether a note lies in a scale and
 * which absolute pitch classes a scale covers. Both lookups clamp the type index, so one out of
 * range uses the first or last row, and both subtract the root before reading the row's flags.
 */
#include "processor/music/ScaleTypes.h"

#include <initializer_list>

namespace
{
    // The list's values index a twelve-element array directly, so they must lie in 0..11; order
    // and repeats make no difference.
    constexpr std::array<bool, 12> semitones (std::initializer_list<int> list)
    {
        std::array<bool, 12> m {};
        for (int s : list)
            m[(std::size_t) s] = true;
        return m;
    }
}

// A row's position is its type index, which sequences also store in XML, so reordering rows would
// change what saved scales mean.
const std::array<ScaleType, ScaleTypeTable::numTypes> ScaleTypeTable::rows {{
    { "Chromatic", "Chr", semitones ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }) },
    { "Major", "Maj", semitones ({ 0, 2, 4, 5, 7, 9, 11 }) },
    { "Minor", "Min", semitones ({ 0, 2, 3, 5, 7, 8, 10 }) },
    { "Dorian", "Dor", semitones ({ 0, 2, 3, 5, 7, 9, 10 }) },
    { "Phrygian", "Phr", semitones ({ 0, 1, 3, 5, 7, 8, 10 }) },
    { "Lydian", "Lyd", semitones ({ 0, 2, 4, 6, 7, 9, 11 }) },
    { "Mixolydian", "Mix", semitones ({ 0, 2, 4, 5, 7, 9, 10 }) },
    { "Locrian", "Loc", semitones ({ 0, 1, 3, 5, 6, 8, 10 }) },
    { "Pentatonic", "Pen", semitones ({ 0, 2, 4, 7, 9 }) },
    { "Blues", "Blu", semitones ({ 0, 3, 5, 6, 7, 10 }) },
    { "Harmonic Minor", "HMn", semitones ({ 0, 2, 3, 5, 7, 8, 11 }) },
    { "Melodic Minor", "MMn", semitones ({ 0, 2, 3, 5, 7, 9, 11 }) },
    { "Whole Tone", "WTn", semitones ({ 0, 2, 4, 6, 8, 10 }) },
    { "Diminished H-W", "DH", semitones ({ 0, 1, 3, 4, 6, 7, 9, 10 }) },
    { "Diminished W-H", "DW", semitones ({ 0, 2, 3, 5, 6, 8, 9, 11 }) },
    { "Pentatonic Min", "PnM", semitones ({ 0, 3, 5, 7, 10 }) },
    { "Arpeggio", "Arp", semitones ({ 0, 4, 7 }) },
}};

bool isNoteInScale (int note, int root, int type) noexcept
{
    return ScaleTypeTable::at (type).member[(std::size_t) floorMod ((long long) note - root, 12)];
}

int scaleTypeMask (int root, int type) noexcept
{
    const auto& row = ScaleTypeTable::at (type);
    int mask = 0;

    for (int k = 0; k < 12; ++k)
        if (row.member[(std::size_t) floorMod ((long long) k - root, 12)])
            mask |= 1 << k;

    return mask;
}
