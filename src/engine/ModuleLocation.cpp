#include "engine/ModuleLocation.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
 #if defined (__GLIBC__)
  #include <link.h>
 #endif
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
// The file of the loaded object that holds this code, or an empty File when it is the
// main program or the loader cannot tell.
juce::File loadedSharedObject()
{
    const auto* const ownCode = reinterpret_cast<void*> (&loadedSharedObject);
    Dl_info info {};

   #if defined (__GLIBC__)
    // For the main program glibc reports argv[0] as the file name, which need not be a
    // path at all; its link map entry has an empty name, which tells the two apart.
    link_map* map = nullptr;
    if (dladdr1 (ownCode, &info, reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0
        || map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return {};
    const char* const name = map->l_name;
   #else
    if (dladdr (ownCode, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return {};
    const char* const name = info.dli_fname;
   #endif

    // A host may have loaded us by a relative path; it is relative to the folder that was
    // current then, which is the best guess we have.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (name));
    return file.existsAsFile() ? file : juce::File();
}
#endif
} // namespace

juce::File currentModuleFile()
{
   #if JUCE_LINUX || JUCE_BSD
    // Resolved once: the object cannot move while it is loaded, and a later change of the
    // current folder must not change the answer.
    static const juce::File module = loadedSharedObject();
    if (module != juce::File())
        return module;
   #endif

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}
