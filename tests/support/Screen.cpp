/*
 * Drives and inspects windows on a live X display for tests. Input is produced by the xdotool
 * program and screenshots by import, while JUCE's message loop is run by hand so that this
 * process's windows can react. Most actions are a command followed by a wait for its effect, built
 * on pumpFor, runWhilePumping and movePointerTo. What JUCE believes about a window is checked
 * against the server's answer over a separate xcb connection. prepareDisplay comes first: it
 * installs the handler that counts X errors. Screenshots are finally judged against stored golden
 * images.
 */
#include "tests/support/Screen.h"
#include "tests/support/ImageDifference.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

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

        // Takes the place of Xlib's default handler, which ends the program. X error codes are a
        // single byte, so they always fit the 256 entries; the counters are atomic because an
        // error may surface on whichever thread is using Xlib.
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
            // A library already loaded in the process is not loaded again, so a handler set
            // through this handle also applies to the Xlib that JUCE uses. The handle is never
            // closed.
            static void* handle = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
            return handle;
        }

        juce::File outputFolder()
        {
            return juce::File (GLOAM_TEST_OUTPUT_DIR);
        }

        // A connection of the tests' own for asking the server how it shows a window.
        xcb_connection_t* ownConnection()
        {
            static xcb_connection_t* connection = xcb_connect (nullptr, nullptr);

            // xcb_connect returns an object even when it fails, so the error state has to be asked
            // for. It is asked on every call, because a connection can also break later.
            return connection != nullptr && xcb_connection_has_error (connection) == 0 ? connection : nullptr;
        }

        // In physical pixels, as the server counts them.
        struct Shown
        {
            juce::Point<int> topLeft;   // on the root window
            bool onRoot = false;        // a window of its own on the desktop, not inside another
        };

        // How the server shows this window, if it is viewable; nothing when it is unmapped, has
        // an unmapped parent or is unknown.
        std::optional<Shown> viewableAt (std::uint32_t window)
        {
            auto* c = ownConnection();
            if (c == nullptr)
                return {};

            using Reply = std::unique_ptr<void, decltype (&std::free)>;
            // Each reply is a malloc'ed block the caller owns, or null when the request failed,
            // for instance because the window is gone. The Reply beside it frees it on every way
            // out.
            const auto attributes = xcb_get_window_attributes_reply (c, xcb_get_window_attributes (c, window), nullptr);
            const Reply keepAttributes (attributes, &std::free);

            // The server calls a window viewable only if it and all its ancestors are mapped.
            if (attributes == nullptr || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                return {};

            const auto root = xcb_setup_roots_iterator (xcb_get_setup (c)).data->root;
            // The window's own (0, 0) expressed on the root gives its top left corner, however
            // deeply it is nested.
            const auto place = xcb_translate_coordinates_reply (c, xcb_translate_coordinates (c, window, root, 0, 0), nullptr);
            const Reply keepPlace (place, &std::free);
            const auto tree = xcb_query_tree_reply (c, xcb_query_tree (c, window), nullptr);
            const Reply keepTree (tree, &std::free);

            if (place == nullptr || tree == nullptr)
                return {};

            return Shown { { place->dst_x, place->dst_y }, tree->parent == root };
        }

        // Hears where the pointer's events reach a window of this process.
        struct PointerWitness : juce::MouseListener
        {
            explicit PointerWitness (juce::Component* w) : window (w)
            {
                // `true` includes events of nested children, so it does not matter which component
                // inside the window the pointer meets.
                if (window != nullptr)
                    window->addMouseListener (this, true);
            }

            ~PointerWitness() override
            {
                // The SafePointer turns null if the window is deleted during the wait, and then
                // there is nothing to unregister from.
                if (window != nullptr)
                    window->removeMouseListener (this);
            }

            // The source's own position: the event's screen position is worked out from where
            // its component is now, which a drag that scrolls the component has already moved.
            void heard (const juce::MouseEvent& e) { last = e.source.getScreenPosition().roundToInt(); }
            void mouseEnter (const juce::MouseEvent& e) override { heard (e); }
            void mouseMove (const juce::MouseEvent& e) override { heard (e); }
            // While a button is held JUCE reports drags instead of moves, so dragThrough depends
            // on this one.
            void mouseDrag (const juce::MouseEvent& e) override { heard (e); }

            juce::Component::SafePointer<juce::Component> window;
            std::optional<juce::Point<int>> last;
        };

        juce::StringArray xdotoolCommand (juce::StringArray args)
        {
            args.insert (0, "xdotool");
            return args;
        }
    }

    bool prepareDisplay()
    {
        const char* display = std::getenv ("DISPLAY");

        // Leaves before the static below is initialised, so a later call with DISPLAY set can
        // still install the handler.
        if (display == nullptr || *display == 0)
            return false;

        static const bool handled = []
        {
            using Handler = int (*) (void*, void*);
            using SetHandler = Handler (*) (Handler);

            if (auto* lib = xlib())
                if (auto set = reinterpret_cast<SetHandler> (dlsym (lib, "XSetErrorHandler")))
                {
                    // Installed before JUCE is asked for its displays just below, so an error
                    // raised by that query is already counted.
                    set (ignoreXError);
                    return true;
                }

            return false;
        }();

        return handled && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    int xErrorCount (int errorCode)
    {
        // A negative code asks for the sum over all codes; one beyond 255 cannot occur and gives
        // 0.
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

        // Two errors of code 3, the later from request 20, read "error code 3 x2 (last from
        // request 20)". Codes that never occurred are left out.
        for (size_t code = 0; code < errorCounts.size(); ++code)
            if (const int n = errorCounts[code].load(); n > 0)
                lines.add ("error code " + juce::String ((int) code) + " x" + juce::String (n) + " (last from request "
                           + juce::String (errorRequests[code].load()) + ")");

        return lines.isEmpty() ? juce::String ("none") : lines.joinIntoString ("; ");
    }

    namespace
    {
        // Runs the message loop until the condition holds or this many ms have passed.
        bool pumpFor (const std::function<bool()>& condition, double milliseconds)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

            for (;;)
            {
                // The queue is emptied before the condition is tested, so the condition sees the
                // effect of everything that has arrived.
                while (juce::dispatchNextMessageOnSystemQueue (true)) {}

                if (condition())
                    return true;

                // Tested after the condition, so the condition gets at least one try even with a
                // wait of 0 ms.
                if (juce::Time::getMillisecondCounterHiRes() >= end)
                    return false;

                // A short sleep keeps the wait from occupying a processor that the server or the
                // helper program needs.
                juce::Thread::sleep (2);
            }
        }
    }

    void pumpMessages (int milliseconds)
    {
        // The condition never holds, so this lasts the full time; it is not stretched for
        // sanitizer builds as pumpUntil is.
        pumpFor ([] { return false; }, milliseconds);
    }

    bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        // A sanitizer build runs the program several times slower: what a user waits for then
        // comes that much later, and a wait here gives up that much later too.
       #if defined(__SANITIZE_THREAD__)
        constexpr double slowness = 20.0;
       #elif defined(__SANITIZE_ADDRESS__)
        constexpr double slowness = 6.0;
       #else
        constexpr double slowness = 1.0;
       #endif
        // A wait of 5000 ms may last 30000 ms under AddressSanitizer and 100000 ms under
        // ThreadSanitizer. It still ends as soon as the condition holds.
        return pumpFor (condition, timeoutMilliseconds * slowness);
    }

    bool waitUntilOnScreen (const juce::Component& c, int timeoutMilliseconds)
    {
        // Holds the latest reason for waiting, for the failure message.
        juce::String seen = "no window";

        // JUCE's own view comes first: without a peer there is no window to ask the server about.
        // Both are fetched anew on each round, as the window may be created or replaced while the
        // wait runs.
        const bool shown = pumpUntil ([&]
        {
            auto* top = c.getTopLevelComponent();
            auto* peer = top != nullptr ? top->getPeer() : nullptr;

            if (peer == nullptr || ! c.isShowing())
                return false;

            // On Linux the native handle is the X window's id carried in a pointer, and ids fit 32
            // bits.
            const auto server = viewableAt ((std::uint32_t) reinterpret_cast<std::uintptr_t> (peer->getNativeHandle()));

            if (! server.has_value())
            {
                seen = "not viewable";
                return false;
            }

            // Inside another program's window (a host's frame) the place is that program's.
            if (! server->onRoot)
                return true;

            // The server works in physical pixels and JUCE in logical ones. On a single display at
            // the origin with a scale of 2, a window JUCE has at (100, 50) must be at (200, 100)
            // on the server.
            const auto expected = juce::Desktop::getInstance().getDisplays().logicalToPhysical (top->getScreenPosition());
            seen = "at " + server->topLeft.toString() + ", JUCE has it at " + expected.toString();
            return server->topLeft == expected;
        }, timeoutMilliseconds);

        if (! shown)
            ADD_FAILURE() << "the window is not on screen after " << timeoutMilliseconds << " ms: " << seen;

        return shown;
    }

    bool showOnDesktop (juce::Component& c, juce::Point<int> topLeft)
    {
        // Place and visibility are set before the window exists, so it is created where it
        // belongs. Style flags of 0 ask for no title bar or border.
        c.setTopLeftPosition (topLeft);
        c.setVisible (true);
        c.addToDesktop (0);
        return waitUntilOnScreen (c);
    }

    bool runWhilePumping (const juce::StringArray& command, int timeoutMilliseconds)
    {
        juce::ChildProcess process;

        // Flags of 0 leave the program's output uncaptured. A program that cannot be started gives
        // false without a test failure of its own, so callers have to check the result.
        if (! process.start (command, 0))
            return false;

        // The loop runs during the wait because the program's input is meant for windows of this
        // very process; a blocking wait would leave their events unhandled.
        if (! pumpUntil ([&] { return ! process.isRunning(); }, timeoutMilliseconds))
        {
            ADD_FAILURE() << command.joinIntoString (" ") << " did not finish within " << timeoutMilliseconds << " ms";
            process.kill();
            return false;
        }

        // Whatever the program's input made of the windows.
        pumpUntil ([] { return false; }, 10);
        return process.getExitCode() == 0;
    }

    bool movePointerTo (juce::Point<int> screen)
    {
        // Moving the pointer to where it already is produces no event, so waiting for one would
        // run into the timeout.
        if (juce::Desktop::getInstance().getMousePosition() == screen)
            return true;

        // A window of this process under the point: it must hear the pointer arrive.
        auto* under = juce::Desktop::getInstance().findComponentAt (screen);
        // Listening starts before the pointer moves, or its arrival could be missed. The whole
        // top-level window is watched, as the component found may not be the one that gets the
        // event.
        PointerWitness witness (under != nullptr ? under->getTopLevelComponent() : nullptr);

        if (! runWhilePumping (xdotoolCommand ({ "mousemove", juce::String (screen.x), juce::String (screen.y) })))
            return false;

        // With no window of ours at that point nobody here can hear the pointer, so xdotool's
        // success has to do.
        if (under == nullptr)
            return true;

        // One pixel of leeway allows for rounding between physical and logical positions: for a
        // target of (200, 100), a report of (201, 100) is accepted and (202, 100) is not.
        const bool heard = pumpUntil ([&] { return witness.last.has_value() && witness.last->getDistanceFrom (screen) <= 1; }, 5000);

        if (! heard)
            ADD_FAILURE() << "the window under " << screen.toString() << " did not hear the pointer arrive (last heard at "
                          << (witness.last.has_value() ? witness.last->toString() : juce::String ("nothing")) << ")";

        return heard;
    }

    bool clickAt (juce::Point<int> screen)
    {
        // The click is sent only once the pointer is known to have arrived, so it cannot land on
        // the place it came from.
        return movePointerTo (screen) && runWhilePumping (xdotoolCommand ({ "click", "1" }));
    }

    bool dragThrough (const std::vector<juce::Point<int>>& screenPoints)
    {
        // The button goes down at the first point and comes up at the last. Three points give a
        // move, a press, two moves and a release; an empty list is refused.
        if (screenPoints.empty() || ! movePointerTo (screenPoints.front())
            || ! runWhilePumping (xdotoolCommand ({ "mousedown", "1" })))
            return false;

        // Each point must be heard before the next is sent, so the component sees every stage of
        // the drag and not just its end.
        for (size_t i = 1; i < screenPoints.size(); ++i)
            if (! movePointerTo (screenPoints[i]))
                return false;

        return runWhilePumping (xdotoolCommand ({ "mouseup", "1" }));
    }

    bool scrollWheelAt (juce::Point<int> screen, int notches)
    {
        // X reports the wheel as presses of buttons 4 (up) and 5 (down), one per notch.
        const auto button = juce::String (notches > 0 ? 5 : 4);
        // 3 notches become three clicks of button 5, 30 ms apart, and -3 three clicks of button 4.
        // With 0 the pointer is only moved.
        return movePointerTo (screen)
               && (notches == 0
                   || runWhilePumping (xdotoolCommand ({ "click", "--repeat", juce::String (std::abs (notches)),
                                                          "--delay", "30", button })));
    }

    bool pressKeys (const juce::StringArray& keys)
    {
        // "key" goes in front of the names and xdotoolCommand puts the program before that:
        // "ctrl+z" becomes "xdotool key ctrl+z". The keys go wherever the server has its focus;
        // nothing here sets it.
        auto command = keys;
        command.insert (0, "key");
        return runWhilePumping (xdotoolCommand (command));
    }

    int viewableTopLevelWindows()
    {
        auto* c = ownConnection();
        // -1 means the server could not be asked, which a test must tell apart from 0 windows.
        if (c == nullptr)
            return -1;

        using Reply = std::unique_ptr<void, decltype (&std::free)>;
        const auto root = xcb_setup_roots_iterator (xcb_get_setup (c)).data->root;
        const auto tree = xcb_query_tree_reply (c, xcb_query_tree (c, root), nullptr);
        const Reply keepTree (tree, &std::free);

        if (tree == nullptr)
            return -1;

        // The array lies inside the tree reply, so `keepTree` has to outlive the loop. It lists
        // the direct children of the root, whichever program they belong to.
        const auto* children = xcb_query_tree_children (tree);
        int viewable = 0;

        for (int i = 0; i < xcb_query_tree_children_length (tree); ++i)
        {
            const auto attributes = xcb_get_window_attributes_reply (c, xcb_get_window_attributes (c, children[i]), nullptr);
            const Reply keep (attributes, &std::free);
            // A window closed since the list was made has no attributes to return and is not
            // counted.
            viewable += attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0;
        }

        return viewable;
    }

    void settleDisplay()
    {
        // JUCE sends its queued X requests when it paints; a short spell of the message loop lets
        // every pending paint, and so every request before it, reach the server.
        pumpMessages (150);
    }

    namespace
    {
        juce::Image captureNow (juce::Rectangle<int> area)
        {
            const auto file = juce::File::createTempFile (".png");
            juce::ChildProcess import;
            // The crop is written as width x height + x + y: an area of 300 x 200 at (10, 20)
            // becomes "300x200+10+20". "+repage" drops the offset the crop would leave in the
            // file, and "png24:" fixes the pixel format.
            const juce::StringArray command { "import", "-silent", "-window", "root",
                                              "-crop", juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                                                           + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY()),
                                              "+repage", "png24:" + file.getFullPathName() };

            // This wait does not run the message loop, so the message thread paints nothing while
            // the picture is taken. Only the error stream is read, for the failure message.
            if (! import.start (command, juce::ChildProcess::wantStdErr) || ! import.waitForProcessToFinish (20000)
                || import.getExitCode() != 0)
            {
                ADD_FAILURE() << "screenshot failed: " << import.readAllProcessOutput();
                return {};
            }

            auto image = juce::ImageFileFormat::loadFrom (file);
            file.deleteFile();
            // Golden images are converted to the same format, so the comparison of channels, alpha
            // included, is like for like.
            return image.convertedToFormat (juce::Image::ARGB);
        }

        bool updatingGoldens()
        {
            return juce::SystemStats::getEnvironmentVariable ("GLOAM_UPDATE_GOLDEN", {}) == "1";
        }

    

        ::testing::AssertionResult judgeAgainstGolden (const juce::Image& actual, const juce::String& goldenPath,
                                                       int tolerance, double maxBadFraction, bool keepFiles)
        {
            // A failed screenshot arrives here as an invalid image. It is turned away before the
            // golden can be overwritten with it.
            if (! actual.isValid())
                return ::testing::AssertionFailure() << "no image to compare";

            const auto golden = juce::File (GLOAM_SOURCE_DIR).getChildFile ("tests").getChildFile (goldenPath);
            const auto name = golden.getFileNameWithoutExtension();

            auto writePng = [] (const juce::Image& image, const juce::File& file)
            {
                file.getParentDirectory().createDirectory();
                // A FileOutputStream appends to a file that exists, so an older picture has to go
                // first.
                file.deleteFile();
                juce::FileOutputStream out (file);
                return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
            };

            // `keepFiles` marks the final judgement. Trial judgements made while polling pass
            // false and write neither goldens nor diagnostic pictures.
            if (updatingGoldens() && keepFiles)
            {
                if (! writePng (actual, golden))
                    return ::testing::AssertionFailure() << "could not write " << golden.getFullPathName();

                return ::testing::AssertionSuccess() << "golden written: " << golden.getFullPathName();
            }

            if (! golden.existsAsFile())
                return ::testing::AssertionFailure() << "no golden image " << golden.getFullPathName()
                                                     << " (run once with GLOAM_UPDATE_GOLDEN=1 to make it)";

            const auto expected = juce::ImageFileFormat::loadFrom (golden).convertedToFormat (juce::Image::ARGB);

            // The loop below reads both images at the same coordinates, so the sizes must agree. A
            // golden that cannot be decoded has no size and fails here too.
            if (expected.getBounds() != actual.getBounds())
            {
                if (keepFiles)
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
                    // The largest difference in one channel decides, not the sum: with a tolerance
                    // of 8, a pixel off by 8 in every channel passes and one off by 9 in red alone
                    // does not.
                    const int d = juce::jmax (std::abs (a.getRed() - e.getRed()), std::abs (a.getGreen() - e.getGreen()),
                                              std::abs (a.getBlue() - e.getBlue()), std::abs (a.getAlpha() - e.getAlpha()));
                    worst = juce::jmax (worst, d);

                    if (d > tolerance)
                    {
                        ++bad;
                        diff.setPixelAt (x, y, juce::Colours::red);
                    }
                }

            // In a 100 x 50 picture, 10 bad pixels are a fraction of 0.002. That fails a limit of
            // 0.001, while 5 bad pixels meet it exactly and pass.
            const double fraction = (double) bad / (double) (actual.getWidth() * actual.getHeight());

            if (fraction > maxBadFraction)
            {
                if (keepFiles)
                {
                    writePng (actual, outputFolder().getChildFile (name + ".actual.png"));
                    writePng (diff, outputFolder().getChildFile (name + ".diff.png"));
                }
                return ::testing::AssertionFailure() << bad << " pixels (" << fraction * 100.0 << " %) differ by more than "
                                                     << tolerance << " (worst " << worst << ") from " << golden.getFullPathName()
                                                     << "; see " << outputFolder().getFullPathName();
            }

            return ::testing::AssertionSuccess();
        }
    }

    juce::Image captureScreen (juce::Rectangle<int> area)
    {
        // The pause lets pending paints reach the screen first; captureNow itself does not wait
        // for any.
        settleDisplay();
        return captureNow (area);
    }

    ::testing::AssertionResult screenMatchesGolden (juce::Rectangle<int> area, const juce::String& goldenPath,
                                                    int tolerance, double maxBadFraction, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
        juce::Image shot, previous;

        for (;;)
        {
            // Windows get a chance to paint between shots, as captureNow does not run the message
            // loop.
            pumpMessages (20);
            previous = shot;
            shot = captureNow (area);

            // When goldens are being made there is nothing to compare with, so the picture counts
            // as finished once two shots in a row are the same. Otherwise the first shot that
            // matches ends the wait, and animations or slow paints get until the deadline.
            const bool ready = updatingGoldens() ? sameImages (shot, previous)
                                                 : shot.isValid() && (bool) judgeAgainstGolden (shot, goldenPath, tolerance, maxBadFraction, false);

            // The last shot is judged once more, now with files kept: this writes the golden, or
            // the pictures that explain a failure. At least one shot is taken, however short the
            // timeout.
            if (ready || juce::Time::getMillisecondCounterHiRes() >= end)
                return matchesGolden (shot, goldenPath, tolerance, maxBadFraction);
        }
    }

    ::testing::AssertionResult matchesGolden (const juce::Image& actual, const juce::String& goldenPath,
                                              int tolerance, double maxBadFraction)
    {
        return judgeAgainstGolden (actual, goldenPath, tolerance, maxBadFraction, true);
    }
}
