#pragma once

// What the input probes share: plain X clients of their own, without JUCE, that find the running
// standalone program's window and time what it does.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace probe
{
    // Local time of day in ms: the pointer tracer stamps its lines with the local clock to the ms.
    inline double msOfDay()
    {
        timeval tv {};
        gettimeofday (&tv, nullptr);
        tm local {};
        localtime_r (&tv.tv_sec, &local);
        return ((local.tm_hour * 60.0 + local.tm_min) * 60.0 + local.tm_sec) * 1000.0 + tv.tv_usec / 1000.0;
    }

    inline Window findNamed (Display* d, Window w, const char* name)
    {
        // JUCE names its windows in UTF-8, which XFetchName does not return.
        XTextProperty text {};
        if (XGetWMName (d, w, &text) != 0 && text.value != nullptr)
        {
            const bool match = text.nitems == std::strlen (name) && std::memcmp (text.value, name, text.nitems) == 0;
            XFree (text.value);
            if (match)
                return w;
        }

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree (d, w, &root, &parent, &children, &n) == 0)
            return 0;

        Window result = 0;
        for (unsigned int i = 0; i < n && result == 0; ++i)
            result = findNamed (d, children[i], name);

        if (children != nullptr)
            XFree (children);
        return result;
    }

    // Presses and releases a key through XTEST; returns when it was sent (ms of the day).
    inline double pressKey (Display* d, KeyCode key)
    {
        const double sent = msOfDay();
        XTestFakeKeyEvent (d, key, True, CurrentTime);
        XTestFakeKeyEvent (d, key, False, CurrentTime);
        XSync (d, False);
        return sent;
    }

    // Hands each event that arrives to `handle` until it returns true or the deadline passes;
    // true when it did.
    template <typename Handler>
    bool handleEventsUntil (Display* d, double deadline, Handler&& handle)
    {
        while (msOfDay() < deadline)
        {
            if (XPending (d) == 0)
            {
                pollfd p { ConnectionNumber (d), POLLIN, 0 };
                poll (&p, 1, 2);
                continue;
            }

            XEvent e;
            XNextEvent (d, &e);
            if (handle (e))
                return true;
        }
        return false;
    }

    // Median, 95th percentile and worst of the answered ones; how many of those sent were lost.
    inline void report (const char* what, std::vector<double> times, int sent)
    {
        const int lost = sent - (int) times.size();
        if (times.empty())
        {
            std::printf ("%s: %d sent, all lost\n", what, sent);
            return;
        }

        std::sort (times.begin(), times.end());
        auto at = [&] (double q) { return times[(size_t) std::min ((double) times.size() - 1, std::ceil (q * (double) times.size()) - 1)]; };
        std::printf ("%s: %d sent, %d lost; median %.0f ms, p95 %.0f ms, worst %.0f ms\n", what, sent, lost,
                     at (0.5), at (0.95), times.back());
    }
}
