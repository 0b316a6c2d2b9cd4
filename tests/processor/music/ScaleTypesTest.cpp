#include <gtest/gtest.h>

#include "processor/music/ScaleTypes.h"

#include <string>
#include <vector>

namespace
{
    struct TypeRow
    {
        const char* name;
        const char* shortName;
        std::vector<int> semitones;
    };

    // The published scale types, in index order.
    const TypeRow published[] = {
        { "Chromatic", "Chr", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
        { "Major", "Maj", { 0, 2, 4, 5, 7, 9, 11 } },
        { "Minor", "Min", { 0, 2, 3, 5, 7, 8, 10 } },
        { "Dorian", "Dor", { 0, 2, 3, 5, 7, 9, 10 } },
        { "Phrygian", "Phr", { 0, 1, 3, 5, 7, 8, 10 } },
        { "Lydian", "Lyd", { 0, 2, 4, 6, 7, 9, 11 } },
        { "Mixolydian", "Mix", { 0, 2, 4, 5, 7, 9, 10 } },
        { "Locrian", "Loc", { 0, 1, 3, 5, 6, 8, 10 } },
        { "Pentatonic", "Pen", { 0, 2, 4, 7, 9 } },
        { "Blues", "Blu", { 0, 3, 5, 6, 7, 10 } },
        { "Harmonic Minor", "HMn", { 0, 2, 3, 5, 7, 8, 11 } },
        { "Melodic Minor", "MMn", { 0, 2, 3, 5, 7, 9, 11 } },
        { "Whole Tone", "WTn", { 0, 2, 4, 6, 8, 10 } },
        { "Diminished H-W", "DH", { 0, 1, 3, 4, 6, 7, 9, 10 } },
        { "Diminished W-H", "DW", { 0, 2, 3, 5, 6, 8, 9, 11 } },
        { "Pentatonic Min", "PnM", { 0, 3, 5, 7, 10 } },
        { "Arpeggio", "Arp", { 0, 4, 7 } },
    };

    class EveryScaleType : public ::testing::TestWithParam<int> {};
}

TEST_P (EveryScaleType, NamesAndMaskOnEveryRoot)
{
    const int type = GetParam();
    const auto& want = published[type];
    const auto& row = ScaleTypeTable::at (type);
    EXPECT_EQ (std::string (row.name), want.name);
    EXPECT_EQ (std::string (row.shortName), want.shortName);

    for (int root = 0; root < 12; ++root)
    {
        SCOPED_TRACE (root);
        int expectedMask = 0;
        for (int s : want.semitones)
            expectedMask |= 1 << ((root + s) % 12);

        EXPECT_EQ (scaleTypeMask (root, type), expectedMask);

        // The same membership, asked note by note over several octaves.
        for (int note = 0; note < 128; ++note)
            EXPECT_EQ (isNoteInScale (note, root, type), ((expectedMask >> (note % 12)) & 1) != 0) << note;
    }
}

INSTANTIATE_TEST_SUITE_P (AllSeventeen, EveryScaleType, ::testing::Range (0, ScaleTypeTable::numTypes),
                          [] (const auto& info) { return "Type" + std::to_string (info.param); });

TEST (ScaleTypes, OutOfRangeInputsClampAndWrap)
{
    const struct { int note, root, type; bool inScale; } cases[] = {
        { 61, 1, 99, true },    // type 16, the root itself
        { 62, 1, 99, false },   // a semitone above the root is no arpeggio note
        { 0, 1, -5, true },     // type 0 holds everything
        { -1, 0, 1, true },     // B below C0 is in C major: notes below 0 wrap downwards
        { -2, 0, 1, false },
        { 5, -7, 1, true },     // root -7 is pitch class 5 (F): F is its root
        { 6, -7, 1, false },    // and F sharp is not in F major
        { 17, 17, 1, true },    // root 17 is pitch class 5
        { -2147483647 - 1, 2147483647, 0, true },
    };

    for (auto c : cases)
        EXPECT_EQ (isNoteInScale (c.note, c.root, c.type), c.inScale) << c.note << " " << c.root << " " << c.type;

    EXPECT_EQ (scaleTypeMask (9, 2), 0xAB5) << "A minor: A B C D E F G";
    EXPECT_EQ (scaleTypeMask (9, -3), 0xFFF);
    EXPECT_EQ (scaleTypeMask (-3, 2), 0xAB5) << "root -3 is A";
    EXPECT_EQ (scaleTypeMask (0, 1000), scaleTypeMask (0, 16));
}
