/*
 * Passes text from one posting thread to standard output through a byte ring of length-prefixed
 * records, or prints it at once when not queued. post copies a record in and then advances
 * writePosition; the draining functions and write share drainLocked, which copies a record out,
 * advances readPosition and prints it, with drainLock held. Both positions are running byte counts
 * that are not wrapped, so their difference is the space in use and their low bits give the place
 * in the ring.
 */
#include "engine/DiagnosticLog.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>

#include <poll.h>
#include <unistd.h>

namespace
{
// Whether standard output takes a line now: a pipe with room for it (a line of up to 4096
// bytes is written whole then), a terminal, a file. Not a promise for every kind of
// output: a terminal held with Ctrl-S may still say it takes more.
bool outputTakesALine (int waitMilliseconds = 0) noexcept
{
    pollfd output { STDOUT_FILENO, POLLOUT, 0 };
    // A timeout or an interrupted poll counts as no room, so the line stays queued.
    return ::poll (&output, 1, waitMilliseconds) == 1 && (output.revents & POLLOUT) != 0;
}
} // namespace

DiagnosticLog::DiagnosticLog (size_t capacityBytes)
{
    // Rounded up to a power of two, so that a mask can replace the modulo: 5000 becomes 8192.
    capacity = 1024;
    while (capacity < capacityBytes)
        capacity <<= 1;
    // Zero capacity keeps setQueued from switching to the ring, so posts stay direct.
    if (! storage.resize (capacity / sizeof (float)))
        capacity = 0;
}

void DiagnosticLog::setQueued (bool shouldQueue) noexcept
{
    queued = shouldQueue && capacity > 0;
}

std::string_view DiagnosticLog::formatInteger (int64_t value, char* buffer) noexcept
{
    const auto written = std::to_chars (buffer, buffer + 24, value);
    return { buffer, (size_t) (written.ptr - buffer) };
}

void DiagnosticLog::copyIn (uint64_t at, const char* bytes, size_t count) noexcept
{
    auto* ring = reinterpret_cast<char*> (storage.data());
    // With a capacity of 1024, 20 bytes at position 2040 start at 1016: 8 fit before the end and
    // 12 go to the front.
    const size_t start = (size_t) (at & (capacity - 1));
    const size_t first = std::min (count, capacity - start);
    std::memcpy (ring + start, bytes, first);
    std::memcpy (ring, bytes + first, count - first);
}

void DiagnosticLog::copyOut (uint64_t at, char* bytes, size_t count) const noexcept
{
    const auto* ring = reinterpret_cast<const char*> (storage.data());
    const size_t start = (size_t) (at & (capacity - 1));
    const size_t first = std::min (count, capacity - start);
    std::memcpy (bytes, ring + start, first);
    std::memcpy (bytes + first, ring, count - first);
}

bool DiagnosticLog::post (std::initializer_list<std::string_view> pieces) noexcept
{
    if (! queued)
    {
        // Direct: the caller is not a realtime thread.
        for (const auto& piece : pieces)
            std::cout.write (piece.data(), (std::streamsize) piece.size());
        std::cout.flush();
        return true;
    }

    size_t length = 0;
    for (const auto& piece : pieces)
        length += piece.size();

    // A record is its length (4 bytes) followed by its text.
    const uint64_t head = writePosition.load (std::memory_order_relaxed);
    // Pairs with the release in drainLocked: space counted as free has already been copied out.
    const uint64_t tail = readPosition.load (std::memory_order_acquire);
    // With 65536 bytes of capacity and 65000 in use, a text of up to 532 bytes fits beside its
    // 4-byte length.
    if (length > 0xffffffffu || sizeof (uint32_t) + length > capacity - (size_t) (head - tail))
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    const auto size = (uint32_t) length;
    copyIn (head, reinterpret_cast<const char*> (&size), sizeof size);
    uint64_t at = head + sizeof size;
    for (const auto& piece : pieces)
    {
        copyIn (at, piece.data(), piece.size());
        at += piece.size();
    }
    // Published once the whole record is in place, so a drain cannot see half of one.
    writePosition.store (at, std::memory_order_release);
    return true;
}

void DiagnosticLog::drainLocked (int maxWaitMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    const bool mayWait = maxWaitMilliseconds < 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (0, maxWaitMilliseconds));
    const auto outputTakes = [deadline]
    {
        // Clamped because a negative timeout would make poll wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return outputTakesALine ((int) std::max<int64_t> (0, left));
    };
    if (capacity > 0)
    {
        uint64_t tail = readPosition.load (std::memory_order_relaxed);
        // Read once, so lines posted during this drain wait for the next and the loop ends.
        const uint64_t head = writePosition.load (std::memory_order_acquire);
        while (tail < head)
        {
            if (! mayWait && ! outputTakes())
                return;
            uint32_t size = 0;
            copyOut (tail, reinterpret_cast<char*> (&size), sizeof size);
            line.resize (size);
            copyOut (tail + sizeof size, line.data(), size);
            tail += sizeof size + size;
            // Free the space before the write, which may block.
            readPosition.store (tail, std::memory_order_release);
            std::cout << line << std::flush;
        }
    }

    const uint64_t lost = dropped.load (std::memory_order_relaxed);
    // Reports just the new losses; if the output has no room, droppedReported stays and a later
    // drain tells of them.
    if (lost != droppedReported && (mayWait || outputTakes()))
    {
        std::cout << "\ndiagnostic lines dropped (the output could not keep up): " << (lost - droppedReported)
                  << std::endl;
        droppedReported = lost;
    }
}

void DiagnosticLog::drain()
{
    const std::lock_guard<std::mutex> lock (drainLock);
    drainLocked (-1);
}

void DiagnosticLog::drainWithoutWaiting()
{
    // Another thread writing (a preparation's lines) may be held up by the output itself.
    const std::unique_lock<std::mutex> lock (drainLock, std::try_to_lock);
    if (lock.owns_lock())
        drainLocked (0);
}

void DiagnosticLog::drainWaitingAtMost (int milliseconds)
{
    const std::lock_guard<std::mutex> lock (drainLock);
    // A negative value would otherwise mean no limit. Time spent waiting for the lock is not
    // counted.
    drainLocked (std::max (0, milliseconds));
}

void DiagnosticLog::write (std::string_view text)
{
    const std::lock_guard<std::mutex> lock (drainLock);
    drainLocked (-1);
    std::cout.write (text.data(), (std::streamsize) text.size());
    std::cout.flush();
}
