/*
 * Drives a PresetDrawer through simulated presses, drags and typed names, then checks the result
 * in the drawer's edit state and messages, in the manager's library in memory, and in the files on
 * disk. Except for the test that needs a long list, the drawer tests build an Open, which joins a
 * small library on disk, a drawer over its manager and a hand that operates the drawer. An action
 * has two steps: a press starts an edit, a delete question or a drag, and a typed name, an answer
 * or a release finishes it. Rows are looked up by label just before use, because actions change
 * their order. The last test needs no drawer: it checks which preset is current after a start.
 */
#include "tests/ui/shell/PresetUiFixture.h"

#include "processor/GloamwoodProcessor.h"
#include "tests/support/PaintRecorder.h"

#include <gtest/gtest.h>

#include <functional>

using core::ui::PresetDrawer;
using preset_ui::DrawerHand;
using preset_ui::Library;
using preset_ui::openLikeTheEditor;

namespace
{
    // Returns void, so the call can stand as the left operand of the comma in Open's constructor.
    void fillSmallLibrary (Library& lib) { lib.writeSmallLibrary(); }

    // The names of the preset files alone. The layout file lies in the same folder and is skipped
    // by name. The order in which a folder lists its files is not fixed, so the names are sorted,
    // with letter case counting, before they are compared as one string.
    juce::StringArray presetFiles (const Library& lib)
    {
        juce::StringArray names;
        for (const auto& f : lib.dir().findChildFiles (juce::File::findFiles, false, "*.xml"))
            if (f.getFileName() != core::PresetManager::layoutFileName)
                names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // One test's world, built fresh on each use. The members are constructed in the order they are
    // declared and destroyed in reverse: the drawer refers to the library's manager and the hand
    // to the drawer, so this order must stay.
    struct Open
    {
        Library lib;
        PresetDrawer drawer;
        DrawerHand hand;

        // The comma expression writes the library's files first and only then yields the manager,
        // so the drawer is constructed over a library that is already filled.
        explicit Open (PresetDrawer::Hooks hooks = {})
            : drawer ((fillSmallLibrary (lib), *lib.manager), std::move (hooks)), hand (drawer)
        {
            // Starts with no preset current, so "+ SAVE" proposes "My Preset" and a save does not
            // begin from an existing preset's name.
            lib.manager->currentIndex = -1;
            drawer.pinned = true; // keep it open through every action
            openLikeTheEditor (drawer);
        }

        // Looks the label up anew each time: opening a folder, adding a preset or dragging shifts
        // the indices, so an index kept across an action could point at another row. A nested
        // folder's label is its path, as in "F / G".
        int row (const juce::String& label) const { return hand.rowIndex (label); }
        void tapRow (const juce::String& label) { hand.tap (hand.rowCentre (row (label))); }
    };
}

//==============================================================================
// Each action as the user does it, and what it leaves on disk.
TEST (PresetDrawerActions, EachActionsEffectOnDisk)
{
    // One row of the table: an action on a fresh Open and the state expected afterwards. The texts
    // are plain literals, so the table owns nothing that could go out of scope.
    struct Case
    {
        const char* what;
        std::function<void (Open&)> act;
        const char* files;     // the preset files afterwards, sorted
        // In this notation a folder is a pair of brackets holding its name, a colon and its
        // contents, with presets ahead of subfolders. The small library is "A,B,[F:C,[G:D]],[H:]":
        // A and B at the root, C in F, D in G inside F, and H empty.
        const char* layout;    // the layout file afterwards
    };

    // The preset files lie flat in one folder whatever the drawer's folders are. Moving a preset
    // or changing a folder therefore alters only the layout column, while saving a new preset,
    // renaming one or deleting one alters both.
    const Case cases[] = {
        { "save a new preset with no folder open",
          [] (Open& o) { o.hand.tap (o.drawer.layout().saveButton.getCentre()); o.hand.enterName ("E"); },
          "A.xml B.xml C.xml D.xml E.xml", "A,B,E,[F:C,[G:D]],[H:]" },

        { "save a new preset into the open folder",
          [] (Open& o) { o.tapRow ("F"); o.hand.tap (o.drawer.layout().saveButton.getCentre()); o.hand.enterName ("E"); },
          "A.xml B.xml C.xml D.xml E.xml", "A,B,[F:C,E,[G:D]],[H:]" },

        { "save over an existing preset",
          [] (Open& o) { o.lib.nextState = "B again"; o.hand.tap (o.drawer.layout().saveButton.getCentre()); o.hand.enterName ("B"); },
          "A.xml B.xml C.xml D.xml", "A,B,[F:C,[G:D]],[H:]" },

        { "rename a preset",
          [] (Open& o) { o.hand.pressButton (o.row ("A"), PresetDrawer::renameButton); o.hand.enterName ("Zed"); },
          "B.xml C.xml D.xml Zed.xml", "Zed,B,[F:C,[G:D]],[H:]" },

        { "rename a folder",
          [] (Open& o) { o.hand.pressButton (o.row ("F / G"), PresetDrawer::renameButton); o.hand.enterName ("Grove"); },
          "A.xml B.xml C.xml D.xml", "A,B,[F:C,[Grove:D]],[H:]" },

        { "make a folder with none open",
          [] (Open& o) { o.hand.tap (o.drawer.layout().folderButton.getCentre()); o.hand.enterName ("N"); },
          "A.xml B.xml C.xml D.xml", "A,B,[F:C,[G:D]],[H:],[N:]" },

        { "make a folder inside the open one",
          [] (Open& o) { o.tapRow ("H"); o.hand.tap (o.drawer.layout().folderButton.getCentre()); o.hand.enterName ("N"); },
          "A.xml B.xml C.xml D.xml", "A,B,[F:C,[G:D]],[H:[N:]]" },

        { "delete a preset",
          [] (Open& o) { o.hand.pressButton (o.row ("B"), PresetDrawer::deleteButton); o.hand.confirmDelete (true); },
          "A.xml C.xml D.xml", "A,[F:C,[G:D]],[H:]" },

        { "answer no to a delete",
          [] (Open& o) { o.hand.pressButton (o.row ("B"), PresetDrawer::deleteButton); o.hand.confirmDelete (false); },
          "A.xml B.xml C.xml D.xml", "A,B,[F:C,[G:D]],[H:]" },

        { "delete a folder: its presets and subfolders move up",
          [] (Open& o) { o.hand.pressButton (o.row ("F"), PresetDrawer::deleteButton); o.hand.confirmDelete (true); },
          "A.xml B.xml C.xml D.xml", "A,B,C,[H:],[G:D]" },

        { "drag a preset onto a folder",
          [] (Open& o)
          {
              // The press on the handle only picks the row up. The move and the release must
              // follow at the same point, since the drop is what changes the layout.
              o.hand.pressButton (o.row ("A"), PresetDrawer::dragHandle);
              const auto to = o.hand.rowCentre (o.row ("H"));
              o.hand.drag ((float) to.x, (float) to.y);
              o.hand.release ((float) to.x, (float) to.y);
          },
          "A.xml B.xml C.xml D.xml", "B,[F:C,[G:D]],[H:A]" },

        { "drag a preset below the rows",
          [] (Open& o)
          {
              // The point (100, 380) is below the last row, so the preset is not dropped on
              // anything in particular: A goes to the end of the root presets, after B but still
              // ahead of the folders.
              o.hand.pressButton (o.row ("A"), PresetDrawer::dragHandle);
              o.hand.drag (100, 380);
              o.hand.release (100, 380);
          },
          "A.xml B.xml C.xml D.xml", "B,A,[F:C,[G:D]],[H:]" },

        { "drag a preset onto one in an open folder",
          [] (Open& o)
          {
              // F is opened first so that C has a row to drop on. A then takes C's place inside F,
              // and C moves down one.
              o.tapRow ("F");
              o.hand.pressButton (o.row ("A"), PresetDrawer::dragHandle);
              const auto to = o.hand.rowCentre (o.row ("C"));
              o.hand.drag ((float) to.x, (float) to.y);
              o.hand.release ((float) to.x, (float) to.y);
          },
          "A.xml B.xml C.xml D.xml", "B,[F:A,C,[G:D]],[H:]" },

        { "drag a preset onto one listed after it",
          [] (Open& o)
          {
              // The dragged preset ends up at the index its target had. With A at 0 and B at 1,
              // taking A out leaves B at 0, and A goes in at 1, giving "B,A". In the opposite drag
              // below, B goes in at 0, which gives the same order.
              o.hand.pressButton (o.row ("A"), PresetDrawer::dragHandle);
              const auto to = o.hand.rowCentre (o.row ("B"));
              o.hand.drag ((float) to.x, (float) to.y);
              o.hand.release ((float) to.x, (float) to.y);
          },
          "A.xml B.xml C.xml D.xml", "B,A,[F:C,[G:D]],[H:]" },

        { "drag a preset onto one listed before it",
          [] (Open& o)
          {
              o.hand.pressButton (o.row ("B"), PresetDrawer::dragHandle);
              const auto to = o.hand.rowCentre (o.row ("A"));
              o.hand.drag ((float) to.x, (float) to.y);
              o.hand.release ((float) to.x, (float) to.y);
          },
          "A.xml B.xml C.xml D.xml", "B,A,[F:C,[G:D]],[H:]" },
    };

    // Each case gets its own Open, so no case depends on what an earlier one left behind.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Open o;
        c.act (o);

        // A finished action leaves no edit open and no message in either place: editError belongs
        // to the name being typed, actionError to the header.
        EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
        EXPECT_TRUE (o.drawer.editError.isEmpty()) << o.drawer.editError;
        EXPECT_TRUE (o.drawer.actionError.isEmpty()) << o.drawer.actionError;
        EXPECT_EQ (presetFiles (o.lib).joinIntoString (" "), c.files);
        // The layout is compared twice, as written in the file and as held by the manager, so a
        // change that reached only one of them fails.
        EXPECT_EQ (o.lib.layoutOnDisk(), c.layout);
        EXPECT_EQ (o.lib.layout(), c.layout);
    }
}

TEST (PresetDrawerActions, SavingMakesTheNewPresetCurrentAndSavingOverRewritesItsState)
{
    // Declared before Open because the hook holds a reference to it and must not outlive it. The
    // same holds for the other tests that pass hooks.
    int loaded = 0;
    Open o ({ [&] { ++loaded; }, {}, {} });

    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    EXPECT_EQ (o.drawer.nameEditor.getText(), "My Preset") << "nothing is current";
    // The state the next save will write. It has to be set before the name is entered, since
    // entering the name is what saves; tagInFile then reads it back from the preset's file.
    o.lib.nextState = "fresh";
    // The spaces around the name are trimmed, so both the preset and its file are called "Dusk".
    o.hand.enterName ("  Dusk  ");
    EXPECT_EQ (o.lib.manager->currentPreset().name, "Dusk");
    EXPECT_EQ (o.lib.tagInFile ("Dusk"), "fresh");
    EXPECT_EQ (loaded, 1);

    // "+ SAVE" now proposes the current preset, and saving over it keeps its place.
    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    EXPECT_EQ (o.drawer.nameEditor.getText(), "Dusk");
    o.lib.nextState = "second take";
    o.hand.tap (o.drawer.layout().saveButton.getCentre()); // a press on "+ SAVE" commits
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_EQ (o.lib.tagInFile ("Dusk"), "second take");
    // Dusk went in after the last root preset and ahead of the folders, and the second save
    // neither moved it nor listed it twice.
    EXPECT_EQ (o.lib.layout(), "A,B,Dusk,[F:C,[G:D]],[H:]");
}

TEST (PresetDrawerActions, SaveWithASearchClearsItAndPlacesTheNewRowAtTheEndOfTheRootPresets)
{
    Open o;
    // Passing false sets the text without notifying anyone, so the change callback is called by
    // hand to filter the rows. Of the library's names only C matches "c", which leaves one row.
    o.drawer.searchEditor.setText ("c", false);
    o.drawer.searchEditor.onTextChange();
    ASSERT_EQ (o.drawer.rows.size(), 1u);

    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    EXPECT_TRUE (o.drawer.searchEditor.getText().isEmpty());
    // Clearing the search brings back the full list, with A at row 0 and B at row 1, so the row
    // being named is row 2, just ahead of folder F.
    EXPECT_EQ (o.drawer.editRow, 2);
    EXPECT_EQ (o.drawer.rows[2].kind, PresetDrawer::Row::placeholder);
    EXPECT_FALSE (o.drawer.rows[2].inFolder);

    // "+ FOLDER" now cancels the save and starts naming a folder instead.
    o.hand.tap (o.drawer.layout().folderButton.getCentre());
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::addingFolder);
    EXPECT_EQ (o.drawer.nameEditor.getText(), "New Folder");
    // Exactly one placeholder shows that the cancelled save took its own row away before the new
    // folder's row was added.
    int placeholders = 0;
    for (const auto& r : o.drawer.rows)
        placeholders += r.kind == PresetDrawer::Row::placeholder ? 1 : 0;
    EXPECT_EQ (placeholders, 1);

    // A blank name cancels without a word.
    o.hand.enterName ("   ");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_TRUE (o.drawer.editError.isEmpty());
    EXPECT_EQ (o.lib.layoutOnDisk(), "A,B,[F:C,[G:D]],[H:]");
}

// Names typed by the user: every refusal shows where the name is typed, the edit stays open with
// the typed text, and nothing is written anywhere.
TEST (PresetDrawerActions, RefusedNamesShowTheReasonAndWriteNothing)
{
    // Names that would leave the presets folder or make a subfolder, names that are reserved on
    // Windows with or without an extension, names made only of dots, and names with a colon or a
    // control character. They are refused for folders as well, although folders exist only in the
    // layout.
    const char* const hostile[] = { "../osc", "/abs/x", "a/b", "_layout", "CON", "con.txt", ".", "..", "CON.", "x:y", "tab\there" };

    // A way to start an edit, and the edit mode it must lead to. The same mode is expected again
    // after the refusal.
    struct Mode { const char* what; int mode; std::function<void (Open&)> begin; };
    const Mode modes[] = {
        { "save", PresetDrawer::savingPreset, [] (Open& o) { o.hand.tap (o.drawer.layout().saveButton.getCentre()); } },
        { "rename preset", PresetDrawer::renamingPreset, [] (Open& o) { o.hand.pressButton (o.row ("A"), PresetDrawer::renameButton); } },
        { "rename folder", PresetDrawer::renamingFolder, [] (Open& o) { o.hand.pressButton (o.row ("F"), PresetDrawer::renameButton); } },
        { "new folder", PresetDrawer::addingFolder, [] (Open& o) { o.hand.tap (o.drawer.layout().folderButton.getCentre()); } },
    };

    for (const auto& m : modes)
    {
        // One Open serves all the names of a mode, so the snapshots below are taken once and
        // anything written by an earlier name would still show up later.
        Open o;
        const auto filesBefore = o.lib.allFiles();
        const auto layoutBefore = o.lib.layout();

        for (const auto* name : hostile)
        {
            SCOPED_TRACE (juce::String (m.what) + " as " + juce::String (name).quoted());

            m.begin (o);
            ASSERT_EQ (o.drawer.editMode, m.mode);
            o.hand.enterName (name);

            EXPECT_EQ (o.drawer.editMode, m.mode) << "the edit stays open";
            EXPECT_TRUE (o.drawer.editError.isNotEmpty());
            EXPECT_EQ (o.drawer.nameEditor.getText(), juce::String (name)) << "what was typed is kept";
            EXPECT_EQ (o.lib.allFiles(), filesBefore);
            EXPECT_EQ (o.lib.layout(), layoutBefore);
            // This path lies outside the presets folder, so it is looked up separately: it is
            // where "/abs/x" would land if the name were taken as an absolute path.
            EXPECT_FALSE (juce::File ("/abs/x.xml").exists());

            // Typing again clears the message.
            o.drawer.nameEditor.setText ("fine name", false);
            o.drawer.nameEditor.onTextChange();
            EXPECT_TRUE (o.drawer.editError.isEmpty());

            // Ends the edit before the next name. Without this, the next press on "+ SAVE" would
            // not start an edit but commit the open one, and "fine name" would be saved as a
            // preset.
            o.drawer.cancelEdit (true);
        }

        EXPECT_EQ (o.lib.layoutOnDisk(), layoutBefore);
    }
}

TEST (PresetDrawerActions, RenamingOntoAnotherPresetShowsNameTakenAndChangesNothing)
{
    Open o;
    // Compared only once the edit has ended, so it covers both refusals as well as the rename to
    // the same name.
    const auto filesBefore = o.lib.allFiles();

    o.hand.pressButton (o.row ("A"), PresetDrawer::renameButton);
    o.hand.enterName ("B");
    EXPECT_EQ (o.drawer.editError, "NAME TAKEN");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::renamingPreset);

    // Another letter case of an existing name is refused as well (the files would clash on a
    // case-insensitive disk), with the manager's reason.
    o.hand.enterName ("b");
    EXPECT_TRUE (o.drawer.editError.isNotEmpty());
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::renamingPreset);

    // Its own name: nothing to do, nothing written.
    o.hand.enterName ("A");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_EQ (o.lib.allFiles(), filesBefore);

    // The amber message is painted in the edited row.
    o.hand.pressButton (o.row ("A"), PresetDrawer::renameButton);
    o.hand.enterName ("B");
    testing_support::PaintRecorder recorder;
    juce::Graphics g (recorder);
    o.drawer.paint (g);
    // The recorder drops spaces, so "NAME TAKEN" is looked for as "NAMETAKEN". Text and colour
    // must match in the same entry, as the words in another colour would not count.
    bool amber = false;
    for (const auto& t : recorder.texts())
        amber = amber || (t.text == "NAMETAKEN" && t.colour == core::HudTheme::amber);
    EXPECT_TRUE (amber);
}

TEST (PresetDrawerActions, AFailedSaveStaysOpenAndIsNotShownAsDone)
{
    int loaded = 0;
    Open o ({ [&] { ++loaded; }, {}, {} });

    // Something not ours where the new preset's file would go: refused before anything is written.
    ASSERT_TRUE (o.lib.file ("Blocked").createDirectory());
    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    o.hand.enterName ("Blocked");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::savingPreset);
    EXPECT_TRUE (o.drawer.editError.isNotEmpty());
    EXPECT_EQ (o.drawer.nameEditor.getText(), "Blocked");
    EXPECT_EQ (loaded, 0);

    // The presets folder cannot be written at all: the write fails, and the edit stays open.
    const auto dir = o.lib.dir();
    // The folder is moved away first, which frees its path for a plain file. With a file in the
    // folder's place, nothing can be created inside it.
    const auto aside = dir.getSiblingFile ("Presets aside");
    ASSERT_TRUE (dir.moveFileTo (aside));
    ASSERT_TRUE (dir.replaceWithText ("in the way"));

    // No new press is needed, since the refused save left its edit open and this name goes into
    // the same one.
    o.hand.enterName ("Owl");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::savingPreset);
    EXPECT_TRUE (o.drawer.editError.contains ("Could not")) << o.drawer.editError;
    EXPECT_EQ (o.drawer.nameEditor.getText(), "Owl");
    EXPECT_EQ (loaded, 0);
    EXPECT_LT (o.lib.manager->indexOf ("Owl"), 0) << "nothing in the library stands for the failed save";

    // Once the folder is back, return again saves it.
    ASSERT_TRUE (dir.deleteFile());
    ASSERT_TRUE (aside.moveFileTo (dir));
    o.hand.enterName ("Owl");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_EQ (loaded, 1);
    EXPECT_TRUE (o.lib.file ("Owl").existsAsFile());
}

// When the change itself holds but a file cannot be written (here the layout), entering the name
// again would repeat it: the edit ends on the library as it is, and the message shows in amber in
// the header until the next press.
TEST (PresetDrawerActions, AChangeThatHoldsButCannotBeWrittenEndsTheEditAndSaysSo)
{
    Open o;
    const auto layoutFile = o.lib.dir().getChildFile (core::PresetManager::layoutFileName);
    ASSERT_TRUE (layoutFile.deleteFile());
    // Creating the child also creates its missing parent, so the layout file's path becomes a
    // directory. Because that directory is not empty, it cannot simply be deleted or replaced by a
    // file, and writing the layout keeps failing for the rest of the test.
    ASSERT_TRUE (layoutFile.getChildFile ("in the way").create().wasOk());

    o.hand.tap (o.drawer.layout().folderButton.getCentre());
    o.hand.enterName ("N");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_TRUE (o.drawer.editError.isEmpty());
    EXPECT_TRUE (o.drawer.actionError.contains ("Could not")) << o.drawer.actionError;
    // This is the layout in memory, which holds the new folder although the file could not be
    // written.
    EXPECT_EQ (o.lib.layout(), "A,B,[F:C,[G:D]],[H:],[N:]") << "one new folder, listed";
    EXPECT_GE (o.hand.rowIndex ("N"), 0);

    testing_support::PaintRecorder recorder;
    juce::Graphics g (recorder);
    o.drawer.paint (g);
    // Only the first word is compared, because the recorder would turn "Could not" into
    // "Couldnot".
    bool amber = false;
    for (const auto& t : recorder.texts())
        amber = amber || (t.text.startsWith ("Could") && t.colour == core::HudTheme::amber);
    EXPECT_TRUE (amber);

    // A new preset: its file is written, the layout is not.
    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    EXPECT_TRUE (o.drawer.actionError.isEmpty()) << "the press cleared it";
    o.hand.enterName ("E");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_TRUE (o.drawer.actionError.isNotEmpty());
    // The preset's file and the layout are written separately, so the preset exists and is current
    // even though its place in the layout was not stored.
    EXPECT_TRUE (o.lib.file ("E").existsAsFile());
    EXPECT_EQ (o.lib.manager->currentPreset().name, "E");
}

TEST (PresetDrawerActions, DeletingTheCurrentPresetLeavesNoneCurrent)
{
    Open o;
    // Open leaves no preset current, so one has to be loaded for the delete to have a current
    // preset to remove.
    o.lib.manager->loadPreset ("A");

    o.hand.pressButton (o.row ("A"), PresetDrawer::deleteButton);
    o.hand.confirmDelete (true);

    // The manager's index, name and flat index must agree that nothing is current. An index left
    // at its old value could point at the preset that moved into the gap.
    EXPECT_EQ (o.lib.manager->currentIndex, -1);
    EXPECT_TRUE (o.lib.manager->currentPreset().name.isEmpty());
    EXPECT_EQ (o.lib.manager->currentFlatIndex(), -1);

    // So "+ SAVE" does not offer another preset's name to overwrite with this state.
    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    EXPECT_EQ (o.drawer.nameEditor.getText(), "My Preset");
    o.drawer.cancelEdit (true);

    // Deleting another preset keeps the current one.
    o.lib.manager->loadPreset ("C");
    o.hand.pressButton (o.row ("B"), PresetDrawer::deleteButton);
    o.hand.confirmDelete (true);
    // Checked by name and not by index, since removing B may shift C's position.
    EXPECT_EQ (o.lib.manager->currentPreset().name, "C");
}

TEST (PresetDrawerActions, TheDeleteQuestionNamesWhatItWouldDelete)
{
    Open o;

    // Paints into a new recorder on each call, so the texts belong to a single paint and an
    // earlier question cannot be found by mistake.
    auto paintedTexts = [&]
    {
        testing_support::PaintRecorder recorder;
        juce::Graphics g (recorder);
        o.drawer.paint (g);
        juce::StringArray texts;
        for (const auto& t : recorder.texts())
            texts.add (t.text);
        return texts;
    };

    o.hand.pressButton (o.row ("B"), PresetDrawer::deleteButton);
    ASSERT_EQ (o.drawer.confirmRow, o.row ("B"));
    auto texts = paintedTexts();
    const int question = texts.indexOf ("DELETE?");
    ASSERT_GE (question, 0);
    // The name is painted directly after the question. If nothing followed it, indexing past the
    // end of a StringArray would give an empty string, and the check would fail without a crash.
    EXPECT_EQ (texts[question + 1], "B");
    o.hand.confirmDelete (false);

    o.hand.pressButton (o.row ("F / G"), PresetDrawer::deleteButton);
    texts = paintedTexts();
    ASSERT_GE (texts.indexOf ("DELETE?"), 0);
    EXPECT_EQ (texts[texts.indexOf ("DELETE?") + 1], "F/G");   // the recorder drops spaces
    o.hand.confirmDelete (false);
}

TEST (PresetDrawerActions, ANewFolderComesIntoView)
{
    // Two root presets and more folders than the list shows: a new folder is listed after them.
    Library lib;
    // Written by hand to get 30 folders, F00 to F29, with the digits padded to two places. The
    // presets are listed ahead of the folders although their elements come last here.
    juce::String layout ("<PresetLayout version=\"2\">");
    for (int i = 0; i < 30; ++i)
        layout << "<Folder name=\"F" << juce::String (i).paddedLeft ('0', 2) << "\"/>";
    layout << "<Ref name=\"A\"/><Ref name=\"B\"/></PresetLayout>";
    lib.writeLibrary ({ "A", "B" }, layout);

    // Sets up the drawer by hand because Open would write the small library instead.
    PresetDrawer drawer (*lib.manager, {});
    DrawerHand hand (drawer);
    drawer.pinned = true;
    openLikeTheEditor (drawer);
    // The list must be longer than its area and start unscrolled. Otherwise the new row could be
    // in view without any scrolling, and the checks at the end would prove nothing.
    ASSERT_GT (drawer.maxScroll, 0);
    ASSERT_EQ (drawer.scroll, 0);

    hand.tap (drawer.layout().folderButton.getCentre());
    ASSERT_EQ (drawer.editMode, PresetDrawer::addingFolder);
    hand.enterName ("Evening");

    // With 2 presets and 30 folders at rows 0 to 31, the new folder is row 32, the last one and
    // the furthest from the starting view.
    const int row = hand.rowIndex ("Evening");
    ASSERT_EQ (row, (int) drawer.rows.size() - 1);
    const auto list = drawer.layout().list;
    const auto shown = drawer.rowBounds (row);
    // The whole row has to lie inside the list, so a row cut off at the top or bottom edge fails.
    EXPECT_GE (shown.getY(), list.getY());
    EXPECT_LE (shown.getBottom(), list.getBottom());
}

TEST (PresetDrawerActions, AFolderIsRenamedFromItsOwnNameEvenWithSlashesInIt)
{
    Open o;
    // A layout written elsewhere may hold a name with " / " in it.
    o.lib.manager->root.subfolders[0].name = "Dusk / Dawn";
    o.drawer.rebuildRows();
    ASSERT_GE (o.row ("Dusk / Dawn / G"), 0);

    // The label now has three parts split by " / " for only two folders, so the proposed name must
    // come from the folder itself and not from cutting up the label.
    o.hand.pressButton (o.row ("Dusk / Dawn / G"), PresetDrawer::renameButton);
    EXPECT_EQ (o.drawer.nameEditor.getText(), "G");
    o.drawer.cancelEdit (true);

    o.hand.pressButton (o.row ("Dusk / Dawn"), PresetDrawer::renameButton);
    EXPECT_EQ (o.drawer.nameEditor.getText(), "Dusk / Dawn");

    // Left as it is, it is not refused for the slashes it already had.
    o.hand.enterName ("Dusk / Dawn");
    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_TRUE (o.drawer.editError.isEmpty());
    EXPECT_EQ (o.lib.manager->root.subfolders[0].name, "Dusk / Dawn");
}

TEST (PresetDrawerActions, ClosingWithAnEditUnderWaySavesNothing)
{
    Open o;
    // Takes back the pin that Open sets, as this test is about closing.
    o.drawer.pinned = false;
    const auto filesBefore = o.lib.allFiles();

    o.hand.tap (o.drawer.layout().saveButton.getCentre());
    // Typed but not entered, so the name exists only in the field when Escape reaches the drawer.
    o.drawer.nameEditor.setText ("Never", false);
    EXPECT_TRUE (o.drawer.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

    EXPECT_EQ (o.drawer.editMode, PresetDrawer::notEditing);
    EXPECT_FALSE (o.drawer.nameEditor.isVisible());
    EXPECT_EQ (o.lib.allFiles(), filesBefore);
}

TEST (PresetDrawerActions, RenamingReportsOldAndNewNamesAndKeepsTheCurrentPreset)
{
    juce::StringArray renames;
    Open o ({ {}, {}, [&] (const juce::String& from, const juce::String& to) { renames.add (from + ">" + to); } });
    o.lib.manager->loadPreset ("C");

    o.tapRow ("F");
    o.hand.pressButton (o.row ("C"), PresetDrawer::renameButton);
    o.hand.enterName ("Creek");

    // Exactly one report, with the old name first.
    EXPECT_EQ (renames, juce::StringArray ("C>Creek"));
    EXPECT_EQ (o.lib.manager->currentPreset().name, "Creek");
    // The file's state is still the one C was saved with, so a rename carries the contents over
    // and does not save the current state again.
    EXPECT_EQ (o.lib.tagInFile ("Creek"), "C");
    EXPECT_FALSE (o.lib.file ("C").exists());
}

//==============================================================================
// The program starts at the same preset every time, whatever renames did to the file order.
TEST (PresetStartUp, EveryStartBeginsAtTheFirstPresetOfTheLayout)
{
    // Declared before both processors, so it is destroyed after them and covers the two starts
    // alike.
    testing_support::ScopedUserFolder user;
    juce::String first;

    {
        // Destroyed at the end of this block, before the second processor is made, as if the
        // program had been closed and started again.
        GloamwoodProcessor fresh;
        first = fresh.presetManager.currentPreset().name;
        EXPECT_EQ (first, "Init");
        EXPECT_EQ (fresh.presetManager.currentFlatIndex(), 0);

        // Renamed to sort last among the files.
        ASSERT_TRUE (fresh.presetManager.renamePreset ("Init", "Zz Init").wasOk());
    }

    // "Zz Init" would sort behind names with earlier letters, yet it is still at flat index 0, so
    // the start follows the layout and not the order of the files.
    GloamwoodProcessor again;
    EXPECT_EQ (again.presetManager.currentPreset().name, "Zz Init");
    EXPECT_EQ (again.presetManager.currentFlatIndex(), 0);

    // The same rule without the processor: M was saved first and leads the layout, while B comes
    // first by file name. After the restart M is current.
    Library lib;
    lib.save ("M");
    lib.save ("B");
    lib.restart();
    EXPECT_EQ (lib.manager->currentPreset().name, "M");

    // With no presets at all there is nothing to start at, and the index says so with -1 and not
    // 0.
    Library empty;
    EXPECT_EQ (empty.manager->currentIndex, -1);
}
