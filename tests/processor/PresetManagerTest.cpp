/*
 * Drives a preset manager against real files in a fresh per-user folder and checks what ends up on
 * disk as well as what it holds in memory. Most tests save presets through the rig, change
 * something by a manager call, a direct edit of its fields or a file written behind its back, then
 * compare the two sides. Calling restart brings up a manager that knows just what the files say,
 * which shows whether a change was really stored. Three views must agree in the end: the list of
 * presets, the folder tree that refers to them by name, and the layout file. Many cases make a
 * write fail on purpose, because a failure has to be reported and must leave existing files and
 * entries as they were.
 */
#include <gtest/gtest.h>

#include "processor/FactoryPresets.h"
#include "processor/PresetManager.h"
#include "processor/XmlText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PresetLibraryRig.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestHelpers.h"

#include <memory>

using core::PresetFolder;
using core::PresetManager;
using testing_support::ScopedUserFolder;

namespace
{
    // A manager on a fresh per-user folder whose hooks capture and record plain test states.
    struct Library : testing_support::PresetLibraryRig
    {
        Library() : PresetLibraryRig ("s0") {}

        // Reads the file itself, not the manager, so the answer shows what was written. A file
        // that is absent or does not parse gives "(unreadable)", which stays distinct from a
        // preset without a tag, where the result is an empty string.
        juce::String tagInFile (const juce::String& name) const
        {
            auto xml = juce::parseXML (file (name));
            return xml != nullptr ? xml->getStringAttribute ("tag") : juce::String ("(unreadable)");
        }

        // Gives the names in folder-tree order, which can differ from the order of the preset list
        // that presetNames returns.
        std::vector<juce::String> flat() const
        {
            std::vector<juce::String> list;
            PresetFolder::flattenRefs (manager->root, list);
            return list;
        }

        // Lists names in the manager's own order: sorted after a start, and in the order of saving
        // while it runs.
        juce::StringArray presetNames() const
        {
            juce::StringArray names;
            for (const auto& p : manager->presets)
                names.add (p.name);
            return names;
        }

        // Every file anywhere under the per-user folder, relative to it, sorted.
        juce::StringArray allFiles() const
        {
            juce::StringArray names;
            for (const auto& f : user.root().findChildFiles (juce::File::findFiles, true, "*"))
                names.add (f.getRelativePathFrom (user.root()));
            // Directory listings come in no guaranteed order, so two snapshots can be compared
            // only once sorted. The argument false makes the sort case-sensitive.
            names.sort (false);
            return names;
        }
    };

    // Puts a file on disk without telling the manager. The parent is created first because a fresh
    // library may have no presets folder yet. A failed ASSERT here leaves this helper alone: the
    // test is marked as failed but its next lines still run.
    void writeText (const juce::File& f, const char* text)
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text, false, false, "\r\n"));
    }

    // JUCE counts months from 0, so this is 1 January 2001. It has no fraction of a second that a
    // file system could round away, so it can be compared for equality after a round trip.
    const juce::Time longAgo (2001, 0, 1, 0, 0);
}

//==================================================================================================
TEST (PresetLibrary, SavedPresetsComeBackAtTheNextStartInTheirFolders)
{
    Library lib;
    ASSERT_TRUE (lib.manager->createFolder ({}, "Night").wasOk());
    lib.save ("Dusk 1.5");
    lib.save ("Owl", { 0 });
    lib.save ("Gale", { 0, 5 }); // the first folder has no subfolders: goes to the root

    auto& again = lib.restart();
    // The save order was Dusk 1.5, Owl, Gale; after a start the list is sorted by name.
    EXPECT_EQ (lib.presetNames(), juce::StringArray ({ "Dusk 1.5", "Gale", "Owl" }));
    EXPECT_EQ (lib.tagInFile ("Dusk 1.5"), "Dusk 1.5");
    ASSERT_EQ (again.root.subfolders.size(), 1u);
    EXPECT_EQ (again.root.subfolders[0].name, "Night");
    // Gale asked for path { 0, 5 }. Index 0 is Night, but 5 names nothing inside it, so the preset
    // falls back to the root and not to the nearest folder that exists.
    EXPECT_EQ (again.root.refs, (std::vector<juce::String> { "Dusk 1.5", "Gale" }));
    EXPECT_EQ (again.root.subfolders[0].refs, (std::vector<juce::String> { "Owl" }));
}

TEST (PresetLibrary, SavingUnderAnExistingNameRewritesOnlyThatFile)
{
    Library lib;
    lib.save ("A");
    lib.save ("B");
    const auto layout = lib.dir().getChildFile (PresetManager::layoutFileName);
    // Both files are dated back to 2001, so any later write to them would show as a newer time,
    // even one that stored the same bytes.
    ASSERT_TRUE (layout.setLastModificationTime (longAgo));
    ASSERT_TRUE (lib.file ("B").setLastModificationTime (longAgo));

    lib.nextState = "A, second take";
    // No folder exists at { 0, 1 }, and for a name already in the library the path has no effect:
    // A keeps its place before B.
    ASSERT_TRUE (lib.manager->savePreset ("A", { 0, 1 }).wasOk());

    EXPECT_EQ (lib.tagInFile ("A"), "A, second take");
    EXPECT_EQ (lib.manager->currentPreset().name, "A");
    EXPECT_EQ (lib.flat(), (std::vector<juce::String> { "A", "B" }));
    EXPECT_EQ (layout.getLastModificationTime(), longAgo) << "the layout is not rewritten";
    EXPECT_EQ (lib.file ("B").getLastModificationTime(), longAgo) << "other presets are not rewritten";
}

TEST (PresetLibrary, StepWrapsRoundTheFlatOrder)
{
    Library lib;
    for (auto* n : { "P0", "P1", "P2", "P3", "P4" })
        lib.save (n);

    // With five presets, P1 plus 7 is 8, which wraps to 3, and P2 minus 12 is -10, which wraps to
    // 0. Starting from no preset (index -1) is a case of its own: one step back must give the last
    // preset, where plain arithmetic would take -2 to P3.
    const struct { const char* from; int delta; const char* to; } cases[] = {
        { "P4", 1, "P0" }, { "P0", -1, "P4" }, { "P1", 7, "P3" }, { "P2", -12, "P0" }, { "P3", 0, "P3" },
        { nullptr, 1, "P0" }, { nullptr, -1, "P4" }, { nullptr, 0, "P4" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from != nullptr ? c.from : "(none)") + " " + juce::String (c.delta));
        // The index is set directly because loading the starting preset would call the apply hook
        // and add to the list checked below.
        lib.manager->currentIndex = c.from != nullptr ? lib.manager->indexOf (c.from) : -1;
        lib.applied.clear();
        lib.manager->stepPreset (c.delta);
        EXPECT_EQ (lib.manager->currentPreset().name, c.to);
        // Exactly one apply is expected per step, also for a step of 0, which applies the current
        // preset again.
        EXPECT_EQ (lib.applied, juce::StringArray (c.to));
    }
}

TEST (PresetLibrary, LoadAppliesThroughTheHookAndUnknownNamesDoNothing)
{
    Library lib;
    lib.save ("A");
    lib.save ("B");

    lib.manager->loadPreset ("A");
    EXPECT_EQ (lib.applied, juce::StringArray ("A"));
    EXPECT_EQ (lib.manager->currentPreset().name, "A");

    // An unknown name must not reach the hook, so the list still holds the single entry from
    // loading A, and the current preset does not move.
    lib.manager->loadPreset ("nope");
    EXPECT_EQ (lib.applied, juce::StringArray ("A"));
    EXPECT_EQ (lib.manager->currentPreset().name, "A");
}

TEST (PresetLibrary, DeletingAFolderHandsItsContentsToItsParent)
{
    // The tree is built by hand in memory: P holds ref C and the folders Y, F and Z, while F holds
    // refs A and B and the folder X. Deleting works on names in the tree, so no preset files are
    // needed.
    Library lib;
    auto& m = *lib.manager;
    PresetFolder parent;
    parent.name = "P";
    parent.refs = { "C" };
    for (auto* n : { "Y", "F", "Z" })
    {
        PresetFolder f;
        f.name = n;
        parent.subfolders.push_back (f);
    }
    parent.subfolders[1].refs = { "A", "B" };
    PresetFolder x;
    x.name = "X";
    parent.subfolders[1].subfolders.push_back (x);
    m.root.subfolders.push_back (parent);

    // Path { 0, 1 } means the first folder of the root, then its second subfolder, which is F.
    ASSERT_TRUE (m.deleteFolder ({ 0, 1 }).wasOk());

    const auto& p = m.root.subfolders[0];
    // The contents of F go after what the parent already holds. C stays ahead of A and B, and X
    // lands behind Z, not in the gap that F left.
    EXPECT_EQ (p.refs, (std::vector<juce::String> { "C", "A", "B" }));
    ASSERT_EQ (p.subfolders.size(), 3u);
    EXPECT_EQ (p.subfolders[0].name, "Y");
    EXPECT_EQ (p.subfolders[1].name, "Z");
    EXPECT_EQ (p.subfolders[2].name, "X");

    // An empty path is the root, which cannot be deleted, and index 9 is out of range. Both are
    // refused with a failed result.
    EXPECT_FALSE (m.deleteFolder ({}).wasOk());
    EXPECT_FALSE (m.deleteFolder ({ 0, 9 }).wasOk());
}

TEST (PresetLibrary, LayoutReadingKeepsDocumentOrderAndReadsFlagsAndVersion)
{
    Library lib;
    writeText (lib.file ("a"), "<GloamwoodState/>");
    writeText (lib.file ("b"), "<GloamwoodState/>");
    writeText (lib.file ("c"), "<GloamwoodState/>");
    // Each entry covers one reading rule. Ghost has no preset file, b sits under an element name
    // the reader does not treat as a placement, and the four folders spell the expanded flag as "
    // yes", "no", not at all and empty.
    writeText (lib.dir().getChildFile ("_layout.xml"),
               "<PresetLayout>"
               "<Ref name='c'/><Folder name='F1' expanded=' yes'><Ref name='a'/></Folder>"
               "<Ref name='ghost'/><Other name='b'/><Folder name='F2' expanded='no'/>"
               "<Folder name='F3'/><Folder name='F4' expanded=''/><Seeded name='Init'/>"
               "</PresetLayout>");

    auto& m = lib.restart();
    EXPECT_EQ (m.layoutVersion, 1) << "no version attribute reads as version 1";
    EXPECT_EQ (m.seeded, juce::StringArray ("Init"));
    // c keeps its place from the document. b counts as unplaced and is added at the end, while a
    // is already placed inside F1 and so is not added to the root.
    EXPECT_EQ (m.root.refs, (std::vector<juce::String> { "c", "b" })) << "missing refs dropped, unplaced presets appended";
    ASSERT_EQ (m.root.subfolders.size(), 4u);
    // Leading spaces are skipped before the first letter decides, so " yes" is true. A missing
    // attribute means expanded, but one that is present and empty means collapsed.
    const bool expanded[] = { true, false, true, false };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (m.root.subfolders[i].expanded, expanded[i]) << m.root.subfolders[i].name;
    EXPECT_EQ (m.root.subfolders[0].refs, (std::vector<juce::String> { "a" }));
}

TEST (PresetLibrary, LayoutFileIsWrittenInTheLibrarysFormat)
{
    Library lib;
    lib.save ("Solo");
    ASSERT_TRUE (lib.manager->createFolder ({}, "").wasOk());
    // These two edits go straight into the manager's fields, so the file does not know of them
    // until writeLayout runs.
    lib.manager->root.subfolders[0].expanded = false;
    lib.manager->seeded.add ("Init");
    ASSERT_TRUE (lib.manager->writeLayout().wasOk());

    const auto text = lib.dir().getChildFile ("_layout.xml").loadFileAsString();
    // The whole text is compared, so attribute order, indentation and CRLF line ends all count.
    // Folders come before refs and seeded names last, and the empty name given to createFolder is
    // stored as "New Folder".
    EXPECT_EQ (text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                     "<PresetLayout version=\"2\">\r\n"
                     "  <Folder name=\"New Folder\" expanded=\"0\"/>\r\n"
                     "  <Ref name=\"Solo\"/>\r\n"
                     "  <Seeded name=\"Init\"/>\r\n"
                     "</PresetLayout>\r\n");
}

TEST (PresetLibrary, FilesLoadInTheSameOrderOnEveryPlatform)
{
    Library lib;
    for (auto* n : { "b", "c", "A", "B2", "a1" })
        writeText (lib.file (n), "<GloamwoodState/>");

    lib.restart();
    // Case is ignored in the ordering. Sorting by character code would put B2 before a1 and give
    // A, B2, a1, b, c.
    EXPECT_EQ (lib.presetNames(), juce::StringArray ({ "A", "a1", "b", "B2", "c" }));
    EXPECT_EQ (lib.flat(), (std::vector<juce::String> { "A", "a1", "b", "B2", "c" }));
    // After a start the first preset in the list is the current one.
    EXPECT_EQ (lib.manager->currentPreset().name, "A");
}

//==================================================================================================
// Names typed by the user never reach outside the presets folder or replace another file.
TEST (PresetLibrary, UnsafeNamesAreRejectedWithAMessageAndWriteNothing)
{
    // With ".xml" added, 252 characters make a file name of 256, one more than the 255 that common
    // file systems allow.
    const juce::String tooLong = juce::String::repeatedString ("w", 252);

    // The groups are path separators, names made of dots alone, the layout's own name in either
    // case, Windows device names (also with an extension or a trailing space), characters that
    // Windows forbids in file names, a control character, and blank names.
    const char* const names[] = {
        "../osc", "/abs/x", "a/b", "a\\b", "..", ".", "...", "_layout", "_LAYOUT", "CON", "nul.txt",
        "com1", "Lpt9 ", "a:b", "what?", "x*y", "<tag>", "pipe|d", "quote\"", "tab\there", "", "   ",
    };

    Library lib;
    lib.save ("Keep");
    // The snapshot covers the whole per-user folder, so a file that escaped the presets folder
    // through ".." but stayed under that root would show up too.
    const auto before = lib.allFiles();

    for (const auto& name : [&] { juce::StringArray a (names, (int) std::size (names)); a.add (tooLong); return a; }())
    {
        SCOPED_TRACE (name.quoted().toStdString());
        auto& m = *lib.manager;

        const auto saved = m.savePreset (name, {});
        EXPECT_TRUE (saved.failed());
        EXPECT_TRUE (saved.getErrorMessage().isNotEmpty());

        const auto renamed = m.renamePreset ("Keep", name);
        EXPECT_TRUE (renamed.failed());
        EXPECT_TRUE (renamed.getErrorMessage().isNotEmpty());

        if (name.isNotEmpty()) // an empty folder name means "New Folder"
            EXPECT_TRUE (m.createFolder ({}, name).failed());

        // Checked inside the loop so that the trace names the input that got through.
        EXPECT_EQ (lib.presetNames(), juce::StringArray ("Keep"));
        EXPECT_TRUE (m.root.subfolders.empty());
    }

    EXPECT_EQ (lib.allFiles(), before);
    // An absolute path would land outside the folder that allFiles lists, so it needs a check of
    // its own.
    EXPECT_FALSE (juce::File ("/abs/x.xml").exists());
    EXPECT_EQ (lib.tagInFile ("Keep"), "Keep");
}

TEST (PresetLibrary, OrdinaryNamesAreAccepted)
{
    Library lib;
    // Near misses of the rejected names: CONSOLE merely begins with a device name, "..hidden" has
    // more than dots, and the ".5" in "Dusk 1.5" must not be taken for a file extension.
    for (auto* n : { "Dusk 1.5", "a-b_c (2)", "CONSOLE", "..hidden", "x.", "The, Trench!" })
    {
        SCOPED_TRACE (n);
        EXPECT_TRUE (PresetManager::checkName (n).wasOk());
        lib.save (n);
        EXPECT_TRUE (lib.file (n).existsAsFile());
    }

    // The bytes are UTF-8, which JUCE decodes correctly through fromUTF8; its plain char
    // constructor is meant for ASCII. The name is checked here without writing a file.
    EXPECT_TRUE (PresetManager::checkName (juce::String::fromUTF8 ("M\xc3\xbcnster \xe2\x98\x82")).wasOk());
}

TEST (PresetLibrary, ANameDifferingOnlyInCaseIsRefusedSoNoFileIsShared)
{
    Library lib;
    lib.save ("Dusk");
    lib.save ("Dawn");

    // Where the file system ignores case, Dusk.xml and DUSK.xml are one file, so the second preset
    // would overwrite the first.
    EXPECT_TRUE (lib.manager->savePreset ("DUSK", {}).failed());
    EXPECT_TRUE (lib.manager->renamePreset ("Dawn", "dusk").failed());
    EXPECT_TRUE (lib.manager->renamePreset ("Dawn", "DAWN").wasOk()) << "a preset may change its own case";
    // The renamed preset keeps its position in the list; the sorting seen after a start does not
    // happen here.
    EXPECT_EQ (lib.presetNames(), juce::StringArray ({ "Dusk", "DAWN" }));
}

TEST (PresetLibrary, NamesSetDirectlyAreStillCheckedBeforeAnyFileIsWritten)
{
    Library lib;
    lib.save ("Inside");

    // The drawer may edit names in place; the manager still refuses paths that leave the folder.
    lib.manager->presets[0].name = "../escape";
    // This pass takes the names from the list as they stand, without the checks made by savePreset
    // and renamePreset, so it has to check them itself.
    const auto r = lib.manager->writePresetFiles();
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (r.getErrorMessage().contains ("../escape")) << r.getErrorMessage();
    // Joined to the folder, "../escape" would give a file right beside the presets folder.
    EXPECT_FALSE (lib.dir().getSiblingFile ("escape.xml").exists());
    EXPECT_TRUE (lib.file ("Inside").existsAsFile()) << "a failed pass deletes nothing";
}

//==================================================================================================
TEST (PresetLibrary, RenameWritesTheNewFileThenRemovesTheOldOne)
{
    Library lib;
    lib.save ("Old");
    lib.save ("Other");

    ASSERT_TRUE (lib.manager->renamePreset ("Old", "New").wasOk());
    EXPECT_FALSE (lib.file ("Old").exists());
    // The tag was captured when the preset was saved as Old. A rename carries the stored state
    // over and does not capture a new one.
    EXPECT_EQ (lib.tagInFile ("New"), "Old");
    EXPECT_EQ (lib.flat(), (std::vector<juce::String> { "New", "Other" }));

    // A start from disk would bring back a preset called Old if its file or its entry in the
    // layout had survived.
    lib.restart();
    EXPECT_EQ (lib.presetNames(), juce::StringArray ({ "New", "Other" }));
}

TEST (PresetLibrary, RenameOntoAFileThatIsNotOursChangesNothing)
{
    Library lib;
    lib.save ("Mine");
    // Written after the manager started, so its preset list knows nothing of this name; the clash
    // can be found only by looking at the disk.
    writeText (lib.file ("Taken"), "not a preset at all");

    const auto r = lib.manager->renamePreset ("Mine", "Taken");
    EXPECT_TRUE (r.failed());
    EXPECT_TRUE (r.getErrorMessage().contains ("Taken.xml")) << r.getErrorMessage();
    EXPECT_EQ (lib.file ("Taken").loadFileAsString(), "not a preset at all");
    EXPECT_EQ (lib.tagInFile ("Mine"), "Mine");
    EXPECT_EQ (lib.presetNames(), juce::StringArray ("Mine"));
}

TEST (PresetLibrary, WhenTheNewFileCannotBeWrittenTheOldOneStays)
{
    Library lib;
    lib.save ("Old");

    // A folder stands where the new file would go: the write fails, so nothing is deleted.
    ASSERT_TRUE (lib.file ("Blocked").createDirectory());
    lib.manager->presets[0].name = "Blocked"; // as the drawer renames in place
    // The folder tree refers to presets by name, so an in-place rename has to change the ref along
    // with the preset.
    lib.manager->root.renameRef ("Old", "Blocked");

    EXPECT_TRUE (lib.manager->writePresetFiles().failed());
    EXPECT_EQ (lib.tagInFile ("Old"), "Old");
}

TEST (PresetLibrary, ARenameWhoseFileCannotBeWrittenIsUndone)
{
    Library lib;
    lib.save ("Old");

    // Take the folder away and put a file in its place: the checks pass, the write fails.
    const auto dir = lib.dir();
    const auto aside = dir.getSiblingFile ("Presets aside");
    ASSERT_TRUE (dir.moveFileTo (aside));
    ASSERT_TRUE (dir.replaceWithText ("in the way"));

    const auto r = lib.manager->renamePreset ("Old", "Fresh");

    // The real folder goes back before the checks, since the file checks below read from it.
    ASSERT_TRUE (dir.deleteFile());
    ASSERT_TRUE (aside.moveFileTo (dir));

    EXPECT_TRUE (r.failed());
    // The rename had to be undone in both places, in the preset list and in the folder tree.
    EXPECT_EQ (lib.manager->presets[0].name, "Old");
    EXPECT_EQ (lib.flat(), (std::vector<juce::String> { "Old" }));
    EXPECT_EQ (lib.tagInFile ("Old"), "Old");
    EXPECT_FALSE (lib.file ("Fresh").exists());
}

TEST (PresetLibrary, LongNamesThatFitAFileNameCanBeWritten)
{
    Library lib;
    // 251 characters plus ".xml" make exactly 255, the longest that fits.
    const auto name = juce::String::repeatedString ("w", 251);
    lib.save (name);
    EXPECT_EQ (lib.tagInFile (name), name);
    EXPECT_TRUE (lib.manager->renamePreset (name, name + "x").failed()) << "one more would not fit";
}

TEST (PresetLibrary, DeleteRemovesOnlyThatPresetsFile)
{
    Library lib;
    for (auto* n : { "A", "B", "C" })
        lib.save (n);
    // C is at index 2 and moves to 1 once B is gone. Keeping the index unchanged would leave it
    // past the end of the list.
    lib.manager->loadPreset ("C");

    ASSERT_TRUE (lib.manager->deletePreset ("B").wasOk());
    EXPECT_FALSE (lib.file ("B").exists());
    EXPECT_TRUE (lib.file ("A").existsAsFile());
    EXPECT_TRUE (lib.file ("C").existsAsFile());
    EXPECT_EQ (lib.manager->currentPreset().name, "C") << "the current preset stays current";
    EXPECT_EQ (lib.flat(), (std::vector<juce::String> { "A", "C" }));

    // The name is no longer in the library, so a second delete is reported as a failure.
    EXPECT_TRUE (lib.manager->deletePreset ("B").failed());
}

TEST (PresetLibrary, SavingSparesFilesTheManagerDidNotWriteOrCouldNotRead)
{
    Library lib;
    writeText (lib.file ("Broken"), "<GloamwoodState><PARAM></GloamwoodState>"); // does not parse: not loaded
    writeText (lib.file ("Cut Off"), "<GloamwoodState world=\"ice\""); // ends inside its root tag: not loaded
    lib.restart();
    EXPECT_LT (lib.manager->indexOf ("Cut Off"), 0);
    lib.save ("A");

    writeText (lib.file ("Dropped In"), "<GloamwoodState tag='hand made'/>"); // copied in while running
    lib.save ("B");
    ASSERT_TRUE (lib.manager->deletePreset ("A").wasOk());
    // Saving and deleting have already touched the folder; this runs the full pass over the
    // presets as well, and none of the three may disturb files the manager has no entry for.
    ASSERT_TRUE (lib.manager->writePresetFiles().wasOk());

    EXPECT_EQ (lib.file ("Broken").loadFileAsString(), "<GloamwoodState><PARAM></GloamwoodState>");
    EXPECT_EQ (lib.file ("Cut Off").loadFileAsString(), "<GloamwoodState world=\"ice\"");
    EXPECT_EQ (lib.tagInFile ("Dropped In"), "hand made");
    EXPECT_FALSE (lib.file ("A").exists());

    // A new preset may not take the name of a file that is there but not ours.
    EXPECT_TRUE (lib.manager->savePreset ("Broken", {}).failed());
    EXPECT_EQ (lib.file ("Broken").loadFileAsString(), "<GloamwoodState><PARAM></GloamwoodState>");
}

TEST (PresetLibrary, PresetsWrittenByAnotherInstanceSurvive)
{
    Library lib;
    lib.save ("Shared");

    // A second instance (another plug-in window) starts on the same library.
    PresetManager other ("Gloamwood", "GloamwoodState");
    // Every state this instance captures is tagged "theirs", which shows afterwards who wrote a
    // file. It never needs to apply one, so that hook is empty.
    other.setStateHooks ([] { auto x = std::make_unique<juce::XmlElement> ("GloamwoodState"); x->setAttribute ("tag", "theirs"); return x; },
                         [] (const juce::XmlElement&) {});
    ASSERT_TRUE (other.savePreset ("Theirs", {}).wasOk());
    // The first manager still holds its own earlier state for Shared, so its memory and the disk
    // now differ.
    ASSERT_TRUE (other.savePreset ("Shared", {}).wasOk()); // overwrites the shared file

    lib.save ("Mine");
    // Deleting succeeds for this manager even though the file is kept, because the content on disk
    // is not what it wrote.
    ASSERT_TRUE (lib.manager->deletePreset ("Shared").wasOk());

    EXPECT_EQ (lib.tagInFile ("Theirs"), "theirs");
    EXPECT_EQ (lib.tagInFile ("Shared"), "theirs") << "changed by the other instance: not deleted";
    EXPECT_EQ (lib.tagInFile ("Mine"), "Mine");
}

TEST (PresetLibrary, AFailedWriteIsReportedNotShownAsSuccess)
{
    Library lib;
    // A file where the presets folder should be: nothing can be written.
    lib.dir().getParentDirectory().createDirectory();
    ASSERT_TRUE (lib.dir().replaceWithText ("in the way"));

    const auto currentBefore = lib.manager->currentIndex;
    const auto saved = lib.manager->savePreset ("Lost", {});
    EXPECT_TRUE (saved.failed());
    EXPECT_TRUE (saved.getErrorMessage().isNotEmpty());

    // A preset that never reached the disk is not kept either: nothing stands in the library for
    // a save that failed, and the current preset is the one before.
    EXPECT_LT (lib.manager->indexOf ("Lost"), 0);
    EXPECT_TRUE (lib.manager->root.refs.empty());
    EXPECT_EQ (lib.manager->currentIndex, currentBefore);
    EXPECT_TRUE (lib.manager->writeLayout().failed());
    EXPECT_TRUE (lib.manager->createFolder ({}, "F").failed());
}

// Files nobody could have saved from the program: nested past any parser's stack, or carrying a
// document type whose entities expand forever. They are skipped, logged, and never touched.
TEST (PresetLibrary, HostileFilesAreSkippedLoggedAndLeftAsTheyAre)
{
    Library lib;
    // (Short names, so that the files stay under the size caps and reach the parser.)
    const auto deep = "<GloamwoodState>" + juce::String::repeatedString ("<a>", 100000)
                    + juce::String::repeatedString ("</a>", 100000) + "</GloamwoodState>";
    const auto deepFolders = "<PresetLayout version=\"2\">" + juce::String::repeatedString ("<Folder name=\"F\">", 100000)
                           + juce::String::repeatedString ("</Folder>", 100000) + "</PresetLayout>";
    // The entity e contains a reference to itself, so expanding it would never end.
    const char* entities = "<!DOCTYPE GloamwoodState [<!ENTITY e \"x&e;\">]><GloamwoodState tag=\"&e;\"/>";

    ASSERT_TRUE (lib.dir().createDirectory().wasOk());
    ASSERT_TRUE (lib.file ("Deep").replaceWithText (deep));
    ASSERT_TRUE (lib.file ("Entities").replaceWithText (entities));
    ASSERT_TRUE (lib.dir().getChildFile ("_layout.xml").replaceWithText (deepFolders));
    writeText (lib.file ("Plain"), "<GloamwoodState tag=\"plain\"/>");

    // Capturing starts before the restart, because the files are read and the skips logged during
    // it.
    testing_support::ScopedLogCapture log;
    lib.restart();
    EXPECT_EQ (lib.presetNames(), juce::StringArray ("Plain"));
    // The layout could not be read, so Plain counts as unplaced and goes to the root.
    EXPECT_EQ (lib.flat(), (std::vector<juce::String> { "Plain" }));
    // One line is expected per file; more would mean that the same file was reported twice.
    EXPECT_EQ (log.linesWith ({ "Deep.xml", "skipped", "nested deeper than 64" }).size(), 1) << log.lines().joinIntoString ("\n");
    EXPECT_EQ (log.linesWith ({ "Entities.xml", "skipped", "document type" }).size(), 1);
    EXPECT_EQ (log.linesWith ({ "_layout.xml", "nested deeper than 64" }).size(), 1);

    // Saving writes a new layout; the unreadable one is kept beside it, and the presets stay.
    lib.save ("New");
    EXPECT_EQ (lib.file ("Deep").loadFileAsString(), deep);
    EXPECT_EQ (lib.file ("Entities").loadFileAsString(), entities);
    EXPECT_EQ (lib.dir().getChildFile ("_layout.xml.unreadable").loadFileAsString(), deepFolders);

    // This start reads the layout written by the save, which replaced the one nested too deep.
    lib.restart();
    EXPECT_EQ (lib.presetNames(), juce::StringArray ({ "New", "Plain" }));
}

// Read as JUCE reads text files: a byte-order mark, or UTF-16 in either byte order.
TEST (PresetLibrary, PresetFilesWithAByteOrderMarkOrInUtf16Load)
{
    Library lib;
    const juce::String text ("<GloamwoodState tag=\"marked\"/>\r\n");

    juce::MemoryOutputStream utf8;
    // The three bytes are the UTF-8 byte-order mark, written raw ahead of the text.
    utf8.write ("\xef\xbb\xbf", 3);
    utf8 << text;

    juce::MemoryOutputStream little, big;
    // The same mark comes out as FF FE from the little-endian write and as FE FF from the
    // big-endian one, which is how a reader tells the two apart.
    little.writeShort ((short) 0xfeff);
    big.writeShortBigEndian ((short) 0xfeff);
    // Writing one 16-bit unit per character is enough because the text is plain ASCII; characters
    // beyond 0xFFFF would need a surrogate pair.
    for (auto c = text.getCharPointer(); ! c.isEmpty();)
    {
        const auto ch = (short) c.getAndAdvance();
        little.writeShort (ch);
        big.writeShortBigEndian (ch);
    }

    ASSERT_TRUE (lib.dir().createDirectory().wasOk());
    ASSERT_TRUE (lib.file ("Eight").replaceWithData (utf8.getData(), utf8.getDataSize()));
    ASSERT_TRUE (lib.file ("Little").replaceWithData (little.getData(), little.getDataSize()));
    ASSERT_TRUE (lib.file ("Big").replaceWithData (big.getData(), big.getDataSize()));

    lib.restart();
    EXPECT_EQ (lib.presetNames(), juce::StringArray ({ "Big", "Eight", "Little" }));

    for (auto* name : { "Big", "Eight", "Little" })
    {
        lib.manager->loadPreset (name);
        EXPECT_EQ (lib.applied[lib.applied.size() - 1], "marked") << name;
    }
}

// In a read-only presets folder nothing can be written, the 37 factory presets included (their
// failures go to the log at start-up). Saving one preset reports that preset's failure alone.
TEST (PresetLibrary, SavingIntoAReadOnlyFolderReportsOnlyThatPresetsFailure)
{
    Library lib;
    testing_support::ScopedReadOnlyFolder locked (lib.dir());
    // If the folder could still be written to, the saves below would succeed and the test would
    // prove nothing, so it stops here.
    ASSERT_TRUE (locked.isReadOnly());

    testing_support::ScopedLogCapture log;
    lib.restart();
    lib.manager->seedFactoryPresets (gloam::factoryPresetTable());
    // Factory presets stay in the list although their files could not be written, unlike a user's
    // save, which is undone when it fails.
    EXPECT_EQ (lib.manager->presets.size(), 37u);
    EXPECT_FALSE (log.linesWith ({ "OPEN MOOR.xml" }).isEmpty()) << "start-up failures are logged";

    lib.nextState = "mine";
    const auto r = lib.manager->savePreset ("Mine", {});
    ASSERT_TRUE (r.failed());
    EXPECT_TRUE (r.getErrorMessage().contains ("Mine.xml")) << r.getErrorMessage();
    // A single line in the message means a single failure; the 37 others would each have added to
    // it.
    EXPECT_EQ (juce::StringArray::fromLines (r.getErrorMessage()).size(), 1) << r.getErrorMessage();
    EXPECT_FALSE (r.getErrorMessage().contains ("OPEN MOOR"));

    // The other failures are not lost: they are logged, and tried again with the next change.
    EXPECT_FALSE (log.linesWith ({ "SATELLITE PASS.xml" }).isEmpty());
}

// The layout is nested as deep as the folders: folders stop at 16 levels, so every layout the
// program writes stays far inside what the reader accepts.
TEST (PresetLibrary, FoldersNestAtMostSixteenDeepAndTheDeepestLayoutReadsBack)
{
    Library lib;
    // Starts empty, which is the root. Each round creates a folder at the path and then steps into
    // it by adding a 0, so after 16 rounds the path holds 16 zeros and points at the deepest one.
    std::vector<int> path;

    for (int depth = 1; depth <= PresetManager::maxFolderDepth; ++depth)
    {
        ASSERT_TRUE (lib.manager->createFolder (path, "Level " + juce::String (depth)).wasOk()) << depth;
        path.push_back (0);
    }

    const auto refused = lib.manager->createFolder (path, "Too Deep");
    EXPECT_TRUE (refused.failed());
    EXPECT_EQ (refused.getErrorMessage(), "Folders can be nested at most 16 deep.");

    lib.save ("Bottom", path);
    lib.restart();

    auto* deepest = lib.manager->folderAt (path);
    ASSERT_NE (deepest, nullptr);
    EXPECT_EQ (deepest->name, "Level 16");
    EXPECT_EQ (deepest->refs, (std::vector<juce::String> { "Bottom" }));
    // The layout has its root element above the folders and a Ref inside the deepest, so 16
    // folders make 18 levels, well below the reader's limit.
    EXPECT_LT (PresetManager::maxFolderDepth + 2, core::maxXmlNesting);
}

TEST (PresetLibrary, MoveAndRenameFolderUpdateTheLayout)
{
    Library lib;
    ASSERT_TRUE (lib.manager->createFolder ({}, "F").wasOk());
    lib.save ("A");
    lib.save ("B");
    lib.save ("C", { 0 });

    // Position 0 puts B ahead of C, which was saved into the folder. The 99 used for A is past the
    // end and is taken as the last place, giving B, C, A.
    ASSERT_TRUE (lib.manager->movePreset ("B", { 0 }, 0).wasOk());
    ASSERT_TRUE (lib.manager->movePreset ("A", { 0 }, 99).wasOk());
    ASSERT_TRUE (lib.manager->renameFolder ({ 0 }, "Night").wasOk());
    EXPECT_TRUE (lib.manager->renameFolder ({ 0 }, "a/b").failed());
    // The empty path is the root, which has no name to change.
    EXPECT_TRUE (lib.manager->renameFolder ({}, "Top").failed());
    EXPECT_TRUE (lib.manager->movePreset ("nobody", { 0 }, 0).failed());

    // The three refused calls must have left no trace, so the reloaded tree shows only the changes
    // that succeeded.
    auto& m = lib.restart();
    ASSERT_EQ (m.root.subfolders.size(), 1u);
    EXPECT_EQ (m.root.subfolders[0].name, "Night");
    EXPECT_EQ (m.root.subfolders[0].refs, (std::vector<juce::String> { "B", "C", "A" }));
    EXPECT_TRUE (m.root.refs.empty());
}
