#pragma once

#include <array>
#include <cstddef>

// One of the built-in 12-tone scale types: member[k] means the note k semitones above the root
// belongs to the scale.
struct ScaleType
{
    const char* name;
    const char* shortName;
    std::array<bool, 12> member;
};

// The 17 built-in scale types. Every lookup clamps its type index to 0..16.
struct ScaleTypeTable
{
    static constexpr int numTypes = 17;
    static const std::array<ScaleType, numTypes> rows;

    static int clampType (int type) noexcept { return type < 0 ? 0 : (type >= numTypes ? numTypes - 1 : type); }
    static const ScaleType& at (int type) noexcept { return rows[(std::size_t) clampType (type)]; }
};

// Whether MIDI note `note` belongs to scale type `type` built on root pitch class `root`.
bool isNoteInScale (int note, int root, int type) noexcept;

// The 12-bit set of absolute pitch classes (bit k = pitch class k, C = bit 0) of scale type
// `type` on root `root`.
int scaleTypeMask (int root, int type) noexcept;

// `value` mod `divisor`, normalised to 0 .. divisor - 1 (divisor > 0), without overflow.
inline int floorMod (long long value, int divisor) noexcept
{
    const long long r = value % divisor;
    return (int) (r < 0 ? r + divisor : r);
}
