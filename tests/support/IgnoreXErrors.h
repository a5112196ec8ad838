#pragma once

#include <dlfcn.h>

// A JUCE application ignores X protocol errors (a bare X server without a window manager
// lacks atoms that JUCE sets on its windows); a test program has to ask for the same, or
// Xlib's default handler ends the process at the first window put on the desktop. Xlib is
// looked up at run time, so that a test program need not link it.
inline void ignoreXErrorsLikeTheApplication()
{
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL))
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
    }
}
