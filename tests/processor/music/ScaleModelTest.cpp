/*
 * Tests ScaleModel by setting a scale or a sequence, moving the model to a bar and reading back
 * what it derives: masks, key membership, the ScaleState, the look-ahead schedule and the XML.
 * withSequence does the setting, switching on and moving in one call, so most tests begin with it.
 * In twelve-tone equal temperament the answers follow pitch classes; in other tunings they follow
 * degrees counted from the reference key. While followingHost is set, XML is read into and written
 * from the saved fields, and the live ones stay as they are.
 */
#include <gtest/gtest.h>

#include "processor/music/ScaleModel.h"
#include "processor/music/ScaleTypes.h"

#include <limits>

namespace
{
    // Segments are written as root, scale type and length in bars, then an optional pitch-class
    // mask. The model is moved to bar 0 last, so that the first of the new segments is the current
    // one when the test starts asking.
    ScaleModel& withSequence (ScaleModel& model, std::vector<ScaleSegment> segments)
    {
        model.sequence.segments = std::move (segments);
        model.seqEnabled = true;
        model.updateAtBar (0.0);
        return model;
    }

    // juce::parseXML returns null for malformed text and the callers dereference the result at
    // once, so pass only well-formed XML.
    std::unique_ptr<juce::XmlElement> parse (const char* text) { return juce::parseXML (juce::String (text)); }

    // Reads only the first count entries; the array behind them has a fixed size.
    std::vector<int> roots (const ScaleSchedule& s)
    {
        std::vector<int> r;
        for (int i = 0; i < s.count; ++i)
            r.push_back (s.entries[(size_t) i].state.root);
        return r;
    }

    // Times are in samples, counted from the position the schedule was built for.
    std::vector<std::int64_t> times (const ScaleSchedule& s)
    {
        std::vector<std::int64_t> t;
        for (int i = 0; i < s.count; ++i)
            t.push_back (s.entries[(size_t) i].time);
        return t;
    }
}

TEST (ScaleModel, StartsInCMajorWithTheDefaultSequence)
{
    ScaleModel model;
    EXPECT_EQ (model.systemIndex.load(), 0);
    EXPECT_FALSE (model.seqEnabled);
    ASSERT_EQ (model.sequence.segments.size(), 1u);
    EXPECT_EQ (model.sequence.segments[0], (ScaleSegment { 0, 1, 4, -1 }));
    EXPECT_EQ (model.pitchClassMask(), scaleTypeMask (0, 1));
    EXPECT_TRUE (model.savedSequence.segments.empty());
    // -1 stands for no note yet, since 0 is a valid note and a valid pitch class.
    EXPECT_EQ (model.recentNote[0].load(), -1);
    EXPECT_EQ (model.recentPitchClass[4].load(), -1);
}

TEST (ScaleModel, SelectTuningSystemClampsAndCopiesTheTable)
{
    // The user tunings are the process's, and other tests of this process may have registered
    // some: beyond the built-in systems an index is clamped to the last system known now.
    const int last = ScaleModel::knownSystemCount() - 1;
    // Index 10 is the last built-in system, so at least eleven are known even when no user tuning
    // is registered.
    ASSERT_GE (last, 10);
    // Negative indices go to 0 and those past the end to the last system. The largest int is
    // included because any arithmetic on it before the clamp could overflow.
    const struct { int asked, stored; } cases[] = {
        { -1, 0 }, { 3, 3 }, { 10, 10 }, { last + 1, last }, { last + 64, last }, { std::numeric_limits<int>::max(), last }
    };

    for (auto c : cases)
    {
        ScaleModel model;
        model.selectTuningSystem (c.asked);
        EXPECT_EQ (model.systemIndex.load(), c.stored) << c.asked;
        // The table is copied into the model, so a new index without the matching cents would fail
        // here.
        EXPECT_EQ (model.tuning.cents, tuningSystemAt (c.stored).table.cents);
        EXPECT_EQ (model.tuning.degreeCount, tuningSystemAt (c.stored).table.degreeCount);
        EXPECT_EQ (model.displayRefKey(), tuningSystemAt (c.stored).table.refKey);
    }

    // With no user tuning in the process, that last system is the built-in Chinese 12-lu.
    if (last == 10)
        EXPECT_EQ (tuningSystemAt (last).table.cents, builtInTuningSystems()[10].table.cents);
}

TEST (ScaleModel, MembershipAndMasksInEqualTemperament)
{
    ScaleModel model;
    withSequence (model, { { 9, 2, 4 } });
    // Root 9 with type 2 has the pitch classes 9 11 0 2 4 5 7. Bits 0, 2, 4, 5, 7, 9 and 11 add up
    // to 0xAB5.
    EXPECT_EQ (model.pitchClassMask(), 0xAB5);
    EXPECT_TRUE (model.isInScale (69));
    EXPECT_FALSE (model.isInScale (70));

    // A custom pitch-class mask replaces the type while the sequence drives the scale.
    withSequence (model, { { 9, 2, 4, 0x001 } });
    EXPECT_EQ (model.pitchClassMask(), 0x001);
    EXPECT_TRUE (model.isInScale (60));
    // Keys below zero wrap upwards to their pitch class: -12 is 0, the one class the mask allows.
    EXPECT_TRUE (model.isInScale (-12));
    EXPECT_FALSE (model.isInScale (69));

    // Without the sequence the base scale plays and custom masks are not consulted.
    model.seqEnabled = false;
    model.rootNote = 2;
    model.scaleType = 1;
    EXPECT_EQ (model.pitchClassMask(), scaleTypeMask (2, 1));
    // Key 66 is pitch class 6, which belongs to root 2 with type 1 but not to the custom mask, so
    // the mask is out of use although the segment still holds it.
    EXPECT_TRUE (model.isInScale (66));
}

TEST (ScaleModel, MembershipAndMasksInOtherTunings)
{
    ScaleModel model;
    model.selectTuningSystem (5); // "Indian raga (12)": Bhairav 0 1 4 5 7 8 11, Yaman 0 2 4 6 7 9 11
    withSequence (model, { { 2, 1, 4 } });
    // Twelve degrees make root 2 the tonic degree 2. It counts from the reference key 69 and not
    // from C, which puts the tonic on key 71.
    EXPECT_EQ (model.tonicDegree(), 2);
    EXPECT_EQ (model.pitchClassMask(), modeDegreeMask (2, builtInTuningSystems()[5].modes[1].degrees));

    // Degrees count from the reference key 69: degree 2 (note 71) is Yaman's tonic.
    EXPECT_TRUE (model.isInScale (71));
    EXPECT_FALSE (model.isInScale (72));
    // Key 73 is degree 4, two above the tonic, and the mode has a 2; key 72 is one above, and the
    // mode has no 1.
    EXPECT_TRUE (model.isInScale (73));

    // A mode index beyond the system's modes clamps to the last one.
    withSequence (model, { { 0, 40, 4 } });
    EXPECT_EQ (model.pitchClassMask(), modeDegreeMask (0, builtInTuningSystems()[5].modes[1].degrees));

    // A custom degree mask replaces the mode, counted from the reference key.
    ScaleSegment custom { 0, 0, 4 };
    custom.hasCustomDegreeMask = true;
    custom.customDegreeMask = (1u << 0) | (1u << 3);
    withSequence (model, { custom });
    EXPECT_TRUE (model.isInScale (69));
    EXPECT_TRUE (model.isInScale (72));
    EXPECT_FALSE (model.isInScale (71));
    EXPECT_EQ (model.pitchClassMask(), (1 << 9) | (1 << 0)) << "pitch classes A and C";

    // Systems that are not twelve degrees wide have no pitch-class picture.
    model.selectTuningSystem (6);
    withSequence (model, { { 0, 0, 4 } });
    // 4095 has all twelve bits set, so for such systems this mask rules nothing out.
    EXPECT_EQ (model.pitchClassMask(), 4095);
}

TEST (ScaleModel, FillStateCarriesTheTuningAndTheModeFromTheTonic)
{
    ScaleModel model;
    model.selectTuningSystem (6); // 24 equal steps
    // The root is a semitone, and each semitone is two of the 24 steps, so root 1 becomes tonic
    // degree 2.
    withSequence (model, { { 1, 0, 4 } }); // Rast 0 4 7 10 14 18 21 on tonic degree 2

    ScaleState s;
    model.fillState (s);
    EXPECT_TRUE (s.useTuning);
    EXPECT_EQ (s.degreeCount, 24);
    EXPECT_EQ (s.tonicDegree, 2);
    EXPECT_EQ (s.cents[23], 1150.0);

    std::uint64_t expected = 0;
    for (int d : { 0, 4, 7, 10, 14, 18, 21 })
        expected |= std::uint64_t { 1 } << ((d + 2) % 24);
    // The mode's degrees count from the tonic while the mask counts from degree 0, so each is
    // moved up by 2: the mode's 21 becomes bit 23.
    EXPECT_EQ (s.degreeMask, expected);
    EXPECT_EQ (s.mask12, 0xFFF) << "4095 rotated is still everything";

    // 12-tone equal temperament leaves the tuning fields of the state as they were.
    ScaleModel plain;
    withSequence (plain, { { 2, 1, 4 } });
    ScaleState t;
    // A marker value that must survive the call. A reader of the state may use the cents only when
    // useTuning is set, since otherwise they can be left over from earlier.
    t.cents[5] = 12.5;
    plain.fillState (t);
    EXPECT_FALSE (t.useTuning);
    EXPECT_EQ (t.root, 2);
    // This mask counts from the root, unlike pitchClassMask, which counts from C. The pattern is
    // therefore the same for any root.
    EXPECT_EQ (t.mask12, 0xAB5) << "major: semitones 0 2 4 5 7 9 11";
    EXPECT_EQ (t.cents[5], 12.5);
}

TEST (ScaleModel, RootsOutsideTheOctaveWrapToTheirPitchClass)
{
    ScaleModel model;
    withSequence (model, { { 14, 1, 4 } });
    EXPECT_EQ (model.pitchClassMask(), scaleTypeMask (2, 1));

    model.selectTuningSystem (7);
    // The largest int times the 53 degrees of this system does not fit an int, so the checks below
    // can also catch a root that is scaled to degrees before it is wrapped.
    withSequence (model, { { std::numeric_limits<int>::max(), 0, 4 } });
    EXPECT_GE (model.tonicDegree(), 0);
    EXPECT_LT (model.tonicDegree(), 53);
}

TEST (ScaleModel, ScheduleOfTwoSegmentsAtBarTwo)
{
    ScaleModel model;
    withSequence (model, { { 9, 2, 4 }, { 2, 2, 4 } });

    ScaleSchedule schedule;
    // The arguments are the position in bars, the samples per bar and the sample rate. At bar 2
    // the first segment has two of its four bars left, so the second starts at 2 × 96000 = 192000.
    // The return to root 9 would come at 576000 samples, 12 seconds ahead, and is not listed.
    model.buildSchedule (schedule, 2.0, 96000.0, 48000.0);
    EXPECT_EQ (roots (schedule), (std::vector<int> { 9, 2 }));
    EXPECT_EQ (times (schedule), (std::vector<std::int64_t> { 0, 192000 }));
    EXPECT_EQ (model.currentRoot, 9) << "the model is left at the current bar";
}

// The state at the current position is always the first entry, so a count of 1 means that no later
// change was added.
TEST (ScaleModel, ScheduleLooksAheadOnlyWhenItCan)
{
    ScaleModel model;
    ScaleSchedule schedule;

    withSequence (model, { { 9, 2, 4 } });
    model.buildSchedule (schedule, 3.5, 9600.0, 48000.0);
    EXPECT_EQ (schedule.count, 1) << "one segment";

    withSequence (model, { { 9, 2, 1 }, { 2, 2, 1 } });
    model.buildSchedule (schedule, 0.5, 1.0, 48000.0);
    EXPECT_EQ (schedule.count, 1) << "samples per bar of 1 or less";

    model.seqEnabled = false;
    model.buildSchedule (schedule, 0.5, 9600.0, 48000.0);
    EXPECT_EQ (schedule.count, 1) << "sequence off";

    withSequence (model, { { 9, 2, 0 }, { 2, 2, 0 } });
    model.buildSchedule (schedule, 0.5, 9600.0, 48000.0);
    EXPECT_EQ (schedule.count, 1) << "no length at all";
}

TEST (ScaleModel, ScheduleFillsUpAndDropsRepeats)
{
    ScaleModel model;
    std::vector<ScaleSegment> twelve;
    for (int r = 0; r < 12; ++r)
        twelve.push_back ({ r, 1, 1 });
    withSequence (model, twelve);

    ScaleSchedule schedule;
    model.buildSchedule (schedule, 0.25, 4800.0, 48000.0); // a bar every 0.1 s
    // The schedule holds at most eight entries, so the last four of the twelve roots are left out.
    EXPECT_EQ (roots (schedule), (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
    // At bar 0.25 the first change is 0.75 × 4800 = 3600 samples away, and the others follow at
    // intervals of 4800.
    EXPECT_EQ (times (schedule), (std::vector<std::int64_t> { 0, 3600, 8400, 13200, 18000, 22800, 27600, 32400 }));

    // Segments that sound the same as the one before add nothing; the loop comes round.
    withSequence (model, { { 9, 2, 1 }, { 9, 2, 2 }, { 0, 1, 1 } });
    model.buildSchedule (schedule, 0.0, 4800.0, 48000.0);
    EXPECT_EQ (roots (schedule), (std::vector<int> { 9, 0, 9, 0, 9, 0, 9, 0 }));
    // The two segments with root 9 merge into three bars, so the first change comes at bar 3 and
    // the loop restarts at bar 4.
    EXPECT_EQ (times (schedule)[1], 3 * 4800);
    EXPECT_EQ (times (schedule)[2], 4 * 4800);
}

TEST (ScaleModel, ScheduleTimesRoundHalvesToEven)
{
    ScaleModel model;
    withSequence (model, { { 9, 2, 1 }, { 2, 2, 1 } });
    ScaleSchedule schedule;
    model.buildSchedule (schedule, 0.5, 5.0, 48000.0); // 2.5 samples to the next segment
    ASSERT_GE (schedule.count, 2);
    // Halves go to the even neighbour, so 2.5 becomes 2; rounding them up would give 3.
    EXPECT_EQ (schedule.entries[1].time, 2);
}

// Whatever a file holds, the per-block work stays within the first 64 segments: a sequence's
// later segments neither sound nor change the schedule, and lengths whose sum passes the int
// range still loop.
TEST (ScaleModel, ScheduleWorkIsBoundedWhateverTheSequenceHolds)
{
    const int big = std::numeric_limits<int>::max();

    std::vector<ScaleSegment> huge;
    // Every seventh segment lasts the largest int of bars, so ten such lengths fall within the
    // first 64 and their sum needs more than 32 bits.
    for (int i = 0; i < 200000; ++i)
        huge.push_back ({ i % 12, 1 + i % 3, i % 7 == 0 ? big : 1 });

    // The reference for the comparison: a model that holds only the played segments has to give
    // the same schedule as the one that holds all 200000.
    std::vector<ScaleSegment> first64 (huge.begin(), huge.begin() + ScaleModel::maxPlayedSegments);

    // The positions cover the start, the inside of the first long segment, a point past 32 bits
    // and one before bar 0. The third falls in segment 14, seven bars before its end.
    for (double bars : { 0.0, 1.5, 3.0 * big + 5.0, -7.25 })
    {
        ScaleModel a, b;
        withSequence (a, huge);
        withSequence (b, first64);

        ScaleSchedule sa, sb;
        a.buildSchedule (sa, bars, 4800.0, 48000.0);
        b.buildSchedule (sb, bars, 4800.0, 48000.0);
        EXPECT_EQ (roots (sa), roots (sb)) << bars;
        EXPECT_EQ (times (sa), times (sb)) << bars;
        EXPECT_GE (sa.count, 1);
    }
}

TEST (ScaleModel, ScaleXmlRoundTripsTheLiveScale)
{
    ScaleModel model;
    model.rootNote = 5;
    model.scaleType = 2;
    model.selectTuningSystem (3);
    ScaleSegment withDegrees { 4, 1, 8, 0x0F0 };
    withDegrees.hasCustomDegreeMask = true;
    // Sets the highest and the lowest bit, so a mask squeezed through a 32-bit or a signed number
    // on its way to text would come back changed.
    withDegrees.customDegreeMask = 0x8000000000000001ull;
    withSequence (model, { { 9, 1, 2 }, withDegrees });

    auto xml = model.createXml();
    EXPECT_EQ (xml->getTagName(), "Scale");
    EXPECT_EQ (xml->getAttributeName (0), "rootNote");
    EXPECT_EQ (xml->getAttributeName (3), "systemIndex");
    EXPECT_EQ (xml->getStringAttribute ("seqEnabled"), "1");

    ScaleModel back;
    // Goes through text and a fresh parse, as a stored state would, so the way each number is
    // written is tested too.
    back.loadFromXml (*juce::parseXML (xml->toString()));
    EXPECT_EQ (back.rootNote, 5);
    EXPECT_EQ (back.scaleType, 2);
    EXPECT_TRUE (back.seqEnabled);
    EXPECT_EQ (back.systemIndex.load(), 3);
    // The file stores only the index of the system, and loading has to fetch its table again.
    EXPECT_EQ (back.tuning.cents[4], 350.0);
    EXPECT_EQ (back.sequence, model.sequence);
    // Loading makes the base scale current, root 5, although the sequence is on and begins with
    // root 9. The sequence takes effect at the next updateAtBar.
    EXPECT_EQ (back.currentRoot, 5);
    EXPECT_EQ (back.currentType, 2);
    EXPECT_FALSE (back.currentHasDegreeMask);
}

TEST (ScaleModel, ScaleXmlReadsDefaultsAndOnlyKnownSystems)
{
    // An index outside the built-in systems reads as 0 here, where selectTuningSystem would clamp
    // it to the nearest. Flags go by their first character after spaces, so ' yes' and 'T' are
    // true. A missing ScaleSequencer gives the default segment, an empty one gives none, and the
    // first counts if there are two. Element names are case-sensitive.
    const struct { const char* xml; int root, type; bool seq; int system; size_t segments; } cases[] = {
        { "<Scale/>", 0, 1, false, 0, 1 },
        { "<Scale rootNote='7' scaleType='3' seqEnabled=' yes' systemIndex='3'/>", 7, 3, true, 3, 1 },
        { "<Scale systemIndex='14'/>", 0, 1, false, 0, 1 },     // a user index without its tuning
        { "<Scale systemIndex='11'/>", 0, 1, false, 0, 1 },
        { "<Scale systemIndex='-3' seqEnabled='0'/>", 0, 1, false, 0, 1 },
        { "<Scale systemIndex='10' seqEnabled='T'/>", 0, 1, true, 10, 1 },
        { "<Scale seqEnabled='n'><ScaleSequencer/></Scale>", 0, 1, false, 0, 0 },
        { "<Scale><ScaleSequencer><Segment/><Segment/></ScaleSequencer><ScaleSequencer/></Scale>", 0, 1, false, 0, 2 },
        { "<Scale><scalesequencer/></Scale>", 0, 1, false, 0, 1 },
        { "<Scale rootNote='x' scaleType='99999999999'/>", 0, std::numeric_limits<int>::max(), false, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        ScaleModel model;
        model.loadFromXml (*parse (c.xml));
        EXPECT_EQ (model.rootNote, c.root);
        EXPECT_EQ (model.scaleType, c.type);
        EXPECT_EQ (model.seqEnabled, c.seq);
        EXPECT_EQ (model.systemIndex.load(), c.system);
        EXPECT_EQ (model.sequence.segments.size(), c.segments);
    }
}

// A Scale without its ScaleSequencer reads as the one-segment default: an empty sequence is
// written as an empty element, so that it reads back empty.
TEST (ScaleModel, AnEmptySequenceIsSavedAsEmpty)
{
    ScaleModel model;
    model.loadFromXml (*parse ("<Scale rootNote='4' scaleType='3'><ScaleSequencer/></Scale>"));
    ASSERT_TRUE (model.sequence.segments.empty());

    const auto xml = model.createXml();
    ASSERT_NE (xml->getChildByName ("ScaleSequencer"), nullptr);
    EXPECT_EQ (xml->getChildByName ("ScaleSequencer")->getNumChildElements(), 0);

    ScaleModel back;
    back.loadFromXml (*xml);
    EXPECT_TRUE (back.sequence.segments.empty());
    // Saving, loading and saving again must give the same text, so repeated saves do not drift.
    EXPECT_EQ (back.createXml()->toString(), xml->toString());
}

TEST (ScaleModel, WhileFollowingTheHostStateGoesToTheSavedScale)
{
    ScaleModel model;
    // The live scale stands for what came from the host, and the saved fields set below for the
    // user's own. All their values differ, so a mix-up shows.
    withSequence (model, { { 2, 1, 4 } });
    model.savedRootNote = 9;
    model.savedScaleType = 2;
    model.savedSeqEnabled = true;
    model.savedSystemIndex = 4;
    model.savedSequence.segments = { { 9, 2, 4 }, { 4, 2, 2 } };
    model.followingHost = true;

    // What is written is the user's own scale.
    auto xml = model.createXml();
    EXPECT_EQ (xml->getIntAttribute ("rootNote"), 9);
    EXPECT_EQ (xml->getIntAttribute ("systemIndex"), 4);
    ASSERT_NE (xml->getChildByName ("ScaleSequencer"), nullptr);
    EXPECT_EQ (xml->getChildByName ("ScaleSequencer")->getNumChildElements(), 2);

    // What is read replaces the user's scale and leaves the host's alone.
    model.loadFromXml (*parse ("<Scale rootNote='5' scaleType='0' seqEnabled='1' systemIndex='2'>"
                               "<ScaleSequencer><Segment rootNote='5' scaleType='0' lengthBars='8'/></ScaleSequencer></Scale>"));
    EXPECT_EQ (model.savedRootNote, 5);
    EXPECT_EQ (model.savedScaleType, 0);
    EXPECT_EQ (model.savedSystemIndex, 2);
    ASSERT_EQ (model.savedSequence.segments.size(), 1u);
    EXPECT_EQ (model.savedSequence.segments[0].lengthBars, 8);
    // The live index keeps its 0 although the text names system 2.
    EXPECT_EQ (model.systemIndex.load(), 0);
    ASSERT_EQ (model.sequence.segments.size(), 1u);
    EXPECT_EQ (model.sequence.segments[0].rootNote, 2);
}

// The library lists the same modes in another order, so a saved position can point at a different
// mode. The name at that position is looked up instead: saved index 1 is "7 notes (a)", which the
// library has at 3.
TEST (ScaleModel, ASavedModeIndexFollowsItsNameIntoTheLibrarysList)
{
    TuningModeList library;
    for (const char* name : { "All", "Major", "Minor", "7 notes (a)" })
    {
        TuningMode m;
        m.name = name;
        library.add (m);
    }

    const std::vector<juce::String> saved { "All", "7 notes (a)", "Minor", "Lost" };

    const struct { int savedIndex, expected; } cases[] = {
        { 0, 0 }, { 1, 3 }, { 2, 2 },
        { 3, 3 },   // a mode the library could not take keeps its index (and clamps when used)
        { 4, 4 },   // beyond the saved modes: nothing to go by
        { -1, -1 },
    };

    for (auto c : cases)
        EXPECT_EQ (ScaleModel::remapModeIndex (c.savedIndex, saved, library), c.expected) << c.savedIndex;

    EXPECT_EQ (ScaleModel::remapModeIndex (1, {}, library), 1) << "a tuning saved without modes";
}

TEST (ScaleModel, RecentNotesRecordByChannelAndFade)
{
    ScaleModel model;
    // Channels 1 to 4 have an entry each and all higher ones share entry 4; channel 0 goes to
    // entry 0.
    const struct { int channel, note, entry; } cases[] = { { 1, 60, 0 }, { 4, 75, 3 }, { 5, 50, 4 }, { 9, 61, 4 }, { 16, -1, 4 }, { 0, 62, 0 } };

    for (auto c : cases)
    {
        model.noteSounded (c.channel, c.note);
        EXPECT_EQ (model.recentNote[(size_t) c.entry].load(), c.note) << c.channel;
        // Adding 12 before the second modulo keeps negative notes in range: -1 gives 11.
        EXPECT_EQ (model.recentPitchClass[(size_t) c.entry].load(), ((c.note % 12) + 12) % 12);
        EXPECT_EQ (model.recentLevel[(size_t) c.entry].load(), 1.0f);
    }

    // One thirtieth of a second takes a level to 0.92 of itself, at any rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        model.noteSounded (1, 60);
        // A thirtieth of a second is a whole number of samples at each of these rates, 1470, 1600
        // and 3200, so the cast loses nothing and the same fade is expected each time.
        model.decayRecentNotes ((int) (rate / 30.0), rate);
        EXPECT_NEAR (model.recentLevel[0].load(), 0.92f, 1e-5f) << rate;
    }

    model.recentCount = 2;
    model.noteSounded (3, 70);
    EXPECT_NE (model.recentNote[2].load(), 70) << "entries beyond the count stay unused";
}
