#pragma once

#include <juce_core/juce_core.h>

// The binary our code was loaded from: the plug-in's shared object inside a host, the
// program itself in the standalone app and the tools. A plug-in must look for its files
// here, since the host's executable lies somewhere else entirely. Where the loader
// cannot tell (and on platforms other than Linux) this is the running executable.
juce::File currentModuleFile();
