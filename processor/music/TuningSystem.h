#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// The pitches of one tuning: up to 64 degrees in cents above degree 0, the period after which
// the degrees repeat, and the note number that sounds degree 0 with its frequency.
struct TuningTable
{
    static constexpr int maxDegrees = 64;

    std::array<double, maxDegrees> cents {};
    std::int32_t degreeCount = 12;
    double periodCents = 1200.0;
    std::int32_t refKey = 69;
    double refHz = 440.0;

    TuningTable() noexcept { setTwelveTet(); }

    // 12-tone equal temperament with A4 (note 69) at 440 Hz; every other table starts here.
    void setTwelveTet() noexcept;
};

// A named subset of a tuning's degrees. Bit d of `degrees` means degree d, counted from the
// mode's tonic, belongs to the mode. The texts are not owned: built-in modes point at constant
// text, user modes at stores that outlive them.
struct TuningMode
{
    const char* name = "";
    const char* shortName = "";
    std::uint64_t degrees = 0;

    bool hasDegree (int degree) const noexcept
    {
        return degree >= 0 && degree < 64 && ((degrees >> degree) & 1u) != 0;
    }

    void setDegree (int degree, bool on = true) noexcept
    {
        if (degree < 0 || degree >= 64)
            return;

        const auto bit = std::uint64_t { 1 } << degree;
        degrees = on ? (degrees | bit) : (degrees & ~bit);
    }

    bool operator== (const TuningMode& other) const noexcept;
};

// The ordered modes of a tuning system, in room for 16 reserved up front. The audio thread reads
// a selected system's modes while the message thread may append one: a mode is written into its
// slot before the count that makes it visible is raised, and nothing ever moves to new storage.
class TuningModeList
{
public:
    static constexpr int capacity = 16;

    TuningModeList() noexcept = default;
    TuningModeList (const TuningModeList& other) noexcept { *this = other; }

    TuningModeList& operator= (const TuningModeList& other) noexcept
    {
        if (this != &other)
        {
            const int n = other.size();
            for (int i = 0; i < n; ++i)
                slots[(std::size_t) i] = other.slots[(std::size_t) i];
            count.store (n, std::memory_order_release);
        }
        return *this;
    }

    int size() const noexcept
    {
        const int n = count.load (std::memory_order_acquire);
        return n < capacity ? n : capacity;
    }
    bool isEmpty() const noexcept { return size() == 0; }

    // Callers keep 0 <= index < size().
    const TuningMode& operator[] (int index) const noexcept { return slots[(std::size_t) index]; }
    TuningMode& operator[] (int index) noexcept { return slots[(std::size_t) index]; }

    // The mode at `index` clamped to the list, or null for an empty list.
    const TuningMode* clampedAt (int index) const noexcept
    {
        const int n = size();
        if (n <= 0)
            return nullptr;
        return &slots[(std::size_t) (index < 0 ? 0 : (index >= n ? n - 1 : index))];
    }

    // Appends a mode; false (and nothing changed) when the list is full.
    bool add (const TuningMode& mode) noexcept
    {
        const int n = size();
        if (n >= capacity)
            return false;
        slots[(std::size_t) n] = mode;
        count.store (n + 1, std::memory_order_release);
        return true;
    }

    // Removes the mode at `index`, moving the later ones down within the same room.
    bool removeAt (int index) noexcept
    {
        const int n = size();
        if (index < 0 || index >= n)
            return false;
        for (int i = index; i + 1 < n; ++i)
            slots[(std::size_t) i] = slots[(std::size_t) i + 1];
        count.store (n - 1, std::memory_order_release);
        return true;
    }

    void clear() noexcept { count.store (0, std::memory_order_release); }

    const TuningMode* begin() const noexcept { return slots.data(); }
    const TuningMode* end() const noexcept { return slots.data() + size(); }

private:
    std::array<TuningMode, capacity> slots {};
    std::atomic<int> count { 0 };
};

// A named tuning: its table and its modes. Copies are deep (the modes are copied with it).
struct TuningSystem
{
    const char* name = "";
    const char* shortName = "";
    const char* description = "";
    TuningTable table;
    TuningModeList modes;
};

// Global tuning-system indices 0 .. numBuiltInTuningSystems - 1 are the built-in systems; user
// tunings follow them.
constexpr int numBuiltInTuningSystems = 11;

// The built-in systems in index order, built once per process on first use (thread-safe) and
// read-only afterwards.
const std::vector<TuningSystem>& builtInTuningSystems();

// Builds a fresh list of the built-in systems.
std::vector<TuningSystem> buildBuiltInTuningSystems();

// The system at a global index: below the built-in count, the built-in at max(index, 0); any
// index this process does not know gives built-in 0. Constant time, no allocation, no lock.
const TuningSystem& tuningSystemAt (int index) noexcept;
