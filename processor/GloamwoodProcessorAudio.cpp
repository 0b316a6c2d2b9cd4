// The audio callback's helpers: healing non-finite output, the meter reader and the room
// settings. prepareToPlay and processBlock themselves live in GloamwoodProcessor.cpp.

#include "processor/GloamwoodProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
    // A number the way printf's "%g" writes it (six significant digits, trailing zeros dropped,
    // exponent form outside 1e-4 .. 1e6), without going through the locale: 48000 is "48000",
    // 44100.5 is "44100.5".
    juce::String generalNumber (double v)
    {
        if (std::isnan (v))
            return "nan";
        if (std::isinf (v))
            return v > 0 ? "inf" : "-inf";
        if (v == 0.0)
            return "0";

        const bool negative = v < 0.0;
        const double a = std::abs (v);
        int exponent = (int) std::floor (std::log10 (a));
        double digits = std::nearbyint (a / std::pow (10.0, exponent - 5));   // ties to even, as printf

        if (digits >= 1.0e6)
        {
            digits = std::nearbyint (digits / 10.0);
            ++exponent;
        }
        else if (digits < 1.0e5)   // log10 rounded up at an exact power of ten
        {
            --exponent;
            digits = std::nearbyint (a / std::pow (10.0, exponent - 5));
        }

        char d[7] {};
        auto value = (std::int64_t) digits;
        for (int i = 5; i >= 0; --i, value /= 10)
            d[i] = (char) ('0' + value % 10);

        auto trimmed = [] (juce::String s) {
            if (s.containsChar ('.'))
                s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
            return s;
        };

        juce::String text;

        if (exponent < -4 || exponent >= 6)
        {
            text = trimmed (juce::String::charToString (d[0]) + "." + juce::String (d + 1, 5));
            text << "e" << (exponent < 0 ? "-" : "+") << (std::abs (exponent) < 10 ? "0" : "")
                 << juce::String (std::abs (exponent));
        }
        else if (exponent >= 0)
        {
            text = trimmed (juce::String (d, (size_t) exponent + 1) + "." + juce::String (d + exponent + 1, (size_t) (5 - exponent)));
        }
        else
        {
            text = trimmed ("0." + juce::String::repeatedString ("0", -exponent - 1) + juce::String (d, 6));
        }

        return negative ? "-" + text : text;
    }
}

//==============================================================================
namespace
{
    // Where each world parameter sits among the processor's raw parameter values.
    const std::array<int, WorldParams::count> worldParameterIndex = [] {
        std::array<int, WorldParams::count> index {};
        for (size_t w = 0; w < index.size(); ++w)
        {
            index[w] = -1;
            for (size_t p = 0; p < GloamwoodProcessor::parameterIds.size(); ++p)
                if (std::strcmp (WorldParams::ids[w], GloamwoodProcessor::parameterIds[p]) == 0)
                    index[w] = (int) p;
        }
        return index;
    }();
}

WorldParams GloamwoodProcessor::snapshotWorldParams() const noexcept
{
    WorldParams params;
    for (size_t w = 0; w < worldParameterIndex.size(); ++w)
        params.values[w] = rawParameterValue (worldParameterIndex[w], params.values[w]);
    return params;
}

float GloamwoodProcessor::rawParameterValue (int index, float fallback) const noexcept
{
    auto* raw = rawParameter (index);
    return raw != nullptr ? raw->load (std::memory_order_relaxed) : fallback;
}

bool GloamwoodProcessor::isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);

        // x - x is 0 for every finite value and NaN for infinity and NaN.
        float probe = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            probe += x[i] - x[i];

        if (probe != 0.0f)
            return false;
    }

    return true;
}

void GloamwoodProcessor::healNonFinite (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples,
                                        bool outputStageBroken) noexcept
{
    buffer.clear();

    const double rate = outputStage.colourSampleRate;

    if (nonFiniteHoldoff <= 0)
    {
        // The line is built and written on the message thread; only the facts are left for it.
        healLineRate.store (rate, std::memory_order_relaxed);
        healLineBlock.store (numSamples, std::memory_order_relaxed);
        healLinePending.store (true, std::memory_order_release);
        nonFiniteHoldoff = (int) (5.0 * rate);
    }

    if (outputStageBroken)
    {
        // The world itself was fine: only the output stage starts over. The block's MIDI went
        // through the remap and the wires already and goes out as it is; every note-on in it has
        // its note-off coming.
        outputStage.restartAfterFault (true);
        return;
    }

    // The world starts over, its look-ahead rendered over the next blocks (silent meanwhile), so
    // that a fault that comes back at once costs a restart per look-ahead, not a five-second
    // render in every block. The first of those blocks ends every note the engine still holds.
    restartFadeRemaining = 0;
    engine.restartInSlices (snapshotWorldParams(), &schedule);
    outputStage.restartAfterFault (false);

    // The broken block starts no notes. Its note-offs still go out, so that notes begun in earlier
    // blocks end; the note-offs the re-prepared engine sends for this block's dropped note-ons
    // find nothing to end, which harms nothing.
    healedMidi.clear();

    for (const auto event : midi)
    {
        const bool noteOn = event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] != 0;

        if (! noteOn)
            healedMidi.addEvent (event.data, event.numBytes, event.samplePosition);
    }

    midi.clear();
    midi.addEvents (healedMidi, 0, -1, 0);

    // The note-offs reach the channels and keys their note-ons were sent on.
    remapMidiOut (midi);
}

void GloamwoodProcessor::restartWorld() noexcept
{
    restartFadeRemaining = 0;
    engine.restartInSlices (snapshotWorldParams(), &schedule);
    outputStage.jumpToWorld (engine.requestedWorld.load());
}

bool GloamwoodProcessor::fadeOutBeforeRestart (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // The mirror of the fade-in: a squared ramp from full level down to silence.
    const float length = (float) std::max (restartFadeLength, 1);
    const int span = std::min (restartFadeRemaining, numSamples);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* x = buffer.getWritePointer (ch);
        for (int i = 0; i < span; ++i)
        {
            const float g = (float) (restartFadeRemaining - i) / length;
            x[i] *= g * g;
        }
        std::fill (x + span, x + numSamples, 0.0f);
    }

    restartFadeRemaining -= span;
    return restartFadeRemaining <= 0;
}

void GloamwoodProcessor::pollFromMessageThread()
{
    if (globalScaleChanged.exchange (false, std::memory_order_acquire))
        triggerAsyncUpdate();

    writePendingHealLine();
}

void GloamwoodProcessor::writePendingHealLine()
{
    if (! healLinePending.exchange (false, std::memory_order_acquire))
        return;

    juce::Logger::writeToLog ("gloamwood: NON-FINITE audio from the world - healed by re-prepare (sr "
                              + generalNumber (healLineRate.load (std::memory_order_relaxed)) + ", block "
                              + juce::String (healLineBlock.load (std::memory_order_relaxed)) + ")");
}

void GloamwoodProcessor::applyWorldReverb (int worldKind, float space) noexcept
{
    outputStage.applyWorldReverb (worldKind, space);
}

int GloamwoodProcessor::readAirFrames (gloam::AirFrame* destination, int maxFrames) const noexcept
{
    return outputStage.readMeter (destination, maxFrames);
}
