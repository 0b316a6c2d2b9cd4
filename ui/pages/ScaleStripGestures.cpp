// The scale strip's gestures and the popups it opens from them.
#include "ui/pages/ScaleSequencerStrip.h"
#include "ui/pages/SegmentEditor.h"

#include "processor/music/LiveScales.h"
#include "processor/music/ScaleModel.h"
#include "processor/music/ScaleTypes.h"
#include "processor/music/TuningLibrary.h"

#include <algorithm>
#include <cmath>

namespace core
{
    //==============================================================================
    void ScaleSequencerStrip::handlePointer (const ui::PointerEvent& e)
    {
        // dragSource holds the key of the pointer that pressed, and dragSegment is the segment
        // being resized, or -1. Drag, up and exit compare the key first, so a second pointer can
        // neither move nor finish the first one's drag.
        switch (e.phase)
        {
            case ui::PointerPhase::down:
                pointerDown (e);
                break;

            case ui::PointerPhase::drag:
            {
                // The index is checked again at every step because applyEdit and deleteUserMode
                // refill the list, possibly with fewer segments than it had when the handle was
                // pressed.
                if (! dragSource || *dragSource != e.key || dragSegment < 0
                    || (size_t) dragSegment >= segments.segments.size())
                    return;

                // The scale is taken afresh at every step: the segment's own length is part of it.
                const auto b = band();
                const double perBar = b.totalBars > 0 ? b.pixelsPerBar : 1.0;
                const double steps = perBar > 0.0 ? std::round ((double) (e.position.x - dragStartX) / perBar) : 0.0;
                // The distance is measured from the press and not from the last event, so rounding
                // errors do not add up. At 40 pixels per bar, a 4-bar segment dragged 90 pixels
                // right gives 2.25, rounded to 2, so 6 bars; dragged 200 pixels left it gives -1,
                // held at 1. A distance that is not finite falls back to the starting length, as
                // it could not be converted to int.
                const int length = (int) juce::jlimit (1.0, (double) maxSegmentsByHand,
                                                       std::isfinite (steps) ? steps + dragStartBars : (double) dragStartBars);

                auto& s = segments.segments[(size_t) dragSegment];
                if (s.lengthBars != length)
                {
                    // Only the strip's local copy changes while dragging; the owner's list gets
                    // the length once, from endDrag.
                    s.lengthBars = length;
                    repaint();
                }
                break;
            }

            case ui::PointerPhase::up:
                if (! dragSource || *dragSource != e.key)
                    return;

                endDrag();
                dragSource.reset();
                break;

            case ui::PointerPhase::exit:
                // A pointer that leaves while its drag is still open lost its release.
                if (dragSource && *dragSource == e.key)
                {
                    // The length reached so far is committed, not dropped. Ending the drag here
                    // also sets dragSegment back to -1; otherwise pointerDown would go on ignoring
                    // every other pointer.
                    endDrag();
                    dragSource.reset();
                }
                break;

            case ui::PointerPhase::move:
            {
                const bool onHandle = resizeHandleAt (e.position) >= 0;
                setMouseCursor (onHandle ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);

                const int over = segmentAt (e.position);
                if (over != hoverSegment)
                {
                    hoverSegment = over;
                    repaint();
                }
                break;
            }
        }
    }

    void ScaleSequencerStrip::pointerDown (const ui::PointerEvent& e)
    {
        // One pointer at a time drags; others are ignored until it lets go.
        if (dragSegment >= 0)
        {
            if (dragSource && *dragSource != e.key)
                return;
        }

        // Set even for a press that only opens a popup; the drag phase then stops on its
        // dragSegment test.
        dragSource = e.key;

        // The tap that closed a popup does not open one again.
        if (clock() - lastPopupClose < pressGuardMs)
            return;

        const auto p = e.position;

        if (! chordModeBox.isEmpty() && chordModeBox.toFloat().contains (p))
        {
            // The press is used up even when the callbacks are unset, so it does not fall through
            // to a segment or handle.
            if (! callbacks.getChordSettings || ! callbacks.setChordSettings)
                return;

            auto s = callbacks.getChordSettings();
            // Steps 0, 1, 2 and back to 0. The widening comes before the +1, so the sum cannot
            // overflow an int.
            s.mode = floorMod ((long long) s.mode + 1, 3);
            callbacks.setChordSettings (s);

            // The popup's onChange sends a complete ChordSettings, so an open popup left with the
            // old mode could write it back.
            if (chordPopup != nullptr)
                chordPopup->setSettings (s);

            repaint();
            return;
        }

        if (! chordDetailBox.isEmpty() && chordDetailBox.toFloat().contains (p))
        {
            showChordPopup();
            return;
        }

        if (! tuningBox.isEmpty() && tuningBox.toFloat().contains (p))
        {
            showTuningPopup();
            return;
        }

        if (segmentEditor != nullptr)
        {
            // While the editor is open, a press outside the three boxes only closes it. Selecting
            // or resizing a segment takes another press.
            closeSegmentEditor();
            return;
        }

        const int handle = resizeHandleAt (p);
        if (handle >= 0)
        {
            dragStartX = p.x;
            dragSegment = handle;
            dragStartBars = segments.segments[(size_t) handle].lengthBars;
            // The whole segment is kept, not just its length: endDrag restores it locally and uses
            // it to recognise the segment in the owner's list.
            dragOriginal = segments.segments[(size_t) handle];
            return;
        }

        const int t = segmentAt (p);
        // A press that hits no segment gives a negative index, which is stored too and so clears
        // the selection.
        selectedSegment = t;
        if (t >= 0)
            showSegmentEditor (t);

        repaint();
    }

    void ScaleSequencerStrip::endDrag()
    {
        if (dragSegment < 0)
            return;

        const int i = dragSegment;
        // Cleared before the edit, so that a further call, from exit or from hiding the strip,
        // finds no drag and commits nothing twice.
        dragSegment = -1;

        if (i < 0 || (size_t) i >= segments.segments.size())
            return;

        const int length = segments.segments[(size_t) i].lengthBars;

        // The local copy held the dragged length; the edit goes to the list as it is now.
        segments.segments[(size_t) i] = dragOriginal;

        if (length == dragOriginal.lengthBars)
            return;

        // The edit captures values only, because editConfig may run it more than once, each time
        // on a newer list.
        const auto original = dragOriginal;
        applyEdit ([i, length, original] (ScaleSequencerConfig& list)
        {
            // The index alone does not identify a segment. If an earlier segment was removed
            // during the drag, index 2 now names the former segment 3; the comparison fails and
            // the edit is refused instead of resizing the wrong one.
            if ((size_t) i >= list.segments.size() || list.segments[(size_t) i] != original)
                return false;

            list.segments[(size_t) i].lengthBars = length;
            return true;
        });

        repaint();
    }

    void ScaleSequencerStrip::visibilityChanged()
    {
        if (! isVisible())
        {
            // A hidden strip may get no further pointer events, so an open drag is committed here.
            endDrag();
            dragSource.reset();
        }
    }

    //==============================================================================
    bool ScaleSequencerStrip::applyEdit (const std::function<bool (ScaleSequencerConfig&)>& edit)
    {
        // The route depends on the callbacks. editConfig runs the edit against the owner's current
        // list; without it, getConfig and setConfig read, edit and write back; with neither
        // editConfig nor getConfig the strip's own list is the master. On the first two routes the
        // local list is refilled even after a refused edit, so the strip shows what the owner
        // holds.
        bool applied = false;

        if (callbacks.editConfig)
        {
            // applied is captured by reference and keeps the answer of the last run, since the
            // edit can be repeated when the list changed meanwhile.
            callbacks.editConfig ([&] (ScaleSequencerConfig& list) { return applied = edit (list); }, fetched);
            // Copying rather than moving leaves fetched its storage, so a later read can often
            // fill it without growing it.
            segments.segments.assign (fetched.segments.begin(), fetched.segments.end());
        }
        else if (callbacks.getConfig)
        {
            callbacks.getConfig (fetched);
            applied = edit (fetched);

            if (applied && callbacks.setConfig)
                callbacks.setConfig (fetched);

            segments.segments.assign (fetched.segments.begin(), fetched.segments.end());
        }
        else
        {
            // The edit works on a copy, so a refused one leaves segments untouched even if it had
            // already altered something.
            auto copy = segments;
            applied = edit (copy);

            if (applied)
            {
                segments = std::move (copy);
                if (callbacks.setConfig)
                    callbacks.setConfig (segments);
            }
        }

        return applied;
    }

    void ScaleSequencerStrip::dropDegreeMasks()
    {
        applyEdit ([] (ScaleSequencerConfig& list)
        {
            bool changed = false;
            for (auto& s : list.segments)
            {
                // Bits left behind with the flag off count as a change too, so both fields end up
                // cleared. When no segment has either, the edit returns false and no write
                // follows.
                if (s.hasCustomDegreeMask || s.customDegreeMask != 0)
                {
                    s.hasCustomDegreeMask = false;
                    s.customDegreeMask = 0;
                    changed = true;
                }
            }
            return changed;
        });
    }

    //==============================================================================
    void ScaleSequencerStrip::dismissPopups()
    {
        // The count shows whether retire took over a popup. With none open, the press guard in
        // pointerDown is not restarted and no cleanup is posted.
        const auto before = closingPopups.size();

        retire (std::move (segmentEditor));
        retire (std::move (tuningPopup));
        retire (std::move (chordPopup));

        if (closingPopups.size() > before)
        {
            lastPopupClose = clock();

            // No popup's own call is running when a posted call runs.
            juce::MessageManager::callAsync ([strip = juce::Component::SafePointer<ScaleSequencerStrip> (this)]
            {
                if (strip != nullptr)
                    strip->closingPopups.clear();
            });
        }

        repaint();
    }

    void ScaleSequencerStrip::retire (std::unique_ptr<juce::Component> popup)
    {
        if (popup == nullptr)
            return;

        popup->setVisible (false);

        if (auto* parent = popup->getParentComponent())
            parent->removeChildComponent (popup.get());

        // Ownership moves here and the strip's own pointer is already null, so isOpenPopup answers
        // false at once, while the object stays alive for a callback of its own that may still be
        // on the stack.
        closingPopups.push_back (std::move (popup));
    }

    bool ScaleSequencerStrip::isOpenPopup (const juce::Component* popup) const noexcept
    {
        // The null test comes first because the members are null when nothing is open: a
        // SafePointer to a deleted popup would otherwise match one of them.
        return popup != nullptr
            && (popup == segmentEditor.get() || popup == tuningPopup.get() || popup == chordPopup.get());
    }

    void ScaleSequencerStrip::closePopupsNow()
    {
        // The owner's close comes first, so that its backdrop goes with the popup; dismissPopups
        // handles the popups alone.
        if (callbacks.closePopup)
            callbacks.closePopup();
        else
            dismissPopups();
    }

    void ScaleSequencerStrip::closeLater (juce::Component* popup)
    {
        juce::MessageManager::callAsync ([strip = juce::Component::SafePointer<ScaleSequencerStrip> (this),
                                          open = juce::Component::SafePointer<juce::Component> (popup)]
        {
            // By the time this runs the popup may be gone or replaced. Only if that same popup is
            // still open is anything closed, so a late request cannot shut a newer one.
            if (strip != nullptr && strip->isOpenPopup (open))
                strip->closePopupsNow();
        });
    }

    void ScaleSequencerStrip::closeSegmentEditor()
    {
        if (segmentEditor != nullptr)
            closePopupsNow();
    }

    int ScaleSequencerStrip::popupRoomAbove (juce::Rectangle<int> box) const
    {
        const juce::Component* outermost = this;
        while (outermost->getParentComponent() != nullptr)
            outermost = outermost->getParentComponent();

        // Without a parent there is no top edge to keep within, so the room is unlimited.
        if (outermost == this)
            return std::numeric_limits<int>::max();

        // The outermost ancestor's top, in the strip's units (transforms included).
        const auto area = getLocalArea (outermost, outermost->getLocalBounds());
        // With the box at y 200 and the ancestor's top at -40, the room is 200 + 40 - 12 = 228.
        // The result can be negative, so the caller applies its own minimum.
        return box.getY() - area.getY() - 12; // 8 above the box, 4 below the top
    }

    //==============================================================================
    void ScaleSequencerStrip::showSegmentEditor (int i)
    {
        if (segmentEditor != nullptr)
            closePopupsNow();

        if (i < 0 || (size_t) i >= segments.segments.size() || ! callbacks.showPopup)
            return;

        const int system = callbacks.tuningSystemIndex ? callbacks.tuningSystemIndex() : 0;
        const auto& seg = segments.segments[(size_t) i];

        segmentEditor = std::make_unique<SegmentEditor> (system, i, seg, segments.segments.size() > 1);
        editorOriginal = seg;

        auto* editor = segmentEditor.get();
        editor->setSize (SegmentEditor::width, SegmentEditor::heightFor (system));

        // The system is captured by value, so a saved mode goes to the tuning the editor was
        // opened on.
        editor->onSaveAsMode = [system] (int root, std::uint64_t mask)
        {
            return TuningLibrary::instance().addMode (system, root, mask);
        };

        editor->onDeleteMode = [this, system] (int mode) { deleteUserMode (system, mode); };

        editor->onChange = [this, i, editor] (int root, int type, int bars, int mask, bool hasDegreeMask, std::uint64_t degreeMask)
        {
            ScaleSegment updated { root, type, bars, mask, hasDegreeMask, degreeMask };
            const auto original = editorOriginal;

            const bool applied = applyEdit ([i, original, updated] (ScaleSequencerConfig& list)
            {
                if ((size_t) i >= list.segments.size() || list.segments[(size_t) i] != original)
                    return false;

                list.segments[(size_t) i] = updated;
                return true;
            });

            // Each change is accepted only if the live segment equals editorOriginal, so it must
            // follow every applied edit. Going from 4 to 5 to 6 bars, the second edit has to find
            // 5.
            if (applied)
                editorOriginal = updated;
            else
                closeLater (editor); // its segment is gone: the editor shows nothing real any more

            repaint();
        };

        editor->onDelete = [this, i, editor]
        {
            const auto original = editorOriginal;

            applyEdit ([i, original] (ScaleSequencerConfig& list)
            {
                // The only remaining segment is never removed, so this edit cannot empty the list.
                if (list.segments.size() < 2 || (size_t) i >= list.segments.size() || list.segments[(size_t) i] != original)
                    return false;

                list.segments.erase (list.segments.begin() + i);
                return true;
            });

            // The editor closes even when the deletion was refused; after a successful one its
            // index would name the following segment.
            closeLater (editor);
            repaint();
        };

        editor->onClose = [this, editor] { closeLater (editor); };

        // The owner gets a plain pointer to show; the strip keeps ownership through segmentEditor.
        callbacks.showPopup (editor, segmentBounds (i).toNearestInt());
    }

    void ScaleSequencerStrip::deleteUserMode (int systemIndex, int modeIndex)
    {
        const auto entry = TuningLibrary::instance().entryFor (systemIndex);

        // Only user tunings can lose a mode, and the last mode of a tuning stays.
        if (! entry || ! isUserTuningSystem (systemIndex) || modeIndex < 0
            || modeIndex >= (int) entry->system.modes.size() || entry->system.modes.size() < 2)
            return;

        // Every live scale of the process follows the removal (this strip's owner among them).
        if (! liveScales::removeUserTuningMode (systemIndex, modeIndex))
            return;

        // The owner's list has already been renumbered by the removal, so it is only read again;
        // renumbering it here would shift the modes twice. Without getConfig the strip's list is
        // its own and is renumbered below.
        if (callbacks.getConfig)
        {
            callbacks.getConfig (fetched);
            segments.segments.assign (fetched.segments.begin(), fetched.segments.end());
        }
        else
        {
            applyEdit ([modeIndex] (ScaleSequencerConfig& list)
            {
                bool changed = false;
                for (auto& s : list.segments)
                {
                    const int renumbered = ScaleModel::renumberedMode (s.scaleType, modeIndex);
                    changed = changed || renumbered != s.scaleType;
                    s.scaleType = renumbered;
                }
                return changed;
            });
        }

        // editorOriginal still holds the mode number from before the removal. The close is posted
        // because this call comes from the editor's own onDeleteMode.
        closeLater (segmentEditor.get());
        repaint();
    }

    //==============================================================================
    void ScaleSequencerStrip::showTuningPopup()
    {
        if (! callbacks.showPopup)
            return;

        if (segmentEditor != nullptr)
            closePopupsNow();

        auto& library = TuningLibrary::instance();
        library.loadAll();

        tuningPopup = std::make_unique<TuningSystemPopup>();
        auto* popup = tuningPopup.get();
        popup->palette = palette;
        popup->onImport = [this] { importFromPopup(); };
        popup->currentSystem = callbacks.tuningSystemIndex ? callbacks.tuningSystemIndex() : 0;
        popup->onPick = [this] (int systemIndex) { pickTuning (systemIndex); };
        popup->onClose = [this, popup] { closeLater (popup); };

        // With many imported tunings the rows scroll inside the room there is.
        const int needed = popup->contentHeight();
        // The popup gets at least 160 pixels, or its full height if that is less. If 600 are
        // needed and 300 are free it becomes 300 high; with 50 free it becomes 160; if only 120
        // are needed it stays at 120.
        const int room = std::max (popupRoomAbove (tuningBox), std::min (needed, 160));
        popup->setSize (360, std::min (needed, room));

        callbacks.showPopup (popup, tuningBox);
    }

    void ScaleSequencerStrip::pickTuning (int systemIndex)
    {
        if (callbacks.setTuningSystem)
            callbacks.setTuningSystem (systemIndex);

        // Custom masks belong to the tuning they were made in, so they go with it. Picking the
        // current tuning again clears them as well.
        dropDegreeMasks();
        closeLater (tuningPopup.get());
        repaint();
    }

    void ScaleSequencerStrip::importFromPopup()
    {
        // The popup's own press is still running: close it, and start the import, afterwards.
        juce::MessageManager::callAsync ([strip = juce::Component::SafePointer<ScaleSequencerStrip> (this),
                                          open = juce::Component::SafePointer<juce::Component> (tuningPopup.get())]
        {
            if (strip == nullptr)
                return;

            // The import goes ahead even if the popup was closed in the meantime.
            if (strip->isOpenPopup (open))
                strip->closePopupsNow();

            strip->runImport();
        });
    }

    void ScaleSequencerStrip::runImport()
    {
        // An owner with its own importTuning takes over entirely; importFinished is then not
        // called from here.
        if (callbacks.importTuning)
        {
            callbacks.importTuning();
            return;
        }

        importChooser.launch ([strip = juce::Component::SafePointer<ScaleSequencerStrip> (this)] (int index)
        {
            if (strip != nullptr)
                strip->importFinished (index);
        });
    }

    void ScaleSequencerStrip::importFinished (int systemIndex)
    {
        // A negative index leaves the tuning and the degree masks as they were.
        if (systemIndex < 0)
            return;

        if (callbacks.setTuningSystem)
            callbacks.setTuningSystem (systemIndex);

        dropDegreeMasks();
        repaint();
    }

    //==============================================================================
    void ScaleSequencerStrip::showChordPopup()
    {
        // All three callbacks are required up front, because getChordSettings is called below
        // without a further test.
        if (! callbacks.showPopup || ! callbacks.getChordSettings || ! callbacks.setChordSettings)
            return;

        closeSegmentEditor();

        chordPopup = std::make_unique<ChordSettingsPopup>();
        auto* popup = chordPopup.get();
        popup->setSize (440, 342);
        popup->palette = palette;
        popup->setSettings (callbacks.getChordSettings());

        popup->onChange = [this] (const ChordSettings& s)
        {
            // Tested again because the owner can replace the callbacks while the popup is open.
            if (callbacks.setChordSettings)
                callbacks.setChordSettings (s);
            repaint();
        };

        popup->onClose = [this, popup] { closeLater (popup); };

        callbacks.showPopup (popup, ! chordDetailBox.isEmpty() ? chordDetailBox : chordModeBox);
    }
}
