#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The guide's text, built into the program (FieldGuideText.cpp): headings ("# " lines) and
// paragraphs, 7-bit ASCII with CRLF line ends.
extern const char* const FieldGuideText;

// The GUIDE view of the editor: the field guide as one scrolling column of headings and
// paragraphs over the theme's background. The text is parsed once, at construction, and laid out
// again only when the view's width changes; painting draws the cached layouts. A drag anywhere in
// the text scrolls it, as does the wheel. Message thread only.
class FieldGuideView : public juce::Component
{
public:
    // One heading or paragraph, laid out for the current column.
    struct Block
    {
        enum Kind { paragraph = 0, heading = 1 };

        int kind = paragraph;
        juce::String text;
        juce::TextLayout layout;
        float y = 0.0f;        // top of the block in the Text component
        float height = 0.0f;
    };

    // The column of blocks the viewport scrolls.
    class Text : public juce::Component
    {
    public:
        Text();

        // Rebuilds the blocks from a guide text: "# " lines are headings, runs of other non-empty
        // lines are paragraphs.
        void parse (const juce::String& guide);

        // Lays every block out for availableWidth and sizes the component to hold them all.
        void layoutBlocks();

        void paint (juce::Graphics& g) override;

        std::vector<Block> blocks;
        int availableWidth = 400;
        int columnWidth = 360;
        int columnX = 22;

        static constexpr int margin = 22;           // above the first block, beside a narrow column
        static constexpr float headingGap = 14.0f;  // extra room above every heading but the first
        static constexpr int lettersPerLine = 70;   // the column's width in "M" widths
        static constexpr int minimumWidth = 120;    // availableWidth never drops below this
    };

    FieldGuideView();
    ~FieldGuideView() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Viewport viewport;
    Text text;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FieldGuideView)
};
