#include "engine/LayerRing.h"

#include <algorithm>
#include <cmath>

bool LayerRing::resize (double sampleRate, double seconds, std::uint64_t writePosition, bool clearGrown)
{
    const double wanted = sampleRate * seconds;
    std::int32_t k;
    if (! std::isfinite (wanted) || wanted < (double) minimumSize)
        k = minimumSize - 1;
    else if (wanted >= (double) maximumSize)
        k = maximumSize - 1;
    else
        k = (std::int32_t) wanted - 1;

    // Spread the highest bit down: k becomes one less than a power of two.
    k |= k >> 1;
    k |= k >> 2;
    k |= k >> 4;
    k |= k >> 8;
    k |= k >> 16;

    mask = k;
    size = k + 1;

    // Storage that has to grow starts silent; storage large enough keeps its memory and what it
    // held, which restartAt hides (no allocation, and no wiping of every sample at every prepare).
    const bool grows = left.capacity() < (size_t) size || right.capacity() < (size_t) size;
    if (grows)
    {
        // Let the old memory go before taking the new.
        left = Samples();
        right = Samples();
        left.resize ((size_t) size);
        right.resize ((size_t) size);
        if (clearGrown)
            clear (0, size);
    }
    else
    {
        left.resize ((size_t) size, 0.0f);
        right.resize ((size_t) size, 0.0f);
    }

    restartAt (writePosition);
    return grows;
}

float LayerRing::readCubic (int channel, double x) const noexcept
{
    // Before silentFrom every one of the four points lies in the past the ring no longer holds.
    if (size == 0 || ! std::isfinite (x) || x < (double) silentFrom - 4.0)
        return 0.0f;

    // Keep the integer conversion defined; far-off positions still wrap onto some sample.
    constexpr double limit = 4.0e18;
    x = std::clamp (x, -limit, limit);

    const double fl = std::floor (x);
    const auto i = (std::uint64_t) (std::int64_t) fl;   // negative positions wrap like any other
    const float t = (float) (x - fl);
    const auto m = (std::uint64_t) mask;
    const float* d = channel == 0 ? left.data() : right.data();

    const float ym1 = d[(i - 1) & m];
    const float y0 = d[i & m];
    const float y1 = d[(i + 1) & m];
    const float y2 = d[(i + 2) & m];

    return (((ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) + (1.5f * (y0 - y1) + 0.5f * (y2 - ym1)) * t) * t
            + 0.5f * (y1 - ym1)) * t
           + y0;
}

void LayerRing::write (const float* l, const float* r, int n) noexcept
{
    const auto w = writePos.load (std::memory_order_relaxed);
    if (size > 0 && n > 0)
    {
        const auto m = (std::uint64_t) mask;
        for (int i = 0; i < n; ++i)
        {
            const auto index = (size_t) ((w + (std::uint64_t) i) & m);
            left[index] = l[i];
            right[index] = r[i];
        }
    }
    writePos.store (w + (std::uint64_t) std::max (n, 0), std::memory_order_release);
}

void LayerRing::restartAt (std::uint64_t writePosition) noexcept
{
    silentFrom = writePosition;
    clear (writePosition - (std::uint64_t) silentGuard, silentGuard);
    writePos.exchange (writePosition);
}

void LayerRing::clear (std::uint64_t from, std::int64_t count) noexcept
{
    if (size <= 0 || count <= 0)
        return;

    auto remaining = (std::uint64_t) std::min<std::int64_t> (count, size);
    auto index = (size_t) (from & (std::uint64_t) mask);

    // At most two runs: up to the end of the storage, then from its start.
    while (remaining > 0)
    {
        const auto run = std::min<std::uint64_t> (remaining, (std::uint64_t) size - index);
        std::fill (left.begin() + (std::ptrdiff_t) index, left.begin() + (std::ptrdiff_t) (index + run), 0.0f);
        std::fill (right.begin() + (std::ptrdiff_t) index, right.begin() + (std::ptrdiff_t) (index + run), 0.0f);
        remaining -= run;
        index = 0;
    }
}
