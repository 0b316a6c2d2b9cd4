// The plug-in's editor opened and closed in a host window under Xvfb (see tests/support/Screen.h).
#include "tests/host/HostFixture.h"
#include "tests/support/Screen.h"
#include "platform/MemoryRelease.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
    // Resident memory and thread count of this process, from /proc.
    struct ProcessUse
    {
        long residentKb = 0;
        int threads = 0;

        static ProcessUse now()
        {
            ProcessUse u;
            juce::StringArray lines;
            lines.addLines (juce::File ("/proc/self/status").loadFileAsString());

            for (const auto& line : lines)
            {
                if (line.startsWith ("VmRSS:"))
                    u.residentKb = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
                else if (line.startsWith ("Threads:"))
                    u.threads = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            }

            return u;
        }
    };

    // Resident size once the allocator has handed its free pages back: what is really in use,
    // not what glibc keeps for later.
    long trimmedResidentKb()
    {
        platform::releaseFreedMemory();
        return ProcessUse::now().residentKb;
    }

    // Least-squares slope of the readings against their index.
    double slopePerSample (const std::vector<long>& values)
    {
        const double n = (double) values.size();
        double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
        for (size_t i = 0; i < values.size(); ++i)
        {
            const double x = (double) i, y = (double) values[i];
            sumX += x; sumY += y; sumXY += x * y; sumXX += x * x;
        }
        const double denominator = n * sumXX - sumX * sumX;
        return denominator > 0 ? (n * sumXY - sumX * sumY) / denominator : 0.0;
    }

    juce::String describe (const std::vector<long>& values)
    {
        juce::StringArray parts;
        for (auto v : values)
            parts.add (juce::String (v));
        return parts.joinIntoString (" ");
    }

    // The host's audio thread: blocks of the world, at about the pace a device asks for them.
    class AudioThread
    {
    public:
        explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p), thread ([this] { run(); }) {}

        ~AudioThread()
        {
            stop.store (true);
            thread.join();
        }

        int blocks() const { return blocksDone.load(); }
        bool allFinite() const { return finite.load(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            while (! stop.load())
            {
                buffer.clear();
                midi.clear();
                plugin.processBlock (buffer, midi);

                host::SampleCheck check;
                check.add (buffer, buffer.getNumSamples());
                if (! check.finite)
                    finite.store (false);

                blocksDone.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> stop { false };
        std::atomic<int> blocksDone { 0 };
        std::atomic<bool> finite { true };
        std::thread thread;
    };

    // Opens the plug-in's editor in a window of the host's, lets it run and closes it again.
    // With `settingsOpen` the editor opened its settings dialog, a window of its own, which must
    // show and then go with the editor. Afterwards the screen shows what it showed before.
    void openAndClose (juce::AudioPluginInstance& plugin, int showMilliseconds, bool settingsOpen = false)
    {
        const int windowsBefore = testing_support::viewableTopLevelWindows();

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
        ASSERT_NE (editor, nullptr);

        juce::DocumentWindow window ("Gloamwood (hosted)", juce::Colours::black, juce::DocumentWindow::closeButton);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (40, 40);
        window.setVisible (true);

        ASSERT_TRUE (testing_support::pumpUntil ([&] { return editor->isShowing(); }, 3000));

        // The host's window, and the dialog's beside it.
        const int shown = windowsBefore + (settingsOpen ? 2 : 1);
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return testing_support::viewableTopLevelWindows() >= shown; }, 3000))
            << testing_support::viewableTopLevelWindows() << " windows shown, " << windowsBefore << " before";

        testing_support::pumpMessages (showMilliseconds);

        window.clearContentComponent();
        window.setVisible (false);
        editor.reset();
        testing_support::pumpMessages (20);

        EXPECT_TRUE (testing_support::pumpUntil ([&] { return testing_support::viewableTopLevelWindows() == windowsBefore; }, 3000))
            << testing_support::viewableTopLevelWindows() << " windows left on the screen, " << windowsBefore << " before";
    }

    // Sets the editor's test switches for one editor.
    struct ScopedSwitches
    {
        explicit ScopedSwitches (std::vector<const char*> n) : names (std::move (n))
        {
            for (auto* name : names)
                setenv (name, "1", 1);
        }

        ~ScopedSwitches()
        {
            for (auto* name : names)
                unsetenv (name);
        }

        std::vector<const char*> names;
    };
}

TEST (HostEditorOnScreen, OpensAndClosesDozensOfTimesWhileTheWorldRuns)
{
    GLOAM_REQUIRE_DISPLAY();

    auto plugin = host::load (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    plugin->enableAllBuses();
    plugin->prepareToPlay (48000.0, 512);

    {
        AudioThread audio (*plugin);

        // The first few settle what stays for the process (fonts, caches, the plug-in's message
        // thread and timers); after them nothing should grow.
        for (int i = 0; i < 4; ++i)
            openAndClose (*plugin, 200);

        testing_support::pumpMessages (300);
        const long residentBeforeKb = trimmedResidentKb();
        const auto before = ProcessUse::now();
        std::vector<long> residentKb;
        const int errorsBefore = testing_support::xErrorCount();
        const int atomErrorsBefore = testing_support::xErrorCount (5);

        constexpr int cycles = 30;
        for (int i = 0; i < cycles; ++i)
        {
            SCOPED_TRACE (i);

            // Every third editor closes with the world flyout, a strip popup and the settings
            // dialog open, each over its backdrop or in its own window.
            const bool overlays = i % 3 == 1;
            const ScopedSwitches switches (overlays ? std::vector<const char*> { "QX_UITEST_WORLDS", "QX_UITEST_STRIP_POPUP", "QX_UITEST_SETTINGS" }
                                                    : std::vector<const char*> {});

            openAndClose (*plugin, i % 5 == 0 ? 300 : 60, overlays);
            residentKb.push_back (trimmedResidentKb());
        }

        // Threads that an editor started end with it.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return ProcessUse::now().threads <= before.threads; }, 3000))
            << ProcessUse::now().threads << " threads, " << before.threads << " before";

        const auto after = ProcessUse::now();
        const double perEditorKb = slopePerSample (residentKb);
        std::cout << "editor cycle: " << cycles << " opens, resident " << residentBeforeKb << " -> " << residentKb.back()
                  << " kB (" << perEditorKb << " kB per editor), threads " << before.threads << " -> " << after.threads
                  << ", X errors: " << testing_support::describeXErrors() << std::endl;

        // A leaked editor costs well over a megabyte (its images alone): the trend of the resident
        // size over the editors shows it. Single readings jump by a few megabytes either way (the
        // GL driver's buffers come and go with the frames in flight), so the ends alone would not.
        EXPECT_LT (perEditorKb, 300.0) << "resident memory (kB) after each editor: " << describe (residentKb);

        // A display without a window manager answers some of JUCE's property requests with
        // BadAtom; any other error (a window or drawable used after it was destroyed) is a fault.
        const int otherErrors = (testing_support::xErrorCount() - errorsBefore) - (testing_support::xErrorCount (5) - atomErrorsBefore);
        EXPECT_EQ (otherErrors, 0) << testing_support::describeXErrors();

        EXPECT_GT (audio.blocks(), 100);
        EXPECT_TRUE (audio.allFinite());
    }

    plugin->releaseResources();
}
