#include "tests/support/Screen.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <array>
#include <atomic>

namespace juce
{
    // JUCE's own step of its message loop (juce_events, Linux). The project builds JUCE without
    // modal loops, so MessageManager::runDispatchLoopUntil is not there for tests to call.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testing_support
{
    namespace
    {
        // Errors by code, and the request that last caused each.
        std::array<std::atomic<int>, 256> errorCounts {};
        std::array<std::atomic<int>, 256> errorRequests {};

        int ignoreXError (void*, void* event)
        {
            if (const auto* e = static_cast<const XErrorEvent*> (event))
            {
                errorCounts[e->error_code].fetch_add (1);
                errorRequests[e->error_code].store (e->request_code);
            }

            return 0;
        }

        void* xlib()
        {
            static void* handle = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
            return handle;
        }

        juce::File outputFolder()
        {
            return juce::File (GLOAM_TEST_OUTPUT_DIR);
        }
    }

    bool prepareDisplay()
    {
        const char* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
            return false;

        static const bool handled = []
        {
            using Handler = int (*) (void*, void*);
            using SetHandler = Handler (*) (Handler);

            if (auto* lib = xlib())
                if (auto set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
                {
                    set (ignoreXError);
                    return true;
                }

            return false;
        }();

        return handled && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    int xErrorCount (int errorCode)
    {
        if (errorCode >= 0)
            return errorCode < 256 ? errorCounts[(size_t) errorCode].load() : 0;

        int all = 0;
        for (auto& c : errorCounts)
            all += c.load();
        return all;
    }

    juce::String describeXErrors()
    {
        juce::StringArray lines;

        for (size_t code = 0; code < errorCounts.size(); ++code)
            if (const int n = errorCounts[code].load(); n > 0)
                lines.add ("error code " + juce::String ((int) code) + " x" + juce::String (n) + " (last from request "
                           + juce::String (errorRequests[code].load()) + ")");

        return lines.isEmpty() ? juce::String ("none") : lines.joinIntoString ("; ");
    }

    void pumpMessages (int milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

        for (;;)
        {
            while (juce::dispatchNextMessageOnSystemQueue (true)) {}

            if (condition())
                return true;

            if (juce::Time::getMillisecondCounterHiRes() >= end)
                return false;

            juce::Thread::sleep (2);
        }
    }

    void settleDisplay()
    {
        // JUCE sends its queued X requests when it paints; a short spell of the message loop lets
        // every pending paint, and so every request before it, reach the server.
        pumpMessages (150);
    }

    juce::Image captureScreen (juce::Rectangle<int> area)
    {
        settleDisplay();

        const auto file = juce::File::createTempFile (".png");
        juce::ChildProcess import;
        const juce::StringArray command { "import", "-silent", "-window", "root",
                                          "-crop", juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                                                       + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                          "+repage", "png24:" + file.getFullPathName() };

        if (! import.start (command, juce::ChildProcess::wantStdErr) || ! import.waitForProcessToFinish (20000)
            || import.getExitCode() != 0)
        {
            ADD_FAILURE() << "screenshot failed: " << import.readAllProcessOutput();
            return {};
        }

        auto image = juce::ImageFileFormat::loadFrom (file);
        file.deleteFile();
        return image.convertedToFormat (juce::Image::ARGB);
    }

    ::testing::AssertionResult matchesGolden (const juce::Image& actual, const juce::String& goldenPath,
                                              int tolerance, double maxBadFraction)
    {
        if (! actual.isValid())
            return ::testing::AssertionFailure() << "no image to compare";

        const auto golden = juce::File (GLOAM_SOURCE_DIR).getChildFile ("tests").getChildFile (goldenPath);
        const auto name = golden.getFileNameWithoutExtension();

        auto writePng = [] (const juce::Image& image, const juce::File& file)
        {
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
        };

        if (juce::SystemStats::getEnvironmentVariable ("GLOAM_UPDATE_GOLDEN", {}) == "1")
        {
            if (! writePng (actual, golden))
                return ::testing::AssertionFailure() << "could not write " << golden.getFullPathName();

            return ::testing::AssertionSuccess() << "golden written: " << golden.getFullPathName();
        }

        if (! golden.existsAsFile())
            return ::testing::AssertionFailure() << "no golden image " << golden.getFullPathName()
                                                 << " (run once with GLOAM_UPDATE_GOLDEN=1 to make it)";

        const auto expected = juce::ImageFileFormat::loadFrom (golden).convertedToFormat (juce::Image::ARGB);

        if (expected.getBounds() != actual.getBounds())
        {
            writePng (actual, outputFolder().getChildFile (name + ".actual.png"));
            return ::testing::AssertionFailure() << "size " << actual.getWidth() << "x" << actual.getHeight()
                                                 << ", golden " << expected.getWidth() << "x" << expected.getHeight();
        }

        juce::Image diff (juce::Image::ARGB, actual.getWidth(), actual.getHeight(), true);
        int bad = 0, worst = 0;

        for (int y = 0; y < actual.getHeight(); ++y)
            for (int x = 0; x < actual.getWidth(); ++x)
            {
                const auto a = actual.getPixelAt (x, y), e = expected.getPixelAt (x, y);
                const int d = juce::jmax (std::abs (a.getRed() - e.getRed()), std::abs (a.getGreen() - e.getGreen()),
                                          std::abs (a.getBlue() - e.getBlue()), std::abs (a.getAlpha() - e.getAlpha()));
                worst = juce::jmax (worst, d);

                if (d > tolerance)
                {
                    ++bad;
                    diff.setPixelAt (x, y, juce::Colours::red);
                }
            }

        const double fraction = (double) bad / (double) (actual.getWidth() * actual.getHeight());

        if (fraction > maxBadFraction)
        {
            writePng (actual, outputFolder().getChildFile (name + ".actual.png"));
            writePng (diff, outputFolder().getChildFile (name + ".diff.png"));
            return ::testing::AssertionFailure() << bad << " pixels (" << fraction * 100.0 << " %) differ by more than "
                                                 << tolerance << " (worst " << worst << ") from " << golden.getFullPathName()
                                                 << "; see " << outputFolder().getFullPathName();
        }

        return ::testing::AssertionSuccess();
    }
}
