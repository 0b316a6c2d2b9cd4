#include "engine/voices/RainVoice.h"
#include "engine/voices/SineBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float pi = 3.14159265358979f;
    constexpr float twoPi = 2.0f * pi;

    // The size scale's ratios, in single precision: 6200/1300, 1300/95 and 6200/95.
    constexpr float sizeRatio = 4.769231f;
    constexpr float lowRatio = 13.684211f;
    constexpr float fullRatio = 65.26316f;

    // Plops sit around 190..460 Hz before the register and the plop pitch move them.
    constexpr float plopBaseHz = 190.0f;
    constexpr float plopRatio = 2.4210527f;   // 460/190

    float clamp01 (float x) noexcept { return std::min (1.0f, std::max (0.0f, x)); }

    // Height of a frequency on the log axis from 95 Hz to 6200 Hz.
    float heightOf (float hz) noexcept { return clamp01 (std::log (hz / 95.0f) / std::log (fullRatio)); }
}

float rainSizeHz (float s) noexcept
{
    return 1300.0f * std::pow (sizeRatio, s);
}

float expandSize (float c) noexcept
{
    return c >= 0.5f ? c : 0.5f - (rainLowestSize + 0.5f) * 2.0f * (0.5f - c);
}

float rainSizeFromHeight (float h) noexcept
{
    const float s = (std::log (fullRatio) * h - std::log (lowRatio)) / std::log (sizeRatio);
    return s >= 0.5f ? s : 0.5f - (0.5f - s) / (2.0f * (rainLowestSize + 0.5f));
}

RainVoice::RainVoice() noexcept
{
    body.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    body.setResonance (0.82f);
    body.setCutoffFrequency (780.0f);
}

// Whatever the scale or tuning puts a drop or the body on, it stays below Nyquist.
float RainVoice::belowNyquist (float hz) const noexcept
{
    if (! (hz > 1.0f))
        return 1.0f;
    return std::min (hz, 0.45f * sampleRate);
}

void RainVoice::seed (double newSampleRate, std::uint64_t seedValue) noexcept
{
    sampleRate = (float) newSampleRate;
    rng.seed (seedValue);
    tickRng.seed (seedValue ^ 0xE3BE2F1Aull);
    intensityDrift = { 0.0f, 18.0f, 0.3f };
    sizeDrift = { 0.0f, 30.0f, 0.16f };

    for (auto& d : drops)
        d = RainDrop {};

    hitCount = 0;
    controlCountdown = 0;
    rainIntensity = 0.0f;
    strikeCount = 0;
    strikeCountdown = 0.0f;
    dropRate = 0.0f;
    size = 0.5f;
    sampleIndex = 0;

    body.prepare ({ newSampleRate, 1024, 1 });
    body.reset();
    body.setType (juce::dsp::StateVariableTPTFilterType::bandpass);
    body.setResonance (0.82f);
    body.setCutoffFrequency (belowNyquist (780.0f));
    retunePending = 1;

    for (int i = 0; i < 300; ++i)
    {
        intensityDrift.step (0.1f, rng);
        sizeDrift.step (0.1f, rng);
    }
}

void RainVoice::setScale (const ScaleState& newScale) noexcept
{
    scale = newScale;
    retunePending = 0;
    body.setCutoffFrequency (belowNyquist ((float) scale.noteToHz (scale.stepByDegrees (scale.tonicNote (4), 0))));
}

int RainVoice::takeStrikes (float* out) noexcept
{
    const int n = std::clamp ((int) strikeCount, 0, maxStrikes);
    for (int i = 0; i < n; ++i)
        out[i] = strikes[(size_t) i];
    strikeCount = 0;
    return n;
}

void RainVoice::addStrike (float distance) noexcept
{
    if (strikeCount < maxStrikes)
        strikes[(size_t) strikeCount++] = distance;

    strikeCountdown = (1.0f - 0.72f * stormExcess) * (7.0f + 7.0f * rng.nextUnit());
}

void RainVoice::controlStep() noexcept
{
    const float dt = (float) controlInterval / sampleRate;

    intensityDrift.step (dt, rng);
    sizeDrift.step (dt, rng);

    rainIntensity = clamp01 (intensityDrift.value * climateRate + 0.34f + cellOffset);

    // The size wanders around the register, less the nearer the register sits to either end.
    const float v = expandSize (sizeRegister);
    const float breadth = 1.0f - std::abs (2.0f * sizeRegister - 1.0f);
    const float margin = 0.42f * (1.0f - breadth);
    const float raw = breadth * sizeDrift.value + v;
    const float lower = margin + 0.08f + (v - 0.5f);
    const float upper = 0.92f - margin + (v - 0.5f);
    size = std::max (lower, std::min (raw, upper));

    dropRate = 26.0f * rainIntensity * rainIntensity / sampleRate;

    strikeCountdown -= dt;
    if (strikeCountdown <= 0.0f)
    {
        const float energy = std::max (0.48f + 0.52f * stormExcess, rainIntensity);
        if (energy > 0.48f && dt * 0.28f * (energy - 0.48f) / 0.52f > rng.nextUnit())
        {
            // One draw places the strike; in a storm light rain keeps it far away.
            const float u = rng.nextUnit();
            float x = u;
            if (stormExcess > 0.0f)
            {
                const float j = clamp01 ((rainIntensity - 0.48f) / 0.52f);
                x = (0.55f + 0.45f * u) * (1.0f - j) + j * u;
            }
            addStrike (x);
        }
    }

    // The body's state is left to ring out between drops; keep it out of the denormal range.
    body.snapToZero();
}

void RainVoice::render (float* left, float* right, int n, float gain) noexcept
{
    for (int j = 0; j < n;)
    {
        if (controlCountdown <= 0)
        {
            controlStep();
            controlCountdown = controlInterval;
        }

        const int length = std::min (n - j, (int) controlCountdown);
        controlCountdown -= length;
        renderSpan (left + j, right + j, length, j, gain);
        j += length;
    }

    if (n > 0)
        sampleIndex = n - 1;
}

namespace
{
    // The sample (counted from `from`) after which a drop falls silent: the envelope steps exactly
    // as the drop's own rendering steps it. n + 1 when it outlasts the span.
    int lifeEnd (float env, float decay, int from, int n) noexcept
    {
        for (int j = from; j < n; ++j)
        {
            env *= decay;
            if (env < 0.0001f)
                return j + 1;
        }
        return n + 1;
    }
}

// A span holds no control step. The drops are rendered one at a time over their part of the span
// (a life: a slot from the sample its drop starts to the one it falls silent), their sines four
// at a time; the random streams are drawn in the order sample-by-sample rendering draws them, the
// new drops take the slots they would have taken, and the mix adds the drops in slot order.
void RainVoice::renderSpan (float* left, float* right, int n, int offset, float gain) noexcept
{
    int numLives = 0;
    int firstLife[maxDrops];      // the lives of each slot, linked in time order; -1 for none
    int lastLife[maxDrops];
    int slotEnd[maxDrops];        // where the slot's latest life ends (exclusive); -1 for none

    // A drop that sounds from `start` of the span in `slot`, as it is now.
    auto addLife = [&] (int slot, int start)
    {
        const auto& d = drops[(size_t) slot];
        auto& life = lives[(size_t) numLives];
        life.drop = d;
        life.start = start;
        life.next = -1;
        slotEnd[slot] = lifeEnd (d.env, d.decay, start, n);
        life.end = std::min (slotEnd[slot], n);

        if (lastLife[slot] >= 0)
            lives[(size_t) lastLife[slot]].next = numLives;
        else
            firstLife[slot] = numLives;
        lastLife[slot] = numLives++;
    };

    for (int k = 0; k < maxDrops; ++k)
    {
        firstLife[k] = lastLife[k] = slotEnd[k] = -1;
        if (drops[(size_t) k].active)
            addLife (k, 0);
    }

    // 1. New drops, sample by sample: a drop takes the first slot that is silent by then.
    for (int j = 0; j < n; ++j)
    {
        if (! (dropRate > rng.nextUnit()))
            continue;

        const bool plop = plopShare > rng.nextUnit();
        const float u2 = rng.nextUnit();
        const float sz = plop ? u2 : std::clamp (size + 0.24f * (2.0f * u2 - 1.0f), -rainLowestSize, 1.0f);

        int slot = -1;
        for (int k = 0; k < maxDrops && slot < 0; ++k)
            if (slotEnd[k] <= j)
                slot = k;

        sampleIndex = offset + j;
        if (slot >= 0 && startDrop (drops[(size_t) slot], plop, sz, -1.0f))
            addLife (slot, j);
    }

    // Lives in slot order, and in time order within a slot.
    int order[maxLives];
    int numOrdered = 0;
    for (int k = 0; k < maxDrops; ++k)
        for (int i = firstLife[k]; i >= 0; i = lives[(size_t) i].next)
            order[numOrdered++] = i;

    // 2. The ticks' noise: one draw per sounding tick and sample, in slot order.
    int numTicks = 0;
    int ticks[maxLives];
    for (int i = 0, noiseUsed = 0; i < numLives; ++i)
    {
        auto& life = lives[(size_t) order[i]];
        if (life.drop.isTick)
        {
            life.noise = noiseUsed;
            noiseUsed += life.end - life.start;
            ticks[numTicks++] = order[i];
        }
    }
    for (int j = 0; j < n && numTicks > 0; ++j)
        for (int t = 0; t < numTicks; ++t)
        {
            const auto& life = lives[(size_t) ticks[t]];
            if (life.start <= j && j < life.end)
                tickNoise[(size_t) (life.noise + j - life.start)] = tickRng.nextBipolar();
        }

    // 3. Every life over its samples, added in slot order.
    alignas (16) float l[controlInterval] {}, r[controlInterval] {};
    alignas (16) float out[controlInterval], phases[controlInterval], overtones[controlInterval], levels[controlInterval];

    for (int i = 0; i < numLives; ++i)
    {
        auto& life = lives[(size_t) order[i]];
        auto& d = life.drop;
        const int m = life.end - life.start;

        if (d.isTick)
        {
            const float* noiseIn = tickNoise.data() + life.noise;
            for (int j = 0; j < m; ++j)
            {
                const float noise = noiseIn[j] * d.env;
                const float y = d.a1 * d.y1 - d.a2 * d.y2 + (noise - d.x2) * d.b0;
                d.x2 = d.x1;
                d.x1 = noise;
                d.y2 = d.y1;
                d.y1 = y;
                d.env *= d.decay;
                out[j] = y * d.gain * d.tickGain;
            }
        }
        else
        {
            const bool overtone = d.overtoneAmp > 0.0f;
            for (int j = 0; j < m; ++j)
            {
                const float oldStep = d.step;
                d.phase += d.step;
                if (d.phase > twoPi)
                    d.phase -= twoPi;
                if (d.glide != 1.0f && oldStep < 2.4f)
                    d.step *= d.glide;
                d.env *= d.decay;
                phases[j] = d.phase;
                levels[j] = d.env;

                if (overtone)
                {
                    d.overtonePhase += d.overtoneStep;
                    if (d.overtonePhase > twoPi)
                        d.overtonePhase -= twoPi;
                    overtones[j] = d.overtonePhase;
                }
            }

            gloam::fastSinBlock (phases, phases, m);
            for (int j = 0; j < m; ++j)
                out[j] = phases[j] * levels[j] * d.gain;

            if (overtone)
            {
                gloam::fastSinBlock (overtones, overtones, m);
                for (int j = 0; j < m; ++j)
                    out[j] += overtones[j] * levels[j] * levels[j] * d.overtoneAmp;
            }
        }

        if (d.env < 0.0001f)
            d.active = 0;

        float* lOut = l + life.start;
        float* rOut = r + life.start;
        for (int j = 0; j < m; ++j)
        {
            lOut[j] += out[j] * d.panL;
            rOut[j] += out[j] * d.panR;
        }
    }

    // The last life of each slot is what the slot holds now.
    for (int k = 0; k < maxDrops; ++k)
        if (lastLife[k] >= 0)
            drops[(size_t) k] = lives[(size_t) lastLife[k]].drop;

    const bool hasBody = ! (deep || hearth || ice || radio);
    const float bodyGain = 0.3f * (cave ? 1.8f : 1.0f);
    for (int j = 0; j < n; ++j)
    {
        float lj = l[j], rj = r[j];
        if (hasBody)
        {
            const float b = body.processSample (0, 0.5f * (lj + rj)) * bodyGain;
            lj += b;
            rj += b;
        }
        left[j] += lj * gain;
        right[j] += rj * gain;
    }
}

void RainVoice::addDrop (bool plop, float s, float strength) noexcept
{
    for (auto& d : drops)
        if (! d.active)
        {
            startDrop (d, plop, s, strength);
            return;
        }
}

bool RainVoice::startDrop (RainDrop& drop, bool plop, float s, float strength) noexcept
{
    if (! std::isfinite (s))
        return false;

    // Frequency: plops move by octaves with the register and the plop pitch; ticks sit on the size
    // scale. CAVE plays them on the scale.
    float f;
    if (plop)
    {
        const float octaves = std::log2 (rainSizeHz (expandSize (sizeRegister)) / rainSizeHz (0.5f)) + plopPitch;
        f = std::max (plopBaseHz * std::pow (plopRatio, s) * std::exp2 (octaves), 95.0f);
    }
    else
    {
        f = rainSizeHz (s);
    }

    const float fp = belowNyquist (cave ? (float) scale.noteToHz (scale.nearestNote (f)) : f);

    // Decay time F (seconds) and loudness u: low ticks ring longer and louder, like plops.
    const float u1 = rng.nextUnit();
    float F = 0.035f + 0.055f * u1;
    float u = 1.4f;
    if (! plop)
    {
        const float G = 0.006f + 0.029f * u1;
        if (f < 1300.0f)
        {
            const float H = clamp01 (std::log (1300.0f / f) / std::log (1300.0f / 460.0f));
            F = G + (F - G) * H;
            u = 1.0f + 0.4f * H;
        }
        else
        {
            F = G;
            u = 1.0f;
        }
    }
    const float unshapedDecay = F;

    if (strength < 0.0f)
        strength = 0.25f + 0.75f * rng.nextUnit();

    auto& d = drop;
    d.active = 1;
    d.phase = 0.0f;
    d.env = 1.0f;
    d.glide = 1.0f;
    d.step = twoPi * fp / sampleRate;
    d.isTick = hearth;
    d.tickGain = 7.0f;
    d.overtoneAmp = 0.0f;

    bool overtone = false;
    bool resonator = false;
    float fr = 0.0f, R = 0.0f;
    const float H2 = clamp01 ((u - 1.0f) / 0.4f);

    if (deep)
    {
        F *= 1.7f;
        d.glide = (float) std::exp2 ((0.45 - 0.2 * H2) / (3.0 * F * sampleRate));
    }
    else if (cave)
    {
        F *= 0.8f;
        d.glide = (float) std::exp2 (0.12 / (3.0 * F * sampleRate));
    }
    else if (ice)
    {
        if (u > 1.2f)
        {
            d.isTick = 1;
            d.tickGain = 4.0f;
            F *= 0.8f;
            fr = fp / 2.0f;
            R = std::exp (-0.9f * pi * fr / sampleRate);
            resonator = true;
        }
        else
        {
            F *= 1.4f;
            if (2.76f * fp < 0.45f * sampleRate)
            {
                d.overtoneStep = twoPi * 2.76f * fp / sampleRate;
                d.overtonePhase = 0.0f;
                overtone = true;
            }
        }
    }
    else if (radio)
    {
        if (u > 1.2f)
        {
            d.isTick = 1;
            d.tickGain = 4.2f;
            F *= 0.3f;
            fr = std::min (2.0f * fp, 0.4f * sampleRate);
            R = std::exp (-twoPi * fr / sampleRate);
            resonator = true;
        }
        else
        {
            F *= 0.7f;
            d.glide = (float) std::exp2 (-1.2 / (3.0 * F * sampleRate));
        }
    }
    else if (hearth)
    {
        F *= 0.25f + 0.35f * H2;
        fr = fp;
        R = std::exp (-pi * (0.55f - 0.25f * H2) * fp / sampleRate);
        resonator = true;
    }

    if (resonator)
    {
        d.a1 = 2.0f * R * std::cos (twoPi * fr / sampleRate);
        d.a2 = R * R;
        d.b0 = 1.0f - R;
        d.y1 = d.y2 = d.x1 = d.x2 = 0.0f;
    }

    d.decay = std::exp (-1.0f / (F * sampleRate));
    d.gain = u * strength * 0.3f;
    d.overtoneAmp = overtone ? 0.35f * d.gain : 0.0f;

    const float pan = rng.nextUnit();
    d.panL = std::sqrt (1.0f - pan);
    d.panR = std::sqrt (pan);

    if (hitCount < maxHits)
        hits[(size_t) hitCount++] = { heightOf (fp), d.gain / 0.3f };

    if (noteQueue != nullptr)
        noteQueue->noteFor (sampleIndex, scale.nearestNote (f), (int) (d.gain * 90.0f / 0.3f + 30.0f), midiChannel,
                            (int) (3.0f * unshapedDecay * sampleRate));
    return true;
}
