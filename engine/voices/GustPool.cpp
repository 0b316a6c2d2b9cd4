#include "engine/voices/GustPool.h"
#include "engine/voices/Lanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr float pi = 3.14159265358979f;
    constexpr float twoPi = 2.0f * pi;
    constexpr float speedOfSoundKmPerSecond = 0.343f;

    // Nothing the pool tunes may reach Nyquist, whatever the rate.
    float belowNyquist (float hz, float rate) noexcept { return std::min (hz, 0.45f * rate); }

    float clamp01 (float x) noexcept { return std::min (1.0f, std::max (0.0f, x)); }

    // Tiny filter states are set to zero, so a silent pool never computes with denormals.
    void flushTiny (float& x) noexcept
    {
        if (std::abs (x) < 1.0e-20f)
            x = 0.0f;
    }

    // Crackle: short bipolar bursts separated by gaps, fading over the crackle's length, through a
    // two-pole click smoothing.
    void crackleStep (RumbleVoice& v, WorldRng& rng, float clickCoef) noexcept
    {
        float t = 0.0f;
        if (v.crackleLeft > 0)
        {
            --v.crackleLeft;
            if (v.burstLeft > 0)
            {
                const float u = 1.0f - (float) v.burstLeft / (float) v.burstLength;
                t = (1.0f - 2.0f * u) * v.burstAmp * std::min (u / 0.12f, 1.0f);
                --v.burstLeft;
            }
            else if (--v.gapLeft <= 0)
            {
                v.burstLength = std::max (6, (int) ((0.6f + 0.8f * rng.nextUnit()) * (float) v.burstBase));
                v.burstLeft = v.burstLength;
                const float shape = v.firstBurst
                                        ? 1.0f
                                        : (0.35f + 0.65f * rng.nextUnit())
                                              * (0.25f + 0.75f * (float) v.crackleLeft / (float) v.crackleLength);
                v.burstAmp = v.restrikeLevel * v.crackAmp * shape;
                v.firstBurst = 0;
                v.gapLeft = (int) ((0.3f + 1.4f * rng.nextUnit()) * (float) v.gapBase);
            }
        }

        // At rest (no burst, both states zero) the click smoothing stays zero: skipped.
        if (t != 0.0f || v.click1 != 0.0f || v.click2 != 0.0f)
        {
            v.click1 += (t - v.click1) * clickCoef;
            v.click2 += (v.click1 - v.click2) * clickCoef;

            // Between crackles the click smoothing decays towards zero; it is set there once
            // inaudible so that it never computes with denormals.
            if (v.crackleLeft <= 0 && std::abs (v.click1) < 1.0e-15f && std::abs (v.click2) < 1.0e-15f)
                v.click1 = v.click2 = 0.0f;
        }
    }

    // Slots' values, four to a lane group, into lanes.
    inline void loadGroups (gloam::Lanes4* to, const float* from, int groups) noexcept
    {
        for (int g = 0; g < groups; ++g)
            to[g] = gloam::Lanes4::load (from + 4 * g);
    }
}

GustPool::GustPool() noexcept
{
    // The output filter keeps its construction values until prepare; the smoothing
    // coefficients start at their values for the default rate.
    setCoefficients();
}

void GustPool::setCoefficients() noexcept
{
    releaseCoef = 1.0f - std::exp (-1.0f / (1.5f * sampleRate));
    crackleCoef = 1.0f - std::exp (-twoPi * belowNyquist (1200.0f, sampleRate) / sampleRate);
    crackleCoefRadio = 1.0f - std::exp (-twoPi * std::min (0.4f * sampleRate, 5000.0f) / sampleRate);
}

void GustPool::prepare (float newSampleRate, std::uint64_t seed) noexcept
{
    jassert (newSampleRate > 0.0f);
    sampleRate = newSampleRate;
    rng.seed (seed);
    pendingCount = 0;

    // Whole voices, their noise states included: a pool prepared with a seed sounds the same
    // whatever it played before.
    for (auto& v : voices)
        v = RumbleVoice {};

    thunderLevel = 0.0f;
    thunderSmooth = 0.0f;
    lastStrikeDistance = 1.0f;
    rate = 1.0f;
    pitch = 0.0f;
    setCoefficients();

    // 50 Hz high-pass (Q 1/sqrt 2) that keeps the rumble's sub-sonic drift out of the mix.
    const float w = twoPi * belowNyquist (50.0f, sampleRate) / sampleRate;
    const float cosW = std::cos (w);
    const float alpha = std::sin (w) / std::sqrt (2.0f);
    const float norm = 1.0f / (1.0f + alpha);
    b0 = (1.0f + cosW) * 0.5f * norm;
    b1 = -(1.0f + cosW) * norm;
    b2 = b0;
    a1 = -2.0f * cosW * norm;
    a2 = (1.0f - alpha) * norm;
    leftState1 = leftState2 = rightState1 = rightState2 = 0.0f;
}

void GustPool::spawn (float x) noexcept
{
    if (! std::isfinite (x))
        return;

    x = clamp01 (x);
    lastStrikeDistance = x;
    pendingCount = 0;

    auto U = [this] { return rng.nextUnit(); };

    // Where the channel touches the ground (km; the listener is at the origin, z is height),
    // and which way the cloud runs.
    const float groundDistance = 0.25f * std::pow (36.0f, x);
    const float theta = (2.0f * U() - 1.0f) * pi;
    float px = groundDistance * std::cos (theta);
    float py = groundDistance * std::sin (theta);
    float pz = 0.0f;

    const float phi = (2.0f * U() - 1.0f) * pi;
    float dx = std::cos (phi), dy = std::sin (phi);

    const std::int32_t restrikes = (std::int32_t) (4.0f * U()) % 4;
    const float restrikeInterval = (40.0f + 50.0f * U()) / 1000.0f;

    float minDelay = 1.0e9f;

    for (int i = 0; i < strikeSources; ++i)
    {
        const bool channel = i < channelSegments;
        const float prevX = px, prevY = py, prevZ = pz;
        const float ua = U(), ub = U(), uc = U();

        if (channel)
        {
            pz += (0.6f + 0.8f * uc) * 0.140625f;
            py += (2.0f * ub - 1.0f) * 0.55f;
            px += (2.0f * ua - 1.0f) * 0.55f;
        }
        else
        {
            const float psi = (2.0f * ua - 1.0f) * 0.5f;
            const float c = std::cos (psi), s = std::sin (psi);
            const float turnedX = c * dx - s * dy;
            const float turnedY = c * dy + s * dx;
            dx = turnedX;
            dy = turnedY;
            py += (2.0f * uc - 1.0f) * 0.15f + 0.5f * dy;
            px += (2.0f * ub - 1.0f) * 0.15f + 0.5f * dx;
            pz += (2.0f * U() - 1.0f) * 0.25f;
        }

        const float dist = std::sqrt (px * px + py * py + pz * pz);
        const float sx = px - prevX, sy = py - prevY, sz = pz - prevZ;
        const float segment = std::sqrt (sx * sx + sy * sy + sz * sz);
        const float cosine = (sx * px + sy * py + sz * pz) / ((segment + 1.0e-6f) * (dist + 1.0e-6f));
        const float across = std::sqrt (1.0f - std::min (1.0f, std::max (0.0f, cosine * cosine)));
        const float facing = 0.35f + 0.65f * across;

        auto& src = pending[(size_t) i];
        src.delay = dist / speedOfSoundKmPerSecond;
        minDelay = std::min (minDelay, src.delay);

        // Loudness falls with the square root of distance; a source right at the listener
        // would be infinitely loud, so the distance is floored at one metre.
        const float nearness = std::sqrt (0.25f / std::max (dist, 0.001f));
        const float ue = U();

        if (channel)
        {
            const float kink = ue < 0.12f ? 2.0f : 1.0f;
            src.gain = nearness * (1.4f - 0.8f * (float) i / 32.0f) * (0.55f + 0.9f * U()) * kink * facing;
            src.brightness = 1.0f;
        }
        else
        {
            src.gain = nearness * (0.4f + 1.2f * ue) * 0.6f * facing;
            src.brightness = 0.6f;
        }

        src.lateral = dist > 0.001f ? px / std::sqrt (px * px + py * py + 0.0001f) : 0.0f;

        const float far = clamp01 (dist / 9.0f);
        src.attack = 0.012f + 0.338f * far;
        src.decay = (0.35f + 1.05f * far) * (0.7f + 0.6f * U()) * (channel ? 1.0f : 1.5f);
        src.isChannel = channel ? 1 : 0;
        src.distance = dist;
        src.restrikes = channel ? restrikes : 0;
        src.restrikeInterval = restrikeInterval;
    }

    // The nearest source is heard at once.
    for (int i = 0; i < strikeSources; ++i)
        pending[(size_t) i].delay -= minDelay;

    pendingCount = strikeSources;

    // Echoes off the landscape: later, softer, darker, longer, from the other side.
    for (int group = 0; group < echoGroups; ++group)
    {
        const float echoDelay = (0.7f + 1.9f * U()) * (float) (group + 1) * 0.8f;
        const float echoGain = 0.3f * std::pow (0.6f, (float) group);

        for (int e = 0; e < echoesPerGroup; ++e)
        {
            const int from = (int) (56.0f * U()) % strikeSources;
            ThunderSource echo = pending[(size_t) from];
            echo.delay += 0.15f * U() + echoDelay;
            echo.gain *= echoGain;
            echo.brightness *= 0.35f;
            echo.lateral *= -0.7f;
            echo.decay *= 1.4f;
            echo.isChannel = 0;
            echo.restrikes = 0;
            pending[(size_t) pendingCount++] = echo;
        }
    }

    // The loudest source of an overhead strike has gain 1, of the farthest 0.3025.
    float loudest = 1.0e-6f;
    for (int i = 0; i < pendingCount; ++i)
        loudest = std::max (loudest, pending[(size_t) i].gain);

    const float scale = (1.0f - 0.45f * x) * (0.55f + 0.45f * (1.0f - x)) / loudest;
    for (int i = 0; i < pendingCount; ++i)
    {
        pending[(size_t) i].gain *= scale;
        pending[(size_t) i].delay *= sampleRate;
    }
}

void GustPool::applyTone (RumbleVoice& v) const noexcept
{
    // Far sources are darker. The bend scales every distance by 3^pitch: a positive bend moves
    // the roll away (darker, softer, less crackle), a negative one brings it near, matching the
    // distance the hand wind shows for its pull.
    const float p = std::pow (3.0f, pitch);
    const float a = p * v.distance;
    const float cutoff = std::min (1500.0f, std::max (60.0f, 1500.0f * v.brightness / std::max (a, 1.0e-6f)));
    const float lowHz = belowNyquist (1.55f * cutoff * (muffled ? 0.35f : 1.0f), sampleRate);
    v.lpCoef = 1.0f - std::exp (-twoPi * lowHz / sampleRate);
    const float poleHz = belowNyquist (220.0f - 110.0f * clamp01 (a / 3.0f), sampleRate);
    v.noisePole = std::exp (-twoPi * poleHz / sampleRate);
    v.noiseInput = 6.0f * (1.0f - v.noisePole) * (0.5f + 0.5f * clamp01 (a / 2.2f));
    v.gain = v.baseGain / std::sqrt (p);
}

RumbleVoice& GustPool::startVoice (const ThunderSource& s) noexcept
{
    RumbleVoice* chosen = nullptr;
    for (auto& v : voices)
    {
        if (! v.active)
        {
            chosen = &v;
            break;
        }
    }

    if (chosen == nullptr)
    {
        chosen = &voices[0];
        for (auto& v : voices)
            if (v.gain * v.env < chosen->gain * chosen->env)
                chosen = &v;
    }

    auto& v = *chosen;
    v.active = 1;
    v.attacking = 1;
    v.env = 0.0f;
    v.attackCoef = 1.0f - std::exp (-1.0f / (s.attack * sampleRate));
    v.decayCoef = std::exp (-1.0f / (s.decay * sampleRate));
    v.decayPerSample = std::pow (v.decayCoef, rate);
    v.distance = s.distance;
    v.baseGain = s.gain;
    v.brightness = s.brightness;
    applyTone (v);
    v.lp1 = v.lp2 = v.click1 = v.click2 = 0.0f;

    const float theta = (1.0f + 0.85f * s.lateral) * pi * 0.25f;
    v.panL = std::cos (theta);
    v.panR = std::sin (theta);

    // Near channel segments crack before they rumble.
    const float a = std::pow (3.0f, pitch) * s.distance;
    const float c = (s.isChannel && a < 2.2f) ? 1.0f - a / 2.2f : 0.0f;
    v.crackAmp = 2.0f * c * v.gain;

    if (c > 0.0f)
    {
        v.burstBase = std::max (6, (int) (std::sqrt (std::max (a, 0.05f)) * 0.003f * sampleRate));
        v.gapBase = (int) (0.009f * sampleRate);
        v.burstLeft = 0;
        v.gapLeft = 0;
        v.firstBurst = 1;
        v.crackleLength = (int) ((60.0f + 160.0f * c) / 1000.0f * sampleRate);
        v.crackleLeft = v.crackleLength;
    }
    else
    {
        v.crackleLeft = 0;
    }

    v.restrikes = s.restrikes;
    v.restrikeLevel = 1.0f;
    v.restrikeInterval = std::max (1, (int) (s.restrikeInterval * sampleRate));
    v.restrikeCountdown = v.restrikeInterval;
    return v;
}

void GustPool::setRate (float r) noexcept
{
    if (! std::isfinite (r))
        return;

    rate = std::min (2.0f, std::max (0.0f, r));
    for (auto& v : voices)
        if (v.active)
            v.decayPerSample = std::pow (v.decayCoef, rate);
}

void GustPool::setPitch (float p) noexcept
{
    if (! std::isfinite (p))
        return;

    p = std::min (1.0f, std::max (-1.0f, p));
    if (p == pitch)
        return;

    pitch = p;
    for (auto& v : voices)
        if (v.active)
            applyTone (v);
}

bool GustPool::isIdle() const noexcept
{
    if (pendingCount > 0 || thunderLevel != 0.0f || thunderSmooth != 0.0f)
        return false;

    if (leftState1 != 0.0f || leftState2 != 0.0f || rightState1 != 0.0f || rightState2 != 0.0f)
        return false;

    for (const auto& v : voices)
        if (v.active)
            return false;

    return true;
}

void GustPool::render (float* left, float* right, int n, float gain) noexcept
{
    auto& run = *box.scratch;
    jassert (left != nullptr && right != nullptr);
    if (left == nullptr || right == nullptr || n <= 0)
        return;

    // Nothing pending, nothing sounding and the output filter at rest: the pool adds silence.
    if (isIdle())
        return;

    const float clickCoef = radio ? crackleCoefRadio : crackleCoef;

    // At the pool's normal speed each countdown step takes exactly 1 off a delay (exact in float
    // below 2^23 samples), so the sample on which the next source is due is known in advance: the
    // waiting sources are then only touched on that sample and at the end of the call, with the
    // steps they missed taken in one subtraction that gives the same value.
    bool countInOne = rate == 1.0f;
    for (int j = 0; j < pendingCount && countInOne; ++j)
        countInOne = pending[(size_t) j].delay < 8388608.0f;

    int counted = -1;       // the last sample whose countdown step the waiting sources have taken
    int nextDue = n;        // the sample on which the next source is due
    auto findNextDue = [this, &counted, &nextDue, n]
    {
        float soonest = 8388608.0f;
        for (int j = 0; j < pendingCount; ++j)
            soonest = std::min (soonest, pending[(size_t) j].delay);
        nextDue = pendingCount > 0 ? counted + std::max (1, (int) std::ceil (soonest)) : n;
    };
    auto takeCountedSteps = [this, &counted] (int upTo)
    {
        const float steps = (float) (upTo - counted);
        for (int j = 0; j < pendingCount; ++j)
            pending[(size_t) j].delay -= steps;
        counted = upTo;
    };
    // Away from the normal speed every waiting source counts down once per sample.
    auto countDown = [this]
    {
        bool due = false;
        for (int j = 0; j < pendingCount; ++j)
        {
            pending[(size_t) j].delay -= rate;
            due |= pending[(size_t) j].delay <= 0.0f;
        }
        return due;
    };

    if (countInOne)
        findNextDue();

    bool countedAhead = false;   // the sources have already counted down for sample i

    for (int i = 0; i < n;)
    {
        // Sources whose sound has travelled far enough start a voice, in slot order, the last
        // waiting source taking the slot of each one that starts.
        bool anyDue = false;
        if (countInOne)
        {
            if (i == nextDue)
            {
                takeCountedSteps (i);
                anyDue = true;
            }
        }
        else
        {
            anyDue = countedAhead || countDown();
            countedAhead = false;
        }

        if (anyDue)
        {
            for (int j = 0; j < pendingCount;)
            {
                auto& src = pending[(size_t) j];
                if (src.delay <= 0.0f)
                {
                    startVoice (src);
                    src = pending[(size_t) (pendingCount - 1)];
                    --pendingCount;
                }
                else
                {
                    ++j;
                }
            }

            if (countInOne)
                findNextDue();
        }

        // The run goes on until a source is due or a voice re-strikes (the re-strike being its
        // last sample).
        int end = std::min (n, i + maxRun);
        for (const auto& v : voices)
            if (v.active && v.restrikes > 0)
                end = std::min (end, i + std::max (1, v.restrikeCountdown));

        if (countInOne)
        {
            end = std::min (end, nextDue);
        }
        else
        {
            for (int s = i + 1; s < end; ++s)
            {
                if (countDown())
                {
                    end = s;
                    countedAhead = true;
                    break;
                }
            }
        }

        end = std::max (end, i + 1);
        const int length = end - i;
        renderRun (length, clickCoef);

        for (int k = 0; k < length; ++k)
        {
            thunderLevel = std::min (1.0f, run.peak[k]);
            thunderSmooth += (thunderLevel - thunderSmooth) * (thunderLevel > thunderSmooth ? 0.02f : releaseCoef);

            const float outL = run.sumL[k];
            const float yL = b0 * outL + leftState1;
            leftState1 = b1 * outL - a1 * yL + leftState2;
            leftState2 = b2 * outL - a2 * yL;

            const float outR = run.sumR[k];
            const float yR = b0 * outR + rightState1;
            rightState1 = b1 * outR - a1 * yR + rightState2;
            rightState2 = b2 * outR - a2 * yR;

            left[i + k] += gain * yL;
            right[i + k] += gain * yR;
        }

        i = end;
    }

    if (countInOne && counted < n - 1)
        takeCountedSteps (n - 1);

    // Once everything has ended, the filter's and the meter's tails are let down to zero.
    if (thunderLevel == 0.0f && pendingCount == 0)
    {
        flushTiny (leftState1);
        flushTiny (leftState2);
        flushTiny (rightState1);
        flushTiny (rightState2);
        flushTiny (thunderSmooth);
    }
}

void GustPool::renderRun (int length, float clickCoef) noexcept
{
    auto& run = *box.scratch;
    jassert (length > 0 && length <= maxRun);

    int slots = 0;
    for (int v = 0; v < numVoices; ++v)
        if (voices[(size_t) v].active)
            run.voiceOf[slots++] = v;

    if (slots == 0)
    {
        std::fill (run.peak, run.peak + length, 0.0f);
        std::fill (run.sumL, run.sumL + length, 0.0f);
        std::fill (run.sumR, run.sumR + length, 0.0f);
        return;
    }

    runEnvelopes (slots, length);
    drawRun (slots, length, clickCoef);
    filterRun (slots, length);
}

// The envelopes of the sounding voices over the run, four voices side by side: attack or decay,
// the end of a voice that has decayed away, and a re-strike on the run's last sample. Fills the
// envelope heard on each sample (0 once a voice has ended), the loudest voice of each sample and
// how long each slot sounds.
void GustPool::runEnvelopes (int slots, int length) noexcept
{
    auto& run = *box.scratch;
    using gloam::Lanes4;
    constexpr int groupsMax = maxSlots / 4;
    const int groups = (slots + 3) / 4;

    alignas (16) float env[maxSlots], attackStep[maxSlots], decay[maxSlots], gains[maxSlots];
    alignas (16) float attacking[maxSlots], sounding[maxSlots];

    for (int s = 0; s < groups * 4; ++s)
    {
        const bool used = s < slots;
        const RumbleVoice idle {};
        const auto& v = used ? voices[(size_t) run.voiceOf[s]] : idle;
        env[s] = v.env;
        attackStep[s] = v.attackCoef * rate;
        decay[s] = v.decayPerSample;
        gains[s] = v.gain;
        attacking[s] = Lanes4::maskLane (used && v.attacking);
        sounding[s] = Lanes4::maskLane (used);
        run.heardFor[s] = used ? length : 0;
        run.restrikesAtEnd[s] = 0;
    }

    Lanes4 E[groupsMax], AC[groupsMax], D[groupsMax], G[groupsMax], A[groupsMax], S[groupsMax];
    loadGroups (E, env, groups);
    loadGroups (AC, attackStep, groups);
    loadGroups (D, decay, groups);
    loadGroups (G, gains, groups);
    loadGroups (A, attacking, groups);
    loadGroups (S, sounding, groups);

    const auto one = Lanes4::splat (1.0f);
    const auto attackTop = Lanes4::splat (0.985f);
    const auto silence = Lanes4::splat (0.001f);
    const auto zero = Lanes4::splat (0.0f);

    for (int k = 0; k < length; ++k)
    {
        auto peak = zero;
        float* heardEnv = run.env + k * maxSlots;

        for (int g = 0; g < groups; ++g)
        {
            const auto e = E[g];
            const auto attacked = e + AC[g] * (one - e);
            const auto decayed = e * D[g];
            const auto next = select (A[g], attacked, decayed);
            const auto ends = S[g] & andNot (A[g], lessThan (decayed, silence));

            E[g] = select (S[g], next, e);
            A[g] = select (S[g], andNot (greaterThan (attacked, attackTop), A[g]), A[g]);
            S[g] = andNot (ends, S[g]);

            const auto heard = S[g] & next;
            heard.store (heardEnv + 4 * g);
            peak = maxOf (G[g] * heard, peak);

            if (const int ended = ends.bits())
                for (int l = 0; l < 4; ++l)
                    if (ended & (1 << l))
                        run.heardFor[4 * g + l] = k;
        }

        alignas (16) float p[4];
        peak.store (p);
        run.peak[k] = std::max (std::max (p[0], p[1]), std::max (p[2], p[3]));
    }

    for (int g = 0; g < groups; ++g)
    {
        E[g].store (env + 4 * g);
        A[g].store (attacking + 4 * g);
    }

    for (int s = 0; s < slots; ++s)
    {
        auto& v = voices[(size_t) run.voiceOf[s]];
        v.env = env[s];
        v.attacking = (std::uint8_t) std::signbit (attacking[s]);

        if (v.restrikes > 0)
            v.restrikeCountdown -= run.heardFor[s];

        if (run.heardFor[s] < length)
        {
            v.active = 0;
            continue;
        }

        if (v.restrikes > 0)
        {
            if (v.restrikeCountdown <= 0)
            {
                // A re-strike lifts the envelope back up (less each time); its crackle is set off
                // while the random values are drawn.
                --v.restrikes;
                v.restrikeCountdown = v.restrikeInterval;
                v.attacking = 0;
                v.env = std::max (v.env, v.restrikeLevel * 0.6f);
                run.env[(length - 1) * maxSlots + s] = v.env;
                run.peak[length - 1] = std::max (run.peak[length - 1], v.gain * v.env);
                run.restrikesAtEnd[s] = 1;
            }
        }
    }
}

// The shared random source, drawn in the order a sample-by-sample loop takes it: on each sample,
// voice by voice, the noise value and then whatever the voice's crackle needs.
void GustPool::drawRun (int slots, int length, float clickCoef) noexcept
{
    auto& run = *box.scratch;
    bool anyCrackle = false;
    bool allHeard = true;
    for (int s = 0; s < slots; ++s)
    {
        const auto& v = voices[(size_t) run.voiceOf[s]];
        run.crackling[s] = (std::uint8_t) (v.crackleLeft > 0 || v.click1 != 0.0f || v.click2 != 0.0f || run.restrikesAtEnd[s]);
        anyCrackle |= run.crackling[s] != 0;
        allHeard &= run.heardFor[s] == length;
    }

    if (! anyCrackle && allHeard)
    {
        auto r = rng;
        for (int k = 0; k < length; ++k)
        {
            float* w = run.noise + k * maxSlots;
            for (int s = 0; s < slots; ++s)
                w[s] = r.nextBipolar();
        }
        rng = r;
        return;
    }

    if (anyCrackle)
        std::fill (run.click, run.click + length * maxSlots, 0.0f);

    auto r = rng;
    for (int k = 0; k < length; ++k)
    {
        float* w = run.noise + k * maxSlots;
        for (int s = 0; s < slots; ++s)
        {
            if (k >= run.heardFor[s])
                continue;

            if (! run.crackling[s])
            {
                w[s] = r.nextBipolar();
                continue;
            }

            auto& v = voices[(size_t) run.voiceOf[s]];
            if (run.restrikesAtEnd[s] && k == length - 1)
            {
                v.restrikeLevel *= 0.6f;
                if (v.crackAmp > 0.0f)
                {
                    v.crackleLeft = v.crackleLength;
                    v.burstLeft = 0;
                    v.gapLeft = 0;
                    v.firstBurst = 1;
                }
            }

            w[s] = r.nextBipolar();
            crackleStep (v, r, clickCoef);
            run.click[k * maxSlots + s] = v.click2;
        }
    }
    rng = r;
}

// Each voice's coloured noise through its two low-passes under its envelope, four voices side by
// side, then the voices' outputs panned and summed in voice order.
void GustPool::filterRun (int slots, int length) noexcept
{
    auto& run = *box.scratch;
    using gloam::Lanes4;
    constexpr int groupsMax = maxSlots / 4;
    const int groups = (slots + 3) / 4;

    alignas (16) float noise[maxSlots], lp1[maxSlots], lp2[maxSlots], pole[maxSlots], input[maxSlots];
    alignas (16) float coef[maxSlots], gains[maxSlots], heardFor[maxSlots];
    float panL[maxSlots], panR[maxSlots];
    bool anyCrackle = false;

    for (int s = 0; s < groups * 4; ++s)
    {
        const bool used = s < slots;
        const RumbleVoice idle {};
        const auto& v = used ? voices[(size_t) run.voiceOf[s]] : idle;
        noise[s] = v.noise;
        lp1[s] = v.lp1;
        lp2[s] = v.lp2;
        pole[s] = v.noisePole;
        input[s] = v.noiseInput;
        coef[s] = v.lpCoef;
        gains[s] = v.gain;
        heardFor[s] = (float) run.heardFor[s];
        panL[s] = v.panL;
        panR[s] = v.panR;
        anyCrackle |= used && run.crackling[s];
    }

    Lanes4 N[groupsMax], L1[groupsMax], L2[groupsMax];
    loadGroups (N, noise, groups);
    loadGroups (L1, lp1, groups);
    loadGroups (L2, lp2, groups);

    const auto zero = Lanes4::splat (0.0f);
    const auto muffledGain = Lanes4::splat (1.4f);
    const auto radioGain = Lanes4::splat (1.5f);

    for (int k = 0; k < length; ++k)
    {
        const auto now = Lanes4::splat ((float) k);
        const float* w = run.noise + k * maxSlots;
        const float* e = run.env + k * maxSlots;
        const float* c = run.click + k * maxSlots;

        for (int g = 0; g < groups; ++g)
        {
            const auto P = Lanes4::load (pole + 4 * g);
            const auto C = Lanes4::load (coef + 4 * g);
            const auto nextNoise = P * N[g] + Lanes4::load (input + 4 * g) * Lanes4::load (w + 4 * g);
            const auto next1 = L1[g] + (nextNoise - L1[g]) * C;
            const auto next2 = L2[g] + (next1 - L2[g]) * C;

            const auto sounds = lessThan (now, Lanes4::load (heardFor + 4 * g));
            N[g] = select (sounds, nextNoise, N[g]);
            L1[g] = select (sounds, next1, L1[g]);
            L2[g] = select (sounds, next2, L2[g]);

            const auto body = next2 * Lanes4::load (e + 4 * g) * Lanes4::load (gains + 4 * g);
            const auto click = anyCrackle ? Lanes4::load (c + 4 * g) : zero;
            const auto o = sounds & (muffled ? muffledGain * body : radio ? radioGain * click : body + click);

            alignas (16) float lanes[4];
            o.store (lanes);
            for (int l = 0; l < 4; ++l)
                run.out[4 * g + l][k] = lanes[l];
        }
    }

    for (int g = 0; g < groups; ++g)
    {
        N[g].store (noise + 4 * g);
        L1[g].store (lp1 + 4 * g);
        L2[g].store (lp2 + 4 * g);
    }

    for (int s = 0; s < slots; ++s)
    {
        auto& v = voices[(size_t) run.voiceOf[s]];
        v.noise = noise[s];
        v.lp1 = lp1[s];
        v.lp2 = lp2[s];
    }

    // Summed in voice order, as each sample's mix always was; a voice that has ended adds zero.
    std::fill (run.sumL, run.sumL + length, 0.0f);
    std::fill (run.sumR, run.sumR + length, 0.0f);
    for (int s = 0; s < slots; ++s)
    {
        const float* o = run.out[s];
        const float pl = panL[s], pr = panR[s];
        for (int k = 0; k < length; ++k)
        {
            run.sumL[k] += o[k] * pl;
            run.sumR[k] += o[k] * pr;
        }
    }
}
