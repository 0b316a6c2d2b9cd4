/*
 * Gives arbitrary bytes to one of the program's readers and reports whether they were taken,
 * refused, or broke a promise. feed() picks the function for the reader, which hands the bytes
 * over directly or puts them in a per-user file and runs the code that loads it. Except for a
 * theme, what was accepted is then written out and read again, and a difference counts as broken.
 * The folders on disk, JUCE's current logger and one lasting processor are shared between inputs,
 * so folders are emptied first, and a LogLines must exist before a reader whose reasons come from
 * the log.
 */
#include "fuzz/ReaderHarness.h"

#include "platform/UserFolders.h"
#include "processor/FactoryPresets.h"
#include "processor/GloamwoodProcessor.h"
#include "processor/PresetManager.h"
#include "processor/XmlText.h"
#include "processor/music/OscOutput.h"
#include "processor/music/ScalaImport.h"
#include "processor/music/TuningLibrary.h"
#include "ui/pages/TuningSystemPopup.h"
#include "ui/shell/Theme.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace gloamfuzz
{
    namespace
    {
        using Kind = Outcome::Kind;

        Outcome read() { return { Kind::read, {} }; }
        Outcome refused (const juce::String& why) { return { Kind::refused, why }; }
        Outcome broken (const juce::String& why) { return { Kind::broken, why }; }

        // What the program logs while one input is read: its reasons for refusing.
        class LogLines : public juce::Logger
        {
        public:
            // Takes over JUCE's process-wide logger for the lifetime of the object. The destructor
            // puts back the logger found here, so two of these must end in the reverse of the
            // order they began in, as local variables do.
            LogLines() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
            ~LogLines() override { juce::Logger::setCurrentLogger (previous); }

            // The search is case-sensitive and the earliest match wins. An empty result means that
            // no such line was logged, which the callers take as a sign that nothing was refused.
            juce::String firstWith (const juce::String& word) const
            {
                for (const auto& line : lines)
                    if (line.contains (word))
                        return line;

                return {};
            }

            juce::StringArray lines;

        private:
            void logMessage (const juce::String& message) override { lines.add (message); }
            juce::Logger* previous;
        };

        // Deletes everything below the folder before making it again, so that no file of an
        // earlier input can affect this one. This is why feed() checks where the per-user folders
        // are before it calls a reader.
        juce::File freshFolder (const juce::File& folder)
        {
            folder.deleteRecursively();
            folder.createDirectory();
            return folder;
        }

        void writeBytes (const juce::File& file, const std::uint8_t* data, std::size_t size)
        {
            file.replaceWithData (data, size);
        }

        //==========================================================================================
        Outcome readXml (const std::uint8_t* data, std::size_t size)
        {
            // Text made from the bytes unchecked must be refused before anything walks it.
            juce::String ignored;
            // Only surviving the call matters here, so its result and its error text are dropped.
            // The size is capped at 2^30 bytes because the length is passed as an int, which a
            // larger size could turn negative.
            core::parseCompleteXml (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) juce::jmin (size, (std::size_t) 1 << 30)), ignored);

            juce::String error;
            const auto xml = core::parseXmlBytes (data, size, error);

            if (xml == nullptr)
                return refused (error);

            // What the program reads, it may write again (a preset is saved as it was read): what
            // it writes must read back, and settle. (JUCE's writer lays out text between elements
            // anew the first time, so one round may change a document that has any.)
            juce::String again;
            auto reread = core::parseCompleteXml (xml->toString(), again);

            if (reread == nullptr)
                return broken ("the element read does not read back once written: " + again);

            // The second writing is the reference. The input is written as text A, read, written
            // as B, read, and written as C: B and C must be equal, while A may differ from B.
            const auto settled = reread->toString();
            reread = core::parseCompleteXml (settled, again);

            if (reread == nullptr)
                return broken ("the element written twice does not read back: " + again);

            if (reread->toString() != settled)
                return broken ("the element changes every time it is written and read:\n" + settled);

            return read();
        }

        //==========================================================================================
        // One processor for the process, as a host keeps one while it loads state after state.
        // It is never destroyed: the process ends with it (after JUCE's message manager).
        GloamwoodProcessor& processor()
        {
            static auto* instance = []
            {
                auto* p = new GloamwoodProcessor();
                // The block size must match the 256 samples that playsFinite hands to
                // processBlock.
                p->prepareToPlay (48000.0, 256);
                return p;
            }();

            return *instance;
        }

        // Plays two stereo blocks of 256 samples, about 11 ms at 48 kHz, and stops at the first
        // NaN or infinity. The second block shows whether something bad was left in the processor
        // by the first.
        bool playsFinite (GloamwoodProcessor& p)
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;

            for (int block = 0; block < 2; ++block)
            {
                // processBlock may leave MIDI of its own in the buffer, which would otherwise come
                // back as input to the second block.
                midi.clear();
                p.processBlock (buffer, midi);

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        if (! std::isfinite (buffer.getSample (ch, i)))
                            return false;
            }

            return true;
        }

        // A refused state goes through the same playing and saving checks as an accepted one,
        // because a refusal must leave the processor usable too. The outcome is therefore settled
        // early but returned only when the later checks have passed.
        Outcome readState (const std::uint8_t* data, std::size_t size)
        {
            auto& p = processor();
            const auto blob = hostStateBlob (data, size);

            LogLines log;
            p.setStateInformation (blob.getData(), (int) blob.getSize());
            // The word lacks its first letter so that both "Host state" and "host state" match.
            // The log is searched before the saved state is loaded below, since that load writes
            // to the same log and its lines say nothing about this input.
            const auto why = log.firstWith ("ost state");
            const auto outcome = why.isEmpty() ? read() : refused (why);

            if (! playsFinite (p))
                return broken ("a short block after the state is not finite");

            // Whatever was taken, the next state the host saves must be whole and read back.
            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            const auto xml = GloamwoodProcessor::stateXmlFromBinary (saved.getData(), (int) saved.getSize());

            if (xml == nullptr || ! xml->hasTagName ("GloamwoodState"))
                return broken ("the state saved next does not read back");

            // Loading what was saved and saving again gives the same bytes.
            p.setStateInformation (saved.getData(), (int) saved.getSize());

            if (! playsFinite (p))
                return broken ("a short block after a saved state is not finite");

            juce::MemoryBlock again;
            p.getStateInformation (again);

            // The comparison is of raw bytes; the XML is unpacked only to make the message
            // readable.
            if (again != saved)
            {
                const auto text = [] (const juce::MemoryBlock& b)
                {
                    const auto x = GloamwoodProcessor::stateXmlFromBinary (b.getData(), (int) b.getSize());
                    return x != nullptr ? x->toString() : juce::String ("(none)");
                };

                return broken ("a saved state, loaded and saved again, changes:\n" + text (saved) + "\n" + text (again));
            }

            return outcome;
        }

        //==========================================================================================
        // A library of its own for each input, in the scratch per-user folder, as a fresh start.
        struct ScratchLibrary
        {
            // The list is declared before the library because members are built in that order and
            // the library's constructor is given the list. They are destroyed the other way round,
            // so the list outlasts the library.
            ScratchLibrary() : library (list, TuningLibrary::defaultFolder()) {}
            UserTuningList list;
            TuningLibrary library;
        };

        // Puts a tuning the library has accepted through three checks: its table is playable, its
        // XML gives the same tuning back, and a second library finds it on disk. The index must
        // come from this same library.
        Outcome checkStored (TuningLibrary& library, int index)
        {
            const auto entry = library.entryFor (index);

            if (! entry || ! tuninglimits::isPlayable (entry->system.table))
                return broken ("a tuning taken is not playable");

            UserTuningSystem back;
            const auto xml = createUserTuningXml (entry->system);

            if (! loadUserTuningXml (*xml, back))
                return broken ("a tuning taken does not read back from its XML: " + xml->toString());

            // The names, description and modes are compared beside the hash, so a change in one of
            // them is caught whether or not the hash covers it.
            if (tuningContentHash (back) != entry->contentHash || back.name != entry->system.name
                || back.shortName != entry->system.shortName || back.description != entry->system.description
                || back.modes != entry->system.modes)
                return broken ("a tuning taken reads back otherwise from its XML: " + xml->toString()
                               + "\nread back as: " + createUserTuningXml (back)->toString());

            // And from its file, at the next start.
            ScratchLibrary next;
            next.library.loadAll();

            // The tuning is looked up by its content hash because its index in the new library
            // need not be the one it had in the old.
            for (const int i : next.library.userTuningIndices())
                if (next.library.entryFor (i)->contentHash == entry->contentHash)
                    return read();

            // An entry without a file was never stored, so its absence after a restart is
            // expected. One that names a file must have been found by the loop above.
            return entry->file == juce::File() ? read() : broken ("a tuning taken is missing after the next start");
        }

        Outcome importText (const std::uint8_t* scl, std::size_t sclSize, const std::uint8_t* kbm, std::size_t kbmSize)
        {
            // Without this, a file left by an earlier input with the same content hash could hide
            // that the present import was not stored.
            freshFolder (TuningLibrary::defaultFolder());
            ScratchLibrary scratch;
            juce::String error;
            const int index = scratch.library.importTuning (core::TuningImportChooser::decodeText (scl, sclSize),
                                                            core::TuningImportChooser::decodeText (kbm, kbmSize),
                                                            "Fuzz", error);

            if (index < 0)
                return refused (error);

            return checkStored (scratch.library, index);
        }

        Outcome readScala (const std::uint8_t* data, std::size_t size)
        {
            // The parser's own promise first: what it takes is playable.
            const auto parsed = parseScala (std::string_view (reinterpret_cast<const char*> (data), size));

            // A scale the parser refuses does not end the test here. The import below gets the
            // same bytes and supplies the reason for the refusal.
            if (parsed.ok && ! tuninglimits::isPlayable (parsed.table))
                return broken ("a scale taken by the parser is not playable");

            // The keyboard map is given as a valid pointer with length 0, so no byte is read from
            // it.
            return importText (data, size, data, 0);
        }

        // The count 12 has to match the twelve pitches that follow. In a Scala file a value with a
        // point is in cents and one with a slash is a ratio, so 2/1 closes the scale at 1200
        // cents.
        const std::string_view twelveTone = "Twelve-tone equal temperament\n12\n100.\n200.\n300.\n400.\n500.\n600.\n"
                                            "700.\n800.\n900.\n1000.\n1100.\n2/1\n";

        Outcome readKeyboardMap (const std::uint8_t* data, std::size_t size)
        {
            // A copy the parser can change: the map is applied to this table, which is then judged
            // as a whole.
            auto table = parseScala (twelveTone).table;
            juce::String error;

            if (parseKeyboardMap (std::string_view (reinterpret_cast<const char*> (data), size), table, error)
                && ! tuninglimits::isPlayable (table))
                return broken ("a keyboard map taken by the parser leaves the tuning unplayable");

            // (An empty map is no map to the import.)
            return importText (reinterpret_cast<const std::uint8_t*> (twelveTone.data()), twelveTone.size(), data, size);
        }

        //==========================================================================================
        Outcome readOsc (const std::uint8_t* data, std::size_t size)
        {
            // The input and the saved copy lie side by side under different names, so writing the
            // settings leaves the input file as it was.
            const auto folder = freshFolder (platform::productFolder());
            const auto file = folder.getChildFile ("osc.xml");
            writeBytes (file, data, size);

            OscConfig config;
            juce::String why;

            if (! GloamwoodProcessor::readOscSettings (file, config, why))
                return refused (why);

            // What is in memory must be what the next start reads.
            const auto saved = folder.getChildFile ("saved.xml");

            if (! config.createXml()->writeTo (saved))
                return broken ("the settings could not be written");

            OscConfig back;

            if (! GloamwoodProcessor::readOscSettings (saved, back, why))
                return broken ("the settings saved do not read back: " + why);

            // Settings are compared as values and not as text, so the input may be laid out
            // differently from what the program writes.
            if (back != config)
                return broken ("the settings saved read back as other settings");

            return read();
        }

        Outcome readTuningFile (const std::uint8_t* data, std::size_t size)
        {
            const auto folder = freshFolder (TuningLibrary::defaultFolder());
            // The library picks its files by the ending ".tuning.xml". The full name also serves
            // below to find the reason for a refusal in the log.
            writeBytes (folder.getChildFile ("fuzz.tuning.xml"), data, size);

            LogLines log;
            ScratchLibrary scratch;
            scratch.library.loadAll();
            const auto indices = scratch.library.userTuningIndices();

            if (indices.empty())
                return refused (log.firstWith ("fuzz.tuning.xml"));

            // The folder held this one file when it was loaded, so the first index is the tuning
            // under test.
            return checkStored (scratch.library, indices.front());
        }

        //==========================================================================================
        void describe (const core::PresetFolder& folder, juce::String& out)
        {
            // Writes the tree as nested brackets, with + for an expanded folder and - for a closed
            // one. An expanded A with refs x and y and a closed, empty subfolder B gives
            // "[A+|x|y[B-]]". A change of order therefore shows as a difference, as a lost entry
            // does.
            out << "[" << folder.name << (folder.expanded ? "+" : "-");

            for (const auto& ref : folder.refs)
                out << "|" << ref;

            for (const auto& sub : folder.subfolders)
                describe (sub, out);

            out << "]";
        }

        juce::String describe (const core::PresetManager& manager)
        {
            juce::String out;
            describe (manager.root, out);
            // The seeded names are not part of the tree, so they are added here to be compared as
            // well.
            return out + manager.seeded.joinIntoString ("|");
        }

        // The same bytes serve as a preset and as the layout, and the input counts as read when
        // either is taken. The two known presets give the layout code something to work on even
        // when the input is no preset.
        Outcome readPresets (const std::uint8_t* data, std::size_t size)
        {
            const auto folder = freshFolder (platform::productFolder().getChildFile ("Presets"));
            writeBytes (folder.getChildFile ("Fuzz.xml"), data, size);
            writeBytes (folder.getChildFile (core::PresetManager::layoutFileName), data, size);

            const auto& factory = gloam::factoryPresetTable().front();
            folder.getChildFile (juce::String (factory.name) + ".xml").replaceWithData (factory.text, (size_t) factory.size);
            folder.getChildFile ("Mine.xml").replaceWithText ("<GloamwoodState world=\"cave\"/>");

            // The manager reads the folder while it is being constructed, so the log has to be in
            // place before it.
            LogLines log;
            core::PresetManager manager ("Gloamwood", "GloamwoodState");
            const bool presetRead = manager.indexOf ("Fuzz") >= 0;
            const auto layoutWhy = log.firstWith (core::PresetManager::layoutFileName);

            // The results of these four calls are not looked at: they have to get through whatever
            // tree the layout produced. They come before the layout is written, so their changes
            // to the tree are part of what must read back.
            manager.migrateLayout (gloam::factoryPresetTable());
            manager.stepPreset (1);
            manager.stepPreset (-3);
            manager.currentFlatIndex();

            // The layout written reads back as the same tree.
            if (manager.writeLayout().failed())
                return broken ("the layout could not be written");

            // Taken from memory after the write, then compared with a second manager that knows
            // only what is on disk.
            const auto written = describe (manager);
            core::PresetManager next ("Gloamwood", "GloamwoodState");

            if (describe (next) != written)
                return broken ("the layout written reads back as another tree");

            if (presetRead || layoutWhy.isEmpty())
                return read();

            return refused (log.firstWith ("Fuzz.xml") + "\n" + layoutWhy);
        }

        Outcome readTheme (const std::uint8_t* data, std::size_t size)
        {
            freshFolder (platform::productFolder());
            writeBytes (gloam::themeFilePath(), data, size);

            LogLines log;
            gloam::loadTheme();
            // Nothing is saved back here, so a logged line with "Theme:" is the one sign of a
            // refusal.
            const auto why = log.firstWith ("Theme:");
            return why.isEmpty() ? read() : refused (why);
        }
    }

    //==============================================================================================
    const std::vector<ReaderInfo>& allReaders()
    {
        // Built on the first call and kept, so the returned reference stays valid. A new Reader
        // needs a row here and a case in feed().
        static const std::vector<ReaderInfo> readers {
            { Reader::xml, "xml" },       { Reader::state, "state" },   { Reader::scl, "scl" },
            { Reader::kbm, "kbm" },       { Reader::osc, "osc" },       { Reader::tuning, "tuning" },
            { Reader::presets, "presets" }, { Reader::theme, "theme" },
        };

        return readers;
    }

    // Bytes that already begin with the magic number pass unchanged, even if the rest of their
    // header is cut short or false, so that damaged headers are tried too.
    juce::MemoryBlock hostStateBlob (const std::uint8_t* data, std::size_t size)
    {
        constexpr juce::uint32 magic = 0x21324356;

        // The size is tested first because littleEndianInt reads four bytes.
        if (size >= 4 && juce::ByteOrder::littleEndianInt (data) == magic)
            return juce::MemoryBlock (data, size);

        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        // The length counts the text without the closing zero byte. Three bytes of text give a
        // length of 3 and a blob of 4 + 4 + 3 + 1 = 12 bytes.
        out.writeInt ((int) juce::jmin (size, (std::size_t) 0x7fffffff));
        out.write (data, size);
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    Outcome feed (Reader reader, const std::uint8_t* data, std::size_t size)
    {
        // The file readers empty the per-user folders they write to: never the user's own.
        if (platform::userSettingsFolder() == juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config"))
        {
            // Stopping the process is deliberate: a refused outcome would let a fuzzing run carry
            // on. The test stands before the switch, so it also applies to readXml, which writes
            // no file.
            std::fputs ("gloamfuzz: XDG_CONFIG_HOME must name a scratch folder\n", stderr);
            std::abort();
        }

        // Gives an empty input an address, so that the readers need not handle null. It is a
        // single byte, so null data must come with a size of 0.
        static const std::uint8_t nothing = 0;

        if (data == nullptr)
            data = &nothing;

        switch (reader)
        {
            case Reader::xml:     return readXml (data, size);
            case Reader::state:   return readState (data, size);
            case Reader::scl:     return readScala (data, size);
            case Reader::kbm:     return readKeyboardMap (data, size);
            case Reader::osc:     return readOsc (data, size);
            case Reader::tuning:  return readTuningFile (data, size);
            case Reader::presets: return readPresets (data, size);
            case Reader::theme:   return readTheme (data, size);
        }

        // Reached only by a value that is none of the enumerators, such as a number cast to
        // Reader. The switch has no default, so a compiler can warn when a new enumerator lacks a
        // case.
        return refused ("no such reader");
    }
}
