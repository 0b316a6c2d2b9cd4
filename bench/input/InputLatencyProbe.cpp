// How long real input waits before the running standalone program handles it. Presses keys and
// clicks through the X server's XTEST extension (what xdotool does) on the program's window and
// times each from just before it is sent:
//   clicks on the world view, until the program's pointer tracer writes the press's "L1 down"
//   line (QX_TOUCH_TRACE: the line is written by JUCE's mouse-down dispatch, the editor's
//   handler of the press);
//   F11, until the window's new size reaches the X server (the editor's key handler toggles full
//   screen; what the user sees).
// An input with no answer within 5 s counts as lost. Prints median, 95th percentile and worst.
// Usage: gloamwood_input_probe TRACE_FILE [CLICKS [KEYS]]
#include "ProbeSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
    using probe::msOfDay;

    constexpr double answerWithinMs = 5000.0;

    // The time of the "L1 down" line of a press at this point, read on from this many bytes of
    // the trace, waiting for it (the line of an earlier press that came late is passed over).
    std::optional<double> waitForDownLine (const char* traceFile, std::streamoff& readUpTo, int px, int py, double deadline)
    {
        while (msOfDay() < deadline)
        {
            std::ifstream in (traceFile);
            in.seekg (readUpTo);
            std::string line;
            std::streamoff at = readUpTo;

            while (std::getline (in, line))
            {
                if (in.eof())
                    break;   // a line still being written

                at += (std::streamoff) line.size() + 1;
                int h = 0, m = 0, s = 0, ms = 0;
                // The tracer converts the press's position from the scaled editor to the screen:
                // it may be a pixel off.
                const auto at = line.find (" L1 down ");
                const auto where = line.find (" at ", at == std::string::npos ? 0 : at);
                int lx = 0, ly = 0;
                if (at != std::string::npos && where != std::string::npos
                    && std::sscanf (line.c_str() + where, " at %d,%d", &lx, &ly) == 2
                    && std::abs (lx - px) <= 2 && std::abs (ly - py) <= 2
                    && std::sscanf (line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) == 4)
                {
                    readUpTo = at;
                    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
                }
            }

            readUpTo = at;
            usleep (1000);
        }

        return std::nullopt;
    }

    std::streamoff fileSize (const char* path)
    {
        std::ifstream in (path, std::ios::ate);
        return in ? (std::streamoff) in.tellg() : 0;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s TRACE_FILE [CLICKS [KEYS]]\n", argv[0]);
        return 2;
    }

    const char* trace = argv[1];
    const int clicks = argc > 2 ? std::atoi (argv[2]) : 40;
    const int keys = argc > 3 ? std::atoi (argv[3]) : 40;

    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }

    const Window window = probe::findNamed (d, DefaultRootWindow (d), "GLOAMWOOD");
    if (window == 0)
    {
        std::fprintf (stderr, "no GLOAMWOOD window\n");
        return 1;
    }

    XSelectInput (d, window, StructureNotifyMask);
    XWindowAttributes attributes {};
    XGetWindowAttributes (d, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);

    std::mt19937 rng (7);
    std::uniform_int_distribution<int> pause (150, 350);

    // Clicks in the middle of the world view (right of the rail, above the strip).
    std::vector<double> clickTimes;
    const int cx = x + attributes.width * 6 / 10, cy = y + attributes.height * 45 / 100;
    XTestFakeMotionEvent (d, -1, cx, cy, CurrentTime);
    XSync (d, False);
    usleep (300 * 1000);
    std::streamoff readUpTo = fileSize (trace);

    for (int i = 0; i < clicks; ++i)
    {
        // A point of its own for each press: its line is told from the others by it, and no
        // two presses make a double tap.
        const int px = cx + (i % 16) * 12 - 96, py = cy + (i / 16) * 12 - 24;
        XTestFakeMotionEvent (d, -1, px, py, CurrentTime);
        XSync (d, False);
        usleep (60 * 1000);

        const double sent = msOfDay();
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XSync (d, False);
        usleep (20 * 1000);
        XTestFakeButtonEvent (d, 1, False, CurrentTime);
        XSync (d, False);

        if (auto heard = waitForDownLine (trace, readUpTo, px, py, sent + answerWithinMs))
            clickTimes.push_back (*heard - sent);

        usleep ((useconds_t) pause (rng) * 1000);
    }

    // F11, each toggling full screen; the answer is the window's next new size.
    std::vector<double> keyTimes;
    const KeyCode f11 = XKeysymToKeycode (d, XK_F11);
    int width = attributes.width, height = attributes.height;

    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
        if (e.type == ConfigureNotify)
            width = e.xconfigure.width, height = e.xconfigure.height;
    }

    for (int i = 0; i < keys; ++i)
    {
        const double sent = probe::pressKey (d, f11);
        probe::handleEventsUntil (d, sent + answerWithinMs, [&] (const XEvent& e)
        {
            if (e.type != ConfigureNotify || (e.xconfigure.width == width && e.xconfigure.height == height))
                return false;

            width = e.xconfigure.width;
            height = e.xconfigure.height;
            keyTimes.push_back (msOfDay() - sent);
            return true;
        });

        usleep ((useconds_t) (pause (rng) + 300) * 1000);
    }

    probe::report ("clicks", clickTimes, clicks);
    probe::report ("keys", keyTimes, keys);
    XCloseDisplay (d);
    return 0;
}
