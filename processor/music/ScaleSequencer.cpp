/*
 * Finds which segment of a looping sequence sounds at a bar position, and converts the sequence to
 * and from XML. The lookup wraps the position into one pass of the loop, then walks the lengths
 * until their running sum passes it. Writing leaves out the two optional masks when a segment has
 * none, and reading takes their absence to mean none, so that distinction survives a round trip.
 */
#include "processor/music/ScaleSequencer.h"

#include "processor/music/DecimalText.h"

#include <algorithm>
#include <cmath>

namespace core
{
    std::int64_t ScaleSequencerConfig::totalBars() const noexcept
    {
        std::int64_t total = 0;
        for (const auto& s : segments)
            total += s.lengthBars;
        return total;
    }

    int ScaleSequencerConfig::segmentIndexAt (double bars) const noexcept
    {
        return segmentIndexAmong (segments, (int) segments.size(), bars);
    }

    int ScaleSequencerConfig::segmentIndexAmong (const std::vector<ScaleSegment>& segments, int count, double bars) noexcept
    {
        // A count beyond the list is cut to its size, which keeps the indexing below in range.
        count = std::min (count, (int) segments.size());

        if (count <= 0)
            return -1;

        std::int64_t total = 0;
        for (int i = 0; i < count; ++i)
            total += segments[(size_t) i].lengthBars;

        if (total < 1)
            return 0;

        // fmod keeps the sign of the position: with 8 bars in total, bar -1 gives -1 and then 7,
        // the loop's last bar.
        double p = std::fmod (bars, (double) total);
        if (p < 0.0)
            p += (double) total;

        std::int64_t running = 0;
        for (int i = 0; i < count; ++i)
        {
            running += segments[(size_t) i].lengthBars;
            // Strictly greater, so a boundary goes to the next segment: with lengths 4 and 2, bar
            // 4.0 passes over the first sum of 4 and stops at 6, index 1. A zero-length segment
            // adds nothing to the sum and is passed over.
            if ((double) running > p)
                return i;
        }

        // Reached when no sum exceeds p: for a NaN position, or when a tiny negative remainder
        // plus the total rounds to the total itself.
        return count - 1;
    }

    std::unique_ptr<juce::XmlElement> ScaleSequencerConfig::createXml() const
    {
        auto element = std::make_unique<juce::XmlElement> ("ScaleSequencer");

        // Built from the last segment to the first, each put in front: appending walks the whole
        // child list every time.
        for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        {
            const auto& s = *it;
            auto* child = new juce::XmlElement ("Segment");
            // The parent owns the child from here on, so the raw pointer needs no delete.
            element->prependChildElement (child);
            child->setAttribute ("rootNote", (int) s.rootNote);
            child->setAttribute ("scaleType", (int) s.scaleType);
            child->setAttribute ("lengthBars", (int) s.lengthBars);

            if (s.customMask >= 0)
                child->setAttribute ("customMask", (int) s.customMask);

            // The mask's 64 bits as a signed number, so bit 63 writes as a negative value.
            if (s.hasCustomDegreeMask)
                child->setAttribute ("customDegreeMask", juce::String ((juce::int64) (std::int64_t) s.customDegreeMask));
        }

        return element;
    }

    void ScaleSequencerConfig::loadFromXml (const juce::XmlElement& element)
    {
        segments.clear();

        for (auto* child : element.getChildIterator())
        {
            if (child->getTagName() != "Segment")
                continue;

            auto readInt = [child] (const char* name, int fallback)
            {
                return child->hasAttribute (name) ? music::leadingInt32 (child->getStringAttribute (name)) : fallback;
            };

            ScaleSegment s;
            s.rootNote = readInt ("rootNote", 0);
            s.scaleType = readInt ("scaleType", 1);
            s.lengthBars = readInt ("lengthBars", 2);
            s.customMask = readInt ("customMask", -1);
            s.hasCustomDegreeMask = child->hasAttribute ("customDegreeMask");
            // Casting the signed number back to unsigned restores bit 63 from a negative value.
            s.customDegreeMask = s.hasCustomDegreeMask
                                     ? (std::uint64_t) music::leadingInt64 (child->getStringAttribute ("customDegreeMask"))
                                     : 0u;
            segments.push_back (s);

            if ((int) segments.size() >= maxSegments)
                break;
        }
    }
}
