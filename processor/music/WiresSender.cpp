#include "processor/music/WiresSender.h"

#include <algorithm>
#include <cmath>

namespace
{
    inline int clampChannel (std::int32_t c) noexcept { return juce::jlimit (1, 16, (int) c); }
    inline int clamp7 (std::int32_t v) noexcept { return juce::jlimit (0, 127, (int) v); }

    // A value 0..1 as a 7-bit MIDI value, halves to even; a NaN reads as 0.
    int scaledTo127 (float v, int lowest) noexcept
    {
        float scaled = v * 127.0f;

        if (! (scaled >= (float) lowest))
            scaled = (float) lowest;

        if (scaled > 127.0f)
            scaled = 127.0f;

        return juce::jlimit (lowest, 127, (int) std::nearbyint (scaled));
    }

    inline float clamp01 (float v) noexcept
    {
        return v >= 0.0f ? std::min (v, 1.0f) : 0.0f;    // NaN gives 0
    }

    void addShort (juce::MidiBuffer& midi, int status, int channel, int data1, int data2, int offset) noexcept
    {
        const std::uint8_t bytes[3] = { (std::uint8_t) (status | (clampChannel (channel) - 1)),
                                        (std::uint8_t) (data1 & 0x7F), (std::uint8_t) (data2 & 0x7F) };
        midi.addEvent (bytes, 3, offset);
    }

    bool senderPlaysNotes (int source) noexcept { return source == 0 || source == 2 || source == 6 || source == 7; }
}

//==============================================================================
WiresSender::WiresSender()
{
    for (auto* values : { &lastX, &lastY, &flash })
        for (auto& v : *values)
            v.store (0.0f, std::memory_order_relaxed);
}

int WiresSender::noteLengthSamples() const noexcept
{
    // 0.12 in single precision, so 48000 Hz gives 5759 samples and 44100 Hz 5291.
    const double length = sampleRate * (double) 0.12f;
    return std::max (1, (int) juce::jlimit (0.0, 1.0e9, length));
}

void WiresSender::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;

    for (auto& h : held)
        if (h.active != 0)
            h.releasePending = 1;

    lastFrame.fill (0);
    lastCcValue.fill (-1);
    lastCcNumber.fill (-1);
    lastCcChannel.fill (-1);
    lastLensState.fill (0);
    ccCountdown = 0;
}

void WiresSender::pushEvent (WireEvent event) noexcept
{
    if (events.getFreeSpace() < 1)
        return;

    int start1, size1, start2, size2;
    events.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 > 0)
        eventSlots[(size_t) start1] = event;
    else if (size2 > 0)
        eventSlots[(size_t) start2] = event;
    else
        return;

    events.finishedWrite (1);
}

void WiresSender::playNote (int source, int key, int velocity, int offset, int channel, juce::MidiBuffer& midi) noexcept
{
    auto& h = held[(size_t) source];

    // A new event of the same source cuts the sounding note at the new note's offset.
    if (h.active != 0)
        addShort (midi, 0x80, h.channel, h.note, 0, offset);

    addShort (midi, 0x90, channel, key, velocity, offset);

    // A note lasts the note length from its own note-on (counted from the start of its block):
    // its note-off can never come first, and it falls on the same sample at any block size.
    h = { 1, 0, channel, key, offset + noteLengthSamples() };
}

void WiresSender::trigger (int source, float strength, int detail, int layer, int offset,
                           const WiresRuntime& wires, bool midiOn, juce::MidiBuffer& midi) noexcept
{
    if (! juce::isPositiveAndBelow (source, numSources))
        return;

    flash[(size_t) source].store (1.0f, std::memory_order_relaxed);

    float scaled = strength * 127.0f;
    if (! (scaled >= 0.0f))
        scaled = 0.0f;
    const int velocity = std::min (127, (int) std::nearbyint (std::min (scaled, 127.0f)));

    const auto& w = wires.sources[(size_t) source];
    const int bits = w.wires.load (std::memory_order_relaxed);

    if ((bits & WireBit::OscEvents) != 0)
        pushEvent ({ (std::uint8_t) source, (std::uint8_t) std::max (velocity, 1), (std::uint8_t) (detail & 0xFF),
                     (std::uint8_t) (layer & 0xFF) });

    if (! senderPlaysNotes (source) || ! midiOn || (bits & WireBit::Notes) == 0)
        return;

    const int channel = clampChannel (w.channel.load (std::memory_order_relaxed));
    const int key = clamp7 (clamp7 (w.note.load (std::memory_order_relaxed)) + (source == 6 ? detail : 0));
    playNote (source, key, juce::jlimit (1, 127, velocity), juce::jmax (0, offset), channel, midi);
}

void WiresSender::process (const WiresWorldView& world, const WiresRuntime& wires, int soloIndex,
                           juce::MidiBuffer& midi, int numSamples, bool playing) noexcept
{
    const int n = std::max (0, numSamples);
    const int maxOffset = std::max (n - 1, 0);

    // 1. Transport change: a stop ends the sounding notes and forgets the CCs sent.
    if (playing != wasPlaying)
    {
        wasPlaying = playing;

        if (! playing)
        {
            for (auto& h : held)
                if (h.active != 0)
                    h.releasePending = 1;

            lastCcValue.fill (-1);
        }
    }

    // 2. Releases asked for by a prepare or a stop go out first.
    for (auto& h : held)
    {
        if (h.active != 0 && h.releasePending != 0)
        {
            addShort (midi, 0x80, h.channel, h.note, 0, 0);
            h = HeldWireNote {};
        }
    }

    const bool midiOn = wires.midiOut.load (std::memory_order_relaxed) != 0;

    // The frames that started before a position (at most the newest one made).
    const std::uint64_t newestFrame = world.writePos / (std::uint64_t) frameSamples;
    auto framesStartedBefore = [newestFrame] (double position) noexcept
    {
        const auto horizon = (std::uint64_t) std::min (std::ceil (std::max (position, 0.0)), 1.0e18);
        const std::uint64_t started = horizon == 0 ? 0 : (horizon - 1) / (std::uint64_t) frameSamples + 1;
        return std::min (started, newestFrame);
    };

    // The engine has rendered this block when the sender runs: the play head it reads is where
    // the block ends, and the block began n samples before it.
    const auto playEnd = (std::int64_t) world.writePos - world.lagSamples;
    const double playStart = (double) playEnd - (double) n;
    std::array<double, numSources> leadSamples {};

    // 3. Look ahead: each source reads the frames up to its lead beyond the end of this block.
    if (world.feature != nullptr)
    {
        const auto catchUp = (std::uint64_t) maxCatchUpFrames + (std::uint64_t) ((n + frameSamples - 1) / frameSamples);

        for (int s = 0; s < numSources - 1; ++s)
        {
            const auto& w = wires.sources[(size_t) s];
            leadSamples[(size_t) s] = (double) w.leadMs.load (std::memory_order_relaxed) * 0.001 * sampleRate;
            const double t = (double) playEnd + leadSamples[(size_t) s];

            // This block sends what sounds from t - n to t, the lead ahead. Frame m covers the
            // 1024 samples from (m - 1) * 1024, so every frame that starts before t is due now;
            // waiting for the frame to end would send its events up to a frame late.
            const std::uint64_t end = framesStartedBefore (t);

            const auto newest = world.feature (world.context, end, s);
            lastX[(size_t) s].store (newest.x, std::memory_order_relaxed);
            lastY[(size_t) s].store (newest.y, std::memory_order_relaxed);

            std::uint64_t k = lastFrame[(size_t) s];

            // Starting out, or after a stall or a jump, the source takes up the frames due in this
            // block (every frame started before its start was due earlier). A long block moves on
            // by more than a frame per 1024 samples, and none of those frames counts as a gap.
            if (k == 0 || end < k || end - k > catchUp)
            {
                if (end == 0)
                {
                    lastFrame[(size_t) s] = 0;
                    continue;
                }

                k = std::min (framesStartedBefore (t - (double) n), end);
                k = std::max (k, end > catchUp ? end - catchUp : (std::uint64_t) 0);
            }

            for (auto m = k + 1; m <= end; ++m)
            {
                const auto f = world.feature (world.context, m, s);

                if (! (f.event > 0.0f))
                    continue;

                // Frame m covers the 1024 samples from (m - 1) * 1024; t - n is the play head
                // plus the lead, so the event goes out the lead ahead of its sound.
                const double at = (double) (m - 1) * (double) frameSamples - (t - (double) n);
                const int offset = (int) juce::jlimit (0.0, (double) maxOffset, std::trunc (at));

                if (! wasPlaying)
                    continue;

                flash[(size_t) s].store (1.0f, std::memory_order_relaxed);
                const int velocity = scaledTo127 (f.event, 1);
                const int bits = w.wires.load (std::memory_order_relaxed);

                if ((bits & WireBit::OscEvents) != 0)
                    pushEvent ({ (std::uint8_t) s, (std::uint8_t) velocity, f.detail, 0 });

                if ((s == 0 || s == 2 || s == 6) && midiOn && (bits & WireBit::Notes) != 0)
                {
                    const int channel = clampChannel (w.channel.load (std::memory_order_relaxed));
                    const int key = clamp7 (clamp7 (w.note.load (std::memory_order_relaxed)) + (s == 6 ? (int) f.detail : 0));
                    playNote (s, key, velocity, offset, channel, midi);
                }
            }

            lastFrame[(size_t) s] = end;
        }
    }

    // 4. The hand's values.
    lastX[7].store (clamp01 (world.handPull * 0.5f + 0.5f), std::memory_order_relaxed);
    lastY[7].store (clamp01 (world.handWindGain), std::memory_order_relaxed);

    // 5. A lens that was just thrown fires the hand, once per throw.
    for (int layer = 0; layer < WiresWorldView::numLenses; ++layer)
    {
        const int state = world.lensOutState[(size_t) layer];

        if (state == glideLensState && state != lastLensState[(size_t) layer] && playing)
        {
            const float speed = std::abs (world.lensOutVelocity[(size_t) layer]);
            float strength = (speed - 0.35f) / 7.65f + 0.15f;
            strength = strength >= 0.15f ? std::min (strength, 1.0f) : 0.15f;    // NaN gives the weakest
            trigger (7, strength, 0, layer, 0, wires, midiOn, midi);
        }

        lastLensState[(size_t) layer] = state;
    }

    // 6. Note lengths.
    for (auto& h : held)
    {
        if (h.active == 0)
            continue;

        const int before = std::max (0, h.samplesLeft);
        h.samplesLeft = before - n;

        // A note due exactly at the end of this block ends at offset 0 of the next one rather
        // than a sample early.
        if (before < n)
        {
            addShort (midi, 0x80, h.channel, h.note, 0, juce::jlimit (0, maxOffset, before));
            h = HeldWireNote {};
        }
    }

    // 7. CC passes at the CC rate; the countdown runs on while MIDI is off or stopped.
    ccCountdown -= n;

    // A pass due exactly at the end of this block belongs to the start of the next one: running
    // it here would put it on this block's last sample, one sample early.
    while (ccCountdown < 0)
    {
        const int offset = juce::jlimit (0, maxOffset, ccCountdown + n);

        if (midiOn && playing)
        {
            // Each lane sends what its source's look-ahead reaches at the pass's own sample.
            LaneValues values;
            for (int s = 0; s < numSources; ++s)
            {
                values.x[(size_t) s] = lastX[(size_t) s].load (std::memory_order_relaxed);
                values.y[(size_t) s] = lastY[(size_t) s].load (std::memory_order_relaxed);

                if (s < numSources - 1 && world.feature != nullptr)
                {
                    const auto frame = framesStartedBefore (playStart + offset + 1 + leadSamples[(size_t) s]);
                    if (frame > 0)
                    {
                        const auto f = world.feature (world.context, frame, s);
                        values.x[(size_t) s] = f.x;
                        values.y[(size_t) s] = f.y;
                    }
                }
            }

            runCcPass (wires, soloIndex, midi, offset, values);
        }

        const int hz = juce::jlimit (10, 60, (int) wires.ccHz.load (std::memory_order_relaxed));
        ccCountdown += std::max (1, (int) (sampleRate / hz));
    }
}

void WiresSender::runCcPass (const WiresRuntime& wires, int soloIndex, juce::MidiBuffer& midi, int offset,
                             const LaneValues& values) noexcept
{
    for (int s = 0; s < numSources; ++s)
    {
        const auto& w = wires.sources[(size_t) s];
        const int bits = w.wires.load (std::memory_order_relaxed);

        for (int lane = 0; lane < 2; ++lane)
        {
            const int slot = s * 2 + lane;

            if ((bits & (lane == 0 ? WireBit::CcX : WireBit::CcY)) == 0)
                continue;

            if (soloIndex >= 0 && soloIndex != slot)
                continue;

            const float v = (lane == 0 ? values.x : values.y)[(size_t) s];
            const int value = scaledTo127 (v, 0);
            const int number = clamp7 ((lane == 0 ? w.ccX : w.ccY).load (std::memory_order_relaxed));
            const int channel = clampChannel (w.channel.load (std::memory_order_relaxed));

            if (value == lastCcValue[(size_t) slot] && number == lastCcNumber[(size_t) slot]
                && channel == lastCcChannel[(size_t) slot])
                continue;

            lastCcValue[(size_t) slot] = value;
            lastCcNumber[(size_t) slot] = number;
            lastCcChannel[(size_t) slot] = channel;
            addShort (midi, 0xB0, channel, number, value, offset);
        }
    }
}

//==============================================================================
int MidiOutRemap::sourceOfEngineChannel (int channel) noexcept
{
    switch (channel)
    {
        case 1: return 4;   // water
        case 2: return 1;   // rain
        case 3: return 3;   // insects
        case 4: return 5;   // horizon
        default: return -1;
    }
}

int MidiOutRemap::nearestKey (double hz) noexcept
{
    if (! (hz > 0.0) || ! std::isfinite (hz))
        return 0;

    const double key = 69.0 + 12.0 * std::log2 (hz / 440.0);
    return (int) std::round (juce::jlimit (0.0, 127.0, key));
}

void MidiOutRemap::process (juce::MidiBuffer& midi, const WiresRuntime& wires, OutputKey outputKey, const void* context) noexcept
{
    midiScratch.clear();
    const bool midiOn = wires.midiOut.load (std::memory_order_relaxed) != 0;

    for (const auto meta : midi)
    {
        const auto* data = meta.data;
        const int size = meta.numBytes;
        const int kind = size >= 3 ? (data[0] & 0xF0) : 0;
        const bool noteOn = kind == 0x90 && data[2] > 0;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && data[2] == 0);

        if (! noteOn && ! noteOff)
        {
            midiScratch.addEvent (data, size, meta.samplePosition);
            continue;
        }

        const int channel = (data[0] & 0x0F) + 1;
        const int key = std::min ((int) data[1], 127);
        const int source = sourceOfEngineChannel (channel);
        auto& keyRow = noteRemapKey[(size_t) channel];
        auto& countRow = noteRemapCount[(size_t) channel];
        auto& channelRow = noteRemapChannel[(size_t) channel];

        if (noteOn)
        {
            const int outKey = outputKey != nullptr ? juce::jlimit (0, 127, outputKey (context, key)) : key;

            // This engine key already sounds: a second note-on would need a second note-off.
            if (keyRow[(size_t) key] != 0)
                continue;

            const bool wired = source < 0
                               || (midiOn && (wires.sources[(size_t) source].wires.load (std::memory_order_relaxed) & WireBit::Notes) != 0);

            if (countRow[(size_t) outKey] > 0 || ! wired)
            {
                keyRow[(size_t) key] = 255;
                continue;
            }

            keyRow[(size_t) key] = (std::uint8_t) (outKey == 127 ? 254 : outKey + 1);
            countRow[(size_t) outKey] = (std::uint8_t) (countRow[(size_t) outKey] + 1);

            const int outChannel = source >= 0 ? clampChannel (wires.sources[(size_t) source].channel.load (std::memory_order_relaxed))
                                               : channel;
            channelRow[(size_t) outKey] = (std::uint8_t) outChannel;
            addShort (midiScratch, 0x90, outChannel, outKey, std::min ((int) data[2], 127), meta.samplePosition);
            continue;
        }

        const int recorded = keyRow[(size_t) key];
        keyRow[(size_t) key] = 0;

        if (recorded == 0)
        {
            midiScratch.addEvent (data, size, meta.samplePosition);
            continue;
        }

        if (recorded == 255)
            continue;

        const int outKey = recorded == 254 ? 127 : recorded - 1;

        if (countRow[(size_t) outKey] > 0)
            countRow[(size_t) outKey] = (std::uint8_t) (countRow[(size_t) outKey] - 1);

        const int outChannel = channelRow[(size_t) outKey] != 0 ? (int) channelRow[(size_t) outKey] : channel;
        addShort (midiScratch, 0x80, outChannel, outKey, std::min ((int) data[2], 127), meta.samplePosition);
    }

    // Copied back rather than swapped: a swap would hand the host's (possibly small) buffer to
    // the scratch, which would then grow on the audio thread. The remapped block is never larger
    // than what the host's buffer already held, so the copy fits without allocating.
    midi.clear();
    midi.addEvents (midiScratch, 0, -1, 0);
    midiScratch.clear();
}
