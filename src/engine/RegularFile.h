#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

// Reads the whole of file into contents, but only when it is a regular file of at most
// maxBytes; false otherwise (contents is then empty). Never blocks on what only looks
// like a file: a FIFO, a device or a socket of that name is not even opened, and what was
// opened is checked again, since the name may have been replaced in between.
//
// The caller parses the copy, not the file, so a file rewritten while it is being read
// cannot show its parser sizes that a check before did not see.
bool readRegularFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& contents);

#if ! JUCE_WINDOWS
// The opening step of the above, for readers that keep the file open (the renderer's
// input): a descriptor for reading, with blocking reads and closed on exec, and the size
// the opened file has; -1 with the reason in error ("not a regular file", "Permission
// denied", ...) otherwise. The caller closes the descriptor.
int openRegularFile (const juce::File& file, juce::int64& size, juce::String& error);
#endif
