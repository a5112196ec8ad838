#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// The cabinet library: where it lies ("IRs_Korvanes/<rate>/" beside the binary, else in
// the installed library, or under a root set here; see LibraryLocation), which file a microphone's settings name, and the responses of the
// current rate folder, read, screened, brought to the session rate and normalised ahead of
// time, so that a load on the audio thread never touches a file.
//
// Every name a microphone's settings can produce (a position word or none, with the tilt
// mark or not, and a distance suffix or none) is one of numKeys keys; a load finds its
// response by key, without building a path.
//
// Realtime use. The audio thread owns the table of responses and the references that
// loads take on them; it never allocates, frees, locks or calls the system. A background
// thread (refresh, publish, collectRetired) checks the files of recent loads, and every
// file held now and then, reads what changed or is loaded unread, and hands the new copies to
// the audio thread, which takes them at the start of a block (takeFreshCopies). checkLoad
// then tells whether a load was served from a copy that turned out to be stale (or from
// none), so that it can be served again. Copies the audio thread no longer needs go back
// to the background thread to be freed.
//
// Non-realtime use (tools, tests, offline rendering): a load checks its file and reads it
// again at once if it changed.
//
// Threads: open only while no block runs and no background call runs; the background
// calls on one thread at a time; the audio-thread calls on the audio thread.
class IRLibrary
{
public:
    static constexpr int numKeys = 28;

    // Longest response a file may hold, per channel (at the session rate, after
    // resampling), and the most channels it may have; anything larger is a file that
    // cannot be loaded. 2^20 samples is about 21.8 s at 48 kHz, far beyond any cabinet
    // response, and keeps a corrupt length field from turning into a huge allocation.
    static constexpr int maxFileSamples = 1 << 20;
    static constexpr int maxFileChannels = 8;
    // Read ahead up to this many bytes of samples; files beyond are read when first loaded.
    static constexpr size_t defaultReadAheadBytes = (size_t) 64 << 20;

    // What a file is on disk; equal stamps mean an unchanged file. The change time is part
    // of it: no one can set it back, so a file rewritten in place with its size and
    // modification time restored still counts as changed.
    struct Stamp
    {
        bool isFile = false;
        int64_t size = 0;
        int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        int64_t changedSeconds = 0, changedNanoseconds = 0;
        uint64_t device = 0, inode = 0;

        bool operator== (const Stamp& other) const noexcept;
        static Stamp of (const juce::String& path);
    };

    // One file's response as the library keeps it.
    struct Response
    {
        juce::AudioBuffer<float> samples; // normalised, at the session rate; 1 channel of 2 zeros when unusable
        bool usable = false;
        Stamp stamp;
        // Read so soon after the file last changed, on a file system that keeps whole
        // seconds (or two), that a later change could leave the same stamp.
        bool racy = false;
        uint64_t contentHash = 0; // of the samples, to tell a read that found nothing new
        uint32_t version = 0;     // of its key: later copies have higher numbers
        int holders = 0;      // the audio thread's references
    };

    explicit IRLibrary (size_t readAheadBytes = defaultReadAheadBytes);
    ~IRLibrary();

    IRLibrary (const IRLibrary&) = delete;
    IRLibrary& operator= (const IRLibrary&) = delete;

    // ---- names -------------------------------------------------------------------
    static int keyFor (float position, float distance, float centre45) noexcept;
    static juce::String fileNameOfKey (int key);
    // The file name for a microphone's settings, e.g. "Korvane JJ CENTRE45 0.wav".
    static juce::String fileName (float position, float distance, float centre45);
    // The rate folder ("44100/", "48000/" or "96000/") used at sampleRate.
    static juce::String rateFolderName (double sampleRate);

    // Reads, screens and normalises one file, brought to sessionRate unless that is not
    // a positive finite rate (then the file's own rate is kept). False when the file
    // cannot be used. Never writes anything to standard output.
    static bool decode (const juce::String& path, double sessionRate, juce::AudioBuffer<float>& result);

    // ---- where, and the read-ahead (not on the audio thread) -------------------------
    // The folder that holds "IRs_Korvanes": the binary's folder or the installed library
    // (LibraryLocation) unless set here (tests and tools point it elsewhere). An empty
    // File restores the default.
    void setRoot (const juce::File& folderHoldingLibrary);
    // Points at the rate folder for sampleRate and reads its files ahead, keeping copies
    // of unchanged files from before.
    void open (double sampleRate);
    const juce::String& getLocation() const noexcept { return location; }
    double getSessionRate() const noexcept { return sessionRate; }
    juce::String pathOf (int key) const;
    void setRealtime (bool realtime) noexcept { isRealtime = realtime; }

    // The longest response (in samples) held or handed over since open.
    int getLongestResponse() const noexcept { return longest.load (std::memory_order_relaxed); }
    // Copies held in the table (usable or not) and their samples' bytes.
    int getNumHeld() const noexcept;
    size_t getHeldBytes() const noexcept;
    // Whether key's file is held usable in the table (for tests).
    bool holdsUsable (int key) const noexcept;

    // ---- the audio thread ----------------------------------------------------------
    // Marks a load of key and returns its sequence number. Non-realtime: the file is
    // checked now, and read again if it changed or was never read.
    uint32_t noteLoad (int key);
    // The response of key as held now, with a reference taken; null for a file not read
    // yet (realtime only). Give it back with release.
    Response* acquire (int key) noexcept;
    // Another reference to a copy already held (null is ignored).
    void addReference (Response* response) noexcept;
    void release (Response* response) noexcept;
    // The full path of key in UTF-8, for the log.
    std::string_view pathText (int key) const noexcept;

    // Takes the copies made in the background since the last call into the table.
    void takeFreshCopies() noexcept;

    // What the background thread found for load number `load` of key, which was served
    // the copy of version `served` (0 for none): not checked yet (or its fresh copy not
    // taken yet), confirmed, or stale (a newer copy is in the table now).
    enum class LoadCheck
    {
        pending,
        confirmed,
        stale
    };
    LoadCheck checkLoad (int key, uint32_t load, uint32_t served) const noexcept;

    // ---- the background thread -----------------------------------------------------
    // Checks the files of loads made since the last check (with checkAll, also every file
    // read before) and reads those that changed, or were never read and are loaded now.
    // The new copies wait for publish.
    void refresh (bool checkAll);
    void publish() noexcept;
    // Frees the copies the audio thread gave back.
    void collectRetired() noexcept;

private:
    Response* read (int key);
    void install (int key, Response* fresh) noexcept;
    void retire (Response* response) noexcept;
    void clearTable();
    void noteLength (int samples) noexcept;
    // Whether the file of key is not what it was when last read (or was never read).
    bool changedSinceRead (int key) const;
    // Notes a fresh read of key as its latest copy: its stamp, length and version.
    void noteRead (int key, const Response& fresh) noexcept;
    // Whether a fresh read holds what the latest copy of key holds; if so, notes its
    // stamp, so that the file counts as checked without a new copy.
    bool confirmsKnown (int key, const Response& fresh) noexcept;

    juce::File root;
    juce::String location;
    double sessionRate = 0.0;
    size_t readAheadBytes;
    bool isRealtime = false;

    std::array<juce::String, numKeys> paths;
    std::array<std::string, numKeys> pathTexts;

    // The audio thread's.
    std::array<Response*, numKeys> table {};

    // Handed over from the background thread, one per key.
    std::array<std::atomic<Response*>, numKeys> incoming {};
    std::atomic<bool> anyIncoming { false };

    // Given back by the audio thread: a ring of one writer and one reader.
    static constexpr size_t retiredCapacity = 512;
    std::array<Response*, retiredCapacity> retired {};
    std::atomic<size_t> retiredWritten { 0 }, retiredRead { 0 };

    // Loads, counted by the audio thread and checked by the background thread: the last
    // load checked, and the newest version made of each key.
    std::array<std::atomic<uint32_t>, numKeys> loads {};
    std::array<std::atomic<uint32_t>, numKeys> verified {};
    std::array<std::atomic<uint32_t>, numKeys> latestVersions {};
    // The background thread's (and open's).
    std::array<uint32_t, numKeys> versionsMade {};
    // What the last read of each key's file found.
    struct Known
    {
        bool read = false;
        bool leftOutForBudget = false; // by open: read at the first load
        Stamp stamp;
        bool racy = false;
        uint64_t contentHash = 0;
    };
    std::array<Known, numKeys> known {};
    std::array<Response*, numKeys> staged {};

    std::atomic<int> longest { 0 };
};
