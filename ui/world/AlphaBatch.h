#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace gloam
{
    // Shapes of one colour gathered by their alpha (as the renderer stores it, one byte) and
    // filled with one call per alpha: many small shapes cost a fill each, which is most of their
    // time. Shapes of one alpha that overlap are filled once where they overlap. The paths keep
    // their storage from one use to the next. Message thread only.
    class AlphaBatch
    {
    public:
        AlphaBatch() { used.reserve (paths.size()); }

        // The path for shapes at this alpha (0..1).
        juce::Path& at (float alpha)
        {
            const int a = juce::jlimit (0, 255, juce::roundToInt (alpha * 255.0f));
            if (paths[(size_t) a].isEmpty() && ! marked[(size_t) a])
            {
                marked[(size_t) a] = true;
                used.push_back (a);
            }
            return paths[(size_t) a];
        }

        // Fills every gathered path in the colour at its alpha, and empties the batch.
        void fill (juce::Graphics& g, juce::Colour colour)
        {
            for (const int a : used)
            {
                auto& path = paths[(size_t) a];
                if (a > 0 && ! path.isEmpty())
                {
                    g.setColour (colour.withAlpha ((juce::uint8) a));
                    g.fillPath (path);
                }
                path.clear();
                marked[(size_t) a] = false;
            }
            used.clear();
        }

    private:
        std::array<juce::Path, 256> paths;
        std::array<bool, 256> marked {};
        std::vector<int> used;
    };
}
