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

    // Half a minute of a fixed evening world in the engine's history, for the world view to
    // paint: wind, a shower, two singers, the water, a passing vehicle and a new seed.
    void fillWorld (WorldEngine& engine)
    {
        const std::uint64_t count = 1500;
        const juce::SpinLock::ScopedLockType hold (engine.frames.lock);
        for (std::uint64_t i = 0; i < count; ++i)
        {
            auto f = WorldFrame::zeroed();
            const float t = (float) i / (float) count;
            f.dayPhase = 0.3f;
            f.windLevel = 0.3f + 0.15f * std::sin (t * 9.0f);
            f.windTone = 0.45f + 0.1f * std::sin (t * 4.0f);
            f.rainIntensity = i > 500 && i < 900 ? 0.5f : 0.0f;
            f.dropSize = 0.7f;
            for (int s = 0; s < WorldFrame::numSingers; ++s)
            {
                f.singerPosition[s] = 0.1f + 0.1f * (float) s;
                f.singerLevel[s] = s < 2 && (i / 200) % 2 == 0 ? 0.6f : 0.1f;
            }
            f.waterLevel = 0.5f;
            f.loudestRing = 0.3f + 0.2f * std::sin (t * 6.0f);
            f.passLevel = i > 1000 && i < 1300 ? 0.6f : 0.0f;
            f.passProgress = (float) (i % 300) / 300.0f;
            f.newWorld = i == 300 ? 1 : 0;
            f.world = 255;
            engine.frames.push (f, i);
        }
        engine.writePos.store (count * 1024);
    }

    void expectEditorMatches (int width, int height, const char* golden, bool withWorld = false)
    {
        GloamwoodProcessor processor;
        if (withWorld)
            fillWorld (processor.engine);
        GloamwoodEditor editor (processor);
        editor.setSize (width, height);
        editor.setTopLeftPosition (std::min (10, 1279 - width), 10);   // within the 1280-pixel screen
        editor.setVisible (true);
        editor.addToDesktop (0);
        parkPointer();

        // Shown, and the first tick has put the seed into the wordmark (and read the world).
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return core::isReallyShowing (editor) && editor.wordmark.lastSeed >= 0
                   && (! withWorld || editor.canvas.numFrames() > 1);
        }, 5000));
        // The capture waits until the window shows that state (the seed painted, not "SEED -1").
        // Fonts are rasterised by the system's FreeType: a little room for another release.
        EXPECT_EQ (editor.getScreenBounds().getWidth(), width);
        EXPECT_EQ (editor.getScreenBounds().getHeight(), height);
        EXPECT_TRUE (testing_support::screenMatchesGolden (editor.getScreenBounds(), juce::String ("screens/golden/") + golden, 40, 0.004));

        editor.removeFromDesktop();
    }
}

TEST (EditorScreens, DesignSize)
{
    GLOAM_REQUIRE_DISPLAY();
    expectEditorMatches (1200, 700, "editor_design.png", true);
}

// Full screen on a 1280 x 800 screen (the window under a title bar): the editor scaled by 1.065,
// the world view painted at its own pixels.
TEST (EditorScreens, ScaledAsOnA1280By800Screen)
{
    GLOAM_REQUIRE_DISPLAY();
    expectEditorMatches (1278, 772, "editor_scaled_1278x772.png", true);
}

TEST (EditorScreens, OpeningSize)
{
    GLOAM_REQUIRE_DISPLAY();
    expectEditorMatches (960, 600, "editor_opening.png");
}

// The field guide at its top, as GUIDE first shows it.
TEST (EditorScreens, GuidePage)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv guide ("QX_UITEST_GUIDE", "1");
    expectEditorMatches (1200, 700, "editor_guide.png");
}

TEST (EditorScreens, WiresPageWithTheBuilderOpen)
{
    GLOAM_REQUIRE_DISPLAY();
    testing_support::ScopedEnv wires ("QX_UITEST_WIRES", "2");
    expectEditorMatches (1200, 700, "editor_wires_builder.png");
}

// The preset drawer opened by a click on the preset pill, on a first start (the factory library,
// its first preset current), with the pointer away from it.
TEST (EditorScreens, PresetDrawerOpen)
{
    GLOAM_REQUIRE_DISPLAY();

    GloamwoodProcessor processor;
    GloamwoodEditor editor (processor);
    editor.setSize (1200, 700);
    editor.setTopLeftPosition (10, 10);
    editor.setVisible (true);
    editor.addToDesktop (0);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (editor); }, 5000));

    const auto pill = editor.presetSlot->getScreenBounds().getCentre();
    juce::ChildProcess click;
    ASSERT_TRUE (click.start (juce::StringArray { "xdotool", "mousemove", "--sync", juce::String (pill.x), juce::String (pill.y), "click", "1" }));
    click.waitForProcessToFinish (5000);

    auto& drawer = *editor.presetDrawer;
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return drawer.slide >= 1.0f && ! drawer.isTimerRunning(); }, 5000));
    parkPointer();

    EXPECT_EQ (processor.presetManager.currentPreset().name, "Init");
    EXPECT_EQ (drawer.getScreenBounds().getWidth(), 300);
    EXPECT_EQ (drawer.getScreenBounds().getHeight(), 460);
    EXPECT_TRUE (testing_support::screenMatchesGolden (drawer.getScreenBounds(), "screens/golden/preset_drawer_open.png", 40, 0.004));

    editor.removeFromDesktop();
}
