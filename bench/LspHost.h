#pragma once

#include <memory>
#include <string>

#include <juce_core/juce_core.h>

#include "Contender.h"

// A small LV2 host (lilv) running LSP's impulse-response plug-in, stereo variant
// (Debian lsp-plugins-lv2, <http://lsp-plug.in/plugins/lv2/impulse_responses_stereo>).
//
// The plug-in takes its response from a file: the host writes the response into a WAV
// file (32-bit float, mono, at the processing rate) and sends the plug-in a patch:Set of
// its "Impulse file 1" parameter (the patch:writable whose URI ends in "ifn0" in the
// plug-in's TTL) with an atom:Path value, through the control atom port "in_ui". Both
// channels take "File 1 Left" as their source; dry 0, wet 1, every gain 1, no pre-delay,
// no head or tail cut, no fades, no wet equaliser; the FFT size stays at the plug-in's
// default (32768). The plug-in reads the file and builds its convolvers in tasks it
// schedules through the LV2 worker; this host runs the worker on the calling thread right
// after each run() until no job is left, so the load finishes within a few blocks and
// no other thread is involved. The constructor runs blocks of silence until the plug-in
// reports the file loaded (load status 0) and both channels active, then some more.
class LspHost : public Contender
{
public:
    LspHost (const juce::AudioBuffer<float>& response, double sampleRate, int blockLength,
             const juce::File& wavFile);
    ~LspHost() override;

    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) override;
    std::string problem() const override;
    // The plug-in's "out_latency" port.
    int reportedLatency() const override;

    // Empty when lilv finds the plug-in, else why not.
    static std::string availability();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
