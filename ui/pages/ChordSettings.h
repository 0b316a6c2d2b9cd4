#pragma once

#include <cstdint>

namespace core
{
    // The settings of a chord voice that follows the scale sequence. The strip shows them only
    // for an owner that keeps such a voice (fills both chord hooks); this instrument has none.
    struct ChordSettings
    {
        int mode = 0;               // 0 OFF, 1 BAR, 2 SEG
        int every = 1;              // 1..8 bars, with BAR
        std::uint8_t kind = 0;      // chordKindName
        std::uint8_t strum = 2;     // strumRateName
        std::uint8_t direction = 0; // strumDirectionName
        int octave = 0;             // -1..2
        float level = 0.7f;
        float sustain = 0.82f;      // 1 holds
    };

    // Fixed names; a value outside the table gives the first.
    inline const char* chordKindName (int kind)
    {
        static const char* const names[] = { "TRIAD", "7TH", "4THS", "5TH" };
        return kind >= 0 && kind < 4 ? names[kind] : names[0];
    }

    inline const char* strumRateName (int rate)
    {
        static const char* const names[] = { "OFF", "1/64", "1/32", "1/16", "1/8", "1/32T", "1/16T", "1/8T" };
        return rate >= 0 && rate < 8 ? names[rate] : names[0];
    }

    inline const char* strumDirectionName (int direction)
    {
        static const char* const names[] = { "UP", "DOWN", "ALT", "RND" };
        return direction >= 0 && direction < 4 ? names[direction] : names[0];
    }
}
