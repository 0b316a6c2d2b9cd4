/*
 * Checks the built-in themes against literal colour tables, then the colours that applying a theme
 * sets for the whole process, and last the theme file and the environment switches that decide
 * what is loaded. The applied theme, the file and the switches outlive a single test, so the
 * fixture resets all three before and after each one. Tests walk the built-in themes by index and
 * expect the literal tables in the same order. The file tests write or save a file, load it, and
 * compare the theme's name, the log lines and often the file's bytes, since a refused file shows
 * itself only as the default theme plus one log line.
 */
#include "ui/shell/Theme.h"

#include "platform/UserFolders.h"
#include "processor/XmlText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using gloam::Theme;
using C = juce::Colour;

namespace
{
    // The fourteen colours each built-in theme is given, in Theme::make's argument order.
    struct GivenColours
    {
        // Compared with the theme's own name, so that a row in the wrong place shows up as such
        // and not merely as a list of wrong colours.
        const char* name;
        juce::uint32 background, text, accent, wind, rain, insects, water, horizon, touch, air, day,
                     skyNight, skyDay, skyGround;
    };

    // Rows stand in the order of builtInThemes(), and the tests use one index for both. A theme
    // that is added or moved needs the same place here and a row in the table of made colours.
    // Values are alpha, red, green, blue, with alpha ff throughout.
    const GivenColours given[] = {
        { "Gloamwood", 0xff060b0c, 0xffe8e4da, 0xff6fe3d6, 0xff5fd8cf, 0xffbfe0ff, 0xffffc95e, 0xff8fe8a0, 0xffb9a8e0, 0xffe8d2b0, 0xffd8cfe8, 0xffe8b86f, 0xff071018, 0xff0a1512, 0xff040809 },
        { "Dusk",      0xff0c0812, 0xffece4ee, 0xffff9ad5, 0xffff8fb4, 0xffc8b8ff, 0xffffcf6e, 0xff7fd6d0, 0xffff9f6e, 0xfff0d2c0, 0xffe0cfe8, 0xffffb86f, 0xff0f0a1e, 0xff241430, 0xff080510 },
        { "Desert",    0xff0e0a06, 0xffeee4d4, 0xffffb35c, 0xfff2c48d, 0xffa8c8e8, 0xffff8a4d, 0xff6fd0b8, 0xffd98ab0, 0xfff0dcc0, 0xffe8d8c0, 0xffffc070, 0xff120c08, 0xff261808, 0xff0a0704 },
        { "Frost",     0xff05090e, 0xffe6eef4, 0xff9fd8ff, 0xffbfe8ff, 0xffe8f4ff, 0xffffe08a, 0xff7ad0e8, 0xffb8c4ff, 0xffe8e0d8, 0xffd8e0f0, 0xffffd8a0, 0xff060c1a, 0xff0e1a2a, 0xff04070c },
        { "Moss",      0xff060a05, 0xffe6ecdc, 0xffa8e86f, 0xff8fd86f, 0xffb8d8c8, 0xfff2d65e, 0xff5fc8a8, 0xffc8a8d8, 0xffe0d8b0, 0xffd0dcc0, 0xffe8c870, 0xff06100a, 0xff0e1c0c, 0xff040803 },
        { "Mono",      0xff000000, 0xffececec, 0xffffffff, 0xffd0d0d0, 0xfff0f0f0, 0xffb0b0b0, 0xff909090, 0xffc0c0c0, 0xffe0e0e0, 0xffa8a8a8, 0xffc8c8c8, 0xff080808, 0xff101010, 0xff030303 },
    };

    // The eight made colours of the five mixed themes, as literal values (worked out by the mixing
    // rules: panel = background toward text by 0.025, then toward wind by 0.02; track = background
    // toward panel by 0.4; raised = background toward text by 0.045, then toward wind by 0.02;
    // shade = the background at 0.4 of its brightness; windDim = wind toward background by 0.78;
    // insectsLight = insects toward white by 0.25; insectsDim = insects toward background by
    // 0.55; windLight = wind toward white by 0.35).
    struct Made
    {
        const char* name;
        juce::uint32 panel, track, raised, shade, windDim, insectsLight, insectsDim, windLight;
    };

    // Starts at the second theme, so theme i has row i - 1. Two values worked out: Dusk's shade is
    // 0c0812 at 0.4, so 12, 8 and 18 become 4.8, 3.2 and 7.2, stored as 05, 03, 07. Mono's
    // insectsDim is 176 taken 0.55 of the way to black, 79.2, stored as 4f.
    const Made made[] = {
        { "Dusk",   0xff150f1a, 0xff0f0a15, 0xff19131d, 0xff050307, 0xff422636, 0xffffdb92, 0xff7a623b, 0xffffb5ce },
        { "Desert", 0xff17120c, 0xff110d08, 0xff1b1610, 0xff060402, 0xff403324, 0xffffa779, 0xff7b4426, 0xfff6d8b4 },
        { "Frost",  0xff0d1217, 0xff080c11, 0xff11161b, 0xff020406, 0xff2e3a43, 0xffffe7a7, 0xff766a46, 0xffd5efff },
        { "Moss",   0xff0d120b, 0xff080d07, 0xff11160f, 0xff020402, 0xff24371c, 0xfff5e086, 0xff70662d, 0xffb5e5a1 },
        { "Mono",   0xff080808, 0xff030303, 0xff0d0d0d, 0xff000000, 0xff2e2e2e, 0xffc3c3c3, 0xff4f4f4f, 0xffe0e0e0 },
    };

    class LogCapture : public juce::Logger
    {
    public:
        // The previous logger is remembered before this one takes its place, and the destructor
        // puts it back. JUCE does not take ownership of the logger it is given, so an object on
        // the stack works. Only lines logged during its lifetime are caught, which is why tests
        // create it after their preparations.
        LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }
        juce::StringArray lines;

    private:
        void logMessage (const juce::String& message) override { lines.add (message); }
        juce::Logger* previous;
    };

    // Every test starts and ends with no theme file, no theme switches and the default theme.
    class ThemeFixture : public ::testing::Test
    {
    protected:
        void SetUp() override { reset(); }
        void TearDown() override { reset(); }

        static void reset()
        {
            ::unsetenv ("QX_GLOAMWOOD_THEME");
            ::unsetenv ("QX_UITEST_FREEZE");
            // Recursive because one test leaves a folder with a file in it at this path, which a
            // plain deleteFile would not remove.
            gloam::themeFilePath().deleteRecursively();
            // Puts the shared colours back too, even when a test stopped early after applying
            // another theme.
            gloam::defaultTheme().apply();
        }

        // Works on raw bytes, so a file can hold zero bytes or invalid text. The ASSERTs need a
        // void function, and a failing one leaves this helper, not the test that called it.
        static void writeFile (const juce::MemoryBlock& bytes)
        {
            const auto file = gloam::themeFilePath();
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            ASSERT_TRUE (file.create()); // replaceWithData would delete the file for no bytes
            // For no bytes the file just created stays as it is, so an existing but empty file is
            // tested apart from a missing one.
            if (! bytes.isEmpty())
                ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        }

        // Stops at the first zero byte; data that contains zeros has to go through the MemoryBlock
        // overload.
        static void writeFile (const char* text) { writeFile (juce::MemoryBlock (text, std::strlen (text))); }

        static juce::MemoryBlock fileBytes()
        {
            // loadFileAsData appends to its block, so it starts with an empty one, which is also
            // what comes back when the file cannot be read.
            juce::MemoryBlock bytes;
            gloam::themeFilePath().loadFileAsData (bytes);
            return bytes;
        }
    };

    using ThemeTable = ThemeFixture;
    using ThemeFile = ThemeFixture;
}

//==============================================================================
TEST_F (ThemeTable, EveryBuiltInThemeHasItsColoursAndItsMixedOnes)
{
    const auto* themes = gloam::builtInThemes();

    for (int i = 0; i < gloam::numBuiltInThemes; ++i)
    {
        const auto& g = given[i];
        const auto& t = themes[i];
        SCOPED_TRACE (g.name);

        EXPECT_STREQ (t.name, g.name);
        EXPECT_EQ (t.background, C (g.background));
        EXPECT_EQ (t.text, C (g.text));
        EXPECT_EQ (t.accent, C (g.accent));
        EXPECT_EQ (t.wind, C (g.wind));
        EXPECT_EQ (t.rain, C (g.rain));
        EXPECT_EQ (t.insects, C (g.insects));
        EXPECT_EQ (t.water, C (g.water));
        EXPECT_EQ (t.horizon, C (g.horizon));
        EXPECT_EQ (t.touch, C (g.touch));
        EXPECT_EQ (t.air, C (g.air));
        EXPECT_EQ (t.day, C (g.day));
        EXPECT_EQ (t.skyNight, C (g.skyNight));
        EXPECT_EQ (t.skyDay, C (g.skyDay));
        EXPECT_EQ (t.skyGround, C (g.skyGround));

        if (i == 0)
        {
            // The product's own theme has hand-picked values, not mixed ones.
            EXPECT_EQ (t.panel, C (0xff0a1214));
            EXPECT_EQ (t.track, C (0xff071012));
            EXPECT_EQ (t.raised, C (0xff0d181b));
            EXPECT_EQ (t.shade, C (0xff020608));
            EXPECT_EQ (t.windDim, C (0xff123a38));
            EXPECT_EQ (t.insectsLight, C (0xffffd97e));
            EXPECT_EQ (t.insectsDim, C (0xff7a5a20));
            EXPECT_EQ (t.windLight, C (0xff9ff0e8));
        }
        else
        {
            // Theme 1, Dusk, takes row 0. The name is asserted because with tables out of step the
            // eight comparisons below would say nothing useful.
            const auto& m = made[i - 1];
            ASSERT_STREQ (m.name, g.name);
            EXPECT_EQ (t.panel, C (m.panel));
            EXPECT_EQ (t.track, C (m.track));
            EXPECT_EQ (t.raised, C (m.raised));
            EXPECT_EQ (t.shade, C (m.shade));
            EXPECT_EQ (t.windDim, C (m.windDim));
            EXPECT_EQ (t.insectsLight, C (m.insectsLight));
            EXPECT_EQ (t.insectsDim, C (m.insectsDim));
            EXPECT_EQ (t.windLight, C (m.windLight));
        }

        // All 22 colours of a theme are listed by hand, the fourteen given ones and the eight
        // others, so a colour added to Theme has to be added here as well.
        for (auto c : { t.background, t.panel, t.track, t.raised, t.shade, t.text, t.accent, t.wind, t.windDim,
                        t.rain, t.insects, t.insectsLight, t.insectsDim, t.water, t.horizon, t.touch, t.air,
                        t.day, t.skyNight, t.skyDay, t.skyGround, t.windLight })
            EXPECT_TRUE (c.isOpaque()) << c.toDisplayString (true);
    }
}

TEST_F (ThemeTable, MixedColoursLieBetweenTheirSources)
{
    // A plausibility check that does not go through JUCE: the panel of a dark theme is only a
    // little lighter than its background, and the shade darker.
    const auto& dusk = gloam::builtInThemes()[1];
    EXPECT_GT (dusk.panel.getBrightness(), dusk.background.getBrightness());
    // JUCE's brightness is the largest channel over 255. Dusk's background has 18 and its panel
    // 26, a rise of about 0.031, so the limit of 0.05 leaves some room while still catching a
    // panel mixed far too light.
    EXPECT_LT (dusk.panel.getBrightness(), dusk.background.getBrightness() + 0.05f);
    EXPECT_LT (dusk.shade.getBrightness(), dusk.background.getBrightness());
    // Dusk's wind has a red channel of ff, so its brightness is already 1 and mixing toward white
    // cannot raise it. The small tolerance therefore accepts an equal value.
    EXPECT_GT (dusk.windLight.getBrightness(), dusk.wind.getBrightness() - 0.001f);
}

TEST_F (ThemeTable, TheFixedPaletteAndTheDefaultThemeAgree)
{
    EXPECT_EQ (core::HudTheme::background.getARGB(), 0xff000000u);
    EXPECT_EQ (core::HudTheme::ink.getARGB(), 0xffe8e4dau);
    EXPECT_EQ (core::HudTheme::amber.getARGB(), 0xffe8b86fu);
    EXPECT_EQ (core::HudTheme::accent.getARGB(), 0xff6fe3d6u);
    // The dimmed inks are based on e8e3d9, not on the ink e8e4da: they come from the float colour
    // below, where 0.89 x 255 = 226.95 rounds to e3 and 0.85 x 255 = 216.75 rounds to d9. The
    // difference of one step is expected and must not be evened out.
    EXPECT_EQ (core::HudTheme::inkDim.getARGB(), 0x8ce8e3d9u);
    EXPECT_EQ (core::HudTheme::inkFaint.getARGB(), 0x38e8e3d9u);
    EXPECT_EQ (core::HudTheme::inkGhost.getARGB(), 0x14e8e3d9u);
    EXPECT_EQ (core::HudTheme::accentWash.getARGB(), 0x2e6fe3d6u);

    // The translucent ones are the float colours at their opacities, rounded to bytes.
    const auto ink = juce::Colour::fromFloatRGBA (0.91f, 0.89f, 0.85f, 1.0f);
    // 0.55 x 255 = 140.25 rounds to 140, which is 8c. In the same way 0.22 gives 56 or 38, and
    // 0.08 gives 20 or 14 in hexadecimal.
    EXPECT_EQ (core::HudTheme::inkDim, ink.withAlpha ((juce::uint8) juce::roundToInt (0.55f * 255.0f)));
    EXPECT_EQ (core::HudTheme::inkFaint, ink.withAlpha ((juce::uint8) juce::roundToInt (0.22f * 255.0f)));
    EXPECT_EQ (core::HudTheme::inkGhost, ink.withAlpha ((juce::uint8) juce::roundToInt (0.08f * 255.0f)));

    const auto& d = gloam::defaultTheme();
    // Ties the two sources together: changing one of these colours in the fixed palette or in the
    // default theme alone breaks the test.
    EXPECT_EQ (d.text, core::HudTheme::ink);
    EXPECT_EQ (d.accent, core::HudTheme::accent);
    EXPECT_EQ (d.day, core::HudTheme::amber);
}

TEST_F (ThemeTable, HudColoursFollowTheAppliedTheme)
{
    const auto* themes = gloam::builtInThemes();

    for (int i = 0; i < gloam::numBuiltInThemes; ++i)
    {
        const auto& t = themes[i];
        SCOPED_TRACE (t.name);
        t.apply();

        EXPECT_STREQ (gloam::currentTheme().name, t.name);
        EXPECT_TRUE (gloam::currentTheme().matches (t));
        EXPECT_EQ (gloam::HudColours::text, t.text);
        EXPECT_EQ (gloam::HudColours::accent, t.accent);
        // Amber stays fixed under every theme, even where the theme's day colour differs, such as
        // Dusk's ffb86f.
        EXPECT_EQ (gloam::HudColours::amber, core::HudTheme::amber);

        // The first theme keeps the fixed palette's dimmed values. By the rule of the other branch
        // textDim would be 8ce8e4da, from the theme's own text, instead of 8ce8e3d9.
        if (i == 0)
        {
            EXPECT_EQ (gloam::HudColours::textDim.getARGB(), 0x8ce8e3d9u);
            EXPECT_EQ (gloam::HudColours::textFaint.getARGB(), 0x38e8e3d9u);
            EXPECT_EQ (gloam::HudColours::textGhost.getARGB(), 0x14e8e3d9u);
            EXPECT_EQ (gloam::HudColours::accentWash.getARGB(), 0x2e6fe3d6u);
        }
        else
        {
            // The theme's own text and accent (from the literal table) at fixed alphas.
            const auto rgb = given[i].text & 0x00ffffffu;
            // The mask drops the alpha byte and the OR puts the fixed one in: Dusk's ffece4ee
            // becomes ece4ee and then 8cece4ee.
            EXPECT_EQ (gloam::HudColours::textDim.getARGB(), 0x8c000000u | rgb);
            EXPECT_EQ (gloam::HudColours::textFaint.getARGB(), 0x38000000u | rgb);
            EXPECT_EQ (gloam::HudColours::textGhost.getARGB(), 0x14000000u | rgb);
            EXPECT_EQ (gloam::HudColours::accentWash.getARGB(), 0x2e000000u | (given[i].accent & 0x00ffffffu));
        }
    }

    // Two literal results that do not depend on the mask arithmetic above. Dusk is applied after
    // the loop ended on Mono, so this also shows that an earlier theme can be applied again and
    // leaves nothing of the later one in textDim.
    gloam::builtInThemes()[1].apply();
    EXPECT_EQ (gloam::HudColours::textDim.getARGB(), 0x8cece4eeu);
    gloam::builtInThemes()[5].apply();
    EXPECT_EQ (gloam::HudColours::accentWash.getARGB(), 0x2effffffu);
}

TEST (ThemeStartUp, BeforeAnyThemeIsAppliedTheDefaultThemeIsCurrent)
{
    // No fixture: run on its own (as CTest runs it) this sees the values the statics start with.
    // Tests that apply themes put the default one back, so it holds in a whole run too.
    EXPECT_STREQ (gloam::currentTheme().name, "Gloamwood");
    // Compared with literals and not with the fixed palette, so the check does not depend on the
    // start values of other statics.
    EXPECT_EQ (gloam::HudColours::text.getARGB(), 0xffe8e4dau);
    EXPECT_EQ (gloam::HudColours::textDim.getARGB(), 0x8ce8e3d9u);
    EXPECT_EQ (gloam::HudColours::textFaint.getARGB(), 0x38e8e3d9u);
    EXPECT_EQ (gloam::HudColours::textGhost.getARGB(), 0x14e8e3d9u);
    EXPECT_EQ (gloam::HudColours::accent.getARGB(), 0xff6fe3d6u);
    EXPECT_EQ (gloam::HudColours::accentWash.getARGB(), 0x2e6fe3d6u);
    EXPECT_EQ (gloam::HudColours::amber.getARGB(), 0xffe8b86fu);
}

TEST_F (ThemeTable, NoTwoBuiltInThemesMatchAndOnlyTheFifteenColoursCount)
{
    const auto* themes = gloam::builtInThemes();

    // Goes through all 36 ordered pairs, so each theme has to match itself, and a match that
    // worked in one direction only would show.
    for (int i = 0; i < gloam::numBuiltInThemes; ++i)
        for (int j = 0; j < gloam::numBuiltInThemes; ++j)
            EXPECT_EQ (themes[i].matches (themes[j]), i == j) << themes[i].name << " / " << themes[j].name;

    // A copy, so the shared table stays untouched. The name and the seven colours changed here are
    // the ones that matches() has to ignore; with the fifteen below they make up all 22 colours.
    auto frost = themes[3];
    frost.name = "Not Frost";
    frost.shade = C (0xffff0000);
    frost.windDim = C (0xff00ff00);
    frost.track = frost.raised = frost.insectsLight = frost.insectsDim = frost.windLight = C (0xff0000ff);
    EXPECT_TRUE (frost.matches (themes[3]));

    // Each of the fifteen counts on its own.
    C Theme::* counted[] = { &Theme::background, &Theme::panel, &Theme::text, &Theme::accent, &Theme::wind,
                             &Theme::rain, &Theme::insects, &Theme::water, &Theme::horizon, &Theme::touch,
                             &Theme::air, &Theme::day, &Theme::skyNight, &Theme::skyDay, &Theme::skyGround };

    for (auto member : counted)
    {
        // Copied afresh for each member, so just one colour differs at a time.
        auto changed = themes[3];
        // Lowering alpha from ff to fe is the smallest change a colour can have. It shows that the
        // comparison is exact and includes alpha.
        changed.*member = (changed.*member).withAlpha ((juce::uint8) 0xfe);
        EXPECT_FALSE (changed.matches (themes[3]));
    }
}

TEST_F (ThemeTable, FindsBuiltInThemesByExactName)
{
    for (const char* name : { "Gloamwood", "Dusk", "Desert", "Frost", "Moss", "Mono" })
    {
        const auto* found = gloam::findBuiltInTheme (name);
        // Asserted because the next line dereferences the result.
        ASSERT_NE (found, nullptr) << name;
        EXPECT_STREQ (found->name, name);
    }

    // Neither case nor surrounding spaces are forgiven, and an empty name finds nothing, so
    // callers have to expect null.
    for (const char* name : { "dusk", "DUSK", "Dusk ", " Dusk", "", "Sepia" })
        EXPECT_EQ (gloam::findBuiltInTheme (name), nullptr) << '"' << name << '"';
}

//==============================================================================
TEST_F (ThemeFile, SaveWritesTheNameOnlyWithDeclarationBlankLineAndCrlf)
{
    // Makes sure that the bytes compared below come from this save and not from a file left
    // behind.
    ASSERT_FALSE (platform::productFolder().getChildFile ("theme.xml").exists());
    EXPECT_EQ (gloam::themeFilePath(), platform::productFolder().getChildFile ("theme.xml"));

    // Dusk is saved while the default theme is applied, so the file has to name the theme that
    // save() is called on, not the current one.
    gloam::builtInThemes()[1].save();

    // An array and not a pointer, so sizeof gives the length; the 1 taken off is the terminating
    // zero, which does not belong in the file.
    const char expected[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GloamwoodTheme name=\"Dusk\"/>\r\n";
    EXPECT_EQ (fileBytes(), juce::MemoryBlock (expected, sizeof (expected) - 1));
}

TEST_F (ThemeFile, EveryBuiltInThemeSurvivesSaveAndLoad)
{
    for (int i = 0; i < gloam::numBuiltInThemes; ++i)
    {
        const auto& t = gloam::builtInThemes()[i];
        // From the second theme on a file already exists, so each save also has to replace the
        // previous one completely.
        t.save();
        const auto loaded = gloam::loadTheme();
        EXPECT_STREQ (loaded.name, t.name);
        EXPECT_TRUE (loaded.matches (t));
    }
}

TEST_F (ThemeFile, SavingCreatesTheFolderAndAFailedSaveKeepsTheAppliedTheme)
{
    // Takes the whole folder away, so this save has to create the folder before it can write the
    // file.
    platform::productFolder().deleteRecursively();
    gloam::builtInThemes()[4].save();
    EXPECT_STREQ (gloam::loadTheme().name, "Moss");

    // A folder where the file should be: the write fails, and says so in the log only.
    gloam::themeFilePath().deleteFile();
    // Creating a file below the path turns the path itself into a folder that is not empty. The
    // old file has to go first, since a file cannot have children.
    ASSERT_TRUE (gloam::themeFilePath().getChildFile ("in the way").create());
    // Created after the preparations, so the single line expected below can only come from the
    // apply and the save that follow.
    LogCapture log;
    gloam::builtInThemes()[2].apply();
    gloam::builtInThemes()[2].save();
    EXPECT_STREQ (gloam::currentTheme().name, "Desert");
    ASSERT_EQ (log.lines.size(), 1);
    EXPECT_TRUE (log.lines[0].contains (gloam::themeFilePath().getFullPathName()));
}

TEST_F (ThemeFile, NoFileGivesTheDefaultThemeQuietly)
{
    LogCapture log;
    EXPECT_STREQ (gloam::loadTheme().name, "Gloamwood");
    EXPECT_TRUE (log.lines.isEmpty());
    // Loading without a file must not write one with the default theme either.
    EXPECT_FALSE (gloam::themeFilePath().exists());
}

TEST_F (ThemeFile, LoadTable)
{
    juce::MemoryBlock binary;
    // The length is given explicitly because the piece contains zero bytes, at which a string
    // function would stop. Repeated 300 times it makes 3300 bytes.
    for (int i = 0; i < 300; ++i)
        binary.append ("\x89PNG\r\n\x1a\n\0\0\0", 11);

    // The bytes ff and fe cannot occur in UTF-8. Everything around them is well formed, so the
    // encoding is the only reason to refuse the file.
    const char* badUtf8Text = "<GloamwoodTheme name=\"Dusk\xff\xfe\"/>";
    const juce::MemoryBlock badUtf8 (badUtf8Text, std::strlen (badUtf8Text));

    const char* withBomText = "\xef\xbb\xbf<GloamwoodTheme name=\"Frost\"/>";
    const juce::MemoryBlock withBom (withBomText, std::strlen (withBomText));

    // A file that names a theme but is far too large to be one of ours.
    juce::String huge ("<GloamwoodTheme name=\"Dusk\"/>\r\n<!-- ");
    // The long comment follows a complete root element, and the short trailing comment in the
    // table is accepted, so the size alone makes the difference.
    huge << juce::String::repeatedString ("x", 40000) << " -->\r\n";
    const juce::MemoryBlock hugeBytes (huge.toRawUTF8(), huge.getNumBytesAsUTF8());

    // Nested one element deeper than any XML the system reads: refused before JUCE's recursive
    // parser sees it (small enough to pass the size check).
    juce::String deep ("<GloamwoodTheme name=\"Dusk\">");
    // The root counts as one level and the inner elements add maxXmlNesting more, which is exactly
    // one too many. Each pair of tags takes only 7 bytes.
    deep << juce::String::repeatedString ("<a>", core::maxXmlNesting) << juce::String::repeatedString ("</a>", core::maxXmlNesting)
         << "</GloamwoodTheme>";
    const juce::MemoryBlock deepBytes (deep.toRawUTF8(), deep.getNumBytesAsUTF8());

    // The reason is optional: rows that leave it out get null and only have the file's path
    // checked in the log line.
    struct Case { const char* what; juce::MemoryBlock bytes; const char* theme; bool logged; const char* reason = nullptr; };
    const auto text = [] (const char* s) { return juce::MemoryBlock (s, std::strlen (s)); };

    // Accepted rows name a theme other than Gloamwood. With that name a file that loaded could not
    // be told from one that was refused, because both would give the default theme.
    const Case cases[] = {
        { "as saved",            text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GloamwoodTheme name=\"Moss\"/>\r\n"), "Moss", false },
        { "no declaration",      text ("<GloamwoodTheme name=\"Mono\"/>"), "Mono", false },
        { "byte-order mark",     withBom, "Frost", false },
        { "colours by hand",     text ("<GloamwoodTheme name=\"Frost\" background=\"ffff0000\"><Colour text=\"ff00ff00\"/></GloamwoodTheme>"), "Frost", false },
        { "trailing comment",    text ("<GloamwoodTheme name=\"Desert\"/>\n<!-- mine -->\n"), "Desert", false },
        { "name in lower case",  text ("<GloamwoodTheme name=\"dusk\"/>"), "Gloamwood", true },
        { "root in lower case",  text ("<gloamwoodtheme name=\"Dusk\"/>"), "Gloamwood", true },
        { "wrong root",          text ("<OscOutput name=\"Dusk\"/>"), "Gloamwood", true },
        { "no name",             text ("<GloamwoodTheme/>"), "Gloamwood", true },
        { "empty name",          text ("<GloamwoodTheme name=\"\"/>"), "Gloamwood", true },
        { "unknown name",        text ("<GloamwoodTheme name=\"Sepia\"/>"), "Gloamwood", true },
        { "empty file",          text (""), "Gloamwood", true },
        { "junk",                text ("Dusk, please"), "Gloamwood", true },
        { "cut off in the tag",  text ("<GloamwoodTheme name=\"Dusk\""), "Gloamwood", true },
        { "unclosed root",       text ("<GloamwoodTheme name=\"Dusk\">"), "Gloamwood", true },
        { "binary",              binary, "Gloamwood", true },
        { "not UTF-8",           badUtf8, "Gloamwood", true },
        { "oversize",            hugeBytes, "Gloamwood", true },
        { "nested too deep",     deepBytes, "Gloamwood", true, "nested deeper than 64 elements" },
        { "document type",       text ("<!DOCTYPE t [<!ENTITY d \"Dusk\">]><GloamwoodTheme name=\"&d;\"/>"), "Gloamwood", true, "document type" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeFile (c.bytes);
        // Lives for one round and starts after the file is written, so each case counts only the
        // lines of its own load.
        LogCapture log;

        const auto loaded = gloam::loadTheme();
        EXPECT_STREQ (loaded.name, c.theme);

        if (c.logged)
        {
            // Exactly one line, so a refused file is neither ignored silently nor reported twice.
            // It is asserted because the next line reads the first entry.
            ASSERT_EQ (log.lines.size(), 1);
            EXPECT_TRUE (log.lines[0].contains (gloam::themeFilePath().getFullPathName())) << log.lines[0];
            if (c.reason != nullptr)
                EXPECT_TRUE (log.lines[0].contains (c.reason)) << log.lines[0];
        }
        else
        {
            EXPECT_TRUE (log.lines.isEmpty()) << log.lines.joinIntoString ("\n");
        }

        // Loading never rewrites the file: it stays as the user left it. (Compared as text: an
        // empty MemoryBlock holds no pointer, which its own comparison hands to memcmp.)
        const auto bytesOf = [] (const juce::MemoryBlock& b)
        {
            return b.isEmpty() ? std::string() : std::string (static_cast<const char*> (b.getData()), b.getSize());
        };
        EXPECT_EQ (bytesOf (fileBytes()), bytesOf (c.bytes));
    }
}

TEST_F (ThemeFile, SwitchesComeBeforeTheFile)
{
    // Null means that the variable is unset, which is a different case from an empty string; the
    // rows cover both.
    struct Case { const char* themeSwitch; const char* freeze; const char* expected; };
    // The rows follow one order: a theme switch that names a theme decides, then a freeze switch
    // that is not empty, then the file. "Sepia" with "yes" shows the middle step, as the unknown
    // name is passed over and the freeze switch still wins over the file.
    const Case cases[] = {
        { "Mono",   nullptr, "Mono" },       // the theme switch wins over the file
        { "Mono",   "1",     "Mono" },       // ... and over the freeze switch
        { "Sepia",  nullptr, "Dusk" },       // a switch naming no theme is ignored
        { "mono",   nullptr, "Dusk" },       // names match case-sensitively
        { "",       nullptr, "Dusk" },       // empty is off
        { nullptr,  "1",     "Gloamwood" },  // frozen: the first theme, whatever the file says
        { "Sepia",  "yes",   "Gloamwood" },
        { nullptr,  "",      "Dusk" },
    };

    // Names a theme that no row sets by switch, so a result of Dusk always means that the file was
    // used.
    const char saved[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GloamwoodTheme name=\"Dusk\"/>\r\n";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.themeSwitch ? c.themeSwitch : "(unset)") + " / " + (c.freeze ? c.freeze : "(unset)"));
        writeFile (saved);

        // Both variables are set or removed in every round, because the environment belongs to the
        // process and a value from the previous row would otherwise carry over.
        if (c.themeSwitch != nullptr) ::setenv ("QX_GLOAMWOOD_THEME", c.themeSwitch, 1);
        else                          ::unsetenv ("QX_GLOAMWOOD_THEME");

        if (c.freeze != nullptr) ::setenv ("QX_UITEST_FREEZE", c.freeze, 1);
        else                     ::unsetenv ("QX_UITEST_FREEZE");

        EXPECT_STREQ (gloam::loadTheme().name, c.expected);
        // A switch changes only what is returned: the saved choice stays in the file and counts
        // again once the switch is gone.
        EXPECT_EQ (fileBytes(), juce::MemoryBlock (saved, sizeof (saved) - 1));
    }
}
