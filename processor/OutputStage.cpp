#include "processor/OutputStage.h"

#include "processor/FastTanh.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    constexpr float twoPi = 6.283185307179586f;

    // Room settings per world kind: room size, damping and how much of "space" becomes wet level.
    struct Room
    {
        float size, damping, wetFactor;
    };

    constexpr Room rooms[] = {
        { 0.52f, 0.55f, 0.35f },   // MEADOW
        { 0.86f, 0.8f, 0.5f },     // DEEP
        { 0.93f, 0.2f, 0.6f },     // CAVE
        { 0.25f, 0.75f, 0.5f },    // HEARTH
        { 0.7f, 0.05f, 0.6f },     // ICE
        { 0.2f, 0.6f, 0.3f },      // RADIO
    };

    constexpr float roomDryLevel = 0.9f;
    constexpr float roomWidth = 0.95f;

    // The colouring filters' resting settings.
    constexpr float deepRestHz = 2400.0f, deepResonance = 0.9f;
    constexpr float hearthHz = 7000.0f, iceHz = 90.0f, radioLowHz = 250.0f, radioHighHz = 4500.0f;
    constexpr float colourResonance = 0.7f;

    // The DEEP sweep: down from the open sky into the water, settling at the resting cutoff.
    constexpr float deepOpenHz = 14000.0f, deepFloorHz = 650.0f;

    // CAVE echo: two taps (0.29 s and 0.41 s, single-precision factors, so 48 kHz gives 13919 and
    // 19679 samples), low-passed at 3200 Hz, cross-fed back at 0.38 and mixed in at 0.32.
    constexpr float caveTapLeftSeconds = 0.29f, caveTapRightSeconds = 0.41f;
    constexpr float caveFeedback = 0.38f, caveLevel = 0.32f;
    constexpr double caveLowHz = 3200.0;
    constexpr double caveTailSeconds = 4.0;

    // RADIO's slow fade: 0.07 Hz, down to 0.7 at full mix.
    constexpr float radioFadeRadiansPerSecond = 0.43982297f;
    constexpr float radioFadeDepth = 0.3f;

    // Nothing the stage tunes may reach Nyquist, whatever the rate the host picks.
    float belowNyquist (float hz, double rate) noexcept
    {
        return std::min (hz, (float) (0.45 * rate));
    }

    void setUpFilter (ColourFilter& filter, double rate, ColourFilter::Type type, float hz, float resonance)
    {
        filter.prepare ({ rate, 1, 2 });
        filter.setType (type);
        filter.setResonance (resonance);
        filter.setCutoffFrequency (belowNyquist (hz, rate));
    }

    // The step a mix moves by per sample this block: up by its rise step, down by the fall step.
    float stepTowards (float mix, float target, float rise, float fall) noexcept
    {
        return target > mix ? rise : fall;
    }

    void ramp (float& mix, float target, float step) noexcept
    {
        mix += juce::jlimit (-step, step, target - mix);
    }
}

//==============================================================================
OutputStage::OutputStage()
{
    for (auto& f : airFrames)
        f.store ({});
}

void OutputStage::prepare (double sampleRate, int maximumBlockSize, int worldKind, float space)
{
    const int m = std::max (1, maximumBlockSize);

    fadeLength = fadeRemaining = (int) (2.0 * sampleRate);

    lastSpace = space;
    applyWorldReverb (worldKind, lastSpace);

    roomReverb.setSampleRate (sampleRate);
    roomReverb.reset();

    setUpFilter (deepLowPass, sampleRate, ColourFilter::Type::lowpass, deepRestHz, deepResonance);
    colourSampleRate = sampleRate;

    deepRiseStep = 1.0f / (0.05f * (float) sampleRate);
    mixFallStep = 1.0f / (2.5f * (float) sampleRate);

    toneFilter.prepare (sampleRate);

    const auto lineLength = (size_t) std::floor (sampleRate / 2.0) + 2;
    caveDelayLeft.assign (lineLength, 0.0f);
    caveDelayRight.assign (lineLength, 0.0f);
    caveWriteIndex = 0;
    caveTapLeft = juce::jlimit (1, (int) lineLength - 1, (int) (sampleRate * (double) caveTapLeftSeconds));
    caveTapRight = juce::jlimit (1, (int) lineLength - 1, (int) (sampleRate * (double) caveTapRightSeconds));
    caveLowCoef = (float) (1.0 - std::exp (-juce::MathConstants<double>::twoPi * caveLowHz / sampleRate));
    caveLowLeft = caveLowRight = 0.0f;
    mixRiseStep = 1.0f / (0.3f * (float) sampleRate);
    caveTail = 0;

    setUpFilter (hearthLowPass, sampleRate, ColourFilter::Type::lowpass, hearthHz, colourResonance);
    setUpFilter (iceHighPass, sampleRate, ColourFilter::Type::highpass, iceHz, colourResonance);
    setUpFilter (radioHighPass, sampleRate, ColourFilter::Type::highpass, radioLowHz, colourResonance);
    setUpFilter (radioLowPass, sampleRate, ColourFilter::Type::lowpass, radioHighHz, colourResonance);
    radioPhase = 0.0f;

    setMixesFor (worldKind);
    colourWorld = worldKind;
    deepCutoff = deepRestHz;
    deepSamples = 0;

    dryCopy.setSize (2, m);
    wetCopy.setSize (2, m);
    preDriveCopy.setSize (2, m);

    for (auto& f : airFrames)
        f.store ({});
    airWindow = {};
    airWindowSamples = 0;
    airFrameCount.store (0, std::memory_order_release);
}

void OutputStage::setMixesFor (int worldKind) noexcept
{
    deepMix = worldKind == deep ? 1.0f : 0.0f;
    caveMix = worldKind == cave ? 1.0f : 0.0f;
    hearthMix = worldKind == hearth ? 1.0f : 0.0f;
    iceMix = worldKind == ice ? 1.0f : 0.0f;
    radioMix = worldKind == radio ? 1.0f : 0.0f;
}

void OutputStage::resetColourFilters() noexcept
{
    for (auto* f : { &deepLowPass, &hearthLowPass, &iceHighPass, &radioHighPass, &radioLowPass })
        f->reset();
}

void OutputStage::clearEcho() noexcept
{
    std::fill (caveDelayLeft.begin(), caveDelayLeft.end(), 0.0f);
    std::fill (caveDelayRight.begin(), caveDelayRight.end(), 0.0f);
    caveLowLeft = caveLowRight = 0.0f;
}

void OutputStage::jumpToWorld (int worldKind) noexcept
{
    fadeRemaining = fadeLength;
    colourWorld = worldKind;
    setMixesFor (worldKind);
    resetColourFilters();
}

void OutputStage::restartAfterFault (bool ownStateBroken) noexcept
{
    roomReverb.reset();
    fadeRemaining = fadeLength;

    if (ownStateBroken)
    {
        // Anything the stage holds may carry the fault on: start it clean (no allocation, the
        // filters and lines keep their sizes).
        resetColourFilters();
        clearEcho();
        caveTail = 0;
        toneFilter.prepare (colourSampleRate);
        airWindow = {};
    }
}

void OutputStage::applyWorldReverb (int worldKind, float space) noexcept
{
    const auto& room = rooms[juce::isPositiveAndBelow (worldKind, (int) std::size (rooms)) ? worldKind : meadow];

    RoomReverb::Parameters p;
    p.roomSize = room.size;
    p.damping = room.damping;
    p.wetLevel = room.wetFactor * space;
    p.width = roomWidth;
    p.freezeMode = 0.0f;

    p.dryLevel = roomDryLevel;
    roomReverb.setParameters (p);

    reverbWorld = worldKind;
}

float OutputStage::deepCutoffFor (int toneMode, float t) noexcept
{
    if (t < 0.0f)
        return deepRestHz;

    if (toneMode == WorldToneFilter::EnterDeep)
    {
        if (t < 0.35f)
            return deepOpenHz * std::pow (deepFloorHz / deepOpenHz, t / 0.35f);

        const float u = std::min ((t - 0.35f) / 1.6f, 1.0f);
        const float s = u * u * (3.0f - 2.0f * u);
        return deepFloorHz * std::pow (deepRestHz / deepFloorHz, s);
    }

    if (toneMode == WorldToneFilter::LeaveDeep)
    {
        const float u = std::min (t / 2.5f, 1.0f);
        return deepRestHz * std::pow (deepOpenHz / deepRestHz, u * u);
    }

    return deepRestHz;
}

//==============================================================================
void OutputStage::runDeep (float* left, float* right, int c, int n, int worldKind) noexcept
{
    const float target = worldKind == deep ? 1.0f : 0.0f;

    if (deepMix == 0.0f && target == 0.0f)
        return;

    const float step = stepTowards (deepMix, target, deepRiseStep, mixFallStep);
    const bool sweeping = toneFilter.clock >= 0.0f;
    const float secondsPerSample = (float) (1.0 / colourSampleRate);

    for (int i = 0; i < n; ++i)
    {
        if (deepSamples++ % 32 == 0)
        {
            // The sweep follows the transition sample by sample (the tone filter's clock only
            // moves when it runs, after this), and its steps count samples across blocks, so its
            // shape does not depend on the host's blocks.
            const float t = sweeping ? toneFilter.clock + (float) i * secondsPerSample : -1.0f;
            float cutoff = deepCutoffFor (toneFilter.mode, t);

            if (! (cutoff > 0.0f))
                cutoff = deepRestHz;

            cutoff = belowNyquist (cutoff, colourSampleRate);

            if (cutoff != deepCutoff)
            {
                deepCutoff = cutoff;
                deepLowPass.setCutoffFrequency (cutoff);
            }
        }

        ramp (deepMix, target, step);

        float* channels[] = { left, right };
        for (int ch = 0; ch < c; ++ch)
        {
            float& s = channels[ch][i];
            const float y = deepLowPass.processSample (ch, s);
            s += (y - s) * deepMix;
        }
    }

    if (deepMix == 0.0f)
        deepLowPass.reset();
}

void OutputStage::runCave (float* left, float* right, int c, int n, int worldKind) noexcept
{
    const float target = worldKind == cave ? 1.0f : 0.0f;
    const int length = (int) caveDelayLeft.size();

    if ((caveMix == 0.0f && target == 0.0f && caveTail <= 0) || length == 0)
        return;

    const float step = stepTowards (caveMix, target, mixRiseStep, mixFallStep);
    int w = caveWriteIndex;

    // The taps trail the write index round the line; each wraps on its own, without a division.
    int readL = w - caveTapLeft;
    int readR = w - caveTapRight;
    if (readL < 0)
        readL += length;
    if (readR < 0)
        readR += length;

    for (int i = 0; i < n; ++i)
    {
        ramp (caveMix, target, step);

        const float inL = left[i];
        const float inR = c == 2 ? right[i] : inL;

        const float tapL = caveDelayLeft[(size_t) readL];
        const float tapR = caveDelayRight[(size_t) readR];
        if (++readL == length)
            readL = 0;
        if (++readR == length)
            readR = 0;

        caveLowLeft += (tapL - caveLowLeft) * caveLowCoef;
        caveLowRight += (tapR - caveLowRight) * caveLowCoef;

        // Each side feeds back through the other.
        caveDelayLeft[(size_t) w] = inL * caveMix + caveFeedback * caveLowRight;
        caveDelayRight[(size_t) w] = inR * caveMix + caveFeedback * caveLowLeft;
        if (++w == length)
            w = 0;

        if (c == 2)
        {
            left[i] += caveLevel * caveLowLeft;
            right[i] += caveLevel * caveLowRight;
        }
        else
        {
            left[i] += caveLevel * 0.5f * (caveLowLeft + caveLowRight);
        }
    }

    caveWriteIndex = w;

    if (caveMix > 0.0f)
    {
        caveTail = (int) (caveTailSeconds * colourSampleRate);
    }
    else
    {
        caveTail -= n;

        if (caveTail <= 0)
        {
            caveTail = 0;
            clearEcho();
        }
    }
}

void OutputStage::runRadio (float* left, float* right, int c, int n, int worldKind) noexcept
{
    const float target = worldKind == radio ? 1.0f : 0.0f;

    if (radioMix == 0.0f && target == 0.0f)
        return;

    const float step = stepTowards (radioMix, target, mixRiseStep, mixFallStep);
    const float phaseStep = radioFadeRadiansPerSecond / (float) colourSampleRate;

    // The fade's sine moves a few millionths of a radian per sample: it is taken exactly every
    // 256 samples and by its Taylor series in between (off by less than 1e-8 at 8 kHz and above).
    float anchor = radioPhase, sinAnchor = std::sin (anchor), cosAnchor = std::cos (anchor);
    int sinceAnchor = 0;

    for (int i = 0; i < n; ++i)
    {
        ramp (radioMix, target, step);

        radioPhase += phaseStep;
        if (radioPhase > twoPi)
            radioPhase -= twoPi;

        float d = radioPhase - anchor;
        if (d < -0.5f * twoPi)
            d += twoPi;
        const float sine = sinAnchor + d * (cosAnchor - 0.5f * d * sinAnchor);

        if (++sinceAnchor == 256)
        {
            anchor = radioPhase;
            sinAnchor = std::sin (anchor);
            cosAnchor = std::cos (anchor);
            sinceAnchor = 0;
        }

        const float g = 1.0f - (0.5f * sine + 0.5f) * radioMix * radioFadeDepth;

        float* channels[] = { left, right };
        for (int ch = 0; ch < c; ++ch)
        {
            float& s = channels[ch][i];
            const float y = radioLowPass.processSample (ch, radioHighPass.processSample (ch, s));
            s = (s + (y - s) * radioMix) * g;
        }
    }

    if (radioMix == 0.0f)
    {
        radioHighPass.reset();
        radioLowPass.reset();
    }
}

void OutputStage::runShelf (ColourFilter& filter, float& mix, bool isTarget,
                            float* left, float* right, int c, int n) noexcept
{
    const float target = isTarget ? 1.0f : 0.0f;

    if (mix == 0.0f && target == 0.0f)
        return;

    const float step = stepTowards (mix, target, mixRiseStep, mixFallStep);

    for (int i = 0; i < n; ++i)
    {
        ramp (mix, target, step);

        float* channels[] = { left, right };
        for (int ch = 0; ch < c; ++ch)
        {
            float& s = channels[ch][i];
            s += (filter.processSample (ch, s) - s) * mix;
        }
    }

    if (mix == 0.0f)
        filter.reset();
}

//==============================================================================
void OutputStage::process (juce::AudioBuffer<float>& buffer, int numSamples, const Controls& controls) noexcept
{
    const int channels = buffer.getNumChannels();

    if (channels <= 0)
        return;

    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const int c = channels >= 2 ? 2 : 1;
    const int world = controls.worldKind;
    float* left = buffer.getWritePointer (0);
    float* right = c == 2 ? buffer.getWritePointer (1) : left;

    // A world picked while running: the transition sound starts and the colourings ramp.
    if (world != colourWorld)
    {
        toneFilter.setWorld (colourWorld, world);
        colourWorld = world;
    }

    runDeep (left, right, c, n, world);

    if (toneFilter.clock >= 0.0f)
        toneFilter.process (left, c == 2 ? right : nullptr, n);

    runCave (left, right, c, n, world);
    runRadio (left, right, c, n, world);
    runShelf (iceHighPass, iceMix, world == ice, left, right, c, n);
    runShelf (hearthLowPass, hearthMix, world == hearth, left, right, c, n);

    if (std::abs (controls.space - lastSpace) > 0.0001f || world != reverbWorld)
    {
        lastSpace = controls.space;
        applyWorldReverb (world, controls.space);
    }

    // The meter shows the room's wet part on its own: what leaves the room less its dry share of
    // what entered it. The dry level never changes, so the reverb's dry gain is constant (JUCE
    // scales the dry level by 2). Blocks longer than prepared skip the copies rather than grow them.
    const bool fits = n <= dryCopy.getNumSamples();

    if (fits)
        for (int ch = 0; ch < c; ++ch)
            dryCopy.copyFrom (ch, 0, buffer, ch, 0, n);

    if (channels >= 2)
        roomReverb.processStereo (left, right, n);
    else
        roomReverb.processMono (left, n);

    if (fits)
    {
        constexpr float roomDryGain = roomDryLevel * 2.0f;

        for (int ch = 0; ch < c; ++ch)
        {
            const float* in = dryCopy.getReadPointer (ch);
            const float* out = buffer.getReadPointer (ch);
            float* wet = wetCopy.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                wet[i] = out[i] - roomDryGain * in[i];
        }
    }

    const float gain = controls.masterDb > -100.0f ? std::pow (10.0f, controls.masterDb / 20.0f) : 0.0f;

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), gain, n);

    if (fits)
        for (int ch = 0; ch < c; ++ch)
            preDriveCopy.copyFrom (ch, 0, buffer, ch, 0, n);

    // Air drive: a tanh whose small-signal gain is 1.08 x 0.93 at the middle setting.
    const float k = std::pow (6.0f, 2.0f * (controls.drive - 0.5f)) * 1.08f;
    const float norm = std::tanh (0.378f) / std::tanh (0.35f * k) * 0.93f;

    const float outGain = norm * trimGain;

    for (int ch = 0; ch < channels; ++ch)
        gloam::fastTanhBlock (buffer.getWritePointer (ch), n, k, outGain);

    if (fadeRemaining > 0)
    {
        const float length = (float) std::max (fadeLength, 1);
        const int span = std::min (fadeRemaining, n);

        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = buffer.getWritePointer (ch);
            for (int i = 0; i < span; ++i)
            {
                const float f = 1.0f - (float) (fadeRemaining - i) / length;
                x[i] *= f * f;
            }
        }

        fadeRemaining -= span;
    }

    if (fits)
        runMeter (left, right, c, n, gain);
}

namespace
{
    // The largest of max (|a[i]|, |b[i]|) over n samples, from `from`; a NaN counts for nothing
    // (as a NaN never raises a meter field).
    float peakOf (const float* a, const float* b, int n, float from) noexcept
    {
        float m = from;
        int i = 0;
#if defined(__SSE2__)
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 mv = _mm_set1_ps (from);
        for (; i + 4 <= n; i += 4)
        {
            // max (|b|, |a|) answers |a| when either is a NaN, as std::max (|a|, |b|) does; the
            // running maximum then keeps itself against a NaN.
            const __m128 v = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (b + i), magnitude), _mm_and_ps (_mm_loadu_ps (a + i), magnitude));
            mv = _mm_max_ps (v, mv);
        }
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, mv);
        for (float lane : lanes)
            m = lane > m ? lane : m;
#endif
        for (; i < n; ++i)
        {
            const float v = std::max (std::abs (a[i]), std::abs (b[i]));
            m = v > m ? v : m;
        }
        return m;
    }
}

void OutputStage::runMeter (const float* left, const float* right, int c, int n, float gain) noexcept
{
    const float* dry[] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (c - 1) };
    const float* wet[] = { wetCopy.getReadPointer (0), wetCopy.getReadPointer (c - 1) };
    const float* pre[] = { preDriveCopy.getReadPointer (0), preDriveCopy.getReadPointer (c - 1) };
    const float levelGain = gain * trimGain;

    auto raise = [] (float& field, float value) noexcept {
        if (value > field)
            field = value;
    };

    // Window by window: the peak of a stretch times a gain that is not negative is the peak of
    // the scaled samples, so each field is raised once per stretch.
    for (int i = 0; i < n;)
    {
        const int span = std::min (n - i, airWindowLength - airWindowSamples);

        raise (airWindow.dryPeak, peakOf (dry[0] + i, dry[1] + i, span, 0.0f) * levelGain);
        raise (airWindow.roomPeak, peakOf (wet[0] + i, wet[1] + i, span, 0.0f) * levelGain);
        raise (airWindow.drivePeak, peakOf (pre[0] + i, pre[1] + i, span, 0.0f) * trimGain);
        raise (airWindow.outPeak, peakOf (left + i, right + i, span, 0.0f));

        i += span;
        airWindowSamples += span;

        if (airWindowSamples == airWindowLength)
        {
            // The frame is written first; the count that publishes it follows with release.
            const auto count = (unsigned int) airFrameCount.load (std::memory_order_relaxed);
            airFrames[count % (unsigned int) airRingSize].store (airWindow);
            airFrameCount.store ((int) (count + 1u), std::memory_order_release);
            airWindow = {};
            airWindowSamples = 0;
        }
    }
}

int OutputStage::readMeter (gloam::AirFrame* destination, int maxFrames) const noexcept
{
    if (destination == nullptr || maxFrames <= 0)
        return 0;

    const auto count = (unsigned int) airFrameCount.load (std::memory_order_acquire);
    const auto n = std::min ({ count, (unsigned int) airRingSize, (unsigned int) maxFrames });

    for (unsigned int j = 0; j < n; ++j)
        destination[j] = airFrames[(count - n + j) % (unsigned int) airRingSize].load();

    return (int) n;
}
