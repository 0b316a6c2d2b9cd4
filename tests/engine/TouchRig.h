#pragma once

#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A world engine played block by block for the touch tests: its output, its MIDI notes and its
// world frames are kept, and every block remembers where the play head was, so a test can find
// the output sample at which a write-head position (where a touch acted) is heard.
namespace touch_rig
{
    struct Note
    {
        double at;      // output sample
        bool on;
        int key;
        int channel;
        int velocity;
    };

    struct Frame
    {
        std::uint64_t index;   // frame k ends at write position 1024 (k + 1)
        WorldFrame frame;
    };

    // Parameters with every layer turned down but `layer`, so that what is heard is that layer.
    inline WorldParams only (int layer)
    {
        WorldParams p;
        for (int k = 0; k < WorldEngine::numLayers; ++k)
            p[k] = 0.0f;
        p[layer] = 1.0f;
        return p;
    }

    inline TouchCommand command (int layer, int type, float a = 0.0f, float b = 0.0f)
    {
        TouchCommand c;
        c.layer = layer;
        c.type = type;
        c.a = a;
        c.b = b;
        return c;
    }

    struct World
    {
        std::unique_ptr<WorldEngine> engine = std::make_unique<WorldEngine>();
        WorldParams params;
        double rate;
        std::vector<float> left, right;
        std::vector<Note> notes;
        std::vector<Frame> frames;
        juce::MidiBuffer midi;
        std::uint64_t nextFrame = 0;
        std::vector<WorldFrame> got;
        bool silent[WorldEngine::numLayers] {};
        std::uint64_t silencedUpTo = 0;

        struct Mark
        {
            size_t endSample;   // output samples rendered after the block
            double playEnd;     // play head at the end of the block
            double rate;        // play-head samples per output sample in the block
        };
        std::vector<Mark> marks;

        // lagControl 1 brings the play head to 2048 samples behind the write head once the lag
        // has settled, so touches are heard soon after they act.
        World (double sampleRate, int world, std::uint64_t seed, const WorldParams& p,
               float lagControl = 1.0f, const ScaleState* scale = nullptr)
            : params (p), rate (sampleRate)
        {
            engine->requestedWorld.store (world);
            engine->requestedSeed.store (seed);
            engine->lagControl.store (lagControl);
            ScaleSchedule schedule;
            if (scale != nullptr)
                schedule.add (0, *scale);
            engine->prepare (rate, params, scale != nullptr ? &schedule : nullptr);
            engine->frames.read (nullptr, 0, &nextFrame);
            midi.ensureSize (8192);
        }

        std::uint64_t writePos() const { return engine->writePos.load(); }
        double playHead() const { return (double) engine->writePos.load() - engine->lag.load(); }

        void post (const TouchCommand& c)
        {
            const bool taken = engine->postTouchCommand (c);
            jassert (taken);
            juce::ignoreUnused (taken);
        }

        // Keeps a layer's ring silent, as if its voice rendered nothing (the voice and its frames
        // carry on), so that only what is mixed live at the play head is heard of that layer.
        void silenceRing (int layer)
        {
            silent[layer] = true;
            auto& ring = engine->rings[(size_t) layer];
            std::fill (ring.left.begin(), ring.left.end(), 0.0f);
            std::fill (ring.right.begin(), ring.right.end(), 0.0f);
            silencedUpTo = writePos();
        }

        void block (int n)
        {
            const size_t at = left.size();
            const double headBefore = playHead();
            left.resize (at + (size_t) n, 0.0f);
            right.resize (at + (size_t) n, 0.0f);
            midi.clear();
            engine->render (left.data() + at, right.data() + at, n, midi, params);

            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isNoteOnOrOff())
                    notes.push_back ({ (double) (at + (size_t) meta.samplePosition), m.isNoteOn(), m.getNoteNumber(),
                                       m.getChannel(), m.getVelocity() });
            }

            // Only the frames made since the last block (the audio thread is this thread, so the
            // history does not move between the two reads).
            std::uint64_t next = 0;
            engine->frames.read (nullptr, 0, &next);
            const int wanted = (int) std::min<std::uint64_t> (next - std::min (next, nextFrame), WorldEngine::historyLength);
            got.resize ((size_t) std::max (wanted, 1));
            const int count = engine->frames.read (got.data(), wanted, &next);
            for (int i = 0; i < count; ++i)
                frames.push_back ({ next - (std::uint64_t) count + (std::uint64_t) i, got[(size_t) i] });
            nextFrame = next;

            for (int k = 0; k < WorldEngine::numLayers; ++k)
            {
                if (! silent[k])
                    continue;
                auto& ring = engine->rings[(size_t) k];
                for (auto p = silencedUpTo; p < writePos(); ++p)
                {
                    const auto index = (size_t) (p & (std::uint64_t) ring.mask);
                    ring.left[index] = 0.0f;
                    ring.right[index] = 0.0f;
                }
            }
            silencedUpTo = writePos();

            const double headAfter = playHead();
            marks.push_back ({ left.size(), headAfter, (headAfter - headBefore) / n });
        }

        // Plays blocks of `size` until the voices begin their next cell, where what was posted
        // acts.
        void untilACellBegins (int size)
        {
            const auto head = engine->renderHead();
            while (engine->renderHead() == head)
                block (size);
        }

        // Renders `seconds` in blocks of `size`; `before` runs before each block.
        void run (double seconds, int size, const std::function<void()>& before = {})
        {
            const auto total = (size_t) std::llround (seconds * rate);
            for (size_t done = 0; done < total;)
            {
                const int n = (int) std::min<size_t> ((size_t) size, total - done);
                if (before)
                    before();
                block (n);
                done += (size_t) n;
            }
        }

        // The output sample at which the play head reaches write position p (the end of the
        // output when it has not got there yet).
        size_t whenHeard (double p) const
        {
            for (const auto& m : marks)
            {
                if (m.playEnd >= p)
                {
                    const double behind = (m.playEnd - p) / std::max (m.rate, 1.0e-9);
                    return (size_t) std::max (0.0, (double) m.endSample - behind);
                }
            }
            return left.size();
        }

        size_t samples (double seconds) const { return (size_t) std::llround (seconds * rate); }

        const WorldFrame* frameAt (std::uint64_t index) const
        {
            for (const auto& f : frames)
                if (f.index == index)
                    return &f.frame;
            return nullptr;
        }
    };

    inline double rms (const std::vector<float>& x, size_t from, size_t to)
    {
        to = std::min (to, x.size());
        if (to <= from)
            return 0.0;
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (to - from));
    }

    inline double stereoRms (const World& w, size_t from, size_t to)
    {
        const double l = rms (w.left, from, to), r = rms (w.right, from, to);
        return std::sqrt (0.5 * (l * l + r * r));
    }

    // Largest difference between two takes over [from, to).
    inline float largestDifference (const World& a, const World& b, size_t from, size_t to)
    {
        to = std::min ({ to, a.left.size(), b.left.size() });
        float d = 0.0f;
        for (size_t i = from; i < to; ++i)
            d = std::max ({ d, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
        return d;
    }

    inline bool allFinite (const std::vector<float>& x)
    {
        return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
    }

    inline bool noSubnormals (const std::vector<float>& x)
    {
        return std::none_of (x.begin(), x.end(), [] (float s) { return s != 0.0f && std::abs (s) < 1.17549435e-38f; });
    }
}
