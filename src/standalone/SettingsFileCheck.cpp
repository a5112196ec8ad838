#include "standalone/SettingsFileCheck.h"

#include <string>

#if JUCE_LINUX
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

#include "engine/RegularFile.h"
#include "processor/XmlSafetyCheck.h"

namespace
{
// JUCE's names in its XML settings document.
const char* const documentTag = "PROPERTIES";
const char* const valueTag = "VALUE";

// A value is parsed again where it is read as a document (the audio set-up) and when the
// file is written; only text that begins with an element, after blanks, gets past the
// parser's first step.
bool isSafeValue (const juce::String& value)
{
    return ! value.trimStart().startsWithChar ('<') || XmlSafetyCheck::isSafeToParse (value.toStdString());
}

// Whether the path cannot be followed to a file or to nothing: a loop of links (at the
// file or at a folder on the way), a file where a folder should be, a folder that may not
// be searched.
bool leadsNowhereForGood (const juce::File& file)
{
   #if JUCE_LINUX
    struct stat info;
    const auto path = file.getFullPathName().toRawUTF8();
    if (::lstat (path, &info) != 0)
        return errno != ENOENT;
    return ::stat (path, &info) != 0 && errno != ENOENT;
   #else
    juce::ignoreUnused (file);
    return false;
   #endif
}

enum class RenameResult
{
    done,
    targetExists,
    failed
};

RenameResult renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
#if JUCE_LINUX
    if (::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(), AT_FDCWD, to.getFullPathName().toRawUTF8(),
                     RENAME_NOREPLACE)
        == 0)
        return RenameResult::done;

    if (errno == EEXIST)
        return RenameResult::targetExists;

    // Anything but a file system that lacks the flag is final.
    if (errno != EINVAL && errno != ENOSYS)
        return RenameResult::failed;
#endif

    if (to.exists() || to.isSymbolicLink())
        return RenameResult::targetExists;

    return from.moveFileTo (to) ? RenameResult::done : RenameResult::failed;
}
} // namespace

bool SettingsFileCheck::isUsable (const juce::File& settingsFile)
{
    // Nothing there (a link that leads nowhere included): JUCE starts empty, and the first
    // save makes the file. A name that cannot be followed (a loop of links) is no settings
    // file: JUCE would start empty and no save could ever write it.
    if (! settingsFile.exists())
        return ! leadsNowhereForGood (settingsFile);

    juce::MemoryBlock data;
    if (! readRegularFile (settingsFile, maxFileSize, data))
        return false;

    std::string text (static_cast<const char*> (data.getData()), data.getSize());
    if (! XmlSafetyCheck::isSafeToParse (text))
        return false;

    // JUCE skips a byte order mark before it parses the file.
    if (text.rfind ("\xef\xbb\xbf", 0) == 0)
        text.erase (0, 3);

    const auto document = juce::parseXML (juce::String::fromUTF8 (text.c_str(), (int) text.size()));
    if (document == nullptr || ! document->hasTagName (documentTag))
        return false;

    // The values as JUCE takes them: a child element's text, else the attribute "val".
    for (auto* e : document->getChildWithTagNameIterator (valueTag))
    {
        const auto value = e->getFirstChildElement() != nullptr
                               ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : e->getStringAttribute ("val");

        if (! isSafeValue (value))
            return false;
    }

    return true;
}

SettingsFileCheck::Result SettingsFileCheck::checkAndSetAside (const juce::File& settingsFile)
{
    if (isUsable (settingsFile))
        return {};

    // A bounded number of names: past that the folder is full of old copies anyway.
    for (int copy = 1; copy <= 100; ++copy)
    {
        const auto name = settingsFile.getFileName() + ".corrupt" + (copy > 1 ? "-" + juce::String (copy) : juce::String());
        const auto keptAs = settingsFile.getSiblingFile (name);

        switch (renameWithoutReplacing (settingsFile, keptAs))
        {
            case RenameResult::done:         return { Outcome::setAside, keptAs };
            case RenameResult::targetExists: continue;
            case RenameResult::failed:       return { Outcome::cannotSetAside, {} };
        }
    }

    return { Outcome::cannotSetAside, {} };
}
