/*
 * Keeps a list of clients and one thread that calls their ticks in rounds with a short sleep
 * between. One mutex guards the list, the thread and its generation, and the thread running a tick
 * does not hold it. Each client has a lock of its own for that, on which a removal waits once the
 * client is off the list.
 */
#include "engine/BackgroundService.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct Client
{
    const void* owner = nullptr;
    std::function<void()> tick;
    std::mutex running; // held while the tick runs
    bool removed = false;
};

class Service
{
public:
    ~Service()
    {
        std::unique_lock<std::mutex> lock (mutex);
        clients.clear();
        stopThread (lock);
    }

    void add (const void* owner, std::function<void()> tick)
    {
        auto client = std::make_shared<Client>();
        client->owner = owner;
        client->tick = std::move (tick);

        std::unique_lock<std::mutex> lock (mutex);
        clients.push_back (std::move (client));
        // Not joinable means that no thread was started yet or that stopThread has taken the last
        // one. The new thread reads the generation under the lock, so a stop counted earlier does
        // not end it.
        if (! thread.joinable())
            thread = std::thread ([this, mine = generation] { run (mine); });
    }

    void remove (const void* owner)
    {
        std::shared_ptr<Client> gone;
        {
            std::unique_lock<std::mutex> lock (mutex);
            for (auto it = clients.begin(); it != clients.end(); ++it)
            {
                if ((*it)->owner == owner)
                {
                    gone = *it;
                    clients.erase (it);
                    // Only the first match goes, so a client added twice must be removed twice.
                    break;
                }
            }
            if (clients.empty())
                stopThread (lock);
        }
        if (gone != nullptr)
        {
            // Wait for a tick in progress; none starts after this.
            const std::lock_guard<std::mutex> running (gone->running);
            gone->removed = true;
        }
    }

    void runAll()
    {
        std::vector<std::shared_ptr<Client>> round;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The copied pointers keep a client alive through the round even if it is removed
            // meanwhile.
            round = clients;
        }
        for (const auto& client : round)
        {
            const std::lock_guard<std::mutex> running (client->running);
            // A round may have copied the client before its removal, so the flag is checked under
            // the client's lock.
            if (! client->removed)
                client->tick();
        }
    }

private:
    // A thread runs until its generation ends: a stop ends it for good, even when a new
    // client starts the next thread before this one has seen the stop.
    void run (uint64_t mine)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const auto ended = [this, mine] { return generation != mine; };
        while (! ended())
        {
            lock.unlock();
            runAll();
            lock.lock();
            wake.wait_for (lock, std::chrono::milliseconds (BackgroundService::tickMilliseconds), ended);
        }
    }

    void stopThread (std::unique_lock<std::mutex>& lock)
    {
        if (! thread.joinable() || thread.get_id() == std::this_thread::get_id())
            return;
        ++generation;
        wake.notify_all();
        auto finishing = std::move (thread);
        // The finishing thread needs this mutex to see the new generation, so joining with it held
        // would deadlock.
        lock.unlock();
        finishing.join();
        lock.lock();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Client>> clients;
    std::thread thread;
    uint64_t generation = 0;
};

Service& service()
{
    static Service instance;
    return instance;
}
} // namespace

void BackgroundService::add (const void* client, std::function<void()> tick)
{
    service().add (client, std::move (tick));
}

void BackgroundService::remove (const void* client)
{
    service().remove (client);
}

void BackgroundService::runAllNow()
{
    service().runAll();
}
