/*
 * Pins the built-in tuning systems to a literal table and checks index lookup, copying and the
 * fixed-capacity mode list around them. The parameterised tests run once per global index and read
 * the same position from the expected table and from builtInTuningSystems(), so the order of rows
 * is part of what is checked. The other tests cover the identity of the shared list, out-of-range
 * indices and edits. Every edit is made on a local object, because the built-in list is shared by
 * all tests in the process.
 */
#include <gtest/gtest.h>

#include "processor/music/TuningSystem.h"
#include "processor/music/TuningLibrary.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
    // Degrees must be listed in ascending order, because they are compared as a whole vector with
    // the output of setDegrees, which scans upwards.
    struct ExpectedMode
    {
        std::string name, shortName;
        std::vector<int> degrees;
    };

    // Degrees come from one of two sources. A non-empty cents list is read directly and needs at
    // least degreeCount entries, since it is indexed without a bounds check; step is then ignored.
    // With an empty list, degree d is d * step, so 24 degrees at a step of 50 put degree 7 at 350
    // cents.
    struct ExpectedSystem
    {
        std::string name, shortName;
        int degreeCount;
        std::vector<double> cents; // empty: an equal division of `step` cents
        double step;
        std::vector<ExpectedMode> modes;
    };

    // These sets serve several rows of the table below, which copies them. They have to stay above
    // it, because objects at namespace scope in one file are initialised in order of definition,
    // and a set defined later would still be empty when copied.
    const std::vector<double> setP { 0, 90.225, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 792.18, 905.865, 996.09, 1109.775 };
    const std::vector<double> setJ { 0, 111.731, 203.91, 315.641, 386.314, 498.045, 590.224, 701.955, 813.686, 884.359, 996.09, 1088.269 };
    const std::vector<double> setS { 0, 90.22, 111.73, 182.4, 203.91, 294.13, 315.64, 386.31, 407.82, 498.04, 519.55,
                                     590.22, 611.73, 701.96, 792.18, 813.69, 884.36, 905.87, 996.09, 1017.6, 1088.27, 1109.78 };

    // The published table of the eleven systems, in global-index order.
    const std::vector<ExpectedSystem> expected {
        { "Western 12-TET", "12TET", 12, {}, 100.0, {} },
        { "Pythagorean", "Pyth", 12, setP, 0, { { "Major", "Maj", { 0, 2, 4, 5, 7, 9, 11 } }, { "Minor", "Min", { 0, 2, 3, 5, 7, 8, 10 } } } },
        { "Just Intonation", "JI", 12, setJ, 0, { { "Major", "Maj", { 0, 2, 4, 5, 7, 9, 11 } }, { "Minor", "Min", { 0, 2, 3, 5, 7, 8, 10 } },
                                                 { "Pentatonic", "Pen", { 0, 2, 4, 7, 9 } } } },
        { "Arabic 12-tone", "Arb12", 12, { 0, 100, 200, 300, 350, 500, 600, 700, 800, 900, 1000, 1050 }, 0,
          { { "Rast", "Rast", { 0, 2, 4, 5, 7, 9, 11 } }, { "Bayati", "Bay", { 0, 2, 3, 5, 7, 8, 10 } } } },
        { "Chinese pentatonic", "ChPent", 12, setJ, 0, { { "Gong", "Gong", { 0, 2, 4, 7, 9 } }, { "Zhi", "Zhi", { 0, 2, 5, 7, 9 } } } },
        { "Indian raga (12)", "Raga12", 12, setJ, 0, { { "Bhairav", "Bhrv", { 0, 1, 4, 5, 7, 8, 11 } }, { "Yaman", "Yamn", { 0, 2, 4, 6, 7, 9, 11 } } } },
        { "Arabic maqam (24)", "Maqam24", 24, {}, 50.0,
          { { "Rast", "Rast", { 0, 4, 7, 10, 14, 18, 21 } }, { "Bayati", "Bay", { 0, 3, 6, 10, 14, 16, 20 } },
            { "Hijaz", "Hij", { 0, 2, 8, 10, 14, 16, 22 } }, { "Saba", "Saba", { 0, 3, 6, 8, 14, 16, 20 } } } },
        { "Turkish makam (53)", "Makam53", 53, {}, 22.641509433962263,
          { { "Rast", "Rast", { 0, 9, 17, 22, 31, 40, 48 } }, { "Ussak", "Ussk", { 0, 8, 13, 22, 31, 39, 48 } },
            { "Hicaz", "Hcz", { 0, 5, 17, 22, 31, 36, 48 } } } },
        { "Indian 22-shruti", "Shruti22", 22, setS, 0,
          { { "Yaman", "Yamn", { 0, 4, 7, 12, 13, 17, 20 } }, { "Bhairav", "Bhrv", { 0, 2, 7, 9, 13, 15, 20 } },
            { "Kafi", "Kafi", { 0, 4, 6, 9, 13, 17, 18 } } } },
        { "Persian dastgah", "Dastgah", 24, {}, 50.0,
          { { "Shur", "Shur", { 0, 3, 6, 10, 14, 16, 20 } }, { "Homayun", "Hmyn", { 0, 2, 8, 10, 14, 16, 20 } },
            { "Mahur", "Mahr", { 0, 4, 8, 10, 14, 18, 22 } } } },
        { "Chinese 12-lu", "12lu", 12, setP, 0,
          { { "Gong", "Gong", { 0, 2, 4, 7, 9 } }, { "Shang", "Shng", { 0, 2, 5, 7, 10 } }, { "Jue", "Jue", { 0, 3, 5, 8, 10 } },
            { "Zhi", "Zhi", { 0, 2, 5, 7, 9 } }, { "Yu", "Yu", { 0, 3, 5, 7, 10 } } } },
    };

    // Turns a mode's degree membership back into a sorted list by asking about each degree from 0
    // to 63. A stray degree above the system's own count therefore shows up as a mismatch too.
    std::vector<int> setDegrees (const TuningMode& m)
    {
        std::vector<int> result;
        for (int d = 0; d < 64; ++d)
            if (m.hasDegree (d))
                result.push_back (d);
        return result;
    }

    class BuiltInSystem : public ::testing::TestWithParam<int> {};
}

TEST_P (BuiltInSystem, MatchesThePublishedTable)
{
    const int index = GetParam();
    // The row is fetched without a bounds check, so a system added to the built-in list needs a
    // row here at the same position.
    const auto& want = expected[(size_t) index];
    const auto& got = builtInTuningSystems()[(size_t) index];

    EXPECT_EQ (std::string (got.name), want.name);
    EXPECT_EQ (std::string (got.shortName), want.shortName);
    EXPECT_EQ (std::string (got.description), "");

    const auto& t = got.table;
    // A wrong count ends the test here, as the comparison of cents below would then report a
    // string of follow-on mismatches.
    ASSERT_EQ (t.degreeCount, want.degreeCount);
    EXPECT_EQ (t.periodCents, 1200.0);
    EXPECT_EQ (t.refKey, 69);
    EXPECT_EQ (t.refHz, 440.0);

    // The loop covers the whole array, not just the degrees in use, so entries past degreeCount
    // must be zero. In a 12-degree system with a step of 100, degree 5 must be 500 and degree 12
    // must be 0.
    for (int d = 0; d < TuningTable::maxDegrees; ++d)
    {
        SCOPED_TRACE (d);
        double cents = 0.0;
        if (d < want.degreeCount)
            cents = want.cents.empty() ? d * want.step : want.cents[(size_t) d];
        // The comparison is exact, so an equal division must give the same double as d * step,
        // without accumulated rounding from repeated addition.
        EXPECT_EQ (t.cents[(size_t) d], cents);
    }

    // The loop below indexes both lists by the same m, so unequal sizes must stop the test first.
    ASSERT_EQ (got.modes.size(), (int) want.modes.size());
    for (int m = 0; m < got.modes.size(); ++m)
    {
        SCOPED_TRACE (want.modes[(size_t) m].name);
        EXPECT_EQ (std::string (got.modes[m].name), want.modes[(size_t) m].name);
        EXPECT_EQ (std::string (got.modes[m].shortName), want.modes[(size_t) m].shortName);
        EXPECT_EQ (setDegrees (got.modes[m]), want.modes[(size_t) m].degrees);
    }
}

TEST_P (BuiltInSystem, EveryModeHoldsItsTonicAndNoDegreeBeyondTheSystem)
{
    const auto& system = builtInTuningSystems()[(size_t) GetParam()];

    for (const auto& mode : system.modes)
    {
        SCOPED_TRACE (mode.name);
        EXPECT_TRUE (mode.hasDegree (0));
        // For a 12-degree system this asks about degrees 12 to 63, none of which has an entry in
        // use in the cents table.
        for (int d = system.table.degreeCount; d < 64; ++d)
            EXPECT_FALSE (mode.hasDegree (d)) << d;
    }

    // Starts at 1 because each degree is compared with the one below it. Equal neighbours fail as
    // well.
    for (int d = 1; d < system.table.degreeCount; ++d)
        EXPECT_GT (system.table.cents[(size_t) d], system.table.cents[(size_t) d - 1]) << "degrees ascend";
}

// Range leaves out its upper end, so the indices run from 0 to numBuiltInTuningSystems - 1. The
// suffix makes each case name unique and purely alphanumeric, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P (AllEleven, BuiltInSystem, ::testing::Range (0, numBuiltInTuningSystems),
                          [] (const auto& info) { return "System" + std::to_string (info.param); });

TEST (BuiltInTuningSystems, AreElevenInOneLastingList)
{
    const auto& a = builtInTuningSystems();
    const auto& b = builtInTuningSystems();
    EXPECT_EQ ((int) a.size(), numBuiltInTuningSystems);
    EXPECT_EQ (&a, &b);
    EXPECT_EQ (a.data(), b.data());
}

TEST (BuiltInTuningSystems, TwelveToneSystemIsTheResetTableWithNoModes)
{
    // Every field starts with a value that differs from the expected result, so a field that
    // setTwelveTet left untouched would show. Filling all of cents also exposes leftovers beyond
    // degree 12.
    TuningTable reset;
    reset.cents.fill (123.0);
    reset.degreeCount = 7;
    reset.periodCents = 1901.0;
    reset.refKey = 60;
    reset.refHz = 261.0;
    reset.setTwelveTet();

    const auto& system = builtInTuningSystems()[0];
    EXPECT_TRUE (system.modes.isEmpty());
    EXPECT_EQ (system.table.cents, reset.cents);
    EXPECT_EQ (system.table.degreeCount, reset.degreeCount);
    EXPECT_EQ (system.table.periodCents, reset.periodCents);
    EXPECT_EQ (system.table.refKey, reset.refKey);
    EXPECT_EQ (system.table.refHz, reset.refHz);
}

TEST (BuiltInTuningSystems, WorkedValues)
{
    const auto& all = builtInTuningSystems();
    EXPECT_EQ (all[7].table.degreeCount, 53);
    // 52 steps of 1200 / 53 cents come to about 1177.358.
    EXPECT_NEAR (all[7].table.cents[52], 1177.358, 0.001);
    EXPECT_EQ (all[8].table.degreeCount, 22);
    EXPECT_EQ (all[8].table.cents[21], 1109.78);

    // "Arabic 12-tone" departs from equal temperament only at degrees 4 and 11.
    for (int d = 0; d < 12; ++d)
    {
        // Degree 4 is 350 instead of 400 cents, and degree 11 is 1050 instead of 1100.
        const bool differs = all[3].table.cents[(size_t) d] != all[0].table.cents[(size_t) d];
        EXPECT_EQ (differs, d == 4 || d == 11) << d;
    }
}

// Indices outside the known range on either side give system 0, not the nearest end: one past the
// last known system yields the first entry, not the last.
TEST (TuningSystemAt, ClampsEveryIndexToAKnownSystem)
{
    const auto& all = builtInTuningSystems();
    // User tunings registered earlier in this process take the indices from 11 on.
    const int firstUnknown = numBuiltInTuningSystems + UserTuningList::instance().size();
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // literal before the minus sign is applied.
    const struct { int index; int builtIn; } cases[] = {
        { -3, 0 }, { -2147483647 - 1, 0 }, { 0, 0 }, { 3, 3 }, { 10, 10 }, { firstUnknown, 0 }, { 2147483647, 0 },
    };

    for (auto c : cases)
        EXPECT_EQ (&tuningSystemAt (c.index), &all[(size_t) c.builtIn]) << c.index;
}

TEST (TuningSystemCopy, IsDeepAndLeavesTheOriginalAlone)
{
    TuningSystem copy = builtInTuningSystems()[10];
    ASSERT_EQ (copy.modes.size(), 5);
    // Degree 1 is absent from this mode, which holds 0, 2, 4, 7 and 9, so finding it in the
    // original later would reveal shared storage.
    copy.modes[0].setDegree (1);
    copy.modes.removeAt (4);
    copy.table.cents[1] = 1.0;

    const auto& original = builtInTuningSystems()[10];
    EXPECT_EQ (original.modes.size(), 5);
    EXPECT_FALSE (original.modes[0].hasDegree (1));
    EXPECT_EQ (original.table.cents[1], 90.225);
}

TEST (TuningModeList, HoldsSixteenAndShiftsOnRemoval)
{
    TuningModeList list;
    const char* names[] = { "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p" };
    // The names array has sixteen entries, so a larger capacity needs more names or this loop
    // reads past its end. Giving mode i degree i lets the checks after removal see that name and
    // degrees move together.
    for (int i = 0; i < TuningModeList::capacity; ++i)
    {
        TuningMode m;
        m.name = names[i];
        m.setDegree (i);
        EXPECT_TRUE (list.add (m));
    }

    TuningMode extra;
    extra.name = "q";
    EXPECT_FALSE (list.add (extra)) << "a full list refuses more modes";
    EXPECT_EQ (list.size(), 16);

    EXPECT_TRUE (list.removeAt (3));
    // Index 15 was valid until the removal above; with fifteen modes left, the last index is 14.
    EXPECT_FALSE (list.removeAt (15));
    EXPECT_FALSE (list.removeAt (-1));
    ASSERT_EQ (list.size(), 15);
    EXPECT_EQ (std::string (list[3].name), "e");
    EXPECT_TRUE (list[3].hasDegree (4));
    EXPECT_EQ (std::string (list[14].name), "p");

    // Here an index outside the list does go to the nearest end, and an empty list, having no
    // element to point at, gives null.
    EXPECT_EQ (list.clampedAt (-5), &list[0]);
    EXPECT_EQ (list.clampedAt (99), &list[14]);
    EXPECT_EQ (TuningModeList().clampedAt (0), nullptr);
}
