// The five global-scale host parameters beside the parameter tree. A change only triggers the
// async updater; the message thread then applies all five at once under scaleLock.
#include "processor/GloamwoodProcessor.h"

#include <cmath>

namespace
{
    template <typename Attributes>
    Attributes scaleParameterAttributes()
    {
        return Attributes().withAutomatable (false).withMeta (true);
    }

    enum GlobalScaleIndex { followParam, rootParam, typeParam, systemParam, maskParam };
}

std::array<juce::RangedAudioParameter*, GloamwoodProcessor::numGlobalScaleParameters>
    GloamwoodProcessor::createGlobalScaleParameters()
{
    const int maxSystem = std::max (1, (int) builtInTuningSystems().size() + 63);

    auto follow = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "gblScaleFollow", 1 }, "gblScaleFollow",
                                                              false, scaleParameterAttributes<juce::AudioParameterBoolAttributes>());

    auto makeInt = [] (const char* id, int low, int high, int defaultValue)
    {
        return std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, id, low, high, defaultValue,
                                                          scaleParameterAttributes<juce::AudioParameterIntAttributes>());
    };

    std::array<juce::RangedAudioParameter*, numGlobalScaleParameters> result {};
    result[followParam] = follow.get();
    addParameter (follow.release());

    const struct { GlobalScaleIndex slot; const char* id; int low, high, defaultValue; } ints[] = {
        { rootParam, "gblScaleRoot", 0, 11, 0 },
        { typeParam, "gblScaleType", 0, 16, 1 },
        { systemParam, "gblScaleSystem", 0, maxSystem, 0 },
        { maskParam, "gblScaleMask", 0, 4096, 0 },
    };

    for (const auto& p : ints)
    {
        auto param = makeInt (p.id, p.low, p.high, p.defaultValue);
        result[(size_t) p.slot] = param.get();
        addParameter (param.release());
    }

    return result;
}

void GloamwoodProcessor::parameterValueChanged (int, float)
{
    // Posting the update allocates, locks and writes to a pipe, which a host's audio thread must
    // never do: there only a flag is raised, and the message thread's poll posts the update.
    // (JUCE's own message-thread check takes a mutex, so the thread is compared here.)
    if (juce::Thread::getCurrentThreadId() == constructionThread)
        triggerAsyncUpdate();
    else
        globalScaleChanged.store (true, std::memory_order_release);
}

void GloamwoodProcessor::parameterGestureChanged (int, bool) {}

void GloamwoodProcessor::handleAsyncUpdate()
{
    auto* followParameter = globalScaleParams[followParam];
    if (followParameter == nullptr)
        return;

    auto valueOf = [this] (GlobalScaleIndex slot, int fallback)
    {
        auto* p = globalScaleParams[(size_t) slot];
        return p != nullptr ? (int) std::lround (p->convertFrom0to1 (p->getValue())) : fallback;
    };

    const bool follow = followParameter->getValue() >= 0.5f;
    const int root = valueOf (rootParam, 0);
    const int type = valueOf (typeParam, 1);
    const int system = valueOf (systemParam, 0);
    const int mask = valueOf (maskParam, 0);

    // A user tuning's index means nothing until the library is read; read it outside the lock.
    loadUserTuningsFor (follow ? system : 0);

    // Segment lists are built and freed outside the lock; under it they are only swapped.
    std::vector<ScaleSegment> replaced;
    if (follow)
    {
        ScaleSegment segment { root, type, 4, -1 };
        if (system == 0 && mask > 0)
            segment.customMask = mask - 1;
        replaced.push_back (segment);
    }

    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);
        auto& model = scaleModel;

        if (follow)
        {
            if (! model.followingHost.load (std::memory_order_relaxed))
            {
                model.savedRootNote = model.rootNote;
                model.savedScaleType = model.scaleType;
                model.savedSeqEnabled = model.seqEnabled;
                model.savedSystemIndex = model.systemIndex.load (std::memory_order_relaxed);
                model.savedSequence.segments.swap (model.sequence.segments);
                model.followingHost.store (true, std::memory_order_relaxed);
            }

            model.sequence.segments.swap (replaced);
            model.seqEnabled = true;
            model.selectTuningSystem (system);
            model.currentHasDegreeMask = false;
            model.currentDegreeMask = 0;
        }
        else if (model.followingHost.load (std::memory_order_relaxed))
        {
            model.rootNote = model.savedRootNote;
            model.scaleType = model.savedScaleType;
            model.seqEnabled = model.savedSeqEnabled;
            model.sequence.segments.swap (model.savedSequence.segments);
            model.savedSequence.segments.swap (replaced); // the host's segment goes, the saved list empties
            model.followingHost.store (false, std::memory_order_relaxed);
            model.selectTuningSystem (model.savedSystemIndex);
            model.currentHasDegreeMask = false;
            model.currentDegreeMask = 0;
        }
    }
}
