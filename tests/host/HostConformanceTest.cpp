/*
 * Loads the built plug-in bundle the way a host does and checks what a host can see of it:
 * description, parameters, buses, programs, saved state and sound. Tests that need an instance get
 * a new one from host::load, so they share no plug-in state, only the expectedHostParameters table
 * and vst3IdFor, which turns a row's id into the number used for lookup. State tests save from one
 * instance, load into another and compare values or bytes. Audio tests prepare the instance, call
 * processBlock repeatedly, and judge the samples through host::SampleCheck.
 */
#include "tests/host/HostFixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    // One row of the expected parameter list. The row's position matters as well as its content,
    // because the parameter test compares row i with the host's parameter i.
    struct HostParam
    {
        // The instrument's own string identifier. The host does not see it in this form, so
        // lookups go through vst3IdFor.
        const char* id;
        const char* name;
        // This text and the next belong to the normalised values 0 and 1, so for "master" they
        // read "-24.0" and "6.0".
        const char* textAtMin;
        const char* textAtMax;
        // Must match both the declared default and the value a newly loaded instance holds.
        const char* defaultText;
        // Defaults to true, so just the five global-scale rows have to spell it out.
        bool automatable = true;
    };

    // What a host must see, in this order. The wrapper's own "Bypass" follows them.
    const HostParam expectedHostParameters[] = {
        { "master", "Master", "-24.0", "6.0", "0.0" },
        { "windLvl", "Wind", "0.000", "1.000", "0.850" },
        { "rainLvl", "Rain", "0.000", "1.000", "0.750" },
        { "insectLvl", "Insects", "0.000", "1.000", "0.750" },
        { "waterLvl", "Water", "0.000", "1.000", "0.750" },
        { "horizonLvl", "Horizon", "0.000", "1.000", "0.700" },
        { "windStorm", "Wind Storm", "0.000", "1.000", "0.500" },
        { "windBright", "Wind Trees", "0.000", "1.000", "0.500" },
        { "windVowel", "Wind Vowel", "0.000", "1.000", "0.220" },
        { "windHowl", "Wind Howl", "0.000", "1.000", "0.333" },
        { "rainCell", "Rain Cell", "0.000", "1.000", "0.500" },
        { "rainReg", "Rain Register", "0.000", "1.000", "0.500" },
        { "rainPlop", "Rain Plop Share", "0.000", "1.000", "0.120" },
        { "rainPlopPitch", "Rain Plop Pitch", "0.000", "1.000", "0.500" },
        { "bugChorus", "Insect Chorus", "0.000", "1.000", "0.500" },
        { "bugEager", "Insect Eager", "0.000", "1.000", "0.500" },
        { "waterFlow", "Water Flow", "0.000", "1.000", "0.500" },
        { "waterWalk", "Water Walk", "0.000", "1.000", "0.500" },
        { "waterOct", "Water Octave", "0.000", "1.000", "0.333" },
        { "waterRing", "Water Ring", "0.000", "1.000", "0.500" },
        { "bugTrill", "Insect Trillers", "0.000", "1.000", "0.250" },
        { "bugPace", "Insect Pace", "0.000", "1.000", "0.500" },
        { "passRate", "Horizon Traffic", "0.000", "1.000", "0.500" },
        { "passNear", "Horizon Near", "0.000", "1.000", "0.500" },
        { "space", "Air Room", "0.000", "1.000", "0.400" },
        { "drive", "Air Drive", "0.000", "1.000", "0.500" },
        { "climate", "Climate Calm-Wild", "0.000", "1.000", "0.500" },
        { "climateSwing", "Climate Restless", "0.000", "1.000", "0.500" },
        { "touchVerb", "Touch Grip-Poke", "0.000", "1.000", "0.000" },
        { "touchMass", "Touch Weight", "0.000", "1.000", "0.500" },
        { "touchReach", "Touch Reach", "0.000", "1.000", "0.500" },
        { "touchFocus", "Touch Lean", "0.000", "1.000", "1.000" },
        { "touchEnergy", "Touch Punch", "0.000", "1.000", "1.000" },

        // The global-scale parameters beside the tree: set by the host, not automated.
        { "gblScaleFollow", "gblScaleFollow", "Off", "On", "Off", false },
        { "gblScaleRoot", "gblScaleRoot", "0", "11", "0", false },
        { "gblScaleType", "gblScaleType", "0", "16", "1", false },
        { "gblScaleSystem", "gblScaleSystem", "0", "74", "0", false },
        { "gblScaleMask", "gblScaleMask", "0", "4096", "0", false },
    };

    // The parameters a saved state carries: the tree's, which come first. The global-scale ones
    // live beside the state and are not saved.
    constexpr int numStateParameters = 33;

    // The VST3 wrapper turns each string identifier into a numeric one: the identifier's hash
    // with the top bit cleared. A host stores automation under these numbers.
    juce::String vst3IdFor (const char* id)
    {
        // hashCode gives a signed int. It is made unsigned before the mask so that the text is a
        // plain positive decimal: a hash of -1 becomes 0xffffffff, then 0x7fffffff, and reads
        // "2147483647".
        return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
    }
}

TEST (HostConformance, BundleLoadsAsAnInstrumentWithMidiInAndOut)
{
    ASSERT_TRUE (host::bundle().exists()) << host::bundle().getFullPathName();

    const auto desc = host::describe();
    EXPECT_EQ (desc.name, "GLOAMWOOD") << "the name the processor gives (the files keep theirs)";
    EXPECT_TRUE (host::bundle().getFileName() == "Gloamwood.vst3");
    EXPECT_EQ (desc.manufacturerName, "Larkspindle");
    EXPECT_EQ (desc.version, "1.0.10");
    EXPECT_TRUE (desc.isInstrument);
    // A VST3 category can hold several words joined by a bar, such as "Instrument|Synth", so each
    // word is looked for separately instead of comparing the whole text.
    EXPECT_TRUE (desc.category.contains ("Instrument")) << desc.category;
    EXPECT_TRUE (desc.category.contains ("Synth")) << desc.category;

    // The checks above read the description; the MIDI answers are asked of a loaded instance.
    auto p = host::load();
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_TRUE (p->producesMidi());
}

TEST (HostConformance, ParametersAreTheInstrumentsOwnPlusBypass)
{
    auto p = host::load();
    ASSERT_NE (p, nullptr);

    const auto& params = p->getParameters();
    const int ours = (int) std::size (expectedHostParameters);
    // The table has 38 rows, so 39 parameters are expected. This has to be an ASSERT: the loop
    // indexes params by table row, and the bypass is read at index 38.
    ASSERT_EQ (params.size(), ours + 1) << "no emulated MIDI CC parameters, only the wrapper's bypass";

    for (int i = 0; i < ours; ++i)
    {
        const auto& want = expectedHostParameters[i];
        SCOPED_TRACE (want.id);
        auto* param = params[i];
        // The identifier is reached through JUCE's hosted parameter class, not the plain
        // AudioProcessorParameter, hence the cast.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        ASSERT_NE (hosted, nullptr);

        EXPECT_EQ (hosted->getParameterID(), vst3IdFor (want.id));
        EXPECT_EQ (param->getName (100), want.name);
        // The first argument is a normalised value, not decibels or steps; 100 is the longest text
        // accepted.
        EXPECT_EQ (param->getText (0.0f, 100), want.textAtMin);
        EXPECT_EQ (param->getText (1.0f, 100), want.textAtMax);
        EXPECT_EQ (param->getText (param->getDefaultValue(), 100), want.defaultText);
        // The line above formats the declared default, while this one formats the value now held.
        // Together they prove that a new instance starts at its defaults.
        EXPECT_EQ (param->getCurrentValueAsText(), want.defaultText);
        EXPECT_EQ (param->isAutomatable(), want.automatable);
    }

    auto* bypass = params[ours];
    EXPECT_EQ (bypass->getName (100), "Bypass");
}

TEST (HostConformance, BusesAcceptStereoAndMonoOutputOnlyAndHaveNoInput)
{
    auto p = host::load();
    ASSERT_NE (p, nullptr);

    // The flag true asks for input buses, false for output buses.
    EXPECT_EQ (p->getBusCount (true), 0);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getMainBusNumOutputChannels(), 2);

    const struct { juce::AudioChannelSet set; bool accepted; } cases[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The input list stays empty, to match an instrument without input buses; only the output
        // set varies between cases.
        layout.outputBuses.add (c.set);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();
    }
}

TEST (HostConformance, HasNoProgramsBeyondTheCurrentOne)
{
    auto p = host::load();
    ASSERT_NE (p, nullptr);
    // Either no program or a single one is accepted; a name is required just in the second case.
    EXPECT_LE (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);

    // The wrapper publishes one program list of one program; a validator wants it named.
    if (p->getNumPrograms() == 1)
        EXPECT_EQ (p->getProgramName (0), "Default");
}

TEST (HostConformance, SavedStateRestoresTheParameterValues)
{
    auto a = host::load();
    ASSERT_NE (a, nullptr);

    // Each value differs from that parameter's default, so a load that restored nothing would
    // fail. The numbers are normalised: "master" at 0.5 is halfway from -24 to 6, or -9 dB.
    // "climate" at 0 covers the end of a range.
    const struct { const char* id; float normalised; } changes[] = {
        { "master", 0.5f }, { "windStorm", 0.9f }, { "rainCell", 0.123f }, { "touchVerb", 0.75f }, { "climate", 0.0f },
    };

    for (auto c : changes)
    {
        auto* param = host::parameter (*a, vst3IdFor (c.id));
        ASSERT_NE (param, nullptr) << c.id;
        param->setValueNotifyingHost (c.normalised);
    }

    juce::MemoryBlock state;
    a->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto b = host::load();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());

    // Runs over the global-scale rows too. They are not in the state, but they match because both
    // instances still hold the defaults.
    for (int i = 0; i < (int) std::size (expectedHostParameters); ++i)
    {
        const auto* id = expectedHostParameters[i].id;
        auto* pa = host::parameter (*a, vst3IdFor (id));
        auto* pb = host::parameter (*b, vst3IdFor (id));
        ASSERT_NE (pb, nullptr) << id;
        EXPECT_EQ (pa->getCurrentValueAsText(), pb->getCurrentValueAsText()) << id;
        EXPECT_NEAR (pa->getValue(), pb->getValue(), 1e-6f) << id;
    }
}

namespace
{
    struct ProcessCase
    {
        double rate;
        int block;
    };

    // The test parameter is the sample rate in Hz; block sizes are looped over inside the test, so
    // a new rate needs just one more value in the instantiation.
    class HostProcessing : public ::testing::TestWithParam<double> {};
}

// Every rate a host is likely to choose, with block sizes from 1 to 4096 including odd ones.
TEST_P (HostProcessing, OutputIsFiniteAndFreeOfSubnormalsAtEveryBlockSize)
{
    const double rate = GetParam();

    for (int block : { 1, 7, 64, 333, 512, 1024, 4096 })
    {
        SCOPED_TRACE (block);
        // A new instance for each block size, so that nothing left from one size can hide or cause
        // a failure in the next.
        auto p = host::load (rate, block);
        ASSERT_NE (p, nullptr);
        // No inputs and two outputs. The layout, rate and block size have to be in place before
        // prepareToPlay.
        p->setPlayConfigDetails (0, 2, rate, block);
        p->prepareToPlay (rate, block);

        // The buffer is not cleared between calls, so the plug-in is handed the samples left by
        // the previous block.
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        host::SampleCheck check;

        const int total = (int) rate; // one second
        // Rounds up to whole blocks: at 44100 Hz with blocks of 4096 it makes 11 calls, 45056
        // samples in all.
        for (int done = 0; done < total; done += block)
        {
            // The plug-in produces MIDI into this same buffer. Without the clear, its output from
            // one block would go back in as input to the next.
            midi.clear();
            p->processBlock (buffer, midi);
            check.add (buffer, block);
        }

        p->releaseResources();
        EXPECT_TRUE (check.finite);
        EXPECT_FALSE (check.subnormal);
    }
}

// Test names may hold only letters, digits and underscores. The cast to int drops the decimal
// point that to_string would write for a double, giving "44100Hz".
INSTANTIATE_TEST_SUITE_P (Rates, HostProcessing, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

// Runs three threads against one instance: one processes blocks, one changes parameters, and the
// test's own thread dispatches messages. The sound has to stay finite throughout.
TEST (HostConformance, ParametersChangedFromAnotherThreadWhileAudioRunsBreakNothing)
{
    auto p = host::load (48000.0, 256);
    ASSERT_NE (p, nullptr);
    p->setPlayConfigDetails (0, 2, 48000.0, 256);
    p->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            midi.clear();
            p->processBlock (buffer, midi);
            // A new check per block stays local to this thread; just its verdict crosses over,
            // through the atomic flag.
            host::SampleCheck check;
            check.add (buffer, 256);
            // The flag goes from true to false and is not set back, so a single bad block is
            // remembered to the end.
            if (! check.finite)
                finite.store (false);
            blocks.fetch_add (1);
        }
    });

    std::thread automation ([&] {
        // The fixed seed repeats the same parameters and values on each run; what varies is how
        // they fall between the audio blocks.
        juce::Random r (7);
        const auto& params = p->getParameters();
        for (int i = 0; i < 4000 && ! stop.load(); ++i)
        {
            // nextInt excludes its upper limit: with 39 parameters it returns 0 to 37, and the
            // bypass sits at 38. The global-scale parameters are included.
            auto* param = params[r.nextInt (params.size() - 1)]; // leave the bypass alone
            param->setValue (r.nextFloat());
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    // The message thread keeps serving the plug-in meanwhile.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    // Dispatches in slices of 20 ms for about a second and a half, so the plug-in's message-thread
    // work runs alongside the other two threads.
    while (juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // The order matters. Automation is joined while audio is still running, so all 4000 changes
    // meet a live audio thread. Then audio is stopped and joined, and only after that may
    // releaseResources run, since no processBlock can still be in progress.
    automation.join();
    stop.store (true);
    audio.join();
    p->releaseResources();

    EXPECT_TRUE (finite.load());
    // Guards against an empty pass in which the audio thread hardly ran.
    EXPECT_GT (blocks.load(), 10);
}

// The strictest check a validator makes: a state set and saved again is the same bytes, and
// every parameter comes back to exactly the value it had.
TEST (HostConformance, StateSetAndSavedAgainIsByteIdenticalAndParametersComeBackExactly)
{
    auto a = host::load();
    ASSERT_NE (a, nullptr);

    juce::Random r (11);
    const auto& params = a->getParameters();
    // Stops at the 33 saved parameters. The global-scale ones after them would not come back from
    // the state, so changing them would prove nothing here.
    for (int i = 0; i < numStateParameters; ++i)
        params[i]->setValueNotifyingHost (r.nextFloat());

    juce::MemoryBlock first;
    a->getStateInformation (first);
    ASSERT_GT (first.getSize(), 0u);

    auto b = host::load();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (first.getData(), (int) first.getSize());

    juce::MemoryBlock second;
    b->getStateInformation (second);
    // Compares the blocks byte for byte, so even a changed attribute order or number format would
    // fail.
    EXPECT_EQ (second, first);

    // The host set values between the parameters' steps; what comes back is the value the
    // instrument held, and from then on it comes back exactly, through any number of loads.
    auto c = host::load();
    ASSERT_NE (c, nullptr);
    c->setStateInformation (second.getData(), (int) second.getSize());

    for (int i = 0; i < numStateParameters; ++i)
    {
        const auto* id = expectedHostParameters[i].id;
        auto* pa = host::parameter (*a, vst3IdFor (id));
        auto* pb = host::parameter (*b, vst3IdFor (id));
        auto* pc = host::parameter (*c, vst3IdFor (id));
        ASSERT_NE (pb, nullptr) << id;
        ASSERT_NE (pc, nullptr) << id;
        // Exact equality is right here because both values came from a loaded state. Instance a is
        // compared by text and within a tolerance, as it was given raw random values.
        EXPECT_EQ (pc->getValue(), pb->getValue()) << id;
        EXPECT_EQ (pc->getCurrentValueAsText(), pa->getCurrentValueAsText()) << id;
        // Rounding to the nearest step moves a value by at most half a step: 0.0005 for most
        // parameters, so 0.1234 may return as 0.123. For "master" a step is 0.1 / 30, about
        // 0.00333 normalised, and half of it about 0.00167.
        const float halfStep = (i == 0 ? 0.1f / 30.0f : 0.001f) * 0.5f; // master: 0.1 dB of 30
        EXPECT_NEAR (pb->getValue(), pa->getValue(), halfStep + 1e-6f) << id;
    }

    // A third generation, compared with the first, shows that the bytes do not drift over repeated
    // loads.
    juce::MemoryBlock third;
    c->getStateInformation (third);
    EXPECT_EQ (third, first);
}

TEST (HostConformance, GarbageStateIsIgnored)
{
    auto p = host::load();
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock before;
    p->getStateInformation (before);

    juce::MemoryBlock junk (512);
    // The fixed seed makes the junk the same 512 bytes on each run.
    juce::Random (5).fillBitsRandomly (junk.getData(), junk.getSize());
    p->setStateInformation (junk.getData(), (int) junk.getSize());

    // setStateInformation returns no result, so saving again is how the test sees whether the junk
    // changed anything.
    juce::MemoryBlock after;
    p->getStateInformation (after);
    EXPECT_EQ (after, before);
}

// The host may take over the scale through the global-scale parameters; what it saves is still
// the user's own scale, and the parameters themselves are not saved.
TEST (HostConformance, GlobalScaleParametersDriveTheScaleWithoutEnteringTheState)
{
    auto a = host::load();
    ASSERT_NE (a, nullptr);
    // The root runs from 0 to 11, so 2/11 normalised is step 2, a D. It is set before following is
    // switched on, so the host's scale already differs from the user's at that moment.
    host::parameter (*a, vst3IdFor ("gblScaleRoot"))->setValueNotifyingHost (2.0f / 11.0f);
    host::parameter (*a, vst3IdFor ("gblScaleFollow"))->setValueNotifyingHost (1.0f);
    // Gives message-thread work set off by the two changes 50 ms to run before the state is taken.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    juce::MemoryBlock state;
    a->getStateInformation (state);
    // The host keeps the plug-in's own state, base64 inside its wrapper element.
    auto wrapper = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (wrapper, nullptr);
    auto* component = wrapper->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock own;
    // JUCE's own base64 form, with the byte count in front, so it has to be read by MemoryBlock
    // and not by a standard decoder.
    ASSERT_TRUE (own.fromBase64Encoding (component->getAllSubText()));
    // The second unwrapping: the outer XML belongs to the host's wrapper, this inner one to the
    // plug-in itself.
    auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    ASSERT_NE (xml, nullptr);
    auto* scale = xml->getChildByName ("Scale");
    ASSERT_NE (scale, nullptr);
    // Checks for the sequencer element first, so a missing one ends in the assertion below and not
    // in a null dereference.
    auto* segment = scale->getChildByName ("ScaleSequencer") != nullptr
                        ? scale->getChildByName ("ScaleSequencer")->getChildByName ("Segment") : nullptr;
    ASSERT_NE (segment, nullptr);
    // Roots count semitones from C, so A is 9 and the host's D would be 2.
    EXPECT_EQ (segment->getIntAttribute ("rootNote"), 9) << "the user's A minor, not the host's D";
    EXPECT_FALSE (xml->toString().contains ("gblScale"));

    auto b = host::load();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());
    // Following was on in the first instance when it was saved, yet the second one must still have
    // it off.
    EXPECT_EQ (host::parameter (*b, vst3IdFor ("gblScaleFollow"))->getValue(), 0.0f);
}

namespace
{
    class HostRoad : public ::testing::TestWithParam<double> {};

    // The plug-in's state as the host keeps it, with the world changed inside the plug-in's own part.
    juce::MemoryBlock stateWithWorld (juce::AudioPluginInstance& p, const char* world)
    {
        return host::editedState (p, [world] (juce::XmlElement& xml) { xml.setAttribute ("world", world); });
    }
}

// The whole road as a host drives it: after prepare the output starts from exact silence and only
// rises over the 2-second fade-in; nothing non-finite or subnormal comes out, in stereo or mono;
// MIDI sent in is dropped, never echoed.
TEST_P (HostRoad, OutputFadesInFromSilenceAndIncomingMidiIsDropped)
{
    const double rate = GetParam();

    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        // 333 divides none of the tested rates, so whole seconds do not fall on block edges.
        const int block = 333;
        auto p = host::load (rate, block);
        ASSERT_NE (p, nullptr);

        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
        // The channel layout has to be accepted before prepareToPlay; the buffer below is then
        // made with the same channel count.
        ASSERT_TRUE (p->setBusesLayout (layout));
        p->prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (channels, block);
        host::SampleCheck check;
        // Holds the first channel's samples from prepare onwards, so an index divided by the rate
        // is the time in seconds. The measurements below rely on that.
        std::vector<float> left;
        bool echoed = false;

        // Two seconds of fade-in plus half a second at full level, which later serves as the
        // reference for loudness.
        for (int done = 0; done < (int) (2.5 * rate); done += block)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (16, 3, (juce::uint8) 111), 0);
            // The two events sit on the first and the last sample of the block, so both edges are
            // covered.
            midi.addEvent (juce::MidiMessage::controllerEvent (15, 9, 99), block - 1);
            p->processBlock (buffer, midi);
            check.add (buffer, block);

            for (int i = 0; i < block; ++i)
                left.push_back (buffer.getSample (0, i));

            // The test sends on channels 16 and 15, so events found there count as echoes, while
            // MIDI the plug-in produces on lower channels does not.
            for (const auto event : midi)
                echoed = echoed || event.getMessage().getChannel() >= 15;
        }

        // A host state of another world: the old world fades out, the new one starts over there
        // (silent while its look-ahead is rendered) and fades in again.
        const auto cave = stateWithWorld (*p, "cave");
        ASSERT_GT (cave.getSize(), 0u);
        p->setStateInformation (cave.getData(), (int) cave.getSize());
        // Index of the first sample made after the load. At 48000 Hz the loop above ran 361
        // blocks, so this is 120213.
        const auto loadedAt = left.size();

        for (int done = 0; done < (int) (1.5 * rate); done += block)
        {
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            check.add (buffer, block);
            for (int i = 0; i < block; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        p->releaseResources();
        EXPECT_TRUE (check.finite);
        EXPECT_FALSE (check.subnormal);
        EXPECT_FALSE (echoed);
        EXPECT_EQ (left.front(), 0.0f);

        // After the load: a short fade to silence (no click), a silent stretch, then the new world
        // from exact silence along the fade-in.
        const auto fade = (size_t) (0.05 * rate);
        // At 48000 Hz the fade is 2400 samples, and its beginning and end are each measured over
        // 240 of them.
        const auto fadeEnd = loadedAt + fade;
        float before = 0.0f, fadeStart = 0.0f, fadeTail = 0.0f;
        // The peak over the last half second before the load, which starts after the fade-in has
        // ended.
        for (size_t i = loadedAt - (size_t) (0.5 * rate); i < loadedAt; ++i)
            before = std::max (before, std::abs (left[i]));
        for (size_t i = loadedAt; i < loadedAt + fade / 10; ++i)
            fadeStart = std::max (fadeStart, std::abs (left[i]));
        for (size_t i = fadeEnd - fade / 10; i < fadeEnd; ++i)
            fadeTail = std::max (fadeTail, std::abs (left[i]));
        EXPECT_GT (fadeStart, 0.0f) << "the old world is still heard as the fade begins";
        // With a tenth of the fade left, a squared ramp is down to 0.1 * 0.1 = 0.01. The limit is
        // twice that, as the world may be somewhat louder now than in the reference stretch.
        EXPECT_LE (fadeTail, 0.02f * before) << "and has all but gone at its end (a squared ramp)";
        size_t resumed = fadeEnd;
        // Looks for the first sample that is not exactly zero; even very faint noise would end the
        // silent stretch early.
        while (resumed < left.size() && left[resumed] == 0.0f)
            ++resumed;
        EXPECT_GT (resumed, fadeEnd + (size_t) (0.3 * rate)) << "silent while the new world is rendered ahead";
        // Also fails if the sound does not return at all, because resumed then equals left.size().
        EXPECT_LT (resumed, left.size() - (size_t) (0.3 * rate)) << "and then heard again";
        float first = 0.0f;
        for (size_t i = resumed; i < resumed + (size_t) (0.1 * rate); ++i)
            first = std::max (first, std::abs (left[i]));
        // An absolute limit: a signal peaking at 1.0 would reach 0.0025 after a tenth of a second
        // of the two-second ramp, which leaves a factor of four.
        EXPECT_LT (first, 0.01f) << "fading in";

        // However loud the world is, its first tenth of a second is at most 1/400 of full level
        // (the squared ramp reaches (0.1 / 2)^2 there).
        float early = 0.0f, late = 0.0f;
        for (size_t i = 0; i < loadedAt; ++i)
        {
            const float a = std::abs (left[i]);
            // Samples between 0.1 and 2.0 seconds count for neither peak, because the ramp is
            // still rising there.
            if (i < (size_t) (0.1 * rate))
                early = std::max (early, a);
            else if (i >= (size_t) (2.0 * rate))
                late = std::max (late, a);
        }
        // The bound is twenty times looser than the ramp's 1/400, since the world may be louder at
        // the start than later. A late peak of 0.2 allows an early one of about 0.01.
        EXPECT_LE (early, late * 0.05f + 1.0e-6f);
    }
}

// The prefix "Rates" can be used again because the full test name also contains the suite, here
// HostRoad.
INSTANTIATE_TEST_SUITE_P (Rates, HostRoad, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });
