/*
 * Reads an opened file with pread at a position held in the object, so seeking only changes a
 * number and never touches the descriptor. The open function hands the descriptor to the object,
 * whose destructor closes it. Both error flags stay set once raised, so they can be checked after
 * a whole series of reads.
 */
#include "InputFile.h"

#include "engine/RegularFile.h"

#include <cerrno>
#include <unistd.h>

std::unique_ptr<InputFile> InputFile::open (const juce::File& file, juce::String& error)
{
    juce::int64 size = 0;
    const int fd = openRegularFile (file, size, error);
    if (fd < 0)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<InputFile> (new InputFile (fd, size));
}

InputFile::InputFile (int f, juce::int64 s) noexcept : fd (f), size (s) {}

InputFile::~InputFile()
{
    ::close (fd);
}

int InputFile::read (void* destination, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;

    auto* bytes = static_cast<char*> (destination);
    int done = 0;
    while (done < maxBytesToRead)
    {
        // May deliver less than asked: of 100 bytes, 60 may come first, and the next turn asks for
        // 40 at position + 60.
        const ssize_t n = ::pread (fd, bytes + done, (size_t) (maxBytesToRead - done), (off_t) position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = true;
        // The end of the file before the size it had when opened: cut short meanwhile.
        if (n == 0 && position < size)
            shrank = true;
        if (n <= 0)
            break;
        done += (int) n;
        position += n;
    }
    return done;
}

bool InputFile::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    // Past the end, read returns 0 without setting shrank, as position is not below size.
    position = newPosition;
    return true;
}

bool InputFile::readAll (size_t maxBytes, juce::MemoryBlock& contents, juce::String& error)
{
    contents.reset();
    if (size < 0 || (juce::uint64) size > maxBytes)
    {
        error = "larger than " + juce::String ((juce::int64) maxBytes) + " bytes";
        return false;
    }

    contents.setSize ((size_t) size, false);
    position = 0;
    const int got = size > 0 ? read (contents.getData(), (int) size) : 0;
    // Also true after a failure in an earlier read.
    if (readError)
    {
        error = "read error";
        contents.reset();
        return false;
    }
    contents.setSize ((size_t) got, false); // a file that shrank since it was opened
    return true;
}
