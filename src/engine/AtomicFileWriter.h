#pragma once

#include <memory>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

// Writes a file that appears whole or not at all: the bytes go to a temporary file beside
// the target (hidden, ".NAME.XXXXXXXX.tmp", NAME cut short where the name would be too
// long for the folder), which is renamed over the target only when every write, the flush
// to disk and the close have succeeded, and the target's folder is still where it was.
// Until then an earlier file of that name stays as it was; on failure and on destruction
// without commit the temporary file is removed, also from a folder renamed meanwhile. A
// short write on a full disk counts as a failure.
//
// The target must be missing or a regular file: a device, a FIFO or a folder of that name
// would otherwise be replaced by the rename. A link to a regular file is followed, so the
// link stays and the file it names gets the new content. A replaced file keeps its
// permission bits, and its owner and group where the process may set them.
//
// POSIX only (open, pwrite, fsync, rename).
class AtomicFileWriter
{
public:
    // Told of each step that creates, renames or removes the temporary file, for a
    // process that removes the file when a signal ends it (the renderer). A step runs
    // between stepBegins and stepEnded, so that whatever the tracker holds back (signals)
    // cannot split the step from the news of its outcome. Steps never nest.
    class Tracker
    {
    public:
        virtual ~Tracker() = default;
        virtual void stepBegins() noexcept = 0;
        // temporaryName: the name of the temporary file that exists now, or nullptr; it
        // lies in the folder of the descriptor folder (open while the writer lives), which
        // finds it also after the folder was renamed.
        virtual void stepEnded (int folder, const char* temporaryName) noexcept = 0;
    };

    // tracker, when given, must outlive this object.
    explicit AtomicFileWriter (const juce::File& target, Tracker* tracker = nullptr);
    ~AtomicFileWriter();

    AtomicFileWriter (const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator= (const AtomicFileWriter&) = delete;

    // Checks the target and creates the temporary file; false, with getError set, when
    // either fails.
    bool open();

    // A seekable stream into the temporary file for one owner (a WAV writer). Failures are
    // kept here, not in the stream, so they still count after its owner has deleted it.
    // The stream must be gone before commit.
    std::unique_ptr<juce::OutputStream> createStream();

    // Flushes to disk, closes and renames onto the target. False, with the temporary file
    // removed and the target untouched, when anything written so far or this step failed.
    bool commit();

    // What went wrong, e.g. "No space left on device"; empty while all is well.
    const juce::String& getError() const noexcept { return error; }

private:
    class Stream;

    bool write (const void* data, size_t numBytes);
    bool setPosition (juce::int64 newPosition);
    juce::int64 getPosition() const noexcept { return position; }
    bool writeBuffer();
    void fail (const juce::String& reason);
    void fail (int errorNumber);
    void discard();
    void beginStep() noexcept;
    void endStep (const char* temporaryFile) noexcept;

    juce::File target;
    Tracker* const tracker;
    // The target's folder, open from open() on; the target's and the temporary file's
    // names in it.
    int folderFd = -1;
    std::string targetName, temporaryName;
    int fd = -1;
    bool failed = false;
    juce::String error;

    // Writes collect here and go to bufferStart in the file as one.
    std::vector<char> buffer;
    juce::int64 bufferStart = 0;
    juce::int64 position = 0;
};
