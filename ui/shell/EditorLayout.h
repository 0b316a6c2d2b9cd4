#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's geometry as plain arithmetic: how a window of some pixel size maps onto the design
// units the interface is drawn in, and where every child of the top bar and the panels goes.
// Nothing here touches a component, so every number can be checked on its own.
namespace gloam::editor_layout
{
    constexpr int defaultDesignWidth = 1200;
    constexpr int defaultDesignHeight = 700;

    // The smallest the layout is laid out for (a design size, or a window on a tiny screen).
    constexpr int smallestDesignWidth = 320;
    constexpr int smallestDesignHeight = 240;

    struct DesignSize
    {
        int width = defaultDesignWidth;
        int height = defaultDesignHeight;

        bool operator== (const DesignSize& o) const noexcept { return width == o.width && height == o.height; }
    };

    // The design size a QX_UITEST_BASE value asks for: "WIDTHxHEIGHT" with a lower-case x, each
    // side at least the smallest (a side without a leading number counts as 0). Anything without
    // a lower-case x leaves the default size.
    DesignSize designSizeFromSwitch (const juce::String& value);

    // How the design is shown in a window: the design is never shrunk (scale at least 1); a
    // window larger than the design in both directions scales it up uniformly, and the content
    // (in design units) takes up whatever room the scale leaves over in the other direction.
    struct Scaling
    {
        float scale = 1.0f;       // window pixels per design unit
        int contentWidth = 1;     // the content's size in design units
        int contentHeight = 1;
    };

    Scaling scalingFor (int windowWidth, int windowHeight, DesignSize design);

    // True when two scales differ enough to count as a change of scale.
    bool scaleChanged (float before, float after);

    // The control rail's width for a content width: 30 % (halves round to even), 260..480, never
    // wider than the content.
    int railWidthFor (int contentWidth);

    // Below these the top bar uses its compact widths, hides the wordmark, or shows the view
    // selector as icons.
    bool isCompact (int contentWidth, int contentHeight);
    bool selectorIsCompact (int contentWidth);
    bool wordmarkIsVisible (int contentWidth);

    struct Input
    {
        int width = defaultDesignWidth;     // the content's size in design units
        int height = defaultDesignHeight;
        bool panelsShown = true;
        int selectorWidth = 0;              // the view selector's preferred width in the form it takes here
        bool hasPresetSlot = true;
    };

    struct Layout
    {
        int topBarHeight = 0;
        bool compact = false;
        bool selectorCompact = false;
        bool wordmarkVisible = false;

        juce::Rectangle<int> rail, strip, pages;                // rail and strip are empty while hidden
        juce::Rectangle<int> hide, selector, settingsMark, play, wordmark;
        juce::Rectangle<int> presetPill, worldChip;             // empty without a preset slot
    };

    // Places the panels, the page area and the top bar's items in a content of this size.
    Layout layOut (const Input& in);
}
