/*
 * Turns the built-in guide text into heading and paragraph blocks and shows them in a scrolling
 * column. The constructor parses once; resized then sets availableWidth and calls layoutBlocks,
 * which fixes each block's position and the height the viewport scrolls over. Painting reads those
 * stored results, so a change to blocks or width needs a new layout before it shows.
 */
#include "ui/pages/FieldGuideView.h"

#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

namespace
{
    const juce::Colour headingColour = juce::Colours::white.withAlpha ((juce::uint8) 0xeb);
    const juce::Colour paragraphColour = juce::Colours::white.withAlpha ((juce::uint8) 0xc7);
}

//==============================================================================
FieldGuideView::Text::Text()
{
    // Transparent: the view behind it paints the page.
    setOpaque (false);
}

void FieldGuideView::Text::parse (const juce::String& guide)
{
    blocks.clear();
    juce::String paragraph;

    // An empty paragraph is dropped here, so repeated blank lines add no blocks.
    auto finishParagraph = [&]
    {
        if (paragraph.isNotEmpty())
        {
            Block b;
            b.kind = Block::paragraph;
            b.text = paragraph;
            blocks.push_back (std::move (b));
        }

        paragraph.clear();
    };

    juce::StringArray lines;
    lines.addLines (guide);

    for (auto line : lines)
    {
        // Trailing space goes first, so a line of blanks counts as empty and ends a paragraph.
        line = line.trimEnd();

        if (line.startsWith ("# "))
        {
            finishParagraph();

            Block b;
            b.kind = Block::heading;
            b.text = line.substring (2).trim();
            blocks.push_back (std::move (b));
        }
        else if (line.isNotEmpty())
        {
            // Source line breaks inside a paragraph become single spaces; wrapping is left to the
            // layout.
            if (paragraph.isNotEmpty())
                paragraph << ' ' << line;
            else
                paragraph = line;
        }
        else
        {
            finishParagraph();
        }
    }

    // The last paragraph may have no blank line after it.
    finishParagraph();
}

void FieldGuideView::Text::layoutBlocks()
{
    const auto bodyFont = core::hudFont (13.0f, false);
    const auto headingFont = core::hudFont (12.0f, true);

    // About seventy letters a line, however wide the page.
    juce::GlyphArrangement letter;
    letter.addLineOfText (bodyFont, "M", 0.0f, 0.0f);
    const float m = letter.getBoundingBox (0, -1, true).getWidth();

    // With an "M" 10 px wide and 1000 px available, the column is min(700, 956) = 700 and starts
    // at x 150. The floor of 6 keeps a usable width if the glyph measures as nothing.
    columnWidth = (int) std::min (std::max (m, 6.0f) * (float) lettersPerLine, (float) (availableWidth - 2 * margin));
    columnX = std::max (margin, (availableWidth - columnWidth) / 2);

    float y = (float) margin;

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        auto& b = blocks[i];
        const bool isHeading = b.kind == Block::heading;

        if (isHeading && i > 0)
            y += headingGap;

        juce::AttributedString s;
        s.append (isHeading ? b.text.toUpperCase() : b.text,
                  isHeading ? headingFont : bodyFont,
                  isHeading ? headingColour : paragraphColour);
        s.setLineSpacing (isHeading ? 2.0f : 4.0f);
        s.setJustification (juce::Justification::left);
        s.setWordWrap (juce::AttributedString::byWord);

        // The huge height limit lets a block grow as tall as its wrapped text needs.
        b.layout.createLayout (s, (float) columnWidth, 1.0e7f);

        const float h = b.layout.getHeight();
        b.y = y;
        b.height = h + 2.0f;
        y += h + 2.0f + (isHeading ? 6.0f : 10.0f);
    }

    setSize (availableWidth, (int) std::ceil (y + 2.0f * (float) margin));
    repaint();
}

void FieldGuideView::Text::paint (juce::Graphics& g)
{
    const auto clip = g.getClipBounds().toFloat();

    for (const auto& b : blocks)
    {
        const juce::Rectangle<float> area ((float) columnX, b.y, (float) columnWidth, b.height);

        // Blocks outside the repainted area are skipped, which keeps scrolling a long guide cheap.
        if (area.getBottom() >= clip.getY() && area.getY() <= clip.getBottom())
            b.layout.draw (g, area);
    }
}

//==============================================================================
FieldGuideView::FieldGuideView()
{
    text.parse (juce::String (FieldGuideText));

    // The view owns the text; the viewport only shows it.
    viewport.setViewedComponent (&text, false);
    viewport.setScrollBarsShown (true, false, true, false);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                               juce::Colours::white.withAlpha ((juce::uint8) 0x2e));

    addAndMakeVisible (viewport);
    setOpaque (true);
}

FieldGuideView::~FieldGuideView()
{
    // The viewport lets go of the text before the members are destroyed; the text is declared last
    // and so goes first.
    viewport.setViewedComponent (nullptr, false);
}

void FieldGuideView::paint (juce::Graphics& g)
{
    g.fillAll (gloam::currentTheme().background);
}

void FieldGuideView::resized()
{
    viewport.setBounds (getLocalBounds());
    // The scroll bar's thickness is taken off even if the bar is hidden, so its appearing cannot
    // change the wrapping.
    text.availableWidth = std::max ((int) Text::minimumWidth, getWidth() - viewport.getScrollBarThickness());
    text.layoutBlocks();
}
