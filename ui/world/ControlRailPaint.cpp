/*
 * Draws the rail in one of two ways: straight, cell after cell, or through a kept picture that
 * asks for each cell as an under, a trace and an over layer. Both ways end in the same four pieces
 * (pad, readout, level strip, words and dots), so a change to a piece shows in both. The keys
 * decide when a kept layer is stale, so a value that a piece starts to read must also enter the
 * key of its layer. The readout is chosen by the cell's layer, from world frames, output meter
 * frames or the engine's lenses.
 */
#include "ui/world/ControlRail.h"

#include "ui/shell/Theme.h"

#include <cmath>
#include <cstring>

using namespace gloam::rail;

namespace
{
    const juce::Colour white = juce::Colours::white;
    const juce::Colour black = juce::Colours::black;

    // The text over a pad sits on chips dense enough to read over a busy trace; the top-right
    // label keeps this gap below a caption line it moves under.
    constexpr juce::uint8 captionChipAlpha = 0xe0, labelChipAlpha = 0xcc;
    constexpr float captionGap = 2.0f;

    juce::Rectangle<float> circle (juce::Point<float> centre, float radius)
    {
        return juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);
    }

    // Lines from a dot to the pad's bottom and left edges, where its axes start.
    void paintCrosshair (juce::Graphics& g, juce::Point<float> p, float gap, juce::Rectangle<float> pad, juce::Colour C,
                         bool primary, bool selected)
    {
        // A selected pad's lines are 1.6 times as strong: 0.28 becomes 0.448 for the first pad,
        // 0.14 becomes 0.224 for the second.
        g.setColour (withOpacity (C, std::min (0.6f, (selected ? 1.6f : 1.0f) * (primary ? 0.28f : 0.14f))));
        // Both lines start `gap` away from the dot's centre, so they don't run under it, and stop
        // a pixel short of the pad's edge. Near that edge the length would turn negative, hence
        // the floor of 0.
        g.fillRect (p.x - 0.5f, p.y + gap, 1.0f, std::max (0.0f, pad.getBottom() - 1.0f - (p.y + gap)));
        g.fillRect (pad.getX() + 1.0f, p.y - 0.5f, std::max (0.0f, p.x - gap - (pad.getX() + 1.0f)), 1.0f);
    }

    // A shadow of stacked ellipses under a dot: each `width` times r wide, `height` times r high,
    // its top `drop` times r below the centre.
    void paintShadow (juce::Graphics& g, juce::Point<float> p, float r, int layers, float alpha, float drop, float height)
    {
        // Each further ellipse is larger and fainter, which makes a soft edge without a blur. With
        // three layers from alpha 0.22 the widths are 2, 2.35 and 2.7 times r and the alphas 0.22,
        // 0.17 and 0.12.
        for (int k = 0; k < layers; ++k)
        {
            const float w = (2.0f + 0.35f * (float) k) * r;
            const float h = (height + 0.16f * (float) k) * r;
            g.setColour (withOpacity (black, alpha - 0.05f * (float) k));
            g.fillEllipse (p.x - 0.5f * w, p.y + drop * r, w, h);
        }
    }

    // The first pad's dot: a lit ball.
    void paintPrimaryDot (juce::Graphics& g, juce::Point<float> p, float r, juce::Colour C, bool selected)
    {
        const float c = selected ? 1.08f * r : r;
        paintShadow (g, p, c, 3, 0.22f, 0.55f, 0.62f);

        // A radial gradient centred up and to the left of the dot's middle, so the highlight sits
        // off centre. The dark end takes C's own alpha back, so a translucent colour stays
        // translucent at the rim.
        juce::ColourGradient body (white.withAlpha ((juce::uint8) 0xd9), p.x - 0.28f * c, p.y - 0.36f * c,
                                   C.darker (0.7f).withAlpha (C.getAlpha()), p.x + 0.6f * c, p.y + 0.9f * c, true);
        body.addColour (0.14, C.interpolatedWith (white, 0.25f));
        body.addColour (0.42, C);
        g.setGradientFill (body);
        g.fillEllipse (circle (p, c));

        g.setColour (withOpacity (black, selected ? 0.35f : 0.5f));
        g.drawEllipse (circle (p, c), 1.0f);

        if (selected)
        {
            g.setColour (white.withAlpha ((juce::uint8) 0x73));
            g.drawEllipse (circle (p, c + 2.0f), 1.2f);
        }
    }

    // The second pad's dot: a ring, lit from above.
    void paintSecondaryRing (juce::Graphics& g, juce::Point<float> p, float r, juce::Colour C, bool selected)
    {
        if (selected)
            r *= 1.08f;

        // The ring's stroke is 0.36 of the radius but at least 3.5 pixels: r = 10 gives 3.6, while
        // r = 8 would give 2.88 and takes 3.5.
        const float sw = std::max (0.36f * r, 3.5f);
        paintShadow (g, p, r, 2, 0.18f, 0.6f, 0.55f);

        g.setColour (C.withAlpha ((juce::uint8) (selected ? 255 : 230)));
        // A stroke is centred on its path, so the path runs half a stroke inside r and the ring's
        // outer edge lands on r.
        g.drawEllipse (circle (p, r - 0.5f * sw), sw);

        auto arc = [&] (float radius, float from, float to, juce::Colour colour)
        {
            // On a tiny ring the inner arc's radius drops below zero (r = 2 with a 3.5 pixel
            // stroke gives -0.7); such an arc is left out.
            if (! (radius > 0.0f))
                return;

            juce::Path a;
            a.addCentredArc (p.x, p.y, radius, radius, 0.0f, from, to, true);
            g.setColour (colour);
            g.strokePath (a, juce::PathStrokeType (1.0f));
        };

        // Angles are radians clockwise from the top: this pale arc follows the ring's inner edge
        // down the left side, and the dark one follows the outer edge down the right side.
        arc (r - sw + 0.8f, -2.4f, -0.7f, white.withAlpha ((juce::uint8) 0x8c));
        arc (r - 0.8f, 0.7f, 2.4f, black.withAlpha ((juce::uint8) 0x73));

        g.setColour (black.withAlpha ((juce::uint8) 0x66));
        g.drawEllipse (circle (p, r), 1.0f);

        if (selected)
        {
            g.setColour (white.withAlpha ((juce::uint8) 0x73));
            g.drawEllipse (circle (p, r + 2.0f), 1.2f);
        }
    }

    // Where the climate pushes the first pair: a dashed lead from the dot and a pale ghost dot.
    void paintClimateGhost (juce::Graphics& g, juce::Point<float> p0, juce::Point<float> q, float r, juce::Colour C)
    {
        const auto pale = C.interpolatedWith (white, 0.55f);
        const float d = p0.getDistanceFrom (q);

        // The lead is drawn only when the ghost stands clear of the dot. The test also keeps the
        // division below away from a distance of zero, as when the push leaves the dot where it
        // is.
        if (d > 1.2f * r)
        {
            const auto along = (q - p0) / d;
            const float dashes[] { 3.0f, 3.0f };
            g.setColour (pale.withAlpha ((juce::uint8) 0xb2));
            g.drawDashedLine ({ p0 + along * r, q - along * r }, dashes, 2, 1.0f);
        }

        g.setColour (pale.withAlpha ((juce::uint8) 0x2e));
        g.fillEllipse (circle (q, r));
        g.setColour (pale.withAlpha ((juce::uint8) 0xd9));
        g.drawEllipse (circle (q, r), 1.2f);

        // The inner outline lies 1.5 pixels inside the ghost's rim, so it needs a radius larger
        // than that.
        if (r > 1.5f)
        {
            g.setColour (black.withAlpha ((juce::uint8) 0x59));
            g.drawEllipse (circle (q, r - 1.5f), 0.8f);
        }
    }

    // The FAR cell's vehicles while the rail is frozen: one fixed pass, so the picture doesn't
    // depend on how far the live ones had moved. Built at the first call and shared by later ones.
    const std::vector<Pass>& frozenPasses()
    {
        static const std::vector<Pass> passes { firstPass };
        return passes;
    }
}

//==================================================================================================
void ControlRail::paint (juce::Graphics& g)
{
    // Another size: the picture of the size before may fit; if not, it is made anew and the
    // one of this size kept.
    if (keptPictureUsed && ! picture.fitsFor (g, getLocalBounds()))
        std::swap (picture, previousPicture);

    // A false return means the picture did not paint this context, and the whole rail is then
    // drawn straight below.
    if (keptPictureUsed && picture.paint (g, *this, getLocalBounds()))
        return;

    paintStraight (g);
}

void ControlRail::visibilityChanged()
{
    // Both pictures are dropped, because the swap in paint can leave pixels in either of them.
    if (! isVisible())
    {
        picture.reset();
        previousPicture.reset();
    }
}

void ControlRail::paintStraight (juce::Graphics& g)
{
    g.fillAll (gloam::currentTheme().background);

    for (int i = 0; i < numCells; ++i)
        paintCell (g, i);

    // The edge line comes after the cells so that none of them covers it. paintUnder draws the
    // same line for the kept picture, and the two must stay alike.
    g.setColour (white.withAlpha ((juce::uint8) 0x14));
    g.drawLine ((float) getWidth() - 1.0f, 0.0f, (float) getWidth() - 1.0f, (float) getHeight(), 1.0f);
}

void ControlRail::paintCell (juce::Graphics& g, int i)
{
    // The pieces below index the cell table without a check of their own, so a bad index has to
    // end here. A cell without room is skipped as well.
    if (i < 0 || i >= numCells || geometry().parts (i).bounds.isEmpty())
        return;

    // The words and dots must come last, over the readout. The kept picture draws the strip before
    // the readout instead, which looks the same only while the two don't overlap.
    paintPad (g, i);
    paintReadout (g, i, nullptr);
    paintLevelStrip (g, i);
    paintWordsAndDots (g, i);
}

void ControlRail::paintPad (juce::Graphics& g, int i)
{
    const auto parts = geometry().parts (i);
    const auto& theme = gloam::currentTheme();
    const auto C = layerColour (cells()[(size_t) i].layer);
    const float x = parts.bounds.getX(), y = parts.bounds.getY(), h = parts.bounds.getHeight();
    const auto pad = parts.pad;
    const float pw = pad.getWidth();
    const bool held = heldPad (i) >= 0;

    // 1-3. The pad, its backdrop and its outline.
    g.setColour (held ? withOpacity (theme.panel, 0.6f) : theme.panel.withAlpha ((juce::uint8) 255));
    g.fillRoundedRectangle (pad, 5.0f);

    {
        // The clip holds for the backdrop alone; the outline after this block is drawn without it.
        juce::Graphics::ScopedSaveState keep (g);
        g.reduceClipRegion (pad.toNearestInt());
        // The sheen is clear down to 45 percent of the height, then grows to its full, still
        // faint, strength at the bottom.
        g.setGradientFill (juce::ColourGradient (white.withAlpha ((juce::uint8) 0), x, y + 0.45f * h,
                                                 white.withAlpha ((juce::uint8) 0x0f), x, y + h, false));
        g.fillRect (pad);

        g.setColour (white.withAlpha ((juce::uint8) 0x0d));
        // Seven upright lines at the eighths of the width and three level ones at the quarters of
        // the height: a pad 160 wide and 80 high gets a line every 20 pixels both ways. The edges
        // get none, since the outline is there.
        for (int k = 1; k <= 7; ++k)
            g.fillRect (x + (float) k * pw / 8.0f, y, 1.0f, h);
        for (int k = 1; k <= 3; ++k)
            g.fillRect (x, y + (float) k * h / 4.0f, pw, 1.0f);
    }

    g.setColour (withOpacity (C, held ? 0.35f : 0.14f));
    g.drawRoundedRectangle (pad, 5.0f, 1.0f);
}

void ControlRail::paintReadout (juce::Graphics& g, int i, gloam::rail::TraceShapes* shapes)
{
    // 4. The readout, clipped to the pad less 2 pixels.
    const auto parts = geometry().parts (i);
    const float x = parts.bounds.getX(), y = parts.bounds.getY(), h = parts.bounds.getHeight();
    const float pw = parts.pad.getWidth();
    const auto& row = cells()[(size_t) i];

    juce::Graphics::ScopedSaveState keep (g);
    // The floors at 0 keep a pad smaller than its margins from giving a negative size.
    g.reduceClipRegion (juce::Rectangle<float> (x + 2.0f, y + 2.0f, std::max (0.0f, pw - 4.0f), std::max (0.0f, h - 4.0f)).toNearestInt());
    // The readout's rectangle lies 4 pixels in and the clip only 2, so a thick stroke at its
    // border has 2 pixels of play before it is cut.
    paintLayerTrace (g, row.layer, { x + 4.0f, y + 4.0f, std::max (0.0f, pw - 8.0f), std::max (0.0f, h - 8.0f) },
                     layerColour (row.layer), heldPad (i) >= 0, shapes);
}

void ControlRail::paintLevelStrip (juce::Graphics& g, int i)
{
    // 5-6. The level strip and its word.
    const auto parts = geometry().parts (i);
    const auto C = layerColour (cells()[(size_t) i].layer);
    const float y = parts.bounds.getY(), h = parts.bounds.getHeight();
    const auto bar = parts.stripBar;

    g.setColour (white.withAlpha ((juce::uint8) 0x12));
    g.fillRoundedRectangle (bar, 3.0f);

    // At least 3 pixels are filled, so a level of 0 still shows a foot of colour at the bottom of
    // the bar.
    const float fill = std::max (h * levelValue (i), 3.0f);
    const float fillTop = bar.getBottom() - fill;
    g.setColour (C.withAlpha ((juce::uint8) 0xc7));
    g.fillRoundedRectangle (bar.withTop (fillTop), 3.0f);

    const char* word = i == 5 ? "MASTER" : i == touchCell ? "REACH" : "VOLUME";
    const int letters = (int) std::strlen (word);

    // Letters are stacked 9 pixels apart and the word is left out when it won't fit with 6 to
    // spare: MASTER and VOLUME need a height of 60, REACH 51.
    if (h >= 9.0f * (float) letters + 6.0f)
    {
        const float y0 = y + h / 2.0f - 9.0f * (float) letters / 2.0f;
        g.setFont (labelFont);

        for (int j = 0; j < letters; ++j)
        {
            const float top = y0 + 9.0f * (float) j;
            // Each letter takes its colour from where its middle lies: pale on the empty part, the
            // track colour on the fill. With a bar 100 high at level 0.5, the middles of a
            // six-letter word lie at 27.5, 36.5, 45.5, 54.5, 63.5 and 72.5, so the upper three are
            // pale.
            g.setColour (top + 4.5f < fillTop ? white.withAlpha ((juce::uint8) 0x8c) : gloam::currentTheme().track);
            g.drawText (juce::String::charToString ((juce::juce_wchar) word[j]),
                        juce::Rectangle<float> (bar.getX(), top, bar.getWidth(), 9.0f), juce::Justification::centred, false);
        }
    }
}

void ControlRail::paintWordsAndDots (juce::Graphics& g, int i)
{
    const auto parts = geometry().parts (i);
    const auto& row = cells()[(size_t) i];
    const auto C = layerColour (row.layer);
    const float x = parts.bounds.getX(), y = parts.bounds.getY(), h = parts.bounds.getHeight();
    const auto pad = parts.pad;
    const float pw = pad.getWidth();
    // -1 when no finger holds the cell, else the pad held: it picks the dot that is emphasised,
    // the caption and the value labels.
    const int hp = heldPad (i);

    // 7. The dots: projection lines, the second pad's ring, the climate ghost, the first dot.
    // Drawn before the caption and the value labels, which stay readable over a dot at an edge.
    const float r = parts.inset;
    const auto p0 = padPosition (i, 0);
    const bool second = row.hasSecondPad();

    // The lines of both pads are drawn before either dot, so the lines of one pad never cross the
    // dot of the other.
    if (second)
        paintCrosshair (g, padPosition (i, 1), 0.875f * r, pad, C, false, hp == 1);

    paintCrosshair (g, p0, r, pad, C, true, hp == 0);

    if (second)
        paintSecondaryRing (g, padPosition (i, 1), 0.875f * r, C.interpolatedWith (white, 0.45f), hp == 1);

    if (const auto q = climateGhost (i))
        paintClimateGhost (g, p0, *q, r, C);

    // The first pad's dot is drawn last, so it stays whole where the ring or the ghost overlaps
    // it.
    paintPrimaryDot (g, p0, r, C, hp == 0);

    // 8. The caption: name and pad caption on one line when they fit, else on two.
    const auto words = captionsFor (shownWorld(), i);
    const char* padCaption = hp == 1 && words.pad2Caption != nullptr ? words.pad2Caption : words.padCaption;
    const float cx = x + 8.0f;
    const float mw = std::max (0.0f, pw - 16.0f);
    const float hi = std::max (0.0f, h - 8.0f);
    // A line that isn't drawn keeps an end far to the left, which can't collide with the top-right
    // label.
    std::array<float, 2> lineEnds { -1.0e9f, -1.0e9f };
    int lines = 0;

    if (captionWidth (words.name, padCaption) <= mw)
    {
        lineEnds[0] = drawCaptionLine (g, { cx, y + 4.0f, mw, std::min (14.0f, hi) }, words.name, padCaption, cx);
        lines = 1;
    }
    else
    {
        // On a low pad the first line takes what height there is and the second gets the rest,
        // perhaps none: h = 20 leaves 12 pixels, all for the first.
        const float first = std::min (14.0f, hi);
        lineEnds[0] = drawCaptionLine (g, { cx, y + 4.0f, mw, first }, words.name, nullptr, cx);
        lineEnds[1] = drawCaptionLine (g, { cx, y + 4.0f + first, mw, std::min (14.0f, hi - first) }, padCaption, nullptr, cx);
        lines = 2;
    }

    // 9. The value labels at the pad's axis ends, moved down out of the caption's way.
    if (h >= 72.0f)
    {
        const auto labels = valueLabels (i, hp == 1 ? 1 : 0);
        const auto area = juce::Rectangle<float> ((float) juce::roundToInt (x + 6.0f), (float) juce::roundToInt (y + 4.0f),
                                                  (float) juce::roundToInt (std::max (0.0f, pw - 12.0f)),
                                                  (float) juce::roundToInt (std::max (0.0f, h - 8.0f)));
        // Five pixels of padding, cut to whole pixels: a text 20.7 wide gets a chip of 25.
        auto chipWidth = [this] (const char* text) { return std::max (0.0f, std::trunc (labelWidth (text) + 5.0f)); };

        const float w0 = chipWidth (labels.left), w1 = chipWidth (labels.right), w2 = chipWidth (labels.top);
        // The label starts in the top corner and drops when a caption line ends less than 4 pixels
        // before it. A hit on the first line puts it 16 pixels down (14 + 2), a hit on the second
        // 30. The loop goes downwards, so the lowest line hit decides.
        juce::Rectangle<float> topRight (area.getRight() - w2, area.getY(), w2, 11.0f);

        // With a gap below the caption's chip, so the two never touch.
        for (int k = 0; k < lines; ++k)
            if (lineEnds[(size_t) k] > topRight.getX() - 4.0f)
                topRight.setY (area.getY() + 14.0f * (float) (k + 1) + captionGap);

        drawValueChip (g, { area.getX(), area.getBottom() - 11.0f, w0, 11.0f }, labels.left);
        drawValueChip (g, { area.getRight() - w1, area.getBottom() - 11.0f, w1, 11.0f }, labels.right);
        drawValueChip (g, topRight, labels.top);
    }

}

//==================================================================================================
// The kept picture. A cell's room is its row of the grid and its half of the width (TOUCH, and
// the right half with the rail's edge line, reach the rail's right side). Under its readout lie
// the background, the pad and the level strip (the strip never meets the readout, which stays
// in the pad); over it the words and dots.
juce::Rectangle<float> ControlRail::cellRoom (int cell) const noexcept
{
    const float width = (float) getWidth(), height = (float) getHeight();
    // The rail's last pixel column, with the edge line, is kept out of the halving and falls to
    // the right side: a width of 401 gives 200 on the left and 201 on the right.
    const float half = 0.5f * std::max (0.0f, width - 1.0f);
    const float row = height / 4.0f;

    if (cell == touchCell)
        return { 0.0f, 3.0f * row, width, height - 3.0f * row };

    // Cells run left to right, then down: in a rail of 401 by 400, cell 3 is in row 1 on the
    // right, at x 200 and y 100, 201 wide and 100 high.
    const int r = cell / 2;
    const float top = (float) r * row;
    return cell % 2 == 0 ? juce::Rectangle<float> (0.0f, top, half, row)
                         : juce::Rectangle<float> (half, top, width - half, row);
}

std::uint64_t ControlRail::underKey (int cell)
{
    const auto& theme = gloam::currentTheme();
    gloam::devicepixels::Key k;
    // Everything paintUnder draws from. Only whether the cell is held counts here, not which pad,
    // because the pad's fill and outline look the same for both.
    k.add (getWidth()).add (getHeight()).add (theme.background).add (theme.panel).add (theme.track)
     .add (layerColour (cells()[(size_t) cell].layer)).add (heldPad (cell) >= 0).add (levelValue (cell));
    return k.value();
}

std::uint64_t ControlRail::overKey (int cell)
{
    gloam::devicepixels::Key k;
    // The held pad goes in as a number, unlike in underKey: moving from one pad to the other
    // changes the emphasised dot and the caption.
    k.add (getWidth()).add (getHeight()).add (gloam::currentTheme().panel).add (layerColour (cells()[(size_t) cell].layer))
     .add (heldPad (cell)).add (shownWorld());

    // Both pads go in even where a cell has one; a missing parameter reads a constant 0.5, so it
    // never makes the key change.
    for (int pad = 0; pad < 2; ++pad)
        k.add (padValue (cell, pad, 0)).add (padValue (cell, pad, 1));

    // Without a ghost nothing is added, so a ghost that appears or goes changes what the key is
    // made of.
    if (const auto q = climateGhost (cell))
        k.add (q->x).add (q->y);

    return k.value();
}

void ControlRail::paintUnder (juce::Graphics& g, int cell)
{
    // The background is filled even for a cell without bounds, so its room never keeps old pixels.
    g.fillAll (gloam::currentTheme().background);

    if (! geometry().parts (cell).bounds.isEmpty())
    {
        paintPad (g, cell);
        paintLevelStrip (g, cell);
    }

    g.setColour (white.withAlpha ((juce::uint8) 0x14));
    // Drawn in the rail's coordinates for every cell, though it lies only within the rooms that
    // reach the right side.
    g.drawLine ((float) getWidth() - 1.0f, 0.0f, (float) getWidth() - 1.0f, (float) getHeight(), 1.0f);
}

void ControlRail::paintTrace (juce::Graphics& g, int cell, gloam::rail::TraceShapes& shapes)
{
    if (! geometry().parts (cell).bounds.isEmpty())
        paintReadout (g, cell, &shapes);
}

void ControlRail::paintOver (juce::Graphics& g, int cell)
{
    if (! geometry().parts (cell).bounds.isEmpty())
        paintWordsAndDots (g, cell);
}

//==================================================================================================
float ControlRail::captionWidth (const char* a, const char* b) const
{
    // The key is the two addresses, not the letters: a caller must pass texts that stay in place
    // unchanged, or a width measured for another text could come back. A null b stands for a line
    // with one text.
    const auto key = std::make_pair (a, b);

    if (const auto it = captionWidths.find (key); it != captionWidths.end())
        return it->second;

    juce::String text (a);
    if (b != nullptr)
        text << "  " << b;

    juce::GlyphArrangement ga;
    ga.addLineOfText (captionFont, text, 0.0f, 0.0f);
    // All glyphs are measured, spaces included, so the gap between the two texts counts.
    // drawCaptionLine must join them with the same two spaces, or its chip won't match its text.
    const float width = ga.getBoundingBox (0, -1, true).getWidth();
    captionWidths.emplace (key, width);
    return width;
}

float ControlRail::labelWidth (const char* text) const
{
    // Looked up by address like the captions, so the same rule holds: fixed texts only.
    if (const auto it = labelWidths.find (text); it != labelWidths.end())
        return it->second;

    juce::GlyphArrangement ga;
    ga.addLineOfText (labelFont, text, 0.0f, 0.0f);
    const float width = ga.getBoundingBox (0, -1, true).getWidth();
    labelWidths.emplace (text, width);
    return width;
}

float ControlRail::drawCaptionLine (juce::Graphics& g, juce::Rectangle<float> line, const char* a, const char* b, float cx) const
{
    const float t = captionWidth (a, b);

    // A line without height draws nothing, yet its end is still returned and can move the
    // top-right label.
    if (line.getHeight() > 0.0f)
    {
        // The chip covers the text as drawn: no wider than the line, where a long text is cut.
        g.setColour (gloam::currentTheme().panel.withAlpha (captionChipAlpha));
        // Three pixels of padding on each side: a text 80 wide gets a chip of 86, starting 3 left
        // of the line.
        g.fillRoundedRectangle (line.getX() - 3.0f, line.getY(), std::min (t, line.getWidth()) + 6.0f, line.getHeight(), 3.0f);

        juce::String text (a);
        if (b != nullptr)
            text << "  " << b;

        g.setColour (white.withAlpha ((juce::uint8) 0x66));
        g.setFont (captionFont);
        g.drawText (text, line.toNearestInt(), juce::Justification::centredLeft, true);
    }

    // The end is that of the full text even where the drawn text was shortened, so a long caption
    // counts as reaching the top-right label.
    return cx + t + 6.0f;
}

void ControlRail::drawValueChip (juce::Graphics& g, juce::Rectangle<float> chip, const char* text) const
{
    g.setColour (gloam::currentTheme().panel.withAlpha (labelChipAlpha));
    g.fillRoundedRectangle (chip, 2.0f);
    g.setColour (white.withAlpha ((juce::uint8) 0x57));
    g.setFont (labelFont);
    g.drawText (text, chip, juce::Justification::centred, false);
}

//==================================================================================================
void ControlRail::paintLayerTrace (juce::Graphics& g, int layer, juce::Rectangle<float> R, juce::Colour C, bool held,
                                   gloam::rail::TraceShapes* shapes)
{
    const float L = held ? 1.5f : 1.0f;

    if (layer == 4)
    {
        // The FAR cell is drawn from its passes, its first pad's Y value and the newest frame
        // only, so it returns before the test for two frames.
        paintFarCell (g, R, C, L, padValue (4, 0, 1), frozen ? frozenPasses() : passes, recentFrames().newest());
        return;
    }

    if (layer == airLayer)
    {
        // The hook's count is held to the size of the array, since the painter would otherwise
        // read past its end; a negative count becomes 0. Without a hook the cell is painted with
        // no frames.
        const int n = readAirFrames ? juce::jlimit (0, airFramesShown, readAirFrames (airFrames.data(), airFramesShown)) : 0;
        paintAirCell (g, R, C, L, padValue (5, 0, 1), airFrames.data(), n, shapes);
        return;
    }

    // TOUCH waits for two frames as well, although its picture isn't given the frame window.
    if (frameCount < 2)
        return;

    const auto window = recentFrames();

    switch (layer)
    {
        case 0: paintWindTrace (g, window, R, C, L); break;
        case 1: paintRainTrace (g, window, R, C, L, shapes); break;
        case 2: paintBugsTrace (g, window, R, C, L); break;
        case 3: paintWaterTrace (g, window, R, C, L, shapes); break;
        // TOUCH gets no single colour: each of its rows takes that of its own layer.
        case touchLayer: paintTouchCell (g, R, L); break;
        default: break;
    }
}

void ControlRail::paintTouchCell (juce::Graphics& g, juce::Rectangle<float> R, float L)
{
    const auto model = touchModel (R);

    if (model.isEmpty())
        return;

    std::array<juce::Colour, numLensRows> colours;
    std::array<RealLensRow, numLensRows> real;

    for (int k = 0; k < numLensRows; ++k)
    {
        // The relaxed loads are independent, so state and velocity may belong to different moments
        // of the engine. That does for a picture, but no decision should rest on the two agreeing.
        const auto& lens = engine.lenses[(size_t) k];
        colours[(size_t) k] = layerColour (k);
        // Every state other than Follow counts as engaged.
        real[(size_t) k].engaged = lens.outState.load (std::memory_order_relaxed) != LayerLens::Follow;
        real[(size_t) k].velocity = lens.outVelocity.load (std::memory_order_relaxed);
        real[(size_t) k].drift = lensDrift[(size_t) k];
    }

    const TouchDemo* demo = &touchDemo;

    // Frozen comes first: the snapshot shows even while the world is touched. It is replayed into
    // a demonstration of its own, which leaves the running one as it was.
    if (frozen)
    {
        frozenDemo.replay (ghostPhase, model);
        demo = &frozenDemo;
    }
    else if ((railActivity && railActivity() > 0) || ! everyLensFollows())
    {
        // No demonstration: the rows then show the real lenses. One finger on the canvas is
        // enough, and a lens still away from Follow keeps it so after the finger has left. Without
        // the activity hook, the lenses alone decide.
        demo = nullptr;
    }

    paintTouchRows (g, model, demo, real, colours, L);
}
