// The settings and about dialog: its tabs, texts, theme pick and zoom.
#include "ui/shell/SettingsDialog.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/PaintRecorder.h"
#include "tests/support/TestHelpers.h"
#include "ui/shell/GloamwoodEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using testing_support::PaintRecorder;

namespace
{
    // The applied theme is global to the process, so a test that applies one declares this first.
    // The destructor then puts the default theme back on every way out, including the early return
    // of a failed ASSERT.
    struct ThemeRestorer
    {
        ~ThemeRestorer() { gloam::defaultTheme().apply(); }
    };

    // The name has to match a built-in theme exactly, capitals included: the lookup returns null
    // for anything else, and the result is dereferenced here at once.
    const gloam::Theme& builtIn (const char* name)
    {
        return *gloam::findBuiltInTheme (name);
    }
}

TEST (SettingsDialog, AboutShowsTheEditorsTextsWithNumberedStepsAndDottedFeatures)
{
    const auto info = GloamwoodEditor::aboutInfo();
    EXPECT_EQ (info.productName, "Gloamwood");
    EXPECT_EQ (info.version, "1.0.10");
    // The paint checks below build on these counts: seven steps put "7." on the tab but no "8.",
    // and six features give six dots.
    ASSERT_EQ (info.quickStart.size(), 7);
    ASSERT_EQ (info.keyFeatures.size(), 6);
    EXPECT_EQ (info.quickStart[0], "Press PLAY - the world is already weathering, you just let it reach your ears");
    EXPECT_EQ (info.keyFeatures[5], "World themes (Settings tab)");

    core::AboutTab tab (info);
    tab.setSize (588, 620);
    PaintRecorder recorder;
    juce::Graphics g (recorder);
    tab.paint (g);

    juce::StringArray texts;
    // StringArray::contains compares whole entries, so each expected string has to be one complete
    // drawn text. That is why "1." cannot be satisfied by "Version1.0.10".
    for (const auto& t : recorder.texts())
        texts.add (t.text);

    // The recorder keeps glyphs only: spaces drop out.
    for (const char* expected : { "Gloamwood", "Version1.0.10", "QUICKSTART", "KEYFEATURES", "1.", "7." })
        EXPECT_TRUE (texts.contains (expected)) << expected << " in " << texts.joinIntoString (" | ");
    EXPECT_FALSE (texts.contains ("8."));

    // The features have dots, not markers: six accent dots.
    int dots = 0;
    // Every fill in exactly the accent colour counts as a dot, so the total of six also says that
    // nothing else on the tab is filled with the accent.
    for (const auto& f : recorder.fills())
        dots += f.colour == core::HudTheme::accent ? 1 : 0;
    EXPECT_EQ (dots, 6);
}

TEST (SettingsDialog, TheListFontShrinksInHalfStepsToNineAndAHalf)
{
    core::AboutTab tab (GloamwoodEditor::aboutInfo());

    // The bounds are inclusive. Equal bounds pin the size exactly, as for 2000 and 300, while 620
    // may settle anywhere between the smallest and the largest size.
    struct Case { int height; float low, high; };
    const Case cases[] = { { 2000, 16.0f, 16.0f }, { 620, 9.5f, 16.0f }, { 300, 9.5f, 9.5f }, { 100, 9.5f, 9.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        tab.setSize (588, c.height);
        const float s = tab.listFontSize();
        EXPECT_GE (s, c.low);
        EXPECT_LE (s, c.high);
        // Doubling turns half steps into whole numbers: 9.5 gives 19 with remainder 0, whereas
        // 9.75 would give 19.5 and fail with 0.5.
        EXPECT_FLOAT_EQ (std::fmod (s * 2.0f, 1.0f), 0.0f) << "half steps";

        // It fits, or it is at its smallest.
        if (s > 9.5f)
            EXPECT_LE (tab.layOutLists (nullptr, s, 24.0f, 122.0f, 540.0f), c.height - 162);
        // One half step more must no longer fit, which proves that the chosen size is the largest
        // possible and not just one that fits. At height 620 the limit is 620 - 162 = 458.
        if (s < 16.0f)
            EXPECT_GT (tab.layOutLists (nullptr, s + 0.5f, 24.0f, 122.0f, 540.0f), c.height - 162);
    }
}

TEST (SettingsDialog, ThePanelPreselectsTheCurrentThemeAndReportsAPick)
{
    ThemeRestorer restore;
    // Applied before the panel is built, so that "Moss" in the box can only come from the theme
    // that was current at construction.
    builtIn ("Moss").apply();

    gloam::ThemesPanel panel;
    int calls = 0;
    juce::String chosen;
    panel.onThemeChosen = [&] (const gloam::Theme& t) { ++calls; chosen = t.name; };
    EXPECT_EQ (panel.themeBox.getText(), "Moss");
    EXPECT_EQ (calls, 0);

    // Item ids start at 1 because JUCE keeps 0 for "nothing selected", so id 4 is the theme at
    // index 3, Frost. The synchronous notification runs the callback before the next line; an
    // asynchronous one would need a running message loop.
    panel.themeBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (chosen, "Frost");

    // Six themes, in their order.
    ASSERT_EQ (panel.themeBox.getNumItems(), 6);
    EXPECT_EQ (panel.themeBox.getItemText (0), "Gloamwood");
    EXPECT_EQ (panel.themeBox.getItemText (5), "Mono");
}

TEST (SettingsDialog, TheWorldPreviewShowsTheThemesWorld)
{
    // Not just its sky: the layers of the world view in the theme's own colours, in the box under
    // "THE WORLD".
    ThemeRestorer restore;
    // In the panel's own coordinates: x from 20 to 580 and y from 153 to 283, which lies inside
    // the 600 x 650 given to the panel below.
    const juce::Rectangle<float> preview (20.0f, 153.0f, 560.0f, 130.0f);

    for (int i = 0; i < gloam::numBuiltInThemes; ++i)
    {
        const auto& theme = gloam::builtInThemes()[i];
        SCOPED_TRACE (theme.name);
        theme.apply();

        gloam::ThemesPanel panel;
        panel.setSize (600, 650);
        PaintRecorder recorder;
        {
            // The inner scope ends the Graphics before the recorded operations are read.
            juce::Graphics g (recorder);
            panel.paint (g);
        }

        // Only fills lying wholly inside the preview box count, so a swatch of the same colour
        // elsewhere on the panel does not. Alpha is levelled on both sides because a layer may be
        // painted translucent.
        auto shown = [&] (juce::Colour c)
        {
            return std::any_of (recorder.ops.begin(), recorder.ops.end(), [&] (const testing_support::PaintOp& op)
            {
                return op.kind == testing_support::PaintOp::Kind::fill && preview.contains (op.bounds())
                       && op.colour.withAlpha (1.0f) == c.withAlpha (1.0f);
            });
        };

        for (auto c : { theme.wind, theme.rain, theme.insects, theme.water, theme.horizon, theme.touch })
            EXPECT_TRUE (shown (c)) << c.toString();
    }
}

TEST (SettingsDialog, ADialogWithAndWithoutSettingsAndItsChrome)
{
    core::SettingsAboutDialog both (std::make_unique<gloam::ThemesPanel>(), GloamwoodEditor::aboutInfo());
    EXPECT_EQ (both.getWidth(), 600);
    EXPECT_EQ (both.getHeight(), 700);
    ASSERT_EQ (both.tabs.getNumTabs(), 2);
    EXPECT_EQ (both.tabs.getTabNames()[0], "Settings");
    EXPECT_EQ (both.tabs.getTabNames()[1], "About");
    EXPECT_EQ (both.tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ (both.closeButton.getButtonText(), "Close");
    // The button is centred, (600 - 100) / 2 = 250, and ends at 688, 12 above the lower edge. The
    // tabs end at 650, which leaves a gap of 8 above the button.
    EXPECT_EQ (both.closeButton.getBounds(), juce::Rectangle<int> (250, 658, 100, 30));
    EXPECT_EQ (both.tabs.getBounds(), juce::Rectangle<int> (5, 5, 590, 645));

    // With an empty settings pointer the About tab moves up to index 0.
    core::SettingsAboutDialog aboutOnly ({}, GloamwoodEditor::aboutInfo());
    ASSERT_EQ (aboutOnly.tabs.getNumTabs(), 1);
    EXPECT_EQ (aboutOnly.tabs.getTabNames()[0], "About");

    // Nothing to launch from: nothing shows.
    EXPECT_EQ (core::showSettingsDialog (nullptr, std::make_unique<gloam::ThemesPanel>(), {}), nullptr);
}

TEST (SettingsDialog, ZoomFollowsTheLaunchingComponentsScale)
{
    EXPECT_FLOAT_EQ (core::ui::effectiveZoom (nullptr, 600, 700), 1.0f);

    juce::Component outer, inner;
    outer.addChildComponent (inner);
    inner.setBounds (0, 0, 100, 100);
    EXPECT_FLOAT_EQ (core::ui::effectiveZoom (&inner, 600, 700), 1.0f);
    EXPECT_FLOAT_EQ (core::ui::effectiveZoom (&inner, 0, 700), 1.0f);

    inner.setTransform (juce::AffineTransform::scale (1.005f));
    EXPECT_FLOAT_EQ (core::ui::effectiveZoom (&inner, 600, 700), 1.0f) << "below the threshold";

    // Scales multiply up the parents (no display here to limit them, or one far larger).
    inner.setTransform (juce::AffineTransform::scale (1.25f));
    outer.setTransform (juce::AffineTransform::scale (1.2f));
    // The factors multiply to 1.25 x 1.2 = 1.5. The dialog size is kept tiny so that 90 x 105 fits
    // any ordinary display and the display limit stays out of the result.
    const float z = core::ui::effectiveZoom (&inner, 60, 70);
    EXPECT_NEAR (z, 1.5f, 1e-4f);

    // Unzoomed, the window holds the dialog itself; zoomed, a wrapper of the scaled size.
    auto* plain = new juce::Component();
    plain->setSize (600, 700);
    juce::Component flat;
    // At zoom 1 the very same pointer comes back, so no wrapper exists and the test deletes the
    // component itself.
    EXPECT_EQ (core::ui::ZoomedDialogContent::wrap (plain, &flat), plain);
    delete plain;

    auto* small = new juce::Component();
    small->setSize (60, 70);
    // From here on the test holds only the wrapper, whose size is 60 x 1.5 = 90 by 70 x 1.5 = 105.
    std::unique_ptr<juce::Component> wrapped (core::ui::ZoomedDialogContent::wrap (small, &inner));
    ASSERT_NE (wrapped.get(), small);
    EXPECT_EQ (wrapped->getWidth(), 90);
    EXPECT_EQ (wrapped->getHeight(), 105);
    EXPECT_EQ (small->getParentComponent(), wrapped.get());
}

// The editor's theme hook: the pick becomes current, is saved, and the editor repaints in it.
TEST (SettingsDialog, APickInTheEditorsPanelIsSavedAndRecolours)
{
    ThemeRestorer restore;
    // Declared before the processor and the editor, so it outlives both of them.
    testing_support::ScopedUserFolder user;
    GloamwoodProcessor processor;
    GloamwoodEditor editor (processor);

    gloam::ThemesPanel panel;
    panel.onThemeChosen = [&] (const gloam::Theme& t) { editor.themeChosen (t); };
    panel.themeBox.setSelectedId (6, juce::sendNotificationSync);

    EXPECT_STREQ (gloam::currentTheme().name, "Mono");
    EXPECT_TRUE (gloam::themeFilePath().existsAsFile());
    EXPECT_TRUE (gloam::themeFilePath().getFileName() == "theme.xml");
    EXPECT_STREQ (gloam::loadTheme().name, "Mono");

    PaintRecorder recorder;
    juce::Graphics g (recorder);
    editor.nowMark.setSize (40, 26);
    editor.nowMark.paint (g);
    EXPECT_EQ (recorder.fills()[1].colour, builtIn ("Mono").wind);

    // The panel's swatches show the picked theme.
    panel.setSize (588, 620);
    PaintRecorder swatches;
    juce::Graphics sg (swatches);
    // This panel was built while the default theme was current and is not rebuilt after the pick,
    // so the check fails if it keeps painting the colours it started with.
    panel.paint (sg);
    const auto& mono = builtIn ("Mono");
    const auto fills = swatches.fills();

    for (const auto colour : { mono.wind, mono.rain, mono.insects, mono.water, mono.horizon, mono.touch })
        EXPECT_TRUE (std::any_of (fills.begin(), fills.end(), [colour] (const auto& f) { return f.colour == colour; }))
            << colour.toDisplayString (true);
}

// The launching scale against a display's user area: 90 % of the area limits it, never below 1;
// the window then holds the dialog scaled by that factor, to whole pixels.
TEST (SettingsDialog, ZoomIsLimitedByTheDisplaysUserArea)
{
    using R = juce::Rectangle<int>;
    // The last area starts at x = 1920, like a display to the right of another. Its size has to
    // set the limit, not its right edge at 4480.
    const R fullHd (0, 0, 1920, 1040), laptop (0, 0, 1280, 800), small (0, 0, 800, 600), offset (1920, 0, 2560, 1400);

    struct Case { const char* what; float scale; const R* area; float zoom; int width, height; };
    // The tighter side decides. For 1920 x 1040 the height allows 0.9 x 1040 / 700 = 1.337, giving
    // 802 x 936; for 800 x 600 it would allow 0.771, which is raised to 1.
    const Case cases[] = {
        { "design scale",                   1.0f,   &fullHd, 1.0f,    600, 700 },
        { "1.005 counts as 1",              1.005f, &fullHd, 1.0f,    600, 700 },
        { "1.5 fits on 2560 x 1400",        1.5f,   &offset, 1.5f,    900, 1050 },
        { "2 on 1920 x 1040",               2.0f,   &fullHd, 0.9f * 1040.0f / 700.0f, 802, 936 },
        { "2 on 1280 x 800: limited",       2.0f,   &laptop, 0.9f * 800.0f / 700.0f,  617, 720 },
        { "2 on 800 x 600: never below 1",  2.0f,   &small,  1.0f,    600, 700 },
        { "a second display's own area",    3.0f,   &offset, 0.9f * 1400.0f / 700.0f, 1080, 1260 },
        { "no display: the scale itself",   2.5f,   nullptr, 2.5f,    1500, 1750 },
        { "not a number",                   std::numeric_limits<float>::quiet_NaN(), &fullHd, 1.0f, 600, 700 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const float z = core::ui::zoomForDisplay (c.scale, c.area, 600, 700);
        EXPECT_NEAR (z, c.zoom, 1e-4f);

        // After wrapAt the dialog is owned through the window pointer alone, which is the dialog
        // itself at zoom 1 and a wrapper otherwise.
        auto* dialog = new core::SettingsAboutDialog (std::make_unique<gloam::ThemesPanel>(), GloamwoodEditor::aboutInfo());
        std::unique_ptr<juce::Component> window (core::ui::ZoomedDialogContent::wrapAt (dialog, z));
        EXPECT_EQ (window->getWidth(), c.width);
        EXPECT_EQ (window->getHeight(), c.height);
        EXPECT_EQ (window.get() == dialog, c.width == 600) << "unzoomed, the window holds the dialog itself";

        // The row held at 1 is left out because its 700 pixels exceed 90 % of 600. The extra pixel
        // below allows for rounding to whole pixels.
        if (c.area != nullptr && z > 1.0f)
        {
            EXPECT_LE (window->getWidth(), c.area->getWidth() * 9 / 10 + 1);
            EXPECT_LE (window->getHeight(), c.area->getHeight() * 9 / 10 + 1);
        }
    }
}
