#include <gtest/gtest.h>

#include <unistd.h>

#include "support/TempFolder.h"

#include "engine/LibraryLocation.h"

// Where a binary finds "IRs_Korvanes": beside itself first, then the installed library of
// the prefix it lies in. The cases lay out a scratch tree, with the library where a case
// puts it, and name a binary in it (the binary file itself need not exist).
namespace
{
const LibraryLocation::Layout layout { { "bin", "lib/lv2/*", "lib/vst3/*/Contents/*" }, "share/pkg" };

struct Tree
{
    TempFolder temp;

    juce::File at (const juce::String& path) const { return temp.folder.getChildFile (path); }
    void library (const juce::String& folder) const { at (folder + "/IRs_Korvanes").createDirectory(); }
};
} // namespace

TEST (LibraryLocation, BesideTheBinaryThenTheInstalledLibrary)
{
    struct Case
    {
        const char* what;
        const char* binary;
        std::vector<const char*> libraries; // folders that hold an IRs_Korvanes
        const char* expected;
        const char* plainFile = nullptr; // a file named like the library, not a folder
    };
    const Case cases[] = {
        { "a program with its own library", "bin/render", { "bin", "share/pkg" }, "bin" },
        { "an installed program", "bin/render", { "share/pkg" }, "share/pkg" },
        { "an installed LV2", "lib/lv2/X.lv2/X.so", { "share/pkg" }, "share/pkg" },
        { "an installed VST3", "lib/vst3/X.vst3/Contents/x86_64-linux/X.so", { "share/pkg" }, "share/pkg" },
        { "a bundle carrying its library", "lib/lv2/X.lv2/X.so", { "lib/lv2/X.lv2", "share/pkg" }, "lib/lv2/X.lv2" },
        { "a prefix below another", "usr/local/bin/render", { "usr/local/share/pkg", "usr/share/pkg" },
          "usr/local/share/pkg" },
        // Not at a place of the layout: nothing is looked for elsewhere, and the binary's
        // folder is where the missing library will be reported.
        { "nothing installed", "bin/render", {}, "bin" },
        { "a folder of another name", "tools/render", { "share/pkg" }, "tools" },
        { "a bundle out of place", "home/.lv2/X.lv2/X.so", { "share/pkg", "home/share/pkg" }, "home/.lv2/X.lv2" },
        { "a VST3 without its Contents folder", "lib/vst3/X.vst3/x86_64-linux/X.so", { "share/pkg" },
          "lib/vst3/X.vst3/x86_64-linux" },
        { "a file where the library should be", "bin/render", {}, "bin", "share/pkg/IRs_Korvanes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Tree tree;
        for (const auto* folder : c.libraries)
            tree.library (folder);
        if (c.plainFile != nullptr)
            tree.at (c.plainFile).create();

        EXPECT_EQ (LibraryLocation::folderFor (tree.at (c.binary), layout).getFullPathName(),
                   tree.at (c.expected).getFullPathName());
    }
}

// A bundle linked into a user's plug-in folder from an installation finds the installed
// library through the link.
TEST (LibraryLocation, FollowsLinksToTheInstallation)
{
    Tree tree;
    tree.library ("usr/share/pkg");
    tree.at ("usr/lib/vst3/X.vst3/Contents/x86_64-linux").createDirectory();
    tree.at ("usr/lib/vst3/X.vst3/Contents/x86_64-linux/X.so").create();
    tree.at ("home/.vst3").createDirectory();
    ASSERT_EQ (symlink (tree.at ("usr/lib/vst3/X.vst3").getFullPathName().toRawUTF8(),
                        tree.at ("home/.vst3/X.vst3").getFullPathName().toRawUTF8()),
               0);

    EXPECT_EQ (LibraryLocation::folderFor (tree.at ("home/.vst3/X.vst3/Contents/x86_64-linux/X.so"), layout),
               tree.at ("usr/share/pkg"));
}

// The build's own layout has the places the installation puts binaries in.
TEST (LibraryLocation, InstalledLayoutNamesEveryBinaryPlace)
{
    const auto installed = LibraryLocation::installed();
    EXPECT_EQ (installed.binaryFolders.size(), 3);
    EXPECT_TRUE (installed.libraryFolder.startsWith ("share/")) << installed.libraryFolder;
    for (const auto& place : installed.binaryFolders)
        EXPECT_FALSE (juce::File::isAbsolutePath (place)) << place;
}
