#pragma once

#include "platform/StandaloneEditor.h"
#include "ui/shell/EditorLayout.h"
#include "ui/shell/HudLookAndFeel.h"
#include "ui/shell/NowMark.h"
#include "ui/pages/FieldGuideView.h"
#include "ui/pages/WiresView.h"
#include "ui/shell/PresetDrawer.h"
#include "ui/shell/PresetSlot.h"
#include "ui/shell/SettingsDialog.h"
#include "ui/shell/TouchTrace.h"
#include "ui/shell/WorldChip.h"
#include "ui/world/ControlRail.h"
#include "ui/world/WorldCanvas.h"
#include "ui/shell/ViewSelector.h"
#include "ui/pages/ScaleStripView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class GloamwoodProcessor;

// The instrument's editor: the plug-in's window content and the standalone program's. It keeps a
// reference to the processor that created it for its whole life, owns every component of the
// interface, connects them to the processor through their hooks, and keeps the top bar current
// on a 33 ms timer. Everything runs on the message thread.
//
// All children lie inside `content`, which is laid out in design units and scaled as a whole to
// the window (see editor_layout).
class GloamwoodEditor : public juce::AudioProcessorEditor,
                        public juce::Timer,
                        public platform::StandaloneEditor
{
public:
    static constexpr int openingWidth = 960;
    static constexpr int openingHeight = 600;
    static constexpr int minimumWidth = 640, minimumHeight = 400;
    static constexpr int maximumWidth = 4096, maximumHeight = 2400;
    static constexpr int tickMilliseconds = 33;

    // The pages under the top bar, as the view selector numbers them.
    enum View { fieldView = 0, guideView = 1, wiresPageView = 2 };

    static constexpr const char* playTooltip =
        "Let the world reach your ears, or take it away again (it keeps going; what you hold still sounds)";
    static constexpr const char* hostTransportTooltip =
        "The host's transport drives the world (stopped, what you hold still sounds)";
    static constexpr const char* hideTooltip = "Hide the control rail and the scale strip (just the field)";
    static constexpr const char* viewTooltip = "The field, the field guide, or the MIDI + OSC page";

    // The editor's only direct child: everything else lies in it, placed in design units and
    // scaled uniformly to the window.
    class Content : public juce::Component
    {
    public:
        float scale = 1.0f;
        int designWidth = gloam::editor_layout::defaultDesignWidth;
        int designHeight = gloam::editor_layout::defaultDesignHeight;

        void paint (juce::Graphics& g) override;
    };

    // The product word and the seed of the world being heard, in the top bar.
    class Wordmark : public juce::Component
    {
    public:
        std::function<std::int64_t()> getSeed;
        std::function<void()> onClick;
        std::int64_t lastSeed = -1;

        void paint (juce::Graphics& g) override;
        void mouseUp (const juce::MouseEvent& e) override;
    };

    // Dims the editor under a strip popup or the world flyout and takes every press outside it:
    // a tap closes the overlay (posted, once the tap's event has returned).
    class PopupBackdrop : public juce::Component
    {
    public:
        explicit PopupBackdrop (std::function<void()> tap) : onTap (std::move (tap)) {}

        std::function<void()> onTap;

        void paint (juce::Graphics& g) override;
        void mouseDown (const juce::MouseEvent& e) override;
    };

    // The one rule for the world view's OpenGL drawing: it runs only while the field is shown
    // and nothing covers it.
    static bool worldViewShouldRun (int view, bool stripPopupOpen, bool flyoutOpen, bool drawerCovering) noexcept
    {
        return view == fieldView && ! stripPopupOpen && ! flyoutOpen && ! drawerCovering;
    }

    explicit GloamwoodEditor (GloamwoodProcessor& processorToUse);
    ~GloamwoodEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void timerCallback() override;

    // The standalone program's window, before it first shows: its title-bar buttons, resizing,
    // keys and full screen, so that it maps once, already full screen. Leaving full screen then
    // returns to the place and size the window has now.
    void prepareWindowBeforeItShows (juce::DocumentWindow& window) override;

    // Brings the PLAY button's caption, enabled state, alpha and tooltip up to date.
    void updateTransportButton();

    // Places every child of `content` for its current size.
    void layoutContent();

    // Gives the preset drawer the area under the preset slot to drop into.
    void layoutPresetDrawer();

    // A popup of the scale strip, shown over a backdrop near its anchor (strip coordinates).
    void showScalePopup (juce::Component* popup, juce::Rectangle<int> anchor);
    // Takes the strip's popup and its backdrop away; the strip destroys the popup.
    void closeScalePopup();

    // The flyout of worlds under the world chip.
    void toggleWorldFlyout();
    void positionWorldFlyout();
    void closeWorldFlyout();
    void applyWorldPick (int world);

    // Opens the settings and about dialog in a window of its own.
    void openSettingsDialog();

    // What the About tab shows.
    static core::AboutTab::Info aboutInfo();

    // Pauses or resumes the world view's drawing by the one rule, after any overlay or page change.
    void updateWorldViewPause();

    // Shows the field (0), the field guide (1) or the MIDI/OSC page (2).
    void setView (int view);

    // Hides or shows the control rail and the scale strip.
    void togglePanels();

    // A theme the user chose: it becomes current and is saved, and everything repaints in it.
    void themeChosen (const gloam::Theme& theme);

    // The standalone program's window, or null in a plug-in (or before the window exists).
    juce::DocumentWindow* findStandaloneWindow() const;

    // True for F11 alone and for Ctrl+F with any other modifiers: the full-screen keys.
    static bool isFullScreenKey (const juce::KeyPress& key);

    //==============================================================================
    // Members, in the order they are built (and destroyed in reverse).
    Content content;
    GloamwoodProcessor& processor;

    WorldCanvas canvas;
    ControlRail rail;
    ScaleStripView scaleStripView;
    std::unique_ptr<PopupBackdrop> stripPopupBackdrop;
    std::unique_ptr<core::ui::PresetSlot> presetSlot;
    std::unique_ptr<core::ui::PresetDrawer> presetDrawer;
    gloam::WorldChip worldChip;
    std::unique_ptr<PopupBackdrop> flyoutBackdrop;
    std::unique_ptr<gloam::WorldFlyout> worldFlyout;

    // The drawer covers the field from the start of its open slide to the end of its close slide.
    bool drawerCovering = false;
    // What the one rule last decided (the view starts running).
    bool worldViewPaused = false;

    gloam::GloamLookAndFeel lookAndFeel;
    juce::TextButton hideButton { "Hide" };
    juce::TextButton playButton { "PLAY" };
    bool panelsShown = true;
    bool fullScreenApplied = false;

    gloam::ViewSelector viewSelector;
    Wordmark wordmark;
    gloam::NowMark nowMark;
    FieldGuideView fieldGuide;
    WiresView wiresView;
    int currentView = fieldView;

    // JUCE shows no tooltip without one of these.
    juce::TooltipWindow tooltipWindow;

    // Hands JUCE the window system's input after each paint of the editor's window.
    core::ui::InputPump inputPump { *this };

private:
    // The processor's touch parameters' values, looked up once (the canvas reads them often).
    std::atomic<float>* touchFocusValue = nullptr;
    std::atomic<float>* touchEnergyValue = nullptr;
    std::atomic<float>* touchVerbValue = nullptr;
    std::atomic<float>* touchMassValue = nullptr;
    std::atomic<float>* touchReachValue = nullptr;
    std::array<std::atomic<float>*, 5> layerLevelValues {};   // windLvl .. horizonLvl

    // Each child's hooks are filled in one place.
    void joinCanvas();
    void joinRail();
    void joinScaleStrip();
    void joinPresetSlot();
    void joinPresetDrawer();
    void joinWorldChip();
    void joinHideButton();
    void joinPlayButton();
    void joinViewSelector();
    void joinWordmark();
    void joinNowMark();

    void setButtonColours();
    void readTestSwitches();

    // Standalone window set-up, once it shows on the desktop (where the window was shown without
    // being prepared): its buttons, resizing, keys and the first full screen; and the keys' focus.
    void setUpStandaloneWindowOnceShown();
    void prepareStandaloneWindow (juce::DocumentWindow& window);
    void toggleFullScreen (juce::DocumentWindow& window);
    void setWindowFullScreen (juce::DocumentWindow& window, bool full);
    // Full screen fills the screen's user area with the window's frame inside it: on a screen too
    // small for the editor's usual minimum and that frame, the editor takes what is left.
    void fitResizeLimitsTo (juce::DocumentWindow& window, bool full);
    // Without a window manager, a dialog or chooser that closes leaves the keyboard focus on no
    // window at all, and the full-screen keys do nothing until the user clicks: the editor takes
    // the keys back then (focus that another program's window holds stays there).
    void takeBackKeysLeftNowhere();

    // The standalone window's own keys: with no component focused (a window manager that has not
    // handed focus over yet), the full-screen keys arrive there instead of at the editor. And
    // when the window itself gets the focus (JUCE gives it to the window when the window system
    // focuses it), the editor takes it over.
    struct WindowKeys : public juce::KeyListener,
                        public juce::FocusChangeListener
    {
        explicit WindowKeys (GloamwoodEditor& e) : editor (e) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
        void globalFocusChanged (juce::Component* focused) override;
        GloamwoodEditor& editor;
    };

    WindowKeys windowKeys { *this };

    // A press anywhere in the editor takes a tooltip away at once (JUCE's own window would wait
    // for its next poll, up to 123 ms, with the tip over what the press changed).
    struct TipCloser : public juce::MouseListener
    {
        explicit TipCloser (juce::TooltipWindow& t) : tip (t) {}
        void mouseDown (const juce::MouseEvent&) override { tip.hideTip(); }
        juce::TooltipWindow& tip;
    };

    TipCloser tipCloser { tooltipWindow };
    juce::Component::SafePointer<juce::DocumentWindow> keyWindow;
    bool standaloneSetUpPending = false;

public:
    // The settings window while it is open: it closes with the editor (left open, it could
    // outlive the plug-in's code).
    juce::Component::SafePointer<juce::DialogWindow> settingsWindow;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GloamwoodEditor)
};
