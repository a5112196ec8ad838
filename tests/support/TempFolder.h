#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include <juce_core/juce_core.h>

// A temporary folder of this test program and this process, deleted with its content.
// Named by process: ctest runs the tests of one program in parallel processes, which must
// not share (and delete) each other's folders.
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("korvanes_"
                                                    + juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                                          .getFileNameWithoutExtension()
                                                    + "_" + juce::String (getpid()),
                                                ""))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    // Writes the bytes to relativePath inside the folder (an empty file for none),
    // creating the folders on the way.
    juce::File write (const juce::String& relativePath, const void* data, size_t size) const
    {
        auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        if (size == 0)
            file.create();
        else
            file.replaceWithData (data, size);
        return file;
    }
    juce::File write (const juce::String& relativePath, const juce::MemoryBlock& bytes) const
    {
        return write (relativePath, bytes.getData(), bytes.getSize());
    }
    juce::File write (const juce::String& relativePath, const std::vector<uint8_t>& bytes) const
    {
        return write (relativePath, bytes.data(), bytes.size());
    }

    juce::File folder;
};
