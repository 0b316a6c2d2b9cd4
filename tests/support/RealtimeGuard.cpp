/*
 * Puts functions of the same names in front of the C library's and the default operator new and
 * delete, so that calls from linked code pass through here. Each one reports to note() and then
 * hands the work to the underlying implementation. note() counts only while the calling thread's
 * `watching` flag is set, which a ScopedAudioThread does for its lifetime. Flags and counters are
 * thread-local, so threads neither disturb each other nor need a lock to count.
 */
#include "tests/support/RealtimeGuard.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

// Under AddressSanitizer or ThreadSanitizer the sanitizer owns the heap: replacing malloc or
// operator new would hand it memory it never saw (ASan crashes before main, TSan misses every
// access). There the guard counts heap use through the sanitizers' own allocation hooks, and
// keeps interposing only locks and file opens, which the sanitizers pass on.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define GLOAM_RT_SANITIZED 1
#else
 #define GLOAM_RT_SANITIZED 0
#endif

// The __libc_ names reach glibc's allocator directly. Looking it up with dlsym instead could
// allocate, and so come back into the very malloc being looked up.
extern "C"
{
#if GLOAM_RT_SANITIZED
    int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                   void (*) (const volatile void*));
#else
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);
    void* __libc_memalign (size_t, size_t);
#endif
}

namespace
{
    thread_local bool watching = false;
    thread_local bool reporting = false;
    thread_local bool traced = false;
    thread_local rt::Counts current;

    bool traceWanted()
    {
        // Read once, at the first counted call that has no trace yet; later changes to the
        // environment have no effect. A variable that is set but empty counts as off.
        static const bool wanted = [] {
            const char* v = std::getenv ("GLOAM_RT_TRACE");
            return v != nullptr && *v != 0;
        }();
        return wanted;
    }

    // The member pointer picks the counter to raise, so one function serves all the kinds; `what`
    // is only used in the trace.
    void note (long rt::Counts::*field, const char* what)
    {
        // Taking a trace may itself allocate or lock. The `reporting` flag keeps those calls out
        // of the counts and stops them from starting a trace within the trace.
        if (! watching || reporting)
            return;

        current.*field += 1;

        if (! traced && traceWanted())
        {
            reporting = true;
            traced = true;
            void* frames[48];
            const int n = backtrace (frames, 48);
            // Both calls write straight to file descriptor 2; backtrace_symbols_fd, unlike
            // backtrace_symbols, returns no allocated strings.
            dprintf (2, "realtime violation: %s\n", what);
            backtrace_symbols_fd (frames, n, 2);
            reporting = false;
        }
    }
}

#if GLOAM_RT_SANITIZED
namespace
{
    void onSanitizerMalloc (const volatile void*, size_t) { note (&rt::Counts::allocations, "malloc"); }
    void onSanitizerFree (const volatile void*) { note (&rt::Counts::frees, "free"); }

    // The variable exists for its initialiser, which registers the hooks during static
    // initialisation, before a test can open a scope.
    [[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc,
                                                                                           onSanitizerFree);
}
#endif

namespace rt
{
    ScopedAudioThread::ScopedAudioThread() noexcept
    {
        // Counting is switched on last, after the reset. One scope per thread at a time: a second
        // would reset the counters of the first, and its end would stop the watching for both.
        current = {};
        traced = false;
        watching = true;
    }

    ScopedAudioThread::~ScopedAudioThread() noexcept { watching = false; }

    Counts ScopedAudioThread::counts() const noexcept { return current; }
}

//==============================================================================
extern "C"
{
#if ! GLOAM_RT_SANITIZED
    void* malloc (size_t size)
    {
        note (&rt::Counts::allocations, "malloc");
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        note (&rt::Counts::allocations, "calloc");
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        // Counts as one allocation whether the block moves, stays or is new, and never as a free.
        note (&rt::Counts::allocations, "realloc");
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        // Freeing null does nothing, so it is not held against the code under test.
        if (p != nullptr)
            note (&rt::Counts::frees, "free");
        __libc_free (p);
    }

    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        note (&rt::Counts::allocations, "posix_memalign");
        void* p = __libc_memalign (alignment, size);
        // posix_memalign reports failure by its return value; `*out` is left as it was.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        note (&rt::Counts::allocations, "aligned_alloc");
        return __libc_memalign (alignment, size);
    }
#endif

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        using Fn = int (*) (pthread_mutex_t*);
        // RTLD_NEXT finds the next definition after this one, where a plain call would come back
        // here without end. The result is kept, so the lookup happens once.
        static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
        // Counted before the lock is taken, so a lock nobody else holds counts as much as one that
        // has to wait.
        note (&rt::Counts::locks, "pthread_mutex_lock");
        return real (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        using Fn = int (*) (pthread_rwlock_t*);
        static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_rwlock_rdlock");
        note (&rt::Counts::locks, "pthread_rwlock_rdlock");
        return real (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        using Fn = int (*) (pthread_rwlock_t*);
        static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_rwlock_wrlock");
        note (&rt::Counts::locks, "pthread_rwlock_wrlock");
        return real (l);
    }

    FILE* fopen (const char* path, const char* mode)
    {
        using Fn = FILE* (*) (const char*, const char*);
        static Fn real = (Fn) dlsym (RTLD_NEXT, "fopen");
        // An attempt counts even if the file turns out not to open.
        note (&rt::Counts::fileOpens, "fopen");
        return real (path, mode);
    }

    int open (const char* path, int flags, ...)
    {
        using Fn = int (*) (const char*, int, ...);
        static Fn real = (Fn) dlsym (RTLD_NEXT, "open");
        mode_t mode = 0;
        // Callers pass a mode along with O_CREAT; reading one without it would fetch an argument
        // that may not exist.
        if ((flags & O_CREAT) != 0)
        {
            va_list args;
            va_start (args, flags);
            mode = (mode_t) va_arg (args, int);
            va_end (args);
        }
        note (&rt::Counts::fileOpens, "open");
        return real (path, flags, mode);
    }
}

//==============================================================================
#if ! GLOAM_RT_SANITIZED
void* operator new (size_t size)
{
    note (&rt::Counts::allocations, "operator new");
    // operator new must return a non-null pointer even for size 0, hence the one byte. Calling
    // malloc here would count the same allocation twice.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    note (&rt::Counts::allocations, "operator new[]");
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    note (&rt::Counts::allocations, "operator new");
    // The nothrow forms hand a failure back as null instead of throwing.
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    note (&rt::Counts::allocations, "operator new[]");
    return __libc_malloc (size == 0 ? 1 : size);
}

void* operator new (size_t size, std::align_val_t align)
{
    note (&rt::Counts::allocations, "operator new (aligned)");
    // glibc lets memalign blocks be released with the ordinary free, which is why the aligned
    // deletes below need no path of their own.
    if (void* p = __libc_memalign ((size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t size, std::align_val_t align)
{
    note (&rt::Counts::allocations, "operator new[] (aligned)");
    if (void* p = __libc_memalign ((size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    if (p != nullptr)
        note (&rt::Counts::frees, "operator delete");
    __libc_free (p);
}

void operator delete[] (void* p) noexcept
{
    if (p != nullptr)
        note (&rt::Counts::frees, "operator delete[]");
    __libc_free (p);
}

// The sized and aligned forms forward to the plain ones, which do the counting, so each release is
// noted once.
void operator delete (void* p, size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, size_t) noexcept { operator delete[] (p); }
void operator delete (void* p, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { operator delete[] (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { operator delete (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { operator delete[] (p); }
#endif
