/*
 * Works out which notes belong to the scale that plays, given by a root, a mode and a tuning
 * system, either fixed or taken from a bar-based sequence. updateAtBar copies the segment due at a
 * bar into the current fields; effectiveRoot and effectiveType choose between these and the fixed
 * values, and the queries build on that choice. With the sequence on, updateAtBar must therefore
 * run before a query for the answer to fit the bar. System 0 works on plain pitch classes, the
 * other systems on degrees counted from the tuning's reference key. Loading and saving pass
 * through a Loaded value, which stands for the saved fields instead of the playing ones while
 * followingHost is set.
 */
#include "processor/music/ScaleModel.h"

#include "processor/music/DecimalText.h"
#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningLibrary.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The sequence a model or a state falls back on: C major, four bars.
    core::ScaleSequencerConfig defaultSequence()
    {
        core::ScaleSequencerConfig config;
        config.segments.push_back ({ 0, 1, 4 });
        return config;
    }

    // The result is at least 1, because callers use it as the divisor of floorMod.
    int systemDegreeCount (const TuningSystem& system) noexcept
    {
        return std::clamp<int> (system.table.degreeCount, 1, TuningTable::maxDegrees);
    }

    const juce::XmlElement* firstChild (const juce::XmlElement& parent, const char* tag, bool ignoreCase)
    {
        for (auto* child : parent.getChildIterator())
            if (ignoreCase ? child->getTagName().equalsIgnoreCase (tag) : child->getTagName() == tag)
                return child;
        return nullptr;
    }

    // Only the first character after leading blanks counts: "1", "true" and "Yes" are true, while
    // "on", "01" and an empty text are false.
    bool readFlag (const juce::String& text) noexcept
    {
        const auto trimmed = text.trimStart();
        if (trimmed.isEmpty())
            return false;
        const auto c = trimmed[0];
        return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
    }
}

// Turns flags counted from the tonic into flags counted from pitch class 0. With root 2 and
// degrees 0 and 4 set, bits 2 and 6 come out, a mask of 68. Degrees above 11 are ignored.
int modeDegreeMask (int root, std::uint64_t degrees) noexcept
{
    int mask = 0;
    for (int k = 0; k < 12; ++k)
        if (((degrees >> floorMod ((long long) k - root, 12)) & 1u) != 0)
            mask |= 1 << k;
    return mask;
}

ScaleModel::ScaleModel()
{
    sequence = defaultSequence();
    // A level of 0 with pitch class and note at -1 marks an entry in which no note has sounded
    // yet.
    for (int i = 0; i < maxRecent; ++i)
    {
        recentLevel[(size_t) i].store (0.0f, std::memory_order_relaxed);
        recentPitchClass[(size_t) i].store (-1, std::memory_order_relaxed);
        recentNote[(size_t) i].store (-1, std::memory_order_relaxed);
    }
}

int ScaleModel::knownSystemCount() noexcept
{
    return numBuiltInTuningSystems + std::max (0, UserTuningList::instance().size());
}

//==============================================================================
// Roots outside 0..11 can only come from hand-edited files; they wrap to their pitch class.
int ScaleModel::effectiveRoot() const noexcept
{
    return floorMod (seqEnabled ? currentRoot : rootNote, 12);
}

// Unlike the root, the type is returned as stored, even out of range; effectiveMode leaves the
// bounds to clampedAt.
int ScaleModel::effectiveType() const noexcept
{
    return seqEnabled ? currentType : scaleType;
}

// Callers take a null result as "no restriction": every note is then in the scale.
const TuningMode* ScaleModel::effectiveMode (const TuningSystem& system) const noexcept
{
    return system.modes.clampedAt (effectiveType());
}

// Uses the same cap on segments as buildSchedule, so the look-ahead and the segment that plays
// agree on a long sequence.
int ScaleModel::playedSegmentIndexAt (double bars) const noexcept
{
    const int count = (int) std::min<size_t> (sequence.segments.size(), (size_t) maxPlayedSegments);
    return core::ScaleSequencerConfig::segmentIndexAmong (sequence.segments, count, bars);
}

void ScaleModel::updateAtBar (double bars) noexcept
{
    // With the sequence off or empty, the current fields keep their last values.
    if (! seqEnabled || sequence.segments.empty())
        return;

    const int index = std::max (0, playedSegmentIndexAt (bars));
    const auto& s = sequence.segments[(size_t) index];
    const std::uint64_t degreeMask = s.hasCustomDegreeMask ? s.customDegreeMask : 0u;

    if (s.rootNote != currentRoot || s.scaleType != currentType || s.customMask != currentCustomMask
        || s.hasCustomDegreeMask != currentHasDegreeMask || degreeMask != currentDegreeMask)
    {
        currentRoot = s.rootNote;
        currentType = s.scaleType;
        currentCustomMask = s.customMask;
        currentHasDegreeMask = s.hasCustomDegreeMask;
        currentDegreeMask = degreeMask;
    }
}

// A negative index selects system 0 and one past the end the last known system: with 5 systems, 9
// is stored as 4. The index, the table copy and the published reference key change together,
// because the queries take the degree count from the system but the reference key from the copy.
void ScaleModel::selectTuningSystem (int index) noexcept
{
    const int n = knownSystemCount();
    const int stored = index < 0 ? 0 : std::min (index, n - 1);
    systemIndex.store (stored, std::memory_order_relaxed);
    tuning = tuningSystemAt (stored).table;
    publishedRefKey.store (tuning.refKey, std::memory_order_relaxed);
}

// Scales the root from twelfths of the period to the system's degrees, rounding down: root 7 in 19
// degrees gives 133 / 12 = 11. As the root lies in 0..11, the result stays below the degree count.
int ScaleModel::tonicDegree() const noexcept
{
    const int system = systemIndex.load (std::memory_order_relaxed);
    const int n = system == 0 ? 12 : systemDegreeCount (tuningSystemAt (system));
    const int root = effectiveRoot();
    return n == 12 ? root : n * root / 12;
}

bool ScaleModel::isInScale (int note) const noexcept
{
    const int system = systemIndex.load (std::memory_order_relaxed);

    if (system != 0)
    {
        const auto& ts = tuningSystemAt (system);
        const int n = systemDegreeCount (ts);
        // The degree counts from the reference key and wraps below it: with key 60 and 19 degrees,
        // note 58 is degree 17. Widening to long long keeps the subtraction from overflowing.
        const int d = floorMod ((long long) note - tuning.refKey, n);

        // A custom degree mask counts from the reference key, so it is tested without the tonic;
        // mode flags count from the tonic and need the shift below.
        if (currentHasDegreeMask)
            return ((currentDegreeMask >> d) & 1u) != 0;

        const auto* mode = effectiveMode (ts);
        if (mode == nullptr)
            return true;

        return mode->hasDegree (floorMod ((long long) d - tonicDegree(), n));
    }

    // A negative custom mask means that the segment has none.
    if (seqEnabled && currentCustomMask >= 0)
        return ((currentCustomMask >> floorMod (note, 12)) & 1) != 0;

    return isNoteInScale (note, effectiveRoot(), effectiveType());
}

int ScaleModel::pitchClassMask() const noexcept
{
    const int system = systemIndex.load (std::memory_order_relaxed);

    if (system != 0)
    {
        const auto& ts = tuningSystemAt (system);
        // Without exactly twelve degrees there is no one-to-one match with pitch classes, so all
        // twelve bits are set (4095).
        if (systemDegreeCount (ts) != 12)
            return 4095;

        if (currentHasDegreeMask)
        {
            int mask = 0;
            // 60 is a multiple of 12, so note 60 + i has pitch class i.
            for (int i = 0; i < 12; ++i)
                if (isInScale (60 + i))
                    mask |= 1 << i;
            return mask;
        }

        const auto* mode = effectiveMode (ts);
        if (mode == nullptr)
            return 4095;

        return modeDegreeMask (effectiveRoot(), mode->degrees);
    }

    if (seqEnabled && currentCustomMask >= 0)
        return currentCustomMask;

    return scaleTypeMask (effectiveRoot(), effectiveType());
}

void ScaleModel::fillState (ScaleState& s) const noexcept
{
    s.root = effectiveRoot();
    const int m = pitchClassMask();
    // Rotates the mask so that bit 0 stands for the root: with root 7, pitch class 11 lands on bit
    // 4.
    int mask12 = 0;
    for (int i = 0; i < 12; ++i)
        if (((m >> ((s.root + i) % 12)) & 1) != 0)
            mask12 |= 1 << i;
    s.mask12 = (std::uint16_t) mask12;

    const int system = systemIndex.load (std::memory_order_relaxed);
    s.useTuning = system != 0;
    // For system 0 the tuning fields of the state stay as the caller passed them.
    if (! s.useTuning)
        return;

    const auto& ts = tuningSystemAt (system);
    const int n = systemDegreeCount (ts);

    s.degreeCount = std::clamp<int> (tuning.degreeCount, 1, TuningTable::maxDegrees);
    s.refKey = tuning.refKey;
    s.refHz = tuning.refHz;
    // A period that is zero, negative or not a number is replaced by an octave.
    s.periodCents = tuning.periodCents > 0.0 ? tuning.periodCents : 1200.0;
    for (int d = 0; d < s.degreeCount; ++d)
        s.cents[(size_t) d] = tuning.cents[(size_t) d];

    s.tonicDegree = tonicDegree();

    const auto* mode = currentHasDegreeMask ? nullptr : effectiveMode (ts);
    // Bit i stands for degree i from the reference key, with the tonic already worked in, so a
    // reader of degreeMask must not shift it again. With neither a mask nor a mode, every degree
    // is set.
    std::uint64_t mask = 0;
    for (int i = 0; i < s.degreeCount; ++i)
    {
        bool in = true;
        if (currentHasDegreeMask)
            in = ((currentDegreeMask >> i) & 1u) != 0;
        else if (mode != nullptr)
            in = mode->hasDegree (floorMod ((long long) i - s.tonicDegree, n));

        if (in)
            mask |= std::uint64_t { 1 } << i;
    }
    s.degreeMask = mask;
}

// Entry 0 holds the state at the given bar; later entries hold the changes ahead, with their
// distance in samples. Looking ahead runs updateAtBar on future bars and so uses the current
// fields as scratch space.
void ScaleModel::buildSchedule (ScaleSchedule& schedule, double bars, double samplesPerBar, double sampleRate) noexcept
{
    schedule.count = 0;
    updateAtBar (bars);

    ScaleState now;
    fillState (now);
    schedule.add (0, now);

    const int j = (int) std::min<size_t> (sequence.segments.size(), (size_t) maxPlayedSegments);

    // Segment starts within one pass of the sequence, in bars: lengths 4, 2 and 2 give starts 0, 4
    // and 6 and a total of 8.
    std::int64_t total = 0;
    std::array<std::int64_t, maxPlayedSegments> starts {};
    for (int k = 0; k < j; ++k)
    {
        starts[(size_t) k] = total;
        total += sequence.segments[(size_t) k].lengthBars;
    }

    // A single segment never changes the scale. The other tests keep zero out of the divisions
    // below.
    if (seqEnabled && j >= 2 && total > 0 && samplesPerBar > 1.0)
    {
        // Look-ahead of 7.5 seconds, in bars: at 48000 Hz and 96000 samples per bar it is 3.75.
        const double horizon = sampleRate * 5.0 * 1.5 / samplesPerBar;
        double pos = std::fmod (bars, (double) total);
        // fmod keeps the sign of its first argument, so bar -1 of an 8-bar sequence becomes
        // position 7.
        if (pos < 0.0)
            pos += (double) total;

        if (std::isfinite (pos) && std::isfinite (horizon))
        {
            bool done = false;
            // Each g is one more pass of the sequence; the cap of eight bounds the work when the
            // sequence is very short.
            for (int g = 0; g < 8 && ! done; ++g)
            {
                for (int k = 0; k < j && schedule.count < ScaleSchedule::maxEntries; ++k)
                {
                    // Bars from now to this start: with total 8 and position 5, start 6 is 1 bar
                    // away, and start 0 of the next pass is 3.
                    const double delta = (double) g * (double) total + (double) starts[(size_t) k] - pos;
                    // Starts already reached are covered by entry 0; the small tolerance absorbs
                    // rounding right at a boundary.
                    if (delta <= 1.0e-6)
                        continue;
                    if (delta > horizon)
                    {
                        done = true;
                        break;
                    }

                    updateAtBar (bars + delta);
                    ScaleState next;
                    fillState (next);

                    // Compared with the last entry added, so neighbouring segments with the same
                    // scale share one entry.
                    if (next.differs (schedule.entries[(size_t) schedule.count - 1].state))
                        schedule.add ((std::int64_t) std::llrint (samplesPerBar * delta), next);
                }

                if (schedule.count >= ScaleSchedule::maxEntries)
                    break;
            }
        }
    }

    // Puts the current fields back on the segment that plays now, after the look-ahead moved them.
    updateAtBar (bars);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> ScaleModel::createXml() const
{
    const auto values = valuesToWrite();
    auto element = createXmlWithoutTuning (values);
    addUserTuning (*element, values.systemIndex);
    return element;
}

// While the host drives the scale, the playing fields hold its choice, so the user's own scale is
// taken from the saved fields.
ScaleModel::Loaded ScaleModel::valuesToWrite() const
{
    const bool following = followingHost.load (std::memory_order_relaxed);

    Loaded values;
    values.rootNote = following ? savedRootNote : rootNote;
    values.scaleType = following ? savedScaleType : scaleType;
    values.seqEnabled = following ? savedSeqEnabled : seqEnabled;
    values.systemIndex = following ? savedSystemIndex : systemIndex.load (std::memory_order_relaxed);
    values.sequence = following ? savedSequence : sequence;
    return values;
}

std::unique_ptr<juce::XmlElement> ScaleModel::createXmlWithoutTuning (const Loaded& values)
{
    auto element = std::make_unique<juce::XmlElement> ("Scale");
    element->setAttribute ("rootNote", (int) values.rootNote);
    element->setAttribute ("scaleType", (int) values.scaleType);
    element->setAttribute ("seqEnabled", values.seqEnabled ? 1 : 0);
    element->setAttribute ("systemIndex", (int) values.systemIndex);

    // Written when empty too: a Scale without it reads back as the one-segment default, so a
    // state with an empty sequence would not load as it was saved.
    element->addChildElement (values.sequence.createXml().release());

    return element;
}

void ScaleModel::addUserTuning (juce::XmlElement& scale, int systemIndex)
{
    // The library appends the tuning last; the sequence follows it in the element.
    TuningLibrary::instance().writeUserTuning (scale, systemIndex);

    if (auto* sequencer = scale.getChildByName ("ScaleSequencer"))
    {
        if (sequencer != scale.getChildElement (scale.getNumChildElements() - 1))
        {
            // Passing false detaches the element without deleting it, so the same pointer can be
            // added again at the end.
            scale.removeChildElement (sequencer, false);
            scale.addChildElement (sequencer);
        }
    }
}

// Finds the saved mode by name: if "Major" was saved at 2 and now sits at 1, the result is 1. The
// first match wins; an index outside the saved names, or a name no longer present, keeps the saved
// number.
int ScaleModel::remapModeIndex (int savedIndex, const std::vector<juce::String>& savedModeNames,
                                const TuningModeList& modes)
{
    if (savedIndex < 0 || savedIndex >= (int) savedModeNames.size())
        return savedIndex;

    const auto& name = savedModeNames[(size_t) savedIndex];
    for (int i = 0; i < modes.size(); ++i)
        if (name == juce::String::fromUTF8 (modes[i].name != nullptr ? modes[i].name : ""))
            return i;

    return savedIndex;
}

// Builds the whole result without touching the model's fields, though reading a user tuning adds
// it to the shared library.
ScaleModel::Loaded ScaleModel::readXml (const juce::XmlElement& scale)
{
    Loaded loaded;

    auto readInt = [&scale] (const char* name, int fallback)
    {
        return scale.hasAttribute (name) ? music::leadingInt32 (scale.getStringAttribute (name)) : fallback;
    };

    loaded.rootNote = readInt ("rootNote", 0);
    loaded.scaleType = readInt ("scaleType", 1);
    loaded.seqEnabled = scale.hasAttribute ("seqEnabled") && readFlag (scale.getStringAttribute ("seqEnabled"));

    if (auto* sequencer = firstChild (scale, "ScaleSequencer", false))
        loaded.sequence.loadFromXml (*sequencer);
    else
        loaded.sequence = defaultSequence();

    // Stays -1 when there is no user tuning or it cannot be read, which leads to the built-in
    // branch below.
    int userIndex = -1;
    std::vector<juce::String> savedModeNames;

    if (auto* element = firstChild (scale, "UserTuning", true))
    {
        UserTuningSystem tuning;
        if (loadUserTuningXml (*element, tuning))
        {
            userIndex = TuningLibrary::instance().add (tuning);
            for (const auto& mode : tuning.modes)
                savedModeNames.push_back (mode.name);
        }
    }

    if (userIndex >= 0)
    {
        loaded.systemIndex = userIndex;

        // The library merges a known tuning's modes by name, so the saved mode may now sit at
        // another position: point every mode index at the mode the scale was saved with.
        const auto& modes = tuningSystemAt (userIndex).modes;
        loaded.scaleType = remapModeIndex (loaded.scaleType, savedModeNames, modes);
        for (auto& segment : loaded.sequence.segments)
            segment.scaleType = remapModeIndex (segment.scaleType, savedModeNames, modes);
    }
    else
    {
        const int saved = readInt ("systemIndex", 0);
        // Only a built-in number is accepted here; a number past them would refer to a user tuning
        // that did not come with this scale, so system 0 is used.
        loaded.systemIndex = (saved > 0 && saved < numBuiltInTuningSystems) ? saved : 0;
    }

    return loaded;
}

// Swapping the segments avoids allocating in this noexcept method, and the former segments are
// left in the caller's object, to be freed there.
void ScaleModel::applyLoaded (Loaded& loaded) noexcept
{
    if (followingHost.load (std::memory_order_relaxed))
    {
        savedRootNote = loaded.rootNote;
        savedScaleType = loaded.scaleType;
        savedSeqEnabled = loaded.seqEnabled;
        savedSystemIndex = loaded.systemIndex;
        savedSequence.segments.swap (loaded.sequence.segments);
        return;
    }

    rootNote = loaded.rootNote;
    scaleType = loaded.scaleType;
    seqEnabled = loaded.seqEnabled;
    selectTuningSystem (loaded.systemIndex);
    sequence.segments.swap (loaded.sequence.segments);
    // Until the next updateAtBar, the sequence's view starts from the fixed root and type; with an
    // empty sequence it stays there.
    currentRoot = rootNote;
    currentType = scaleType;
    // A degree mask left over from the former sequence would otherwise override the mode in the
    // newly loaded system.
    currentHasDegreeMask = false;
    currentDegreeMask = 0;
}

void ScaleModel::loadFromXml (const juce::XmlElement& scale)
{
    auto loaded = readXml (scale);
    applyLoaded (loaded);
}

// Mode numbers only have meaning within their own system, so nothing changes unless the given
// system is the one in use.
void ScaleModel::modeRemoved (int system, int modeIndex) noexcept
{
    auto renumber = [modeIndex] (std::int32_t& type, core::ScaleSequencerConfig& list)
    {
        type = renumberedMode (type, modeIndex);
        for (auto& segment : list.segments)
            segment.scaleType = renumberedMode (segment.scaleType, modeIndex);
    };

    // While the host's parameters drive the scale, what plays is the host's choice by number;
    // the user's own scale waits in the saved fields.
    if (followingHost.load (std::memory_order_relaxed))
    {
        if (savedSystemIndex == system)
            renumber (savedScaleType, savedSequence);
    }
    else if (systemIndex.load (std::memory_order_relaxed) == system)
    {
        renumber (scaleType, sequence);
        // The copy taken from the playing segment needs the same renumbering, or queries before
        // the next updateAtBar would use another mode.
        currentType = renumberedMode (currentType, modeIndex);
    }
}

//==============================================================================
void ScaleModel::decayRecentNotes (int numSamples, double sampleRate) noexcept
{
    // Written as a negated test so that a sample rate that is not a number is rejected too.
    if (! (sampleRate > 0.0) || numSamples <= 0)
        return;

    // Levels fall to 0.92 for each thirtieth of a second, whatever the block size: 1600 samples at
    // 48000 Hz give an exponent of 1, and two blocks of 800 give the same result.
    const float factor = std::pow (0.92f, (float) (30.0 * numSamples / sampleRate));
    const int n = std::clamp<int> (recentCount, 0, maxRecent);

    for (int i = 0; i < n; ++i)
    {
        auto& level = recentLevel[(size_t) i];
        level.store (level.load (std::memory_order_relaxed) * factor, std::memory_order_relaxed);
    }
}

// Channels 1 to 5 map to entries 0 to 4; lower channels share entry 0 and higher ones entry 4. A
// note whose entry lies beyond recentCount is dropped. A new note overwrites its entry and
// restarts the level at 1, from which decayRecentNotes fades it.
void ScaleModel::noteSounded (int channel, int note) noexcept
{
    const int entry = std::clamp (channel - 1, 0, 4);
    if (entry >= std::clamp<int> (recentCount, 0, maxRecent))
        return;

    recentPitchClass[(size_t) entry].store (floorMod (note, 12), std::memory_order_relaxed);
    recentNote[(size_t) entry].store (note, std::memory_order_relaxed);
    recentLevel[(size_t) entry].store (1.0f, std::memory_order_relaxed);
}
