/*
 * Converts between sample positions and x coordinates. A map is built first, plain or bent by a
 * lens, and mapX then applies it; the searches run the other way by probing mapX at frame ends, so
 * they use the same bend as the forward mapping.
 */
#include "ui/world/ViewMap.h"

#include <algorithm>
#include <cmath>

namespace gloam
{
    ViewMap plainViewMap (float width, double writePos, double sampleRate) noexcept
    {
        ViewMap m;
        m.rightPos = writePos;
        m.rightX = width;
        // At 50000 Hz a 1450 px view gives 1450 / 29 / 50000 = 0.001 px per sample. Without a
        // valid rate the scale is 0, which puts every position at the right edge.
        m.pxPerSample = sampleRate > 0.0 ? (float) (width / viewSeconds / sampleRate) : 0.0f;
        return m;
    }

    ViewMap lensViewMap (float width, double writePos, double lag, double sampleRate,
                         const LensReading& lens, bool hasFinger, float fingerX) noexcept
    {
        auto m = plainViewMap (width, writePos, sampleRate);

        m.anchorBPos = writePos - lag;
        m.anchorBX = (float) (width - lag * m.pxPerSample);

        if (lens.state == 0)
            return m;

        m.lensWarp = true;
        m.warpBlend = lens.strength;
        m.anchorAPos = lens.position;

        float x = hasFinger ? fingerX : (float) (m.rightX - (m.rightPos - lens.position) * m.pxPerSample);
        // std::clamp would let a NaN through, so it is replaced first.
        if (! std::isfinite (x))
            x = 0.0f;
        // The inner max keeps the upper bound from falling below 0 in views narrower than 2 px, as
        // std::clamp requires.
        m.anchorAX = std::clamp (x, 0.0f, std::max (0.0f, width - 2.0f));
        return m;
    }

    float mapX (const ViewMap& map, double p) noexcept
    {
        const double s = map.pxPerSample;
        double g = map.rightX - (map.rightPos - p) * s;

        if (map.lensWarp && map.warpBlend > 0.001f)
        {
            // Ordered so that P1 <= P2; on a tie the lens comes first.
            const bool lensFirst = map.anchorAPos <= map.anchorBPos;
            const double p1 = lensFirst ? map.anchorAPos : map.anchorBPos;
            const double x1 = lensFirst ? map.anchorAX : map.anchorBX;
            const double p2 = lensFirst ? map.anchorBPos : map.anchorAPos;
            const double x2 = lensFirst ? map.anchorBX : map.anchorAX;

            // Outside the anchors the plain scale carries on from the nearer one. Between anchors
            // 40000 at x 600 and 90000 at x 900, position 65000 gives 750; if its plain x is 650,
            // a blend of 0.5 draws it at 700.
            double w;
            if (p <= p1)
                w = x1 - (p1 - p) * s;
            else if (p > p2)
                w = x2 + (p - p2) * s;
            else
                w = x1 + (p - p1) / std::max (p2 - p1, 1.0) * (x2 - x1);

            g += (w - g) * map.warpBlend;
        }

        return (float) g;
    }

    double frameEndPosition (int i, int framesRead, std::uint64_t nextFrameIndex) noexcept
    {
        // With 4 frames read and next index 10, frame 0 ends at 7 * 1024 = 7168 and frame 3 at
        // 10240.
        return ((double) nextFrameIndex - (double) framesRead + (double) i + 1.0) * samplesPerFrame;
    }

    int frameIndexAtX (const ViewMap& map, int framesRead, std::uint64_t nextFrameIndex, float x) noexcept
    {
        if (framesRead <= 0)
            return 0;

        // Frames before lo end left of x and those from hi on do not; this relies on mapped x
        // never decreasing with the index.
        int lo = 0, hi = framesRead;
        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;
            if (x > mapX (map, frameEndPosition (mid, framesRead, nextFrameIndex)))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    int nearestFrameAtX (const ViewMap& map, int framesRead, std::uint64_t nextFrameIndex, float x) noexcept
    {
        if (framesRead <= 0)
            return 0;

        // Past the last frame's end the search returns framesRead, so it is capped to a real
        // frame.
        const int right = std::min (frameIndexAtX (map, framesRead, nextFrameIndex, x), framesRead - 1);
        if (right == 0)
            return 0;

        const int left = right - 1;
        const float xr = mapX (map, frameEndPosition (right, framesRead, nextFrameIndex));
        const float xl = mapX (map, frameEndPosition (left, framesRead, nextFrameIndex));
        // A tie goes to the left, older frame.
        return std::abs (x - xl) <= std::abs (xr - x) ? left : right;
    }
}
