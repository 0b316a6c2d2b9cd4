#pragma once

#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Listening to the wind and the rain through the whole engine: a fresh engine per take, prepared
// with a world, a seed and the controls, rendered block by block. With a fresh engine and the lag
// left at five seconds, output sample j is write position j, so world frame k describes output
// samples [1024 k, 1024 k + 1024). A calm take starts five seconds later (see Scene::calm).
namespace storm_rig
{
    inline const double rates[] = { 44100.0, 48000.0, 96000.0 };

    struct Note
    {
        std::int64_t time = 0;   // output sample
        int channel = 0;
        int key = 0;
        int velocity = 0;        // 0 for a note-off
    };

    struct Take
    {
        double rate = 48000.0;
        std::int64_t origin = 0;          // write position (and output sample) of left[0]
        std::vector<float> left, right;
        std::vector<Note> notes;
        std::vector<WorldFrame> frames;   // frames[k] is frame index k

        std::vector<float> mid() const
        {
            std::vector<float> m (left.size());
            for (size_t i = 0; i < m.size(); ++i)
                m[i] = 0.5f * (left[i] + right[i]);
            return m;
        }

        size_t sampleAt (double seconds) const { return (size_t) std::max (0.0, seconds * rate); }

        // Index into left/right of an absolute write position.
        size_t indexOf (std::int64_t position) const { return (size_t) std::max<std::int64_t> (0, position - origin); }

        // Frames of what was heard.
        size_t firstFrame() const { return (size_t) origin / 1024; }
        size_t endFrame() const { return ((size_t) origin + left.size()) / 1024; }
    };

    // Controls with only the given layers audible (levels 1, the others 0).
    inline WorldParams only (std::initializer_list<int> layers)
    {
        WorldParams p;
        for (int k = 0; k < WorldEngine::numLayers; ++k)
            p[k] = 0.0f;
        for (int k : layers)
            p[k] = 1.0f;
        return p;
    }

    struct Scene
    {
        double rate = 48000.0;
        int world = 0;
        std::uint64_t seed = 1;
        int block = 512;
        bool alignFirstBlock = false;   // the first block ends on a multiple of 1024 samples
        WorldParams params = only ({ WorldEngine::windLayer });

        // No lightning of the rain's own: the thunder of any strike made while prepare rendered
        // ahead is stopped, those five seconds are played and dropped, and the rain is kept from
        // striking again.
        bool calm = false;
        std::function<void (WorldEngine&)> afterPrepare;    // before anything is rendered after prepare
        std::function<void (WorldEngine&, std::int64_t position)> beforeBlock;   // position: output sample
    };

    inline std::unique_ptr<WorldEngine> preparedEngine (const Scene& s)
    {
        auto engine = std::make_unique<WorldEngine>();
        engine->requestedWorld.store (s.world);
        engine->requestedSeed.store (s.seed);
        engine->prepare (s.rate, s.params, nullptr);
        return engine;
    }

    inline void stopThunder (GustPool& pool)
    {
        pool.pendingCount = 0;
        for (auto& v : pool.voices)
            v.active = 0;
    }

    // Renders `seconds` of output into a take; frames are collected as they are published (they run
    // five seconds ahead of the output).
    inline Take listen (WorldEngine& engine, const Scene& s, double seconds)
    {
        Take take;
        take.rate = s.rate;

        std::vector<float> l ((size_t) s.block), r ((size_t) s.block);
        juce::MidiBuffer midi;

        if (s.afterPrepare)
            s.afterPrepare (engine);

        if (s.calm)
        {
            stopThunder (engine.wind.thunder);
            const auto ahead = (std::uint64_t) engine.lookAhead;
            const auto first = engine.writePos.load() - (std::uint64_t) engine.lag.load();
            for (auto p = first; p < first + ahead;)
            {
                const int n = (int) std::min<std::uint64_t> ((std::uint64_t) s.block, first + ahead - p);
                engine.rain.strikeCountdown = 1.0e9f;
                midi.clear();
                engine.render (l.data(), r.data(), n, midi, s.params);
                p += (std::uint64_t) n;
            }
        }
        take.origin = (std::int64_t) engine.writePos.load() - (std::int64_t) engine.lag.load();

        const auto total = (size_t) (seconds * s.rate);
        take.left.reserve (total);
        take.right.reserve (total);

        std::vector<WorldFrame> newest (FrameHistory::capacity);

        // Frames the engine keeps (all it published so far, from index 0 for a fresh engine), then
        // the newest few after each block: take.frames[k] is frame index k.
        auto collectFrames = [&] (int upTo)
        {
            std::uint64_t next = 0;
            const int count = engine.frames.read (newest.data(), upTo, &next);
            for (int i = 0; i < count; ++i)
                if (next - (std::uint64_t) count + (std::uint64_t) i == (std::uint64_t) take.frames.size())
                    take.frames.push_back (newest[(size_t) i]);
        };
        collectFrames (FrameHistory::capacity);

        while (take.left.size() < total)
        {
            int n = (int) std::min ((size_t) s.block, total - take.left.size());
            if (s.alignFirstBlock && take.left.empty())
                n = std::min (n, 1024 - (int) (engine.writePos.load() % 1024));
            const auto position = take.origin + (std::int64_t) take.left.size();

            if (s.calm)
                engine.rain.strikeCountdown = 1.0e9f;
            if (s.beforeBlock)
                s.beforeBlock (engine, position);

            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            midi.clear();
            engine.render (l.data(), r.data(), n, midi, s.params);

            take.left.insert (take.left.end(), l.begin(), l.begin() + n);
            take.right.insert (take.right.end(), r.begin(), r.begin() + n);

            for (const auto meta : midi)
            {
                const auto m = meta.getMessage();
                if (m.isNoteOnOrOff())
                    take.notes.push_back ({ position + meta.samplePosition, m.getChannel(), m.getNoteNumber(),
                                            m.isNoteOn() ? (int) m.getVelocity() : 0 });
            }

            collectFrames (16);
        }
        return take;
    }

    inline Take listen (const Scene& s, double seconds)
    {
        auto engine = preparedEngine (s);
        return listen (*engine, s, seconds);
    }

    inline bool anySubnormal (const std::vector<float>& x)
    {
        return std::any_of (x.begin(), x.end(), [] (float v) { return std::fpclassify (v) == FP_SUBNORMAL; });
    }

    // Mean of a frame field over frames [from, to).
    template <typename Field>
    double frameMean (const Take& t, Field field, size_t from = 0, size_t to = (size_t) -1)
    {
        to = std::min (to, t.frames.size());
        double sum = 0.0;
        for (size_t k = from; k < to; ++k)
            sum += (double) field (t.frames[k]);
        return to > from ? sum / (double) (to - from) : 0.0;
    }
}
