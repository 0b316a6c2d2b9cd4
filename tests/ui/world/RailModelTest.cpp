/*
 * Checks the rail's model without an editor: which parameter each control drives, the words shown
 * for it, the layout, and how a touch becomes values. RailGeometry splits the rail into cells,
 * pickControl uses it to choose the level strip or one of the pads, and valuesAt turns positions
 * of the resulting RailFinger into optional values from 0 to 1. The last test covers the text
 * switches, which turn text into parameter settings and a phase. From the processor only its list
 * of parameter ids is used.
 */
#include "processor/GloamwoodProcessor.h"
#include "ui/world/RailModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

using namespace gloam::rail;

namespace
{
    // Missing captions are null, from which a std::string must not be built. The replacement text
    // lets two nulls compare equal and print readably.
    std::string str (const char* s) { return s != nullptr ? s : "(none)"; }
}

TEST (RailModel, CellsBindEveryTreeParameterExactlyOnce)
{
    // A multiset, so that a parameter bound twice gives two entries and fails the comparison; a
    // set would hide it. Missing and unknown ids fail it as well.
    std::multiset<std::string> bound;

    for (const auto& c : cells())
        for (const char* id : { c.padX, c.padY, c.level, c.pad2X, c.pad2Y })
            if (id != nullptr)
                bound.insert (id);

    const std::multiset<std::string> tree (GloamwoodProcessor::parameterIds.begin(),
                                           GloamwoodProcessor::parameterIds.end());
    EXPECT_EQ (bound, tree);
}

TEST (RailModel, CaptionsFollowTheWorldAndFallBackToTheTable)
{
    // world, cell, name, pad caption, second-pad caption as shown.
    const struct { int world, cell; const char *name, *pad, *pad2; } cases[] = {
        { 0, 0, "WIND", "STORM x TREES", "THROAT  VOWEL x HOWL" },
        { 0, 1, "RAIN", "CELL x REG", "PLOP  SHARE x PITCH" },
        { 0, 2, "BUGS", "CHORUS x EAGER", "SPECIES  TRILL x PACE" },
        { 0, 3, "WATER", "FLOW x WALK", "VOICE  OCTAVE x RING" },
        { 0, 4, "FAR", "TRAFFIC x NEAR", nullptr },
        { 0, 5, "AIR", "ROOM x DRIVE", "CLIMATE  WILD x RESTLESS" },
        { 0, 6, "TOUCH", "GRIP..POKE x WEIGHT", "FEEL  LEAN x PUNCH" },
        { 1, 0, "CURRENT", "SURGE x SILT", "GROAN  VOWEL x MOAN" },
        { 1, 1, "BUBBLES", "PLUME x REG", "GLUG  SHARE x PITCH" },
        { 1, 2, "POD", "CHORUS x EAGER", "VOICES  WHISTLE x PACE" },
        { 1, 3, "HULL", "FLOW x WALK", "VOICE  OCTAVE x RING" },
        { 1, 4, "SHIPS", "TRAFFIC x NEAR", nullptr },
        { 2, 0, "BREATH", "DRAUGHT x GRIT", "PASSAGE  VOWEL x HUM" },
        { 2, 1, "DRIPS", "CELL x REG", "PLUNK  SHARE x PITCH" },
        { 2, 2, "BATS", "COLONY x EAGER", "VOICES  TWITTER x PACE" },
        { 2, 3, "RIVER", "FLOW x WALK", "VOICE  OCTAVE x RING" },
        { 2, 4, "DEPTHS", "FALLS x NEAR", nullptr },
        { 3, 0, "FLAME", "BLAZE x HISS", "DRAUGHT  VOWEL x MOAN" },
        { 3, 1, "EMBERS", "CRACKLE x REG", "POPS  SHARE x PITCH" },
        { 3, 2, "CRICKETS", "CHORUS x EAGER", "VOICES  PURR x PACE" },
        { 3, 3, "KETTLE", "SIMMER x WALK", "VOICE  OCTAVE x SING" },
        { 3, 4, "OUTSIDE", "PASSING x NEAR", nullptr },
        { 4, 0, "GALE", "STORM x DRIFT", "WHISTLE  VOWEL x HOWL" },
        { 4, 1, "ICICLES", "CELL x REG", "CLUMPS  SHARE x PITCH" },
        { 4, 2, "PACK", "CHORUS x EAGER", "VOICES  WOLVES x PACE" },
        { 4, 3, "LAKE", "FLOW x WALK", "VOICE  OCTAVE x RING" },
        { 4, 4, "ICE SHEET", "CRACKS x NEAR", nullptr },
        { 5, 0, "STATIC", "NOISE x SFERICS", "HETERODYNE  VOWEL x WHISTLE" },
        { 5, 1, "TWEEKS", "CELL x REG", "POPS  SHARE x PITCH" },
        { 5, 2, "CHORUS", "CHORUS x EAGER", "VOICES  MORSE x PACE" },
        { 5, 3, "STATIONS", "FLOW x WALK", "VOICE  OCTAVE x RING" },
        { 5, 4, "SATELLITES", "PASSES x NEAR", nullptr },
        // AIR and TOUCH keep their words in every world; unknown worlds read as MEADOW.
        { 3, 5, "AIR", "ROOM x DRIVE", "CLIMATE  WILD x RESTLESS" },
        { 5, 6, "TOUCH", "GRIP..POKE x WEIGHT", "FEEL  LEAN x PUNCH" },
        { -1, 0, "WIND", "STORM x TREES", "THROAT  VOWEL x HOWL" },
        { 6, 2, "BUGS", "CHORUS x EAGER", "SPECIES  TRILL x PACE" },
        { 1000, 4, "FAR", "TRAFFIC x NEAR", nullptr },
    };

    for (const auto& c : cases)
    {
        // captionsFor falls back to the MEADOW table, so it has an answer even in world -1 or
        // 1000, whereas worldCaptions is empty unless the world has words of its own.
        const auto shown = captionsFor (c.world, c.cell);
        SCOPED_TRACE (testing::Message() << "world " << c.world << " cell " << c.cell);
        EXPECT_EQ (str (shown.name), str (c.name));
        EXPECT_EQ (str (shown.padCaption), str (c.pad));
        EXPECT_EQ (str (shown.pad2Caption), str (c.pad2));
        // World 0 has no words of its own, since its words are the table itself, and cells 5 and 6
        // have none in any world.
        EXPECT_EQ (worldCaptions (c.world, c.cell).has_value(), c.world >= 1 && c.world <= 5 && c.cell <= 4);
    }

    EXPECT_FALSE (worldCaptions (2, 7).has_value());
    EXPECT_FALSE (worldCaptions (2, -1).has_value());
}

TEST (RailModel, ValueLabelsFollowTheWorldWhereItHasItsOwn)
{
    // left and right name the ends of the pad's x axis and top the upper end of its y axis: WIND
    // runs from CALM to STORM with TREES at the top. FAR has no second pad, and asking for pad 1
    // gives the first pad's labels.
    const struct { int world, cell, pad; const char *left, *right, *top; } cases[] = {
        { 0, 0, 0, "CALM", "STORM", "TREES" },     { 0, 0, 1, "AH", "EE", "HOWL" },
        { 0, 1, 0, "DRIZZLE", "CELL", "HIGH" },    { 0, 1, 1, "NONE", "SHARE", "HIGH" },
        { 0, 2, 0, "FEW", "CHORUS", "EAGER" },     { 0, 2, 1, "0", "8 TRILL", "FAST" },
        { 0, 3, 0, "STILL", "FLOW", "WALK" },      { 0, 3, 1, "OCT 2", "OCT 5", "RING" },
        { 0, 4, 0, "QUIET", "BUSY", "NEAR" },      { 0, 4, 1, "QUIET", "BUSY", "NEAR" },
        { 0, 5, 0, "CLEAN", "SQUASH", "WET" },     { 0, 5, 1, "CALM", "WILD", "RESTLESS" },
        { 0, 6, 0, "GRIP", "POKE", "HEAVY" },      { 0, 6, 1, "FLAT", "LEAN", "PUNCH" },
        { 1, 0, 0, "CALM", "SURGE", "SILT" },      { 1, 0, 1, "AH", "EE", "MOAN" },
        { 1, 1, 0, "FIZZ", "PLUME", "HIGH" },      { 1, 1, 1, "NONE", "GLUG", "HIGH" },
        { 1, 2, 1, "0", "8 WHISTLE", "FAST" },     { 1, 3, 0, "STILL", "FLOW", "WALK" },
        { 1, 4, 0, "QUIET", "BUSY", "NEAR" },
        { 2, 0, 0, "STILL", "DRAUGHT", "GRIT" },   { 2, 0, 1, "AH", "EE", "HUM" },
        { 2, 1, 0, "SPARSE", "CELL", "HIGH" },     { 2, 1, 1, "NONE", "PLUNK", "HIGH" },
        { 2, 2, 0, "FEW", "COLONY", "EAGER" },     { 2, 2, 1, "0", "8 TWITTER", "FAST" },
        { 2, 3, 0, "STILL", "FLOW", "WALK" },      { 2, 4, 0, "QUIET", "FALLS", "NEAR" },
        { 3, 0, 0, "EMBER", "BLAZE", "HISS" },     { 3, 0, 1, "AH", "EE", "MOAN" },
        { 3, 1, 0, "FEW", "CRACKLE", "HIGH" },     { 3, 1, 1, "NONE", "POPS", "HIGH" },
        { 3, 2, 1, "0", "8 PURR", "FAST" },        { 3, 3, 0, "STILL", "SIMMER", "WALK" },
        { 3, 3, 1, "OCT 2", "OCT 5", "SING" },     { 3, 4, 0, "QUIET", "BUSY", "NEAR" },
        { 4, 0, 0, "CALM", "GALE", "DRIFT" },      { 4, 0, 1, "AH", "EE", "HOWL" },
        { 4, 1, 1, "NONE", "CLUMPS", "HIGH" },     { 4, 2, 0, "FEW", "PACK", "EAGER" },
        { 4, 2, 1, "0", "8 WOLVES", "FAST" },      { 4, 3, 1, "OCT 2", "OCT 5", "RING" },
        { 4, 4, 0, "QUIET", "CRACKS", "NEAR" },
        { 5, 0, 0, "QUIET", "NOISE", "SFERICS" },  { 5, 0, 1, "AH", "EE", "WHISTLE" },
        { 5, 1, 0, "FEW", "CELL", "HIGH" },        { 5, 1, 1, "NONE", "POPS", "HIGH" },
        { 5, 2, 1, "0", "8 MORSE", "FAST" },       { 5, 4, 0, "QUIET", "PASSES", "NEAR" },
        { 5, 5, 0, "CLEAN", "SQUASH", "WET" },     { 5, 6, 1, "FLAT", "LEAN", "PUNCH" },
        { -3, 1, 0, "DRIZZLE", "CELL", "HIGH" },   { 6, 4, 0, "QUIET", "BUSY", "NEAR" },
        { 99, 0, 1, "AH", "EE", "HOWL" },
    };

    for (const auto& c : cases)
    {
        const auto l = valueLabels (c.world, c.cell, c.pad);
        SCOPED_TRACE (testing::Message() << "world " << c.world << " cell " << c.cell << " pad " << c.pad);
        EXPECT_EQ (str (l.left), c.left);
        EXPECT_EQ (str (l.right), c.right);
        EXPECT_EQ (str (l.top), c.top);
    }
}

//==================================================================================================
TEST (RailModel, GridAtTheDesignSize)
{
    // The rail of the 1200 x 700 layout: 360 x 656 units.
    const RailGeometry g { 360.0f, 656.0f };

    // With 6 free on the left, 7 on the right and 12 between, a column is (360 - 25) / 2 = 167.5
    // wide. A row takes 656 / 4 = 164, of which 8 are gap, so the row tops are 4, 168, 332 and
    // 496.
    EXPECT_EQ (g.cellBounds (0), juce::Rectangle<float> (6.0f, 4.0f, 167.5f, 156.0f));
    EXPECT_EQ (g.cellBounds (1), juce::Rectangle<float> (185.5f, 4.0f, 167.5f, 156.0f));
    EXPECT_EQ (g.cellBounds (2), juce::Rectangle<float> (6.0f, 168.0f, 167.5f, 156.0f));
    EXPECT_EQ (g.cellBounds (5), juce::Rectangle<float> (185.5f, 332.0f, 167.5f, 156.0f));
    // The seventh cell has the bottom row to itself and spans both columns and the gap: 2 * 167.5
    // + 12 = 347.
    EXPECT_EQ (g.cellBounds (6), juce::Rectangle<float> (6.0f, 496.0f, 347.0f, 156.0f));

    const auto p = g.parts (0);
    EXPECT_FLOAT_EQ (p.inset, 16.0f);          // 0.135 h = 21.06, at most 16
    // The strip zone is the cell's last 22 units, 6 + 167.5 - 22, and the bar only the last 16, so
    // the zone starts 6 units before the bar.
    EXPECT_FLOAT_EQ (p.stripZoneX, 151.5f);
    EXPECT_EQ (p.stripBar, juce::Rectangle<float> (157.5f, 4.0f, 16.0f, 156.0f));
    // What is left for a dot to move in: 167.5 - 22 - 2 * 16 = 113.5 across and 156 - 2 * 16 = 124
    // down.
    EXPECT_FLOAT_EQ (p.travelX, 113.5f);
    EXPECT_FLOAT_EQ (p.travelY, 124.0f);

    // Values run upwards while y runs down: 1 is at the top, 4 + 16 = 20, and 0 at 20 + 124 = 144.
    EXPECT_EQ (g.padPoint (0, 0.0f, 1.0f), juce::Point<float> (22.0f, 20.0f));
    EXPECT_EQ (g.padPoint (0, 1.0f, 0.0f), juce::Point<float> (135.5f, 144.0f));
    EXPECT_EQ (g.padPoint (6, 0.5f, 0.5f), juce::Point<float> (6.0f + 16.0f + 0.5f * 293.0f, 496.0f + 16.0f + 62.0f));

    // Hits go by slot and not by the cell's bounds, so a touch in a gap still finds a cell: the
    // columns part at x = 180, the rows every 164. An edge belongs to the slot after it: 491 is
    // still cell 5, 492 is cell 6, and 656 is outside.
    const struct { float x, y; int cell; } hits[] = {
        { 10, 0, 0 }, { 179, 100, 0 }, { 180, 100, 1 }, { 5, 164, 2 }, { 359, 300, 3 },
        { 0, 400, 4 }, { 200, 491, 5 }, { 0, 492, 6 }, { 359, 655.9f, 6 },
        { 10, 656, -1 }, { 10, -0.5f, -1 }, { 10, 9000, -1 },
    };

    for (auto h : hits)
        EXPECT_EQ (g.cellAt ({ h.x, h.y }), h.cell) << h.x << ", " << h.y;
}

TEST (RailModel, GridAtTheSmallestEditor)
{
    // 640 x 400: the rail is 260 units wide (its minimum) and 356 high.
    const RailGeometry g { 260.0f, 356.0f };
    // The cell is (260 - 25) / 2 = 117.5 wide and 356 / 4 - 8 = 81 high. Its inset is the plain
    // share, 10.9, between the floor of 9 and the limit of 16.
    const auto p = g.parts (3);

    EXPECT_EQ (p.bounds, juce::Rectangle<float> (135.5f, 93.0f, 117.5f, 81.0f));
    EXPECT_FLOAT_EQ (p.inset, 0.135f * 81.0f);
    EXPECT_FLOAT_EQ (p.travelX, 117.5f - 22.0f - 2.0f * 0.135f * 81.0f);
    EXPECT_FLOAT_EQ (p.travelY, 81.0f - 2.0f * 0.135f * 81.0f);
    EXPECT_EQ (g.cellBounds (6), juce::Rectangle<float> (6.0f, 271.0f, 247.0f, 81.0f));

    // A cell so low that the inset's floor of 9 applies.
    const RailGeometry low { 260.0f, 240.0f };
    // The cell is 240 / 4 - 8 = 52 high, and 0.135 * 52 = 7.02 is below the floor.
    EXPECT_FLOAT_EQ (low.parts (0).inset, 9.0f);
}

TEST (RailModel, ATinyRailHasEmptyCellsAndGivesNoValues)
{
    // The sizes break the layout in different ways. 360 x 8 leaves 8 / 4 - 8 = -6 for the height,
    // which has to become 0. 60 x 120 leaves the paired cells 17.5 wide, less than the strip's 22.
    // 80 x 112 leaves 5.5 beside the strip, less than two insets of 9.
    for (auto size : { juce::Point<float> (4.0f, 8.0f), juce::Point<float> (0.0f, 0.0f),
                       juce::Point<float> (30.0f, 40.0f), juce::Point<float> (360.0f, 8.0f),
                       juce::Point<float> (2.0f, 656.0f), juce::Point<float> (60.0f, 120.0f),
                       juce::Point<float> (80.0f, 112.0f) })
    {
        const RailGeometry g { size.x, size.y };

        for (int cell = 0; cell < numCells; ++cell)
        {
            const auto p = g.parts (cell);
            EXPECT_GE (p.bounds.getWidth(), 0.0f);
            EXPECT_GE (p.bounds.getHeight(), 0.0f);
            EXPECT_GE (p.travelX, 0.0f);
            EXPECT_GE (p.travelY, 0.0f);

            for (auto finger : { RailFinger { cell, true, 0 }, RailFinger { cell, false, 0 }, RailFinger { cell, false, 1 } })
                for (auto at : { p.bounds.getCentre(), p.bounds.getTopLeft(), juce::Point<float> (-50.0f, 1e6f) })
                {
                    const auto v = valuesAt (g, finger, at);

                    for (const auto& value : { v.level, v.x, v.y })
                        if (value.has_value())
                        {
                            // Dividing a position by zero travel would give NaN or infinity, so
                            // finiteness is checked as well as the range.
                            EXPECT_TRUE (std::isfinite (*value));
                            EXPECT_GE (*value, 0.0f);
                            EXPECT_LE (*value, 1.0f);
                        }

                    // No area, or no travel on an axis, leaves the value alone.
                    if (p.travelX <= 0.0f || p.pad.isEmpty()) EXPECT_FALSE (v.x.has_value());
                    // Each axis needs its own travel, and both need a pad with an area; the level
                    // depends on the cell's bounds instead.
                    if (p.travelY <= 0.0f || p.pad.isEmpty()) EXPECT_FALSE (v.y.has_value());
                    if (p.bounds.isEmpty()) EXPECT_FALSE (v.level.has_value());
                }
        }
    }
}

//==================================================================================================
TEST (RailModel, PressTakesTheStripOrTheNearerDot)
{
    const RailGeometry g { 360.0f, 656.0f };
    // Both pads of a cell share one area, so the distance to their dots decides which of them a
    // press takes.
    const juce::Point<float> dotA (40.0f, 60.0f), dotB (120.0f, 100.0f);

    struct Case { float x, y; juce::Point<float> d0, d1; int cell; bool onLevel; int pad; };
    const Case cases[] = {
        { 151.5f, 10.0f, dotA, dotB, 0, true, 0 },    // the strip zone starts at x + w - 22
        { 151.4f, 10.0f, dotA, dotB, 0, false, 1 },
        { 110.0f, 95.0f, dotA, dotB, 0, false, 1 },   // nearer the second dot
        { 45.0f, 60.0f, dotA, dotB, 0, false, 0 },
        { 80.0f, 80.0f, dotA, dotB, 0, false, 0 },    // equally far: the first pad
        { 40.0f, 60.0f, dotA, dotA, 0, false, 0 },    // dots on top of each other
        { 110.0f, 400.0f, dotA, { 110.0f, 400.0f }, 4, false, 0 },   // FAR has one pad only
        { 300.0f, 600.0f, dotA, { 300.0f, 600.0f }, 6, false, 1 },
        { 350.0f, 600.0f, dotA, dotB, 6, true, 0 },
    };

    for (const auto& c : cases)
    {
        // The strip zone wins over the dots, and a strip finger carries pad 0. At (80, 80) both
        // dots are 44.7 away and the first pad wins. In FAR the press is right on the second dot
        // and still gets pad 0.
        const auto f = pickControl (g, { c.x, c.y }, c.d0, c.d1);
        ASSERT_TRUE (f.has_value());
        EXPECT_EQ (*f, (RailFinger { c.cell, c.onLevel, c.pad })) << c.x << ", " << c.y;
    }

    // Below the rail, or in a rail without height, there is no cell and so no finger.
    EXPECT_FALSE (pickControl (g, { 10.0f, 656.0f }, dotA, dotB).has_value());
    EXPECT_FALSE (pickControl ({ 360.0f, 0.0f }, { 10.0f, 0.0f }, dotA, dotB).has_value());
}

TEST (RailModel, FingerValuesFollowThePositionWithClampingAndSteps)
{
    const RailGeometry g { 360.0f, 656.0f };
    // WIND: pad from (22, 20) to (135.5, 144); the cell spans y 4..160.
    const struct { RailFinger f; float x, y; std::optional<float> level, vx, vy; } cases[] = {
        { { 0, true, 0 }, 160.0f, 4.0f, 1.0f, {}, {} },
        { { 0, true, 0 }, 160.0f, 82.0f, 0.5f, {}, {} },
        { { 0, true, 0 }, 160.0f, -300.0f, 1.0f, {}, {} },
        { { 0, true, 0 }, 160.0f, 900.0f, 0.0f, {}, {} },
        { { 0, false, 0 }, 22.0f, 144.0f, {}, 0.0f, 0.0f },
        { { 0, false, 0 }, 78.75f, 82.0f, {}, 0.5f, 0.5f },
        { { 0, false, 0 }, 900.0f, -900.0f, {}, 1.0f, 1.0f },
        // The first pad and the steps-free second pads never snap.
        { { 2, false, 0 }, 22.0f + 0.3f * 113.5f, 184.0f, {}, 0.3f, 1.0f },
        { { 0, false, 1 }, 22.0f + 0.3f * 113.5f, 20.0f, {}, 0.3f, 1.0f },
        // BUGS second pad: nine positions; WATER second pad: four.
        { { 2, false, 1 }, 22.0f + 0.3f * 113.5f, 184.0f, {}, 0.25f, 1.0f },
        { { 2, false, 1 }, 22.0f + 0.0625f * 113.5f, 184.0f, {}, 0.125f, 1.0f },   // a half rounds up
        { { 3, false, 1 }, 201.5f + 0.4f * 113.5f, 184.0f, {}, 1.0f / 3.0f, 1.0f },
        { { 3, false, 1 }, 201.5f + 0.9f * 113.5f, 184.0f, {}, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        // Snapping rounds to the nearest step. BUGS has steps of 1/8: 0.3 * 8 = 2.4 goes to 2, so
        // 0.25. WATER has steps of 1/3: 0.4 * 3 = 1.2 goes to 1, so 1/3, and 0.9 * 3 = 2.7 goes to
        // 3, so 1.
        const auto v = valuesAt (g, c.f, { c.x, c.y });
        SCOPED_TRACE (testing::Message() << "cell " << c.f.cell << " pad " << c.f.pad << " at " << c.x << ", " << c.y);
        ASSERT_EQ (v.level.has_value(), c.level.has_value());
        ASSERT_EQ (v.x.has_value(), c.vx.has_value());
        ASSERT_EQ (v.y.has_value(), c.vy.has_value());

        if (c.level) EXPECT_NEAR (*v.level, *c.level, 1e-5f);
        if (c.vx) EXPECT_NEAR (*v.x, *c.vx, 1e-5f);
        if (c.vy) EXPECT_NEAR (*v.y, *c.vy, 1e-5f);
    }

    // One coordinate that is not a number spoils the whole position: y = 50 would be usable alone,
    // yet it gives no value either.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto v = valuesAt (g, { 0, false, 0 }, { nan, 50.0f });
    EXPECT_FALSE (v.x.has_value() || v.y.has_value() || v.level.has_value());
}

//==================================================================================================
TEST (RailModel, SwitchesReadFiniteNumbersClampedToTheUnit)
{
    // Overflow differs from the word inf: 1e999 is clamped to 1, while inf and nan read as 0. Text
    // after a number is ignored, and text without one reads as 0.
    const struct { const char* text; float value; } numbers[] = {
        { "0.2", 0.2f }, { " 0.9 ", 0.9f }, { "2", 1.0f }, { "-3", 0.0f }, { "", 0.0f },
        { "abc", 0.0f }, { "0.5xyz", 0.5f }, { "nan", 0.0f }, { "inf", 0.0f }, { "-inf", 0.0f },
        { "1e999", 1.0f }, { "-1e999", 0.0f }, { "1e-999", 0.0f },
    };

    for (auto c : numbers)
    {
        EXPECT_EQ (unitFromText (c.text), c.value) << '"' << c.text << '"';

        // The same text must read alike as the first entry of a list. An empty entry keeps its
        // place, so 0.5 stays the second setting.
        const auto touch = touchSwitchSettings (c.text + juce::String (",0.5"));
        ASSERT_EQ (touch.size(), 2u);
        EXPECT_EQ (touch[0].value, c.value);
    }

    // This list has no names: the position alone decides the parameter. There are five of them, so
    // the sixth and seventh values further down are dropped.
    const auto touch = touchSwitchSettings ("0.2,0.9");
    ASSERT_EQ (touch.size(), 2u);
    EXPECT_EQ (touch[0].id, "touchVerb");
    EXPECT_EQ (touch[1].id, "touchMass");
    EXPECT_FLOAT_EQ (touch[1].value, 0.9f);

    const auto all = touchSwitchSettings ("1,1,1,1,1,1,1");
    ASSERT_EQ (all.size(), 5u);
    EXPECT_EQ (all[4].id, "touchEnergy");

    // Here each entry names its parameter. Spaces around the name are trimmed, a missing = gives
    // 0, and a second = ends the number, so drive is 0.25. noSuchThing is kept, so names are not
    // checked against the parameters at this stage.
    const auto params = paramsSwitchSettings ("  windLvl  =2,noSuchThing=0.5,master,rainLvl=nan,drive=0.25=7");
    ASSERT_EQ (params.size(), 5u);
    EXPECT_EQ (params[0].id, "windLvl");    EXPECT_EQ (params[0].value, 1.0f);
    EXPECT_EQ (params[1].id, "noSuchThing");
    EXPECT_EQ (params[2].id, "master");     EXPECT_EQ (params[2].value, 0.0f);
    EXPECT_EQ (params[3].id, "rainLvl");    EXPECT_EQ (params[3].value, 0.0f);
    EXPECT_EQ (params[4].id, "drive");      EXPECT_EQ (params[4].value, 0.25f);

    // Unlike the unit values, a phase is not limited to 1, so 14 and 15.5 pass. Negative numbers
    // and unreadable text give 0, and overflow gives the largest float, which keeps the result
    // finite.
    const struct { const char* text; float phase; } phases[] = {
        { "", 0.0f }, { "abc", 0.0f }, { "3.5", 3.5f }, { "-2", 0.0f }, { "nan", 0.0f },
        { "inf", 0.0f }, { "14", 14.0f }, { "15.5", 15.5f }, { "1e30", 1.0e30f },
        { "1e999", std::numeric_limits<float>::max() }, { "\n2.5", 2.5f },
    };

    for (auto c : phases)
        EXPECT_EQ (ghostPhaseFromSwitch (c.text), c.phase) << '"' << c.text << '"';
}
