/*
 * Records the allocations, releases, locks and system calls an armed thread makes, each with its
 * call stack, and afterwards tells which of them came from a given plug-in binary. It defines
 * malloc, the operators new and delete, pthread locks, write and their like itself; these pass
 * through note() and then hand the work on to the C library. note() stores nothing but raw
 * addresses in a static array, since naming them on the spot would allocate; findings() resolves
 * them later. The usual order is warmUp, clear, arm, the watched work, disarm, findings. Arming
 * concerns the calling thread alone, while the records are shared by all threads.
 */
#include "tests/host/AudioThreadProbe.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <map>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // The sanitizers replace the allocation and lock functions themselves, so the definitions at the
 // end are compiled out here. Arming then records nothing and findings() comes back empty, which
 // is why callers can ask available().
 #define GLOAM_PROBE_AVAILABLE 0
#else
 #define GLOAM_PROBE_AVAILABLE 1
#endif

namespace
{
    // Deeper stacks lose their outermost frames, so a plug-in function more than 40 frames out is
    // not seen.
    constexpr int maxFrames = 40;
    constexpr int maxRecords = 20000;

    struct Record
    {
        probe::Kind kind;
        // Callers pass string literals, so keeping the pointer copies no text and needs no
        // release.
        const char* function;
        int depth;
        void* frames[maxFrames];
    };

    // Static storage: taking a record must not itself allocate.
    Record records[maxRecords];
    // Counts attempts, not stored records: it goes on rising past maxRecords, so readers have to
    // clamp it.
    std::atomic<int> recordCount { 0 };

    // Both flags start from constants, so an interposed malloc can read them even before the
    // program's constructors have run.
    thread_local bool armed = false;
    // Set while this thread takes a record; whatever backtrace allocates or locks comes back into
    // note() and is dropped instead of recursing.
    thread_local bool busy = false;

    // The record's first two frames are this function and the interposed one.
    constexpr int ownFrames = 2;

    // Kept out of line so that it is always a stack frame of its own: ownFrames counts on finding
    // note() and its caller innermost.
    __attribute__ ((noinline)) void note (probe::Kind kind, const char* function)
    {
        if (! armed || busy)
            return;

        busy = true;
        // The atomic increment gives each recording thread its own slot, so no lock is needed,
        // which would itself be interposed. The slot is claimed before it is filled, so findings()
        // must wait until recording has stopped.
        const int i = recordCount.fetch_add (1);
        if (i < maxRecords)
        {
            auto& r = records[i];
            r.kind = kind;
            r.function = function;
            r.depth = backtrace (r.frames, maxFrames);
        }
        busy = false;
    }

    // The next definition of an interposed function, looked up once. No function-local static:
    // guarding its first use may itself call an interposed function.
    template <typename Fn>
    Fn real (std::atomic<void*>& slot, const char* name)
    {
        // Threads that race here may both do the lookup, but they store the same address, so the
        // slot needs no lock. The acquire and release pair orders the pointer between them.
        void* p = slot.load (std::memory_order_acquire);
        if (p == nullptr)
        {
            // RTLD_NEXT searches the objects after this one, which skips the definition here; an
            // ordinary lookup could find it again and recurse.
            p = dlsym (RTLD_NEXT, name);
            slot.store (p, std::memory_order_release);
        }
        return reinterpret_cast<Fn> (p);
    }

    // Tells the C and C++ runtime from real callers, so that an allocation made inside libstdc++
    // is put down to the code that called it.
    bool isRuntimeLibrary (const char* path)
    {
        // A frame without a file name cannot be blamed on anybody, so it is passed over like the
        // runtime.
        if (path == nullptr)
            return true;
        const char* base = std::strrchr (path, '/');
        base = base != nullptr ? base + 1 : path;
        // Prefixes, because the names carry version suffixes: "/usr/lib/libc.so.6" is cut to
        // "libc.so.6", which begins with "libc.so".
        for (const char* prefix : { "libc.so", "libstdc++.so", "libm.so", "libgcc_s.so", "ld-linux", "libpthread.so" })
            if (std::strncmp (base, prefix, std::strlen (prefix)) == 0)
                return true;
        return false;
    }
}

namespace probe
{
    bool available() { return GLOAM_PROBE_AVAILABLE != 0; }

    // The first backtrace in a process may load the unwinder's library and allocate. Doing it
    // before arm() keeps that work out of the first record.
    void warmUp()
    {
        void* frames[4];
        backtrace (frames, 4);
    }

    void arm() { armed = true; }
    void disarm() { armed = false; }
    // Only the count goes back to zero; old records are overwritten as slots are claimed again.
    // Call it while no thread is recording.
    void clear() { recordCount.store (0); }

    const char* nameOf (Kind kind)
    {
        switch (kind)
        {
            case Kind::allocation: return "allocation";
            case Kind::release: return "release";
            case Kind::lock: return "lock";
            case Kind::systemCall: return "system call";
        }
        return "?";
    }

    // Works in two passes: the first collects the plug-in's addresses from the records, the second
    // attaches names once one run of addr2line has resolved them. It allocates freely, so call it
    // on a disarmed thread.
    std::vector<Finding> findings (const juce::String& modulePath)
    {
        const auto moduleName = juce::File (modulePath).getFileName();
        // With 20005 attempts counted, 20000 records exist; the last five were dropped.
        const int n = std::min (recordCount.load(), maxRecords);

        struct Placed
        {
            Finding finding;
            std::vector<std::uintptr_t> offsets;   // the plug-in's frames, innermost first
        };

        std::vector<Placed> placed;
        std::map<std::uintptr_t, std::string> names;

        for (int i = 0; i < n; ++i)
        {
            const auto& r = records[i];
            Placed p;
            p.finding.kind = r.kind;
            p.finding.function = r.function;

            bool innermostFound = false;
            for (int f = ownFrames; f < r.depth; ++f)
            {
                Dl_info info {};
                // An address in no loaded object is skipped and does not settle who the innermost
                // caller is.
                if (dladdr (r.frames[f], &info) == 0)
                    continue;

                // Compared by file name alone, so the loader may report another path to the same
                // binary than modulePath.
                const bool inModule = info.dli_fname != nullptr
                                      && juce::File (info.dli_fname).getFileName() == moduleName;

                // The first frame outside the runtime decides inPlugin. If another library
                // allocates on the plug-in's behalf, inPlugin is false although the plug-in's
                // frames further out are still listed.
                if (! innermostFound && ! isRuntimeLibrary (info.dli_fname))
                {
                    innermostFound = true;
                    p.finding.inPlugin = inModule;
                }

                if (inModule)
                {
                    // A return address: the call sits one byte before it.
                    const auto offset = (std::uintptr_t) r.frames[f] - (std::uintptr_t) info.dli_fbase - 1;
                    // With the module loaded at 0x7f0000000000, a return address of 0x7f0000001235
                    // gives 0x1234, the form addr2line expects. Without the step back, a call
                    // ending its function would be named after the next one.
                    p.offsets.push_back (offset);
                    // Inserts an empty name, so an address found in many records is looked up
                    // once.
                    names[offset];
                }
            }

            placed.push_back (std::move (p));
        }

        // Name the plug-in's frames from its symbol table, all in one go.
        if (! names.empty())
        {
            juce::StringArray command { "addr2line", "-f", "-C", "-e", modulePath };
            for (const auto& entry : names)
                command.add ("0x" + juce::String::toHexString ((juce::int64) entry.first));

            juce::ChildProcess tool;
            // If the tool cannot be started the names stay empty: the findings are still returned,
            // but none is marked as ours by name.
            if (tool.start (command, juce::ChildProcess::wantStdOut))
            {
                const auto lines = juce::StringArray::fromLines (tool.readAllProcessOutput());
                int line = 0;
                for (auto& entry : names)
                {
                    entry.second = line < lines.size() ? lines[line].toStdString() : "??";
                    line += 2;   // the function, then its file and line
                }
            }
        }

        std::vector<Finding> out;
        for (auto& p : placed)
        {
            for (auto offset : p.offsets)
            {
                const auto& name = names[offset];
                p.finding.pluginFrames.push_back (name);
                // One such frame anywhere in the stack is enough, however deep the call that was
                // recorded.
                if (name.find ("GloamwoodProcessor::") != std::string::npos)
                    p.finding.ours = true;
            }
            out.push_back (std::move (p.finding));
        }
        return out;
    }
}

//==================================================================================================
#if GLOAM_PROBE_AVAILABLE

extern "C"
{
    // The C library's own entry points, called directly because dlsym may itself allocate: looking
    // up the real malloc from inside malloc could recurse.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size)
    {
        note (probe::Kind::allocation, "malloc");
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        note (probe::Kind::allocation, "calloc");
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size)
    {
        // Leaves one allocation record whatever the call does, even when the block shrinks in
        // place; no release is noted for an old block.
        note (probe::Kind::allocation, "realloc");
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        // Freeing null does nothing, so it is not a finding.
        if (p != nullptr)
            note (probe::Kind::release, "free");
        __libc_free (p);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        note (probe::Kind::allocation, "posix_memalign");
        void* p = __libc_memalign (alignment, size);
        // Failure is told by the return value, and the caller's pointer is left as it was.
        if (p == nullptr)
            return 12;
        *out = p;
        return 0;
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        note (probe::Kind::allocation, "aligned_alloc");
        return __libc_memalign (alignment, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        note (probe::Kind::allocation, "memalign");
        return __libc_memalign (alignment, size);
    }

    // The slot has a constant initial value, so this static needs no first-use guard. The note
    // comes before the call: a lock that blocks is already on record, and a trylock counts even if
    // it fails.
    #define GLOAM_PROBE_LOCK(name)                                                   \
        int name (pthread_mutex_t* m)                                                \
        {                                                                            \
            static std::atomic<void*> slot { nullptr };                              \
            auto fn = real<int (*) (pthread_mutex_t*)> (slot, #name);                \
            note (probe::Kind::lock, #name);                                         \
            return fn (m);                                                           \
        }
    GLOAM_PROBE_LOCK (pthread_mutex_lock)
    GLOAM_PROBE_LOCK (pthread_mutex_trylock)

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        static std::atomic<void*> slot { nullptr };
        auto fn = real<int (*) (pthread_rwlock_t*)> (slot, "pthread_rwlock_rdlock");
        note (probe::Kind::lock, "pthread_rwlock_rdlock");
        return fn (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        static std::atomic<void*> slot { nullptr };
        auto fn = real<int (*) (pthread_rwlock_t*)> (slot, "pthread_rwlock_wrlock");
        note (probe::Kind::lock, "pthread_rwlock_wrlock");
        return fn (l);
    }

    // Calls that enter the kernel (or wait on another thread through it).
    #define GLOAM_PROBE_CALL(ret, name, params, args)                                \
        ret name params                                                              \
        {                                                                            \
            static std::atomic<void*> slot { nullptr };                              \
            auto fn = real<ret (*) params> (slot, #name);                            \
            note (probe::Kind::systemCall, #name);                                   \
            return fn args;                                                          \
        }

    // In this list params serves both as the parameter list and as the function pointer's type,
    // and args passes the names on. fopen and fflush have entries of their own because the C
    // library's internal calls do not come through the write defined here.
    GLOAM_PROBE_CALL (ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
    GLOAM_PROBE_CALL (ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
    GLOAM_PROBE_CALL (ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
    GLOAM_PROBE_CALL (ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
    GLOAM_PROBE_CALL (ssize_t, send, (int fd, const void* b, size_t n, int f), (fd, b, n, f))
    GLOAM_PROBE_CALL (ssize_t, sendto, (int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l), (fd, b, n, f, a, l))
    GLOAM_PROBE_CALL (ssize_t, sendmsg, (int fd, const struct msghdr* m, int f), (fd, m, f))
    GLOAM_PROBE_CALL (ssize_t, recv, (int fd, void* b, size_t n, int f), (fd, b, n, f))
    GLOAM_PROBE_CALL (ssize_t, recvfrom, (int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l), (fd, b, n, f, a, l))
    GLOAM_PROBE_CALL (int, poll, (struct pollfd* p, nfds_t n, int t), (p, n, t))
    GLOAM_PROBE_CALL (int, close, (int fd), (fd))
    GLOAM_PROBE_CALL (FILE*, fopen, (const char* p, const char* m), (p, m))
    GLOAM_PROBE_CALL (int, fflush, (FILE* f), (f))
    GLOAM_PROBE_CALL (int, nanosleep, (const struct timespec* a, struct timespec* b), (a, b))
    GLOAM_PROBE_CALL (int, usleep, (useconds_t u), (u))
    GLOAM_PROBE_CALL (int, clock_nanosleep, (clockid_t c, int f, const struct timespec* a, struct timespec* b), (c, f, a, b))
    GLOAM_PROBE_CALL (int, sched_yield, (), ())
    GLOAM_PROBE_CALL (int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
    GLOAM_PROBE_CALL (int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
    GLOAM_PROBE_CALL (int, pthread_cond_clockwait, (pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const struct timespec* t), (c, m, k, t))
    GLOAM_PROBE_CALL (int, pthread_cond_signal, (pthread_cond_t* c), (c))
    GLOAM_PROBE_CALL (int, pthread_cond_broadcast, (pthread_cond_t* c), (c))
    GLOAM_PROBE_CALL (int, sem_post, (sem_t* s), (s))
    GLOAM_PROBE_CALL (int, sem_wait, (sem_t* s), (s))
    GLOAM_PROBE_CALL (void*, mmap, (void* a, size_t n, int p, int f, int fd, off_t o), (a, n, p, f, fd, o))
    GLOAM_PROBE_CALL (int, munmap, (void* a, size_t n), (a, n))
    GLOAM_PROBE_CALL (int, madvise, (void* a, size_t n, int advice), (a, n, advice))
    GLOAM_PROBE_CALL (int, socket, (int d, int t, int p), (d, t, p))
    GLOAM_PROBE_CALL (int, connect, (int fd, const struct sockaddr* a, socklen_t l), (fd, a, l))
    GLOAM_PROBE_CALL (int, pipe, (int fds[2]), (fds))
    GLOAM_PROBE_CALL (off_t, lseek, (int fd, off_t o, int w), (fd, o, w))
    GLOAM_PROBE_CALL (int, fsync, (int fd), (fd))

    int open (const char* path, int flags, ...)
    {
        static std::atomic<void*> slot { nullptr };
        auto fn = real<int (*) (const char*, int, ...)> (slot, "open");
        mode_t mode = 0;
        if ((flags & 0100) != 0)   // O_CREAT
        {
            // The mode is an optional argument, so it is fetched only when the flag says that the
            // caller passed one.
            va_list args;
            va_start (args, flags);
            mode = (mode_t) va_arg (args, int);
            va_end (args);
        }
        note (probe::Kind::systemCall, "open");
        return fn (path, flags, mode);
    }

    int ioctl (int fd, unsigned long request, ...)
    {
        static std::atomic<void*> slot { nullptr };
        auto fn = real<int (*) (int, unsigned long, ...)> (slot, "ioctl");
        va_list args;
        va_start (args, request);
        // What the third argument means depends on the request, so it is carried through as a
        // pointer-sized value.
        void* arg = va_arg (args, void*);
        va_end (args);
        note (probe::Kind::systemCall, "ioctl");
        return fn (fd, request, arg);
    }

    long syscall (long number, ...)
    {
        static std::atomic<void*> slot { nullptr };
        auto fn = real<long (*) (long, ...)> (slot, "syscall");
        va_list args;
        va_start (args, number);
        // Linux system calls take at most six arguments; six are passed on whatever the number,
        // and the kernel uses those the call defines.
        long a[6];
        for (auto& v : a)
            v = va_arg (args, long);
        va_end (args);
        note (probe::Kind::systemCall, "syscall");
        return fn (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}

void* operator new (size_t size)
{
    note (probe::Kind::allocation, "operator new");
    // operator new must return a non-null pointer even for size zero, hence the one byte.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    note (probe::Kind::allocation, "operator new[]");
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    note (probe::Kind::allocation, "operator new");
    // The nothrow forms report failure by returning null instead of throwing.
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    note (probe::Kind::allocation, "operator new[]");
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t align)
{
    note (probe::Kind::allocation, "operator new (aligned)");
    if (void* p = __libc_memalign ((size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t align)
{
    note (probe::Kind::allocation, "operator new[] (aligned)");
    if (void* p = __libc_memalign ((size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        note (probe::Kind::release, "operator delete");
    __libc_free (p);
}

void operator delete[] (void* p) noexcept
{
    if (p != nullptr)
        note (probe::Kind::release, "operator delete[]");
    __libc_free (p);
}

// The sized and aligned forms forward to the two above, so a release is noted once. Size and
// alignment can be dropped because __libc_free takes blocks from __libc_malloc and __libc_memalign
// alike.
void operator delete (void* p, size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, size_t) noexcept { operator delete[] (p); }
void operator delete (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { operator delete[] (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { operator delete[] (p); }

#endif
