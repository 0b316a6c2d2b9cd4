#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

// One segment of the looping scale sequence.
struct ScaleSegment
{
    // Root pitch class, 0 = C .. 11 = B.
    std::int32_t rootNote = 0;

    // A scale type while 12-tone equal temperament is selected, otherwise a mode of the selected
    // tuning system.
    std::int32_t scaleType = 1;

    std::int32_t lengthBars = 4;

    // -1 for none; otherwise a 12-bit set of absolute pitch classes (bit k = pitch class k) that
    // replaces the scale type under 12-tone equal temperament.
    std::int32_t customMask = -1;

    // When present, a set of tuning degrees counted from the tuning's reference key that replaces
    // the mode under any other tuning system.
    bool hasCustomDegreeMask = false;
    std::uint64_t customDegreeMask = 0;

    bool operator== (const ScaleSegment& other) const noexcept
    {
        return rootNote == other.rootNote && scaleType == other.scaleType && lengthBars == other.lengthBars
               && customMask == other.customMask && hasCustomDegreeMask == other.hasCustomDegreeMask
               && customDegreeMask == other.customDegreeMask;
    }

    bool operator!= (const ScaleSegment& other) const noexcept { return ! (*this == other); }
};

namespace core
{
    // The scale sequence: segments that play in order and loop. A plain value, copied whole
    // between the processor and the scale page.
    class ScaleSequencerConfig
    {
    public:
        // The most segments a sequence read from XML keeps: the audio thread plays and looks
        // ahead over no more than these, and the scale strip draws each of them at least a few
        // pixels wide. The system's own editors make at most 16.
        static constexpr int maxSegments = 64;

        std::vector<ScaleSegment> segments;

        // Index of the segment sounding at `bars` (a position on the boundary belongs to the
        // following segment), 0 when the lengths sum to less than one bar, -1 for no segments.
        int segmentIndexAt (double bars) const noexcept;

        // The same rule over only the first `count` segments (the audio thread plays a bounded
        // prefix of a long sequence).
        static int segmentIndexAmong (const std::vector<ScaleSegment>& segments, int count, double bars) noexcept;

        // The sum of all lengths, in 64 bits so that no sequence can overflow it.
        std::int64_t totalBars() const noexcept;

        // The `ScaleSequencer` element with one `Segment` child per segment.
        std::unique_ptr<juce::XmlElement> createXml() const;

        // Replaces the segments with the `Segment` children of a `ScaleSequencer` element, the
        // first maxSegments of them. Never fails: missing attributes take their defaults and
        // malformed numbers read as 0 or their leading digits.
        void loadFromXml (const juce::XmlElement& element);

        bool operator== (const ScaleSequencerConfig& other) const { return segments == other.segments; }
        bool operator!= (const ScaleSequencerConfig& other) const { return ! (*this == other); }
    };
}
