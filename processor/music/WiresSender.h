#pragma once

#include <juce_core/juce_core.h>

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

// Turns the world's rendered future into early MIDI and OSC. The audio thread writes; the OSC
// pump and the MIDI/OSC page read on the message thread.
class WiresSender
{
public:
    static constexpr int numSources = 8;
    static constexpr int queueSize = 128;

    WiresSender();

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

    // Queue from the audio thread to the OSC pump; holds at most 127 events.
    juce::AbstractFifo events { queueSize };
    std::array<WireEvent, queueSize> eventSlots {};

    // Newest x and y value per source (written by the audio thread, read by the pump and page).
    std::array<std::atomic<float>, numSources> lastX;
    std::array<std::atomic<float>, numSources> lastY;

    // Set to 1 whenever a source fires; the page takes it with an exchange for 0.
    std::array<std::atomic<float>, numSources> flash;

    JUCE_DECLARE_NON_COPYABLE (WiresSender)
};
