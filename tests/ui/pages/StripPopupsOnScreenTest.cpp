// The strip's popups met as a user meets them: a real window under Xvfb, real clicks and keys.
#include "ui/pages/ScaleSequencerStrip.h"
#include "ui/pages/SegmentEditor.h"

#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/pages/StripPopupHost.h"
#include "ui/pages/TuningSystemPopup.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <gtest/gtest.h>

namespace
{
    using testing_support::clickAt;

    ScaleSegment segment (int root, int type, int bars)
    {
        ScaleSegment s;
        s.rootNote = root;
        s.scaleType = type;
        s.lengthBars = bars;
        return s;
    }
}

TEST (StripPopupsOnScreen, APopupOpensUnderTheClickTakesTheKeysAndEscapeClosesIt)
{
    GLOAM_REQUIRE_DISPLAY();
    core::loadHudTypefaces();
    gloam::defaultTheme().apply();

    core::ScaleSequencerConfig list;
    list.segments = { segment (0, 1, 4), segment (9, 2, 4) };
    int system = 0;

    core::ScaleSequencerStrip strip;
    strip.callbacks.getConfig = [&] (core::ScaleSequencerConfig& into) { into = list; };
    strip.callbacks.setConfig = [&] (const core::ScaleSequencerConfig& l) { list = l; };
    strip.callbacks.tuningSystemIndex = [&] { return system; };
    strip.callbacks.setTuningSystem = [&] (int s) { system = s; };

    testing_support::StripPopupHost host (strip, 900, 560);
    host.install();
    host.setTopLeftPosition (40, 40);
    host.setVisible (true);
    host.addToDesktop (0);

    auto pump = [&] (const std::function<bool()>& condition)
    {
        return testing_support::pumpUntil ([&] { strip.tick(); return condition(); }, 5000);
    };

    ASSERT_TRUE (pump ([&] { return core::isReallyShowing (host) && ! strip.tuningBox.isEmpty(); }));
    testing_support::settleDisplay();

    // A click on segment 1 opens its editor above it, holding the keyboard focus.
    ASSERT_TRUE (clickAt (strip.localPointToGlobal (strip.segmentBounds (1).getCentre().toInt())));
    ASSERT_TRUE (pump ([&] { return strip.segmentEditor != nullptr && strip.segmentEditor->isShowing(); }));
    juce::Component::SafePointer<juce::Component> editor (strip.segmentEditor.get());
    EXPECT_LT (editor->getScreenBounds().getBottom(), strip.localAreaToGlobal (strip.segmentBounds (1).toNearestInt()).getY());
    ASSERT_TRUE (pump ([&] { return editor != nullptr && editor->hasKeyboardFocus (true); }));

    // A click on its root G: the owner's segment 1 takes it.
    const auto g = editor->localPointToGlobal (juce::Point<int> (8 + 68 * 3 + 34, 142 + 24 + 12));
    ASSERT_TRUE (clickAt (g));
    ASSERT_TRUE (pump ([&] { return list.segments[1].rootNote == 7; }));
    EXPECT_EQ (list.segments[0], segment (0, 1, 4));

    // Escape, with no click on the popup first, closes it.
    ASSERT_TRUE (testing_support::pressKeys ({ "Escape" }));
    ASSERT_TRUE (pump ([&] { return editor == nullptr; }));
    EXPECT_EQ (host.shown, nullptr);

    // The TUNING box opens the tuning card, which also closes on Escape.
    ASSERT_TRUE (pump ([&] { return strip.clock() - strip.lastPopupClose > core::ScaleSequencerStrip::pressGuardMs; }));
    ASSERT_TRUE (clickAt (strip.localPointToGlobal (strip.tuningBox.getCentre())));
    ASSERT_TRUE (pump ([&] { return strip.tuningPopup != nullptr && strip.tuningPopup->hasKeyboardFocus (true); }));
    juce::Component::SafePointer<juce::Component> card (strip.tuningPopup.get());

    // Its third built-in cell picks that system.
    const auto& cell = strip.tuningPopup->cells[2];
    ASSERT_TRUE (clickAt (card->localPointToGlobal (cell.bounds.getCentre().translated (0, -strip.tuningPopup->scrollOffset()))));
    ASSERT_TRUE (pump ([&] { return system == 2 && card == nullptr; }));

    ASSERT_TRUE (pump ([&] { return strip.clock() - strip.lastPopupClose > core::ScaleSequencerStrip::pressGuardMs; }));
    ASSERT_TRUE (clickAt (strip.localPointToGlobal (strip.tuningBox.getCentre())));
    ASSERT_TRUE (pump ([&] { return strip.tuningPopup != nullptr && strip.tuningPopup->hasKeyboardFocus (true); }));
    card = strip.tuningPopup.get();
    ASSERT_TRUE (testing_support::pressKeys ({ "Escape" }));
    EXPECT_TRUE (pump ([&] { return card == nullptr; }));
    EXPECT_EQ (system, 2);

    host.removeFromDesktop();
}

namespace
{
    // The file chooser JUCE shows (its own, where no system dialog program is installed), or null.
    juce::FileBrowserComponent* openFileBrowser()
    {
        std::function<juce::FileBrowserComponent* (juce::Component&)> find = [&] (juce::Component& c) -> juce::FileBrowserComponent*
        {
            if (auto* browser = dynamic_cast<juce::FileBrowserComponent*> (&c))
                return browser;
            for (auto* child : c.getChildren())
                if (auto* browser = find (*child))
                    return browser;
            return nullptr;
        };

        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
                if (auto* browser = find (*c))
                    return browser;

        return nullptr;
    }
}

// The Scala import's chooser opens in the user's home folder, then where the last file was
// chosen; never in the program's working folder.
TEST (StripPopupsOnScreen, TheScalaChooserOpensAtHomeThenWhereTheLastFileWas)
{
    GLOAM_REQUIRE_DISPLAY();
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a system file dialog program is installed: its folder cannot be read here";

    const auto scratch = juce::File::createTempFile ("home");
    ASSERT_TRUE (scratch.createDirectory());
    const auto home = scratch.getChildFile ("me"), scales = scratch.getChildFile ("scales");
    ASSERT_TRUE (home.createDirectory());
    ASSERT_TRUE (scales.createDirectory());
    testing_support::ScopedEnv homeVariable ("HOME", home.getFullPathName().toRawUTF8());
    ASSERT_NE (juce::File::getCurrentWorkingDirectory(), home);

    core::TuningImportChooser chooser;
    chooser.showFailure = [] (const juce::String&, const juce::String&) {};

    auto folderShown = [&]
    {
        int results = 0;
        chooser.launch ([&] (int) { ++results; });
        juce::FileBrowserComponent* browser = nullptr;
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return (browser = openFileBrowser()) != nullptr; }, 5000));
        const auto root = browser != nullptr ? browser->getRoot().getFullPathName() : juce::String();

        // Cancelled: nothing is imported.
        if (auto* dialog = browser != nullptr ? browser->getTopLevelComponent() : nullptr)
            dialog->exitModalState (0);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return results == 1 && openFileBrowser() == nullptr; }, 5000));
        return root;
    };

    EXPECT_EQ (folderShown(), home.getFullPathName());

    // A file chosen in another folder: the next import starts there.
    chooser.handleResult ({ juce::URL (scales.getChildFile ("mine.scl")) }, {});
    EXPECT_EQ (folderShown(), scales.getFullPathName());

    // A folder that has gone: back home.
    ASSERT_TRUE (scales.deleteRecursively());
    EXPECT_EQ (folderShown(), home.getFullPathName());
    scratch.deleteRecursively();
}
