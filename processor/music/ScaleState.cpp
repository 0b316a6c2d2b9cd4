/*
 * Does the pitch maths of one scale: membership, note to frequency, nearest allowed note, climbing
 * by degrees and placing the tonic. With useTuning clear, notes are semitones and the scale
 * repeats every 12 from root; with it set, notes are tuning steps that repeat every degreeCount
 * from refKey. The frequency searches start from a rounded estimate and compare the candidates
 * around it, and both they and the climb work in 64 bits, narrowing to int only at the end.
 */
#include "processor/music/ScaleState.h"

#include "processor/music/ScaleTypes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // x to the nearest integer, halves away from zero, kept well inside the int range so that
    // the note arithmetic around it cannot overflow.
    long long nint (double x) noexcept
    {
        constexpr double limit = 1.0e9;
        // Written as a negated comparison so that NaN also lands here; converting NaN to an
        // integer would be undefined.
        if (! (x > -limit))
            return (long long) -limit;
        if (! (x < limit))
            return (long long) limit;
        return (long long) std::round (x);
    }

    int toInt (long long v) noexcept
    {
        return (int) std::clamp<long long> (v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }

    long long floorDiv (long long a, long long b) noexcept
    {
        const long long q = a / b;
        // Division truncates towards zero, so a negative offset needs one less: -1 / 12 gives 0
        // with remainder -1, and the result becomes -1, the period below.
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }
}

int ScaleState::clampedDegreeCount() const noexcept
{
    // A count below 1 would break the modulo, and one above 64 would reach past the cents table
    // and the bits of the degree mask.
    return std::clamp<int> (degreeCount, 1, maxDegrees);
}

bool ScaleState::isAllowed (long long note) const noexcept
{
    if (! useTuning)
    {
        const unsigned mask = mask12 == 0 ? 0xFFFu : mask12;
        // With root 9 and mask 0x5AD, note 60 is 51 above the root, 51 mod 12 is 3, and bit 3 is
        // set, so the note is allowed.
        return ((mask >> floorMod (note - root, 12)) & 1u) != 0;
    }

    const int n = clampedDegreeCount();
    const std::uint64_t mask = degreeMask == 0 ? ~std::uint64_t { 0 } : degreeMask;
    return ((mask >> floorMod (note - refKey, n)) & 1u) != 0;
}

double ScaleState::noteToHz (int note) const noexcept
{
    if (! useTuning)
        return 440.0 * std::pow (2.0, (note - 69) / 12.0);

    const int n = clampedDegreeCount();
    const long long offset = (long long) note - refKey;
    const int d = floorMod (offset, n);
    // Degree and period must both round down to agree: with refKey 69 and 12 degrees, note 68 has
    // offset -1, so d is 11 and p is -1, which is cents[11] less one period.
    const long long p = floorDiv (offset, n);
    return refHz * std::pow (2.0, ((double) p * periodCents + cents[(size_t) d]) / 1200.0);
}

int ScaleState::nearestNote (double hz) const noexcept
{
    if (! (hz > 0.0) || ! std::isfinite (hz))
        return 0;

    long long best = 0;
    double bestDistance = 1.0e9;

    if (! useTuning)
    {
        const double m = 12.0 * std::log2 (hz / 440.0) + 69.0;
        const long long c = nint (m);
        best = c;

        // Six notes either side cover all twelve pitch classes, enough to reach the nearest
        // allowed note even in a one-note scale. If the mask allows none, the rounded note stands.
        for (long long n = c - 6; n <= c + 6; ++n)
        {
            if (! isAllowed (n))
                continue;
            const double distance = std::abs (m - (double) n);
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = n;
            }
        }

        return toInt (best);
    }

    const int count = clampedDegreeCount();
    // The estimate treats the degrees as evenly spaced: 880 Hz against refHz 440, a 1200-cent
    // period and 12 degrees gives 12 steps above refKey. Actual cents may be uneven, so the loop
    // tries a whole period either side and compares real frequencies.
    const long long c = nint (std::log2 (hz / refHz) * 1200.0 / periodCents * count) + refKey;
    best = c;

    for (long long n = c - count; n <= c + count; ++n)
    {
        if (! isAllowed (n))
            continue;
        const double distance = std::abs (std::log2 (noteToHz (toInt (n)) / hz));
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = n;
        }
    }

    return toInt (best);
}

int ScaleState::stepByDegrees (int note, int steps) const noexcept
{
    // One period of notes holds `perPeriod` allowed notes; climbing that many degrees from an
    // allowed note lands on the same degree one period higher. Whole periods are skipped in one
    // go, so the work stays bounded whatever `steps` is.
    const int period = useTuning ? clampedDegreeCount() : 12;
    int perPeriod = 0;
    for (int i = 0; i < period; ++i)
        if (isAllowed ((useTuning ? refKey : root) + (long long) i))
            ++perPeriod;

    if (perPeriod == 0)
        return note; // a scale without a single note: nothing to climb to

    // This loop and the one below end only because perPeriod is not zero, so the check above has
    // to come first.
    long long n = note;
    while (! isAllowed (n))
        ++n;

    if (steps > 0)
    {
        // For a major scale on root 0 (7 notes per 12), 9 steps from note 60 skip one period to
        // 72, then climb the remaining 2 steps to 76.
        n += (long long) (steps / perPeriod) * period;

        for (int s = steps % perPeriod; s > 0; --s)
        {
            ++n;
            while (! isAllowed (n))
                ++n;
        }
    }

    return toInt (n);
}

int ScaleState::tonicNote (int octave) const noexcept
{
    const long long t = (long long) root + 12ll * octave;

    if (! useTuning)
        return toInt (t);

    const int count = clampedDegreeCount();
    // The target is the 12-tone equal-tempered pitch of the root, with note 69 at 440 Hz; the loop
    // then looks for the tuning's tonic degree closest to that frequency.
    const double f = 440.0 * std::pow (2.0, ((double) t - 69.0) / 12.0);
    const long long c = nint (std::log2 (f / refHz) * 1200.0 / periodCents * count) + refKey;

    long long best = c;
    double bestDistance = 1.0e9;

    for (long long n = c - count; n <= c + count; ++n)
    {
        if (floorMod (n - refKey, count) != tonicDegree)
            continue;
        const double distance = std::abs (std::log2 (noteToHz (toInt (n)) / f));
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = n;
        }
    }

    return toInt (best);
}

bool ScaleState::differs (const ScaleState& other) const noexcept
{
    if (root != other.root || mask12 != other.mask12 || useTuning != other.useTuning)
        return true;

    // Without useTuning the remaining fields don't affect the sound, so differences in them are
    // ignored.
    if (! useTuning)
        return false;

    if (degreeCount != other.degreeCount || refKey != other.refKey || refHz != other.refHz
        || periodCents != other.periodCents || degreeMask != other.degreeMask || tonicDegree != other.tonicDegree)
        return true;

    // Cents beyond the degrees in use are left out, since leftovers there are never played.
    const int n = std::clamp<int> (degreeCount, 0, maxDegrees);
    for (int d = 0; d < n; ++d)
        if (cents[(size_t) d] != other.cents[(size_t) d])
            return true;

    return false;
}

void ScaleSchedule::add (std::int64_t time, const ScaleState& state) noexcept
{
    if (count >= maxEntries || count < 0)
        return;

    entries[(size_t) count] = { time, state };
    ++count;
}
