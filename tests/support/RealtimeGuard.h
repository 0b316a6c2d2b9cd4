#pragma once

// Watches what the code under test does on the calling thread while a ScopedAudioThread is
// alive: heap allocation and release (operator new/delete and the malloc family), mutex locks
// and file opens. The test binary interposes those functions, so the counts cover JUCE and the
// standard library as well as our own code.
//
// Set GLOAM_RT_TRACE=1 to print a stack trace of the first violation in each scope.
namespace rt
{
    struct Counts
    {
        long allocations = 0;
        long frees = 0;
        long locks = 0;
        long fileOpens = 0;

        bool clean() const noexcept { return allocations == 0 && frees == 0 && locks == 0 && fileOpens == 0; }
    };

    class ScopedAudioThread
    {
    public:
        ScopedAudioThread() noexcept;
        ~ScopedAudioThread() noexcept;

        // What happened on this thread since the scope began.
        Counts counts() const noexcept;

        ScopedAudioThread (const ScopedAudioThread&) = delete;
        ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;
    };
}

#include <ostream>

namespace rt
{
    inline std::ostream& operator<< (std::ostream& os, const Counts& c)
    {
        return os << "{allocations " << c.allocations << ", frees " << c.frees << ", locks " << c.locks
                  << ", file opens " << c.fileOpens << "}";
    }
}
