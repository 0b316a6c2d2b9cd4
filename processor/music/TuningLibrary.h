#pragma once

#include "processor/music/ScalaImport.h"
#include "processor/music/TuningSystem.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

//==================================================================================================
// One user tuning as every reader sees it: a TuningSystem whose texts live in the item itself.
// Items never move and are never freed while the process runs, so the audio thread may keep a
// reference to one.
class UserTuningListItem
{
public:
    const TuningSystem& system() const noexcept { return sys; }
    bool isHidden() const noexcept { return hidden.load (std::memory_order_relaxed); }

    juce::String name() const { return juce::String::fromUTF8 (nameText.c_str()); }
    juce::String shortName() const { return juce::String::fromUTF8 (shortNameText.c_str()); }

private:
    friend class UserTuningList;

    std::string nameText, shortNameText;
    // One text per mode ever added; a deque never moves what it already holds, so the pointers
    // in the system's modes stay valid.
    std::deque<std::string> modeNameTexts, modeShortNameTexts;
    TuningSystem sys;
    std::atomic<bool> hidden { false };
};

//==================================================================================================
// The process-wide list of user tunings. Position p holds global system index
// numBuiltInTuningSystems + p. Items are only ever appended.
//
// Readers (any thread, the audio thread included) take no lock and never allocate. Writers are
// serialised by the list's own mutex: a new item is complete and its address published before
// the count that makes it visible is raised.
class UserTuningList
{
public:
    static constexpr int blockSize = 256;
    static constexpr int maxBlocks = 256;
    static constexpr int maxItems = blockSize * maxBlocks;

    constexpr UserTuningList() noexcept = default;
    ~UserTuningList();

    UserTuningList (const UserTuningList&) = delete;
    UserTuningList& operator= (const UserTuningList&) = delete;

    // The one list of this process.
    static UserTuningList& instance() noexcept;

    int size() const noexcept { return count.load (std::memory_order_acquire); }

    // The item at a position, or null outside 0 .. size() - 1.
    const UserTuningListItem* itemAt (int position) const noexcept;

    // The system of a global index, or null when the index is not one of this list's.
    const TuningSystem* systemAt (int globalIndex) const noexcept;

    // Writers: the tuning library. append returns the new position, or -1 when the list is full.
    int append (const juce::String& name, const juce::String& shortName, const TuningTable& table);
    bool addMode (int position, const juce::String& name, const juce::String& shortName, std::uint64_t degrees);
    bool removeMode (int position, int modeIndex);
    void setHidden (int position, bool hidden) noexcept;

private:
    struct Block
    {
        std::atomic<UserTuningListItem*> items[blockSize] {};
    };

    UserTuningListItem* writableItem (int position) const noexcept;

    std::atomic<Block*> blocks[maxBlocks] {};
    std::atomic<int> count { 0 };
    std::mutex writerLock;
};

// 11 <= index < 11 + the number of user tunings (removed ones included).
bool isUserTuningSystem (int index) noexcept;

// The list item of a user index, or null for any other index.
const UserTuningListItem* userTuningAt (int index) noexcept;

//==================================================================================================
// The library's record of one user tuning: its editable form, its files and its content hash.
struct UserTuningEntry
{
    int systemIndex = -1;
    std::uint64_t contentHash = 0;
    juce::File file;    // the ".tuning.xml" file; empty once the tuning was removed
    UserTuningSystem system;

    // The ".scl" copy of the imported text that this library wrote for the tuning; empty when it
    // wrote none. Only this file is ever deleted with the tuning: a user's own Scala file that
    // happens to carry the same name is left alone.
    juce::File sclFile;

    // Appends a mode to the entry and its list item; false when the item already holds 16.
    // Nothing is saved here.
    bool addMode (const UserTuningMode& mode);

    // Rewrites the tuning file (through a temporary file, so a crash never leaves half a file).
    // Does nothing while the file is empty. A failure says why.
    juce::Result save() const;

    UserTuningList* list = nullptr;
};

//==================================================================================================
// The user tuning library: import, storage in the tunings folder, removal and modes.
//
// One library serves the whole process (instance()), shared by every plug-in instance, the
// editor and the host's state thread: every operation takes the library's lock, so they may be
// called from any of those threads, but never from the audio thread, which reads user tunings
// only through tuningSystemAt.
class TuningLibrary
{
public:
    // A library over `list` that keeps its files in `folder`. Tests make their own; the system
    // uses instance().
    TuningLibrary (UserTuningList& list, juce::File folder);

    static TuningLibrary& instance();

    // The per-user tunings folder: the maker folder, then "tunings".
    static juce::File defaultFolder();

    // A tuning file holds at most 64 degrees and 16 modes and a description of a kilobyte or
    // so; a larger file is not ours and is skipped unread.
    static constexpr juce::int64 maxTuningFileBytes = 1024 * 1024;

    juce::File folder() const { return tuningsFolder; }

    // Reads every "*.tuning.xml" file of the folder, once.
    void loadAll();

    // The index of an equal tuning already known (shown again, and stored again if it had been
    // removed), or of the newly registered and stored one; -1 when the tuning is not playable or
    // the list is full.
    int add (const UserTuningSystem& tuning);

    // Parses the Scala text (and the keyboard map when not empty), adds the tuning and keeps a
    // copy of the Scala text beside its file. The system index, or -1 with `error` set, also
    // when the tuning file could not be written.
    int importTuning (const juce::String& sclText, const juce::String& kbmText,
                      const juce::String& fallbackName, juce::String& error);

    // Hides the tuning and deletes the files this library wrote for it. The index stays valid.
    bool removeTuning (int index);

    // Saves a new mode from an absolute degree mask; the new mode's index, or -1.
    int addMode (int index, int rootNote, std::uint64_t degreeMask);

    // Deletes mode `modeIndex` of a user tuning (never its last one) and rewrites its file.
    bool removeMode (int index, int modeIndex);

    bool copyTuning (int index, UserTuningSystem& target) const;

    // Replaces the first "UserTuning" child of `element` by the tuning at `index` (none for a
    // built-in index).
    void writeUserTuning (juce::XmlElement& element, int index) const;

    // The indices of the tunings that are not removed, in registration order.
    std::vector<int> userTuningIndices() const;

    // A copy of the entry with that index.
    std::optional<UserTuningEntry> entryFor (int index) const;

    // Registers a tuning read from `file` (or to be stored there); writes nothing.
    int registerEntry (const UserTuningSystem& tuning, const juce::File& file);

    // A file in the folder for a tuning of that name that does not exist yet; empty when every
    // candidate is taken.
    juce::File uniqueTuningFile (const juce::String& name) const;

private:
    void loadAllLocked();
    int addLocked (const UserTuningSystem& tuning, bool forImport, juce::String* error);
    int registerEntryLocked (const UserTuningSystem& tuning, const juce::File& file);
    juce::File uniqueFileLocked (const juce::String& name, bool needFreeScl) const;
    UserTuningEntry* findLocked (int index);
    const UserTuningEntry* findLocked (int index) const;

    UserTuningList& list;
    const juce::File tuningsFolder;
    std::vector<UserTuningEntry> entries;
    bool loaded = false;
    mutable std::mutex lock;
};

//==================================================================================================
// 64-bit FNV-1a (from the basis 0x14650fb0739d0383) over the texts of degreeCount, degrees,
// period, refKey and refHz, each followed by 0x1F. Names and modes do not count.
std::uint64_t tuningContentHash (const UserTuningSystem& tuning);

// The "UserTuning" element of a tuning (a tuning file's root, or a child of a state's "Scale").
std::unique_ptr<juce::XmlElement> createUserTuningXml (const UserTuningSystem& tuning);

// Reads a "UserTuning" element; `target` changes only when the element is accepted.
bool loadUserTuningXml (const juce::XmlElement& element, UserTuningSystem& target);
