// The rail inside the editor in real windows under Xvfb, moved by the X server's own pointer
// (xdotool): in a standalone-style window of this process, where a host listener hears the
// gestures, and in the standalone program itself, which keeps what was moved in its settings.
#include "processor/GloamwoodProcessor.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/GloamwoodEditor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"
#include "ui/world/ControlRail.h"

#include "tests/support/Screen.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/RailTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
    juce::Point<int> pixel (juce::Point<float> p)
    {
        return p.roundToInt();
    }

    // The standalone program's window as JUCE builds it, around the real editor.
    struct StandaloneStyleWindow : juce::DocumentWindow
    {
        explicit StandaloneStyleWindow (GloamwoodProcessor& p)
            : juce::DocumentWindow ("Gloamwood", juce::Colours::black,
                                    juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
        {
            editor = new GloamwoodEditor (p);
            setContentOwned (editor, true);
            centreWithSize (getWidth(), getHeight());
        }

        ~StandaloneStyleWindow() override { clearContentComponent(); }

        GloamwoodEditor* editor = nullptr;
    };
}

TEST (ControlRailOnScreen, ARealDragMovesBothPadParametersInsideOneGestureEach)
{
    GLOAM_REQUIRE_DISPLAY();

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    GloamwoodProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    StandaloneStyleWindow window (processor);
    auto& rail = window.editor->rail;
    window.setVisible (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return window.editor->fullScreenApplied && rail.isShowing(); }, 3000));
    ASSERT_TRUE (testing_support::waitUntilOnScreen (rail));

    testing_support::HostRecorder host (processor);

    // Through the editor's scaled content: rail coordinates to screen pixels.
    auto onScreen = [&] (float vx, float vy) { return pixel (rail.localPointToGlobal (rail.padPoint (0, vx, vy))); };
    ASSERT_TRUE (testing_support::dragThrough ({ onScreen (0.75f, 0.75f), onScreen (0.6f, 0.6f), onScreen (0.45f, 0.4f),
                                onScreen (0.3f, 0.25f), onScreen (0.25f, 0.15f) }));

    // Under load the window's events can trail xdotool's: wait until both gestures have ended
    // (with no finger down yet, an empty finger list says nothing).
    auto bothEnded = [&]
    {
        return std::count_if (host.calls.begin(), host.calls.end(), [] (const auto& c) { return c.kind == 'e'; }) >= 2;
    };
    testing_support::pumpUntil ([&] { return bothEnded() && rail.fingerRecords().empty(); }, 15000);

    EXPECT_TRUE (host.balanced()) << host.text();
    ASSERT_GE (host.calls.size(), 4u);
    EXPECT_EQ (host.calls[0].id + " " + host.calls[1].id, "windStorm windBright");
    EXPECT_EQ (std::string (1, host.calls[0].kind) + host.calls[1].kind, "bb");

    int begins = 0, ends = 0, changes = 0;
    for (const auto& c : host.calls)
    {
        EXPECT_TRUE (c.id == "windStorm" || c.id == "windBright") << c.id;
        begins += c.kind == 'b';
        ends += c.kind == 'e';
        changes += c.kind == 'c';
    }

    EXPECT_EQ (begins, 2);
    EXPECT_EQ (ends, 2);
    EXPECT_GE (changes, 4);

    // A pixel of pad is about 0.01 of a value.
    EXPECT_NEAR (testing_support::parameterValue (processor, "windStorm"), 0.25f, 0.02f);
    EXPECT_NEAR (testing_support::parameterValue (processor, "windBright"), 0.15f, 0.02f);
}

TEST (ControlRailOnScreen, AFrozenBusyRailMatchesItsGoldenScreenshot)
{
    GLOAM_REQUIRE_DISPLAY();
    gloam::defaultTheme().apply();

    // Frozen: the TOUCH cell shows its demonstration 1.6 s after the press and FAR its one fixed
    // ghost car, whatever the clock did before the shot.
    testing_support::ScopedEnv freeze ("QX_UITEST_FREEZE", "1");
    testing_support::ScopedEnv phase ("QX_UITEST_GHOST_PHASE", nullptr);

    GloamwoodProcessor processor;
    for (const auto& [id, v] : { std::pair<const char*, float> { "climate", 0.85f }, { "windStorm", 0.3f },
                                 { "waterLvl", 0.0f }, { "drive", 0.7f }, { "touchVerb", 0.5f }, { "passNear", 0.7f } })
        processor.parameters.getParameter (id)->setValueNotifyingHost (v);

    ControlRail rail (processor.engine, processor.parameters);
    rail.setSize (360, 656);
    rail.canvasHeight = [] { return 560.0f; };
    rail.readAirFrames = [] (gloam::AirFrame* out, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const float s = 0.5f + 0.45f * std::sin (0.2f * (float) i);
            out[i] = { 0.8f * s, 0.9f * s, s, 0.9f };
        }
        return n;
    };

    {
        const juce::SpinLock::ScopedLockType hold (processor.engine.frames.lock);
        for (std::uint64_t i = 0; i < 200; ++i)
            processor.engine.frames.push (testing_support::busyRailFrame (i), i);
    }

    // A finger holds the BUGS cell's second dot: its caption, labels and brighter pad.
    rail.handlePointer (testing_support::pointer (core::ui::PointerPhase::down, 1, rail.padPosition (2, 1)));

    rail.setTopLeftPosition (60, 60);
    rail.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    rail.setVisible (true);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return core::isReallyShowing (rail) && rail.recentFrameCount() == ControlRail::maxFrames; }, 3000));

    EXPECT_TRUE (testing_support::screenMatchesGolden (rail.getScreenBounds(), "ui/world/golden/control_rail.png", 40, 0.004));

    rail.handlePointer (testing_support::pointer (core::ui::PointerPhase::up, 1, rail.padPosition (2, 1)));
    rail.removeFromDesktop();
}

#ifdef GLOAM_STANDALONE_EXE
TEST (StandaloneRailOnScreen, ADragOnTheWindPadMovesItsTwoParametersInTheProgram)
{
    GLOAM_REQUIRE_DISPLAY();

    const juce::File exe (GLOAM_STANDALONE_EXE);
    ASSERT_TRUE (exe.existsAsFile()) << exe.getFullPathName();

    // The program gets a home of its own: its settings file is where it keeps the state on quit.
    testing_support::ScopedUserFolder user;
    const auto& home = user.root();

    juce::ChildProcess program;
    {
        testing_support::ScopedEnv h ("HOME", home.getFullPathName().toRawUTF8());
        ASSERT_TRUE (program.start (exe.getFullPathName(), 0));
    }

    // The window opens full screen over the whole display.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    auto windowIsFullScreen = [&]
    {
        juce::ChildProcess search;
        if (! search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--name", "^GLOAMWOOD$",
                                                "getwindowgeometry", "--shell" }))
            return false;
        const auto out = search.readAllProcessOutput();
        return out.contains ("WIDTH=" + juce::String (screen.getWidth()))
               && out.contains ("HEIGHT=" + juce::String (screen.getHeight()));
    };

    ASSERT_TRUE (testing_support::pumpUntil (windowIsFullScreen, 10000));
    juce::Thread::sleep (500);

    // Where the WIND pad is: the editor lies under the window's title bar, scaled to the rest.
    constexpr int titleBar = 26;
    namespace el = gloam::editor_layout;
    const auto scaling = el::scalingFor (screen.getWidth(), screen.getHeight() - titleBar, {});
    el::Input in;
    in.width = scaling.contentWidth;
    in.height = scaling.contentHeight;
    const auto railArea = el::layOut (in).rail.toFloat();
    const gloam::rail::RailGeometry geometry { railArea.getWidth(), railArea.getHeight() };

    auto onScreen = [&] (float vx, float vy)
    {
        const auto p = (geometry.padPoint (0, vx, vy) + railArea.getPosition()) * scaling.scale;
        return pixel (p + juce::Point<float> (0.0f, (float) titleBar));
    };

    EXPECT_TRUE (testing_support::dragThrough ({ onScreen (0.3f, 0.7f), onScreen (0.5f, 0.5f), onScreen (0.7f, 0.3f),
                                onScreen (0.85f, 0.2f) }));
    juce::Thread::sleep (300);

    // The close button, at the title bar's right end: the program keeps its state and quits.
    EXPECT_TRUE (testing_support::clickAt ({ screen.getRight() - 13, titleBar / 2 }));
    const bool quit = program.waitForProcessToFinish (10000);
    if (! quit)
        program.kill();
    ASSERT_TRUE (quit) << "the program did not quit from its close button";

    const auto settingsFile = home.getChildFile (".config/GLOAMWOOD.settings");   // the program's name
    ASSERT_TRUE (settingsFile.existsAsFile());
    juce::PropertiesFile settings (settingsFile, {});
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")));

    GloamwoodProcessor after;
    after.setStateInformation (state.getData(), (int) state.getSize());

    // Defaults are 0.5 for both: the drag took them to about 0.85 and 0.2.
    EXPECT_NEAR (testing_support::parameterValue (after, "windStorm"), 0.85f, 0.05f);
    EXPECT_NEAR (testing_support::parameterValue (after, "windBright"), 0.2f, 0.05f);
    EXPECT_NEAR (testing_support::parameterValue (after, "windVowel"), 0.22f, 0.001f);
    EXPECT_NEAR (testing_support::parameterValue (after, "windLvl"), 0.85f, 0.001f);
}
#endif
