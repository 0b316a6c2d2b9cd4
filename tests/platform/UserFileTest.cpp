/*
 * Puts awkward things where per-user files belong and checks that reading ends in time, fails with
 * a reason and leaves the thing untouched. make() builds a thing at a path, leftAsItWas() checks
 * it afterwards, and withinTimeLimit() runs the read or write in between under a watchdog. The
 * first test calls the file reader directly, the second goes through the program's own readers,
 * and the third covers writing. Each works in a ScopedUserFolder made before any path is asked
 * for.
 */
#include <gtest/gtest.h>

#include "platform/UserFile.h"
#include "platform/UserFolders.h"
#include "processor/GloamwoodProcessor.h"
#include "processor/PresetManager.h"
#include "processor/music/TuningLibrary.h"
#include "ui/pages/TuningSystemPopup.h"
#include "ui/shell/Theme.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/Watchdog.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

// A per-user file can be anything: a FIFO (an open for reading waits for a writer that may never
// come), a link to /dev/zero (endless), a device, a folder, a huge file. Each reader reads only a
// regular file within its cap, and never waits.
namespace
{
    // The value also serves as a number in file names in the first test, so each kind gets a path
    // of its own there.
    enum class Thing { fifo, linkToZero, linkToFifo, folder, huge, danglingLink };

    const char* nameOf (Thing t)
    {
        switch (t)
        {
            case Thing::fifo:         return "a FIFO";
            case Thing::linkToZero:   return "a link to /dev/zero";
            case Thing::linkToFifo:   return "a link to a FIFO";
            case Thing::folder:       return "a folder";
            case Thing::huge:         return "a 200 MB file";
            case Thing::danglingLink: return "a link to nothing";
        }

        // Reached only by a value outside the enum, since each enumerator returns above.
        return "";
    }

    // The path must still be free, as mkfifo and symlink fail on an existing name. The ASSERT
    // macros need a void function and leave only this one, so a test carries on after a failure
    // here, with that failure recorded.
    void make (Thing t, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        const auto path = at.getFullPathName().toStdString();

        switch (t)
        {
            case Thing::fifo:         ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0); break;
            case Thing::linkToZero:   ASSERT_EQ (::symlink ("/dev/zero", path.c_str()), 0); break;
            case Thing::folder:       ASSERT_TRUE (at.createDirectory().wasOk()); break;
            // The link's target is a name beside it that is never created.
            case Thing::danglingLink: ASSERT_EQ (::symlink ((path + ".gone").c_str(), path.c_str()), 0); break;
            case Thing::linkToFifo:
                // The FIFO itself sits beside the link, under the same name plus ".fifo".
                ASSERT_EQ (::mkfifo ((path + ".fifo").c_str(), 0600), 0);
                ASSERT_EQ (::symlink ((path + ".fifo").c_str(), path.c_str()), 0);
                break;
            case Thing::huge:
                // Sparse: no disk is used.
                ASSERT_TRUE (at.create().wasOk());
                // 200 << 20 is 209715200 bytes, far over the 1048576-byte cap used in the first
                // test. Only the length is set, so nothing has to be written.
                ASSERT_EQ (::truncate (path.c_str(), 200 << 20), 0);
                break;
        }
    }

    // The thing is still there as it was made.
    bool leftAsItWas (Thing t, const juce::File& at)
    {
        // lstat looks at the link itself. With stat, a link to /dev/zero would show up as a device
        // and a dangling one as an error, so neither could be told to be still in place.
        struct stat info {};
        const auto path = at.getFullPathName().toStdString();

        if (::lstat (path.c_str(), &info) != 0)
            return false;

        switch (t)
        {
            case Thing::fifo:         return S_ISFIFO (info.st_mode);
            case Thing::folder:       return S_ISDIR (info.st_mode);
            case Thing::huge:         return S_ISREG (info.st_mode) && info.st_size == (200 << 20);
            case Thing::linkToZero:
            case Thing::linkToFifo:
            case Thing::danglingLink: return S_ISLNK (info.st_mode);
        }

        return false;
    }

    // Reading may only take as long as a reader that finds nothing.
    void withinTimeLimit (const std::string& what, const std::function<void()>& read)
    {
        // The limit is 20 seconds times the slowdown factor. The watchdog lives until read() has
        // returned, so the whole call is covered.
        testing_support::Watchdog watchdog (20.0 * testing_support::Watchdog::slowdown(), what);
        read();
    }
}

TEST (UserFile, ReadsOnlyARegularFileWithinTheCap)
{
    const testing_support::ScopedUserFolder user;
    const auto folder = user.root();

    const auto plain = folder.getChildFile ("plain.xml");
    ASSERT_TRUE (plain.replaceWithText ("<A/>"));
    const auto linked = folder.getChildFile ("linked.xml");
    ASSERT_EQ (::symlink (plain.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);

    juce::MemoryBlock bytes;

    // The cap is inclusive: "<A/>" is 4 bytes and passes with a cap of 4, while the cap of 3
    // further down refuses it. A link to a regular file reads like the file itself.
    for (const auto& file : { plain, linked })
    {
        ASSERT_TRUE (platform::readUserFile (file, 4, bytes).wasOk()) << file.getFileName();
        EXPECT_EQ (bytes.toString(), "<A/>");
        EXPECT_TRUE (platform::isRegularFile (file));
    }

    const auto overCap = platform::readUserFile (plain, 3, bytes);
    EXPECT_EQ (overCap.getErrorMessage(), "it is larger than 3 bytes");
    // The block still held the four bytes of the read before, so a failed read must empty it
    // rather than leave old content for a caller to use.
    EXPECT_EQ (bytes.getSize(), 0u);

    EXPECT_EQ (platform::readUserFile (folder.getChildFile ("missing.xml"), 100, bytes).getErrorMessage(), "it does not exist");

    // What a link leads to decides the reason: one to a FIFO is refused like the FIFO, and one to
    // nothing counts as a missing file. The huge file passes the kind check and fails on size
    // alone.
    const struct { Thing thing; const char* reason; } cases[] = {
        { Thing::fifo, "it is not a regular file" },
        { Thing::linkToFifo, "it is not a regular file" },
        { Thing::linkToZero, "it is not a regular file" },
        { Thing::folder, "it is not a regular file" },
        { Thing::huge, "it is larger than 1048576 bytes" },
        { Thing::danglingLink, "it does not exist" },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (juce::String ("thing") + juce::String ((int) c.thing));
        make (c.thing, file);

        withinTimeLimit (std::string ("reading ") + nameOf (c.thing), [&]
        {
            EXPECT_EQ (platform::readUserFile (file, 1024 * 1024, bytes).getErrorMessage(), c.reason) << nameOf (c.thing);
        });

        // Size plays no part in this question, so the huge file is the one thing here that counts
        // as regular.
        EXPECT_EQ (platform::isRegularFile (file), c.thing == Thing::huge) << nameOf (c.thing);
        EXPECT_TRUE (leftAsItWas (c.thing, file)) << nameOf (c.thing);
    }
}

// Every per-user file the program reads, each in turn replaced by each kind of thing: the reader
// goes on without it (as without the file), logs why with the file's path, and leaves it there.
TEST (HostileUserFiles, EveryReaderRefusesThemLogsThemAndLeavesThemAlone)
{
    using Read = std::function<void (const juce::File&)>;

    // Making a processor is enough to have its settings read, so the path handed in is not needed.
    const Read construct = [] (const juce::File&) { GloamwoodProcessor processor; };

    // The paths are functions because they depend on the user folder in force, which is set up
    // anew for each case in the loop below. Asking for them here would be too early.
    const struct { const char* what; std::function<juce::File()> path; Read read; } readers[] = {
        { "a preset", [] { return platform::productFolder().getChildFile ("Presets/Mine.xml"); },
          [] (const juce::File&) { core::PresetManager presets ("Gloamwood", "GloamwoodState"); } },
        { "the preset layout", [] { return platform::productFolder().getChildFile ("Presets/_layout.xml"); },
          [] (const juce::File&) { core::PresetManager presets ("Gloamwood", "GloamwoodState"); } },
        { "osc.xml", [] { return platform::productFolder().getChildFile ("osc.xml"); }, construct },
        { "theme.xml", [] { return gloam::themeFilePath(); }, [] (const juce::File&) { gloam::loadTheme(); } },
        { "a tuning file", [] { return TuningLibrary::defaultFolder().getChildFile ("Mine.tuning.xml"); },
          [] (const juce::File&)
          {
              UserTuningList list;
              TuningLibrary library (list, TuningLibrary::defaultFolder());
              library.loadAll();
          } },
        { "a chosen Scala file", [] { return platform::userSettingsFolder().getChildFile ("chosen.scl"); },
          [] (const juce::File& file)
          {
              juce::String error;
              // An import that fails returns -1 and puts its message in error, which has to name
              // the file at fault.
              EXPECT_EQ (core::TuningImportChooser::importUrl (juce::URL (file), error), -1);
              EXPECT_TRUE (error.contains (file.getFileName())) << error;
          } },
        { "the keyboard map beside it", [] { return platform::userSettingsFolder().getChildFile ("tuning.kbm"); },
          [] (const juce::File& file)
          {
              // The scale is a sound one, five equal steps of 240 cents up to the octave 2/1, so
              // the import can fail only on the map. The map is found by its name, tuning.kbm
              // beside tuning.scl, and the error must name the map, not the scale that was chosen.
              const auto scale = file.withFileExtension ("scl");
              scale.replaceWithText ("Five\n5\n240.\n480.\n720.\n960.\n2/1\n");
              juce::String error;
              EXPECT_EQ (core::TuningImportChooser::importUrl (juce::URL (scale), error), -1);
              EXPECT_TRUE (error.contains (file.getFileName())) << error;
          } },
    };

    for (const auto& reader : readers)
    {
        // These three each defeat a different careless read: the FIFO never starts, /dev/zero
        // never ends, and the huge file ends but is too large.
        for (const auto thing : { Thing::fifo, Thing::linkToZero, Thing::huge })
        {
            SCOPED_TRACE (std::string (nameOf (thing)) + " as " + reader.what);
            const testing_support::ScopedUserFolder user;
            const auto file = reader.path();
            make (thing, file);

            // Capture starts once the thing is in place, just before the read.
            testing_support::ScopedLogCapture log;
            withinTimeLimit (std::string ("reading ") + nameOf (thing) + " as " + reader.what, [&] { reader.read (file); });

            EXPECT_TRUE (leftAsItWas (thing, file));

            // The chosen Scala files say it to the user instead.
            if (! file.getFileName().endsWith (".scl") && ! file.getFileName().endsWith (".kbm"))
                EXPECT_EQ (log.linesWith ({ file.getFullPathName() }).size(), 1) << log.lines().joinIntoString ("\n");
        }
    }
}

// When the program writes such a file anew (the OSC settings saved from the page, the preset
// layout rewritten), the thing in the way is moved aside whole, never copied (a copy of a FIFO
// waits for ever, one of /dev/zero never ends), and the new file takes its place.
TEST (HostileUserFiles, AWriteMovesThemAsideWhole)
{
    for (const auto thing : { Thing::fifo, Thing::linkToZero, Thing::huge })
    {
        SCOPED_TRACE (nameOf (thing));
        const testing_support::ScopedUserFolder user;
        const auto osc = GloamwoodProcessor::oscSettingsFile();
        const auto layout = platform::productFolder().getChildFile ("Presets/_layout.xml");
        // Both things must be in place before the processor is made, since its construction
        // already reads the layout and writes it anew.
        make (thing, osc);
        make (thing, layout);

        withinTimeLimit (std::string ("saving over ") + nameOf (thing), [&]
        {
            GloamwoodProcessor processor;   // rewrites the layout it could not read
            processor.oscConfig.port = 9123;
            EXPECT_TRUE (processor.saveOscSettings().wasOk());
        });

        for (const auto& file : { osc, layout })
        {
            // The old thing keeps its kind under the full name plus ".unreadable", as in
            // _layout.xml.unreadable. A link must still be a link there.
            EXPECT_TRUE (leftAsItWas (thing, file.getSiblingFile (file.getFileName() + ".unreadable"))) << file.getFileName();
            // isRegularFile follows links, so the second check is needed to rule out a new file
            // written through a link left in place.
            EXPECT_TRUE (platform::isRegularFile (file) && ! file.isSymbolicLink()) << file.getFileName();
        }

        // A second processor starts from the file alone, which proves that the saved port can be
        // read back.
        GloamwoodProcessor next;
        EXPECT_EQ (next.oscConfig.port, 9123);
    }
}
