#pragma once

#include <cstdlib>

#include <juce_core/juce_core.h>

// What the host test loads and compares with: the build's VST3 bundle, the cabinet
// library beside its binary and the build's korvanes-render, unless the environment
// names others (KORVANES_VST3_BUNDLE, KORVANES_LIBRARY_ROOT, KORVANES_RENDER), as the
// package test does to run the same checks on an installation.
namespace HostPaths
{
inline juce::String fromEnvironment (const char* name, const char* builtIn)
{
    const char* value = std::getenv (name);
    return value != nullptr && *value != '\0' ? juce::String (value) : juce::String (builtIn);
}

// KORVANES_VST3_BINARY_DIR is <bundle>/Contents/<architecture>-linux.
inline juce::File vst3Bundle()
{
    const auto named = fromEnvironment ("KORVANES_VST3_BUNDLE", "");
    return named.isNotEmpty() ? juce::File (named)
                              : juce::File (KORVANES_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

// The folder holding IRs_Korvanes, for the renderer's --ir-root.
inline juce::File libraryRoot()
{
    return juce::File (fromEnvironment ("KORVANES_LIBRARY_ROOT", KORVANES_VST3_BINARY_DIR));
}

inline juce::String renderProgram()
{
    return fromEnvironment ("KORVANES_RENDER", KORVANES_RENDER_PROGRAM);
}
} // namespace HostPaths
