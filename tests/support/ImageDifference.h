#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

namespace testing_support
{
    // How far two pictures of the same size differ: the largest difference of any channel, and
    // how many pixels differ by more than 1 and by more than 3 levels in some channel.
    struct ImageDifference
    {
        int largest = 0, over1 = 0, over3 = 0;
    };

    inline ImageDifference imageDifference (const juce::Image& a, const juce::Image& b)
    {
        ImageDifference d;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const int most = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                             std::abs (p.getBlue() - q.getBlue()) });
                d.largest = std::max (d.largest, most);
                d.over1 += most > 1 ? 1 : 0;
                d.over3 += most > 3 ? 1 : 0;
            }
        return d;
    }

    // True when the two pictures have the same size and every pixel the same, alpha included.
    inline bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
}
