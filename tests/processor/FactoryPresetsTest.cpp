/*
 * Checks the table of built-in presets in two ways: as plain data, by parsing the texts, and
 * through PresetManager, which installs them in the user's presets folder. Making a
 * GloamwoodProcessor stands for one start of the program, so tests that make several in a row look
 * at what one start leaves for the next. That link is _layout.xml, which holds the folder tree and
 * the names already offered. Tests that touch the disk create a ScopedUserFolder before any
 * manager or processor. The last ones cover moving an old layout, the dump switch and loading a
 * preset.
 */
#include <gtest/gtest.h>

#include "processor/FactoryPresets.h"
#include "platform/UserFolders.h"
#include "processor/GloamwoodProcessor.h"
#include "tests/support/TestHelpers.h"

#include <memory>

using core::PresetFolder;
using core::PresetManager;
using testing_support::ScopedEnv;
using testing_support::ScopedUserFolder;

namespace
{
    const auto& table() { return gloam::factoryPresetTable(); }

    // Copies exactly p.size bytes, so comparing two blocks checks length and content with no text
    // decoding in between.
    juce::MemoryBlock textOf (const core::FactoryPreset& p) { return juce::MemoryBlock (p.text, (size_t) p.size); }

    juce::File presetsFolder() { return platform::userSettingsFolder().getChildFile ("Gloamwood").getChildFile ("Presets"); }

    // Lists directories and hidden files too, so a stray leftover of any kind breaks the
    // comparison. The order in which a folder is read is not fixed, hence the sort; it is
    // case-sensitive, and a list compared with this one must be sorted the same way.
    juce::StringArray fileNamesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    // A null folder picks the presets that belong at the root. The names keep their table order,
    // which the tests expect the installed library to show as well.
    std::vector<juce::String> namesWithFolder (const char* folder)
    {
        std::vector<juce::String> names;
        for (const auto& p : table())
            if ((folder == nullptr && p.folder == nullptr) || (folder != nullptr && p.folder != nullptr && juce::String (p.folder) == folder))
                names.push_back (p.name);
        return names;
    }

    // Midnight on 1 January 2001, since juce::Time counts months from 0. A whole second reads back
    // unchanged even where the file system keeps coarse times.
    const juce::Time longAgo (2001, 0, 1, 0, 0);

    // The PARAM elements must come in exactly this order, 26 of them. touchMass and climate are
    // not in the list, so a factory text says nothing about either; the loading test at the end
    // builds on that.
    const char* const paramOrder[] = {
        "master", "windLvl", "rainLvl", "insectLvl", "waterLvl", "horizonLvl", "windStorm", "windBright", "windVowel",
        "windHowl", "rainCell", "rainReg", "rainPlop", "rainPlopPitch", "bugChorus", "bugEager", "bugTrill", "bugPace",
        "waterFlow", "waterWalk", "waterOct", "waterRing", "passRate", "passNear", "space", "drive",
    };
}

//==================================================================================================
TEST (FactoryPresets, TextsFollowTheStateTemplateAndSurviveARewriteByteForByte)
{
    // Fatal on a mismatch, because front() on an empty table would be undefined.
    ASSERT_EQ (table().size(), 37u);
    EXPECT_STREQ (table().front().name, "Init");

    for (const auto& p : table())
    {
        SCOPED_TRACE (p.name);
        EXPECT_GE (p.size, 1258);
        EXPECT_LE (p.size, 1285);

        // The length comes from p.size and not from a closing zero byte, so a wrong size shows up
        // here as broken XML.
        auto xml = juce::parseXML (juce::String::fromUTF8 (p.text, p.size));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "GloamwoodState");
        EXPECT_FALSE (xml->hasAttribute ("seed"));
        // The world is the folder name in lower case: DEEP gives "deep". A missing attribute also
        // reads as an empty string, so the next check is what tells absent from empty for presets
        // without a folder.
        EXPECT_EQ (xml->getStringAttribute ("world"), p.folder != nullptr ? juce::String (p.folder).toLowerCase() : juce::String());
        EXPECT_EQ (xml->hasAttribute ("world"), p.folder != nullptr);
        EXPECT_EQ (xml->getChildByName ("Wires"), nullptr);

        int i = 0;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            // Must stop the test before the index is used: a 27th PARAM would read past the end of
            // paramOrder. Too few are caught by the count after the loop.
            ASSERT_LT (i, 26);
            EXPECT_EQ (param->getStringAttribute ("id"), paramOrder[i++]);
        }
        EXPECT_EQ (i, 26);

        auto* scale = xml->getChildByName ("Scale");
        ASSERT_NE (scale, nullptr);
        EXPECT_EQ (scale->getStringAttribute ("seqEnabled"), "1");
        EXPECT_EQ (scale->getStringAttribute ("systemIndex"), "0");
        // Steps down one level at a time, so a missing ScaleSequencer ends in the null check below
        // and not in a crash.
        auto* segment = scale->getChildByName ("ScaleSequencer") != nullptr
                            ? scale->getChildByName ("ScaleSequencer")->getChildByName ("Segment") : nullptr;
        ASSERT_NE (segment, nullptr);
        // The first segment has to repeat the base root and type. Both are compared as strings, so
        // a different spelling of the same number fails too.
        EXPECT_EQ (segment->getStringAttribute ("rootNote"), scale->getStringAttribute ("rootNote"));
        EXPECT_EQ (segment->getStringAttribute ("scaleType"), scale->getStringAttribute ("scaleType"));
        EXPECT_EQ (segment->getStringAttribute ("lengthBars"), "4");

        // Installing writes the parsed state back out: that must give the very same bytes.
        juce::MemoryOutputStream rewritten;
        xml->writeTo (rewritten);
        EXPECT_EQ (rewritten.getMemoryBlock(), textOf (p));
    }
}

// Compares the attribute strings, not numbers, so rounding or clamping in the table would show.
// REEF holds 6.5 for master although loading it gives 6, and 0.666 and 0.667 must stay two
// different values.
TEST (FactoryPresets, ValuesStandAsWrittenIncludingThoseBeyondTheRange)
{
    const struct { const char* preset; const char* id; const char* value; } cells[] = {
        { "REEF", "master", "6.5" }, { "ICICLES", "master", "12" }, { "KELP FOREST", "waterOct", "0.666" },
        { "PINE RIDGE", "waterOct", "0.667" }, { "OPEN MOOR", "master", "-1.3" }, { "SATELLITE PASS", "drive", "0.5" },
    };

    for (const auto& c : cells)
    {
        SCOPED_TRACE (c.preset);
        const core::FactoryPreset* found = nullptr;
        for (const auto& p : table())
            if (juce::String (p.name) == c.preset)
                found = &p;
        ASSERT_NE (found, nullptr);
        auto xml = juce::parseXML (juce::String::fromUTF8 (found->text, found->size));
        ASSERT_NE (xml, nullptr);
        auto* param = xml->getChildByAttribute ("id", c.id);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getStringAttribute ("value"), c.value);
    }
}

//==================================================================================================
TEST (FactoryPresets, AFreshLibraryGetsAll37ByteExactAndASecondStartWritesNothing)
{
    // The first processor lives in an inner block, so it is gone before the folder is examined and
    // before the second start.
    ScopedUserFolder user;
    {
        auto proc = std::make_unique<GloamwoodProcessor>();
        const auto& m = proc->presetManager;
        EXPECT_EQ (m.currentPreset().name, "Init");

        EXPECT_EQ (m.root.refs, namesWithFolder (nullptr));
        const char* const folders[] = { "DEEP", "CAVE", "HEARTH", "ICE", "RADIO" };
        // Fatal, since the loop below indexes five subfolders.
        ASSERT_EQ (m.root.subfolders.size(), 5u);
        for (size_t i = 0; i < 5; ++i)
        {
            EXPECT_EQ (m.root.subfolders[i].name, folders[i]);
            EXPECT_TRUE (m.root.subfolders[i].expanded);
            EXPECT_EQ (m.root.subfolders[i].refs, namesWithFolder (folders[i]));
        }

        juce::StringArray tableNames;
        for (const auto& p : table())
            tableNames.add (p.name);
        EXPECT_EQ (m.seeded, tableNames);
    }

    const auto dir = presetsFolder();
    // The layout file plus one file per preset: 38 names in all.
    juce::StringArray expected ("_layout.xml");
    for (const auto& p : table())
    {
        SCOPED_TRACE (p.name);
        const auto file = dir.getChildFile (juce::String (p.name) + ".xml");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (bytes, textOf (p));
        expected.add (file.getFileName());
    }
    expected.sort (false);
    EXPECT_EQ (fileNamesIn (dir), expected) << "nothing else is left in the folder";

    // Content alone could not reveal a file rewritten with the same bytes. Every file is therefore
    // given an old time, and a write during the second start would replace it.
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
        ASSERT_TRUE (f.setLastModificationTime (longAgo));

    auto again = std::make_unique<GloamwoodProcessor>();
    EXPECT_EQ (again->presetManager.presets.size(), 37u);
    EXPECT_EQ (fileNamesIn (dir), expected);
    for (const auto& f : dir.findChildFiles (juce::File::findFiles, false))
        EXPECT_EQ (f.getLastModificationTime(), longAgo) << f.getFileName();
}

TEST (FactoryPresets, ADeletedFactoryPresetStaysGoneUntilTheLayoutIsLost)
{
    ScopedUserFolder user;
    {
        auto first = std::make_unique<GloamwoodProcessor>();
        // Removes the file but leaves the name among those offered, which is why the second start
        // does not bring it back.
        ASSERT_TRUE (first->presetManager.deletePreset ("FIRESIDE").wasOk());
    }
    const auto dir = presetsFolder();
    ASSERT_FALSE (dir.getChildFile ("FIRESIDE.xml").exists());

    {
        auto second = std::make_unique<GloamwoodProcessor>();
        EXPECT_LT (second->presetManager.indexOf ("FIRESIDE"), 0);
    }
    EXPECT_FALSE (dir.getChildFile ("FIRESIDE.xml").exists());

    // Losing the layout loses that record. The third start offers all 37 names again, and FIRESIDE
    // is the one whose file is missing from the folder.
    ASSERT_TRUE (dir.getChildFile ("_layout.xml").deleteFile());
    auto third = std::make_unique<GloamwoodProcessor>();
    const auto& m = third->presetManager;
    ASSERT_GE (m.indexOf ("FIRESIDE"), 0);
    EXPECT_TRUE (dir.getChildFile ("FIRESIDE.xml").existsAsFile());

    const PresetFolder* hearth = nullptr;
    for (const auto& f : m.root.subfolders)
        if (f.name == "HEARTH")
            hearth = &f;
    ASSERT_NE (hearth, nullptr);
    // FIRESIDE is the only preset in HEARTH, so the whole list can be compared.
    EXPECT_EQ (hearth->refs, (std::vector<juce::String> { "FIRESIDE" }));
    EXPECT_EQ (m.seeded.size(), 37);
}

TEST (FactoryPresets, AUserFileWithAFactoryNameIsKeptAndTheNameCountsAsOffered)
{
    ScopedUserFolder user;
    const auto reef = presetsFolder().getChildFile ("REEF.xml");
    reef.getParentDirectory().createDirectory();
    // Written before any processor exists, so the first start already finds the name taken. The
    // world "ice" differs from the one in the factory text, whose folder is DEEP, so an overwrite
    // could not go unnoticed.
    ASSERT_TRUE (reef.replaceWithText ("<GloamwoodState world=\"ice\"/>"));

    {
        auto proc = std::make_unique<GloamwoodProcessor>();
        EXPECT_TRUE (proc->presetManager.seeded.contains ("REEF"));
        // The 37 are 36 installed presets and the user's own REEF.
        EXPECT_EQ (proc->presetManager.presets.size(), 37u);
    }
    EXPECT_EQ (reef.loadFileAsString(), "<GloamwoodState world=\"ice\"/>");

    // The name was recorded although nothing was installed for it, so deleting the user's file
    // does not make room for the factory one.
    ASSERT_TRUE (reef.deleteFile());
    auto later = std::make_unique<GloamwoodProcessor>();
    EXPECT_LT (later->presetManager.indexOf ("REEF"), 0);
    EXPECT_FALSE (reef.exists());
}

TEST (FactoryPresets, AnUnreadableFactoryTextIsRecordedAndNeverOfferedAgain)
{
    ScopedUserFolder user;
    // A bare manager installs nothing by itself, so the lists below hold just what this test puts
    // in.
    PresetManager m ("Gloamwood", "GloamwoodState");

    // Three ways to fail: 40 is the full length of the first text, so its unclosed PARAM is what
    // breaks it; the second is good XML cut to 0 bytes; the third has a size but no text.
    const struct { const char* name; const char* text; int size; } cases[] = {
        { "Broken", "<GloamwoodState><PARAM></GloamwoodState>", 40 }, { "Empty", "<GloamwoodState/>", 0 }, { "Null", nullptr, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (m.installFactoryPreset (c.name, c.text, c.size, "DEEP"));
        EXPECT_TRUE (m.seeded.contains (c.name));
        EXPECT_LT (m.indexOf (c.name), 0);
    }

    // A negative size reads up to the zero byte; a name already offered is not offered again.
    EXPECT_TRUE (m.installFactoryPreset ("Whole", "<GloamwoodState/>", -1, nullptr));
    EXPECT_FALSE (m.installFactoryPreset ("Whole", "<GloamwoodState/>", -1, nullptr));
    EXPECT_EQ (m.root.refs, (std::vector<juce::String> { "Whole" }));
    // The three failures named DEEP as their folder, yet none of them left an empty DEEP behind.
    EXPECT_TRUE (m.root.subfolders.empty());
}

//==================================================================================================
namespace
{
    // The contents of the root and of DEEP before and after migration. In the second case REEF
    // stands before KELP FOREST, but they land in table order with THE TRENCH, already in DEEP,
    // sorted between them. Init has no folder in the table and stays at the root; Mine2 follows
    // the factory presets.
    struct MigrationCase
    {
        const char* label;
        std::vector<juce::String> rootRefs;
        std::vector<juce::String> deepRefs;
        std::vector<juce::String> rootAfter;
        std::vector<juce::String> deepAfter;
    };
}

TEST (FactoryPresets, AnOldLayoutMovesFactoryPresetsToTheHeadOfTheirFolders)
{
    const MigrationCase cases[] = {
        { "user presets stay behind", { "KELP FOREST", "Mine", "REEF" }, { "Mine2" }, { "Mine" }, { "KELP FOREST", "REEF", "Mine2" } },
        { "table order among factory presets", { "REEF", "KELP FOREST", "Init" }, { "THE TRENCH", "Mine2" },
          { "Init" }, { "KELP FOREST", "THE TRENCH", "REEF", "Mine2" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ScopedUserFolder user;
        const auto dir = presetsFolder();
        dir.createDirectory();

        // No version attribute is written, which the manager reads as layout version 1.
        juce::XmlElement layout ("PresetLayout");
        auto* deep = layout.createNewChildElement ("Folder");
        deep->setAttribute ("name", "DEEP");
        for (const auto& r : c.deepRefs)
            deep->createNewChildElement ("Ref")->setAttribute ("name", r);
        for (const auto& r : c.rootRefs)
            layout.createNewChildElement ("Ref")->setAttribute ("name", r);
        // Marks the whole table as already offered, so seeding has nothing to install and the
        // preset count stays at the 4 or 5 files written below.
        for (const auto& p : table())
            layout.createNewChildElement ("Seeded")->setAttribute ("name", p.name);
        ASSERT_TRUE (layout.writeTo (dir.getChildFile ("_layout.xml")));

        for (const auto& n : c.rootRefs)
            ASSERT_TRUE (dir.getChildFile (n + ".xml").replaceWithText ("<GloamwoodState/>"));
        for (const auto& n : c.deepRefs)
            ASSERT_TRUE (dir.getChildFile (n + ".xml").replaceWithText ("<GloamwoodState/>"));

        {
            PresetManager m ("Gloamwood", "GloamwoodState");
            EXPECT_EQ (m.layoutVersion, 1);
            m.seedFactoryPresets (table());
            EXPECT_EQ (m.layoutVersion, 2);
            EXPECT_EQ (m.root.refs, c.rootAfter);
            ASSERT_EQ (m.root.subfolders.size(), 1u);
            EXPECT_EQ (m.root.subfolders[0].refs, c.deepAfter);
            EXPECT_EQ (m.presets.size(), c.rootRefs.size() + c.deepRefs.size()) << "nothing installed";
        }

        auto written = juce::parseXML (dir.getChildFile ("_layout.xml"));
        ASSERT_NE (written, nullptr);
        EXPECT_EQ (written->getStringAttribute ("version"), "2");

        // A second manager sees just what reached the disk. With version 2 stored there,
        // migrateLayout reports that it had nothing to do.
        PresetManager reread ("Gloamwood", "GloamwoodState");
        EXPECT_EQ (reread.root.refs, c.rootAfter);
        EXPECT_FALSE (reread.migrateLayout (table())) << "migration runs once";
    }
}

//==================================================================================================
TEST (FactoryPresets, TheDumpSwitchWritesEveryTextAtEveryStart)
{
    ScopedUserFolder user;
    // Two levels deep and neither exists yet, so the dump has to create the parent as well.
    const auto dump = user.root().getChildFile ("dump").getChildFile ("here");

    {
        ScopedEnv off ("QX_DUMP_FACTORY_PRESETS", "");
        auto proc = std::make_unique<GloamwoodProcessor>();
        EXPECT_FALSE (dump.exists());
    }

    // Set before the processors are made, because the dump happens while one is starting. It stays
    // set for both rounds.
    ScopedEnv on ("QX_DUMP_FACTORY_PRESETS", dump.getFullPathName().toRawUTF8());
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start);
        auto proc = std::make_unique<GloamwoodProcessor>();

        juce::StringArray expected;
        for (const auto& p : table())
        {
            // Spaces are dropped here, unlike in the presets folder: OPEN MOOR becomes
            // OPENMOOR.xml. Two names that became equal this way would show as a shorter folder
            // listing.
            const auto file = dump.getChildFile (juce::String (p.name).removeCharacters (" ") + ".xml");
            juce::MemoryBlock bytes;
            EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFileName();
            EXPECT_EQ (bytes, textOf (p)) << file.getFileName();
            expected.add (file.getFileName());
        }
        expected.sort (false);
        EXPECT_EQ (fileNamesIn (dump), expected);

        // Spoil one: the next start puts it right.
        ASSERT_TRUE (dump.getChildFile ("OPENMOOR.xml").replaceWithText ("spoiled"));
    }
}

TEST (FactoryPresets, LoadingOneKeepsTheTouchParametersAndClampsLoudMasters)
{
    ScopedUserFolder user;
    auto proc = std::make_unique<GloamwoodProcessor>();
    auto* mass = proc->parameters.getParameter ("touchMass");
    auto* climate = proc->parameters.getParameter ("climate");
    // Both are moved off their start values. Neither has a PARAM in the preset, yet they end
    // differently: touchMass keeps 0.9 while climate falls back to its default of 0.5.
    mass->setValueNotifyingHost (0.9f);
    climate->setValueNotifyingHost (0.1f);

    // Picks another system first, so finding 0 at the end proves that the preset's own scale was
    // applied.
    proc->selectTuningSystem (4);
    proc->presetManager.loadPreset ("REEF");

    EXPECT_EQ (proc->engine.requestedWorld.load(), 1);
    // The text says 6.5; the parameter ends at 6.
    EXPECT_FLOAT_EQ (proc->parameters.getRawParameterValue ("master")->load(), 6.0f);
    EXPECT_FLOAT_EQ (proc->parameters.getRawParameterValue ("windLvl")->load(), 0.18f);
    EXPECT_FLOAT_EQ (proc->parameters.getRawParameterValue ("climate")->load(), 0.5f) << "missing PARAM: default";
    EXPECT_NEAR (proc->parameters.getRawParameterValue ("touchMass")->load(), 0.9f, 1e-6f);
    EXPECT_EQ (proc->presetManager.currentPreset().name, "REEF");

    // juce::SpinLock is not re-entrant, so it is taken last, after the calls that may need it
    // themselves.
    const juce::SpinLock::ScopedLockType lock (proc->scaleLock);
    EXPECT_EQ (proc->scaleModel.sequence.segments, (std::vector<ScaleSegment> { { 5, 15, 4 } }));
    EXPECT_TRUE (proc->scaleModel.seqEnabled);
    EXPECT_EQ (proc->scaleModel.systemIndex.load(), 0);
}
