/*
 * Adds up paint times by section and writes their means as one line of text once enough paints are
 * counted. endSection charges the time since the last mark to a section and moves the mark on, so
 * sections must be ended in the order they run, after beginPaint. endPaint adds the whole paint to
 * the total and calls report when the count is reached. The sums run from one report to the next.
 */
#include "ui/world/PaintStats.h"

#include <cmath>
#include <cstdint>

namespace
{
    // A non-negative number with a fixed count of decimals, always with a point: the report is
    // read by scripts, and a host may run under a locale that writes commas.
    juce::String fixed (double value, int decimals)
    {
        // llround has no usable result for NaN or infinity, so both are written as zero.
        if (! std::isfinite (value))
            value = 0.0;

        const bool negative = value < 0.0;
        double scale = 1.0;
        for (int i = 0; i < decimals; ++i)
            scale *= 10.0;

        // Rounding to whole units before the split lets a carry reach the whole part: 1.996 at two
        // decimals is 200 units, written 2.00.
        const auto units = (std::int64_t) std::llround (std::abs (value) * scale);
        const auto whole = units / (std::int64_t) scale;
        // The sign is written apart because -0.5 has a whole part of 0; a value that rounds to
        // zero gets none.
        auto text = juce::String (negative && units != 0 ? "-" : "") + juce::String ((juce::int64) whole);

        if (decimals > 0)
        {
            auto fraction = juce::String ((juce::int64) (units % (std::int64_t) scale));
            // Without the padding 3.05, which is 305 units with a remainder of 5, would read 3.5.
            text << "." << fraction.paddedLeft ('0', decimals);
        }
        return text;
    }
}

namespace gloam
{
    const char* PaintStats::sectionName (int section) noexcept
    {
        // Indexed by the Section values, so the order here must follow that enum.
        static const char* const names[numSections] = { "setup", "hor/thu", "rainblob", "wind", "water",
                                                         "rainhits", "insects", "particles", "loop/fut/seam",
                                                         "tether", "ripple/grip", "grain/vig", "edge/hud" };
        return section >= 0 && section < numSections ? names[section] : "";
    }

    PaintStats::PaintStats (juce::String filePath) : path (std::move (filePath)) {}

    void PaintStats::beginPaint (double t) noexcept
    {
        paintStartMs = t;
        sectionStartMs = t;
    }

    double PaintStats::endSection (int section, double t) noexcept
    {
        const double ms = t - sectionStartMs;
        if (section >= 0 && section < numSections)
            sectionMs[(size_t) section] += ms;
        // The mark moves even for a section out of range, so its time is not charged to the next
        // one.
        sectionStartMs = t;
        return ms;
    }

    void PaintStats::endPaint (double t, const Counts& counts)
    {
        if (! enabled())
            return;

        totalMs += t - paintStartMs;
        glowMax = std::max ({ glowMax, 0.0f, counts.largestGlow });

        if (++paints >= paintsPerReport)
            report (t, counts);
    }

    juce::String PaintStats::formatLine (int paints, double fps, int blitsPerPaint, double paintMs, double tether,
                                         float glow, int gripFingers, int touchFingers, int framesHeld,
                                         const std::array<double, numSections>& sections)
    {
        juce::String line;
        line << "frames " << paints << " fps " << fixed (fps, 1) << " blits " << blitsPerPaint
             << " paint " << fixed (paintMs, 2) << " ms tether " << fixed (tether, 2) << " ms glowMax "
             << fixed (glow, 2) << " fingers " << gripFingers << " play " << touchFingers << " rows " << framesHeld
             << " |";

        for (int s = 0; s < numSections; ++s)
            line << " " << sectionName (s) << " " << fixed (sections[(size_t) s], 1);

        return line;
    }

    void PaintStats::report (double t, const Counts& counts)
    {
        // The first report has no earlier one to measure from and gives 0. Later, 60 paints in
        // 2000 ms give 30.
        const double fps = lastReportMs > 0.0 ? paints * 1000.0 / std::max (t - lastReportMs, 1.0) : 0.0;
        lastReportMs = t;

        std::array<double, numSections> means {};
        for (size_t s = 0; s < means.size(); ++s)
            means[s] = sectionMs[s] / paints;

        // The blits are divided as whole numbers: 119 over 60 paints show as 1.
        const auto line = formatLine (paints, fps, blits / paints, totalMs / paints, tetherMs / paints, glowMax,
                                      counts.gripFingers, counts.touchFingers, counts.framesHeld, means);
        // Cleared before the file is touched, so a line that cannot be written leaves nothing
        // behind in the next report's means.
        reset();

        // Opened for each report and appended to; a file that cannot be written loses the line.
        // A relative name is taken from the working folder, as a shell user would expect.
        const auto file = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                             : juce::File::getCurrentWorkingDirectory().getChildFile (path);
        if (file.isDirectory())
            return;

        juce::FileOutputStream out (file, 16384);
        if (out.failedToOpen())
            return;

        out.writeText (line + "\r\n", false, false, nullptr);
        out.flush();
    }

    void PaintStats::reset() noexcept
    {
        paints = 0;
        blits = 0;
        totalMs = 0.0;
        tetherMs = 0.0;
        glowMax = 0.0f;
        sectionMs.fill (0.0);
    }
}
