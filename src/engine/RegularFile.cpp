#include "engine/RegularFile.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#if ! JUCE_WINDOWS
namespace
{
// Reads up to size bytes from the start; the number read, fewer when the file has
// shrunk since it was measured, -1 on a read error.
juce::int64 readUpTo (int fd, char* destination, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::read (fd, destination + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t) n;
    }
    return (juce::int64) done;
}
} // namespace

int openRegularFile (const juce::File& file, juce::int64& size, juce::String& error)
{
    const auto path = file.getFullPathName();

    // Look before opening: a FIFO without a writer blocks open() for good, and opening a
    // device can by itself do something.
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) != 0)
    {
        error = std::strerror (errno);
        return -1;
    }
    if (! S_ISREG (info.st_mode))
    {
        error = "not a regular file";
        return -1;
    }

    // Non-blocking only for the open itself, in case the name now stands for a FIFO.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        error = std::strerror (errno);
        return -1;
    }

    // What was opened counts, not what the name showed a moment before. Reads of a
    // regular file then wait for the disk like any other.
    const int flags = ::fcntl (fd, F_GETFL);
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0 || flags == -1
        || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
    {
        error = "not a regular file";
        ::close (fd);
        return -1;
    }

    size = (juce::int64) info.st_size;
    return fd;
}
#endif

bool readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents)
{
    contents.reset();

#if JUCE_WINDOWS
    // No FIFOs or device nodes under ordinary paths here.
    if (! file.existsAsFile() || (juce::uint64) file.getSize() > maxBytes)
        return false;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;
    in.readIntoMemoryBlock (contents);
    return in.getStatus().wasOk() && contents.getSize() <= maxBytes;
#else
    juce::int64 size = 0;
    juce::String error;
    const int fd = openRegularFile (file, size, error);
    if (fd < 0)
        return false;

    bool ok = (juce::uint64) size <= maxBytes;

    if (ok && size > 0)
    {
        // Bytes appended after the measurement are not read; a file that shrank gives
        // what it still holds.
        contents.setSize ((size_t) size, false);
        const juce::int64 got = readUpTo (fd, static_cast<char*> (contents.getData()), contents.getSize());
        ok = got >= 0;
        if (ok)
            contents.setSize ((size_t) got, false);
    }

    ::close (fd);

    if (! ok)
        contents.reset();
    return ok;
#endif
}
