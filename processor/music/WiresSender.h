#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "processor/music/WiresModel.h"

#include <array>
#include <atomic>
#include <cstdint>

// One event of a wire source on its way from the audio thread to the OSC pump.
struct WireEvent
{
    std::uint8_t source = 0;    // wire source 0..7
    std::uint8_t velocity = 0;  // 1..127
    std::uint8_t detail = 0;    // FAR: 1 horn, 0 pass; DAY: 0 dawn, 1 dusk; else 0
    std::uint8_t layer = 0;     // HAND: the lens layer 0..4 that was thrown; else 0
};

static_assert (sizeof (WireEvent) == 4, "the queue moves 4-byte records");

// A note the sender itself sounds, one slot per source.
struct HeldWireNote
{
    std::uint8_t active = 0;
    std::uint8_t releasePending = 0;    // its note-off goes out at the start of the next block
    std::int32_t channel = 1;
    std::int32_t note = 60;
    std::int32_t samplesLeft = 0;
};

// One wire source's values in one feature frame of the world.
struct WireFeature
{
    float x = 0.0f;             // 0..1
    float y = 0.0f;             // 0..1
    float event = 0.0f;         // strength of an event that began in this frame; 0 = none
    std::uint8_t detail = 0;
};

// What the sender reads of the world engine in one block. The processor fills it from the
// engine on the audio thread; it holds no allocation and the lookup is a plain function.
struct WiresWorldView
{
    static constexpr int numLenses = 5;

    std::uint64_t writePos = 0;     // the engine's write head, in samples
    std::int64_t lagSamples = 0;    // the engine's lag, truncated to whole samples

    // Feature frame m (the frame made when the write head reached m * 1024), source s.
    const void* context = nullptr;
    WireFeature (*feature) (const void* context, std::uint64_t frame, int source) noexcept = nullptr;

    float handPull = 0.0f;          // the wind pull of a gripping finger, -1..1
    float handWindGain = 0.0f;      // the hand wind's gain
    std::array<int, numLenses> lensOutState {};         // each layer lens's published state
    std::array<float, numLenses> lensOutVelocity {};    // and its published velocity
};

// Turns the world's rendered future into early MIDI and OSC: notes and CCs into the host's MIDI
// buffer ahead of the sound by each source's lead, and event records for the OSC pump. Runs on
// the audio thread; the OSC pump and the MIDI/OSC page read the queue and the values.
class WiresSender
{
public:
    static constexpr int numSources = 8;
    static constexpr int queueSize = 128;
    static constexpr int numLanes = numSources * 2;
    static constexpr int maxCatchUpFrames = 16;
    static constexpr int frameSamples = 1024;
    static constexpr int featureFrames = 4096;
    static constexpr int glideLensState = 3;    // a thrown lens

    WiresSender();

    // Stores the rate, releases sounding notes at the next block and forgets frame, CC and lens
    // memory; the event queue is left alone.
    void prepare (double newSampleRate) noexcept;

    // One block: look-ahead notes, CCs and events of sources 0..6 from the world's feature
    // frames, the hand's values and thrown lenses, note lengths and the CC passes.
    void process (const WiresWorldView& world, const WiresRuntime& wires, int soloIndex,
                  juce::MidiBuffer& midi, int numSamples, bool playing) noexcept;

    // Fires one event of a source at once (the hand's thrown lens).
    void trigger (int source, float strength, int detail, int layer, int offset,
                  const WiresRuntime& wires, bool midiOn, juce::MidiBuffer& midi) noexcept;

    // Queues one event for the OSC pump; the audio thread is the only writer. A full queue
    // (127 unread events) drops the event. Never waits, never allocates.
    void pushEvent (WireEvent event) noexcept;

    // The OSC pump's side: hands every queued event to `handle`, oldest first, then frees them
    // all with one store. Single reader.
    template <typename Handler>
    int drainEvents (Handler&& handle)
    {
        const int ready = events.getNumReady();

        if (ready <= 0)
            return 0;

        int start1, size1, start2, size2;
        events.prepareToRead (ready, start1, size1, start2, size2);

        for (int i = 0; i < size1; ++i)
            handle (eventSlots[(size_t) (start1 + i)]);

        for (int i = 0; i < size2; ++i)
            handle (eventSlots[(size_t) (start2 + i)]);

        events.finishedRead (size1 + size2);
        return size1 + size2;
    }

    int numQueuedEvents() const noexcept { return events.getNumReady(); }

    // How long a note the sender plays lasts at the current rate.
    int noteLengthSamples() const noexcept;

    // Queue from the audio thread to the OSC pump; holds at most 127 events.
    juce::AbstractFifo events { queueSize };
    std::array<WireEvent, queueSize> eventSlots {};

    // Newest x and y value per source (written by the audio thread, read by the pump and page).
    std::array<std::atomic<float>, numSources> lastX;
    std::array<std::atomic<float>, numSources> lastY;

    // Set to 1 whenever a source fires; the page takes it with an exchange for 0.
    std::array<std::atomic<float>, numSources> flash;

    double sampleRate = 48000.0;
    std::array<std::uint64_t, numSources> lastFrame {};
    std::array<HeldWireNote, numSources> held {};
    std::array<std::int32_t, numLanes> lastCcValue {};
    std::array<std::int32_t, numLanes> lastCcNumber {};
    std::array<std::int32_t, numLanes> lastCcChannel {};
    std::array<std::int32_t, WiresWorldView::numLenses> lastLensState {};
    std::int32_t ccCountdown = 0;
    bool wasPlaying = true;

private:
    void playNote (int source, int key, int velocity, int offset, int channel, juce::MidiBuffer& midi) noexcept;
    // One CC pass at `offset`: each lane sends the value of the frame its source's look-ahead
    // reaches at that sample (`values` gives it), so a pass sends the same values whatever the
    // host's blocks.
    struct LaneValues
    {
        std::array<float, numSources> x {}, y {};
    };
    void runCcPass (const WiresRuntime& wires, int soloIndex, juce::MidiBuffer& midi, int offset,
                    const LaneValues& values) noexcept;

    JUCE_DECLARE_NON_COPYABLE (WiresSender)
};

// The MIDI-out remap: moves the engine's own notes (engine channels 1 water, 2 rain, 3 insects,
// 4 horizon) to their wire sources' channels, drops them while their wire is off, and with a
// tuning active sends each on the nearest equal-tempered key. A note-off always follows the
// path its note-on took.
struct MidiOutRemap
{
    // Engine channel 1..16 (row 0 unused) by engine key: 0 none, 1..127 output key + 1,
    // 254 output key 127, 255 suppressed.
    std::array<std::array<std::uint8_t, 128>, 17> noteRemapKey {};
    // Engine channel by output key: how many remapped notes sound there.
    std::array<std::array<std::uint8_t, 128>, 17> noteRemapCount {};
    // Engine channel by output key: the output channel its note-on used; 0 none.
    std::array<std::array<std::uint8_t, 128>, 17> noteRemapChannel {};
    juce::MidiBuffer midiScratch;

    // Maps an engine key to the key it goes out on; null sends every key as it is.
    using OutputKey = int (*) (const void* context, int key) noexcept;

    void process (juce::MidiBuffer& midi, const WiresRuntime& wires, OutputKey outputKey = nullptr,
                  const void* context = nullptr) noexcept;

    // The wire source of an engine channel, or -1.
    static int sourceOfEngineChannel (int channel) noexcept;

    // The nearest equal-tempered key to a frequency (halves away from zero), 0..127.
    static int nearestKey (double hz) noexcept;
};
