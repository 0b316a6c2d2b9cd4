/*
 * Builds the built-in tunings from literal tables and finds any tuning by its global index. The
 * helpers in the unnamed namespace turn rows of cents and mode degrees into TuningSystem values.
 * buildBuiltInTuningSystems lines them up in index order, and builtInTuningSystems keeps one such
 * list for the process. tuningSystemAt answers from that list for low indices and asks
 * UserTuningList for the rest. Names in these systems and modes are bare pointers to string
 * literals, so copying a system copies no text.
 */
#include "processor/music/TuningSystem.h"

#include "processor/music/TuningLibrary.h"

#include <initializer_list>

void TuningTable::setTwelveTet() noexcept
{
    // Only entries 0 to 11 are written below, so without this the rest would keep values from an
    // earlier tuning.
    cents.fill (0.0);

    for (int d = 0; d < 12; ++d)
        cents[(std::size_t) d] = 100.0 * d;

    degreeCount = 12;
    periodCents = 1200.0;
    refKey = 69;
    refHz = 440.0;
}

// Compares texts by content, because equal names may sit at different addresses, for example a
// literal and a user tuning's stored text.
bool TuningMode::operator== (const TuningMode& other) const noexcept
{
    auto sameText = [] (const char* a, const char* b)
    {
        // A null text counts as empty, so null and "" compare equal and the loop never
        // dereferences null.
        a = a != nullptr ? a : "";
        b = b != nullptr ? b : "";
        // Testing only a for its end is enough: if b ends first, its zero differs from a's
        // character and the loop stops there.
        while (*a != 0 && *a == *b)
        {
            ++a;
            ++b;
        }
        return *a == *b;
    };

    return degrees == other.degrees && sameText (name, other.name) && sameText (shortName, other.shortName);
}

namespace
{
    const std::initializer_list<double> pythagoreanCents {
        0, 90.225, 203.91, 294.135, 407.82, 498.045, 611.73, 701.955, 792.18, 905.865, 996.09, 1109.775
    };

    const std::initializer_list<double> justCents {
        0, 111.731, 203.91, 315.641, 386.314, 498.045, 590.224, 701.955, 813.686, 884.359, 996.09, 1088.269
    };

    const std::initializer_list<double> shrutiCents {
        0, 90.22, 111.73, 182.4, 203.91, 294.13, 315.64, 386.31, 407.82, 498.04, 519.55,
        590.22, 611.73, 701.96, 792.18, 813.69, 884.36, 905.87, 996.09, 1017.6, 1088.27, 1109.78
    };

    // Degrees 4 and 11 sit at 350 and 1050 cents instead of 400 and 1100, so the Rast mode 0, 2,
    // 4, 5, 7, 9, 11 gives 0, 200, 350, 500, 700, 900, 1050.
    const std::initializer_list<double> arabic12Cents {
        0, 100, 200, 300, 350, 500, 600, 700, 800, 900, 1000, 1050
    };

    struct ModeRow
    {
        const char* name;
        const char* shortName;
        std::initializer_list<int> degrees;
    };

    TuningMode makeMode (const ModeRow& row)
    {
        TuningMode mode;
        mode.name = row.name;
        mode.shortName = row.shortName;
        // setDegree ignores a degree outside 0 to 63, so a mistyped number in a row drops out
        // silently.
        for (int d : row.degrees)
            mode.setDegree (d);
        return mode;
    }

    // The list of cents must hold at most TuningTable::maxDegrees values, as the copy loop has no
    // bounds check, and should match degreeCount. Both texts are kept as pointers and must outlive
    // the system.
    TuningSystem makeSystem (const char* name, const char* shortName, int degreeCount,
                             std::initializer_list<double> cents, std::initializer_list<ModeRow> modes)
    {
        TuningSystem system;
        system.name = name;
        system.shortName = shortName;
        // Supplies the 1200-cent period and the reference of note 69 at 440 Hz, which no built-in
        // system changes afterwards. The twelve steps it also writes are cleared on the next line.
        system.table.setTwelveTet();
        system.table.cents.fill (0.0);
        system.table.degreeCount = degreeCount;

        int d = 0;
        for (double c : cents)
            system.table.cents[(std::size_t) d++] = c;

        // A list takes at most 16 modes; add refuses further ones and its result is not looked at
        // here.
        for (const auto& row : modes)
            system.modes.add (makeMode (row));

        return system;
    }

    // The equal divisions are computed rather than listed.
    std::vector<double> equalSteps (int count, double stepCents)
    {
        std::vector<double> result;
        for (int d = 0; d < count; ++d)
            result.push_back (d * stepCents);
        return result;
    }

    TuningSystem makeEqualSystem (const char* name, const char* shortName, int degreeCount, double stepCents,
                                  std::initializer_list<ModeRow> modes)
    {
        // The empty cents list leaves each degree at 0 until the loop below fills in the computed
        // steps.
        auto system = makeSystem (name, shortName, degreeCount, {}, modes);
        const auto steps = equalSteps (degreeCount, stepCents);
        for (std::size_t d = 0; d < steps.size(); ++d)
            system.table.cents[d] = steps[d];
        return system;
    }
}

// A system's position here is its global index, so reordering or inserting one changes what stored
// indices mean. The number of systems must equal numBuiltInTuningSystems, which tuningSystemAt
// relies on for its bounds.
std::vector<TuningSystem> buildBuiltInTuningSystems()
{
    std::vector<TuningSystem> systems;
    systems.reserve ((std::size_t) numBuiltInTuningSystems);

    // This system has no modes, so clampedAt on its list returns null and callers must allow for
    // that.
    systems.push_back (makeEqualSystem ("Western 12-TET", "12TET", 12, 100.0, {}));

    systems.push_back (makeSystem ("Pythagorean", "Pyth", 12, pythagoreanCents, {
        { "Major", "Maj", { 0, 2, 4, 5, 7, 9, 11 } },
        { "Minor", "Min", { 0, 2, 3, 5, 7, 8, 10 } },
    }));

    systems.push_back (makeSystem ("Just Intonation", "JI", 12, justCents, {
        { "Major", "Maj", { 0, 2, 4, 5, 7, 9, 11 } },
        { "Minor", "Min", { 0, 2, 3, 5, 7, 8, 10 } },
        { "Pentatonic", "Pen", { 0, 2, 4, 7, 9 } },
    }));

    systems.push_back (makeSystem ("Arabic 12-tone", "Arb12", 12, arabic12Cents, {
        { "Rast", "Rast", { 0, 2, 4, 5, 7, 9, 11 } },
        { "Bayati", "Bay", { 0, 2, 3, 5, 7, 8, 10 } },
    }));

    systems.push_back (makeSystem ("Chinese pentatonic", "ChPent", 12, justCents, {
        { "Gong", "Gong", { 0, 2, 4, 7, 9 } },
        { "Zhi", "Zhi", { 0, 2, 5, 7, 9 } },
    }));

    systems.push_back (makeSystem ("Indian raga (12)", "Raga12", 12, justCents, {
        { "Bhairav", "Bhrv", { 0, 1, 4, 5, 7, 8, 11 } },
        { "Yaman", "Yamn", { 0, 2, 4, 6, 7, 9, 11 } },
    }));

    // Degrees count quarter tones here: degree 7 is 7 * 50 = 350 cents and degree 14 is 700.
    systems.push_back (makeEqualSystem ("Arabic maqam (24)", "Maqam24", 24, 50.0, {
        { "Rast", "Rast", { 0, 4, 7, 10, 14, 18, 21 } },
        { "Bayati", "Bay", { 0, 3, 6, 10, 14, 16, 20 } },
        { "Hijaz", "Hij", { 0, 2, 8, 10, 14, 16, 22 } },
        { "Saba", "Saba", { 0, 3, 6, 8, 14, 16, 20 } },
    }));

    // The step is 1200 / 53 cents, so degree 31 lies at about 701.89 cents.
    systems.push_back (makeEqualSystem ("Turkish makam (53)", "Makam53", 53, 22.641509433962263, {
        { "Rast", "Rast", { 0, 9, 17, 22, 31, 40, 48 } },
        { "Ussak", "Ussk", { 0, 8, 13, 22, 31, 39, 48 } },
        { "Hicaz", "Hcz", { 0, 5, 17, 22, 31, 36, 48 } },
    }));

    // Mode degrees index the uneven 22-entry table: degree 13 is 701.96 cents and degree 7 is
    // 386.31.
    systems.push_back (makeSystem ("Indian 22-shruti", "Shruti22", 22, shrutiCents, {
        { "Yaman", "Yamn", { 0, 4, 7, 12, 13, 17, 20 } },
        { "Bhairav", "Bhrv", { 0, 2, 7, 9, 13, 15, 20 } },
        { "Kafi", "Kafi", { 0, 4, 6, 9, 13, 17, 18 } },
    }));

    systems.push_back (makeEqualSystem ("Persian dastgah", "Dastgah", 24, 50.0, {
        { "Shur", "Shur", { 0, 3, 6, 10, 14, 16, 20 } },
        { "Homayun", "Hmyn", { 0, 2, 8, 10, 14, 16, 20 } },
        { "Mahur", "Mahr", { 0, 4, 8, 10, 14, 18, 22 } },
    }));

    systems.push_back (makeSystem ("Chinese 12-lu", "12lu", 12, pythagoreanCents, {
        { "Gong", "Gong", { 0, 2, 4, 7, 9 } },
        { "Shang", "Shng", { 0, 2, 5, 7, 10 } },
        { "Jue", "Jue", { 0, 3, 5, 8, 10 } },
        { "Zhi", "Zhi", { 0, 2, 5, 7, 9 } },
        { "Yu", "Yu", { 0, 3, 5, 7, 10 } },
    }));

    return systems;
}

const std::vector<TuningSystem>& builtInTuningSystems()
{
    static const std::vector<TuningSystem> systems = buildBuiltInTuningSystems();
    return systems;
}

const TuningSystem& tuningSystemAt (int index) noexcept
{
    const auto& builtIn = builtInTuningSystems();

    // Negative indices become 0 before the cast, which would otherwise turn them into huge
    // positions.
    if (index < numBuiltInTuningSystems)
        return builtIn[(std::size_t) (index < 0 ? 0 : index)];

    // User tunings: items are never moved or freed, so the reference stays good.
    if (const auto* user = UserTuningList::instance().systemAt (index))
        return *user;

    // Reached for an index past the last user tuning, so callers get a usable system in every
    // case.
    return builtIn[0];
}
