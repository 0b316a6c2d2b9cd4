#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <limits>

// One timed MIDI event, stamped with the absolute write-head position at which it happens.
struct NoteSlot
{
    std::int64_t time = 0;
    std::uint8_t note = 0;       // 0..127
    std::uint8_t velocity = 0;   // 1..127 for a note-on, 0 for a note-off
    std::uint8_t channel = 0;    // 1..16
    bool isOn = false;
    bool used = false;
    // How many note-offs this slot stands for. Always 1, except when a full table had to fold two
    // note-offs of one key into one slot rather than lose one of them.
    std::uint16_t count = 0;
};

// A key that is logically down: overlapping note-ons of one key and channel are counted so that
// the key sounds once and ends with the last of their note-offs.
struct HeldNote
{
    std::uint8_t note = 0;
    std::uint8_t channel = 0;
    std::uint8_t velocity = 0;
    std::int32_t count = 0;      // 0 = entry free
    bool sounding = false;       // a note-on went out and has not been ended yet
};

// The world's own MIDI notes. Voices decide their notes at the write head, seconds before those
// samples are heard; the queue holds them and emits them into the host's MIDI buffer when the
// play head reaches them. Fixed tables, audio thread only, no allocation, no locks.
//
// Whatever a host receives, every note-on it gets is followed by its note-off: a note-off is never
// dropped by a full table, due events are taken in time order, and a note-on and note-off of one
// key at the same instant never leave the key down.
class NoteQueue
{
public:
    static constexpr int numSlots = 4096;
    static constexpr int numHeld = 128;
    static constexpr int maxEventsPerDispatch = 256;

    std::array<NoteSlot, numSlots> slots {};
    std::array<HeldNote, numHeld> held {};
    int cursor = 0;              // where the next search for a free slot starts
    std::uint64_t now = 0;       // write-head position of the sub-block being rendered; set by the engine
    bool allOff = false;         // next dispatch: silence and forget every held note
    bool running = true;         // transport running: held notes sound only while set
    bool release = false;        // next dispatch: end sounding notes but keep them held
    bool retrigger = false;      // next dispatch: sound held notes that are silent

    // No queued event is due before this time (a bound, not always the earliest itself): a
    // dispatch that ends before it has no slot to look at.
    std::int64_t noneBefore = std::numeric_limits<std::int64_t>::max();

    // Queue events at now + offset. Notes, velocities and channels are clamped (note 0..127,
    // velocity 1..127, channel 1..16). A full table drops a note-on; a note-off always finds room.
    void noteOn (int offset, int note, int velocity, int channel) noexcept;
    void noteOff (int offset, int note, int channel) noexcept;
    // A note-on and its note-off `duration` samples later (a negative duration counts as 0).
    // The note is queued whole or, when the table has no room for both events, not at all.
    void noteFor (int offset, int note, int velocity, int channel, int duration) noexcept;

    // Emits every event due before play position `to`. `from` and `to` are the play-head positions
    // at the start and end of a sub-block of `count` output samples, written from sample
    // `bufferOffset` of the host buffer on.
    void dispatch (std::int64_t from, std::uint64_t to, juce::MidiBuffer& midi, int bufferOffset, int count) noexcept;

    // Forgets every queued event; the next dispatch ends whatever still sounds.
    void clear() noexcept;

    // Follows the transport: stopping ends the sounding notes at the next dispatch, starting
    // sounds the held ones again with their own velocities.
    void setRunning (bool isRunning) noexcept;

private:
    static NoteSlot makeEvent (std::int64_t time, int note, int velocity, int channel, bool isOn) noexcept;
    int takeFreeSlot() noexcept;
    void queue (std::int64_t time, int note, int velocity, int channel, bool isOn) noexcept;
    void placeNoteOffInFullTable (const NoteSlot& off) noexcept;

    int findHeld (int note, int channel) const noexcept;
    bool applyNoteOff (const NoteSlot& off, juce::MidiBuffer& midi, int sample) noexcept;
    void applyNoteOn (const NoteSlot& on, juce::MidiBuffer& midi, int sample) noexcept;

    static void sendOn (juce::MidiBuffer& midi, int channel, int note, int velocity, int sample) noexcept;
    static void sendOff (juce::MidiBuffer& midi, int channel, int note, int sample) noexcept;

    // Scratch for one dispatch: indices of due slots, and note-offs that waited for a note-on of
    // the same instant.
    std::array<std::int16_t, numSlots> due {};
    std::array<std::int16_t, numSlots> deferred {};
};
