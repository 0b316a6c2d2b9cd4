/*
 * Advances the musical position block by block, following the host while it gives a positive tempo
 * and an internal transport otherwise. runBlock fixes the order: the audible flag, the host
 * reading, the advance over the block, then the values handed back. Under the host, those values
 * carry the host's own position, while positionSixteenths is set from it on a start or jump and
 * otherwise runs on by tempo.
 */
#include "processor/music/TransportClock.h"

#include <algorithm>
#include <cmath>

TransportClock::HostView TransportClock::readHost (const juce::AudioPlayHead::PositionInfo& info) noexcept
{
    HostView view;
    view.isPlaying = info.getIsPlaying();

    if (auto bpm = info.getBpm())
    {
        if (std::isfinite (*bpm))
        {
            view.hasTempo = true;
            view.bpm = *bpm;

            // Only a positive tempo is remembered, so a later NaN or infinity never falls back to
            // zero or less.
            if (*bpm > 0.0)
                lastGoodHostTempo = *bpm;
        }
        else if (lastGoodHostTempo > 0.0)
        {
            view.hasTempo = true;
            view.bpm = lastGoodHostTempo;
        }
    }

    if (auto ppq = info.getPpqPosition())
    {
        // The clock keeps four times the position; a value whose sixteenths overflow is as
        // unusable as a NaN.
        if (std::isfinite (*ppq) && std::isfinite (*ppq * 4.0))
        {
            view.hasPpq = true;
            view.ppq = *ppq;
            lastGoodHostPpq = *ppq;
            haveGoodHostPpq = true;
        }
        else if (haveGoodHostPpq)
        {
            view.hasPpq = true;
            view.ppq = lastGoodHostPpq;
        }
    }

    return view;
}

void TransportClock::update (const juce::AudioPlayHead::PositionInfo& info) noexcept
{
    const auto host = readHost (info);
    lastHost = host;

    if (host.hasTempo && host.bpm > 0.0)
    {
        tempo = host.bpm;
        usingInternal = false;
        const bool hostPlaying = host.isPlaying;

        if (hostPlaying && host.hasPpq)
        {
            // A lastPpq of -1 means there is no earlier position to compare with. A move of more
            // than one quarter note between blocks counts as a jump; smaller differences leave the
            // running position alone.
            const bool jump = lastPpq >= 0.0 && std::abs (host.ppq - lastPpq) > 1.0;

            if (! wasPlaying || jump)
                positionSixteenths = host.ppq * 4.0;

            lastPpq = host.ppq;
        }
        else if (wasPlaying && ! hostPlaying)
        {
            positionSixteenths = 0.0;
            lastPpq = -1.0;
        }

        wasPlaying = hostPlaying;
        playing = hostPlaying;
    }
    else
    {
        tempo = internalTempo;
        playing = internalPlaying;
        // Forgetting the host's state here makes its return while playing count as a fresh start,
        // which takes its position again.
        lastPpq = -1.0;
        usingInternal = true;
        wasPlaying = false;
    }
}

void TransportClock::setInternalPlaying (bool audible) noexcept
{
    // This runs every block, so only a change of the flag may reset the position.
    if (audible != internalPlaying)
    {
        internalPlaying = audible;
        positionSixteenths = 0.0;
    }
}

double TransportClock::tempoFactor() const noexcept
{
    return tempoScale[(size_t) std::clamp (tempoScaleIndex, 0, (std::int32_t) tempoScale.size() - 1)];
}

double TransportClock::samplesPerBar (double rate, double bpm) noexcept
{
    // At 48000 Hz and 120 BPM a bar is 96000 samples. The floor of 20 also keeps a zero tempo out
    // of the division.
    return rate * 60.0 / std::max (bpm, 20.0) * 4.0;
}

TransportClock::Block TransportClock::runBlock (bool audible, const juce::AudioPlayHead::PositionInfo& info,
                                                int numSamples) noexcept
{
    setInternalPlaying (audible);
    update (info);

    const double f = tempoFactor();
    // Taken after the calls above, which may reset the position, and before the advance below.
    const double startSixteenths = positionSixteenths;

    if (playing && sampleRate > 0.0)
    {
        // Four sixteenths per beat: at 120 BPM and factor 1, 24000 samples at 48000 Hz add 4.
        positionSixteenths += f * tempo / 60.0 * 4.0 * numSamples / sampleRate;

        // 1.0e9 sixteenths is a whole number of bars (62,500,000), so wrapping keeps the place
        // within the bar.
        if (positionSixteenths >= 1.0e9)
            positionSixteenths -= 1.0e9;
    }

    Block block;

    if (usingInternal)
    {
        block.quarterNotes = positionSixteenths * 0.25;
        block.blockStartQuarterNotes = startSixteenths * 0.25;
        block.playing = playing;
        block.scheduleTempo = f * tempo;
    }
    else
    {
        // The host's position and tempo are handed on without tempoFactor, which in this mode
        // affects only positionSixteenths.
        block.quarterNotes = lastHost.hasPpq ? lastHost.ppq : 0.0;
        block.blockStartQuarterNotes = block.quarterNotes;
        block.playing = lastHost.isPlaying;
        block.scheduleTempo = lastHost.hasTempo ? lastHost.bpm : f * tempo;
    }

    block.hostDrivesTransport = ! usingInternal;
    return block;
}
