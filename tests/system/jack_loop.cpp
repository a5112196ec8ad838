// A JACK client of the system test's own: plays a WAV file into another client's input
// ports and records that client's output ports into a WAV file, sample-synchronously
// (both happen in the same process callbacks, starting in the same cycle).
//
//   jack_loop CLIENT IN.wav OUT.wav [TAIL_SECONDS]
//
// The server is the one JACK_DEFAULT_SERVER names. Exits non-zero on any failure or when
// the recording does not complete within a bounded time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Main prepares everything first: it loads the whole input into memory, sizes the recording,
// registers ports, activates the client and wires it to the target. The process callback then does
// the audio work, using one position as both the read index into the signal and the write index
// into the recording. Main starts it with the running flag, polls the position until it reaches
// the recording's length or a deadline passes, closes the client, and only then writes the file.
constexpr int numChannels = 2;

// Shared by main and JACK's process thread. The buffers and ports are set up before activation, so
// afterwards only the two atomics coordinate the threads.
struct Loop
{
    jack_client_t* client = nullptr;
    jack_port_t* outs[numChannels] {};
    jack_port_t* ins[numChannels] {};
    juce::AudioBuffer<float> signal;
    juce::AudioBuffer<float> recording;
    std::atomic<bool> running { false };
    // Next sample index to play and record; only the callback advances it.
    std::atomic<int> position { 0 };
};

int process (jack_nframes_t numFrames, void* arg)
{
    auto& loop = *static_cast<Loop*> (arg);
    const auto frames = (int) numFrames;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Port buffers may hold old data, so silence is written first. This covers the early
        // returns below and the tail of a partly used last cycle.
        auto* out = static_cast<float*> (jack_port_get_buffer (loop.outs[ch], numFrames));
        std::fill (out, out + frames, 0.0f);
    }

    if (! loop.running.load())
        return 0;

    const auto start = loop.position.load();
    const auto total = loop.recording.getNumSamples();
    // The last cycle may be partial: with total 96000, start 95800 and 256 frames, count is 200.
    // Once everything is recorded it is 0 and the callback only outputs silence.
    const auto count = std::min (frames, total - start);

    if (count <= 0)
        return 0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (loop.outs[ch], numFrames));
        const auto* in = static_cast<const float*> (jack_port_get_buffer (loop.ins[ch], numFrames));
        // A mono input has only channel 0, so min (1, 0) feeds it to both outputs.
        const auto sourceChannel = std::min (ch, loop.signal.getNumChannels() - 1);

        for (int i = 0; i < count; ++i)
        {
            const auto index = start + i;
            // Past the end of the signal, silence is played while recording goes on, which
            // captures the target's tail.
            out[i] = index < loop.signal.getNumSamples() ? loop.signal.getSample (sourceChannel, index) : 0.0f;
        }

        loop.recording.copyFrom (ch, start, in, count);
    }

    // Stored after the copies, so when main sees the total, the samples are already in the
    // recording.
    loop.position.store (start + count);
    return 0;
}

std::vector<std::string> portsOf (jack_client_t* client, const std::string& clientName, unsigned long flags)
{
    std::vector<std::string> names;

    // The pattern is a regular expression anchored at the start, matching ports whose full name
    // begins with the client name and a colon. A null result means no match and gives an empty
    // list.
    if (const char** ports = jack_get_ports (client, ("^" + clientName + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, flags))
    {
        for (int i = 0; ports[i] != nullptr; ++i)
            names.emplace_back (ports[i]);

        jack_free (ports);
    }

    return names;
}

int fail (const char* message)
{
    std::fprintf (stderr, "jack_loop: %s\n", message);
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
        return fail ("usage: jack_loop CLIENT IN.wav OUT.wav [TAIL_SECONDS]");

    const std::string target = argv[1];
    const juce::File inFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const juce::File outFile (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
    const double tailSeconds = argc > 4 ? std::atof (argv[4]) : 1.0;

    Loop loop;
    juce::WavAudioFormat wav;

    {
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (inFile.createInputStream().release(), true));

        if (reader == nullptr || reader->lengthInSamples <= 0)
            return fail ("cannot read the input WAV");

        loop.signal.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&loop.signal, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    jack_status_t status {};
    loop.client = jack_client_open ("korvanes-loop", JackNoStartServer, &status);

    if (loop.client == nullptr)
        return fail ("cannot connect to the JACK server");

    const auto rate = (double) jack_get_sample_rate (loop.client);
    // One second of signal at 48000 Hz with the default tail gives 48000 + 48000 = 96000 samples.
    // It is allocated here because the callback must not allocate.
    loop.recording.setSize (numChannels, loop.signal.getNumSamples() + (int) (tailSeconds * rate));
    loop.recording.clear();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto index = std::to_string (ch + 1);
        loop.outs[ch] = jack_port_register (loop.client, ("play_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        loop.ins[ch] = jack_port_register (loop.client, ("record_" + index).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

        if (loop.outs[ch] == nullptr || loop.ins[ch] == nullptr)
            return fail ("cannot register ports");
    }

    // Must be set before activation; from then on the callback can run at any moment with this
    // pointer.
    jack_set_process_callback (loop.client, process, &loop);

    if (jack_activate (loop.client) != 0)
        return fail ("cannot activate the client");

    const auto targetInputs = portsOf (loop.client, target, JackPortIsInput);
    const auto targetOutputs = portsOf (loop.client, target, JackPortIsOutput);

    if ((int) targetInputs.size() < numChannels || (int) targetOutputs.size() < numChannels)
    {
        jack_client_close (loop.client);
        return fail ("the target client lacks two input and two output ports");
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // Our outputs feed the target's inputs and its outputs feed ours. JACK is asked for our
        // own port names because it may have changed the client name to keep it unique.
        if (jack_connect (loop.client, jack_port_name (loop.outs[ch]), targetInputs[(size_t) ch].c_str()) != 0
            || jack_connect (loop.client, targetOutputs[(size_t) ch].c_str(), jack_port_name (loop.ins[ch])) != 0)
        {
            jack_client_close (loop.client);
            return fail ("cannot connect to the target's ports");
        }
    }

    // Connections take effect within a cycle or two; start well after that.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    loop.running.store (true);

    const auto total = loop.recording.getNumSamples();
    // Four times the real duration plus five seconds: 96000 samples at 48000 Hz give 2000 * 4 +
    // 5000 = 13000 ms.
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds ((int) (1000.0 * total / rate) * 4 + 5000);

    while (loop.position.load() < total && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    loop.running.store (false);
    // Closing ends the callbacks, so the recording can be read below without a race.
    jack_client_close (loop.client);

    if (loop.position.load() < total)
        return fail ("the recording did not complete in time");

    // JUCE's file stream appends to an existing file, so an old one has to go first.
    outFile.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (outFile.createOutputStream().release(),
                                                                         rate, numChannels, 32, {}, 0));

    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (loop.recording, 0, total))
        return fail ("cannot write the output WAV");

    return 0;
}
