#pragma once

#include <memory>

#include <juce_core/juce_core.h>

// A file the renderer reads (the WAV input, the state file), opened only when it is a
// regular file, as the response library's files are (openRegularFile): anything else is
// refused without being opened, and what was opened is checked again.
//
// As a stream it is what JUCE's readers expect of a file: reads past the end give fewer
// bytes, positions past the end are allowed. A read that fails for another reason is
// remembered (hasReadError), so that a damaged disk is not taken for a short file, and so
// is a file that became shorter than it was when opened (hasShrunk): the reader would
// take its missing bytes for silence.
class InputFile : public juce::InputStream
{
public:
    // The opened file, or null with the reason in error ("not a regular file",
    // "Permission denied", ...).
    static std::unique_ptr<InputFile> open (const juce::File& file, juce::String& error);
    ~InputFile() override;

    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;

    // The whole file, when it holds at most maxBytes; false with the reason otherwise.
    bool readAll (size_t maxBytes, juce::MemoryBlock& contents, juce::String& error);

    bool hasReadError() const noexcept { return readError; }
    bool hasShrunk() const noexcept { return shrank; }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destination, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    InputFile (int fd, juce::int64 size) noexcept;

    int fd;
    juce::int64 size;
    juce::int64 position = 0;
    bool readError = false;
    bool shrank = false;
};
