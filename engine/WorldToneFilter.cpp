#include "engine/WorldToneFilter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
    constexpr float twoPi = 6.283185307179586f;

    // The band-pass filters are prepared for one channel and blocks of 512 samples; the
    // transition is processed sample by sample, so any host block size works.
    constexpr int filterBlock = 512;
    constexpr float noiseResonance = 1.4f;
    constexpr float crackleResonance = 2.5f;
    constexpr float crackleHz = 3200.0f;

    // Nothing the transition tunes may reach Nyquist, whatever the rate.
    float belowNyquist (float hz, float rate) noexcept { return std::min (hz, 0.45f * rate); }

    // How each transition's noise band is shaped: length l and attack h of the envelope (s),
    // the band's sweep from -> to (Hz), its gain b, its delay a (s) and the end time m (s) after
    // which the transition rests for 1.6 s and goes idle. The two rising transitions (leaving
    // DEEP, back to MEADOW) swell along a curve instead of an attack.
    struct Shape
    {
        float length, attack, fromHz, toHz, gain, delay, end;
        bool swell;
    };

    constexpr Shape shapes[] = {
        { 1.1f, 0.04f, 3200.0f, 180.0f, 0.3f, 0.0f, 1.4f, false },    // EnterDeep
        { 2.5f, 0.0f, 180.0f, 3200.0f, 0.21f, 0.0f, 3.15f, true },    // LeaveDeep
        { 1.4f, 0.15f, 1500.0f, 250.0f, 0.22f, 0.0f, 1.9f, false },   // Cave
        { 1.4f, 0.0f, 250.0f, 1500.0f, 0.132f, 0.0f, 3.15f, true },   // Meadow
        { 1.1f, 0.12f, 200.0f, 1200.0f, 0.26f, 0.15f, 1.9f, false },  // Hearth
        { 0.8f, 0.04f, 300.0f, 3000.0f, 0.2f, 0.0f, 3.6f, false },    // Ice
        { 0.6f, 0.01f, 4000.0f, 800.0f, 0.22f, 0.0f, 1.9f, false },   // Radio
    };

    constexpr float restAfterEnd = 1.6f;

    // World kinds as the engine numbers them.
    constexpr int worldDeep = 1, worldCave = 2, worldHearth = 3, worldIce = 4, worldRadio = 5;
}

WorldToneFilter::WorldToneFilter()
{
    // Band-passes from the start, so a transition begun before the first prepare still
    // sounds as designed (at the default rate).
    configureFilters (sampleRate);
}

void WorldToneFilter::configureFilters (double rate)
{
    const auto hz = belowNyquist (crackleHz, (float) rate);
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) filterBlock, 1 };

    noiseFilter.prepare (spec);
    noiseFilter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    noiseFilter.setCutoffFrequency (hz);
    noiseFilter.setResonance (noiseResonance);

    crackleFilter.prepare (spec);
    crackleFilter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    crackleFilter.setCutoffFrequency (hz);
    crackleFilter.setResonance (crackleResonance);
}

void WorldToneFilter::prepare (double newSampleRate)
{
    jassert (newSampleRate > 0.0);
    sampleRate = (float) newSampleRate;
    rng.seed (noiseSeed);
    configureFilters (newSampleRate);

    sweepEnvelopeDecay = std::exp (-1.0f / (sampleRate * 0.15f));
    sweepLevelDecay = std::exp (-1.0f / (sampleRate * 1.2f));
    sweepLevel = 0.0f;
    clock = -1.0f;

    for (auto& g : grains)
        g.envelope = 0.0f;
}

void WorldToneFilter::setWorld (int previousWorld, int newWorld) noexcept
{
    if (newWorld == worldDeep)
        mode = EnterDeep;
    else if (previousWorld == worldDeep)
        mode = LeaveDeep;
    else if (newWorld == worldCave)
        mode = Cave;
    else if (newWorld == worldHearth)
        mode = Hearth;
    else if (newWorld == worldIce)
        mode = Ice;
    else if (newWorld == worldRadio)
        mode = Radio;
    else
        mode = Meadow;

    clock = 0.0f;
    samplesSinceChange = 0;
    noiseFilter.reset();
    crackleFilter.reset();
    crackleLevel = 1.0f;
    sweepPhase = 0.0f;
    sweepEnvelope = 1.0f;

    // The falling whistle: only ICE and RADIO whistle; RADIO's is shorter and lower.
    sweepLevel = (mode == Ice || mode == Radio) ? 1.0f : 0.0f;
    const bool radio = mode == Radio;
    sweepStartHz = radio ? 3000.0f : 4000.0f;
    sweepEndHz = radio ? 700.0f : 600.0f;
    sweepAmount = radio ? 0.08f : 0.12f;
    sweepEnvelopeDecay = std::exp (-1.0f / (sampleRate * (radio ? 0.08f : 0.15f)));
    sweepLevelDecay = std::exp (-1.0f / (sampleRate * (radio ? 0.5f : 1.2f)));

    // Grains: bubbles into and out of DEEP, drips in CAVE, tinkles in ICE.
    const int count = mode == EnterDeep ? 26 : mode == LeaveDeep ? 9 : mode == Cave ? 6 : mode == Ice ? 10 : 0;

    float lo = 280.0f, hi = 2200.0f;
    if (mode == Ice)
    {
        lo = 2000.0f;
        hi = 5000.0f;
    }
    else if (mode == Cave)
    {
        lo = 900.0f;
        hi = 2500.0f;
    }

    for (int i = 0; i < maxGrains; ++i)
    {
        auto& g = grains[(size_t) i];
        g.envelope = 0.0f;
        g.active = i < count;

        if (! g.active)
            continue;

        const float u1 = rng.nextUnit();
        const float u2 = rng.nextUnit();
        const float u3 = rng.nextUnit();
        const float u4 = rng.nextUnit();
        const float u5 = rng.nextUnit();

        g.start = mode == EnterDeep ? 0.9f * u1 * u1 : mode == LeaveDeep ? 2.5f * u1 : 1.4f * u1;

        const float f = lo * std::pow (hi / lo, u2);
        g.increment = twoPi * f / sampleRate;

        // The pitch rises by 0.1 (CAVE) or 0.5 octave over three decay times; ICE does not glide.
        const float d = 0.02f + 0.05f * u3;
        g.decay = std::exp (-1.0f / (d * sampleRate));

        float gainScale = 0.09f;
        if (mode == Ice)
        {
            g.chirp = 1.0f;
            gainScale = 0.06f;
        }
        else if (mode == Cave)
        {
            g.chirp = std::pow (2.0f, 0.1f / (3.0f * d * sampleRate));
            gainScale = 0.12f;
        }
        else
        {
            g.chirp = std::pow (2.0f, 0.5f / (3.0f * d * sampleRate));
        }

        g.gain = (0.4f + 0.6f * u4) * gainScale;
        g.panLeft = std::sqrt (1.0f - u5);
        g.panRight = std::sqrt (u5);
        g.phase = 0.0f;
    }
}

void WorldToneFilter::process (float* left, float* right, int n) noexcept
{
    if (clock < 0.0f || left == nullptr)
        return;

    const auto& shape = shapes[juce::jlimit (0, (int) std::size (shapes) - 1, (int) mode)];
    const float dt = 1.0f / sampleRate;
    const float bandRatio = shape.toHz / shape.fromHz;
    const float maxBandHz = 0.45f * sampleRate;
    const bool hearth = mode == Hearth;

    const float idleAfter = shape.end + restAfterEnd;

    // Every step that happens "every 32 (64) samples" counts samples since the change, not since
    // the start of the host's block, so the transition sounds the same at any block size.
    for (int i = 0; i < n; ++i)
    {
        const float r = clock;
        const float t = r - shape.delay;
        const auto step = samplesSinceChange++;

        if ((step & 31) == 0)
        {
            const float u = juce::jlimit (0.0f, 1.0f, t / shape.length);
            noiseFilter.setCutoffFrequency (std::min (shape.fromHz * std::pow (bandRatio, u), maxBandHz));
        }

        float e;
        if (shape.swell)
        {
            if (r < 2.5f)
            {
                const float q = r / 2.5f;
                e = q * std::sqrt (q);
            }
            else
            {
                e = std::max (0.0f, 1.0f - (r - 2.5f) / 0.15f);
            }
        }
        else if (t < 0.0f || t >= shape.length)
        {
            e = 0.0f;
        }
        else if (t < shape.attack)
        {
            e = t / shape.attack;
        }
        else
        {
            const float q = 1.0f - (t - shape.attack) / (shape.length - shape.attack);
            e = q * q;
        }

        float x = noiseFilter.processSample (0, rng.nextBipolar()) * e * shape.gain;

        // Embers: a band of crackle whose level jumps every 64 samples, gone after 0.2 s.
        if (hearth && r < 0.2f)
        {
            if ((step & 63) == 0)
                crackleLevel = 0.3f + 0.7f * rng.nextUnit();

            x += crackleFilter.processSample (0, rng.nextBipolar()) * (1.0f - r / 0.2f)
                 * std::min (r / 0.01f, 1.0f) * crackleLevel * 0.28f;
        }

        if (sweepLevel > 1.0e-4f)
        {
            sweepEnvelope *= sweepEnvelopeDecay;
            const float hz = sweepEndHz * (1.0f + (sweepStartHz / sweepEndHz - 1.0f) * sweepEnvelope);
            sweepPhase += twoPi * hz / sampleRate;
            if (sweepPhase > twoPi)
                sweepPhase -= twoPi;
            sweepLevel *= sweepLevelDecay;
            x += std::sin (sweepPhase) * sweepLevel * std::min (r / 0.005f, 1.0f) * sweepAmount;
        }

        float sumL = x, sumR = x;

        for (auto& g : grains)
        {
            if (! g.active)
                continue;

            if (g.envelope <= 0.0f)
            {
                if (clock < g.start)
                    continue;
                g.envelope = 1.0f;
            }

            // Wrapped so the sine stays precise however long the grain rings.
            g.phase += g.increment;
            if (g.phase > twoPi)
                g.phase -= twoPi * std::floor (g.phase / twoPi);
            if (g.increment < 2.4f)
                g.increment *= g.chirp;
            g.envelope *= g.decay;

            const float s = std::sin (g.phase) * g.envelope * g.gain;
            sumL += s * g.panLeft;
            sumR += s * g.panRight;

            if (g.envelope < 1.0e-4f)
                g.active = false;
        }

        if (right != nullptr)
        {
            left[i] += sumL;
            right[i] += sumR;
        }
        else
        {
            left[i] += (sumL + sumR) * 0.5f;
        }

        clock += dt;

        if (clock > idleAfter)
        {
            clock = -1.0f;
            break;
        }
    }
}
