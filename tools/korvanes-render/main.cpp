// korvanes-render: runs a WAV file through the real processor, offline.
//
//   korvanes-render --in IN.wav --out OUT.wav [--ir-root DIR] [--state FILE]
//                   [--set NAME=VALUE]... [--at SAMPLE:NAME=VALUE]... [--blocks N[,N...]]
//   korvanes-render --export-ir OUT.wav [--rate R] [--ir-root DIR] [--state FILE]
//                   [--set NAME=VALUE]... [--blocks N[,N...]]
//   korvanes-render --help
//
// --export-ir writes the combined response as the processor plays it at rate R (default
// 48000): both microphones, balance, solo, switches, gain and eco shaping.
//
// --at changes a parameter while the file plays, through the same path as a host's
// automation, before the first block that starts at or after SAMPLE. --blocks plays the
// input in a repeating pattern of block lengths, as hosts do (0 is a call without samples,
// which some hosts make to pass parameter changes).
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
#include "engine/Resampler.h"
#include "processor/HostParameter.h"
#include "processor/ParameterTable.h"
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

// The most block lengths a --blocks pattern may list.
constexpr int maxPatternLength = 4096;

const char* const usage =
    "usage: korvanes-render --in IN.wav --out OUT.wav [--ir-root DIR] [--state FILE] "
    "[--set NAME=VALUE]... [--at SAMPLE:NAME=VALUE]... [--blocks N[,N...]]\n"
    "       korvanes-render --export-ir OUT.wav [--rate R] [--ir-root DIR] [--state FILE] "
    "[--set NAME=VALUE]... [--blocks N[,N...]]";

const char* const optionHelp =
    "  --in IN.wav             the input, mono or stereo WAV; its rate is the rate played at\n"
    "  --out OUT.wav           the output, a 2-channel 32-bit float WAV (written whole or not at all)\n"
    "  --ir-root DIR           the folder holding IRs_Korvanes (default: beside this program,\n"
    "                          else the installed library)\n"
    "  --state FILE            restores a state file as the app saves it, before the first block\n"
    "  --set NAME=VALUE        sets a parameter to a raw value before the first block, after --state\n"
    "  --at SAMPLE:NAME=VALUE  changes an automatable parameter to a raw value as a host's automation\n"
    "                          does, before the first block that starts at or after SAMPLE; clamped\n"
    "                          to the range, stepped values rounded to the nearest stop\n"
    "  --blocks N[,N...]       block lengths in samples, 0 to 65536, played in a repeating pattern;\n"
    "                          0 is a call without samples, at least one must be above 0 (default 512)\n"
    "  --block N               the same as --blocks N\n"
    "  --export-ir OUT.wav     instead of rendering, writes the combined response as the processor plays it\n"
    "                          (both microphones, balance, solo, switches, gain, eco shaping): 32-bit float,\n"
    "                          one channel, cut after its last non-zero sample\n"
    "  --rate R                the sample rate --export-ir builds the response for (default 48000)\n"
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
    juce::String in, out, irRoot, state, exportIr;
    double rate = 48000.0;
    bool rateGiven = false;
    std::vector<std::pair<int, float>> settings;
    std::vector<TimedChange> changes; // in the order given
    std::vector<int> blockLengths { 512 };
    juce::StringArray warnings;        // one line for each --set of an odd value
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

bool parseBlockLength (const juce::String& text, int smallest, int& value)
{
    double number = 0.0;
    if (! parseFloat (text, number) || ! std::isfinite (number) || number != std::floor (number)
        || number < (double) smallest || number > (double) maxBlockLength)
        return false;
    value = (int) number;
    return true;
}

// --blocks N[,N...]: whole numbers from 0 to the largest block, at least one above 0.
bool parseBlockPattern (const juce::String& text, std::vector<int>& lengths)
{
    juce::StringArray items;
    items.addTokens (text, ",", "");
    if (items.isEmpty() || items.size() > maxPatternLength)
        return false;

    std::vector<int> pattern;
    for (const auto& item : items)
    {
        int length = 0;
        if (! parseBlockLength (item, 0, length))
            return false;
        pattern.push_back (length);
    }
    if (*std::max_element (pattern.begin(), pattern.end()) == 0)
        return false;
    lengths = std::move (pattern);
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
                           || option == "--set" || option == "--at" || option == "--block" || option == "--blocks"
                           || option == "--export-ir" || option == "--rate";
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
        else if (option == "--export-ir")
            options.exportIr = value;
        else if (option == "--rate")
        {
            double rate = 0.0;
            if (! parseFloat (value, rate) || ! std::isfinite (rate) || rate != std::floor (rate) || rate < 1.0
                || rate * 4.0 > (double) std::numeric_limits<int>::max())
                return fail (usageError, "--rate must be a whole number of samples per second from 1 to 536870911: " + value);
            options.rate = rate;
            options.rateGiven = true;
        }
        else if (option == "--block")
        {
            int length = 0;
            if (! parseBlockLength (value, 1, length))
                return fail (usageError, "block size must be a whole number from 1 to 65536: " + value);
            options.blockLengths = { length };
        }
        else if (option == "--blocks")
        {
            if (! parseBlockPattern (value, options.blockLengths))
                return fail (usageError, "--blocks needs whole numbers from 0 to 65536 separated by commas, at least one "
                                         "above 0, at most 4096 of them: " + value);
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

    if (options.exportIr.isNotEmpty())
    {
        // The response alone: there is no input to play, nor time for changes.
        if (options.in.isNotEmpty() || options.out.isNotEmpty())
            return fail (usageError, "--export-ir writes the response only: it takes no --in or --out");
        if (! options.changes.empty())
            return fail (usageError, "--export-ir takes no --at: use --set");
        return 0;
    }
    if (options.rateGiven)
        return fail (usageError, "--rate goes with --export-ir; a render plays at its input's rate");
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

int cannotWrite (const AtomicOutputFile& output, const juce::File& outFile)
{
    const auto& why = output.getError();
    return fail (fileError, "cannot write output: " + outFile.getFullPathName() + (why.isEmpty() ? "" : " (" + why + ")"));
}

// Whether a blob has an element the restore takes, or no elements at all. Another
// plug-in's state is a blob of the same layout whose elements the restore would skip
// without a word, rendering the defaults.
bool namesASettingOrNothing (const juce::MemoryBlock& state)
{
    const auto entries = StateBlob::read (state.getData(), (int) state.getSize());
    if (! entries.has_value() || entries->empty())
        return true;
    for (const auto& entry : *entries)
        if (Speaker_KorvanesAudioProcessor::restorableIndexOf (entry.name) >= 0)
            return true;
    return false;
}

// Reads the state file and checks the library root the options name.
int readSettingsSources (const Options& options, juce::MemoryBlock& state, juce::File& irRoot)
{
    if (options.state.isNotEmpty())
    {
        const auto stateFile = fileFromArgument (options.state);
        juce::String reason;
        auto file = InputFile::open (stateFile, reason);
        if (file == nullptr || ! file->readAll (StateBlob::maxFileSize, state, reason))
            return fail (fileError, "cannot read state file: " + stateFile.getFullPathName() + " (" + reason + ")");

        // The restore ignores what it cannot take without a word, as hosts expect of it.
        auto why = StateBlob::whyNotABlob (state.getData(), (int) state.getSize());
        if (why.isEmpty() && ! namesASettingOrNothing (state))
            why = "none of its elements is a setting";
        if (why.isNotEmpty())
            return fail (fileError, "not a state file: " + why + ": " + stateFile.getFullPathName());
    }

    if (options.irRoot.isNotEmpty())
    {
        irRoot = fileFromArgument (options.irRoot);
        if (! irRoot.isDirectory())
            return fail (fileError, "not a folder: " + irRoot.getFullPathName());
    }
    return 0;
}

// Prepares the processor as a host would for an offline render: the state, then the
// --set values, then prepareToPlay. The processor does its loads on this thread, as they
// come.
int prepareProcessor (Speaker_KorvanesAudioProcessor& processor, const Options& options, const juce::MemoryBlock& state,
                      const juce::File& irRoot, double sampleRate, int longestBlock)
{
    if (irRoot != juce::File())
        processor.getEngine().setLibraryRoot (irRoot);

    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (2, 2, sampleRate, longestBlock);

    if (state.getSize() > 0)
        processor.setStateInformation (state.getData(), (int) state.getSize());

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    for (const auto& [index, value] : options.settings)
        processor.setParameter (index, value);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    processor.prepareToPlay (sampleRate, longestBlock);

    // Without the rate folder every response fails and the result would be silence.
    const juce::String library = processor.getEngine().getIRLocation();
    if (! juce::File (library).isDirectory())
        return fail (fileError, "no response library at " + library);
    return 0;
}

// The closing line when every load failed. The lines before it blame each file; at a
// rate no response can be brought to, the rate is the cause.
int noResponseLoaded (Speaker_KorvanesAudioProcessor& processor, double sampleRate)
{
    juce::String message = "no response could be loaded from " + processor.getEngine().getIRLocation();
    if (! Resampler::accepts (sampleRate, sampleRate))
        message << " (at " << (juce::int64) sampleRate << " Hz: responses are brought only to rates from "
                << (juce::int64) Resampler::minRate << " to " << (juce::int64) Resampler::maxRate << " Hz)";
    return fail (fileError, message);
}

void reportFailedLoads (const ResponseLoadFailures& failed)
{
    for (const auto& file : failed.getFiles())
        std::cerr << "korvanes-render: response could not be loaded, its microphone played silence: " << file
                  << std::endl;
}

// --export-ir: the combined response the processor builds for the settings, at the rate.
int exportResponse (const Options& options)
{
    const auto outFile = fileFromArgument (options.exportIr);
    if (options.state.isNotEmpty() && isSameFile (outFile, fileFromArgument (options.state)))
        return fail (usageError, "--export-ir names the state file: " + outFile.getFullPathName());

    juce::MemoryBlock state;
    juce::File irRoot;
    if (const int code = readSettingsSources (options, state, irRoot); code != 0)
        return code;

    std::signal (SIGXFSZ, SIG_IGN);
    ResponseLoadFailures failedResponses;
    Speaker_KorvanesAudioProcessor processor;
    const int longestBlock = *std::max_element (options.blockLengths.begin(), options.blockLengths.end());
    if (const int code = prepareProcessor (processor, options, state, irRoot, options.rate, longestBlock); code != 0)
        return code;

    // A block without samples carries out the loads and the rebuild.
    juce::AudioBuffer<float> none (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (none, midi);

    if (processor.getEngine().getNumResponsesLoaded() == 0)
    {
        reportFailedLoads (failedResponses);
        return noResponseLoaded (processor, options.rate);
    }

    const auto& sum = processor.getEngine().getIRsum();
    int length = sum.getNumSamples();
    while (length > 0 && sum.getSample (0, length - 1) == 0.0f)
        --length;

    AtomicOutputFile output (outFile);
    if (! output.open())
        return cannotWrite (output, outFile);
    {
        juce::WavAudioFormat wav;
        auto stream = output.createStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), options.rate, (unsigned) sum.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return cannotWrite (output, outFile);
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (sum, 0, length))
            return cannotWrite (output, outFile);
    }
    if (! output.commit())
        return cannotWrite (output, outFile);

    reportFailedLoads (failedResponses);
    std::cerr << "response: " << length << " samples at " << (juce::int64) options.rate << " Hz" << std::endl;
    return 0;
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
    const bool unreadableFormat = layout.formatTag >= 0 && ! layout.isReadableSampleFormat();
    const auto cannotReadSamples = [&layout, &inFile]
    { return fail (fileError, "cannot read " + layout.sampleFormatName() + " samples: " + inFile.getFullPathName()); };
    const auto noSamples = [&layout, &inFile]
    {
        return fail (fileError, "no samples found in the WAV file (" + layout.whyNoSamples() + "): " + inFile.getFullPathName());
    };
    // A WAV header whose walk ends before the format chunk (a RIFF size of 0 from a
    // writer that could not go back) leaves the reader without a format too.
    const bool waveWithoutSamples = layout.walkEnd != WavInputLayout::WalkEnd::notWave && ! layout.hasSamples();
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0 || reader->lengthInSamples < 0)
        return unreadableFormat     ? cannotReadSamples()
               : waveWithoutSamples ? noSamples()
                                    : fail (fileError, "not a WAV file: " + inFile.getFullPathName());
    if (reader->numChannels > 2)
        return fail (fileError, "more than 2 channels in " + inFile.getFullPathName());
    if (unreadableFormat)
        return cannotReadSamples();
    // Without them the reader reports an input of no frames, and the render would be an
    // empty file.
    if (! layout.hasSamples())
        return noSamples();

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
    juce::File irRoot;
    if (const int code = readSettingsSources (options, state, irRoot); code != 0)
        return code;

    // A file-size limit then shows as a failed write, which is reported and cleaned up,
    // instead of ending the process with the temporary file left behind.
    std::signal (SIGXFSZ, SIG_IGN);

    AtomicOutputFile output (outFile);
    if (! output.open())
        return fail (fileError, "cannot write output: " + outFile.getFullPathName() + " (" + output.getError() + ")");

    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = output.createStream();
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
        if (writer == nullptr)
            return cannotWrite (output, outFile);
        stream.release(); // the writer owns it now
    }

    ResponseLoadFailures failedResponses;
    Speaker_KorvanesAudioProcessor processor;
    const auto& pattern = options.blockLengths;
    const int longestBlock = *std::max_element (pattern.begin(), pattern.end());
    if (const int code = prepareProcessor (processor, options, state, irRoot, sampleRate, longestBlock); code != 0)
        return code;

    // The timed changes by their samples; those due before one block apply in the order
    // given.
    std::vector<size_t> bySample (options.changes.size());
    for (size_t i = 0; i < bySample.size(); ++i)
        bySample[i] = i;
    std::stable_sort (bySample.begin(), bySample.end(),
                      [&] (size_t a, size_t b) { return options.changes[a].sample < options.changes[b].sample; });
    size_t nextChange = 0;
    std::vector<size_t> due;

    juce::AudioBuffer<float> block (2, longestBlock);
    juce::MidiBuffer midi;
    juce::int64 blocks = 0, clippedBlocks = 0;

    for (juce::int64 position = 0, b = 0; position < total; ++b)
    {
        const int length = (int) juce::jmin ((juce::int64) pattern[(size_t) (b % (juce::int64) pattern.size())], total - position);
        block.setSize (2, length, false, false, true);
        block.clear();

        if (length > 0 && (! reader->read (&block, 0, length, position, true, true) || inputStream->hasReadError()))
            return fail (fileError, "cannot read input: " + inFile.getFullPathName() + " (read error)");
        if (inputStream->hasShrunk())
            return fail (fileError, "cannot read input: " + inFile.getFullPathName() + " (it became shorter while it was read)");
        if (reader->numChannels == 1)
            block.copyFrom (1, 0, block, 0, 0, length);

        // A host's automation, before the first block (empty ones included) that starts
        // at or after the change's sample: the value mapped onto 0..1 as the host holds
        // it, handed to the parameter as a plug-in wrapper hands it (clamped, stepped
        // values rounded).
        due.clear();
        for (; nextChange < bySample.size() && options.changes[bySample[nextChange]].sample <= position; ++nextChange)
            due.push_back (bySample[nextChange]);
        std::sort (due.begin(), due.end());
        for (const size_t i : due)
        {
            const auto& change = options.changes[i];
            auto* parameter = dynamic_cast<HostParameter*> (processor.getParameters()[change.index]);
            if (parameter != nullptr)
                parameter->setValueNotifyingHost (parameter->toNormalised (change.value));
        }

        processor.processBlock (block, midi);
        position += length;
        if (length == 0)
            continue;

        ++blocks;
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
        if (processor.getParameter (ParameterIndex::has_clipped) == 1.0f)
            ++clippedBlocks;
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        if (! writer->writeFromAudioSampleBuffer (block, 0, length))
            return cannotWrite (output, outFile);
    }

    // Deleting the writer writes the final header; the commit then fails if any write so
    // far did, or the flush to disk, before anything replaces the target.
    writer.reset();
    // Not a render when every load failed: nothing but silence was played. (Without a
    // block nothing was loaded, nor needed.)
    const bool anyResponse = blocks == 0 || processor.getEngine().getNumResponsesLoaded() > 0;
    if (anyResponse && ! output.commit())
        return cannotWrite (output, outFile);

    reportFailedLoads (failedResponses);
    if (! anyResponse)
        return noResponseLoaded (processor, sampleRate);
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
    return options.exportIr.isNotEmpty() ? exportResponse (options) : render (options);
}
