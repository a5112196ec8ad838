#include "engine/AtomicFileWriter.h"

// Windows builds of the application keep JUCE's temporary file (see replaceFileContent).
#if ! JUCE_WINDOWS

 #include <cerrno>
 #include <cstdlib>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>

namespace
{
// Large enough that a render of one-sample blocks is not a system call per sample.
constexpr size_t bufferCapacity = 1 << 18;

bool isRegularOrMissing (const juce::String& path, juce::String& reason)
{
    struct stat info;
    if (::lstat (path.toRawUTF8(), &info) != 0)
    {
        if (errno == ENOENT)
            return true;
        reason = std::strerror (errno);
        return false;
    }
    if (! S_ISREG (info.st_mode))
    {
        reason = "not a regular file";
        return false;
    }
    return true;
}
} // namespace

class AtomicFileWriter::Stream : public juce::OutputStream
{
public:
    explicit Stream (AtomicFileWriter& o) : owner (o) {}

    void flush() override { owner.writeBuffer(); }
    bool setPosition (juce::int64 newPosition) override { return owner.setPosition (newPosition); }
    juce::int64 getPosition() override { return owner.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return owner.write (data, numBytes); }

private:
    AtomicFileWriter& owner;
};

AtomicFileWriter::AtomicFileWriter (const juce::File& t, Tracker* tr) : target (t), tracker (tr) {}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

bool AtomicFileWriter::open()
{
    const auto path = target.getFullPathName();

    // What stands at the target now: nothing, a regular file, or a link to one.
    bool replacing = false;
    mode_t permissions = 0;
    struct stat linkInfo;
    if (::lstat (path.toRawUTF8(), &linkInfo) == 0)
    {
        struct stat info;
        if (::stat (path.toRawUTF8(), &info) != 0)
        {
            fail (errno == ENOENT ? juce::String ("a link to nothing") : juce::String (std::strerror (errno)));
            return false;
        }
        if (! S_ISREG (info.st_mode))
        {
            fail ("not a regular file");
            return false;
        }
        if (S_ISLNK (linkInfo.st_mode))
        {
            char* resolved = ::realpath (path.toRawUTF8(), nullptr);
            if (resolved == nullptr)
            {
                fail (errno);
                return false;
            }
            target = juce::File (juce::String::fromUTF8 (resolved));
            std::free (resolved);
        }
        replacing = true;
        permissions = info.st_mode & 0777;
    }
    else if (errno != ENOENT)
    {
        fail (errno);
        return false;
    }

    // Beside the target, so that the rename stays on one file system; hidden, so that a
    // folder listing during a long write does not show it as a result.
    const auto folder = target.getParentDirectory();
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getChildFile ("." + target.getFileName() + "."
                                                    + juce::String::toHexString (random.nextInt()) + ".tmp")
                                   .getFullPathName();

        beginStep();
        fd = ::open (candidate.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int openError = errno;
        if (fd >= 0)
            temporaryPath = candidate;
        endStep (fd >= 0 ? temporaryPath.toRawUTF8() : nullptr);

        if (fd >= 0)
            break;
        if (openError != EEXIST)
        {
            fail (openError);
            return false;
        }
    }
    if (fd < 0)
    {
        fail ("no free temporary name");
        return false;
    }

    // A replaced file keeps its permission bits; a new one gets the umask's, as usual.
    if (replacing && ::fchmod (fd, permissions) != 0)
    {
        // Not worth failing the write over: the content is what was asked for.
    }

    buffer.reserve (bufferCapacity);
    return true;
}

std::unique_ptr<juce::OutputStream> AtomicFileWriter::createStream()
{
    return std::make_unique<Stream> (*this);
}

bool AtomicFileWriter::write (const void* data, size_t numBytes)
{
    if (failed || fd < 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    buffer.insert (buffer.end(), bytes, bytes + numBytes);
    position += (juce::int64) numBytes;
    return buffer.size() < bufferCapacity || writeBuffer();
}

bool AtomicFileWriter::setPosition (juce::int64 newPosition)
{
    if (! writeBuffer() || newPosition < 0)
        return false;
    position = bufferStart = newPosition;
    return true;
}

bool AtomicFileWriter::writeBuffer()
{
    if (failed || fd < 0)
        return false;

    size_t done = 0;
    while (done < buffer.size())
    {
        const ssize_t n = ::pwrite (fd, buffer.data() + done, buffer.size() - done, (off_t) bufferStart + (off_t) done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            fail (n < 0 ? errno : ENOSPC);
            return false;
        }
        done += (size_t) n;
    }

    bufferStart += (juce::int64) done;
    buffer.clear();
    return true;
}

bool AtomicFileWriter::commit()
{
    if (fd < 0 && ! failed)
        fail ("not open");

    writeBuffer();
    if (! failed && ::fsync (fd) != 0)
        fail (errno);

    if (fd >= 0)
    {
        const int closing = fd;
        fd = -1;
        if (::close (closing) != 0 && errno != EINTR)
            fail (errno);
    }

    // The target may have been replaced by something else since open.
    juce::String reason;
    if (! failed && ! isRegularOrMissing (target.getFullPathName(), reason))
        fail (reason);

    if (failed)
    {
        discard();
        return false;
    }

    beginStep();
    const bool renamed = ::rename (temporaryPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
    const int renameError = errno;
    endStep (renamed ? nullptr : temporaryPath.toRawUTF8());

    if (! renamed)
    {
        fail (renameError);
        discard();
        return false;
    }
    temporaryPath.clear();
    return true;
}

void AtomicFileWriter::fail (const juce::String& reason)
{
    if (! failed)
        error = reason;
    failed = true;
}

void AtomicFileWriter::fail (int errorNumber)
{
    fail (juce::String (std::strerror (errorNumber)));
}

void AtomicFileWriter::discard()
{
    if (fd >= 0)
    {
        ::close (fd);
        fd = -1;
    }
    if (temporaryPath.isNotEmpty())
    {
        beginStep();
        ::unlink (temporaryPath.toRawUTF8());
        endStep (nullptr);
        temporaryPath.clear();
    }
}

void AtomicFileWriter::beginStep() noexcept
{
    if (tracker != nullptr)
        tracker->stepBegins();
}

void AtomicFileWriter::endStep (const char* temporaryFile) noexcept
{
    if (tracker != nullptr)
        tracker->stepEnded (temporaryFile);
}

#endif
