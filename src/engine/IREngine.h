#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "dsp/AlignedBuffer.h"
#include "dsp/FFTPlan.h"
#include "dsp/PartitionedConvolver.h"
#include "engine/IRFileCache.h"

// The impulse-response engine: the FFT convolver's state, the combined response IRsum,
// the two loaded microphone responses and the folder they are read from. One per
// processor; every operation except updateIRLocation runs on the audio thread.
//
// Two convolvers play IRsum. In normal mode a partitioned convolver gives the exact linear
// convolution at a cost that grows slowly with the response; in eco mode the single
// transform of the whole (shortened) response, with its wrap-around, is the sound of that
// mode. After a rebuild the convolvers of earlier responses keep playing out what earlier
// blocks started, until a rebuild to a shorter IRsum cuts every tail.
class IREngine
{
public:
    IREngine();
    ~IREngine();

    IREngine (const IREngine&) = delete;
    IREngine& operator= (const IREngine&) = delete;

    // ---- convolution ---------------------------------------------------------------
    // Convolves the block's first numInputChannels channels with IRsum (no latency). The result has max(IRsum channels, numInputChannels) channels (so one
    // channel once a response exists and no input is given) and as many samples as the
    // input. numInputChannels is clamped to the channels the buffer really has.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& buffer, int numInputChannels);
    // The same into a buffer the caller keeps, resized without reallocating where it can.
    // The result buffer must not be the input buffer.
    void process (const juce::AudioBuffer<float>& buffer, int numInputChannels, juce::AudioBuffer<float>& result);

    juce::AudioBuffer<float> convolve (const juce::AudioBuffer<float>& input, int numResponseChannels,
                                       int responseLength, int numInputChannels);
    void convolve (const juce::AudioBuffer<float>& input, int numResponseChannels, int responseLength,
                   int numInputChannels, juce::AudioBuffer<float>& output);

    // Hands a copy of IRsum to the convolver of its mode (see fitIRsumLength): in normal
    // mode channel 0 goes to a partitioned convolver, in eco mode every channel's spectrum
    // is computed for convolve. The convolvers of earlier responses keep sounding.
    void prepareConvolution (const juce::AudioBuffer<float>& response);

    // Sets up the partitioned convolvers' memory and transforms for responses of up to
    // responseLength samples at this block length, so that rebuilds within those limits
    // allocate nothing on the audio thread. Not while process or a rebuild may run.
    void reserveConvolution (int blockLength, int responseLength);

    // The partitioned convolvers of normal mode: the current one and the earlier ones whose
    // tails may still sound. More rebuilds within one response's length than this cut the
    // oldest tail.
    static constexpr int maxSoundingResponses = 8;

    // ---- response library ----------------------------------------------------------
    // Points irLocation at the rate folder for sampleRate and logs it, then reads that
    // folder's responses ahead, so that loadMicIR copies them while their files are unchanged.
    void updateIRLocation (double sampleRate);
    // Reads the response of microphone mic (1 or 2) for the given settings into micIRs.
    // Any other mic number is ignored.
    void loadMicIR (int mic, float position, float distance, float centre45);
    // Reads and normalises one response file; 1 channel of 2 zero samples on failure.
    static juce::AudioBuffer<float> readIRFile (const juce::String& path);
    // The file name for a microphone's settings, e.g. "Korvane JJ CENTRE45 0.wav".
    static juce::String irFileName (float position, float distance, float centre45);
    // The rate folder ("44100/", "48000/" or "96000/") used at sampleRate.
    static juce::String rateFolderName (double sampleRate);

    // Longest response a file may hold, per channel, and the most channels it may have;
    // anything larger is treated as a file that cannot be loaded. 2^20 samples is about
    // 21.8 s at 48 kHz, far beyond any cabinet response, and keeps a corrupt length field
    // from turning into a huge allocation on the audio thread.
    static constexpr int maxIRFileSamples = 1 << 20;
    static constexpr int maxIRFileChannels = 8;

    // The folder that holds "IRs_Korvanes": the executable's folder unless set here
    // (tests and tools point it elsewhere). An empty File restores the default.
    void setLibraryRoot (const juce::File& folderHoldingLibrary);
    // The responses read ahead from the current rate folder.
    const IRFileCache& getFileCache() const noexcept { return fileCache; }
    // How many microphone loads since construction gave a usable response (not the
    // two-sample silence of a failed load). Read it where the loads run, or after them.
    int getNumResponsesLoaded() const noexcept { return numResponsesLoaded; }

    // ---- combined response ---------------------------------------------------------
    void createIRsum (float mic1On, float mic2On, float solo1, float solo2, float balance,
                      int blockLength, float eco);
    void mixMicIRs (const std::array<juce::AudioBuffer<float>, 2>& responses, float mic1On, float mic2On,
                    float solo1, float solo2, float balance);
    void fitIRsumLength (int previousLength, int blockLength, float eco);

    // Smallest and largest transform sizes the engine builds IRsum for. The upper bound
    // only matters for absurd block lengths; responses read from files stay far below it.
    static constexpr int minTransformSize = 32;
    static constexpr int maxTransformSize = 1 << 25;

    // ---- read access for the processor, tools and tests ----------------------------
    const juce::AudioBuffer<float>& getIRsum() const noexcept { return IRsum; }
    const juce::AudioBuffer<float>& getMicIR (int index) const noexcept;
    const juce::AudioBuffer<float>& getOverlapBuffer() const noexcept { return overlapBuffer; }
    const juce::String& getIRLocation() const noexcept { return irLocation; }
    int getFFTSize() const noexcept { return fftSetup.getSize(); }
    // The block length IRsum was last built for (0 before the first build).
    int getBuiltBlockLength() const noexcept { return builtBlockLength; }
    // True while IRsum was last fitted in eco mode (the single transform plays it).
    bool isEcoResponse() const noexcept { return ecoResponse; }
    // The partitioned convolver of the current response, null in eco mode or before one.
    const PartitionedConvolver* getPartitionedConvolver() const noexcept;
    // How many convolvers are sounding now: the current one and tails still playing out.
    int getNumSoundingConvolvers() const noexcept;

private:
    void releaseConvolution();
    bool ensureWorkspace (int transformSize, int numInputSpectra, int numOutputChannels);
    void preparePartitioned (const juce::AudioBuffer<float>& response);
    void processPartitioned (const juce::AudioBuffer<float>& buffer, int numInputs, juce::AudioBuffer<float>& result);
    void addTails (juce::AudioBuffer<float>& result, int numSamples);
    void drainOverlap (juce::AudioBuffer<float>& result, int numSamples);
    void cutTails();

    // Convolver state.
    std::unique_ptr<AlignedBuffer[]> irSpectra;
    int numIRSpectra = 0;
    juce::AudioBuffer<float> overlapBuffer;
    // The single transform's setup and work area, of the size getFFTSize() reports.
    FFTPlan fftSetup;

    // Combined and loaded responses.
    juce::AudioBuffer<float> IRsum;
    std::array<juce::AudioBuffer<float>, 2> micIRs;
    juce::String irLocation;
    // Decoded copies of irLocation's files, filled by updateIRLocation.
    IRFileCache fileCache;

    // Not part of the response state: where the library lies, the block length of the
    // last rebuild, the size the response spectra were computed for (0 while they are
    // missing or incomplete), how far the response reaches (its last non-zero sample plus
    // one), and working memory kept between blocks so that ordinary blocks do not
    // allocate.
    juce::File libraryRoot;
    int numResponsesLoaded = 0;
    int builtBlockLength = 0;
    int irSpectrumSize = 0;
    int irReach = 0;
    struct Workspace;
    struct WorkspaceDeleter { void operator() (Workspace*) const noexcept; };
    std::unique_ptr<Workspace, WorkspaceDeleter> workspace;

    // Normal mode's convolvers (see maxSoundingResponses), which one plays the current
    // response (-1: none), when each was retired (to cut the oldest first), and whether
    // IRsum was last fitted in eco mode.
    std::array<PartitionedConvolver, maxSoundingResponses> partitioned;
    std::array<int64_t, maxSoundingResponses> retiredAt {};
    int64_t retirements = 0;
    int currentPartitioned = -1;
    int partitionedChannels = 2;
    int64_t overlapDrained = 0; // samples of overlapBuffer played out since convolve last ran
    bool ecoResponse = false;
};
