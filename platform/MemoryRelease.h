#pragma once

namespace platform
{
    // Hands the pages of freed heap storage back to the system. The OpenGL renderer makes and
    // frees tens of megabytes in a busy frame; the allocator keeps what was freed for the process,
    // so each editor shown and closed would otherwise leave the host larger. Cheap enough for an
    // editor closing; never from the audio thread.
    void releaseFreedMemory();
}
