#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace core
{
    // One preset of the library: its name (also its file name without ".xml") and its state.
    struct PresetEntry
    {
        juce::String name;
        std::unique_ptr<juce::XmlElement> state;
    };

    // A named folder of the preset tree. It only places presets (by name); the preset files
    // themselves all live side by side in the presets folder.
    struct PresetFolder
    {
        juce::String name;
        bool expanded = true;
        std::vector<juce::String> refs;
        std::vector<PresetFolder> subfolders;

        // Appends the folder's flat order (own refs, then each subfolder's flat order) to list.
        static void flattenRefs (const PresetFolder& folder, std::vector<juce::String>& list);

        // Remove or rename the first occurrence of a name: own refs first, then each subfolder.
        bool removeRef (const juce::String& name);
        bool renameRef (const juce::String& oldName, const juce::String& newName);

        // Removes, here and in every subfolder, each ref whose name is not in names.
        void dropMissingRefs (const juce::StringArray& names);
    };

    // One factory preset as the program carries it.
    struct FactoryPreset
    {
        const char* name;   // as shown, e.g. "OPEN MOOR"
        const char* text;   // the XML text, UTF-8
        int size;           // the text's length in bytes
        const char* folder; // top-level folder ("DEEP" ...), or null for the root
    };

    using FactoryPresetTable = std::vector<FactoryPreset>;

    // The user's preset library: one state XML file per preset in the "Presets" folder of the
    // product's per-user folder, and "_layout.xml" placing the presets in a tree of folders.
    // Message thread only. Files are read once, at construction; afterwards memory is the truth
    // and the files are written after each change.
    //
    // The manager only ever overwrites or deletes files that it read or wrote itself and that
    // still hold what it saw there: a file it could not parse, one copied in while the program
    // runs or one another instance wrote is left alone. Names typed by the user are checked
    // (checkName) so that a preset file can only ever be a plain child of the presets folder.
    class PresetManager
    {
    public:
        static constexpr const char* layoutFileName = "_layout.xml";

        // The largest files read: a preset is a few kilobytes and a layout of thousands of presets
        // well under a megabyte. A larger file (or one that is no regular file) is not one of
        // ours: it is skipped, logged and left as it is, and nothing waits for it.
        static constexpr juce::int64 maxPresetFileBytes = 1024 * 1024;
        static constexpr juce::int64 maxLayoutFileBytes = 4 * 1024 * 1024;

        // Builds the manager and reads the library from disk (loadPresets).
        PresetManager (const juce::String& applicationFolderName, const juce::String& stateTag);

        void setStateHooks (std::function<std::unique_ptr<juce::XmlElement>()> capture,
                            std::function<void (const juce::XmlElement&)> apply);

        //==============================================================================
        const PresetEntry& currentPreset() const;
        int indexOf (const juce::String& name) const;
        int currentFlatIndex() const;

        // Makes the first preset of the layout's flat order current (none when the layout is
        // empty); the start-up choice, the same on every start.
        void selectFirstInLayout();

        // Applies the preset through the apply hook and makes it current; unknown names do nothing.
        void loadPreset (const juce::String& name);

        // Loads the preset delta places away in the flat order, wrapping round.
        void stepPreset (int delta);

        // Saves the current state under name: replaces an existing preset of that name in place,
        // or adds a new one to the folder at folderPath (the root when the path is invalid).
        // A new name must pass checkName and must not clash with another preset or file.
        juce::Result savePreset (const juce::String& name, const std::vector<int>& folderPath);

        // Renames a preset: the new file is written and checked before the old one is removed.
        juce::Result renamePreset (const juce::String& oldName, const juce::String& newName);

        // Deletes a preset and its file (only when the file still holds what this manager saw).
        juce::Result deletePreset (const juce::String& name);

        // Moves a preset's place to position (clamped) in the folder at folderPath.
        juce::Result movePreset (const juce::String& name, const std::vector<int>& folderPath, int position);

        // Folder tree edits; they write the layout. An empty name makes "New Folder". Folders
        // nest at most maxFolderDepth deep, so that every layout written can be read back.
        juce::Result createFolder (const std::vector<int>& folderPath, const juce::String& name);
        juce::Result renameFolder (const std::vector<int>& folderPath, const juce::String& name);
        juce::Result deleteFolder (const std::vector<int>& folderPath);

        // Writes every preset whose file is missing or older than its state, then deletes the
        // files of presets that were renamed or deleted. A failed write is reported and stops
        // every deletion of that pass.
        juce::Result writePresetFiles();

        static constexpr int maxFolderDepth = 16;

        // Writes "_layout.xml" from root and seeded.
        juce::Result writeLayout();

        juce::File presetsDirectory() const;

        // A name typed for a new preset or folder: empty result when it is fine, else a message.
        // Rejects empty or blank names, path separators and characters that are not allowed in
        // file names, control characters, "." and "..", names reserved by file systems (CON,
        // NUL, COM1 ...), the layout file's own name, and names too long for a file name.
        static juce::Result checkName (const juce::String& name);

        //==============================================================================
        // Start-up reading, once, from the constructor.
        void loadPresets();
        void readLayout();
        void reconcileLayout();

        void writeFolder (juce::XmlElement& element, const PresetFolder& folder) const;
        void readFolder (const juce::XmlElement& element, PresetFolder& folder) const;

        PresetFolder& findOrCreateFolder (const juce::String& name);

        // The folder at a path of subfolder indices from root, or null when an index is invalid.
        PresetFolder* folderAt (const std::vector<int>& folderPath);

        //==============================================================================
        // Factory presets: offered once per installation.
        void seedFactoryPresets (const FactoryPresetTable& table);
        bool installFactoryPreset (const char* name, const char* text, int size, const char* folder);
        bool migrateLayout (const FactoryPresetTable& table);

        // Writes the texts unchanged into a folder, one file per preset named without spaces.
        static void dumpFactoryPresets (const FactoryPresetTable& table, const juce::File& folder);

        //==============================================================================
        juce::String appFolderName;
        juce::StringArray seeded;
        int layoutVersion = 2;
        std::vector<PresetEntry> presets;
        int currentIndex = 0;
        std::function<std::unique_ptr<juce::XmlElement>()> captureState;
        std::function<void (const juce::XmlElement&)> applyState;
        PresetFolder root;

    private:
        // What the manager last read from, or wrote to, a preset file.
        struct FileStamp
        {
            juce::int64 size = 0;
            juce::uint64 hash = 0;

            bool operator== (const FileStamp& other) const noexcept { return size == other.size && hash == other.hash; }
        };

        static FileStamp stampOf (const juce::MemoryBlock& bytes) noexcept;

        // writePresetFiles, reporting only the failures of the named presets (all when null);
        // the others go to the log.
        juce::Result writePresetFilesFor (const juce::StringArray* concerned);

        // "_layout.xml" existed but could not be read: it is kept aside before it is replaced.
        bool layoutUnreadable = false;

        // The file of a preset, or an invalid File when the name could not be a plain child of
        // the presets folder (separators, "." or "..", the layout file's name).
        juce::File presetFile (const juce::String& name) const;

        // True when the preset's file exists and still holds what this manager read or wrote.
        bool fileIsOurs (const juce::String& name) const;

        // True when a file could be written for a new preset of that name without replacing a
        // file the manager does not own.
        juce::Result checkFileIsFree (const juce::String& name) const;

        bool hasPresetNamedIgnoringCase (const juce::String& name, int except) const;

        // Writes the bytes through a temporary file and reads them back.
        static juce::Result writeChecked (const juce::File& target, const juce::MemoryBlock& bytes);

        // Files this manager read or wrote, by preset name, with what they held then.
        std::map<juce::String, FileStamp> ownedFiles;

        // Presets whose state is newer than their file.
        juce::StringArray unsaved;

        JUCE_DECLARE_NON_COPYABLE (PresetManager)
    };
}
