/*
 * Keeps a preset library in memory and mirrors it to one XML file per preset, plus a layout file
 * that holds the folder tree. The presets sit in a flat list in load order, while the tree holds
 * only their names, so an operation has to keep the two in step. A change goes to memory first,
 * then to the preset files, then to the layout, and a file whose preset is gone is deleted only
 * after the writes it depends on. For each file read or written a stamp of size and hash is kept,
 * which tells the library's own files from foreign ones. Construction reads the folder and the
 * layout; seeding the factory presets builds on that, and saving needs the state hooks.
 */
#include "processor/PresetManager.h"
#include "processor/XmlText.h"

#include "platform/Environment.h"
#include "platform/UserFile.h"
#include "platform/UserFolders.h"

#include <algorithm>
#include <cstring>

namespace core
{
    namespace
    {
        bool readsAsTrue (const juce::String& text)
        {
            // Only the first character after leading blanks decides: "1", "true" and "Yes" count
            // as true, while "0", "false" and "on" do not.
            const auto c = text.trimStart()[0];
            return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
        }

        juce::String nameWithoutExtension (const juce::File& file)
        {
            return file.getFileNameWithoutExtension();
        }

        // Folder listings come in directory order on some systems: sort them the way a
        // case-insensitive file system lists them, so every platform loads in the same order.
        void sortByFileName (juce::Array<juce::File>& files)
        {
            std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
            {
                const auto na = a.getFileName(), nb = b.getFileName();
                const int folded = na.toUpperCase().compare (nb.toUpperCase());
                // Names that differ only in case tie in the folded comparison, so the exact
                // comparison decides. Without it their order would depend on the directory
                // listing.
                return folded != 0 ? folded < 0 : na.compare (nb) < 0;
            });
        }

        juce::Array<juce::File> listXmlFiles (const juce::File& folder)
        {
            auto files = folder.findChildFiles (juce::File::findFiles, false, "*.xml");
            sortByFileName (files);
            return files;
        }

        // The bytes made here are both written to disk and stamped, so the stamp matches the file
        // exactly.
        juce::MemoryBlock serialise (const juce::XmlElement& element)
        {
            juce::MemoryOutputStream out;
            element.writeTo (out, juce::XmlElement::TextFormat());
            return out.getMemoryBlock();
        }

        std::unique_ptr<juce::XmlElement> parseBytes (const juce::MemoryBlock& bytes, juce::String& error)
        {
            return parseXmlBytes (bytes.getData(), bytes.getSize(), error);
        }

        // Nobody is there to tell at start-up, or about files other than the one the user acted
        // on: such news goes to the developer log.
        void log (const juce::String& line)
        {
            juce::Logger::writeToLog ("Presets: " + line);
        }

        juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

        // The message in checkName spells these characters out again, so a change here has to be
        // made there too.
        const char* const forbiddenCharacters = "<>:\"/\\|?*";
    }

    //==============================================================================
    void PresetFolder::flattenRefs (const PresetFolder& folder, std::vector<juce::String>& list)
    {
        list.insert (list.end(), folder.refs.begin(), folder.refs.end());

        for (const auto& sub : folder.subfolders)
            flattenRefs (sub, list);
    }

    // Removes the first match in the same order as flattenRefs and reports whether there was one.
    // A layout file can list a name twice, so a caller that wants every mention gone has to repeat
    // the call until it returns false.
    bool PresetFolder::removeRef (const juce::String& name)
    {
        auto it = std::find (refs.begin(), refs.end(), name);

        if (it != refs.end())
        {
            refs.erase (it);
            return true;
        }

        for (auto& sub : subfolders)
            if (sub.removeRef (name))
                return true;

        return false;
    }

    // The new name takes the old one's place in its folder, so the preset doesn't move in the
    // list.
    bool PresetFolder::renameRef (const juce::String& oldName, const juce::String& newName)
    {
        auto it = std::find (refs.begin(), refs.end(), oldName);

        if (it != refs.end())
        {
            *it = newName;
            return true;
        }

        for (auto& sub : subfolders)
            if (sub.renameRef (oldName, newName))
                return true;

        return false;
    }

    // Works on every level and compares letter case. Folders that end up empty stay.
    void PresetFolder::dropMissingRefs (const juce::StringArray& names)
    {
        refs.erase (std::remove_if (refs.begin(), refs.end(),
                                    [&] (const juce::String& r) { return ! names.contains (r); }),
                    refs.end());

        for (auto& sub : subfolders)
            sub.dropMissingRefs (names);
    }

    //==============================================================================
    PresetManager::PresetManager (const juce::String& applicationFolderName, const juce::String& /*stateTag*/)
        : appFolderName (applicationFolderName)
    {
        // Loading comes first because the selection is looked up in the loaded list. Selecting
        // here only marks a preset as current; its state is not applied.
        loadPresets();
        selectFirstInLayout();
    }

    void PresetManager::selectFirstInLayout()
    {
        std::vector<juce::String> flat;
        PresetFolder::flattenRefs (root, flat);
        // The layout yields a name, but currentIndex counts in the presets list, which has its own
        // order. An empty library gives -1, meaning that no preset is current.
        currentIndex = flat.empty() ? -1 : indexOf (flat.front());
    }

    // Until these are set, savePreset fails with a message and loadPreset changes the selection
    // without applying a state.
    void PresetManager::setStateHooks (std::function<std::unique_ptr<juce::XmlElement>()> capture,
                                       std::function<void (const juce::XmlElement&)> apply)
    {
        captureState = std::move (capture);
        applyState = std::move (apply);
    }

    // Only names the folder. The methods that write create it when it is not there.
    juce::File PresetManager::presetsDirectory() const
    {
        return platform::userSettingsFolder().getChildFile (appFolderName).getChildFile ("Presets");
    }

    //==============================================================================
    const PresetEntry& PresetManager::currentPreset() const
    {
        // A static empty entry lets the method return a reference even when currentIndex is -1. A
        // reference to a real entry lasts only until the presets list grows or shrinks.
        static const PresetEntry none;

        if (juce::isPositiveAndBelow (currentIndex, (int) presets.size()))
            return presets[(size_t) currentIndex];

        return none;
    }

    // Compares letter case, unlike hasPresetNamedIgnoringCase, so "Rain" and "rain" are different
    // presets here.
    int PresetManager::indexOf (const juce::String& name) const
    {
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].name == name)
                return (int) i;

        return -1;
    }

    // Gives the position in layout order, as opposed to currentIndex, which is the position in
    // load order. It is -1 when no preset is current.
    int PresetManager::currentFlatIndex() const
    {
        std::vector<juce::String> flat;
        PresetFolder::flattenRefs (root, flat);

        if (flat.empty())
            return -1;

        const auto& name = currentPreset().name;
        auto it = std::find (flat.begin(), flat.end(), name);
        return it == flat.end() ? -1 : (int) (it - flat.begin());
    }

    void PresetManager::loadPreset (const juce::String& name)
    {
        const int index = indexOf (name);

        // An unknown name changes nothing, neither the state nor the selection.
        if (index < 0)
            return;

        const auto& entry = presets[(size_t) index];

        if (entry.state != nullptr && applyState)
            applyState (*entry.state);

        // The selection moves only after the state has been applied, so a hook that asks for the
        // current preset still sees the previous one.
        currentIndex = index;
    }

    void PresetManager::stepPreset (int delta)
    {
        std::vector<juce::String> flat;
        PresetFolder::flattenRefs (root, flat);

        if (flat.empty())
            return;

        const int n = (int) flat.size();
        const auto& name = currentPreset().name;
        auto it = std::find (flat.begin(), flat.end(), name);
        int target;

        if (it != flat.end())
        {
            const int i = (int) (it - flat.begin());
            // Reducing delta first keeps the sum small, and adding n brings a negative remainder
            // back into range. With n = 5, i = 0 and delta = -7: -7 % 5 is -2, plus 5 is 3, so the
            // step lands on index 3.
            target = ((i + delta % n) % n + n) % n;
        }
        else
        {
            // With no current preset in the layout, a step forward starts at the first preset and
            // a step back at the last.
            target = delta <= 0 ? n - 1 : 0;
        }

        loadPreset (flat[(size_t) target]);
    }

    //==============================================================================
    juce::Result PresetManager::checkName (const juce::String& name)
    {
        if (name.trim().isEmpty())
            return juce::Result::fail ("A name cannot be empty.");

        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;

            if (c < 0x20 || c == 0x7f)
                return juce::Result::fail ("A name cannot contain control characters.");

            if (juce::CharPointer_ASCII (forbiddenCharacters).indexOf (c) >= 0)
                return juce::Result::fail ("A name cannot contain any of these characters: < > : \" / \\ | ? *");
        }

        // Catches names such as ".." or ". .", which a file system may resolve to a folder or
        // strip to nothing.
        if (name.containsOnly (". "))
            return juce::Result::fail ("A name cannot be made of dots only.");

        // A preset of this name would share its file with the layout, and case is ignored because
        // many file systems ignore it.
        if (name.equalsIgnoreCase (juce::File (layoutFileName).getFileNameWithoutExtension()))
            return juce::Result::fail (quoted (name) + " is reserved for the preset layout file.");

        // Names that Windows reserves for devices, whatever extension follows them.
        const auto device = name.upToFirstOccurrenceOf (".", false, false).trimEnd().toUpperCase();
        static const juce::StringArray reserved {
            "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
            "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
            "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
            juce::String::fromUTF8 ("COM\xc2\xb9"), juce::String::fromUTF8 ("COM\xc2\xb2"), juce::String::fromUTF8 ("COM\xc2\xb3"),
            juce::String::fromUTF8 ("LPT\xc2\xb9"), juce::String::fromUTF8 ("LPT\xc2\xb2"), juce::String::fromUTF8 ("LPT\xc2\xb3")
        };

        // The test looks at the part before the first dot, without trailing blanks and in upper
        // case: "nul.soft" becomes "NUL" and is refused, while "Nullarbor" passes.
        if (reserved.contains (device))
            return juce::Result::fail (quoted (name) + " is a name reserved by the system.");

        // Common file systems limit a file name to 255, so the extension counts too. In UTF-8
        // bytes a name of accented letters reaches the limit sooner than its length suggests: 130
        // letters of two bytes make 260.
        if ((name + ".xml").getNumBytesAsUTF8() > 255)
            return juce::Result::fail ("The name is too long.");

        return juce::Result::ok();
    }

    // Maps a name to its file, or to an empty File when the name can't be used, which callers have
    // to test for. It checks on its own because names from the disk or from the factory table
    // never went through checkName.
    juce::File PresetManager::presetFile (const juce::String& name) const
    {
        if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == "..")
            return {};

        const auto fileName = name + ".xml";

        if (fileName.equalsIgnoreCase (layoutFileName))
            return {};

        const auto dir = presetsDirectory();
        const auto file = dir.getChildFile (fileName);

        // Whatever the name holds, the file must be a plain child of the presets folder.
        if (file.getParentDirectory() != dir || file.getFileName() != fileName)
            return {};

        return file;
    }

    // Unsigned multiplication wraps, which the hash relies on. The size is kept beside the hash so
    // that it can also serve as the read limit in fileIsOurs.
    PresetManager::FileStamp PresetManager::stampOf (const juce::MemoryBlock& bytes) noexcept
    {
        // FNV-1a: enough to tell whether a file still holds what was read or written.
        juce::uint64 hash = 14695981039346656037ull;
        auto* data = static_cast<const juce::uint8*> (bytes.getData());

        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            hash ^= data[i];
            hash *= 1099511628211ull;
        }

        return { (juce::int64) bytes.getSize(), hash };
    }

    // True only if the file was read or written by this library and still holds exactly those
    // bytes. A file that is missing, unreadable or edited by another program gives false. Each
    // call for a known name reads the file again.
    bool PresetManager::fileIsOurs (const juce::String& name) const
    {
        auto owned = ownedFiles.find (name);

        if (owned == ownedFiles.end())
            return false;

        // A file of another size is not the one seen: it is not even read.
        juce::MemoryBlock bytes;

        if (platform::readUserFile (presetFile (name), owned->second.size, bytes).failed())
            return false;

        return stampOf (bytes) == owned->second;
    }

    juce::Result PresetManager::checkFileIsFree (const juce::String& name) const
    {
        const auto file = presetFile (name);

        if (file == juce::File())
            return juce::Result::fail (quoted (name) + " cannot be used as a preset file name.");

        // A file that is still ours may be taken over. That happens when a preset was deleted or
        // renamed but its old file could not be removed at the time.
        if (! file.exists() || fileIsOurs (name))
            return juce::Result::ok();

        return juce::Result::fail ("A file named " + quoted (file.getFileName())
                                   + " is already in the presets folder. Choose another name.");
    }

    // Guards against two presets that would share one file where the file system ignores case.
    // Passing -1 as the index to leave out compares against all presets.
    bool PresetManager::hasPresetNamedIgnoringCase (const juce::String& name, int except) const
    {
        for (size_t i = 0; i < presets.size(); ++i)
            if ((int) i != except && presets[i].name.equalsIgnoreCase (name))
                return true;

        return false;
    }

    // Replaces a file as a whole or leaves the old one in place, then reads it back. The folder
    // has to exist already. The temporary sits beside the target because a replacement in one step
    // needs both on the same volume.
    juce::Result PresetManager::writeChecked (const juce::File& target, const juce::MemoryBlock& bytes)
    {
        const auto fail = [&] (const juce::String& why)
        {
            return juce::Result::fail ("Could not write " + quoted (target.getFileName()) + ": " + why);
        };

        // A hidden temporary that no listing of "*.xml" picks up, replaced into place in one step.
        // (Short, so that a preset name as long as a file name allows still has room.)
        const auto temp = target.getSiblingFile (".gloamwood-"
                                                 + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                                 + ".tmp");
        {
            // The braces around the stream close it before the replacement below; Windows would
            // refuse to move a file that is still open.
            juce::FileOutputStream out (temp);

            if (! out.openedOk())
                return fail (out.getStatus().getErrorMessage());

            // JUCE opens an existing file for appending. Going back to the start and truncating
            // keeps leftovers of an earlier temporary with the same name out of the result.
            out.setPosition (0);
            out.truncate();
            out.write (bytes.getData(), bytes.getSize());
            // Flushing before the status is read brings out errors, such as a full disk, that
            // buffered writes have not met yet.
            out.flush();

            if (out.getStatus().failed())
            {
                const auto why = out.getStatus().getErrorMessage();
                temp.deleteFile();
                return fail (why);
            }
        }

        if (! temp.replaceFileIn (target))
        {
            temp.deleteFile();
            return fail ("the file could not be replaced.");
        }

        // The target has already been replaced at this point, so a failure here means that the new
        // file is in place but can't be relied on. The size written is also the read limit.
        juce::MemoryBlock check;

        if (platform::readUserFile (target, (juce::int64) bytes.getSize(), check).failed() || check != bytes)
            return fail ("the file does not hold what was written.");

        return juce::Result::ok();
    }

    //==============================================================================
    juce::Result PresetManager::savePreset (const juce::String& name, const std::vector<int>& folderPath)
    {
        if (! captureState)
            return juce::Result::fail ("There is no state to save.");

        const int existing = indexOf (name);

        if (existing < 0)
        {
            if (auto r = checkName (name); r.failed())
                return r;

            if (hasPresetNamedIgnoringCase (name, -1))
                return juce::Result::fail ("A preset named " + quoted (name) + " in other letter case already exists.");

            if (auto r = checkFileIsFree (name); r.failed())
                return r;
        }

        auto state = captureState();

        if (state == nullptr)
            return juce::Result::fail ("There is no state to save.");

        if (existing >= 0)
        {
            presets[(size_t) existing].state = std::move (state);
            currentIndex = existing;
            // The preset already has a file, and the writer skips such presets unless they are
            // listed here. The name stays listed if the write fails, so the next change tries
            // again.
            unsaved.addIfNotAlreadyThere (name);
            const juce::StringArray concerned { name };
            // The refs are unchanged, so the layout needs no write.
            return writePresetFilesFor (&concerned);
        }

        const int previousIndex = currentIndex;
        presets.push_back ({ name, std::move (state) });
        currentIndex = (int) presets.size() - 1;
        unsaved.addIfNotAlreadyThere (name);

        auto* folder = folderAt (folderPath);
        // A path that leads nowhere puts the preset at the root. The reference stays valid during
        // the file write, which doesn't touch the folder tree.
        auto& refs = (folder != nullptr ? folder : &root)->refs;
        refs.push_back (name);

        const juce::StringArray concerned { name };
        const auto files = writePresetFilesFor (&concerned);

        // The undo below relies on the new preset being the last entry in both lists, so nothing
        // may be added between the pushes and this point.
        if (files.failed() && ! fileIsOurs (name))
        {
            // Its file is not there: the new preset is not kept, so a failed save leaves the
            // library as it was (and trying again is a fresh save, not an overwrite).
            refs.pop_back();
            presets.pop_back();
            currentIndex = previousIndex;
            unsaved.removeString (name);
            return files;
        }

        const auto layout = writeLayout();
        // If both writes failed, the preset file's message is returned, as it concerns the sound
        // itself.
        return files.failed() ? files : layout;
    }

    juce::Result PresetManager::renamePreset (const juce::String& oldName, const juce::String& newName)
    {
        const int index = indexOf (oldName);

        if (index < 0)
            return juce::Result::fail ("There is no preset named " + quoted (oldName) + ".");

        if (newName == oldName)
            return juce::Result::ok();

        if (auto r = checkName (newName); r.failed())
            return r;

        // The preset being renamed is left out of the comparison, otherwise a change of case alone
        // would clash with itself.
        if (hasPresetNamedIgnoringCase (newName, index))
            return juce::Result::fail ("A preset named " + quoted (newName) + " already exists.");

        if (auto r = checkFileIsFree (newName); r.failed())
            return r;

        presets[(size_t) index].name = newName;
        unsaved.addIfNotAlreadyThere (newName);

        // Both names are concerned: the new one for the write, the old one for the deletion that
        // follows it.
        const juce::StringArray concerned { oldName, newName };
        const auto files = writePresetFilesFor (&concerned);

        // A failure with the new file in place means that only the old file could not be deleted.
        // The rename then stands and the message is still returned.
        if (files.failed() && ! fileIsOurs (newName))
        {
            // The new file is not there: keep the preset under its old name and file.
            presets[(size_t) index].name = oldName;
            unsaved.removeString (newName);
            return files;
        }

        // The tree is changed only now, so the undo above has just the list entry to restore.
        root.renameRef (oldName, newName);
        const auto layout = writeLayout();
        return files.failed() ? files : layout;
    }

    juce::Result PresetManager::deletePreset (const juce::String& name)
    {
        const int index = indexOf (name);

        if (index < 0)
            return juce::Result::fail ("There is no preset named " + quoted (name) + ".");

        // Only the entry goes here. Its file is removed by writePresetFilesFor, which finds an
        // owned file without a preset.
        presets.erase (presets.begin() + index);

        // The current preset stays the same one when another is deleted. When the current one
        // goes, none is current: no other preset's name may stand for a state it does not hold.
        if (index == currentIndex)
            currentIndex = -1;
        else if (index < currentIndex)
            --currentIndex;

        // Repeats because each call takes out one mention.
        while (root.removeRef (name))
        {
        }

        const juce::StringArray concerned { name };
        const auto files = writePresetFilesFor (&concerned);
        const auto layout = writeLayout();
        return files.failed() ? files : layout;
    }

    juce::Result PresetManager::movePreset (const juce::String& name, const std::vector<int>& folderPath, int position)
    {
        if (indexOf (name) < 0)
            return juce::Result::fail ("There is no preset named " + quoted (name) + ".");

        // The name is taken out first, so position counts in the list without it. In A, B, C,
        // moving A to position 1 gives B, A, C.
        root.removeRef (name);

        auto* folder = folderAt (folderPath);
        auto& refs = (folder != nullptr ? folder : &root)->refs;
        // Positions below zero become the front and those past the end become the end.
        const auto at = (size_t) juce::jlimit (0, (int) refs.size(), position);
        refs.insert (refs.begin() + (std::ptrdiff_t) at, name);

        return writeLayout();
    }

    // Each number picks a subfolder one level further down, so {1, 0} is the first folder inside
    // the root's second one, and an empty path is the root. The pointer is valid only until a list
    // of subfolders on the way changes.
    PresetFolder* PresetManager::folderAt (const std::vector<int>& folderPath)
    {
        auto* folder = &root;

        for (int index : folderPath)
        {
            if (! juce::isPositiveAndBelow (index, (int) folder->subfolders.size()))
                return nullptr;

            folder = &folder->subfolders[(size_t) index];
        }

        return folder;
    }

    juce::Result PresetManager::createFolder (const std::vector<int>& folderPath, const juce::String& name)
    {
        auto* parent = folderAt (folderPath);

        if (parent == nullptr)
            return juce::Result::fail ("That folder does not exist.");

        // The path's length is the parent's depth, and the new folder lies one deeper. With a
        // limit of 4, a parent at depth 3 may take a folder and one at depth 4 may not.
        if ((int) folderPath.size() >= maxFolderDepth)
            return juce::Result::fail ("Folders can be nested at most " + juce::String (maxFolderDepth) + " deep.");

        const auto folderName = name.isEmpty() ? juce::String ("New Folder") : name;

        if (auto r = checkName (folderName); r.failed())
            return r;

        PresetFolder folder;
        folder.name = folderName;
        parent->subfolders.push_back (std::move (folder));

        // The folder exists in memory now; a failed write is still reported.
        return writeLayout();
    }

    juce::Result PresetManager::renameFolder (const std::vector<int>& folderPath, const juce::String& name)
    {
        // The root has no name to change, so an empty path is treated like a missing folder.
        auto* folder = folderPath.empty() ? nullptr : folderAt (folderPath);

        if (folder == nullptr)
            return juce::Result::fail ("That folder does not exist.");

        if (auto r = checkName (name); r.failed())
            return r;

        folder->name = name;
        return writeLayout();
    }

    // Deletes the folder but none of its presets: its refs and subfolders move to the end of the
    // parent's lists.
    juce::Result PresetManager::deleteFolder (const std::vector<int>& folderPath)
    {
        if (folderPath.empty())
            return juce::Result::fail ("The top of the library cannot be deleted.");

        auto* folder = folderAt (folderPath);

        if (folder == nullptr)
            return juce::Result::fail ("That folder does not exist.");

        auto* parent = folderAt (std::vector<int> (folderPath.begin(), folderPath.end() - 1));
        // The content is moved out before the erase, which destroys the folder and shifts those
        // after it, so the folder pointer must not be used any more.
        PresetFolder removed = std::move (*folder);
        parent->subfolders.erase (parent->subfolders.begin() + folderPath.back());

        parent->refs.insert (parent->refs.end(), removed.refs.begin(), removed.refs.end());

        for (auto& sub : removed.subfolders)
            parent->subfolders.push_back (std::move (sub));

        // No preset changes here: only the layout's failure is this operation's own.
        const juce::StringArray none;
        // An empty list matches no name, unlike null, which matches all. Failures are therefore
        // only logged, and the call merely retries work left over from earlier changes.
        writePresetFilesFor (&none);
        return writeLayout();
    }

    //==============================================================================
    juce::Result PresetManager::writePresetFiles()
    {
        // Null makes every preset concerned, so all failures are reported and any failed write
        // holds back the deletions.
        return writePresetFilesFor (nullptr);
    }

    // Brings the folder in line with the presets list in two passes, writes first and deletions
    // second. Failures don't stop the loops, so one bad preset doesn't keep the others from the
    // disk. What failed stays marked and is tried again on the next call.
    juce::Result PresetManager::writePresetFilesFor (const juce::StringArray* concerned)
    {
        const auto dir = presetsDirectory();

        if (! dir.createDirectory())
            return juce::Result::fail ("Could not create the presets folder " + quoted (dir.getFullPathName()) + ".");

        // Each failure with the preset it belongs to: an operation on one preset reports only its
        // own, the others are logged and tried again with the next change.
        std::vector<std::pair<juce::String, juce::String>> errors;
        bool writeFailed = false;

        const auto failed = [&] (const juce::String& name, const juce::String& message)
        {
            errors.emplace_back (name, message);

            // A renamed preset whose new file is missing keeps its old file: deletions wait for
            // the writes they depend on. An unrelated preset that cannot be written holds up
            // nothing but itself.
            if (concerned == nullptr || concerned->contains (name))
                writeFailed = true;
        };

        for (const auto& entry : presets)
        {
            if (entry.state == nullptr)
                continue;

            // Owned means that the file was loaded or written by this library. A preset without an
            // owned file, such as one just renamed or installed, is written even if it isn't
            // listed as unsaved.
            const bool owned = ownedFiles.count (entry.name) > 0;

            if (owned && ! unsaved.contains (entry.name))
                continue; // the file already holds this state

            const auto file = presetFile (entry.name);

            if (file == juce::File())
            {
                failed (entry.name, quoted (entry.name) + " cannot be used as a preset file name.");
                continue;
            }

            // The file could be one that was skipped at load because it was unreadable, so it is
            // not overwritten.
            if (! owned && file.exists())
            {
                failed (entry.name, "A file named " + quoted (file.getFileName())
                                        + " is already in the presets folder and was left as it is.");
                continue;
            }

            const auto bytes = serialise (*entry.state);
            const auto written = writeChecked (file, bytes);

            if (written.failed())
            {
                failed (entry.name, written.getErrorMessage());
                continue;
            }

            // Only a write that was read back correctly counts. Until then the name stays unsaved
            // or without an owner, and the next call picks it up.
            ownedFiles[entry.name] = stampOf (bytes);
            unsaved.removeString (entry.name);
        }

        // Only now, with every new file in place, remove the files of presets that were renamed
        // or deleted; a file somebody else changed meanwhile is spared.
        for (auto it = ownedFiles.begin(); it != ownedFiles.end();)
        {
            const auto& name = it->first;

            // The stamp of a preset that still exists is kept. The loop advances by hand because
            // erase below already returns the next position.
            if (indexOf (name) >= 0)
            {
                ++it;
                continue;
            }

            const auto file = presetFile (name);

            if (writeFailed)
            {
                errors.emplace_back (name, "Could not delete " + quoted (file.getFileName())
                                               + ": the files replacing it could not be written first.");
                // Keeping the stamp is what makes the next call try this deletion again.
                ++it;
                continue;
            }

            // Where case is ignored, "Rain.xml" and "rain.xml" are the same file, so deleting the
            // old name would take away the file of the preset now called "rain".
            const bool sharedWithAnother = ! juce::File::areFileNamesCaseSensitive()
                                           && hasPresetNamedIgnoringCase (name, -1);

            // deleteFile runs only when all the tests before it hold. If one of them fails, the
            // file is left alone and its stamp is dropped below, so the library no longer counts
            // it as its own.
            if (! sharedWithAnother && file != juce::File() && fileIsOurs (name) && ! file.deleteFile())
            {
                errors.emplace_back (name, "Could not delete " + quoted (file.getFileName()) + ".");
                ++it;
                continue;
            }

            it = ownedFiles.erase (it);
        }

        juce::StringArray reported;

        for (const auto& [name, message] : errors)
        {
            if (concerned == nullptr || concerned->contains (name))
                reported.add (message);
            else
                log (message);
        }

        if (reported.isEmpty())
            return juce::Result::ok();

        return juce::Result::fail (reported.joinIntoString ("\n"));
    }

    juce::Result PresetManager::writeLayout()
    {
        const auto dir = presetsDirectory();

        if (! dir.createDirectory())
            return juce::Result::fail ("Could not create the presets folder " + quoted (dir.getFullPathName()) + ".");

        juce::XmlElement layout ("PresetLayout");
        // Any version above 1 tells migrateLayout that the factory presets have already been
        // sorted into folders.
        layout.setAttribute ("version", "2");
        writeFolder (layout, root);

        // These names are saved so that a factory preset the user deleted is not installed again
        // at the next start.
        for (const auto& name : seeded)
            layout.createNewChildElement ("Seeded")->setAttribute ("name", name);

        const auto file = dir.getChildFile (layoutFileName);

        // The copy has to exist before the file is replaced. If it can't be made, nothing is
        // written and the flag stays set, so the next attempt begins with the copy again.
        if (layoutUnreadable && file.existsAsFile())
        {
            juce::File copy;

            if (const auto kept = keepUnreadableCopy (file, copy); kept.failed())
                return juce::Result::fail ("Could not write " + quoted (file.getFileName()) + ": " + kept.getErrorMessage());

            log ("the unreadable " + file.getFileName() + " was kept as " + copy.getFullPathName());
        }

        layoutUnreadable = false;
        return writeChecked (file, serialise (layout));
    }

    // Writes the content of a folder into an element that the caller made, so the root appears
    // only as the document element. Refs and folders are read back into separate lists, so only
    // the order within each kind matters.
    void PresetManager::writeFolder (juce::XmlElement& element, const PresetFolder& folder) const
    {
        for (const auto& sub : folder.subfolders)
        {
            auto* child = element.createNewChildElement ("Folder");
            child->setAttribute ("name", sub.name);
            child->setAttribute ("expanded", sub.expanded ? "1" : "0");
            writeFolder (*child, sub);
        }

        for (const auto& ref : folder.refs)
            element.createNewChildElement ("Ref")->setAttribute ("name", ref);
    }

    void PresetManager::readFolder (const juce::XmlElement& element, PresetFolder& folder) const
    {
        for (auto* child : element.getChildIterator())
        {
            if (child->hasTagName ("Folder"))
            {
                PresetFolder sub;
                sub.name = child->getStringAttribute ("name");
                // A folder without this attribute is shown open.
                sub.expanded = child->hasAttribute ("expanded") ? readsAsTrue (child->getStringAttribute ("expanded")) : true;
                readFolder (*child, sub);
                folder.subfolders.push_back (std::move (sub));
            }
            else if (child->hasTagName ("Ref"))
            {
                // Names are taken as they come, with or without a matching preset; reconcileLayout
                // sorts that out.
                folder.refs.push_back (child->getStringAttribute ("name"));
            }
        }
    }

    //==============================================================================
    void PresetManager::loadPresets()
    {
        const auto dir = presetsDirectory();

        if (dir.isDirectory())
        {
            for (const auto& file : listXmlFiles (dir))
            {
                // The layout lies in the same folder with the same extension and must not turn
                // into a preset.
                if (file.getFileName() == layoutFileName)
                    continue;

                juce::MemoryBlock bytes;

                if (const auto read = platform::readUserFile (file, maxPresetFileBytes, bytes); read.failed())
                {
                    // A skipped file gets no stamp, so later writes and deletions leave it alone.
                    log (file.getFullPathName() + " was skipped and left as it is: " + read.getErrorMessage());
                    continue;
                }

                juce::String error;

                if (auto xml = parseBytes (bytes, error))
                {
                    // The file name is the only source of the preset's name, so a file renamed
                    // outside the program comes back under the new name.
                    const auto name = nameWithoutExtension (file);
                    presets.push_back ({ name, std::move (xml) });
                    ownedFiles[name] = stampOf (bytes);
                }
                else
                {
                    log (file.getFullPathName() + " was skipped and left as it is: " + error);
                }
            }
        }

        // The layout is read after the presets because reconcileLayout compares it with the names
        // that were loaded.
        readLayout();
        reconcileLayout();
    }

    void PresetManager::readLayout()
    {
        root = PresetFolder();
        seeded.clear();
        // Without a layout file there is nothing to migrate, so the current version is assumed.
        layoutVersion = 2;

        layoutUnreadable = false;

        const auto file = presetsDirectory().getChildFile (layoutFileName);

        if (! file.existsAsFile())
            return;

        juce::String error;
        auto xml = readXmlFile (file, maxLayoutFileBytes, error);

        if (xml != nullptr && ! xml->hasTagName ("PresetLayout"))
            error = "its root element is not PresetLayout";

        if (error.isNotEmpty())
        {
            // Read as no layout; the file is kept aside before a new layout replaces it.
            layoutUnreadable = true;
            log (file.getFullPathName() + " could not be read: " + error);
            return;
        }

        // A layout without a version attribute counts as version 1, the form that migrateLayout
        // still has to sort.
        layoutVersion = xml->hasAttribute ("version") ? platform::leadingInteger (xml->getStringAttribute ("version")) : 1;
        readFolder (*xml, root);

        for (auto* child : xml->getChildWithTagNameIterator ("Seeded"))
            seeded.add (child->getStringAttribute ("name"));
    }

    // Afterwards each ref has a preset and each preset has at least one ref. A file copied into
    // the folder by hand therefore shows up at the end of the root.
    void PresetManager::reconcileLayout()
    {
        juce::StringArray names;

        for (const auto& entry : presets)
            names.add (entry.name);

        root.dropMissingRefs (names);

        std::vector<juce::String> flat;
        PresetFolder::flattenRefs (root, flat);

        for (const auto& entry : presets)
        {
            if (std::find (flat.begin(), flat.end(), entry.name) == flat.end())
            {
                root.refs.push_back (entry.name);
                flat.push_back (entry.name);
            }
        }
    }

    // Looks only at the top level and compares letter case. The reference lasts until another
    // folder is added to the root, so it has to be used at once.
    PresetFolder& PresetManager::findOrCreateFolder (const juce::String& name)
    {
        for (auto& sub : root.subfolders)
            if (sub.name == name)
                return sub;

        PresetFolder folder;
        folder.name = name;
        root.subfolders.push_back (std::move (folder));
        return root.subfolders.back();
    }

    //==============================================================================
    void PresetManager::seedFactoryPresets (const FactoryPresetTable& table)
    {
        const int seededBefore = seeded.size();
        bool installedAny = false;

        // The install call stands to the left of the || on purpose: the other way round, the first
        // success would keep all later presets from being installed.
        for (const auto& preset : table)
            installedAny = installFactoryPreset (preset.name, preset.text, preset.size, preset.folder) || installedAny;

        // Nobody is there to tell at start-up: failures go to the developer log, and whatever
        // did not reach the disk is tried again with the next change.
        const auto logFailure = [] (const juce::Result& r)
        {
            if (r.failed())
                log (r.getErrorMessage());
        };

        if (installedAny)
        {
            logFailure (writePresetFiles());
            // The result is not needed here because the layout is written in any case. The
            // migration has to come before that write, which stores the version as 2.
            migrateLayout (table);
            logFailure (writeLayout());
        }
        else if (migrateLayout (table) || seeded.size() > seededBefore)
        {
            // Nothing was installed, yet the layout changed: refs were moved into folders, or a
            // name was noted as seeded because a preset of that name was already there.
            logFailure (writeLayout());
        }

        // Files load in name order, which a rename changes: start from the layout's first preset,
        // the same one on every start.
        selectFirstInLayout();

        const auto dumpTo = platform::readSwitch ("QX_DUMP_FACTORY_PRESETS");

        if (dumpTo.isNotEmpty())
            dumpFactoryPresets (table, juce::File::getCurrentWorkingDirectory().getChildFile (dumpTo));
    }

    // Returns true only if a preset was added. It changes memory alone; the caller writes the
    // files once, after the whole table.
    bool PresetManager::installFactoryPreset (const char* name, const char* text, int size, const char* folder)
    {
        const auto presetName = juce::String::fromUTF8 (name != nullptr ? name : "");

        if (seeded.contains (presetName))
            return false;

        // Noted before the checks below, so a name is tried only once, even if a preset already
        // has it or its text can't be parsed.
        seeded.add (presetName);

        if (indexOf (presetName) >= 0)
            return false;

        juce::String error;
        // A negative size means that the text ends with a null character, and a null text counts
        // as zero bytes.
        auto xml = parseUtf8Xml (text, text == nullptr ? 0 : size < 0 ? std::strlen (text) : (size_t) size, error);

        if (xml == nullptr)
            return false;

        // It has no owned file yet, which is enough for writePresetFilesFor to write it.
        presets.push_back ({ presetName, std::move (xml) });

        const auto folderName = juce::String::fromUTF8 (folder != nullptr ? folder : "");
        (folderName.isNotEmpty() ? findOrCreateFolder (folderName) : root).refs.push_back (presetName);
        return true;
    }

    // Moves factory presets from the root into the folders that the table names, once for a
    // version 1 layout. Those the user has already put in a folder are not touched. Returns
    // whether a ref moved.
    bool PresetManager::migrateLayout (const FactoryPresetTable& table)
    {
        if (layoutVersion > 1)
            return false;

        layoutVersion = 2;
        bool moved = false;

        // Tells whether a ref is a factory preset at or after a given table row. Asked with 0 it
        // means any factory preset, and asked with i it means one that belongs at or behind row i.
        const auto isTableNameFrom = [&] (const juce::String& ref, size_t from)
        {
            for (size_t j = from; j < table.size(); ++j)
                if (ref == juce::String::fromUTF8 (table[j].name))
                    return true;
            return false;
        };

        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& entry = table[i];

            // Presets without a folder in the table belong at the root and stay there.
            if (entry.folder == nullptr || *entry.folder == 0)
                continue;

            const auto name = juce::String::fromUTF8 (entry.name);
            auto atRoot = std::find (root.refs.begin(), root.refs.end(), name);

            if (atRoot == root.refs.end())
                continue;

            root.refs.erase (atRoot);

            auto& folder = findOrCreateFolder (juce::String::fromUTF8 (entry.folder));
            // The search passes the factory presets of earlier rows and stops at a later one or at
            // a user preset. With table order A, B, C and a folder holding A, C and a user preset
            // U, B passes A and stops at C, giving A, B, C, U.
            auto at = folder.refs.begin();

            // Factory presets go in table order at the head of the folder, before user presets.
            while (at != folder.refs.end() && isTableNameFrom (*at, 0) && ! isTableNameFrom (*at, i))
                ++at;

            folder.refs.insert (at, name);
            moved = true;
        }

        return moved;
    }

    void PresetManager::dumpFactoryPresets (const FactoryPresetTable& table, const juce::File& folder)
    {
        folder.createDirectory();

        for (const auto& entry : table)
        {
            if (entry.name == nullptr || entry.text == nullptr)
                continue;

            // Spaces are dropped, so "Deep Rain" is written to DeepRain.xml.
            const auto fileName = juce::String::fromUTF8 (entry.name).removeCharacters (" ") + ".xml";
            const auto size = entry.size >= 0 ? (size_t) entry.size : std::strlen (entry.text);
            // The text goes out byte for byte, without being parsed. The result is ignored, so one
            // failure doesn't stop the rest.
            writeChecked (folder.getChildFile (fileName), juce::MemoryBlock (entry.text, size));
        }
    }
}
