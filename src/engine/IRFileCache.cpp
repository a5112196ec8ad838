#include "engine/IRFileCache.h"

#include <algorithm>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

IRFileCache::IRFileCache (size_t maxBytesToKeep) noexcept
    : maxBytes (maxBytesToKeep)
{
}

bool IRFileCache::Stamp::operator== (const Stamp& other) const noexcept
{
    return isFile == other.isFile && size == other.size && modifiedSeconds == other.modifiedSeconds
           && modifiedNanoseconds == other.modifiedNanoseconds && device == other.device && inode == other.inode;
}

IRFileCache::Stamp IRFileCache::Stamp::of (const juce::String& path)
{
    Stamp stamp;
    if (path.isEmpty())
        return stamp;

#if JUCE_WINDOWS
    // No inode here, and JUCE's times are whole milliseconds; still one look at the file.
    const juce::File file = juce::File::isAbsolutePath (path)
                                ? juce::File (path)
                                : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    stamp.isFile = file.existsAsFile();
    if (stamp.isFile)
    {
        stamp.size = file.getSize();
        stamp.modifiedSeconds = file.getLastModificationTime().toMilliseconds();
    }
#else
    // One stat with the full time: JUCE's own file times are whole seconds on Linux, too
    // coarse to tell a file rewritten right after the folder was read.
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return stamp;

    stamp.isFile = true;
    stamp.size = (int64_t) info.st_size;
    stamp.device = (uint64_t) info.st_dev;
    stamp.inode = (uint64_t) info.st_ino;
 #if JUCE_MAC || JUCE_IOS
    stamp.modifiedSeconds = (int64_t) info.st_mtimespec.tv_sec;
    stamp.modifiedNanoseconds = (int64_t) info.st_mtimespec.tv_nsec;
 #else
    stamp.modifiedSeconds = (int64_t) info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = (int64_t) info.st_mtim.tv_nsec;
 #endif
#endif

    return stamp;
}

size_t IRFileCache::bytesOf (const juce::AudioBuffer<float>& samples) noexcept
{
    return (size_t) samples.getNumChannels() * (size_t) samples.getNumSamples() * sizeof (float);
}

const IRFileCache::Entry* IRFileCache::find (const juce::String& path) const noexcept
{
    for (const auto& entry : entries)
        if (entry.path == path)
            return &entry;
    return nullptr;
}

bool IRFileCache::holds (const juce::String& path) const noexcept
{
    return find (path) != nullptr;
}

void IRFileCache::clear() noexcept
{
    entries.clear();
    numBytes = 0;
}

void IRFileCache::fill (const juce::StringArray& paths, Decoder decode)
{
    juce::StringArray unique (paths);
    unique.removeDuplicates (false);

    // Unchanged copies are taken over first, so that the others are released before any
    // file is decoded and the old and new sets never both sit in memory in full.
    std::vector<Entry> kept;
    kept.reserve ((size_t) unique.size());
    size_t keptBytes = 0;
    juce::StringArray toRead;

    for (const auto& path : unique)
    {
        auto old = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e) { return e.path == path; });
        if (old != entries.end() && Stamp::of (path) == old->stamp && bytesOf (old->samples) <= maxBytes - keptBytes)
        {
            keptBytes += bytesOf (old->samples);
            kept.push_back (std::move (*old));
        }
        else
        {
            toRead.add (path);
        }
    }

    entries = std::move (kept);
    numBytes = keptBytes;

    if (decode == nullptr)
        return;

    for (const auto& path : toRead)
    {
        const Stamp before = Stamp::of (path);
        if (! before.isFile || numBytes >= maxBytes)
            continue;

        juce::AudioBuffer<float> samples;
        if (! decode (path, samples))
            continue;

        const size_t bytes = bytesOf (samples);
        if (bytes > maxBytes - numBytes)
            continue;

        // A file rewritten while it was being read may hold parts of both versions; the
        // load that needs it reads it again.
        if (! (Stamp::of (path) == before))
            continue;

        entries.push_back ({ path, before, std::move (samples) });
        numBytes += bytes;
    }
}

bool IRFileCache::copyTo (const juce::String& path, juce::AudioBuffer<float>& destination) const
{
    const Entry* entry = find (path);
    if (entry == nullptr || ! (Stamp::of (path) == entry->stamp))
        return false;

    destination.makeCopyOf (entry->samples, true);
    return true;
}
