#include "ui/pages/ScaleStripView.h"

#include "processor/GloamwoodProcessor.h"
#include "processor/music/ScaleTypes.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
    constexpr float soundingThreshold = 0.05f;

    // Copies the processor's segment list into `into` under the scale lock. The lock is held for
    // the copy alone: when `into` lacks the room, it grows outside the lock and the copy is tried
    // again, so nothing is allocated while the audio thread may be waiting to try the lock.
    void copySequenceOut (GloamwoodProcessor& p, core::ScaleSequencerConfig& into)
    {
        for (;;)
        {
            size_t needed = 0;
            {
                const juce::SpinLock::ScopedLockType lock (p.scaleLock);
                const auto& source = p.scaleModel.sequence.segments;
                needed = source.size();

                if (into.segments.capacity() >= needed)
                {
                    into.segments.assign (source.begin(), source.end());
                    return;
                }
            }

            into.segments.reserve (needed);
        }
    }

    // Replaces the processor's list by a copy of `list`. The copy is made and the old list freed
    // outside the lock; under it the two are only swapped. While the host's parameters drive the
    // scale, the list playing is theirs and is left alone.
    void copySequenceIn (GloamwoodProcessor& p, const core::ScaleSequencerConfig& list)
    {
        if (&list == &p.scaleModel.sequence)
            return;

        std::vector<ScaleSegment> replacement (list.segments);
        {
            const juce::SpinLock::ScopedLockType lock (p.scaleLock);
            if (! p.scaleModel.followingHost.load (std::memory_order_relaxed))
                p.scaleModel.sequence.segments.swap (replacement);
        }
    }

    // Runs an edit of the strip on the processor's list as it is now. The edit works on a copy
    // outside the lock; under it the copy is stored only when the list is still the one the
    // edit started from (a host state or preset may land in between), else the edit runs again
    // on the newer list. `result` ends as the processor's list.
    void editSequence (GloamwoodProcessor& p, const std::function<bool (core::ScaleSequencerConfig&)>& edit,
                       core::ScaleSequencerConfig& result)
    {
        for (;;)
        {
            copySequenceOut (p, result);
            const auto before = result;

            if (! edit (result))
            {
                result = before;
                return;
            }

            std::vector<ScaleSegment> replacement (result.segments);
            bool following = false;
            {
                const juce::SpinLock::ScopedLockType lock (p.scaleLock);
                auto& live = p.scaleModel.sequence.segments;

                // While the host's parameters drive the scale the list playing is theirs.
                following = p.scaleModel.followingHost.load (std::memory_order_relaxed);

                if (! following && live == before.segments)
                {
                    live.swap (replacement);
                    return;
                }
            }

            if (following)
            {
                copySequenceOut (p, result);
                return;
            }
        }
    }

    bool litAt (float highest, juce::Colour& colour, float& level)
    {
        if (! (highest >= soundingThreshold))
            return false;

        colour = gloam::HudColours::accent;
        level = std::min (highest, 1.0f);
        return true;
    }
}

ScaleStripView::ScaleStripView (GloamwoodProcessor& processorToUse)
    : processor (processorToUse)
{
    callbacks = {};
    followingHost = false;
    addAndMakeVisible (strip);

    auto* p = &processor;
    callbacks.getConfig = [p] (core::ScaleSequencerConfig& into) { copySequenceOut (*p, into); };
    callbacks.setConfig = [p] (const core::ScaleSequencerConfig& list) { copySequenceIn (*p, list); };
    callbacks.playPositionBars = [p] { return p->playPositionBars.load (std::memory_order_relaxed); };
    callbacks.isHostPlaying = [p] { return p->transportPlaying.load (std::memory_order_relaxed); };
    callbacks.keyColour = [this] (int pc, juce::Colour& c, float& v) { return keyColour (pc, c, v); };
    callbacks.tuningSystemIndex = [p] { return (int) p->scaleModel.systemIndex.load (std::memory_order_relaxed); };
    callbacks.setTuningSystem = [p] (int index) { p->selectTuningSystem (index); };
    callbacks.keyColourAt = [this] (int d, int n, juce::Colour& c, float& v) { return keyColourAt (d, n, c, v); };
    callbacks.editConfig = [p] (const std::function<bool (core::ScaleSequencerConfig&)>& edit, core::ScaleSequencerConfig& result)
    {
        editSequence (*p, edit, result);
    };

    installCallbacks();
}

ScaleStripView::~ScaleStripView()
{
    callbacks = {};
}

void ScaleStripView::installCallbacks()
{
    strip.callbacks = callbacks;
}

bool ScaleStripView::keyColour (int pitchClass, juce::Colour& colour, float& level) const
{
    const auto& model = processor.scaleModel;
    const int lanes = std::clamp<int> (model.recentCount, 0, ScaleModel::maxRecent);
    float highest = 0.0f;

    for (int k = 0; k < lanes; ++k)
        if (model.recentPitchClass[(size_t) k].load (std::memory_order_relaxed) == pitchClass)
            highest = std::max (highest, model.recentLevel[(size_t) k].load (std::memory_order_relaxed));

    return litAt (highest, colour, level);
}

bool ScaleStripView::keyColourAt (int degree, int degreeCount, juce::Colour& colour, float& level) const
{
    if (degreeCount < 1)
        return false;

    const auto& model = processor.scaleModel;
    const int lanes = std::clamp<int> (model.recentCount, 0, ScaleModel::maxRecent);
    const int refKey = model.displayRefKey();
    float highest = 0.0f;

    for (int k = 0; k < lanes; ++k)
    {
        const int note = model.recentNote[(size_t) k].load (std::memory_order_relaxed);

        if (note >= 0 && floorMod ((long long) note - refKey, degreeCount) == degree)
            highest = std::max (highest, model.recentLevel[(size_t) k].load (std::memory_order_relaxed));
    }

    return litAt (highest, colour, level);
}

void ScaleStripView::themeChanged()
{
    if (gloam::currentTheme().matches (gloam::builtInThemes()[0]))
    {
        callbacks.segmentTint = nullptr;
    }
    else
    {
        const auto accent = gloam::HudColours::accent;
        const float hue = accent.getHue(), saturation = accent.getSaturation(), brightness = accent.getBrightness();

        callbacks.segmentTint = [hue, saturation, brightness] (int index)
        {
            const double turned = std::fmod ((double) index * 0.0625 + (double) hue, 1.0);
            return juce::Colour::fromHSV ((float) (turned < 0.0 ? turned + 1.0 : turned), saturation * 0.7f, brightness * 0.8f, 1.0f);
        };
    }

    installCallbacks();
    repaint();
}

void ScaleStripView::tick()
{
    setFollowingHost (processor.scaleModel.followingHost.load (std::memory_order_relaxed));
    strip.tick();
}

void ScaleStripView::setFollowingHost (bool following)
{
    if (following == followingHost)
        return;

    followingHost = following;

    // Through the owner's close, so its backdrop goes with the popup.
    if (following)
    {
        if (strip.callbacks.closePopup)
            strip.callbacks.closePopup();
        else
            strip.dismissPopups();
    }

    strip.setInterceptsMouseClicks (! following, ! following);
    repaint();
}

juce::Rectangle<float> ScaleStripView::badgeBounds (int width)
{
    return { (float) (width / 2 - 75), 4.0f, 150.0f, 18.0f };
}

void ScaleStripView::resized()
{
    strip.setBounds (0, 0, getWidth(), getHeight());
}

void ScaleStripView::paintOverChildren (juce::Graphics& g)
{
    if (! followingHost)
        return;

    const auto badge = badgeBounds (getWidth());
    core::drawChamferedBox (g, badge, juce::Colours::black.withAlpha ((juce::uint8) 0xb8), gloam::HudColours::accent, 5.0f, 1.0f);
    g.setFont (core::hudFont (9.0f, true));
    g.setColour (gloam::HudColours::accent);
    g.drawText ("FOLLOWING HOST", badge, juce::Justification::centred, false);
}
