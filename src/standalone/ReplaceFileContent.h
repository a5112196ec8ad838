#pragma once

#include <juce_core/juce_core.h>

// Replaces the content of file with data, or leaves whatever stands at its path as it
// was: written whole through AtomicFileWriter (a temporary file beside it, flushed to
// the disk, checked and only then renamed over it), so that a failed write (a full disk,
// a removed medium) never leaves an empty or cut-short file in place of a good one.
//
// Only a regular file is replaced, or created where nothing stands: a folder, a device or
// a FIFO of that name is left alone (false), and so is a file without write permission.
// A symbolic link stays a link; the file it leads to is replaced. A replaced file keeps
// its permissions.
bool replaceFileContent (const juce::File& file, const juce::MemoryBlock& data);
