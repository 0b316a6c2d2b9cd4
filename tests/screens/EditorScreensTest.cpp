// Golden screenshots of the whole editor in a window of a fixed size. After an intended change
// of the look, re-bless them with
//     GLOAM_UPDATE_GOLDEN=1 ctest -R editor_screens
// (from build/); a mismatch leaves the capture and a difference map in build/test-output/.
#include "processor/GloamwoodProcessor.h"
#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/HudGraphics.h"

#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    // Moves the pointer out of the way (through XTEST, as a user would), so nothing is hovered.
    void parkPointer()
    {
        testing_support::movePointerTo ({ 1279, 1023 });
    }

    void expectEditorMatches (int width, int height, const char* golden)
    {
        GloamwoodProcessor processor;
        GloamwoodEditor editor (processor);
        editor.setSize (width, height);
        editor.setTopLeftPosition (10, 10);
        editor.setVisible (true);
        editor.addToDesktop (0);
        parkPointer();

        // Shown, and the first tick has put the seed into the wordmark.
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (editor) && editor.wordmark.lastSeed >= 0; }, 5000));
        editor.repaint();

        const auto shot = testing_support::captureScreen (editor.getScreenBounds());
        ASSERT_TRUE (shot.isValid());
        EXPECT_EQ (shot.getBounds(), juce::Rectangle<int> (0, 0, width, height));

        // Fonts are rasterised by the system's FreeType: a little room for another release.
        EXPECT_TRUE (testing_support::matchesGolden (shot, juce::String ("screens/golden/") + golden, 40, 0.004));

        editor.removeFromDesktop();
    }
}

TEST (EditorScreens, DesignSize)
{
    GLOAM_REQUIRE_DISPLAY();
    expectEditorMatches (1200, 700, "editor_design.png");
}

TEST (EditorScreens, OpeningSize)
{
    GLOAM_REQUIRE_DISPLAY();
    expectEditorMatches (960, 600, "editor_opening.png");
}

TEST (EditorScreens, WiresPageWithTheBuilderOpen)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv wires ("QX_UITEST_WIRES", "2");
    expectEditorMatches (1200, 700, "editor_wires_builder.png");
}
