#include "engine/ModuleLocation.h"

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
 #if defined (__GLIBC__)
  #include <link.h>
 #endif
#endif

namespace
{
juce::File runningExecutable()
{
   #if JUCE_LINUX
    // The kernel's link names the executable however it was started; the framework's own
    // lookup takes argv[0] relative to the current folder, which is wrong for a program
    // found through PATH.
    const juce::File self ("/proc/self/exe");
    if (self.isSymbolicLink())
        return self.getLinkedTarget();
   #endif
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

#if JUCE_LINUX || JUCE_BSD
juce::File locateModule()
{
    const auto* const ownCode = reinterpret_cast<void*> (&locateModule);
    Dl_info info {};

   #if defined (__GLIBC__)
    // For the main program glibc reports argv[0] as the file name, which need not be a
    // path at all; its link map entry has an empty name, which tells the two apart.
    link_map* map = nullptr;
    if (dladdr1 (ownCode, &info, reinterpret_cast<void**> (&map), RTLD_DL_LINKMAP) == 0
        || map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0')
        return runningExecutable();
    const char* const name = map->l_name;
   #else
    if (dladdr (ownCode, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return runningExecutable();
    const char* const name = info.dli_fname;
   #endif

    // A host may have loaded us by a relative path; it is relative to the folder that was
    // current then, which is the best guess we have.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (name));
    return file.existsAsFile() ? file : runningExecutable();
}
#endif
} // namespace

juce::File currentModuleFile()
{
   #if JUCE_LINUX || JUCE_BSD
    // Resolved once: the object cannot move while it is loaded, and a later change of the
    // current folder must not change the answer.
    static const juce::File module = locateModule();
    return module;
   #else
    return runningExecutable();
   #endif
}
