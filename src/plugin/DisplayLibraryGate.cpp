// Linked into the VST3 and LV2 plug-ins only, with the linker option --wrap=dlsym: every
// dlsym call of the plug-in's code, JUCE's included, comes here first. JUCE finds the X
// library's functions that way; its XOpenDisplay is handed out as a stand-in that opens the
// display only once an editor has been made (DisplayConnection), and until then reports
// that there is none, without trying. JUCE's message thread, started when a host loads the
// plug-in, then finds no display instead of connecting to one.

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "editor/DisplayConnection.h"

extern "C" void* __real_dlsym (void* handle, const char* symbol);
extern "C" void* __wrap_dlsym (void* handle, const char* symbol);

namespace
{
using OpenDisplay = void* (*) (const char*);
using InternAtom = unsigned long (*) (void*, const char*, int);
std::atomic<OpenDisplay> openDisplay { nullptr };
std::atomic<InternAtom> internAtom { nullptr };

// The atoms that JUCE's window system looks up without creating them and then uses
// without checking for None. On a display without a window manager (a bare or virtual X
// server) they do not exist yet: JUCE sets WM_PROTOCOLS and reads WM_STATE with atom 0 when
// it puts the editor's window up, and a host that leaves Xlib's default error handler in
// place (JUCE installs none in a plug-in) is ended by the BadAtom error. Creating the names
// changes nothing where a window manager has made them already.
void makeAtomsJuceOnlyLooksUp (void* display)
{
    const auto intern = internAtom.load();
    if (display == nullptr || intern == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE" })
        intern (display, name, 0); // 0: create the atom when it does not exist
}

void* openDisplayOnceAllowed (const char* name)
{
    if (! DisplayConnection::isAllowed())
    {
        DisplayConnection::noteHeldBack();
        return nullptr;
    }

    const auto open = openDisplay.load();
    void* display = open != nullptr ? open (name) : nullptr;
    makeAtomsJuceOnlyLooksUp (display);
    return display;
}
} // namespace

void* __wrap_dlsym (void* handle, const char* symbol)
{
    void* found = __real_dlsym (handle, symbol);

    if (found != nullptr && symbol != nullptr && std::strcmp (symbol, "XOpenDisplay") == 0)
    {
        internAtom.store (reinterpret_cast<InternAtom> (__real_dlsym (handle, "XInternAtom")));
        openDisplay.store (reinterpret_cast<OpenDisplay> (found));
        return reinterpret_cast<void*> (&openDisplayOnceAllowed);
    }

    return found;
}
