/*
 * Runs a signal through parallel damped combs and then through all-passes in series, with all
 * delay lines laid end to end in one shared buffer. `process` cuts a block into runs that stop
 * where a line wraps, so `run` and `runSteady` can index straight into the buffer; `advance` then
 * moves the positions on. `setParameters` only gives the smoothed gains new targets, apart from
 * the input gain, which changes at once. Which form a run takes is decided afresh each time, from
 * whether a gain is still gliding. The combs' filter states live apart from the lines, in
 * `combLast`, and carry over from run to run.
 */
#include "processor/RoomReverb.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
    // Delay lengths in samples at 44.1 kHz; the right side's are longer by the stereo spread.
    constexpr int combTunings[RoomReverb::numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    // The shortest line bounds a run. At 44.1 kHz that is 225 samples; at 96 kHz it has 225 *
    // 96000 / 44100 = 489, so `maxRun` becomes the limit instead.
    constexpr int allPassTunings[RoomReverb::numAllPasses] = { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;

    // The freeze level is a float used as a switch: 0.49 is off, 0.5 is on.
    bool isFrozen (float freezeMode) noexcept { return freezeMode >= 0.5f; }

    // Adding and taking away 0.1 rounds anything tiny to zero, so the feedback never turns subnormal.
    inline void flushTiny (float& x) noexcept
    {
        // Floats near 0.1 lie about 7e-9 apart, so adding 1e-12 leaves 0.1 as it was and the
        // subtraction gives exactly 0. The two steps must stay separate: folded together, as
        // relaxed floating-point options allow, they would do nothing.
        x += 0.1f;
        x -= 0.1f;
    }

    // Reads the oldest sample before overwriting its slot, so the delay is the line's full size.
    // The low-pass sits in the feedback path alone: the output is the undamped sample, and a damp
    // of 0 feeds it back unfiltered.
    inline float comb (float* p, float& last, float input, float damp, float feedback) noexcept
    {
        const float output = *p;
        last = (output * (1.0f - damp)) + (last * damp);
        flushTiny (last);

        float temp = input + (last * feedback);
        flushTiny (temp);
        *p = temp;
        return output;
    }

    // With 0.4 in the line and an input of 0.2, the line gets 0.2 + 0.4 * 0.5 = 0.4 and 0.4 - 0.2
    // = 0.2 goes out.
    inline float allPass (float* p, float input) noexcept
    {
        const float buffered = *p;
        float temp = input + (buffered * 0.5f);
        flushTiny (temp);
        *p = temp;
        return buffered - input;
    }
}

RoomReverb::RoomReverb()
{
    // The targets come first because `setSampleRate` ends by jumping each gain to its target. The
    // other way round, the first block would glide up from zero.
    setParameters (Parameters());
    setSampleRate (44100.0);
}

void RoomReverb::setParameters (const Parameters& p) noexcept
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;

    const float wet = p.wetLevel * wetScaleFactor;
    dryGain.setTargetValue (p.dryLevel * dryScaleFactor);
    // Width shares the wet level between a side's own output and the opposite one, and the two
    // shares add up to `wet`. Width 1 gives all of it to the own side; width 0 gives half to each,
    // so both sides get the same wet signal.
    wetGain1.setTargetValue (0.5f * wet * (1.0f + p.width));
    wetGain2.setTargetValue (0.5f * wet * (1.0f - p.width));

    const bool frozen = isFrozen (p.freezeMode);
    // Freezing shuts off new input, drops the damping and sets the feedback to 1, so what the
    // combs hold goes on circulating instead of dying away. This gain has no glide.
    gain = frozen ? 0.0f : 0.015f;

    const float roomScaleFactor = 0.28f;
    const float roomOffset = 0.7f;
    const float dampScaleFactor = 0.4f;
    damping.setTargetValue (frozen ? 0.0f : p.damping * dampScaleFactor);
    // Room sizes from 0 to 1 map to feedback from 0.7 to 0.98, which stays below 1 so the tail
    // decays; 0.5 gives 0.84.
    feedback.setTargetValue (frozen ? 1.0f : p.roomSize * roomScaleFactor + roomOffset);
}

void RoomReverb::setSampleRate (double sampleRate)
{
    const auto rate = (std::int64_t) (int) sampleRate;
    // The product is taken in 64 bits so that it cannot overflow. At 48 kHz the first comb gets
    // 48000 * 1116 / 44100 = 1214 samples. The minimum of 1 matters: a line of size 0 would make
    // every run zero samples long and `process` would never finish.
    auto length = [rate] (int tuning) { return (int) std::max<std::int64_t> (1, rate * tuning / 44100); };

    int total = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const int spread = ch == 0 ? 0 : stereoSpread;
        for (int j = 0; j < numCombs; ++j)
        {
            // Each line starts where the one before it ends, so `total` serves as the next offset
            // and, at the end, as the size of the whole buffer.
            combs[(size_t) ch][(size_t) j] = { total, length (combTunings[j] + spread), 0 };
            total += combs[(size_t) ch][(size_t) j].size;
        }
        for (int j = 0; j < numAllPasses; ++j)
        {
            allPasses[(size_t) ch][(size_t) j] = { total, length (allPassTunings[j] + spread), 0 };
            total += allPasses[(size_t) ch][(size_t) j].size;
        }
    }

    // This may move the buffer. Each run takes its pointers from `store` anew, so none are left
    // over from before.
    store.assign ((size_t) total, 0.0f);
    for (auto& side : combLast)
        side.fill (0.0f);

    const double smoothTime = 0.01;
    // `SmoothedValue::reset` sets the ramp length, 441 steps at 44.1 kHz, and also jumps the
    // current value to the target.
    for (auto* s : { &damping, &feedback, &dryGain, &wetGain1, &wetGain2 })
        s->reset (sampleRate, smoothTime);
}

// Positions and gains stay as they are: in lines full of zeros it makes no difference where
// reading goes on, and a glide under way continues.
void RoomReverb::reset() noexcept
{
    std::fill (store.begin(), store.end(), 0.0f);
    for (auto& side : combLast)
        side.fill (0.0f);
}

// The smallest distance from an index to the end of its line, over the channels in use. `advance`
// keeps each index below its size, so the result is at least 1. A line of 1214 samples at index
// 1200 allows 14 more.
int RoomReverb::samplesToNextWrap (int channels) const noexcept
{
    int room = std::numeric_limits<int>::max();
    for (int ch = 0; ch < channels; ++ch)
    {
        for (const auto& line : combs[(size_t) ch])
            room = std::min (room, line.size - line.index);
        for (const auto& line : allPasses[(size_t) ch])
            room = std::min (room, line.size - line.index);
    }
    return room;
}

// `n` must not exceed what `samplesToNextWrap` gave for the same channels. An index can then reach
// its size but not pass it, and setting it to 0 is the whole wrap.
void RoomReverb::advance (int channels, int n) noexcept
{
    auto step = [n] (Line& line) {
        line.index += n;
        if (line.index >= line.size)
            line.index = 0;
    };

    for (int ch = 0; ch < channels; ++ch)
    {
        for (auto& line : combs[(size_t) ch])
            step (line);
        for (auto& line : allPasses[(size_t) ch])
            step (line);
    }
}

// The line pointers are fixed at the start and indexed by `i`, which holds only while no line
// wraps within `n` samples.
template <bool stereo, bool gliding>
void RoomReverb::run (float* left, float* right, int n) noexcept
{
    constexpr int channels = stereo ? 2 : 1;
    float* const base = store.data();

    float* c[channels][numCombs];
    float* a[channels][numAllPasses];
    // These copies are the live filter states during the run; `combLast` is out of date until they
    // are written back at the end.
    float last[channels][numCombs];
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int j = 0; j < numCombs; ++j)
        {
            const auto& line = combs[(size_t) ch][(size_t) j];
            c[ch][j] = base + line.offset + line.index;
            last[ch][j] = combLast[(size_t) ch][(size_t) j];
        }
        for (int j = 0; j < numAllPasses; ++j)
        {
            const auto& line = allPasses[(size_t) ch][(size_t) j];
            a[ch][j] = base + line.offset + line.index;
        }
    }

    // Outside a glide every gain is its target (what SmoothedValue::getNextValue returns then).
    float damp = damping.getTargetValue(), fb = feedback.getTargetValue();
    float dry = dryGain.getTargetValue(), wet1 = wetGain1.getTargetValue(), wet2 = wetGain2.getTargetValue();

    for (int i = 0; i < n; ++i)
    {
        // Both sides' combs get the same summed input, so the sides differ only through their line
        // lengths. It is read before the mix below overwrites the samples.
        const float input = (stereo ? left[i] + right[i] : left[i]) * gain;

        if constexpr (gliding)
        {
            // One step per sample, outside the comb loops: stepping once per comb would end the
            // glide too early.
            damp = damping.getNextValue();
            fb = feedback.getNextValue();
        }

        float out[channels] {};
        // Float addition depends on its order, so the combs are summed from first to last here and
        // in `runSteady` alike.
        for (int j = 0; j < numCombs; ++j)
            for (int ch = 0; ch < channels; ++ch)
                out[ch] += comb (c[ch][j] + i, last[ch][j], input, damp, fb);

        for (int j = 0; j < numAllPasses; ++j)
            for (int ch = 0; ch < channels; ++ch)
                out[ch] = allPass (a[ch][j] + i, out[ch]);

        if constexpr (gliding)
        {
            dry = dryGain.getNextValue();
            wet1 = wetGain1.getNextValue();
            if constexpr (stereo)
                wet2 = wetGain2.getNextValue();
        }

        if constexpr (stereo)
        {
            left[i] = out[0] * wet1 + out[1] * wet2 + left[i] * dry;
            // The right output needs nothing from `left[i]`, which is already overwritten.
            right[i] = out[1] * wet1 + out[0] * wet2 + right[i] * dry;
        }
        else
        {
            left[i] = out[0] * wet1 + left[i] * dry;
        }
    }

    for (int ch = 0; ch < channels; ++ch)
        for (int j = 0; j < numCombs; ++j)
            combLast[(size_t) ch][(size_t) j] = last[ch][j];
}

#if defined(__SSE2__)
// Works in passes over the whole run: the combs fill `out`, the all-passes rework it in place, and
// the mix writes the result back. `n` must also stay within the next wrap.
template <bool stereo>
void RoomReverb::runSteady (float* left, float* right, int n) noexcept
{
    constexpr int channels = stereo ? 2 : 1;
    constexpr int groups = numCombs / 4;
    float* const base = store.data();

    alignas (16) float input[maxRun];
    // `maxRun` is a multiple of four, so each row starts on a 16-byte boundary and the aligned
    // loads and stores at multiples of four are allowed.
    alignas (16) float out[channels][maxRun];

    for (int i = 0; i < n; ++i)
        input[i] = (stereo ? left[i] + right[i] : left[i]) * gain;

    const float damp = damping.getTargetValue(), fb = feedback.getTargetValue();
    const __m128 dampV = _mm_set1_ps (damp), keepV = _mm_set1_ps (1.0f - damp), fbV = _mm_set1_ps (fb);
    const __m128 tinyV = _mm_set1_ps (0.1f), halfV = _mm_set1_ps (0.5f);
    // `n` rounded down to a multiple of four: 225 gives 224, and the scalar loops take the last
    // sample.
    const int whole = n & ~3;

    // Every comb's line from where the run starts; the combs' filter states, four per register.
    float* p[channels][numCombs];
    __m128 last[channels][groups];
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int j = 0; j < numCombs; ++j)
        {
            const auto& line = combs[(size_t) ch][(size_t) j];
            p[ch][j] = base + line.offset + line.index;
        }
        for (int g = 0; g < groups; ++g)
            last[ch][g] = _mm_loadu_ps (combLast[(size_t) ch].data() + 4 * g);
    }

    // Both sides and every group in one loop, so that their feedback chains run side by side.
    for (int i = 0; i < whole; i += 4)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            __m128 sum = _mm_setzero_ps();

            for (int g = 0; g < groups; ++g)
            {
                float* const* q = p[ch] + 4 * g;

                // Rows: one comb each, four samples; summed into the output in comb order.
                __m128 r0 = _mm_loadu_ps (q[0] + i), r1 = _mm_loadu_ps (q[1] + i);
                __m128 r2 = _mm_loadu_ps (q[2] + i), r3 = _mm_loadu_ps (q[3] + i);
                // The rows still hold the delayed samples, which are the combs' outputs. Further
                // down they are replaced by what goes back into the lines, so the sum has to come
                // first.
                sum = _mm_add_ps (sum, r0);
                sum = _mm_add_ps (sum, r1);
                sum = _mm_add_ps (sum, r2);
                sum = _mm_add_ps (sum, r3);

                // Columns: one sample each, the four combs side by side.
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                __m128* column[4] = { &r0, &r1, &r2, &r3 };
                __m128 l = last[ch][g];
                // Each filter state depends on the sample before it, so the four time steps run in
                // turn; what runs in parallel is the four combs.
                for (int s = 0; s < 4; ++s)
                {
                    __m128& x = *column[s];
                    l = _mm_add_ps (_mm_mul_ps (x, keepV), _mm_mul_ps (l, dampV));
                    l = _mm_sub_ps (_mm_add_ps (l, tinyV), tinyV);
                    const __m128 temp = _mm_add_ps (_mm_set1_ps (input[i + s]), _mm_mul_ps (l, fbV));
                    x = _mm_sub_ps (_mm_add_ps (temp, tinyV), tinyV);
                }
                last[ch][g] = l;

                // Back to one comb per row, to be stored over the four samples that were read.
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                _mm_storeu_ps (q[0] + i, r0);
                _mm_storeu_ps (q[1] + i, r1);
                _mm_storeu_ps (q[2] + i, r2);
                _mm_storeu_ps (q[3] + i, r3);
            }

            _mm_store_ps (out[ch] + i, sum);
        }
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        // The states are stored before the tail loop because `comb` goes on updating them in place
        // there.
        float* lastStore = combLast[(size_t) ch].data();
        for (int g = 0; g < groups; ++g)
            _mm_storeu_ps (lastStore + 4 * g, last[ch][g]);

        float* o = out[ch];
        for (int i = whole; i < n; ++i)
        {
            o[i] = 0.0f;
            for (int j = 0; j < numCombs; ++j)
                o[i] += comb (p[ch][j] + i, lastStore[j], input[i], damp, fb);
        }

        // The all-passes in series, four samples at a time.
        for (int j = 0; j < numAllPasses; ++j)
        {
            const auto& line = allPasses[(size_t) ch][(size_t) j];
            float* a = base + line.offset + line.index;

            // An all-pass has no state besides its line, and each slot is read and written at the
            // same position, so neighbouring samples do not depend on each other.
            for (int i = 0; i < whole; i += 4)
            {
                const __m128 buffered = _mm_loadu_ps (a + i);
                const __m128 x = _mm_load_ps (o + i);
                const __m128 temp = _mm_add_ps (x, _mm_mul_ps (buffered, halfV));
                _mm_storeu_ps (a + i, _mm_sub_ps (_mm_add_ps (temp, tinyV), tinyV));
                _mm_store_ps (o + i, _mm_sub_ps (buffered, x));
            }
            for (int i = whole; i < n; ++i)
                o[i] = allPass (a + i, o[i]);
        }
    }

    const float dry = dryGain.getTargetValue(), wet1 = wetGain1.getTargetValue(), wet2 = wetGain2.getTargetValue();
    for (int i = 0; i < n; ++i)
    {
        if constexpr (stereo)
        {
            const float l = out[0][i] * wet1 + out[1][i] * wet2 + left[i] * dry;
            const float r = out[1][i] * wet1 + out[0][i] * wet2 + right[i] * dry;
            left[i] = l;
            right[i] = r;
        }
        else
        {
            left[i] = out[0][i] * wet1 + left[i] * dry;
        }
    }
}
#endif

// With freshly sized lines at 44.1 kHz, a stereo block starts with runs of 225, 23 and 93 samples:
// they end where the lines of 225, 248 and 341 samples wrap. Each run has at least one sample, so
// the loop moves on.
template <bool stereo>
void RoomReverb::process (float* left, float* right, int numSamples) noexcept
{
    constexpr int channels = stereo ? 2 : 1;

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min ({ numSamples - done, samplesToNextWrap (channels), maxRun });

        // Mono leaves the right side's wet gain where it is, as juce::Reverb does.
        const bool gliding = damping.isSmoothing() || feedback.isSmoothing() || dryGain.isSmoothing()
                             || wetGain1.isSmoothing() || (stereo && wetGain2.isSmoothing());

        float* r = stereo ? right + done : nullptr;
        // A run that starts in a glide keeps this form to its end, even if the glide finishes
        // midway; `getNextValue` then returns the target.
        if (gliding)
            run<stereo, true> (left + done, r, n);
        else
#if defined(__SSE2__)
            runSteady<stereo> (left + done, r, n);
#else
            run<stereo, false> (left + done, r, n);
#endif

        // Only after the run, which takes its starting points from the indices.
        advance (channels, n);
        done += n;
    }
}

void RoomReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    process<true> (left, right, numSamples);
}

// Uses the left side's lines alone; the right side's keep their contents and positions until the
// next stereo call.
void RoomReverb::processMono (float* samples, int numSamples) noexcept
{
    process<false> (samples, nullptr, numSamples);
}
