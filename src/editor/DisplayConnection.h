#pragma once

// Whether the X display may be opened yet. JUCE's plug-in wrappers on Linux start a
// message thread that opens the display as soon as a host loads the plug-in, although only
// an editor needs it: a headless host, or one with DISPLAY unset (JUCE then tries ":0",
// which may be someone else's server), would see the plug-in connect all the same. In the
// plug-in formats the display library's opening call is held back until the first editor
// is made (src/plugin/DisplayLibraryGate.cpp); the standalone application and the tools
// never hold it back.
namespace DisplayConnection
{
// False until allowForEditor.
bool isAllowed() noexcept;

// Told by the gate that it kept JUCE from opening the display.
void noteHeldBack() noexcept;

// Lets the display be opened from now on. Where JUCE already found no display because it
// was held back, JUCE's window system is set up again, so that the editor about to be
// shown opens it. Called where an editor is made, on the message thread.
void allowForEditor();
} // namespace DisplayConnection
