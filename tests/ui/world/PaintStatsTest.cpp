// The paint statistics file a developer asks for with QX_GLOAMWOOD_PAINTSTATS: one line per 60
// full paints of the world view, appended, and nothing (and no harm) when it cannot be written.
#include "ui/world/PaintStats.h"

#include "tests/support/DecimalCommaLocale.h"
#include "tests/support/TestHelpers.h"
#include "tests/ui/world/CanvasRig.h"

#include <gtest/gtest.h>

namespace
{
    struct ScratchFolder
    {
        // A random name: tests run as parallel processes, and a shared name let one test's
        // clean-up delete the folder another was writing in.
        juce::File folder = juce::File::createTempFile ("gloam-paintstats");
        ScratchFolder() { folder.createDirectory(); }
        ~ScratchFolder() { folder.deleteRecursively(); }
    };

    // Runs `count` full paints through the statistics, each section 0.5 ms, one frame a paint.
    void runPaints (gloam::PaintStats& stats, int count, double& clock)
    {
        for (int p = 0; p < count; ++p)
        {
            stats.beginPaint (clock);
            for (int s = 0; s < gloam::PaintStats::numSections; ++s)
            {
                clock += 0.5;
                stats.endSection (s, clock);
            }
            stats.countBlit();
            stats.countBlit();
            stats.endPaint (clock, { 1, 2, 1400, 0.25f });
            clock += 10.0;
        }
    }
}

TEST (PaintStats, EverySixtyFullPaintsAppendOneCrLfLine)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("stats.txt");
    file.replaceWithText ("kept\r\n");

    gloam::PaintStats stats (file.getFullPathName());
    ASSERT_TRUE (stats.enabled());
    double clock = 1000.0;

    runPaints (stats, 59, clock);
    EXPECT_EQ (file.loadFileAsString(), "kept\r\n");

    runPaints (stats, 1, clock);
    runPaints (stats, 60, clock);

    const auto text = file.loadFileAsString();
    ASSERT_TRUE (text.startsWith ("kept\r\n"));
    auto lines = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("kept\r\n", false, false), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 2);
    for (const auto& line : lines)
        EXPECT_TRUE (line.endsWith ("\r")) << line;
    EXPECT_EQ (text.removeCharacters ("\r").length() + 3, text.length());   // every line end is CR LF

    const juce::String sections = " setup 0.5 hor/thu 0.5 rainblob 0.5 wind 0.5 water 0.5 rainhits 0.5 insects 0.5"
                                  " particles 0.5 loop/fut/seam 0.5 tether 0.5 ripple/grip 0.5 grain/vig 0.5 edge/hud 0.5\r";

    // The first report knows no earlier one: fps 0. The second: 60 paints in 60 x 16.5 ms.
    EXPECT_EQ (lines[0], "frames 60 fps 0.0 blits 2 paint 6.50 ms tether 0.00 ms glowMax 0.25 fingers 1 play 2 rows 1400 |" + sections);
    EXPECT_EQ (lines[1], "frames 60 fps 60.6 blits 2 paint 6.50 ms tether 0.00 ms glowMax 0.25 fingers 1 play 2 rows 1400 |" + sections);
}

TEST (PaintStats, TheLineKeepsItsDecimalPointsUnderACommaLocale)
{
    testing_support::DecimalCommaLocale comma;
    std::array<double, gloam::PaintStats::numSections> sections {};
    sections.fill (1.25);
    const auto line = gloam::PaintStats::formatLine (60, 59.94, 3, 7.125, 0.5, 1.0f, 0, 0, 2, sections);
    EXPECT_TRUE (line.startsWith ("frames 60 fps 59.9 blits 3 paint 7.13 ms tether 0.50 ms glowMax 1.00 ")) << line;
    EXPECT_FALSE (line.containsChar (','));
}

TEST (PaintStats, NoPathMeansNothingMeasuredAndAnUnwritablePathIsSkipped)
{
    gloam::PaintStats off;
    EXPECT_FALSE (off.enabled());
    double clock = 0.0;
    runPaints (off, 120, clock);
    EXPECT_EQ (off.paintsSinceReport(), 0);

    ScratchFolder scratch;
    const juce::File unwritable[] = { scratch.folder,                                           // a folder
                                      scratch.folder.getChildFile ("missing/stats.txt") };     // no parent
    for (const auto& f : unwritable)
    {
        gloam::PaintStats stats (f.getFullPathName());
        runPaints (stats, 60, clock);
        EXPECT_EQ (stats.paintsSinceReport(), 0);   // reported (and lost), counting again
        runPaints (stats, 5, clock);
        EXPECT_EQ (stats.paintsSinceReport(), 5);
    }
    EXPECT_FALSE (scratch.folder.getChildFile ("missing").exists());
}

TEST (PaintStats, TheWorldViewReportsItsFullPaintsOnly)
{
    using namespace canvas_rig;
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("view.txt");
    testing_support::ScopedEnv env ("QX_GLOAMWOOD_PAINTSTATS", file.getFullPathName().toRawUTF8());

    Rig r;
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());

    // Without two frames a paint is sky and button only, and is not counted.
    for (int i = 0; i < 70; ++i)
    {
        juce::Graphics g (image);
        r.canvas->paint (g);
    }
    EXPECT_EQ (r.canvas->paintStatistics().paintsSinceReport(), 0);

    r.fill (calmFrame());
    r.down (1, 300.0f, windY);
    for (int i = 0; i < 60; ++i)
    {
        juce::Graphics g (image);
        r.canvas->paint (g);
    }

    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("frames 60 fps 0.0 blits ")) << lines[0];
    EXPECT_TRUE (lines[0].contains (" fingers 1 play 0 rows " + juce::String (r.canvas->numFrames()) + " | setup "))
        << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" edge/hud " + lines[0].fromLastOccurrenceOf (" ", false, false))) << lines[0];
}
