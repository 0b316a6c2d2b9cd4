#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/WorldEngine.h"
#include "processor/music/ScaleModel.h"
#include "processor/music/ScaleState.h"
#include "processor/music/TransportClock.h"
#include "processor/PresetManager.h"
#include "processor/AirFrame.h"
#include "processor/OutputStage.h"
#include "processor/music/OscOutput.h"
#include "processor/music/WiresModel.h"
#include "processor/music/WiresSender.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The instrument's audio processor. It owns, by value and for its whole life, everything that
// sounds or persists; the editor and its pages reach it through the fields and operations below.
class GloamwoodProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorParameter::Listener,
                           public juce::AsyncUpdater
{
public:
    static constexpr int numTreeParameters = 33;

    // The root element of host state and preset files.
    static constexpr const char* stateTag = "GloamwoodState";

    // Identifiers of the parameter tree, in layout order; rawParams follows the same order.
    static const std::array<const char*, numTreeParameters> parameterIds;

    // The five parameters that describe the user's finger; a preset load leaves them alone.
    static const std::array<const char*, 5> touchParameterIds;

    GloamwoodProcessor();
    ~GloamwoodProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool supportsMPE() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The state XML of a host-state blob, or null when the blob holds no whole document.
    static std::unique_ptr<juce::XmlElement> stateXmlFromBinary (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static void addUnitParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                  const juce::String& identifier, const juce::String& name, float defaultValue);

    // Draws a new odd world seed and asks the engine for it; the NEW WORLD button's operation.
    void newWorldSeed();

    // The 25 world parameters as the engine takes them, each the raw value of its parameter.
    WorldParams snapshotWorldParams() const noexcept;

    // Sets both room reverbs of the output stage for a world kind and a "space" value.
    void applyWorldReverb (int worldKind, float space) noexcept;

    // The control rail's meter: copies up to `maxFrames` of the newest air frames, oldest first,
    // and returns how many. Any thread.
    int readAirFrames (gloam::AirFrame* destination, int maxFrames) const noexcept;

    // The raw value handle of a tree parameter by its index in parameterIds (null if missing).
    std::atomic<float>* rawParameter (int index) const noexcept;

    // The "GloamwoodState" XML of host state and preset files: the parameter tree, the world
    // kind, the seed (host state only), the scale and the wires. Any thread; a load that keeps
    // the touch parameters is a preset load.
    std::unique_ptr<juce::XmlElement> createStateXml (bool withSeed);
    void applyStateXml (const juce::XmlElement& xml, bool keepTouch);

    // The wires and their OSC routes in the state: appends the "Wires" element (with the
    // "Route" children of sources 0..7) to a state root, replacing any there, and reads one back.
    // Any thread: the routes come from a guarded copy of the OSC settings.
    void writeWiresXml (juce::XmlElement& stateRoot) const;
    void readWiresXml (const juce::XmlElement& stateRoot);

    // Replaces all 48 OSC routes by the (routeIndex, route) pairs, on the message thread (posted
    // there from any other thread; dropped if the processor is gone by then).
    void applyWireRoutesAsync (std::vector<std::pair<int, core::osc::Route>> routes);

    // Moves the engine's notes in the block's MIDI to their wire channels (audio thread).
    void remapMidiOut (juce::MidiBuffer& midi) noexcept;

    // Runs the wires sender over the engine's rendered future for one block (audio thread).
    // `worldPlaying` false (the world is starting over and silent) counts as a stopped transport.
    void sendWires (juce::MidiBuffer& midi, int numSamples, bool worldPlaying = true) noexcept;

    // The page calls this after it changed oscConfig: applies the settings and writes "osc.xml".
    // A failed write is returned (the settings still apply until the program ends).
    juce::Result saveOscSettings();

    // The OSC pump: drains the wires' event queue into messages and sends the changed values.
    void pumpOsc (core::osc::OscOutput& output);
    void sendOscEvent (const WireEvent& event);

    // Where this machine's OSC settings live.
    static juce::File oscSettingsFile();

    // "osc.xml" holds a few dozen short elements; a larger file is not ours and is not read.
    static constexpr juce::int64 maxOscFileBytes = 1024 * 1024;

    // Reads a file of "osc.xml"'s form into `config`. False, with the reason and `config` as it
    // was, when the file cannot be used (missing, not a regular file, too large, not XML, not
    // OscOutput).
    static bool readOscSettings (const juce::File& file, OscConfig& config, juce::String& reason);

    //==============================================================================
    // Scale. The caller of updateScaleSchedule and segmentPitchClasses holds scaleLock.
    void updateScaleSchedule (ScaleSchedule& target, double bars, double samplesPerBar) noexcept;
    void segmentPitchClasses (ScaleState& state) const noexcept;

    // Selects a tuning system (clamped to the known ones); takes scaleLock itself.
    void selectTuningSystem (int index);

    // Reads the user tuning library before an index that may name a user tuning is resolved, so
    // that the index is not clamped to the built-in systems for want of a library not yet read.
    // Never on the audio thread (it reads files); takes no processor lock.
    static void loadUserTuningsFor (int systemIndex);

    // QX_TEST_SEGMENTS: replaces the live sequence by the switch's segments. The caller holds
    // scaleLock.
    void applyTestSegments();

    // Lights the recent-note table from the note-ons of the world's MIDI output.
    void recordRecentNotes (const juce::MidiBuffer& midi) noexcept;

    // The scale's part of the state XML: appends the `Scale` element to a state element, and
    // applies the first `Scale` child of one (or the one-segment default when there is none),
    // switching the sequence on. Both take scaleLock themselves; the user tuning library's file
    // work happens before it is taken.
    void appendScaleXml (juce::XmlElement& state);
    void applyScaleXml (const juce::XmlElement& state);

    // The five global-scale parameters, added beside the parameter tree in the order follow,
    // root, type, system, mask.
    static constexpr int numGlobalScaleParameters = 5;
    std::array<juce::RangedAudioParameter*, numGlobalScaleParameters> createGlobalScaleParameters();

    //==============================================================================
    // AudioProcessorParameter::Listener and AsyncUpdater: the global-scale parameters only
    // trigger an update on the message thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void handleAsyncUpdate() override;

    // What the audio thread left for the message thread: posts the global-scale update a host
    // asked for from another thread and writes a pending heal line. The processor's own timer
    // calls it; anything on the message thread may.
    void pollFromMessageThread();

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // Whether the world plays; the standalone's PLAY button flips it by atomic exchange.
    std::atomic<bool> audible { true };

    WorldEngine engine;

    // The preset library; the preset slot and drawer use it on the message thread.
    core::PresetManager presetManager;

    // Colouring, room, gain, drive, trim, fade-in and the air meter (audio thread; the meter is
    // read through readAirFrames).
    OutputStage outputStage;

    // Samples of finite output still to pass before another non-finite line may be logged.
    int nonFiniteHoldoff = 0;

    // Raised by a host-state load that changes the world kind; the next audio block fades the
    // output out, and the engine and the per-world output stage then start over in the new world.
    std::atomic<bool> reprepareRequested { false };

    // How long the output takes to fade out before the world starts over (seconds).
    static constexpr double restartFadeSeconds = 0.05;

    juce::Random seedRandom;

    // The musical clock: the host's transport, or the internal 120 BPM one (audio thread only).
    TransportClock transport;

    // The scale the world plays in, guarded by scaleLock (the audio thread only tries it once).
    ScaleModel scaleModel;
    juce::SpinLock scaleLock;

    // Not owned: the processor's parameter list owns them.
    std::array<juce::RangedAudioParameter*, numGlobalScaleParameters> globalScaleParams {};

    std::atomic<double> playPositionBars { 0.0 };
    std::atomic<bool> transportPlaying { false };
    std::atomic<bool> hostDrivesTransport { false };

    // The scale at the current bar, for the MIDI output (guarded by scaleLock).
    ScaleState currentScale;

    std::array<std::atomic<float>*, numTreeParameters> rawParams {};

    // The scale states of the current block and its look-ahead (guarded by scaleLock).
    ScaleSchedule schedule;

    // The MIDI-out remap's tables and scratch buffer (audio thread only).
    MidiOutRemap midiOutRemap;

    // The audio thread's own copy of currentScale, taken while it holds scaleLock, so that the
    // remap never reads a scale the message thread is changing.
    ScaleState remapScale;

    // The live wires table: the page edits it field by field, the audio thread and the OSC
    // pump read it without a lock.
    WiresRuntime wiresRuntime;
    WiresSender wiresSender;

    // -1, or the soloed lane source * 2 + lane (0 x, 1 y); saved nowhere.
    std::atomic<int> soloIndex { -1 };

    // This machine's OSC settings as the page edits them (message thread only), the values the
    // pump sent last (8 sources x {x, y}) and the output itself.
    OscConfig oscConfig;
    std::array<float, 16> oscLastSent {};
    core::osc::OscOutput oscOutput;

    // Cleared at the start of destruction so that work posted to the message thread by a
    // state load can tell the processor is gone.
    std::shared_ptr<std::atomic<bool>> alive;

private:
    void buildScaleSchedule (ScaleSchedule& target, double bars, double samplesPerBar, double sampleRate) noexcept;

    // QX_LENS_TRACE: each schedule build leaves its line here; it is written once scaleLock is
    // released.
    std::array<char, 512> lensTraceLine {};
    int lensTraceLength = 0;
    void writeLensTrace() noexcept;

    // Drops a block whose output is not finite and starts the world over (audio thread).
    void healNonFinite (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples,
                        bool outputStageBroken) noexcept;
    static bool isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    // The world starts over at the prepared rate: the engine renders its look-ahead over the next
    // blocks (silent meanwhile) and the colourings jump to the world (audio thread).
    void restartWorld() noexcept;

    // Fades the last `restartFadeRemaining` samples of the old world out; returns true when the
    // fade ended in this block (the rest of the block is silent).
    bool fadeOutBeforeRestart (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    int restartFadeLength = 1;
    int restartFadeRemaining = 0;

    // Work the audio thread leaves for the message thread, which picks it up on a timer of its
    // own: a global-scale parameter the host changed on another thread, and the line that
    // reports a healed block (built and written there, never on the audio thread).
    struct MessageThreadPoll : juce::Timer
    {
        explicit MessageThreadPoll (GloamwoodProcessor& p) : processor (p) {}
        void timerCallback() override { processor.pollFromMessageThread(); }
        GloamwoodProcessor& processor;
    };

    void writePendingHealLine();

    std::atomic<bool> globalScaleChanged { false };
    const juce::Thread::ThreadID constructionThread = juce::Thread::getCurrentThreadId();   // the message thread
    std::atomic<bool> healLinePending { false };
    std::atomic<double> healLineRate { 0.0 };
    std::atomic<int> healLineBlock { 0 };
    MessageThreadPoll messageThreadPoll { *this };
    static constexpr int pollIntervalMs = 20;

    // A healed block's MIDI is rebuilt here before it goes out; sized by prepareToPlay.
    static constexpr int healedMidiBytes = 16384;
    juce::MidiBuffer healedMidi;

    // Indices into parameterIds of the values the audio callback reads itself.
    static constexpr int masterParameter = 0, spaceParameter = 24, driveParameter = 25, touchVerbParameter = 30;
    float rawParameterValue (int index, float fallback) const noexcept;

    void setupOscPump();

    // Non-finite PARAM values of a state tree become the parameter's default; others are clamped.
    void readParameterValuesSafely (juce::ValueTree& tree) const;
    void applyWireRoutes (const std::vector<std::pair<int, core::osc::Route>>& routes);
    void publishStateRoutes();

    // The routes of sources 0..7 as the state writes them. A copy of oscConfig's, kept under a
    // lock, because the host may ask for the state on a thread of its own while the page edits
    // oscConfig on the message thread.
    mutable juce::CriticalSection stateRoutesLock;
    std::array<core::osc::Route, 24> stateRoutes;

    // "osc.xml" existed but could not be read: it is kept aside before the first save replaces it.
    bool oscFileUnreadable = false;

    // The settings as this instance last read them from "osc.xml" or wrote them there. A save
    // reads the file again and keeps, of what it holds, every setting this instance has not
    // changed since: two instances on one machine then do not undo each other's edits.
    OscConfig oscFileBaseline;
    void mergeOscFileChanges (const juce::File& file);

    // Held while a whole state is written or applied (never by the audio thread), so that the
    // host's thread and the message thread never mix two states.
    juce::CriticalSection stateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamwoodProcessor)
};

// The world kinds' names as host state and preset files write them.
const char* worldKindName (int kind) noexcept;
int worldKindFromName (const juce::String& name) noexcept;
