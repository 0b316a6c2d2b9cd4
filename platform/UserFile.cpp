/*
 * Reads a small file whole into memory, or refuses it with a short reason and leaves the caller's
 * block empty. The path is first judged by name, then opened, then judged again through the
 * descriptor, and only then read until end of file. The size cap is tested at each of these
 * stages, because the file can be swapped or can grow between any two of them.
 */
#include "platform/UserFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
    namespace
    {
        juce::String systemError (int error)
        {
            return juce::String (std::strerror (error));
        }

        juce::String bytesText (juce::int64 bytes)
        {
            return juce::String (bytes) + " bytes";
        }

        // Owns one open descriptor and closes it on every return path. Copying is disabled, since
        // two owners would close the same number twice.
        class Descriptor
        {
        public:
            explicit Descriptor (int fd) noexcept : handle (fd) {}
            ~Descriptor() { if (handle >= 0) ::close (handle); }
            Descriptor (const Descriptor&) = delete;
            Descriptor& operator= (const Descriptor&) = delete;
            int get() const noexcept { return handle; }

        private:
            int handle;
        };
    }

    bool isRegularFile (const juce::File& file)
    {
        struct stat info {};
        return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
    {
        bytes.reset();

        if (file == juce::File())
            return juce::Result::fail ("it has no path");

        const auto path = file.getFullPathName().toStdString();
        struct stat named {};

        // Looked at before it is opened: opening a device can itself have effects.
        if (::stat (path.c_str(), &named) != 0)
            return juce::Result::fail (errno == ENOENT ? juce::String ("it does not exist") : "it cannot be read: " + systemError (errno));

        if (! S_ISREG (named.st_mode))
            return juce::Result::fail ("it is not a regular file");

        if ((juce::int64) named.st_size > maxBytes)
            return juce::Result::fail ("it is larger than " + bytesText (maxBytes));

        // Non-blocking, so that a FIFO put there since the look above cannot hold the open; what
        // was opened is checked again, by its descriptor.
        const Descriptor fd (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

        if (fd.get() < 0)
            return juce::Result::fail ("it cannot be opened: " + systemError (errno));

        struct stat opened {};

        if (::fstat (fd.get(), &opened) != 0 || ! S_ISREG (opened.st_mode))
            return juce::Result::fail ("it is not a regular file");

        if ((juce::int64) opened.st_size > maxBytes)
            return juce::Result::fail ("it is larger than " + bytesText (maxBytes));

        // One byte beyond the cap tells a file that grew since it was looked at.
        bytes.setSize ((size_t) opened.st_size + 1, false);
        // Bytes read so far. With a 10-byte file and a cap of 100, the block starts at 11 bytes:
        // one read brings 10, the next returns 0 and ends the loop.
        size_t got = 0;

        for (;;)
        {
            // The block must have room before each read: a read of zero bytes returns 0 and would
            // pass for end of file.
            if (got == bytes.getSize())
            {
                if ((juce::int64) got > maxBytes)
                {
                    bytes.reset();
                    return juce::Result::fail ("it is larger than " + bytesText (maxBytes));
                }

                // Growth stops at one byte over the cap, enough to prove the file too large.
                bytes.setSize (juce::jmin ((size_t) maxBytes + 1, got * 2 + 4096), false);
            }

            const auto n = ::read (fd.get(), static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
            {
                // Saved first, because freeing the block may change errno.
                const auto error = errno;
                bytes.reset();
                return juce::Result::fail ("it could not be read: " + systemError (error));
            }

            if (n == 0)
                break;

            got += (size_t) n;
        }

        // Trims the spare room, so the block's size is the file's length.
        bytes.setSize (got, false);
        return juce::Result::ok();
    }
}
