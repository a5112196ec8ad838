#include "engine/AtomicFileWriter.h"

// Windows builds of the application keep JUCE's temporary file (see replaceFileContent).
#if ! JUCE_WINDOWS

 #include <cerrno>
 #include <cstdlib>
 #include <cstring>
 #include <string>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>

namespace
{
// Large enough that a render of one-sample blocks is not a system call per sample.
constexpr size_t bufferCapacity = 1 << 18;

// A folder is opened only to name files in it; where O_PATH exists that needs no right to
// list the folder, as writing into it by path never did.
#ifdef O_PATH
constexpr int folderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether name in folder is missing or a regular file (not followed if a link).
bool isRegularOrMissing (int folder, const char* name, juce::String& reason)
{
    struct stat info;
    if (::fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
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

// The temporary file's name for a target named name: ".NAME.XXXXXXXX.tmp", with NAME cut
// (at a character's start) where the whole would be longer than the folder allows.
std::string temporaryNameFor (const std::string& name, int folder, juce::uint32 random)
{
    const long limit = ::fpathconf (folder, _PC_NAME_MAX);
    const size_t maxName = limit > 0 ? (size_t) limit : 255;
    const std::string suffix = "." + juce::String::toHexString ((int) random).paddedLeft ('0', 8).toStdString() + ".tmp";

    std::string kept = name;
    if (1 + kept.size() + suffix.size() > maxName)
    {
        kept.resize (maxName > 1 + suffix.size() ? maxName - 1 - suffix.size() : 0);
        while (! kept.empty() && ((unsigned char) name[kept.size()] & 0xc0) == 0x80)
            kept.pop_back();
    }
    return "." + kept + suffix;
}

bool sameFile (const struct stat& a, const struct stat& b) noexcept
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
    if (folderFd >= 0)
        ::close (folderFd);
}

bool AtomicFileWriter::open()
{
    const auto path = target.getFullPathName();

    // What stands at the target now: nothing, a regular file, or a link to one.
    bool replacing = false;
    struct stat info {};
    struct stat linkInfo;
    if (::lstat (path.toRawUTF8(), &linkInfo) == 0)
    {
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
    }
    else if (errno != ENOENT)
    {
        fail (errno);
        return false;
    }

    // Every later step works in this folder by name, through its descriptor: a folder
    // renamed meanwhile still gets its temporary file removed.
    folderFd = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), folderOpenFlags);
    if (folderFd < 0)
    {
        fail (errno);
        return false;
    }
    targetName = target.getFileName().toStdString();

    // Beside the target, so that the rename stays on one file system; hidden, so that a
    // folder listing during a long write does not show it as a result.
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = temporaryNameFor (targetName, folderFd, (juce::uint32) random.nextInt());

        beginStep();
        fd = ::openat (folderFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int openError = errno;
        if (fd >= 0)
            temporaryName = candidate;
        endStep (fd >= 0 ? temporaryName.c_str() : nullptr);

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

    // A replaced file keeps its owner where the process may give it (root replacing
    // another user's file; anyone keeping a group they belong to), then its permission
    // bits (after the owner, whose change clears set-id bits); a new one gets the
    // process's and the umask's, as usual. Failing either is not worth failing the write
    // over: the content is what was asked for.
    if (replacing)
    {
        const bool ownerKept = ::fchown (fd, info.st_uid, info.st_gid) == 0 || ::fchown (fd, (uid_t) -1, info.st_gid) == 0;
        const bool permissionsKept = ::fchmod (fd, info.st_mode & 0777) == 0;
        juce::ignoreUnused (ownerKept, permissionsKept);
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

    // The target may have been replaced by something else since open, and its folder
    // moved away from the path asked for.
    juce::String reason;
    struct stat folderNow, folderOpened;
    if (! failed && ! isRegularOrMissing (folderFd, targetName.c_str(), reason))
        fail (reason);
    if (! failed
        && (::stat (target.getParentDirectory().getFullPathName().toRawUTF8(), &folderNow) != 0
            || ::fstat (folderFd, &folderOpened) != 0 || ! sameFile (folderNow, folderOpened)))
        fail ("its folder was moved or replaced during the write");

    if (failed)
    {
        discard();
        return false;
    }

    beginStep();
    const bool renamed = ::renameat (folderFd, temporaryName.c_str(), folderFd, targetName.c_str()) == 0;
    const int renameError = errno;
    endStep (renamed ? nullptr : temporaryName.c_str());

    if (! renamed)
    {
        fail (renameError);
        discard();
        return false;
    }
    temporaryName.clear();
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
    if (! temporaryName.empty())
    {
        beginStep();
        ::unlinkat (folderFd, temporaryName.c_str(), 0);
        endStep (nullptr);
        temporaryName.clear();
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
        tracker->stepEnded (folderFd, temporaryFile);
}

#endif
