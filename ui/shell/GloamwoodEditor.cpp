#include "ui/shell/GloamwoodEditor.h"

#include "platform/Environment.h"
#include "platform/WindowVisibility.h"
#include "processor/GloamwoodProcessor.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"
#include "ui/shell/TouchTrace.h"

#include <cmath>

namespace
{
    std::function<float()> valueReader (std::atomic<float>* value)
    {
        return [value] { return value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f; };
    }

    // The HUD faces exist before any child is built: several children set their text fields'
    // fonts once, in their constructors. Once per process, however many editors are opened.
    GloamwoodProcessor& withHudTypefaces (GloamwoodProcessor& p)
    {
        core::loadHudTypefaces();
        return p;
    }
}

//==============================================================================
GloamwoodEditor::GloamwoodEditor (GloamwoodProcessor& processorToUse)
    : juce::AudioProcessorEditor (withHudTypefaces (processorToUse)),
      processor (processorToUse),
      canvas (processorToUse.engine),
      rail (processorToUse.engine, processorToUse.parameters),
      scaleStripView (processorToUse),
      wiresView (processorToUse),
      tooltipWindow (&content, 700)
{
    setButtonColours();

    viewSelector.setTooltip (viewTooltip);

    // The start-up theme; the HUD colours follow it, so the buttons take theirs again.
    gloam::loadTheme().apply();
    setButtonColours();
    canvas.rebuildSprites();
    canvas.repaint();
    scaleStripView.themeChanged();

    addAndMakeVisible (content);
    content.addAndMakeVisible (rail);

    auto& params = processor.parameters;
    touchFocusValue = params.getRawParameterValue ("touchFocus");
    touchEnergyValue = params.getRawParameterValue ("touchEnergy");
    touchVerbValue = params.getRawParameterValue ("touchVerb");
    touchMassValue = params.getRawParameterValue ("touchMass");
    touchReachValue = params.getRawParameterValue ("touchReach");
    const char* const levelIds[] = { "windLvl", "rainLvl", "insectLvl", "waterLvl", "horizonLvl" };
    for (size_t k = 0; k < layerLevelValues.size(); ++k)
        layerLevelValues[k] = params.getRawParameterValue (levelIds[k]);

    joinCanvas();
    joinRail();
    content.addAndMakeVisible (canvas);
    content.addAndMakeVisible (scaleStripView);
    joinScaleStrip();

    startTimer (tickMilliseconds);

    joinPresetSlot();
    joinPresetDrawer();
    joinWorldChip();
    joinHideButton();
    joinPlayButton();
    joinViewSelector();
    content.addChildComponent (fieldGuide);
    content.addChildComponent (wiresView);
    joinWordmark();
    joinNowMark();

    const auto design = gloam::editor_layout::designSizeFromSwitch (platform::readSwitch ("QX_UITEST_BASE"));
    content.designWidth = design.width;
    content.designHeight = design.height;

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setSize (openingWidth, openingHeight);
    resized();

    content.addMouseListener (&tipCloser, true);

    // The editor paints every pixel of its own (the content, and the background where the
    // content's scaled edge falls inside a pixel): the window under it need not paint there too.
    // JUCE cannot tell that from the scaled content alone.
    setOpaque (true);

    // The first frame already shows the processor's state (the seed, the scale sequence, the
    // world and the transport), not the defaults the first tick would replace.
    timerCallback();

    readTestSwitches();
}

GloamwoodEditor::~GloamwoodEditor()
{
    stopTimer();
    content.removeMouseListener (&tipCloser);

    if (settingsWindow != nullptr)
        delete settingsWindow.getComponent();

    if (keyWindow != nullptr)
        keyWindow->removeKeyListener (&windowKeys);

    juce::Desktop::getInstance().removeFocusChangeListener (&windowKeys);

    hideButton.setLookAndFeel (nullptr);
    playButton.setLookAndFeel (nullptr);
}

//==============================================================================
// The hooks, one child at a time. The strip's popups, the preset drawer, the world flyout and the
// settings dialog are opened through the overlays below.

void GloamwoodEditor::joinCanvas()
{
    canvas.onNewWorld = [this] { processor.newWorldSeed(); };
    canvas.touchFocus = valueReader (touchFocusValue);
    canvas.touchEnergy = valueReader (touchEnergyValue);
    canvas.touchVerb = valueReader (touchVerbValue);
    canvas.touchMass = valueReader (touchMassValue);
    canvas.touchReach = valueReader (touchReachValue);
    canvas.layerLevel = [this] (int layer)
    {
        const auto* value = layer >= 0 && layer < (int) layerLevelValues.size() ? layerLevelValues[(size_t) layer] : nullptr;
        return value != nullptr ? value->load (std::memory_order_relaxed) : 1.0f;
    };
    canvas.heldRailLayer = [this] { return rail.heldLayer(); };
    canvas.railTouchTime = [this] { return rail.lastTouchTime(); };
}

void GloamwoodEditor::joinRail()
{
    rail.railActivity = [this]
    {
        return (int) (canvas.throwList().size() + canvas.grips().size() + canvas.touches().size());
    };
    rail.canvasHeight = [this] { return (float) canvas.getHeight(); };
    rail.readAirFrames = [this] (gloam::AirFrame* out, int max) { return processor.readAirFrames (out, max); };
}

void GloamwoodEditor::joinScaleStrip()
{
    // The strip's popups lie over the editor's content: the editor shows and closes them.
    scaleStripView.callbacks.showPopup = [this] (juce::Component* popup, juce::Rectangle<int> anchor)
    {
        showScalePopup (popup, anchor);
    };
    scaleStripView.callbacks.closePopup = [this] { closeScalePopup(); };
    scaleStripView.installCallbacks();
}

void GloamwoodEditor::joinPresetSlot()
{
    core::ui::PresetSlot::Hooks hooks;
    hooks.onNameClicked = [this]
    {
        layoutPresetDrawer();
        const bool open = presetDrawer->target <= 0.5f;

        // The guide and the MIDI/OSC page are added after the drawer and would lie over it.
        if (open)
            presetDrawer->toFront (false);

        presetDrawer->setOpen (open);
    };
    hooks.onStepped = [] {};

    presetSlot = std::make_unique<core::ui::PresetSlot> (processor.presetManager, std::move (hooks));
    content.addAndMakeVisible (*presetSlot);
}

void GloamwoodEditor::joinPresetDrawer()
{
    core::ui::PresetDrawer::Hooks hooks;
    hooks.onPresetLoaded = [] {};

    // The drawer covers the field while it is open: the world view pauses its drawing.
    hooks.onOpenChanged = [this] (bool open)
    {
        drawerCovering = open;
        updateWorldViewPause();
    };

    presetDrawer = std::make_unique<core::ui::PresetDrawer> (processor.presetManager, std::move (hooks));
    content.addChildComponent (*presetDrawer);
}

void GloamwoodEditor::joinWorldChip()
{
    worldChip.getWorld = [this] { return processor.engine.requestedWorld.load (std::memory_order_relaxed); };
    worldChip.onClick = [this] { toggleWorldFlyout(); };
    worldChip.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    content.addAndMakeVisible (worldChip);
    worldChip.refresh();
}

void GloamwoodEditor::joinHideButton()
{
    hideButton.setLookAndFeel (&lookAndFeel);
    hideButton.setTooltip (hideTooltip);
    hideButton.onClick = [this] { togglePanels(); };
    content.addAndMakeVisible (hideButton);
}

void GloamwoodEditor::joinPlayButton()
{
    playButton.setLookAndFeel (&lookAndFeel);
    playButton.setTooltip (playTooltip);
    playButton.onClick = [this]
    {
        processor.audible.store (! processor.audible.load());
        updateTransportButton();
    };
    content.addAndMakeVisible (playButton);
    updateTransportButton();
}

void GloamwoodEditor::joinViewSelector()
{
    viewSelector.onChange = [this] (gloam::ViewSelector::View view) { setView ((int) view); };
    content.addAndMakeVisible (viewSelector);
}

void GloamwoodEditor::joinWordmark()
{
    wordmark.getSeed = [this] { return (std::int64_t) processor.engine.appliedSeed.load (std::memory_order_relaxed); };
    wordmark.onClick = [this] { openSettingsDialog(); };
    wordmark.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    content.addAndMakeVisible (wordmark);
}

void GloamwoodEditor::joinNowMark()
{
    nowMark.onClick = [this] { openSettingsDialog(); };
    nowMark.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    nowMark.setTooltip (gloam::NowMark::tooltip);
    content.addAndMakeVisible (nowMark);
}

void GloamwoodEditor::themeChosen (const gloam::Theme& theme)
{
    theme.apply();
    theme.save();
    setButtonColours();
    canvas.rebuildSprites();
    canvas.repaint();
    scaleStripView.themeChanged();
    sendLookAndFeelChange();
    repaint();
}

void GloamwoodEditor::setButtonColours()
{
    lookAndFeel.setColour (juce::TextButton::buttonOnColourId, gloam::HudColours::accentWash);
    lookAndFeel.setColour (juce::TextButton::textColourOffId, gloam::HudColours::text);
    lookAndFeel.setColour (juce::TextButton::textColourOnId, gloam::HudColours::accent);
}

void GloamwoodEditor::readTestSwitches()
{
    if (platform::isSwitchOn ("QX_UITEST_HIDE_PANELS"))
        togglePanels();

    if (platform::isSwitchOn ("QX_UITEST_GUIDE"))
        setView (guideView);

    const auto wires = platform::readSwitch ("QX_UITEST_WIRES");

    if (wires.isNotEmpty())
    {
        setView (wiresPageView);

        if (wires == "2")
            wiresView.openBuilder (2, 1, 0);
    }

    if (platform::isSwitchOn ("QX_UITEST_WORLDS"))
        toggleWorldFlyout();

    // For the host program's editor cycle, which closes editors with every overlay open: a press
    // on the strip's first segment through its own pointer layer, and the settings dialog.
    if (platform::isSwitchOn ("QX_UITEST_STRIP_POPUP"))
    {
        auto& strip = scaleStripView.strip;
        scaleStripView.tick();

        core::ui::PointerEvent press;
        press.position = strip.segmentBounds (0).getCentre();
        strip.handlePointer (press);
        press.phase = core::ui::PointerPhase::up;
        strip.handlePointer (press);
    }

    if (platform::isSwitchOn ("QX_UITEST_SETTINGS"))
        openSettingsDialog();
}

//==============================================================================
void GloamwoodEditor::timerCallback()
{
    if (standaloneSetUpPending)
        setUpStandaloneWindowOnceShown();
    else if (keyWindow != nullptr)
        takeBackKeysLeftNowhere();

    // The strip takes over the processor's follow flag, then advances.
    if (panelsShown)
        scaleStripView.tick();

    if (wordmark.getSeed)
    {
        const auto seed = wordmark.getSeed();

        if (seed != wordmark.lastSeed)
        {
            wordmark.lastSeed = seed;
            wordmark.repaint();
        }
    }

    worldChip.refresh();
    updateTransportButton();
}

void GloamwoodEditor::updateTransportButton()
{
    const bool hostDriven = processor.hostDrivesTransport.load (std::memory_order_relaxed);

    if (playButton.isEnabled() == hostDriven)
    {
        playButton.setEnabled (! hostDriven);
        playButton.setAlpha (hostDriven ? 0.45f : 1.0f);
        playButton.setTooltip (hostDriven ? hostTransportTooltip : playTooltip);
    }

    const char* caption = hostDriven ? (processor.transportPlaying.load (std::memory_order_relaxed) ? "PLAYING" : "STOPPED")
                                     : (processor.audible.load() ? "STOP" : "PLAY");

    if (playButton.getButtonText() != caption)
        playButton.setButtonText (caption);
}

//==============================================================================
void GloamwoodEditor::paint (juce::Graphics& g)
{
    // The content covers the editor and fills itself; the editor's own background shows only
    // where the content's scaled edge falls inside a pixel, so only there is it painted (every
    // repaint on a tick would otherwise fill its area twice).
    const auto covered = content.getBounds().toFloat().transformedBy (content.getTransform());
    g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (covered.getX()), (int) std::ceil (covered.getY()),
                                                                   (int) std::floor (covered.getRight()),
                                                                   (int) std::floor (covered.getBottom())));
    g.fillAll (gloam::currentTheme().background);
}

void GloamwoodEditor::resized()
{
    namespace el = gloam::editor_layout;

    const auto s = el::scalingFor (getWidth(), getHeight(), { content.designWidth, content.designHeight });
    const bool scaleMoved = el::scaleChanged (content.scale, s.scale);
    content.scale = s.scale;

    const bool sizeMoved = content.getWidth() != s.contentWidth || content.getHeight() != s.contentHeight;

    content.setTransform (juce::AffineTransform::scale (s.scale, s.scale));
    content.setBounds (0, 0, s.contentWidth, s.contentHeight);
    layoutContent();

    // The world view's pixels changed under unchanged bounds: it gets no resize of its own, so
    // its OpenGL surface is renewed from here (when it has one attached).
    if (scaleMoved && ! sizeMoved)
        canvas.pixelScaleChanged();
}

void GloamwoodEditor::layoutContent()
{
    namespace el = gloam::editor_layout;

    const int w = content.getWidth(), h = content.getHeight();
    const bool selectorCompact = el::selectorIsCompact (w);

    if (selectorCompact != viewSelector.isCompact())
        viewSelector.setCompact (selectorCompact);

    el::Input in;
    in.width = w;
    in.height = h;
    in.panelsShown = panelsShown;
    in.selectorWidth = gloam::ViewSelector::preferredWidth (selectorCompact);
    in.hasPresetSlot = presetSlot != nullptr;
    const auto l = el::layOut (in);

    if (panelsShown)
    {
        rail.setBounds (l.rail);
        scaleStripView.setBounds (l.strip);
    }

    canvas.setBounds (l.pages);
    fieldGuide.setBounds (l.pages);
    wiresView.setBounds (l.pages);

    hideButton.setBounds (l.hide);
    viewSelector.setBounds (l.selector);
    nowMark.setBounds (l.settingsMark);
    playButton.setBounds (l.play);

    wordmark.setVisible (l.wordmarkVisible);
    if (l.wordmarkVisible)
        wordmark.setBounds (l.wordmark);

    if (presetSlot != nullptr)
    {
        presetSlot->setBounds (l.presetPill);
        worldChip.setBounds (l.worldChip);
    }

    layoutPresetDrawer();
    positionWorldFlyout();

    if (stripPopupBackdrop != nullptr)
        stripPopupBackdrop->setBounds (content.getLocalBounds());
}

void GloamwoodEditor::layoutPresetDrawer()
{
    if (presetSlot == nullptr || presetDrawer == nullptr)
        return;

    const auto slot = presetSlot->getBounds();
    const int top = slot.getWidth() > 0 && slot.getHeight() > 0 ? slot.getBottom() + 6 : 44;

    presetDrawer->hostArea = { 0, top, content.getWidth(), juce::jmax (0, content.getHeight() - top) };
    presetDrawer->anchorBounds = slot;
    presetDrawer->updateBounds();
}

void GloamwoodEditor::setView (int view)
{
    view = juce::jlimit ((int) fieldView, (int) wiresPageView, view);

    if (view == currentView)
        return;

    currentView = view;

    if (view != fieldView)
        closeScalePopup();

    fieldGuide.setVisible (view == guideView);
    wiresView.setVisible (view == wiresPageView);

    if (view == guideView)
        fieldGuide.viewport.setViewPosition (0, 0);
    else if (view == wiresPageView)
        wiresView.viewport.setViewPosition (0, 0);

    // Paused before it hides; shown before it resumes (a hidden view never attaches).
    if (view != fieldView)
    {
        updateWorldViewPause();
        canvas.setVisible (false);
    }
    else
    {
        canvas.setVisible (true);
        updateWorldViewPause();
    }

    if (viewSelector.getCurrentView() != view)
        viewSelector.setCurrentView (view);

    resized();
}

void GloamwoodEditor::togglePanels()
{
    panelsShown = ! panelsShown;

    if (! panelsShown)
        closeScalePopup();

    rail.setVisible (panelsShown);
    scaleStripView.setVisible (panelsShown);
    hideButton.setButtonText (panelsShown ? "Hide" : "Show");
    resized();
}

//==============================================================================
// Overlays. Taps and picks arrive posted, holding a safe pointer: after the editor is gone they
// do nothing.

void GloamwoodEditor::updateWorldViewPause()
{
    const bool pause = ! worldViewShouldRun (currentView, stripPopupBackdrop != nullptr, worldFlyout != nullptr, drawerCovering);

    // Only a change reaches the view: never an attach and a detach in one step.
    if (pause == worldViewPaused)
        return;

    worldViewPaused = pause;

    if (pause)
        canvas.suspendGL();
    else
        canvas.resumeGL();
}

void GloamwoodEditor::showScalePopup (juce::Component* popup, juce::Rectangle<int> anchor)
{
    if (popup == nullptr)
        return;

    if (stripPopupBackdrop != nullptr)
        content.removeChildComponent (stripPopupBackdrop.get());

    stripPopupBackdrop = std::make_unique<PopupBackdrop> ([safe = juce::Component::SafePointer<GloamwoodEditor> (this)]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->closeScalePopup();
        });
    });
    stripPopupBackdrop->setBounds (content.getLocalBounds());
    content.addAndMakeVisible (*stripPopupBackdrop);

    const auto a = content.getLocalArea (&scaleStripView.strip, anchor);
    const int pw = popup->getWidth(), ph = popup->getHeight();
    int x = a.getX() + a.getWidth() / 2 - pw / 2;
    x = x < 4 ? 4 : juce::jmin (x, juce::jmax (4, content.getWidth() - pw - 4));
    const int y = juce::jmax (4, a.getY() - ph - 8);

    popup->setBounds (x, y, pw, ph);
    content.addAndMakeVisible (popup);

    // With the focus, Escape closes the popup at once.
    popup->toFront (true);

    updateWorldViewPause();
}

void GloamwoodEditor::closeScalePopup()
{
    // The popup leaves the screen now; the strip destroys it only once the current event has
    // returned, so this may run from inside the popup's own call.
    if (stripPopupBackdrop != nullptr)
    {
        content.removeChildComponent (stripPopupBackdrop.get());
        stripPopupBackdrop.reset();
    }

    scaleStripView.strip.dismissPopups();
    updateWorldViewPause();
}

void GloamwoodEditor::toggleWorldFlyout()
{
    if (worldFlyout != nullptr)
    {
        closeWorldFlyout();
        return;
    }

    if (presetDrawer != nullptr && presetDrawer->isOpen())
        presetDrawer->setOpen (false);

    const juce::Component::SafePointer<GloamwoodEditor> safe (this);

    flyoutBackdrop = std::make_unique<PopupBackdrop> ([safe]
    {
        juce::MessageManager::callAsync ([safe]
        {
            if (safe != nullptr)
                safe->closeWorldFlyout();
        });
    });
    flyoutBackdrop->setBounds (content.getLocalBounds());
    content.addAndMakeVisible (*flyoutBackdrop);

    worldFlyout = std::make_unique<gloam::WorldFlyout> (processor.engine.requestedWorld.load (std::memory_order_relaxed));
    worldFlyout->hover = -1;
    worldFlyout->onPick = [safe] (int world)
    {
        juce::MessageManager::callAsync ([safe, world]
        {
            if (safe != nullptr)
                safe->applyWorldPick (world);
        });
    };

    positionWorldFlyout();
    content.addAndMakeVisible (*worldFlyout);
    worldFlyout->toFront (true);

    if (! worldChip.flyoutOpen)
    {
        worldChip.flyoutOpen = true;
        worldChip.repaint();
    }

    updateWorldViewPause();
}

void GloamwoodEditor::positionWorldFlyout()
{
    if (flyoutBackdrop != nullptr)
        flyoutBackdrop->setBounds (content.getLocalBounds());

    if (worldFlyout == nullptr)
        return;

    const auto chip = worldChip.getBounds();
    const int x = chip.getX() < 4 ? 4 : juce::jmin (chip.getX(), juce::jmax (4, content.getWidth() - 304));
    worldFlyout->setBounds (x, chip.getBottom() + 6, gloam::WorldFlyout::defaultWidth, gloam::WorldFlyout::defaultHeight);
}

void GloamwoodEditor::closeWorldFlyout()
{
    if (worldFlyout == nullptr)
        return;

    content.removeChildComponent (worldFlyout.get());
    worldFlyout.reset();

    if (flyoutBackdrop != nullptr)
    {
        content.removeChildComponent (flyoutBackdrop.get());
        flyoutBackdrop.reset();
    }

    if (worldChip.flyoutOpen)
    {
        worldChip.flyoutOpen = false;
        worldChip.repaint();
    }

    updateWorldViewPause();
}

void GloamwoodEditor::applyWorldPick (int world)
{
    processor.engine.requestedWorld.exchange (juce::jlimit (0, gloam::numWorldKinds - 1, world));
    worldChip.refresh();
    rail.repaint();
    closeWorldFlyout();
}

core::AboutTab::Info GloamwoodEditor::aboutInfo()
{
    core::AboutTab::Info info;
    info.productName = "Gloamwood";
    info.version = "1.0.10";
    info.quickStart = {
        "Press PLAY - the world is already weathering, you just let it reach your ears",
        "Drag a dot in a rail box to steer that layer: wind, rain, insects, water, horizon",
        "Grab the field to hold the weather; drag to scrub it, fling it to throw it",
        "The NOW line is what you hear; right of it is the 5 s coming toward you",
        "Set the key and scale on the strip at the bottom",
        "Route any layer to MIDI or OSC on the MIDI/OSC page",
        "Save the world you like with Presets",
    };
    info.keyFeatures = {
        "Five weather generators: wind + thunder, rain, insects, water, horizon",
        "A scrolling time-field you can grab, scrub, stretch and fling",
        "Scale sequencer with per-segment scales and tuning systems",
        "Per-layer MIDI notes and OSC output (MIDI/OSC page)",
        "Deterministic seeds: the same world every time you reroll back to it",
        "World themes (Settings tab)",
    };
    return info;
}

void GloamwoodEditor::openSettingsDialog()
{
    auto panel = std::make_unique<gloam::ThemesPanel>();
    panel->onThemeChosen = [safe = juce::Component::SafePointer<GloamwoodEditor> (this)] (const gloam::Theme& theme)
    {
        if (safe != nullptr)
            safe->themeChosen (theme);
    };

    // The dialog window is modal: only one is open at a time.
    settingsWindow = core::showSettingsDialog (&content, std::move (panel), aboutInfo());
}

void GloamwoodEditor::PopupBackdrop::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000).withAlpha ((juce::uint8) 0x73));
}

void GloamwoodEditor::PopupBackdrop::mouseDown (const juce::MouseEvent&)
{
    if (onTap)
        onTap();
}

//==============================================================================
juce::DocumentWindow* GloamwoodEditor::findStandaloneWindow() const
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return nullptr;

    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (c))
            return window;

    return nullptr;
}

bool GloamwoodEditor::isFullScreenKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (key.getKeyCode() == juce::KeyPress::F11Key)
        return ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    // X11 reports Ctrl+F as a lower-case 'f'.
    return mods.isCtrlDown() && (key.getKeyCode() == 'F' || key.getKeyCode() == 'f');
}

bool GloamwoodEditor::keyPressed (const juce::KeyPress& key)
{
    if (! isFullScreenKey (key))
        return false;

    if (auto* window = findStandaloneWindow())
    {
        toggleFullScreen (*window);
        return true;
    }

    return false;
}

bool GloamwoodEditor::WindowKeys::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return editor.keyPressed (key);
}

void GloamwoodEditor::WindowKeys::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr && focused == editor.keyWindow.getComponent() && editor.isShowing())
        editor.grabKeyboardFocus();
}

void GloamwoodEditor::toggleFullScreen (juce::DocumentWindow& window)
{
    setWindowFullScreen (window, ! window.isFullScreen());
}

void GloamwoodEditor::fitResizeLimitsTo (juce::DocumentWindow& window, bool full)
{
    int minW = minimumWidth, minH = minimumHeight;

    if (full)
    {
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds()))
        {
            const auto inWindow = window.getLocalArea (this, getLocalBounds());
            const int frameW = window.getWidth() - inWindow.getWidth(), frameH = window.getHeight() - inWindow.getHeight();
            minW = juce::jlimit (gloam::editor_layout::smallestDesignWidth, minimumWidth, display->userArea.getWidth() - frameW);
            minH = juce::jlimit (gloam::editor_layout::smallestDesignHeight, minimumHeight, display->userArea.getHeight() - frameH);
        }
    }

    if (minW != getConstrainer()->getMinimumWidth() || minH != getConstrainer()->getMinimumHeight())
        setResizeLimits (minW, minH, maximumWidth, maximumHeight);
}

void GloamwoodEditor::setWindowFullScreen (juce::DocumentWindow& window, bool full)
{
    fitResizeLimitsTo (window, full);
    window.setFullScreen (full);
}

void GloamwoodEditor::parentHierarchyChanged()
{
    if (auto* trace = core::ui::TouchTrace::instance())
        trace->install (*this);

    // JUCE's standalone program puts its editor into the window before the window is on the
    // desktop, where full screen would only be a flag (the first F11 would then seem dead), and
    // the window is not showing yet for a moment after it arrives there (leaving full screen
    // would then give a small default window). Unless the window was prepared before it showed,
    // the tick sets it up once it shows.
    if (! fullScreenApplied && findStandaloneWindow() != nullptr)
        standaloneSetUpPending = true;
}

void GloamwoodEditor::prepareWindowBeforeItShows (juce::DocumentWindow& window)
{
    if (fullScreenApplied || window.isVisible() || findStandaloneWindow() != &window)
        return;

    // New title-bar buttons give the window a new native window: made now, it is the one that
    // shows. Marked first, so the hierarchy change that brings does not ask for all this again.
    fullScreenApplied = true;
    prepareStandaloneWindow (window);

    // Leaving full screen returns to the bounds JUCE gave the window. The window then takes the
    // screen through its native window (full screen in JUCE's sense too) without being shown:
    // JUCE's own way to full screen would show it first at its opening size.
    window.restoreWindowStateFromString (window.getBounds().toString());
    fitResizeLimitsTo (window, true);

    if (auto* peer = window.getPeer())
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds()))
            peer->setBounds ((display->userArea.toFloat() * window.getDesktopScaleFactor()).getSmallestIntegerContainer(), true);

    // The keys' focus, once the window shows.
    standaloneSetUpPending = true;
}

void GloamwoodEditor::setUpStandaloneWindowOnceShown()
{
    auto* window = findStandaloneWindow();

    if (window == nullptr)
    {
        standaloneSetUpPending = false;
        return;
    }

    if (window->isOnDesktop() && window->isShowing())
    {
        if (! fullScreenApplied)
        {
            // Marked first: new title-bar buttons give the window a new native peer, and the
            // hierarchy change that brings must not ask for all this again.
            fullScreenApplied = true;
            prepareStandaloneWindow (*window);
            setWindowFullScreen (*window, true);
        }

        // The full-screen keys must work before the user has clicked anywhere.
        setWantsKeyboardFocus (true);
        grabKeyboardFocus();
        standaloneSetUpPending = false;
    }
}

void GloamwoodEditor::prepareStandaloneWindow (juce::DocumentWindow& window)
{
    window.setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
    window.setResizable (true, false);

    // The window passes on keys that reach it while nothing inside has the focus.
    if (keyWindow != &window)
    {
        if (keyWindow != nullptr)
            keyWindow->removeKeyListener (&windowKeys);

        window.addKeyListener (&windowKeys);
        keyWindow = &window;
        juce::Desktop::getInstance().addFocusChangeListener (&windowKeys);
    }
}

void GloamwoodEditor::takeBackKeysLeftNowhere()
{
    // JUCE knows when one of its own components has the keys: only with none is the display
    // asked where they are (over a connection of our own, which leaves JUCE's input alone).
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr || ! platform::keyboardFocusIsNowhere()
        || ! keyWindow->isShowing() || ! core::isReallyShowing (*this))
        return;

    if (auto* peer = getPeer())
        peer->grabFocus();

    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
}

//==============================================================================
void GloamwoodEditor::Content::paint (juce::Graphics& g)
{
    g.fillAll (gloam::currentTheme().background);

    if (getWidth() > 0)
    {
        // The lower edge of the top bar.
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
        g.fillRect (0, 43, getWidth(), 1);
    }
}

void GloamwoodEditor::Wordmark::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.setColour (gloam::HudColours::text.withAlpha ((juce::uint8) 0xd9));
    g.setFont (core::hudFont (12.0f, true));
    g.drawText ("GLOAMWOOD", juce::Rectangle<int> (0, 0, w, h / 2), juce::Justification::bottomLeft, false);

    g.setColour (gloam::HudColours::text.withAlpha ((juce::uint8) 0x66));
    g.setFont (core::hudFont (9.0f, false));
    g.drawText ("SEED " + juce::String (lastSeed), juce::Rectangle<int> (0, h / 2, w, h - h / 2),
                juce::Justification::topLeft, false);
}

void GloamwoodEditor::Wordmark::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.position;

    if (onClick && p.x >= 0.0f && p.y >= 0.0f && p.x < (float) getWidth() && p.y < (float) getHeight())
        onClick();
}
