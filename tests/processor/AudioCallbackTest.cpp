#include <gtest/gtest.h>

#include "processor/GloamwoodProcessor.h"
#include "tests/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/SpectrumProbe.h"
#include "tests/support/TestHelpers.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace
{
    enum World { meadow = 0, deep = 1, cave = 2, hearth = 3, ice = 4, radio = 5 };
    const char* const worldNames[] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };

    constexpr int driveIndex = 25, masterIndex = 0;

    // A processor prepared as a host prepares it, stereo or mono.
    std::unique_ptr<GloamwoodProcessor> prepared (double rate, int block, int channels = 2, int world = meadow)
    {
        auto proc = std::make_unique<GloamwoodProcessor>();
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            EXPECT_TRUE (proc->setBusesLayout (layout));
        }
        proc->engine.requestedWorld.store (world);
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
        return proc;
    }

    void setRaw (GloamwoodProcessor& p, int index, float value) { p.rawParameter (index)->store (value); }

    // Collects the log lines the processor writes while alive.
    class LogCapture : public juce::Logger
    {
    public:
        LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

        juce::StringArray nonFiniteLines() const
        {
            const juce::ScopedLock sl (lock);
            juce::StringArray found;
            for (const auto& line : lines)
                if (line.startsWith ("gloamwood: NON-FINITE"))
                    found.add (line);
            return found;
        }

    protected:
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            lines.add (message);
        }

    private:
        juce::Logger* previous;
        juce::CriticalSection lock;
        juce::StringArray lines;
    };

    // The processor's state with another world in it, as a host would hand it back.
    std::unique_ptr<juce::XmlElement> stateWithWorld (GloamwoodProcessor& p, int world)
    {
        auto xml = p.createStateXml (true);
        xml->setAttribute ("world", worldNames[world]);
        return xml;
    }

    struct RateAndBlock
    {
        double rate;
        int block;
    };

    std::string nameOf (const RateAndBlock& p) { return std::to_string ((int) p.rate) + "Hz_" + std::to_string (p.block); }

    const auto ratesAndOddBlocks = ::testing::Values (RateAndBlock { 44100.0, 333 }, RateAndBlock { 48000.0, 1 },
                                                      RateAndBlock { 48000.0, 1024 }, RateAndBlock { 96000.0, 4096 },
                                                      RateAndBlock { 96000.0, 17 });

    class Callback : public ::testing::TestWithParam<RateAndBlock> {};
}

//==============================================================================
// The output rises from exact silence to full level over 2 seconds along a squared ramp: against
// the same processor with the fade skipped, each sample is scaled by (i / 2 s)^2. A change of world
// at the start gives the road something to carry before the world itself is heard.
TEST_P (Callback, OutputFadesInOverTwoSecondsAlongASquaredRamp)
{
    const auto [rate, block] = GetParam();
    auto faded = prepared (rate, block);
    auto full = prepared (rate, block);
    full->outputStage.fadeRemaining = 0;

    for (auto* p : { faded.get(), full.get() })
        p->engine.requestedWorld.store (ice);

    const int total = (int) (2.4 * rate);
    const auto a = renderBlocks (*faded, 2, total, block);
    const auto b = renderBlocks (*full, 2, total, block);
    ASSERT_TRUE (a.allFinite && b.allFinite);
    ASSERT_GT (peak (b.left), 0.01f);

    EXPECT_EQ (a.left[0], 0.0f);
    EXPECT_EQ (a.right[0], 0.0f);

    const auto fadeLength = (size_t) (2.0 * rate);
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        const double shape = i < fadeLength ? std::pow ((double) i / (double) fadeLength, 2.0) : 1.0;
        ASSERT_NEAR (a.left[i], b.left[i] * shape, 1.0e-6 + 1.0e-5 * std::abs (b.left[i])) << "sample " << i;
        ASSERT_NEAR (a.right[i], b.right[i] * shape, 1.0e-6 + 1.0e-5 * std::abs (b.right[i])) << "sample " << i;
    }
}

//==============================================================================
namespace
{
    class DriveSetting : public ::testing::TestWithParam<float> {};
}

// Frame by frame, the output peak is the drive's curve applied to what entered it; the master
// gain scales what enters the drive and nothing else.
TEST_P (DriveSetting, DriveCurveAndMasterGainHoldFrameByFrame)
{
    const float drive = GetParam();

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto render = [&] (float masterDb) {
            auto p = prepared (rate, 441);
            setRaw (*p, driveIndex, drive);
            setRaw (*p, masterIndex, masterDb);
            p->outputStage.fadeRemaining = 0;
            p->engine.requestedWorld.store (ice);
            renderBlocks (*p, 2, (int) (1.5 * rate), 441);
            std::vector<gloam::AirFrame> frames (512);
            frames.resize ((size_t) p->readAirFrames (frames.data(), 512));
            return frames;
        };

        const auto loud = render (0.0f);
        const auto soft = render (-6.0f);
        ASSERT_EQ (loud.size(), (size_t) ((int) (1.5 * rate) / 512));
        ASSERT_EQ (soft.size(), loud.size());

        const double trim = std::pow (10.0, -0.2);
        const double k = std::pow (6.0, 2.0 * (drive - 0.5)) * 1.08;
        const double norm = std::tanh (0.378) / std::tanh (0.35 * k) * 0.93;
        int heard = 0;

        for (size_t j = 0; j < loud.size(); ++j)
        {
            const auto& f = loud[j];
            EXPECT_NEAR (f.outPeak, trim * norm * std::tanh (k * f.drivePeak / trim), 1.0e-5 + 1.0e-4 * f.outPeak) << "frame " << j;
            EXPECT_NEAR (soft[j].drivePeak, f.drivePeak * std::pow (10.0, -6.0 / 20.0), 1.0e-4 * f.drivePeak + 1.0e-9);
            EXPECT_NEAR (soft[j].dryPeak, f.dryPeak * std::pow (10.0, -6.0 / 20.0), 1.0e-4 * f.dryPeak + 1.0e-9);
            heard += f.outPeak > 0.01f ? 1 : 0;
        }
        EXPECT_GT (heard, 20);
    }
}

INSTANTIATE_TEST_SUITE_P (Drive, DriveSetting, ::testing::Values (0.0f, 0.5f, 1.0f),
                          [] (const auto& info) { return "drive" + std::to_string ((int) (info.param * 10)); });

// Master at -100 dB or below is silence, and the dry and room meters read nothing.
TEST (AudioCallback, MasterAtTheBottomIsSilence)
{
    auto p = prepared (48000.0, 512);
    setRaw (*p, masterIndex, -100.0f);
    p->outputStage.fadeRemaining = 0;
    p->engine.requestedWorld.store (radio);
    const auto out = renderBlocks (*p, 2, 48000, 512);

    EXPECT_EQ (peak (out.left), 0.0f);
    EXPECT_EQ (peak (out.right), 0.0f);
    std::vector<gloam::AirFrame> frames (93);
    ASSERT_EQ (p->readAirFrames (frames.data(), 93), 93);
    for (const auto& f : frames)
        EXPECT_TRUE (f.dryPeak == 0.0f && f.roomPeak == 0.0f && f.drivePeak == 0.0f && f.outPeak == 0.0f);
}

//==============================================================================
// A mono output is halved after the meter has seen it: every 512-sample window's final peak is
// half the meter's output peak; in stereo the two agree.
TEST_P (Callback, MonoOutputIsHalvedAfterTheMeter)
{
    const auto [rate, block] = GetParam();

    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto p = prepared (rate, block, channels);
        p->outputStage.fadeRemaining = 0;
        p->engine.requestedWorld.store (hearth);
        const auto out = renderBlocks (*p, channels, (int) (0.8 * rate), block);
        ASSERT_TRUE (out.allFinite);

        std::vector<gloam::AirFrame> frames (512);
        const int n = p->readAirFrames (frames.data(), 512);
        ASSERT_EQ (n, (int) (0.8 * rate) / 512);

        int heard = 0;
        for (int j = 0; j < n; ++j)
        {
            float windowPeak = 0.0f;
            for (size_t i = (size_t) j * 512; i < (size_t) (j + 1) * 512; ++i)
                windowPeak = std::max ({ windowPeak, std::abs (out.left[i]), std::abs (out.right[i]) });

            ASSERT_FLOAT_EQ (windowPeak, (channels == 1 ? 0.5f : 1.0f) * frames[(size_t) j].outPeak) << "window " << j;
            heard += windowPeak > 0.0f ? 1 : 0;
        }
        EXPECT_GT (heard, n / 2);
    }
}

//==============================================================================
namespace
{
    struct Change
    {
        int from, to;
        double idleAfter;   // seconds from the change until the transition has ended
    };

    const Change changes[] = {
        { meadow, deep, 3.0 }, { deep, cave, 4.75 }, { meadow, cave, 3.5 }, { cave, meadow, 4.75 },
        { meadow, hearth, 3.5 }, { meadow, ice, 5.2 }, { meadow, radio, 3.5 }, { radio, deep, 3.0 },
    };

    class Transition : public ::testing::TestWithParam<std::tuple<Change, RateAndBlock>> {};
}

// A world picked while running is heard at once (the transition sound over the output) and the
// transition lasts as long as its kind says, whatever the host's block size.
TEST_P (Transition, IsHeardAndLastsItsLength)
{
    const auto [c, rb] = GetParam();
    const auto [rate, block] = rb;

    auto changing = prepared (rate, block, 2, c.from);
    auto staying = prepared (rate, block, 2, c.from);
    changing->outputStage.fadeRemaining = staying->outputStage.fadeRemaining = 0;

    const int changeAt = ((int) (0.2 * rate) / block + 1) * block;
    double idleAt = -1.0;
    bool runningBefore = false;

    const auto a = renderBlocks (*changing, 2, (int) ((0.2 + c.idleAfter + 0.3) * rate), block, [&] (int start) {
        if (start == changeAt)
        {
            runningBefore = changing->outputStage.toneFilter.isRunning();
            changing->engine.requestedWorld.store (c.to);
        }
        if (start > changeAt && idleAt < 0.0 && ! changing->outputStage.toneFilter.isRunning())
            idleAt = (double) (start - changeAt) / rate;
    });
    const auto b = renderBlocks (*staying, 2, (int) ((0.2 + c.idleAfter + 0.3) * rate), block);

    EXPECT_FALSE (runningBefore);
    // The transition keeps its time in single precision: at high rates it may run up to 0.5 %
    // fast, which nobody hears.
    EXPECT_NEAR (idleAt, c.idleAfter, (double) block / rate + 0.005 * c.idleAfter);

    std::vector<float> difference (a.left.size());
    for (size_t i = 0; i < difference.size(); ++i)
        difference[i] = a.left[i] - b.left[i];

    const double from = (double) changeAt / rate;
    EXPECT_EQ (rmsBetween (difference, 0.0, from, rate), 0.0);
    EXPECT_GT (rmsBetween (difference, from, from + 2.5, rate), 0.003);
    EXPECT_TRUE (a.allFinite);
}

INSTANTIATE_TEST_SUITE_P (Changes, Transition,
                          ::testing::Combine (::testing::ValuesIn (changes),
                                              ::testing::Values (RateAndBlock { 44100.0, 333 }, RateAndBlock { 48000.0, 4096 },
                                                                 RateAndBlock { 96000.0, 17 })),
                          [] (const auto& info) {
                              const auto& c = std::get<0> (info.param);
                              return std::string (worldNames[c.from]) + "_to_" + worldNames[c.to] + "_" + nameOf (std::get<1> (info.param));
                          });

//==============================================================================
// A host state of another world re-prepares at the next block: the colourings are there at once,
// no transition plays and the output fades in again. A preset of another world instead changes
// over the way a pick in the world flyout does.
TEST (AudioCallback, HostStateOfAnotherWorldJumpsWhilePresetOfAnotherWorldRamps)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto host = prepared (rate, 512);
        auto preset = prepared (rate, 512);
        const auto playing = renderBlocks (*host, 2, (int) (2.1 * rate), 512);
        renderBlocks (*preset, 2, (int) (2.1 * rate), 512);

        // The world's own largest step from one sample to the next, in its last 0.2 s.
        float ownStep = 0.0f;
        for (size_t i = playing.left.size() - (size_t) (0.2 * rate); i < playing.left.size(); ++i)
            ownStep = std::max (ownStep, std::abs (playing.left[i] - playing.left[i - 1]));
        ASSERT_EQ (host->outputStage.fadeRemaining, 0);

        host->applyStateXml (*stateWithWorld (*host, cave), false);
        preset->applyStateXml (*stateWithWorld (*preset, cave), true);
        EXPECT_TRUE (host->reprepareRequested.load());
        EXPECT_FALSE (preset->reprepareRequested.load());

        // The old world fades out over 50 ms in its own colours, without a transition sound...
        const int fade = (int) (0.05 * rate);
        std::vector<float> heard;
        int blocks = 0;
        while (! host->engine.isPreRendering())
        {
            ASSERT_LT (blocks++, fade / 512 + 2);
            EXPECT_EQ (host->outputStage.colourWorld, meadow);
            const auto out = renderBlocks (*host, 2, 512, 512);
            heard.insert (heard.end(), out.left.begin(), out.left.end());
        }
        EXPECT_FALSE (host->reprepareRequested.load());
        ASSERT_GE ((int) heard.size(), fade);
        EXPECT_GT (peak (std::vector<float> (heard.begin(), heard.begin() + fade / 4)), 0.0f);
        EXPECT_EQ (peak (std::vector<float> (heard.begin() + fade, heard.end())), 0.0f);
        float largestStep = 0.0f;
        for (size_t i = 1; i < heard.size(); ++i)
            largestStep = std::max (largestStep, std::abs (heard[i] - heard[i - 1]));
        EXPECT_LT (largestStep, std::max (0.05f, 1.5f * ownStep)) << "no click on the way down";

        // ...then the colourings jump to the new world, which is silent while the engine renders
        // its look-ahead (an eighth of its length: about 0.6 s)...
        EXPECT_EQ (host->outputStage.caveMix, 1.0f);
        EXPECT_EQ (host->outputStage.colourWorld, cave);
        int silent = 0;
        while (host->engine.isPreRendering())
        {
            ASSERT_LT (silent, (int) rate);
            const auto out = renderBlocks (*host, 2, 512, 512);
            EXPECT_EQ (peak (out.left), 0.0f);
            EXPECT_EQ (peak (out.right), 0.0f);
            silent += 512;
        }
        EXPECT_NEAR (silent, host->engine.lookAhead / 8, 1024 + 512);
        EXPECT_EQ (host->engine.lag.load(), (double) host->engine.lookAhead) << "five seconds ahead again";
        EXPECT_EQ (host->engine.currentWorld, cave);

        // ...and fades in from silence, the transition sound never started.
        const auto a = renderBlocks (*host, 2, 512, 512);
        EXPECT_FALSE (host->outputStage.toneFilter.isRunning());
        EXPECT_EQ (host->outputStage.fadeRemaining, host->outputStage.fadeLength - 512);
        EXPECT_EQ (a.left[0], 0.0f);

        renderBlocks (*preset, 2, 512, 512);
        EXPECT_GT (preset->outputStage.caveMix, 0.0f);
        EXPECT_LT (preset->outputStage.caveMix, 0.1f);
        EXPECT_TRUE (preset->outputStage.toneFilter.isRunning());
        EXPECT_EQ (preset->outputStage.fadeRemaining, 0);
    }
}

// prepareToPlay at a new rate rebuilds every rate-dependent value, restarts the fade and clears
// the meter.
TEST (AudioCallback, PreparingAgainAtAnotherRateStartsOver)
{
    auto p = prepared (44100.0, 256, 2, cave);
    renderBlocks (*p, 2, 44100, 256);
    ASSERT_GT (p->outputStage.airFrameCount.load(), 0);

    p->setRateAndBufferSizeDetails (96000.0, 1000);
    p->prepareToPlay (96000.0, 1000);

    EXPECT_EQ (p->outputStage.airFrameCount.load(), 0);
    EXPECT_EQ (p->outputStage.fadeRemaining, 192000);
    EXPECT_EQ ((int) p->outputStage.caveDelayLeft.size(), 48002);
    EXPECT_EQ (p->outputStage.caveTapLeft, 27839);
    EXPECT_EQ (p->outputStage.caveMix, 1.0f);
    EXPECT_EQ (p->outputStage.dryCopy.getNumSamples(), 1000);

    const auto out = renderBlocks (*p, 2, 96000, 1000);
    EXPECT_TRUE (out.allFinite);
    EXPECT_EQ (p->outputStage.airFrameCount.load(), 96000 / 512);
}

//==============================================================================
// One air frame per 512 output samples, whatever the host's blocks; blocks longer than prepared
// add none; an empty block changes nothing.
TEST_P (Callback, AirFramesComeEvery512Samples)
{
    const auto [rate, block] = GetParam();
    auto p = prepared (rate, block);
    const int total = (int) (0.7 * rate);
    renderBlocks (*p, 2, total, block);
    EXPECT_EQ (p->outputStage.airFrameCount.load(), total / 512);

    // The reader hands out what the ring holds, oldest first, no more than asked.
    std::vector<gloam::AirFrame> frames (600);
    EXPECT_EQ (p->readAirFrames (frames.data(), 600), std::min (512, total / 512));
    EXPECT_EQ (p->readAirFrames (frames.data(), 7), 7);

    const int before = p->outputStage.airFrameCount.load();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p->processBlock (empty, midi);
    EXPECT_EQ (p->outputStage.airFrameCount.load(), before);

    juce::AudioBuffer<float> oversized (2, block + 1000);
    p->processBlock (oversized, midi);
    EXPECT_EQ (p->outputStage.airFrameCount.load(), before);
    EXPECT_TRUE (std::isfinite (oversized.getSample (0, block + 999)));
}

// Whatever MIDI the host sends in is dropped; only the instrument's own MIDI goes out.
TEST_P (Callback, IncomingMidiIsDropped)
{
    const auto [rate, block] = GetParam();
    auto p = prepared (rate, block);
    juce::AudioBuffer<float> buffer (2, block);

    for (int b = 0; b < 200; ++b)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (16, 5, (juce::uint8) 99), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (16, 3, 77), block - 1);
        midi.addEvent (juce::MidiMessage::pitchWheel (15, 1234), block / 2);
        const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x01, 0x02, 0xf7 };
        midi.addEvent (sysex, 5, 0);
        p->processBlock (buffer, midi);

        for (const auto event : midi)
        {
            const auto m = event.getMessage();
            EXPECT_FALSE (m.isSysEx());
            EXPECT_FALSE (m.getChannel() >= 15) << m.getDescription();
        }
    }
}

//==============================================================================
namespace
{
    class Healing : public ::testing::TestWithParam<RateAndBlock> {};
}

// Output that would leave non-finite (here a broken drive value reaching the output stage) is
// dropped: the host gets silence, one log line is written for the burst, and the output fades in
// again afterwards. The next line can only come after five seconds of finite output.
TEST_P (Healing, NonFiniteOutputIsSilencedLoggedOncePerFiveSecondsAndFadesBackIn)
{
    const auto [rate, block] = GetParam();
    LogCapture log;
    auto p = prepared (rate, block);
    p->engine.requestedWorld.store (ice);
    renderBlocks (*p, 2, (int) (0.5 * rate), block);

    auto breakDrive = [&] { setRaw (*p, driveIndex, std::numeric_limits<float>::quiet_NaN()); };
    auto mendDrive = [&] { setRaw (*p, driveIndex, 0.5f); };

    breakDrive();
    const auto broken = renderBlocks (*p, 2, 3 * block, block);
    EXPECT_TRUE (broken.allFinite);
    EXPECT_EQ (peak (broken.left), 0.0f);
    EXPECT_EQ (peak (broken.right), 0.0f);

    const juce::String rateText = juce::String ((int) rate);
    p->pollFromMessageThread();
    ASSERT_EQ (log.nonFiniteLines().size(), 1);
    EXPECT_EQ (log.nonFiniteLines()[0], "gloamwood: NON-FINITE audio from the world - healed by re-prepare (sr " + rateText
                                            + ", block " + juce::String (block) + ")");

    // Back to finite: the output starts from silence again and rises along the fade.
    mendDrive();
    const auto after = renderBlocks (*p, 2, (int) (0.5 * rate), block);
    EXPECT_TRUE (after.allFinite);
    EXPECT_EQ (after.left[0], 0.0f);
    EXPECT_EQ (p->outputStage.fadeRemaining, p->outputStage.fadeLength - (int) (0.5 * rate));

    // Within five seconds of finite output a new burst is silenced without a line...
    renderBlocks (*p, 2, (int) (4.3 * rate), block);
    breakDrive();
    renderBlocks (*p, 2, 2 * block, block);
    mendDrive();
    p->pollFromMessageThread();
    EXPECT_EQ (log.nonFiniteLines().size(), 1);

    // ...and once five seconds of finite output have passed, the next one is logged again.
    renderBlocks (*p, 2, (int) (0.3 * rate) + block, block);
    breakDrive();
    renderBlocks (*p, 2, block, block);
    p->pollFromMessageThread();
    EXPECT_EQ (log.nonFiniteLines().size(), 2);
}

INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, Healing,
                          ::testing::Values (RateAndBlock { 44100.0, 333 }, RateAndBlock { 48000.0, 512 },
                                             RateAndBlock { 96000.0, 4096 }, RateAndBlock { 88200.0, 1 }),
                          [] (const auto& info) { return nameOf (info.param); });

// Blocks whose non-finite values reach the end of the road are never handed to the host, in mono
// as in stereo, at any rate.
TEST (AudioCallback, NoNonFiniteSampleEverLeaves)
{
    LogCapture log;
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int channels : { 1, 2 })
            for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() })
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + std::to_string (channels) + " ch, " + std::to_string (bad));
                auto p = prepared (rate, 500, channels);
                p->engine.requestedWorld.store (deep);
                const auto out = renderBlocks (*p, channels, (int) (0.6 * rate), 500, [&] (int start) {
                    const bool broken = start >= (int) (0.2 * rate) && start < (int) (0.3 * rate);
                    setRaw (*p, driveIndex, broken ? bad : 0.5f);
                    setRaw (*p, masterIndex, start >= (int) (0.4 * rate) && start < (int) (0.45 * rate) ? bad : 0.0f);
                });
                EXPECT_TRUE (out.allFinite);
                EXPECT_FALSE (out.anySubnormal);
            }
}

//==============================================================================
// The audio thread's rules hold from the moment a host state moves the world until the new world
// plays (fade-out, the restart, the slices of its look-ahead), and in healed blocks, the first of
// a run included: its log line is left for the message thread.
TEST_P (Callback, ReprepareAndHealingNeitherAllocateNorLock)
{
    const auto [rate, block] = GetParam();
    LogCapture log;
    auto p = prepared (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    for (int i = 0; i < 4; ++i)
        p->processBlock (buffer, midi);

    for (int world : { cave, deep, meadow })
    {
        p->applyStateXml (*stateWithWorld (*p, world), false);
        ASSERT_TRUE (p->reprepareRequested.load());

        rt::ScopedAudioThread scope;
        auto play = [&] { midi.clear(); p->processBlock (buffer, midi); };

        // Until the new world is heard again.
        play();
        const int limit = (int) (2.0 * rate) / block + 100;
        int blocks = 0;
        while ((p->engine.isPreRendering() || p->engine.currentWorld != world) && blocks++ < limit)
            play();
        EXPECT_LT (blocks, limit);

        setRaw (*p, driveIndex, std::numeric_limits<float>::quiet_NaN());
        play();
        setRaw (*p, driveIndex, 0.5f);
        play();

        // A fault in the world itself: the engine starts over, at the same rate.
        for (int i = 0; i < 4 && p->engine.isPreRendering(); ++i)
            play();
        setRaw (*p, 1, std::numeric_limits<float>::quiet_NaN());
        play();
        setRaw (*p, 1, 0.85f);
        play();

        EXPECT_TRUE (scope.counts().clean()) << worldNames[world] << " " << scope.counts();
        EXPECT_FALSE (p->reprepareRequested.load());
    }

    p->pollFromMessageThread();
    EXPECT_EQ (log.nonFiniteLines().size(), 1);
}

INSTANTIATE_TEST_SUITE_P (RatesAndOddBlocks, Callback, ratesAndOddBlocks, [] (const auto& info) { return nameOf (info.param); });

//==============================================================================
namespace
{
    constexpr int windLevelIndex = 1;

    // Queues a note of the engine's own (channel 1 water, 2 rain, 3 insects, 4 horizon) that falls
    // due at the play head, so the next block sends it.
    void queueDue (GloamwoodProcessor& p, bool on, int key, int channel)
    {
        auto& notes = p.engine.notes;
        notes.now = p.engine.writePos.load() - (std::uint64_t) (std::int64_t) p.engine.lag.load();
        if (on)
            notes.noteOn (0, key, 100, channel);
        else
            notes.noteOff (0, key, channel);
    }

    // Keys left down at the end of a MIDI stream, per channel and key.
    int hangingNotes (const std::vector<juce::MidiMessage>& stream)
    {
        int down[17][128] {};
        for (const auto& m : stream)
        {
            if (m.isNoteOn())
                ++down[m.getChannel()][m.getNoteNumber()];
            else if (m.isNoteOff() && down[m.getChannel()][m.getNoteNumber()] > 0)
                --down[m.getChannel()][m.getNoteNumber()];
        }

        int hanging = 0;
        for (auto& channel : down)
            for (int count : channel)
                hanging += count;
        return hanging;
    }
}

// Non-finite sound from the world itself (here a broken layer level): the block is silent, one line
// is logged, the world starts over with its full look-ahead and the output fades in again.
TEST_P (Healing, NonFiniteWorldIsHealedByStartingTheWorldOver)
{
    const auto [rate, block] = GetParam();
    LogCapture log;
    auto p = prepared (rate, block);
    setRaw (*p, 30, 1.0f);   // touchVerb: the play head close to the write head
    renderBlocks (*p, 2, (int) (0.3 * rate), block);
    ASSERT_LT (p->engine.lag.load(), (double) p->engine.lookAhead);

    setRaw (*p, windLevelIndex, std::numeric_limits<float>::quiet_NaN());
    const auto broken = renderBlocks (*p, 2, block, block);
    EXPECT_TRUE (broken.allFinite);
    EXPECT_EQ (peak (broken.left), 0.0f);
    EXPECT_TRUE (p->engine.isPreRendering()) << "the world starts over, its look-ahead rendered over the next blocks";
    setRaw (*p, windLevelIndex, 0.85f);

    // Nothing is heard until the look-ahead is full again (the lag control pulls it in from there).
    int blocks = 0;
    while (p->engine.isPreRendering())
    {
        ASSERT_LT (blocks++, (int) rate);
        EXPECT_EQ (peak (renderBlocks (*p, 2, block, block).left), 0.0f);
    }
    EXPECT_EQ (p->engine.lag.load(), (double) p->engine.lookAhead);
    EXPECT_EQ (p->outputStage.fadeRemaining, p->outputStage.fadeLength);

    p->pollFromMessageThread();
    ASSERT_EQ (log.nonFiniteLines().size(), 1);
    EXPECT_TRUE (log.nonFiniteLines()[0].endsWith ("(sr " + juce::String ((int) rate) + ", block " + juce::String (block) + ")"));

    const auto after = renderBlocks (*p, 2, (int) (0.2 * rate), block);
    EXPECT_TRUE (after.allFinite);
    EXPECT_EQ (after.left[0], 0.0f);
    EXPECT_GT (peak (after.left), 0.0f);
    p->pollFromMessageThread();
    EXPECT_EQ (log.nonFiniteLines().size(), 1);
}

// A fault that never goes away (a layer level stuck at NaN) costs one restart per look-ahead, not
// one per block: while the restart renders its slices the world is not heard, so nothing can break
// again until the new world plays. No block renders more than its slice, the output stays silent
// and finite, and the burst is logged once.
TEST_P (Healing, APermanentFaultStartsTheWorldOverOncePerLookAheadNotEveryBlock)
{
    const auto [rate, block] = GetParam();
    LogCapture log;
    auto p = prepared (rate, block);
    renderBlocks (*p, 2, (int) (0.2 * rate), block);
    setRaw (*p, windLevelIndex, std::numeric_limits<float>::quiet_NaN());

    // A slice is eight blocks' worth of the world (the voices' work spread along it).
    const auto slice = (std::int64_t) 8 * block;
    const auto blocksPerRestart = (std::int64_t) p->engine.lookAhead / slice;
    const int blocks = (int) std::min<std::int64_t> (5 * blocksPerRestart, (std::int64_t) (3.0 * rate) / block);
    int restarts = 0;
    std::int64_t sinceRestart = 0, shortestGap = std::numeric_limits<std::int64_t>::max();
    bool wasPreRendering = false;
    std::uint64_t largestStep = 0;

    for (int b = 0; b < blocks; ++b)
    {
        const auto before = p->engine.writePos.load();
        const auto out = renderBlocks (*p, 2, block, block);
        ASSERT_TRUE (out.allFinite);
        ASSERT_EQ (peak (out.left), 0.0f) << "block " << b;
        largestStep = std::max (largestStep, p->engine.writePos.load() - before);

        ++sinceRestart;
        const bool preRendering = p->engine.isPreRendering();
        if (preRendering && ! wasPreRendering)
        {
            if (restarts++ > 0)
                shortestGap = std::min (shortestGap, sinceRestart);
            sinceRestart = 0;
        }
        wasPreRendering = preRendering;
    }

    EXPECT_GE (restarts, 3);
    EXPECT_GE (shortestGap, blocksPerRestart) << "a restart only after the last one's look-ahead was rendered";
    // (A restart moves the write head on to the next frame boundary.)
    EXPECT_LE (largestStep, (std::uint64_t) (slice + WorldEngine::frameLength)) << "no block renders more than its slice";

    p->pollFromMessageThread();
    EXPECT_EQ (log.nonFiniteLines().size(), 1);
}

// A healed block starts no note, and the note-offs it carries still reach the channel and key
// their note-ons went out on: whatever breaks, no note is left hanging in the host.
TEST (AudioCallback, HealedBlocksLeaveNoNoteHanging)
{
    LogCapture log;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = prepared (rate, 256);
        p->wiresRuntime.sources[4].channel.store (9);   // WATER's notes leave on channel 9
        p->wiresRuntime.sources[3].channel.store (11);  // BUGS' on channel 11
        renderBlocks (*p, 2, 2048, 256);

        std::vector<juce::MidiMessage> stream;
        int offset = 0;
        auto block = [&] (bool broken, const std::function<void()>& queue) {
            if (queue)
                queue();
            setRaw (*p, windLevelIndex, broken ? std::numeric_limits<float>::quiet_NaN() : 0.85f);
            auto out = renderBlocks (*p, 2, 256, 256);
            for (auto m : out.midi)
            {
                m.setTimeStamp (m.getTimeStamp() + offset);
                stream.push_back (m);
                EXPECT_FALSE (broken && m.isNoteOn()) << "a healed block started a note: " << m.getDescription();
            }
            offset += 256;
            return out;
        };

        block (false, [&] { queueDue (*p, true, 60, 1); queueDue (*p, true, 62, 3); });
        ASSERT_EQ (hangingNotes (stream), 2) << "both notes sound, on their wires' channels";
        EXPECT_TRUE (stream[0].getChannel() == 9 || stream[0].getChannel() == 11);

        // The break comes with the water note's end and a new insect note.
        block (true, [&] { queueDue (*p, false, 60, 1); queueDue (*p, true, 67, 3); });
        for (int i = 0; i < 6; ++i)
            block (i == 2, {});

        EXPECT_EQ (hangingNotes (stream), 0);
        EXPECT_EQ (p->scaleModel.recentNote[2].load(), 62) << "the healed block's note-on lit nothing";
    }
}

// The world's note-ons light the scale strip's recent-note table, one entry per engine channel.
TEST (AudioCallback, EngineNotesLightTheRecentNoteTable)
{
    auto p = prepared (48000.0, 480);
    renderBlocks (*p, 2, 960, 480);
    queueDue (*p, true, 64, 3);
    queueDue (*p, true, 50, 7);
    renderBlocks (*p, 2, 480, 480);

    EXPECT_EQ (p->scaleModel.recentLevel[2].load(), 1.0f);
    EXPECT_EQ (p->scaleModel.recentNote[2].load(), 64);
    EXPECT_EQ (p->scaleModel.recentPitchClass[2].load(), 4);
    EXPECT_EQ (p->scaleModel.recentNote[4].load(), 50) << "every higher channel shares the last entry";

    // A level falls to 0.92 of itself every 1/30 s.
    renderBlocks (*p, 2, 1600, 1600);
    EXPECT_NEAR (p->scaleModel.recentLevel[2].load(), 0.92f, 1.0e-4f);
}

// The engine gets the 25 world parameters by name from the parameter tree.
TEST (AudioCallback, WorldParametersAreTakenByName)
{
    auto p = std::make_unique<GloamwoodProcessor>();
    for (int i = 0; i < GloamwoodProcessor::numTreeParameters; ++i)
        p->rawParameter (i)->store (0.001f * (float) (i + 1));

    const auto params = p->snapshotWorldParams();
    for (int w = 0; w < WorldParams::count; ++w)
    {
        const auto* raw = p->parameters.getRawParameterValue (WorldParams::ids[(size_t) w]);
        ASSERT_NE (raw, nullptr) << WorldParams::ids[(size_t) w];
        EXPECT_EQ (params[w], raw->load()) << WorldParams::ids[(size_t) w];
    }
}

// Nobody has to ask: the processor's own timer on the message thread writes the line.
TEST (AudioCallback, TheMessageThreadWritesTheHealLineOnItsOwn)
{
    LogCapture log;
    auto p = prepared (48000.0, 256);
    setRaw (*p, driveIndex, std::numeric_limits<float>::quiet_NaN());
    renderBlocks (*p, 2, 256, 256);

    for (int i = 0; i < 100 && log.nonFiniteLines().isEmpty(); ++i)
        pumpMessages (20);

    EXPECT_EQ (log.nonFiniteLines().size(), 1);
}

// The log line writes the rate the way "%g" would, whatever the locale: whole rates without
// decimals, others with up to six significant digits.
TEST (AudioCallback, HealLogLineWritesTheRateInGeneralFormat)
{
    const struct { double rate; const char* text; } cases[] = {
        { 8000.0, "8000" }, { 47999.5, "47999.5" }, { 192000.0, "192000" }, { 44100.25, "44100.2" },
    };

    for (const auto& c : cases)
    {
        LogCapture log;
        auto p = prepared (c.rate, 100);
        // A NaN drive breaks the output whatever the world sings (an infinite one only breaks
        // silent samples).
        setRaw (*p, driveIndex, std::numeric_limits<float>::quiet_NaN());
        renderBlocks (*p, 2, 100, 100);
        EXPECT_EQ (log.nonFiniteLines().size(), 0) << "the audio thread leaves the line to the message thread";
        p->pollFromMessageThread();
        ASSERT_EQ (log.nonFiniteLines().size(), 1) << c.text;
        EXPECT_EQ (log.nonFiniteLines()[0],
                   juce::String ("gloamwood: NON-FINITE audio from the world - healed by re-prepare (sr ") + c.text + ", block 100)");
    }
}
