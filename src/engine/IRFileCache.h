#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// Decoded copies of the response files of one folder, read ahead of time so that a load
// on the audio thread costs a stat and a copy instead of opening and decoding a file.
//
// A copy stands for its file only while the file is unchanged: the same size and
// modification time (to the nanosecond where the platform keeps it), and the same file on
// disk (a file replaced by a rename is another file, even within one clock tick). Files
// that cannot be decoded are not kept, so their loads read them again and fail as before.
//
// fill and clear must not run while copyTo does; copyTo only reads.
class IRFileCache
{
public:
    // Decodes the file at path into result; false when the file cannot be used. Must not
    // write anything to standard output: failures are reported by the load that meets them.
    using Decoder = bool (*) (const juce::String& path, juce::AudioBuffer<float>& result);

    // Samples beyond this many bytes overall are not kept; those files are read on demand.
    static constexpr size_t defaultMaxBytes = (size_t) 64 << 20;

    explicit IRFileCache (size_t maxBytes = defaultMaxBytes) noexcept;

    // Replaces the held files by the given ones, decoded with decode. A copy already held
    // for a path whose file is unchanged is kept without reading the file again.
    void fill (const juce::StringArray& paths, Decoder decode);

    // Copies the held response of path into destination, reusing destination's memory when
    // it is large enough. False, with destination untouched, when path is not held or its
    // file has changed since it was read.
    bool copyTo (const juce::String& path, juce::AudioBuffer<float>& destination) const;

    void clear() noexcept;

    // Whether a copy of path is held (changed on disk since or not).
    bool holds (const juce::String& path) const noexcept;
    int getNumFiles() const noexcept { return (int) entries.size(); }
    size_t getNumBytes() const noexcept { return numBytes; }

private:
    // What a file is on disk right now; equal stamps mean an unchanged file.
    struct Stamp
    {
        bool isFile = false;
        int64_t size = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
        uint64_t device = 0;
        uint64_t inode = 0;

        bool operator== (const Stamp& other) const noexcept;
        static Stamp of (const juce::String& path);
    };

    struct Entry
    {
        juce::String path;
        Stamp stamp;
        juce::AudioBuffer<float> samples;
    };

    const Entry* find (const juce::String& path) const noexcept;
    static size_t bytesOf (const juce::AudioBuffer<float>& samples) noexcept;

    std::vector<Entry> entries;
    size_t maxBytes;
    size_t numBytes = 0;
};
