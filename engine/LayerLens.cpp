#include "engine/LayerLens.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586476925286766559;

    // Position limits in the form the lens uses throughout: below `lo` (or not a number) goes to
    // lo, anything else is capped at `hi`.
    double limitPosition (double x, double lo, double hi) noexcept
    {
        if (! (x >= lo))
            return lo;
        return std::min (hi, x);
    }

    template <typename T>
    T finiteOr (T x, T fallback) noexcept
    {
        return std::isfinite (x) ? x : fallback;
    }
}

void LayerLens::reset (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;

    state = Follow;
    mix = 0.0f;
    targetStrength = 1.0f;
    toneLeft = 0.0f;
    toneRight = 0.0f;

    held.exchange (0);
    strength.exchange (1.0f);
    tone.exchange (0.0f);
    looping.exchange (0);
    outState.exchange (Follow);
    outGain.exchange (0.0f);
}

void LayerLens::render (LayerLens& lens, float* outLeft, float* outRight, const float* dryLeft,
                        const float* dryRight, int n, const LayerRing& ring, double playEnd, float gain) noexcept
{
    // The view sets `held` last when it grips and releases, so reading it first sees the fields
    // that were written with it.
    const bool isHeld = lens.held.load() != 0;
    const double gripNow = lens.gripPos.load();
    const float strengthNow = finiteOr (lens.strength.load(), 1.0f);
    const float toneNow = finiteOr (lens.tone.load(), 0.0f);
    const bool isLooping = lens.looping.load() != 0;
    const float massNow = finiteOr (lens.mass.load(), 0.5f);
    const double loopStartNow = lens.loopStart.load();
    const double loopEndNow = lens.loopEnd.load();

    // At rest (following the play head, fully faded back, not gripped) the lens only lets the
    // layer through: none of the weight, grip or loop arithmetic below would change a thing.
    if (! isHeld && lens.state == Follow && lens.mix == 0.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            outLeft[i] += dryLeft[i];
            outRight[i] += dryRight[i];
        }

        lens.outState.store (lens.state, std::memory_order_relaxed);
        lens.outPos.store (lens.pos, std::memory_order_relaxed);
        lens.outVelocity.store (lens.velocity, std::memory_order_relaxed);
        lens.outGain.store (0.0f, std::memory_order_relaxed);
        return;
    }

    // 1. Bounds from the ring.
    const auto w64 = ring.writePos.load (std::memory_order_acquire);
    const auto size64 = (std::uint64_t) ring.size;
    const double w = (double) w64;
    const double lo = w64 > size64 ? (double) (w64 - size64 + 4096) : 4.0;

    // 2. Weight.
    const double m = std::clamp ((double) massNow, 0.0, 1.0);
    const double a = (m - 0.5) * 2.0;
    double glideTime = 1.4 * std::pow (3.0, a);
    double springHz = 2.2 * std::pow (2.0, -a);
    double smoothTime = 0.03;
    if (lens.heavy)
    {
        glideTime *= 1.6;
        springHz *= 0.5;
        smoothTime = 0.09;
    }
    const double throwThreshold = 0.35 * std::pow (3.0, -a);

    // 3. Grip clamp.
    const double g = limitPosition (gripNow, lo, w - 64.0);

    // 4. Transitions.
    if (isHeld && lens.state != Held)
    {
        if (lens.state == Follow)
        {
            lens.pos = g;
            lens.velocity = 0.0;
            lens.toneLeft = 0.0f;
            lens.toneRight = 0.0f;
        }
        lens.state = Held;
        lens.targetStrength = std::clamp (strengthNow, 0.05f, 1.0f);
    }
    else if (! isHeld && lens.state == Held)
    {
        double v = std::clamp (finiteOr (lens.releaseVelocity.exchange (0.0), 0.0), -8.0, 8.0);
        if (std::abs (lens.velocity) >= std::abs (v))
            v = lens.velocity;   // the faster of the throw and the lens's own motion wins

        if (std::abs (v) > throwThreshold)
        {
            lens.velocity = v;
            lens.state = Glide;
        }
        else
        {
            lens.springVelocity = v;
            lens.state = SpringBack;
        }
    }

    // 5. Per-call coefficients.
    const double sr = lens.sampleRate;
    const double smoothing = 1.0 - std::exp (-1.0 / (sr * smoothTime));
    const double glideDecay = std::exp (-1.0 / (glideTime * sr));
    const double w0 = springHz * twoPi / sr;
    const float toneCoef = toneNow < 0.02f
                               ? 1.0f
                               : 1.0f - std::exp (-6.2831855f * 20000.0f * std::pow (0.015f, toneNow) / (float) sr);

    // 6. Loop window, at least 2048 samples long. It is kept short of the write head: a window
    // reaching past the written samples would pin the read at the write head instead of looping.
    double ls = limitPosition (loopStartNow, lo, w - 8.0);
    double le = ls + 2048.0 > loopEndNow || ! std::isfinite (loopEndNow) ? ls + 2048.0 : std::min (w - 4.0, loopEndNow);
    if (le > w - 4.0)
    {
        le = w - 4.0;
        ls = std::max (lo, le - 2048.0);
    }
    const double len = le - ls;

    // 7. Per sample.
    for (int i = 0; i < n; ++i)
    {
        const float target = lens.state == Follow ? 0.0f : lens.targetStrength;
        lens.mix = std::clamp (lens.mix + (target - lens.mix) / 128.0f, 0.0f, 1.0f);

        switch (lens.state)
        {
            case Held:
                if (isLooping)
                {
                    lens.pos += 1.0;
                    if (lens.pos >= le)
                        lens.pos = lens.pos - le + ls;
                    // A lens gripped again far past a new window (after a throw) would still lie
                    // beyond it, where the loop-start crossfade grows without bound: it enters
                    // the loop at its start instead.
                    if (lens.pos >= le)
                        lens.pos = ls;
                    if (lens.pos < ls)
                        lens.pos = ls;
                    lens.velocity = 1.0;
                }
                else
                {
                    const double v = std::clamp ((g - lens.pos) * smoothing, -6.0, 6.0);
                    lens.velocity = v;
                    lens.pos += v;
                }
                break;

            case Glide:
                lens.velocity *= glideDecay;
                lens.pos += lens.velocity;
                if (lens.pos <= lo + 8.0 || lens.pos >= w - 8.0)
                    lens.velocity = 0.0;
                if (std::abs (lens.velocity) < 0.25)
                {
                    lens.springVelocity = lens.velocity;
                    lens.state = SpringBack;
                }
                break;

            case SpringBack:
            {
                // A critically damped spring toward the play head, which moves one sample per sample.
                const double y = (playEnd - (double) (n - i)) - lens.pos;
                const double sv = std::clamp (lens.springVelocity + w0 * w0 * y - 2.0 * w0 * (lens.springVelocity - 1.0),
                                              -10.0, 10.0);
                lens.springVelocity = sv;
                lens.velocity = sv;
                lens.pos += sv;
                if (std::abs (y) < 48.0 && std::abs (sv - 1.0) < 0.08)
                {
                    lens.state = Follow;
                    lens.velocity = 1.0;
                }
                break;
            }

            default:
                break;   // Follow: the position stays where it last was
        }

        float lensLeft = 0.0f, lensRight = 0.0f;
        if (lens.state != Follow || lens.mix > 0.001f)
        {
            lens.pos = limitPosition (lens.pos, lo, w - 4.0);

            // A still lens is silent; from a tenth of real time on it plays at full level.
            const double speed = std::abs (lens.velocity) / 0.1;
            const float level = (float) (speed >= 1.0 ? 1.0 : std::pow (speed, 0.7)) * gain;

            if (lens.state == Held && isLooping && lens.pos > le - 256.0)
            {
                const float x = (float) ((lens.pos - (le - 256.0)) / 256.0);
                lensLeft = (1.0f - x) * ring.readCubic (0, lens.pos) + x * ring.readCubic (0, lens.pos - len);
                lensRight = (1.0f - x) * ring.readCubic (1, lens.pos) + x * ring.readCubic (1, lens.pos - len);
            }
            else
            {
                lensLeft = ring.readCubic (0, lens.pos);
                lensRight = ring.readCubic (1, lens.pos);
            }
            lensLeft *= level;
            lensRight *= level;

            if (toneCoef < 1.0f)
            {
                lens.toneLeft += (lensLeft - lens.toneLeft) * toneCoef;
                lens.toneRight += (lensRight - lens.toneRight) * toneCoef;
                lensLeft = lens.toneLeft;
                lensRight = lens.toneRight;
            }
        }

        outLeft[i] += (1.0f - lens.mix) * dryLeft[i] + lens.mix * lensLeft;
        outRight[i] += (1.0f - lens.mix) * dryRight[i] + lens.mix * lensRight;
    }

    // 8. Publish.
    lens.outState.store (lens.state, std::memory_order_relaxed);
    lens.outPos.store (lens.pos, std::memory_order_relaxed);
    lens.outVelocity.store (lens.velocity, std::memory_order_relaxed);
    lens.outGain.store (lens.state != Follow ? lens.targetStrength : 0.0f, std::memory_order_relaxed);
}
