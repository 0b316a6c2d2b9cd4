#pragma once

#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine_rig
{
    using Signal = std::function<float (std::int64_t position, int channel)>;

    inline const double rates[] = { 44100.0, 48000.0, 96000.0 };

    // A slow stereo sine of the absolute position: any jump of the read position shows as a jump of
    // the output, while a read that moves smoothly changes it only a little per sample.
    inline Signal sine (double period, float amplitude = 0.5f)
    {
        return [period, amplitude] (std::int64_t p, int channel)
        {
            const double phase = 6.283185307179586 * (double) p / period;
            return amplitude * (float) (channel == 0 ? std::sin (phase) : std::cos (phase));
        };
    }

    inline Signal constant (float value)
    {
        return [value] (std::int64_t, int) { return value; };
    }

    // An engine on the heap (it is large), prepared, with helpers to play it block by block.
    //
    // A layer can be painted with a known signal: the rig writes the signal into that layer's ring
    // behind the write head after every block, as a voice would have rendered it, so what the play
    // head and the lenses read is known. Reads stay behind the write head by at least the lag, so
    // blocks up to 2040 samples only ever read painted samples.
    struct Rig
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        WorldParams params;
        double rate = 48000.0;
        Signal painted[WorldEngine::numLayers];
        std::uint64_t paintedUpTo = 0;

        std::vector<float> left, right;
        std::vector<juce::MidiMessage> midi;   // time stamps are sample positions in left/right
        juce::MidiBuffer midiBuffer;

        explicit Rig (double sampleRate = 48000.0, float lagControl = 0.0f) : rate (sampleRate)
        {
            engine->lagControl.store (lagControl);
            engine->prepare (rate, params, nullptr);
        }

        // An engine that starts from a seed and a world of the test's choosing.
        Rig (double sampleRate, std::uint64_t seed, int world) : rate (sampleRate)
        {
            engine->requestedSeed.store (seed);
            engine->requestedWorld.store (world);
            engine->prepare (rate, params, nullptr);
        }

        std::uint64_t writePos() const { return engine->writePos.load(); }
        double lag() const { return engine->lag.load(); }
        double playHead() const { return (double) writePos() - lag(); }

        // The gain the engine gives layer k at rest: focus gain 1 times the layer level.
        float layerGain (int k) const { return params[k]; }

        void paint (int layer, Signal s)
        {
            // A painted layer is heard alone: what the voices render on the others is painted over
            // with silence.
            for (int k = 0; k < WorldEngine::numLayers; ++k)
                if (k != layer && ! painted[k])
                    painted[k] = constant (0.0f);

            painted[layer] = std::move (s);
            const auto& ring = engine->rings[(size_t) layer];
            const auto w = writePos();
            paintedUpTo = w > (std::uint64_t) ring.size ? w - (std::uint64_t) ring.size : 0;
            repaint();
        }

        void repaint()
        {
            const auto w = writePos();
            for (int k = 0; k < WorldEngine::numLayers; ++k)
            {
                if (! painted[k])
                    continue;
                auto& ring = engine->rings[(size_t) k];
                for (auto p = paintedUpTo; p < w; ++p)
                {
                    const auto index = (size_t) (p & (std::uint64_t) ring.mask);
                    ring.left[index] = painted[k] ((std::int64_t) p, 0);
                    ring.right[index] = painted[k] ((std::int64_t) p, 1);
                }
            }
            paintedUpTo = w;
        }

        // Renders one block, appending it to left/right/midi. The block's buffers start with `bias`
        // in them, since the engine adds to what the caller passes.
        void block (int n, float bias = 0.0f)
        {
            std::vector<float> l ((size_t) n, bias), r ((size_t) n, bias);
            midiBuffer.clear();
            engine->render (l.data(), r.data(), n, midiBuffer, params);
            const auto offset = (double) left.size();
            for (const auto meta : midiBuffer)
            {
                auto m = meta.getMessage();
                m.setTimeStamp (offset + meta.samplePosition);
                midi.push_back (m);
            }
            left.insert (left.end(), l.begin(), l.end());
            right.insert (right.end(), r.begin(), r.end());
            repaint();
        }

        // Renders `total` samples in blocks of `size` (the last may be shorter); `before` runs
        // before each block with the number of samples already rendered in this call.
        void run (int total, int size, const std::function<void (int)>& before = {})
        {
            for (int done = 0; done < total;)
            {
                const int n = std::min (size, total - done);
                if (before)
                    before (done);
                block (n);
                done += n;
            }
        }

        void clearOutput()
        {
            left.clear();
            right.clear();
            midi.clear();
        }
    };

    inline float largestStep (const std::vector<float>& x, size_t from = 0, size_t to = (size_t) -1)
    {
        to = std::min (to, x.size());
        float step = 0.0f;
        for (size_t i = from + 1; i < to; ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    }

    inline bool allFinite (const std::vector<float>& x)
    {
        return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
    }
}
