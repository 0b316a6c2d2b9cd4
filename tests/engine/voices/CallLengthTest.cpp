#include <gtest/gtest.h>

#include "engine/NoteQueue.h"
#include "engine/voices/HorizonVoice.h"
#include "engine/voices/InsectVoice.h"
#include "engine/voices/RainVoice.h"
#include "engine/voices/WaterVoice.h"
#include "engine/voices/WindVoice.h"
#include "tests/support/WorldTestSupport.h"

#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

// The world engine renders the voices in short cells while their inputs change once per world
// frame. That is only the same world as rendering whole frames if a voice sounds and plays the
// same whatever the length of its render calls: each voice here renders the same seconds once in
// frame-long calls and once in cell-long (and odd) calls, and must give the same samples and the
// same notes.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int frame = 1024;

    template <typename Voice>
    void setFlags (Voice& v, int world)
    {
        v.deep = world == deep;
        v.cave = world == cave;
        v.hearth = world == hearth;
        v.ice = world == ice;
        v.radio = world == radio;
    }

    struct Take
    {
        std::vector<float> left, right;
        std::vector<std::string> events;
    };

    void drain (NoteQueue& q, std::vector<std::string>& out)
    {
        for (auto& s : q.slots)
        {
            if (! s.used)
                continue;
            out.push_back (std::to_string (s.time) + (s.isOn ? " on " : " off ") + std::to_string (s.note) + " "
                           + std::to_string (s.velocity) + " " + std::to_string (s.channel));
            s.used = false;
        }
    }

    // Renders `seconds` in calls of `call` samples inside frames: each frame is split into calls,
    // and `everyFrame` runs at the start of each frame (the engine's input step).
    template <typename Voice, typename Setup, typename FrameStep>
    Take play (Setup&& setup, FrameStep&& everyFrame, int call, double seconds)
    {
        auto voice = std::make_unique<Voice>();
        auto queue = std::make_unique<NoteQueue>();
        setup (*voice, *queue);

        const int total = (int) (seconds * rate) / frame * frame;
        Take t;
        t.left.assign ((size_t) total, 0.0f);
        t.right.assign ((size_t) total, 0.0f);

        for (int f = 0; f < total; f += frame)
        {
            everyFrame (*voice);
            for (int at = f; at < f + frame;)
            {
                const int n = std::min (call, f + frame - at);
                queue->now = (std::uint64_t) at;
                voice->render (t.left.data() + at, t.right.data() + at, n, 1.0f);
                drain (*queue, t.events);
                at += n;
            }
        }
        return t;
    }

    template <typename Voice, typename Setup, typename FrameStep>
    void expectSameAtAnyCallLength (const std::string& what, Setup setup, FrameStep everyFrame)
    {
        const auto whole = play<Voice> (setup, everyFrame, frame, 6.0);
        for (int call : { 128, 37 })
        {
            const auto cut = play<Voice> (setup, everyFrame, call, 6.0);
            EXPECT_EQ (whole.events, cut.events) << what << ", calls of " << call;

            int firstDiffering = -1;
            for (size_t i = 0; i < whole.left.size() && firstDiffering < 0; ++i)
                if (whole.left[i] != cut.left[i] || whole.right[i] != cut.right[i])
                    firstDiffering = (int) i;
            EXPECT_EQ (firstDiffering, -1) << what << ", calls of " << call;
        }
    }
}

// The rain hands its slots from drop to drop within a render call, and its ticks share one noise
// stream: a heavy downpour with strikes must not depend on where the calls end either.
TEST (VoiceCallLength, RainSoundsTheSameWhateverTheLengthOfItsRenderCalls)
{
    for (int world = meadow; world <= radio; ++world)
        expectSameAtAnyCallLength<RainVoice> (std::string (worldName (world)) + " rain",
            [world] (RainVoice& v, NoteQueue& q) {
                setFlags (v, world);
                v.noteQueue = &q;
                v.seed (rate, 61u + (std::uint64_t) world);
                v.setScale (v.scale);
                v.cellOffset = 0.6f;
                v.stormExcess = 1.0f;
                v.plopShare = 0.5f;
            },
            [] (RainVoice& v) {
                float strikes[RainVoice::maxStrikes];
                v.takeStrikes (strikes);
                v.hitCount = 0;
            });
}

TEST (VoiceCallLength, EveryVoiceSoundsTheSameWhateverTheLengthOfItsRenderCalls)
{
    for (int world = meadow; world <= radio; ++world)
    {
        const std::string name = worldName (world);

        expectSameAtAnyCallLength<WindVoice> (name + " wind",
            [world] (WindVoice& v, NoteQueue&) {
                v.setWorldType (world);
                v.seed (rate, 11u + (std::uint64_t) world);
                v.setStorm (0.9f, 0.8f);
                v.thunder.spawn (0.1f);
                v.thunderHeardPerFrame = true;
            },
            [] (WindVoice& v) { v.thunderHeard = v.thunder.thunderSmooth; });

        expectSameAtAnyCallLength<InsectVoice> (name + " insects",
            [world] (InsectVoice& v, NoteQueue& q) {
                setFlags (v, world);
                v.noteQueue = &q;
                v.chorus = 2.0f;
                v.eagerness = 2.0f;
                v.trillCount = 3;
                v.seed (rate, 21u + (std::uint64_t) world);
            },
            [] (InsectVoice& v) { v.nightLift = 1.4f; v.weatherGainTarget = 0.8f; });

        expectSameAtAnyCallLength<WaterVoice> (name + " water",
            [world] (WaterVoice& v, NoteQueue& q) {
                setFlags (v, world);
                v.noteQueue = &q;
                v.seed (rate, 31u + (std::uint64_t) world);
                v.flowTerm = 0.25f;
            },
            [] (WaterVoice& v) { v.setScale (v.scale); });

        expectSameAtAnyCallLength<HorizonVoice> (name + " horizon",
            [world] (HorizonVoice& v, NoteQueue& q) {
                setFlags (v, world);
                v.noteQueue = &q;
                v.seed (rate, 41u + (std::uint64_t) world);
                v.rateFactor = 3.0f;
            },
            [] (HorizonVoice&) {});
    }
}
