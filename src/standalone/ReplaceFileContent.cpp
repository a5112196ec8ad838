#include "standalone/ReplaceFileContent.h"

#include "engine/AtomicFileWriter.h"

namespace
{
// The file at the end of a chain of links; a bounded walk, as a loop of links has no end.
// A link to a file not made yet names where the new file goes.
juce::File followLinks (juce::File file)
{
    for (int hops = 0; hops < 40 && file.isSymbolicLink(); ++hops)
        file = file.getLinkedTarget();
    return file;
}

#if JUCE_WINDOWS
// AtomicFileWriter is POSIX only; there JUCE's temporary file takes the same steps.
bool replaceThroughJuceTemporaryFile (const juce::File& file, const juce::MemoryBlock& data)
{
    if (file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return false;

        const bool accepted = data.isEmpty() || out.write (data.getData(), data.getSize());
        out.flush();

        if (! accepted || out.getStatus().failed())
            return false;
    }

    // A short write on a full disk sets no error.
    return temporary.getFile().getSize() == (juce::int64) data.getSize() && temporary.overwriteTargetFileWithTemporary();
}
#endif
} // namespace

bool replaceFileContent (const juce::File& requested, const juce::MemoryBlock& data)
{
    if (requested == juce::File())
        return false;

    const auto file = followLinks (requested);

    // A file the user made read-only stays as it is, although its folder would let a
    // rename replace it.
    if (file.existsAsFile() && ! file.hasWriteAccess())
        return false;

#if JUCE_WINDOWS
    return replaceThroughJuceTemporaryFile (file, data);
#else
    AtomicFileWriter writer (file);
    if (! writer.open())
        return false;

    if (auto stream = writer.createStream(); ! data.isEmpty() && ! stream->write (data.getData(), data.getSize()))
        return false;

    return writer.commit();
#endif
}
