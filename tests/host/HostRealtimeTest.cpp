#include "tests/host/AudioThreadProbe.h"
#include "tests/host/HostFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

// The audio thread's rules and the plug-in's timing, held to as a host meets them: through the
// built VST3 bundle, with the host's own threads.

namespace
{
    juce::String pluginModule()
    {
        return host::bundle().getChildFile ("Contents/x86_64-linux/Gloamwood.so").getFullPathName();
    }

    juce::MemoryBlock stateWithWorld (juce::AudioPluginInstance& p, const char* world)
    {
        return host::editedState (p, [world] (juce::XmlElement& xml) { xml.setAttribute ("world", world); });
    }

    std::string stackOf (const probe::Finding& f, size_t depth = 8)
    {
        std::string s = f.function + " <";
        for (size_t i = 0; i < std::min (depth, f.pluginFrames.size()); ++i)
            s += (i > 0 ? " < " : " ") + f.pluginFrames[i].substr (0, 90);
        return s;
    }
}

//==================================================================================================
// The probe itself: work the plug-in does on its own account (building its state) is seen, placed
// in the plug-in's module and traced back to the processor.
TEST (HostRealtime, TheProbeSeesWhatThePluginsOwnCodeDoes)
{
    if (! probe::available())
        GTEST_SKIP() << "the probe replaces the allocator, which a sanitizer build owns";

    auto p = host::load();
    ASSERT_NE (p, nullptr);
    probe::warmUp();

    juce::MemoryBlock state;
    probe::clear();
    probe::arm();
    p->getStateInformation (state);
    probe::disarm();

    int ours = 0;
    for (const auto& f : probe::findings (pluginModule()))
        ours += f.inPlugin && f.ours && f.kind == probe::Kind::allocation ? 1 : 0;
    EXPECT_GT (ours, 10) << "the state is built on the heap by GloamwoodProcessor's code";
}

// A host automates every parameter on its audio thread, block after block. In the plug-in's
// process call nothing of the instrument's own allocates, locks or enters the kernel (a global-scale
// parameter only raises a flag there). What JUCE's VST3 wrapper itself does around it is listed.
TEST (HostRealtime, AutomatingEveryParameterOnTheAudioThreadAllocatesLocksAndCallsNothingOfOurs)
{
    if (! probe::available())
        GTEST_SKIP() << "the probe replaces the allocator, which a sanitizer build owns";

    const double rate = 48000.0;
    const int block = 256;
    auto p = host::load (rate, block);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);

    // Every parameter but the wrapper's bypass.
    std::vector<juce::AudioProcessorParameter*> params;
    for (auto* param : p->getParameters())
        if (param->getName (100) != "Bypass")
            params.push_back (param);
    ASSERT_EQ (params.size(), 38u);

    probe::warmUp();

    // Block 0 is watched on its own: JUCE's wrapper sets up a static of its own in its first call.
    std::vector<probe::Finding> firstBlock, laterBlocks;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        juce::Random r (3);

        for (int b = 0; b < 400; ++b)
        {
            // The host hands the plug-in each block's automation with the block.
            for (auto* param : params)
                param->setValue (r.nextFloat());

            midi.clear();
            if (b <= 1)
                probe::clear();
            probe::arm();
            p->processBlock (buffer, midi);
            probe::disarm();
            if (b == 0)
                firstBlock = probe::findings (pluginModule());
        }
        laterBlocks = probe::findings (pluginModule());
    });
    audio.join();
    p->releaseResources();

    std::map<std::string, int> oursFound, wrapperLocks, wrapperOther, wrapperFirstCall;
    for (const auto* found : { &firstBlock, &laterBlocks })
    {
        for (const auto& f : *found)
        {
            if (! f.inPlugin)
                continue;   // the host's own hosting code

            const auto where = std::string (probe::nameOf (f.kind)) + ": " + stackOf (f);
            if (f.ours)
                ++oursFound[where];
            else if (f.kind == probe::Kind::lock)
                ++wrapperLocks[where];
            else if (found == &firstBlock)
                ++wrapperFirstCall[where];
            else
                ++wrapperOther[where];
        }
    }

    for (const auto& [where, count] : oursFound)
        ADD_FAILURE() << count << " x " << where;
    for (const auto& [where, count] : wrapperOther)
        ADD_FAILURE() << "JUCE's wrapper: " << count << " x " << where;
    for (const auto& [where, count] : wrapperFirstCall)
        std::printf ("JUCE wrapper, first process call only, %d x: %s\n", count, where.c_str());

    // JUCE's own locks, taken by its wrapper around our calls: listed, not ours to remove.
    for (const auto& [where, count] : wrapperLocks)
        std::printf ("JUCE wrapper lock, %d x in 400 blocks: %s\n", count, where.c_str());
}

//==================================================================================================
// A host loads a state of another world while it plays at 48 kHz in blocks of 128 (2.67 ms each):
// the old world fades out, the new one is rendered ahead over the following blocks and fades in,
// and no block comes near the deadline. Each block's cost is the audio thread's own CPU time, and
// the run is made three times on fresh instances (the world is the same each time): a block's cost
// is the least of its three, so that time the machine took away from one run does not count.
TEST (HostRealtime, AStateLoadThatChangesTheWorldKeepsEveryBlockWithinTheDeadline)
{
    const double rate = 48000.0;
    const int block = 128;
    const double deadline = block / rate;
    const int warmBlocks = (int) rate / block, blocksPerLoad = (int) (1.5 * rate) / block;
    const char* const worlds[] = { "cave", "radio", "deep", "hearth", "ice", "meadow" };

    std::vector<double> steady ((size_t) warmBlocks, 1.0), around ((size_t) (6 * blocksPerLoad), 1.0);
    double worstSeen = 0.0;

    for (int run = 0; run < 3; ++run)
    {
        auto p = host::load (rate, block);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        auto play = [&] (std::vector<double>& costs, size_t at) {
            midi.clear();
            const double start = host::threadSeconds();
            p->processBlock (buffer, midi);
            const double cost = host::threadSeconds() - start;
            costs[at] = std::min (costs[at], cost);
            worstSeen = std::max (worstSeen, cost);
        };

        for (int i = 0; i < warmBlocks; ++i)
            play (steady, (size_t) i);

        for (int w = 0; w < 6; ++w)
        {
            const auto state = stateWithWorld (*p, worlds[w]);
            ASSERT_GT (state.getSize(), 0u);
            p->setStateInformation (state.getData(), (int) state.getSize());
            for (int i = 0; i < blocksPerLoad; ++i)
                play (around, (size_t) (w * blocksPerLoad + i));
        }
        p->releaseResources();
    }

    const double worstAround = *std::max_element (around.begin(), around.end());
    const double worstSteady = *std::max_element (steady.begin(), steady.end());
    std::printf ("48 kHz / %d samples (deadline %.3f ms): worst block around world-changing state loads %.3f ms CPU, "
                 "worst steady block %.3f ms (least of three runs); worst single measurement %.3f ms\n",
                 block, deadline * 1000.0, worstAround * 1000.0, worstSteady * 1000.0, worstSeen * 1000.0);
    EXPECT_LT (worstAround, deadline);
}

//==================================================================================================
// A host's threads all at once: the audio thread playing and automating, two worker threads setting,
// reading and converting every parameter to text and back (JUCE's hosting takes the message
// manager's lock for the texts), another saving states, and the message thread pumping while it
// loads states of other worlds. Every thread must keep making progress; one that stops for ten
// seconds is a deadlock, and the run is ended there rather than left hanging.
TEST (HostRealtime, ManyThreadsOnParametersTextsAndStatesNeverDeadlock)
{
    const double rate = 96000.0;
    const int block = 1024;
    auto p = host::load (rate, block);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (rate, block);

    const auto& params = p->getParameters();
    const int numParams = params.size() - 1;   // not the bypass

    std::vector<juce::MemoryBlock> states;
    for (const char* world : { "ice", "meadow", "hearth", "deep" })
        states.push_back (stateWithWorld (*p, world));

    enum { audioThread, textThreadA, textThreadB, stateThread, messageThread, numThreads };
    const char* const names[] = { "audio", "parameter texts A", "parameter texts B", "state saves", "message" };
    std::atomic<long> progress[numThreads] {};
    std::atomic<bool> finished[numThreads] {};
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };

    std::vector<std::thread> threads;
    threads.emplace_back ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::Random r (1);
        while (! stop.load())
        {
            for (int i = 0; i < 4; ++i)
                params[r.nextInt (numParams)]->setValue (r.nextFloat());
            midi.clear();
            p->processBlock (buffer, midi);
            host::SampleCheck check;
            check.add (buffer, block);
            if (! check.finite)
                finite.store (false);
            ++progress[audioThread];
        }
        finished[audioThread] = true;
    });

    for (int t : { (int) textThreadA, (int) textThreadB })
    {
        threads.emplace_back ([&, t] {
            juce::Random r (10 + t);
            while (! stop.load())
            {
                auto* param = params[r.nextInt (numParams)];
                const float v = r.nextFloat();
                if (r.nextBool())
                    param->setValueNotifyingHost (v);
                else
                    param->setValue (v);
                const auto text = param->getText (param->getValue(), 100);
                (void) param->getValueForText (text);
                (void) param->getCurrentValueAsText();
                ++progress[t];

                // A breath between rounds: each text takes the message thread for its turn, and
                // it has states to load as well.
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
            finished[t] = true;
        });
    }

    threads.emplace_back ([&] {
        while (! stop.load())
        {
            juce::MemoryBlock saved;
            p->getStateInformation (saved);
            ++progress[stateThread];
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
        finished[stateThread] = true;
    });

    // A watchdog of its own ends the run and watches everyone's progress: the message thread
    // cannot, since the texts' lock requests can keep it busy for a long time on a loaded machine
    // (each takes the message thread for its turn).
    std::thread watchdog ([&] {
        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        const double runFor = 3000.0, stallLimit = 10000.0;
        long lastSeen[numThreads] {};
        double lastMoved[numThreads];
        for (auto& t : lastMoved)
            t = startedAt;

        for (;;)
        {
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (now - startedAt > runFor)
                stop.store (true);

            bool allDone = true;
            for (int t = 0; t < numThreads; ++t)
            {
                if (t == messageThread)
                    continue;
                allDone = allDone && finished[t].load();
                const long seen = progress[t].load();
                if (seen != lastSeen[t] || finished[t].load())
                {
                    lastSeen[t] = seen;
                    lastMoved[t] = now;
                }
                else if (now - lastMoved[t] > stallLimit)
                {
                    std::printf ("the %s thread made no progress for %.0f s: a deadlock (progress so far: %ld)\n",
                                 names[t], stallLimit / 1000.0, seen);
                    std::fflush (stdout);
                    std::_Exit (1);   // its threads cannot be joined
                }
            }

            if (allDone)
            {
                finished[messageThread] = true;
                return;
            }

            juce::Thread::sleep (20);
        }
    });

    // The message thread pumps, loading states of other worlds while the run lasts, until every
    // other thread is done (some may be waiting for it to take their lock requests).
    size_t next = 0;
    while (! finished[messageThread].load())
    {
        if (! stop.load())
        {
            const auto& state = states[next++ % states.size()];
            p->setStateInformation (state.getData(), (int) state.getSize());
            ++progress[messageThread];
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    watchdog.join();
    for (auto& t : threads)
        t.join();
    p->releaseResources();

    EXPECT_TRUE (finite.load());
    for (int t = 0; t < numThreads; ++t)
        EXPECT_GT (progress[t].load(), 3) << names[t];
    std::printf ("progress: audio %ld blocks, texts %ld + %ld, state saves %ld, state loads %ld\n",
                 progress[audioThread].load(), progress[textThreadA].load(), progress[textThreadB].load(),
                 progress[stateThread].load(), progress[messageThread].load());
}
