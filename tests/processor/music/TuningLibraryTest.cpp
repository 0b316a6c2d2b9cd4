/*
 * Exercises the store of user tunings: importing Scala text, adding tunings from a saved state,
 * writing and reading their XML, removing them and loading them after a restart. A Session pairs a
 * UserTuningList, which holds the registered systems, with a TuningLibrary that fills it and
 * mirrors it to the tunings folder. A second Session on the same folder stands for the next
 * program start, as only the files carry over. The fixture gives its tests a user folder of their
 * own. The UserTuningXml tests need no library, and the closing tests cover threads and the audio
 * thread's lookups.
 */
#include <gtest/gtest.h>

#include "processor/music/TuningLibrary.h"
#include "processor/music/TuningText.h"
#include "tests/support/DecimalCommaLocale.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/RealtimeGuard.h"
#include "tests/support/TestHelpers.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
    using testing_support::ScopedUserFolder;

    // In Scala text the first line is the name, the second the number of pitches, then come the
    // pitches, with a dot for cents and a slash for ratios. The last pitch is the period, so these
    // five pitches make the degrees 0, 240, 480, 720 and 960 with a period of 1200.
    const juce::String slendro = "Slendro\n5\n240.0\n480.0\n720.0\n960.0\n2/1\n";
    const juce::String pelog = "Pelog\n7\n120.0\n270.0\n540.0\n670.0\n785.0\n950.0\n2/1\n";
    const juce::String justMajor = "Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
    // The bare dot matters: "100." is a pitch in cents, while a number without a dot or slash
    // would be read as a ratio.
    const juce::String twelveTet = "12 EDO\n12\n100.\n200.\n300.\n400.\n500.\n600.\n700.\n800.\n900.\n1000.\n1100.\n2/1\n";

    // A Scala text of n equal steps, named as given: a distinct tuning for every n.
    juce::String equalSteps (int n, const juce::String& name)
    {
        // The loop below writes only n - 1 pitches, since the closing 2/1 is the nth. For n = 5 it
        // writes 240, 480, 720 and 960, the very pitches of slendro above, so a test that wants a
        // tuning different from slendro must use another n.
        juce::String s = name + "\n" + juce::String (n) + "\n";
        for (int i = 1; i < n; ++i)
            s << tuningtext::fixed (1200.0 * i / n, 6) << "\n";
        return s + "2/1\n";
    }

    // A user's per-user folder with a library over its own list, as one run of the program has.
    struct Session
    {
        // The library is built on a reference to this list, so the list has to be declared first:
        // members are made in order of declaration and destroyed in reverse.
        std::unique_ptr<UserTuningList> list = std::make_unique<UserTuningList>();
        std::unique_ptr<TuningLibrary> library = std::make_unique<TuningLibrary> (*list, TuningLibrary::defaultFolder());

        // Returns the tuning's index among all systems, built-in ones included. A failed import is
        // reported with the library's reason, but the test runs on with -1, because EXPECT does
        // not stop it.
        int import (const juce::String& scl, const juce::String& kbm = {}, const juce::String& fallback = "file")
        {
            juce::String error;
            const int index = library->importTuning (scl, kbm, fallback, error);
            EXPECT_GE (index, 0) << error;
            return index;
        }

        // Takes the overall index, not the position in the list. After a miss it still has to
        // return a reference, so it reports the failure and hands out tuningSystemAt (0) instead
        // of dereferencing null.
        const TuningSystem& system (int index) const
        {
            const auto* s = list->systemAt (index);
            EXPECT_NE (s, nullptr) << index;
            return s != nullptr ? *s : tuningSystemAt (0);
        }
    };

    juce::StringArray namesIn (const juce::File& folder)
    {
        // The search does not enter subfolders but does list them, so a stray folder shows up as
        // well as a stray file.
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // This sort minds case and compares character by character. A space comes before a dot,
        // which is why the tests expect "Slendro 2.scl" ahead of "Slendro.scl".
        names.sort (false);
        return names;
    }

    std::vector<std::string> modeNames (const TuningSystem& system)
    {
        // Copies the text into strings of its own, because the names in a TuningSystem are plain
        // pointers and the restart test compares them after the first Session is gone.
        std::vector<std::string> names;
        for (const auto& m : system.modes)
            names.push_back (m.name);
        return names;
    }

    juce::String fileText (const juce::File& f) { return f.loadFileAsString(); }

    class TuningLibraryTest : public ::testing::Test
    {
    protected:
        ScopedUserFolder user;
        // Asks for the folder anew on each call instead of keeping it, so that it follows a second
        // ScopedUserFolder when a test nests one.
        juce::File folder() const { return TuningLibrary::defaultFolder(); }
    };

    //==============================================================================================
    TEST_F (TuningLibraryTest, FolderIsTheMakersTunings)
    {
        EXPECT_EQ (TuningLibrary::defaultFolder(), user.root().getChildFile ("Larkspindle").getChildFile ("tunings"));
    }

    TEST_F (TuningLibraryTest, ImportStoresTheTuningAndItsScalaTextWithCrLf)
    {
        Session run;
        const int index = run.import (slendro);
        // User tunings are numbered straight after the built-in ones, so the first import gets the
        // index numBuiltInTuningSystems.
        EXPECT_EQ (index, numBuiltInTuningSystems);

        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Slendro.scl", "Slendro.tuning.xml"));

        // Read as raw bytes so that the line ends are compared as they stand in the file.
        juce::MemoryBlock scl;
        ASSERT_TRUE (folder().getChildFile ("Slendro.scl").loadFileAsData (scl));
        EXPECT_EQ (scl.toString(), slendro.replace ("\n", "\r\n"));

        const auto xmlText = fileText (folder().getChildFile ("Slendro.tuning.xml"));
        EXPECT_TRUE (xmlText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<UserTuning")) << xmlText;
        // With each CR LF pair taken out, a line feed that is left over would be one written
        // without its carriage return.
        EXPECT_FALSE (xmlText.replace ("\r\n", "").containsChar ('\n'));
        // The file lists the implied 0 first and writes four decimals. The closing 2/1 is missing
        // from the list because it is the period and not a degree.
        EXPECT_EQ (juce::parseXML (xmlText)->getStringAttribute ("degrees"), "0.0000,240.0000,480.0000,720.0000,960.0000");

        const auto& s = run.system (index);
        EXPECT_STREQ (s.name, "Slendro");
        EXPECT_STREQ (s.shortName, "SLENDRO");
        EXPECT_EQ (s.table.degreeCount, 5);
        // The modes live in two places, the list's system and the library's entry, and both must
        // have the same number.
        EXPECT_EQ (s.modes.size(), (int) run.library->entryFor (index)->system.modes.size());
        EXPECT_EQ (run.library->userTuningIndices(), std::vector<int> { index });
    }

    TEST_F (TuningLibraryTest, ImportErrorsRegisterAndWriteNothing)
    {
        Session run;
        const struct
        {
            juce::String scl, kbm, error;
        } cases[] {
            { "d\n0\n", "", "Scale has no pitches" },
            { "d\n2\nnan.\n2/1\n", "", "Bad pitch on line 1: 'nan.'" },
            { twelveTet, "0\n0\n127\n60\n69\n440.0\n7\n", "Formal octave degree must be 0 or the degree count" },
            { twelveTet, "0\n0\n127\n60\n69\ninf\n0\n", "Reference frequency must be at most 100000 Hz" },
        };

        for (const auto& c : cases)
        {
            // Starts with text of its own to show that a failed import replaces what the caller
            // had in the string.
            juce::String error = "untouched";
            EXPECT_EQ (run.library->importTuning (c.scl, c.kbm, "x", error), -1);
            EXPECT_EQ (error, c.error);
        }

        EXPECT_EQ (run.list->size(), 0);
        EXPECT_TRUE (namesIn (folder()).isEmpty());
    }

    // An import whose tuning cannot be stored would be gone at the next start: it fails with the
    // reason, and registers nothing.
    TEST_F (TuningLibraryTest, AnImportThatCannotBeStoredFailsAndRegistersNothing)
    {
        // The two rounds block the write at different levels: first the tunings folder exists but
        // takes no files, then it cannot even be created.
        for (const bool readOnly : { true, false })
        {
            SCOPED_TRACE (readOnly ? "read-only tunings folder" : "a file where the maker folder should be");
            // Each round gets its own user folder, so what the first one did to the disk cannot
            // affect the second. The lock below is declared after it and is therefore destroyed
            // before it.
            ScopedUserFolder fresh;
            std::unique_ptr<testing_support::ScopedReadOnlyFolder> locked;

            if (readOnly)
            {
                locked = std::make_unique<testing_support::ScopedReadOnlyFolder> (folder());
                // Stops here if the lock did not take hold, because the import would then succeed
                // and the checks below would fail for the wrong reason.
                ASSERT_TRUE (locked->isReadOnly());
            }
            else
            {
                // The parent of the tunings folder becomes a plain file, and no folder can be
                // created beneath a file.
                ASSERT_TRUE (folder().getParentDirectory().replaceWithText ("in the way"));
            }

            Session run;
            juce::String error;
            EXPECT_EQ (run.library->importTuning (slendro, {}, "file", error), -1);
            // The message has to name the tuning file that could not be written, so that the user
            // learns more than that something failed.
            EXPECT_TRUE (error.contains ("Slendro.tuning.xml")) << error;
            EXPECT_EQ (run.list->size(), 0);
            EXPECT_TRUE (run.library->userTuningIndices().empty());
            EXPECT_FALSE (folder().getChildFile ("Slendro.tuning.xml").exists());
        }
    }

    TEST_F (TuningLibraryTest, ARemovedTuningThatCannotBeStoredAgainStaysRemoved)
    {
        Session run;
        const int index = run.import (slendro);
        // Removal hides the item but leaves it in the list. The import below therefore meets a
        // known tuning and has to store it again, which is a different case from a first import
        // that fails.
        ASSERT_TRUE (run.library->removeTuning (index));

        testing_support::ScopedReadOnlyFolder locked (folder());
        ASSERT_TRUE (locked.isReadOnly());

        juce::String error;
        EXPECT_EQ (run.library->importTuning (slendro, {}, "file", error), -1);
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_TRUE (run.library->userTuningIndices().empty());
        // The entry outlives the removal, but its file is empty. A failed import must leave it so,
        // or the entry would point to a file that does not exist.
        EXPECT_EQ (run.library->entryFor (index)->file, juce::File());
    }

    TEST_F (TuningLibraryTest, ImportWithAKeyboardMapMovesTheReference)
    {
        Session run;
        // The map's numbers are its size, the first and last key, the middle key 60, the reference
        // key 69 with its 440 Hz, and the formal octave degree.
        const int index = run.import (twelveTet, "0\n0\n127\n60\n69\n440.0\n0\n");
        const auto& t = run.system (index).table;
        EXPECT_EQ (t.refKey, 60);
        // The reference moves to the middle key, nine semitones below key 69: 440 * 2^(-9/12) =
        // 261.6256 Hz. The file stores the same pair.
        EXPECT_NEAR (t.refHz, 261.6256, 1e-4);
        const auto xml = juce::XmlDocument::parse (folder().getChildFile ("12 EDO.tuning.xml"));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("refKey"), "60");
        EXPECT_EQ (xml->getStringAttribute ("refHz"), "261.6256");
    }

    TEST_F (TuningLibraryTest, SamePitchesAreOneTuning)
    {
        Session run;
        const int first = run.import (slendro);
        const int again = run.import (slendro);
        // Only the name differs here. Pitches decide which tuning it is, so this import returns
        // the first index, and the first name and files stay.
        const int renamed = run.import (slendro.replace ("Slendro", "Another name"));

        EXPECT_EQ (again, first);
        EXPECT_EQ (renamed, first);
        EXPECT_EQ (run.list->size(), 1);
        EXPECT_STREQ (run.system (first).name, "Slendro");
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Slendro.scl", "Slendro.tuning.xml"));
    }

    TEST_F (TuningLibraryTest, DifferentTuningsOfOneNameGetNumberedFiles)
    {
        Session run;
        run.import (slendro);
        // Nine and ten steps give pitches that differ from slendro and from each other. Five equal
        // steps would be slendro again and would return the first index without a new file.
        run.import (equalSteps (9, "Slendro"));
        run.import (equalSteps (10, "Slendro"));

        // Numbering starts at 2, and the Scala copy carries the same number as its tuning file.
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Slendro 2.scl", "Slendro 2.tuning.xml", "Slendro 3.scl",
                                                          "Slendro 3.tuning.xml", "Slendro.scl", "Slendro.tuning.xml"));
    }

    TEST_F (TuningLibraryTest, NamesNeverChooseWhereAFileGoes)
    {
        Session run;
        // The file name is what is left after characters that are unsafe in file names, control
        // characters, and dots and spaces at either end are dropped; if nothing is left, it is
        // "tuning". Windows device names get an underscore, in lower case and before a dot too, so
        // "lpt1.notes" is caught. "COM10" is not a device name and stays.
        const struct
        {
            juce::String name, file;
        } cases[] {
            { "Plain", "Plain.tuning.xml" },
            { "<>:\"/\\|?*", "tuning.tuning.xml" },
            { "../../escape", "escape.tuning.xml" },
            { "/etc/passwd", "etcpasswd.tuning.xml" },
            { "..", "tuning.tuning.xml" },
            { ".hidden", "hidden.tuning.xml" },
            { "trailing dots. . .", "trailing dots.tuning.xml" },
            { "line\nbreak\ttab\x01", "linebreaktab.tuning.xml" },
            { "CON", "_CON.tuning.xml" },
            { "lpt1.notes", "_lpt1.notes.tuning.xml" },
            { "COM10", "COM10.tuning.xml" },
            { juce::CharPointer_UTF8 ("Gam\xc3\xa9lan"), juce::CharPointer_UTF8 ("Gam\xc3\xa9lan.tuning.xml") },
        };

        for (const auto& c : cases)
        {
            // Only works out a name and creates nothing, so two cases can both end at
            // "tuning.tuning.xml" without the second being numbered.
            const auto file = run.library->uniqueTuningFile (c.name);
            EXPECT_EQ (file.getFileName(), c.file) << c.name;
            EXPECT_EQ (file.getParentDirectory(), folder()) << c.name;
        }

        // A very long name still makes a file name the file system takes.
        const auto longName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 300);
        // The limit counts bytes, not characters: 300 letters of two bytes each are 600, and the
        // ".tuning.xml" at the end takes 11 of the 255.
        EXPECT_LE (run.library->uniqueTuningFile (longName).getFileName().getNumBytesAsUTF8(), 255u);

        // Through the whole road: a tuning from a host state named to escape the folder.
        UserTuningSystem hostile;
        // From the tunings folder, three steps up would pass the maker folder and the user's root
        // and end outside both.
        hostile.name = "../../../escaped";
        hostile.table.setTwelveTet();
        hostile.table.refHz = 432.0;
        ASSERT_GE (run.library->add (hostile), 0);

        // There is no Scala file here, because add() is given a finished tuning and no Scala text.
        // The two checks below make sure that the folders above hold nothing but the expected
        // path.
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("escaped.tuning.xml"));
        EXPECT_EQ (namesIn (user.root()), juce::StringArray ("Larkspindle"));
        EXPECT_EQ (namesIn (user.root().getChildFile ("Larkspindle")), juce::StringArray ("tunings"));
    }

    TEST_F (TuningLibraryTest, RemoveDeletesTheFilesButKeepsTheIndex)
    {
        Session run;
        const int a = run.import (slendro);
        const int b = run.import (pelog);

        EXPECT_TRUE (run.library->removeTuning (a));
        // Neither of these can be removed: b + 1 is past the last tuning, and 3 belongs to a
        // built-in system.
        EXPECT_FALSE (run.library->removeTuning (b + 1));
        EXPECT_FALSE (run.library->removeTuning (3));

        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Pelog.scl", "Pelog.tuning.xml"));
        // The index of the other tuning does not move up when one before it is removed, so indices
        // already held elsewhere keep their meaning.
        EXPECT_EQ (run.library->userTuningIndices(), std::vector<int> { b });
        EXPECT_STREQ (run.system (a).name, "Slendro");
        // itemAt() counts from the first user tuning, so the built-in ones are subtracted from the
        // overall index.
        EXPECT_TRUE (run.list->itemAt (a - numBuiltInTuningSystems)->isHidden());

        // A scale that uses it can still write it into a state.
        juce::XmlElement scale ("Scale");
        run.library->writeUserTuning (scale, a);
        ASSERT_NE (scale.getChildByName ("UserTuning"), nullptr);
        EXPECT_EQ (scale.getChildByName ("UserTuning")->getStringAttribute ("name"), "Slendro");
    }

    TEST_F (TuningLibraryTest, RemoveNeverDeletesTheUsersOwnScalaFile)
    {
        // Nothing has been imported yet, so the folder has to be made before a file can be put in
        // it.
        folder().createDirectory();
        const auto own = folder().getChildFile ("Slendro.scl");
        ASSERT_TRUE (own.replaceWithText ("my own notes, not a tuning"));

        Session run;
        // "Slendro.tuning.xml" is still free, but "Slendro.scl" is taken. The pair shares one
        // name, so both files move on to "Slendro 2" and the user's file is not overwritten.
        const int index = run.import (slendro);

        // The import keeps its copy under a name of its own.
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Slendro 2.scl", "Slendro 2.tuning.xml", "Slendro.scl"));

        EXPECT_TRUE (run.library->removeTuning (index));
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Slendro.scl"));
        EXPECT_EQ (own.loadFileAsString(), "my own notes, not a tuning");
    }

    TEST_F (TuningLibraryTest, RemoveAfterRestartKeepsAScalaFileTheLibraryDidNotWrite)
    {
        // A tuning that came with a host state has no Scala text; the user later puts a file of
        // the same name beside it.
        {
            // The inner block ends this Session before the second one starts, so what the first
            // library remembered about its files is gone by then.
            Session first;
            UserTuningSystem fromState;
            fromState.name = "Pelog";
            ASSERT_GE (first.library->add (fromState), 0);
        }

        // The file appears after the tuning was stored, so the choice of a free name could not
        // avoid it.
        const auto own = folder().getChildFile ("Pelog.scl");
        ASSERT_TRUE (own.replaceWithText ("the user's"));

        Session second;
        second.library->loadAll();
        ASSERT_EQ (second.library->userTuningIndices().size(), 1u);
        // After the restart, a Scala file with the matching name lies beside the tuning. The name
        // alone must not be enough for it to be deleted.
        EXPECT_TRUE (second.library->removeTuning (second.library->userTuningIndices()[0]));
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Pelog.scl"));
    }

    TEST_F (TuningLibraryTest, RemoveAfterRestartDeletesTheScalaCopyItWrote)
    {
        {
            Session first;
            first.import (slendro);
        }

        Session second;
        second.library->loadAll();
        ASSERT_EQ (second.library->userTuningIndices().size(), 1u);
        // The counterpart of the test before: here the Scala file was written by the library. It
        // has to be recognised from what is on the disk, since the second Session shares no memory
        // with the first.
        EXPECT_TRUE (second.library->removeTuning (second.library->userTuningIndices()[0]));
        EXPECT_TRUE (namesIn (folder()).isEmpty());
    }

    TEST_F (TuningLibraryTest, RemovedThenImportedAgainIsStoredAndSurvivesARestart)
    {
        int index = -1;
        {
            Session first;
            index = first.import (slendro);
            ASSERT_TRUE (first.library->removeTuning (index));
            EXPECT_TRUE (namesIn (folder()).isEmpty());

            // Importing a removed tuning makes its old item visible again instead of appending
            // another, so the index stays the same and both files are written anew.
            EXPECT_EQ (first.import (slendro), index);
            EXPECT_EQ (first.library->userTuningIndices(), std::vector<int> { index });
            EXPECT_EQ (namesIn (folder()), juce::StringArray ("Slendro.scl", "Slendro.tuning.xml"));
        }

        Session second;
        second.library->loadAll();
        // The restart numbers what it finds from the first user index, and a single entry shows
        // that removing and importing did not leave two files behind.
        ASSERT_EQ (second.library->userTuningIndices(), std::vector<int> { numBuiltInTuningSystems });
        EXPECT_STREQ (second.system (numBuiltInTuningSystems).name, "Slendro");
    }

    TEST_F (TuningLibraryTest, RemovedThenAddedFromAStateIsStoredAgain)
    {
        Session run;
        const int index = run.import (pelog);
        UserTuningSystem copy;
        // The copy has to be taken while the tuning is there, and it then stands for the same
        // tuning arriving in a saved state.
        ASSERT_TRUE (run.library->copyTuning (index, copy));
        ASSERT_TRUE (run.library->removeTuning (index));

        EXPECT_EQ (run.library->add (copy), index);
        // Removal deleted the Scala copy, and a tuning added from a state brings no Scala text, so
        // only the tuning file returns.
        EXPECT_EQ (namesIn (folder()), juce::StringArray ("Pelog.tuning.xml"));
        EXPECT_EQ (run.library->userTuningIndices(), std::vector<int> { index });
    }

    TEST_F (TuningLibraryTest, RestartReadsEveryTuningBackInFileNameOrder)
    {
        std::vector<juce::String> names;
        std::vector<TuningTable> tables;
        std::vector<std::vector<std::string>> modes;
        {
            Session first;
            for (const auto& scl : { pelog, slendro, justMajor })
            {
                const int index = first.import (scl);
                // Names and tables are copied out, because the first Session's list is destroyed
                // before the comparison.
                names.push_back (first.system (index).name);
                tables.push_back (first.system (index).table);
            }

            // Gives Just major, the third import, a mode beyond its defaults, on degrees 0, 1 and
            // 3, to show that added modes are loaded again too.
            ASSERT_GE (first.library->addMode (numBuiltInTuningSystems + 2, 0, 0b1011), 0);
            for (int i = 0; i < 3; ++i)
                modes.push_back (modeNames (first.system (numBuiltInTuningSystems + i)));
        }

        Session second;
        second.library->loadAll();
        ASSERT_EQ (second.list->size(), 3);

        // Files load in name order: Just major, Pelog, Slendro.
        const int order[] { 2, 0, 1 };
        for (int i = 0; i < 3; ++i)
        {
            const auto& s = second.system (numBuiltInTuningSystems + i);
            const int was = order[i];
            EXPECT_EQ (juce::String (s.name), names[(size_t) was]);
            EXPECT_EQ (s.table.degreeCount, tables[(size_t) was].degreeCount);
            // The file keeps four decimals, so a ratio such as 9/8 comes back rounded, off by at
            // most half of 0.0001.
            for (int d = 0; d < s.table.degreeCount; ++d)
                EXPECT_NEAR (s.table.cents[(size_t) d], tables[(size_t) was].cents[(size_t) d], 5e-5);
            EXPECT_EQ (modeNames (s), modes[(size_t) was]);
        }

        // A new import is numbered after the three tunings loaded from files.
        EXPECT_EQ (second.import (twelveTet), numBuiltInTuningSystems + 3);
    }

    //==============================================================================================
    juce::String tuningFileText (const juce::String& attributes, const juce::String& children = {})
    {
        // The attributes go in as raw text, so the tests can write broken or odd values that the
        // library's own writer would not produce.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<UserTuning " + attributes + ">" + children + "</UserTuning>\r\n";
    }

    TEST_F (TuningLibraryTest, FilesLoadInCaseBlindNameOrderAndBeforeImports)
    {
        folder().createDirectory();
        // The degree is three times the letter's character code, 201 for C, 294 for b and 291 for
        // a, so the three are different tunings and are not merged into one. Sorting by case would
        // put C first.
        for (const auto* name : { "C", "b", "a" })
            folder().getChildFile (juce::String (name) + ".tuning.xml")
                .replaceWithText (tuningFileText ("name=\"" + juce::String (name) + "\" degrees=\"0," + juce::String (name[0] * 3) + "\""));

        Session run;
        // loadAll() was not called. The import has to read the folder first by itself, or it would
        // take the index that belongs to the first stored tuning.
        EXPECT_EQ (run.import (slendro), numBuiltInTuningSystems + 3);
        EXPECT_STREQ (run.system (numBuiltInTuningSystems).name, "a");
        EXPECT_STREQ (run.system (numBuiltInTuningSystems + 1).name, "b");
        EXPECT_STREQ (run.system (numBuiltInTuningSystems + 2).name, "C");
    }

    TEST_F (TuningLibraryTest, UnusableFilesAreSkippedAndLeftAsTheyAre)
    {
        folder().createDirectory();
        // The files a to p2 each have one defect that must rule out the whole file: wrong XML or
        // root, no usable degrees, more than 64 of them (64 times "1," and a last "1" make 65), or
        // a period, reference or pitch that is not finite or out of range. The file q is sloppy
        // but can be read.
        const struct
        {
            const char* file;
            juce::String text;
        } files[] {
            { "a-not-xml.tuning.xml", "this is not XML" },
            { "b-other-root.tuning.xml", "<Tuning name=\"x\" degrees=\"0,100\"/>" },
            { "c-no-degrees.tuning.xml", tuningFileText ("name=\"x\"") },
            { "d-blank-degrees.tuning.xml", tuningFileText ("degrees=\" , ,\"") },
            { "e-65-degrees.tuning.xml", tuningFileText ("degrees=\"" + juce::String::repeatedString ("1,", 64) + "1\"") },
            { "f-period-zero.tuning.xml", tuningFileText ("degrees=\"0,100\" period=\"0\"") },
            { "g-period-text.tuning.xml", tuningFileText ("degrees=\"0,100\" period=\"octave\"") },
            { "h-period-inf.tuning.xml", tuningFileText ("degrees=\"0,100\" period=\"inf\"") },
            { "i-period-nan.tuning.xml", tuningFileText ("degrees=\"0,100\" period=\"nan\"") },
            { "j-period-huge.tuning.xml", tuningFileText ("degrees=\"0,100\" period=\"1e300\"") },
            { "k-refhz-inf.tuning.xml", tuningFileText ("degrees=\"0,100\" refHz=\"inf\"") },
            { "l-refhz-negative.tuning.xml", tuningFileText ("degrees=\"0,100\" refHz=\"-440\"") },
            { "m-cents-nan.tuning.xml", tuningFileText ("degrees=\"0,nan,200\"") },
            { "n-cents-huge.tuning.xml", tuningFileText ("degrees=\"0,1e308\"") },
            { "o-refkey-huge.tuning.xml", tuningFileText ("degrees=\"0,100\" refKey=\"99999999999\"") },
            { "p-refkey-negative.tuning.xml", tuningFileText ("degrees=\"0,100\" refKey=\"-5\"") },
            // Nested past the XML parser's stack.
            { "p2-nested.tuning.xml", tuningFileText ("degrees=\"0,100\"", juce::String::repeatedString ("<M>", 100000)
                                                                           + juce::String::repeatedString ("</M>", 100000)) },
            // Odd but playable: kept.
            { "q-unordered.tuning.xml", tuningFileText ("name=\"Odd\" degrees=\"50, 0 ,,700\" period=\"1100.5\" refKey=\"60abc\" refHz=\" 261.5Hz\"") },
        };

        for (const auto& f : files)
            ASSERT_TRUE (folder().getChildFile (f.file).replaceWithText (f.text));

        // Two more that must not be loaded: a folder with the right ending, and a valid tuning
        // whose name ends in "-tuning.xml" and not in ".tuning.xml".
        folder().getChildFile ("folder.tuning.xml").createDirectory();
        folder().getChildFile ("not-a-tuning.xml").replaceWithText (tuningFileText ("degrees=\"0,100\""));

        // Has to start before loadAll(), since the message about the deeply nested file is logged
        // while the folder is read.
        testing_support::ScopedLogCapture log;
        Session run;
        run.library->loadAll();
        ASSERT_EQ (run.list->size(), 1);
        EXPECT_EQ (log.linesWith ({ "p2-nested.tuning.xml", "skipped", "nested deeper than 64" }).size(), 1)
            << log.lines().joinIntoString ("\n");

        // The skipped files stay as they were (the kept one gained its default modes).
        for (const auto& f : files)
            if (! juce::String (f.file).startsWith ("q-"))
                EXPECT_EQ (folder().getChildFile (f.file).loadFileAsString(), f.text) << f.file;

        const auto& odd = run.system (numBuiltInTuningSystems);
        EXPECT_STREQ (odd.name, "Odd");
        // Blank items between commas are dropped, so "50, 0 ,,700" gives three degrees. They stay
        // in the order written, even though 50 comes before 0.
        EXPECT_EQ (odd.table.degreeCount, 3);
        EXPECT_EQ (odd.table.cents[0], 50.0);
        EXPECT_EQ (odd.table.cents[1], 0.0);
        EXPECT_EQ (odd.table.cents[2], 700.0);
        EXPECT_EQ (odd.table.periodCents, 1100.5);
        // Numbers are read as far as they go: "60abc" gives 60, and " 261.5Hz" gives 261.5.
        EXPECT_EQ (odd.table.refKey, 60);
        EXPECT_EQ (odd.table.refHz, 261.5);
    }

    TEST_F (TuningLibraryTest, AFileWithoutModesGainsTheDefaultsOnLoad)
    {
        folder().createDirectory();
        const auto file = folder().getChildFile ("Twelve.tuning.xml");
        file.replaceWithText (tuningFileText ("name=\"Twelve\" degrees=\"0,100,200,300,400,500,600,700,800,900,1000,1100\""));

        Session run;
        run.library->loadAll();
        ASSERT_EQ (run.list->size(), 1);
        // The file has no modes, so the defaults for twelve degrees are filled in, and there are
        // twelve of them.
        EXPECT_EQ (run.system (numBuiltInTuningSystems).modes.size(), 12);

        // Read again from the disk, to show that the defaults were written back and not just held
        // in memory.
        const auto xml = juce::XmlDocument::parse (file);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getNumChildElements(), 12);
        EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("name"), "Major");
        EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("degrees"), "0,2,4,5,7,9,11");
    }

    TEST_F (TuningLibraryTest, AFileWithTwentyModesKeepsSixteen)
    {
        folder().createDirectory();
        juce::String children;
        // Twenty modes are four more than a tuning can hold. Each has degree 0 and one of degrees
        // 1 to 4, which follows from its number.
        for (int i = 0; i < 20; ++i)
            children << "<Mode name=\"m" << i << "\" shortName=\"s" << i << "\" degrees=\"0," << (i % 4 + 1) << "\"/>";
        // An element with another tag must be passed over and not taken as a mode.
        children << "<Other name=\"ignored\"/>";
        folder().getChildFile ("Many.tuning.xml").replaceWithText (tuningFileText ("name=\"Many\" degrees=\"0,100,200,300,400\"", children));

        Session run;
        run.library->loadAll();
        const auto& s = run.system (numBuiltInTuningSystems);
        ASSERT_EQ (s.modes.size(), 16);
        EXPECT_STREQ (s.modes[15].name, "m15");
        // The first sixteen are kept, so the last is m15, and 15 % 4 + 1 = 4 shows that its
        // degrees came along with its name.
        EXPECT_TRUE (s.modes[15].hasDegree (4));
    }

    TEST_F (TuningLibraryTest, AStateWithANewModeNameAddsItToTheLibraryFile)
    {
        Session run;
        const int index = run.import (twelveTet);
        UserTuningSystem fromState;
        ASSERT_TRUE (run.library->copyTuning (index, fromState));
        const auto before = fromState.modes.size();

        UserTuningMode extra;
        extra.name = "Hirajoshi";
        extra.shortName = "Hir";
        // Sets degrees 0, 2, 3, 7 and 8, counted from the lowest bit.
        extra.setDegreeBits (0b000110001101);
        fromState.modes.push_back (extra);
        fromState.name = "Another name";

        // The pitches are the same, so this is the same tuning under its old index. Its own name
        // wins over the state's, and only the mode whose name it lacks is taken over.
        EXPECT_EQ (run.library->add (fromState), index);
        EXPECT_EQ (run.system (index).modes.size(), (int) before + 1);
        EXPECT_STREQ (run.system (index).name, "12 EDO");
        EXPECT_TRUE (fileText (folder().getChildFile ("12 EDO.tuning.xml")).contains ("name=\"Hirajoshi\""));

        // The same state again adds nothing.
        EXPECT_EQ (run.library->add (fromState), index);
        EXPECT_EQ (run.system (index).modes.size(), (int) before + 1);
    }

    //==============================================================================================
    TEST_F (TuningLibraryTest, AddModeStoresTheMaskRelativeToItsTonic)
    {
        Session run;
        const int index = run.import (twelveTet);
        const int modesBefore = run.system (index).modes.size();
        // The mask holds absolute degrees: 1, 2, 4, 6, 7, 9 and 11.
        const std::uint64_t mask = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 9) | (1u << 11);

        // Returns the new mode's position. Adding the same mask again is not refused but makes a
        // second mode, told apart by the letter in its name.
        EXPECT_EQ (run.library->addMode (index, 2, mask), modesBefore);
        EXPECT_EQ (run.library->addMode (index, 2, mask), modesBefore + 1);

        const auto& s = run.system (index);
        const auto& a = s.modes[modesBefore];
        const auto& b = s.modes[modesBefore + 1];
        EXPECT_STREQ (a.name, "7 notes (a)");
        EXPECT_STREQ (a.shortName, "7a");
        EXPECT_STREQ (b.name, "7 notes (b)");
        EXPECT_STREQ (b.shortName, "7b");
        // Each degree has the tonic 2 taken off and wraps at 12: 2 becomes 0, 4 becomes 2, 6
        // becomes 4, 7 becomes 5, 9 becomes 7, 11 becomes 9, and 1 becomes 11.
        EXPECT_EQ (a.degrees, (1u << 0) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 9) | (1u << 11));

        const auto entry = run.library->entryFor (index);
        ASSERT_TRUE (entry.has_value());
        // The new mode must reach three places: the list's system checked above, the library's
        // entry and the file on disk.
        EXPECT_EQ (entry->system.modes.back().shortName, "7b");
        const auto xml = juce::XmlDocument::parse (folder().getChildFile ("12 EDO.tuning.xml"));
        ASSERT_NE (xml, nullptr);
        const auto* last = xml->getChildElement (xml->getNumChildElements() - 1);
        EXPECT_EQ (last->getStringAttribute ("shortName"), "7b");
        EXPECT_EQ (last->getStringAttribute ("degrees"), "0,2,4,5,7,9,11");

        // No tuning has this index, so nothing is added.
        EXPECT_EQ (run.library->addMode (numBuiltInTuningSystems + 5, 0, 1), -1);
    }

    TEST_F (TuningLibraryTest, AddModeOnNonTwelveTuningScalesTheRoot)
    {
        Session run;
        const int index = run.import (equalSteps (24, "24 EDO"));

        // Root 1 of 12 is degree 2 of 24: absolute degrees 2, 6 and 16 become 0, 4 and 14.
        const int m = run.library->addMode (index, 1, (1ull << 2) | (1ull << 6) | (1ull << 16));
        ASSERT_GE (m, 0);
        const auto& mode = run.system (index).modes[m];
        EXPECT_EQ (mode.degrees, (1ull << 0) | (1ull << 4) | (1ull << 14));
        EXPECT_STREQ (mode.shortName, "3a");
    }

    TEST_F (TuningLibraryTest, SixteenModesIsTheLimit)
    {
        Session run;
        const int index = run.import (twelveTet);

        while (run.system (index).modes.size() < 16)
            ASSERT_GE (run.library->addMode (index, 0, 0xFFF), 0);

        const auto file = folder().getChildFile ("12 EDO.tuning.xml");
        const auto before = fileText (file);
        // The seventeenth mode is refused before anything changes: the file keeps the same text
        // and the entry still has sixteen modes.
        EXPECT_EQ (run.library->addMode (index, 0, 0x5), -1);
        EXPECT_EQ (fileText (file), before);
        EXPECT_EQ (run.library->entryFor (index)->system.modes.size(), 16u);
    }

    TEST_F (TuningLibraryTest, RemoveModeKeepsEntryAndListTogetherAndNeverTheLastOne)
    {
        Session run;
        const int index = run.import (slendro);
        const auto count = run.system (index).modes.size();
        ASSERT_GE (count, 2);

        EXPECT_TRUE (run.library->removeMode (index, 0));
        // One mode is already gone, so count is now past the end by more than one, and -1 lies
        // before the start.
        EXPECT_FALSE (run.library->removeMode (index, count));
        EXPECT_FALSE (run.library->removeMode (index, -1));

        while (run.system (index).modes.size() > 1)
            EXPECT_TRUE (run.library->removeMode (index, 0));

        // A tuning keeps at least one mode, so removing the last is refused and the file checked
        // below still has one Mode element.
        EXPECT_FALSE (run.library->removeMode (index, 0));

        const auto entry = run.library->entryFor (index);
        ASSERT_EQ (entry->system.modes.size(), 1u);
        // Both sides must have kept the same mode, not just the same number of modes.
        EXPECT_EQ (entry->system.modes[0].name, juce::String (run.system (index).modes[0].name));

        const auto xml = juce::XmlDocument::parse (folder().getChildFile ("Slendro.tuning.xml"));
        EXPECT_EQ (xml->getNumChildElements(), 1);
    }

    //==============================================================================================
    TEST_F (TuningLibraryTest, WriteUserTuningReplacesTheChild)
    {
        Session run;
        const int index = run.import (pelog);

        juce::XmlElement scale ("Scale");
        // The tag is in lower case on purpose: the old child must be found whatever its case, or
        // the scale would end up with two tunings.
        scale.createNewChildElement ("usertuning")->setAttribute ("name", "stale");
        scale.createNewChildElement ("ScaleSequencer");

        run.library->writeUserTuning (scale, index);
        ASSERT_EQ (scale.getNumChildElements(), 2);
        // The old child stood first and the new one is appended at the end, so the other element
        // moves up to the front.
        EXPECT_EQ (scale.getChildElement (0)->getTagName(), "ScaleSequencer");
        EXPECT_EQ (scale.getChildElement (1)->getStringAttribute ("name"), "Pelog");

        // Index 3 is a built-in system, which needs no description in the scale. The child from
        // before is taken out and none is put in its place.
        run.library->writeUserTuning (scale, 3);
        ASSERT_EQ (scale.getNumChildElements(), 1);
        EXPECT_EQ (scale.getChildElement (0)->getTagName(), "ScaleSequencer");
    }

    TEST (UserTuningXml, ContentHashMatchesTheKnownValue)
    {
        UserTuningSystem t;
        // Clears the whole table, so the hash does not depend on what the entries held before.
        t.table.cents.fill (0.0);
        t.table.degreeCount = 3;
        t.table.cents[1] = 100.0;
        t.table.cents[2] = 701.955;
        t.name = "names do not count";
        // A fixed number and not a second call, so that a change to the hash itself is noticed:
        // the hash decides which tunings count as the same.
        EXPECT_EQ (tuningContentHash (t), 0xf550e0666e7354f3ull);

        t.name = "other";
        t.modes.push_back ({});
        t.table.cents[5] = 99.0; // beyond the degree count
        EXPECT_EQ (tuningContentHash (t), 0xf550e0666e7354f3ull);

        // The hash sees four decimals, the same as the file, so 440.00004 counts as 440.0000 and a
        // tuning keeps its hash after being written and read.
        t.table.refHz = 440.00004; // below the fourth decimal
        EXPECT_EQ (tuningContentHash (t), 0xf550e0666e7354f3ull);

        t.table.refHz = 441.0;
        EXPECT_NE (tuningContentHash (t), 0xf550e0666e7354f3ull);
    }

    TEST (UserTuningXml, WritesTheAttributesInOrder)
    {
        const auto r = parseScala ("Three\n3\n100.0\n3/2\n2/1\n");
        auto t = makeImportedTuning (r, {});
        // Two modes are enough to show their form, and they keep the expected text short.
        t.modes.resize (2);

        const auto xml = createUserTuningXml (t);
        // The text is compared whole, so the order of the attributes counts as well. The second
        // pitch, 3/2, appears as 701.9550 cents, and 2/1 has become the period.
        EXPECT_EQ (xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                   "<UserTuning name=\"Three\" shortName=\"THREE\" description=\"Three\" period=\"1200.0000\" refKey=\"69\" "
                   "refHz=\"440.0000\" degrees=\"0.0000,100.0000,701.9550\">"
                   "<Mode name=\"All\" shortName=\"All\" degrees=\"0,1,2\"/>"
                   "<Mode name=\"Major\" shortName=\"Maj\" degrees=\"0,2\"/></UserTuning>");
    }

    TEST (UserTuningXml, ReadsBackWhatItWrites)
    {
        UserTuningSystem t;
        // The name has a letter outside ASCII and the characters that XML must escape, and the
        // description has a line break. All of them have to survive as they are.
        t.name = juce::CharPointer_UTF8 ("Gam\xc3\xa9lan <&> \"q\"");
        t.shortName = "GAM";
        t.description = "line one\nline two";
        t.table.cents.fill (0.0);
        t.table.degreeCount = 4;
        // The numbers in this tuning have at most four decimals, so writing loses nothing and the
        // comparisons below can ask for exact equality.
        t.table.cents[1] = 123.4567;
        t.table.cents[2] = 234.5;
        t.table.cents[3] = 999.0001;
        t.table.periodCents = 1250.25;
        t.table.refKey = 61;
        t.table.refHz = 277.1826;
        UserTuningMode m;
        m.name = "Odd";
        m.shortName = "O";
        m.setDegreeBits (0b1011);
        t.modes = { m };

        UserTuningSystem back;
        ASSERT_TRUE (loadUserTuningXml (*createUserTuningXml (t), back));
        EXPECT_EQ (back.name, t.name);
        EXPECT_EQ (back.shortName, t.shortName);
        EXPECT_EQ (back.description, t.description);
        EXPECT_EQ (back.table.degreeCount, 4);
        for (int d = 0; d < 4; ++d)
            EXPECT_EQ (back.table.cents[(size_t) d], t.table.cents[(size_t) d]);
        EXPECT_EQ (back.table.periodCents, t.table.periodCents);
        EXPECT_EQ (back.table.refKey, 61);
        EXPECT_EQ (back.table.refHz, t.table.refHz);
        ASSERT_EQ (back.modes.size(), 1u);
        EXPECT_EQ (back.modes[0], m);
        // Equal hashes mean that the library would take the tuning it read back for the one it
        // wrote.
        EXPECT_EQ (tuningContentHash (back), tuningContentHash (t));
    }

    // A file holds a mode's flags below the tuning's degree count only, and an empty list reads
    // as the tonic: reading keeps just that much, so that what is read is what is written again.
    TEST (UserTuningXml, ModesAreReadAsTheFileCanHoldThem)
    {
        UserTuningSystem t;
        auto xml = juce::parseXML ("<UserTuning degrees=\"0,100,200\"><Mode name=\"a\" degrees=\"1,5,63\"/>"
                                   "<Mode name=\"b\" degrees=\"9\"/><Mode name=\"c\" degrees=\"\"/></UserTuning>");
        ASSERT_TRUE (loadUserTuningXml (*xml, t));
        ASSERT_EQ (t.modes.size(), 3u);
        // The tuning has three degrees, so 5 and 63 are dropped from the first mode and only
        // degree 1 is left. The second mode loses its only degree and falls back to the tonic, as
        // does the third with its empty list.
        EXPECT_EQ (t.modes[0].degreeBits(), 0b10u);
        EXPECT_EQ (t.modes[1].degreeBits(), 0b1u);
        EXPECT_EQ (t.modes[2].degreeBits(), 0b1u);

        // Writes what was read and reads it once more: the modes must no longer change.
        UserTuningSystem back;
        ASSERT_TRUE (loadUserTuningXml (*createUserTuningXml (t), back));
        EXPECT_EQ (back.modes, t.modes);
    }

    TEST (UserTuningXml, ReadingFillsDefaultsAndLeavesTheTargetAloneOnFailure)
    {
        UserTuningSystem t;
        // Tags are matched without regard to case. Attribute names are not, and the last text in
        // the list of bad ones relies on this with its "Degrees".
        auto xml = juce::parseXML ("<USERTUNING degrees=\"0,200\"><mode degrees=\"0, 1,,x,64,-1\"/></USERTUNING>");
        ASSERT_TRUE (loadUserTuningXml (*xml, t));
        EXPECT_EQ (t.name, "Untitled");
        // The short name is made from the name, in capitals and cut to seven characters.
        EXPECT_EQ (t.shortName, "UNTITLE");
        EXPECT_EQ (t.table.periodCents, 1200.0);
        EXPECT_EQ (t.table.refKey, 69);
        EXPECT_EQ (t.table.refHz, 440.0);
        ASSERT_EQ (t.modes.size(), 1u);
        // "0", "1", "" and "x" read as 0 and 1; 64 and -1 lie outside the flags.
        EXPECT_EQ (t.modes[0].degreeBits(), 0b11u);

        // The same target is used for each bad text, so a reader that filled it in before finding
        // the fault would leave changed values behind.
        const auto kept = t;
        for (const char* bad : { "<UserTuning degrees=\"\"/>", "<Tuning degrees=\"0\"/>", "<UserTuning degrees=\"0,inf\"/>",
                                 "<UserTuning degrees=\"0\" refHz=\"nan\"/>", "<UserTuning degrees=\"0\" period=\"-1200\"/>",
                                 "<UserTuning Degrees=\"0,100\"/>" })
        {
            EXPECT_FALSE (loadUserTuningXml (*juce::parseXML (bad), t)) << bad;
            EXPECT_EQ (t.name, kept.name);
            EXPECT_EQ (t.table.degreeCount, kept.table.degreeCount);
        }
    }

    TEST (UserTuningXml, DecimalCommaLocaleWritesAndReadsFullStops)
    {
        const auto r = parseScala ("Fifth\n2\n701.955\n2/1\n");
        ASSERT_TRUE (r.ok);
        const auto t = makeImportedTuning (r, {});
        // Taken before the locale is switched, to compare with the hash worked out under the
        // decimal comma.
        const auto hashInC = tuningContentHash (t);

        testing_support::DecimalCommaLocale comma;
        // The locale may not be installed on this machine, and without it the checks below would
        // prove nothing.
        if (! comma.active())
            GTEST_SKIP() << comma.reason();

        EXPECT_EQ (tuningContentHash (t), hashInC);
        const auto xml = createUserTuningXml (t);
        // A decimal comma would do worse than look wrong here: commas also separate the degrees,
        // so "0,0000,701,9550" would be read as four of them.
        EXPECT_EQ (xml->getStringAttribute ("degrees"), "0.0000,701.9550");
        EXPECT_EQ (xml->getStringAttribute ("refHz"), "440.0000");

        UserTuningSystem back;
        ASSERT_TRUE (loadUserTuningXml (*xml, back));
        EXPECT_EQ (back.table.cents[1], 701.955);
        EXPECT_EQ (back.table.periodCents, 1200.0);
    }

    //==============================================================================================
    TEST_F (TuningLibraryTest, ConcurrentUseFromManyThreadsStaysConsistent)
    {
        Session run;
        constexpr int threads = 6;
        constexpr int rounds = 12;
        std::atomic<bool> stop { false };
        // The reader only counts what it finds, and the check is made once it has been joined.
        std::atomic<int> badReads { 0 };

        // The audio thread's view: every visible index gives a whole system.
        std::thread reader ([&]
        {
            while (! stop.load())
            {
                // The size is read before the items, so each index below it must already give a
                // finished system, even while the workers are appending.
                const int n = run.list->size();
                for (int i = 0; i < n; ++i)
                {
                    const auto* s = run.list->systemAt (numBuiltInTuningSystems + i);
                    if (s == nullptr || s->table.degreeCount < 1 || s->table.degreeCount > 64 || s->modes.size() > 16
                        || s->name == nullptr || ! std::isfinite (s->table.refHz))
                        badReads.fetch_add (1);
                }
            }
        });

        std::vector<std::thread> workers;
        // Made at full size before the threads start, so each worker appends only to its own inner
        // vector and no lock is needed.
        std::vector<std::vector<int>> seen ((size_t) threads);

        for (int t = 0; t < threads; ++t)
        {
            // t is captured by value because the loop goes on changing it while the thread runs.
            workers.emplace_back ([&, t]
            {
                for (int r = 0; r < rounds; ++r)
                {
                    // Every thread imports the same few tunings, and one of its own.
                    juce::String error;
                    // r % 4 picks one of four tunings with 5 to 8 steps, so the threads keep
                    // importing the same pitches at the same time.
                    const int shared = run.library->importTuning (equalSteps (5 + r % 4, "Shared " + juce::String (r % 4)), {}, "x", error);
                    // Different for each thread and round, from 0 to 71, and used as part of a
                    // pitch: the tunings must differ in sound, since a different name alone would
                    // not keep them apart.
                    const int k = t * rounds + r;
                    const int own = run.library->importTuning ("Own " + juce::String (k) + "\n3\n" + juce::String (100 + k) + ".0\n700.0\n2/1\n",
                                                               {}, "x", error);
                    seen[(size_t) t].push_back (shared);

                    // The result is left unchecked because refusals are expected: six threads with
                    // three rounds each make 18 calls for every shared tuning, and a tuning holds
                    // 16 modes.
                    run.library->addMode (shared, r % 12, 0x95);
                    run.library->userTuningIndices();
                    juce::XmlElement scale ("Scale");
                    run.library->writeUserTuning (scale, own);

                    if (r % 3 == 0)
                        run.library->removeTuning (own);
                }
            });
        }

        for (auto& w : workers)
            w.join();
        // The reader is stopped only after the workers are done, so it watches the list for as
        // long as it changes.
        stop = true;
        reader.join();

        EXPECT_EQ (badReads.load(), 0);

        // Four shared tunings and one of each thread's own per round: nothing lost or doubled.
        EXPECT_EQ (run.list->size(), 4 + threads * rounds);
        std::set<int> sharedIndices;
        for (const auto& s : seen)
            sharedIndices.insert (s.begin(), s.end());
        // Four different indices in all mean that each thread was given the same index for the
        // same shared tuning.
        EXPECT_EQ (sharedIndices.size(), 4u);

        // Every file on disk is whole and nothing temporary was left behind.
        int tuningFiles = 0;
        for (const auto& f : folder().findChildFiles (juce::File::findFiles, false, "*"))
        {
            const auto name = f.getFileName();
            EXPECT_TRUE (name.endsWith (".tuning.xml") || name.endsWith (".scl")) << name;
            if (name.endsWith (".tuning.xml"))
            {
                ++tuningFiles;
                UserTuningSystem t;
                const auto xml = juce::XmlDocument::parse (f);
                EXPECT_TRUE (xml != nullptr && loadUserTuningXml (*xml, t)) << name;
            }
        }

        // Counts the rounds divisible by 3, rounded up: 0, 3, 6 and 9 make 4 for each thread and
        // 24 in all, which leaves 76 - 24 = 52 files.
        const int removed = threads * ((rounds + 2) / 3);
        EXPECT_EQ (tuningFiles, 4 + threads * rounds - removed);

        // A restart sees exactly the tunings still in the library, with their modes.
        Session second;
        second.library->loadAll();
        EXPECT_EQ ((int) second.library->userTuningIndices().size(), 4 + threads * rounds - removed);

        for (int index : sharedIndices)
        {
            const auto entry = run.library->entryFor (index);
            ASSERT_TRUE (entry.has_value());
            bool found = false;
            // The second Session numbers the tunings by file name, so its indices do not match and
            // the content hash is used to find the same tuning.
            for (int j : second.library->userTuningIndices())
                if (second.library->entryFor (j)->contentHash == entry->contentHash)
                    found = second.library->entryFor (j)->system.modes.size() == entry->system.modes.size();
            EXPECT_TRUE (found) << entry->system.name;
        }
    }

    //==============================================================================================
    // The process-wide list, as the scale model and the audio thread see it.
    TEST (ProcessTuningLibrary, TuningSystemAtReachesUserTuningsWithoutLocksOrAllocation)
    {
        auto& library = TuningLibrary::instance();
        juce::String error;
        const auto name = "Process " + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30));
        const int index = library.importTuning (equalSteps (17, name), {}, "x", error);
        ASSERT_GE (index, numBuiltInTuningSystems) << error;

        // Read after the import and not assumed, because this list belongs to the whole process
        // and may hold more than this one tuning.
        const int count = UserTuningList::instance().size();
        const auto& builtIn = builtInTuningSystems();

        // Declared out here so that the guarded block holds only the lookups; the checks come
        // after it, as they could allocate.
        bool isUser = false, beyondIsUser = true;
        const TuningSystem* found = nullptr;
        const TuningSystem* beyond = nullptr;
        const TuningSystem* negative = nullptr;
        const UserTuningListItem* item = nullptr;
        int degrees = 0, modes = 0;
        rt::Counts counts;
        {
            rt::ScopedAudioThread audio;
            found = &tuningSystemAt (index);
            // The first index past the list, which has to give the first built-in system and not a
            // null or dangling reference. The negative index below is treated the same way.
            beyond = &tuningSystemAt (numBuiltInTuningSystems + count);
            negative = &tuningSystemAt (-3);
            isUser = isUserTuningSystem (index);
            beyondIsUser = isUserTuningSystem (numBuiltInTuningSystems + count);
            item = userTuningAt (index);
            degrees = found->table.degreeCount;
            modes = found->modes.size();
            // Taken while the guard is still in place, so it covers the lookups above and nothing
            // that follows.
            counts = audio.counts();
        }

        EXPECT_TRUE (counts.clean()) << counts;
        EXPECT_EQ (library.folder(), TuningLibrary::defaultFolder());

        EXPECT_EQ (juce::String (found->name), name);
        EXPECT_EQ (degrees, 17);
        EXPECT_GE (modes, 1);
        EXPECT_EQ (beyond, &builtIn[0]);
        EXPECT_EQ (negative, &builtIn[0]);
        EXPECT_TRUE (isUser);
        EXPECT_FALSE (beyondIsUser);
        ASSERT_NE (item, nullptr);
        // Compares addresses: both ways of looking it up lead to the same object and not to a
        // copy.
        EXPECT_EQ (&item->system(), found);
        EXPECT_EQ (userTuningAt (3), nullptr);

        // Removal hides it but the index keeps naming the same system.
        ASSERT_TRUE (library.removeTuning (index));
        // The address is unchanged as well, so a system found before the removal can still be used
        // after it.
        EXPECT_EQ (&tuningSystemAt (index), found);
        EXPECT_TRUE (isUserTuningSystem (index));
        EXPECT_TRUE (userTuningAt (index)->isHidden());
    }
}
