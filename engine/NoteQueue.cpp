#include "engine/NoteQueue.h"

#include <algorithm>
#include <limits>

namespace
{
    int clampInt (int v, int lo, int hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

    int keyOf (int note, int channel) noexcept { return (channel - 1) * 128 + note; }

    // Where in a sub-block of `count` samples covering play positions from..from+span an event at
    // `time` lands; late events land on the first sample.
    int positionInBlock (std::int64_t time, std::int64_t from, std::int64_t span, int count) noexcept
    {
        const int lastSample = std::max (count - 1, 0);
        const std::int64_t late = time > from ? time - from : 0;
        if (count <= 0 || late >= span)
            return lastSample;

        std::int64_t scaled;
        if (late <= std::numeric_limits<std::int64_t>::max() / count)
            scaled = late * count / span;
        else
            scaled = (std::int64_t) ((long double) late * count / span);

        return (int) std::clamp<std::int64_t> (scaled, 0, lastSample);
    }
}

//==================================================================================================
void NoteQueue::noteOn (int offset, int note, int velocity, int channel) noexcept
{
    queue ((std::int64_t) now + offset, note, velocity, channel, true);
}

void NoteQueue::noteOff (int offset, int note, int channel) noexcept
{
    queue ((std::int64_t) now + offset, note, 0, channel, false);
}

void NoteQueue::noteFor (int offset, int note, int velocity, int channel, int duration) noexcept
{
    // The note goes in whole or not at all: a note-on whose note-off had to displace another
    // queued note would only be dropped later, and a lone note-off could cut another note of the
    // key short.
    const int onSlot = takeFreeSlot();
    if (onSlot < 0)
        return;
    slots[(size_t) onSlot] = makeEvent ((std::int64_t) now + offset, note, velocity, channel, true);
    noneBefore = std::min (noneBefore, slots[(size_t) onSlot].time);

    const int offSlot = takeFreeSlot();
    if (offSlot < 0)
    {
        slots[(size_t) onSlot].used = false;
        return;
    }

    // A negative length would put the note-off before its note-on, which then never ends.
    const std::int64_t length = duration > 0 ? duration : 0;
    slots[(size_t) offSlot] = makeEvent ((std::int64_t) now + offset + length, note, 0, channel, false);
}

NoteSlot NoteQueue::makeEvent (std::int64_t time, int note, int velocity, int channel, bool isOn) noexcept
{
    NoteSlot event;
    event.time = time;
    event.note = (std::uint8_t) clampInt (note, 0, 127);
    event.velocity = isOn ? (std::uint8_t) clampInt (velocity, 1, 127) : 0;
    event.channel = (std::uint8_t) clampInt (channel, 1, 16);
    event.isOn = isOn;
    event.used = true;
    event.count = 1;
    return event;
}

int NoteQueue::takeFreeSlot() noexcept
{
    for (int k = 0; k < numSlots; ++k)
    {
        const int i = (cursor + k) & (numSlots - 1);
        if (! slots[(size_t) i].used)
        {
            cursor = (i + 1) & (numSlots - 1);
            return i;
        }
    }
    return -1;
}

void NoteQueue::queue (std::int64_t time, int note, int velocity, int channel, bool isOn) noexcept
{
    const auto event = makeEvent (time, note, velocity, channel, isOn);
    noneBefore = std::min (noneBefore, time);

    const int slot = takeFreeSlot();
    if (slot >= 0)
        slots[(size_t) slot] = event;
    else if (! isOn)
        placeNoteOffInFullTable (event);
    // else: a full table drops the note-on
}

// Every slot is taken and a note-off must still get in. Losing a queued note-on never leaves a
// key down, so the note-on furthest in the future gives up its slot. Only when the table holds
// nothing but note-offs are two note-offs of one key folded into one slot (at the later of
// their times, counting both); with 4096 slots and 2048 keys such a pair always exists.
void NoteQueue::placeNoteOffInFullTable (const NoteSlot& off) noexcept
{
    int latestOn = -1;
    int sameKeyOff = -1;
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        if (s.isOn)
        {
            if (latestOn < 0 || s.time > slots[(size_t) latestOn].time)
                latestOn = i;
        }
        else if (sameKeyOff < 0 && s.note == off.note && s.channel == off.channel)
        {
            sameKeyOff = i;
        }
    }

    if (latestOn >= 0)
    {
        slots[(size_t) latestOn] = off;
        return;
    }

    auto fold = [] (NoteSlot& into, const NoteSlot& from) noexcept {
        into.time = std::max (into.time, from.time);
        into.count = (std::uint16_t) std::min (0xFFFF, (int) into.count + (int) from.count);
    };

    if (sameKeyOff >= 0)
    {
        fold (slots[(size_t) sameKeyOff], off);
        return;
    }

    std::array<std::int16_t, 16 * 128> firstOfKey;
    firstOfKey.fill (-1);
    for (int i = 0; i < numSlots; ++i)
    {
        auto& s = slots[(size_t) i];
        auto& first = firstOfKey[(size_t) keyOf (s.note, s.channel)];
        if (first < 0)
        {
            first = (std::int16_t) i;
            continue;
        }

        fold (slots[(size_t) first], s);
        s = off;
        return;
    }
}

//==================================================================================================
void NoteQueue::clear() noexcept
{
    for (auto& s : slots)
        s.used = false;
    noneBefore = std::numeric_limits<std::int64_t>::max();
    allOff = true;
}

void NoteQueue::setRunning (bool isRunning) noexcept
{
    if (running == isRunning)
        return;

    running = isRunning;
    if (isRunning)
        retrigger = true;
    else
        release = true;
}

//==================================================================================================
int NoteQueue::findHeld (int note, int channel) const noexcept
{
    for (int i = 0; i < numHeld; ++i)
    {
        const auto& h = held[(size_t) i];
        if (h.count > 0 && h.note == note && h.channel == channel)
            return i;
    }
    return -1;
}

bool NoteQueue::applyNoteOff (const NoteSlot& off, juce::MidiBuffer& midi, int sample) noexcept
{
    const int i = findHeld (off.note, off.channel);
    if (i < 0)
        return false;

    auto& h = held[(size_t) i];
    h.count = std::max (0, h.count - (int) std::max<std::uint16_t> (off.count, 1));
    if (h.count == 0 && h.sounding)
    {
        sendOff (midi, h.channel, h.note, sample);
        h.sounding = false;
    }
    return true;
}

void NoteQueue::applyNoteOn (const NoteSlot& on, juce::MidiBuffer& midi, int sample) noexcept
{
    const int i = findHeld (on.note, on.channel);
    if (i >= 0)
    {
        ++held[(size_t) i].count;
        return;
    }

    for (auto& h : held)
    {
        if (h.count > 0)
            continue;

        h.note = on.note;
        h.channel = on.channel;
        h.velocity = on.velocity;
        h.count = 1;
        h.sounding = running;
        if (running)
            sendOn (midi, h.channel, h.note, h.velocity, sample);
        return;
    }
}

void NoteQueue::sendOn (juce::MidiBuffer& midi, int channel, int note, int velocity, int sample) noexcept
{
    const std::uint8_t bytes[3] = { (std::uint8_t) (0x90 | clampInt (channel - 1, 0, 15)),
                                    (std::uint8_t) (note & 0x7F),
                                    (std::uint8_t) std::min (velocity, 127) };
    midi.addEvent (bytes, 3, sample);
}

void NoteQueue::sendOff (juce::MidiBuffer& midi, int channel, int note, int sample) noexcept
{
    const std::uint8_t bytes[3] = { (std::uint8_t) (0x80 | clampInt (channel - 1, 0, 15)),
                                    (std::uint8_t) (note & 0x7F),
                                    0 };
    midi.addEvent (bytes, 3, sample);
}

//==================================================================================================
void NoteQueue::dispatch (std::int64_t from, std::uint64_t to, juce::MidiBuffer& midi, int bufferOffset, int count) noexcept
{
    const std::int64_t end = (std::int64_t) to;
    const std::int64_t span = std::max<std::int64_t> (1, end - from);

    if (allOff)
    {
        for (auto& h : held)
        {
            if (h.count <= 0)
                continue;
            if (h.sounding)
                sendOff (midi, h.channel, h.note, bufferOffset);
            h.count = 0;
            h.sounding = false;
        }
        allOff = false;
    }

    if (release)
    {
        for (auto& h : held)
        {
            if (h.count > 0 && h.sounding)
            {
                sendOff (midi, h.channel, h.note, bufferOffset);
                h.sounding = false;
            }
        }
        release = false;
    }

    if (retrigger)
    {
        for (auto& h : held)
        {
            if (h.count > 0 && ! h.sounding)
            {
                sendOn (midi, h.channel, h.note, h.velocity, bufferOffset);
                h.sounding = true;
            }
        }
        retrigger = false;
    }

    // Most sub-blocks have nothing due: no need to look through the table.
    if (noneBefore >= end)
        return;

    // Due events. Times are compared as signed positions, so an event stamped before position 0
    // is late rather than never due. The first of the rest bounds the next dispatch's search.
    int numDue = 0;
    std::int64_t firstNotDue = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        if (! s.used)
            continue;
        if (s.time < end)
            due[(size_t) numDue++] = (std::int16_t) i;
        else
            firstNotDue = std::min (firstNotDue, s.time);
    }

    noneBefore = firstNotDue;

    if (numDue == 0)
        return;

    // Time order, a note-off before a note-on at the same instant (so a key struck again ends
    // and restarts), then slot order. Taking events in time order keeps a note-off from being
    // handled before the earlier note-on it ends when more events are due than one dispatch takes.
    auto earlier = [this] (std::int16_t a, std::int16_t b) noexcept {
        const auto& x = slots[(size_t) a];
        const auto& y = slots[(size_t) b];
        if (x.time != y.time)
            return x.time < y.time;
        if (x.isOn != y.isOn)
            return ! x.isOn;
        return a < b;
    };

    const auto first = due.begin();
    if (numDue > maxEventsPerDispatch)
    {
        // Only the earliest share needs its order, and the one event after it.
        std::nth_element (first, first + maxEventsPerDispatch, first + numDue, earlier);
        std::sort (first, first + maxEventsPerDispatch, earlier);
    }
    else
    {
        std::sort (first, first + numDue, earlier);
    }

    // At most maxEventsPerDispatch; the rest waits for the next dispatch. The cut never falls
    // inside one instant, whose note-on and note-off belong together; an instant holding more
    // events than that is taken whole.
    int take = std::min (numDue, maxEventsPerDispatch);
    if (take < numDue)
    {
        // What this dispatch leaves is due already.
        noneBefore = std::numeric_limits<std::int64_t>::min();

        const auto cutTime = slots[(size_t) due[(size_t) take]].time;
        if (slots[(size_t) due[(size_t) take - 1]].time == cutTime)
        {
            int groupStart = take - 1;
            while (groupStart > 0 && slots[(size_t) due[(size_t) groupStart - 1]].time == cutTime)
                --groupStart;

            if (groupStart > 0)
            {
                take = groupStart;
            }
            else
            {
                std::sort (first, first + numDue, earlier);
                while (take < numDue && slots[(size_t) due[(size_t) take]].time == cutTime)
                    ++take;
            }
        }
    }

    int e = 0;
    while (e < take)
    {
        const auto groupTime = slots[(size_t) due[(size_t) e]].time;
        const int sample = bufferOffset + positionInBlock (groupTime, from, span, count);

        // A note-off that finds its key not down waits until the note-ons of its own instant are
        // in: a note queued with no length must still end.
        int numDeferred = 0;
        for (; e < take && slots[(size_t) due[(size_t) e]].time == groupTime; ++e)
        {
            const int index = due[(size_t) e];
            auto& s = slots[(size_t) index];

            if (s.isOn)
            {
                applyNoteOn (s, midi, sample);
                s.used = false;
            }
            else if (applyNoteOff (s, midi, sample))
            {
                s.used = false;
            }
            else
            {
                deferred[(size_t) numDeferred++] = (std::int16_t) index;
            }
        }

        for (int d = 0; d < numDeferred; ++d)
        {
            auto& s = slots[(size_t) deferred[(size_t) d]];
            applyNoteOff (s, midi, sample);   // still no key down: there is nothing to end
            s.used = false;
        }
    }
}
