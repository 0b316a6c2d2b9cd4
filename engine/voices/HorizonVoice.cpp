/*
 * Mixes distant traffic into a stereo pair: noise passes that cross the listener, and long
 * rumbling events with tonal calls inside them. render works sample by sample and, once every 64
 * samples, runs schedulePasses, which starts events at random, advances their progress and
 * rewrites their levels, pans and the pass cutoff. The tone has its own level and hold time, so
 * its release can outlast the event that started it. Events and noise draw from one generator, so
 * adding, removing or reordering a draw changes everything after it. The world flags must be set
 * before seed, which derives filter and decay values from them.
 */
#include "engine/voices/HorizonVoice.h"
#include "engine/voices/FastSine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    // A phase wraps by one subtraction; the second guard only matters for a tone above the sample
    // rate, which would otherwise let the phase grow until float precision freezes it.
    inline void wrapPhase (float& phase) noexcept
    {
        // Increments are zero or positive, so only the upper end needs checking. ICE's bend starts
        // near four times the note, so a note capped at 0.45 of the sample rate can step about 1.8
        // turns in one sample; one subtraction is then not enough and fmod finishes the wrap.
        if (phase > twoPi)
        {
            phase -= twoPi;
            if (phase > twoPi)
                phase = std::fmod (phase, twoPi);
        }
    }

    inline float clamp01 (float x) noexcept
    {
        return std::min (1.0f, std::max (0.0f, x));
    }

    // Gates and the crackle decay toward 0 for seconds at a time; stop them before they turn
    // subnormal (far below anything audible).
    constexpr float settledToZero = 1.0e-12f;

    // One-pole step towards the target. Only a gate closing to 0 can creep down to the subnormal
    // range, so the snap to zero is tied to that target.
    inline void relaxGate (float& gate, float target, float coefficient) noexcept
    {
        gate += (target - gate) * coefficient;
        if (target == 0.0f && gate < settledToZero)
            gate = 0.0f;
    }
}

HorizonVoice::HorizonVoice() noexcept
{
    // Prepared here too so that an unseeded voice renders safely; seeding prepares them again
    // for the real rate without allocating (one channel each time).
    const juce::dsp::ProcessSpec spec { (double) sampleRate, 512, 1 };
    passFilter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    passFilter.setResonance (0.62f);
    passFilter.prepare (spec);
    clackFilter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    clackFilter.setResonance (0.75f);
    clackFilter.setCutoffFrequency (clampCutoff (worldClackCutoff()));
    clackFilter.prepare (spec);
}

float HorizonVoice::worldClackCutoff() const noexcept
{
    if (cave != 0)   return 520.0f;
    if (hearth != 0) return 700.0f;
    if (ice != 0)    return 2600.0f;
    if (radio != 0)  return 2000.0f;
    return 1700.0f;                                  // MEADOW and DEEP
}

float HorizonVoice::clampCutoff (float hz) const noexcept
{
    // The filters' coefficients blow up at Nyquist; keep every centre well below it.
    return std::min (hz, 0.45f * sampleRate);
}

void HorizonVoice::seed (double newSampleRate, std::uint64_t seedValue) noexcept
{
    // Stored before anything else because clampCutoff reads it when the filters are set below.
    sampleRate = (float) newSampleRate;
    const float sr = sampleRate;
    rng.seed (seedValue);

    const juce::dsp::ProcessSpec spec { newSampleRate, 512, 1 };
    passFilter.prepare (spec);
    passFilter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    passFilter.setResonance (0.62f);
    // A commanded pass runs a few samples before its first control step sets the glide.
    passFilter.setCutoffFrequency (clampCutoff (1000.0f));

    clackFilter.prepare (spec);
    clackFilter.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    clackFilter.setResonance (0.75f);
    clackFilter.setCutoffFrequency (clampCutoff (worldClackCutoff()));

    // CAVE and ICE crackle has a generator of its own, derived from the same seed, so its draws do
    // not shift the sequence that times events and makes the noise.
    crackleRng.seed (seedValue ^ 0xD0A7C0BEull);

    crackle = 0.0f;
    // A 4 ms time constant: at 48 kHz that is 192 samples and a coefficient of about 0.0052. It
    // rounds the edges of RADIO's blips and beeps, which would click if switched at once.
    gateCoefficient = 1.0f - std::exp (-1.0f / (0.004f * sr));
    // A crackle falls to about 37% in 12 ms in ICE and in 40 ms elsewhere.
    crackleDecay = std::exp (-1.0f / ((ice != 0 ? 0.012f : 0.04f) * sr));

    hornActive = 0;
    passing = 0;
    hornProgress = hornLevel = 0.0f;
    passProgress = passLevel = 0.0f;
    passGainLeft = passGainRight = 0.7f;
    rumbleLeft = rumbleRight = 0.0f;
    rumbleLowLeft = rumbleLowRight = 0.0f;
    rumbleCoefficient = 1.0f - std::exp (-twoPi * 95.0f / sr);
    clackTimer = 0.0f;
    clackAmplitude = clackDecrement = 0.0f;
    hornToneLevel = toneTarget = 0.0f;
    holdTime = 0.0f;
    horned = 0;
    tonePhase1 = tonePhase2 = 0.0f;
    // Negative means no second clack is pending; 0 would count as pending and fire one at the next
    // control step of an event.
    secondClackTimer = -1.0f;
    daylightFactor = 1.0f;
    // Zero makes the first sample of the next render run a control step.
    controlCountdown = 0;

    // Whatever the previous world left in the oscillators and gates is forgotten too, so that a
    // seed grows the same world whatever was playing before it.
    radioTonePhase = 0.0f;
    radioPassGate = radioHornGate = 0.0f;
    hearthRumblePhase = deepThrobPhase = 0.0f;
    toneTime = 1.0f;
    toneTimeIncrement = 0.0f;
    toneSamples = 0;

    // The level rates are per sample at 48 kHz; at other rates each moves as far per second.
    auto perSample = [sr] (float at48k) { return 1.0f - std::pow (1.0f - at48k, 48000.0f / sr); };
    // Compounding keeps the speed per second: at 96 kHz the exponent is 0.5 and 0.0002 becomes
    // about 0.0001. At 48 kHz these give time constants of roughly 0.1 s for the plain rise, 0.35
    // s for the plain fall and 1.7 s for the CAVE rise.
    plainRise = perSample (0.0002f);
    plainFall = perSample (0.00006f);
    caveRise = perSample (0.000012f);
    caveFall = perSample (0.00001f);
    bentRise = perSample (0.00003f);
    bentFall = perSample (0.000016f);
    callCount = 0;
    hornLength = 4.0f;
}

//==============================================================================
void HorizonVoice::startPass (float direction) noexcept
{
    // Calling this during a pass replaces that pass. The level restarts at 0, so the pan and
    // cutoff left by the last pass stay inaudible until the next control step rewrites them.
    const float sr = sampleRate;
    passDirection = direction;
    passing = 1;
    passProgress = 0.0f;
    passLevel = 0.0f;

    const float u = rng.nextUnit();
    const float u2 = rng.nextUnit();
    passDuration = 4.0f + 3.5f * u;
    const float f = 500.0f * std::pow (2.5f, u2);   // 500 to 1250 Hz
    passBaseHz = f;

    // All three world modulations follow the drawn pitch, whichever world is active. For 500 to
    // 1250 Hz the HEARTH rumble runs at about 12.6 to 31.4 Hz and the DEEP throb at 3.3 to 8.3 Hz.
    // RADIO plays an octave above, capped at 0.4 of the sample rate to leave room for its 2%
    // upward shift.
    hearthRumbleIncrement = twoPi * (22.0f * f / 875.0f) / sr;
    deepThrobIncrement = twoPi * (0.12f * f / 18.0f) / sr;
    radioToneIncrement = twoPi * std::min (2.0f * f, 0.4f * sr) / sr;
}

void HorizonVoice::horn() noexcept
{
    // Restarts the event if one is running, but leaves a tone that is still sounding to finish its
    // hold and release.
    hornActive = 1;
    hornProgress = 0.0f;
    hornLevel = 0.0f;

    const float u = rng.nextUnit();
    const float u2 = rng.nextUnit();
    const float u3 = rng.nextUnit();
    hornDirection = u >= 0.5f ? 1.0f : -1.0f;
    hornDuration = 17.0f + 11.0f * u2;
    horned = 0;
    callCount = 0;
    clackTimer = 0.6f;
    secondClackTimer = -1.0f;
    // Between 0.3 and 0.55 of the event, inside the stretch from 0.18 to 0.78 where hornLevel is
    // full.
    hornPoint = 0.3f + 0.25f * u3;
}

float HorizonVoice::toneIncrementFor (int note) const noexcept
{
    // A tone at or above Nyquist cannot be played; only extreme user tunings reach there.
    double hz = scale.noteToHz (note);
    // Written as a negated test so that NaN is caught along with zero and negative values; the
    // increment is then 0 and the phase stands still.
    if (! (hz > 0.0))
        hz = 0.0;
    hz = std::min (hz, 0.45 * (double) sampleRate);
    return (float) (2.0 * juce::MathConstants<double>::pi * hz / (double) sampleRate);
}

void HorizonVoice::startTone (int noteA, int noteB, int velocityA, int velocityB, int offset) noexcept
{
    // Phases and level are not reset, so a call that begins while the previous one still sounds
    // carries on from the current level without a jump.
    toneTarget = 1.0f;
    holdTime = hornLength;
    toneTime = 0.0f;
    toneSamples = 0;
    toneTimeIncrement = 1.0f / (hornLength * sampleRate);
    toneIncrement1 = toneIncrementFor (noteA);
    toneIncrement2 = toneIncrementFor (noteB);

    if (noteQueue != nullptr)
    {
        // In samples, matching the audible hold; the release that follows is not part of the
        // queued notes. Without a queue the tone still sounds.
        const int duration = (int) (hornLength * sampleRate);
        noteQueue->noteFor (offset, noteA, velocityA, midiChannel, duration);
        noteQueue->noteFor (offset, noteB, velocityB, midiChannel, duration);
    }
}

void HorizonVoice::soundHorn (int offset) noexcept
{
    horned = 1;
    callCount = 1;

    const float worldLength = deep != 0 ? 3.0f : cave != 0 ? 4.0f : ice != 0 ? 1.5f : radio != 0 ? 2.0f : 1.0f;
    // From 1.2 to 2.2 s in MEADOW and HEARTH, and up to three times that in DEEP. Later DEEP calls
    // reuse this length.
    hornLength = (1.2f + rng.nextUnit()) * worldLength;

    const int octave = deep != 0 ? 3 : cave != 0 ? 2 : radio != 0 ? 5 : 4;
    const int tonic = scale.tonicNote (octave);
    const int noteA = scale.stepByDegrees (tonic, 0);
    const int noteB = scale.stepByDegrees (tonic, (deep != 0 || cave != 0 || ice != 0) ? 4 : 2);

    startTone (noteA, noteB, 72, 58, offset);
}

void HorizonVoice::soundNextDeepCall (int offset) noexcept
{
    const int previous = callCount;
    callCount = previous + 1;

    const int octave = previous == 1 ? 3 : 2;
    const int tonic = scale.tonicNote (octave);
    const int noteA = scale.stepByDegrees (tonic, previous == 1 ? 2 : 0);
    const int noteB = scale.stepByDegrees (tonic, previous == 1 ? 5 : 4);

    startTone (noteA, noteB, 66, 52, offset);
}

//==============================================================================
void HorizonVoice::schedulePasses (float dt, int offset) noexcept
{
    if (passing == 0)
    {
        const float u = rng.nextUnit();
        // A chance per step proportional to dt gives a mean wait of 42 s when both factors are 1,
        // whatever the sample rate. Daylight scales passes but not horn events.
        if (u < dt * rateFactor * daylightFactor / 42.0f)
        {
            const float u2 = rng.nextUnit();
            startPass (u2 < 0.5f ? -1.0f : 1.0f);
        }
    }

    if (hornActive == 0)
    {
        const float u = rng.nextUnit();
        if (u < dt * rateFactor / 200.0f)
            horn();
    }

    if (passing != 0)
    {
        // A pass started just above is advanced in the same step, so its pan and cutoff are set
        // before its first sample is rendered.
        passProgress += dt / passDuration;
        if (passProgress >= 1.0f)
        {
            passing = 0;
            passLevel = 0.0f;
        }
        else
        {
            const float p = passProgress;
            const float s = gloam::fastSin (pi * p);
            passLevel = s * std::sqrt (s);

            // Progress 0 to 1 moves q between 0.075 and 0.925, in the order the direction gives.
            // Staying inside 0 to 1 keeps both square roots real, and the squared gains always add
            // up to 1.
            const float q = 0.5f + 0.85f * passDirection * (p - 0.5f);
            passGainLeft = std::sqrt (1.0f - q);
            passGainRight = std::sqrt (q);

            const float w = deep != 0 ? 0.12f : cave != 0 ? 0.35f : hearth != 0 ? 0.4f : ice != 0 ? 1.6f : 1.0f;
            // The glide runs from 1.12 to 0.88 of the base: 800 Hz falls from 896 to 704 Hz before
            // the nearness and world factors.
            passFilter.setCutoffFrequency (clampCutoff ((1.12f - 0.24f * p) * passBaseHz * nearCutoff * w));
        }
    }

    if (hornActive != 0)
    {
        hornProgress += dt / hornDuration;
        if (hornProgress >= 1.0f)
        {
            hornActive = 0;
            hornLevel = 0.0f;
        }
        else
        {
            const float p = hornProgress;
            // Ramps up over the first 18% of the event and down over the last 22%; the next line
            // smooths both ends. At p = 0.09, e is 0.5 and the level 0.5.
            const float e = clamp01 (std::min (p / 0.18f, (1.0f - p) / 0.22f));
            hornLevel = (3.0f - 2.0f * e) * e * e;

            const float q = 0.5f + 0.6f * hornDirection * (p - 0.5f);
            hornGainLeft = std::sqrt (1.0f - q);
            hornGainRight = std::sqrt (q);

            // Wheel clacks come in pairs 0.115 s apart, every 0.37 to 0.5 s.
            clackTimer -= dt;
            if (clackTimer <= 0.0f)
            {
                const float u = rng.nextUnit();
                clackAmplitude = 1.0f;
                secondClackTimer = 0.115f;
                clackTimer = (0.85f + 0.3f * u) / 2.3f;
                // Each clack fades linearly to zero in 7 ms; the second starts at 0.7 and scales
                // its decrement to last as long.
                clackDecrement = 1.0f / (0.007f * sampleRate);
            }

            if (secondClackTimer >= 0.0f)
            {
                secondClackTimer -= dt;
                if (secondClackTimer < 0.0f)
                {
                    clackAmplitude = 0.7f;
                    clackDecrement = 0.7f / (0.007f * sampleRate);
                }
            }

            if (horned == 0 && p >= hornPoint)
                soundHorn (offset);
        }
    }

    // Under water the horn calls up to three times, 0.22 of the event apart.
    if (deep != 0 && hornActive != 0 && horned != 0 && (callCount == 1 || callCount == 2)
        && hornProgress >= hornPoint + 0.22f * (float) callCount && hornProgress < 0.95f)
        soundNextDeepCall (offset);

    // Runs outside the event block because a call may still be held when its event ends; the
    // target must drop to 0 for the release to begin.
    if (holdTime > 0.0f)
    {
        holdTime -= dt;
        if (holdTime <= 0.0f)
            toneTarget = 0.0f;
    }
}

//==============================================================================
float HorizonVoice::renderPass() noexcept
{
    const float n = passFilter.processSample (0, 2.0f * rng.nextUnit() - 1.0f);
    float v = passLevel * n * 0.1f;

    if (radio != 0)
    {
        // One blip at the start of each second; the noise still runs through the filter.
        const float elapsed = passProgress * passDuration;
        const float target = elapsed - std::floor (elapsed) < 0.15f ? 1.0f : 0.0f;
        relaxGate (radioPassGate, target, gateCoefficient);
        // The tone drifts from 2% above its pitch to 2% below over the pass.
        radioTonePhase += (1.0f + 0.02f * (1.0f - 2.0f * passProgress)) * radioToneIncrement;
        wrapPhase (radioTonePhase);
        v = gloam::fastSin (radioTonePhase) * radioPassGate * passLevel * 0.045f;
    }
    else if (deep != 0)
    {
        deepThrobPhase += deepThrobIncrement;
        wrapPhase (deepThrobPhase);
        // Squaring narrows the throb's peaks: the gain swings from 0.8 to 3.2 but is only 1.4 at
        // the midpoint.
        const float q = 0.5f + 0.5f * gloam::fastSin (deepThrobPhase);
        v *= (0.25f + 0.75f * q * q) * 3.2f;
    }
    else if (hearth != 0)
    {
        hearthRumblePhase += hearthRumbleIncrement;
        wrapPhase (hearthRumblePhase);
        v *= (1.0f + 0.6f * passLevel * gloam::fastSin (hearthRumblePhase)) * 1.6f;
    }
    else if (cave != 0 || ice != 0)
    {
        const float r = cave != 0 ? 9.0f : 14.0f;
        // At full pass level this averages 9 crackles a second in CAVE and 14 in ICE. They thin
        // out as the pass fades, and a new one replaces whatever remains of the last.
        if (crackleRng.nextUnit() < r * passLevel / sampleRate)
            crackle = 0.5f + 0.5f * crackleRng.nextUnit();
        crackle *= crackleDecay;
        if (crackle < settledToZero)
            crackle = 0.0f;
        v *= cave != 0 ? (0.2f + 1.6f * crackle) * 1.8f
                       : (0.15f + 2.0f * crackle) * 1.2f;
    }

    return v;
}

float HorizonVoice::renderToneSample() noexcept
{
    if (deep == 0 && cave == 0 && ice == 0 && radio == 0)
    {
        // MEADOW and HEARTH: two plain sines, no bend.
        const float rate = toneTarget > hornToneLevel ? plainRise : plainFall;
        tonePhase1 += toneIncrement1;
        wrapPhase (tonePhase1);
        hornToneLevel += (toneTarget - hornToneLevel) * rate;
        tonePhase2 += toneIncrement2;
        wrapPhase (tonePhase2);
        const float v = (gloam::fastSin (tonePhase1) + 0.8f * gloam::fastSin (tonePhase2)) * hornToneLevel * 0.1f;
        return hearth != 0 ? v * 0.6f : v;
    }

    const bool rising = toneTarget > hornToneLevel;
    const float rate = cave != 0 ? (rising ? caveRise : caveFall)
                                 : (rising ? bentRise : bentFall);
    toneTime += toneTimeIncrement;
    ++toneSamples;
    // Held at 1 once the call is over, so the release keeps the final bend; in DEEP that is two
    // semitones down.
    const float tau = std::min (toneTime, 1.0f);
    hornToneLevel += (toneTarget - hornToneLevel) * rate;

    // Bend in semitones: ICE falls from two octaves above, DEEP sags at both ends of the call.
    float bend = 0.0f;
    if (ice != 0)
    {
        // The exponent is the seconds since the call began over 0.12: 24 semitones at the start,
        // about 8.8 after 0.12 s.
        bend = 24.0f * std::exp (-tau * hornLength / 0.12f);
    }
    else if (deep != 0)
    {
        if (tau < 0.3f)
        {
            const float x = 1.0f - tau / 0.3f;
            bend = -3.0f * x * x;
        }
        else if (tau > 0.7f)
        {
            bend = -2.0f * (tau - 0.7f) / 0.3f;
        }
    }

    const float factor = bend != 0.0f ? std::exp2 (bend / 12.0f) : 1.0f;
    tonePhase1 += factor * toneIncrement1;
    wrapPhase (tonePhase1);
    tonePhase2 += factor * toneIncrement2;
    wrapPhase (tonePhase2);

    float gate = 1.0f;
    if (radio != 0)
    {
        // Two beeps a second, counted from the call's start and on through the release (the
        // call's own clock stops at its end, which would hold the gate open as the horn fades).
        const double beats = 2.0 * (double) toneSamples / (double) sampleRate;
        // Open for the first fifth of each half-second beat, so each beep lasts about 0.1 s.
        const float target = beats - std::floor (beats) < 0.2 ? 1.0f : 0.0f;
        relaxGate (radioHornGate, target, gateCoefficient);
        gate = radioHornGate;
    }

    float a2, a3 = 0.0f, b2, g;
    if (deep != 0)      { a2 = 0.35f; b2 = 0.5f; g = 0.16f; }
    else if (cave != 0) { a2 = 0.15f; b2 = 0.8f; g = 0.12f; }
    else if (ice != 0)  { a2 = 0.05f; b2 = 0.7f; g = 0.13f; }
    else                { a2 = 0.0f;  a3 = 0.33f; b2 = 0.0f; g = 0.12f; }   // RADIO

    // Overtones use whole multiples of the phase, which stay continuous when it wraps by a full
    // turn; a fractional multiple would click.
    const float p1 = tonePhase1;
    float s = gloam::fastSin (p1);
    if (a2 != 0.0f) s += a2 * gloam::fastSin (2.0f * p1);
    if (a3 != 0.0f) s += a3 * gloam::fastSin (3.0f * p1);
    if (b2 != 0.0f) s += b2 * gloam::fastSin (tonePhase2);
    return s * hornToneLevel * gate * g;
}

void HorizonVoice::render (float* left, float* right, int n, float gain) noexcept
{
    const float outGain = gain * nearGain;
    const float dt = 64.0f / sampleRate;

    for (int j = 0; j < n; ++j)
    {
        // The countdown survives between render calls, so steps stay exactly 64 samples apart, as
        // dt assumes, whatever the block size.
        if (controlCountdown <= 0)
        {
            controlCountdown = 63;
            schedulePasses (dt, j);
        }
        else
        {
            --controlCountdown;
        }

        float l = 0.0f, r = 0.0f;

        if (passing != 0)
        {
            const float v = renderPass();
            l += v * passGainLeft;
            r += v * passGainRight;
        }

        if (hornActive != 0)
        {
            const float w = (deep != 0 || hearth != 0) ? 0.6f : ice != 0 ? 1.4f : radio != 0 ? 0.5f : 1.0f;

            rumbleLeft = 0.997f * rumbleLeft + 0.05f * (2.0f * rng.nextUnit() - 1.0f);
            rumbleLowLeft += (rumbleLeft - rumbleLowLeft) * rumbleCoefficient;
            l += 2.0f * (hornLevel * rumbleLowLeft * 0.055f) * w;

            rumbleRight = 0.997f * rumbleRight + 0.05f * (2.0f * rng.nextUnit() - 1.0f);
            rumbleLowRight += (rumbleRight - rumbleLowRight) * rumbleCoefficient;
            r += 2.0f * (hornLevel * rumbleLowRight * 0.055f) * w;

            if (clackAmplitude > 0.0f)
            {
                // DEEP draws the noise and runs the amplitude down as well, but leaves the clack
                // out of the mix.
                const float k = clackFilter.processSample (0, 2.0f * rng.nextUnit() - 1.0f);
                const float a = clackAmplitude;
                clackAmplitude -= clackDecrement;
                if (deep == 0)
                {
                    l += a * k * hornLevel * 0.55f * hornGainLeft;
                    r += a * k * hornLevel * 0.55f * hornGainRight;
                }
            }
        }

        // The target test lets a call start from silence; the level test keeps the release going
        // until it is inaudible, even after the event has ended, at the last pan set.
        if (hornToneLevel > 0.0001f || toneTarget > 0.0f)
        {
            const float v = renderToneSample();
            l += v * hornGainLeft;
            r += v * hornGainRight;
        }

        left[j] += l * outGain;
        right[j] += r * outGain;
    }
}
