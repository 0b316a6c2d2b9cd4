/*
 * Pins down how a looping list of scale segments answers "which segment sounds at this bar", and
 * how that list is written to XML and read back. The lookup tests feed sequenceOf with bare
 * lengths, odd ones included, and compare indices. The XML tests cover writing to exact text, a
 * full round trip through text, and tolerant reading of hand-written elements. Loading replaces
 * the segments a config already holds, which two of the tests check by starting from a filled one.
 */
#include <gtest/gtest.h>

#include "processor/music/ScaleSequencer.h"

#include <cmath>
#include <limits>

namespace
{
    // Lengths go in unchecked, so zero and negative ones reach the code under test. Roots count up
    // from 0 and the type stays 1: { 4, 4 } gives the segments { 0, 1, 4 } and { 1, 1, 4 }.
    core::ScaleSequencerConfig sequenceOf (std::initializer_list<int> lengths)
    {
        core::ScaleSequencerConfig config;
        int root = 0;
        for (int length : lengths)
            config.segments.push_back ({ root++, 1, length });
        return config;
    }

    // The caller owns the element. Malformed text gives a null pointer instead of an exception.
    std::unique_ptr<juce::XmlElement> parse (const char* text)
    {
        return juce::parseXML (juce::String (text));
    }
}

TEST (SegmentIndexAt, FindsTheSegmentAcrossTheLoop)
{
    // The answer is the first segment whose running length sum exceeds the wrapped position. With
    // { 4, 4 } the loop is 8 bars: 12.5 wraps to 4.5, past the first sum of 4, so index 1; -0.5
    // wraps to 7.5. With { 2, 0, 3 } the sums are 2, 2 and 5, and only 5 exceeds 2.0. A NaN
    // position is expected to end at the last segment.
    const struct { std::initializer_list<int> lengths; double bars; int index; } cases[] = {
        { { 4, 4 }, 0.0, 0 },
        { { 4, 4 }, 3.999, 0 },
        { { 4, 4 }, 4.0, 1 },        // a boundary belongs to the following segment
        { { 4, 4 }, 7.999, 1 },
        { { 4, 4 }, 8.0, 0 },        // the loop starts again
        { { 4, 4 }, 12.5, 1 },
        { { 4, 4 }, -0.5, 1 },       // before the start counts back from the end
        { { 4, 4 }, -8.0, 0 },
        { { 2, 0, 3 }, 2.0, 2 },     // a zero-length segment never sounds
        { { 4 }, 1.0e12, 0 },
        { {}, 3.0, -1 },
        { { 0, 0 }, 5.0, 0 },        // lengths summing to less than a bar
        { { 3, -3 }, 1.0, 0 },
        { { -5, 7 }, 1.5, 1 },       // the running sum passes 1.5 only at the second segment
        { { 4, 4 }, std::numeric_limits<double>::quiet_NaN(), 1 },
    };

    for (const auto& c : cases)
    {
        const auto config = sequenceOf (c.lengths);
        EXPECT_EQ (config.segmentIndexAt (c.bars), c.index) << "bars " << c.bars << " over " << config.segments.size() << " segments";
    }
}

TEST (SegmentIndexAt, LengthsWhoseSumOverflowsAnIntStillLoop)
{
    const int big = std::numeric_limits<int>::max();
    const auto config = sequenceOf ({ big, big, 4 });
    // The total is 4294967298, so both the sum and this expectation need 64 bits.
    EXPECT_EQ (config.totalBars(), 2ll * big + 4);
    EXPECT_EQ (config.segmentIndexAt ((double) big - 0.5), 0);
    EXPECT_EQ (config.segmentIndexAt ((double) big), 1);
    // The last segment starts at 2 * big and is four bars long, so one bar in is still index 2,
    // while four bars in is the loop end and wraps to 0.
    EXPECT_EQ (config.segmentIndexAt (2.0 * big + 1.0), 2);
    EXPECT_EQ (config.segmentIndexAt (2.0 * big + 4.0), 0);
}

TEST (ScaleSequencerXml, WritesExactlyTheseBytesWithCrLfLineEnds)
{
    core::ScaleSequencerConfig config;
    config.segments.push_back ({ 9, 2, 4 });
    ScaleSegment custom { 2, 5, 8, 2741 };
    custom.hasCustomDegreeMask = true;
    // Bits 0 and 63 together read as a signed 64-bit number are -2^63 + 1, which is the negative
    // value in the expected text.
    custom.customDegreeMask = 1u | (std::uint64_t { 1 } << 63);
    config.segments.push_back (custom);

    const auto text = config.createXml()->toString();
    // Attribute order, indentation and line ends all count here. The first segment has no custom
    // masks, so its two mask attributes are left out.
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<ScaleSequencer>\r\n"
        "  <Segment rootNote=\"9\" scaleType=\"2\" lengthBars=\"4\"/>\r\n"
        "  <Segment rootNote=\"2\" scaleType=\"5\" lengthBars=\"8\" customMask=\"2741\" customDegreeMask=\"-9223372036854775807\"/>\r\n"
        "</ScaleSequencer>\r\n";
    EXPECT_EQ (text, expected);
}

TEST (ScaleSequencerXml, RoundTripsEveryField)
{
    core::ScaleSequencerConfig config;
    config.segments.push_back ({ 0, 0, 1 });
    // A custom mask of 0 must survive as 0, because -1 is the value that stands for no custom
    // mask.
    config.segments.push_back ({ 11, 16, 16, 0 });
    ScaleSegment degrees { 7, 3, 2, -1 };
    degrees.hasCustomDegreeMask = true;
    // All 64 bits set equals -1 when signed, so presence has to be carried by the flag and not by
    // a special value.
    degrees.customDegreeMask = ~std::uint64_t { 0 };
    config.segments.push_back (degrees);
    ScaleSegment zeroMask { 1, 1, 1 };
    zeroMask.hasCustomDegreeMask = true; // an empty degree set is still a degree mask
    config.segments.push_back (zeroMask);

    // Going through text, not just the element tree, also tests how the numbers are printed and
    // parsed.
    auto reparsed = juce::parseXML (config.createXml()->toString());
    ASSERT_NE (reparsed, nullptr);
    core::ScaleSequencerConfig back;
    back.loadFromXml (*reparsed);
    EXPECT_EQ (back, config);
}

TEST (ScaleSequencerXml, ReadsDefaultsLeadingDigitsAndSkipsOtherChildren)
{
    auto xml = parse ("<ScaleSequencer>"
                      "<Segment/>"
                      "<Note rootNote='3'/>"
                      "<Segment rootNote=' +7x' scaleType='-2' lengthBars='abc' customMask='12.9'/>"
                      "<Segment rootNote='99999999999' lengthBars='-99999999999' customDegreeMask='99999999999999999999'/>"
                      "<segment rootNote='5'/>"
                      "</ScaleSequencer>");
    ASSERT_NE (xml, nullptr);

    core::ScaleSequencerConfig config;
    // This segment must be gone after loading; appending would give four instead of three.
    config.segments.push_back ({ 1, 1, 1 });
    config.loadFromXml (*xml);

    ASSERT_EQ (config.segments.size(), 3u) << "only children named exactly Segment count";

    const auto& a = config.segments[0];
    EXPECT_EQ (a.rootNote, 0);
    EXPECT_EQ (a.scaleType, 1);
    EXPECT_EQ (a.lengthBars, 2);
    EXPECT_EQ (a.customMask, -1);
    EXPECT_FALSE (a.hasCustomDegreeMask);
    EXPECT_EQ (a.customDegreeMask, 0u);

    // Number reading skips the blank, accepts the plus sign and stops at the x, giving 7. Text
    // without digits gives 0 and not the default of 2 that a missing attribute gets.
    const auto& b = config.segments[1];
    EXPECT_EQ (b.rootNote, 7);
    EXPECT_EQ (b.scaleType, -2) << "no range limits";
    EXPECT_EQ (b.lengthBars, 0);
    EXPECT_EQ (b.customMask, 12);

    const auto& c = config.segments[2];
    EXPECT_EQ (c.rootNote, std::numeric_limits<int>::max()) << "saturates instead of wrapping";
    EXPECT_EQ (c.lengthBars, std::numeric_limits<int>::min());
    EXPECT_TRUE (c.hasCustomDegreeMask);
    // The attribute is read as a signed number, so a value that is too large stops at 2^63 - 1 and
    // bit 63 stays clear.
    EXPECT_EQ (c.customDegreeMask, (std::uint64_t) std::numeric_limits<std::int64_t>::max());
}

TEST (ScaleSequencerXml, AnElementWithoutSegmentsReadsAsAnEmptySequence)
{
    auto xml = parse ("<ScaleSequencer><Other/></ScaleSequencer>");
    core::ScaleSequencerConfig config = sequenceOf ({ 4, 4 });
    config.loadFromXml (*xml);
    EXPECT_TRUE (config.segments.empty());
    EXPECT_EQ (config.segmentIndexAt (1.0), -1);
    EXPECT_EQ (config.createXml()->getNumChildElements(), 0);
}
