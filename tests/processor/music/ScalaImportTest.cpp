/*
 * Checks the import of tuning text from end to end: parseScala turns scale text into a table of
 * cents plus a description, parseKeyboardMap then retunes the reference key and frequency of that
 * table, and makeImportedTuning adds names and modes. Two tables of cases drive parameterised
 * suites in which an empty error string means that the input must be accepted. The keyboard-map
 * and mode tests obtain their tables through parseScala too, so a fault in the parser shows up in
 * them as well. Messages are compared word for word, so a change of wording in the importer needs
 * the same change here.
 */
#include <gtest/gtest.h>

#include "processor/music/ScalaImport.h"
#include "tests/support/DecimalCommaLocale.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
    // 1200 × log2 of a ratio, for expectations written as the ratios a file lists.
    double centsOf (double n, double d) { return 1200.0 * std::log2 (n / d); }

    // Copies only the first degreeCount entries, because the cents array has a fixed size. The
    // length of the result therefore carries the degree count, and comparing two such vectors
    // compares the counts as well.
    std::vector<double> usedCents (const TuningTable& t)
    {
        return std::vector<double> (t.cents.begin(), t.cents.begin() + t.degreeCount);
    }

    // The tolerance suits values computed from ratios; pass a wider one for files that list
    // rounded cents.
    void expectCents (const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = 1e-9)
    {
        // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
        // goes on with its next line.
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], tolerance) << "degree " << i;
    }

    //==============================================================================================
    struct ScalaCase
    {
        // Becomes part of the test's name once other characters are replaced by underscores, so
        // two labels must still differ after that replacement.
        const char* label;
        std::string text;
        std::string error;              // empty: the parse succeeds
        std::string description;
        // Holds as many entries as the file's count: 0 for degree 0, then each listed pitch except
        // the last, which is the period. "Three" lists 100.0, 3/2 and 2/1, and so expects 0, 100
        // and about 701.955 here.
        std::vector<double> cents;      // degree 0 first
        // In cents, taken from the last pitch of the file. Rows that expect an error leave it at
        // 0, and it is not read for them.
        double period = 0;
    };

    // Gives the count and the twelve pitches without a description line, so a caller has to put
    // one in front. The text begins with the three characters "12\n", which one row of scalaCases
    // cuts off with substr (3) to supply its own count line.
    std::string twelveEqualBody()
    {
        std::string s = "12\n";
        // Stops at 1100 cents because the twelfth pitch is the period, added below as the ratio
        // 2/1.
        for (int i = 1; i <= 11; ++i)
            s += std::to_string (i * 100) + ".0\n";
        return s + "2/1\n";
    }

    // The degrees that twelveEqualBody should parse to, 0 to 1100 cents. The period of 1200 is
    // left out because the table stores it apart from the degrees.
    std::vector<double> twelveEqual()
    {
        std::vector<double> c;
        for (int i = 0; i < 12; ++i)
            c.push_back (100.0 * i);
        return c;
    }

    // Pitch numbers in the messages count pitches from 1, not lines of the file: "abc def" on the
    // fourth line is pitch 2. A text that ends in a line feed has one more, empty, line. That is
    // why a file one pitch short reports a bad pitch '' when it ends in a line feed, and fewer
    // pitches than its count when it does not. Rows that expect an error stop after the message
    // and leave the other members at their defaults.
    const std::vector<ScalaCase> scalaCases {
        { "plain", "Three\n3\n100.0\n3/2\n2/1\n", "", "Three", { 0, 100, centsOf (3, 2) }, 1200 },
        { "crlf", "Three\r\n3\r\n100.0\r\n3/2\r\n2/1\r\n", "", "Three", { 0, 100, centsOf (3, 2) }, 1200 },
        { "comments anywhere", "! file.scl\n  ! indented\nDesc  \n!\n 3 \n! between\n100.0\n\t!\t\n3/2\n2/1\n! after\n", "",
          "Desc", { 0, 100, centsOf (3, 2) }, 1200 },
        { "blank description", "\n2\n3/2\n2\n", "", "", { 0, centsOf (3, 2) }, 1200 },
        { "words after a pitch and a count", "d\n3 notes\n5/4 major third\n3/2\n2/1 octave\n", "", "d",
          { 0, centsOf (5, 4), centsOf (3, 2) }, 1200 },
        { "extra lines after the pitches", "d\n2\n3/2\n2/1\nmore\nand more\n", "", "d", { 0, centsOf (3, 2) }, 1200 },
        { "integer without a slash", "d\n2\n3/2\n2\n", "", "d", { 0, centsOf (3, 2) }, 1200 },
        { "signed and exponent cents", "d\n3\n+1.5e2\n3.0e2\n1200.\n", "", "d", { 0, 150, 300 }, 1200 },
        { "equal neighbours", "d\n3\n100.0\n100.0\n2/1\n", "", "d", { 0, 100, 100 }, 1200 },
        { "count read as an integer", "d\n12.5\n" + twelveEqualBody().substr (3), "", "d", twelveEqual(), 1200 },
        { "one degree", "d\n1\n3/1\n", "", "d", { 0 }, centsOf (3, 1) },
        { "non-octave period", "Tritave\n2\n9/7\n3/1\n", "", "Tritave", { 0, centsOf (9, 7) }, centsOf (3, 1) },

        { "empty text", "", "Not a Scala file: missing description / count" },
        { "one line", "only a description", "Not a Scala file: missing description / count" },
        { "only comments", "! a\n! b\n", "Not a Scala file: missing description / count" },
        { "count unreadable", "d\nmany\n3/2\n", "Bad degree count" },
        { "count blank", "d\n\n3/2\n", "Bad degree count" },
        { "count negative", "d\n-2\n3/2\n", "Bad degree count" },
        { "count zero", "d\n0\n", "Scale has no pitches" },
        { "count 65", "d\n65\n", "Too many degrees (65); the limit is 64" },
        { "count beyond 32 bits saturates", "d\n99999999999\n", "Too many degrees (2147483647); the limit is 64" },
        { "too few lines", "d\n3\n9/8\n5/4", "File lists fewer pitches than its count (3)" },
        { "one pitch short with a final line feed", "d\n3\n9/8\n5/4\n", "Bad pitch on line 3: ''" },
        { "words in place of pitch 2", "d\n3\n9/8\n   abc def  \n2/1\n", "Bad pitch on line 2: 'abc def'" },
        { "blank pitch line", "d\n3\n9/8\n\n2/1\n", "Bad pitch on line 2: ''" },
        { "zero numerator", "d\n2\n0/1\n2/1\n", "Bad pitch on line 1: '0/1'" },
        { "zero denominator", "d\n2\n3/0\n2/1\n", "Bad pitch on line 1: '3/0'" },
        { "unreadable denominator", "d\n2\n3/y\n2/1\n", "Bad pitch on line 1: '3/y'" },
        { "negative ratio", "d\n2\n-3/2\n2/1\n", "Bad pitch on line 1: '-3/2'" },
        { "a lone word", "d\n2\ny\n2/1\n", "Bad pitch on line 1: 'y'" },
        { "a lone full stop", "d\n2\n.\n2/1\n", "Bad pitch on line 1: '.'" },
        { "crlf kept out of the quote", "d\r\n2\r\nabc\r\n2/1\r\n", "Bad pitch on line 1: 'abc'" },
        { "period zero", "d\n2\n100.0\n0.0\n", "Period must be above 0 cents" },
        { "period negative", "d\n1\n-5.0\n", "Period must be above 0 cents" },
        { "pitch at the period", "d\n2\n1200.0\n2/1\n", "Pitch 1 lies outside the period" },
        { "pitch below zero", "d\n2\n-0.5\n2/1\n", "Pitch 1 lies outside the period" },
        { "pitch above the period", "d\n3\n100.0\n1300.0\n2/1\n", "Pitch 2 lies outside the period" },
        { "pitches descend", "d\n4\n100.0\n300.0\n200.0\n2/1\n", "Pitches must ascend (pitch 3)" },
        // The first failing check decides: an outside pitch is reported before a later descent.
        { "outside before descent", "d\n3\n300.0\n1250.0\n2/1\n", "Pitch 2 lies outside the period" },

        // Values no tuning can play.
        { "nan cents", "d\n2\nnan.\n2/1\n", "Bad pitch on line 1: 'nan.'" },
        { "infinite cents", "d\n2\ninf.0\n2/1\n", "Bad pitch on line 1: 'inf.0'" },
        { "cents overflowing to infinity", "d\n2\n100.0\n1.0e999\n", "Bad pitch on line 2: '1.0e999'" },
        { "a word that is not a ratio", "d\n2\ninf\n2/1\n", "Bad pitch on line 1: 'inf'" },
        { "huge period in cents", "d\n1\n1.0e300\n", "Period must be at most 24000 cents" },
        { "period past twenty octaves", "d\n2\n3/2\n24000.5\n", "Period must be at most 24000 cents" },
        { "huge ratio period", "d\n1\n99999999999999999999999/1\n", "Period must be at most 24000 cents" },

        // A comment glued to a pitch ends the word, so the pitch is still a ratio; the full stop
        // in the comment does not make it cents (the period would be 2 cents).
        { "comment glued to the period", "d\n2\n3/2\n2/1!Low_C3=131.4\n", "", "d", { 0, centsOf (3, 2) }, 1200 },
        { "comment glued to cents", "d\n2\n701.955!fifth\n2/1!\n", "", "d", { 0, 701.955 }, 1200 },
        { "decimal comma", "d\n2\n700,0\n2/1\n", "Bad pitch on line 1: '700,0'" },
        { "ratio with a letter after it", "d\n2\n3/2x\n2/1\n", "Bad pitch on line 1: '3/2x'" },
        { "ratio with a sign", "d\n2\n+3/2\n2/1\n", "Bad pitch on line 1: '+3/2'" },
        { "two slashes", "d\n2\n3/2/1\n2/1\n", "Bad pitch on line 1: '3/2/1'" },
        { "slash without a denominator", "d\n2\n3/\n2/1\n", "Bad pitch on line 1: '3/'" },

        // Only what the tuning file (four decimals) stores and reads back as the same tuning.
        { "period too small to store", "d\n1\n0.00004\n", "Period must be at least 0.0001 cents" },
        { "smallest period stored", "d\n1\n0.0001\n", "", "d", { 0 }, 0.0001 },
        { "pitch stored onto the period", "d\n2\n1199.99996\n2/1\n", "Pitch 1 lies outside the period" },
        { "pitch just inside the period as stored", "d\n2\n1199.9999\n2/1\n", "", "d", { 0, 1199.9999 }, 1200 },
    };

    // googletest finds this overload through the parameter's namespace, so it has to stay beside
    // the struct. Without it a failing case would be printed as raw bytes instead of its label.
    void PrintTo (const ScalaCase& c, std::ostream* os) { *os << c.label; }

    class ScalaTable : public ::testing::TestWithParam<ScalaCase> {};

    // Runs once for each row of scalaCases. A row either names the exact message of a refusal or
    // gives everything an accepted text must produce.
    TEST_P (ScalaTable, GivesTheExactResultOrMessage)
    {
        const auto& c = GetParam();
        const auto r = parseScala (c.text);

        if (! c.error.empty())
        {
            EXPECT_FALSE (r.ok);
            EXPECT_EQ (r.error.toStdString(), c.error);
            // The checks below describe an accepted text only. What the table holds after a
            // refusal is covered by FailureKeepsTheTwelveToneDefault.
            return;
        }

        // Stops here on a refusal, since the table would then hold the twelve-tone default and
        // each check below would only add misleading failures.
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_TRUE (r.error.isEmpty());
        EXPECT_EQ (r.description.toStdString(), c.description);
        expectCents (usedCents (r.table), c.cents);
        EXPECT_NEAR (r.table.periodCents, c.period, 1e-9);
        // Scale text names no reference pitch, so an accepted table keeps key 69 at 440 Hz until a
        // keyboard map changes it.
        EXPECT_EQ (r.table.refKey, 69);
        EXPECT_EQ (r.table.refHz, 440.0);

        // Slots past the last degree must be exactly zero. In "Three", for example, slot 3 must
        // not hold the period of 1200 cents that was read as the third pitch.
        for (int d = r.table.degreeCount; d < TuningTable::maxDegrees; ++d)
            EXPECT_EQ (r.table.cents[(size_t) d], 0.0) << d;
    }

    INSTANTIATE_TEST_SUITE_P (Texts, ScalaTable, ::testing::ValuesIn (scalaCases),
                              [] (const auto& info)
                              {
                                  // googletest accepts only letters, digits and underscores in a
                                  // parameterised name, so "crlf kept out of the quote" becomes
                                  // "crlf_kept_out_of_the_quote".
                                  std::string name;
                                  // The cast to unsigned char is needed because std::isalnum is
                                  // undefined for negative values, which bytes above 127 have
                                  // wherever char is signed.
                                  for (char ch : std::string (info.param.label))
                                      name += std::isalnum ((unsigned char) ch) ? ch : '_';
                                  return name;
                              });

    // The accepting side of the limit whose refusal is the "count 65" row. Steps of 18.75 cents
    // make the 64th pitch exactly 1200, which becomes the period and leaves 64 degrees counting
    // degree 0.
    TEST (ScalaParse, SixtyFourDegreesIsTheLimitThatStillParses)
    {
        std::string text = "Sixty-four\n64\n";
        // std::to_string writes six decimals, enough to give each multiple of 18.75 without
        // rounding.
        for (int i = 1; i <= 64; ++i)
            text += std::to_string (i * 18.75) + "\n";

        const auto r = parseScala (text);
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_EQ (r.table.degreeCount, 64);
        // The highest degree comes from the 63rd pitch, 1181.25 cents.
        EXPECT_NEAR (r.table.cents[63], 63 * 18.75, 1e-9);
        EXPECT_NEAR (r.table.periodCents, 1200.0, 1e-9);
    }

    // The text promises two pitches but has one and an empty line. Pitch 1 is readable and the
    // failure comes at pitch 2, so this also shows that a pitch already read does not leak into
    // the table of a failed result.
    TEST (ScalaParse, FailureKeepsTheTwelveToneDefault)
    {
        const auto r = parseScala ("d\n2\n3/2\n");
        ASSERT_FALSE (r.ok);

        // A default-constructed table is the twelve-tone tuning, so comparing with it avoids
        // repeating the numbers here.
        TuningTable twelve;
        EXPECT_EQ (usedCents (r.table), usedCents (twelve));
        EXPECT_EQ (r.table.degreeCount, 12);
    }

    // Minus zero is not below zero, so the range check lets it through, and a comparison with 0.0
    // cannot tell the two apart. Only the sign bit shows whether the parser normalised the value.
    TEST (ScalaParse, NegativeZeroIsStoredAsZero)
    {
        const auto r = parseScala ("d\n3\n-0.0\n3/2\n2/1\n");
        ASSERT_TRUE (r.ok) << r.error;
        EXPECT_FALSE (std::signbit (r.table.cents[1]));
    }

    // The byte E9 opens a three-byte sequence in UTF-8, but the letter t that follows cannot
    // continue one. The text is therefore not valid UTF-8, and the byte has to be read as the
    // Latin-1 letter.
    TEST (ScalaParse, DescriptionInLatin1IsNotGarbled)
    {
        // "Métrique" in Latin-1, as old Scala files often are.
        const std::string text = "M\xe9trique\n1\n2/1\n";
        const auto r = parseScala (text);
        ASSERT_TRUE (r.ok);
        EXPECT_EQ (r.description, juce::String (juce::CharPointer_UTF8 ("M\xc3\xa9trique")));
    }

    // Only the first kilobyte of a description is read: a description of megabytes (a text file
    // renamed, or a hostile one) imports at once, its name taken from its first 40 characters.
    TEST (ScalaParse, ALongDescriptionIsReadOnlyToItsFirstKilobyte)
    {
        // The uneven gaps tell the two outputs apart: the description keeps them, while the name
        // made from it has single spaces.
        const std::string ascii = "Pelog  of   the " + std::string (10 * 1024 * 1024, 'x') + "\n1\n2/1\n";
        const auto r = parseScala (ascii);
        ASSERT_TRUE (r.ok) << r.error;
        // In ASCII each character is one byte, so the cut can fall exactly on the limit.
        EXPECT_EQ (r.description.getNumBytesAsUTF8(), scalalimits::maxDescriptionBytes);
        EXPECT_TRUE (r.description.startsWith ("Pelog  of   the xxx"));

        const auto t = makeImportedTuning (r, "file");
        // "Pelog of the " takes 13 characters, which leaves room for 27 of the x's in a name of
        // 40.
        EXPECT_EQ (t.name, "Pelog of the " + juce::String::repeatedString ("x", 27));
        EXPECT_EQ (t.shortName, "PELOGOF");

        // Cut on a character boundary: two-byte letters stay whole, and the text stays UTF-8.
        std::string accents;
        // Each letter takes two bytes, so 600 of them with the "a" in front make 1201 bytes, past
        // the limit.
        for (int i = 0; i < 600; ++i)
            accents += "\xc3\xa9";
        const auto u = parseScala ("a" + accents + "\n1\n2/1\n");
        ASSERT_TRUE (u.ok);
        // The leading "a" shifts the letters by one byte: 1 + 511 × 2 = 1023, and the next letter
        // would occupy bytes 1024 and 1025. It is dropped whole, so the result ends one byte short
        // of the limit.
        EXPECT_EQ (u.description.getNumBytesAsUTF8(), 1023u);
        EXPECT_EQ (u.description.length(), 1 + 511);
        EXPECT_TRUE (u.description.endsWith (juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"))));

        // Latin-1 text of the same length goes the same way.
        const auto latin = parseScala (std::string (3 * 1024 * 1024, '\xe9') + "\n1\n2/1\n");
        ASSERT_TRUE (latin.ok);
        // The limit applies to the bytes read, not to the text produced. 1024 Latin-1 bytes give
        // 1024 characters, although each takes two bytes once held as UTF-8.
        EXPECT_EQ (latin.description.length(), 1024);
    }

    TEST (TuningNames, LongNamesAreCleanedInOnePass)
    {
        // About six million characters, with a gap of a thousand spaces near the front. Work that
        // grew with the square of the length would make this test take very long.
        const auto huge = "  Pelog" + juce::String::repeatedString (" ", 1000) + juce::String::repeatedString ("ab ", 2000000);
        // "Pelog " is 6 characters and eleven times "ab " is 33, so one more letter reaches the
        // limit of 40.
        EXPECT_EQ (cleanTuningName (huge), "Pelog " + juce::String::repeatedString ("ab ", 11) + "a");

        UserTuningSystem t;
        t.name = huge;
        // The short name skips the spaces and takes the first seven letters: five from "Pelog" and
        // two from the first "ab".
        EXPECT_EQ (deriveShortName (t), "PELOGAB");
    }

    // In a locale with a decimal comma, C library functions such as strtod stop at the full stop
    // and would read 701.955 as 701. Both parsers have to read numbers the same way whatever
    // locale the host has set.
    TEST (ScalaParse, DecimalCommaLocaleReadsTheSameNumbers)
    {
        // Keep this object in scope until the last parse below, since the test has meaning only
        // while the locale is in force.
        testing_support::DecimalCommaLocale comma;
        if (! comma.active())
            GTEST_SKIP() << comma.reason();

        const auto r = parseScala ("Fifth\n3\n701.955\n1.5e2\n1200.0\n");
        // Ascent fails at pitch 2 (150 < 701.955) only if both numbers were read in full.
        EXPECT_EQ (r.error.toStdString(), "Pitches must ascend (pitch 2)");

        const auto ok = parseScala ("Fifth\n2\n701.955\n1200.0\n");
        ASSERT_TRUE (ok.ok) << ok.error;
        // Checks the value itself: a reader that stopped at the full stop would give 701 here.
        EXPECT_DOUBLE_EQ (ok.table.cents[1], 701.955);

        // A copy, because parseKeyboardMap changes the table it is given and the parse result is
        // const.
        TuningTable table = ok.table;
        juce::String error;
        // Middle and reference note are both 69, so the table must take over 441.5 Hz with no
        // interval applied in between.
        ASSERT_TRUE (parseKeyboardMap ("0\n0\n127\n69\n69\n441.5\n0\n", table, error)) << error;
        EXPECT_DOUBLE_EQ (table.refHz, 441.5);
    }

    //==============================================================================================
    TuningTable parsedTable (const std::string& scl)
    {
        // EXPECT and not ASSERT, because googletest's fatal macros work only in functions that
        // return void. After a refusal the caller goes on with the twelve-tone default table.
        const auto r = parseScala (scl);
        EXPECT_TRUE (r.ok) << r.error;
        return r.table;
    }

    // This string and the next two must stay above kbmCases. Its rows copy them during static
    // initialisation, which runs in order of definition within one source file.
    const std::string twelveTet = "12-TET\n" + twelveEqualBody();
    // Steps of 1200 / 7 cents rounded to four decimals: 171.4286, 342.8571 and so on. The rows
    // that use it expect results computed from these rounded values.
    const std::string sevenTet = "7-TET\n7\n171.4286\n342.8571\n514.2857\n685.7143\n857.1429\n1028.5714\n2/1\n";
    // A single degree whose period is the longest accepted, 24000 cents, so neighbouring keys lie
    // twenty octaves apart.
    const std::string wideOneDegree = "Wide\n1\n24000.0\n";

    // Writes the seven header values in the order the parser reads them: size, first note, last
    // note, middle note, reference note, frequency, formal octave degree. The entries follow, each
    // key mapped to its own number, which is the one layout that is accepted.
    std::string linearMap (int size, int middle = 60, int reference = 69, const std::string& hz = "440.0", int octave = 12)
    {
        std::string s = std::to_string (size) + "\n0\n127\n" + std::to_string (middle) + "\n" + std::to_string (reference)
                      + "\n" + hz + "\n" + std::to_string (octave) + "\n";
        for (int i = 0; i < size; ++i)
            s += std::to_string (i) + "\n";
        return s;
    }

    // Builds a linear map in which the entry at key is replaced by the given text. One changed
    // line is enough to test an unmapped, a permuted and an unreadable key, and the message must
    // name that key.
    std::string withEntry (int size, int key, const std::string& entry)
    {
        std::string s = std::to_string (size) + "\n0\n127\n60\n69\n440.0\n" + std::to_string (size) + "\n";
        for (int i = 0; i < size; ++i)
            s += (i == key ? entry : std::to_string (i)) + "\n";
        return s;
    }

    // The map in kbm is applied to the table parsed from scl. For an accepted map refKey is the
    // file's middle note and refHz the frequency of that note, which is not the frequency written
    // in the file unless middle and reference note are the same.
    struct KbmCase
    {
        const char* label;
        std::string scl;
        std::string kbm;
        std::string error;   // empty: accepted
        int refKey = 0;
        double refHz = 0;
    };

    // In "linear twelve" the reference note 69 lies nine degrees, 900 cents, above the middle note
    // 60, so key 60 sounds at 440 / 2^0.75, about 261.63 Hz. With seven degrees the same nine keys
    // make one period of 1200 cents plus degree 2 at 342.8571. In the last row the middle note
    // lies 127 periods of twenty octaves below 440 Hz, which is outside the accepted range.
    const std::vector<KbmCase> kbmCases {
        { "linear twelve", twelveTet, linearMap (12), "", 60, 440.0 / std::pow (2.0, 0.75) },
        { "map size zero fits any tuning", sevenTet, "0\n0\n127\n60\n69\n440.0\n0\n", "", 60,
          440.0 / std::pow (2.0, (1200.0 + 342.8571) / 1200.0) },
        { "reference below the middle note", twelveTet, linearMap (12, 69, 57, "220.0"), "", 69, 440.0 },
        { "formal octave zero", twelveTet, linearMap (12, 60, 60, "261.0", 0), "", 60, 261.0 },
        { "crlf and comments", twelveTet, "! map\r\n12\r\n0\r\n127\r\n! middle next\r\n60\r\n69\r\n440.0\r\n12\r\n0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n",
          "", 60, 440.0 / std::pow (2.0, 0.75) },
        { "labels after the values", twelveTet, "0 size\n0 first\n127 last\n60 middle\n69 ref\n440.0 Hz\n12 octave\n", "", 60,
          440.0 / std::pow (2.0, 0.75) },
        { "extra entries ignored", twelveTet, linearMap (12) + "12\n13\n", "", 60, 440.0 / std::pow (2.0, 0.75) },

        { "six lines", twelveTet, "0\n0\n127\n60\n69\n440.0", "Not a .kbm file: fewer than 7 header values" },
        // A final line feed makes a seventh, empty line: the header is there but unreadable.
        { "six lines and a line feed", twelveTet, "0\n0\n127\n60\n69\n440.0\n", "Bad .kbm header" },
        { "empty", twelveTet, "", "Not a .kbm file: fewer than 7 header values" },
        { "bad first note", twelveTet, "0\nlow\n127\n60\n69\n440.0\n0\n", "Bad .kbm header" },
        { "bad frequency", twelveTet, "0\n0\n127\n60\n69\nA440\n0\n", "Bad .kbm header" },
        { "bad octave degree", twelveTet, "0\n0\n127\n60\n69\n440.0\noctave\n", "Bad .kbm header" },
        { "frequency zero", twelveTet, "0\n0\n127\n60\n69\n0.0\n0\n", "Reference frequency must be above 0 Hz" },
        { "frequency negative", twelveTet, "0\n0\n127\n60\n69\n-440\n0\n", "Reference frequency must be above 0 Hz" },
        { "frequency nan", twelveTet, "0\n0\n127\n60\n69\nnan\n0\n", "Reference frequency must be above 0 Hz" },
        { "frequency infinite", twelveTet, "0\n0\n127\n60\n69\ninf\n0\n", "Reference frequency must be at most 100000 Hz" },
        { "frequency overflowing", twelveTet, "0\n0\n127\n60\n69\n1e999\n0\n", "Reference frequency must be at most 100000 Hz" },
        { "frequency absurd", twelveTet, "0\n0\n127\n60\n69\n1e6\n0\n", "Reference frequency must be at most 100000 Hz" },
        { "middle note beyond MIDI", twelveTet, "0\n0\n127\n200\n69\n440.0\n0\n", "Middle and reference notes must lie between 0 and 127" },
        { "reference note negative", twelveTet, "0\n0\n127\n60\n-1\n440.0\n0\n", "Middle and reference notes must lie between 0 and 127" },
        { "reference note saturating", twelveTet, "0\n0\n127\n60\n99999999999\n440.0\n0\n", "Middle and reference notes must lie between 0 and 127" },
        // The frequency is checked before the map: the first failing check decides.
        { "frequency before size", twelveTet, "7\n0\n127\n60\n69\n0\n7\n", "Reference frequency must be above 0 Hz" },
        { "size differs", sevenTet, linearMap (12), "Keyboard map size (12) differs from the tuning (7) - only linear maps are supported" },
        { "negative size", twelveTet, "-3\n0\n127\n60\n69\n440.0\n0\n", "Keyboard map size (-3) differs from the tuning (12) - only linear maps are supported" },
        { "map shorter than its size", twelveTet, "12\n0\n127\n60\n69\n440.0\n12\n0\n1\n2\n3\n4\n", "Keyboard map is shorter than its size" },
        { "unmapped key", twelveTet, withEntry (12, 3, "x"), "Non-linear keyboard map (key 3) - not supported" },
        { "permuted key", twelveTet, withEntry (12, 0, "1"), "Non-linear keyboard map (key 0) - not supported" },
        { "unreadable key", twelveTet, withEntry (12, 11, "eleven"), "Non-linear keyboard map (key 11) - not supported" },
        { "formal octave after the map", twelveTet, linearMap (12, 60, 69, "440.0", 7), "Formal octave degree must be 0 or the degree count" },
        { "degree zero pushed out of hearing", wideOneDegree, "0\n0\n127\n0\n127\n440.0\n0\n", "Middle note frequency lies outside 0.001 to 100000 Hz" },
    };

    void PrintTo (const KbmCase& c, std::ostream* os) { *os << c.label; }

    class KbmTable : public ::testing::TestWithParam<KbmCase> {};

    TEST_P (KbmTable, GivesTheExactResultOrMessage)
    {
        const auto& c = GetParam();
        auto table = parsedTable (c.scl);
        // Taken before the call because the map is applied in place; both branches below compare
        // against it.
        const auto before = table;
        juce::String error;

        const bool ok = parseKeyboardMap (c.kbm, table, error);

        if (! c.error.empty())
        {
            EXPECT_FALSE (ok);
            EXPECT_EQ (error.toStdString(), c.error);
            // A refused map must leave the table as it was, whichever check failed, so a caller
            // can go on using the tuning without its map.
            EXPECT_EQ (table.refKey, before.refKey);
            EXPECT_EQ (table.refHz, before.refHz);
            EXPECT_EQ (usedCents (table), usedCents (before));
            return;
        }

        ASSERT_TRUE (ok) << error;
        EXPECT_EQ (table.refKey, c.refKey);
        EXPECT_NEAR (table.refHz, c.refHz, 1e-9);
        // A linear map moves only the reference. Cents, period and degree count must come out
        // exactly equal, hence no tolerance here.
        EXPECT_EQ (usedCents (table), usedCents (before));
        EXPECT_EQ (table.periodCents, before.periodCents);
        EXPECT_EQ (table.degreeCount, before.degreeCount);
    }

    INSTANTIATE_TEST_SUITE_P (Maps, KbmTable, ::testing::ValuesIn (kbmCases),
                              [] (const auto& info)
                              {
                                  // Follows the same naming rule as the ScalaTable suite, so these
                                  // labels have to stay distinct as well.
                                  std::string name;
                                  for (char ch : std::string (info.param.label))
                                      name += std::isalnum ((unsigned char) ch) ? ch : '_';
                                  return name;
                              });

    // Checks the computed reference in the opposite direction: it starts from the frequency stored
    // for the middle note, climbs to the reference note and expects the 300 Hz of the file.
    TEST (KeyboardMap, ReferenceNoteSoundsAtTheReferenceFrequency)
    {
        // 22 unequal degrees, reference two periods and five degrees above the middle note.
        std::string scl = "Shrutis\n22\n";
        // The 21 inner pitches are unevenly spaced, so landing on a neighbouring degree would
        // change the result visibly. The 22nd pitch is the period, added after the loop.
        const double c[] { 90.22, 111.73, 182.4, 203.91, 294.13, 315.64, 386.31, 407.82, 498.04, 519.55, 590.22,
                           611.73, 701.96, 792.18, 813.69, 884.36, 905.87, 996.09, 1017.6, 1088.27, 1109.78 };
        for (double v : c)
            scl += std::to_string (v) + "\n";
        scl += "2/1\n";

        auto table = parsedTable (scl);
        juce::String error;
        ASSERT_TRUE (parseKeyboardMap ("0\n0\n127\n10\n59\n300.0\n22\n", table, error)) << error;

        // Note 59 is degree 5 of the second period above note 10.
        const double heard = table.refHz * std::pow (2.0, (2 * 1200.0 + table.cents[5]) / 1200.0);
        EXPECT_NEAR (heard, 300.0, 1e-9);
        EXPECT_EQ (table.refKey, 10);
    }

    //==============================================================================================
    struct NameCase
    {
        const char* label;
        juce::String in;
        juce::String out;
    };

    // Characters outside printable ASCII are removed without leaving a space, so "a\nb" turns into
    // "ab", and the result is cut at 40 characters. Path separators stay in, so a cleaned name
    // cannot serve as a file name as it stands.
    TEST (TuningNames, CleanNameKeepsPrintableAsciiWithSingleSpaces)
    {
        // The literal "\x01" "d" is split in two because a hex escape takes in every hex digit
        // that follows; written together it would be the single character 1D.
        const std::vector<NameCase> cases {
            { "spaces and tab", "  Pelog   (Bali)\t", "Pelog (Bali)" },
            { "sixty characters", juce::String::repeatedString ("abcdefghij", 6), juce::String::repeatedString ("abcdefghij", 4) },
            { "accents dropped", juce::CharPointer_UTF8 ("Caf\xc3\xa9 au lait"), "Caf au lait" },
            { "only non-ASCII", juce::CharPointer_UTF8 ("\xe4\xb8\xad\xe6\x96\x87"), "" },
            { "control characters", "a\nb\rc\x01" "d", "abcd" },
            { "trailing spaces", "Slendro   ", "Slendro" },
            { "separators kept as text", "../up/a\\b", "../up/a\\b" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (cleanTuningName (c.in), c.out) << c.label;
    }

    // Characters that are neither letters nor digits are skipped before counting to seven, so
    // "Just 7-limit" gives JUST7LI. A name with nothing left becomes USER.
    TEST (TuningNames, ShortNameIsSevenUpperCaseLettersOrDigits)
    {
        const std::vector<NameCase> cases {
            { "Imported", "Imported", "IMPORTE" },
            { "12 EDO", "12 EDO", "12EDO" },
            { "Just 7-limit", "Just 7-limit", "JUST7LI" },
            { "no letters", "--- ()", "USER" },
            { "empty", "", "USER" },
            // Unicode letters count whatever locale the host runs with.
            { "accented", juce::CharPointer_UTF8 ("\xc3\x96rd\xc3\xb6g"), juce::CharPointer_UTF8 ("\xc3\x96RD\xc3\x96G") },
            { "arabic-indic digits", juce::CharPointer_UTF8 ("\xd9\xa1\xd9\xa2 x"), juce::CharPointer_UTF8 ("\xd9\xa1\xd9\xa2X") },
        };

        for (const auto& c : cases)
        {
            UserTuningSystem t;
            // Only the name is set, which shows that the short name can be derived before the rest
            // of the system is filled in.
            t.name = c.in;
            EXPECT_EQ (deriveShortName (t), c.out) << c.label;
        }
    }

    // A candidate counts only if something is left of it after cleaning. The Chinese title cleans
    // to nothing and gives way to the file name, and a file name of one accented letter gives way
    // to "Imported". The short name is then derived from whichever name was chosen.
    TEST (ImportedTuning, NameFallsBackFromDescriptionToFileNameToImported)
    {
        const struct
        {
            std::string scl;
            juce::String fallback, name, shortName;
        } cases[] {
            { "  Pelog   (Bali)\t\n1\n2/1\n", "file", "Pelog (Bali)", "PELOGBA" },
            { "\xe4\xb8\xad\xe6\x96\x87\n1\n2/1\n", "my-scale", "my-scale", "MYSCALE" },
            { "\n1\n2/1\n", "", "Imported", "IMPORTE" },
            { "\n1\n2/1\n", juce::CharPointer_UTF8 ("\xc3\xa9"), "Imported", "IMPORTE" },
        };

        for (const auto& c : cases)
        {
            const auto r = parseScala (c.scl);
            ASSERT_TRUE (r.ok);
            const auto t = makeImportedTuning (r, c.fallback);
            EXPECT_EQ (t.name, c.name);
            EXPECT_EQ (t.shortName, c.shortName);
            EXPECT_EQ (t.description, r.description); // kept as the file says it
            // Even a scale of one degree must come with a mode.
            EXPECT_FALSE (t.modes.empty());
        }
    }

    //==============================================================================================
    std::vector<int> flagsOf (const UserTuningMode& m)
    {
        // Goes through all 64 slots and not just the degrees in use, so a flag set past the end of
        // the tuning would spoil the comparison.
        std::vector<int> d;
        for (int k = 0; k < 64; ++k)
            if (m.degrees[(size_t) k] != 0)
                d.push_back (k);
        return d;
    }

    // In this tuning each scale type falls exactly on the degrees of its semitones, so the
    // expected lists are the plain interval patterns. The order of the modes is checked along with
    // their content.
    TEST (DefaultModes, TwelveEqualGivesAllAndTheElevenTypes)
    {
        const auto modes = defaultTuningModes (parsedTable (twelveTet));
        const std::vector<std::pair<std::string, std::vector<int>>> expected {
            { "All", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
            { "Major", { 0, 2, 4, 5, 7, 9, 11 } },
            { "Minor", { 0, 2, 3, 5, 7, 8, 10 } },
            { "Pentatonic", { 0, 2, 4, 7, 9 } },
            { "Pentatonic Min", { 0, 3, 5, 7, 10 } },
            { "Dorian", { 0, 2, 3, 5, 7, 9, 10 } },
            { "Mixolydian", { 0, 2, 4, 5, 7, 9, 10 } },
            { "Lydian", { 0, 2, 4, 6, 7, 9, 11 } },
            { "Phrygian", { 0, 1, 3, 5, 7, 8, 10 } },
            { "Blues", { 0, 3, 5, 6, 7, 10 } },
            { "Harmonic Minor", { 0, 2, 3, 5, 7, 8, 11 } },
            { "Whole Tone", { 0, 2, 4, 6, 8, 10 } },
        };

        // Fatal, because both loops below index modes by the positions of the expected list.
        ASSERT_EQ (modes.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_EQ (modes[i].name.toStdString(), expected[i].first);
            EXPECT_EQ (flagsOf (modes[i]), expected[i].second) << expected[i].first;
        }

        // Runs parallel to the expected list above, so a new mode has to be entered at the same
        // position in both.
        const char* shortNames[] { "All", "Maj", "Min", "Pen", "PnM", "Dor", "Mix", "Lyd", "Phr", "Blu", "HMn", "WTn" };
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (modes[i].shortName, shortNames[i]);
    }

    // Each semitone is two degrees of 50 cents, so the major pattern 0 2 4 5 7 9 11 doubles to 0 4
    // 8 10 14 18 22.
    TEST (DefaultModes, TwentyFourEqualMajorUsesTheNearestQuarterTones)
    {
        std::string scl = "24\n24\n";
        for (int i = 1; i <= 24; ++i)
            scl += std::to_string (i * 50) + ".0\n";

        const auto modes = defaultTuningModes (parsedTable (scl));
        ASSERT_GE (modes.size(), 2u);
        EXPECT_EQ (modes[1].name, "Major");
        EXPECT_EQ (flagsOf (modes[1]), (std::vector<int> { 0, 4, 8, 10, 14, 18, 22 }));
    }

    // The second scale repeats at 3/1, about 1902 cents, so patterns defined within an octave do
    // not fit it. The first has its tonic and nothing else to choose from.
    TEST (DefaultModes, OnlyAllForOneDegreeOrAFarPeriod)
    {
        for (const std::string& scl : { std::string ("d\n1\n2/1\n"), std::string ("BP\n13\n133.238\n301.847\n435.084\n582.512\n736.176\n884.359\n1017.596\n1165.024\n1319.249\n1466.241\n1600.0\n1768.709\n3/1\n") })
        {
            const auto modes = defaultTuningModes (parsedTable (scl));
            ASSERT_EQ (modes.size(), 1u);
            EXPECT_EQ (modes[0].name, "All");
        }
    }

    // With only five degrees several scale types fall on the same set. Repeats are dropped, which
    // leaves more than "All" but fewer than the twelve modes that twelve equal steps give.
    TEST (DefaultModes, FiveEqualKeepsOnlyDistinctSetsEachWithItsTonic)
    {
        const auto modes = defaultTuningModes (parsedTable ("5\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n"));
        ASSERT_GT (modes.size(), 1u);
        ASSERT_LT (modes.size(), 12u);

        for (size_t i = 0; i < modes.size(); ++i)
        {
            // Degree 0 is the tonic and must be set in every mode, even where few other notes of
            // the type are near a degree.
            EXPECT_EQ (modes[i].degrees[0], 1);
            for (int k = 5; k < 64; ++k)
                EXPECT_EQ (modes[i].degrees[(size_t) k], 0);
            // Looking only at earlier modes compares each pair once, "All" included.
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE (flagsOf (modes[i]), flagsOf (modes[j])) << modes[i].name << " repeats " << modes[j].name;
        }

        // Major: 500 and 700 cents lie within 35 cents of degrees 2 (480) and 3 (720); 200 is
        // 40 cents from 240 and does not count.
        EXPECT_EQ (modes[1].name, "Major");
        EXPECT_EQ (flagsOf (modes[1]), (std::vector<int> { 0, 2, 3 }));
    }

    //==============================================================================================
    // Real Scala files written elsewhere, shipped by the aural-scala package's tests.
    struct SampleFile
    {
        const char* file;
        std::string error;
        std::string description;
        std::vector<double> cents;
    };

    // The accepted files each give twelve degrees. Their last pitch is missing from the lists
    // because the test checks it separately, as a period of 1200 cents.
    const std::vector<SampleFile> sampleFiles {
        { "pyth_12.scl", "", "12-tone Pythagorean scale",
          { 0, centsOf (2187, 2048), centsOf (9, 8), centsOf (32, 27), centsOf (81, 64), centsOf (4, 3), centsOf (729, 512),
            centsOf (3, 2), centsOf (6561, 4096), centsOf (27, 16), centsOf (16, 9), centsOf (243, 128) } },
        { "meanquar.scl", "", "1/4-comma meantone scale. Pietro Aaron's temperament (1523)",
          { 0, 76.049, 193.15686, 310.26471, centsOf (5, 4), 503.42157, 579.47057, 696.57843, centsOf (25, 16),
            889.73529, 1006.84314, 1082.89214 } },
        { "siamese.scl", "", "Siamese Tuning, after Clem Fortuna's Microtonal Guide",
          { 0, 49.8, 172, 215, 344, 515, 564.8, 685.8, 735.8, 857.8, 914.8, 1028.8 } },
        { "empty.scl", "Scale has no pitches", "", {} },
    };

    TEST (ScalaSamples, ThirdPartyFilesParseToTheCentsTheyList)
    {
       #if ! GLOAM_HAVE_NPM
        // Ends the test as skipped. The code below is still compiled in that case, so
        // GLOAM_SCALA_SAMPLES_DIR has to be defined even without npm.
        GTEST_SKIP() << "npm is not installed, so the aural-scala sample files could not be fetched";
       #endif

        const juce::File folder (GLOAM_SCALA_SAMPLES_DIR);
        // With npm present a missing folder is a failure and not a skip, so a broken download does
        // not pass unnoticed.
        ASSERT_TRUE (folder.isDirectory()) << "npm is installed but the aural-scala samples are missing from "
                                           << folder.getFullPathName() << "; re-run cmake and read its npm message";

        auto present = folder.findChildFiles (juce::File::findFiles, false, "*.scl");
        // Not fatal: a changed package is reported, and the samples known here are still checked.
        EXPECT_EQ (present.size(), (int) sampleFiles.size()) << "the package ships other files than expected";

        for (const auto& sample : sampleFiles)
        {
            SCOPED_TRACE (sample.file);
            juce::MemoryBlock bytes;
            ASSERT_TRUE (folder.getChildFile (sample.file).loadFileAsData (bytes));

            // Passes the raw bytes with their size, so the parser itself settles the text encoding
            // and needs no terminator. The view only borrows the memory, so the block has to
            // outlive the call.
            const auto r = parseScala (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()));

            if (! sample.error.empty())
            {
                EXPECT_FALSE (r.ok);
                EXPECT_EQ (r.error.toStdString(), sample.error);
                // Goes on to the next file, where a return would leave the rest of the list
                // unchecked.
                continue;
            }

            ASSERT_TRUE (r.ok) << r.error;
            EXPECT_EQ (r.description.toStdString(), sample.description);
            expectCents (usedCents (r.table), sample.cents, 1e-6);
            EXPECT_NEAR (r.table.periodCents, 1200.0, 1e-9);

            const auto t = makeImportedTuning (r, "fallback");
            EXPECT_EQ (t.modes.front().name, "All");
            // Takes each accepted file past parsing: the finished tuning must also meet the limits
            // for playing.
            EXPECT_TRUE (tuninglimits::isPlayable (t.table));
        }
    }
}
