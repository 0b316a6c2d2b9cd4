#pragma once

#include "ui/pages/StripPalette.h"
#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace core
{
    //==============================================================================
    // The card the scale strip opens from its TUNING box: the built-in tuning systems and the
    // user's imported tunings as cells in two columns, the current one marked, an "x" on each
    // user tuning to remove it, and the row that imports a Scala file.
    //
    // When the strip gives it less height than its rows need (many imported tunings), the rows
    // scroll under the fixed title, by wheel, keys or the scroll bar, so the import row and
    // every "x" stay reachable.
    class TuningSystemPopup : public juce::Component,
                              public ui::PointerTarget,
                              private juce::ScrollBar::Listener
    {
    public:
        struct Cell
        {
            int systemIndex = 0;   // 0..10 built in, 11 and up user tunings
            bool isUser = false;
            juce::Rectangle<int> bounds;   // in the unscrolled rows
        };

        TuningSystemPopup();
        ~TuningSystemPopup() override;

        std::function<void (int systemIndex)> onPick;
        std::function<void()> onClose;
        std::function<void()> onImport;

        StripPalette palette;
        int currentSystem = 0;

        // The "YOUR TUNINGS" line and the import row, in the unscrolled rows.
        juce::Rectangle<int> headingBounds, importBounds;
        std::vector<Cell> cells;

        // The height all rows need.
        int contentHeight() const;

        // Places the cells, the heading and the import row for the popup's size.
        void layoutRows();

        // The rows' scroll position: 0 at the top, at most contentHeight() - height.
        int scrollOffset() const noexcept { return offset; }
        int maxScrollOffset() const;
        void setScrollOffset (int newOffset);

        // Where the rows show: below the title, above the bottom margin. A point there, plus the
        // scroll offset, is a point in the unscrolled rows.
        juce::Rectangle<int> rowsArea() const;

        // The width of the "x" zone at a user cell's right end.
        static int removeZoneWidth (const Cell& cell) { return std::min (cell.bounds.getWidth(), 24); }

        void handlePointer (const ui::PointerEvent& e) override;

        void paint (juce::Graphics& g) override;
        void resized() override;
        void visibilityChanged() override;
        void parentHierarchyChanged() override;
        void mouseDown (const juce::MouseEvent& e) override { forwardDown (e); }
        void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
        bool keyPressed (const juce::KeyPress& key) override;

        juce::ScrollBar scrollBar { true };

    private:
        void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
        void updateScrollBar();
        void showCurrentCell();
        void takeFocusWhenShown();

        int offset = 0;
        bool shownOnce = false;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuningSystemPopup)
    };

    //==============================================================================
    // Runs the file chooser of a Scala import, reads the chosen ".scl" (and a ".kbm" of the same
    // name beside it), hands both to the tuning library and reports the new system index, or
    // shows why the import failed.
    class TuningImportChooser
    {
    public:
        TuningImportChooser();
        ~TuningImportChooser();

        // Starts an import; `done` is called later on the message thread with the new system
        // index, or -1 when the dialog was cancelled or the import failed. A new launch replaces
        // a chooser that is still open.
        void launch (std::function<void (int)> done);

        // The end of the dialog: imports the first chosen file, or reports -1 for none.
        void handleResult (const juce::Array<juce::URL>& results, const std::function<void (int)>& done);

        // Shows a failure; by default an asynchronous warning box with one OK button.
        std::function<void (const juce::String& title, const juce::String& message)> showFailure;

        // Opens the dialog and later hands its results (none when cancelled) to the function
        // given. By default JUCE's file chooser, kept in `chooser`; tests hand in files directly.
        std::function<void (std::function<void (const juce::Array<juce::URL>&)>)> openDialog;

        // Files larger than this are not read.
        static constexpr juce::int64 maxFileBytes = 1024 * 1024;

        // Where the dialog opens: the folder of the last file chosen in this process while it
        // still exists, else the user's home folder (never the program's working folder).
        static juce::File startFolder();

        // The text of a chosen file as the library takes it: UTF-8 when the bytes are valid
        // UTF-8 (a byte-order mark dropped), else each byte as the Latin-1 character it codes.
        static juce::String decodeText (const void* data, size_t size);

        // Reads a local file's text. False with `error` set when it is too large, missing,
        // unreadable or not a regular file.
        static bool readFileText (const juce::File& file, juce::String& text, juce::String& error);

        // The name a tuning takes when its description gives none: the file's own name without
        // its extension.
        static juce::String fallbackNameOf (const juce::URL& url);

        // Imports one chosen file: the new system index, or -1 with `error` set.
        static int importUrl (const juce::URL& url, juce::String& error);

        std::unique_ptr<juce::FileChooser> chooser;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuningImportChooser)
    };
}
