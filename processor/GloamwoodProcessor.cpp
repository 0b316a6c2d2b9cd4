#include "processor/GloamwoodProcessor.h"
#include "processor/XmlText.h"

#include "platform/Environment.h"
#include "platform/UserFolders.h"
#include "processor/FactoryPresets.h"
#include "processor/music/DecimalText.h"
#include "processor/music/LensTrace.h"
#include "processor/music/LiveScales.h"
#include "ui/shell/GloamwoodEditor.h"

#include <cmath>

namespace
{
    const char* const worldNames[WorldEngine::numWorldKinds] = { "meadow", "deep", "cave", "hearth", "ice", "radio" };
}

const char* worldKindName (int kind) noexcept
{
    return worldNames[juce::jlimit (0, WorldEngine::numWorldKinds - 1, kind)];
}

int worldKindFromName (const juce::String& name) noexcept
{
    for (int k = 0; k < WorldEngine::numWorldKinds; ++k)
        if (name == worldNames[k])
            return k;

    return 0;
}

const std::array<const char*, GloamwoodProcessor::numTreeParameters> GloamwoodProcessor::parameterIds {
    "master", "windLvl", "rainLvl", "insectLvl", "waterLvl", "horizonLvl", "windStorm", "windBright",
    "windVowel", "windHowl", "rainCell", "rainReg", "rainPlop", "rainPlopPitch", "bugChorus", "bugEager",
    "waterFlow", "waterWalk", "waterOct", "waterRing", "bugTrill", "bugPace", "passRate", "passNear",
    "space", "drive", "climate", "climateSwing", "touchFocus", "touchEnergy", "touchVerb", "touchMass",
    "touchReach"
};

const std::array<const char*, 5> GloamwoodProcessor::touchParameterIds {
    "touchVerb", "touchMass", "touchReach", "touchFocus", "touchEnergy"
};

//==============================================================================
GloamwoodProcessor::GloamwoodProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("GloamwoodState"), createParameterLayout()),
      presetManager ("Gloamwood", "GloamwoodState")
{
    // The live wires start cleared (MIDI out on, CC rate 30 Hz), then take the factory map.
    for (auto& source : wiresRuntime.sources)
        for (auto* field : { &source.channel, &source.wires, &source.note, &source.ccX, &source.ccY, &source.leadMs })
            field->store (0, std::memory_order_relaxed);

    wiresRuntime.midiOut.store (1, std::memory_order_relaxed);
    wiresRuntime.ccHz.store (30, std::memory_order_relaxed);
    WiresConfig::factoryDefaults().toRuntime (wiresRuntime);

    oscLastSent.fill (-1.0e9f);

    alive = std::make_shared<std::atomic<bool>> (true);

    for (size_t i = 0; i < parameterIds.size(); ++i)
        rawParams[i] = parameters.getRawParameterValue (parameterIds[i]);

    if (const auto tuningSwitch = platform::readSwitch ("QX_TUNING_SYSTEM"); tuningSwitch.isNotEmpty())
    {
        const int system = platform::leadingInteger (tuningSwitch);
        loadUserTuningsFor (system);
        scaleModel.selectTuningSystem (system);
    }

    // Every new instance starts on world seed 1 until a loaded state or NEW WORLD changes it.
    engine.requestedSeed.exchange (1);

    // Settle the once-per-process diagnostic switch here rather than on the audio thread.
    lensTrace::enabled();

    const bool startAudible = wrapperType != wrapperType_Standalone
                              && ! platform::isSwitchOn ("QX_UITEST_STOPPED");
    audible.exchange (startAudible);

    // The internal transport plays while the world is audible.
    transport.setInternalPlaying (audible.load());

    // The world starts in A minor, unless the test switch asks for other segments.
    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);
        scaleModel.sequence.segments.assign (1, ScaleSegment { 9, 2, 4 });
        scaleModel.seqEnabled = true;
        scaleModel.updateAtBar (0.0);
        applyTestSegments();
    }

    globalScaleParams = createGlobalScaleParameters();
    for (auto* p : globalScaleParams)
        if (p != nullptr)
            p->addListener (this);

    // A preset stores no seed, and loading one leaves the user's touch settings alone.
    presetManager.setStateHooks ([this] { return createStateXml (false); },
                                 [this] (const juce::XmlElement& xml) { applyStateXml (xml, true); });
    presetManager.seedFactoryPresets (gloam::factoryPresetTable());

    setupOscPump();

    // From here on, removing a mode of a user tuning renumbers this scale too.
    liveScales::add (scaleModel, scaleLock);

    messageThreadPoll.startTimer (pollIntervalMs);
}

GloamwoodProcessor::~GloamwoodProcessor()
{
    liveScales::remove (scaleModel);
    alive->store (false);
    messageThreadPoll.stopTimer();
    cancelPendingUpdate();

    for (auto* p : globalScaleParams)
        if (p != nullptr)
            p->removeListener (this);
}

//==============================================================================
const juce::String GloamwoodProcessor::getName() const { return "GLOAMWOOD"; }

void GloamwoodProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    {
        const juce::SpinLock::ScopedLockType lock (scaleLock);
        scaleModel.seqEnabled = true;
        const double bpm = transport.tempoFactor() * transport.tempo;
        buildScaleSchedule (schedule, playPositionBars.load (std::memory_order_relaxed),
                            TransportClock::samplesPerBar (sampleRate, bpm), sampleRate);
        currentScale = schedule.entries[0].state;
        remapScale = currentScale;
    }
    writeLensTrace();

    transport.sampleRate = sampleRate;
    engine.running.store (audible.load());

    engine.prepare (sampleRate, snapshotWorldParams(), &schedule, WorldEngine::PrepareThreads::withHelper);

    wiresSender.prepare (sampleRate);
    midiOutRemap.midiScratch.ensureSize (4096);

    outputStage.prepare (sampleRate, maximumExpectedSamplesPerBlock, engine.requestedWorld.load(),
                         rawParameterValue (spaceParameter, 0.4f));
    reprepareRequested.store (false);
    restartFadeLength = std::max (1, (int) (restartFadeSeconds * sampleRate));
    restartFadeRemaining = 0;

    // Room for the engine's notes of a block that has to be healed, so healing never allocates.
    healedMidi.ensureSize (healedMidiBytes);
}

void GloamwoodProcessor::releaseResources() {}

void GloamwoodProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
    midi.clear();

    // Transport: the host's play head, or an empty position when there is none.
    juce::AudioPlayHead::PositionInfo position;
    if (auto* head = getPlayHead())
        if (auto hostPosition = head->getPosition())
            position = *hostPosition;

    const auto clock = transport.runBlock (audible.load(), position, buffer.getNumSamples());
    playPositionBars.store (clock.quarterNotes * 0.25, std::memory_order_relaxed);
    transportPlaying.store (clock.playing, std::memory_order_relaxed);
    hostDrivesTransport.store (clock.hostDrivesTransport, std::memory_order_relaxed);
    engine.running.store (clock.playing, std::memory_order_relaxed);

    // Scale: one try at the lock; when it is busy the previous schedule stands for this block.
    if (scaleLock.tryEnter())
    {
        scaleModel.seqEnabled = true;
        updateScaleSchedule (schedule, clock.blockStartQuarterNotes * 0.25,
                             TransportClock::samplesPerBar (getSampleRate(), clock.scheduleTempo));
        currentScale = schedule.entries[0].state;
        remapScale = currentScale;
        engine.setScaleSchedule (schedule, engine.writePos.load() - (std::uint64_t) (std::int64_t) engine.lag.load());
        scaleLock.exit();
        writeLensTrace();
    }

    engine.lagControl.exchange (juce::jlimit (0.0f, 1.0f, rawParameterValue (touchVerbParameter, 0.0f)));

    scaleModel.decayRecentNotes (buffer.getNumSamples(), getSampleRate());

    // A host state moved the world elsewhere: the old world fades out, then the world starts over
    // in the new one and the colourings jump to it, with no transition sound. The five seconds
    // ahead are rendered over the following blocks, never all in one, and the output fades in
    // again once the world plays. The loader stores the kind before it raises the flag, so the
    // kind read when the world starts over is the new one.
    if (reprepareRequested.exchange (false))
    {
        if (engine.isPreRendering())
        {
            restartWorld();   // already silent: start over at once in the newest world
        }
        else if (restartFadeRemaining <= 0)
        {
            restartFadeRemaining = restartFadeLength;
            engine.holdWorldChange = true;
        }
    }

    const bool fadingOut = restartFadeRemaining > 0;
    const int n = buffer.getNumSamples();

    // While fading out the old world keeps its colours; it is not a world picked in the flyout.
    const int world = fadingOut ? outputStage.colourWorld : engine.requestedWorld.load();

    // A mono output gets the world through the same channel twice; it is halved at the end.
    float* left = buffer.getNumChannels() > 0 ? buffer.getWritePointer (0) : nullptr;
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : left;

    // The world is starting over: the engine renders a slice of its look-ahead and nothing is
    // heard yet. The notes it ended still reach their wires, and the wires' own notes end.
    if (engine.isPreRendering())
    {
        engine.render (left, right, n, midi, snapshotWorldParams());
        buffer.clear();
        remapMidiOut (midi);
        sendWires (midi, n, false);

        if (nonFiniteHoldoff > 0)
            nonFiniteHoldoff -= n;
        return;
    }

    engine.render (left, right, n, midi, snapshotWorldParams());

    if (n > 0 && ! isFinite (buffer, std::min (2, buffer.getNumChannels()), n))
    {
        healNonFinite (buffer, midi, n, false);
        return;
    }

    // The engine's note-ons light the recent-note table (the buffer holds only its notes here).
    recordRecentNotes (midi);

    remapMidiOut (midi);

    sendWires (midi, n);

    OutputStage::Controls controls;
    controls.worldKind = world;
    controls.space = rawParameterValue (spaceParameter, 0.4f);
    controls.masterDb = rawParameterValue (masterParameter, 0.0f);
    controls.drive = rawParameterValue (driveParameter, 0.5f);
    outputStage.process (buffer, n, controls);

    if (buffer.getNumChannels() == 1)
        buffer.applyGain (0, 0, n, 0.5f);

    // What leaves for the host is checked too: the output stage can turn finite input into
    // infinity or NaN (a non-finite parameter, a filter gone wrong), and the host must never
    // receive either.
    if (n > 0 && ! isFinite (buffer, buffer.getNumChannels(), n))
    {
        healNonFinite (buffer, midi, n, true);
        return;
    }

    if (fadingOut && fadeOutBeforeRestart (buffer, n))
        restartWorld();

    // Counted here rather than before the output stage so that only blocks that left finite count
    // towards the hold-off.
    if (nonFiniteHoldoff > 0)
        nonFiniteHoldoff -= n;
}

double GloamwoodProcessor::getTailLengthSeconds() const { return 0.0; }
bool GloamwoodProcessor::acceptsMidi() const { return true; }
bool GloamwoodProcessor::producesMidi() const { return true; }
bool GloamwoodProcessor::supportsMPE() const { return false; }
bool GloamwoodProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* GloamwoodProcessor::createEditor() { return new GloamwoodEditor (*this); }
bool GloamwoodProcessor::hasEditor() const { return true; }

int GloamwoodProcessor::getNumPrograms() { return 1; }
int GloamwoodProcessor::getCurrentProgram() { return 0; }
void GloamwoodProcessor::setCurrentProgram (int) {}
// Hosts list the one program by name; an empty name reads as a fault to them.
const juce::String GloamwoodProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void GloamwoodProcessor::changeProgramName (int, const juce::String&) {}

bool GloamwoodProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

//==============================================================================
void GloamwoodProcessor::newWorldSeed()
{
    const auto high = (std::uint64_t) (std::uint32_t) seedRandom.nextInt();
    const auto low = (std::uint64_t) (std::uint32_t) seedRandom.nextInt();
    engine.requestedSeed.exchange ((high << 32) | low | 1u);
}

std::atomic<float>* GloamwoodProcessor::rawParameter (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, numTreeParameters) ? rawParams[(size_t) index] : nullptr;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> GloamwoodProcessor::createStateXml (bool withSeed)
{
    // A whole state is taken at once: a preset loading on the message thread cannot slip in
    // between the parameters, the world and the scale of a state the host saves meanwhile.
    const juce::ScopedLock stateScope (stateLock);

    auto state = parameters.copyState();

    // The requested seed is the one the world runs on, or will run on at its next block: a
    // state saved right after NEW WORLD, or before any audio ran, carries the new seed.
    if (withSeed)
        state.setProperty ("seed", juce::String ((juce::int64) engine.requestedSeed.load()), nullptr);
    else
        state.removeProperty ("seed", nullptr);

    state.setProperty ("world", worldKindName (engine.requestedWorld.load()), nullptr);

    auto xml = state.createXml();

    if (xml == nullptr)
        return nullptr;

    // The scale goes before the wires.
    while (auto* old = xml->getChildByName ("Scale"))
        xml->removeChildElement (old, true);
    appendScaleXml (*xml);

    writeWiresXml (*xml);
    return xml;
}

void GloamwoodProcessor::applyStateXml (const juce::XmlElement& xml, bool keepTouch)
{
    const juce::ScopedLock stateScope (stateLock);

    auto tree = juce::ValueTree::fromXml (xml);

    if (! tree.isValid())
        return;

    if (keepTouch)
    {
        for (auto* id : touchParameterIds)
        {
            auto* raw = parameters.getRawParameterValue (id);
            const float current = raw != nullptr ? raw->load() : 0.0f;
            bool found = false;

            for (auto child : tree)
            {
                if (child.hasType ("PARAM") && child.getProperty ("id").toString() == id)
                {
                    child.setProperty ("value", current, nullptr);
                    found = true;
                }
            }

            if (! found)
            {
                juce::ValueTree param ("PARAM");
                param.setProperty ("id", id, nullptr);
                param.setProperty ("value", current, nullptr);
                tree.appendChild (param, nullptr);
            }
        }
    }

    applyScaleXml (xml);
    readWiresXml (xml);

    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType ("Scale") || tree.getChild (i).hasType ("Wires"))
            tree.removeChild (i, nullptr);

    // The kind is stored before the flag is raised, so the block that takes the flag already
    // sees the new world. A preset switches worlds through the engine's own cross-fade instead.
    const int kind = worldKindFromName (tree.getProperty ("world", "meadow").toString());
    const int previous = engine.requestedWorld.exchange (kind);

    if (! keepTouch && previous != kind)
        reprepareRequested.store (true);

    const bool hasSeed = tree.hasProperty ("seed");
    const auto seed = music::leadingInt64 (tree.getProperty ("seed").toString());

    readParameterValuesSafely (tree);
    parameters.replaceState (tree);

    if (hasSeed)
        engine.requestedSeed.exchange ((std::uint64_t) seed);
}

void GloamwoodProcessor::readParameterValuesSafely (juce::ValueTree& tree) const
{
    // A value that is not a finite number ("nan", "inf", "1e999") would be stored as it is and
    // written back with every state; in a level it makes every block non-finite and the world
    // never sounds again. Such values read as the parameter's default. Finite values are
    // clamped into the range here, in double, so that one beyond float's range cannot overflow.
    // Each value is then put back as the number the parameter will hold (on its range's steps):
    // JUCE's own reader never sees the text (a long exponent overflows it), and the state saved
    // next says what is held, whether or not the parameter moved. JUCE binds a parameter to the
    // first child carrying its id, whatever the child's type, so every such child is read here.
    for (auto child : tree)
    {
        if (! child.hasProperty ("value"))
            continue;

        auto* parameter = parameters.getParameter (child.getProperty ("id").toString());

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const double value = music::leadingDouble (child.getProperty ("value").toString());
        const double safe = std::isfinite (value)
                                ? juce::jlimit ((double) range.start, (double) range.end, value)
                                : (double) parameter->convertFrom0to1 (parameter->getDefaultValue());

        child.setProperty ("value", parameter->convertFrom0to1 (parameter->convertTo0to1 ((float) safe)), nullptr);
    }
}

void GloamwoodProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    if (auto xml = createStateXml (true))
        copyXmlToBinary (*xml, destination);
}

std::unique_ptr<juce::XmlElement> GloamwoodProcessor::stateXmlFromBinary (const void* data, int sizeInBytes)
{
    // JUCE's binary XML: magic number, text length, then the text. A blob whose text was cut
    // short must not load as a state of defaults, so the text has to be a whole document.
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return nullptr;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return nullptr;

    // JUCE would take the text as UTF-8 without looking; bytes that are not are refused here.
    juce::String error;
    auto xml = core::parseUtf8Xml (static_cast<const char*> (data) + 8, (size_t) juce::jmin (sizeInBytes - 8, length), error);

    if (xml == nullptr)
        juce::Logger::writeToLog ("Host state: refused, nothing of it was applied: " + error);

    return xml;
}

void GloamwoodProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Too short, the wrong magic number, no length or text that does not parse: nothing of the
    // state is applied. Nor is a document of some other kind: adopting its root would write every
    // later state under that name.
    if (auto xml = stateXmlFromBinary (data, sizeInBytes))
    {
        if (xml->getTagName() == stateTag)
            applyStateXml (*xml, false);
        else
            juce::Logger::writeToLog ("gloamwood: host state ignored: its root element is <" + xml->getTagName()
                                      + ">, not <" + stateTag + ">");
    }

    // The test switches apply after every host-state load, found or not.
    if (const auto tuningSwitch = platform::readSwitch ("QX_TUNING_SYSTEM"); tuningSwitch.isNotEmpty())
    {
        const int system = platform::leadingInteger (tuningSwitch);
        loadUserTuningsFor (system);
        selectTuningSystem (system);
    }

    const juce::SpinLock::ScopedLockType lock (scaleLock);
    applyTestSegments();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GloamwoodProcessor();
}
