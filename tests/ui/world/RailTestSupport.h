/*
 * Shared helpers for tests that drive the processor and its rail. A recorder attaches itself to a
 * processor as a listener and appends each parameter change and gesture edge to one list, which
 * tests then read as text or check for well-formed gestures. Free functions read a parameter's
 * value, build a pointer event and make a world frame that depends only on its index, so a run of
 * frames can be reproduced exactly.
 */
#pragma once

#include "processor/GloamwoodProcessor.h"
#include "ui/shell/PointerInput.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace testing_support
{
    // Records what a host's wrapper hears from the processor: parameter changes and the begin and
    // end of change gestures, in order, by parameter ID.
    class HostRecorder : public juce::AudioProcessorListener
    {
    public:
        // Gesture calls carry no value, so theirs stays at 0 and only a 'c' entry's value means
        // anything.
        struct Call
        {
            char kind;          // 'b' begin, 'c' change, 'e' end
            std::string id;
            float value = 0.0f;
        };

        // Listens from construction to destruction through a stored reference, so the processor
        // must outlive the recorder.
        explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~HostRecorder() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            calls.push_back ({ 'c', idOf (index), value });
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            calls.push_back ({ 'b', idOf (index) });
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            calls.push_back ({ 'e', idOf (index) });
        }

        // The calls as "b:id c:id e:id ...", values left out.
        std::string text() const
        {
            std::string s;

            for (const auto& c : calls)
                s += (s.empty() ? "" : " ") + std::string (1, c.kind) + ":" + c.id;

            return s;
        }

        // Every change value finite; no begin inside an open gesture, no end without a begin,
        // and (with requireClosed) every begin ended.
        ::testing::AssertionResult balanced (bool requireClosed = true) const
        {
            // Gestures are counted per ID, so those of different parameters may overlap freely. A
            // change outside any gesture passes too.
            std::map<std::string, int> open;

            for (size_t i = 0; i < calls.size(); ++i)
            {
                const auto& c = calls[i];

                if (c.kind == 'c' && ! std::isfinite (c.value))
                    return ::testing::AssertionFailure() << "call " << i << ": " << c.id << " set to " << c.value;

                // The map starts an unseen ID at 0 and the test reads the count before raising it:
                // a first begin sees 0 and leaves 1, a second sees 1 and fails.
                if (c.kind == 'b' && open[c.id]++ > 0)
                    return ::testing::AssertionFailure() << "call " << i << ": nested begin on " << c.id;

                if (c.kind == 'e' && open[c.id]-- <= 0)
                    return ::testing::AssertionFailure() << "call " << i << ": end without begin on " << c.id;
            }

            // Closed gestures stay in the map with a count of 0, hence the test of each count.
            // Pass false to check while a gesture is still held.
            if (requireClosed)
                for (const auto& [id, n] : open)
                    if (n != 0)
                        return ::testing::AssertionFailure() << id << " left inside its gesture";

            return ::testing::AssertionSuccess();
        }

        void clear() { calls.clear(); }

        std::vector<Call> calls;

    private:
        std::string idOf (int index) const
        {
            // A parameter without a string ID is recorded by its index, such as "#3".
            if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
                return p->paramID.toStdString();

            return "#" + std::to_string (index);
        }

        juce::AudioProcessor& processor;
    };

    inline float parameterValue (GloamwoodProcessor& p, const char* id)
    {
        // This is the host's normalised 0 to 1 value, not the parameter's own units. The ID must
        // exist, since the result is dereferenced unchecked.
        return p.parameters.getParameter (id)->getValue();
    }

    // A pointer event as JUCE's callbacks would deliver it.
    inline core::ui::PointerEvent pointer (core::ui::PointerPhase phase, int index, juce::Point<float> at,
                                           juce::MouseInputSource::InputSourceType kind
                                               = juce::MouseInputSource::InputSourceType::touch)
    {
        core::ui::PointerEvent e;
        e.key = { kind, index };
        e.phase = phase;
        e.position = at;
        return e;
    }

    // A world frame with something in every layer the rail shows; `i` moves it along.
    inline WorldFrame busyRailFrame (std::uint64_t i)
    {
        auto f = WorldFrame::zeroed();
        // A phase in radians: the wind level's sine repeats about every 90 frames (2 pi / 0.07).
        const float ph = 0.07f * (float) i;
        f.windLevel = 0.4f + 0.3f * std::sin (ph);
        f.windTone = 0.6f;
        f.howlAmount = std::sin (0.5f * ph) > 0.2f ? 0.4f : 0.0f;
        // The sine's negative half is cut to 0, so gusts come in separate runs with calm between.
        f.buffet = std::max (0.0f, 0.6f * std::sin (1.3f * ph));
        f.rainIntensity = 0.6f;
        f.dropSize = 0.5f + 0.2f * std::sin (ph);
        f.thunderLevel = i % 50 < 3 ? 0.7f : 0.0f;
        // Cycles through 0 to 6, while every slot below is filled whatever the count.
        f.hitCount = (std::int32_t) (i % 7);
        for (int h = 0; h < WorldFrame::maxHits; ++h)
            f.hits[h] = { 0.2f + 0.1f * (float) h, 0.8f };
        for (int s = 0; s < WorldFrame::numSingers; ++s)
        {
            f.singerLevel[s] = 0.3f + 0.08f * (float) s;
            f.singerKind[s] = (std::uint8_t) (s % 3);
        }
        f.waterLevel = 0.6f;
        f.loudestRing = 0.5f + 0.3f * std::sin (0.3f * ph);
        f.ringEventCount = i % 5 == 0 ? 3 : 0;
        for (auto& e : f.ringEvents)
            e = { 0.4f, 0.9f };
        f.passLevel = 0.5f;
        f.passProgress = 0.4f;
        f.hornLevel = 0.6f;
        f.hornProgress = 0.5f;
        f.hornTone = 0.7f;
        return f;
    }
}
