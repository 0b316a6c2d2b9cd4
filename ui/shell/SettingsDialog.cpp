/*
 * Builds the settings window and what is painted in it. showSettingsDialog puts the caller's
 * settings component and an about page into a tabbed dialog, enlarges that to the launching
 * component's zoom and hands it to a modal window, which then owns it. The theme panel reports a
 * choice through onThemeChosen and paints its picture from currentTheme(), so the callback has to
 * apply the theme before it returns. The about page measures and draws its lists with the same
 * routine, so the font size it settles on holds for what is painted.
 */
#include "ui/shell/SettingsDialog.h"

#include "ui/shell/HudGraphics.h"

#include <cmath>

namespace gloam
{
    namespace
    {
        // A miniature of the world view in a theme's colours, over the preview's sky: the past on
        // the left, the shaded future right of the bright NOW line, the horizon with a passing
        // vehicle at the top, the wind's line, rain, a chorus of insects, the water below and a
        // finger's ring. Only the colours change from theme to theme.
        void paintWorldMiniature (juce::Graphics& g, juce::Rectangle<float> r, const Theme& theme)
        {
            const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
            auto at = [&] (float fx, float fy) { return juce::Point<float> (x + fx * w, y + fy * h); };
            const float nowX = x + 0.82f * w;

            // The shade goes first and the NOW line last: the wind, water and insects run on past
            // NOW, so they must lie over the shade and under the line.
            g.setColour (theme.shade.withAlpha ((juce::uint8) 97));
            g.fillRect (juce::Rectangle<float> (nowX, y, x + w - nowX, h));

            g.setColour (theme.horizon.withAlpha (0.6f));
            g.fillRect (juce::Rectangle<float> (x, y + 0.16f * h, w, 1.0f));
            g.setColour (theme.horizon);
            g.fillRoundedRectangle (juce::Rectangle<float> (0.09f * w, 3.0f).withCentre (at (0.3f, 0.13f)), 1.5f);

            juce::Path wind;
            wind.startNewSubPath (at (0.0f, 0.46f));
            for (int i = 1; i <= 40; ++i)
            {
                const float t = (float) i / 40.0f;
                wind.lineTo (at (t, 0.46f - 0.1f * std::sin (t * 7.0f) - 0.05f * std::sin (t * 19.0f)));
            }
            g.setColour (theme.wind.withAlpha (0.85f));
            g.strokePath (wind, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved));

            g.setColour (theme.rain.withAlpha (0.7f));
            for (int i = 0; i < 24; ++i)
            {
                // The last streak starts at 0.34 + 0.018 * 23 = 0.754, short of NOW at 0.82, so
                // the rain stays in the past. The absolute value keeps the tops between 0.24 and
                // 0.40 of the height.
                const float fx = 0.34f + 0.018f * (float) i, fy = 0.24f + 0.16f * std::abs (std::sin ((float) i * 2.3f));
                g.fillRect (juce::Rectangle<float> (1.0f, 0.07f * h).withPosition (at (fx, fy)));
            }

            g.setColour (theme.insects);
            for (int i = 0; i < 14; ++i)
                g.fillEllipse (juce::Rectangle<float> (3.0f, 3.0f).withCentre (at (0.05f + 0.065f * (float) i,
                                                                                       0.7f + 0.05f * std::sin ((float) i * 1.7f))));

            juce::Path water;
            water.startNewSubPath (at (0.0f, 0.88f));
            for (int i = 1; i <= 40; ++i)
            {
                const float t = (float) i / 40.0f;
                water.lineTo (at (t, 0.88f - 0.03f * std::sin (t * 23.0f)));
            }
            g.setColour (theme.water.withAlpha (0.85f));
            g.strokePath (water, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved));

            g.setColour (theme.touch);
            g.drawEllipse (juce::Rectangle<float> (14.0f, 14.0f).withCentre (at (0.62f, 0.46f)), 2.0f);

            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 140));
            g.fillRect (juce::Rectangle<float> (nowX - 0.6f, y, 1.2f, h));
        }
    }

    ThemesPanel::ThemesPanel()
    {
        addAndMakeVisible (themeBox);

        // Ids are the index plus one, because a combo box keeps id 0 for nothing selected. The
        // handler below subtracts the one again.
        for (int i = 0; i < numBuiltInThemes; ++i)
            themeBox.addItem (builtInThemes()[i].name, i + 1);

        // Matching goes by colours, not by name. When no built-in theme matches, the box stays
        // without a selection.
        for (int d = 1; d <= numBuiltInThemes; ++d)
            if (currentTheme().matches (builtInThemes()[d - 1]))
            {
                themeBox.setSelectedId (d, juce::dontSendNotification);
                break;
            }

        themeBox.onChange = [this]
        {
            const int id = themeBox.getSelectedId();

            // With nothing selected the id is 0 and the index -1, which must not reach the array.
            if (id - 1 < 0 || id - 1 >= numBuiltInThemes)
                return;

            if (onThemeChosen)
                onThemeChosen (builtInThemes()[id - 1]);

            repaint();
        };
    }

    void ThemesPanel::resized()
    {
        // The 30 is a margin of 15 above and below, and the caption takes up to 36 of the rest. A
        // height of 200 puts the box at 51, a height of 50 leaves it no room and it gets height 0.
        const int h = juce::jmax (0, getHeight() - 30);
        const int a = juce::jmin (h, 36);
        themeBox.setBounds (20, 15 + a, juce::jmin (juce::jmax (0, getWidth() - 40), 340), juce::jmin (h - a, 38));
    }

    void ThemesPanel::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();
        const auto& theme = currentTheme();
        auto limited = [h] (int y, int height) { return juce::jmax (0, juce::jmin (height, h - y)); };

        g.fillAll (core::HudTheme::background);

        g.setFont (core::hudFont (17.0f, true));
        g.setColour (core::HudTheme::ink);
        g.drawText ("THEME", 20, 15, w - 40, limited (15, 36), juce::Justification::centredLeft, true);
        g.drawText ("THE WORLD", 20, 117, w - 40, limited (117, 36), juce::Justification::centredLeft, true);

        const juce::Rectangle<float> preview (20.0f, 153.0f, (float) (w - 40), (float) limited (153, 130));

        if (! preview.isEmpty())
        {
            g.setGradientFill (juce::ColourGradient (theme.skyNight, preview.getX(), 0.0f, theme.skyDay, preview.getRight(), 0.0f, false));
            g.fillRoundedRectangle (preview, 5.0f);
            g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, preview.getY(),
                                                     theme.skyGround, 0.0f, preview.getBottom(), false));
            g.fillRoundedRectangle (preview, 5.0f);

            {
                // The miniature has straight edges, so it is clipped to the rounded shape. The
                // saved state ends with this block; otherwise the frame below would be clipped
                // too.
                juce::Graphics::ScopedSaveState keep (g);
                juce::Path inside;
                inside.addRoundedRectangle (preview.reduced (1.0f), 4.0f);
                g.reduceClipRegion (inside);
                paintWorldMiniature (g, preview.reduced (1.0f), theme);
            }

            g.setColour (core::HudTheme::inkFaint);
            g.drawRoundedRectangle (preview.reduced (0.5f), 5.0f, 1.0f);
        }

        struct Swatch { const char* label; juce::Colour colour; };
        const Swatch swatches[] = { { "WIND", theme.wind }, { "RAIN", theme.rain }, { "INSECTS", theme.insects },
                                    { "WATER", theme.water }, { "HORIZON", theme.horizon }, { "TOUCH", theme.touch } };
        const int top = 303, half = (w - 40) / 2;

        g.setFont (core::hudFont (14.0f, false));

        for (int i = 0; i < 6; ++i)
        {
            // Two columns, filled row by row, with rows 46 apart. In a panel 600 wide half is 280,
            // so swatch 3 sits at x = 20 + 280 = 300 and y = 309 + 46 = 355.
            const int x = 20 + (i % 2) * half, y = top + 6 + (i / 2) * 46;

            g.setColour (swatches[i].colour);
            g.fillRoundedRectangle ((float) x, (float) (y + 2), (float) juce::jmin (44, half), (float) limited (y + 2, 30), 4.0f);

            g.setColour (core::HudTheme::ink.withAlpha ((juce::uint8) 0xbf));
            g.drawText (swatches[i].label, x + 56, y, half - 56, limited (y, 34), juce::Justification::centredLeft, true);
        }

        g.setFont (core::hudFont (12.5f, false));
        g.setColour (core::HudTheme::ink.withAlpha ((juce::uint8) 0x80));
        g.drawText ("SAVED ON THIS MACHINE - PRESETS DO NOT CHANGE IT", 20, top + 156, w - 40, limited (top + 156, 22),
                    juce::Justification::centredLeft, true);
    }
}

namespace core
{
    AboutTab::AboutTab (Info i) : info (std::move (i)) {}

    // One walk over the lists serves for measuring and drawing: without g only the position
    // advances. Anything that moves the position must therefore stay outside the tests for g, or
    // the measured height would no longer match the picture. Spacing is in multiples of s, so it
    // shrinks with the font.
    int AboutTab::layOutLists (juce::Graphics* g, float s, float x, float y, float width) const
    {
        float position = y;

        auto heading = [&] (const char* text)
        {
            if (g != nullptr)
            {
                g->setFont (hudFont (1.1f * s, true));
                g->setColour (HudTheme::ink);
                g->drawText (text, juce::Rectangle<float> (x, position, width, 1.6f * s), juce::Justification::centredLeft, true);
            }

            position += 2.0f * s;
        };

        auto item = [&] (const juce::String& line, const juce::String& marker)
        {
            const float column = 1.9f * s;

            juce::AttributedString text;
            text.setWordWrap (juce::AttributedString::byWord);
            text.setJustification (juce::Justification::left);
            text.setLineSpacing (0.25f * s);
            text.append (line, hudFont (s, false), HudTheme::ink.withAlpha ((juce::uint8) 0xbf));

            juce::TextLayout layout;
            layout.createLayout (text, juce::jmax (1.0f, width - column));

            if (g != nullptr)
            {
                g->setColour (HudTheme::accent);

                if (marker.isNotEmpty())
                {
                    g->setFont (hudFont (s, true));
                    g->drawText (marker, juce::Rectangle<float> (x, position, column, 1.3f * s), juce::Justification::topLeft, false);
                }
                else
                {
                    const float d = juce::jmax (0.35f * s, 3.0f);
                    g->fillEllipse (x + 0.3f * s, position + 0.62f * s - d / 2.0f, d, d);
                }

                layout.draw (*g, { x + column, position, width - column, layout.getHeight() });
            }

            position += layout.getHeight() + 0.45f * s;
        };

        if (! info.quickStart.isEmpty())
        {
            heading ("QUICK START");

            for (int i = 0; i < info.quickStart.size(); ++i)
                item (info.quickStart[i], juce::String (i + 1) + ".");

            position += 0.8f * s;
        }

        if (! info.keyFeatures.isEmpty())
        {
            heading ("KEY FEATURES");

            for (const auto& line : info.keyFeatures)
                item (line, {});
        }

        return juce::roundToInt (position - y);
    }

    float AboutTab::listFontSize() const
    {
        // The lists start at 122 and should end 40 above the bottom, 10 above the footer line that
        // paint draws at h - 30. A tab 600 high leaves 438.
        const int room = getHeight() - 162;
        const float width = (float) juce::jmax (0, getWidth() - 48);
        float s = largestListFont;

        // Tries 16, 15.5 and so on, laying out all the text each time, and stops at the first size
        // that fits. At 9.5 it stops whether the lists fit or not. The width has to be the one
        // paint uses, as another would wrap the lines differently.
        while (s > smallestListFont && layOutLists (nullptr, s, 24.0f, 122.0f, width) > room)
            s -= 0.5f;

        return juce::jmax (s, smallestListFont);
    }

    void AboutTab::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();
        const int b = juce::jmax (0, w - 48);

        g.fillAll (HudTheme::background);

        g.setColour (HudTheme::ink);
        g.setFont (hudFont (26.0f, true));
        g.drawText (info.productName, 24, 16, b, 36, juce::Justification::centred, true);

        g.setColour (HudTheme::ink.withAlpha ((juce::uint8) 0xa6));
        g.setFont (hudFont (12.0f, false));
        g.drawText ("Version " + info.version, 24, 54, b, 20, juce::Justification::centred, true);

        g.setColour (HudTheme::inkFaint);
        g.fillRect (24, 106, juce::jmax (0, w - 48), 1);

        layOutLists (&g, listFontSize(), 24.0f, 122.0f, (float) b);

        g.setColour (HudTheme::inkFaint);
        g.fillRect (24, h - 30, juce::jmax (0, w - 48), 1);
    }

    //==============================================================================
    SettingsAboutDialog::SettingsAboutDialog (std::unique_ptr<juce::Component> settings, AboutTab::Info info)
        : settingsContent (std::move (settings)),
          aboutTab (std::make_unique<AboutTab> (std::move (info)))
    {
        finishTabsAndChrome();
    }

    SettingsAboutDialog::~SettingsAboutDialog()
    {
        // The tabs and their contents go after this body: none may still use `feel` then.
        setLookAndFeel (nullptr);
    }

    void SettingsAboutDialog::finishTabsAndChrome()
    {
        // Without settings content only the About tab exists. The false leaves both contents to
        // the unique_ptr members; owned by the tabs as well, they would be deleted twice.
        if (settingsContent != nullptr)
            tabs.addTab ("Settings", HudTheme::background, settingsContent.get(), false);

        tabs.addTab ("About", HudTheme::background, aboutTab.get(), false);
        tabs.setOutline (0);
        addAndMakeVisible (tabs);

        closeButton.setButtonText ("Close");
        closeButton.onClick = [this] { close(); };
        addAndMakeVisible (closeButton);

        setLookAndFeel (&feel);
        setSize (600, 700);
    }

    void SettingsAboutDialog::close()
    {
        // The window need not be the direct parent: when zoomed, a ZoomedDialogContent lies
        // between. Hence the walk up to the first DialogWindow, which is closed as if by its own
        // close button.
        for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
            if (auto* window = dynamic_cast<juce::DialogWindow*> (c))
            {
                window->closeButtonPressed();
                return;
            }

        // Outside a dialog window the direct parent's modal state ends with result 0; with no
        // parent nothing happens.
        if (auto* parent = getParentComponent())
            parent->exitModalState (0);
    }

    void SettingsAboutDialog::paint (juce::Graphics& g)
    {
        g.fillAll (HudTheme::background);
        g.setColour (HudTheme::inkFaint);
        g.drawRect (0, 0, getWidth(), getHeight(), 1);
    }

    void SettingsAboutDialog::resized()
    {
        // A border of 5 all round and a strip of 45 at the bottom for the button. At 600 by 700
        // the tabs get 590 by 645 and end at 650; the button spans 250 to 350, which is centred,
        // and 658 to 688.
        const int w = juce::jmax (0, getWidth() - 10), h = juce::jmax (0, getHeight() - 10);
        const int strip = juce::jmin (h, 45);

        closeButton.setBounds (w / 2 - 45, h - strip + 13, 100, 30);
        tabs.setBounds (5, 5, w, h - strip);
    }

    //==============================================================================
    float ui::effectiveZoom (const juce::Component* c, int width, int height)
    {
        if (c == nullptr || width <= 0 || height <= 0)
            return 1.0f;

        // The product of the linear parts of every transform from c up to its top.
        double a = 1.0, b = 0.0, cc = 0.0, d = 1.0;

        for (auto* p = c; p != nullptr; p = p->getParentComponent())
        {
            const auto t = p->getTransform();
            // Each parent's matrix is multiplied on from the left, as it acts after the child's.
            // The results go to new variables first because the old values are still needed.
            // Translations are left out: they do not change size.
            const double na = t.mat00 * a + t.mat01 * cc, nb = t.mat00 * b + t.mat01 * d;
            const double nc = t.mat10 * a + t.mat11 * cc, nd = t.mat10 * b + t.mat11 * d;
            a = na; b = nb; cc = nc; d = nd;
        }

        // The root of the determinant is the geometric mean of the two scales: 2 both ways gives
        // sqrt (4) = 2, 2 by 1 gives about 1.41, and a pure rotation 1. The absolute value covers
        // mirroring.
        const auto scale = (float) std::sqrt (std::abs (a * d - b * cc));

        if (! std::isfinite (scale) || scale <= 1.01f)
            return 1.0f;

        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (c->getScreenBounds());
        return zoomForDisplay (scale, display != nullptr ? &display->userArea : nullptr, width, height);
    }

    float ui::zoomForDisplay (float scale, const juce::Rectangle<int>* userArea, int width, int height)
    {
        if (! std::isfinite (scale) || scale <= 1.01f || width <= 0 || height <= 0)
            return 1.0f;

        if (userArea == nullptr)
            return scale;

        // For 600 by 700 on an area of 1920 by 1040 the limits are 2.88 across and about 1.34
        // down, so a scale of 2 becomes 1.34.
        const float limit = juce::jmin (0.9f * (float) userArea->getWidth() / (float) width,
                                        0.9f * (float) userArea->getHeight() / (float) height);
        // The outer jmax wins over the limit: on an area 700 high the limit is 0.9, yet the dialog
        // keeps its full size.
        return juce::jmax (1.0f, juce::jmin (scale, limit));
    }

    ui::ZoomedDialogContent::~ZoomedDialogContent() = default;

    juce::Component* ui::ZoomedDialogContent::wrap (juce::Component* content, const juce::Component* launching)
    {
        return wrapAt (content, effectiveZoom (launching, content->getWidth(), content->getHeight()));
    }

    juce::Component* ui::ZoomedDialogContent::wrapAt (juce::Component* content, float z)
    {
        // Written as a negation so that a NaN factor also returns the content unwrapped.
        if (! (z > 1.0f))
            return content;

        auto* zoomed = new ZoomedDialogContent();
        // The wrapper owns the content through inner, as adding a child does not pass ownership.
        // The caller then has only the returned component to look after.
        zoomed->inner.reset (content);
        zoomed->addAndMakeVisible (content);
        content->setTopLeftPosition (0, 0);
        // The transform scales about the parent's origin, hence the position of 0, 0 first.
        // getWidth and getHeight still give the unscaled size, so the wrapper's size needs the
        // factor: 600 by 700 at 1.5 makes 900 by 1050.
        content->setTransform (juce::AffineTransform::scale (z));
        zoomed->setSize (juce::roundToInt ((float) content->getWidth() * z), juce::roundToInt ((float) content->getHeight() * z));
        return zoomed;
    }

    juce::DialogWindow* showSettingsDialog (juce::Component* launching, std::unique_ptr<juce::Component> settings,
                                            AboutTab::Info info)
    {
        if (launching == nullptr)
            return nullptr;

        // The title has to be taken before info is moved into the dialog.
        const auto title = info.productName + " Settings";
        auto dialog = std::make_unique<SettingsAboutDialog> (std::move (settings), std::move (info));
        dialog->setSize (600, 700);

        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = title;
        options.dialogBackgroundColour = HudTheme::background;
        // Ownership goes from the unique_ptr through wrap, perhaps into a wrapper, to the window.
        // The size set above must come before this, since wrap reads it to work out the zoom.
        options.content.setOwned (ui::ZoomedDialogContent::wrap (dialog.release(), launching));
        options.componentToCentreAround = nullptr;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = false;
        options.resizable = false;
        options.useBottomRightCornerResizer = false;
        return options.launchAsync();
    }
}
