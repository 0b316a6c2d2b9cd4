/*
 * Turns a scale schedule into one line of text inside a buffer the caller owns, and reports
 * whether tracing is switched on. The formatter sends each character through a small bounded
 * writer, so the pieces need no length checks of their own and a full buffer simply swallows the
 * rest. Numbers are built digit by digit from integers, apart from very large values.
 */
#include "processor/music/LensTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    struct Writer
    {
        char* p;
        char* end; // one before the terminator's place

        // Once p reaches end it stays there, so later text is dropped and the place for the
        // terminator remains free.
        void put (char c) noexcept
        {
            if (p < end)
                *p++ = c;
        }

        void text (const char* s) noexcept
        {
            while (*s != 0)
                put (*s++);
        }

        // Digits come out lowest first and are written back in reverse. The do loop makes zero
        // print as "0", and 24 places hold the 20 digits of the largest 64-bit value.
        void unsignedInteger (unsigned long long v) noexcept
        {
            char digits[24];
            int n = 0;
            do
            {
                digits[n++] = (char) ('0' + (int) (v % 10));
                v /= 10;
            } while (v != 0);
            while (n > 0)
                put (digits[--n]);
        }

        void integer (long long v) noexcept
        {
            if (v < 0)
            {
                put ('-');
                // Subtracting in unsigned arithmetic gives the right magnitude even for the most
                // negative value, which has no positive signed counterpart.
                unsignedInteger (0ull - (unsigned long long) v);
            }
            else
            {
                unsignedInteger ((unsigned long long) v);
            }
        }

        // Rounds once, on the scaled value, so a carry reaches the whole part: 1.9996 with 3
        // decimals becomes 2000 and prints as "2.000". The scale must fit 64 bits, which allows at
        // most 19 decimals.
        void fixed (double v, int decimals) noexcept
        {
            if (std::isnan (v))
                return text ("nan");
            if (std::isinf (v))
                return text (v < 0 ? "-inf" : "inf");

            unsigned long long scale = 1;
            for (int i = 0; i < decimals; ++i)
                scale *= 10;

            const double scaled = std::round (std::abs (v) * (double) scale);
            // Below this bound the conversion to unsigned long long is in range.
            if (scaled >= 9.0e18)
            {
                // Far beyond any bar position a host reports; exponent form keeps it short.
                char buffer[40];
                std::snprintf (buffer, sizeof (buffer), "%.*e", decimals, v);
                return text (buffer);
            }

            const auto whole = (unsigned long long) scaled;
            // A negative value that rounds to zero gets no sign: -0.0004 with 3 decimals prints as
            // "0.000".
            if (v < 0 && whole != 0)
                put ('-');
            unsignedInteger (whole / scale);

            if (decimals > 0)
            {
                put ('.');
                char digits[24];
                auto frac = whole % scale;
                // Filling from the back keeps leading zeros, so a fraction of 46 with 3 decimals
                // becomes "046".
                for (int i = decimals - 1; i >= 0; --i)
                {
                    digits[i] = (char) ('0' + (int) (frac % 10));
                    frac /= 10;
                }
                for (int i = 0; i < decimals; ++i)
                    put (digits[i]);
            }
        }
    };
}

namespace lensTrace
{
    bool enabled() noexcept
    {
        // The static is initialised once, even with several threads calling, so later changes to
        // the environment have no effect.
        static const bool on = []
        {
            const char* value = std::getenv ("QX_LENS_TRACE");
            return value != nullptr && *value != 0;
        }();
        return on;
    }

    int format (char* out, int capacity, double bars, const ScaleSchedule& schedule, double sampleRate) noexcept
    {
        if (out == nullptr || capacity <= 0)
            return 0;

        Writer w { out, out + capacity - 1 };
        w.text ("lens @ ");
        w.fixed (bars, 3);
        w.text (" bars:");

        // A rate of zero or below becomes 1, which keeps the division below defined. An entry time
        // of 72000 at 48000 prints as "1.50".
        const double rate = std::max (sampleRate, 1.0);
        const int count = std::clamp<int> (schedule.count, 0, ScaleSchedule::maxEntries);

        for (int i = 0; i < count; ++i)
        {
            const auto& entry = schedule.entries[(size_t) i];
            w.text (" [+");
            w.fixed ((double) entry.time / rate, 2);
            w.text ("s root ");
            w.integer (entry.state.root);
            w.put (']');
        }

        // The newline also goes through put, so a line that was cut short may lack it; the
        // returned length leaves out the terminator.
        w.put ('\n');
        *w.p = 0;
        return (int) (w.p - out);
    }
}
