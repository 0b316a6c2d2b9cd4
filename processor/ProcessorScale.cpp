// The processor's scale: the per-block schedule, tuning selection, the recent-note table and the
// `Scale` element of the state.
#include "processor/GloamwoodProcessor.h"

#include "platform/Environment.h"
#include "processor/music/LensTrace.h"
#include "processor/music/TuningLibrary.h"

#include <cstdio>

void GloamwoodProcessor::updateScaleSchedule (ScaleSchedule& target, double bars, double samplesPerBar) noexcept
{
    buildScaleSchedule (target, bars, samplesPerBar, getSampleRate());
}

void GloamwoodProcessor::buildScaleSchedule (ScaleSchedule& target, double bars, double samplesPerBar,
                                             double sampleRate) noexcept
{
    scaleModel.buildSchedule (target, bars, samplesPerBar, sampleRate);

    lensTraceLength = lensTrace::enabled()
                          ? lensTrace::format (lensTraceLine.data(), (int) lensTraceLine.size(), bars, target, sampleRate)
                          : 0;
}

void GloamwoodProcessor::writeLensTrace() noexcept
{
    if (lensTraceLength > 0)
    {
        std::fwrite (lensTraceLine.data(), 1, (size_t) lensTraceLength, stdout);
        std::fflush (stdout);
        lensTraceLength = 0;
    }
}

void GloamwoodProcessor::segmentPitchClasses (ScaleState& state) const noexcept
{
    scaleModel.fillState (state);
}

void GloamwoodProcessor::loadUserTuningsFor (int systemIndex)
{
    if (systemIndex >= numBuiltInTuningSystems)
        TuningLibrary::instance().loadAll();
}

void GloamwoodProcessor::selectTuningSystem (int index)
{
    const juce::SpinLock::ScopedLockType lock (scaleLock);
    scaleModel.selectTuningSystem (index);
}

void GloamwoodProcessor::recordRecentNotes (const juce::MidiBuffer& midi) noexcept
{
    for (const auto meta : midi)
    {
        // The engine's notes are three bytes; look at the raw bytes rather than building a
        // message, which would copy longer events through the heap.
        const auto* data = meta.data;
        if (meta.numBytes >= 3 && (data[0] & 0xf0) == 0x90 && data[2] > 0)
            scaleModel.noteSounded ((data[0] & 0x0f) + 1, data[1]);
    }
}

void GloamwoodProcessor::appendScaleXml (juce::XmlElement& state)
{
    // Only the copy is taken under the lock; the XML is built after it is released.
    ScaleModel::Loaded values;
    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);
        values = scaleModel.valuesToWrite();
    }
    auto scale = ScaleModel::createXmlWithoutTuning (values);
    ScaleModel::addUserTuning (*scale, values.systemIndex);
    state.addChildElement (scale.release());
}

void GloamwoodProcessor::applyScaleXml (const juce::XmlElement& state)
{
    // Reading may register a user tuning and write its file: done before the lock is taken.
    const juce::XmlElement* element = nullptr;
    for (auto* child : state.getChildIterator())
    {
        if (child->getTagName() == "Scale")
        {
            element = child;
            break;
        }
    }

    ScaleModel::Loaded loaded;
    if (element != nullptr)
        loaded = ScaleModel::readXml (*element);

    core::ScaleSequencerConfig fallback;
    if (element == nullptr)
        fallback.segments.push_back ({ 9, 2, 4 });

    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);

        if (element != nullptr)
            scaleModel.applyLoaded (loaded);
        else
            scaleModel.sequence.segments.swap (fallback.segments);

        scaleModel.seqEnabled = true;
    }
    // The replaced segment lists are freed here, after the lock is released.
}

void GloamwoodProcessor::applyTestSegments()
{
    const auto value = platform::readSwitch ("QX_TEST_SEGMENTS");
    if (value.isEmpty())
        return;

    auto& segments = scaleModel.sequence.segments;
    if (segments.size() > 1)
        segments.resize (1);

    bool first = true;
    for (const auto& token : juce::StringArray::fromTokens (value, ";", {}))
    {
        const auto fields = juce::StringArray::fromTokens (token, ",", {});
        if (fields.size() < 3)
            continue;

        const ScaleSegment segment { platform::leadingInteger (fields[0]), platform::leadingInteger (fields[1]),
                                     platform::leadingInteger (fields[2]), -1 };

        if (first)
        {
            if (segments.empty())
                segments.push_back (segment);
            else
                segments[0] = segment;
            first = false;
        }
        else if (segments.size() < 16)
        {
            segments.push_back (segment);
        }
    }

    scaleModel.seqEnabled = true;
}
