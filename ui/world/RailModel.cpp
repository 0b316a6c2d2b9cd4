/*
 * Holds the rail's fixed word tables and turns positions on the rail into cells, controls and
 * parameter values. A press runs through cellAt and pickControl, which settle the cell and whether
 * the finger holds the level strip or one of the pads; later positions of that finger go to
 * valuesAt with the same choice. Painting and gestures share the layout that parts builds on
 * cellBounds, so padPoint and valuesAt are inverses of each other for unstepped values. The tables
 * are constant and nothing is remembered between calls, so the functions can be called in any
 * order.
 */
#include "ui/world/RailModel.h"

#include "platform/Environment.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gloam::rail
{
    namespace
    {
        // World 0 is MEADOW, whose words stand in cellTable and meadowLabels. The other five index
        // their tables with world - 1, so a higher count needs a new row in both captionTable and
        // worldLabelTable.
        constexpr int numWorlds = 6;

        // The row's position is the cell index that cellBounds, cellAt and the label tables rely
        // on, so rows cannot be reordered alone. The last number is the step count of the second
        // pad's X: 9 puts bugTrill on multiples of 1/8, 4 puts waterOct on 0, 1/3, 2/3 and 1.
        const std::array<RailCell, numCells> cellTable { {
            { "WIND", "STORM x TREES", "windStorm", "windBright", "windLvl", 0,
              "THROAT  VOWEL x HOWL", "windVowel", "windHowl", 0 },
            { "RAIN", "CELL x REG", "rainCell", "rainReg", "rainLvl", 1,
              "PLOP  SHARE x PITCH", "rainPlop", "rainPlopPitch", 0 },
            { "BUGS", "CHORUS x EAGER", "bugChorus", "bugEager", "insectLvl", 2,
              "SPECIES  TRILL x PACE", "bugTrill", "bugPace", 9 },
            { "WATER", "FLOW x WALK", "waterFlow", "waterWalk", "waterLvl", 3,
              "VOICE  OCTAVE x RING", "waterOct", "waterRing", 4 },
            { "FAR", "TRAFFIC x NEAR", "passRate", "passNear", "horizonLvl", 4,
              nullptr, nullptr, nullptr, 0 },
            { "AIR", "ROOM x DRIVE", "space", "drive", "master", airLayer,
              "CLIMATE  WILD x RESTLESS", "climate", "climateSwing", 0 },
            { "TOUCH", "GRIP..POKE x WEIGHT", "touchVerb", "touchMass", "touchReach", touchLayer,
              "FEEL  LEAN x PUNCH", "touchFocus", "touchEnergy", 0 },
        } };

        // Worlds 1..5 (DEEP, CAVE, HEARTH, ICE, RADIO), cells 0..4 (WIND .. FAR).
        const Captions captionTable[5][5] {
            { { "CURRENT", "SURGE x SILT", "GROAN  VOWEL x MOAN" },
              { "BUBBLES", "PLUME x REG", "GLUG  SHARE x PITCH" },
              { "POD", "CHORUS x EAGER", "VOICES  WHISTLE x PACE" },
              { "HULL", "FLOW x WALK", "VOICE  OCTAVE x RING" },
              { "SHIPS", "TRAFFIC x NEAR", nullptr } },
            { { "BREATH", "DRAUGHT x GRIT", "PASSAGE  VOWEL x HUM" },
              { "DRIPS", "CELL x REG", "PLUNK  SHARE x PITCH" },
              { "BATS", "COLONY x EAGER", "VOICES  TWITTER x PACE" },
              { "RIVER", "FLOW x WALK", "VOICE  OCTAVE x RING" },
              { "DEPTHS", "FALLS x NEAR", nullptr } },
            { { "FLAME", "BLAZE x HISS", "DRAUGHT  VOWEL x MOAN" },
              { "EMBERS", "CRACKLE x REG", "POPS  SHARE x PITCH" },
              { "CRICKETS", "CHORUS x EAGER", "VOICES  PURR x PACE" },
              { "KETTLE", "SIMMER x WALK", "VOICE  OCTAVE x SING" },
              { "OUTSIDE", "PASSING x NEAR", nullptr } },
            { { "GALE", "STORM x DRIFT", "WHISTLE  VOWEL x HOWL" },
              { "ICICLES", "CELL x REG", "CLUMPS  SHARE x PITCH" },
              { "PACK", "CHORUS x EAGER", "VOICES  WOLVES x PACE" },
              { "LAKE", "FLOW x WALK", "VOICE  OCTAVE x RING" },
              { "ICE SHEET", "CRACKS x NEAR", nullptr } },
            { { "STATIC", "NOISE x SFERICS", "HETERODYNE  VOWEL x WHISTLE" },
              { "TWEEKS", "CELL x REG", "POPS  SHARE x PITCH" },
              { "CHORUS", "CHORUS x EAGER", "VOICES  MORSE x PACE" },
              { "STATIONS", "FLOW x WALK", "VOICE  OCTAVE x RING" },
              { "SATELLITES", "PASSES x NEAR", nullptr } },
        };

        // MEADOW's labels, which every world uses where it has none of its own.
        const ValueLabels meadowLabels[numCells][2] {
            { { "CALM", "STORM", "TREES" }, { "AH", "EE", "HOWL" } },
            { { "DRIZZLE", "CELL", "HIGH" }, { "NONE", "SHARE", "HIGH" } },
            { { "FEW", "CHORUS", "EAGER" }, { "0", "8 TRILL", "FAST" } },
            { { "STILL", "FLOW", "WALK" }, { "OCT 2", "OCT 5", "RING" } },
            { { "QUIET", "BUSY", "NEAR" }, { "QUIET", "BUSY", "NEAR" } },
            { { "CLEAN", "SQUASH", "WET" }, { "CALM", "WILD", "RESTLESS" } },
            { { "GRIP", "POKE", "HEAVY" }, { "FLAT", "LEAN", "PUNCH" } },
        };

        // Worlds 1..5 over cells 0..4; a null `left` means the world keeps MEADOW's words. The
        // FAR cell has one set, shown for either pad.
        const ValueLabels worldLabelTable[5][5][2] {
            // DEEP
            { { { "CALM", "SURGE", "SILT" }, { "AH", "EE", "MOAN" } },
              { { "FIZZ", "PLUME", "HIGH" }, { "NONE", "GLUG", "HIGH" } },
              { { "FEW", "CHORUS", "EAGER" }, { "0", "8 WHISTLE", "FAST" } },
              { { nullptr, nullptr, nullptr }, { nullptr, nullptr, nullptr } },
              { { nullptr, nullptr, nullptr }, { nullptr, nullptr, nullptr } } },
            // CAVE
            { { { "STILL", "DRAUGHT", "GRIT" }, { "AH", "EE", "HUM" } },
              { { "SPARSE", "CELL", "HIGH" }, { "NONE", "PLUNK", "HIGH" } },
              { { "FEW", "COLONY", "EAGER" }, { "0", "8 TWITTER", "FAST" } },
              { { nullptr, nullptr, nullptr }, { nullptr, nullptr, nullptr } },
              { { "QUIET", "FALLS", "NEAR" }, { "QUIET", "FALLS", "NEAR" } } },
            // HEARTH
            { { { "EMBER", "BLAZE", "HISS" }, { "AH", "EE", "MOAN" } },
              { { "FEW", "CRACKLE", "HIGH" }, { "NONE", "POPS", "HIGH" } },
              { { "FEW", "CHORUS", "EAGER" }, { "0", "8 PURR", "FAST" } },
              { { "STILL", "SIMMER", "WALK" }, { "OCT 2", "OCT 5", "SING" } },
              { { "QUIET", "BUSY", "NEAR" }, { "QUIET", "BUSY", "NEAR" } } },
            // ICE
            { { { "CALM", "GALE", "DRIFT" }, { "AH", "EE", "HOWL" } },
              { { "FEW", "CELL", "HIGH" }, { "NONE", "CLUMPS", "HIGH" } },
              { { "FEW", "PACK", "EAGER" }, { "0", "8 WOLVES", "FAST" } },
              { { nullptr, nullptr, nullptr }, { nullptr, nullptr, nullptr } },
              { { "QUIET", "CRACKS", "NEAR" }, { "QUIET", "CRACKS", "NEAR" } } },
            // RADIO
            { { { "QUIET", "NOISE", "SFERICS" }, { "AH", "EE", "WHISTLE" } },
              { { "FEW", "CELL", "HIGH" }, { "NONE", "POPS", "HIGH" } },
              { { "FEW", "CHORUS", "EAGER" }, { "0", "8 MORSE", "FAST" } },
              { { nullptr, nullptr, nullptr }, { nullptr, nullptr, nullptr } },
              { { "QUIET", "PASSES", "NEAR" }, { "QUIET", "PASSES", "NEAR" } } },
        };

        // The limit is applied as a double, before narrowing, so a number too big for a float
        // becomes 1 and does not reach the cast.
        float clampUnit (double v) noexcept
        {
            return v < 0.0 ? 0.0f : (float) std::min (1.0, v);
        }
    }

    const std::array<RailCell, numCells>& cells()
    {
        return cellTable;
    }

    std::optional<Captions> worldCaptions (int world, int cell)
    {
        // Past this test world - 1 lies in 0..4 and the cell in 0..4, the exact size of
        // captionTable. MEADOW is turned away here along with AIR and TOUCH.
        if (world < 1 || world >= numWorlds || cell < 0 || cell > 4)
            return std::nullopt;

        return captionTable[world - 1][cell];
    }

    // Starts from the table's row and lays the world's words over it. World 2 with cell 4 turns
    // FAR into DEPTHS with "FALLS x NEAR"; cell 5 stays AIR in every world, because worldCaptions
    // has nothing for it.
    Captions captionsFor (int world, int cell)
    {
        // The name and pad caption are empty strings here, not null, so they can be drawn as they
        // are; a null second caption still means there is no second pad.
        if (cell < 0 || cell >= numCells)
            return { "", "", nullptr };

        const auto& row = cellTable[(size_t) cell];
        Captions c { row.name, row.padCaption, row.pad2Caption };

        if (const auto w = worldCaptions (world, cell))
        {
            c.name = w->name;
            c.padCaption = w->padCaption;

            // A null here keeps the table's second caption. The only nulls in captionTable are in
            // the FAR cells, where the table has none either, so FAR ends up without one.
            if (w->pad2Caption != nullptr)
                c.pad2Caption = w->pad2Caption;
        }

        return c;
    }

    ValueLabels valueLabels (int world, int cell, int pad)
    {
        if (cell < 0 || cell >= numCells)
            return { "", "", "" };

        // Only 1 selects the second pad; other values read as the first, which keeps the index
        // inside the tables.
        const int p = pad == 1 ? 1 : 0;

        if (world >= 1 && world < numWorlds && cell <= 4)
        {
            const auto& own = worldLabelTable[world - 1][cell][p];

            // Only `left` is tested, so a world must fill in all three words of a pad or leave all
            // three null. DEEP has none for WATER and so shows MEADOW's STILL, FLOW and WALK.
            if (own.left != nullptr)
                return own;
        }

        return meadowLabels[cell][p];
    }

    //==============================================================================================
    juce::Rectangle<float> RailGeometry::cellBounds (int cell) const noexcept
    {
        // The columns share a width one pixel less than the rail's. On a rail of 321 x 400, w is
        // 320 and r is 100, so cell 3 (column 1, row 1) gets x 166, y 104, width 148 and height
        // 92.
        const float w = width - 1.0f;
        const float r = height / 4.0f;
        // The 8 px are a gap of 4 above and 4 below; the sides take 6 each. Limiting at zero keeps
        // a tiny rail from giving negative sizes, and valuesAt then ignores such a cell.
        const float h = std::max (0.0f, r - 8.0f);

        // By the column and row formula below, index 6 would be the left half of the fourth row;
        // TOUCH takes the full width instead.
        if (cell == touchCell)
            return { 6.0f, 3.0f * r + 4.0f, std::max (0.0f, w - 12.0f), h };

        const int column = cell % 2;
        const int row = cell / 2;
        return { (float) column * w / 2.0f + 6.0f, (float) row * r + 4.0f, std::max (0.0f, w / 2.0f - 12.0f), h };
    }

    // The 148 x 92 cell at (166, 104) has its strip zone from x 292, its bar from x 298, an inset
    // of 12.42 and a travel of 101.16 across and 67.16 down.
    CellParts RailGeometry::parts (int cell) const noexcept
    {
        CellParts c;
        c.bounds = cellBounds (cell);

        const float x = c.bounds.getX(), y = c.bounds.getY(), w = c.bounds.getWidth(), h = c.bounds.getHeight();
        // The zone that takes a press is 6 px wider than the drawn bar, so a press just left of
        // the bar still moves the level. A cell of 22 px or less is all strip and its pad has no
        // width.
        const float zone = std::min (w, 22.0f);
        const float bar = std::min (w, 16.0f);

        c.stripZoneX = x + w - zone;
        c.pad = { x, y, w - zone, h };
        c.stripBar = { x + w - bar, y, bar, h };
        // The inset follows the cell's height between its limits: 9 holds up to a height of about
        // 67 px, 16 from about 119 px on.
        c.inset = juce::jlimit (9.0f, 16.0f, 0.135f * h);
        c.travelX = std::max (0.0f, w - zone - 2.0f * c.inset);
        c.travelY = std::max (0.0f, h - 2.0f * c.inset);
        return c;
    }

    // The values are not limited here: 0..1 keeps the dot inside the inset, and anything beyond
    // puts it outside. The 1 - vy turns the upward value into a y that grows downwards, which
    // valuesAt undoes.
    juce::Point<float> RailGeometry::padPoint (int cell, float vx, float vy) const noexcept
    {
        const auto c = parts (cell);
        return { c.bounds.getX() + c.inset + c.travelX * vx,
                 c.bounds.getY() + c.inset + c.travelY * (1.0f - vy) };
    }

    int RailGeometry::cellAt (juce::Point<float> p) const noexcept
    {
        // Rows are full quarters here, without the gaps of cellBounds, so a press between two
        // cells still finds one.
        const float quarter = height / 4.0f;

        // A rail with no height has no rows; a press above it is not in the first row either.
        if (! (quarter > 0.0f) || ! (p.y >= 0.0f))
            return -1;

        const float rowF = p.y / quarter;

        // Tested as a float before the cast, since converting a number too large for an int is
        // undefined. The negated form also turns away a value that is not a number.
        if (! (rowF < 4.0f))
            return -1;

        const int row = (int) rowF;

        if (row == 3)
            return touchCell;

        // The x is not checked against the rail's sides: a press beyond them belongs to the nearer
        // column. On a 321 x 400 rail, (200, 130) gives row 1 and, being right of 160.5, cell 3.
        return 2 * row + (p.x >= width / 2.0f ? 1 : 0);
    }

    //==============================================================================================
    std::optional<RailFinger> pickControl (const RailGeometry& geometry, juce::Point<float> p,
                                           juce::Point<float> dot0, juce::Point<float> dot1)
    {
        const int cell = geometry.cellAt (p);

        if (cell < 0)
            return std::nullopt;

        const auto parts = geometry.parts (cell);
        RailFinger f;
        f.cell = cell;
        // The strip is decided first and by position alone, even if a dot lies close by. `pad`
        // then stays 0, so two fingers on one cell's strip compare as equal.
        f.onLevel = p.x >= parts.stripZoneX;

        if (! f.onLevel && cells()[(size_t) cell].hasSecondPad())
            f.pad = p.getDistanceFrom (dot1) < p.getDistanceFrom (dot0) ? 1 : 0;

        return f;
    }

    // With 4 steps, 0.4 becomes round(1.2) / 3 = 0.333; with 9 it becomes round(3.2) / 8 = 0.375.
    // One step or fewer leaves x untouched, which covers the continuous pads and avoids dividing
    // by zero.
    float snapToSteps (float x, int steps) noexcept
    {
        if (steps <= 1)
            return x;

        const float n = (float) (steps - 1);
        return std::round (n * x) / n;
    }

    FingerValues valuesAt (const RailGeometry& geometry, const RailFinger& finger, juce::Point<float> p)
    {
        FingerValues v;

        // Positions that are not finite stop here, because a value that is not a number would pass
        // through jlimit unchanged.
        if (finger.cell < 0 || finger.cell >= numCells || ! std::isfinite (p.x) || ! std::isfinite (p.y))
            return v;

        const auto c = geometry.parts (finger.cell);
        const float x = c.bounds.getX(), y = c.bounds.getY(), h = c.bounds.getHeight();

        // A cell with no area is not there to be touched.
        if (! (c.bounds.getWidth() > 0.0f && h > 0.0f))
            return v;

        if (finger.onLevel)
        {
            // The strip uses the cell's whole height with no inset, unlike the pads. In a cell at
            // y 104 with height 92, a finger at y 127 gives 1 - 23 / 92 = 0.75.
            v.level = juce::jlimit (0.0f, 1.0f, 1.0f - (p.y - y) / h);
            return v;
        }

        if (! (c.pad.getWidth() > 0.0f))
            return v;

        // A pad can have width and still no travel, when it is no wider than its two insets; X is
        // then left out while Y may still be set.
        if (c.travelX > 0.0f)
        {
            // A finger in the inset or dragged out of the cell holds the nearest end. With x 166,
            // inset 12.42 and travel 101.16, a finger at 229 gives 50.58 / 101.16 = 0.5.
            float vx = juce::jlimit (0.0f, 1.0f, (p.x - (x + c.inset)) / c.travelX);
            const auto& row = cells()[(size_t) finger.cell];

            // `steps` belongs to the second pad alone, so the first pad of the same cell stays
            // continuous.
            if (finger.pad == 1 && row.hasSecondPad())
                vx = snapToSteps (vx, row.steps);

            v.x = vx;
        }

        if (c.travelY > 0.0f)
            v.y = juce::jlimit (0.0f, 1.0f, 1.0f - (p.y - (y + c.inset)) / c.travelY);

        return v;
    }

    //==============================================================================================
    float unitFromText (const juce::String& text)
    {
        return clampUnit (platform::leadingDecimal (text));
    }

    std::vector<Setting> touchSwitchSettings (const juce::String& text)
    {
        // The order is the meaning: the first number goes to touchVerb, the second to touchMass
        // and so on. "0.2,0.7" yields two settings and leaves the other three parameters out; a
        // sixth number is ignored.
        static const char* const ids[] { "touchVerb", "touchMass", "touchReach", "touchFocus", "touchEnergy" };

        juce::StringArray pieces;
        pieces.addTokens (text, ",", "");

        std::vector<Setting> out;

        for (int i = 0; i < std::min (5, pieces.size()); ++i)
            out.push_back ({ ids[i], unitFromText (pieces[i]) });

        return out;
    }

    std::vector<Setting> paramsSwitchSettings (const juce::String& text)
    {
        juce::StringArray pieces;
        pieces.addTokens (text, ",", "");

        std::vector<Setting> out;

        for (const auto& piece : pieces)
        {
            // Splits at the first equals sign; a piece without one becomes an ID with empty text
            // for its value. IDs are trimmed but not checked against the table, so whoever applies
            // the settings meets unknown ones.
            const int eq = piece.indexOfChar ('=');
            const auto id = (eq < 0 ? piece : piece.substring (0, eq)).trim();
            const auto value = eq < 0 ? juce::String() : piece.substring (eq + 1);
            out.push_back ({ id, unitFromText (value) });
        }

        return out;
    }

    float ghostPhaseFromSwitch (const juce::String& text)
    {
        // Zero and below all mean the default moment, so they can be kept as 0; a number past
        // what a float holds stays a finite float.
        const double v = platform::leadingDecimal (text);
        return (float) juce::jlimit (0.0, (double) std::numeric_limits<float>::max(), v);
    }

    //==============================================================================================
    juce::Colour withOpacity (juce::Colour c, float a) noexcept
    {
        // The ends are settled by comparison before rounding, so the byte cast sees only numbers
        // within 0..255. An opacity of 0.5 gives 127.5, which rounds up to 128.
        const auto byte = a > 0.0f ? (a < 1.0f ? (juce::uint8) std::lround (255.0f * a) : (juce::uint8) 255) : (juce::uint8) 0;
        return c.withAlpha (byte);
    }

    std::optional<juce::Point<float>> climateGhost (int cell, float climate, float vx, float vy) noexcept
    {
        // A climate of 0.5 is neutral; 0..1 becomes -1..1. At 0.75, d is 0.5, so a storm of 0.6 is
        // shown at 0.85 and one of 0.9 stops at 1.
        const float d = 2.0f * (climate - 0.5f);
        float gx = vx, gy = vy;

        switch (cell)
        {
            case 0: case 1: case 3: case 4:
                gx = juce::jlimit (0.0f, 1.0f, vx + 0.5f * d);
                break;

            // BUGS is pushed on both axes: at d = 0.5 the point (0.5, 0.4) moves to (0.625, 0.65).
            case 2:
                gx = juce::jlimit (0.0f, 1.0f, vx + 0.25f * d);
                gy = juce::jlimit (0.0f, 1.0f, vy + 0.5f * d);
                break;

            default:
                return std::nullopt;
        }

        // Also covers values that are not numbers: no ghost is drawn for them.
        if (! (std::abs (gx - vx) >= 0.002f || std::abs (gy - vy) >= 0.002f))
            return std::nullopt;

        return juce::Point<float> (gx, gy);
    }
}
