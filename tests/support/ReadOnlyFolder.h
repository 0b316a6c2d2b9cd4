#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support
{
    // Makes a folder read-only for the life of the object, as a user's locked-down settings
    // folder is. Tests may run as root, whom permissions do not stop: while the object lives, the
    // calling thread's effective capabilities that override file permissions are lowered (they
    // stay permitted, and are raised again at the end). Code under test that runs on this thread
    // then meets the folder as any user would.
    class ScopedReadOnlyFolder
    {
    public:
        explicit ScopedReadOnlyFolder (const juce::File& folderToLock) : folder (folderToLock)
        {
            folder.createDirectory();
            ::chmod (folder.getFullPathName().toRawUTF8(), 0555);

            header.version = _LINUX_CAPABILITY_VERSION_3;
            header.pid = 0;

            if (::syscall (SYS_capget, &header, saved) == 0)
            {
                __user_cap_data_struct lowered[2] = { saved[0], saved[1] };
                lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
                capsLowered = ::syscall (SYS_capset, &header, lowered) == 0;
            }
        }

        ~ScopedReadOnlyFolder()
        {
            if (capsLowered)
                ::syscall (SYS_capset, &header, saved);

            ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        }

        // True when nothing can be created in the folder (checked with a probe file).
        bool isReadOnly() const
        {
            const auto probe = folder.getChildFile (".probe");
            const int fd = ::open (probe.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_EXCL, 0644);

            if (fd < 0)
                return true;

            ::close (fd);
            ::unlink (probe.getFullPathName().toRawUTF8());
            return false;
        }

        ScopedReadOnlyFolder (const ScopedReadOnlyFolder&) = delete;
        ScopedReadOnlyFolder& operator= (const ScopedReadOnlyFolder&) = delete;

    private:
        juce::File folder;
        __user_cap_header_struct header {};
        __user_cap_data_struct saved[2] {};
        bool capsLowered = false;
    };
}
