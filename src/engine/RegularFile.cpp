#include "engine/RegularFile.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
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
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return false;

    // Look before opening: a FIFO without a writer blocks open() for good, and opening a
    // device can by itself do something.
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;

    // What was opened counts, not what the name showed a moment before.
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size >= 0
              && (juce::uint64) info.st_size <= maxBytes;

    // Reads of a regular file should wait for the disk like any other.
    if (ok)
    {
        const int flags = ::fcntl (fd, F_GETFL);
        ok = flags != -1 && ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != -1;
    }

    if (ok && info.st_size > 0)
    {
        // Bytes appended after the measurement are not read; a file that shrank gives
        // what it still holds.
        contents.setSize ((size_t) info.st_size, false);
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
