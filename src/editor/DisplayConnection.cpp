#include "editor/DisplayConnection.h"

#include <atomic>

// JUCE declares its X window system (on Linux and BSD) only for those who ask.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
std::atomic<bool> allowed { false };
std::atomic<bool> heldBack { false };
} // namespace

bool DisplayConnection::isAllowed() noexcept
{
    return allowed.load();
}

void DisplayConnection::noteHeldBack() noexcept
{
    heldBack.store (true);
}

void DisplayConnection::allowForEditor()
{
    if (allowed.exchange (true))
        return;

   #if JUCE_LINUX || JUCE_BSD
    // JUCE keeps the window system it made while the display was held back, one that has
    // no display; the next one made opens it.
    if (heldBack.load())
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating(); windowSystem != nullptr
                                                                                     && ! windowSystem->isX11Available())
            juce::XWindowSystem::deleteInstance();
   #endif
}
