#include "engine/LibraryLocation.h"
#include "engine/ModuleLocation.h"

#include <filesystem>
#include <system_error>

// The build passes the install layout (cmake/Install.cmake): relative folders, joined by ":".
#if ! defined (KORVANES_INSTALL_BINARY_FOLDERS) || ! defined (KORVANES_INSTALL_LIBRARY_FOLDER)
 #error "the install layout is not defined"
#endif

namespace
{
const char* const libraryName = "IRs_Korvanes";

bool holdsLibrary (const juce::File& folder)
{
    return folder.getChildFile (libraryName).isDirectory();
}

juce::StringArray partsOf (const juce::String& path)
{
    return juce::StringArray::fromTokens (path, "/", "");
}

// The prefix below which folder lies at the place pattern, or an empty File when it does
// not lie there.
juce::File prefixOf (const juce::File& folder, const juce::String& pattern)
{
    auto parts = partsOf (folder.getFullPathName());
    parts.removeEmptyStrings();
    auto placeParts = partsOf (pattern);
    placeParts.removeEmptyStrings();
    if (placeParts.isEmpty() || placeParts.size() > parts.size())
        return {};

    const int start = parts.size() - placeParts.size();
    for (int i = 0; i < placeParts.size(); ++i)
        if (placeParts[i] != "*" && placeParts[i] != parts[start + i])
            return {};

    parts.removeRange (start, placeParts.size());
    return juce::File ("/" + parts.joinIntoString ("/"));
}

// The binary's folder as named and, where links lead elsewhere, as it really lies: a
// bundle linked into ~/.lv2 from an installation is found through the second.
juce::Array<juce::File> foldersOf (const juce::File& binaryFile)
{
    juce::Array<juce::File> folders { binaryFile.getParentDirectory() };
    std::error_code error;
    const auto real = std::filesystem::canonical (binaryFile.getFullPathName().toStdString(), error);
    if (! error)
        folders.addIfNotAlreadyThere (juce::File (juce::String (real.string())).getParentDirectory());
    return folders;
}
} // namespace

namespace LibraryLocation
{
Layout installed()
{
    return { juce::StringArray::fromTokens (KORVANES_INSTALL_BINARY_FOLDERS, ":", ""),
             KORVANES_INSTALL_LIBRARY_FOLDER };
}

juce::File folderFor (const juce::File& binaryFile, const Layout& layout)
{
    const auto beside = binaryFile.getParentDirectory();
    if (holdsLibrary (beside))
        return beside;

    for (const auto& folder : foldersOf (binaryFile))
        for (const auto& place : layout.binaryFolders)
        {
            const auto prefix = prefixOf (folder, place);
            if (prefix == juce::File())
                continue;
            const auto installedFolder = prefix.getChildFile (layout.libraryFolder);
            if (holdsLibrary (installedFolder))
                return installedFolder;
        }

    return beside;
}

juce::File folderForRunningModule()
{
    // The module cannot move while it is loaded, but the library can be installed or
    // removed meanwhile, so the folders are looked at each time.
    return folderFor (currentModuleFile(), installed());
}
} // namespace LibraryLocation
