#include "engine/IREngine.h"

IREngine::IREngine() = default;

IREngine::~IREngine()
{
    // irLocation, micIRs and IRsum go with the members; the convolver's state last.
    irLocation = {};
    for (auto& ir : micIRs)
        ir.setSize (0, 0);
    IRsum.setSize (0, 0);
    releaseConvolution();
}

const juce::AudioBuffer<float>& IREngine::getMicIR (int index) const noexcept
{
    static const juce::AudioBuffer<float> none;
    return (index == 0 || index == 1) ? micIRs[(size_t) index] : none;
}
