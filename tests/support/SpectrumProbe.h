#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Small measuring tools for tests that listen: averaged power spectra, centroids, band shares,
// spectral peaks, zero-crossing pitch and windowed levels.
namespace testing_support
{
    struct Spectrum
    {
        std::vector<double> power;   // per bin, from 0 Hz up to Nyquist
        double binHz = 0.0;

        double hzOf (size_t bin) const { return (double) bin * binHz; }
    };

    // Hann-windowed power spectrum of x[from, to), averaged over half-overlapping frames of
    // 2^order samples (one zero-padded frame when the range is shorter).
    inline Spectrum spectrum (const std::vector<float>& x, size_t from, size_t to, double rate, int order = 11)
    {
        const size_t size = (size_t) 1 << order;
        to = std::min (to, x.size());
        Spectrum s;
        s.power.assign (size / 2 + 1, 0.0);
        s.binHz = rate / (double) size;
        if (to <= from)
            return s;

        juce::dsp::FFT fft (order);
        std::vector<float> frame (size * 2);
        const size_t hop = size / 2;
        int frames = 0;

        for (size_t start = from; start == from || start + size <= to; start += hop)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);
            for (size_t i = 0; i < size && start + i < to; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) size);
                frame[i] = (float) (x[start + i] * w);
            }
            fft.performFrequencyOnlyForwardTransform (frame.data());
            for (size_t b = 0; b < s.power.size(); ++b)
                s.power[b] += (double) frame[b] * frame[b];
            ++frames;
            if (start + size >= to)
                break;
        }

        for (auto& p : s.power)
            p /= (double) frames;
        return s;
    }

    inline double totalPower (const Spectrum& s, double loHz = 0.0, double hiHz = 1.0e9)
    {
        double sum = 0.0;
        for (size_t b = 0; b < s.power.size(); ++b)
            if (s.hzOf (b) >= loHz && s.hzOf (b) <= hiHz)
                sum += s.power[b];
        return sum;
    }

    // Share of the power that lies in [loHz, hiHz].
    inline double bandShare (const Spectrum& s, double loHz, double hiHz)
    {
        const double all = totalPower (s);
        return all > 0.0 ? totalPower (s, loHz, hiHz) / all : 0.0;
    }

    // Power-weighted mean frequency over [loHz, hiHz].
    inline double centroidHz (const Spectrum& s, double loHz = 20.0, double hiHz = 1.0e9)
    {
        double num = 0.0, den = 0.0;
        for (size_t b = 1; b < s.power.size(); ++b)
        {
            const double f = s.hzOf (b);
            if (f < loHz || f > hiHz)
                continue;
            num += f * s.power[b];
            den += s.power[b];
        }
        return den > 0.0 ? num / den : 0.0;
    }

    // Power-weighted mean of log frequency, as a frequency: the "pitch" of a band of noise.
    inline double logCentroidHz (const Spectrum& s, double loHz = 20.0, double hiHz = 1.0e9)
    {
        double num = 0.0, den = 0.0;
        for (size_t b = 1; b < s.power.size(); ++b)
        {
            const double f = s.hzOf (b);
            if (f < loHz || f > hiHz)
                continue;
            num += std::log (f) * s.power[b];
            den += s.power[b];
        }
        return den > 0.0 ? std::exp (num / den) : 0.0;
    }

    // Frequency of the strongest bin in [loHz, hiHz].
    inline double peakHz (const Spectrum& s, double loHz = 20.0, double hiHz = 1.0e9)
    {
        double best = -1.0, at = 0.0;
        for (size_t b = 1; b < s.power.size(); ++b)
        {
            const double f = s.hzOf (b);
            if (f >= loHz && f <= hiHz && s.power[b] > best)
            {
                best = s.power[b];
                at = f;
            }
        }
        return at;
    }

    // Pitch of a clean tone from its sign changes in x[from, to).
    inline double zeroCrossingHz (const std::vector<float>& x, size_t from, size_t to, double rate)
    {
        to = std::min (to, x.size());
        int crossings = 0;
        for (size_t i = from + 1; i < to; ++i)
            if ((x[i - 1] < 0.0f) != (x[i] < 0.0f))
                ++crossings;
        return to > from ? (double) crossings * 0.5 * rate / (double) (to - from) : 0.0;
    }

    inline double rmsBetween (const std::vector<float>& x, double fromSeconds, double toSeconds, double rate)
    {
        const auto from = (size_t) std::max (0.0, fromSeconds * rate);
        const auto to = std::min (x.size(), (size_t) std::max (0.0, toSeconds * rate));
        if (to <= from)
            return 0.0;
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return std::sqrt (sum / (double) (to - from));
    }

    inline float peakAbs (const std::vector<float>& x)
    {
        float p = 0.0f;
        for (float s : x)
            p = std::max (p, std::abs (s));
        return p;
    }

    inline bool allFinite (const std::vector<float>& x)
    {
        return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
    }
}
