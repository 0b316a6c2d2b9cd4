#pragma once

#include "ui/shell/HudLookAndFeel.h"
#include "ui/shell/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace gloam
{
    // The Settings tab: one of the six built-in themes, with a preview of the current one.
    class ThemesPanel : public juce::Component
    {
    public:
        ThemesPanel();

        std::function<void (const Theme&)> onThemeChosen;
        juce::ComboBox themeBox;

        void paint (juce::Graphics& g) override;
        void resized() override;
    };
}

namespace core
{
    // The About tab: name, version, and the QUICK START and KEY FEATURES lists, whose font
    // shrinks (never below 9.5) until they fit.
    class AboutTab : public juce::Component
    {
    public:
        struct Info
        {
            juce::String productName, version;
            juce::StringArray quickStart, keyFeatures;
        };

        explicit AboutTab (Info info);

        Info info;

        static constexpr float largestListFont = 16.0f, smallestListFont = 9.5f;

        // The list font for a tab of this height.
        float listFontSize() const;

        // Lays the lists out at size s in (x, y, width); draws them when g is given. Returns the
        // height used, in whole pixels.
        int layOutLists (juce::Graphics* g, float s, float x, float y, float width) const;

        void paint (juce::Graphics& g) override;
    };

    // Two tabs ("Settings" when there is settings content, and "About") over a Close button, in
    // the fixed HUD palette.
    class SettingsAboutDialog : public juce::Component
    {
    public:
        SettingsAboutDialog (std::unique_ptr<juce::Component> settings, AboutTab::Info info);
        ~SettingsAboutDialog() override;

        HudTheme::LookAndFeel feel;
        juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
        std::unique_ptr<juce::Component> settingsContent;
        std::unique_ptr<AboutTab> aboutTab;
        juce::TextButton closeButton;

        void finishTabsAndChrome();

        // Closes the window that holds the dialog.
        void close();

        void paint (juce::Graphics& g) override;
        void resized() override;
    };

    namespace ui
    {
        // The factor by which a dialog launched from `c` is enlarged: the scale of c's transforms,
        // at least 1, at most what fits 90 % of c's display.
        float effectiveZoom (const juce::Component* c, int width, int height);

        // The factor for a launching scale on a display with this user area (null: no display
        // holds the launching component): at least 1, at most what fits 90 % of the area.
        float zoomForDisplay (float scale, const juce::Rectangle<int>* userArea, int width, int height);

        // Shows a dialog scaled by the launching component's zoom.
        class ZoomedDialogContent : public juce::Component
        {
        public:
            ~ZoomedDialogContent() override;

            // The component to put into the dialog window: the content itself when unzoomed.
            static juce::Component* wrap (juce::Component* content, const juce::Component* launching);
            // The same for a known factor.
            static juce::Component* wrapAt (juce::Component* content, float zoom);

            std::unique_ptr<juce::Component> inner;
        };
    }

    // Opens the settings and about dialog in a modal window of its own, centred on the screen
    // (nothing for a null launching component). Returns the window, which deletes itself when it
    // closes, or null.
    juce::DialogWindow* showSettingsDialog (juce::Component* launching, std::unique_ptr<juce::Component> settings,
                                            AboutTab::Info info);
}
