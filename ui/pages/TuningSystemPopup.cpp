/*
 * Shows the tuning systems in a scrolling two-column list and imports new ones from Scala files.
 * layoutRows places the cells, heading and import row in content coordinates that ignore
 * scrolling; paint subtracts the shared offset and handlePointer adds it, so both rely on the same
 * rectangles. Scrolling by wheel, key or bar goes through setScrollOffset, which keeps the offset
 * in range. The layout must be rebuilt when the size or the library's list changes. The chooser is
 * separate: launch opens a dialog, handleResult takes the first file, and importUrl reads and
 * decodes it before handing the text to TuningLibrary.
 */
#include "ui/pages/TuningSystemPopup.h"

#include "platform/UserFile.h"
#include "processor/XmlText.h"
#include "processor/music/TuningLibrary.h"
#include "processor/music/TuningSystem.h"

#include <algorithm>

namespace core
{
    namespace
    {
        constexpr int margin = 14;
        constexpr int rowPitch = 36;
        constexpr int cellHeight = 30;
        constexpr int columnGap = 6;
        constexpr int headingHeight = 20;
        constexpr int bottomMargin = 8;
        constexpr int scrollBarWidth = 8;

        // Two cells to a row, rounded up: 5 tunings take 3 rows, none take no row.
        int rowsFor (int count) { return (count + 1) / 2; }

        // Normally 32, shrinking to 0 as the popup gets too low for a title.
        int titleHeight (int h) { return std::min (std::max (h - 20, 0), 32); }

        juce::String systemName (int index)
        {
            const auto& system = tuningSystemAt (index);
            return juce::String::fromUTF8 (system.name != nullptr ? system.name : "");
        }

        int builtInCount() { return (int) builtInTuningSystems().size(); }
    }

    //==============================================================================
    TuningSystemPopup::TuningSystemPopup()
    {
        setWantsKeyboardFocus (true);
        // With auto-hide off, updateScrollBar alone decides when the bar shows. It is added
        // hidden, for a list that fits needs none.
        scrollBar.setAutoHide (false);
        scrollBar.addListener (this);
        addChildComponent (scrollBar);
    }

    TuningSystemPopup::~TuningSystemPopup()
    {
        scrollBar.removeListener (this);
    }

    // Has to follow the steps of layoutRows, or the end of the list could not be scrolled into
    // view. With 12 built-in and 3 user tunings it is 46 + 216 + 20 + 72 + 36 + 8 = 398.
    int TuningSystemPopup::contentHeight() const
    {
        const int u = (int) TuningLibrary::instance().userTuningIndices().size();
        return 46 + rowPitch * rowsFor (builtInCount()) + headingHeight + rowPitch * rowsFor (u) + rowPitch + bottomMargin;
    }

    // Builds the cells anew from the library's present list. The running y is shared with the
    // lambda, so the order of the calls is the order on screen: built-in systems, heading, user
    // tunings, import row.
    void TuningSystemPopup::layoutRows()
    {
        const int w = getWidth(), h = getHeight();
        const int iw = std::max (w - 2 * margin, 0);
        // Two columns and the gap fill the inner width: at width 320 that is 292, so a cell is
        // (292 - 6) / 2 = 143 wide and the right column starts at x = 163.
        const int cw = (iw - columnGap) / 2;
        int y = titleHeight (h) + 10;

        cells.clear();

        auto addCells = [&] (const std::vector<int>& indices, bool user)
        {
            for (size_t i = 0; i < indices.size(); ++i)
            {
                Cell c;
                c.systemIndex = indices[i];
                c.isUser = user;
                c.bounds = { margin + (int) (i % 2) * (cw + columnGap), y + (int) (i / 2) * rowPitch, cw, cellHeight };
                cells.push_back (c);
            }

            y += rowPitch * rowsFor ((int) indices.size());
        };

        // Built-in systems hold the indices from 0 up, so counting is enough; user tunings bring
        // their own indices from the library.
        std::vector<int> builtIn ((size_t) builtInCount());
        for (size_t i = 0; i < builtIn.size(); ++i)
            builtIn[i] = (int) i;

        addCells (builtIn, false);
        headingBounds = { margin, y, iw, headingHeight };
        y += headingHeight;
        addCells (TuningLibrary::instance().userTuningIndices(), true);
        importBounds = { margin, y, iw, cellHeight };

        updateScrollBar();
    }

    // The window through which the rows are seen, in the popup's own coordinates. It is empty when
    // the popup is too low, and then paint draws no rows and presses hit nothing.
    juce::Rectangle<int> TuningSystemPopup::rowsArea() const
    {
        const int top = titleHeight (getHeight()) + 10;
        return { 0, top, getWidth(), std::max (getHeight() - bottomMargin - top, 0) };
    }

    int TuningSystemPopup::maxScrollOffset() const
    {
        return std::max (contentHeight() - getHeight(), 0);
    }

    void TuningSystemPopup::setScrollOffset (int newOffset)
    {
        const int clamped = std::clamp (newOffset, 0, maxScrollOffset());
        // Leaving early when nothing changes saves a repaint for presses or wheel turns at either
        // end of the list.
        if (clamped == offset)
            return;

        offset = clamped;
        // Sent without notification, as the bar would otherwise call scrollBarMoved, which leads
        // back here.
        scrollBar.setCurrentRangeStart (offset, juce::dontSendNotification);
        repaint();
    }

    // Run after each layout. The list may have become shorter, so the offset is brought back into
    // range before the bar takes it over.
    void TuningSystemPopup::updateScrollBar()
    {
        const int most = maxScrollOffset();
        offset = std::clamp (offset, 0, most);

        const auto area = rowsArea();
        // The bar sits in the right margin, from w - 12 to w - 4, and so never covers a cell,
        // which ends at w - 14.
        scrollBar.setBounds (getWidth() - margin + 2, area.getY(), scrollBarWidth, area.getHeight());
        // Visible height plus scroll distance, so that the bar's greatest start equals the
        // greatest offset.
        scrollBar.setRangeLimits (0.0, (double) (area.getHeight() + most), juce::dontSendNotification);
        scrollBar.setCurrentRange ((double) offset, (double) area.getHeight(), juce::dontSendNotification);
        scrollBar.setVisible (most > 0);
    }

    void TuningSystemPopup::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
    {
        setScrollOffset (juce::roundToInt (newRangeStart));
    }

    // Scrolls down just far enough, with 6 pixels to spare. In a popup 300 high the rows end at
    // 292, so a cell whose bottom is at 344 needs offset 58 and then ends at 286. A cell that is
    // already above the lower edge moves nothing.
    void TuningSystemPopup::showCurrentCell()
    {
        const auto area = rowsArea();

        for (const auto& c : cells)
            if (c.systemIndex == currentSystem && c.bounds.getBottom() - offset > area.getBottom())
                setScrollOffset (c.bounds.getBottom() - area.getBottom() + 6);
    }

    void TuningSystemPopup::resized()
    {
        layoutRows();
    }

    void TuningSystemPopup::takeFocusWhenShown()
    {
        if (isShowing() && ! hasKeyboardFocus (true))
            grabKeyboardFocus();
    }

    void TuningSystemPopup::visibilityChanged()
    {
        if (isVisible())
        {
            // The library may have changed while the popup was hidden. The layout also has to come
            // before showCurrentCell, which reads the cells.
            layoutRows();

            // Only the first showing jumps to the current system; later ones keep the place the
            // user scrolled to, as far as the list still allows.
            if (! shownOnce)
            {
                shownOnce = true;
                showCurrentCell();
            }

            repaint();
        }

        takeFocusWhenShown();
    }

    void TuningSystemPopup::parentHierarchyChanged()
    {
        takeFocusWhenShown();
    }

    //==============================================================================
    void TuningSystemPopup::handlePointer (const ui::PointerEvent& e)
    {
        if (e.phase != ui::PointerPhase::down)
            return;

        const auto p = e.position.roundToInt();
        // Scrolled cells can lie under the title or the bottom margin, where they are clipped
        // away; without this test a press there would still hit them.
        if (! rowsArea().contains (p))
            return;

        // From view to content coordinates: with offset 58, a press at y = 100 means y = 158 in
        // the layout.
        const auto q = p.translated (0, offset);

        for (const auto& cell : cells)
        {
            if (! cell.bounds.contains (q))
                continue;

            // The right end of a user cell removes the tuning instead of picking it. Built-in
            // cells have no such zone.
            if (cell.isUser && q.x >= cell.bounds.getRight() - removeZoneWidth (cell))
            {
                // Copied first, because cell refers into the vector that layoutRows clears.
                const int index = cell.systemIndex;
                TuningLibrary::instance().removeTuning (index);

                // Removing the tuning in use also picks system 0, so the selection does not stay
                // on an entry that is gone. Otherwise the popup just closes the gap in its list.
                if (index == currentSystem && onPick)
                {
                    onPick (0);
                }
                else
                {
                    layoutRows();
                    repaint();
                }
            }
            else if (onPick)
            {
                onPick (cell.systemIndex);
            }

            // The loop must end here: after a removal the vector it walks has been rebuilt.
            return;
        }

        if (importBounds.contains (q) && onImport)
            onImport();
    }

    void TuningSystemPopup::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
    {
        // With nothing to scroll, the base class gets the event and passes it on to the parent.
        if (maxScrollOffset() <= 0)
        {
            juce::Component::mouseWheelMove (e, wheel);
            return;
        }

        // Sideways movement counts only when there is no vertical one. A delta of 0.25 moves 60
        // pixels, and a positive delta moves towards the top.
        const float delta = std::abs (wheel.deltaY) > 0.0f ? wheel.deltaY : wheel.deltaX;
        setScrollOffset (offset - juce::roundToInt (delta * 240.0f));
    }

    bool TuningSystemPopup::keyPressed (const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();
        const int code = key.getKeyCode();

        if (code == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
        {
            if (onClose)
                onClose();
            return true;
        }

        // Comes after Escape, which must work for a short list too. The scrolling keys are then
        // left to others.
        if (maxScrollOffset() <= 0)
            return false;

        // A page keeps one row of the old view for orientation: a popup 300 high shows 250 pixels
        // of rows and moves by 214. The lower limit is one row, so a tiny popup still scrolls.
        const int page = std::max (rowsArea().getHeight() - rowPitch, rowPitch);

        if (code == juce::KeyPress::downKey)          setScrollOffset (offset + rowPitch);
        else if (code == juce::KeyPress::upKey)       setScrollOffset (offset - rowPitch);
        else if (code == juce::KeyPress::pageDownKey) setScrollOffset (offset + page);
        else if (code == juce::KeyPress::pageUpKey)   setScrollOffset (offset - page);
        else if (code == juce::KeyPress::homeKey)     setScrollOffset (0);
        else if (code == juce::KeyPress::endKey)      setScrollOffset (maxScrollOffset());
        else return false;

        return true;
    }

    //==============================================================================
    void TuningSystemPopup::paint (juce::Graphics& g)
    {
        const int w = getWidth(), h = getHeight();
        const auto card = getLocalBounds().toFloat();

        g.setColour (palette.panel);
        g.fillRoundedRectangle (card, 10.0f);
        g.setColour (palette.accent.withAlpha ((juce::uint8) 0x99));
        g.drawRoundedRectangle (card.reduced (1.0f), 10.0f, 2.0f);

        g.setFont (juce::Font (14.0f, juce::Font::bold));
        g.setColour (palette.accent);
        g.drawText ("TUNING SYSTEM", juce::Rectangle<int> (margin, 10, std::max (w - 2 * margin, 0), std::min (std::max (h - 20, 0), 24)),
                    juce::Justification::centredLeft, false);

        const auto area = rowsArea();
        if (area.isEmpty())
            return;

        juce::Graphics::ScopedSaveState state (g);
        // The clip is given in view coordinates, so it has to be set before the origin moves. The
        // saved state undoes both at the end of the method.
        g.reduceClipRegion (area);
        g.setOrigin (0, -offset);

        for (const auto& cell : cells)
        {
            const auto b = cell.bounds.toFloat();
            const bool selected = cell.systemIndex == currentSystem;

            if (selected)
            {
                g.setColour (palette.accent);
                g.fillRoundedRectangle (b, 6.0f);
            }
            else
            {
                g.setColour (palette.raised);
                g.fillRoundedRectangle (b, 6.0f);
                g.setColour (palette.accent.withAlpha ((juce::uint8) 0x2e));
                g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, 1.0f);
            }

            // Room for the name: 6 pixels on each side and, in a user cell, 20 more for the "x". A
            // cell 143 wide leaves 131 or 111; the inner minimum keeps the width from going
            // negative.
            int t = std::max (cell.bounds.getWidth() - 12, 0);
            if (cell.isUser)
                t -= std::min (t, 20);

            g.setFont (juce::Font (12.0f, selected ? juce::Font::bold : juce::Font::plain));
            g.setColour (selected ? juce::Colour (0xff000000) : palette.text);
            g.drawText (systemName (cell.systemIndex), juce::Rectangle<int> (cell.bounds.getX() + 6, cell.bounds.getY(), t, cell.bounds.getHeight()),
                        juce::Justification::centredLeft, true);

            if (cell.isUser)
            {
                // The same zone that handlePointer tests, so the mark stands where a press
                // removes.
                const int zone = removeZoneWidth (cell);
                g.setFont (juce::Font (11.0f));
                g.setColour (selected ? juce::Colour (0xff000000) : palette.dimText.withAlpha ((juce::uint8) 0xcc));
                g.drawText ("x", cell.bounds.withTrimmedLeft (cell.bounds.getWidth() - zone), juce::Justification::centred, false);
            }
        }

        g.setFont (juce::Font (10.0f, juce::Font::bold));
        g.setColour (palette.dimText);
        g.drawText ("YOUR TUNINGS", headingBounds, juce::Justification::centredLeft, false);

        const auto row = importBounds.toFloat();
        g.setColour (palette.raised);
        g.fillRoundedRectangle (row, 6.0f);
        g.setColour (palette.accent.withAlpha ((juce::uint8) 0x80));
        g.drawRoundedRectangle (row.reduced (0.5f), 6.0f, 1.0f);
        g.setFont (juce::Font (12.0f, juce::Font::bold));
        g.setColour (palette.accent);
        g.drawText ("+ IMPORT SCALA TUNING (.scl)", importBounds, juce::Justification::centred, false);
    }

    //==============================================================================
    TuningImportChooser::TuningImportChooser()
    {
        showFailure = [] (const juce::String& title, const juce::String& message)
        {
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
        };

        openDialog = [this] (std::function<void (const juce::Array<juce::URL>&)> chosen)
        {
            // A new chooser replaces one still open; it lives in this object, so its callback
            // cannot outlive it.
            chooser = std::make_unique<juce::FileChooser> ("Import Scala tuning", startFolder(), "*.scl", true);
            // Returns at once; the callback comes later on the message thread. A cancelled dialog
            // gives an empty list, which handleResult takes as "nothing chosen".
            chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [chosen = std::move (chosen)] (const juce::FileChooser& fc) { chosen (fc.getURLResults()); });
        };
    }

    TuningImportChooser::~TuningImportChooser() = default;

    namespace
    {
        // A function-local static, so the folder is shared by the choosers of this process and
        // lasts until it ends.
        juce::File& lastChosenFolder()
        {
            static juce::File folder;
            return folder;
        }
    }

    juce::File TuningImportChooser::startFolder()
    {
        // The folder may have been deleted or unmounted since the last import, hence the check on
        // disk before it is offered again.
        if (const auto& last = lastChosenFolder(); last != juce::File() && last.isDirectory())
            return last;

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    // The done callback gets the new tuning's index, or -1 after a cancel or a failed import. The
    // dialog's callback holds this object's pointer, so the object must live as long as the
    // callback can still run.
    void TuningImportChooser::launch (std::function<void (int)> done)
    {
        if (! openDialog)
            return;

        openDialog ([this, done = std::move (done)] (const juce::Array<juce::URL>& results) { handleResult (results, done); });
    }

    // A cancel reports -1 without a message, since nothing went wrong. Only the first chosen file
    // is imported.
    void TuningImportChooser::handleResult (const juce::Array<juce::URL>& results, const std::function<void (int)>& done)
    {
        if (results.isEmpty())
        {
            if (done)
                done (-1);
            return;
        }

        // Remembered before the import is tried, so that after a failed one the next dialog opens
        // in the same folder.
        if (const auto& chosen = results.getReference (0); chosen.isLocalFile())
            lastChosenFolder() = chosen.getLocalFile().getParentDirectory();

        juce::String error;
        const int index = importUrl (results.getReference (0), error);

        // The general text steps in when the import failed without giving a reason.
        if (index < 0 && showFailure)
            showFailure ("Tuning import failed", error.isNotEmpty() ? error : juce::String ("Could not read the file."));

        if (done)
            done (index);
    }

    int TuningImportChooser::importUrl (const juce::URL& url, juce::String& error)
    {
        // Only files on this machine are read: a URL of any other kind would have the message
        // thread wait on the network.
        if (! url.isLocalFile())
        {
            error = "Could not read the file.";
            return -1;
        }

        const auto file = url.getLocalFile();
        juce::String scl, kbm;

        if (! readFileText (file, scl, error))
            return -1;

        // A keyboard map is looked for beside the scale under the same name: piano.scl goes with
        // piano.kbm.
        const auto map = file.withFileExtension ("kbm");

        // The map is optional, but one that exists and cannot be read stops the import, so the
        // tuning is not added without its mapping. The first test skips the case where the chosen
        // file is itself the .kbm.
        if (map != file && map.existsAsFile() && ! readFileText (map, kbm, error))
            return -1;

        error.clear();
        return TuningLibrary::instance().importTuning (scl, kbm, fallbackNameOf (url), error);
    }

    bool TuningImportChooser::readFileText (const juce::File& file, juce::String& text, juce::String& error)
    {
        text.clear();

        // Only a regular file is opened, and never so that the message thread could wait on it
        // (a FIFO); no more than the limit is read, even from a file that grows meanwhile.
        juce::MemoryBlock bytes;

        if (const auto read = platform::readUserFile (file, maxFileBytes, bytes); read.failed())
        {
            // Reading can fail for several reasons, so the size is looked up again to pick the
            // message; other failures show the system's own reason.
            error = platform::isRegularFile (file) && file.getSize() > maxFileBytes
                        ? file.getFileName() + " is too large for a Scala tuning (over 1 MB)."
                        : "Could not read " + file.getFileName() + " (" + read.getErrorMessage() + ").";
            return false;
        }

        text = decodeText (bytes.getData(), bytes.getSize());
        return true;
    }

    juce::String TuningImportChooser::decodeText (const void* data, size_t size)
    {
        auto* s = static_cast<const unsigned char*> (data);

        // A UTF-8 byte order mark is dropped, or it would become part of the first line. The size
        // is tested first, so short data is not read past its end.
        if (size >= 3 && s[0] == 0xef && s[1] == 0xbb && s[2] == 0xbf)
        {
            s += 3;
            size -= 3;
        }

        if (size == 0)
            return {};

        // Valid UTF-8, which includes plain ASCII, is taken as it is; other data is read as
        // Latin-1, so old files with accented names still import.
        if (core::isWellFormedUtf8 (s, size))
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (s), (int) size);

        // Latin-1: every byte is the code point of the same number. A NUL, which would end the
        // text early, reads as the replacement character.
        std::string utf8;
        utf8.reserve (size * 2);

        for (size_t i = 0; i < size; ++i)
        {
            const unsigned c = s[i];

            if (c == 0)
                utf8 += "\xef\xbf\xbd";
            else if (c < 0x80)
                utf8 += (char) c;
            else
            {
                // Two-byte UTF-8 form: the top two bits go into the first byte, the low six into
                // the second. Byte 0xe9 (e acute) gives 0xc3 0xa9.
                utf8 += (char) (0xc0 | (c >> 6));
                utf8 += (char) (0x80 | (c & 0x3f));
            }
        }

        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    juce::String TuningImportChooser::fallbackNameOf (const juce::URL& url)
    {
        if (url.isLocalFile())
            return url.getLocalFile().getFileNameWithoutExtension();

        // Takes the last part of the path without its query, decodes the escapes and cuts only the
        // final extension: my%20scale.v2.scl becomes "my scale.v2".
        auto last = juce::URL::removeEscapeChars (url.toString (false).fromLastOccurrenceOf ("/", false, false));
        return last.containsChar ('.') ? last.upToLastOccurrenceOf (".", false, false) : last;
    }
}
