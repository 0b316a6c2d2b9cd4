#include "processor/music/ScalaImport.h"

#include "processor/music/TuningText.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace tuninglimits
{
    bool isPlayable (const TuningTable& table) noexcept
    {
        if (table.degreeCount < 1 || table.degreeCount > TuningTable::maxDegrees)
            return false;

        if (! std::isfinite (table.periodCents) || ! (table.periodCents > 0.0) || table.periodCents > maxPeriodCents)
            return false;

        for (int d = 0; d < table.degreeCount; ++d)
        {
            const double c = table.cents[(std::size_t) d];

            if (! std::isfinite (c) || std::abs (c) > maxPeriodCents)
                return false;
        }

        if (table.refKey < lowestNote || table.refKey > highestNote)
            return false;

        return std::isfinite (table.refHz) && table.refHz >= minRefHz && table.refHz <= maxRefHz;
    }
}

std::uint64_t UserTuningMode::degreeBits() const noexcept
{
    std::uint64_t bits = 0;

    for (std::size_t k = 0; k < degrees.size(); ++k)
        if (degrees[k] != 0)
            bits |= std::uint64_t { 1 } << k;

    return bits;
}

void UserTuningMode::setDegreeBits (std::uint64_t bits) noexcept
{
    for (std::size_t k = 0; k < degrees.size(); ++k)
        degrees[k] = (std::uint8_t) ((bits >> k) & 1u);
}

bool UserTuningMode::operator== (const UserTuningMode& other) const noexcept
{
    return name == other.name && shortName == other.shortName && degreeBits() == other.degreeBits();
}

namespace
{
    using Lines = std::vector<std::string_view>;

    // Cut at line feeds (a carriage return before one stays in the line); comment lines, whose
    // first non-blank byte is '!', are dropped. Blank lines stay: a blank description is allowed,
    // a blank pitch line is an error.
    Lines splitScalaLines (std::string_view text)
    {
        Lines lines;
        std::size_t start = 0;

        for (;;)
        {
            const auto lf = text.find ('\n', start);
            const auto line = text.substr (start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
            const auto trimmed = tuningtext::trim (line);

            if (trimmed.empty() || trimmed.front() != '!')
                lines.push_back (line);

            if (lf == std::string_view::npos)
                break;

            start = lf + 1;
        }

        return lines;
    }

    juce::String text (std::string_view bytes)
    {
        return tuningtext::textFromBytes (bytes);
    }

    // The description line, trimmed and cut to its first maxDescriptionBytes (never inside a
    // UTF-8 sequence).
    std::string_view descriptionBytes (std::string_view line) noexcept
    {
        auto d = tuningtext::trim (line);

        if (d.size() <= scalalimits::maxDescriptionBytes)
            return d;

        auto cut = scalalimits::maxDescriptionBytes;

        while (cut > 0 && (static_cast<unsigned char> (d[cut]) & 0xC0) == 0x80)
            --cut;

        return tuningtext::trim (d.substr (0, cut));
    }

    // A value as the tuning file writes it (four decimals) and reads it back.
    double asStored (double value)
    {
        const auto written = tuningtext::fixed (value, 4).toStdString();
        return tuningtext::readDouble (written).value_or (0.0);
    }

    // The first word of a pitch line. A Scala comment may follow a pitch without a blank between
    // them ("2/1!Low_C3"), so the word ends at '!' as well as at white space.
    std::string_view pitchWord (std::string_view line) noexcept
    {
        const auto word = tuningtext::firstWord (line);
        return word.substr (0, std::min (word.size(), word.find ('!')));
    }

    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // Digits, or digits, one '/' and digits: the only words read as ratios. Anything else (a
    // decimal comma, a sign, a trailing letter) is a bad pitch rather than a guess.
    bool isRatioWord (std::string_view word) noexcept
    {
        std::size_t i = 0;
        const auto digits = [&]
        {
            const auto from = i;
            while (i < word.size() && isDigit (word[i]))
                ++i;
            return i > from;
        };

        if (! digits())
            return false;

        if (i < word.size() && word[i] == '/')
        {
            ++i;
            if (! digits())
                return false;
        }

        return i == word.size();
    }

    // A pitch word in cents: a word with a full stop is cents, anything else a ratio n or n/d.
    // Values that are not finite are refused along with unreadable ones.
    std::optional<double> parsePitchCents (std::string_view word)
    {
        if (word.empty())
            return std::nullopt;

        if (word.find ('.') != std::string_view::npos)
        {
            const auto cents = tuningtext::readDouble (word);

            if (! cents || ! std::isfinite (*cents))
                return std::nullopt;

            return *cents;
        }

        if (! isRatioWord (word))
            return std::nullopt;

        const auto numerator = tuningtext::readInt64 (word);

        if (! numerator)
            return std::nullopt;

        std::int64_t denominator = 1;
        const auto slash = word.find ('/');

        if (slash != std::string_view::npos)
        {
            const auto d = tuningtext::readInt64 (word.substr (slash + 1));

            if (! d)
                return std::nullopt;

            denominator = *d;
        }

        if (*numerator < 1 || denominator < 1)
            return std::nullopt;

        return 1200.0 * std::log2 ((double) *numerator / (double) denominator);
    }

    // Floor division and the matching remainder (0 <= remainder < divisor) for a positive divisor.
    int floorDiv (int value, int divisor) noexcept
    {
        const int q = value / divisor;
        return (value % divisor != 0 && value < 0) ? q - 1 : q;
    }

    // The eleven 12-tone scale types offered as default modes of an octave-like tuning, in the
    // order they are tried.
    struct DefaultModeType
    {
        const char* name;
        const char* shortName;
        std::initializer_list<int> semitones;
    };

    const DefaultModeType defaultModeTypes[] {
        { "Major", "Maj", { 0, 2, 4, 5, 7, 9, 11 } },
        { "Minor", "Min", { 0, 2, 3, 5, 7, 8, 10 } },
        { "Pentatonic", "Pen", { 0, 2, 4, 7, 9 } },
        { "Pentatonic Min", "PnM", { 0, 3, 5, 7, 10 } },
        { "Dorian", "Dor", { 0, 2, 3, 5, 7, 9, 10 } },
        { "Mixolydian", "Mix", { 0, 2, 4, 5, 7, 9, 10 } },
        { "Lydian", "Lyd", { 0, 2, 4, 6, 7, 9, 11 } },
        { "Phrygian", "Phr", { 0, 1, 3, 5, 7, 8, 10 } },
        { "Blues", "Blu", { 0, 3, 5, 6, 7, 10 } },
        { "Harmonic Minor", "HMn", { 0, 2, 3, 5, 7, 8, 11 } },
        { "Whole Tone", "WTn", { 0, 2, 4, 6, 8, 10 } },
    };

    constexpr int maxModes = 16;
}

ScalaParseResult parseScala (std::string_view utf8Text)
{
    ScalaParseResult result;
    const auto lines = splitScalaLines (utf8Text);

    if (lines.size() < 2)
    {
        result.error = "Not a Scala file: missing description / count";
        return result;
    }

    result.description = text (descriptionBytes (lines[0]));

    const auto count = tuningtext::readInt32 (tuningtext::firstWord (lines[1]));

    if (! count || *count < 0)
    {
        result.error = "Bad degree count";
        return result;
    }

    if (*count == 0)
    {
        result.error = "Scale has no pitches";
        return result;
    }

    if (*count > TuningTable::maxDegrees)
    {
        result.error = "Too many degrees (" + juce::String (*count) + "); the limit is " + juce::String (TuningTable::maxDegrees);
        return result;
    }

    const int n = *count;

    if ((int) lines.size() < n + 2)
    {
        result.error = "File lists fewer pitches than its count (" + juce::String (n) + ")";
        return result;
    }

    std::vector<double> pitches ((std::size_t) n + 1, 0.0);

    for (int k = 1; k <= n; ++k)
    {
        const auto line = lines[(std::size_t) k + 1];
        const auto cents = parsePitchCents (pitchWord (line));

        if (! cents)
        {
            result.error = "Bad pitch on line " + juce::String (k) + ": '" + text (tuningtext::trim (line)) + "'";
            return result;
        }

        // A negative zero would be stored and hashed apart from its positive twin.
        pitches[(std::size_t) k] = *cents + 0.0;
    }

    const double period = pitches[(std::size_t) n];

    if (! (period > 0.0))
    {
        result.error = "Period must be above 0 cents";
        return result;
    }

    // The tuning file keeps four decimals: a smaller period would be stored as 0 and the tuning
    // lost at the next start.
    if (period < scalalimits::minPeriodCents)
    {
        result.error = "Period must be at least " + tuningtext::fixed (scalalimits::minPeriodCents, 4) + " cents";
        return result;
    }

    if (period > tuninglimits::maxPeriodCents)
    {
        result.error = "Period must be at most " + juce::String ((int) tuninglimits::maxPeriodCents) + " cents";
        return result;
    }

    TuningTable table;
    table.cents.fill (0.0);
    table.degreeCount = n;
    table.periodCents = period;
    table.refKey = 69;
    table.refHz = 440.0;

    const double storedPeriod = asStored (period);

    for (int i = 1; i < n; ++i)
    {
        const double v = pitches[(std::size_t) i];

        // A pitch just below the period that the tuning file would round onto it lies outside
        // the period as stored.
        if (v < 0.0 || v >= period || asStored (v) >= storedPeriod)
        {
            result.error = "Pitch " + juce::String (i) + " lies outside the period";
            return result;
        }

        if (v < table.cents[(std::size_t) i - 1])
        {
            result.error = "Pitches must ascend (pitch " + juce::String (i) + ")";
            return result;
        }

        table.cents[(std::size_t) i] = v;
    }

    result.table = table;
    result.ok = true;
    result.error = {};
    return result;
}

bool parseKeyboardMap (std::string_view utf8Text, TuningTable& table, juce::String& error)
{
    const auto lines = splitScalaLines (utf8Text);

    if (lines.size() < 7)
    {
        error = "Not a .kbm file: fewer than 7 header values";
        return false;
    }

    std::int32_t header[5] {};

    for (int i = 0; i < 5; ++i)
    {
        const auto value = tuningtext::readInt32 (tuningtext::firstWord (lines[(std::size_t) i]));

        if (! value)
        {
            error = "Bad .kbm header";
            return false;
        }

        header[i] = *value;
    }

    const auto referenceHz = tuningtext::readDouble (tuningtext::firstWord (lines[5]));
    const auto octaveDegree = referenceHz ? tuningtext::readInt32 (tuningtext::firstWord (lines[6])) : std::nullopt;

    if (! referenceHz || ! octaveDegree)
    {
        error = "Bad .kbm header";
        return false;
    }

    const int mapSize = header[0];
    const int middleNote = header[3];
    const int referenceNote = header[4];
    const double frequency = *referenceHz;

    if (! (frequency > 0.0))
    {
        error = "Reference frequency must be above 0 Hz";
        return false;
    }

    if (! (frequency <= tuninglimits::maxRefHz))
    {
        error = "Reference frequency must be at most " + juce::String ((int) tuninglimits::maxRefHz) + " Hz";
        return false;
    }

    if (middleNote < tuninglimits::lowestNote || middleNote > tuninglimits::highestNote
        || referenceNote < tuninglimits::lowestNote || referenceNote > tuninglimits::highestNote)
    {
        error = "Middle and reference notes must lie between " + juce::String (tuninglimits::lowestNote)
              + " and " + juce::String (tuninglimits::highestNote);
        return false;
    }

    const int degreeCount = table.degreeCount;

    if (mapSize != 0)
    {
        if (mapSize != degreeCount)
        {
            error = "Keyboard map size (" + juce::String (mapSize) + ") differs from the tuning ("
                  + juce::String (degreeCount) + ") - only linear maps are supported";
            return false;
        }

        if ((std::int64_t) lines.size() < (std::int64_t) mapSize + 7)
        {
            error = "Keyboard map is shorter than its size";
            return false;
        }

        for (int i = 0; i < mapSize; ++i)
        {
            const auto word = tuningtext::firstWord (lines[(std::size_t) i + 7]);
            const auto key = word == "x" ? std::nullopt : tuningtext::readInt32 (word);

            if (! key || *key != i)
            {
                error = "Non-linear keyboard map (key " + juce::String (i) + ") - not supported";
                return false;
            }
        }
    }

    if (*octaveDegree != 0 && *octaveDegree != degreeCount)
    {
        error = "Formal octave degree must be 0 or the degree count";
        return false;
    }

    // Degree 0 sounds on the middle note; choose its frequency so that the reference note sounds
    // at exactly the reference frequency.
    const int n = juce::jlimit (1, TuningTable::maxDegrees, degreeCount);
    const int d = referenceNote - middleNote;
    const int octave = floorDiv (d, n);
    const int degree = d - octave * n;
    const double ratio = std::exp2 ((octave * table.periodCents + table.cents[(std::size_t) degree]) / 1200.0);
    const double refHz = frequency / ratio;

    if (! (std::isfinite (refHz) && refHz >= tuninglimits::minRefHz && refHz <= tuninglimits::maxRefHz))
    {
        error = "Middle note frequency lies outside " + tuningtext::fixed (tuninglimits::minRefHz, 3) + " to "
              + juce::String ((int) tuninglimits::maxRefHz) + " Hz";
        return false;
    }

    table.refKey = middleNote;
    table.refHz = refHz;
    return true;
}

UserTuningSystem makeImportedTuning (const ScalaParseResult& result, const juce::String& fallbackName)
{
    UserTuningSystem tuning;
    tuning.table = result.table;
    tuning.description = result.description;

    tuning.name = cleanTuningName (result.description);

    if (tuning.name.isEmpty())
        tuning.name = cleanTuningName (fallbackName);

    if (tuning.name.isEmpty())
        tuning.name = "Imported";

    tuning.shortName = deriveShortName (tuning);
    tuning.modes = defaultTuningModes (tuning.table);
    return tuning;
}

std::vector<UserTuningMode> defaultTuningModes (const TuningTable& table)
{
    const int degreeCount = juce::jlimit (1, TuningTable::maxDegrees, table.degreeCount);

    std::vector<UserTuningMode> modes;

    UserTuningMode all;
    all.name = "All";
    all.shortName = "All";

    for (int d = 0; d < degreeCount; ++d)
        all.degrees[(std::size_t) d] = 1;

    modes.push_back (all);

    // Only a tuning whose period is near an octave can stand in for the 12-tone scale types.
    if (! (std::abs (table.periodCents - 1200.0) <= 50.0) || table.degreeCount < 2)
        return modes;

    for (const auto& type : defaultModeTypes)
    {
        UserTuningMode mode;
        mode.name = type.name;
        mode.shortName = type.shortName;

        for (int pitchClass : type.semitones)
        {
            const double target = 100.0 * pitchClass;
            int best = -1;
            double bestDistance = 35.0;

            for (int d = 0; d < degreeCount; ++d)
            {
                const double distance = std::abs (table.cents[(std::size_t) d] - target);

                if (distance < bestDistance)
                {
                    best = d;
                    bestDistance = distance;
                }
            }

            if (best >= 0)
                mode.degrees[(std::size_t) best] = 1;
        }

        mode.degrees[0] = 1;

        bool duplicate = false;

        for (const auto& existing : modes)
            duplicate = duplicate || existing.degrees == mode.degrees;

        if (! duplicate && (int) modes.size() < maxModes)
            modes.push_back (mode);
    }

    return modes;
}

juce::String cleanTuningName (const juce::String& source)
{
    // Only the first 40 characters are kept, and trimming at the end removes at most one space:
    // 41 passed characters settle the result, so the walk stops there.
    constexpr std::size_t kept = 40;
    std::string result;
    bool anyPassed = false;

    for (auto p = source.getCharPointer(); ! p.isEmpty() && result.size() <= kept;)
    {
        const auto c = p.getAndAdvance();

        if (c < 32 || c > 126)
            continue;

        if (c == ' ' && (! anyPassed || result.back() == ' '))
            continue;

        result.push_back ((char) c);
        anyPassed = true;
    }

    return juce::String (result).trim().substring (0, (int) kept);
}

juce::String deriveShortName (const UserTuningSystem& tuning)
{
    constexpr std::size_t kept = 7;
    std::vector<juce::juce_wchar> result;

    for (auto p = tuning.name.getCharPointer(); ! p.isEmpty() && result.size() < kept;)
    {
        const auto c = p.getAndAdvance();

        if (tuningtext::isLetterOrDigit (c))
            result.push_back (tuningtext::toUpper (c));
    }

    if (result.empty())
        return "USER";

    return tuningtext::fromCodePoints (std::move (result));
}
