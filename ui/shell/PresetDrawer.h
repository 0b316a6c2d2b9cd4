#pragma once

#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace core
{
    class PresetManager;
    struct PresetFolder;
}

namespace core::ui
{
    // Single line, HUD font, transparent frame: the drawer's search box and its name field.
    void styleDrawerTextEditor (juce::TextEditor& editor);

    // The preset browser that drops down under the preset slot: the library as the user arranged
    // it (root presets, then folders, one folder open at a time), a search, and saving, new
    // folders, renaming, deleting and moving presets by drag. Every change goes through the
    // processor's preset manager; a refusal or a failed write is shown, never taken for done.
    class PresetDrawer : public juce::Component,
                         public juce::Timer,
                         public PointerTarget
    {
    public:
        struct Hooks
        {
            std::function<void()> onPresetLoaded;
            std::function<void (bool)> onOpenChanged;
            std::function<void (const juce::String&, const juce::String&)> onPresetRenamed;
        };

        using FolderPath = std::vector<int>;

        struct Row
        {
            enum Kind { preset = 0, folder = 1, placeholder = 2 };

            int kind = preset;
            juce::String label;
            juce::String name;
            FolderPath path;
            int indexInFolder = -1;
            bool inFolder = false;
            bool open = false;
        };

        // Closes the drawer on a press anywhere else in the program while it is open. A text
        // field's menu (cut, copy, paste...) is a window of its own: a press in a menu that a
        // press in the drawer opened belongs to the drawer.
        class OutsideTapListener : public juce::MouseListener
        {
        public:
            explicit OutsideTapListener (PresetDrawer& d) : drawer (d) {}
            void mouseDown (const juce::MouseEvent& e) override;

        private:
            PresetDrawer& drawer;
            bool lastPressOpenedMenuInDrawer = false;
        };

        // The search and name fields. JUCE reports a focus loss later, from the message queue;
        // a field tells the drawer at once that it is losing the focus, so a late report cannot
        // end a newer edit. Its own menu (cut, copy, paste...) takes the window's focus on Linux
        // while it is open: that is not leaving the field, which gets the focus back afterwards.
        class Field : public juce::TextEditor
        {
        public:
            std::function<void()> onFocusLeaving;
            void focusLost (FocusChangeType cause) override;

        private:
            void takeFocusBackAfterMenu();
        };

        struct Layout
        {
            juce::Rectangle<int> header, pin, title, searchBox, searchEditor, list, footer, saveButton, folderButton;
        };

        enum EditMode { notEditing = 0, savingPreset = 1, renamingPreset = 2, renamingFolder = 3, addingFolder = 4 };
        enum HoverPart { noPart = 0, pinPart = 1, savePart = 2, folderPart = 3 };
        enum RowButton { noButton = 0, dragHandle = 1, renameButton = 2, deleteButton = 3 };

        static constexpr int rowHeight = 34;
        static constexpr int maxWidth = 300;
        static constexpr int tickMilliseconds = 16;
        static constexpr float slideStep = 5.0f / 24.0f;
        static constexpr int tapSlop = 7;
        static constexpr const char* nameTakenMessage = "NAME TAKEN";

        PresetDrawer (PresetManager& manager, Hooks hooks);
        ~PresetDrawer() override;

        //==============================================================================
        void setOpen (bool open);
        bool isOpen() const noexcept { return target > 0.5f; }
        void updateBounds();
        void finishClose();

        static Layout computeLayout (int width, int height);
        Layout layout() const { return computeLayout (getWidth(), getHeight()); }

        void rebuildRows();
        void clampScroll();
        void revealCurrent();
        void openFolderOf (const juce::String& presetName);
        int rowAt (juce::Point<int> p) const;
        juce::Rectangle<int> rowBounds (int row) const;
        bool isDraggable (const Row& row) const;
        bool showsRowButtons (int row) const;
        int rowButtonAt (int row, juce::Point<int> p) const;

        // Actions.
        void activateRow (int row);
        void beginSavePreset();
        void beginAddFolder();
        void beginRename (int row);
        void startEdit (int mode, int row, const juce::String& initialText);
        void commitRename();
        void cancelEdit (bool rebuild);
        int newRowIndex() const;
        // Ends any edit, clears the search and opens an empty row for a new name; returns its index.
        int insertPlaceholderRow (bool inFolder);
        void dropDragged (juce::Point<int> p);
        void deletePending();
        // Scrolls the list the least that shows the whole row.
        void scrollIntoView (int index);
        void placeNameEditor();

        // The search text as the rows use it: trimmed, upper case.
        juce::String searchText() const;

        // Wheel scrolling by a wheel delta (as JUCE reports it).
        void scrollByWheel (float deltaY);

        //==============================================================================
        void paint (juce::Graphics& g) override;
        void resized() override;
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
        bool keyPressed (const juce::KeyPress& key) override;
        void handlePointer (const PointerEvent& e) override;
        void timerCallback() override;

        //==============================================================================
        PresetManager& manager;
        Hooks hooks;
        Field searchEditor;
        Field nameEditor;
        juce::Rectangle<int> hostArea;
        juce::Rectangle<int> anchorBounds;
        OutsideTapListener outsideTapListener { *this };
        std::vector<Row> rows;
        FolderPath openPath;
        int scroll = 0, maxScroll = 0;
        int scrollAtPress = 0;
        juce::Point<int> pressPos;
        bool dragMoved = false, flinging = false, wasFlinging = false;
        float velocity = 0.0f;
        double lastEventTime = 0.0;
        float flingPos = 0.0f;
        bool pressed = false;
        int hoverPart = noPart, hoverRow = -1, hoverButton = noButton;
        bool pinned = false;
        int editMode = notEditing, editRow = -1;
        juce::String renameFrom;
        FolderPath editPath;
        juce::String editError;
        bool closingEditor = false;
        int confirmRow = -1;
        Row pendingDelete;
        int dragging = 0;
        juce::String dragName;
        juce::Point<int> dragPos;
        int dropRow = -1;
        float slide = 0.0f, target = 0.0f;

        // Each edit's number, and the edit the name field last lost focus in.
        int editGeneration = 0, focusLostInEdit = -1;

        // A failure of an action that has no row being edited (deleting, moving), or of an edit
        // whose change holds although a file could not be written; shown in the header until
        // the next press.
        juce::String actionError;

        // The time of pointer events; replaceable for tests.
        MillisecondClock clock = systemMillisecondClock();

    private:
        void applySlide();
        void requestClose();
        void endEdit();
        void showFailure (const juce::Result& result);
        void updateDropRow();
        void paintRow (juce::Graphics& g, int index, juce::Rectangle<int> r, bool dropTarget) const;
        void paintFooterButton (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& caption, bool hovered) const;
        void addFolderRows (const PresetFolder& folder, const FolderPath& path, const juce::String& prefix);

        bool gestureKeySet = false;
        PointerKey gestureKey;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetDrawer)
    };
}
