#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <memory>
#include <time.h>

// Loads the built Gloamwood.vst3 bundle through JUCE's VST3 hosting, the way a host does, and
// keeps every test's per-user files in a scratch folder.
namespace host
{
    inline juce::File bundle() { return juce::File (GLOAM_VST3_BUNDLE); }

    // The calling thread's own CPU time in seconds: what a block costs, preemption left out.
    inline double threadSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    // An instance of the built bundle, or of another build's (`from`).
    inline std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512,
                                                            const juce::File& from = bundle())
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, from.getFullPathName());

        if (found.isEmpty())
            return nullptr;

        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
        if (instance == nullptr)
            ADD_FAILURE() << "could not load the plug-in: " << error;
        return instance;
    }

    inline juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    // A hosted parameter by its identifier, or null.
    inline juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& p, const juce::String& id)
    {
        for (auto* param : p.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
                if (hosted->getParameterID() == id)
                    return param;
        return nullptr;
    }

    // The plug-in's state as the host keeps it (JUCE's VST3 host wraps the plug-in's own blob
    // in its "IComponent" element), with the plug-in's own state XML changed by `edit`.
    inline juce::MemoryBlock editedState (juce::AudioPluginInstance& p, const std::function<void (juce::XmlElement&)>& edit)
    {
        juce::MemoryBlock state;
        p.getStateInformation (state);
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};

        juce::MemoryBlock own;
        own.fromBase64Encoding (component->getAllSubText());
        auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
        if (xml == nullptr)
            return {};

        edit (*xml);
        juce::MemoryBlock changed;
        juce::AudioProcessor::copyXmlToBinary (*xml, changed);
        component->deleteAllTextElements();
        component->addTextElement (changed.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*wrapper, result);
        return result;
    }

    // A host transport at 120 BPM that plays until told to stop; the host advances `samples`.
    struct Transport : juce::AudioPlayHead
    {
        double rate = 48000.0;
        juce::int64 samples = 0;
        bool playing = true;

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setTimeInSamples (samples);
            info.setTimeInSeconds ((double) samples / rate);
            info.setPpqPosition ((double) samples / rate * 2.0);
            info.setIsPlaying (playing);
            return info;
        }
    };

    struct SampleCheck
    {
        bool finite = true;
        bool subnormal = false;
        float peak = 0.0f;

        void add (const juce::AudioBuffer<float>& b, int n)
        {
            for (int c = 0; c < b.getNumChannels(); ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float s = b.getSample (c, i);
                    if (! std::isfinite (s))
                        finite = false;
                    else if (s != 0.0f && std::fpclassify (s) == FP_SUBNORMAL)
                        subnormal = true;
                    else
                        peak = std::max (peak, std::abs (s));
                }
        }
    };
}
