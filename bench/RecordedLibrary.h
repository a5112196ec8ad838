#pragma once

#include <juce_core/juce_core.h>

// A response library like a recorded cabinet's: the 18 files of one rate folder under
// root/IRs_Korvanes/<rate>/, each a cabinet-like response of length samples (24-bit, as
// recordings are delivered), every file a little different. For the load-block benchmark,
// whose demo library's responses are only about 2,000 samples long.
bool writeRecordedLibrary (const juce::File& root, int length, double sampleRate);
