/*
 * Adds a stereo stream to the caller's buffers: low-passed noise, six band-passes rung by noise
 * bursts, and sine bells in ICE and RADIO. Drips, strikes and touches make no sound themselves;
 * they leave behind a burst, a held strength or a bell partial, which renderSpan then plays out.
 * render cuts each block at the control ticks, where levels and drip odds are recomputed. The
 * rings take their pitch from setScale, so it has to follow seed or an octave change before the
 * new tuning is heard. One random generator serves the whole voice, so the order of draws is part
 * of the sound.
 */
#include "engine/voices/WaterVoice.h"
#include "engine/voices/SineBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float twoPi = 6.28318530717958647692f;

    // NaN lands on 0, so a bad strength can never poison the held ring.
    inline float clamp01 (float x) noexcept
    {
        return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    }

    inline int clampRing (int k) noexcept
    {
        return std::clamp (k, 0, WaterVoice::numRings - 1);
    }

    // Filter memory and followers decay geometrically once a ring falls silent; without this they
    // would crawl through the subnormal range, which is slow on most CPUs.
    inline void flushTiny (float& x) noexcept
    {
        // The test is negated so that NaN, which fails both comparisons, is also set to zero.
        if (! (x < -1.0e-15f || x > 1.0e-15f))
            x = 0.0f;
    }
}

WaterVoice::WaterVoice() noexcept
{
    for (auto& ring : rings)
    {
        for (auto* r : { &ring.resonatorA, &ring.resonatorB })
        {
            r->setType (juce::dsp::StateVariableTPTFilterType::bandpass);
            r->setResonance (ringQ);
        }
    }
}

//==================================================================================================
float WaterVoice::worldBedCutoff() const noexcept
{
    // The first flag set wins here, while worldQFactor multiplies the factors of all flags that
    // are set.
    if (deep)
        return 110.0f;
    if (cave)
        return 380.0f;
    if (hearth)
        return 2500.0f;
    if (ice)
        return 150.0f;
    if (radio)
        return 1200.0f;
    return 240.0f;
}

float WaterVoice::worldQFactor() const noexcept
{
    float factor = 1.0f;
    if (deep)
        factor *= 4.0f;
    if (cave)
        factor *= 0.6f;
    if (hearth)
        factor *= 2.5f;
    return factor;
}

// A ring's centre frequency may not reach Nyquist: with user tunings of few degrees and wide
// periods, the top ring at the highest octave can sit far above it, where the filter turns unstable.
float WaterVoice::clampFilterHz (double hz) const noexcept
{
    // At 48000 Hz the limit is 21600 Hz.
    const double top = 0.45 * (double) sampleRate;
    // Written as a negated test so that NaN takes this branch too and the filter gets a positive
    // frequency.
    if (! (hz > 1.0))
        return 1.0f;
    return (float) std::min (hz, top);
}

//==================================================================================================
void WaterVoice::seed (double newSampleRate, std::uint64_t seedValue) noexcept
{
    // The rate comes first because clampFilterHz and the coefficients below read it.
    sampleRate = (float) newSampleRate;
    const float sr = sampleRate;
    rng.seed (seedValue);

    levelDrift = { 0.0f, 20.0f, 0.2f };
    rippleDrift = { 0.0f, 2.0f, 0.5f };

    // A negative ringQ asks for the value that setOctaveAndRing gives with the ring knob at 0.5,
    // where its power of 8 is 1.
    if (ringQ < 0.0f)
        ringQ = 0.985f * worldQFactor();

    for (auto& p : partials)
    {
        p.amplitude = 0.0f;
        p.holdCount = 0;
    }

    // A multiplier of exp(-1 / (T * rate)) falls to 1/e in T seconds: 90 ms for the chime's glide
    // (4320 samples at 48000 Hz), 500 ms for its ring-out and 4 ms for the beep's end.
    glideDecay = std::exp (-1.0f / (0.09f * sr));
    ringOutDecay = std::exp (-1.0f / (0.5f * sr));
    beepDecay = std::exp (-1.0f / (0.004f * sr));
    // The complement makes a beep rise with the same 4 ms time constant with which it ends.
    partialAttack = 1.0f - beepDecay;

    // One channel each: the state vectors already hold one, so this allocates nothing.
    const juce::dsp::ProcessSpec spec { (double) sr, 1024u, 1u };
    for (auto& ring : rings)
    {
        for (auto* r : { &ring.resonatorA, &ring.resonatorB })
        {
            r->prepare (spec);
            r->setType (juce::dsp::StateVariableTPTFilterType::bandpass);
            r->setResonance (ringQ);
            // A cutoff set at a higher rate may lie above this rate's limit.
            r->setCutoffFrequency (clampFilterHz (r->getCutoffFrequency()));
        }
        // The decrement may keep its old value: it is read while a burst runs, and whatever starts
        // a burst sets both.
        ring.burstAmplitude = 0.0f;
        ring.envelope = 0.0f;
    }

    bedLeft = bedRight = 0.0f;
    // One-pole coefficient for the bed's corner frequency. MEADOW's 240 Hz at 48000 Hz gives 1 -
    // exp(-0.0314), about 0.031.
    bedCoef = (float) (1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * worldBedCutoff() / (double) sr));

    walkRing = 1;
    // The cutoffs above were merely pulled into range, so the next setScale has to tune the rings
    // even if the scale is unchanged.
    retunePending = 1;
    eventCount = 0;
    // Zero makes the next render run a control tick before its first sample, so the gains and drip
    // odds fit the new rate.
    controlCountdown = 0;
    held = 0;
    heldRing = -1;
    heldNote = 0;
    heldStrength = 0.0f;
    heldTarget = 0.0f;

    // Thirty seconds of wandering, so a new world does not always start at the mean level.
    for (int i = 0; i < 300; ++i)
        levelDrift.step (0.1f, rng);
}

//==================================================================================================
void WaterVoice::setOctaveAndRing (float octave, float ring) noexcept
{
    // The knob falls into four steps: 0 gives -1, 0.33 gives 0, 0.67 gives 1 and 1 gives 2.
    const int shift = (int) std::round (3.0f * clamp01 (octave)) - 1;
    if (shift != octaveShift)
    {
        octaveShift = shift;
        retunePending = 1;
    }

    // The knob spans a factor of 1/8 to 8 around its middle, so in MEADOW the resonance runs from
    // about 0.123 to 7.88. It stays above zero, as setResonance requires.
    const float q = 0.985f * std::pow (8.0f, 2.0f * (clamp01 (ring) - 0.5f)) * worldQFactor();
    if (q != ringQ)
    {
        ringQ = q;
        applyResonance();
    }
}

void WaterVoice::applyResonance() noexcept
{
    for (auto& ring : rings)
    {
        ring.resonatorA.setResonance (ringQ);
        ring.resonatorB.setResonance (ringQ);
    }
}

void WaterVoice::setScale (const ScaleState& newScale) noexcept
{
    // A pending retune gets through even with an equal scale, since an octave change or a new seed
    // also moves the rings.
    if (! newScale.differs (scale) && retunePending == 0)
        return;

    scale = newScale;
    retunePending = 0;
    retune();
}

void WaterVoice::retune() noexcept
{
    // HEARTH rings an octave higher, CAVE an octave lower.
    int octave = octaveShift + 3;
    if (hearth)
        octave += 1;
    if (cave)
        octave -= 1;
    const int tonic = scale.tonicNote (octave);

    for (int k = 0; k < numRings; ++k)
    {
        auto& ring = rings[(size_t) k];
        ring.note = scale.stepByDegrees (tonic, ringSteps[k]);
        const double f = scale.noteToHz (ring.note);
        ring.resonatorA.setCutoffFrequency (clampFilterHz (f));
        // The second mode is tuned in DEEP alone, where renderSpan runs it. It is clamped
        // separately, because 2.76 times a permitted frequency can still pass the limit.
        if (deep)
            ring.resonatorB.setCutoffFrequency (clampFilterHz (2.76 * f));
    }
}

//==================================================================================================
void WaterVoice::controlTick() noexcept
{
    // Seconds per tick, about 1.33 ms at 48000 Hz. The 64 has to equal controlInterval, or the
    // drifts would run at the wrong speed.
    const float dt = 64.0f / sampleRate;
    levelDrift.step (dt, rng);
    rippleDrift.step (dt, rng);

    waterLevel = std::clamp (0.45f + levelDrift.value + 0.15f * rippleDrift.value + daylightTerm + flowTerm,
                             0.05f, 1.0f);

    float bed = 0.16f * waterLevel * waterLevel;
    if (deep)
        bed *= 1.6f;
    if (cave)
        bed *= 1.6f;
    if (hearth)
        bed *= 0.6f;
    if (ice)
        bed *= 0.8f;
    if (radio)
        bed *= 0.7f;
    bedGain = bed;

    // Drips per second divided by the rate gives the chance per sample. A level of 0.45 means
    // about 3.7 drips a second, and a full level 12.5.
    dripProbability = (1.5f + 11.0f * waterLevel * waterLevel) / sampleRate;

    // The held noise swells faster than it fades: at 48000 Hz the time constants are about 20 ms
    // up and 150 ms down.
    const float rate = heldTarget > heldStrength ? 0.065f : 0.009f;
    heldStrength += (heldTarget - heldStrength) * rate;
    flushTiny (heldStrength);

    // A resonator whose states reach exact zero counts as at rest, which lets renderSpan skip the
    // silent ring.
    for (auto& ring : rings)
    {
        ring.resonatorA.snapToZero();
        ring.resonatorB.snapToZero();
        flushTiny (ring.envelope);
    }
}

// The countdown survives from call to call, so ticks stay 64 samples apart whatever the block
// size. A first call of 100 samples renders spans of 64 and 36 and leaves 28 for the next.
void WaterVoice::render (float* left, float* right, int n, float gain) noexcept
{
    for (int j = 0; j < n;)
    {
        if (controlCountdown <= 0)
        {
            controlTick();
            controlCountdown = controlInterval;
        }

        const int length = std::min (n - j, (int) controlCountdown);
        controlCountdown -= length;
        renderSpan (left + j, right + j, length, j, gain);
        j += length;
    }
}

// A span holds no control tick, so every level and coefficient is fixed in it. The random stream
// is drawn first, sample by sample in the order the sound takes it; then each ring and each bell
// renders its whole span, and the mix adds them in the same order as sample-by-sample rendering.
void WaterVoice::renderSpan (float* left, float* right, int n, int offset, float gain) noexcept
{
    // The arrays hold one control interval. render never passes a longer span, because it caps the
    // length at the countdown.
    alignas (16) float drive[numRings][controlInterval];
    alignas (16) float bedOutLeft[controlInterval], bedOutRight[controlInterval];
    alignas (16) float ringSum[controlInterval] {};
    alignas (16) float bellLeft[controlInterval] {}, bellRight[controlInterval] {};
    bool fed[numRings] {};

    struct BellStart
    {
        int at, ring;
        float strength;
    };
    BellStart bellStarts[controlInterval];
    int numBellStarts = 0;

    const bool bells = ice != 0 || radio != 0;
    const bool heldSounds = heldStrength > 0.0001f;
    const float heldDrive = heldStrength * 0.38f * (1.0f + 0.3f * rippleDrift.value);

    for (int j = 0; j < n; ++j)
    {
        if (rng.nextUnit() < dripProbability)
        {
            // The drip is taken before the rings draw their noise, so its burst starts on this
            // very sample. Its bell is only noted down, since the partials have not yet rendered
            // the samples before it.
            const float a = dripWithoutBell (offset + j);
            if (bells)
                bellStarts[numBellStarts++] = { j, walkRing, a };
        }

        for (int k = 0; k < numRings; ++k)
        {
            auto& ring = rings[(size_t) k];
            float x = 0.0f;
            if (ring.burstAmplitude > 0.0f)
            {
                // The burst falls in a straight line. The last step may leave it slightly below
                // zero, which the test above treats as finished.
                x = rng.nextBipolar() * ring.burstAmplitude;
                ring.burstAmplitude -= ring.burstDecrement;
            }
            // heldRing outlives the touch, so after a release this noise fades with heldStrength
            // instead of stopping dead.
            if (k == heldRing && heldSounds)
                x += rng.nextBipolar() * heldDrive;

            drive[k][j] = x;
            fed[k] = fed[k] || x != 0.0f;
        }

        bedLeft += (rng.nextBipolar() - bedLeft) * bedCoef;
        bedOutLeft[j] = 2.0f * bedLeft * bedGain;
        bedRight += (rng.nextBipolar() - bedRight) * bedCoef;
        bedOutRight[j] = 2.0f * bedRight * bedGain;
    }

    for (int k = 0; k < numRings; ++k)
    {
        auto& ring = rings[(size_t) k];

        // A ring at rest and fed nothing gives exact zeros: only its follower falls.
        if (! fed[k] && ring.resonatorA.isAtRest() && (deep == 0 || ring.resonatorB.isAtRest()))
        {
            // The same follower step as below with an output of 0, so skipping the filters does
            // not change the envelope.
            if (ring.envelope != 0.0f)
                for (int j = 0; j < n; ++j)
                    ring.envelope += (0.0f - ring.envelope) * 0.0008f;
            continue;
        }

        // In ICE and RADIO the bells stand in for the struck rings, and of the rings just the held
        // one is mixed in. The others still run to keep their filters and envelopes moving.
        const bool heard = ! bells || k == heldRing;
        for (int j = 0; j < n; ++j)
        {
            const float x = drive[k][j];
            float y = 0.85f * ring.resonatorA.processSample (0, x);
            // In all, the modes weigh 0.34 and 0.153, since the outer 0.4 scales both.
            if (deep)
                y = 0.4f * (y + 0.3825f * ring.resonatorB.processSample (0, x));
            if (cave)
                y *= 1.2f;
            if (hearth)
                y *= 0.5f;

            ring.envelope += (std::abs (y) - ring.envelope) * 0.0008f;

            if (heard)
                ringSum[j] += y;
        }
    }

    if (bells)
    {
        // A drip starts its bell where it falls: the bells render up to it, then on from it.
        for (int b = 0, from = 0; b <= numBellStarts; ++b)
        {
            // The extra last pass renders the tail. Drips at 10 and 40 in a span of 64 give the
            // stretches 0 to 10, 10 to 40 and 40 to 64.
            const int to = b < numBellStarts ? bellStarts[b].at : n;
            renderBells (bellLeft + from, bellRight + from, to - from);
            if (b < numBellStarts)
                ringVoice (bellStarts[b].ring, bellStarts[b].strength);
            from = to;
        }
    }

    for (int j = 0; j < n; ++j)
    {
        const float l = bedOutLeft[j] + 0.9f * ringSum[j] + bellLeft[j];
        const float r = bedOutRight[j] + 1.1f * ringSum[j] + bellRight[j];
        left[j] += l * gain;
        right[j] += r * gain;
    }
}

void WaterVoice::renderBells (float* left, float* right, int n) noexcept
{
    // Phases and levels are collected first so that the sine can be taken over the whole run at
    // once. n must not exceed controlInterval.
    alignas (16) float phases[controlInterval], levels[controlInterval];

    for (auto& p : partials)
    {
        // A partial that has faded stays silent until a drip sounds it again.
        int m = 0;
        for (; m < n; ++m)
        {
            // The hold count keeps a new beep alive while its amplitude is still 0.
            if (p.amplitude < 0.0001f && p.holdCount <= 0)
                break;

            p.glide *= glideDecay;
            // A glide of 1 means three times the final frequency. ringVoice keeps even that below
            // 0.45 of the rate, so a step is under 2.83 radians and one subtraction is enough to
            // wrap the phase.
            p.phase += (1.0f + 2.0f * p.glide) * p.phaseIncrement;
            if (p.phase > twoPi)
                p.phase -= twoPi;

            if (p.holdCount > 0)
            {
                --p.holdCount;
                p.amplitude += (1.0f - p.amplitude) * partialAttack;
            }
            else
            {
                p.amplitude *= p.decay;
            }

            phases[m] = p.phase;
            levels[m] = p.amplitude;
        }

        if (m == 0)
            continue;

        // Works in place: from here on phases holds sines.
        gloam::fastSinBlock (phases, phases, m);
        for (int j = 0; j < m; ++j)
        {
            const float v = phases[j] * levels[j] * p.gain;
            left[j] += p.leftGain * v;
            right[j] += p.rightGain * v;
        }
    }
}

//==================================================================================================
void WaterVoice::addEvent (int ring, float strength) noexcept
{
    // Further events are dropped once the array is full, until the count is reset. The lower bound
    // protects the index, as the count can be written from outside.
    if (eventCount >= 0 && eventCount < maxEvents)
        events[(size_t) eventCount++] = { (float) ring / 5.0f, strength };
}

void WaterVoice::drip (int sampleIndex) noexcept
{
    const float a = dripWithoutBell (sampleIndex);
    if (ice || radio)
        ringVoice (walkRing, a);
}

float WaterVoice::dripWithoutBell (int sampleIndex) noexcept
{
    int step = 0;
    // With walk at 0.55 a drip stays put 55% of the time and moves to each neighbour 22.5%. A step
    // past either end is clamped back, so the end rings are hit again more often.
    if (rng.nextUnit() >= walk)
        step = rng.nextUnit() < 0.5f ? -1 : 1;
    walkRing = clampRing (walkRing + step);

    const float u3 = rng.nextUnit();
    const float u4 = rng.nextUnit();
    const float a = 0.35f + 0.65f * u4;
    auto& ring = rings[(size_t) walkRing];
    ring.burstAmplitude = a;
    // The burst lasts 10 to 30 ms: with u3 at 0.5 and 48000 Hz it reaches zero after 960 samples.
    ring.burstDecrement = a / ((0.01f + 0.02f * u3) * sampleRate);

    addEvent (walkRing, a);

    if (noteQueue != nullptr)
        noteQueue->noteFor (sampleIndex, ring.note, (int) (80.0f * a + 35.0f), midiChannel, (int) (0.26f * sampleRate));
    return a;
}

void WaterVoice::strikeRing (int k, float s) noexcept
{
    k = clampRing (k);
    s = clamp01 (s);

    // Later drips wander on from the struck ring.
    walkRing = k;
    const float u = rng.nextUnit();
    // Even a strength of 0 gives a burst of 0.45, so a strike is never lost.
    const float h = 0.45f + 0.55f * s;
    auto& ring = rings[(size_t) k];
    ring.burstAmplitude = h;
    ring.burstDecrement = h / ((0.01f + 0.02f * u) * sampleRate);

    if (ice || radio)
        ringVoice (k, h);

    addEvent (k, h);

    if (noteQueue != nullptr)
        noteQueue->noteFor (0, ring.note, (int) (75.0f * h + 45.0f), midiChannel, (int) (0.26f * sampleRate));
}

void WaterVoice::ringVoice (int k, float strength) noexcept
{
    // The check is repeated here because this method can be called directly.
    if (! (ice || radio))
        return;

    k = clampRing (k);

    // With all eight partials sounding, the quietest is taken over, where the cut is least heard.
    int quietest = 0;
    for (int i = 1; i < numPartials; ++i)
        if (partials[(size_t) i].amplitude < partials[(size_t) quietest].amplitude)
            quietest = i;

    const float m = radio ? 2.0f : 4.0f;
    const float f = (float) scale.noteToHz (rings[(size_t) k].note);
    // The chime starts at three times its final pitch; neither may reach the top of the band.
    if (! ((radio ? 1.0f : 3.0f) * f * m < 0.45f * sampleRate))
        return;

    auto& p = partials[(size_t) quietest];
    // The rings spread from 0.15 on the left to 0.85 on the right, and the square roots below keep
    // the total power equal at every position.
    const float pan = 0.15f + 0.7f * (float) k / 5.0f;
    p.phase = 0.0f;
    p.phaseIncrement = twoPi * f * m / sampleRate;
    p.leftGain = std::sqrt (1.0f - pan);
    p.rightGain = std::sqrt (pan);

    if (radio)
    {
        p.glide = 0.0f;
        p.amplitude = 0.0f;
        // The beep starts silent, rises during these 120 ms and then dies with beepDecay. The
        // chime below starts at full amplitude and falls from its first sample.
        p.holdCount = (int) (0.12f * sampleRate);
        p.decay = beepDecay;
        p.gain = 0.05f * strength;
    }
    else
    {
        p.glide = 1.0f;
        p.amplitude = 1.0f;
        p.holdCount = 0;
        p.decay = ringOutDecay;
        p.gain = 0.035f * strength;
    }
}

//==================================================================================================
void WaterVoice::touch (int ring, float strength) noexcept
{
    const int k = clampRing (ring);
    const float target = clamp01 (strength);

    if (! (held && k == heldRing))
    {
        // The old note ends before the new one starts, so this voice holds one note at a time.
        if (noteQueue != nullptr && held && heldNote > 0)
            noteQueue->noteOff (0, heldNote, midiChannel);

        heldRing = k;
        walkRing = k;

        auto& r = rings[(size_t) k];
        if (! held)
        {
            // A fresh touch gets an attack of at least 0.45, and a louder burst already running is
            // kept. Moving a held touch to another ring adds none.
            r.burstAmplitude = std::max (0.45f, r.burstAmplitude);
            r.burstDecrement = 0.45f / (0.02f * sampleRate);
        }

        // A held note is one above 0, the same test the release and the move make before their
        // note-off: a note that could never be ended is never started.
        heldNote = r.note;
        if (noteQueue != nullptr && heldNote > 0)
            noteQueue->noteOn (0, heldNote, (int) (70.0f * target + 40.0f), midiChannel);
    }

    held = 1;
    heldTarget = target;
}

void WaterVoice::releaseHeld() noexcept
{
    // The note-off uses the stored number, because a retune during the hold may have given the
    // ring another note.
    if (noteQueue != nullptr && held && heldNote > 0)
        noteQueue->noteOff (0, heldNote, midiChannel);

    // The fade is left to controlTick, which lets heldStrength fall towards the zero target.
    held = 0;
    heldTarget = 0.0f;
    heldNote = 0;
}
