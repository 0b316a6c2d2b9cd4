/*
 * Builds the fonts, chamfered shapes and window checks that HUD drawing shares. hudFont() reads
 * the typeface slots on each call, so a font made before loadHudTypefaces() comes from the system
 * families and one made after it from the embedded faces. drawHudCaption() sets its text through
 * hudFont(), and both font paths end in withHudKerning(), which keeps the spacing alike. The
 * visibility checks find a component's native window first and then put the question to the
 * platform layer.
 */
#include "ui/shell/HudGraphics.h"

#include "platform/WindowVisibility.h"
#include "ui/shell/Theme.h"

#include <HudFontData.h>

#include <mutex>

namespace core
{
    namespace
    {
        // A proportion of the font height, so spacing scales with the text: at height 10.5 each
        // character gains 0.42 pixels.
        constexpr float hudKerning = 0.04f;

        // Preferred first; on a system with neither, the last request still stands.
        const char* const systemFamilies[] = { "Cascadia Mono", "Consolas" };

        juce::Font withHudKerning (juce::Font font)
        {
            font.setExtraKerningFactor (hudKerning);
            return font;
        }
    }

    juce::Typeface::Ptr& regularTypeface()
    {
        // Built on first use, so the slot exists even when another static's constructor asks for
        // it. The returned reference lets loadHudTypefaces() fill it in place.
        static juce::Typeface::Ptr face;
        return face;
    }

    juce::Typeface::Ptr& boldTypeface()
    {
        static juce::Typeface::Ptr face;
        return face;
    }

    void loadHudTypefaces()
    {
        static std::once_flag once;

        // A caller that arrives while another thread is loading waits here, and so returns with
        // the loading finished.
        std::call_once (once, []
        {
            regularTypeface() = juce::Typeface::createSystemTypefaceFor (HudFontData::IBMPlexMonoRegular_ttf,
                                                                         (size_t) HudFontData::IBMPlexMonoRegular_ttfSize);
            boldTypeface() = juce::Typeface::createSystemTypefaceFor (HudFontData::IBMPlexMonoBold_ttf,
                                                                      (size_t) HudFontData::IBMPlexMonoBold_ttfSize);
        });
    }

    bool hasOwnTypeface (const juce::Font& font)
    {
        // JUCE keeps the requested family as the font's name whether or not it found a face, so
        // only the typeface tells: a face that was not found carries no name of its own.
        const auto face = font.getTypefacePtr();
        return face != nullptr && face->getName() == font.getTypefaceName();
    }

    juce::Font systemHudFont (float height, bool bold)
    {
        const auto* style = bold ? "Bold" : "Regular";
        juce::Font font;

        for (const auto* family : systemFamilies)
        {
            // Assigned before the test, so when no family passes, the loop ends with the last one
            // still in font.
            font = juce::Font (family, style, height);

            if (hasOwnTypeface (font))
                break;
        }

        return withHudKerning (font);
    }

    juce::Font hudFont (float height, bool bold)
    {
        // Each weight is checked by itself: if only the bold face is missing, bold text uses the
        // system font and regular text keeps the embedded one.
        const auto& face = bold ? boldTypeface() : regularTypeface();

        if (face == nullptr)
            return systemHudFont (height, bold);

        juce::Font font (face);
        font.setHeight (height);
        return withHudKerning (font);
    }

    //==============================================================================
    juce::Path chamferedRectPath (juce::Rectangle<float> r, float cut)
    {
        // For r = (0, 0, 100, 20) and cut 7 the points run (0, 7), (7, 0), (93, 0), (100, 7),
        // (100, 13), (93, 20), (7, 20), (0, 13). A cut above half the shorter side makes
        // neighbouring points pass each other, and the outline crosses itself.
        const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

        juce::Path p;
        p.startNewSubPath (x, y + cut);
        p.lineTo (x + cut, y);
        p.lineTo (x + w - cut, y);
        p.lineTo (x + w, y + cut);
        p.lineTo (x + w, y + h - cut);
        p.lineTo (x + w - cut, y + h);
        p.lineTo (x + cut, y + h);
        p.lineTo (x, y + h - cut);
        p.closeSubPath();
        return p;
    }

    void drawChamferedBox (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour fill,
                           juce::Colour outline, float cut, float stroke)
    {
        // The stroke is centred on this path, so half its width falls outside r; a caller that
        // must stay within its bounds insets r first. The fill goes first to leave the outline
        // whole.
        const auto path = chamferedRectPath (r, cut);
        g.setColour (fill);
        g.fillPath (path);
        g.setColour (outline);
        g.strokePath (path, juce::PathStrokeType (stroke, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    float drawHudCaption (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
                          const juce::String& subtitle, juce::Colour markColour)
    {
        const auto x = area.getX();
        const auto cy = area.getCentreY();

        g.setColour (markColour);
        g.fillRect (juce::Rectangle<float> (x, cy - 2.0f, 4.0f, 4.0f));

        g.setColour (HudTheme::inkDim);
        g.fillRect (juce::Rectangle<float> (x + 8.0f, cy - 0.5f, 18.0f, 1.0f));

        const auto titleFont = hudFont (10.5f, true);
        const auto h = titleFont.getHeight();
        const auto titleWidth = titleFont.getStringWidthFloat (title);

        g.setFont (titleFont);
        g.setColour (HudTheme::ink);
        // The 4 spare pixels keep rounding in the measured width from turning the end of the title
        // into an ellipsis.
        g.drawText (title, juce::Rectangle<float> (x + 30.0f, cy - h / 2.0f, titleWidth + 4.0f, h),
                    juce::Justification::centredLeft, true);

        auto end = x + 30.0f + titleWidth + 4.0f;

        if (subtitle.isNotEmpty())
        {
            const auto subFont = hudFont (9.5f, false);
            const auto text = "/ " + subtitle;
            const auto subWidth = subFont.getStringWidthFloat (text);

            g.setFont (subFont);
            g.setColour (HudTheme::ink.withAlpha ((juce::uint8) 0x80));
            g.drawText (text, juce::Rectangle<float> (end + 4.0f, cy - h / 2.0f, subWidth + 8.0f, subFont.getHeight()),
                        juce::Justification::centredLeft, true);

            // 4 pixels of gap plus 8 of slack in the text box. With x = 0, a title 60 wide and a
            // subtitle text 40 wide, end goes from 94 to 146. The width of area is not consulted,
            // so the caller compares this result with the room it has.
            end += subWidth + 12.0f;
        }

        return end;
    }

    namespace
    {
        // The native window of the window a component lies in, or null (a component without a
        // parent stands for itself).
        void* windowHandleOf (const juce::Component& c)
        {
            juce::ComponentPeer* peer = nullptr;

            if (c.isOnDesktop())
                peer = c.getPeer();
            else if (auto* parent = c.getParentComponent())
                peer = parent->getPeer();

            return peer != nullptr ? peer->getNativeHandle() : nullptr;
        }
    }

    bool isReallyShowing (const juce::Component& c)
    {
        if (! c.isShowing())
            return false;

        // JUCE's cheaper answer has already ruled out hidden components; only the native window
        // can tell the rest.
        if (auto* handle = windowHandleOf (c))
            return platform::isNativeWindowVisible (handle);

        return true;
    }

    bool isFullyCovered (const juce::Component& c)
    {
        auto* handle = windowHandleOf (c);
        // Without a native window the answer is false, so an unknown state counts as uncovered.
        // The component's own visibility is not tested here.
        return handle != nullptr && platform::isNativeWindowCovered (handle);
    }

    bool isInSight (const juce::Component& c)
    {
        if (! c.isShowing())
            return false;

        // One platform query answers for both hiding and covering; without a handle JUCE's answer
        // stands.
        if (auto* handle = windowHandleOf (c))
            return platform::isNativeWindowInSight (handle);

        return true;
    }
}
