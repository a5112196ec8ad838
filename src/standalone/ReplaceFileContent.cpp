#include "standalone/ReplaceFileContent.h"

#if ! JUCE_WINDOWS
 #include <cstdio>
 #include <sys/stat.h>
#endif

namespace
{
// The file at the end of a chain of links; a bounded walk, as a loop of links has no end.
juce::File followLinks (juce::File file)
{
    for (int hops = 0; hops < 40 && file.isSymbolicLink(); ++hops)
        file = file.getLinkedTarget();

    return file;
}

// Whether nothing stands at the path or a regular file does.
bool isRegularOrMissing (const juce::File& file)
{
#if JUCE_WINDOWS
    return ! file.isDirectory();
#else
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) != 0 ? ! file.isSymbolicLink() : S_ISREG (info.st_mode);
#endif
}

void copyPermissions (const juce::File& from, const juce::File& to)
{
#if ! JUCE_WINDOWS
    struct stat info;
    if (::stat (from.getFullPathName().toRawUTF8(), &info) == 0)
        ::chmod (to.getFullPathName().toRawUTF8(), info.st_mode & 07777);
#else
    juce::ignoreUnused (from, to);
#endif
}
} // namespace

bool replaceFileContent (const juce::File& requested, const juce::MemoryBlock& data)
{
    const auto file = followLinks (requested);

    if (file == juce::File() || ! isRegularOrMissing (file))
        return false;

    // A file the user made read-only stays as it is, although its folder would let a
    // rename replace it.
    if (file.existsAsFile() && ! file.hasWriteAccess())
        return false;

    // Removed again when it lives on after a failure.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    const auto& written = temporary.getFile();

    {
        juce::FileOutputStream out (written);
        if (! out.openedOk())
            return false;

        const bool accepted = data.isEmpty() || out.write (data.getData(), data.getSize());
        out.flush(); // hands the buffer to the system and syncs the file to the disk

        if (! accepted || out.getStatus().failed())
            return false;
    }

    if (written.getSize() != (juce::int64) data.getSize())
        return false;

    if (file.existsAsFile())
        copyPermissions (file, written);

#if JUCE_WINDOWS
    return temporary.overwriteTargetFileWithTemporary();
#else
    // One step: the path names either the old file or the new one, never neither.
    return std::rename (written.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
#endif
}
