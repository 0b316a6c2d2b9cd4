#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace gloam
{
    // The state-variable (TPT) filter of the voices and of the output stage's colouring: the same
    // interface and the same arithmetic, step for step, as juce::dsp::StateVariableTPTFilter<float>,
    // so both keep their exact sound, but with processSample inline and its state in the object.
    // The library's processSample is an out-of-line call per sample that reaches its state through
    // a vector; the voices and the output stage run several of these filters on every sample.
    class VoiceFilter
    {
    public:
        using Type = juce::dsp::StateVariableTPTFilterType;
        static constexpr int maxChannels = 2;

        VoiceFilter() noexcept { update(); }

        void setType (Type newType) noexcept { filterType = newType; }

        void setCutoffFrequency (float hz) noexcept
        {
            jassert (juce::isPositiveAndBelow (hz, (float) (sampleRate * 0.5)));
            cutoffFrequency = hz;
            update();
        }

        void setResonance (float newResonance) noexcept
        {
            jassert (newResonance > 0.0f);
            resonance = newResonance;
            update();
        }

        Type getType() const noexcept { return filterType; }
        float getCutoffFrequency() const noexcept { return cutoffFrequency; }
        float getResonance() const noexcept { return resonance; }

        void prepare (const juce::dsp::ProcessSpec& spec) noexcept
        {
            jassert (spec.sampleRate > 0 && spec.numChannels > 0 && spec.numChannels <= (juce::uint32) maxChannels);
            sampleRate = spec.sampleRate;
            reset();
            update();
        }

        void reset (float value = 0.0f) noexcept
        {
            for (int c = 0; c < maxChannels; ++c)
                s1[c] = s2[c] = value;
        }

        // Tiny states set to zero, as the library's filter does them.
        void snapToZero() noexcept
        {
            for (int c = 0; c < maxChannels; ++c)
            {
                juce::dsp::util::snapToZero (s1[c]);
                juce::dsp::util::snapToZero (s2[c]);
            }
        }

        // True while the filter holds no signal: fed silence, it gives exact zeros and stays at rest.
        bool isAtRest() const noexcept
        {
            for (int c = 0; c < maxChannels; ++c)
                if (s1[c] != 0.0f || s2[c] != 0.0f)
                    return false;
            return true;
        }

        // What one step computes with, for running several filters side by side: g, g + 1/Q
        // (the sum processSample forms) and h.
        float stepG() const noexcept { return g; }
        float stepGPlusR2() const noexcept { return g + R2; }
        float stepH() const noexcept { return h; }
        float& state1 (int channel) noexcept { return s1[channel]; }
        float& state2 (int channel) noexcept { return s2[channel]; }

        float processSample (int channel, float inputValue) noexcept
        {
            auto& ls1 = s1[channel];
            auto& ls2 = s2[channel];

            const float yHP = h * (inputValue - ls1 * (g + R2) - ls2);

            const float yBP = yHP * g + ls1;
            ls1 = yHP * g + yBP;

            const float yLP = yBP * g + ls2;
            ls2 = yBP * g + yLP;

            switch (filterType)
            {
                case Type::bandpass: return yBP;
                case Type::highpass: return yHP;
                case Type::lowpass:
                default:             return yLP;
            }
        }

    private:
        void update() noexcept
        {
            g = (float) std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate);
            R2 = (float) (1.0 / resonance);
            h = (float) (1.0 / (1.0 + R2 * g + g * g));
        }

        float g = 0.0f, h = 0.0f, R2 = 0.0f;
        float s1[maxChannels] {}, s2[maxChannels] {};
        double sampleRate = 44100.0;
        Type filterType = Type::lowpass;
        float cutoffFrequency = 1000.0f;
        float resonance = (float) (1.0 / std::sqrt (2.0));
    };
}
