/*
 * Slides a preset library panel down over its host area, where presets and folders can be
 * searched, loaded, saved, renamed, moved and deleted. The library tree stays in the manager; the
 * drawer flattens it into rows, and scrolling, hit testing, the name field and painting all work
 * with indexes into that list. Pointer phases go through handlePointer, which starts a scroll, a
 * drag, an edit or a delete question, while one timer drives the slide, the fling and the
 * scrolling at the list's edges. After a library change the rows must be rebuilt before an index
 * is used again.
 */
#include "ui/shell/PresetDrawer.h"

#include "processor/PresetManager.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>
#include <limits>

namespace core::ui
{
    namespace
    {
        // Alpha 0xf7 of 0xff leaves the panel just short of opaque, so a trace of what lies
        // beneath still shows through.
        const juce::Colour panelColour (0xf70b0d0f);

        // Alpha runs from 0 to 255 here, not 0 to 1: the juce::uint8 type selects that overload of
        // withAlpha. 0x59, for example, is 89 of 255, about 35 percent.
        juce::Colour inkAt (juce::uint8 alpha) { return HudTheme::ink.withAlpha (alpha); }

        // Rounds down rather than towards zero. A plain cast would turn -0.5 into 0, and a point
        // just outside the left or top edge would then hit whatever starts at 0.
        juce::Point<int> wholePixels (juce::Point<float> p)
        {
            return { (int) std::floor (p.x), (int) std::floor (p.y) };
        }

        // Strokes a path because its ends can be rounded, which Graphics::drawLine does not offer.
        // Lines that share an end point, as in the pencil, then meet without a notch.
        void strokeLine (juce::Graphics& g, float x1, float y1, float x2, float y2, float thickness)
        {
            juce::Path p;
            p.startNewSubPath (x1, y1);
            p.lineTo (x2, y2);
            g.strokePath (p, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        void drawDragHandle (juce::Graphics& g, float left, float top, float s)
        {
            // The margin is 4.8 on both sides. For s = 20 the lines are 10.4 long and 1.6 thick,
            // at 6.88, 10 and 13.12 below the top, which centres them in the box.
            const float length = s - 9.6f;
            const float thickness = juce::jmax (0.08f * s, 1.2f);

            for (float at : { 0.2f, 0.5f, 0.8f })
            {
                const float y = top + 4.8f + length * at;
                strokeLine (g, left + 4.8f, y, left + 4.8f + length, y, thickness);
            }
        }

        // The points are fixed for a box of 20 pixels and just the thickness follows s, so another
        // size would need the coordinates scaled as well.
        void drawPencil (juce::Graphics& g, float left, float top, float s)
        {
            const float thickness = juce::jmax (0.09f * s, 1.4f);
            strokeLine (g, left + 4.0f, top + 16.0f, left + 16.0f, top + 4.0f, thickness);
            strokeLine (g, left + 4.0f, top + 16.0f, left + 7.6f, top + 16.0f, thickness);
            strokeLine (g, left + 4.0f, top + 16.0f, left + 4.0f, top + 12.4f, thickness);
        }

        void drawBin (juce::Graphics& g, float left, float top, float s)
        {
            // For s = 20, k is 11.2 and t is 1.5: the lid lies 6.64 below the top, its grip 1.34
            // higher, and the body runs from 8.89 to 15.61. The parts are placed from the lid, so
            // moving lidY moves the whole icon.
            const float m = 4.4f, k = s - 8.8f;
            const float t = juce::jmax (0.075f * s, 1.2f);
            const float lidY = top + m + 0.2f * k;
            const float cx = left + m + k / 2.0f;

            strokeLine (g, left + m, lidY, left + m + k, lidY, t);
            strokeLine (g, cx - 0.16f * k, lidY - 0.12f * k, cx + 0.16f * k, lidY - 0.12f * k, t);

            const juce::Rectangle<float> body (left + m + 0.14f * k, lidY + 1.5f * t, 0.72f * k, 0.6f * k);
            g.drawRoundedRectangle (body, 1.5f, t);
            strokeLine (g, body.getCentreX(), body.getY() + 3.0f, body.getCentreX(), body.getBottom() - 3.0f, 0.8f * t);
        }

        // Walks down from the root one index per level, so {1, 0} is the first subfolder of the
        // root's second one, and an empty path is the root itself. An index that no longer fits
        // gives nullptr, which callers use to notice a stale path. The result points into the
        // manager's tree and is no copy.
        const PresetFolder* folderAtPath (const PresetFolder& root, const std::vector<int>& path)
        {
            const auto* folder = &root;

            for (int index : path)
            {
                if (! juce::isPositiveAndBelow (index, (int) folder->subfolders.size()))
                    return nullptr;

                folder = &folder->subfolders[(size_t) index];
            }

            return folder;
        }

        // Searches depth first, looking at a folder's own presets before its subfolders. Presets
        // held directly by the root are not looked at, so for them the result is false and found
        // stays empty, which callers read as no folder to open. Both vectors must be empty on
        // entry.
        bool findFolderHolding (const PresetFolder& folder, const juce::String& name,
                                std::vector<int>& path, std::vector<int>& found)
        {
            for (size_t i = 0; i < folder.subfolders.size(); ++i)
            {
                const auto& sub = folder.subfolders[i];
                path.push_back ((int) i);

                if (std::find (sub.refs.begin(), sub.refs.end(), name) != sub.refs.end()
                    || findFolderHolding (sub, name, path, found))
                {
                    // The innermost call fills found first; the callers above it, whose path is
                    // the same vector, leave it alone. After a hit path is not unwound, so found
                    // is the one to read.
                    if (found.empty())
                        found = path;
                    return true;
                }

                // Nothing in this branch: the index comes off again so that the next sibling is
                // tried at the same depth.
                path.pop_back();
            }

            return false;
        }
    }

    // Shared look of both text fields. Background and outlines are transparent because the drawer
    // paints the frames itself, around the search box and around the row being edited.
    void styleDrawerTextEditor (juce::TextEditor& editor)
    {
        editor.setMultiLine (false);
        editor.setFont (hudFont (13.0f, false));
        // setFont and setColour cover text entered later, while the two apply calls restyle text
        // the editor already holds.
        editor.applyFontToAllText (hudFont (13.0f, false));
        editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        editor.setColour (juce::TextEditor::textColourId, HudTheme::ink);
        editor.setColour (juce::TextEditor::highlightColourId, HudTheme::accentWash);
        editor.setColour (juce::TextEditor::highlightedTextColourId, HudTheme::ink);
        editor.setColour (juce::CaretComponent::caretColourId, HudTheme::accent);
        editor.applyColourToAllText (HudTheme::ink);
    }

    //==============================================================================
    void PresetDrawer::OutsideTapListener::mouseDown (const juce::MouseEvent& e)
    {
        // Registered with the desktop while the drawer is visible, so presses on other components
        // arrive here too, the drawer's own included. Those must be told apart before anything
        // closes.
        auto* pressed = e.eventComponent;

        // JUCE's popup menus are modal windows of their own, over everything else.
        auto* top = pressed != nullptr ? pressed->getTopLevelComponent() : nullptr;
        const bool inMenuWindow = top != nullptr && top != drawer.getTopLevelComponent() && top->isCurrentlyModal (false);

        // A press in a menu that was opened by a press inside the drawer belongs to the drawer.
        // Returning before the flag is updated keeps it set, so further presses in the same menu
        // or its submenus count as inside as well.
        if (inMenuWindow && lastPressOpenedMenuInDrawer)
            return;

        const bool inside = pressed != nullptr && (pressed == &drawer || drawer.isParentOf (pressed));
        // Set by a press with the popup menu modifiers within the drawer and cleared by the next
        // ordinary press. A menu opened somewhere else therefore does not hold the drawer open.
        lastPressOpenedMenuInDrawer = inside && e.mods.isPopupMenu();

        if (! drawer.isOpen() || drawer.pinned || inside)
            return;

        // A press on the preset slot toggles the drawer through the slot's own handler.
        // (Both sides go through the same component transforms to the screen.)
        if (auto* parent = drawer.getParentComponent(); parent != nullptr && ! drawer.anchorBounds.isEmpty())
        {
            // The anchor is kept in the parent's coordinates, so it and the press are compared on
            // the screen. Without this exception the press would close the drawer here and the
            // slot's handler would then see it as closed and open it again.
            const auto pressAt = e.eventComponent != nullptr ? e.eventComponent->localPointToGlobal (e.position)
                                                             : e.source.getScreenPosition();

            if (parent->localAreaToGlobal (drawer.anchorBounds).toFloat().contains (pressAt))
                return;
        }

        drawer.requestClose();
    }

    // Tells a real loss of focus from the field's own context menu taking it. JUCE reports
    // onFocusLost by a posted message, so onFocusLeaving is called here, at the moment of the
    // loss, to note which edit it belongs to. With the menu up nothing is noted, and the edit can
    // go on.
    void PresetDrawer::Field::focusLost (FocusChangeType cause)
    {
        if (isPopupMenuCurrentlyActive())
            takeFocusBackAfterMenu();
        else if (onFocusLeaving)
            onFocusLeaving();

        juce::TextEditor::focusLost (cause);
    }

    // Returns the keyboard to the field once its context menu is gone, so that cut or paste from
    // the menu does not end the typing. The work runs later, when the field may have been deleted,
    // hence the SafePointer.
    void PresetDrawer::Field::takeFocusBackAfterMenu()
    {
        auto takeBack = [safe = juce::Component::SafePointer<Field> (this)]
        {
            // Not when the menu went away because the user turned to something else: another
            // program, another component, or a place away from this window.
            if (safe == nullptr || ! safe->isShowing() || ! juce::Process::isForegroundProcess()
                || juce::Component::getCurrentlyFocusedComponent() != nullptr)
                return;

            auto* top = safe->getTopLevelComponent();

            // The mouse position stands for where the user went: a menu dismissed by a click
            // beyond the window leaves the focus alone.
            if (! top->getScreenBounds().contains (juce::Desktop::getInstance().getMousePosition()))
                return;

            // The menu was a window of its own, so the drawer's window has to become active again
            // before one of its components can take the keyboard.
            top->toFront (true);
            safe->grabKeyboardFocus();
        };

        // The menu may still be up (the focus left at the press on it) or be gone already (the
        // window system reported the focus change after the release).
        if (auto* menu = juce::Component::getCurrentlyModalComponent())
            juce::ModalComponentManager::getInstance()->attachCallback (menu, juce::ModalCallbackFunction::create ([takeBack] (int) { takeBack(); }));
        else
            juce::MessageManager::callAsync (takeBack);
    }

    //==============================================================================
    PresetDrawer::PresetDrawer (PresetManager& managerToUse, Hooks hooksToUse)
        : manager (managerToUse), hooks (std::move (hooksToUse))
    {
        // The drawer takes focus itself when it opens, so that Escape reaches keyPressed without a
        // text field being active.
        setWantsKeyboardFocus (true);

        styleDrawerTextEditor (searchEditor);
        searchEditor.setTextToShowWhenEmpty ("SEARCH...", inkAt (0x59));
        // Escape goes on to the drawer, which closes.
        searchEditor.setEscapeAndReturnKeysConsumed (false);
        searchEditor.onTextChange = [this]
        {
            // The row list is about to be replaced, which makes the edited row and the row under
            // question meaningless as indexes. No rebuild is asked of cancelEdit because one
            // follows here anyway.
            cancelEdit (false);
            confirmRow = -1;
            rebuildRows();
            repaint();
        };
        addAndMakeVisible (searchEditor);

        styleDrawerTextEditor (nameEditor);
        nameEditor.onReturnKey = [this] { commitRename(); };
        nameEditor.onEscapeKey = [this] { cancelEdit (true); };
        // Pairs with onFocusLost below. If edit 5 loses focus, 5 is noted at once; should a press
        // start edit 6 before the late report arrives, the numbers differ and edit 6 survives.
        nameEditor.onFocusLeaving = [this] { focusLostInEdit = editGeneration; };
        nameEditor.onFocusLost = [this]
        {
            // Reported late: only the edit that really lost focus ends, not one a press has
            // started since.
            if (! closingEditor && editMode != notEditing && focusLostInEdit == editGeneration)
                cancelEdit (true);
        };
        nameEditor.onTextChange = [this]
        {
            // The first change after a failure removes the message, and the name field grows back
            // over the room the message had taken.
            if (editError.isNotEmpty())
            {
                editError.clear();
                placeNameEditor();
                repaint();
            }
        };
        // Added without being shown: startEdit makes it visible over a row and endEdit hides it
        // again.
        addChildComponent (nameEditor);

        setVisible (false);
        applySlide();
    }

    PresetDrawer::~PresetDrawer()
    {
        // The desktop must not keep calling into a drawer that is gone (an editor closed with its
        // drawer open, while another editor of the process still gets mouse events).
        juce::Desktop::getInstance().removeGlobalMouseListener (&outsideTapListener);
        stopTimer();

        // The callbacks capture this, and the editors are destroyed along with the drawer's other
        // members. Emptying them first means that a focus or text change during teardown cannot
        // reach members that are already gone.
        nameEditor.onFocusLeaving = nullptr;
        nameEditor.onFocusLost = nullptr;
        nameEditor.onTextChange = nullptr;
        nameEditor.onReturnKey = nullptr;
        nameEditor.onEscapeKey = nullptr;
        searchEditor.onTextChange = nullptr;
    }

    //==============================================================================
    void PresetDrawer::setOpen (bool open)
    {
        if (open == isOpen() && open == isVisible())
            return;

        if (open)
        {
            // Bounds come before the rows, since the scroll limit and the centring in
            // revealCurrent need the list's real height. Adding the listener again during a
            // turned-round close does no harm, because JUCE's listener lists ignore duplicates.
            target = 1.0f;
            updateBounds();
            setVisible (true);
            juce::Desktop::getInstance().addGlobalMouseListener (&outsideTapListener);

            if (hooks.onOpenChanged)
                hooks.onOpenChanged (true);

            rebuildRows();
            revealCurrent();

            if (isShowing())
                grabKeyboardFocus();
        }
        else
        {
            // A placeholder row may stay in the list while the drawer fades, where it paints as an
            // empty row; opening rebuilds the rows.
            cancelEdit (false);
            confirmRow = -1;
            target = 0.0f;
        }

        startTimer (tickMilliseconds);
    }

    // Closes from within, after a load, an outside press or Escape. It has no early return like
    // the one in setOpen, so a repeated call just sets the same target again.
    void PresetDrawer::requestClose()
    {
        cancelEdit (false);
        confirmRow = -1;
        target = 0.0f;
        startTimer (tickMilliseconds);
    }

    // Called by the timer once the slide has reached 0. The visibility check makes the hook fire
    // once for a close, even if further ticks arrive with the drawer already hidden.
    void PresetDrawer::finishClose()
    {
        if (! isVisible())
            return;

        setVisible (false);
        juce::Desktop::getInstance().removeGlobalMouseListener (&outsideTapListener);

        if (hooks.onOpenChanged)
            hooks.onOpenChanged (false);
    }

    // Centres the drawer at the top of the host area, as wide as the host up to maxWidth and 70
    // percent of its height: a host of 1000 by 600 gives a height of 420. An empty host area
    // leaves the old bounds alone.
    void PresetDrawer::updateBounds()
    {
        if (hostArea.getWidth() <= 0 || hostArea.getHeight() <= 0)
            return;

        const int width = juce::jmin (hostArea.getWidth(), maxWidth);
        const int x = hostArea.getX() + hostArea.getWidth() / 2 - width / 2;
        const int height = juce::jmin ((int) std::lround (0.7 * hostArea.getHeight()), hostArea.getHeight());
        setBounds (x, hostArea.getY(), width, height);
        // setBounds calls resized, and with it applySlide, when the size changes; this call covers
        // a move or no change at all.
        applySlide();
    }

    // Turns the slide position into opacity and offset. At 0.25 the alpha is 64/255 and the drawer
    // sits 13.5 pixels above its place; at 1 it is opaque and unshifted. The transform leaves the
    // bounds untouched, so layout and hit testing need not know about the slide.
    void PresetDrawer::applySlide()
    {
        const float s = juce::jlimit (0.0f, 1.0f, slide);
        setAlpha ((float) juce::roundToInt (s * 255.0f) / 255.0f);
        setTransform (juce::AffineTransform::translation (0.0f, (1.0f - slide) * -18.0f));
    }

    // Cuts header, search and footer from the height in that order of priority and gives the list
    // what remains. For 400 by 500: header 40, search 44, list from y = 84 with height 370, footer
    // 46. If there is too little height, the list vanishes first, then the footer shrinks, then
    // the search strip.
    PresetDrawer::Layout PresetDrawer::computeLayout (int W, int H)
    {
        Layout l;
        // The last pixel column is left out of the layout, so a drawer 400 wide has a list 399
        // wide, and the right edges in hit testing and painting count from there.
        const int a = juce::jmax (W - 1, 0);
        const int inner = juce::jmax (a - 24, 0);
        const int hh = juce::jmin (H, 40);

        l.header = { 0, 0, a, hh };
        const int pw = juce::jmin (inner, 44);
        l.pin = { 12 + inner - pw, 9, pw, juce::jmax (hh - 18, 0) };
        l.title = { 12, 0, inner - pw, hh };

        const int r = H - hh;
        const int sr = juce::jmin (r, 44);
        l.searchBox = { 12, hh + 5, inner, juce::jmax (sr - 10, 0) };
        l.searchEditor = { 20, hh + 10, juce::jmax (inner - 16, 0), juce::jmax (sr - 20, 0) };

        const int r2 = r - sr;
        const int ft = juce::jmin (r2, 46);
        l.list = { 0, hh + sr, a, r2 - ft };
        l.footer = { 0, l.list.getBottom(), a, ft };

        const int y = l.footer.getY() + 8;
        // With the footer cut down, ft - 16 could fall below zero; less than 17 pixels below the
        // search strip therefore means no button height.
        const int bh = r2 < 17 ? 0 : ft - 16;
        // The division rounds down and the folder button takes the remainder. With inner = 375 the
        // save button is 183 wide, the gap 8 and the folder button 184, which together fill the
        // 375.
        const int sw = juce::jmin (inner, (inner - 8) / 2);
        const int gap = juce::jmin (inner - sw, 8);
        l.saveButton = { 12, y, sw, bh };
        l.folderButton = { 12 + sw + gap, y, inner - sw - gap, bh };
        return l;
    }

    // The scroll is clamped before the name field is placed, because the field's position is
    // worked out from it.
    void PresetDrawer::resized()
    {
        searchEditor.setBounds (layout().searchEditor);
        clampScroll();
        placeNameEditor();
        applySlide();
    }

    //==============================================================================
    juce::String PresetDrawer::searchText() const
    {
        return searchEditor.getText().trim().toUpperCase();
    }

    // Builds the list in one of two shapes. A search gives a flat list of matching presets from
    // the whole tree, without folders or positions; otherwise the root's presets come first, then
    // the folders. Indexes kept elsewhere, such as editRow or confirmRow, are not adjusted, so
    // callers end or reset those themselves.
    void PresetDrawer::rebuildRows()
    {
        rows.clear();
        const auto search = searchText();

        if (search.isNotEmpty())
        {
            std::vector<juce::String> flat;
            PresetFolder::flattenRefs (manager.root, flat);

            // The names come from the flattened tree and the count from the manager's preset list.
            // Where the tree yields fewer names, the missing ones become empty and are skipped.
            for (size_t i = 0; i < manager.presets.size(); ++i)
            {
                const auto name = i < flat.size() ? flat[i] : juce::String();

                if (name.isNotEmpty() && name.toUpperCase().contains (search))
                {
                    Row row;
                    row.kind = Row::preset;
                    row.label = row.name = name;
                    rows.push_back (row);
                }
            }
        }
        else
        {
            for (size_t i = 0; i < manager.root.refs.size(); ++i)
            {
                Row row;
                row.kind = Row::preset;
                row.label = row.name = manager.root.refs[i];
                row.indexInFolder = (int) i;
                rows.push_back (row);
            }

            addFolderRows (manager.root, {}, {});
        }

        clampScroll();
    }

    // Adds a row for every folder at every depth, whether open or not, but lists presets just for
    // the folder at openPath. With a folder Keys holding Soft, the rows read "Keys" and "Keys /
    // Soft". A folder's presets follow its row directly, before its subfolders, and newRowIndex
    // relies on that order.
    void PresetDrawer::addFolderRows (const PresetFolder& folder, const FolderPath& path, const juce::String& prefix)
    {
        for (size_t i = 0; i < folder.subfolders.size(); ++i)
        {
            const auto& sub = folder.subfolders[i];
            auto subPath = path;
            subPath.push_back ((int) i);

            Row row;
            row.kind = Row::folder;
            row.label = path.empty() ? sub.name : prefix + " / " + sub.name;
            row.path = subPath;
            // The whole path is compared, so no more than one folder is open at a time. An empty
            // openPath matches none, since subPath holds at least one index.
            row.open = subPath == openPath;
            rows.push_back (row);

            if (row.open)
            {
                for (size_t j = 0; j < sub.refs.size(); ++j)
                {
                    Row preset;
                    preset.kind = Row::preset;
                    preset.label = preset.name = sub.refs[j];
                    preset.path = subPath;
                    preset.indexInFolder = (int) j;
                    preset.inFolder = true;
                    rows.push_back (preset);
                }
            }

            // The label is taken from the local row. A reference to the copy inside rows would
            // dangle as soon as the recursion made the vector grow.
            addFolderRows (sub, subPath, row.label);
        }
    }

    // Must run after each change of the row count or the list height. Rows that all fit give
    // maxScroll 0, which also pulls the scroll back to the top.
    void PresetDrawer::clampScroll()
    {
        maxScroll = juce::jmax (rowHeight * (int) rows.size() - layout().list.getHeight(), 0);
        scroll = juce::jlimit (0, maxScroll, scroll);
    }

    // A preset in the root, or one that is not found, leaves found empty and thereby closes the
    // open folder.
    void PresetDrawer::openFolderOf (const juce::String& presetName)
    {
        FolderPath path, found;
        findFolderHolding (manager.root, presetName, path, found);
        openPath = found;
    }

    // Opens the folder of the current preset and centres its row as far as the scroll limits
    // allow. Without a current preset the open folder and the scroll stay as they were. The rows
    // are rebuilt before the search for the index, since opening the folder changes what is
    // listed.
    void PresetDrawer::revealCurrent()
    {
        const auto name = manager.currentPreset().name;

        if (name.isEmpty())
            return;

        openPath.clear();
        openFolderOf (name);
        rebuildRows();

        for (size_t i = 0; i < rows.size(); ++i)
        {
            if (rows[i].kind == Row::preset && rows[i].name == name)
            {
                scroll = juce::jlimit (0, maxScroll, rowHeight * (int) i + rowHeight / 2 - layout().list.getHeight() / 2);
                break;
            }
        }
    }

    // May lie partly or wholly outside the list; paint skips and clips accordingly.
    juce::Rectangle<int> PresetDrawer::rowBounds (int row) const
    {
        const auto list = layout().list;
        return { list.getX(), list.getY() + rowHeight * row - scroll, list.getWidth(), rowHeight };
    }

    int PresetDrawer::rowAt (juce::Point<int> p) const
    {
        const auto list = layout().list;

        if (! list.contains (p))
            return -1;

        // Neither the offset within the list nor the scroll can be negative here, so the division
        // rounds down as needed. Below the last row the quotient passes the end and gives -1.
        const int row = (p.y + scroll - list.getY()) / rowHeight;
        return row < (int) rows.size() ? row : -1;
    }

    // Search results carry no place within a folder, so there would be no position to drop on; a
    // drag needs the unfiltered list.
    bool PresetDrawer::isDraggable (const Row& row) const
    {
        return row.kind == Row::preset && searchEditor.getText().trim().isEmpty();
    }

    // Decides both what paintRow draws and what rowButtonAt accepts, so that an invisible button
    // cannot be pressed. All are hidden during an edit or a delete question. The open folder and
    // the current preset show theirs without the pointer being over them.
    bool PresetDrawer::showsRowButtons (int index) const
    {
        if (editMode != notEditing || confirmRow >= 0 || ! juce::isPositiveAndBelow (index, (int) rows.size()))
            return false;

        const auto& row = rows[(size_t) index];

        if (row.kind == Row::placeholder)
            return false;

        return index == hoverRow
               || (row.kind == Row::folder && row.open)
               || (row.kind == Row::preset && row.name == manager.currentPreset().name);
    }

    // The zones are 20 pixels square with gaps of 4, measured from the right edge: with right =
    // 399, delete covers x 367 to 386, rename 343 to 362 and the handle 319 to 338. paintRow draws
    // the icons at the same offsets of 32, 56 and 80, so both places have to change together.
    int PresetDrawer::rowButtonAt (int index, juce::Point<int> p) const
    {
        if (! showsRowButtons (index))
            return noButton;

        const auto list = layout().list;
        const int right = list.getRight();
        const int top = list.getY() + rowHeight * index - scroll;

        if (p.y < top + 7 || p.y >= top + 27)
            return noButton;

        if (p.x >= right - 32 && p.x < right - 12)
            return deleteButton;

        if (p.x >= right - 56 && p.x < right - 36)
            return renameButton;

        if (isDraggable (rows[(size_t) index]) && p.x >= right - 80 && p.x < right - 60)
            return dragHandle;

        return noButton;
    }

    //==============================================================================
    void PresetDrawer::activateRow (int index)
    {
        if (! juce::isPositiveAndBelow (index, (int) rows.size()))
            return;

        // Copied, because rebuildRows clears the vector this row lives in. The bounds check above
        // also swallows the -1 of a tap on empty space.
        const auto row = rows[(size_t) index];

        if (row.kind == Row::folder)
        {
            // A tap on the open folder closes it; a tap on another one opens that and so closes
            // the first.
            openPath = row.open ? FolderPath() : row.path;
            rebuildRows();
            repaint();
        }
        else if (row.kind == Row::preset)
        {
            manager.loadPreset (row.name);

            if (hooks.onPresetLoaded)
                hooks.onPresetLoaded();

            repaint();

            if (! pinned)
                requestClose();
        }
    }

    // Finds where a new entry belongs: after the presets of the open folder, else before the first
    // folder row, else at the end. With the rows A, folder F open, X, Y, folder G the answer is 4;
    // with F closed the rows are A, F, G and it is 1.
    int PresetDrawer::newRowIndex() const
    {
        if (! openPath.empty())
        {
            for (size_t i = 0; i < rows.size(); ++i)
            {
                if (rows[i].kind == Row::folder && rows[i].path == openPath)
                {
                    size_t end = i + 1;

                    while (end < rows.size() && rows[end].kind == Row::preset && rows[end].inFolder && rows[end].path == openPath)
                        ++end;

                    return (int) end;
                }
            }
        }

        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == Row::folder)
                return (int) i;

        return (int) rows.size();
    }

    // Makes room for a name to be typed. The order matters: the old edit goes first, with its own
    // placeholder, then the search, as the place for the new row is defined just for the folder
    // list, and then the index is taken.
    int PresetDrawer::insertPlaceholderRow (bool inFolder)
    {
        cancelEdit (true);

        if (searchEditor.getText().trim().isNotEmpty())
        {
            // Sent without notification because the change handler would rebuild and repaint by
            // itself; the rebuild is done here instead.
            searchEditor.setText ({}, juce::dontSendNotification);
            rebuildRows();
        }

        const int at = newRowIndex();
        Row placeholder;
        placeholder.kind = Row::placeholder;
        placeholder.inFolder = inFolder;
        placeholder.path = openPath;
        rows.insert (rows.begin() + at, placeholder);
        clampScroll();

        // Fixes the target when the edit starts, so commitRename creates the entry in the folder
        // that was open then, or in the root for an empty path.
        editPath = openPath;
        return at;
    }

    void PresetDrawer::beginSavePreset()
    {
        const int at = insertPlaceholderRow (! openPath.empty());
        const auto& current = manager.currentPreset().name;
        startEdit (savingPreset, at, current.isNotEmpty() ? current : juce::String ("My Preset"));
    }

    void PresetDrawer::beginAddFolder()
    {
        // The new folder becomes a subfolder of the open one, yet its placeholder is not marked as
        // inside, which gives the name field the smaller indent.
        const int at = insertPlaceholderRow (false);
        startEdit (addingFolder, at, "New Folder");
    }

    void PresetDrawer::beginRename (int index)
    {
        if (! juce::isPositiveAndBelow (index, (int) rows.size()))
            return;

        const auto& row = rows[(size_t) index];

        if (row.kind == Row::preset)
        {
            // Renaming a preset is done by name, renaming a folder by path, so each kind notes
            // what commitRename will need. The row reference stays valid because startEdit does
            // not rebuild the list.
            renameFrom = row.name;
            startEdit (renamingPreset, index, row.name);
        }
        else if (row.kind == Row::folder)
        {
            editPath = row.path;

            // The folder's own name: a name may itself hold " / ", which the label uses between levels.
            juce::String text;

            if (const auto* folder = folderAtPath (manager.root, row.path))
                text = folder->name;
            else
                text = row.label.contains (" / ") ? row.label.fromLastOccurrenceOf (" / ", false, false) : row.label;

            startEdit (renamingFolder, index, text);
        }
    }

    // Common start of all edits. The caller has already set editPath or renameFrom and, for a new
    // entry, inserted its row. The generation goes up before the focus moves, so that a late
    // report of an earlier loss cannot end this edit.
    void PresetDrawer::startEdit (int mode, int index, const juce::String& initialText)
    {
        editMode = mode;
        editRow = index;
        confirmRow = -1;
        editError.clear();
        ++editGeneration;

        nameEditor.setText (initialText, juce::dontSendNotification);
        nameEditor.setVisible (true);
        placeNameEditor();

        scrollIntoView (index);
        // Placed again because scrolling moved the row after the first placement.
        placeNameEditor();

        // JUCE expects a component to be on screen when it grabs the focus, hence the check.
        if (nameEditor.isShowing())
            nameEditor.grabKeyboardFocus();

        nameEditor.selectAll();
        repaint();
    }

    // Scrolls by the least amount: a row above the view is brought to its top, one below to its
    // bottom, and a row fully in view leaves the scroll alone.
    void PresetDrawer::scrollIntoView (int index)
    {
        const int listHeight = layout().list.getHeight();
        const int top = rowHeight * index;

        if (top < scroll)
            scroll = juce::jlimit (0, maxScroll, top);
        else if (top + rowHeight > scroll + listHeight)
            scroll = juce::jlimit (0, maxScroll, top + rowHeight - listHeight);
    }

    // Hiding the field takes its focus away, which would otherwise count as a reason to cancel;
    // closingEditor blocks that while it happens. The rows are not touched, so a placeholder
    // remains until the caller rebuilds, and editPath and renameFrom keep their values for
    // commitRename.
    void PresetDrawer::endEdit()
    {
        closingEditor = true;
        nameEditor.setVisible (false);
        closingEditor = false;
        editMode = notEditing;
        editRow = -1;
        editError.clear();
    }

    void PresetDrawer::cancelEdit (bool rebuild)
    {
        if (editMode == notEditing)
            return;

        // Read before endEdit resets the mode. Just these two modes put an extra row in the list;
        // a rename has nothing to remove.
        const bool hadPlaceholder = editMode == savingPreset || editMode == addingFolder;
        endEdit();

        if (hadPlaceholder && rebuild)
            rebuildRows();

        repaint();
    }

    void PresetDrawer::showFailure (const juce::Result& result)
    {
        // The edit stays open with what was typed; the message shows where the name is entered.
        editError = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : juce::String ("NOT SAVED");
        ++editGeneration; // a focus loss this press caused belongs to the attempt, not to the edit
        placeNameEditor();

        if (nameEditor.isShowing())
            nameEditor.grabKeyboardFocus();

        repaint();
    }

    // Ends the edit by carrying it out, for the Return key as well as for the footer button. There
    // are three outcomes: success ends the edit, failure without effect keeps it open with a
    // message, and failure with the change held in memory ends it with the message in the header.
    void PresetDrawer::commitRename()
    {
        if (editMode == notEditing)
            return;

        const auto name = nameEditor.getText().trim();
        const int mode = editMode;

        // An empty name, or one of spaces alone, counts as giving up; the placeholder row is
        // removed by the rebuild.
        if (name.isEmpty())
        {
            endEdit();

            if (mode == savingPreset || mode == addingFolder)
                rebuildRows();

            repaint();
            return;
        }

        // The unchanged name is let through because it would otherwise clash with the preset being
        // renamed.
        if (mode == renamingPreset && name != renameFrom && manager.indexOf (name) >= 0)
        {
            showFailure (juce::Result::fail (nameTakenMessage));
            return;
        }

        auto result = juce::Result::ok();
        bool renamed = false;
        // The count before the call is the yardstick for whether a folder really came into being,
        // both in the failure check and when the new row is looked up.
        const auto* parentFolder = mode == addingFolder ? folderAtPath (manager.root, editPath) : nullptr;
        const size_t foldersBefore = parentFolder != nullptr ? parentFolder->subfolders.size() : 0;

        switch (mode)
        {
            case savingPreset:
                result = manager.savePreset (name, editPath);
                break;

            case renamingPreset:
                if (name != renameFrom && manager.indexOf (renameFrom) >= 0)
                {
                    result = manager.renamePreset (renameFrom, name);
                    // Judged by the library and not by the result: the old name gone and the new
                    // one there means renamed, even when the call reports a failure.
                    renamed = manager.indexOf (renameFrom) < 0 && manager.indexOf (name) >= 0;
                }
                break;

            case renamingFolder:
                // An unchanged name is no edit (a name read from a layout file may hold
                // characters a typed name may not).
                if (const auto* folder = editPath.empty() ? nullptr : folderAtPath (manager.root, editPath);
                    folder != nullptr && folder->name != name)
                    result = manager.renameFolder (editPath, name);
                break;

            case addingFolder:
                if (folderAtPath (manager.root, editPath) != nullptr)
                    result = manager.createFolder (editPath, name);
                break;

            default:
                break;
        }

        if (result.failed())
        {
            // Did the change take hold in the library although a file could not be written? Then
            // entering the name again would repeat it (a second folder): the edit ends, the list
            // shows the library as it is, and the message stays in the header.
            bool heldInMemory = false;

            if (mode == savingPreset)
                heldInMemory = manager.indexOf (name) >= 0;
            else if (mode == renamingPreset)
                heldInMemory = renamed;
            else if (mode == renamingFolder)
                heldInMemory = folderAtPath (manager.root, editPath) != nullptr && folderAtPath (manager.root, editPath)->name == name;
            else if (mode == addingFolder)
                heldInMemory = parentFolder != nullptr && folderAtPath (manager.root, editPath) == parentFolder
                               && parentFolder->subfolders.size() > foldersBefore;

            if (! heldInMemory)
            {
                showFailure (result);
                return;
            }

            const auto from = renameFrom;
            endEdit();
            actionError = result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : juce::String ("NOT SAVED");

            // Owners that keep the preset's name must hear of the rename even though a file could
            // not be written.
            if (renamed && hooks.onPresetRenamed)
                hooks.onPresetRenamed (from, name);

            rebuildRows();
            repaint();
            return;
        }

        const auto from = renameFrom;
        endEdit();

        // A preset just saved is announced through the same hook as a loaded one.
        if (mode == savingPreset && hooks.onPresetLoaded)
            hooks.onPresetLoaded();

        if (renamed && hooks.onPresetRenamed)
            hooks.onPresetRenamed (from, name);

        rebuildRows();

        // A new folder is listed after the others, maybe below what shows: it comes into view.
        if (mode == addingFolder && parentFolder != nullptr && parentFolder->subfolders.size() > foldersBefore)
        {
            // The new folder's path is the parent's path plus the last index: a parent at {1} that
            // now has three subfolders gives {1, 2}. The rows already reflect this, as they were
            // rebuilt above.
            auto path = editPath;
            path.push_back ((int) parentFolder->subfolders.size() - 1);

            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].kind == Row::folder && rows[i].path == path)
                    scrollIntoView ((int) i);
        }

        repaint();
    }

    // Works from the row copied when the question was asked and not from an index. The manager is
    // asked again whether the item still exists; if it does not, just the list is refreshed.
    void PresetDrawer::deletePending()
    {
        const auto row = pendingDelete;
        auto result = juce::Result::ok();

        if (row.kind == Row::folder)
        {
            // An empty path would mean the root, which must not be deleted.
            if (! row.path.empty() && folderAtPath (manager.root, row.path) != nullptr)
                result = manager.deleteFolder (row.path);

            // Paths are positions, so removing a folder shifts those after it: once {0} is gone,
            // the former {1} is {0}. An openPath kept from before could open the wrong folder.
            openPath.clear();
        }
        else if (row.kind == Row::preset)
        {
            if (manager.indexOf (row.name) >= 0)
                result = manager.deletePreset (row.name);
        }

        if (result.failed())
            actionError = result.getErrorMessage();

        rebuildRows();
    }

    // Turns the point of release into a target. On a preset it is that preset's folder and index,
    // on a folder row that folder with no particular index, and anywhere else the root. Releasing
    // on the dragged preset itself changes nothing.
    void PresetDrawer::dropDragged (juce::Point<int> p)
    {
        if (dragName.isEmpty())
            return;

        FolderPath path;
        // The largest int says that no row was named as the position.
        int position = std::numeric_limits<int>::max();
        const int index = rowAt (p);

        if (index >= 0)
        {
            const auto& row = rows[(size_t) index];

            if (row.kind == Row::placeholder || (row.kind == Row::preset && row.name == dragName))
                return;

            path = row.path;

            if (row.kind == Row::preset)
                position = row.indexInFolder;
        }

        if (manager.indexOf (dragName) < 0)
            return;

        const auto result = manager.movePreset (dragName, path, position);

        if (result.failed())
            actionError = result.getErrorMessage();

        rebuildRows();
    }

    // Keeps the highlighted row in step with the pointer; it has to run after the pointer moves
    // and after the list scrolls beneath it. The dragged preset's own row is no target and is not
    // highlighted.
    void PresetDrawer::updateDropRow()
    {
        const auto list = layout().list;
        dropRow = list.contains (dragPos) ? rowAt (dragPos) : -1;

        if (dropRow >= 0 && rows[(size_t) dropRow].kind == Row::preset && rows[(size_t) dropRow].name == dragName)
            dropRow = -1;
    }

    // Lays the name field over the edited row; to be called after each change of scroll, size or
    // message. It does nothing without an edit or if the row is out of range. The indents match
    // where paintRow starts the text, so the name does not jump when editing begins.
    void PresetDrawer::placeNameEditor()
    {
        if (editMode == notEditing || ! juce::isPositiveAndBelow (editRow, (int) rows.size()))
            return;

        const auto list = layout().list;
        const int indent = editMode == renamingFolder ? 28 : (rows[(size_t) editRow].inFolder ? 30 : 12);
        int reserve = 12;

        if (editError.isNotEmpty())
        {
            // Room for the message beside the name: the usual 92, more for a longer message, up
            // to half the row.
            const int wanted = juce::roundToInt (hudFont (9.5f, true).getStringWidthFloat (editError)) + 30;
            // With a list 399 wide, an indent of 30 and a message 100 wide, 130 is wanted; that
            // lies between 92 and 184, so the field becomes 239 wide. Without a message just 12
            // are kept free and it is 357.
            reserve = juce::jlimit (92, juce::jmax (92, (list.getWidth() - indent) / 2), wanted);
        }

        nameEditor.setBounds (list.getX() + indent, list.getY() + rowHeight * editRow - scroll + 4,
                              juce::jmax (list.getWidth() - indent - reserve, 0), 26);
    }

    // A positive delta moves towards the start of the list, and a delta of 0.1 is 0.3 of a row. A
    // running fling is stopped, as the next tick would otherwise overwrite this scroll with its
    // own position.
    void PresetDrawer::scrollByWheel (float deltaY)
    {
        flinging = false;
        scroll = juce::jlimit (0, maxScroll, scroll - juce::roundToInt (deltaY * (float) rowHeight * 3.0f));
        placeNameEditor();
        repaint();
    }

    //==============================================================================
    void PresetDrawer::timerCallback()
    {
        bool moving = false;

        if (slide != target)
        {
            // Limiting each step to the target makes slide land on it exactly, which the equality
            // tests here depend on.
            slide = slide < target ? juce::jmin (target, slide + slideStep) : juce::jmax (target, slide - slideStep);
            applySlide();
            moving = true;
        }

        if (slide == 0.0f && target == 0.0f)
        {
            finishClose();
            moving = false;
        }

        if (flinging)
        {
            // The position is kept as a float so that slow movement is not lost in rounding. A
            // velocity of 1 moves the list 16.7 pixels, then 15, then 13.5, and falls below 0.02
            // after 38 ticks, about 164 pixels on.
            flingPos += velocity * 16.666666f;
            const int wanted = juce::roundToInt (flingPos);
            const int clamped = juce::jlimit (0, maxScroll, wanted);
            scroll = clamped;
            velocity *= 0.9f;

            // Reaching either end of the list stops the fling at once, as does a speed too low to
            // be noticed.
            if (clamped != wanted || std::abs (velocity) < 0.02f)
            {
                flinging = false;
                velocity = 0.0f;
            }
            else
            {
                moving = true;
            }

            placeNameEditor();
            repaint();
        }

        if (dragging != 0)
        {
            // Near the top or bottom edge the list scrolls under a held preset, faster the closer
            // the pointer is to the edge. It goes on while the pointer rests there, with no
            // further drag event needed.
            const auto list = layout().list;
            const bool inside = list.contains (dragPos);
            int d = 0;
            bool edge = false;

            if (inside && dragPos.y < list.getY() + rowHeight)
            {
                d = dragPos.y - (list.getY() + rowHeight);
                edge = true;
            }
            else if (inside && dragPos.y >= list.getBottom() - rowHeight)
            {
                d = dragPos.y - (list.getBottom() - rowHeight);
                edge = true;
            }

            if (edge)
            {
                // A third of the distance into the edge zone, at least 1 pixel a tick: 15 pixels
                // into it gives steps of 5. d is negative at the top, which sets the direction.
                const int stepSize = juce::jlimit (1, 17, std::abs (d) / 3);
                scroll = juce::jlimit (0, maxScroll, scroll + (d < 0 ? -stepSize : stepSize));
                updateDropRow();
                repaint();
                moving = true;
            }
        }

        if (! moving)
            stopTimer();
    }

    //==============================================================================
    void PresetDrawer::mouseMove (const juce::MouseEvent& e) { forwardMove (e); }
    void PresetDrawer::mouseExit (const juce::MouseEvent& e) { forwardExit (e); }
    void PresetDrawer::mouseDown (const juce::MouseEvent& e) { forwardDown (e); }
    void PresetDrawer::mouseDrag (const juce::MouseEvent& e) { forwardDrag (e); }
    void PresetDrawer::mouseUp (const juce::MouseEvent& e)   { forwardUp (e); }

    void PresetDrawer::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
    {
        scrollByWheel (wheel.deltaY);
    }

    // Escape closes the drawer. It arrives from the search field too, which passes it on, while
    // the name field uses it to cancel its edit. With Shift, Ctrl or Alt held the key is left for
    // others.
    bool PresetDrawer::keyPressed (const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();

        if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
            return false;

        if (isOpen() || isVisible())
            requestClose();

        return true;
    }

    // A small state machine for one gesture at a time. A press either acts at once, on a button,
    // or starts one of two gestures: dragging for a preset held by its handle, pressed for a tap
    // or scroll. gestureKey ties drag and release to the pointer that began it, so a second one
    // cannot interfere.
    void PresetDrawer::handlePointer (const PointerEvent& e)
    {
        const auto p = wholePixels (e.position);
        const auto l = layout();

        switch (e.phase)
        {
            case PointerPhase::move:
            {
                const int part = l.pin.contains (p) ? pinPart
                               : l.saveButton.contains (p) ? savePart
                               : l.folderButton.contains (p) ? folderPart : noPart;
                const int row = rowAt (p);
                const int oldRow = hoverRow;
                // Stored before rowButtonAt is asked, because a row's buttons can depend on its
                // being the hovered one. The old value is kept aside for the comparison below.
                hoverRow = row;
                const int button = rowButtonAt (row, p);

                if (part != hoverPart || row != oldRow || button != hoverButton)
                {
                    hoverPart = part;
                    hoverButton = button;
                    repaint();
                }
                break;
            }

            case PointerPhase::exit:
                if (hoverPart != noPart || hoverRow != -1 || hoverButton != noButton)
                {
                    hoverPart = noPart;
                    hoverRow = -1;
                    hoverButton = noButton;
                    repaint();
                }
                break;

            case PointerPhase::down:
            {
                // A press always starts afresh: a gesture whose release never arrived is dropped.
                if (dragging != 0)
                {
                    dragging = 0;
                    dropRow = -1;
                }

                pressed = false;
                gestureKeySet = false;

                // An error from an earlier action stays in the header until the next press.
                if (actionError.isNotEmpty())
                {
                    actionError.clear();
                    repaint();
                }

                // While a new entry is being named, its footer button confirms it. A press on
                // another part of the drawer drops the edit and then goes on to do its own work.
                // The rebuild must come first, since removing the placeholder moves the rows below
                // it.
                if (editMode == savingPreset || editMode == addingFolder)
                {
                    const auto commitButton = editMode == savingPreset ? l.saveButton : l.folderButton;

                    if (commitButton.contains (p))
                    {
                        commitRename();
                        break;
                    }

                    cancelEdit (true);
                }
                else if (editMode != notEditing)
                {
                    cancelEdit (true);
                }

                // The bands match the Y and N boxes in paintRow: with right = 399, x 329 to 354 is
                // yes and 361 to 386 is no. A press elsewhere withdraws the question and is then
                // handled as usual, for which confirmRow must be back at -1 or the row buttons
                // would stay hidden.
                if (confirmRow >= 0)
                {
                    const int right = l.list.getRight();
                    const int top = l.list.getY() + rowHeight * confirmRow - scroll + 4;
                    const bool inBand = p.y >= top && p.y < top + 26;
                    const bool yes = inBand && p.x >= right - 70 && p.x < right - 44;
                    const bool no = inBand && p.x >= right - 38 && p.x < right - 12;

                    if (yes)
                        deletePending();

                    confirmRow = -1;
                    repaint();

                    if (yes || no)
                        break;
                }

                if (l.pin.contains (p))
                {
                    pinned = ! pinned;
                    repaint();
                    break;
                }

                if (l.saveButton.contains (p))
                {
                    beginSavePreset();
                    break;
                }

                if (l.folderButton.contains (p))
                {
                    beginAddFolder();
                    break;
                }

                if (! l.list.contains (p))
                    break;

                const int row = rowAt (p);

                if (row >= 0)
                {
                    const int button = rowButtonAt (row, p);

                    // pressed stays false for this gesture, so the list does not scroll as well.
                    if (button == dragHandle)
                    {
                        dragging = 1;
                        dragName = rows[(size_t) row].name;
                        dragPos = p;
                        dropRow = -1;
                        gestureKey = e.key;
                        gestureKeySet = true;
                        repaint();
                        break;
                    }

                    if (button == renameButton)
                    {
                        beginRename (row);
                        break;
                    }

                    if (button == deleteButton)
                    {
                        confirmRow = row;
                        // A copy, so the answer applies to the item that was asked about.
                        pendingDelete = rows[(size_t) row];
                        repaint();
                        break;
                    }
                }

                // A press on a list in motion just stops it. The flag is remembered so that the
                // release is not taken for a tap on the row that happened to be there.
                wasFlinging = flinging;
                flinging = false;
                dragMoved = false;
                pressPos = p;
                scrollAtPress = scroll;
                lastEventTime = clock();
                velocity = 0.0f;
                pressed = true;
                gestureKey = e.key;
                gestureKeySet = true;
                break;
            }

            case PointerPhase::drag:
            {
                if (! gestureKeySet || e.key != gestureKey)
                    break;

                if (dragging != 0)
                {
                    dragPos = p;
                    updateDropRow();

                    // The timer may have stopped since the drag began; the edge zones here are the
                    // same as in timerCallback, which does the scrolling.
                    if (l.list.contains (p) && (p.y < l.list.getY() + rowHeight || p.y >= l.list.getBottom() - rowHeight))
                        startTimer (tickMilliseconds);

                    repaint();
                    break;
                }

                if (! pressed)
                    break;

                if (! dragMoved)
                {
                    // Movement below tapSlop still counts as a tap. Once it is exceeded dragMoved
                    // stays set, so returning to the starting point does not turn a scroll into a
                    // tap.
                    if ((int) pressPos.getDistanceFrom (p) <= tapSlop - 1)
                        break;

                    dragMoved = true;
                }

                // Measured from the press and not from the last event, so the list stays under the
                // pointer even after it was held at an end. A press at y = 200 with scroll 100,
                // moved to y = 180, gives 120.
                const int newScroll = juce::jlimit (0, maxScroll, scrollAtPress + pressPos.y - p.y);
                const double now = clock();
                const double dt = now - lastEventTime;

                // A running average that favours the newest movement: 8 pixels in 10 units of the
                // clock, starting from rest, give 0.7 * 0.8 = 0.56. Two events at the same time
                // keep the old value instead of dividing by zero.
                if (dt > 0.0)
                    velocity = 0.7f * (float) ((newScroll - scroll) / dt) + 0.3f * velocity;

                scroll = newScroll;
                lastEventTime = now;
                placeNameEditor();
                repaint();
                break;
            }

            case PointerPhase::up:
            {
                if (! gestureKeySet || e.key != gestureKey)
                    break;

                gestureKeySet = false;

                if (dragging != 0)
                {
                    dropDragged (p);
                    dropRow = -1;
                    dragging = 0;
                    repaint();
                    break;
                }

                if (! pressed)
                    break;

                pressed = false;
                const bool moved = dragMoved;
                const bool tap = ! dragMoved && ! wasFlinging && (int) pressPos.getDistanceFrom (p) < tapSlop;
                dragMoved = false;
                wasFlinging = false;

                if (tap)
                {
                    activateRow (rowAt (p));
                    break;
                }

                // A scroll that was still moving at release carries on as a fling. The limit of
                // 0.02 is the one at which timerCallback ends a fling, so anything slower would
                // stop on its first tick.
                if (moved && std::abs (velocity) > 0.02f && maxScroll > 0)
                {
                    flingPos = (float) scroll;
                    flinging = true;
                    startTimer (tickMilliseconds);
                }
                else
                {
                    velocity = 0.0f;
                }
                break;
            }
        }
    }

    //==============================================================================
    void PresetDrawer::paint (juce::Graphics& g)
    {
        const auto l = layout();
        const auto bounds = getLocalBounds();

        g.setColour (panelColour);
        g.fillRect (bounds);
        g.setColour (HudTheme::inkFaint);
        g.drawRect (bounds, 1);

        const auto titleFont = hudFont (12.0f, true);
        g.setFont (titleFont);
        g.setColour (HudTheme::ink);
        g.drawText ("PRESETS", l.title, juce::Justification::centredLeft, true);

        if (actionError.isNotEmpty())
        {
            const int textEnd = l.title.getX() + juce::roundToInt (titleFont.getStringWidthFloat ("PRESETS")) + 12;
            g.setFont (hudFont (9.5f, true));
            g.setColour (HudTheme::amber);
            // The message gets the space between the title and the pin, in up to two lines and
            // squeezed to no less than 80 percent of its width.
            g.drawFittedText (actionError, l.title.withLeft (textEnd).withTrimmedRight (6), juce::Justification::centredLeft, 2, 0.8f);
        }

        {
            const auto pinBox = l.pin.toFloat().reduced (0.5f);
            g.setFont (hudFont (10.0f, true));

            if (pinned)
            {
                drawChamferedBox (g, pinBox, HudTheme::accentWash, HudTheme::accent, 4.0f, 1.0f);
                g.setColour (HudTheme::accent);
            }
            else if (hoverPart == pinPart)
            {
                drawChamferedBox (g, pinBox, juce::Colours::transparentBlack, HudTheme::inkFaint, 4.0f, 1.0f);
                g.setColour (HudTheme::ink);
            }
            else
            {
                g.setColour (inkAt (0x80));
            }

            g.drawText ("PIN", l.pin, juce::Justification::centred, false);
        }

        g.setColour (HudTheme::inkFaint);
        g.fillRect (l.header.getX(), l.header.getBottom() - 1, l.header.getWidth(), 1);

        drawChamferedBox (g, l.searchBox.toFloat().reduced (0.5f), juce::Colours::transparentBlack,
                          searchEditor.hasKeyboardFocus (true) ? HudTheme::accent : HudTheme::inkFaint, 4.0f, 1.0f);

        {
            // Rows scrolled halfway out must not run into the search strip or the footer. The
            // scope restores the clip before the dragged label is drawn, which may leave the list.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (l.list);

            for (int i = 0; i < (int) rows.size(); ++i)
            {
                const auto r = rowBounds (i);

                if (r.getBottom() < l.list.getY() || r.getY() > l.list.getBottom())
                    continue;

                paintRow (g, i, r, i == dropRow);
            }
        }

        if (dragging != 0)
        {
            const auto font = hudFont (13.0f, true);
            // At least 100 wide: a name of 60 pixels would need 84 and gets 100. The box is offset
            // from the pointer so that the start of the name is not covered.
            const int width = juce::roundToInt (juce::jmax (font.getStringWidthFloat (dragName) + 24.0f, 100.0f));
            const juce::Rectangle<int> box (dragPos.x + 8, dragPos.y - 17, width, rowHeight);
            drawChamferedBox (g, box.toFloat(), juce::Colour (0xe66fe3d6), HudTheme::accent, 6.0f, 1.0f);
            g.setFont (font);
            g.setColour (HudTheme::ink);
            g.drawText (dragName, box.getX() + 10, box.getY(), box.getWidth() - 20, rowHeight, juce::Justification::centredLeft, true);
        }

        g.setColour (HudTheme::inkFaint);
        g.fillRect (l.footer.getX(), l.footer.getY(), l.footer.getWidth(), 1);

        paintFooterButton (g, l.saveButton, "+ SAVE", hoverPart == savePart);
        paintFooterButton (g, l.folderButton, "+ FOLDER", hoverPart == folderPart);
    }

    void PresetDrawer::paintFooterButton (juce::Graphics& g, juce::Rectangle<int> r, const juce::String& caption, bool hovered) const
    {
        drawChamferedBox (g, r.toFloat().reduced (0.5f), hovered ? HudTheme::accentWash : juce::Colours::transparentBlack,
                          hovered ? HudTheme::accent : HudTheme::inkFaint, 5.0f, 1.0f);
        g.setFont (hudFont (11.0f, true));
        g.setColour (hovered ? HudTheme::accent : HudTheme::ink);
        g.drawText (caption, r, juce::Justification::centred, true);
    }

    // Draws one row in the first state that applies: being edited, asked about, or normal. The
    // first two return early, as they replace the label and the buttons.
    void PresetDrawer::paintRow (juce::Graphics& g, int index, juce::Rectangle<int> r, bool dropTarget) const
    {
        const auto& row = rows[(size_t) index];
        const int x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

        // Just the frame is drawn here; the name is shown by the field lying over the row. A
        // placeholder has no other appearance, so without an edit it stays blank.
        if (editMode != notEditing && index == editRow)
        {
            drawChamferedBox (g, { (float) x + 2.0f, (float) y + 1.0f, (float) w - 4.0f, (float) h - 2.0f },
                              juce::Colour (0x806fe3d6), HudTheme::accent, 4.0f, 1.0f);

            if (editError.isNotEmpty())
            {
                // Right-aligned in the room the name field leaves free.
                const int fieldRight = nameEditor.getRight();
                // Takes what placeNameEditor kept free, less 6 at the left and 12 at the right: a
                // reserve of 130 leaves 112 for a message 100 wide.
                const juce::Rectangle<int> area (fieldRight + 6, y, juce::jmax (0, x + w - 12 - (fieldRight + 6)), h);
                g.setFont (hudFont (9.5f, true));
                g.setColour (HudTheme::amber);
                g.drawFittedText (editError, area, juce::Justification::centredRight, 3, 0.8f);
            }
            return;
        }

        if (index == confirmRow)
        {
            g.setColour (HudTheme::amber.withAlpha ((juce::uint8) 0x1a));
            g.fillRect (r);

            // The question names what it would delete.
            const auto question = hudFont (11.0f, true);
            // The 90 are 12 at the left, the 70 from the first button to the right edge, and a gap
            // of 8. For w = 399 and a question 50 wide, the label starts at 70 and ends at 321,
            // with the Y box at 329.
            const int asked = juce::jmin (w - 90, juce::roundToInt (question.getStringWidthFloat ("DELETE?")));
            g.setFont (question);
            g.setColour (HudTheme::amber);
            g.drawFittedText ("DELETE?", { x + 12, y, asked, h }, juce::Justification::centredLeft, 1);

            g.setFont (hudFont (12.5f, false));
            g.setColour (HudTheme::ink.withAlpha ((juce::uint8) 0xeb));
            g.drawText (pendingDelete.label, juce::Rectangle<int> (x + 12 + asked + 8, y, juce::jmax (0, w - 90 - asked - 8), h),
                        juce::Justification::centredLeft, true);

            const juce::Rectangle<int> yes (x + w - 70, y + h / 2 - 13, 26, 26);
            const juce::Rectangle<int> no (x + w - 38, y + h / 2 - 13, 26, 26);
            drawChamferedBox (g, yes.toFloat(), HudTheme::amber.withAlpha ((juce::uint8) 0x2e), HudTheme::amber, 4.0f, 1.0f);
            g.setColour (HudTheme::amber);
            g.drawText ("Y", yes, juce::Justification::centred, false);
            drawChamferedBox (g, no.toFloat(), juce::Colours::transparentBlack, HudTheme::inkFaint, 4.0f, 1.0f);
            g.setColour (HudTheme::ink);
            g.drawText ("N", no, juce::Justification::centred, false);
            return;
        }

        const bool buttons = showsRowButtons (index);
        const bool draggable = isDraggable (row);
        const int buttonCount = draggable ? 3 : 2;
        // Room kept free at the right for the icons: 84 with three, 60 with two, which is 4 more
        // than the leftmost icon's offset of 80 or 56, and 12 without any.
        const int d = buttons ? 24 * buttonCount + 12 : 12;
        const float cy = (float) y + (float) (h / 2);

        if (row.kind == Row::folder)
        {
            g.setColour (HudTheme::inkFaint);
            g.fillRect (x, y, w, 1);

            juce::Path caret;

            if (row.open)
            {
                caret.addTriangle ((float) x + 13.0f, cy - 2.0f, (float) x + 21.0f, cy - 2.0f, (float) x + 17.0f, cy + 3.0f);
                g.setColour (HudTheme::accent);
            }
            else
            {
                caret.addTriangle ((float) x + 15.0f, cy - 4.0f, (float) x + 15.0f, cy + 4.0f, (float) x + 20.0f, cy);
                g.setColour (inkAt (0x59));
            }

            g.fillPath (caret);

            // Works out so that the label ends at w - d, as preset labels do: for w = 399 and d =
            // 60, a is 327 and the label 311 wide, from 28 to 339.
            const int a = juce::jmax (juce::jmax (w - 24, 0) - d + 12, 0);
            g.setFont (hudFont (12.0f, true));
            g.setColour (row.open ? HudTheme::ink : inkAt (0xbf));
            g.drawFittedText (row.label, { x + 28, y, juce::jmax (a - 16, 0), h }, juce::Justification::centredLeft, 1);
        }
        else if (row.kind == Row::preset)
        {
            // The check for an empty name keeps a nameless row from being marked when there is no
            // current preset.
            const bool isCurrent = row.name == manager.currentPreset().name && row.name.isNotEmpty();

            if (index == hoverRow)
            {
                g.setColour (inkAt (0x0f));
                g.fillRect (r);
            }

            if (isCurrent)
            {
                g.setColour (HudTheme::accent);
                g.fillRect (x, y, 3, h);
            }

            const int left = x + (row.inFolder ? 30 : 12);
            g.setFont (hudFont (12.5f, isCurrent));
            g.setColour (isCurrent ? HudTheme::accent : inkAt (0xeb));
            g.drawFittedText (row.label, { left, y, juce::jmax (0, x + w - d - left), h }, juce::Justification::centredLeft, 1);
        }

        if (dropTarget)
        {
            g.setColour (HudTheme::accent);
            g.drawRect (r, 2);
        }

        if (buttons && row.kind != Row::placeholder)
        {
            const float top = (float) (y + h / 2 - 10);
            const float s = 20.0f;
            const bool pointerOnRow = index == hoverRow;
            const auto colourFor = [&] (int button)
            {
                // Buttons can show on rows the pointer is not over, while hoverButton holds just
                // the kind of button. Without the row test, the same icon would light up on the
                // open folder and the current preset too.
                return pointerOnRow && hoverButton == button ? HudTheme::accent : inkAt (0xb2);
            };

            if (draggable)
            {
                g.setColour (colourFor (dragHandle));
                drawDragHandle (g, (float) (x + w - 80), top, s);
            }

            g.setColour (colourFor (renameButton));
            drawPencil (g, (float) (x + w - 56), top, s);

            g.setColour (colourFor (deleteButton));
            drawBin (g, (float) (x + w - 32), top, s);
        }
    }
}
