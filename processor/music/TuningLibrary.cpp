/*
 * Keeps user tunings in a grow-only in-memory list and, where a file can be had, as one XML file
 * each in the tunings folder. Loading, adding and importing all end in registerEntryLocked, which
 * appends the tuning to the list and keeps an editable entry with the same modes beside it. List
 * readers go through atomics without a lock, while changes take the library's lock first and the
 * list's writer lock inside it. Methods ending in "Locked" expect the library's lock to be held
 * already. A user tuning's global index is its list position plus numBuiltInTuningSystems, and it
 * stays valid after removal because removal only hides the tuning.
 */
#include "processor/music/TuningLibrary.h"

#include "processor/XmlText.h"

#include "platform/UserFolders.h"
#include "processor/music/TuningText.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace
{
    // Constant-initialised, so it exists before any code runs and its first use from the audio
    // thread takes no guard lock.
    UserTuningList processList;

    // Modes beyond this number are refused by the list, dropped when a tuning is read from XML and
    // cut before an import is stored.
    constexpr int maxModes = TuningModeList::capacity;

    std::string utf8 (const juce::String& text)
    {
        return text.toStdString();
    }

    // Splits at every comma, keeping empty pieces.
    std::vector<std::string_view> splitAtCommas (std::string_view text)
    {
        // The pieces are views into the caller's bytes, so those must outlive the result. Empty
        // text gives one empty piece, and "0,,7" gives "0", "" and "7".
        std::vector<std::string_view> pieces;
        std::size_t start = 0;

        for (;;)
        {
            const auto comma = text.find (',', start);
            pieces.push_back (text.substr (start, comma == std::string_view::npos ? std::string_view::npos : comma - start));

            if (comma == std::string_view::npos)
                return pieces;

            start = comma + 1;
        }
    }

    // Serves both the XML and the content hash, so a tuning is compared in the same rounded text
    // that its file holds. The count is clamped, so a table with degreeCount 0 still gives its
    // first value and the index stays inside the table.
    juce::String degreesText (const TuningTable& table)
    {
        juce::String text;
        const int n = juce::jlimit (1, TuningTable::maxDegrees, table.degreeCount);

        for (int d = 0; d < n; ++d)
        {
            if (d > 0)
                text << ",";

            text << tuningtext::fixed (table.cents[(std::size_t) d], 4);
        }

        return text;
    }

    // Lists the positions of the set flags, not the flags themselves: flags at 0, 4 and 7 give
    // "0,4,7". A mode with no flag set below degreeCount gives empty text.
    juce::String modeDegreesText (const UserTuningMode& mode, int degreeCount)
    {
        juce::String text;
        const int n = juce::jlimit (0, 64, degreeCount);

        for (int k = 0; k < n; ++k)
        {
            if (mode.degrees[(std::size_t) k] == 0)
                continue;

            if (text.isNotEmpty())
                text << ",";

            text << k;
        }

        return text;
    }

    // Text that does not start with a number counts as 0. For period and refHz that makes
    // loadUserTuningXml refuse the tuning, since both must be above 0.
    double leadingNumber (const juce::String& text)
    {
        const auto bytes = utf8 (text);
        return tuningtext::readDouble (bytes).value_or (0.0);
    }

    // Unreadable text counts as 0 here too, but for refKey 0 is not refused by itself, unlike a
    // period of 0.
    int leadingInteger (const juce::String& text)
    {
        const auto bytes = utf8 (text);
        return tuningtext::readInt32 (bytes).value_or (0);
    }

    bool isTag (const juce::XmlElement& element, const char* tag)
    {
        return element.getTagName().equalsIgnoreCase (tag);
    }

    //==============================================================================================
    // File names. A tuning's name comes from files and host states that anyone may have written:
    // nothing in it may decide which folder a file lands in or make a name the file system
    // refuses or treats specially.
    bool isReservedDeviceName (const juce::String& base)
    {
        // Windows refuses these as file names whatever extension follows.
        const auto stem = base.upToFirstOccurrenceOf (".", false, false).trim().toUpperCase();
        static const char* const reserved[] { "CON", "PRN", "AUX", "NUL" };

        for (auto* r : reserved)
            if (stem == r)
                return true;

        // COM1 to COM9 and LPT1 to LPT9 match; "COM0" and "COM10" do not. The stem ends at the
        // first dot, so "com1.old" matches as well.
        if (stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")))
            return stem[3] >= '1' && stem[3] <= '9';

        return false;
    }

    // Repeats until nothing changes, because removing a dot can uncover a space and the other way
    // round. " . .x. " becomes " .x" after the first pass and "x" after the second.
    juce::String trimDotsAndSpaces (juce::String s)
    {
        for (;;)
        {
            const auto before = s;
            s = s.trim();

            while (s.startsWithChar ('.'))
                s = s.substring (1);

            while (s.endsWithChar ('.'))
                s = s.dropLastCharacters (1);

            if (s == before)
                return s;
        }
    }

    // Turns a tuning's name into the part of the file name before ".tuning.xml". The steps depend
    // on their order: trimming comes after characters are dropped, and the device name test comes
    // last because cutting and trimming can produce such a name. A name that loses everything
    // becomes "tuning".
    juce::String safeFileBase (const juce::String& name)
    {
        const auto legal = juce::File::createLegalFileName (name);

        juce::String kept;

        for (auto p = legal.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            // Control characters (C0, DEL, C1) and the Unicode line and paragraph separators.
            if (c < 32 || (c >= 127 && c < 160) || c == 0x2028 || c == 0x2029)
                continue;

            kept += c;
        }

        // No leading dots (hidden files, ".."), no trailing dots or spaces (refused on Windows).
        kept = trimDotsAndSpaces (kept);

        // Leave room in a file name's 255 bytes for " 999.tuning.xml".
        constexpr int maxBytes = 120;

        // The limit counts UTF-8 bytes, not characters, so 120 plain letters fit but only 60
        // two-byte ones. Adding whole characters until the next would not fit avoids splitting one
        // in the middle.
        if ((int) kept.getNumBytesAsUTF8() > maxBytes)
        {
            juce::String cut;

            for (auto p = kept.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();
                const auto next = cut + juce::String::charToString (c);

                if ((int) next.getNumBytesAsUTF8() > maxBytes)
                    break;

                cut = next;
            }

            // The cut may end right after a space or a dot, so the end has to be trimmed again.
            kept = trimDotsAndSpaces (cut);
        }

        if (kept.isNotEmpty() && isReservedDeviceName (kept))
            kept = "_" + kept;

        return kept.isEmpty() ? juce::String ("tuning") : kept;
    }

    // Foo.tuning.xml -> Foo.scl, in the same folder.
    juce::File sclSiblingOf (const juce::File& tuningFile)
    {
        // This takes off only ".xml", so "Foo.tuning.xml" is "Foo.tuning" here. The last ".tuning"
        // is then cut, which keeps an earlier one that belongs to the tuning's own name.
        auto stem = tuningFile.getFileNameWithoutExtension();
        const auto cut = stem.lastIndexOf (".tuning");

        if (cut >= 0)
            stem = stem.substring (0, cut);

        return tuningFile.getSiblingFile (stem + ".scl");
    }

    // Accepts a name only if it cannot lead out of its folder. Both slash kinds are refused on
    // every platform, since a tuning file may have been written on another one.
    bool isPlainChildName (const juce::String& name)
    {
        if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\"))
            return false;

        for (auto p = name.getCharPointer(); ! p.isEmpty();)
            if (p.getAndAdvance() < 32)
                return false;

        return true;
    }

    // The Scala copy that a tuning file says this library wrote for it, when the claim is a plain
    // ".scl" file name in the same folder.
    juce::File ownedSclOf (const juce::XmlElement& root, const juce::File& tuningFile)
    {
        const auto name = root.getStringAttribute ("sclFile");

        if (! isPlainChildName (name) || ! name.endsWithIgnoreCase (".scl"))
            return {};

        // The result may later be deleted by removeTuning, so the parent folder is compared once
        // more after the path is built. An empty File means the tuning has no Scala copy to
        // manage.
        const auto file = tuningFile.getSiblingFile (name);
        return file.getParentDirectory() == tuningFile.getParentDirectory() ? file : juce::File();
    }

    // Line feeds that do not follow a carriage return become CRLF; every other byte stays.
    std::string withCrLf (std::string_view bytes)
    {
        std::string out;
        // Leaves room for about one added byte in sixteen. This is only a guess that saves
        // reallocations; text with more line feeds still grows the string as needed.
        out.reserve (bytes.size() + bytes.size() / 16 + 2);

        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            // Looking back at the input leaves existing pairs alone: "a\nb\r\nc" becomes
            // "a\r\nb\r\nc". A line feed at the very start has nothing before it and gets its
            // carriage return too.
            if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
                out.push_back ('\r');

            out.push_back (bytes[i]);
        }

        return out;
    }

    // Writes the bytes beside the target and renames them into place: a crash or a full disk
    // leaves either the old state or the whole new file, never a part.
    juce::Result writeWholeFile (const juce::File& target, const std::string& bytes)
    {
        const auto fail = [&target] (const juce::String& why)
        {
            return juce::Result::fail ("Could not write " + target.getFullPathName() + ": " + why);
        };

        if (const auto folder = target.getParentDirectory().createDirectory(); folder.failed())
            return fail (folder.getErrorMessage());

        // Its destructor deletes the temporary file, so each early return below cleans up and
        // leaves the target untouched.
        juce::TemporaryFile temp (target);

        {
            // The inner scope closes the stream before the rename further down; Windows does not
            // replace a file with one that is still open.
            juce::FileOutputStream out (temp.getFile());

            if (! out.openedOk())
                return fail (out.getStatus().getErrorMessage());

            if (! out.write (bytes.data(), bytes.size()))
                return fail (out.getStatus().getErrorMessage());

            // Buffered bytes may reach the disk only now, so a full disk can show up here although
            // write succeeded. The status is therefore checked again before the target is
            // replaced.
            out.flush();

            if (out.getStatus().failed())
                return fail (out.getStatus().getErrorMessage());
        }

        if (! temp.overwriteTargetFileWithTemporary())
            return fail ("the file could not be replaced");

        return juce::Result::ok();
    }

    void logIfFailed (const juce::Result& r)
    {
        if (r.failed())
            juce::Logger::writeToLog ("Tunings: " + r.getErrorMessage());
    }

    // A tuning file's bytes, in the XML library's default text format.
    std::string tuningFileBytes (const UserTuningSystem& system, const juce::File& sclFile)
    {
        auto xml = createUserTuningXml (system);

        // Only the file name is stored, so the folder can be moved as a whole. The attribute is
        // added here and not in createUserTuningXml, which keeps it out of the tunings that
        // writeUserTuning puts into other XML.
        if (sclFile != juce::File())
            xml->setAttribute ("sclFile", sclFile.getFileName());

        juce::MemoryOutputStream out;
        xml->writeTo (out);
        return out.toString().toStdString();
    }

    // Gives loadAll a fixed order, which matters because the order of the files decides the index
    // that each tuning gets. With the same files in the folder, the tunings are registered in the
    // same order whatever order the file system lists them in.
    bool lessByUpperCasePath (const juce::File& a, const juce::File& b)
    {
        const auto ua = tuningtext::toUpper (a.getFullPathName());
        const auto ub = tuningtext::toUpper (b.getFullPathName());

        // Code point by code point; the exact path breaks ties so the order never depends on the
        // listing.
        if (ua != ub)
            return ua.compare (ub) < 0;

        return a.getFullPathName().compare (b.getFullPathName()) < 0;
    }

    TuningMode makeListMode (const char* name, const char* shortName, std::uint64_t degrees)
    {
        TuningMode mode;
        mode.name = name;
        mode.shortName = shortName;
        mode.degrees = degrees;
        return mode;
    }
}

//==================================================================================================
UserTuningList::~UserTuningList()
{
    // The list owns its blocks and each block's items through raw atomic pointers. No reader may
    // still be using an item when this runs, since pointers from itemAt and systemAt end here.
    for (auto& slot : blocks)
    {
        if (auto* block = slot.load())
        {
            for (auto& item : block->items)
                delete item.load();

            delete block;
        }
    }
}

UserTuningList& UserTuningList::instance() noexcept
{
    return processList;
}

// The pointer stays valid as long as the list lives, because items are not moved or freed before
// the destructor. Hidden items are returned as well, so callers that show a list must check
// isHidden themselves.
const UserTuningListItem* UserTuningList::itemAt (int position) const noexcept
{
    return writableItem (position);
}

UserTuningListItem* UserTuningList::writableItem (int position) const noexcept
{
    if (position < 0 || position >= size())
        return nullptr;

    // The count was read with acquire after the writer published both pointers.
    auto* block = blocks[position / blockSize].load (std::memory_order_acquire);

    // A null block or slot is passed on as "no such item", the same answer as for a position out
    // of range.
    if (block == nullptr)
        return nullptr;

    return block->items[position % blockSize].load (std::memory_order_acquire);
}

const TuningSystem* UserTuningList::systemAt (int globalIndex) const noexcept
{
    // Built-in tunings are not in this list. Position 0 here is global index
    // numBuiltInTuningSystems.
    if (globalIndex < numBuiltInTuningSystems)
        return nullptr;

    if (auto* item = itemAt (globalIndex - numBuiltInTuningSystems))
        return &item->sys;

    return nullptr;
}

// Adds a tuning without modes and returns its position, or -1 when the list is full. Positions are
// handed out in rising order and not reused, so the capacity counts hidden tunings too.
int UserTuningList::append (const juce::String& name, const juce::String& shortName, const TuningTable& table)
{
    const std::lock_guard<std::mutex> guard (writerLock);

    // Relaxed reads are enough here because the count and the block pointers change only under
    // writerLock, which is held.
    const int position = count.load (std::memory_order_relaxed);

    if (position >= maxItems)
        return -1;

    auto& blockSlot = blocks[position / blockSize];
    auto* block = blockSlot.load (std::memory_order_relaxed);

    if (block == nullptr)
    {
        block = new Block();
        // The new block is published while still empty. Readers do not look into it for this
        // position until the count has grown.
        blockSlot.store (block, std::memory_order_release);
    }

    auto item = std::make_unique<UserTuningListItem>();
    item->nameText = utf8 (name);
    item->shortNameText = utf8 (shortName);
    // The system holds plain pointers into the item's own strings. They are set after the strings
    // are in their final place on the heap, and the strings must not be changed afterwards.
    item->sys.name = item->nameText.c_str();
    item->sys.shortName = item->shortNameText.c_str();
    item->sys.description = "";
    item->sys.table = table;
    item->sys.modes.clear();

    block->items[position % blockSize].store (item.release(), std::memory_order_release);
    // The count goes last: a reader that sees the new count is then sure to see the finished item
    // behind it. Raising it first would let a reader find an empty slot.
    count.store (position + 1, std::memory_order_release);
    return position;
}

// Adds the mode to the published item itself, so readers see it without a new item being made.
// Returns false, with nothing stored, when the position is unknown or the item already holds
// maxModes modes.
bool UserTuningList::addMode (int position, const juce::String& name, const juce::String& shortName, std::uint64_t degrees)
{
    const std::lock_guard<std::mutex> guard (writerLock);

    auto* item = writableItem (position);

    // Checked before the texts are pushed, so a refused mode leaves no unused names behind.
    if (item == nullptr || item->sys.modes.size() >= maxModes)
        return false;

    item->modeNameTexts.push_back (utf8 (name));
    item->modeShortNameTexts.push_back (utf8 (shortName));

    return item->sys.modes.add (makeListMode (item->modeNameTexts.back().c_str(),
                                              item->modeShortNameTexts.back().c_str(),
                                              degrees));
}

bool UserTuningList::removeMode (int position, int modeIndex)
{
    const std::lock_guard<std::mutex> guard (writerLock);

    auto* item = writableItem (position);
    // Only the mode is taken out; its name texts stay in the item, so the text vectors may hold
    // more entries than there are modes and must not be indexed by mode number.
    return item != nullptr && item->sys.modes.removeAt (modeIndex);
}

void UserTuningList::setHidden (int position, bool hide) noexcept
{
    // The flag stands alone and publishes no other data, so relaxed order is enough and writerLock
    // is not needed.
    if (auto* item = writableItem (position))
        item->hidden.store (hide, std::memory_order_relaxed);
}

bool isUserTuningSystem (int index) noexcept
{
    // True for hidden tunings as well, since size() counts every appended position. The sum is
    // widened to long long so that it cannot overflow an int.
    return index >= numBuiltInTuningSystems
        && (long long) index < (long long) numBuiltInTuningSystems + UserTuningList::instance().size();
}

const UserTuningListItem* userTuningAt (int index) noexcept
{
    if (index < numBuiltInTuningSystems)
        return nullptr;

    return UserTuningList::instance().itemAt (index - numBuiltInTuningSystems);
}

//==================================================================================================
bool UserTuningEntry::addMode (const UserTuningMode& mode)
{
    // Copies from entryFor have no list, so a mode cannot be added through them.
    if (list == nullptr)
        return false;

    // The list comes first because it can refuse. The entry's own modes change only after that, so
    // a mode has the same index in both places.
    if (! list->addMode (systemIndex - numBuiltInTuningSystems, mode.name, mode.shortName, mode.degreeBits()))
        return false;

    system.modes.push_back (mode);
    return true;
}

juce::Result UserTuningEntry::save() const
{
    // A tuning without a file, because it was removed or no name was free, counts as saved.
    // Callers can therefore save after any change without testing for this case.
    if (file == juce::File())
        return juce::Result::ok();

    return writeWholeFile (file, tuningFileBytes (system, sclFile));
}

//==================================================================================================
TuningLibrary::TuningLibrary (UserTuningList& listToUse, juce::File folderToUse)
    : list (listToUse), tuningsFolder (std::move (folderToUse))
{
}

TuningLibrary& TuningLibrary::instance()
{
    // Built on the first call, which C++ makes safe against two threads arriving together. The
    // tuning files are not read here but at the first loadAll, add or importTuning.
    static TuningLibrary library (UserTuningList::instance(), defaultFolder());
    return library;
}

juce::File TuningLibrary::defaultFolder()
{
    return platform::makerFolder().getChildFile ("tunings");
}

void TuningLibrary::loadAll()
{
    // The mutex is not recursive, so code that already holds it must call loadAllLocked instead;
    // calling this method would deadlock.
    const std::lock_guard<std::mutex> guard (lock);
    loadAllLocked();
}

void TuningLibrary::loadAllLocked()
{
    if (loaded)
        return;

    // Set first: a load that fails half-way is not tried again.
    loaded = true;

    if (! tuningsFolder.isDirectory())
        return;

    auto files = tuningsFolder.findChildFiles (juce::File::findFiles, false, "*.tuning.xml");
    std::sort (files.begin(), files.end(), lessByUpperCasePath);

    // One bad file costs only itself: it is logged and skipped, and the rest still load. Two files
    // with the same content are both registered, because equal hashes are looked for only in
    // addLocked.
    for (const auto& file : files)
    {
        juce::String error;
        const auto xml = core::readXmlFile (file, maxTuningFileBytes, error);

        if (xml == nullptr)
        {
            juce::Logger::writeToLog ("Tunings: " + file.getFullPathName() + " was skipped and left as it is: " + error);
            continue;
        }

        UserTuningSystem tuning;

        if (! loadUserTuningXml (*xml, tuning))
        {
            juce::Logger::writeToLog ("Tunings: " + file.getFullPathName()
                                      + " was skipped and left as it is: it holds no usable UserTuning");
            continue;
        }

        const int index = registerEntryLocked (tuning, file);

        if (index < 0)
            continue;

        if (auto* entry = findLocked (index))
        {
            // Set before the save below, which would otherwise write the file without its sclFile
            // attribute and lose the link to the Scala copy.
            entry->sclFile = ownedSclOf (*xml, file);

            // A file without modes gains the defaults it was just given.
            if (tuning.modes.empty())
                logIfFailed (entry->save());
        }
    }
}

int TuningLibrary::registerEntry (const UserTuningSystem& tuning, const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (lock);
    return registerEntryLocked (tuning, file);
}

// Appends to the list and stores the matching entry, without looking for an equal tuning and
// without writing a file. Returns the global index, or -1 when the table is not playable or the
// list is full.
int TuningLibrary::registerEntryLocked (const UserTuningSystem& tuning, const juce::File& file)
{
    if (! tuninglimits::isPlayable (tuning.table))
        return -1;

    const auto hash = tuningContentHash (tuning);
    const int position = list.append (tuning.name, tuning.shortName, tuning.table);

    if (position < 0)
        return -1;

    UserTuningEntry entry;
    entry.systemIndex = numBuiltInTuningSystems + position;
    entry.contentHash = hash;
    entry.file = file;
    entry.system.name = tuning.name;
    entry.system.shortName = tuning.shortName;
    entry.system.description = tuning.description;
    entry.system.table = tuning.table;
    // Needed before the modes are added: UserTuningEntry::addMode refuses everything while the
    // list pointer is null.
    entry.list = &list;

    const auto modes = tuning.modes.empty() ? defaultTuningModes (tuning.table) : tuning.modes;

    // The modes go through the entry one by one so that list and entry get the same ones. The
    // first refusal ends the loop, since a full item would refuse the others as well.
    for (const auto& mode : modes)
        if (! entry.addMode (mode))
            break;

    entries.push_back (std::move (entry));
    return numBuiltInTuningSystems + position;
}

int TuningLibrary::add (const UserTuningSystem& tuning)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Loads first, so that a tuning already stored on disk is found by its hash instead of being
    // stored a second time.
    loadAllLocked();
    return addLocked (tuning, false, nullptr);
}

// Returns the index of an equal tuning if there is one, otherwise stores and registers a new one.
// With forImport set, a failed write gives -1; without it, the failure is only reported and the
// index is still returned.
int TuningLibrary::addLocked (const UserTuningSystem& tuning, bool forImport, juce::String* error)
{
    // A state's tuning is kept for this process even when its file cannot be written; an import
    // that cannot store its tuning fails instead, so it is never reported done and then missing
    // after the next start.
    const auto report = [error] (const juce::Result& r)
    {
        if (r.failed())
        {
            if (error != nullptr)
                *error = r.getErrorMessage();
            else
                logIfFailed (r);
        }

        return r.wasOk();
    };

    if (! tuninglimits::isPlayable (tuning.table))
        return -1;

    const auto hash = tuningContentHash (tuning);

    // Equal means equal pitches: the hash leaves out name and modes. Adding the same pitches under
    // another name returns the existing entry, which keeps its old name but can gain modes.
    for (auto& entry : entries)
    {
        if (entry.contentHash != hash)
            continue;

        const int position = entry.systemIndex - numBuiltInTuningSystems;
        const auto* item = list.itemAt (position);
        // Remembered so that a failed import can hide a removed tuning again.
        const bool wasHidden = item != nullptr && item->isHidden();
        list.setHidden (position, false);

        bool modesAdded = false;

        for (const auto& mode : tuning.modes)
        {
            // Modes are matched by name alone, so a mode with a known name but other degrees is
            // not added.
            const bool known = std::any_of (entry.system.modes.begin(), entry.system.modes.end(),
                                            [&] (const UserTuningMode& m) { return m.name == mode.name; });

            if (! known && entry.addMode (mode))
                modesAdded = true;
        }

        // A tuning that was removed has no file any more: the user wants it back, so it is
        // stored again and is there after the next start too.
        if (entry.file == juce::File())
        {
            // Uses the name the entry already has, not the one of the incoming tuning, so that the
            // file name fits what is written in it.
            entry.file = uniqueFileLocked (entry.system.name, forImport);

            const auto saved = entry.file == juce::File()
                                   ? juce::Result::fail ("There is no free file name for the tuning in "
                                                         + tuningsFolder.getFullPathName())
                                   : entry.save();

            if (! report (saved) && forImport)
            {
                entry.file = juce::File();
                list.setHidden (position, wasHidden);
                return -1;
            }
        }
        else if (modesAdded)
        {
            if (! report (entry.save()) && forImport)
                return -1;
        }

        return entry.systemIndex;
    }

    const auto file = uniqueFileLocked (tuning.name, forImport);

    if (forImport)
    {
        // Stored before it is registered: nothing is registered for a tuning that cannot be kept.
        if (file == juce::File())
        {
            report (juce::Result::fail ("There is no free file name for the tuning in " + tuningsFolder.getFullPathName()));
            return -1;
        }

        // A copy with the same modes that registerEntryLocked will give the entry: defaults if
        // there are none, and no more than maxModes. The file then matches the tuning in memory
        // without being saved again.
        auto stored = tuning;

        if (stored.modes.empty())
            stored.modes = defaultTuningModes (stored.table);

        if (stored.modes.size() > (size_t) maxModes)
            stored.modes.resize ((size_t) maxModes);

        // Written without a Scala file name, since no copy exists yet. importTuning writes one
        // later and then saves the entry again.
        if (! report (writeWholeFile (file, tuningFileBytes (stored, {}))))
            return -1;

        const int index = registerEntryLocked (tuning, file);

        // A full list can still refuse the tuning after its file is written. Without this delete
        // the tuning would be loaded at the next start although the import failed.
        if (index < 0)
            file.deleteFile();

        return index;
    }

    const int index = registerEntryLocked (tuning, file);

    // A refused tuning has index -1, which matches no entry, so nothing is saved for it.
    if (auto* entry = findLocked (index))
        report (entry->save());

    return index;
}

// Parses the Scala text, applies the keyboard map if there is one, stores the tuning and then
// tries to keep the Scala text beside it. On failure it returns -1 and fills error; on success
// error is left as it was.
int TuningLibrary::importTuning (const juce::String& sclText, const juce::String& kbmText,
                                 const juce::String& fallbackName, juce::String& error)
{
    const std::lock_guard<std::mutex> guard (lock);
    loadAllLocked();

    const auto sclBytes = utf8 (sclText);
    auto result = parseScala (sclBytes);

    if (! result.ok)
    {
        error = result.error;
        return -1;
    }

    // Applied before the tuning is hashed, so one scale with two different reference pitches makes
    // two tuning entries. With empty text the table keeps what parseScala gave it.
    if (kbmText.isNotEmpty())
    {
        juce::String message;

        if (! parseKeyboardMap (utf8 (kbmText), result.table, message))
        {
            error = message;
            return -1;
        }
    }

    const auto tuning = makeImportedTuning (result, fallbackName);
    juce::String storeError;
    const int index = addLocked (tuning, true, &storeError);

    if (index < 0)
    {
        error = storeError.isNotEmpty() ? storeError : juce::String ("The tuning library is full");
        return -1;
    }

    // This may be an older entry with the same pitches. Its file name then decides the name of the
    // Scala copy, not the name of this import.
    auto* entry = findLocked (index);

    if (entry != nullptr && entry->file != juce::File())
    {
        const auto sibling = sclSiblingOf (entry->file);

        // An existing file under that name is never replaced: it may be the user's own. The copy
        // is a courtesy: the tuning itself is stored already, so a failure here is only logged.
        if (! sibling.exists())
        {
            if (const auto written = writeWholeFile (sibling, withCrLf (sclBytes)); written.wasOk())
            {
                // Recorded only after the write succeeded. removeTuning deletes whatever sclFile
                // names, so a Scala file that was already there must not be entered here.
                entry->sclFile = sibling;

                if (const auto saved = entry->save(); saved.failed())
                    juce::Logger::writeToLog ("Tunings: " + saved.getErrorMessage());
            }
            else
            {
                juce::Logger::writeToLog ("Tunings: " + written.getErrorMessage());
            }
        }
    }

    return index;
}

// Hides the tuning and deletes its files, but keeps the entry and the list item. Other indices do
// not shift, readers holding the item are not disturbed, and addLocked can bring the tuning back
// by its hash.
bool TuningLibrary::removeTuning (int index)
{
    const std::lock_guard<std::mutex> guard (lock);

    auto* entry = findLocked (index);

    if (entry == nullptr)
        return false;

    list.setHidden (index - numBuiltInTuningSystems, true);

    if (entry->file != juce::File())
    {
        entry->file.deleteFile();

        if (entry->sclFile != juce::File())
            entry->sclFile.deleteFile();
    }

    // The empty File marks the tuning as removed: later saves write nothing, and addLocked knows
    // that it must find a new file name.
    entry->file = juce::File();
    entry->sclFile = juce::File();
    return true;
}

// Builds a mode from a mask of absolute degrees, turned so that the root becomes degree 0, and
// returns the new mode's index. It returns -1 if the index is unknown, all 26 letters for this
// note count are taken or the list refuses the mode.
int TuningLibrary::addMode (int index, int rootNote, std::uint64_t degreeMask)
{
    const std::lock_guard<std::mutex> guard (lock);

    auto* entry = findLocked (index);

    if (entry == nullptr)
        return -1;

    const auto* system = list.systemAt (index);
    const int n = system != nullptr ? system->table.degreeCount : entry->system.table.degreeCount;
    const int m = n < 2 ? 1 : n;

    // The root comes as one of 12 steps and is scaled to the tuning's degrees, rounded toward
    // zero. Root 7 in a tuning of 19 degrees gives 7 * 19 / 12 = 11.
    const long long rootDegree = m == 12 ? (long long) rootNote : (long long) rootNote * m / 12;

    UserTuningMode mode;
    const int flagCount = std::min (m, 64);

    for (int i = 0; i < flagCount; ++i)
    {
        // The double remainder also keeps negative roots in range: root -1 of 12 gives 11. With 12
        // degrees, root 2 and mask bits 2, 6 and 9, the flags set are 0, 4 and 7.
        const long long bit = ((rootDegree + i) % m + m) % m;
        // Shifting a 64-bit mask by 64 or more is undefined in C++, so degrees beyond bit 63 count
        // as not set.
        mode.degrees[(std::size_t) i] = (std::uint8_t) (bit < 64 ? ((degreeMask >> bit) & 1u) : 0u);
    }

    // The root belongs to its mode even when the mask leaves it out. It is set before the notes
    // are counted, so the count includes it.
    mode.degrees[0] = 1;

    int noteCount = 0;

    for (int d = 0; d < std::min (n, 64); ++d)
        noteCount += mode.degrees[(std::size_t) d] != 0 ? 1 : 0;

    bool named = false;

    // Tries the letters in turn until the short name is free: the first mode with three notes is
    // "3a", named "3 notes (a)", and the next is "3b". A letter freed by removeMode is used again.
    for (char c = 'a'; c <= 'z' && ! named; ++c)
    {
        const auto shortName = juce::String (noteCount) + juce::String::charToString (c);
        const bool taken = std::any_of (entry->system.modes.begin(), entry->system.modes.end(),
                                        [&] (const UserTuningMode& existing) { return existing.shortName == shortName; });

        if (! taken)
        {
            mode.shortName = shortName;
            mode.name = juce::String (noteCount) + " notes (" + juce::String::charToString (c) + ")";
            named = true;
        }
    }

    if (! named || ! entry->addMode (mode))
        return -1;

    logIfFailed (entry->save());
    return (int) entry->system.modes.size() - 1;
}

bool TuningLibrary::removeMode (int index, int modeIndex)
{
    const std::lock_guard<std::mutex> guard (lock);

    auto* entry = findLocked (index);

    if (entry == nullptr)
        return false;

    const int count = (int) entry->system.modes.size();

    // The last mode cannot be removed. A file saved without modes would be given the default ones
    // at the next load.
    if (modeIndex < 0 || modeIndex >= count || count < 2)
        return false;

    // The list goes first, as when adding: if it refuses, the entry is unchanged and both still
    // agree on the mode indices.
    if (! list.removeMode (index - numBuiltInTuningSystems, modeIndex))
        return false;

    entry->system.modes.erase (entry->system.modes.begin() + modeIndex);
    logIfFailed (entry->save());
    return true;
}

// Copies under the lock, so the caller can use the result without it. A removed tuning can still
// be copied, because its entry stays.
bool TuningLibrary::copyTuning (int index, UserTuningSystem& target) const
{
    const std::lock_guard<std::mutex> guard (lock);

    const auto* entry = findLocked (index);

    if (entry == nullptr)
        return false;

    target = entry->system;
    return true;
}

void TuningLibrary::writeUserTuning (juce::XmlElement& element, int index) const
{
    for (auto* child : element.getChildIterator())
    {
        if (isTag (*child, "UserTuning"))
        {
            element.removeChildElement (child, true);
            // The loop must end here, since the iterator stands on the child that was just
            // deleted.
            break;
        }
    }

    UserTuningSystem copy;

    // copyTuning takes the lock itself, so this method must be called without it. If the index has
    // no entry, the element is left with the old child gone and no new one.
    if (copyTuning (index, copy))
        element.addChildElement (createUserTuningXml (copy).release());
}

// Lists the tunings that are not hidden, in the order they were registered. The indices can have
// gaps where tunings were removed.
std::vector<int> TuningLibrary::userTuningIndices() const
{
    const std::lock_guard<std::mutex> guard (lock);

    std::vector<int> indices;

    for (const auto& entry : entries)
    {
        const auto* item = list.itemAt (entry.systemIndex - numBuiltInTuningSystems);

        if (item != nullptr && ! item->isHidden())
            indices.push_back (entry.systemIndex);
    }

    return indices;
}

std::optional<UserTuningEntry> TuningLibrary::entryFor (int index) const
{
    const std::lock_guard<std::mutex> guard (lock);

    const auto* entry = findLocked (index);

    if (entry == nullptr)
        return std::nullopt;

    auto copy = *entry;
    copy.list = nullptr; // a copy cannot change the list behind the library's back
    return copy;
}

// The name is not reserved: the answer holds only until someone creates that file, and asking
// twice without writing gives the same file.
juce::File TuningLibrary::uniqueTuningFile (const juce::String& name) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return uniqueFileLocked (name, false);
}

juce::File TuningLibrary::uniqueFileLocked (const juce::String& name, bool needFreeScl) const
{
    const auto base = safeFileBase (name);

    auto isFree = [&] (const juce::File& candidate)
    {
        // A candidate must lie directly in the tunings folder, which also catches a name that
        // would resolve somewhere else.
        if (candidate.getParentDirectory() != tuningsFolder || candidate.exists())
            return false;

        // An import also keeps its Scala text beside the tuning file; a name whose ".scl" is
        // taken (by the user's own file, say) would leave the tuning without it.
        return ! needFreeScl || ! sclSiblingOf (candidate).exists();
    };

    const auto first = tuningsFolder.getChildFile (base + ".tuning.xml");

    if (isFree (first))
        return first;

    // The first try has no number, so the second tuning called "Foo" becomes "Foo 2.tuning.xml"
    // and the last one tried is "Foo 999.tuning.xml".
    for (int n = 2; n <= 999; ++n)
    {
        const auto candidate = tuningsFolder.getChildFile (base + " " + juce::String (n) + ".tuning.xml");

        if (isFree (candidate))
            return candidate;
    }

    // Every name is taken: the tuning stays in this process without a file rather than
    // overwrite another tuning's.
    return {};
}

UserTuningEntry* TuningLibrary::findLocked (int index)
{
    for (auto& entry : entries)
        if (entry.systemIndex == index)
            return &entry;

    return nullptr;
}

const UserTuningEntry* TuningLibrary::findLocked (int index) const
{
    for (const auto& entry : entries)
        if (entry.systemIndex == index)
            return &entry;

    return nullptr;
}

//==================================================================================================
std::uint64_t tuningContentHash (const UserTuningSystem& tuning)
{
    std::uint64_t hash = 0x14650fb0739d0383ull;

    auto feed = [&hash] (const juce::String& text)
    {
        for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        {
            // The cast keeps a byte above 127 from being sign-extended, which would change the
            // upper bits of the hash where char is signed.
            hash ^= (std::uint8_t) *p;
            hash *= 0x100000001b3ull;
        }

        // Ends each field with a byte that does not occur in the number texts. Without it, "1"
        // then "23" would hash like "12" then "3".
        hash ^= 0x1Fu;
        hash *= 0x100000001b3ull;
    };

    const auto& table = tuning.table;
    feed (juce::String (juce::jlimit (1, TuningTable::maxDegrees, table.degreeCount)));
    feed (degreesText (table));
    feed (tuningtext::fixed (table.periodCents, 4));
    feed (juce::String (table.refKey));
    feed (tuningtext::fixed (table.refHz, 4));
    return hash;
}

// Writes the form that loadUserTuningXml reads, so a change to an attribute must be made in both.
// Files and writeUserTuning share it.
std::unique_ptr<juce::XmlElement> createUserTuningXml (const UserTuningSystem& tuning)
{
    auto xml = std::make_unique<juce::XmlElement> ("UserTuning");
    const auto& table = tuning.table;

    xml->setAttribute ("name", tuning.name);
    xml->setAttribute ("shortName", tuning.shortName);
    xml->setAttribute ("description", tuning.description);
    xml->setAttribute ("period", tuningtext::fixed (table.periodCents, 4));
    xml->setAttribute ("refKey", juce::String (table.refKey));
    xml->setAttribute ("refHz", tuningtext::fixed (table.refHz, 4));
    xml->setAttribute ("degrees", degreesText (table));

    for (const auto& mode : tuning.modes)
    {
        auto* child = xml->createNewChildElement ("Mode");
        child->setAttribute ("name", mode.name);
        child->setAttribute ("shortName", mode.shortName);
        child->setAttribute ("degrees", modeDegreesText (mode, table.degreeCount));
    }

    return xml;
}

// Builds the tuning in a local and moves it to target only at the end, so a refused element leaves
// target as it was.
bool loadUserTuningXml (const juce::XmlElement& element, UserTuningSystem& target)
{
    if (! isTag (element, "UserTuning"))
        return false;

    UserTuningSystem tuning;
    tuning.table.setTwelveTet();

    tuning.name = element.getStringAttribute ("name");
    tuning.shortName = element.getStringAttribute ("shortName");
    tuning.description = element.getStringAttribute ("description");

    std::vector<double> cents;
    // Kept in a named string because the pieces are views into it; a temporary would be gone while
    // the loop still reads them.
    const auto degreesBytes = utf8 (element.getStringAttribute ("degrees"));

    for (const auto piece : splitAtCommas (degreesBytes))
    {
        const auto trimmed = tuningtext::trim (piece);

        // Empty pieces are skipped, but unreadable ones count as 0.0: "0,100,,200" gives three
        // degrees, and "0,x,200" gives 0, 0 and 200.
        if (trimmed.empty())
            continue;

        cents.push_back (tuningtext::readDouble (trimmed).value_or (0.0));
    }

    if (cents.empty() || (int) cents.size() > TuningTable::maxDegrees)
        return false;

    auto& table = tuning.table;
    // Clears what setTwelveTet left, so no old values remain in the slots after the last degree.
    table.cents.fill (0.0);
    table.degreeCount = (int) cents.size();

    for (std::size_t d = 0; d < cents.size(); ++d)
        table.cents[d] = cents[d];

    table.periodCents = element.hasAttribute ("period") ? leadingNumber (element.getStringAttribute ("period")) : 1200.0;
    table.refKey = element.hasAttribute ("refKey") ? leadingInteger (element.getStringAttribute ("refKey")) : 69;
    table.refHz = element.hasAttribute ("refHz") ? leadingNumber (element.getStringAttribute ("refHz")) : 440.0;

    // Beyond period and refHz above 0, a stored tuning must be one the pitch maths can play:
    // nothing infinite or NaN, nothing far outside the audible world.
    if (! (table.periodCents > 0.0) || ! (table.refHz > 0.0) || ! tuninglimits::isPlayable (table))
        return false;

    int modeCount = 0;

    for (auto* child : element.getChildIterator())
    {
        if (! isTag (*child, "Mode"))
            continue;

        // Counts only Mode elements, so other children do not use up places. Modes past the limit
        // are ignored and the tuning still loads.
        if (modeCount++ >= maxModes)
            break;

        UserTuningMode mode;
        mode.name = child->getStringAttribute ("name");
        mode.shortName = child->getStringAttribute ("shortName");

        const auto flagBytes = utf8 (child->getStringAttribute ("degrees"));

        for (const auto piece : splitAtCommas (flagBytes))
        {
            // An empty or unreadable piece counts as 0 and so sets the tonic.
            const int k = tuningtext::readInt32 (tuningtext::trim (piece)).value_or (0);

            // Flags beyond the tuning's degrees name no degree and are never written: kept, they
            // would make the tuning in memory differ from the one its file holds.
            if (k >= 0 && k < tuning.table.degreeCount)
                mode.degrees[(std::size_t) k] = 1;
        }

        // A mode without a degree is written as an empty list, which reads back as the tonic:
        // it is the tonic from the start, as every mode the program makes holds it.
        if (mode.degreeBits() == 0)
            mode.degrees[0] = 1;

        tuning.modes.push_back (mode);
    }

    if (tuning.name.isEmpty())
        tuning.name = "Untitled";

    if (tuning.shortName.isEmpty())
        tuning.shortName = deriveShortName (tuning);

    target = std::move (tuning);
    return true;
}
