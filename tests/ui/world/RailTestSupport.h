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
        struct Call
        {
            char kind;          // 'b' begin, 'c' change, 'e' end
            std::string id;
            float value = 0.0f;
        };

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
            std::map<std::string, int> open;

            for (size_t i = 0; i < calls.size(); ++i)
            {
                const auto& c = calls[i];

                if (c.kind == 'c' && ! std::isfinite (c.value))
                    return ::testing::AssertionFailure() << "call " << i << ": " << c.id << " set to " << c.value;

                if (c.kind == 'b' && open[c.id]++ > 0)
                    return ::testing::AssertionFailure() << "call " << i << ": nested begin on " << c.id;

                if (c.kind == 'e' && open[c.id]-- <= 0)
                    return ::testing::AssertionFailure() << "call " << i << ": end without begin on " << c.id;
            }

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
            if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
                return p->paramID.toStdString();

            return "#" + std::to_string (index);
        }

        juce::AudioProcessor& processor;
    };

    inline float parameterValue (GloamwoodProcessor& p, const char* id)
    {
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
}
