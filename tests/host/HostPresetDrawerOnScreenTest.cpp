// Two instances of the plug-in in one host process, their editors side by side under Xvfb and
// worked with xdotool, as a user would (see tests/support/Screen.h).
#include "tests/host/HostFixture.h"
#include "tests/support/Screen.h"

namespace
{
    bool xdotool (const juce::StringArray& args)
    {
        juce::ChildProcess p;
        juce::StringArray command { "xdotool" };
        command.addArray (args);
        return p.start (command) && p.waitForProcessToFinish (5000) && p.getExitCode() == 0;
    }

    bool clickAt (juce::Point<int> screen)
    {
        return xdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) })
               && xdotool ({ "click", "1" });
    }

    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return -1;

        int n = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return n;
    }

    struct Instance;
    bool showsChange (const Instance& instance, const juce::Image& before);

    // One plug-in instance with its editor in a window of the host's.
    struct Instance
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin = host::load (48000.0, 512);
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<juce::DocumentWindow> window;

        bool open (juce::Point<int> at)
        {
            if (plugin == nullptr)
                return false;

            editor.reset (plugin->createEditor());

            if (editor == nullptr)
                return false;

            window = std::make_unique<juce::DocumentWindow> ("Gloamwood (hosted)", juce::Colours::black,
                                                             juce::DocumentWindow::closeButton);
            window->setContentNonOwned (editor.get(), true);
            window->setTopLeftPosition (at.x, at.y);
            window->setVisible (true);
            return testing_support::pumpUntil ([this] { return editor->isShowing(); }, 3000);
        }

        juce::Point<int> onScreen (int x, int y) const { return editor->getScreenPosition() + juce::Point<int> (x, y); }

        // The preset pill is centred in the top bar (the editor opens at scale 1).
        juce::Point<int> pill() const { return onScreen (editor->getWidth() / 2, 22); }

        // Where the drawer drops under the pill (the part of it the other window does not cover).
        juce::Image drawerArea() const
        {
            return testing_support::captureScreen ({ onScreen (editor->getWidth() / 2 - 140, 60), onScreen (editor->getWidth() / 2 + 140, 240) });
        }

        void close()
        {
            if (window != nullptr)
            {
                window->clearContentComponent();
                window->setVisible (false);
            }

            editor.reset();
            window.reset();
        }

        ~Instance() { close(); }
    };

    // Waits (as long as a loaded machine needs) until the drawer's area differs clearly from
    // what it showed before: the drawer has dropped in.
    bool showsChange (const Instance& instance, const juce::Image& before)
    {
        return testing_support::pumpUntil ([&] { return differingPixels (before, instance.drawerArea()) > 2000; }, 10000);
    }
}

// An editor closed with its preset drawer open must not leave the process's desktop a listener
// that the next mouse event, in the other instance's editor, would call into.
TEST (HostPresetsOnScreen, ClosingAnEditorWithItsDrawerOpenLeavesTheOtherInstanceWorking)
{
    GLOAM_REQUIRE_DISPLAY();

    Instance first, second;
    ASSERT_NE (first.plugin, nullptr);
    ASSERT_NE (second.plugin, nullptr);
    ASSERT_TRUE (first.open ({ 0, 0 }));
    ASSERT_TRUE (second.open ({ 40, 300 }));
    testing_support::pumpMessages (300);
    testing_support::settleDisplay();

    // Open the first editor's drawer by clicking its preset pill.
    const auto closed = first.drawerArea();
    ASSERT_TRUE (clickAt (first.pill()));
    ASSERT_TRUE (showsChange (first, closed)) << "the drawer did not open";

    // The host closes that editor with the drawer still open.
    first.close();
    testing_support::pumpMessages (100);

    // The pointer moves over the other editor and presses there.
    const auto otherEditor = second.onScreen (0, 0);
    const auto moveOver = [&]
    {
        for (int i = 0; i < 5; ++i)
        {
            const auto p = otherEditor + juce::Point<int> (100 + 80 * i, 400);
            EXPECT_TRUE (xdotool ({ "mousemove", "--sync", juce::String (p.x), juce::String (p.y) }));
            testing_support::pumpMessages (120);
        }
    };

    moveOver();
    ASSERT_TRUE (clickAt (second.onScreen (700, 400)));
    testing_support::pumpMessages (200);

    // JUCE 7's VST3 wrapper forgets the host's run loop for every editor of the plug-in when one
    // of two closes (they share it), so the plug-in hears nothing more until its last editor
    // closes (it then runs its own message loop again, which also follows the pointer for global
    // mouse listeners) or an editor opens. Both, with the pointer moving in between.
    second.close();
    testing_support::pumpMessages (200);
    moveOver();

    ASSERT_TRUE (second.open ({ 40, 300 }));
    testing_support::pumpMessages (300);
    testing_support::settleDisplay();
    moveOver();

    // Still alive, and the other editor's own drawer opens.
    const auto secondClosed = second.drawerArea();
    ASSERT_TRUE (clickAt (second.pill()));
    EXPECT_TRUE (showsChange (second, secondClosed)) << "the other editor's drawer did not open";

    // A press elsewhere in it closes that drawer again.
    ASSERT_TRUE (clickAt (second.onScreen (700, 400)));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return differingPixels (secondClosed, second.drawerArea()) < 200; }, 10000))
        << "the drawer did not close";

    second.close();
    testing_support::pumpMessages (50);
}
