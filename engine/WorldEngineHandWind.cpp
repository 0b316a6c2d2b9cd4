// The hand wind: a second wind voice played live at the play head while the wind layer is gripped.
// It starts from the world's wind level under the grip, is pushed by the pull on the wind row and
// follows the grip's strength; a grip on a thunder roll rebuilds the roll in the hand wind's own
// pool, slowed and bent by the pull. Releasing glides it back to the world's wind and fades it; a
// long grip kicks the world's wind, a forward throw queues a swell of it, a backward throw drops
// the hand wind at once.

#include "engine/WorldEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr std::uint64_t historyMask = (std::uint64_t) WorldEngine::historyLength - 1;
    constexpr float rollThreshold = 0.03f;   // thunder level of a frame that belongs to a roll
    constexpr int longestRoll = 1500;        // frames a caught roll may reach back

    template <typename T>
    T finiteOr (T x, T fallback) noexcept
    {
        return std::isfinite (x) ? x : fallback;
    }

    float smoothingStep (float dt, float tau) noexcept
    {
        return 1.0f - std::exp (-dt / tau);
    }

    // The index of the frame whose history holds position p. Frame k covers write positions
    // 1024 k up to 1024 (k + 1) and is stored when the write head completes it; a position whose
    // frame is not complete yet (close to the write head) reads the newest complete frame.
    std::uint64_t frameAt (double p, std::uint64_t writePos) noexcept
    {
        std::uint64_t k = 0;
        if (p > 0.0)
            k = p < 1.0e18 ? (std::uint64_t) p / (std::uint64_t) WorldEngine::frameLength
                           : ~(std::uint64_t) 0 / (std::uint64_t) WorldEngine::frameLength;

        const auto complete = writePos / (std::uint64_t) WorldEngine::frameLength;
        if (complete > 0)
            k = std::min (k, complete - 1);
        return k;
    }

    // The histories' own slot rule: frame k lives in slot (k + 1) mod 4096.
    size_t slotOfFrame (std::uint64_t k) noexcept
    {
        return (size_t) ((k + 1) & historyMask);
    }

    bool poolSounds (const GustPool& pool) noexcept
    {
        if (pool.pendingCount > 0 || pool.thunderLevel > 0.0001f)
            return true;

        // Voices started by a catch have not been rendered yet, so the level does not show them.
        return std::any_of (pool.voices.begin(), pool.voices.end(), [] (const RumbleVoice& v) { return v.active != 0; });
    }
}

void WorldEngine::resetHandWind() noexcept
{
    handWind.thunderInRender = 0;   // its thunder is mixed on its own

    handLevel = -1.0f;
    gripStartLevel = -1.0f;
    lastGripStartLevel = -1.0f;
    lastHandLevel = -1.0f;
    handGain = 0.0f;
    handThunderGain = 0.0f;
    gripTime = 0.0f;
    wasGripping = 0;
    thrownBack = 0;
    handRate = 1.0f;
    handSwellPending = false;
    handKickPending = false;

    handWindLevel.exchange (-1.0f);
    handWindGain.exchange (0.0f);
    handThunderLevel.exchange (-1.0f);
    handThunderDistance.exchange (1.0f);

    // The level histories describe the world that made them: after a prepare or a new seed a grip
    // must not catch the thunder, or count the roll, of an earlier world. Cleared slots read as a
    // frame that was never written.
    std::fill (std::begin (windLevelHistory), std::end (windLevelHistory), 0.0f);
    std::fill (std::begin (thunderLevelHistory), std::end (thunderLevelHistory), 0.0f);
    std::fill (std::begin (strikeDistanceHistory), std::end (strikeDistanceHistory), 1.0f);
}

//==================================================================================================
void WorldEngine::mixHandWind (float* left, float* right, int n, float layerGain, double playPos) noexcept
{
    n = std::min (n, bufferLength);
    if (n <= 0)
        return;

    const double sr = sampleRate.load (std::memory_order_relaxed);
    const float dt = (float) ((double) n / sr);
    const auto w = writePos.load (std::memory_order_relaxed);

    auto& lens = lenses[windLayer];
    auto& pool = handWind.thunder;
    const int lensState = lens.outState.load (std::memory_order_relaxed);
    const bool gripping = lensState == LayerLens::Held;
    const float e = std::clamp (finiteOr (lens.mass.load (std::memory_order_relaxed), 0.5f), 0.0f, 1.0f);
    const float lensGain = finiteOr (lens.outGain.load (std::memory_order_relaxed), 0.0f);
    const float pull = std::clamp (finiteOr (handPull.load (std::memory_order_relaxed), 0.0f), -1.0f, 1.0f);

    // 1. Grip and time scale.
    float targetRate = 1.0f;

    if (gripping)
    {
        if (gripStartLevel < 0.0f)
        {
            const double at = lens.outPos.load (std::memory_order_relaxed);
            gripStartLevel = windLevelHistory[slotOfFrame (frameAt (at, w))];
            catchGripWeather (at, std::max (lensGain, 0.05f));
        }

        pool.setRate (0.12f);
        pool.setPitch (pull);
        thrownBack = 0;

        if (lens.looping.load (std::memory_order_relaxed) != 0)
        {
            // A 0.15 s loop runs the hand wind four times as fast, a loop of 4 s or more at half speed.
            const double seconds = finiteOr ((lens.loopEnd.load() - lens.loopStart.load()) / sr, 0.0);
            const double x = std::clamp (std::log (std::max (seconds, 0.15) / 0.15) / std::log (26.666666), 0.0, 1.0);
            targetRate = (float) (4.0 * std::pow (0.125, x));
        }
    }
    else
    {
        gripStartLevel = -1.0f;

        if (wasGripping != 0)
        {
            pool.setRate (1.0f);

            if (lensState == LayerLens::Glide)
            {
                // Thrown: the waiting thunder breaks at once and dies away quickly.
                for (int j = 0; j < pool.pendingCount; ++j)
                {
                    auto& source = pool.pending[(size_t) j];
                    source.delay = 0.0f;
                    source.decay = std::min (source.decay, 0.5f);
                }

                const double v = finiteOr (lens.outVelocity.load (std::memory_order_relaxed), 0.0);
                const float m = std::clamp ((float) ((std::abs (v) - 0.35) / 7.65), 0.0f, 1.0f);

                if (v > 0.0)
                {
                    // The world's wind takes the swell where the voices begin their next cell.
                    handSwellCountdown = std::max (5.0f - 4.0f * m, 0.01f);
                    handSwellAmplitude = std::clamp (0.25f + 0.3f * m, 0.1f, 0.6f);
                    handSwellPending = true;
                }
                else
                {
                    thrownBack = 1;
                }
            }
        }
    }

    handRate += (targetRate - handRate) * smoothingStep (dt, 0.8f);
    handWind.timeScale = std::clamp (handRate, 0.25f, 4.0f);

    // 2. Level.
    float target, tau;

    if (gripping)
    {
        lastGripStartLevel = gripStartLevel;
        lastHandLevel = handLevel;
        wasGripping = 1;
        gripTime += dt;
        target = std::clamp (gripStartLevel + 0.55f * pull, 0.02f, 0.9f);
        tau = 0.06f;
    }
    else
    {
        // A long grip leaves the world's wind where the hand took it, a little at a time.
        if (wasGripping != 0 && gripTime > 0.5f && lastGripStartLevel >= 0.0f)
        {
            handKick = std::clamp (std::min (gripTime / 3.0f, 1.0f) * (lastHandLevel - 0.42f) / 0.48f, -1.0f, 1.0f);
            handKickPending = true;
        }

        gripTime = 0.0f;
        wasGripping = 0;
        target = windLevelHistory[slotOfFrame (frameAt (playPos, w))];
        tau = thrownBack != 0 ? 0.12f : (e + 0.5f) * 0.35f;
    }

    if (handLevel < 0.0f)
        handLevel = target;
    if (thrownBack != 0 && ! gripping)
        target = 0.02f;
    handLevel += (target - handLevel) * smoothingStep (dt, tau);

    // 3. Gain.
    const float u = gripping ? lensGain : 0.0f;
    const float tauGain = u > handGain ? 0.015f : (thrownBack != 0 ? 0.7f : (e + 0.5f) * 0.35f);
    const float oldGain = handGain;
    handGain += (u - handGain) * smoothingStep (dt, tauGain);

    // 4. The hand wind.
    if (! gripping && handGain <= 0.001f)
    {
        handLevel = -1.0f;
        handGain = 0.0f;
        thrownBack = 0;
        handWind.levelOverride = -1.0f;
        handWindLevel.store (-1.0f, std::memory_order_relaxed);
        handWindGain.store (0.0f, std::memory_order_relaxed);
    }
    else
    {
        handWind.levelOverride = handLevel;
        std::fill (handScratchLeft, handScratchLeft + n, 0.0f);
        std::fill (handScratchRight, handScratchRight + n, 0.0f);
        handWind.render (handScratchLeft, handScratchRight, n, layerGain);

        const float step = (handGain - oldGain) / (float) n;
        for (int i = 0; i < n; ++i)
        {
            const float g = oldGain + step * (float) i;
            left[i] += g * handScratchLeft[i];
            right[i] += g * handScratchRight[i];
        }

        handWindLevel.store (handWind.windLevel, std::memory_order_relaxed);
        handWindGain.store (handGain, std::memory_order_relaxed);
    }

    // 5. The hand thunder, which lives on until its pool falls silent.
    if (handThunderGain > 0.0f && poolSounds (pool))
    {
        std::fill (handScratchLeft, handScratchLeft + n, 0.0f);
        std::fill (handScratchRight, handScratchRight + n, 0.0f);
        pool.render (handScratchLeft, handScratchRight, n, layerGain * handThunderGain);
        juce::FloatVectorOperations::add (left, handScratchLeft, n);
        juce::FloatVectorOperations::add (right, handScratchRight, n);

        handThunderLevel.store (pool.thunderLevel, std::memory_order_relaxed);
        // Pulling up bends the roll as if it were farther away (3^pull times its distance).
        handThunderDistance.store (std::clamp (0.5f * pull + pool.lastStrikeDistance, 0.0f, 1.0f), std::memory_order_relaxed);
    }
    else
    {
        handThunderGain = 0.0f;
        handThunderLevel.store (-1.0f, std::memory_order_relaxed);
    }
}

//==================================================================================================
void WorldEngine::catchGripWeather (double gripPos, float gain) noexcept
{
    const auto w = writePos.load (std::memory_order_relaxed);
    const auto frame = frameAt (gripPos, w);
    const auto slot = slotOfFrame (frame);

    if (! (thunderLevelHistory[slot] >= rollThreshold))
        return;

    // How long the roll under the grip has been sounding: the unbroken run of thunder frames just
    // before it, never reaching past the oldest frame the histories still hold.
    const auto complete = w / (std::uint64_t) frameLength;
    const auto oldest = complete > (std::uint64_t) historyLength ? complete - (std::uint64_t) historyLength : 0;
    int back = 0;
    for (auto k = frame; back < longestRoll && k > oldest; --k)
    {
        if (! (thunderLevelHistory[slotOfFrame (k - 1)] >= rollThreshold))
            break;
        ++back;
    }

    auto& pool = handWind.thunder;
    pool.setRate (1.0f);
    pool.setPitch (0.0f);
    pool.spawn (strikeDistanceHistory[slot]);

    // The rebuilt strike is taken to where the roll had got to.
    const double sr = sampleRate.load (std::memory_order_relaxed);
    const float elapsed = (float) ((double) back * frameLength / sr * (double) pool.sampleRate);

    for (int j = 0; j < pool.pendingCount;)
    {
        const ThunderSource source = pool.pending[(size_t) j];

        if (source.delay > elapsed)
        {
            pool.pending[(size_t) j].delay -= elapsed;
            ++j;
            continue;
        }

        pool.pending[(size_t) j] = pool.pending[(size_t) (pool.pendingCount - 1)];
        --pool.pendingCount;

        auto& voice = pool.startVoice (source);
        const float t = (elapsed - source.delay) / pool.sampleRate;

        if (t < 3.0f * source.attack)
        {
            voice.env = 1.0f - std::exp (-t / source.attack);
            voice.attacking = 1;
        }
        else
        {
            voice.env = std::exp (-(t - 3.0f * source.attack) / source.decay);
            voice.attacking = 0;
        }

        if (voice.env < 0.001f)
        {
            voice.active = 0;
            continue;
        }

        if (t * pool.sampleRate > (float) voice.crackleLength)
            voice.crackleLeft = 0;
        if (t > (float) source.restrikes * source.restrikeInterval)
            voice.restrikes = 0;
    }

    pool.setRate (0.12f);
    handThunderGain = gain;
}
