// How soon the running standalone program shows what a press asked for, the first time and later
// ones. Real input through the X server's XTEST extension (what xdotool does), timed from just
// before it is sent:
//   PLAY pressed (the pointer resting on it for REST_MS first, 1000 by default: long enough for
//   its tooltip to show, as when a user reads it): until the button shows its new caption,
//   that is until the button's pixels on screen first become the picture they then keep (the
//   pressed look in between does not count);
//   F11, leaving and returning to full screen: until the window has its new size on the X
//   server, and until every pixel of the window has been drawn anew at that size (the X
//   server's DAMAGE reports), its first full picture.
// An answer that does not come within 5 s counts as lost.
// Usage: gloamwood_first_reaction_probe [PRESSES [F11_PAIRS [REST_MS]]]
#include "ProbeSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace
{
    using probe::msOfDay;

    constexpr double answerWithinMs = 5000.0;

    struct Pixels
    {
        std::vector<std::uint32_t> data;
        bool operator== (const Pixels& other) const { return data == other.data; }
    };

    Pixels grab (Display* d, int x, int y, int w, int h)
    {
        Pixels p;
        if (XImage* image = XGetImage (d, DefaultRootWindow (d), x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
        {
            p.data.reserve ((size_t) (w * h));
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    p.data.push_back ((std::uint32_t) XGetPixel (image, i, j));
            XDestroyImage (image);
        }
        return p;
    }

    // Grabs the area until it stays the same for `calmMs`; gives up after `withinMs`.
    Pixels settled (Display* d, int x, int y, int w, int h, double calmMs, double withinMs)
    {
        const double end = msOfDay() + withinMs;
        auto last = grab (d, x, y, w, h);
        double since = msOfDay();

        while (msOfDay() < end && msOfDay() - since < calmMs)
        {
            usleep (5000);
            auto now = grab (d, x, y, w, h);
            if (! (now == last))
            {
                last = std::move (now);
                since = msOfDay();
            }
        }
        return last;
    }

    // Presses and releases the first button where the pointer is; returns when the area first
    // showed the picture it then kept for 400 ms (ms after the press), or nothing.
    std::optional<double> pressAndWatch (Display* d, int x, int y, int w, int h)
    {
        const auto before = settled (d, x, y, w, h, 150.0, 2000.0);

        const double sent = msOfDay();
        if (std::getenv ("GLOAM_PROBE_VERBOSE") != nullptr)
            std::printf ("    press sent at %.1f ms of the day\n", sent);
        XTestFakeButtonEvent (d, 1, True, CurrentTime);
        XSync (d, False);
        usleep (20 * 1000);
        XTestFakeButtonEvent (d, 1, False, CurrentTime);
        XSync (d, False);

        Pixels shown = before;
        double shownSince = 0.0;

        while (msOfDay() < sent + answerWithinMs)
        {
            auto now = grab (d, x, y, w, h);
            const double t = msOfDay();

            if (! (now == shown))
            {
                shown = std::move (now);
                shownSince = t;
            }
            else if (shownSince > 0.0 && ! (shown == before) && t - shownSince >= 400.0)
            {
                return shownSince - sent;
            }

            usleep (1000);
        }
        return std::nullopt;
    }

    // Which of the window's pixels have been drawn since it took its present size.
    struct Coverage
    {
        int width = 0, height = 0;
        std::vector<std::uint8_t> drawn;
        long remaining = 0;

        void reset (int w, int h)
        {
            width = w;
            height = h;
            drawn.assign ((size_t) (w * h), 0);
            remaining = (long) w * h;
        }

        void add (int x, int y, int w, int h)
        {
            const int x0 = std::max (0, x), y0 = std::max (0, y);
            const int x1 = std::min (width, x + w), y1 = std::min (height, y + h);
            for (int j = y0; j < y1; ++j)
                for (int i = x0; i < x1; ++i)
                    if (auto& p = drawn[(size_t) (j * width + i)]; p == 0)
                    {
                        p = 1;
                        --remaining;
                    }
        }
    };

    struct Answer
    {
        std::optional<double> resized, fullPicture;
    };

    // Presses F11; the window's next new size and the first full picture at it.
    Answer pressF11 (Display* d, Window window, int damageEvent, int& width, int& height)
    {
        const KeyCode f11 = XKeysymToKeycode (d, XK_F11);
        Answer answer;
        Coverage coverage;

        const double sent = probe::pressKey (d, f11);
        probe::handleEventsUntil (d, sent + answerWithinMs, [&] (const XEvent& e)
        {
            if (e.type == ConfigureNotify && e.xconfigure.window == window
                && (e.xconfigure.width != width || e.xconfigure.height != height))
            {
                width = e.xconfigure.width;
                height = e.xconfigure.height;
                answer.resized = msOfDay() - sent;
                coverage.reset (width, height);
            }
            else if (e.type == damageEvent + XDamageNotify && answer.resized)
            {
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&> (e);
                coverage.add (damage.area.x, damage.area.y, damage.area.width, damage.area.height);
                if (std::getenv ("GLOAM_PROBE_VERBOSE") != nullptr)
                    std::printf ("    +%.0f ms drawn %dx%d+%d+%d, %ld pixels left\n", msOfDay() - sent, damage.area.width,
                                 damage.area.height, damage.area.x, damage.area.y, coverage.remaining);
                if (coverage.remaining == 0)
                    answer.fullPicture = msOfDay() - sent;
            }
            return answer.fullPicture.has_value();
        });

        return answer;
    }

    void line (const char* what, const std::vector<std::optional<double>>& times)
    {
        std::printf ("%s:", what);
        for (const auto& t : times)
            t ? std::printf (" %.0f", *t) : std::printf (" lost");
        std::printf (" ms\n");
    }
}

int main (int argc, char** argv)
{
    const int presses = argc > 1 ? std::atoi (argv[1]) : 4;
    const int pairs = argc > 2 ? std::atoi (argv[2]) : 3;
    const int restMs = argc > 3 ? std::atoi (argv[3]) : 1000;

    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
    {
        std::fprintf (stderr, "no display\n");
        return 1;
    }

    int damageEvent = 0, damageError = 0;
    if (! XDamageQueryExtension (d, &damageEvent, &damageError))
    {
        std::fprintf (stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }

    const Window window = probe::findNamed (d, DefaultRootWindow (d), "GLOAMWOOD");
    if (window == 0)
    {
        std::fprintf (stderr, "no GLOAMWOOD window\n");
        return 1;
    }

    XWindowAttributes attributes {};
    XGetWindowAttributes (d, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);

    // PLAY: the editor lies inside the window's frame (a 26-pixel title bar and a 1-pixel border)
    // scaled by max(1, min(w / 1200, h / 700)); the button is (45, 7, 70, 30) in design units.
    const double scale = std::max (1.0, std::min ((attributes.width - 2) / 1200.0, (attributes.height - 28) / 700.0));
    const int bx = x + 1 + (int) std::floor (45 * scale), by = y + 27 + (int) std::floor (7 * scale);
    const int bw = (int) std::ceil (70 * scale), bh = (int) std::ceil (30 * scale);

    XTestFakeMotionEvent (d, -1, bx + bw / 2, by + bh / 2, CurrentTime);
    XSync (d, False);

    std::vector<std::optional<double>> playTimes;
    for (int i = 0; i < presses; ++i)
    {
        usleep ((useconds_t) restMs * 1000);
        playTimes.push_back (pressAndWatch (d, bx, by, bw, bh));
    }

    // Away from the button, so that its tooltip does not follow the window around.
    XTestFakeMotionEvent (d, -1, x + attributes.width - 10, y + attributes.height - 10, CurrentTime);
    XSelectInput (d, window, StructureNotifyMask);
    XDamageCreate (d, window, XDamageReportRawRectangles);
    XSync (d, False);
    usleep (500 * 1000);

    int width = attributes.width, height = attributes.height;
    while (XPending (d) > 0)
    {
        XEvent e;
        XNextEvent (d, &e);
    }

    std::vector<std::optional<double>> leaveSize, leavePicture, returnSize, returnPicture;
    for (int i = 0; i < pairs; ++i)
    {
        const auto leave = pressF11 (d, window, damageEvent, width, height);
        leaveSize.push_back (leave.resized);
        leavePicture.push_back (leave.fullPicture);
        usleep (800 * 1000);

        const auto back = pressF11 (d, window, damageEvent, width, height);
        returnSize.push_back (back.resized);
        returnPicture.push_back (back.fullPicture);
        usleep (800 * 1000);
    }

    line ("PLAY, each press until its new caption shows", playTimes);
    line ("F11 leaving full screen, new size", leaveSize);
    line ("F11 leaving full screen, first full picture", leavePicture);
    line ("F11 returning to full screen, new size", returnSize);
    line ("F11 returning to full screen, first full picture", returnPicture);
    XCloseDisplay (d);
    return 0;
}
