#pragma once

#include <juce_core/juce_core.h>

// Where the response library ("IRs_Korvanes") is found for a program or plug-in binary.
//
// First beside the binary: a build folder, a bundle copied by hand or a program with its
// own library carries it there. Then in the installed library: an installed binary lies
// at a place of the install layout below the install prefix (bin/, lib/lv2/<bundle>/,
// ...), so taking that place off the binary's folder gives the prefix, and the library is
// installed once in a folder of the prefix's share/. Everything is relative to the
// binary, so an installation moved as a whole (a package unpacked into another root)
// still finds its library.
namespace LibraryLocation
{
// The installed layout, relative to the install prefix.
struct Layout
{
    // The folders that hold installed binaries; a "*" part stands for any one folder name.
    juce::StringArray binaryFolders;
    // The folder that holds the installed "IRs_Korvanes".
    juce::String libraryFolder;
};

// The layout this build installs with.
Layout installed();

// The folder holding "IRs_Korvanes" for the binary at binaryFile: its own folder when the
// library is there; else, when the binary lies at one of layout's places (as named or
// with every link resolved), the prefix's library folder if the library is there; else
// its own folder, where the missing library is then reported.
juce::File folderFor (const juce::File& binaryFile, const Layout& layout);

// The same for the running module (currentModuleFile()) with the installed layout.
juce::File folderForRunningModule();
} // namespace LibraryLocation
