#pragma once

#include "processor/music/ScaleSequencer.h"
#include "processor/music/ScaleState.h"
#include "processor/music/TuningSystem.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The scale the world plays in: a base root and scale type, the selected tuning system, the
// looping scale sequence with the values of the segment at the current bar, the user's own scale
// set aside while the host's global-scale parameters drive it, and the notes just played.
//
// The processor's scaleLock guards everything here except the few values the user interface
// reads without it (followingHost, systemIndex, the display reference key and the recent-note
// table), which are relaxed atomics.
class ScaleModel
{
public:
    static constexpr int maxRecent = 16;

    // The audio thread plays at most this many segments of a sequence (and looks ahead to no
    // more segment starts than these), so its per-block work stays bounded whatever reaches the
    // model. A sequence read from a state or preset keeps no more than these.
    static constexpr int maxPlayedSegments = core::ScaleSequencerConfig::maxSegments;

    ScaleModel();

    std::int32_t recentCount = 5;
    std::int32_t rootNote = 0;
    std::int32_t scaleType = 1;
    std::atomic<std::int32_t> systemIndex { 0 };
    TuningTable tuning;
    bool seqEnabled = false;
    core::ScaleSequencerConfig sequence;
    std::int32_t currentRoot = 0;
    std::int32_t currentType = 1;
    std::int32_t currentCustomMask = -1;
    bool currentHasDegreeMask = false;
    std::uint64_t currentDegreeMask = 0;
    std::atomic<bool> followingHost { false };
    std::int32_t savedRootNote = 0;
    std::int32_t savedScaleType = 1;
    bool savedSeqEnabled = false;
    std::int32_t savedSystemIndex = 0;
    core::ScaleSequencerConfig savedSequence;
    std::array<std::atomic<float>, maxRecent> recentLevel {};
    std::array<std::atomic<std::int32_t>, maxRecent> recentPitchClass {};
    std::array<std::atomic<std::int32_t>, maxRecent> recentNote {};

    //==============================================================================
    // Takes the values of the segment sounding at `bars` into the current fields.
    void updateAtBar (double bars) noexcept;

    // Clamps the index to the systems this process knows and copies that system's table.
    void selectTuningSystem (int index) noexcept;

    bool isInScale (int note) const noexcept;

    // The in-scale absolute pitch classes, bit k = pitch class k.
    int pitchClassMask() const noexcept;

    int tonicDegree() const noexcept;

    // Fills a state from the model: the scale at the current fields.
    void fillState (ScaleState& state) const noexcept;

    // Rebuilds `schedule` for a block at `bars`: entry 0 is the scale now, then the segment
    // changes of the next 7.5 seconds (at most eight entries in all), timed in samples after
    // `bars`. Leaves the current fields standing at `bars`. No allocation.
    void buildSchedule (ScaleSchedule& schedule, double bars, double samplesPerBar, double sampleRate) noexcept;

    //==============================================================================
    // The `Scale` element. While the host's parameters drive the scale it holds the user's own
    // scale (the saved fields).
    std::unique_ptr<juce::XmlElement> createXml() const;

    // A `Scale` element's plain values: what createXml writes, or what readXml read.
    struct Loaded
    {
        std::int32_t rootNote = 0;
        std::int32_t scaleType = 1;
        bool seqEnabled = false;
        std::int32_t systemIndex = 0;
        core::ScaleSequencerConfig sequence;
    };

    // createXml in steps, so that neither building the XML nor the user tuning library (which
    // has a lock of its own) is waited for under the scale lock: copy the values to write (under
    // the lock), build the element without its `UserTuning` child, then add that child.
    Loaded valuesToWrite() const;
    static std::unique_ptr<juce::XmlElement> createXmlWithoutTuning (const Loaded& values);
    static void addUserTuning (juce::XmlElement& scale, int systemIndex);

    // Reads a `Scale` element. A `UserTuning` child is registered with the user tuning library,
    // which may touch files: call this without holding the scale lock.
    static Loaded readXml (const juce::XmlElement& scale);

    // Applies read values (under the scale lock; no file access). While following the host they
    // replace the saved user scale and leave what plays alone. `loaded.sequence` is taken over.
    void applyLoaded (Loaded& loaded) noexcept;

    // readXml then applyLoaded, for callers that hold no lock.
    void loadFromXml (const juce::XmlElement& scale);

    //==============================================================================
    // The recent-note table: levels fall to 0.92 of themselves every 1/30 s.
    void decayRecentNotes (int numSamples, double sampleRate) noexcept;

    // Records a note-on of the world's MIDI output (channels 1..16); channels above 5 share the
    // last entry.
    void noteSounded (int channel, int note) noexcept;

    // The reference key of the selected tuning, for drawing without the lock.
    int displayRefKey() const noexcept { return publishedRefKey.load (std::memory_order_relaxed); }

    // Mode `modeIndex` of user tuning `systemIndex` was removed: every mode index of the user's
    // scale (the playing one, or the one set aside while the host drives the scale) that named a
    // later mode moves down by one, and one that named the removed mode goes to mode 0. The
    // caller holds the scale's lock.
    void modeRemoved (int systemIndex, int modeIndex) noexcept;

    // That renumbering for one index.
    static int renumberedMode (int scaleType, int removedMode) noexcept
    {
        return scaleType == removedMode ? 0 : (scaleType > removedMode ? scaleType - 1 : scaleType);
    }

    // The number of tuning systems this process knows (built-in and user).
    static int knownSystemCount() noexcept;

    // The mode index that a saved scale means by `savedIndex`, in a tuning whose modes may have
    // been merged by name into a longer or reordered list. Indices that name no saved mode, or a
    // mode the list lacks, stay as they are.
    static int remapModeIndex (int savedIndex, const std::vector<juce::String>& savedModeNames,
                               const TuningModeList& modes);

private:
    int effectiveRoot() const noexcept;
    int effectiveType() const noexcept;
    const TuningMode* effectiveMode (const TuningSystem& system) const noexcept;
    int playedSegmentIndexAt (double bars) const noexcept;

    std::atomic<int> publishedRefKey { 69 };
};

// The 12-bit set of absolute pitch classes of a mode's first 12 degree flags on `root`.
int modeDegreeMask (int root, std::uint64_t degrees) noexcept;
