// What the open editor costs the message thread while nothing happens, as a share of one core.
//
//   BM_EditorTimers/stopped, /playing: every timer of the editor and of the children in it, each
//     called at its own interval for two seconds of real time on this thread, world stopped or
//     playing on an audio thread of its own; no painting (nothing is on screen).
//   BM_EditorOnScreen/editor:1: the editor in a window (needs a display: run the benchmarks under
//     `xvfb-run -a`), world stopped, the real message loop for three seconds, no pointer moving;
//     the whole process's CPU time, painting included. /editor:0 shows a bare JUCE window of the
//     same size instead: what any window costs, for comparison.
//
// The children's timers join these figures on their own as they are added to the editor.
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "processor/GloamwoodProcessor.h"
#include "ui/shell/GloamwoodEditor.h"

#include <sys/resource.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace juce
{
    // JUCE's own step of its message loop (Linux); the build has no modal loops to run it for us.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }

    double processCpuSeconds()
    {
        rusage u {};
        getrusage (RUSAGE_SELF, &u);
        return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }

    double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

    // Every running timer in a component tree.
    std::vector<juce::Timer*> runningTimers (juce::Component& root)
    {
        std::vector<juce::Timer*> found;
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            if (auto* t = dynamic_cast<juce::Timer*> (&c); t != nullptr && t->isTimerRunning())
                found.push_back (t);

            for (auto* child : c.getChildren())
                walk (*child);
        };

        walk (root);
        return found;
    }

    // The host's audio thread, rendering blocks at the pace a device asks for them.
    class AudioThread
    {
    public:
        explicit AudioThread (GloamwoodProcessor& p) : processor (p), thread ([this] { run(); }) {}
        ~AudioThread() { stop.store (true); thread.join(); }

    private:
        void run()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();

            while (! stop.load())
            {
                midi.clear();
                processor.processBlock (buffer, midi);
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
            }
        }

        GloamwoodProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    struct EditorRig
    {
        explicit EditorRig (bool playing)
        {
            processor.audible.store (playing);

            if (playing)
            {
                processor.setRateAndBufferSizeDetails (48000.0, 512);
                processor.prepareToPlay (48000.0, 512);
                audio = std::make_unique<AudioThread> (processor);
            }

            editor = std::make_unique<GloamwoodEditor> (processor);
            editor->setSize (1200, 700);
        }

        ~EditorRig()
        {
            editor.reset();
            audio.reset();
            processor.releaseResources();
        }

        GloamwoodProcessor processor;
        std::unique_ptr<AudioThread> audio;
        std::unique_ptr<GloamwoodEditor> editor;
    };

    void reportCorePercent (benchmark::State& state, double cpuSeconds, double wallSeconds)
    {
        state.counters["core_percent"] = 100.0 * cpuSeconds / wallSeconds;
    }
}

static void BM_EditorTimers (benchmark::State& state)
{
    const bool playing = state.range (0) != 0;
    EditorRig rig (playing);
    const auto timers = runningTimers (*rig.editor);
    constexpr double seconds = 2.0;
    long calls = 0;

    for (auto _ : state)
    {
        struct Due { juce::Timer* timer; double next; };
        std::vector<Due> due;
        const double start = nowMs();
        for (auto* t : timers)
            due.push_back ({ t, start + t->getTimerInterval() });

        const double cpuStart = threadCpuSeconds();

        while (nowMs() - start < seconds * 1000.0)
        {
            double soonest = start + seconds * 1000.0;

            for (auto& d : due)
            {
                if (nowMs() >= d.next)
                {
                    d.timer->timerCallback();
                    d.next += d.timer->getTimerInterval();
                    ++calls;
                }

                soonest = std::min (soonest, d.next);
            }

            const double wait = soonest - nowMs();
            if (wait > 0.0)
                std::this_thread::sleep_for (std::chrono::microseconds ((long) (wait * 1000.0)));
        }

        reportCorePercent (state, threadCpuSeconds() - cpuStart, seconds);
    }

    state.counters["timers"] = (double) timers.size();
    state.counters["calls_per_s"] = (double) calls / seconds / (double) state.iterations();
}
BENCHMARK (BM_EditorTimers)->ArgName ("playing")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);

// One tick of the editor's own timer, world playing: its time per call (BM_EditorTimers also
// counts waking the thread up for it).
static void BM_EditorTick (benchmark::State& state)
{
    EditorRig rig (true);

    for (auto _ : state)
        rig.editor->timerCallback();
}
BENCHMARK (BM_EditorTick)->Unit (benchmark::kMicrosecond);

// The editor in a window, world stopped, nothing moving: the whole process's CPU over three
// seconds of the real message loop. "window:bare" is the same process with an empty JUCE window
// of the same size instead, so the difference is the editor's own.
static void BM_EditorOnScreen (benchmark::State& state)
{
    if (! gloam_bench::prepareDisplay())
    {
        state.SkipWithError ("needs a display: run the benchmarks under xvfb-run -a");
        return;
    }

    const bool withEditor = state.range (0) != 0;
    EditorRig rig (false);
    juce::Component bare;
    juce::Component& shown = withEditor ? (juce::Component&) *rig.editor : bare;

    if (! withEditor)
    {
        rig.editor.reset();
        bare.setOpaque (true);
        bare.setSize (1200, 700);
    }

    shown.setTopLeftPosition (10, 10);
    shown.setVisible (true);
    shown.addToDesktop (0);

    // The message loop as an application runs it: asleep until something arrives.
    auto pump = [] (int ms)
    {
        bool done = false;
        juce::Timer::callAfterDelay (ms, [&done] { done = true; });

        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);
    };

    pump (1000); // first paints, fonts and caches
    constexpr int milliseconds = 3000;

    for (auto _ : state)
    {
        const double cpuStart = processCpuSeconds();
        pump (milliseconds);
        reportCorePercent (state, processCpuSeconds() - cpuStart, milliseconds / 1000.0);
    }

    state.counters["timers"] = (double) runningTimers (shown).size();
    shown.removeFromDesktop();
}
BENCHMARK (BM_EditorOnScreen)->ArgName ("editor")->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kMillisecond);
