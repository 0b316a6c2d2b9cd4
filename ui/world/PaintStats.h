#pragma once

#include <juce_core/juce_core.h>

#include <array>

// A developer's measure of the world view's painting: with a file named, every 60 full paints
// add one line to it with the frame rate, the mean paint time, the time of each of the paint's
// thirteen sections and a few counts. Without a file nothing is measured or written. Message
// thread only.
namespace gloam
{
    class PaintStats
    {
    public:
        enum Section
        {
            setup = 0, horizonThunder, rainBlobs, wind, water, rainHits, insects, particles,
            loopFutureSeam, tether, rippleGrip, grainVignette, edgeHud,
            numSections
        };

        static constexpr int paintsPerReport = 60;

        // The section names as the report line spells them.
        static const char* sectionName (int section) noexcept;

        // An empty path turns the statistics off.
        explicit PaintStats (juce::String filePath = {});

        bool enabled() const noexcept { return ! path.isEmpty(); }
        const juce::String& filePath() const noexcept { return path; }

        // The clock the sections are timed with (ms).
        static double now() noexcept { return juce::Time::getMillisecondCounterHiRes(); }

        // A paint begins at `t`; each section ends at the time given, which starts the next.
        // Returns the section's time (ms).
        void beginPaint (double t) noexcept;
        double endSection (int section, double t) noexcept;
        void addTetherTime (double ms) noexcept { tetherMs += ms; }
        void countBlit() noexcept { ++blits; }

        struct Counts
        {
            int gripFingers = 0;
            int touchFingers = 0;
            int framesHeld = 0;
            float largestGlow = 0.0f;
        };

        // A full paint ended at `t`; every 60th writes its line to the file.
        void endPaint (double t, const Counts& counts);

        // The line a report of these figures writes (without its line end). Decimal points
        // whatever the locale.
        static juce::String formatLine (int paints, double fps, int blitsPerPaint, double paintMs, double tetherMs,
                                        float glowMax, int gripFingers, int touchFingers, int framesHeld,
                                        const std::array<double, numSections>& sectionMs);

        int paintsSinceReport() const noexcept { return paints; }

    private:
        void report (double t, const Counts& counts);
        void reset() noexcept;

        juce::String path;
        int paints = 0;
        int blits = 0;
        double lastReportMs = 0.0;
        double paintStartMs = 0.0;
        double sectionStartMs = 0.0;
        double totalMs = 0.0;
        double tetherMs = 0.0;
        float glowMax = 0.0f;
        std::array<double, numSections> sectionMs {};
    };
}
