// korvanes-render: runs a WAV file through the real processor, offline.
//
//   korvanes-render --in IN.wav --out OUT.wav [--ir-root DIR] [--state FILE]
//                   [--set NAME=VALUE]... [--at SAMPLE:NAME=VALUE]... [--block N]
//   korvanes-render --help
//
// --at changes a parameter while the file plays, through the same path as a host's
// automation, before the first block that starts at or after SAMPLE.
//
// Exit codes: 0 done, 1 file error, 2 usage error. The processor's log lines go to
// standard output; the last line on standard error counts the blocks the clip guard
// silenced. Before it, standard error names each response file that could not be loaded
// and says when the input held fewer frames than its header declares.
//
// The output appears whole or not at all (see AtomicOutputFile): a failed write, a full
// disk or an interrupting signal leaves an earlier file of that name as it was.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "AtomicOutputFile.h"
#include "InputFile.h"
#include "ResponseLoadFailures.h"
#include "WavInputLayout.h"
#include "processor/HostParameter.h"
#include "processor/ParameterText.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "processor/StateBlob.h"

namespace
{
constexpr int usageError = 2;
constexpr int fileError = 1;
constexpr int maxBlockLength = 65536;
// The parse result that means "done, exit 0" (after --help).
constexpr int helpShown = -1;

const char* const usage =
    "usage: korvanes-render --in IN.wav --out OUT.wav [--ir-root DIR] [--state FILE] "
    "[--set NAME=VALUE]... [--at SAMPLE:NAME=VALUE]... [--block N]";

const char* const optionHelp =
    "  --in IN.wav             the input, mono or stereo WAV; its rate is the rate played at\n"
    "  --out OUT.wav           the output, a 2-channel 32-bit float WAV (written whole or not at all)\n"
    "  --ir-root DIR           the folder holding IRs_Korvanes (default: beside this program)\n"
    "  --state FILE            restores a state file as the app saves it, before the first block\n"
    "  --set NAME=VALUE        sets a parameter to a raw value before the first block, after --state\n"
    "  --at SAMPLE:NAME=VALUE  changes an automatable parameter to a raw value as a host's automation\n"
    "                          does, before the first block that starts at or after SAMPLE; clamped\n"
    "                          to the range, stepped values rounded to the nearest stop\n"
    "  --block N               block size in samples, 1 to 65536 (default 512)\n"
    "  -h, --help              prints this help and exits\n";

// A timed change: at a sample position, one parameter to one raw value.
struct TimedChange
{
    juce::int64 sample = 0;
    int index = 0;
    float value = 0.0f;
};

struct Options
{
    juce::String in, out, irRoot, state;
    std::vector<std::pair<int, float>> settings;
    std::vector<TimedChange> changes; // in the order given
    juce::StringArray warnings;        // one line for each --set of an odd value
    int blockLength = 512;
};

int fail (int code, const juce::String& message)
{
    std::cerr << "korvanes-render: " << message << std::endl;
    if (code == usageError)
        std::cerr << usage << std::endl;
    return code;
}

// The whole text must be a number; strtod also takes "nan" and "inf".
bool parseFloat (const juce::String& text, double& value)
{
    const auto utf8 = text.toStdString();
    if (utf8.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod (utf8.c_str(), &end);
    return end != nullptr && *end == '\0' && ! std::isspace ((unsigned char) utf8.front());
}

bool parseBlockLength (const juce::String& text, int& value)
{
    double number = 0.0;
    if (! parseFloat (text, number) || ! std::isfinite (number) || number != std::floor (number)
        || number < 1.0 || number > (double) maxBlockLength)
        return false;
    value = (int) number;
    return true;
}

int parameterIndexForName (const juce::String& name)
{
    return ParameterTable::indexOf (name.toStdString());
}

// What a raw value written to a parameter does not fit: the processor takes any value (a
// state restore and hosts' raw calls do the same), but one outside what a user can set
// plays silence, loads no file or switches something off. Empty when it fits.
juce::String whatIsOdd (int index, float value)
{
    const auto& row = ParameterTable::rows[(size_t) index];
    juce::StringArray odd;
    if (row.kind == ParameterKind::request)
        odd.add (juce::String (row.name) + " is a request flag, not a setting");
    if (row.kind == ParameterKind::indicator)
        odd.add (juce::String (row.name) + " is an indicator, not a setting");

    if (! std::isfinite (value))
        odd.add ("not a finite number");
    else if (value < row.minimum || value > row.maximum)
        odd.add ("outside the range " + ParameterText::format (row.minimum) + " to " + ParameterText::format (row.maximum));
    else if (row.isSwitch() && value != 0.0f && value != 1.0f)
        odd.add ("a switch is 0 or 1");

    return odd.joinIntoString ("; ");
}

// A sample position: digits only, 0 or more.
bool parseSample (const juce::String& text, juce::int64& sample)
{
    if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
        return false;
    sample = text.getLargeIntValue();
    return true;
}

// --at SAMPLE:NAME=VALUE. Returns 0 and adds the change, or an exit code after the error.
int parseTimedChange (const juce::String& argument, Options& options)
{
    const int colon = argument.indexOfChar (':');
    const int equals = argument.indexOfChar ('=');
    if (colon < 0 || equals < colon)
        return fail (usageError, "--at needs SAMPLE:NAME=VALUE: " + argument);

    const auto sampleText = argument.substring (0, colon);
    const auto name = argument.substring (colon + 1, equals);
    const auto text = argument.substring (equals + 1);

    TimedChange change;
    if (sampleText.isEmpty())
        return fail (usageError, "--at needs a SAMPLE before the colon: " + argument);
    if (sampleText.startsWithChar ('-'))
        return fail (usageError, "--at SAMPLE must not be negative: " + sampleText);
    if (! parseSample (sampleText, change.sample))
        return fail (usageError, "--at SAMPLE must be a whole number of samples: " + sampleText);

    if (name.isEmpty())
        return fail (usageError, "--at needs a NAME: " + argument);
    change.index = parameterIndexForName (name);
    if (change.index < 0)
        return fail (usageError, "unknown parameter: " + name);

    // Hosts automate only the user's settings; requests and indicators are the
    // processor's own.
    const auto kind = ParameterTable::rows[(size_t) change.index].kind;
    if (kind == ParameterKind::request)
        return fail (usageError, "--at: " + name + " is a request flag, not a setting hosts automate");
    if (kind == ParameterKind::indicator)
        return fail (usageError, "--at: " + name + " is an indicator, not a setting hosts automate");

    double number = 0.0;
    if (! parseFloat (text, number) || std::isnan (number))
        return fail (usageError, "not a number: " + text);
    change.value = ParameterText::toValue (number);

    options.changes.push_back (change);
    return 0;
}

// Returns 0 and fills options, or an exit code after printing the error.
int parseArguments (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (option == "--help" || option == "-h")
        {
            std::cout << usage << "\n" << optionHelp << std::flush;
            return helpShown;
        }

        const bool known = option == "--in" || option == "--out" || option == "--ir-root" || option == "--state"
                           || option == "--set" || option == "--at" || option == "--block";
        if (! known)
            return fail (usageError, "unknown option: " + option);
        if (i + 1 >= args.size())
            return fail (usageError, option + " needs a value");

        const auto& value = args[++i];
        if (option == "--in")
            options.in = value;
        else if (option == "--out")
            options.out = value;
        else if (option == "--ir-root")
            options.irRoot = value;
        else if (option == "--state")
            options.state = value;
        else if (option == "--block")
        {
            if (! parseBlockLength (value, options.blockLength))
                return fail (usageError, "block size must be a whole number from 1 to 65536: " + value);
        }
        else if (option == "--at")
        {
            if (const int code = parseTimedChange (value, options); code != 0)
                return code;
        }
        else // --set
        {
            const int equals = value.indexOfChar ('=');
            if (equals <= 0)
                return fail (usageError, "--set needs NAME=VALUE: " + value);
            const auto name = value.substring (0, equals);
            const auto text = value.substring (equals + 1);
            const int index = parameterIndexForName (name);
            if (index < 0)
                return fail (usageError, "unknown parameter: " + name);
            double number = 0.0;
            if (! parseFloat (text, number))
                return fail (usageError, "not a number: " + text);
            const float raw = ParameterText::toValue (number);
            options.settings.emplace_back (index, raw);
            if (const auto odd = whatIsOdd (index, raw); odd.isNotEmpty())
                options.warnings.add ("--set " + value + ": " + odd + "; written as given");
        }
    }

    if (options.in.isEmpty())
        return fail (usageError, "--in is required");
    if (options.out.isEmpty())
        return fail (usageError, "--out is required");
    return 0;
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// True when both names lead to one file (links followed): spelling does not matter.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat infoA, infoB;
    return ::stat (a.getFullPathName().toRawUTF8(), &infoA) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
}

// The sample formats JUCE's WAV reader decodes: PCM of 8, 16, 24 or 32 bits and 32-bit
// float. It refuses other formats and returns silence for other bit depths.
bool isReadableSampleFormat (const WavInputLayout& layout)
{
    const auto bits = layout.bitsPerSample;
    return layout.formatTag == 3 ? bits == 32
                                 : layout.formatTag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

int render (const Options& options)
{
    const auto inFile = fileFromArgument (options.in);
    const auto outFile = fileFromArgument (options.out);
    const auto stateFile = options.state.isNotEmpty() ? fileFromArgument (options.state) : juce::File();

    // The output replaces its target only at the end; naming an input there would lose it.
    if (isSameFile (outFile, inFile))
        return fail (usageError, "--out names the input file: " + outFile.getFullPathName());
    if (stateFile != juce::File() && isSameFile (outFile, stateFile))
        return fail (usageError, "--out names the state file: " + outFile.getFullPathName());

    juce::String reason;
    auto input = InputFile::open (inFile, reason);
    if (input == nullptr)
        return fail (fileError, "cannot read input: " + inFile.getFullPathName() + " (" + reason + ")");

    const auto layout = WavInputLayout::of (*input);
    if (! layout.chunksFit)
        return fail (fileError, "damaged WAV file (a chunk runs past its end): " + inFile.getFullPathName());

    input->setPosition (0); // the reader starts where the stream stands
    InputFile* inputStream = input.get();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (input.release(), true));
    // The reader refuses most formats it cannot decode without saying why.
    const bool unreadableFormat = layout.formatTag >= 0 && ! isReadableSampleFormat (layout);
    const auto cannotReadSamples = [&layout, &inFile]
    { return fail (fileError, "cannot read " + layout.sampleFormatName() + " samples: " + inFile.getFullPathName()); };
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0 || reader->lengthInSamples < 0)
        return unreadableFormat ? cannotReadSamples() : fail (fileError, "not a WAV file: " + inFile.getFullPathName());
    if (reader->numChannels > 2)
        return fail (fileError, "more than 2 channels in " + inFile.getFullPathName());
    if (unreadableFormat)
        return cannotReadSamples();
    // Without them the reader reports an input of no frames, and the render would be an
    // empty file.
    if (! layout.hasSamples())
        return fail (fileError, "no samples found in the WAV file (" + layout.whyNoSamples() + "): " + inFile.getFullPathName());

    // The output's header holds the byte rate, 8 bytes a frame, as a 32-bit signed number
    // (JUCE writes it as an int); beyond that the file would lie about its rate.
    const double sampleRate = reader->sampleRate;
    if (sampleRate * 8.0 > (double) std::numeric_limits<int>::max())
        return fail (fileError, "sample rate too high for a WAV file: " + juce::String ((juce::int64) sampleRate) + " Hz in "
                                    + inFile.getFullPathName());

    // Only what the file holds is rendered: a header may declare gigabytes a short or
    // damaged file does not have, and the reader would supply them as zeros.
    const int frameBytes = (int) (reader->numChannels * reader->bitsPerSample / 8);
    const juce::int64 declared = reader->lengthInSamples;
    const juce::int64 total = layout.framesHeld (declared, frameBytes);

    juce::MemoryBlock state;
    if (stateFile != juce::File())
    {
        auto file = InputFile::open (stateFile, reason);
        if (file == nullptr || ! file->readAll (StateBlob::maxFileSize, state, reason))
            return fail (fileError, "cannot read state file: " + stateFile.getFullPathName() + " (" + reason + ")");

        // The restore ignores what it cannot take without a word, as hosts expect of it.
        const auto why = StateBlob::whyNotABlob (state.getData(), (int) state.getSize());
        if (why.isNotEmpty())
            return fail (fileError, "not a state file: " + why + ": " + stateFile.getFullPathName());
    }

    juce::File irRoot;
    if (options.irRoot.isNotEmpty())
    {
        irRoot = fileFromArgument (options.irRoot);
        if (! irRoot.isDirectory())
            return fail (fileError, "not a folder: " + irRoot.getFullPathName());
    }

    // A file-size limit then shows as a failed write, which is reported and cleaned up,
    // instead of ending the process with the temporary file left behind.
    std::signal (SIGXFSZ, SIG_IGN);

    AtomicOutputFile output (outFile);
    if (! output.open())
        return fail (fileError, "cannot write output: " + outFile.getFullPathName() + " (" + output.getError() + ")");
    const auto cannotWrite = [&output, &outFile]
    {
        const auto& why = output.getError();
        return fail (fileError, "cannot write output: " + outFile.getFullPathName() + (why.isEmpty() ? "" : " (" + why + ")"));
    };

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = output.createStream();
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
        if (writer == nullptr)
            return cannotWrite();
        stream.release(); // the writer owns it now
    }

    ResponseLoadFailures failedResponses;
    Speaker_KorvanesAudioProcessor processor;
    if (irRoot != juce::File())
        processor.getEngine().setLibraryRoot (irRoot);

    const int blockLength = options.blockLength;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockLength);

    if (stateFile != juce::File())
        processor.setStateInformation (state.getData(), (int) state.getSize());

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    for (const auto& [index, value] : options.settings)
        processor.setParameter (index, value);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    processor.prepareToPlay (sampleRate, blockLength);

    // Without the rate folder every response fails and the render would be silence.
    const juce::String library = processor.getEngine().getIRLocation();
    if (! juce::File (library).isDirectory())
        return fail (fileError, "no response library at " + library);

    // The timed changes by the block they are due at (the first that starts at or after
    // their sample); changes due at one block keep the order given.
    const auto dueAt = [blockLength] (const TimedChange& c)
    { return (c.sample + blockLength - 1) / blockLength * blockLength; };
    auto changes = options.changes;
    std::stable_sort (changes.begin(), changes.end(),
                      [&dueAt] (const TimedChange& a, const TimedChange& b) { return dueAt (a) < dueAt (b); });
    auto nextChange = changes.cbegin();

    juce::AudioBuffer<float> block (2, blockLength);
    juce::MidiBuffer midi;
    juce::int64 blocks = 0, clippedBlocks = 0;

    for (juce::int64 position = 0; position < total; position += blockLength)
    {
        const int length = (int) juce::jmin ((juce::int64) blockLength, total - position);
        block.setSize (2, length, false, false, true);
        block.clear();

        if (! reader->read (&block, 0, length, position, true, true) || inputStream->hasReadError())
            return fail (fileError, "cannot read input: " + inFile.getFullPathName() + " (read error)");
        if (reader->numChannels == 1)
            block.copyFrom (1, 0, block, 0, 0, length);

        // A host's automation: the value mapped onto 0..1 as the host holds it, handed to
        // the parameter as a plug-in wrapper hands it (clamped, stepped values rounded).
        for (; nextChange != changes.cend() && dueAt (*nextChange) <= position; ++nextChange)
        {
            auto* parameter = dynamic_cast<HostParameter*> (processor.getParameters()[nextChange->index]);
            if (parameter != nullptr)
                parameter->setValueNotifyingHost (parameter->toNormalised (nextChange->value));
        }

        processor.processBlock (block, midi);
        ++blocks;
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        if (processor.getParameter (ParameterIndex::has_clipped) == 1.0f)
            ++clippedBlocks;
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        if (! writer->writeFromAudioSampleBuffer (block, 0, length))
            return cannotWrite();
    }

    // Deleting the writer writes the final header; the commit then fails if any write so
    // far did, or the flush to disk, before anything replaces the target.
    writer.reset();
    // Not a render when every load failed: nothing but silence was played. (Without a
    // block nothing was loaded, nor needed.)
    const bool anyResponse = blocks == 0 || processor.getEngine().getNumResponsesLoaded() > 0;
    if (anyResponse && ! output.commit())
        return cannotWrite();

    for (const auto& file : failedResponses.getFiles())
        std::cerr << "korvanes-render: response could not be loaded, its microphone played silence: " << file
                  << std::endl;
    if (! anyResponse)
        return fail (fileError, "no response could be loaded from " + library);
    if (total < declared)
        std::cerr << "korvanes-render: the input holds " << total << " frames, fewer than the " << declared
                  << " its header declares; rendered " << total << std::endl;
    std::cerr << "clipped blocks: " << clippedBlocks << " of " << blocks << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
    if (const int code = parseArguments (args, options); code != 0)
        return code == helpShown ? 0 : code;

    for (const auto& warning : options.warnings)
        std::cerr << "korvanes-render: warning: " << warning << std::endl;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return render (options);
}
