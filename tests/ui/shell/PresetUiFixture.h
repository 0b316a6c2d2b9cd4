#pragma once

#include "processor/PresetManager.h"
#include "ui/shell/PresetDrawer.h"
#include "ui/shell/PresetSlot.h"
#include "ui/shell/Theme.h"

#include "tests/support/PresetLibraryRig.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

// A preset library in a scratch per-user folder, and helpers that work the preset drawer the way
// a pointer does.
namespace preset_ui
{
    using core::PresetManager;
    using core::ui::PresetDrawer;

    struct Library : testing_support::PresetLibraryRig
    {
        Library() : PresetLibraryRig ("state") {}

        void folder (const juce::String& name, std::vector<int> path = {})
        {
            const auto r = manager->createFolder (path, name);
            ASSERT_TRUE (r.wasOk()) << name << ": " << r.getErrorMessage();
        }

        // Puts preset files (each state tagged with its name) and a layout file on disk, as an
        // earlier session would have left them, and starts a manager on them. Much quicker than
        // saving through the manager, which checks every write.
        void writeLibrary (const juce::StringArray& names, const juce::String& layoutXml = {})
        {
            ASSERT_TRUE (dir().createDirectory());

            for (const auto& n : names)
            {
                juce::XmlElement state ("GloamwoodState");
                state.setAttribute ("tag", n);
                ASSERT_TRUE (file (n).replaceWithText (state.toString()));
            }

            if (layoutXml.isNotEmpty())
                ASSERT_TRUE (dir().getChildFile (PresetManager::layoutFileName).replaceWithText (layoutXml));

            restart();
        }

        // root: A, B; folder F (C) with subfolder G (D); folder H (empty).
        void writeSmallLibrary()
        {
            writeLibrary ({ "A", "B", "C", "D" },
                          "<PresetLayout version=\"2\">"
                          "<Folder name=\"F\" expanded=\"1\"><Folder name=\"G\" expanded=\"1\"><Ref name=\"D\"/></Folder><Ref name=\"C\"/></Folder>"
                          "<Folder name=\"H\" expanded=\"1\"/><Ref name=\"A\"/><Ref name=\"B\"/></PresetLayout>");
        }

        // P00, P01, ... in the root.
        void writeNumbered (int count)
        {
            juce::StringArray names;
            for (int i = 0; i < count; ++i)
                names.add ("P" + juce::String (i).paddedLeft ('0', 2));
            writeLibrary (names);
        }


        juce::String tagInFile (const juce::String& name) const
        {
            auto xml = juce::parseXML (file (name));
            return xml != nullptr ? xml->getStringAttribute ("tag") : juce::String ("(unreadable)");
        }

        // Every file anywhere under the per-user folder, relative to it, sorted.
        juce::StringArray allFiles() const
        {
            juce::StringArray names;
            for (const auto& f : user.root().findChildFiles (juce::File::findFiles, true, "*"))
                names.add (f.getRelativePathFrom (user.root()));
            names.sort (false);
            return names;
        }

        // The layout as text: a folder's refs, then its subfolders as [name: ...].
        static juce::String describe (const core::PresetFolder& folder)
        {
            juce::StringArray parts;
            for (const auto& r : folder.refs)
                parts.add (r);
            for (const auto& sub : folder.subfolders)
                parts.add ("[" + sub.name + ":" + describe (sub) + "]");
            return parts.joinIntoString (",");
        }

        juce::String layout() const { return describe (manager->root); }

        // The layout as the file on disk has it.
        juce::String layoutOnDisk() const
        {
            PresetManager again ("Gloamwood", "GloamwoodState");
            return describe (again.root);
        }
    };

    //==============================================================================
    inline core::ui::PointerEvent pointer (core::ui::PointerPhase phase, float x, float y)
    {
        core::ui::PointerEvent e;
        e.phase = phase;
        e.position = { x, y };
        return e;
    }

    // Works a drawer through its pointer layer, with a clock the test moves.
    struct DrawerHand
    {
        PresetDrawer& drawer;
        double now = 1000.0;

        explicit DrawerHand (PresetDrawer& d) : drawer (d)
        {
            drawer.clock = [this] { return now; };
        }

        void move (float x, float y)    { drawer.handlePointer (pointer (core::ui::PointerPhase::move, x, y)); }
        void press (float x, float y)   { drawer.handlePointer (pointer (core::ui::PointerPhase::down, x, y)); }
        void drag (float x, float y)    { drawer.handlePointer (pointer (core::ui::PointerPhase::drag, x, y)); }
        void release (float x, float y) { drawer.handlePointer (pointer (core::ui::PointerPhase::up, x, y)); }

        void tap (float x, float y)
        {
            move (x, y);
            press (x, y);
            release (x, y);
        }

        void tap (juce::Point<int> p) { tap ((float) p.x, (float) p.y); }

        int rowIndex (const juce::String& label) const
        {
            for (size_t i = 0; i < drawer.rows.size(); ++i)
                if (drawer.rows[i].label == label)
                    return (int) i;
            return -1;
        }

        juce::Point<int> rowCentre (int row) const { return drawer.rowBounds (row).getCentre(); }

        // The centre of a row button (1 drag handle, 2 rename, 3 delete) of a row in view.
        juce::Point<int> buttonCentre (int row, int button) const
        {
            const int right = drawer.layout().list.getRight();
            const int top = drawer.rowBounds (row).getY();
            const int x = button == PresetDrawer::dragHandle ? right - 70
                        : button == PresetDrawer::renameButton ? right - 46 : right - 22;
            return { x, top + 17 };
        }

        // Hovers a row (so its buttons show) and presses one of its buttons.
        void pressButton (int row, int button)
        {
            const auto p = buttonCentre (row, button);
            move ((float) p.x, (float) p.y);
            press ((float) p.x, (float) p.y);
        }

        void confirmDelete (bool yes)
        {
            const int right = drawer.layout().list.getRight();
            const int top = drawer.rowBounds (drawer.confirmRow).getY() + 4;
            tap ((float) (yes ? right - 57 : right - 25), (float) top + 13);
        }

        // Types a name into the name field (as keys would) and presses return.
        void enterName (const juce::String& name)
        {
            drawer.nameEditor.setText (name, false);
            drawer.commitRename();
        }

        void tickUntilStill (int maxTicks = 200)
        {
            for (int i = 0; i < maxTicks && drawer.isTimerRunning(); ++i)
                drawer.timerCallback();
        }
    };

    // A drawer set up as the editor places it under the top bar, open and fully slid in.
    inline void openLikeTheEditor (PresetDrawer& drawer, juce::Rectangle<int> hostArea = { 0, 50, 600, 650 })
    {
        drawer.hostArea = hostArea;
        drawer.updateBounds();
        drawer.setOpen (true);

        for (int i = 0; i < 10 && drawer.slide < 1.0f; ++i)
            drawer.timerCallback();
    }
}
