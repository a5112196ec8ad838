// A randomized soak: several processors driven at once the way hosts drive them, each from
// the threads a host uses, while a further thread rewrites, truncates, deletes and
// re-creates the library's files under them. Each block is checked as it comes back; a
// call that does not return within a generous bound aborts the program with its name.
//
// Quick by default (a few seconds, fixed seed, files of up to 8000 samples). A long run
// (over 10 s) also writes files of up to a million samples once resampled:
//   KORVANES_SOAK_SECONDS=600 KORVANES_SOAK_SEED=7 KORVANES_SOAK_HOSTS=4 ./host_soak_test

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/BackgroundService.h"
#include "processor/Speaker_KorvanesAudioProcessor.h"
#include "support/TempFolder.h"
#include "support/WavFixture.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

namespace
{
using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

double envNumber (const char* name, double fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && *text != '\0' ? std::atof (text) : fallback;
}

int pick (Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); }
bool chance (Rng& rng, double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; }
float uniform (Rng& rng, float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (rng); }

template <typename T, size_t N>
const T& oneOf (Rng& rng, const T (&items)[N])
{
    return items[(size_t) pick (rng, 0, (int) N - 1)];
}

// A float a host or a hand-edited state may hand over: mostly ordinary, sometimes absurd.
float anyFloat (Rng& rng)
{
    static const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                                 -0.0f, 2147483648.0f, -2147483904.0f, 1.0e30f, 4.99f, -1.0f, 0.5f };
    return chance (rng, 0.7) ? uniform (rng, -0.5f, 5.5f) : oneOf (rng, odd);
}

//==============================================================================
// Every thread that calls into a processor notes the call it is in; the watchdog aborts
// the program when one has not returned within the bound (a hang, or a call that takes
// seconds where it must take milliseconds).
struct CallClock
{
    std::atomic<int64_t> since { 0 }; // ms since the epoch of Clock, 0 when idle
    std::atomic<const char*> what { "" };
};

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now().time_since_epoch()).count();
}

class InCall
{
public:
    InCall (CallClock& c, const char* what) : clock (c)
    {
        clock.what.store (what, std::memory_order_relaxed);
        clock.since.store (nowMs(), std::memory_order_release);
    }
    ~InCall() { clock.since.store (0, std::memory_order_release); }

private:
    CallClock& clock;
};

class Watchdog
{
public:
    explicit Watchdog (int64_t limitMs) : limit (limitMs), thread ([this] { run(); }) {}
    ~Watchdog()
    {
        stop.store (true);
        thread.join();
    }

    CallClock& make()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        clocks.push_back (std::make_unique<CallClock>());
        return *clocks.back();
    }

private:
    void run()
    {
        while (! stop.load())
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            const std::lock_guard<std::mutex> lock (mutex);
            for (const auto& c : clocks)
            {
                const int64_t since = c->since.load (std::memory_order_acquire);
                if (since != 0 && nowMs() - since > limit)
                {
                    std::fprintf (stderr, "\nhost soak: %s has not returned for %lld ms\n", c->what.load(),
                                  (long long) (nowMs() - since));
                    // Where every thread is, when a debugger is at hand (KORVANES_SOAK_GDB=1).
                    if (envNumber ("KORVANES_SOAK_GDB", 0.0) != 0.0)
                    {
                        const auto command = "gdb -p " + std::to_string (getpid())
                                             + " -batch -ex 'thread apply all bt 40' 1>&2";
                        (void) std::system (command.c_str());
                    }
                    std::abort();
                }
            }
        }
    }

    const int64_t limit;
    std::mutex mutex;
    std::vector<std::unique_ptr<CallClock>> clocks;
    std::atomic<bool> stop { false };
    std::thread thread;
};

//==============================================================================
// Failures seen on worker threads, reported by the main thread at the end (gtest's
// assertions are not meant for other threads). The first few are kept in full.
struct Failures
{
    std::mutex mutex;
    std::vector<std::string> texts;
    std::atomic<int> count { 0 };

    void add (const std::string& text)
    {
        if (count.fetch_add (1) < 20)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            texts.push_back (text);
        }
    }
};

//==============================================================================
// One host with one processor instance: an audio thread that plays bursts of blocks, and a
// message thread that writes parameters and states all the time and, between bursts,
// prepares the processor again (the host's lock keeps the two apart, as a host's own
// callback lock does), or replaces it by a new instance.
class Host
{
public:
    Host (int id, const juce::File& root, uint64_t seed, Watchdog& dog, Failures& failures, Clock::time_point end)
        : id (id), root (root), audioRng (seed * 3 + 1), messageRng (seed * 3 + 2), autosaveRng (seed * 3 + 3),
          audioClock (dog.make()), messageClock (dog.make()), autosaveClock (dog.make()), failures (failures), end (end)
    {
        makeProcessor();
        prepare (messageRng);
    }

    void start()
    {
        audio = std::thread ([this] { runAudio(); });
        message = std::thread ([this] { runMessage(); });
        autosave = std::thread ([this] { runAutosave(); });
    }

    void join()
    {
        audio.join();
        message.join();
        autosave.join();
    }

    Speaker_KorvanesAudioProcessor& getProcessor() { return *processor; }

    std::atomic<long> blocks { 0 }, bypassedBlocks { 0 }, prepares { 0 }, instances { 0 }, states { 0 }, writes { 0 };

private:
    void fail (const std::string& what)
    {
        failures.add ("host " + std::to_string (id) + ": " + what + " (announced " + std::to_string (announced) + ", "
                      + std::to_string (rate) + " Hz, " + std::to_string (inputs) + " in " + std::to_string (outputs)
                      + " out)");
    }

    void makeProcessor()
    {
        InCall call (messageClock, "constructing or destroying a processor");
        const std::lock_guard<std::mutex> lock (instanceLock);
        processor.reset(); // the old one leaves the shared background thread first
        processor = std::make_unique<Speaker_KorvanesAudioProcessor>();
        processor->getEngine().setLibraryRoot (root);
        ++instances;
    }

    // Between bursts, with the host's lock held: what a host does when the device or the
    // session changes.
    void prepare (Rng& rng)
    {
        static const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 88200.0, 192000.0,
                                         32000.0, 176400.0, 8000.0, 44100.9, 11025.0, 384000.0 };
        static const int blockSizes[] = { 1, 2, 16, 31, 32, 64, 100, 128, 256, 441, 512, 1024, 2048, 4096, 8192, 12000 };

        InCall call (messageClock, "releaseResources / setBusesLayout / prepareToPlay");
        if (chance (rng, 0.5))
            processor->releaseResources();

        if (chance (rng, 0.5))
        {
            // Mono or stereo each way; a layout the processor refuses is left as it was.
            const juce::AudioChannelSet sets[] = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(),
                                                   juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::disabled() };
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (oneOf (rng, sets));
            layout.outputBuses.add (oneOf (rng, sets));
            processor->setBusesLayout (layout);
        }

        rate = oneOf (rng, rates);
        announced = oneOf (rng, blockSizes);
        inputs = processor->getTotalNumInputChannels();
        outputs = processor->getTotalNumOutputChannels();
        processor->setRateAndBufferSizeDetails (rate, announced);
        // VST3 hosts say at set-up whether they render offline.
        processor->setNonRealtime (chance (rng, 0.15));
        processor->prepareToPlay (rate, announced);
        ++prepares;
    }

    int blockLength (Rng& rng) const
    {
        switch (pick (rng, 0, 9))
        {
            case 0: return 0;
            case 1: return 1;
            case 2: return pick (rng, 0, 40) * 2 + 1;
            case 3: return pick (rng, announced, announced * 3 + 7); // beyond the announced maximum
            case 4: return chance (rng, 0.1) ? pick (rng, 8193, 20000) : announced;
            default: return chance (rng, 0.6) ? announced : pick (rng, 1, announced);
        }
    }

    // The block's input: mostly a guitar-level signal, sometimes silence, denormals, or
    // samples no signal chain should send (NaN, infinity, huge values).
    static bool fillInput (Rng& rng, juce::AudioBuffer<float>& block, int numInputs)
    {
        const int n = block.getNumSamples();
        const float level = chance (rng, 0.1) ? 0.0f : uniform (rng, 0.0f, 0.5f);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            float* s = block.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                s[i] = ch < numInputs ? level * uniform (rng, -1.0f, 1.0f) : uniform (rng, -1.0e3f, 1.0e3f);
        }
        bool wild = false;
        if (n > 0 && numInputs > 0 && chance (rng, 0.05))
        {
            static const float odd[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                                         1.0e30f, -1.0e20f, std::numeric_limits<float>::denorm_min(), 1.0e-42f };
            for (int k = pick (rng, 1, 8); k > 0; --k)
                block.setSample (pick (rng, 0, numInputs - 1), pick (rng, 0, n - 1), oneOf (rng, odd));
            wild = true;
        }
        return wild;
    }

    void checkBlock (const juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& input, bool bypassed)
    {
        const int n = block.getNumSamples();
        if (bypassed)
        {
            // The input passes unchanged.
            for (int ch = 0; ch < juce::jmin (inputs, block.getNumChannels()); ++ch)
                if (n > 0 && std::memcmp (block.getReadPointer (ch), input.getReadPointer (ch), sizeof (float) * (size_t) n) != 0)
                    return fail ("bypassed block changed input channel " + std::to_string (ch));
            return;
        }
        // The clip guard passes nothing beyond full scale, whatever came in.
        for (int ch = 0; ch < juce::jmin (outputs, block.getNumChannels()); ++ch)
        {
            const float* s = block.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (s[i]) || std::abs (s[i]) > 1.0f)
                    return fail ("output " + std::to_string (s[i]) + " at channel " + std::to_string (ch) + " sample "
                                 + std::to_string (i) + " of " + std::to_string (n));
        }
    }

    void runAudio()
    {
        juce::AudioBuffer<float> block, input;
        juce::MidiBuffer midi;
        while (Clock::now() < end)
        {
            {
                const std::lock_guard<std::mutex> lock (hostLock);
                for (int b = pick (audioRng, 1, 60); b > 0; --b)
                {
                    const int n = blockLength (audioRng);
                    // Hosts pass max(inputs, outputs) channels; now and then one more.
                    const int channels = juce::jmax (inputs, outputs) + (chance (audioRng, 0.05) ? 1 : 0);
                    block.setSize (channels, n, false, false, true);
                    fillInput (audioRng, block, inputs);
                    input.makeCopyOf (block, true);

                    // VST3 and LV2 hosts hand the block's parameter changes over on the
                    // audio thread, just before the block.
                    if (chance (audioRng, 0.3))
                    {
                        InCall call (audioClock, "AudioProcessorParameter::setValue on the audio thread");
                        const auto& params = processor->getParameters();
                        for (int k = pick (audioRng, 1, 3); k > 0; --k)
                            params[pick (audioRng, 0, params.size() - 1)]->setValue (uniform (audioRng, 0.0f, 1.0f));
                    }

                    // An LV2 host's freewheel port, read at the block's start.
                    if (chance (audioRng, 0.02))
                        processor->setNonRealtime (! processor->isNonRealtime());

                    const bool bypassed = chance (audioRng, 0.05);
                    {
                        InCall call (audioClock, bypassed ? "processBlockBypassed" : "processBlock");
                        if (bypassed)
                            processor->processBlockBypassed (block, midi);
                        else
                            processor->processBlock (block, midi);
                    }
                    ++(bypassed ? bypassedBlocks : blocks);
                    checkBlock (block, input, bypassed);
                }
                burstsPlayed.fetch_add (1, std::memory_order_release);
            }
            // The device's period: lets the message thread in now and then.
            std::this_thread::sleep_for (std::chrono::microseconds (pick (audioRng, 0, 1500)));
        }
    }

    juce::MemoryBlock someBlob (Rng& rng)
    {
        juce::MemoryBlock blob;
        {
            InCall call (messageClock, "getStateInformation");
            processor->getStateInformation (blob);
        }
        switch (pick (rng, 0, 6))
        {
            case 0: return blob; // as saved
            case 1: // a hand-edited value
            {
                juce::String text = juce::String::fromUTF8 ((const char*) blob.getData() + 8, (int) blob.getSize() - 9);
                static const char* const values[] = { "nan", "inf", "-inf", "1e39", "-0", "4.99", "7", "abc", "", "1e-45" };
                static const char* const names[] = { "mic1_position", "mic2_distance", "balance", "eco_mode",
                                                     "mic1_load_new_IR", "create_new_IRsum", "mic2_centre_45" };
                const juce::String name = oneOf (rng, names);
                const int at = text.indexOf ("<" + name + ">");
                const int close = text.indexOf ("</" + name + ">");
                if (at >= 0 && close > at)
                    text = text.substring (0, at + name.length() + 2) + oneOf (rng, values) + text.substring (close);
                else
                    text = text.replace ("</", "<" + name + ">" + oneOf (rng, values) + "</" + name + "></", false);
                juce::MemoryBlock edited;
                const auto utf8 = text.toStdString();
                const uint32_t length = (uint32_t) utf8.size() + 1;
                edited.append ("VC2!", 4);
                edited.append (&length, 4);
                edited.append (utf8.data(), utf8.size());
                edited.append ("", 1);
                return edited;
            }
            case 2: // flipped bytes
                for (int k = pick (rng, 1, 6); k > 0 && blob.getSize() > 0; --k)
                    blob[(size_t) pick (rng, 0, (int) blob.getSize() - 1)] ^= (char) (1 << pick (rng, 0, 7));
                return blob;
            case 3: // cut short
                blob.setSize ((size_t) pick (rng, 0, (int) blob.getSize()));
                return blob;
            case 4: // a length field beyond the end, or absurd
            {
                const uint32_t length = chance (rng, 0.5) ? 0xffffffffu : (uint32_t) blob.getSize() * 3;
                if (blob.getSize() >= 8)
                    std::memcpy ((char*) blob.getData() + 4, &length, 4);
                return blob;
            }
            case 5: // noise
            {
                juce::MemoryBlock noise ((size_t) pick (rng, 0, 300));
                for (size_t i = 0; i < noise.getSize(); ++i)
                    noise[i] = (char) rng();
                if (chance (rng, 0.5) && noise.getSize() >= 4)
                    std::memcpy (noise.getData(), "VC2!", 4);
                return noise;
            }
            default: // deep nesting and many elements
            {
                juce::String text = "<s>";
                for (int k = 0; k < 200; ++k)
                    text << "<mic1_position>" << juce::String (pick (rng, -2, 6)) << "</mic1_position>";
                text << juce::String::repeatedString ("<a>", 50) << juce::String::repeatedString ("</a>", 50) << "</s>";
                juce::MemoryBlock made;
                const auto utf8 = text.toStdString();
                const uint32_t length = (uint32_t) utf8.size() + 1;
                made.append ("VC2!", 4);
                made.append (&length, 4);
                made.append (utf8.data(), utf8.size() + 1);
                return made;
            }
        }
    }

    void messageStep (Rng& rng)
    {
        using namespace ParameterIndex;
        auto& p = *processor;
        const auto& params = p.getParameters();
        switch (pick (rng, 0, 9))
        {
            case 0:
            case 1:
            case 2: // automation or a host's generic controls, normalised, sometimes out of range
            {
                InCall call (messageClock, "AudioProcessorParameter::setValue");
                const int index = pick (rng, 0, params.size() - 1);
                const float value = chance (rng, 0.9) ? uniform (rng, 0.0f, 1.0f) : anyFloat (rng);
                if (chance (rng, 0.5))
                    params[index]->setValue (value);
                else
                    params[index]->setValueNotifyingHost (value);
                ++writes;
                break;
            }
            case 3: // the editor: a setting, then the request it calls for
            {
                InCall call (messageClock, "editor-style write");
                const int index = pick (rng, 0, count - 1);
                const float value = anyFloat (rng);
                p.setRawParameterNotifyingHost (index, value);
                if (const int request = Speaker_KorvanesAudioProcessor::requestFor (index); request >= 0)
                    p.setRawParameterNotifyingHost (request, 1.0f);
                ++writes;
                break;
            }
            case 4: // the old index interface, any index, any value
            {
                InCall call (messageClock, "setParameter");
                p.setParameter (pick (rng, -3, count + 3), anyFloat (rng));
                ++writes;
                break;
            }
            case 5: // a state restored: a preset, undo, a session reopened, a damaged file
            {
                const auto blob = someBlob (rng);
                InCall call (messageClock, "setStateInformation");
                p.setStateInformation (blob.getData(), (int) blob.getSize());
                ++states;
                break;
            }
            case 6: // what an editor's timer and a host's display read
            {
                InCall call (messageClock, "reading parameters");
                for (int i = -1; i <= count; ++i)
                {
                    (void) p.getParameter (i);
                    (void) p.getParameterText (i);
                    (void) p.getParameterName (i);
                }
                for (auto* param : params)
                {
                    (void) param->getValue();
                    (void) param->getText (param->getValue(), 16);
                }
                p.gui_needs_update.store (false);
                break;
            }
            default:
                break;
        }
    }

    // A host's autosave and its display of the plug-in, on a thread of their own.
    void runAutosave()
    {
        juce::MemoryBlock blob;
        while (Clock::now() < end)
        {
            {
                const std::lock_guard<std::mutex> lock (instanceLock);
                InCall call (autosaveClock, "getStateInformation on another thread");
                processor->getStateInformation (blob);
                for (auto* param : processor->getParameters())
                    (void) param->getValue();
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (pick (autosaveRng, 0, 20)));
        }
    }

    void runMessage()
    {
        while (Clock::now() < end)
        {
            messageStep (messageRng);
            // Now and then, between bursts: a new device set-up, or a new instance.
            if (chance (messageRng, 0.01))
            {
                const long played = burstsPlayed.load (std::memory_order_acquire);
                const std::lock_guard<std::mutex> lock (hostLock);
                if (played > 0 && chance (messageRng, 0.1))
                    makeProcessor();
                prepare (messageRng);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (pick (messageRng, 0, 300)));
        }
    }

    const int id;
    const juce::File root;
    Rng audioRng, messageRng, autosaveRng;
    CallClock& audioClock;
    CallClock& messageClock;
    CallClock& autosaveClock;
    Failures& failures;
    const Clock::time_point end;

    std::mutex hostLock;
    // Held while an instance is replaced: no host calls into an instance it is deleting.
    std::mutex instanceLock;
    std::unique_ptr<Speaker_KorvanesAudioProcessor> processor;
    // Set while the lock is held, read by the audio thread under it.
    double rate = 44100.0;
    int announced = 512;
    int inputs = 2, outputs = 2;
    std::atomic<long> burstsPlayed { 0 };
    std::thread audio, message, autosave;
};

//==============================================================================
// Changes the library's files under the running processors: whole rewrites, in-place
// rewrites of the same size, truncation, deletion and re-creation, garbage, files of other
// rates, lengths and channel counts, and things that are not regular files.
class FileChurn
{
public:
    FileChurn (const juce::File& root, uint64_t seed, Clock::time_point end) : root (root), rng (seed), end (end) {}

    void run()
    {
        const auto names = fixture::libraryFileNames();
        const char* const folders[] = { "44100", "48000", "96000" };
        while (Clock::now() < end)
        {
            const auto file = root.getChildFile ("IRs_Korvanes").getChildFile (oneOf (rng, folders)).getChildFile (names[pick (rng, 0, names.size() - 1)]);
            change (file);
            ++changes;
            std::this_thread::sleep_for (std::chrono::milliseconds (pick (rng, 0, 30)));
        }
    }

    std::atomic<long> changes { 0 };
    bool longFiles = false;

private:
    juce::MemoryBlock someWav()
    {
        static const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0, 8000.0 };
        static const int bits[] = { 16, 24, 32 };
        const int channels = chance (rng, 0.8) ? 1 : pick (rng, 2, 3);
        // Long files (up to the longest a response may be, once resampled) only in long
        // runs: every instance keeps its convolvers ready for the longest file in the
        // library, which at a million samples is a quarter of a gigabyte apiece.
        const bool longFile = longFiles && chance (rng, 0.05);
        const int length = longFile ? pick (rng, 20000, 60000) : chance (rng, 0.05) ? pick (rng, 3000, 8000) : pick (rng, 1, 3000);
        juce::AudioBuffer<float> response (channels, length);
        const float level = chance (rng, 0.05) ? 0.0f : 1.0f;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                response.setSample (ch, i, level * uniform (rng, -1.0f, 1.0f) * std::exp (-8.0f * (float) i / (float) length));
        return fixture::wavBytes (response, oneOf (rng, rates), oneOf (rng, bits));
    }

    void change (const juce::File& file)
    {
        const auto path = file.getFullPathName();
        switch (pick (rng, 0, 9))
        {
            case 0:
            case 1: // saved by an editor: replaced whole
                replace (file, someWav());
                break;
            case 2: // rewritten in place, at the same size where it has one
            {
                auto bytes = someWav();
                // Only over a regular file: writing into a FIFO left there would wait for
                // a reader for good.
                struct stat info;
                if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
                    break;
                if (FILE* f = std::fopen (path.toRawUTF8(), "r+b"))
                {
                    std::fwrite (bytes.getData(), 1, bytes.getSize(), f);
                    std::fclose (f);
                }
                break;
            }
            case 3: // cut short
                if (file.existsAsFile())
                    (void) ::truncate (path.toRawUTF8(), (off_t) pick (rng, 0, (int) file.getSize()));
                break;
            case 4: // deleted (a folder or FIFO too)
                (void) ::unlink (path.toRawUTF8());
                (void) ::rmdir (path.toRawUTF8());
                break;
            case 5: // garbage, or a WAV with damaged bytes
            {
                auto bytes = someWav();
                for (int k = pick (rng, 1, 20); k > 0; --k)
                    bytes[(size_t) pick (rng, 0, (int) bytes.getSize() - 1)] = (char) rng();
                replace (file, bytes);
                break;
            }
            case 6: // a header whose sizes claim far more than the file holds
            {
                auto bytes = someWav();
                const uint32_t huge = 0x7ffffff0u;
                if (bytes.getSize() > 44)
                {
                    std::memcpy ((char*) bytes.getData() + 4, &huge, 4);
                    std::memcpy ((char*) bytes.getData() + 40, &huge, 4);
                }
                replace (file, bytes);
                break;
            }
            case 7: // not a regular file
                (void) ::unlink (path.toRawUTF8());
                if (chance (rng, 0.5))
                    (void) ::mkfifo (path.toRawUTF8(), 0600);
                else
                    (void) ::mkdir (path.toRawUTF8(), 0700);
                break;
            default: // written slowly, as a copy over a network share arrives
            {
                const auto bytes = someWav();
                (void) ::unlink (path.toRawUTF8());
                (void) ::rmdir (path.toRawUTF8());
                if (FILE* f = std::fopen (path.toRawUTF8(), "wb"))
                {
                    const size_t half = bytes.getSize() / 2;
                    std::fwrite (bytes.getData(), 1, half, f);
                    std::fflush (f);
                    std::this_thread::sleep_for (std::chrono::milliseconds (pick (rng, 0, 20)));
                    std::fwrite ((const char*) bytes.getData() + half, 1, bytes.getSize() - half, f);
                    std::fclose (f);
                }
                break;
            }
        }
    }

    void replace (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        (void) ::unlink (file.getFullPathName().toRawUTF8());
        (void) ::rmdir (file.getFullPathName().toRawUTF8());
        const auto temp = file.getSiblingFile (".soak-" + file.getFileName());
        temp.replaceWithData (bytes.getData(), bytes.getSize());
        (void) std::rename (temp.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
    }

    const juce::File root;
    Rng rng;
    const Clock::time_point end;
};

// Standard output sent to /dev/null while it lives (the soak's own lines go to stderr).
class QuietStdout
{
public:
    QuietStdout()
    {
        std::fflush (stdout);
        std::cout.flush();
        saved = ::dup (1);
        const int null = ::open ("/dev/null", O_WRONLY);
        ::dup2 (null, 1);
        ::close (null);
    }
    ~QuietStdout()
    {
        BackgroundService::runAllNow();
        std::cout.flush();
        std::fflush (stdout);
        ::dup2 (saved, 1);
        ::close (saved);
    }

private:
    int saved = -1;
};

// What a processor plays for an impulse and silence after a fresh preparation, at 48 kHz
// in blocks of 256, from the default settings.
std::vector<float> impulseResponseOf (Speaker_KorvanesAudioProcessor& p, const juce::MemoryBlock& defaults)
{
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    p.setBusesLayout (stereo);
    p.setNonRealtime (false);
    p.setStateInformation (defaults.getData(), (int) defaults.getSize());
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    BackgroundService::runAllNow();

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    // What earlier blocks started falls silent.
    for (int i = 0; i < 40; ++i)
    {
        block.clear();
        p.processBlockBypassed (block, midi);
    }
    std::vector<float> out;
    for (int b = 0; b < 40; ++b)
    {
        block.clear();
        if (b == 0)
            block.setSample (0, 0, 0.5f), block.setSample (1, 0, 0.5f);
        p.processBlock (block, midi);
        BackgroundService::runAllNow();
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 256);
    }
    return out;
}
} // namespace

TEST (HostSoak, ProcessorsStayBoundedAndResponsiveUnderRandomHostTraffic)
{
    const double seconds = envNumber ("KORVANES_SOAK_SECONDS", 3.0);
    const auto seed = (uint64_t) envNumber ("KORVANES_SOAK_SEED", 1.0);
    const int numHosts = juce::jlimit (1, 16, (int) envNumber ("KORVANES_SOAK_HOSTS", 3.0));
    // Generous: sanitizers make every call many times slower than it is.
    // Under TSan an offline block that makes convolvers for a response of a million
    // samples has taken over 20 s on a loaded machine.
    const auto limitMs = (int64_t) envNumber ("KORVANES_SOAK_CALL_LIMIT_MS", 120000.0);
    std::fprintf (stderr, "host soak: %g s, seed %llu, %d hosts\n", seconds, (unsigned long long) seed, numHosts);

    const TempFolder root;
    fixture::writeLibrary (root.folder, 2000);

    // The processors' log lines go nowhere. Not through a captured std::cout: a string
    // stream is not safe for the several threads that write the lines at once.
    const QuietStdout quiet;
    Failures failures;
    Watchdog dog (limitMs);
    const auto end = Clock::now() + std::chrono::milliseconds ((int64_t) (seconds * 1000.0));
    {
        std::vector<std::unique_ptr<Host>> hosts;
        for (int h = 0; h < numHosts; ++h)
            hosts.push_back (std::make_unique<Host> (h, root.folder, seed * 1000 + (uint64_t) h, dog, failures, end));
        FileChurn churn (root.folder, seed * 7919, end);
        churn.longFiles = seconds > 10.0;

        for (auto& host : hosts)
            host->start();
        std::thread files ([&churn] { churn.run(); });
        files.join();
        for (auto& host : hosts)
            host->join();

        for (auto& host : hosts)
        {
            std::fprintf (stderr, "host soak: %ld blocks, %ld bypassed, %ld prepares, %ld instances, %ld states, %ld writes\n",
                         host->blocks.load(), host->bypassedBlocks.load(), host->prepares.load(), host->instances.load(),
                         host->states.load(), host->writes.load());
            EXPECT_GT (host->blocks.load(), 0);
        }
        std::fprintf (stderr, "host soak: %ld file changes\n", churn.changes.load());

        // Once the files are whole again, a soaked processor prepared anew plays what a
        // new one plays: nothing of the soak is left stuck in it.
        root.folder.getChildFile ("IRs_Korvanes").deleteRecursively();
        fixture::writeLibrary (root.folder, 2000);
        juce::MemoryBlock defaults;
        Speaker_KorvanesAudioProcessor fresh;
        fresh.getStateInformation (defaults);
        fresh.getEngine().setLibraryRoot (root.folder);
        const auto expected = impulseResponseOf (fresh, defaults);
        float peak = 0.0f;
        for (float s : expected)
            peak = std::max (peak, std::abs (s));
        ASSERT_GT (peak, 0.0f);
        for (auto& host : hosts)
        {
            const auto got = impulseResponseOf (host->getProcessor(), defaults);
            ASSERT_EQ (got.size(), expected.size());
            float worst = 0.0f;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max (worst, std::abs (got[i] - expected[i]));
            EXPECT_LE (worst, 1.0e-5f * peak);
        }
    }

    EXPECT_EQ (failures.count.load(), 0);
    for (const auto& text : failures.texts)
        ADD_FAILURE() << text;
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
