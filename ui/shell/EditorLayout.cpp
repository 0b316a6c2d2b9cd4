#include "ui/shell/EditorLayout.h"

#include "platform/Environment.h"

#include <algorithm>
#include <cmath>

namespace gloam::editor_layout
{
    namespace
    {
        int atLeastZero (int v) { return std::max (0, v); }
    }

    DesignSize designSizeFromSwitch (const juce::String& value)
    {
        const int x = value.indexOfChar ('x');

        if (x < 0)
            return {};

        return { std::max (smallestDesignWidth, platform::leadingInteger (value.substring (0, x))),
                 std::max (smallestDesignHeight, platform::leadingInteger (value.substring (x + 1))) };
    }

    Scaling scalingFor (int windowWidth, int windowHeight, DesignSize design)
    {
        const float w = (float) windowWidth, h = (float) windowHeight;
        const float s = std::max (1.0f, std::min (w / (float) std::max (1, design.width),
                                                  h / (float) std::max (1, design.height)));

        // The small margin keeps float error from adding a whole unit to an exact fit.
        return { s,
                 std::max (1, (int) std::ceil (w / s - 0.001f)),
                 std::max (1, (int) std::ceil (h / s - 0.001f)) };
    }

    bool scaleChanged (float before, float after)
    {
        return std::abs (after - before) > 0.0005f;
    }

    int railWidthFor (int contentWidth)
    {
        // 0.3 x width, rounded to the nearest integer with halves to even, in exact arithmetic:
        // a double product can land a hair either side of a half.
        const long long tenths = 3LL * contentWidth;
        long long r = tenths / 10;
        const long long rest = tenths % 10;

        if (rest > 5 || (rest == 5 && (r % 2) != 0))
            ++r;

        return std::min ((int) std::clamp (r, 260LL, 480LL), contentWidth);
    }

    bool isCompact (int contentWidth, int contentHeight) { return contentHeight < 520 || contentWidth < 980; }
    bool selectorIsCompact (int contentWidth) { return contentWidth < 700; }
    bool wordmarkIsVisible (int contentWidth) { return contentWidth >= 820; }

    Layout layOut (const Input& in)
    {
        Layout l;
        const int W = in.width, H = in.height;
        const int top = std::min (44, H);
        l.topBarHeight = top;

        if (in.panelsShown)
        {
            const int r = railWidthFor (W);
            const int s = std::min (92, H - top);
            l.rail = { 0, top, r, H - top };
            l.strip = { r, H - s, W - r, s };
            l.pages = { r, top, W - r, H - top - s };
        }
        else
        {
            l.pages = { 0, top, W, H - top };
        }

        l.compact = isCompact (W, H);
        l.selectorCompact = selectorIsCompact (W);
        l.wordmarkVisible = wordmarkIsVisible (W);

        // The top bar fills from the right edge leftwards, then from the left edge rightwards;
        // `free` is the width nobody has taken yet.
        int free = W;

        const int h = std::min (free, l.compact ? 56 : 64);
        free -= h;
        l.hide = { free + 5, 7, atLeastZero (h - 10), atLeastZero (top - 14) };

        const int v = std::min (free, in.selectorWidth + 8);
        free -= v;
        l.selector = { free + 4, 7, atLeastZero (v - 8), atLeastZero (top - 14) };

        const int n = std::min (40, free);
        free -= n;
        l.settingsMark = { 8, 9, atLeastZero (n - 16), atLeastZero (top - 18) };

        const int p = std::min (free, l.compact ? 66 : 80);
        free -= p;
        l.play = { n + 5, 7, atLeastZero (p - 10), atLeastZero (top - 14) };
        int left = n + p;

        if (l.wordmarkVisible)
        {
            const int m = std::min (150, free);
            free -= m;
            l.wordmark = { left + 9, 6, atLeastZero (m - 18), atLeastZero (top - 12) };
            left += m;
        }

        if (in.hasPresetSlot)
        {
            const int c = l.compact ? 92 : 136;
            const int q = std::min (std::max (0, free - c - 14), l.compact ? 190 : (W < 1500 ? 250 : 340));
            const int y = (top - 30) / 2;

            // Centred in the whole bar when that keeps both clear of the other items, else
            // centred in the span between them.
            int pillX = (W - q) / 2;
            int chipX = pillX - c - 6;

            const bool outside = chipX < left || pillX + q > left + free
                                 || chipX < 0 || pillX + q > W || y < 0 || y + 30 > top;

            if (outside)
            {
                chipX = left + (free - (c + 6 + q)) / 2;
                pillX = chipX + c + 6;
            }

            l.presetPill = { pillX, y, q, 30 };
            l.worldChip = { chipX, y, c, 30 };
        }

        return l;
    }
}
