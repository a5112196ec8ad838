// Linked into the VST3 and LV2 plug-ins only, with the linker option --wrap=dlsym: every
// dlsym call of the plug-in's code, JUCE's included, comes here first. JUCE finds the X
// library's functions that way; its XOpenDisplay is handed out as a stand-in that opens the
// display only once an editor has been made (DisplayConnection), and until then reports
// that there is none, without trying. JUCE's message thread, started when a host loads the
// plug-in, then finds no display instead of connecting to one.

#include <atomic>
#include <cstring>

#include "editor/DisplayConnection.h"

extern "C" void* __real_dlsym (void* handle, const char* symbol);
extern "C" void* __wrap_dlsym (void* handle, const char* symbol);

namespace
{
using OpenDisplay = void* (*) (const char*);
std::atomic<OpenDisplay> openDisplay { nullptr };

void* openDisplayOnceAllowed (const char* name)
{
    if (! DisplayConnection::isAllowed())
    {
        DisplayConnection::noteHeldBack();
        return nullptr;
    }

    const auto open = openDisplay.load();
    return open != nullptr ? open (name) : nullptr;
}
} // namespace

void* __wrap_dlsym (void* handle, const char* symbol)
{
    void* found = __real_dlsym (handle, symbol);

    if (found != nullptr && symbol != nullptr && std::strcmp (symbol, "XOpenDisplay") == 0)
    {
        openDisplay.store (reinterpret_cast<OpenDisplay> (found));
        return reinterpret_cast<void*> (&openDisplayOnceAllowed);
    }

    return found;
}
