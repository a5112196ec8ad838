#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "dsp/AlignedBuffer.h"
#include "dsp/PartitionedConvolver.h"
#include "engine/DiagnosticLog.h"
#include "engine/EcoLengthCertificate.h"
#include "engine/IRLibrary.h"
#include "engine/SoundingResponses.h"

// The impulse-response engine: the combined response IRsum, the two loaded microphone
// responses, the folder they are read from, and the convolvers that play them. One per
// processor.
//
// How IRsum is played. IRsum is 6 (g1 h1 + g2 h2), shaped in eco mode, where the gains
// come from the balance, the switches and solo. The engine plays exactly that, but keeps
// the two microphones apart: one zero-latency partitioned convolver holds both
// responses (each shaped as IRsum is) and weights the input by each gain. A rebuild that
// only changes the gains (balance, on/off, solo) changes them from the next sample on, so
// every block is convolved with its own response and what earlier blocks started keeps
// sounding whole, however often the gains change. A rebuild that changes a response (a
// load, eco mode, a new eco length) starts another convolver, and the earlier ones play
// out their tails (see SoundingResponses).
//
// Realtime use (setRealtime (true), as the processor does in a host): every operation the
// audio thread calls (loadMicIR, createIRsum, process, takeReloads, followHost (true))
// allocates nothing, takes no lock and makes no system call; files, memory and console
// output are handled on a background thread (BackgroundService). Otherwise (tools, tests,
// offline rendering, and a host's offline blocks after followHost (false), which itself
// waits for the background thread) the engine works synchronously on the calling thread.
class IREngine
{
public:
    IREngine();
    ~IREngine();

    IREngine (const IREngine&) = delete;
    IREngine& operator= (const IREngine&) = delete;

    // ---- convolution ---------------------------------------------------------------
    // Convolves the block's first numInputChannels channels (clamped to the channels the
    // buffer has) with IRsum, without latency. The result has max(IRsum channels,
    // numInputChannels) channels (so one channel once a response exists and no input is
    // given) and as many samples as the input. The convolvers are stereo: channels beyond
    // the first two come out silent.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& buffer, int numInputChannels);
    // The same into a buffer the caller keeps, resized without reallocating where it can.
    // The result buffer must not be the input buffer.
    void process (const juce::AudioBuffer<float>& buffer, int numInputChannels, juce::AudioBuffer<float>& result);
    // The same on raw channels; an output may be the memory of its input.
    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples);

    // For a host that bypasses processing (every bypassed block calls it): what the
    // blocks before started falls silent at once and does not sound when processing
    // resumes; the convolvers' memory is cleared one convolver a call.
    void forgetInput() noexcept { sounding.forgetAll(); }

    // Plays channel 0 of response alone, at gain 1, from the next sample on (the earlier
    // response's tail plays out).
    void prepareConvolution (const juce::AudioBuffer<float>& response);

    // Makes the convolvers and working memory for responses of up to responseLength
    // samples (or the longest the library holds) at this block length, so that loads and
    // rebuilds allocate nothing on the audio thread. Not while a block may run.
    void reserveConvolution (int blockLength, int responseLength);

    // ---- realtime use --------------------------------------------------------------
    // Realtime: log lines are queued, files and memory are handled in the background.
    // Not while a block may run.
    void setRealtime (bool realtime);
    bool isRealtime() const noexcept { return realtime; }
    // On the audio thread at a block's start, for a host that switches between live and
    // offline processing without preparing again (an LV2 host's freewheeling export):
    // offline, the engine works synchronously, so that nothing waits on the background
    // thread's pace; live again, the background work resumes. Going offline waits for a
    // round of background work under way and does what was left of it (offline, the
    // host does not wait on the clock); going live allocates nothing and takes no lock.
    // Live needs an engine made realtime by setRealtime; without that it stays offline.
    void followHost (bool live);
    // One round of the background work, on the calling thread.
    void serviceNow();
    DiagnosticLog& getLog() noexcept { return log; }

    // At the start of every block on the audio thread: takes the response copies read in
    // the background, and returns the microphones whose last load turned out to be served
    // from a stale copy (or from none) and should load again (bit 0 Mic 1, bit 1 Mic 2).
    int takeReloads() noexcept;

    // ---- response library ----------------------------------------------------------
    // Makes the rate folder for sampleRate the IR location and logs it, then reads that
    // folder's responses ahead (at the session rate), so that a load only takes a copy.
    void updateIRLocation (double sampleRate);
    // Loads the response of microphone mic (1 or 2) for the given settings into micIRs;
    // any other mic number is ignored. A file that cannot be loaded leaves two zero
    // samples and a log line; realtime, a file not read yet leaves silence until the
    // background thread has read it (takeReloads).
    void loadMicIR (int mic, float position, float distance, float centre45);
    // Reads and normalises one file at its own rate; 1 channel of 2 zero samples and a log
    // line on failure.
    static juce::AudioBuffer<float> readIRFile (const juce::String& path);
    static juce::String irFileName (float position, float distance, float centre45);
    static juce::String rateFolderName (double sampleRate);

    static constexpr int maxIRFileSamples = IRLibrary::maxFileSamples;
    static constexpr int maxIRFileChannels = IRLibrary::maxFileChannels;

    // The folder that holds "IRs_Korvanes": the binary's folder or the installed library
    // (LibraryLocation) unless set here (tests and tools point it elsewhere). An empty
    // File restores the default.
    void setLibraryRoot (const juce::File& folderHoldingLibrary);
    const IRLibrary& getLibrary() const noexcept { return library; }
    // Microphone loads since construction that gave a usable response.
    int getNumResponsesLoaded() const noexcept { return responsesLoaded; }

    // ---- combined response ---------------------------------------------------------
    void createIRsum (float mic1On, float mic2On, float solo1, float solo2, float balance, int blockLength, float eco);
    void mixMicIRs (const std::array<juce::AudioBuffer<float>, 2>& responses, float mic1On, float mic2On, float solo1,
                    float solo2, float balance);
    // Gives IRsum its final length, eco shape and level for blocks of blockLength.
    void fitIRsumLength (int blockLength, float eco);

    // Smallest and largest lengths IRsum is padded to. The upper bound only matters for
    // absurd block lengths; responses read from files stay far below it.
    static constexpr int minTransformSize = 32;
    static constexpr int maxTransformSize = 1 << 25;

    // ---- read access for the processor, tools and tests ----------------------------
    // The combined response of the last rebuild. A rebuild in normal mode only hands the
    // microphones' responses and gains over (the convolver plays them apart) and builds
    // IRsum when it is first asked for, here, from the responses it was rebuilt with; one
    // in eco mode mixes and measures them (unless the last one proves the eco length
    // unchanged, EcoLengthCertificate, and then it waits as in normal mode), and fades and
    // levels IRsum here. Not on the audio thread, nor while another thread processes: a
    // lazy build writes the state a rebuild writes.
    const juce::AudioBuffer<float>& getIRsum() const;
    const juce::AudioBuffer<float>& getMicIR (int index) const noexcept;
    const juce::String& getIRLocation() const noexcept { return library.getLocation(); }
    // The largest transform of the convolver that plays the current response (0 before one).
    int getFFTSize() const noexcept;
    // The block length IRsum was last built for (0 before the first build).
    int getBuiltBlockLength() const noexcept { return builtBlockLength; }
    // True while IRsum was last fitted in eco mode.
    bool isEcoResponse() const noexcept { return ecoResponse; }
    // The convolver of the current response, null before one.
    const PartitionedConvolver* getPartitionedConvolver() const noexcept { return sounding.getCurrent(); }
    // How many convolvers are sounding now: the current one and tails still playing out.
    int getNumSoundingConvolvers() const noexcept { return sounding.getNumSounding(); }
    // The eco length of the responses the current convolver plays, 0 outside eco mode.
    int getPlayedEcoLength() const noexcept { return playingEco ? playingEcoLength : 0; }
    const SoundingResponses& getSoundingResponses() const noexcept { return sounding; }
    // True while a response change waits for a convolver (realtime, all busy).
    bool isHandOverPending() const noexcept { return handOverPending; }

private:
    // Working memory of a rebuild: IRsum and the two eco-shaped responses, each of
    // capacity samples. Made off the audio thread and swapped in whole.
    struct Workspace
    {
        int capacity = 0;
        AlignedBuffer irsum, shapedA, shapedB;
        bool make (int samples);
    };

    // Whether the workspace holds samples; if not and not realtime, makes one that does.
    bool ensureWorkspace (int samples);
    // Makes a workspace for samples now (allocates) and takes it.
    bool growWorkspace (int samples);
    // Takes a larger workspace, IRsum moved into it; returns the one it replaces.
    std::unique_ptr<Workspace> adoptWorkspace (std::unique_ptr<Workspace> larger) noexcept;
    // The workspace size that holds the longest response padded for a block.
    static int workspaceFor (int longest, int blockLength) noexcept;
    void referToIRsum (int samples) noexcept;
    // The two halves of fitIRsumLength: the final length (and eco length), -1 without a
    // workspace; then the zeros, eco fade and level that make IRsum that long.
    int findIRsumLength (int blockLength, float eco);
    void shapeIRsum (int samples);
    void handOver();
    void buildPendingIRsum();
    // Keeps a rebuild's arguments and the responses it meets for a lazy IRsum.
    void deferMix (float mic1On, float mic2On, float solo1, float solo2, float balance, float eco, int blockLength);
    void configureOnFirstUse();
    void serviceRound (bool unlessPaused);
    int longestResponse() const noexcept;

    // Combined and loaded responses. micIRs refer to the library's copies (or to silence).
    juce::AudioBuffer<float> IRsum;
    std::array<juce::AudioBuffer<float>, 2> micIRs;
    IRLibrary library;

    // What each microphone was last loaded from: the copy it refers to, its key, the
    // load's number and whether the background thread has yet to confirm it (realtime).
    std::array<IRLibrary::Response*, 2> micResponses {};
    std::array<int, 2> micKeys { { -1, -1 } };
    std::array<uint32_t, 2> micLoads {};
    std::array<bool, 2> micUnconfirmed {};
    AlignedBuffer silence; // two zero samples, what a failed load refers to
    int responsesLoaded = 0;

    // The convolvers, what the current one was made from, and its pending hand-over.
    SoundingResponses sounding;
    bool responsesChanged = true; // a load since the current convolver was made
    bool handOverPending = false;
    int64_t handOverWaited = 0;         // samples played since a pending hand-over was refused
    int64_t maxHandOverWait = 4800;     // samples it may wait for a spare convolver
    bool playingEco = false;
    int playingEcoLength = 0;
    float gains[2] = {};
    int ecoLength = 0; // of the last fit in eco mode
    // The last eco search of the loaded responses' mix, and the proof it lends later rebuilds.
    EcoLengthCertificate::Search ecoSearch;
    EcoLengthCertificate ecoCertificate;

    // A deferred rebuild's arguments (normal mode, or eco mode whose length stands) and the
    // responses it met, until IRsum is asked for.
    struct PendingMix
    {
        bool pending = false;
        float mic1On = 0, mic2On = 0, solo1 = 0, solo2 = 0, balance = 0, eco = 0;
        int blockLength = 0;
        std::array<juce::AudioBuffer<float>, 2> responses; // referring to the library's copies
        std::array<IRLibrary::Response*, 2> held {};
    };
    PendingMix pendingMix;
    int irsumChannels = 0; // of IRsum once built (its channel count never depends on the mix)
    int pendingShapeLength = -1; // an eco rebuild's final length, until IRsum is asked for

    std::unique_ptr<Workspace> workspace;
    std::atomic<Workspace*> freshWorkspace { nullptr }; // made in the background, taken by the audio thread
    std::atomic<Workspace*> oldWorkspace { nullptr };   // given back to be freed
    // The capacity of the workspace in use, for the background thread, which must not
    // look at the workspace the audio thread may be swapping.
    std::atomic<int> workspaceCapacity { 0 };

    DiagnosticLog log;
    std::mutex serviceLock; // the background work against updateIRLocation and reserveConvolution
    bool realtime = false;
    bool registered = false;
    std::atomic<bool> servicePaused { false }; // registered, but the host processes offline
    bool configured = false;
    int blockSize = 512;
    int reservedLength = 0;
    int builtBlockLength = 0;
    bool ecoResponse = false;
    int64_t lastFullCheck = 0;
};
