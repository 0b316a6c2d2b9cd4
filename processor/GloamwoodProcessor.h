#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/WorldEngine.h"
#include "processor/music/TransportClock.h"
#include "processor/PresetManager.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The instrument's audio processor. It owns, by value and for its whole life, everything that
// sounds or persists; the editor and its pages reach it through the fields and operations below.
class GloamwoodProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorParameter::Listener,
                           public juce::AsyncUpdater
{
public:
    static constexpr int numTreeParameters = 33;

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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static void addUnitParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                  const juce::String& identifier, const juce::String& name, float defaultValue);

    // Draws a new odd world seed and asks the engine for it; the NEW WORLD button's operation.
    void newWorldSeed();

    // The raw value handle of a tree parameter by its index in parameterIds (null if missing).
    std::atomic<float>* rawParameter (int index) const noexcept;

    // Host state as XML: the parameter tree, the world kind and (for host state) the seed.
    std::unique_ptr<juce::XmlElement> createStateXml (bool withSeed);
    void applyStateXml (const juce::XmlElement& xml, bool keepTouch);

    //==============================================================================
    // AudioProcessorParameter::Listener and AsyncUpdater: the global-scale parameters only
    // trigger an update on the message thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void handleAsyncUpdate() override;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

    // Whether the world plays; the standalone's PLAY button flips it by atomic exchange.
    std::atomic<bool> audible { true };

    WorldEngine engine;

    // The preset library; the preset slot and drawer use it on the message thread.
    core::PresetManager presetManager;

    // Raised by a host-state load that changes the world kind; the next audio block re-prepares
    // the engine and the per-world output stage.
    std::atomic<bool> reprepareRequested { false };

    juce::Random seedRandom;

    // The musical clock: the host's transport, or the internal 120 BPM one (audio thread only).
    TransportClock transport;

    juce::SpinLock scaleLock;

    std::atomic<double> playPositionBars { 0.0 };
    std::atomic<bool> transportPlaying { false };
    std::atomic<bool> hostDrivesTransport { false };

    std::array<std::atomic<float>*, numTreeParameters> rawParams {};

    // Cleared at the start of destruction so that work posted to the message thread by a
    // state load can tell the processor is gone.
    std::shared_ptr<std::atomic<bool>> alive;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamwoodProcessor)
};

// The world kinds' names as host state and preset files write them.
const char* worldKindName (int kind) noexcept;
int worldKindFromName (const juce::String& name) noexcept;
