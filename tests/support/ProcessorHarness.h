#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <vector>

namespace testing_support
{
    // What an offline render through an audio processor produced.
    struct Render
    {
        std::vector<float> left, right;
        std::vector<juce::MidiMessage> midi;     // with their sample positions as timestamps
        bool allFinite = true;
        bool anySubnormal = false;
    };

    // Renders `totalSamples` through `proc` in blocks of `blockSize` (the last may be shorter).
    // The processor must have been prepared. `beforeBlock` runs before each block with the
    // block's start sample, so a test can change parameters or state on a schedule.
    inline Render renderBlocks (juce::AudioProcessor& proc, int numChannels, int totalSamples, int blockSize,
                                const std::function<void (int)>& beforeBlock = {})
    {
        Render out;
        out.left.reserve ((size_t) totalSamples);
        out.right.reserve ((size_t) totalSamples);

        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < totalSamples; start += blockSize)
        {
            const int n = std::min (blockSize, totalSamples - start);
            if (beforeBlock)
                beforeBlock (start);

            buffer.setSize (numChannels, n, false, false, true);
            midi.clear();
            proc.processBlock (buffer, midi);

            for (int i = 0; i < n; ++i)
            {
                const float l = buffer.getSample (0, i);
                const float r = buffer.getSample (numChannels > 1 ? 1 : 0, i);
                out.left.push_back (l);
                out.right.push_back (r);

                for (float s : { l, r })
                {
                    if (! std::isfinite (s))
                        out.allFinite = false;
                    else if (s != 0.0f && std::fpclassify (s) == FP_SUBNORMAL)
                        out.anySubnormal = true;
                }
            }

            for (const auto meta : midi)
            {
                auto m = meta.getMessage();
                m.setTimeStamp ((double) (start + meta.samplePosition));
                out.midi.push_back (m);
            }
        }

        return out;
    }

    inline float peak (const std::vector<float>& x)
    {
        float p = 0.0f;
        for (float s : x)
            p = std::max (p, std::abs (s));
        return p;
    }

    inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = (size_t) -1)
    {
        to = std::min (to, x.size());
        if (to <= from)
            return 0.0;
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (to - from));
    }
}
