/*
 * Renders a buffer in a separate process: the input goes into a temporary WAV, the program runs
 * with arguments built from the settings, and the WAV it wrote is read back. The first step that
 * fails returns its message at once. Both temporary files are deleted when render() returns.
 */
#include "RenderTool.h"

#include "HostPaths.h"
#include "TestAudio.h"

namespace RenderTool
{
juce::String render (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                     const juce::File& irRoot, const Settings& settings, juce::AudioBuffer<float>& output,
                     const TimedChanges& changes)
{
    const juce::TemporaryFile in (".wav"), out (".wav");
    if (! TestAudio::writeWav (in.getFile(), input, sampleRate))
        return "cannot write " + in.getFile().getFullPathName();

    juce::StringArray args { HostPaths::renderProgram(),
                             "--in", in.getFile().getFullPathName(),
                             "--out", out.getFile().getFullPathName(),
                             "--ir-root", irRoot.getFullPathName(),
                             "--block", juce::String (blockSize) };
    for (const auto& [name, value] : settings)
        args.addArray ({ "--set", name + "=" + juce::String (value) });
    // A change of balance to 0.5 at sample 480 becomes "--at" and "480:balance=0.5", two separate
    // arguments.
    for (const auto& change : changes)
        args.addArray ({ "--at", juce::String (change.sample) + ":" + change.name + "=" + juce::String (change.value) });

    // Its log goes nowhere: nothing is read from it, so it can never fill a pipe and
    // stall, and the wait below is bounded.
    juce::ChildProcess child;
    if (! child.start (args, 0))
        return "cannot start " + args.joinIntoString (" ");
    if (! child.waitForProcessToFinish (120000))
    {
        // Without this the child would keep running after render() has returned and its temporary
        // files are gone.
        child.kill();
        return "timed out: " + args.joinIntoString (" ");
    }
    if (const auto code = child.getExitCode(); code != 0)
        return "exit code " + juce::String (code) + ": " + args.joinIntoString (" ");

    double rate = 0.0;
    if (! TestAudio::readWav (out.getFile(), output, rate))
        return "cannot read " + out.getFile().getFullPathName();
    // output is already filled here, so callers must look at the returned message before using it.
    if (rate != sampleRate)
        return "rendered at " + juce::String (rate) + " Hz";
    return {};
}
} // namespace RenderTool
