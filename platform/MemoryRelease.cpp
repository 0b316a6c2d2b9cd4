#include "platform/MemoryRelease.h"

#include <cstdlib>   // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace platform
{
    void releaseFreedMemory()
    {
       #if defined(__GLIBC__)
        // Walks every arena (the render thread's too) and returns its free whole pages.
        malloc_trim (0);
       #endif
    }
}
