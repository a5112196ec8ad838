#include "engine/IRLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/LibraryLocation.h"
#include "engine/RegularFile.h"
#include "engine/Resampler.h"
#include "engine/WavChunkScreen.h"

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace
{
// Truncates toward zero when the result is a representable int; NaN, infinity and
// values beyond the int range have no integer and give false.
bool truncateToInt (double value, int& result) noexcept
{
    if (! std::isfinite (value) || value <= -2147483649.0 || value >= 2147483648.0)
        return false;

    result = static_cast<int> (value);
    return true;
}

// The largest file that can hold a response the library accepts at its own rate (the
// longest, widest one in 32-bit samples, with room to spare for metadata). Files are read
// whole, and the reader allocates a metadata chunk's size, so nothing larger is read.
constexpr size_t maxFileBytes =
    (size_t) IRLibrary::maxFileSamples * IRLibrary::maxFileChannels * 4 + ((size_t) 1 << 20);

// Keys: a position word (or none) times a distance suffix (or none).
constexpr int numSuffixes = 4;
const char* const words[] = { "", "FRED45", "EDGE", "BBAE", "BETWEEN", "CENTRE", "CENTRE45" };
constexpr int bbae = 3;
static_assert (sizeof (words) / sizeof (words[0]) * numSuffixes == IRLibrary::numKeys);

const char* suffixOf (int word, int suffix) noexcept
{
    switch (suffix)
    {
        case 1: return " 0";
        case 2: return word == bbae ? "-half" : "-HALF";
        case 3: return "-1";
        default: return "";
    }
}

// File systems that keep times in whole seconds, or in two (FAT), give every change within
// that time the same stamp; a read this soon after the last change is confirmed by
// another. With a margin for a file server's clock.
constexpr int64_t racyMilliseconds = 3000;

int64_t wallClockMilliseconds() noexcept
{
    return juce::Time::currentTimeMillis();
}

// When the file last changed, from its stamp (its content, or its times set back).
int64_t changeMilliseconds (const IRLibrary::Stamp& stamp) noexcept
{
#if JUCE_WINDOWS
    return std::max (stamp.modifiedSeconds, stamp.changedSeconds); // kept in milliseconds there
#else
    const auto ms = [] (int64_t seconds, int64_t nanoseconds) { return seconds * 1000 + nanoseconds / 1000000; };
    return std::max (ms (stamp.modifiedSeconds, stamp.modifiedNanoseconds), ms (stamp.changedSeconds, stamp.changedNanoseconds));
#endif
}

// Whether the file system gave this stamp whole seconds (or two): then a later change within
// the same second can leave it as it is. Finer times tell every change apart.
bool hasCoarseTimes (const IRLibrary::Stamp& stamp) noexcept
{
#if JUCE_WINDOWS
    return stamp.modifiedSeconds % 1000 == 0; // kept in milliseconds there
#else
    return stamp.modifiedNanoseconds == 0 && stamp.changedNanoseconds == 0;
#endif
}

uint64_t hashOf (const IRLibrary::Response& r) noexcept
{
    // A word at a time (files run to tens of megabytes), with a shift that carries the
    // multiply's high bits back down.
    uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash] (uint32_t word)
    {
        hash = (hash ^ word) * 1099511628211ull;
        hash ^= hash >> 29;
    };
    mix (r.usable ? 1u : 0u);
    mix ((uint32_t) r.samples.getNumChannels());
    mix ((uint32_t) r.samples.getNumSamples());
    for (int ch = 0; ch < r.samples.getNumChannels(); ++ch)
    {
        const float* s = r.samples.getReadPointer (ch);
        for (int i = 0; i < r.samples.getNumSamples(); ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, s + i, sizeof (bits));
            mix (bits);
        }
    }
    return hash;
}

// What a copy costs the read-ahead's budget: a failed file's two zeros count as nothing.
size_t bytesOf (const IRLibrary::Response& r) noexcept
{
    return r.usable ? (size_t) r.samples.getNumChannels() * (size_t) r.samples.getNumSamples() * sizeof (float) : 0;
}
} // namespace

//==============================================================================
bool IRLibrary::Stamp::operator== (const Stamp& other) const noexcept
{
    return isFile == other.isFile && size == other.size && modifiedSeconds == other.modifiedSeconds
           && modifiedNanoseconds == other.modifiedNanoseconds && changedSeconds == other.changedSeconds
           && changedNanoseconds == other.changedNanoseconds && device == other.device && inode == other.inode;
}

IRLibrary::Stamp IRLibrary::Stamp::of (const juce::String& path)
{
    Stamp stamp;
    if (path.isEmpty())
        return stamp;

#if JUCE_WINDOWS
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                              : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    stamp.isFile = file.existsAsFile();
    if (stamp.isFile)
    {
        stamp.size = file.getSize();
        stamp.modifiedSeconds = file.getLastModificationTime().toMilliseconds();
        stamp.changedSeconds = file.getCreationTime().toMilliseconds();
    }
#else
    // One stat with the full times: JUCE's own file times are whole seconds on Linux, too
    // coarse to tell a file rewritten right after it was read.
    struct stat info;
    if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return stamp;

    stamp.isFile = true;
    stamp.size = (int64_t) info.st_size;
    stamp.device = (uint64_t) info.st_dev;
    stamp.inode = (uint64_t) info.st_ino;
 #if JUCE_MAC || JUCE_IOS
    stamp.modifiedSeconds = (int64_t) info.st_mtimespec.tv_sec;
    stamp.modifiedNanoseconds = (int64_t) info.st_mtimespec.tv_nsec;
    stamp.changedSeconds = (int64_t) info.st_ctimespec.tv_sec;
    stamp.changedNanoseconds = (int64_t) info.st_ctimespec.tv_nsec;
 #else
    stamp.modifiedSeconds = (int64_t) info.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = (int64_t) info.st_mtim.tv_nsec;
    stamp.changedSeconds = (int64_t) info.st_ctim.tv_sec;
    stamp.changedNanoseconds = (int64_t) info.st_ctim.tv_nsec;
 #endif
#endif

    return stamp;
}

//==============================================================================
IRLibrary::IRLibrary (size_t bytes) : readAheadBytes (bytes) {}

IRLibrary::~IRLibrary()
{
    clearTable();
    collectRetired();
    for (auto& pending : incoming)
        delete pending.exchange (nullptr);
    for (auto*& pending : staged)
    {
        delete pending;
        pending = nullptr;
    }
}

int IRLibrary::keyFor (float position, float distance, float centre45) noexcept
{
    int pos = 0;
    const bool hasPosition = truncateToInt (position, pos);
    int word = 0;
    if (hasPosition && pos >= 0 && pos <= 4)
        word = (pos == 4 && centre45 != 0.0f) ? 6 : pos + 1;

    int dist = 0;
    int suffix = 0;
    if (truncateToInt (distance, dist) && dist >= 0 && dist <= 2)
        suffix = dist + 1;

    return word * numSuffixes + suffix;
}

juce::String IRLibrary::fileNameOfKey (int key)
{
    if (key < 0 || key >= numKeys)
        return {};
    const int word = key / numSuffixes;
    return juce::String ("Korvane JJ ") + words[word] + suffixOf (word, key % numSuffixes) + ".wav";
}

juce::String IRLibrary::fileName (float position, float distance, float centre45)
{
    return fileNameOfKey (keyFor (position, distance, centre45));
}

juce::String IRLibrary::rateFolderName (double sampleRate)
{
    int rate = 0;
    if (truncateToInt (sampleRate, rate))
    {
        if (rate == 48000)
            return "48000/";
        if (rate == 96000)
            return "96000/";
    }
    return "44100/";
}

//==============================================================================
bool IRLibrary::decode (const juce::String& path, double targetRate, juce::AudioBuffer<float>& decoded)
{
    if (path.isEmpty())
        return false;

    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path)
                                                              : juce::File::getCurrentWorkingDirectory().getChildFile (path);

    // The reader parses a screened copy, so that it cannot meet a size the screen did not
    // see, nor wait on a FIFO.
    juce::MemoryBlock bytes;
    if (! readRegularFile (file, maxFileBytes, bytes)
        || ! WavChunkScreen::passes (bytes.getData(), bytes.getSize(), maxFileChannels))
        return false;
    WavChunkScreen::hideMetadata (bytes.getData(), bytes.getSize());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr)
        return false;

    const int numChannels = (int) reader->numChannels;
    const int bitsPerSample = (int) reader->bitsPerSample;
    const juce::int64 length = reader->lengthInSamples;
    const double fileRate = reader->sampleRate;

    // The reader converts only these sample sizes; it accepts 12- or 20-bit files but
    // leaves their samples unconverted.
    const bool convertible = bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;

    // Every data chunk ends within the file (checked above), so the reader never pads a
    // short file with zeros: what it returns is what the file holds.
    if (! (fileRate > 0.0) || numChannels <= 0 || numChannels > maxFileChannels || ! convertible || length < 0
        || length > maxFileSamples)
        return false;

    juce::AudioBuffer<float> result (numChannels, (int) length);
    result.clear();
    if (length > 0 && ! reader->read (&result, 0, (int) length, 0, true, true))
        return false;
    reader.reset();

    // A response recorded at another rate is brought to the rate it is played at, so the
    // cabinet sounds the same at every session rate; one at the session rate is used as
    // it is, sample for sample.
    const bool resample = std::isfinite (targetRate) && targetRate > 0.0 && fileRate != targetRate;
    if (resample && ! Resampler::resample (result, fileRate, targetRate, maxFileSamples, result))
        return false;

    const int samples = result.getNumSamples();
    float sum = 0.0f;
    const float* first = result.getReadPointer (0);
    for (int i = 0; i < samples; ++i)
        sum += std::abs (first[i]);

    // A float file holding infinity or NaN cannot be normalised.
    if (! std::isfinite (sum))
        return false;

    // Compared as a double: 0.01f itself lies below one hundredth.
    const float divisor = (double) sum < 0.01 ? 100.0f : sum;
    const float gain = 1.0f / divisor;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* s = result.getWritePointer (ch);
        for (int i = 0; i < samples; ++i)
            s[i] *= gain;
    }

    decoded = std::move (result);
    return true;
}

IRLibrary::Response* IRLibrary::read (int key)
{
    auto* response = new Response();
    response->version = ++versionsMade[(size_t) key];
    const int64_t startedAt = wallClockMilliseconds();
    response->stamp = Stamp::of (paths[(size_t) key]);
    response->usable = response->stamp.isFile && decode (paths[(size_t) key], sessionRate, response->samples);
    if (! response->usable)
    {
        response->samples.setSize (1, 2);
        response->samples.clear();
    }
    // A change time ahead of the clock (set back since) is no sign: a later change is
    // stamped with the clock's time and so differs from it.
    const int64_t sinceChange = startedAt - changeMilliseconds (response->stamp);
    response->racy = response->stamp.isFile && hasCoarseTimes (response->stamp) && sinceChange < racyMilliseconds
                     && sinceChange > -racyMilliseconds;
    response->contentHash = hashOf (*response);
    return response;
}

//==============================================================================
void IRLibrary::setRoot (const juce::File& folderHoldingLibrary)
{
    root = folderHoldingLibrary;
}

juce::String IRLibrary::pathOf (int key) const
{
    return key >= 0 && key < numKeys ? paths[(size_t) key] : juce::String();
}

std::string_view IRLibrary::pathText (int key) const noexcept
{
    return key >= 0 && key < numKeys ? std::string_view (pathTexts[(size_t) key]) : std::string_view();
}

void IRLibrary::clearTable()
{
    for (int key = 0; key < numKeys; ++key)
    {
        if (table[(size_t) key] != nullptr)
            release (table[(size_t) key]);
        table[(size_t) key] = nullptr;
    }
}

void IRLibrary::open (double sampleRate)
{
    const juce::File base = root == juce::File() ? LibraryLocation::folderForRunningModule() : root;
    location = base.getFullPathName() + "/IRs_Korvanes/" + rateFolderName (sampleRate);
    const bool sameRate = sampleRate == sessionRate || (std::isnan (sampleRate) && std::isnan (sessionRate));
    sessionRate = sampleRate;

    // Nothing is in flight while no block runs: copies not yet taken are dropped.
    collectRetired();
    for (int key = 0; key < numKeys; ++key)
    {
        delete incoming[(size_t) key].exchange (nullptr);
        delete staged[(size_t) key];
        staged[(size_t) key] = nullptr;
    }
    anyIncoming.store (false);

    // Copies of unchanged files at the same session rate are kept; the rest are read
    // again. Copies a microphone still plays stay alive with it.
    size_t bytes = 0;
    for (int key = 0; key < numKeys; ++key)
    {
        const auto path = location + fileNameOfKey (key);
        auto*& held = table[(size_t) key];
        const bool keep = held != nullptr && sameRate && paths[(size_t) key] == path && Stamp::of (path) == held->stamp
                          && bytes + bytesOf (*held) <= readAheadBytes;
        paths[(size_t) key] = path;
        pathTexts[(size_t) key] = path.toStdString();
        loads[(size_t) key].store (0, std::memory_order_relaxed);
        verified[(size_t) key].store (0, std::memory_order_relaxed);

        Response* fresh = nullptr;
        // Past the budget only a missing file is noted (it costs nothing to hold). A copy
        // read just after its file changed is kept only if reading again finds the same.
        bool overBudget = bytes >= readAheadBytes;
        if ((! keep || held->racy) && (! overBudget || ! Stamp::of (path).isFile))
        {
            fresh = read (key);
            // A file rewritten while it was being read may hold parts of both versions,
            // and one beyond the limit is read when it is loaded.
            overBudget = bytes + bytesOf (*fresh) > readAheadBytes;
            if (! (Stamp::of (path) == fresh->stamp) || overBudget)
            {
                delete fresh;
                fresh = nullptr;
            }
        }

        if (keep && fresh != nullptr && fresh->contentHash == held->contentHash)
        {
            // No block runs: the copy's own note of its file may change.
            held->stamp = fresh->stamp;
            held->racy = fresh->racy;
            delete fresh;
        }
        else if (! keep || held->racy)
        {
            if (held != nullptr)
                release (held);
            held = nullptr;
            if (fresh != nullptr)
            {
                fresh->holders = 1;
                held = fresh;
            }
        }

        if (held != nullptr)
            known[(size_t) key] = { true, false, held->stamp, held->racy, held->contentHash };
        else
            known[(size_t) key] = { false, overBudget, Stamp {}, false, 0 };
        latestVersions[(size_t) key].store (held != nullptr ? held->version : 0, std::memory_order_relaxed);
        if (held != nullptr)
            bytes += bytesOf (*held);
    }
    collectRetired();

    longest.store (0, std::memory_order_relaxed);
    for (const auto* held : table)
        if (held != nullptr)
            noteLength (held->samples.getNumSamples());
}

void IRLibrary::noteLength (int samples) noexcept
{
    // Only ever grows until the next open: a convolver made for it takes every response
    // that may still be handed over or played.
    if (samples > longest.load (std::memory_order_relaxed))
        longest.store (samples, std::memory_order_relaxed);
}

int IRLibrary::getNumHeld() const noexcept
{
    return (int) std::count_if (table.begin(), table.end(), [] (const Response* r) { return r != nullptr; });
}

size_t IRLibrary::getHeldBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto* r : table)
        if (r != nullptr)
            bytes += bytesOf (*r);
    return bytes;
}

void IRLibrary::takeFreshCopies() noexcept
{
    if (! anyIncoming.exchange (false, std::memory_order_acq_rel))
        return;
    for (int key = 0; key < numKeys; ++key)
        if (Response* fresh = incoming[(size_t) key].exchange (nullptr, std::memory_order_acq_rel))
            install (key, fresh);
}

IRLibrary::LoadCheck IRLibrary::checkLoad (int key, uint32_t load, uint32_t served) const noexcept
{
    if (key < 0 || key >= numKeys || verified[(size_t) key].load (std::memory_order_acquire) < load)
        return LoadCheck::pending;
    const uint32_t latest = latestVersions[(size_t) key].load (std::memory_order_acquire);
    const uint32_t held = table[(size_t) key] != nullptr ? table[(size_t) key]->version : 0;
    if (held != latest)
        return LoadCheck::pending; // its copy is on the way
    return held > served ? LoadCheck::stale : LoadCheck::confirmed;
}

bool IRLibrary::holdsUsable (int key) const noexcept
{
    return key >= 0 && key < numKeys && table[(size_t) key] != nullptr && table[(size_t) key]->usable;
}

//==============================================================================
bool IRLibrary::changedSinceRead (int key) const
{
    const auto& k = known[(size_t) key];
    return ! k.read || k.racy || ! (Stamp::of (paths[(size_t) key]) == k.stamp);
}

bool IRLibrary::confirmsKnown (int key, const Response& fresh) noexcept
{
    auto& k = known[(size_t) key];
    if (! k.read || fresh.contentHash != k.contentHash)
        return false;
    k.stamp = fresh.stamp;
    k.racy = fresh.racy;
    return true;
}

void IRLibrary::noteRead (int key, const Response& fresh) noexcept
{
    known[(size_t) key] = { true, false, fresh.stamp, fresh.racy, fresh.contentHash };
    noteLength (fresh.samples.getNumSamples());
    latestVersions[(size_t) key].store (fresh.version, std::memory_order_release);
}

uint32_t IRLibrary::noteLoad (int key)
{
    if (key < 0 || key >= numKeys)
        return 0;
    const uint32_t seq = loads[(size_t) key].load (std::memory_order_relaxed) + 1;
    loads[(size_t) key].store (seq, std::memory_order_release);

    if (! isRealtime)
    {
        // Not realtime: the file is looked at now, and read again if it changed.
        if (changedSinceRead (key))
        {
            Response* fresh = read (key);
            if (confirmsKnown (key, *fresh))
            {
                delete fresh;
            }
            else
            {
                noteRead (key, *fresh);
                install (key, fresh);
                collectRetired();
            }
        }
        verified[(size_t) key].store (seq, std::memory_order_relaxed);
    }
    return seq;
}

IRLibrary::Response* IRLibrary::acquire (int key) noexcept
{
    if (key < 0 || key >= numKeys || table[(size_t) key] == nullptr)
        return nullptr;
    Response* response = table[(size_t) key];
    ++response->holders;
    return response;
}

void IRLibrary::addReference (Response* response) noexcept
{
    if (response != nullptr)
        ++response->holders;
}

void IRLibrary::release (Response* response) noexcept
{
    if (response != nullptr && --response->holders <= 0)
        retire (response);
}

void IRLibrary::install (int key, Response* fresh) noexcept
{
    Response* old = table[(size_t) key];
    fresh->holders = 1;
    table[(size_t) key] = fresh;
    release (old);
}

void IRLibrary::retire (Response* response) noexcept
{
    const size_t at = retiredWritten.load (std::memory_order_relaxed);
    if (at - retiredRead.load (std::memory_order_acquire) >= retiredCapacity)
        return; // cannot happen: fewer copies than that exist at once; kept rather than freed here
    retired[at % retiredCapacity] = response;
    retiredWritten.store (at + 1, std::memory_order_release);
}

void IRLibrary::collectRetired() noexcept
{
    size_t at = retiredRead.load (std::memory_order_relaxed);
    const size_t end = retiredWritten.load (std::memory_order_acquire);
    for (; at < end; ++at)
        delete retired[at % retiredCapacity];
    retiredRead.store (at, std::memory_order_release);
}

void IRLibrary::refresh (bool checkAll)
{
    for (int key = 0; key < numKeys; ++key)
    {
        const uint32_t seq = loads[(size_t) key].load (std::memory_order_acquire);
        const bool loaded = seq != verified[(size_t) key].load (std::memory_order_relaxed);
        if (! loaded && ! checkAll)
            continue;
        // A file that open left out for the read-ahead's limit waits for its first load,
        // or the limit would hold only until the first check of every file.
        if (! loaded && known[(size_t) key].leftOutForBudget)
            continue;

        if (changedSinceRead (key))
        {
            Response* fresh = read (key);
            // Rewritten while it was read: looked at again next time.
            if (! (Stamp::of (paths[(size_t) key]) == fresh->stamp))
            {
                delete fresh;
                continue;
            }
            // Nothing new (a file looked at again only because it changed just before it
            // was read, or touched): the copy on its way or in the table stands.
            if (confirmsKnown (key, *fresh))
            {
                delete fresh;
                verified[(size_t) key].store (seq, std::memory_order_release);
                continue;
            }

            delete staged[(size_t) key]; // never handed over: a newer copy replaces it
            staged[(size_t) key] = fresh;
            // Before the load counts as checked: a load checked against this version
            // waits until the copy is in the table.
            noteRead (key, *fresh);
        }
        verified[(size_t) key].store (seq, std::memory_order_release);
    }
}

void IRLibrary::publish() noexcept
{
    bool any = false;
    for (int key = 0; key < numKeys; ++key)
    {
        Response*& next = staged[(size_t) key];
        if (next == nullptr)
            continue;
        // One copy in flight per key: a newer one waits until the audio thread took it.
        Response* expected = nullptr;
        if (incoming[(size_t) key].compare_exchange_strong (expected, next, std::memory_order_acq_rel))
        {
            next = nullptr;
            any = true;
        }
    }
    if (any)
        anyIncoming.store (true, std::memory_order_release);
}
