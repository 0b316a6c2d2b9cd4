// The preset drawer in a real window under Xvfb: keyboard focus, keys and presses reach it the way
// JUCE delivers them (focus first, then the press; text-field reports later from the queue).
#include "tests/ui/shell/PresetUiFixture.h"

#include "ui/shell/HudGraphics.h"
#include "ui/shell/TouchTrace.h"

#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using core::ui::PresetDrawer;
using core::ui::PresetSlot;
using preset_ui::Library;

namespace
{
    // A window standing in for the editor's content: the preset slot in a top bar, the drawer
    // under it, and some other component to press elsewhere.
    class Window : public juce::Component
    {
    public:
        explicit Window (core::PresetManager& manager)
            : slot (manager, { [this] { drawer->setOpen (! drawer->isOpen()); }, {} }),
              drawer (std::make_unique<PresetDrawer> (manager, PresetDrawer::Hooks {}))
        {
            setOpaque (true);
            addAndMakeVisible (slot);
            addAndMakeVisible (elsewhere);
            addChildComponent (*drawer);
            setSize (640, 560);
        }

        ~Window() override
        {
            if (isOnDesktop())
                removeFromDesktop();
        }

        void resized() override
        {
            slot.setBounds (170, 7, 300, 30);
            elsewhere.setBounds (0, 520, 640, 40);
            drawer->hostArea = { 0, 44, getWidth(), getHeight() - 44 };
            drawer->anchorBounds = slot.getBounds();
            drawer->updateBounds();
        }

        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

        bool show (int x, int y)
        {
            setTopLeftPosition (x, y);
            setVisible (true);
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            return testing_support::pumpUntil ([this] { return core::isReallyShowing (*this); }, 3000);
        }

        void openDrawer()
        {
            drawer->setOpen (true);
            testing_support::pumpUntil ([this] { return drawer->slide >= 1.0f && ! drawer->isTimerRunning(); }, 2000);
        }

        // A press and release as the window system reports them, at a point of a child.
        void click (juce::Component& child, juce::Point<int> local)
        {
            const auto at = getLocalPoint (&child, local).toFloat();
            auto* peer = getPeer();
            ASSERT_NE (peer, nullptr);
            const auto t = juce::Time::currentTimeMillis();
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, t);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                    juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, t + 1);
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, t + 2);
        }

        PresetSlot slot;
        juce::Component elsewhere;
        std::unique_ptr<PresetDrawer> drawer;

        // The editor's input pump, as in the editor this window stands in for: input that a
        // round trip left waiting unseen reaches the drawer and JUCE's menus after each paint.
        core::ui::InputPump inputPump { *this };
    };

    // The small library in a window, its drawer open.
    struct OpenDrawer
    {
        Library lib;
        std::unique_ptr<Window> window;

        bool open()
        {
            lib.writeSmallLibrary();
            window = std::make_unique<Window> (*lib.manager);

            if (! window->show (40, 40))
                return false;

            window->openDrawer();
            return true;
        }
    };

    // Runs every message posted so far (a text field's late focus report among them): a marker
    // posted now runs after all of them.
    bool drainPostedMessages()
    {
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return testing_support::pumpUntil ([done] { return *done; }, 5000);
    }

    juce::Point<int> buttonCentre (PresetDrawer& drawer, int row, int button)
    {
        const int right = drawer.layout().list.getRight();
        const int x = button == PresetDrawer::renameButton ? right - 46 : right - 22;
        return { x, drawer.rowBounds (row).getY() + 17 };
    }
}

TEST (PresetDrawerOnScreen, AFocusLossReportedLateDoesNotEndTheEditAPressStarted)
{
    GLOAM_REQUIRE_DISPLAY();
    OpenDrawer o;
    ASSERT_TRUE (o.open());
    auto& w = *o.window;
    auto& drawer = *w.drawer;

    // Naming a new preset: the name field has the keys.
    w.click (drawer, drawer.layout().saveButton.getCentre());
    ASSERT_EQ (drawer.editMode, PresetDrawer::savingPreset);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return drawer.nameEditor.hasKeyboardFocus (false); }, 2000));

    // A press on another row's rename button: the drawer takes focus (the name field's loss is
    // reported later), then the press ends the save and starts the rename.
    const int row = 1;
    w.click (drawer, buttonCentre (drawer, row, PresetDrawer::renameButton));
    ASSERT_EQ (drawer.editMode, PresetDrawer::renamingPreset);

    ASSERT_TRUE (drainPostedMessages());
    EXPECT_EQ (drawer.editMode, PresetDrawer::renamingPreset);
    EXPECT_TRUE (drawer.nameEditor.isVisible());
    EXPECT_EQ (drawer.nameEditor.getText(), "B");
    EXPECT_TRUE (drawer.nameEditor.hasKeyboardFocus (false));

    // A refused name keeps the edit, and the keys, too.
    w.click (drawer, drawer.layout().saveButton.getCentre()); // cancels the rename, starts a save
    ASSERT_EQ (drawer.editMode, PresetDrawer::savingPreset);
    drawer.nameEditor.setText ("a/b", false);
    w.click (drawer, drawer.layout().saveButton.getCentre()); // commits: refused
    ASSERT_TRUE (drainPostedMessages());
    EXPECT_EQ (drawer.editMode, PresetDrawer::savingPreset);
    EXPECT_TRUE (drawer.editError.isNotEmpty());
    EXPECT_TRUE (drawer.nameEditor.hasKeyboardFocus (false));

    // A real loss of focus still ends the edit: the keys go to the search box.
    w.click (drawer.searchEditor, { 10, 10 });
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return drawer.editMode == PresetDrawer::notEditing; }, 2000));
    EXPECT_FALSE (drawer.nameEditor.isVisible());
    EXPECT_TRUE (drawer.isOpen());
}

TEST (PresetDrawerOnScreen, EscapeInTheSearchBoxClosesTheDrawerWhichTookTheKeysOnOpening)
{
    GLOAM_REQUIRE_DISPLAY();
    Library lib;
    lib.writeSmallLibrary();
    Window w (*lib.manager);
    ASSERT_TRUE (w.show (40, 40));
    auto& drawer = *w.drawer;

    w.click (w.slot, { 100, 15 });
    ASSERT_TRUE (drawer.isOpen());
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return drawer.hasKeyboardFocus (false); }, 2000));

    // Escape on the drawer itself closes it.
    ASSERT_TRUE (w.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (drawer.isOpen());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! drawer.isVisible(); }, 2000));

    // In the search box, typing goes into the box and Escape still closes the drawer.
    w.openDrawer();
    w.click (drawer.searchEditor, { 10, 10 });
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return drawer.searchEditor.hasKeyboardFocus (false); }, 2000));
    w.getPeer()->handleKeyPress (juce::KeyPress ('a', {}, 'a'));
    EXPECT_EQ (drawer.searchEditor.getText(), "a");
    EXPECT_TRUE (drawer.isOpen());

    w.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_FALSE (drawer.isOpen());

    // In the name field, Escape ends only the edit.
    w.openDrawer();
    w.click (drawer, drawer.layout().folderButton.getCentre());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return drawer.nameEditor.hasKeyboardFocus (false); }, 2000));
    w.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return drawer.editMode == PresetDrawer::notEditing; }, 2000));
    EXPECT_TRUE (drawer.isOpen());
}

TEST (PresetDrawerOnScreen, APressOutsideClosesItUnlessPinnedAndTheSlotTogglesIt)
{
    GLOAM_REQUIRE_DISPLAY();
    Library lib;
    lib.writeSmallLibrary();
    Window w (*lib.manager);
    ASSERT_TRUE (w.show (40, 40));
    auto& drawer = *w.drawer;

    w.openDrawer();
    w.click (w.elsewhere, { 10, 10 });
    EXPECT_FALSE (drawer.isOpen());
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return ! drawer.isVisible(); }, 2000));

    // Pressing inside it, or anywhere while pinned, leaves it open.
    w.openDrawer();
    w.click (drawer, drawer.layout().title.getCentre());
    EXPECT_TRUE (drawer.isOpen());
    drawer.pinned = true;
    w.click (w.elsewhere, { 10, 10 });
    EXPECT_TRUE (drawer.isOpen());
    drawer.pinned = false;

    // The slot's own press closes it, once: the drawer does not take it as an outside tap too.
    int opens = 0, closes = 0;
    drawer.hooks.onOpenChanged = [&] (bool open) { ++(open ? opens : closes); };
    w.click (w.slot, { 100, 15 });
    EXPECT_FALSE (drawer.isOpen());
    testing_support::pumpUntil ([&] { return ! drawer.isVisible(); }, 2000);
    EXPECT_EQ (opens, 0);
    EXPECT_EQ (closes, 1);

    w.click (w.slot, { 100, 15 });
    EXPECT_TRUE (drawer.isOpen());
    EXPECT_EQ (opens, 1);
}

namespace
{
    // The popup menu window JUCE shows over everything (a text field's right-click menu), or null.
    juce::Component* openMenuWindow()
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
                return c;

        return nullptr;
    }

    // The menu's item with this text.
    juce::Component* menuItem (juce::Component& menu, const juce::String& text)
    {
        for (auto* item : menu.getChildren())
            if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                return item;

        return nullptr;
    }

    // Whether the menu lights this item (it hands its accessibility focus to the lit one).
    bool isLit (juce::Component& item)
    {
        auto* handler = item.getAccessibilityHandler();
        return handler != nullptr && handler->hasFocus (false);
    }
}

// JUCE's menu on a text field is a window of its own: a press on its items is not a press outside
// the drawer, and the name being typed survives it.
TEST (PresetDrawerOnScreen, ATextFieldsOwnMenuKeepsTheDrawerAndTheEditOpen)
{
    GLOAM_REQUIRE_DISPLAY();
    OpenDrawer o;
    ASSERT_TRUE (o.open());
    auto& w = *o.window;
    auto& drawer = *w.drawer;

    // Renaming B: a new name typed, then the field's own menu, and Select All in it.
    w.click (drawer, buttonCentre (drawer, 1, PresetDrawer::renameButton));
    ASSERT_EQ (drawer.editMode, PresetDrawer::renamingPreset);
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return drawer.nameEditor.hasKeyboardFocus (false); }, 2000));
    drawer.nameEditor.setText ("Brook", true);

    auto pickFromMenu = [&] (juce::TextEditor& field, const juce::String& item)
    {
        // A click into the field first, as a user's: this window has the focus of the display.
        ASSERT_TRUE (testing_support::clickAt (field.getScreenBounds().getCentre()));
        ASSERT_TRUE (testing_support::runWhilePumping ({ "xdotool", "click", "3" }));

        juce::Component* menu = nullptr;
        ASSERT_TRUE (testing_support::pumpUntil ([&] { return (menu = openMenuWindow()) != nullptr; }, 5000));
        const auto seenAt = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (testing_support::waitUntilOnScreen (*menu));

        // The pointer onto the item; the click once the menu lights it and is old enough to take
        // a release (JUCE's menus ignore one in their first 250 ms).
        juce::Component::SafePointer<juce::Component> entry (menuItem (*menu, item));
        ASSERT_NE (entry, nullptr) << item;
        ASSERT_TRUE (testing_support::movePointerTo (entry->getScreenBounds().getCentre()));
        ASSERT_TRUE (testing_support::pumpUntil ([&]
        {
            return entry != nullptr && isLit (*entry) && juce::Time::getMillisecondCounterHiRes() - seenAt > 260.0;
        }, 5000)) << "the menu does not light " << item;
        ASSERT_TRUE (testing_support::runWhilePumping ({ "xdotool", "click", "1" }));
        ASSERT_TRUE (testing_support::pumpUntil ([] { return openMenuWindow() == nullptr; }, 5000)) << "the menu is still open";
        ASSERT_TRUE (drainPostedMessages());

        // The keys come back to the field.
        EXPECT_TRUE (testing_support::pumpUntil ([&] { return field.hasKeyboardFocus (false); }, 5000));
    };

    pickFromMenu (drawer.nameEditor, "Select All");
    EXPECT_TRUE (drawer.isOpen());
    EXPECT_EQ (drawer.editMode, PresetDrawer::renamingPreset);
    EXPECT_EQ (drawer.nameEditor.getText(), "Brook");

    // Typing goes on in the field, and the name commits.
    ASSERT_TRUE (testing_support::pressKeys ({ "End", "s", "Return" }));
    ASSERT_TRUE (testing_support::pumpUntil ([&] { return drawer.editMode == PresetDrawer::notEditing; }, 5000));
    EXPECT_GE (o.lib.manager->indexOf ("Brooks"), 0);

    // The search box's menu too.
    drawer.searchEditor.setText ("A", true);
    pickFromMenu (drawer.searchEditor, "Select All");
    EXPECT_TRUE (drawer.isOpen());
    EXPECT_EQ (drawer.searchEditor.getText(), "A");

    // A press outside still closes it.
    ASSERT_TRUE (testing_support::clickAt (w.elsewhere.getScreenBounds().getCentre()));
    EXPECT_TRUE (testing_support::pumpUntil ([&] { return ! drawer.isOpen(); }, 2000));
}

// An editor closed while its drawer is open must leave nothing behind that a later mouse event
// in another editor of the same process would call into.
TEST (PresetDrawerOnScreen, ADrawerDestroyedWhileOpenLeavesNoListenerBehind)
{
    GLOAM_REQUIRE_DISPLAY();
    Library lib;
    lib.writeSmallLibrary();

    Window other (*lib.manager);
    ASSERT_TRUE (other.show (700, 40));

    {
        Window closing (*lib.manager);
        ASSERT_TRUE (closing.show (40, 40));
        closing.openDrawer();
        ASSERT_TRUE (closing.drawer->isOpen());

        // Destroyed open, mid-slide of nothing: as a host closing the editor's window.
        closing.drawer.reset();
    }

    // Presses and moves in the remaining window run every global mouse listener.
    for (int i = 0; i < 3; ++i)
    {
        other.click (other.elsewhere, { 20 + i, 10 });
        other.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 300.0f, 300.0f }, {},
                                           0.0f, 0.0f, juce::Time::currentTimeMillis());
    }

    ASSERT_TRUE (drainPostedMessages());

    // The other window's own drawer still works.
    other.click (other.slot, { 100, 15 });
    EXPECT_TRUE (other.drawer->isOpen());
    other.click (other.elsewhere, { 10, 10 });
    EXPECT_FALSE (other.drawer->isOpen());
}
