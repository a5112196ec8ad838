#include "engine/IREngine.h"

#include <algorithm>

#include "engine/BackgroundService.h"

namespace
{
// How often the background thread looks at every file of the library, for copies that
// went stale without a load noticing.
constexpr int64_t fullCheckMilliseconds = 1000;
// How long a closing engine waits for the output to take its last queued lines.
constexpr int closingDrainMilliseconds = 200;
} // namespace

bool IREngine::Workspace::make (int samples)
{
    // Capacity stays 0 until all three buffers exist, so a partly made workspace never counts as
    // usable.
    capacity = 0;
    const auto n = (size_t) std::max (samples, minTransformSize);
    if (! irsum.resize (n) || ! shapedA.resize (n) || ! shapedB.resize (n))
        return false;
    capacity = (int) n;
    return true;
}

IREngine::IREngine()
{
    silence.resize (2);
    IRsum.setSize (0, 0);
}

IREngine::~IREngine()
{
    // A host closing the plug-in must not hang on an output that has stopped taking lines,
    // but a slow reader (a pipe through tee) still gets the last ones: what the output has
    // not taken within a moment is lost.
    if (registered)
        BackgroundService::remove (this);
    registered = false;
    log.drainWaitingAtMost (closingDrainMilliseconds);
    for (auto& ir : micIRs)
        ir.setSize (0, 0);
    for (auto* response : micResponses)
        library.release (response);
    for (auto* response : pendingMix.held)
        library.release (response);
    delete freshWorkspace.exchange (nullptr);
    delete oldWorkspace.exchange (nullptr);
}

const juce::AudioBuffer<float>& IREngine::getMicIR (int index) const noexcept
{
    static const juce::AudioBuffer<float> none;
    return (index == 0 || index == 1) ? micIRs[(size_t) index] : none;
}

int IREngine::getFFTSize() const noexcept
{
    const auto* current = sounding.getCurrent();
    return current != nullptr ? current->getLargestTransformSize() : 0;
}

void IREngine::setRealtime (bool shouldBeRealtime)
{
    if (shouldBeRealtime == realtime && registered == realtime)
        return;
    if (shouldBeRealtime && registered)
    {
        followHost (true); // registered and paused: the background work resumes as it is
        return;
    }

    if (registered)
    {
        BackgroundService::remove (this);
        registered = false;
    }
    log.drain();

    realtime = shouldBeRealtime;
    library.setRealtime (realtime);
    log.setQueued (realtime);
    servicePaused.store (false, std::memory_order_relaxed);

    if (realtime)
    {
        BackgroundService::add (this, [this] { serviceRound (true); });
        registered = true;
    }
}

void IREngine::followHost (bool live)
{
    if (live == realtime || (live && ! registered))
        return;

    if (! live)
    {
        servicePaused.store (true, std::memory_order_seq_cst);
        serviceRound (false); // after a round under way: the lock waits for it
        log.drain();
    }
    realtime = live;
    library.setRealtime (live);
    log.setQueued (live);
    if (live)
        servicePaused.store (false, std::memory_order_release);
}

void IREngine::serviceNow()
{
    serviceRound (false);
}

int IREngine::longestResponse() const noexcept
{
    int longest = library.getLongestResponse();
    for (const auto& ir : micIRs)
        longest = std::max (longest, ir.getNumSamples());
    return longest;
}

void IREngine::serviceRound (bool unlessPaused)
{
    // While the host processes offline the audio thread does this work itself.
    if (unlessPaused && servicePaused.load (std::memory_order_acquire))
        return;
    // Writing out must not hold up the files, convolvers and memory of every engine, nor
    // a preparation: a full pipe keeps the lines queued.
    log.drainWithoutWaiting();
    // A round on the background thread passes over an engine being prepared (reading its
    // library can take a while) rather than hold up every other engine's.
    std::unique_lock<std::mutex> lock (serviceLock, std::defer_lock);
    if (unlessPaused)
    {
        if (! lock.try_lock() || servicePaused.load (std::memory_order_seq_cst))
            return;
    }
    else
    {
        lock.lock();
    }

    const int64_t now = juce::Time::getMillisecondCounter();
    const bool checkAll = now - lastFullCheck >= fullCheckMilliseconds || now < lastFullCheck;
    if (checkAll)
        lastFullCheck = now;

    // Files first, then memory for what they hold, then the copies go to the audio thread,
    // so a convolver and a workspace that fit them are there before they can be loaded.
    library.refresh (checkAll);
    const int longest = std::max (library.getLongestResponse(), reservedLength);
    sounding.maintain (longest);

    const int workspaceNeed = workspaceFor (longest, blockSize);
    if (workspaceCapacity.load (std::memory_order_relaxed) < workspaceNeed
        && freshWorkspace.load (std::memory_order_acquire) == nullptr)
    {
        auto* fresh = new (std::nothrow) Workspace();
        if (fresh != nullptr && fresh->make (workspaceNeed))
            freshWorkspace.store (fresh, std::memory_order_release);
        else
            delete fresh;
    }
    delete oldWorkspace.exchange (nullptr, std::memory_order_acq_rel);

    library.publish();
    library.collectRetired();
}

int IREngine::takeReloads() noexcept
{
    // A larger workspace made in the background replaces the current one; one that a
    // preparation has outgrown since is given back.
    if (Workspace* fresh = freshWorkspace.load (std::memory_order_acquire);
        fresh != nullptr && oldWorkspace.load (std::memory_order_acquire) == nullptr)
    {
        freshWorkspace.store (nullptr, std::memory_order_relaxed);
        std::unique_ptr<Workspace> made (fresh);
        if (workspace == nullptr || made->capacity > workspace->capacity)
            made = adoptWorkspace (std::move (made));
        // Holds either the replaced workspace or the fresh one that was too small; null if there
        // was none before.
        oldWorkspace.store (made.release(), std::memory_order_release);
    }

    library.takeFreshCopies();
    int reloads = 0;
    for (size_t m = 0; m < 2; ++m)
    {
        if (! micUnconfirmed[m])
            continue;
        const auto served = micResponses[m] != nullptr ? micResponses[m]->version : 0u;
        const auto check = library.checkLoad (micKeys[m], micLoads[m], served);
        // Still unconfirmed, so the same load is asked about again at the next call.
        if (check == IRLibrary::LoadCheck::pending)
            continue;
        micUnconfirmed[m] = false;
        // Both microphones stale gives 3.
        if (check == IRLibrary::LoadCheck::stale)
            reloads |= 1 << m;
    }
    return reloads;
}

bool IREngine::ensureWorkspace (int samples)
{
    if (workspace != nullptr && workspace->capacity >= samples)
        return true;
    if (realtime)
        return false; // the background thread makes a larger one
    return growWorkspace (samples);
}

bool IREngine::growWorkspace (int samples)
{
    std::unique_ptr<Workspace> larger (new (std::nothrow) Workspace());
    // On failure the current workspace stays in use unchanged.
    if (larger == nullptr || ! larger->make ((int) juce::nextPowerOfTwo (samples)))
        return false;
    adoptWorkspace (std::move (larger));
    return true;
}

std::unique_ptr<IREngine::Workspace> IREngine::adoptWorkspace (std::unique_ptr<Workspace> larger) noexcept
{
    const int length = IRsum.getNumChannels() > 0 ? IRsum.getNumSamples() : 0;
    // The copy is not checked against the new size, so the caller must pass a workspace that holds
    // at least IRsum's length.
    if (workspace != nullptr && length > 0)
        std::copy (workspace->irsum.data(), workspace->irsum.data() + length, larger->irsum.data());
    std::swap (workspace, larger);
    workspaceCapacity.store (workspace->capacity, std::memory_order_relaxed);
    // IRsum still points into the replaced memory here and must be moved over before the caller
    // frees that.
    if (IRsum.getNumChannels() > 0)
        referToIRsum (length);
    return larger;
}

int IREngine::workspaceFor (int longest, int blockLength) noexcept
{
    // Bounded so that no announced block length can overflow the sum; none comes near.
    return (int) juce::nextPowerOfTwo (std::clamp (longest, 0, maxIRFileSamples)
                                       + std::clamp (blockLength, 1, maxIRFileSamples));
}

void IREngine::referToIRsum (int samples) noexcept
{
    float* channels[] = { workspace->irsum.data() };
    // IRsum does not own this memory, so it has to be pointed anew whenever the workspace changes,
    // and samples must not exceed the capacity.
    IRsum.setDataToReferTo (channels, 1, samples);
}
