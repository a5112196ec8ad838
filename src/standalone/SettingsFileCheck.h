#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

// JUCE's PropertiesFile parses the settings file at every start, and its XML parser loops
// or recurses without end on some texts: a start stopped that way never gets to rewrite
// the file, so every later start would fail the same way. The application therefore
// looks at the file before JUCE opens it, and puts a file that fails aside, kept for the
// user, so that this start and the next ones begin from defaults.
class SettingsFileCheck
{
public:
    enum class Outcome
    {
        usable,        // missing, or a settings document JUCE reads safely: open it
        setAside,      // renamed to keptAs; opening the settings now starts from defaults
        cannotSetAside // unusable and could not be renamed: it must not be opened
    };

    struct Result
    {
        Outcome outcome = Outcome::usable;
        juce::File keptAs;
    };

    // Settings files of this application are a few kilobytes; anything larger is not one.
    static constexpr size_t maxFileSize = 4 << 20;

    // Checks the settings file (isUsable); when it fails, renames it to the first free
    // name of "<name>.corrupt", "<name>.corrupt-2", ... beside it. An earlier copy is
    // never overwritten.
    static Result checkAndSetAside (const juce::File& settingsFile);

    // Whether JUCE's PropertiesFile may read the file: missing (a link to nothing
    // included, but not a loop of links or a path that cannot be searched, where no save
    // could write it), or a regular file of at most maxFileSize bytes whose text passes
    // XmlSafetyCheck and is a settings document (root "PROPERTIES"), and none of whose
    // values that JUCE parses again as XML (the audio set-up, any value starting with '<')
    // fails the check.
    static bool isUsable (const juce::File& settingsFile);
};
