#pragma once

// The names of the values the application keeps in its settings file. They are the
// file's format: settings written by earlier versions are read under these names.
namespace SettingsKeys
{
// The window's top-left corner; -100 in either means "never placed".
constexpr const char* windowX = "windowX";
constexpr const char* windowY = "windowY";

// Whether the window uses the system's title bar (default true). Only read, never written.
constexpr const char* nativeTitleBar = "nativeTitleBar";

// The audio device set-up, as JUCE's device manager writes it (an XML document).
constexpr const char* audioSetup = "audioSetup";

// The processor's state at the last quit, base 64.
constexpr const char* filterState = "filterState";

// The file the state choosers start at. Only read, never written.
constexpr const char* lastStateFile = "lastStateFile";
} // namespace SettingsKeys
